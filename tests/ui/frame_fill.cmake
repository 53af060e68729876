ovix_test(ui_frame_fill_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_fill_test.cpp
  LIBS ovix_ui ovix_gl_harness
  ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/graphics/text_lsan.supp
  TIMEOUT 120)
