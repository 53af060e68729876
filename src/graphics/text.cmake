# Text: FreeType (with its cache subsystem), fontconfig to find faces, HarfBuzz to shape.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OVIX_TEXT REQUIRED IMPORTED_TARGET freetype2 fontconfig harfbuzz)
target_link_libraries(ovix_graphics PUBLIC PkgConfig::OVIX_TEXT)
