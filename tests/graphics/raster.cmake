find_package(PkgConfig REQUIRED)
pkg_check_modules(RASTER_PIXMAN REQUIRED IMPORTED_TARGET pixman-1)

ovix_test(graphics_raster_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_dib_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/raster_draw_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/raster_blend_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/raster_lists_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/raster_colormap_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/raster_textfit_test.cpp
  LIBS ovix_graphics PkgConfig::RASTER_PIXMAN)

ovix_fuzz(fuzz_raster SOURCES ${CMAKE_CURRENT_LIST_DIR}/raster_fuzz.cpp LIBS ovix_graphics
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/raster REPLAY RasterFuzzReplay)
