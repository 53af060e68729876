ovix_test(link_controller_cli_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_cli_test.cpp
  LIBS ovix_link ovix_testctl
  TIMEOUT 60)
add_dependencies(link_controller_cli_tests ovix-test-controller)
