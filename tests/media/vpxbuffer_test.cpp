/*
 * Feeds fragments of known frames to the reassembly buffer in chosen orders and checks when a
 * frame comes out and with which bytes. Cut turns a frame into headers and payloads, Add passes
 * one fragment on, and a non-null result is the completed frame, whose bytes Data copies for
 * comparison. A buffer remembers fragments between calls, so the order of the Add calls matters
 * and separate cases use separate buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/VPXBuffer.h"
#include "media_test_util.h"

using mediatest::Bytes;

namespace {

struct Frag {
    VPXFragmentHeader h;
    Bytes payload;
};

// Cuts a frame into fragments of at most `size` bytes, the last one flagged.
std::vector<Frag> Cut(const Bytes& frame, uint16_t number, size_t size)
{
    std::vector<Frag> out;
    // 3000 bytes cut by 1288 give offsets 0, 1288 and 2576 with lengths 1288, 1288 and 424. The
    // size must be above zero or the loop never advances, and at most 65535 to fit the 16-bit
    // length. An empty frame gives no fragments and so no last flag.
    for (size_t off = 0; off < frame.size(); off += size) {
        const size_t n = std::min(size, frame.size() - off);
        Frag f;
        f.h.frameNumber = number;
        f.h.length = uint16_t(n);
        f.h.offset = uint32_t(off);
        f.h.flags = off + n == frame.size() ? kVPXLastFragment : 0;
        f.payload.assign(frame.begin() + long(off), frame.begin() + long(off + n));
        out.push_back(f);
    }
    return out;
}

CVPXFrame* Add(CVPXBuffer& b, const Frag& f) { return b.AddFragment(f.h, f.payload.data(), f.payload.size()); }

// The values repeat only after 256 bytes, so a piece copied to the wrong offset shows: bytes 1288
// apart differ by 56.
Bytes Pattern(size_t n, int seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7 + seed);
    return b;
}

// Needs a non-null frame, so callers test the pointer first.
Bytes Data(const CVPXFrame* f) { return Bytes(f->GetData(), f->GetData() + f->GetLength()); }

}  // namespace

TEST(VPXFragmentHeader, LittleEndianFields)
{
    const uint8_t raw[12] = {0x34, 0x12, 0x08, 0x05, 0x10, 0x05, 0, 0, 0x03, 0, 0, 0};
    VPXFragmentHeader h;
    ASSERT_TRUE(ReadVPXFragmentHeader(raw, sizeof raw, &h));
    EXPECT_EQ(h.frameNumber, 0x1234);
    EXPECT_EQ(h.length, 0x0508);
    EXPECT_EQ(h.offset, 0x0510u);
    EXPECT_EQ(h.flags, 3u);
    EXPECT_FALSE(ReadVPXFragmentHeader(raw, 11, &h));
}

TEST(VPXBuffer, OrderOfFragmentsDoesNotMatter)
{
    const Bytes frame = Pattern(3000, 1);
    auto f = Cut(frame, 9, 1288);
    ASSERT_EQ(f.size(), 3u);
    CVPXBuffer b;
    // Last, first, middle: complete when the middle arrives.
    EXPECT_FALSE(Add(b, f[2]));
    EXPECT_FALSE(Add(b, f[0]));
    CVPXFrame* done = Add(b, f[1]);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->GetFrameNumber(), 9);
    EXPECT_EQ(Data(done), frame);
    // Handed out once: a late duplicate gives nothing.
    EXPECT_FALSE(Add(b, f[1]));
}

TEST(VPXBuffer, DuplicatesCannotCompleteAFrameWithHoles)
{
    const auto f = Cut(Pattern(3000, 2), 4, 1000);
    CVPXBuffer b;
    EXPECT_FALSE(Add(b, f[0]));
    EXPECT_FALSE(Add(b, f[0]));
    EXPECT_FALSE(Add(b, f[0]));
    // The end is now known to be 3000 and 4000 payload bytes have come in, so a plain byte sum
    // would call the frame complete.
    EXPECT_FALSE(Add(b, f[2]));
    // 3000 bytes "received" three times over, but bytes 1000..1999 are missing.
    EXPECT_TRUE(Add(b, f[1]));
}

TEST(VPXBuffer, BadPlacementsAreRefused)
{
    const Bytes bytes = Pattern(100, 3);
    struct Case {
        const char* what;
        uint32_t offset;
        uint16_t length;
        size_t payload;
    };
    // In the first case 0xffffff00 + 0x200 wraps to 0x100, which looks like a small, valid end.
    // The second ends at 200050.
    const Case cases[] = {
        {"offset + length wraps 32 bits", 0xffffff00u, 0x200, 100},
        {"ends past the buffer", 199950, 100, 100},
        {"longer than its payload", 0, 100, 40},
    };
    for (const Case& c : cases) {
        CVPXBuffer b;
        VPXFragmentHeader h;
        h.frameNumber = 1;
        h.offset = c.offset;
        h.length = c.length;
        h.flags = kVPXLastFragment;
        // The refused fragment carries the last flag. Had it fixed the frame's end, the 100 good
        // bytes below could not complete the same frame.
        EXPECT_FALSE(b.AddFragment(h, bytes.data(), c.payload)) << c.what;
        // The frame is still usable for good fragments.
        h.offset = 0;
        h.length = 100;
        CVPXFrame* f = b.AddFragment(h, bytes.data(), 100);
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(Data(f), bytes) << c.what;
    }
    // The largest frame that fits ends at byte 199999.
    CVPXBuffer b;
    const Bytes big = Pattern(199999, 4);
    CVPXFrame* f = nullptr;
    // Only the result of the final Add survives the loop, so the frame has to complete exactly on
    // its 156th fragment.
    for (const Frag& fr : Cut(big, 2, 1288))
        f = Add(b, fr);
    ASSERT_TRUE(f);
    EXPECT_EQ(Data(f), big);
    // Bytes beyond a known end do not count.
    CVPXBuffer c;
    auto parts = Cut(Pattern(2000, 5), 3, 1000);
    EXPECT_FALSE(Add(c, parts[1]));
    // This adds bytes 2000 to 2999 after the end was set at 2000. The payload sum then equals the
    // frame size while bytes 0 to 999 are still missing.
    Frag beyond = parts[1];
    beyond.h.offset = 2000;
    beyond.h.flags = 0;
    EXPECT_FALSE(Add(c, beyond));
    EXPECT_TRUE(Add(c, parts[0]));
}

TEST(VPXBuffer, NewFrameReusesTheOlderOne)
{
    struct Case {
        uint16_t a, b, next;
        uint16_t survivor;  // the frame that keeps its fragment
    };
    // Frames 5 and 6 incomplete, 7 arrives: 5 goes. Across the wrap 65535 is older than 0.
    const Case cases[] = {{5, 6, 7, 6}, {6, 5, 7, 6}, {65535, 0, 1, 0}, {0, 65535, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b) + "," + std::to_string(c.next));
        CVPXBuffer b;
        auto fa = Cut(Pattern(2000, 1), c.a, 1000);
        auto fb = Cut(Pattern(2000, 2), c.b, 1000);
        auto fn = Cut(Pattern(2000, 3), c.next, 1000);
        Add(b, fa[0]);
        Add(b, fb[0]);
        Add(b, fn[0]);
        const auto& survivor = c.survivor == c.a ? fa : fb;
        const auto& lost = c.survivor == c.a ? fb : fa;
        // The two live frames are finished first, because the lost frame's second half starts that
        // frame anew and could push another one out.
        EXPECT_TRUE(Add(b, survivor[1]));
        EXPECT_TRUE(Add(b, fn[1]));
        EXPECT_FALSE(Add(b, lost[1]));  // its first half is gone
    }
}

// Real VP8 frames from ffmpeg's libvpx, cut, shuffled and duplicated, come back byte-exact.
TEST(VPXBuffer, FfmpegFramesShuffledAndDuplicated)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x288:rate=30 -frames:v 12 "
                               "-c:v libvpx -b:v 800k -f ivf " + dir.File("v.ivf")));
    const Bytes ivf = mediatest::ReadFile(dir.File("v.ivf"));
    ASSERT_GT(ivf.size(), 32u);
    std::vector<Bytes> frames;
    // An IVF file has a 32-byte header, then a 12-byte header per frame that starts with the
    // little-endian payload size.
    for (size_t at = 32; at + 12 <= ivf.size();) {
        const size_t n = size_t(ivf[at]) | size_t(ivf[at + 1]) << 8 | size_t(ivf[at + 2]) << 16 | size_t(ivf[at + 3]) << 24;
        frames.emplace_back(ivf.begin() + long(at + 12), ivf.begin() + long(at + 12 + n));
        at += 12 + n;
    }
    ASSERT_EQ(frames.size(), 12u);
    std::mt19937 rng(7);
    CVPXBuffer b;
    // The first six frames get 65530 to 65535, the other six 0 to 5.
    uint16_t number = 65530;  // wraps on the way
    for (const Bytes& frame : frames) {
        auto parts = Cut(frame, number++, 700);
        auto copies = parts;
        // Walks the untouched list, since push_back on the list being walked would invalidate its
        // iterators.
        for (const Frag& p : parts)
            if (rng() % 3 == 0)
                copies.push_back(p);
        std::shuffle(copies.begin(), copies.end(), rng);
        // Repeats shuffled behind the completing fragment must not hand the frame out again, so
        // the count is exactly one.
        int completions = 0;
        for (const Frag& p : copies)
            if (CVPXFrame* f = Add(b, p)) {
                ++completions;
                EXPECT_EQ(Data(f), frame);
            }
        EXPECT_EQ(completions, 1);
    }
}
