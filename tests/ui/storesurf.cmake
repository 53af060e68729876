ovix_test(ui_storesurf_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/storesurf_test.cpp
  LIBS ovix_ui ovix_gl_harness)
