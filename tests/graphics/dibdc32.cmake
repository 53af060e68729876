ovix_test(graphics_dibdc32_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/dibdc32_test.cpp LIBS ovix_graphics)
