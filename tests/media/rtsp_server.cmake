# The RTSP test server the media tests run against checks itself with ffmpeg and GStreamer.
add_test(NAME media_rtsp_test_server_self_test
         COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/rtsp-test-server/rtsp-test-server --self-test)
set_tests_properties(media_rtsp_test_server_self_test PROPERTIES TIMEOUT 240)
