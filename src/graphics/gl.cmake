# The OpenGL renderer calls GL through libepoxy (desktop GL 2.1 compatibility).
find_package(PkgConfig REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
target_link_libraries(ovix_graphics PUBLIC PkgConfig::EPOXY)
