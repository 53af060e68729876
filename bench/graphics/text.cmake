find_package(ZLIB REQUIRED)
ovix_bench(bench_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_bench.cpp
  LIBS ovix_gl_harness ovix_graphics ZLIB::ZLIB)
target_compile_definitions(bench_text PRIVATE OVIX_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
