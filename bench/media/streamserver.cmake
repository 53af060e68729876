# The local stream server beside ffmpeg's libvpx; camera record to first packet.
ovix_bench(bench_media_streamserver SOURCES ${CMAKE_CURRENT_LIST_DIR}/streamserver_bench.cpp LIBS ovix_media)
target_include_directories(bench_media_streamserver PRIVATE ${PROJECT_SOURCE_DIR}/tests)
