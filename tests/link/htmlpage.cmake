ovix_test(link_htmlpage_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/htmlpage_test.cpp
  LIBS ovix_link)
