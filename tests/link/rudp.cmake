ovix_test(link_rudp_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rudp_test.cpp LIBS ovix_link TIMEOUT 180)
ovix_fuzz(fuzz_rudp_ring SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rudp_ring.cpp LIBS ovix_link
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rudp_ring REPLAY RudpRingFuzzReplay)
