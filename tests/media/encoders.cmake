ovix_test(media_encoders_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoders_test.cpp LIBS ovix_media TIMEOUT 300)
