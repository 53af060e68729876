ovix_test(ui_periphery_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/periphery_box_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/periphery_busy_test.cpp ${CMAKE_CURRENT_LIST_DIR}/periphery_arc_test.cpp
  LIBS ovix_ui ovix_gl_harness)
