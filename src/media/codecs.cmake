# Codecs: FFmpeg's H.264 decoder and scaler, libvpx, libopus, libjpeg and TurboJPEG.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OVIX_CODECS REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale vpx opus libjpeg libturbojpeg)
target_link_libraries(ovix_media PUBLIC PkgConfig::OVIX_CODECS)
