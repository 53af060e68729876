# Pages that fill the surface budget in a live session; needs the test controller.
if(TARGET ovix_gl_harness AND TARGET ovix_testctl)
  ovix_bench(bench_ui_budget_pages_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/budget_pages_session_bench.cpp
    LIBS ovix_ui ovix_gl_harness ovix_testctl)
  target_include_directories(bench_ui_budget_pages_session PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
