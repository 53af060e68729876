ovix_test(link_remote_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_e2e_test.cpp
  LIBS ovix_link ovix_testctl
  TIMEOUT 120)
