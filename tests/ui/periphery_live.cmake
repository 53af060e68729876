ovix_test(ui_periphery_live_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/periphery_livebg_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/periphery_connect_test.cpp
  LIBS ovix_ui ovix_gl_harness)
