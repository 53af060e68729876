ovix_test(foundation_ktrect_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktrect_test.cpp LIBS ovix_foundation)
