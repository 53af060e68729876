ovix_bench(bench_ktmsg SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktmsg_bench.cpp LIBS ovix_link)
