ovix_test(graphics_gl_texture_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/gl_texture_test.cpp
  LIBS ovix_gl_harness ovix_graphics)
