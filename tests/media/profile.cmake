ovix_test(media_profile_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp LIBS ovix_media)
