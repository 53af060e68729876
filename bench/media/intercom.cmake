ovix_bench(bench_media_intercom SOURCES ${CMAKE_CURRENT_LIST_DIR}/intercom_bench.cpp LIBS ovix_media)
target_include_directories(bench_media_intercom PRIVATE ${PROJECT_SOURCE_DIR}/tests)
