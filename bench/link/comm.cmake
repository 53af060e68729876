ovix_bench(bench_comm
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/comm_bench.cpp
  LIBS ovix_link ovix_testctl)
