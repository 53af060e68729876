ovix_test(media_clip_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/clip_test.cpp LIBS ovix_media TIMEOUT 180)
