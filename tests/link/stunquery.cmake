ovix_test(link_stunquery_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stunquery_test.cpp
  LIBS ovix_link
  TIMEOUT 60)
