# Codec speed beside ffmpeg, libvpx and TurboJPEG; the inputs are made with ffmpeg and cjpeg.
ovix_bench(bench_media_codecs SOURCES ${CMAKE_CURRENT_LIST_DIR}/codecs_bench.cpp LIBS ovix_media)
target_include_directories(bench_media_codecs PRIVATE ${PROJECT_SOURCE_DIR}/tests)
