ovix_test(app_commandline_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/commandline_test.cpp LIBS ovix_app)
