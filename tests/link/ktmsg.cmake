ovix_test(link_ktmsg_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktmsg_test.cpp LIBS ovix_link)
ovix_fuzz(fuzz_ktmsg SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktmsg_fuzz.cpp LIBS ovix_link
          CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ktmsg REPLAY KtMsgFuzzReplay)
