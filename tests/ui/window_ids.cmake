ovix_test(ui_window_ids_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_ids_test.cpp
  LIBS ovix_ui ovix_gl_harness ovix_testctl
  TIMEOUT 120)
