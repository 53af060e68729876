ovix_test(graphics_gl_vbo_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/gl_vbo_test.cpp
  LIBS ovix_gl_harness ovix_graphics)
