ovix_test(foundation_ktlist_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktlist_test.cpp LIBS ovix_foundation)
