# The demo controller against a whole session: its pages, their positions and their clicks.
ovix_test(ui_demo_session_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_session_test.cpp
  LIBS ovix_ui ovix_gl_harness ovix_testctl
  ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/graphics/text_lsan.supp
  TIMEOUT 180)
