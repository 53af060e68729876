// Filling a run of 32-bit pixels with one value: aligned 16-byte stores where the CPU has
// them, which keeps large fills at memory speed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline void FillPixels(uint32_t* p, size_t n, uint32_t value)
{
#if defined(__SSE2__)
    while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 15u)) {
        *p++ = value;
        --n;
    }
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (; n >= 16; n -= 16, p += 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 4), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 12), v);
    }
    for (; n >= 4; n -= 4, p += 4)
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
#endif
    std::fill_n(p, n, value);
}
