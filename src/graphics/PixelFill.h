// Filling and copying runs of 32-bit pixels: aligned 16-byte stores where the CPU has them,
// which keeps large fills and copies at memory speed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Copies n pixels between runs that do not overlap. The stores are aligned and the loads
// not, so the speed does not depend on how the two runs lie to each other (memcpy's string
// path slows to a fraction of memory speed when they are misaligned to each other).
inline void CopyPixels(uint32_t* dst, const uint32_t* src, size_t n)
{
#if defined(__SSE2__)
    if (n >= 16) {
        while (reinterpret_cast<uintptr_t>(dst) & 15u) {
            *dst++ = *src++;
            --n;
        }
        for (; n >= 16; n -= 16, dst += 16, src += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12));
            _mm_store_si128(reinterpret_cast<__m128i*>(dst), a);
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + 4), b);
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + 8), c);
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + 12), d);
        }
        for (; n >= 4; n -= 4, dst += 4, src += 4)
            _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    }
#endif
    std::memcpy(dst, src, n * sizeof(uint32_t));
}
