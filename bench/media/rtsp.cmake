ovix_bench(bench_rtsp SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsp_bench.cpp LIBS ovix_media)
target_include_directories(bench_rtsp PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_rtsp PRIVATE OVIX_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
