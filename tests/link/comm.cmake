ovix_test(link_comm_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/comm_test.cpp
  LIBS ovix_link ovix_testctl
  TIMEOUT 120)
