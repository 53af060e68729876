ovix_test(foundation_ktstring_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktstring_test.cpp LIBS ovix_foundation)
# The sources under test are compiled into the target so that the fuzzer sees their coverage.
ovix_fuzz(fuzz_ktstring SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktstring_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/foundation/KTString.cpp ${PROJECT_SOURCE_DIR}/src/foundation/Debug.cpp
          CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ktstring)
