ovix_bench(bench_comm
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/comm_bench.cpp
  LIBS ovix_link ovix_testctl)
target_include_directories(bench_comm PRIVATE ${PROJECT_SOURCE_DIR}/tests)
