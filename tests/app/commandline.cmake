ovix_test(app_commandline_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/commandline_test.cpp LIBS ovix_app)
target_compile_definitions(app_commandline_tests PRIVATE OVIX_DESKTOP_ENTRY="${PROJECT_SOURCE_DIR}/src/app/ovix-viewer.desktop")
