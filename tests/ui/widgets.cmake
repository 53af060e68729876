ovix_test(ui_widgets_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/widgets_button_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets_bar_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets_scroll_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/widgets_panel_test.cpp
  LIBS ovix_ui ovix_gl_harness)
