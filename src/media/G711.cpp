/*
 * Converts between 16-bit linear samples and mu-law or A-law bytes, singly or by buffer, and
 * decodes received audio to 16 kHz samples. Going from one law to the other passes through the
 * linear value. The two mu-law encoders share MuLawFromBiased but clip differently, and the buffer
 * one can yield 0x00. CG711Decoder keeps the last sample between 8 kHz calls, so each stream needs
 * its own decoder, fed in order.
 */
#include "media/G711.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kMuBias = 0x84;
constexpr int kMuMaxBiased = 32767;   // magnitudes from 32636 clip here
constexpr int kMuBufferClip = 32512;  // the buffer encoder's clip, after the bias

// Segment of a biased magnitude / 128 (0..255): the position of its highest set bit.
constexpr std::array<uint8_t, 256> MakeSegments()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int seg = 0;
        for (int v = i; v > 1; v >>= 1)
            ++seg;
        t[i] = static_cast<uint8_t>(i == 0 ? 0 : seg);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kSegment = MakeSegments();

// The bias guarantees a set bit at position 7 or above, which fixes the segment. Sample 1000
// becomes 1132: 1132 >> 7 = 8 gives segment 3, 1132 >> 6 gives mantissa 1, and ~0x31 is 0xCE,
// which decodes to 988.
uint8_t MuLawFromBiased(int biased, int sign)
{
    int seg = kSegment[(biased >> 7) & 0xFF];
    int mant = (biased >> (seg + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (seg << 4) | mant));
}

}  // namespace

int16_t MuLawDecodeSample(uint8_t u)
{
    int t = ((~u & 0x0F) << 3) + kMuBias;
    t <<= (~u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? t - kMuBias : kMuBias - t);
}

int16_t ALawDecodeSample(uint8_t a)
{
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    // Segment 0 is linear and needs just the half step of 8; the others add the implied leading
    // bit too, 0x100 + 8.
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t MuLawEncodeSample(int16_t s)
{
    int sign = s < 0 ? 0x80 : 0;
    // Widened to int first, so that -32768 can be negated.
    int mag = s < 0 ? -static_cast<int>(s) : s;
    int biased = std::min(mag + kMuBias, kMuMaxBiased);
    uint8_t u = MuLawFromBiased(biased, sign);
    return u == 0 ? 0x02 : u;
}

uint8_t ALawEncodeSample(int16_t s)
{
    static constexpr int kSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int v = s >> 3;
    int mask;
    if (v >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        // Maps -1 to 0 and -4096 to 4095, so negative values stay within the last segment end.
        v = -v - 1;
    }
    int seg = 0;
    while (seg < 8 && v > kSegEnd[seg])
        ++seg;
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int a = seg << 4;
    // Sample 1000 gives v = 125, segment 2 and mantissa 15; 0x2F ^ 0xD5 is 0xFA, which decodes to
    // 1008.
    a |= (seg < 2 ? v >> 1 : v >> seg) & 0x0F;
    return static_cast<uint8_t>(a ^ mask);
}

uint8_t ALawToMuLaw(uint8_t a) { return MuLawEncodeSample(ALawDecodeSample(a)); }
uint8_t MuLawToALaw(uint8_t u) { return ALawEncodeSample(MuLawDecodeSample(u)); }

int LinearToMuLaw(const int16_t* in, int inBytes, uint8_t* out)
{
    // A negative size counts as zero, and an odd trailing byte is ignored.
    int n = std::max(inBytes, 0) / 2;
    for (int i = 0; i < n; ++i) {
        int s = in[i];
        int sign = s < 0 ? 0x80 : 0;
        int mag = s < 0 ? ~s : s;  // one's complement keeps -32768 in range
        out[i] = MuLawFromBiased(std::min(mag + kMuBias, kMuBufferClip), sign);
    }
    return n;
}

int MuLawToLinear(const uint8_t* in, int count, int16_t* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = MuLawDecodeSample(in[i]);
    return 2 * std::max(count, 0);
}

int LinearToALaw(const int16_t* in, int inBytes, uint8_t* out)
{
    int n = std::max(inBytes, 0) / 2;
    for (int i = 0; i < n; ++i)
        out[i] = ALawEncodeSample(in[i]);
    return n;
}

int ALawToLinear(const uint8_t* in, int count, int16_t* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = ALawDecodeSample(in[i]);
    return 2 * std::max(count, 0);
}

int ALawToMuLawBuffer(const uint8_t* in, int count, uint8_t* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = ALawToMuLaw(in[i]);
    return std::max(count, 0);
}

int MuLawToALawBuffer(const uint8_t* in, int count, uint8_t* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = MuLawToALaw(in[i]);
    return std::max(count, 0);
}

CG711Decoder::CG711Decoder(int rateCode, G711Law law) : m_mode(rateCode == 16 ? 16 : 8), m_law(law) {}

int CG711Decoder::Decode(const uint8_t* data, int length, int16_t* out, int capacity)
{
    if (!data || !out || length <= 0 || capacity <= 0)
        return 0;
    auto decode = [this](const uint8_t* in, int n, int16_t* dst) {
        if (m_law == G711Law::ALaw)
            ALawToLinear(in, n, dst);
        else
            MuLawToLinear(in, n, dst);
    };
    if (m_mode == 16) {
        int n = std::min(length, capacity);
        decode(data, n, out);
        return n;
    }
    // Each byte yields two samples: 160 bytes with room for 200 samples decode just 100 bytes.
    // Input beyond n is not kept, so the caller must work out from the result what was consumed.
    int n = std::min({length, kMaxBytesPerCall, capacity / 2});
    decode(data, n, m_buffer);
    int prev = m_last;
    for (int i = 0; i < n; ++i) {
        int s = m_buffer[i];
        // The midpoint comes before the sample: 100 followed by 200 gives 150, 200. The sum is an
        // int, so it cannot overflow.
        out[2 * i] = static_cast<int16_t>((prev + s) / 2);
        out[2 * i + 1] = static_cast<int16_t>(s);
        prev = s;
    }
    m_last = static_cast<int16_t>(prev);
    return 2 * n;
}
