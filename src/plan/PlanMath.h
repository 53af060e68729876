// Arithmetic on floor-plan values that come from outside. Archive values are arbitrary int32s,
// so products and sums are formed in 64 bits (coordinate-difference products in 128) and
// clamped where they are stored back into int32 fields; every float-to-int conversion goes
// through FloatToInt, which gives INT_MIN for NaN and out-of-range values (as x86 does)
// instead of undefined behaviour.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

inline int32_t ClampInt32(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

inline int64_t ClampInt64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// a x b saturated to int64: alpha products of three archive or animation values pass 64 bits.
inline int64_t MulSat64(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

// Truncation toward zero; NaN or a value outside int32 gives INT_MIN.
inline int32_t FloatToInt(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Sign (-1, 0, 1) of (b - a) x (c - a), exact.
inline int Orientation(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx, int32_t cy)
{
    const __int128 ux = static_cast<int64_t>(bx) - ax, uy = static_cast<int64_t>(by) - ay;
    const __int128 vx = static_cast<int64_t>(cx) - ax, vy = static_cast<int64_t>(cy) - ay;
    const __int128 cross = ux * vy - uy * vx;
    return cross > 0 ? 1 : cross < 0 ? -1 : 0;
}

// Alpha handed to a shader: value / 255, clamped to 0..255.
inline int ShaderAlpha(int64_t value)
{
    return static_cast<int>(ClampInt64(value / 255, 0, 255));
}
