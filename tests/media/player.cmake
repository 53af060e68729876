ovix_test(media_player_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp LIBS ovix_media TIMEOUT 180)
