ovix_test(link_remote_login_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_login_test.cpp
  LIBS ovix_link ovix_testctl
  TIMEOUT 60)
