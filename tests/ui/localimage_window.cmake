ovix_test(ui_localimage_window_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/localimage_window_test.cpp
  LIBS ovix_ui ovix_gl_harness
  TIMEOUT 120)
