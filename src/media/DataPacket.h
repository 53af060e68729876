// A byte range handed out by a depacketizer. It does not own the bytes: they stay valid only
// until the next call into the object that produced them.
#pragma once

#include <cstdint>

class CDataPacket {
public:
    CDataPacket(const uint8_t* data, int32_t length) : data(data), length(length) {}
    virtual ~CDataPacket() = default;

    const uint8_t* data;
    int32_t length;
};
