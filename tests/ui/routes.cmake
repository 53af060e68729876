ovix_test(ui_routes_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/routes_test.cpp
  LIBS ovix_ui ovix_gl_harness
  TIMEOUT 120)
