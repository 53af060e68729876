ovix_bench(bench_rudp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rudp_bench.cpp LIBS ovix_link)
target_include_directories(bench_rudp PRIVATE ${PROJECT_SOURCE_DIR}/tests)
