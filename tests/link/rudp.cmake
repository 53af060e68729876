ovix_test(link_rudp_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rudp_test.cpp LIBS ovix_link TIMEOUT 180)
