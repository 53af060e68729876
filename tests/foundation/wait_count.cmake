ovix_test(foundation_wait_count_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/wait_count_test.cpp LIBS ovix_foundation)
