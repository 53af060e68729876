ovix_test(foundation_rectlist_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rectlist_test.cpp LIBS ovix_foundation)
