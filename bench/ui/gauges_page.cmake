# The demo's gauges page built in a live session; needs the test controller.
if(TARGET ovix_gl_harness AND TARGET ovix_testctl)
  ovix_bench(bench_ui_gauges_page_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/gauges_page_session_bench.cpp
    LIBS ovix_ui ovix_gl_harness ovix_testctl)
  target_include_directories(bench_ui_gauges_page_session PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
