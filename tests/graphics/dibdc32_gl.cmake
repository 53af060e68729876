ovix_test(graphics_dibdc32_gl_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/dibdc32_gl_test.cpp
  LIBS ovix_gl_harness ovix_graphics)
