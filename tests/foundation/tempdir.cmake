ovix_test(foundation_tempdir_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tempdir_test.cpp LIBS ovix_foundation)
