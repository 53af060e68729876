# The plan view; needs the headless GL harness built with the tests.
if(TARGET ovix_gl_harness)
  ovix_bench(bench_ui_planview SOURCES ${CMAKE_CURRENT_LIST_DIR}/planview_bench.cpp
    LIBS ovix_ui ovix_gl_harness)
  target_include_directories(bench_ui_planview PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
# The plan view in a live session; needs the test controller as well.
if(TARGET ovix_gl_harness AND TARGET ovix_testctl)
  ovix_bench(bench_ui_planview_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/planview_session_bench.cpp
    LIBS ovix_ui ovix_gl_harness ovix_testctl)
  target_include_directories(bench_ui_planview_session PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
