# The camera surface fed 1080p H.264 by an interleaved RTP replay beside ffmpeg; needs the
# headless GL harness built with the tests.
if(TARGET ovix_gl_harness)
  ovix_bench(bench_ui_camera SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_bench.cpp
    LIBS ovix_ui ovix_gl_harness)
  target_include_directories(bench_ui_camera PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
