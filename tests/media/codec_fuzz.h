// The media parsers' fuzz entry points, shared by the libFuzzer targets and the regression
// test that replays the seeds and every input a fuzzer once found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

inline constexpr size_t kMediaFuzzMaxInput = size_t(1) << 20;

inline void MediaFuzzCheck(bool ok)
{
    if (!ok)
        abort();
}

// Inputs that hold packets are split into records of a 2-byte big-endian length and that
// many bytes.
int FuzzRtpJpeg(const uint8_t* data, size_t size);       // frame rebuild, GetSize, decode
int FuzzJPEGDecoders(const uint8_t* data, size_t size);  // both decoders on one image
int FuzzVPXBuffer(const uint8_t* data, size_t size);     // fragment header and payload per record
int FuzzH264Depacketizer(const uint8_t* data, size_t size);  // RTP packets into the decoder
int FuzzH264SPS(const uint8_t* data, size_t size);
