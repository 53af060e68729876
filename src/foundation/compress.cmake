find_package(ZLIB REQUIRED)
target_link_libraries(ovix_foundation PUBLIC ZLIB::ZLIB)
