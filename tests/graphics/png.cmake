ovix_test(graphics_png_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_test.cpp LIBS ovix_graphics)
