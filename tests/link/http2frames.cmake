ovix_test(link_http2frames_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http2frames_test.cpp
  LIBS ovix_link)
