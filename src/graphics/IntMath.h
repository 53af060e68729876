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

// Geometry limits: coordinates and sizes from outside are clamped to these before any
// arithmetic, so that sums of a few of them stay inside 32 bits. Bitmaps hold at most
// 2^28 pixels, so the clamped values still reach past every edge.
constexpr int64_t kCoordLimit = int64_t(1) << 28;
constexpr int64_t kSizeLimit = int64_t(1) << 29;
// Corner outlines cost one point per row of the radius: larger radii are drawn as this.
constexpr int kMaxCornerRadius = 1 << 15;

inline int SaneCoord(int64_t v)
{
    return static_cast<int>(v < -kCoordLimit ? -kCoordLimit : (v > kCoordLimit ? kCoordLimit : v));
}
inline int SaneSize(int64_t v)
{
    return static_cast<int>(v < -kSizeLimit ? -kSizeLimit : (v > kSizeLimit ? kSizeLimit : v));
}
inline int ClampToInt(int64_t v)
{
    return static_cast<int>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}
// a * b / d (d != 0) with the product in 128 bits, truncated as int64 division truncates, then
// saturated: for three values from outside whose product may leave 64 bits.
inline int MulDivToInt(int64_t a, int64_t b, int64_t d)
{
    const __int128 q = static_cast<__int128>(a) * b / d;
    return static_cast<int>(q < INT32_MIN ? INT32_MIN : (q > INT32_MAX ? INT32_MAX : q));
}

// Cuts a run that starts at pos with the given size where it lies before edge, moving
// a linked position (the source corner, the gradient offset) by the same amount.
inline void CutLeading(int64_t& pos, int64_t& size, int64_t& linked, int64_t edge)
{
    if (pos < edge) {
        size -= edge - pos;
        linked += edge - pos;
        pos = edge;
    }
}

// Saturating channel add used by the colour additions.
inline int ClampChannel(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
