ovix_test(link_query_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/query_test.cpp
  LIBS ovix_link ovix_testctl
  TIMEOUT 120)
