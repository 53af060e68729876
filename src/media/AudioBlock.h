// A block of audio bytes with its level (0..100).
#pragma once

#include "media/AudioFormat.h"

#include <cstdint>
#include <vector>

class CAudioBlock {
public:
    CAudioBlock() = default;
    virtual ~CAudioBlock() = default;

    // Room for `length` bytes (capacity the next multiple of 64 above it), used length set,
    // read bookkeeping cleared.
    void Reserve(int length);
    void SetData(const AudioFormatRecord& format, const uint8_t* data, int length);
    // 16-bit samples or 8-bit bytes each written twice.
    void DuplicateMonoToStereo(const uint8_t* data, int length, int bits);
    // Every 16-bit sample times the factor, clipped to +-32000.
    void Scale(double factor);
    int Length() const { return m_length; }
    const uint8_t* Data() const { return m_buffer.data(); }
    int Capacity() const { return static_cast<int>(m_buffer.size()); }
    int Level() const { return m_level; }
    int ReadOffset() const { return m_readOffset; }

private:
    std::vector<uint8_t> m_buffer;
    int m_length = 0;
    int m_readOffset = 0;
    int m_readCount = 0;
    int m_level = 0;
};
