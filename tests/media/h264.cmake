ovix_test(media_h264_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264_test.cpp LIBS ovix_media TIMEOUT 600)
