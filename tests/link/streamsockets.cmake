ovix_test(link_streamsockets_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/streamsockets_test.cpp
  LIBS ovix_link
  TIMEOUT 60)
