# Camera capture: Qt Multimedia for the device, libswscale for the frames.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
find_package(PkgConfig REQUIRED)
pkg_check_modules(OVIX_APP_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
target_link_libraries(ovix_app PUBLIC Qt6::Multimedia PkgConfig::OVIX_APP_SWSCALE)
