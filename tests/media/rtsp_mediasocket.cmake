ovix_test(media_rtsp_mediasocket_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_mediasocket_test.cpp LIBS ovix_media)
