ovix_test(link_httphelpers_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/httphelpers_test.cpp
  LIBS ovix_link
  TIMEOUT 60)
