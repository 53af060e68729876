ovix_test(link_ktmsg_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktmsg_test.cpp LIBS ovix_link)
# The sources under test are compiled into the target so that the fuzzer sees their coverage.
ovix_fuzz(fuzz_ktmsg SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktmsg_fuzz.cpp ${PROJECT_SOURCE_DIR}/src/link/KTMSG.cpp
          ${PROJECT_SOURCE_DIR}/src/foundation/KTString.cpp ${PROJECT_SOURCE_DIR}/src/foundation/KTRect.cpp
          ${PROJECT_SOURCE_DIR}/src/foundation/Debug.cpp
          CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ktmsg)
