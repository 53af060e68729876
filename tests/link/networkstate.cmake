ovix_test(link_networkstate_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/networkstate_test.cpp
  LIBS ovix_link)
