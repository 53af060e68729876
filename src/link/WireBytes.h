#pragma once

// Little-endian fields of the program's own datagrams and framed messages, read byte by byte.

#include <cstdint>

inline int32_t ReadLE32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

inline int ReadLE16Signed(const uint8_t* p)
{
    return int16_t(uint16_t(p[0] | p[1] << 8));
}
