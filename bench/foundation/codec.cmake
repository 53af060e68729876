ovix_bench(bench_foundation_codec SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp LIBS ovix_foundation)
