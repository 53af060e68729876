ovix_test(link_relayframing_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/relayframing_test.cpp LIBS ovix_link)
