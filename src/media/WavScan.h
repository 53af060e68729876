// The scan of a RIFF/WAV sound clip image: the format chunk's body at offset 20 and the
// first "data" or "fact" tag from offset 36 to 47. The image comes from outside: every
// offset is checked against its length.
#pragma once

#include "media/AudioFormat.h"

#include <cstddef>
#include <cstdint>

struct WavScanLimits {
    static constexpr size_t kFormatOffset = 20;
    static constexpr size_t kFormatBody = 16;
    static constexpr size_t kFirstTag = 36;
    static constexpr size_t kLastTag = 47;
    static constexpr size_t kDataSizeAt = 4;   // from a "data" tag
    static constexpr size_t kDataStartAt = 8;
    static constexpr size_t kFactSizeAt = 16;  // from a 4-byte "fact" chunk before "data"
    static constexpr size_t kFactStartAt = 20;
};

enum class WavScanError { None, ShortHeader, NoTag, ShortTag, EmptyData };

struct WavScanResult {
    AudioFormatRecord format;  // the 16 bytes of the format body, then zeros
    const uint8_t* samples = nullptr;
    uint32_t length = 0;
    WavScanError error = WavScanError::None;
    bool Found() const { return error == WavScanError::None; }
};

WavScanResult ScanWav(const uint8_t* image, size_t length);
const char* WavScanErrorText(WavScanError e);
