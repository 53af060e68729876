ovix_bench(bench_plan SOURCES ${CMAKE_CURRENT_LIST_DIR}/plan_bench.cpp LIBS ovix_plan)
target_include_directories(bench_plan PRIVATE ${PROJECT_SOURCE_DIR}/tests)
