# Needs the headless GL harness and the test controller, which are built with the tests.
if(TARGET ovix_gl_harness AND TARGET ovix_testctl)
  ovix_bench(bench_ui_render SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_render.cpp
    LIBS ovix_ui ovix_gl_harness ovix_testctl)
  target_include_directories(bench_ui_render PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
