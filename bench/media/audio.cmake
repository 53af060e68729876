ovix_bench(bench_media_audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp LIBS ovix_media)
if(TARGET ovix_app)
  ovix_bench(bench_media_camera SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_bench.cpp LIBS ovix_app)
endif()
# From the link: needs the headless GL harness and the test controller, built with the tests.
if(TARGET ovix_gl_harness AND TARGET ovix_testctl AND TARGET GTest::gtest)
  ovix_bench(bench_media_audio_link SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_link_bench.cpp
    LIBS ovix_ui ovix_gl_harness ovix_testctl GTest::gtest)
  target_include_directories(bench_media_audio_link PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
