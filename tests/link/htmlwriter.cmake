ovix_test(link_htmlwriter_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/htmlwriter_test.cpp
  LIBS ovix_link)
