# Costly text and font messages through a whole session; needs the headless GL harness and the
# test controller, built with the tests.
if(TARGET ovix_gl_harness AND TARGET ovix_testctl)
  ovix_bench(bench_ui_text_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_session_bench.cpp
    LIBS ovix_ui ovix_gl_harness ovix_testctl)
  target_include_directories(bench_ui_text_session PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_ui_text_session PRIVATE OVIX_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
endif()
