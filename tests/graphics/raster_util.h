// Small helpers shared by the raster tests.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/KTDibDC.h"

inline uint32_t Px(const CKTDibDC& d, int x, int y)
{
    return d.GetBits()[static_cast<int64_t>(y) * d.GetRowPitch() + x];
}

inline void SetPx(CKTDibDC& d, int x, int y, uint32_t v)
{
    d.GetBits()[static_cast<int64_t>(y) * d.GetRowPitch() + x] = v;
}

// Fills every word with a value that tells its position.
inline void FillPattern(CKTDibDC& d)
{
    for (int y = 0; y < d.GetHeight(); ++y)
        for (int x = 0; x < d.GetWidth(); ++x)
            SetPx(d, x, y, static_cast<uint32_t>(y * 1000 + x));
}

// The pixels of one bitmap that differ from a value, as (x, y) pairs.
inline std::vector<std::pair<int, int>> PixelsNot(const CKTDibDC& d, uint32_t v)
{
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < d.GetHeight(); ++y)
        for (int x = 0; x < d.GetWidth(); ++x)
            if (Px(d, x, y) != v)
                out.emplace_back(x, y);
    return out;
}
