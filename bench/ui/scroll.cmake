# Needs the headless GL harness, which is built with the tests.
if(TARGET ovix_gl_harness)
  ovix_bench(bench_ui_scroll SOURCES ${CMAKE_CURRENT_LIST_DIR}/scroll_bench.cpp LIBS ovix_ui ovix_gl_harness)
  target_include_directories(bench_ui_scroll PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
