# The RTSP test server the media tests run against checks itself with ffmpeg and GStreamer.
# Its clients (rtspsrc over UDP above all) are timing-sensitive on a loaded machine, so it runs
# alone and gets a second try; the first try's output stays in the log. GStreamer keeps caches
# in the home directory: it gets a scratch one, removed afterwards.
add_test(NAME media_rtsp_test_server_self_test
         COMMAND /bin/sh -c "home=$(mktemp -d) || exit 1; trap 'rm -rf \"$home\"' EXIT; export HOME=\"$home\" XDG_CACHE_HOME=\"$home/.cache\" XDG_CONFIG_HOME=\"$home/.config\"; \"$0\" \"$1\" --self-test || { echo 'self-test: second try'; \"$0\" \"$1\" --self-test; }"
                 /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tools/rtsp-test-server/rtsp-test-server)
set_tests_properties(media_rtsp_test_server_self_test PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)

# The RTSP client against that server.
ovix_test(media_rtsp_server_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_server_test.cpp LIBS ovix_media TIMEOUT 300)
