ovix_test(link_connection_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_test.cpp
  LIBS ovix_link
  TIMEOUT 60)
