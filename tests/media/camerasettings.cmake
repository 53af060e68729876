ovix_test(media_camerasettings_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/camerasettings_test.cpp LIBS ovix_media)
