ovix_test(ui_records_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_test.cpp
  LIBS ovix_ui ovix_gl_harness
  TIMEOUT 120)
