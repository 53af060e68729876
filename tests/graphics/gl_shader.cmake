find_package(PkgConfig REQUIRED)
pkg_check_modules(OVIX_PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
ovix_test(graphics_gl_shader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/gl_shader_test.cpp
  LIBS ovix_gl_harness ovix_graphics PkgConfig::OVIX_PIXMAN)
