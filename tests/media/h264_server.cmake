# H.264 from the RTSP test server (needs its GStreamer packages; skips without them).
ovix_test(media_h264_server_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_server_test.cpp LIBS ovix_media TIMEOUT 300)
target_compile_definitions(media_h264_server_tests PRIVATE OVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
