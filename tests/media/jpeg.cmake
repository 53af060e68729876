ovix_test(media_jpeg_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_test.cpp LIBS ovix_media TIMEOUT 300)
