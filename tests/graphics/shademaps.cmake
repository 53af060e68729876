ovix_test(graphics_shademaps_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shademaps_test.cpp LIBS ovix_graphics)
