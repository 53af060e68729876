# Texts use Debian's fonts through fontconfig, whose caches live for the process.
ovix_test(ui_textentry_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/textentry_test.cpp
  LIBS ovix_ui ovix_gl_harness ovix_testctl ZLIB::ZLIB
  ENV LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/graphics/text_lsan.supp
  TIMEOUT 180)
