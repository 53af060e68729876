ovix_test(graphics_alphadib_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/alphadib_test.cpp LIBS ovix_graphics)
