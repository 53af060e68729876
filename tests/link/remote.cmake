ovix_test(link_remote_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bsdaddr_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/natprobe_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/remote_connect_test.cpp
  LIBS ovix_link TIMEOUT 240)
