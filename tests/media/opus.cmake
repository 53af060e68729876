ovix_test(media_opus_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/opus_test.cpp LIBS ovix_media)
