# The plan view; needs the headless GL harness built with the tests.
if(TARGET ovix_gl_harness)
  ovix_bench(bench_ui_planview SOURCES ${CMAKE_CURRENT_LIST_DIR}/planview_bench.cpp
    LIBS ovix_ui ovix_gl_harness)
  target_include_directories(bench_ui_planview PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
