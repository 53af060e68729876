/*
 * Checks the G.711 mu-law and A-law conversions against sox and against fixed values. Decoding
 * must match sox exactly, while encoding may differ by one level, which LevelOrder measures by
 * ranking the decoded levels. The per-sample and the buffer encoders are tested side by side
 * because they treat the mu-law byte 0x00 differently. The last tests cover CG711Decoder: its
 * doubling of 8 kHz input, the sample it keeps between calls and the capacity it must respect.
 */
#include "media/G711.h"

#include "media/audio_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace audiotest;

namespace {

// Each code stands at its own index, so sample i of a decoded file belongs to code i.
std::vector<uint8_t> AllCodes()
{
    std::vector<uint8_t> c(256);
    for (int i = 0; i < 256; ++i)
        c[i] = uint8_t(i);
    return c;
}

std::vector<int16_t> Ramp()
{
    std::vector<int16_t> r;
    // The counter is an int because an int16_t could never reach 32768 to end the loop.
    for (int v = -32768; v < 32768; ++v)
        r.push_back(int16_t(v));
    return r;
}

struct LawCase {
    const char* soxType;
    int16_t (*decode)(uint8_t);
    int (*decodeBuffer)(const uint8_t*, int, int16_t*);
};

}  // namespace

TEST(G711, EveryCodeDecodesAsSoxDoes)
{
    OVIX_NEED_TOOL("sox");
    ScratchDir dir;
    WriteFile(dir.File("codes"), AllCodes());
    for (const LawCase& c : {LawCase{"ul", MuLawDecodeSample, MuLawToLinear}, LawCase{"al", ALawDecodeSample, ALawToLinear}}) {
        SCOPED_TRACE(c.soxType);
        std::string out = dir.File(std::string(c.soxType) + ".raw");
        ASSERT_TRUE(RunTool("sox -t " + std::string(c.soxType) + " -r 8000 -c 1 " + dir.File("codes") +
                        " -t s16 -L " + out));
        std::vector<int16_t> want = Samples(ReadFile(out));
        ASSERT_EQ(want.size(), 256u);
        std::vector<int16_t> buffer(256);
        // The return value counts bytes: 256 codes give 256 samples of 2 bytes.
        EXPECT_EQ(c.decodeBuffer(AllCodes().data(), 256, buffer.data()), 512);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(c.decode(uint8_t(i)), want[i]) << "code " << i;
            EXPECT_EQ(buffer[i], want[i]) << "code " << i;
        }
    }
}

TEST(G711, ExtremeMuLawCodes)
{
    // Mu-law codes are sent inverted, so 0xFF and 0x7F are the two zeros while 0x80 and 0x00 are
    // the two peaks.
    EXPECT_EQ(MuLawDecodeSample(0xFF), 0);
    EXPECT_EQ(MuLawDecodeSample(0x7F), 0);
    EXPECT_EQ(MuLawDecodeSample(0x00), -32124);
    EXPECT_EQ(MuLawDecodeSample(0x80), 32124);
}

// sox rounds to the nearest level where G.711 truncates: the two encoders give the same or
// neighbouring levels for every 16-bit value inside the clip range.
class LevelOrder {
public:
    explicit LevelOrder(int16_t (*decode)(uint8_t))
    {
        std::vector<int> levels;
        for (int i = 0; i < 256; ++i)
            levels.push_back(decode(uint8_t(i)));
        std::sort(levels.begin(), levels.end());
        // Merges equal levels, above all the two mu-law zeros. Otherwise the zeros would take up
        // two ranks, and 0 and 8 would no longer count as neighbours.
        levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
        // Ranked once: the ramp asks for a quarter of a million pairs.
        for (int i = 0; i < 256; ++i)
            m_rank[i] = int(std::lower_bound(levels.begin(), levels.end(), decode(uint8_t(i))) - levels.begin());
    }
    bool SameOrNeighbour(uint8_t a, uint8_t b) const { return std::abs(m_rank[a] - m_rank[b]) <= 1; }

private:
    int m_rank[256];
};

TEST(G711, EncodersAgreeWithSoxToOneLevel)
{
    OVIX_NEED_TOOL("sox");
    ScratchDir dir;
    std::vector<int16_t> ramp = Ramp();
    WriteFile(dir.File("ramp.raw"), Bytes(ramp));
    // -D turns off sox's dither, whose noise would blur the comparison.
    ASSERT_TRUE(RunTool("sox -D -t s16 -L -r 8000 -c 1 " + dir.File("ramp.raw") + " -t ul " + dir.File("ramp.ul")));
    ASSERT_TRUE(RunTool("sox -D -t s16 -L -r 8000 -c 1 " + dir.File("ramp.raw") + " -t al " + dir.File("ramp.al")));
    std::vector<uint8_t> ul = ReadFile(dir.File("ramp.ul")), al = ReadFile(dir.File("ramp.al"));
    ASSERT_EQ(ul.size(), ramp.size());
    ASSERT_EQ(al.size(), ramp.size());

    std::vector<uint8_t> ulBuffer(ramp.size()), alBuffer(ramp.size());
    // The length goes in as bytes, two for each sample, and comes back as codes, one for each
    // sample.
    EXPECT_EQ(LinearToMuLaw(ramp.data(), int(ramp.size() * 2), ulBuffer.data()), int(ramp.size()));
    EXPECT_EQ(LinearToALaw(ramp.data(), int(ramp.size() * 2), alBuffer.data()), int(ramp.size()));
    const LevelOrder mu(MuLawDecodeSample), alaw(ALawDecodeSample);
    // Mismatches are counted rather than reported one by one, since four checks on 65536 samples
    // could print 262144 failures.
    int apart = 0;
    for (size_t i = 0; i < ramp.size(); ++i) {
        if (std::abs(int(ramp[i])) <= 32380) {  // the buffer encoder clips from here
            // The per-sample encoder sends 0x00 as 0x02.
            apart += !mu.SameOrNeighbour(MuLawEncodeSample(ramp[i]), ul[i] ? ul[i] : 0x02);
            // The buffer form keeps 0x00, so sox's code is used here without the substitution.
            apart += !mu.SameOrNeighbour(ulBuffer[i], ul[i]);
        }
        apart += !alaw.SameOrNeighbour(ALawEncodeSample(ramp[i]), al[i]);
        apart += !alaw.SameOrNeighbour(alBuffer[i], al[i]);
    }
    EXPECT_EQ(apart, 0);
}

// Encoding a decoded level gives its code back (the two zero codes aside).
TEST(G711, EncodingADecodedLevelGivesItsCode)
{
    for (int c = 0; c < 256; ++c) {
        uint8_t u = uint8_t(c);
        // Code 0x7F is left out because it shares level 0 with 0xFF, and 0x00 because the
        // per-sample encoder sends 0x02 in its place.
        if (MuLawDecodeSample(u) != 0 && u != 0x00) {
            EXPECT_EQ(MuLawEncodeSample(MuLawDecodeSample(u)), u) << c;
        }
        int16_t s = MuLawDecodeSample(u);
        uint8_t b;
        LinearToMuLaw(&s, 2, &b);
        // 0x00 stays in this check: its level -32124 lies below the bound, and the buffer form
        // must give 0x00 back.
        if (s != 0 && std::abs(int(s)) < 32380) {
            EXPECT_EQ(b, u) << c;
        }
        // A-law needs no exception, as it has no zero level and its 256 codes all decode to
        // different values.
        EXPECT_EQ(ALawEncodeSample(ALawDecodeSample(uint8_t(c))), uint8_t(c)) << c;
    }
}

TEST(G711, EncoderClipsAndNeverSendsZero)
{
    EXPECT_EQ(MuLawEncodeSample(-32768), 0x02);
    EXPECT_EQ(MuLawEncodeSample(32767), 0x80);
    int16_t low = -32768;
    // Preset to another value, so that a call which writes nothing can't pass for one that writes
    // 0x00.
    uint8_t b = 0xAA;
    LinearToMuLaw(&low, 2, &b);
    EXPECT_EQ(b, 0x00);  // the buffer form keeps the zero byte
    for (int v = -32768; v < 32768; ++v)
        ASSERT_NE(MuLawEncodeSample(int16_t(v)), 0x00) << v;
}

TEST(G711, LawToLawMatchesSox)
{
    OVIX_NEED_TOOL("sox");
    ScratchDir dir;
    WriteFile(dir.File("codes"), AllCodes());
    ASSERT_TRUE(RunTool("sox -D -t ul -r 8000 -c 1 " + dir.File("codes") + " -t al " + dir.File("u2a")));
    ASSERT_TRUE(RunTool("sox -D -t al -r 8000 -c 1 " + dir.File("codes") + " -t ul " + dir.File("a2u")));
    std::vector<uint8_t> u2a = ReadFile(dir.File("u2a")), a2u = ReadFile(dir.File("a2u"));
    ASSERT_EQ(u2a.size(), 256u);
    ASSERT_EQ(a2u.size(), 256u);
    std::vector<uint8_t> ours(256);
    EXPECT_EQ(MuLawToALawBuffer(AllCodes().data(), 256, ours.data()), 256);
    const LevelOrder mu(MuLawDecodeSample), alaw(ALawDecodeSample);
    // The codes are compared by rank in the target law, so a rounding difference of one level
    // passes.
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(alaw.SameOrNeighbour(ours[i], u2a[i])) << "mu-law " << i;
    EXPECT_EQ(ALawToMuLawBuffer(AllCodes().data(), 256, ours.data()), 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_TRUE(mu.SameOrNeighbour(ours[i], a2u[i] ? a2u[i] : 0x02)) << "A-law " << i;
    }
}

TEST(G711Decoder, EightKilohertzIsDoubledByInterpolation)
{
    CG711Decoder d(8);
    EXPECT_EQ(d.Mode(), 8);
    int16_t out[8] = {};
    const uint8_t in[] = {0xFF, 0x80};
    // Each code gives two samples, the midpoint from the previous sample and then its own level;
    // before the first code the previous sample is 0. So 0xFF gives 0, 0 and 0x80 gives (0 +
    // 32124) / 2 = 16062, then 32124.
    ASSERT_EQ(d.Decode(in, 2, out, 8), 4);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 16062);
    EXPECT_EQ(out[3], 32124);
    // The last sample carries over to the next call.
    const uint8_t next[] = {0xFF};
    ASSERT_EQ(d.Decode(next, 1, out, 8), 2);
    EXPECT_EQ(out[0], 16062);
    EXPECT_EQ(out[1], 0);
}

TEST(G711Decoder, SixteenKilohertzAndALaw)
{
    CG711Decoder mu(16);
    CG711Decoder a(16, G711Law::ALaw);
    // At 16 kHz each byte gives one sample. The last byte, 0xD5, is A-law's smallest positive
    // level, 8.
    const uint8_t in[] = {0x80, 0x00, 0xD5};
    int16_t out[3];
    ASSERT_EQ(mu.Decode(in, 3, out, 3), 3);
    EXPECT_EQ(out[0], 32124);
    EXPECT_EQ(out[1], -32124);
    ASSERT_EQ(a.Decode(in, 3, out, 3), 3);
    EXPECT_EQ(out[2], 8);
    EXPECT_EQ(out[0], ALawDecodeSample(0x80));
}

// The decoder never writes past the capacity it is given and says what it wrote.
TEST(G711Decoder, HonoursTheCapacity)
{
    // At 8 kHz samples are written in pairs, so room for 41 takes 40 and room for 1 takes none.
    // One call reads at most kMaxBytesPerCall bytes, and a negative capacity counts as no room.
    struct Case {
        int rate, length, capacity, written;
    } cases[] = {
        {16, 100, 40, 40}, {16, 10, 40, 10}, {8, 100, 41, 40}, {8, 100, 1, 0},
        {8, 10000, 20000, 2 * CG711Decoder::kMaxBytesPerCall}, {8, 5, 0, 0}, {16, 5, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " kHz, " << c.length << " bytes, room " << c.capacity);
        CG711Decoder d(c.rate);
        std::vector<uint8_t> in(size_t(c.length), 0x80);
        // 16 guard samples follow the capacity, and the check starts right after the last sample
        // written, so unused room must stay untouched too. std::max keeps a negative capacity from
        // becoming a huge size.
        std::vector<int16_t> out(size_t(std::max(c.capacity, 0)) + 16, 0x7777);
        EXPECT_EQ(d.Decode(in.data(), c.length, out.data(), c.capacity), c.written);
        for (size_t i = size_t(c.written); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0x7777) << "written past the end at " << i;
    }
}
