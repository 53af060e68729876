ovix_test(ui_spinner_drawing_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/spinner_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawing_test.cpp
  LIBS ovix_ui ovix_gl_harness)
