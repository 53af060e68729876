// Little-endian fields of the program's own datagrams.
#pragma once

#include <cstdint>

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
inline void PutLE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

inline void PutLE32(uint8_t* p, int32_t v)
{
    // Shifting the unsigned form gives the two's-complement bytes: -2 is stored as FE FF FF FF.
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(u >> (8 * i));
}

inline int32_t GetLE32(const uint8_t* p)
{
    // Each byte is widened unsigned first; a top byte of 0x80 or more would not fit a signed
    // shift.
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}
