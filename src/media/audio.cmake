# Audio devices (SDL2), echo cancelling and resampling (speexdsp) and Opus decoding.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OVIX_MEDIA_AUDIO REQUIRED IMPORTED_TARGET sdl2 speexdsp opus)
target_link_libraries(ovix_media PUBLIC PkgConfig::OVIX_MEDIA_AUDIO)
# The audio library's error handler is installed through the dynamic loader.
target_link_libraries(ovix_media PRIVATE ${CMAKE_DL_LIBS})
