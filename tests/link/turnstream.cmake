ovix_test(link_turnstream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/turnstream_test.cpp
  LIBS ovix_link
  TIMEOUT 60)
