ovix_test(foundation_bytereader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/bytereader_test.cpp LIBS ovix_foundation)
