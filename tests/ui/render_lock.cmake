ovix_test(ui_render_lock_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_lock_test.cpp
  LIBS ovix_ui ovix_gl_harness ovix_testctl
  TIMEOUT 180)
