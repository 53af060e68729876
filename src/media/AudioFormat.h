// The 20-byte audio format record carried in messages, little-endian: uint16 format tag
// (1 = PCM), uint16 channels, uint32 sample rate, uint32 bytes per second, uint16 block
// align, uint16 bits per sample, uint16 extra size, uint16 reserved.
#pragma once

#include "foundation/ByteReader.h"

#include <cstdint>

struct AudioFormatRecord {
    static constexpr int kSize = 20;
    static constexpr uint16_t kTagPcm = 1;
    static constexpr uint16_t kTagALaw = 6;   // WAV's G.711 tags
    static constexpr uint16_t kTagMuLaw = 7;

    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
    uint16_t reserved = 0;

    static AudioFormatRecord Pcm(int channels, int rate, int bits)
    {
        AudioFormatRecord r;
        r.formatTag = kTagPcm;
        r.channels = static_cast<uint16_t>(channels);
        r.samplesPerSec = static_cast<uint32_t>(rate);
        r.blockAlign = static_cast<uint16_t>(channels * bits / 8);
        r.avgBytesPerSec = r.samplesPerSec * r.blockAlign;
        r.bitsPerSample = static_cast<uint16_t>(bits);
        return r;
    }
    // Reads the record's 20 bytes; false (and the reader's error) when they are not there.
    bool Read(CByteReader& in)
    {
        formatTag = in.LE16();
        channels = in.LE16();
        samplesPerSec = in.LE32();
        avgBytesPerSec = in.LE32();
        blockAlign = in.LE16();
        bitsPerSample = in.LE16();
        extraSize = in.LE16();
        reserved = in.LE16();
        return in.Ok();
    }
    void Write(uint8_t out[kSize]) const
    {
        auto put16 = [&](int at, uint16_t v) {
            out[at] = static_cast<uint8_t>(v);
            out[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        auto put32 = [&](int at, uint32_t v) {
            put16(at, static_cast<uint16_t>(v));
            put16(at + 2, static_cast<uint16_t>(v >> 16));
        };
        put16(0, formatTag);
        put16(2, channels);
        put32(4, samplesPerSec);
        put32(8, avgBytesPerSec);
        put16(12, blockAlign);
        put16(14, bitsPerSample);
        put16(16, extraSize);
        put16(18, reserved);
    }
    int BytesPerFrame() const { return channels * (bitsPerSample / 8); }
};
