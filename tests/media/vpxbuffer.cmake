ovix_test(media_vpxbuffer_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpxbuffer_test.cpp LIBS ovix_media TIMEOUT 300)
