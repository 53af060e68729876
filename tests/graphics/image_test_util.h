// Small helpers of the image tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "graphics/KTDibDC.h"

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DibDeleter {
    void operator()(CKTDibDC* d) const { delete d; }
};
using DibPtr = std::unique_ptr<CKTDibDC, DibDeleter>;

// The coordinates are not checked; the row offset is multiplied in 64 bits, so it cannot overflow
// int.
inline uint32_t& PixelAt(const CKTDibDC* dib, int x, int y)
{
    return dib->GetBits()[int64_t(y) * dib->GetRowPitch() + x];
}
