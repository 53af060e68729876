ovix_test(media_streamserver_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/streamserver_test.cpp LIBS ovix_media TIMEOUT 300)
