// Decoders of received intercom audio into 16-bit PCM.
#pragma once

#include <cstdint>

class CAudioDecoder {
public:
    // Decodes one payload into at most `capacity` samples per channel; the samples written,
    // 0 when nothing.
    virtual int Decode(const uint8_t* data, int length, int16_t* out, int capacity)
    {
        (void)data;
        (void)length;
        (void)out;
        (void)capacity;
        return 0;
    }
    virtual ~CAudioDecoder() = default;
};
