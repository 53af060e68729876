ovix_test(ui_planview_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/planview_test.cpp ${CMAKE_CURRENT_LIST_DIR}/planview_gl_test.cpp
  LIBS ovix_ui ovix_gl_harness
  ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/graphics/text_lsan.supp)
ovix_test(ui_planview_window_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/planview_window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/planview_session_test.cpp
  LIBS ovix_ui ovix_gl_harness ovix_testctl
  ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/graphics/text_lsan.supp
  TIMEOUT 120)
