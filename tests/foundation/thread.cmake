ovix_test(foundation_thread_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp LIBS ovix_foundation TIMEOUT 60)
ovix_test(foundation_socket_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_test.cpp LIBS ovix_foundation TIMEOUT 60)
