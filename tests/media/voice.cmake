ovix_test(media_voice_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_test.cpp LIBS ovix_media)
