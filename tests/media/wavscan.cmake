ovix_test(media_wavscan_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/wavscan_test.cpp LIBS ovix_media)
