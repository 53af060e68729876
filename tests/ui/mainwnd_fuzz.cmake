# Message sequences into a new main window per input, and a normal test that replays the inputs
# the fuzzer once found (tests/data/fuzz/mainwnd/) together with the seed corpus.
ovix_fuzz(fuzz_mainwnd
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_mainwnd.cpp ${CMAKE_CURRENT_LIST_DIR}/mainwnd_fuzz.cpp
  LIBS ovix_ui ovix_gl_harness
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/mainwnd)
ovix_test(ui_mainwnd_fuzz_regression_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwnd_fuzz_regression_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mainwnd_fuzz.cpp
  LIBS ovix_ui ovix_gl_harness
  ENV OVIX_FUZZ_CORPUS=${CMAKE_CURRENT_LIST_DIR}/corpus/mainwnd
  TIMEOUT 300)
