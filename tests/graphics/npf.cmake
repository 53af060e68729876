ovix_test(graphics_npf_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/npf_test.cpp LIBS ovix_graphics)
