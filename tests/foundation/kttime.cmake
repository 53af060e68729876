ovix_test(foundation_kttime_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/kttime_test.cpp LIBS ovix_foundation)
