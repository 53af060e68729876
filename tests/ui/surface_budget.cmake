# The surface budget through the window: what each surface keeps is charged and given back,
# past the budget surfaces draw smaller or not at all, and a frame builds a bounded amount.
ovix_test(ui_surface_budget_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/surface_budget_test.cpp
  LIBS ovix_ui ovix_gl_harness ZLIB::ZLIB
  ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/graphics/text_lsan.supp)
