# A 4K H.264 camera over UDP at its real rate, scaled to a 2048 texture limit: datagrams the
# viewer's socket dropped. Needs the headless GL harness built with the tests.
if(TARGET ovix_gl_harness)
  ovix_bench(bench_ui_camera_4k_udp SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_4k_udp_bench.cpp
    LIBS ovix_ui ovix_gl_harness)
  target_include_directories(bench_ui_camera_4k_udp PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
