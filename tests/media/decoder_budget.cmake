ovix_test(media_decoder_budget_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_budget_test.cpp LIBS ovix_media TIMEOUT 600)
