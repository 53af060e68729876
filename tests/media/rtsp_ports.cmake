# Its own program: the client-port counter starts with the process.
ovix_test(media_rtsp_ports_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_ports_test.cpp LIBS ovix_media)
