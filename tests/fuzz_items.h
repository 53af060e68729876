// The item form several fuzz inputs share: uint8 kind, uint16 length (little-endian), then that
// many bytes (cut to what is left). Calls item(kind, bytes, length) for each in order, at most
// limit of them; returns how many.
#pragma once

#include <cstddef>
#include <cstdint>

template <typename Item>
int ForEachFuzzItem(const uint8_t* data, size_t size, int limit, Item item)
{
    size_t pos = 0;
    int n = 0;
    for (; pos + 3 <= size && n < limit; ++n) {
        const int kind = data[pos];
        size_t len = size_t(data[pos + 1] | data[pos + 2] << 8);
        pos += 3;
        if (len > size - pos)
            len = size - pos;
        item(kind, data + pos, len);
        pos += len;
    }
    return n;
}
