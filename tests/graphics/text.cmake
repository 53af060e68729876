# Text tests use Debian's fonts (fonts-dejavu-core, fonts-liberation2) found through fontconfig.
ovix_test(graphics_text_ft_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_ft_test.cpp
  LIBS ovix_gl_harness ovix_graphics
  ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/text_lsan.supp)
ovix_test(graphics_text_platform_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_platform_test.cpp
  LIBS ovix_gl_harness ovix_graphics
  ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/text_lsan.supp)
ovix_test(graphics_text_bitmap_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_bitmap_test.cpp
  LIBS ovix_gl_harness ovix_graphics ZLIB::ZLIB
  ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/text_lsan.supp)
ovix_test(graphics_text_select_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_select_test.cpp
  LIBS ovix_graphics ovix_link ovix_testctl
  ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/text_lsan.supp)
ovix_test(graphics_text_atlas_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_atlas_test.cpp
  LIBS ovix_gl_harness ovix_graphics
  ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/text_lsan.supp)
ovix_fuzz(fuzz_fontset SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_fontset.cpp
  LIBS ovix_graphics CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fontset REPLAY FontSetFuzzReplay)
ovix_fuzz(fuzz_font_download SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_download_fuzz.cpp
  LIBS ovix_gl_harness ovix_graphics ovix_link CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/font_download
  REPLAY FontDownloadFuzzReplay)
ovix_test(graphics_text_fit_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_fit_test.cpp
  LIBS ovix_gl_harness ovix_graphics ZLIB::ZLIB
  ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/text_lsan.supp)
