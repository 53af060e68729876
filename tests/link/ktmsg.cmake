ovix_test(link_ktmsg_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktmsg_test.cpp LIBS ovix_link)
