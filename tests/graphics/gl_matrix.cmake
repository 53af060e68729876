ovix_test(graphics_gl_matrix_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/gl_matrix_test.cpp LIBS ovix_graphics)
