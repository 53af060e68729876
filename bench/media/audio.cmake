ovix_bench(bench_media_audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp LIBS ovix_media)
if(TARGET ovix_app)
  ovix_bench(bench_media_camera SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_bench.cpp LIBS ovix_app)
endif()
