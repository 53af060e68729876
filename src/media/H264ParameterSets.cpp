/*
 * Turns H.264 NAL units into start-code form and reads the few header fields the decoders need
 * from them. A sequence parameter set is first copied behind a start code, then stripped of its
 * escape bytes and walked bit by bit. Fields have variable length and no index, so even those
 * whose values are dropped must be read in stream order to reach the picture size behind them.
 * Read errors stick in the bit reader, which lets the parser run on and test for failure once at
 * the end. The slice reader uses the same two steps on a short prefix of the unit.
 */
#include "media/H264ParameterSets.h"

#include "foundation/ByteReader.h"
#include "foundation/Debug.h"

#include <algorithm>

namespace {

// Limits of the syntax (ITU-T H.264 7.4.2.1.1); larger values are malformed.
constexpr uint32_t kMaxRefFramesInPocCycle = 255;
constexpr uint32_t kMaxMbsMinus1 = kVideoMaxSide / 16 - 1;

// The unit's payload without emulation-prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> Unescape(CByteReader r)
{
    std::vector<uint8_t> out;
    out.reserve(r.Left());
    int zeros = 0;
    while (!r.Empty()) {
        const uint8_t b = r.U8();
        // The count restarts after a dropped byte, so 00 00 03 00 00 03 yields four zeros: the
        // second 03 is dropped for the two zeros that follow the first.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// MSB-first bit reader with Exp-Golomb codes. Reading past the end sets the error and yields 0.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool Failed() const { return m_error; }
    void Fail() { m_error = true; }

    uint32_t Bit()
    {
        if (m_pos >= m_bytes.size() * 8) {
            m_error = true;
            return 0;
        }
        // The upper bits of the position pick the byte and the low three the bit: position 10 is
        // byte 1, shifted right by 5.
        const uint32_t b = (m_bytes[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
        ++m_pos;
        return b;
    }
    uint32_t Bits(int n)
    {
        uint32_t v = 0;
        while (n-- > 0)
            v = (v << 1) | Bit();
        return v;
    }
    // ue(v); codes longer than 32 bits are malformed.
    uint32_t UE()
    {
        int zeros = 0;
        // The loop also consumes the 1 bit that ends the zeros. Testing the error first stops it
        // at the end of the data, where Bit() would return 0 again and again.
        while (!m_error && Bit() == 0)
            if (++zeros > 31) {
                m_error = true;
                return 0;
            }
        if (m_error)
            return 0;
        // As many bits follow as there were zeros: 00101 has two zeros, then 01, giving 3 + 1 = 4.
        return uint32_t((uint64_t(1) << zeros) - 1 + Bits(zeros));
    }
    int32_t SE()
    {
        // Codes alternate in sign: 1 gives 1, 2 gives -1, 3 gives 2, 4 gives -2. The 64-bit type
        // keeps the sum and the negation from wrapping.
        const uint64_t k = UE();
        return (k & 1) ? int32_t((k + 1) / 2) : int32_t(-int64_t(k / 2));
    }

private:
    // Held by reference, so the vector must outlive the reader; callers keep it in a local
    // declared before it.
    const std::vector<uint8_t>& m_bytes;
    size_t m_pos = 0;
    bool m_error = false;
};

bool HasChromaFields(uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

void SkipScalingList(BitReader& b, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size && !b.Failed(); ++j) {
        // Once next is 0 the rest of the list repeats the last value and takes no bits from the
        // stream. A first delta of -8 does this at once: (8 - 8 + 256) % 256 = 0.
        if (next != 0) {
            const int32_t delta = b.SE();
            if (delta < -128 || delta > 127) {
                b.Fail();
                return;
            }
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

struct SampleFormat {
    uint32_t id = 0;
    uint32_t chroma = 1;
    uint32_t depth = 8;
};

// Profile, chroma and scaling fields up to log2_max_frame_num.
SampleFormat ReadProfileFields(BitReader& b)
{
    SampleFormat f;
    const uint32_t profile = b.Bits(8);
    b.Bits(16);  // constraint flags, level
    f.id = b.UE();
    // Other profiles do not carry these fields; the defaults of 4:2:0 and 8 bits stand, and the
    // next bits belong to ReadOrderFields.
    if (!HasChromaFields(profile))
        return f;
    const uint32_t chroma = b.UE();
    f.chroma = chroma;
    if (chroma == 3)
        b.Bit();  // separate_colour_plane_flag
    const uint32_t lumaDepth = b.UE(), chromaDepth = b.UE();  // bit_depth_*_minus8
    // Capping before the addition keeps a huge code from wrapping to a small depth; it becomes 16,
    // which the constructor refuses.
    f.depth = 8 + std::min<uint32_t>(std::max(lumaDepth, chromaDepth), 8);  // above 14 is refused
    b.Bit();  // qpprime_y_zero_transform_bypass_flag
    if (b.Bit()) {
        // The first six lists have 16 entries, the later ones 64; 4:4:4 has four more of the large
        // ones. A clear flag means that no list data follows.
        for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
            if (b.Bit())
                SkipScalingList(b, i < 6 ? 16 : 64);
    }
    return f;
}

// Nothing is returned: the values are read just to leave the reader at the picture width.
void ReadOrderFields(BitReader& b)
{
    b.UE();  // log2_max_frame_num_minus4
    const uint32_t pocType = b.UE();
    if (pocType == 0) {
        b.UE();
    } else if (pocType == 1) {
        b.Bit();
        b.SE();
        b.SE();
        const uint32_t cycle = b.UE();
        if (cycle > kMaxRefFramesInPocCycle) {
            b.Fail();
            return;
        }
        for (uint32_t i = 0; i < cycle && !b.Failed(); ++i)
            b.SE();
    }
    b.UE();   // max_num_ref_frames
    b.Bit();  // gaps_in_frame_num_value_allowed_flag
}

}  // namespace

size_t StartCodeLength(const uint8_t* data, size_t length)
{
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1)
        return 4;
    if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        return 3;
    return 0;
}

std::vector<uint8_t> CopyNalWithStartCode(const uint8_t* nal, size_t length, int startCodeLength)
{
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    // A requested length other than 4 gives the three-byte form.
    const size_t prefix = startCodeLength == 4 ? 4 : 3;
    const size_t skip = nal ? StartCodeLength(nal, length) : 0;
    const size_t body = nal ? length - skip : 0;
    // Sized once: the copies below touch only the unit's own bytes, none for an empty one.
    std::vector<uint8_t> out(prefix + body);
    // Taking the tail of the array drops one leading zero for the short form: 00 00 01.
    std::copy(kStartCode + 4 - prefix, kStartCode + 4, out.begin());
    std::copy(nal + skip, nal + skip + body, out.begin() + long(prefix));
    return out;
}

int64_t FirstMbInSlice(const uint8_t* nal, size_t length)
{
    // The field opens the slice header: a ue(v) of at most 32 bits, escapes included, fits.
    constexpr size_t kFieldBytes = 12;
    if (!nal || length < 2)
        return -1;
    const int type = nal[0] & 0x1f;
    if (type != kNalSlice && type != kNalPartitionA && type != kNalIDR)
        return -1;
    // Only a prefix is unescaped, so the cost does not grow with the slice.
    const std::vector<uint8_t> rbsp = Unescape(CByteReader(nal + 1, std::min(length - 1, kFieldBytes)));
    BitReader b(rbsp);
    const uint32_t mb = b.UE();
    return b.Failed() ? -1 : int64_t(mb);
}

CH264_SPS::CH264_SPS(const uint8_t* nal, size_t length, int startCodeLength)
    : m_data(CopyNalWithStartCode(nal, length, startCodeLength))
{
    // Parsing runs on the copy, which stays in m_data even when the set is refused.
    CByteReader r(m_data.data(), m_data.size());
    r.Skip(StartCodeLength(m_data.data(), m_data.size()));
    const uint8_t header = r.U8();
    if (r.Failed() || (header & 0x1f) != kNalSPS) {
        LogDebug("H.264 SPS refused: not a sequence parameter set");
        return;
    }
    const std::vector<uint8_t> rbsp = Unescape(r.Rest());
    BitReader b(rbsp);
    const SampleFormat format = ReadProfileFields(b);
    ReadOrderFields(b);
    const uint32_t wMbs = b.UE();
    const uint32_t hMaps = b.UE();
    const uint32_t frameMbsOnly = b.Bit();
    if (!frameMbsOnly)
        b.Bit();  // mb_adaptive_frame_field_flag
    b.Bit();      // direct_8x8_inference_flag
    uint32_t crop[4] = {0, 0, 0, 0};
    if (b.Bit())
        for (uint32_t& c : crop)
            c = b.UE();
    // Must precede any use of the values, since reads past the end deliver zeros that could pass
    // for real fields.
    if (b.Failed()) {
        LogDebug("H.264 SPS refused: ends inside its fields");
        return;
    }
    const uint64_t w = (uint64_t(wMbs) + 1) * 16;
    // Without frame_mbs_only a map unit covers two macroblock rows: 33 gives 34 * 16 * 2 = 1088,
    // as 67 does with the flag set.
    const uint64_t h = (uint64_t(hMaps) + 1) * 16 * (2 - frameMbsOnly);
    // Identifiers, chroma formats and depths FFmpeg refuses are refused too.
    if (format.id > 31 || format.chroma > 3 || format.depth > 14 || wMbs > kMaxMbsMinus1 ||
        w > uint64_t(kVideoMaxSide) || h > uint64_t(kVideoMaxSide) || uint64_t(crop[0] + uint64_t(crop[1])) * 2 >= w ||
        (uint64_t(crop[2]) + crop[3]) * 2 >= h) {
        LogDebug("H.264 SPS refused: picture %llu x %llu", static_cast<unsigned long long>(w),
                 static_cast<unsigned long long>(h));
        return;
    }
    // Assigned after the last check, so a refused set keeps the default fields; the limits above
    // make the values fit an int.
    width = int(w);
    height = int(h);
    cropLeft = int(crop[0] * 2);
    cropRight = int(crop[1] * 2);
    cropTop = int(crop[2] * 2);
    cropBottom = int(crop[3] * 2);
    id = int(format.id);
    chromaFormat = int(format.chroma);
    bitDepth = int(format.depth);
    m_valid = true;
}
