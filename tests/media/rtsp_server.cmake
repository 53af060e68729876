# The RTSP test server the media tests run against checks itself with ffmpeg and GStreamer.
add_test(NAME media_rtsp_test_server_self_test
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/rtsp-test-server/rtsp-test-server --self-test)
set_tests_properties(media_rtsp_test_server_self_test PROPERTIES TIMEOUT 240)

# The RTSP client against that server.
ovix_test(media_rtsp_server_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_server_test.cpp LIBS ovix_media TIMEOUT 300)
