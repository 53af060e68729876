ovix_test(media_rtpheader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtpheader_test.cpp LIBS ovix_media)
