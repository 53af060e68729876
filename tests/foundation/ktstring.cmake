ovix_test(foundation_ktstring_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktstring_test.cpp LIBS ovix_foundation)
