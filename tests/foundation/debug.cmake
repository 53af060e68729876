ovix_test(foundation_debug_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_test.cpp LIBS ovix_foundation)
