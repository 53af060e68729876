ovix_test(link_locator_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/locator_test.cpp
  LIBS ovix_link
  TIMEOUT 60)
