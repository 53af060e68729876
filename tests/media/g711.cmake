ovix_test(media_g711_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/g711_test.cpp LIBS ovix_media)
