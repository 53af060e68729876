# Image decoding speed: NPF and PNG at the controller's screen size, PNG beside bare libpng.
ovix_bench(bench_images SOURCES ${CMAKE_CURRENT_LIST_DIR}/images_bench.cpp LIBS ovix_graphics)
