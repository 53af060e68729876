ovix_test(media_echocan_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/echocan_test.cpp LIBS ovix_media)
