// Integer helpers of the raster layer: curved profiles and anti-aliasing use them
// instead of floating point.
#pragma once

#include <cstdint>

// Largest r with r*r <= v for 0 <= v < 2^31 (bit-pair method); a negative v gives 0.
inline int isqrt(int v)
{
    if (v <= 0)
        return 0;
    uint32_t rem = static_cast<uint32_t>(v);
    uint32_t r = 0;
    for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
        if (rem >= r + bit) {
            rem -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return static_cast<int>(r);
}

// The same for 64-bit values (geometry that may exceed 2^31 before it is clipped).
inline int64_t isqrt64(int64_t v)
{
    if (v <= 0)
        return 0;
    uint64_t rem = static_cast<uint64_t>(v), r = 0;
    for (uint64_t bit = uint64_t(1) << 62; bit != 0; bit >>= 2) {
        if (rem >= r + bit) {
            rem -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return static_cast<int64_t>(r);
}

// Saturating channel add used by the colour additions.
inline int ClampChannel(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
