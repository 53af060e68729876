# Texts measure with Debian's fonts through fontconfig, whose caches live for the process.
ovix_test(ui_surface_host_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/surface_host_test.cpp
  LIBS ovix_ui ovix_gl_harness
  ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/graphics/text_lsan.supp)
