ovix_test(media_intercom_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_test.cpp LIBS ovix_media TIMEOUT 240)
