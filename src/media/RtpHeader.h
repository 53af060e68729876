// The RTP fixed header (RFC 3550 section 5.1) with its CSRC list, header extension and
// padding, read from one datagram or interleaved frame. Every media path reads RTP here.
#pragma once

#include <cstddef>
#include <cstdint>

struct RtpHeader {
    int version = 0;
    bool padding = false;
    bool extension = false;
    int csrcCount = 0;
    bool marker = false;
    int payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint16_t extensionProfile = 0;
    const uint8_t* extensionData = nullptr;  // extensionWords 32-bit words
    size_t extensionWords = 0;
    const uint8_t* payload = nullptr;        // inside the packet, padding removed
    size_t payloadSize = 0;
};

constexpr size_t kRtpFixedHeaderSize = 12;

// False for anything that is not a version-2 packet whose CSRC list, extension and padding
// lie inside its `size` bytes; *out is then left as it was.
bool ReadRtpHeader(const uint8_t* packet, size_t size, RtpHeader* out);
