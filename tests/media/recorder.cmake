ovix_test(media_recorder_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_test.cpp LIBS ovix_media TIMEOUT 180)
