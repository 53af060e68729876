ovix_test(link_statussink_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/statussink_test.cpp
  LIBS ovix_link)
