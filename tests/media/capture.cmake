ovix_test(media_capture_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_test.cpp LIBS ovix_media TIMEOUT 180)
