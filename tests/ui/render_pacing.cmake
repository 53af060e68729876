ovix_test(ui_render_pacing_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_pacing_test.cpp
  LIBS ovix_ui ovix_gl_harness
  TIMEOUT 120)
