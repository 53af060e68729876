ovix_test(foundation_ktstring_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktstring_test.cpp LIBS ovix_foundation)
ovix_fuzz(fuzz_ktstring SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktstring_fuzz.cpp LIBS ovix_foundation
          CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ktstring REPLAY KtStringFuzzReplay)
