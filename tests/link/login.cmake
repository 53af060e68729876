ovix_test(link_login_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_test.cpp
  LIBS ovix_link ovix_testctl
  TIMEOUT 120)
ovix_test(link_password_memory_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/password_memory_test.cpp
  LIBS ovix_link ovix_testctl
  TIMEOUT 120)
