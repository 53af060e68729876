ovix_test(ui_scroll_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/scroll_test.cpp LIBS ovix_ui ovix_gl_harness)
