ovix_test(link_testctl_ping_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testctl_ping_test.cpp
  LIBS ovix_testctl
  TIMEOUT 60)
