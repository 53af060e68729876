ovix_test(ui_window_limits_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_limits_test.cpp
  LIBS ovix_ui ovix_gl_harness
  ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/graphics/text_lsan.supp
  TIMEOUT 300)
