/*
 * Holds a block of raw audio bytes, filled by copying (SetData) or by widening mono
 * (DuplicateMonoToStereo), and scales it in place. Both ways of filling go through Reserve, which
 * sets the used length and resets the read position. SetData alone computes the level, so widening
 * or scaling leaves the earlier level standing.
 */
#include "media/AudioBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

void CAudioBlock::Reserve(int length)
{
    length = std::max(length, 0);
    // The buffer only grows: a request for 64 bytes allocates 128, and a later one for 10 keeps
    // those 128.
    if (Capacity() < length)
        m_buffer.assign(static_cast<size_t>((length / 64 + 1) * 64), 0);
    m_length = length;
    m_readOffset = 0;
    m_readCount = 0;
}

void CAudioBlock::SetData(const AudioFormatRecord& format, const uint8_t* data, int length)
{
    Reserve(data ? length : 0);
    if (m_length)
        std::memcpy(m_buffer.data(), data, static_cast<size_t>(m_length));
    m_level = 0;
    if (format.bitsPerSample == 16) {
        int peak = 0;
        for (int i = 0; i + 1 < m_length; i += 2) {
            int s = int16_t(m_buffer[i] | (m_buffer[i + 1] << 8));
            peak = std::max(peak, std::abs(s));
        }
        // Full scale gives 32767 / 327 = 100, and a peak of 3270 gives 10.
        m_level = peak / 327;
    } else if (format.bitsPerSample == 8 && m_length > 0) {
        long sum = 0;
        for (int i = 0; i < m_length; ++i)
            sum += std::abs(int(m_buffer[i]) - 128);
        m_level = static_cast<int>(sum / m_length * 100 / 32);
    }
}

void CAudioBlock::DuplicateMonoToStereo(const uint8_t* data, int length, int bits)
{
    if (!data || length <= 0) {
        Reserve(0);
        return;
    }
    Reserve(2 * length);
    uint8_t* out = m_buffer.data();
    if (bits == 16) {
        // Input offset i maps to output offset 2 * i: the sample at bytes 2-3 goes to bytes 4-5
        // and 6-7.
        for (int i = 0; i + 1 < length; i += 2) {
            std::memcpy(out + 2 * i, data + i, 2);
            std::memcpy(out + 2 * i + 2, data + i, 2);
        }
    } else {
        for (int i = 0; i < length; ++i)
            out[2 * i] = out[2 * i + 1] = data[i];
    }
}

void CAudioBlock::Scale(double factor)
{
    for (int i = 0; i + 1 < m_length; i += 2) {
        double v = int16_t(m_buffer[i] | (m_buffer[i + 1] << 8)) * factor;
        int s = v > 32000 ? 32000 : v < -31999 ? -32000 : static_cast<int>(v);
        m_buffer[i] = static_cast<uint8_t>(s);
        m_buffer[i + 1] = static_cast<uint8_t>(s >> 8);
    }
}
