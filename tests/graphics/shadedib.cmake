ovix_test(graphics_shadedib_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/shadedib_test.cpp LIBS ovix_graphics)
