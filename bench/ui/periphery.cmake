# Needs the headless GL harness, which is built with the tests.
if(TARGET ovix_gl_harness)
  ovix_bench(bench_ui_periphery SOURCES ${CMAKE_CURRENT_LIST_DIR}/periphery_bench.cpp
    LIBS ovix_ui ovix_gl_harness)
endif()
