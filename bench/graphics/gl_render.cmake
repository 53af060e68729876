# Needs the headless GL harness, which is built with the tests.
if(TARGET ovix_gl_harness)
  ovix_bench(bench_gl_render SOURCES ${CMAKE_CURRENT_LIST_DIR}/gl_render.cpp
    LIBS ovix_gl_harness ovix_graphics)
endif()
