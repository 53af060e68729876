# Graphic store and text surfaces; needs the headless GL harness built with the tests.
if(TARGET ovix_gl_harness)
  find_package(PNG REQUIRED)
  ovix_bench(bench_ui_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp
    LIBS ovix_ui ovix_gl_harness PNG::PNG)
  target_include_directories(bench_ui_store PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
