ovix_test(link_httpclient_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/httpclient_test.cpp
  LIBS ovix_link
  TIMEOUT 60)
