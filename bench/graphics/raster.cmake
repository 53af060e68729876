find_package(PkgConfig REQUIRED)
pkg_check_modules(RASTER_BENCH_PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
ovix_bench(bench_raster SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_bench.cpp
  LIBS ovix_graphics PkgConfig::RASTER_BENCH_PIXMAN)
