ovix_test(link_rudp_datagram_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rudp_datagram_test.cpp LIBS ovix_link)
ovix_fuzz(fuzz_rudp_datagram SOURCES ${CMAKE_CURRENT_LIST_DIR}/rudp_datagram_fuzz.cpp LIBS ovix_link
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rudp_datagram REPLAY RudpDatagramFuzzReplay)
