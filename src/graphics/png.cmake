# PNG decoding through libpng.
find_package(PNG REQUIRED GLOBAL)
target_link_libraries(ovix_graphics PUBLIC PNG::PNG)
