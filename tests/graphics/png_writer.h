// PNGs written by libpng's own simplified writer, for the tests that need encoded pictures.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

// Rows of pixels in a PNG_FORMAT_* layout; empty when libpng refuses them.
inline std::vector<uint8_t> WritePNG(int w, int h, png_uint_32 format, const std::vector<uint8_t>& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = format;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        return {};
    out.resize(size);
    return out;
}
