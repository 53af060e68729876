ovix_test(graphics_pixelfill_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/pixelfill_test.cpp LIBS ovix_graphics)
