#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "media/H264Decoder.h"
#include "media/H264Depacketizer.h"
#include "media/H264ParameterSets.h"
#include "media/RTSPProfile.h"
#include "media_test_util.h"

using mediatest::Bytes;

namespace {

// The planes of a decoded frame, tightly packed as ffmpeg's rawvideo yuv420p.
Bytes Packed(const YUVFrame& f)
{
    Bytes out;
    const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    for (int y = 0; y < f.height; ++y)
        out.insert(out.end(), f.y + size_t(y) * f.yStride, f.y + size_t(y) * f.yStride + f.width);
    for (const auto& [p, s] : {std::pair{f.u, f.uStride}, std::pair{f.v, f.vStride}})
        for (int y = 0; y < ch; ++y)
            out.insert(out.end(), p + size_t(y) * s, p + size_t(y) * s + cw);
    return out;
}

struct Stream {
    Bytes annexB;
    std::vector<Bytes> reference;  // ffmpeg's pictures, rawvideo yuv420p
    int width = 0, height = 0;
};

// Encodes testsrc with libx264 and decodes it again with ffmpeg for the reference pictures.
Stream MakeStream(const ScratchDir& dir, int w, int h, int frames, const std::string& x264)
{
    Stream s;
    s.width = w;
    s.height = h;
    const std::string src = dir.File("s.h264"), ref = dir.File("ref.yuv");
    EXPECT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                               std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) + " -c:v libx264 " +
                               x264 + " -f h264 " + src));
    EXPECT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -threads 1 -flags2 +fast -i " + src +
                               " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + ref));
    s.annexB = mediatest::ReadFile(src);
    const Bytes all = mediatest::ReadFile(ref);
    const size_t size = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
    for (size_t at = 0; at + size <= all.size(); at += size)
        s.reference.emplace_back(all.begin() + long(at), all.begin() + long(at + size));
    return s;
}

// Feeds access units one at a time and collects each picture that comes out.
std::vector<Bytes> DecodeUnits(CH264Decoder& dec, const std::vector<Bytes>& units)
{
    std::vector<Bytes> out;
    for (const Bytes& u : units) {
        YUVFrame f{};
        if (dec.DecodeYUV(u.data(), int(u.size()), &f, 0, nullptr) == kDecodeFrame)
            out.push_back(Packed(f));
    }
    return out;
}

void ExpectPrefixOfReference(const std::vector<Bytes>& pictures, const Stream& s, size_t atLeast)
{
    ASSERT_GE(pictures.size(), atLeast);
    ASSERT_LE(pictures.size(), s.reference.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_TRUE(pictures[i] == s.reference[i]) << "picture " << i;
}

// RTP packets of the stream as ffmpeg's packetizer sends them.
std::vector<Bytes> RtpOf(const ScratchDir& dir, const Stream& s, int mtu)
{
    mediatest::WriteFile(dir.File("rtp.h264"), s.annexB);
    return mediatest::CaptureFfmpegRtp("-re -f h264 -i " + dir.File("rtp.h264") + " -c:v copy -f rtp",
                                       "?pkt_size=" + std::to_string(mtu));
}

// The access units the depacketizer's units make, gathered as the camera gathers them.
std::vector<Bytes> Depacketize(const std::vector<Bytes>& packets, CH264Depacketizer& d)
{
    std::vector<Bytes> units;
    CH264AccessUnits gather;
    for (const Bytes& p : packets) {
        d.AddPacket(p.data(), p.size());
        while (auto u = d.GetNext()) {
            gather.Add(u->data, size_t(u->length), d.GetUnitTimestamp(), d.UnitEndsAccessUnit());
            const uint8_t* au = nullptr;
            size_t n = 0;
            while (gather.Next(&au, &n))
                units.emplace_back(au, au + n);
        }
    }
    return units;
}

// Moves packets around within blocks of n (n below the 8 slots: no overflow). The first
// packet stays first: it sets the number expected next.
std::vector<Bytes> Reordered(std::vector<Bytes> p, size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    for (size_t at = 1; at < p.size(); at += n)
        std::shuffle(p.begin() + long(at), p.begin() + long(std::min(p.size(), at + n)), rng);
    return p;
}

}  // namespace

TEST(H264SPS, ParsesSizeAndCropping)
{
    // 1920 x 1080 High profile: 120 x 68 macroblocks, frame_mbs_only, crop bottom 4.
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=1920x1080 -frames:v 1 "
                               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -f h264 " + dir.File("a.h264")));
    const auto units = mediatest::SplitAnnexB(mediatest::ReadFile(dir.File("a.h264")));
    const auto sps = std::find_if(units.begin(), units.end(),
                                  [](const Bytes& u) { return (u[StartCodeLength(u.data(), u.size())] & 0x1f) == 7; });
    ASSERT_NE(sps, units.end());
    CH264_SPS p(sps->data(), sps->size(), 4);
    ASSERT_TRUE(p.IsValid());
    EXPECT_EQ(p.width, 1920);
    EXPECT_EQ(p.height, 1088);
    EXPECT_EQ(p.cropBottom, 8);
    EXPECT_EQ(p.cropTop + p.cropLeft + p.cropRight, 0);
    EXPECT_EQ(Bytes(p.Data().begin(), p.Data().begin() + 4), (Bytes{0, 0, 0, 1}));
    CH264_SPS three(sps->data(), sps->size(), 3);
    EXPECT_EQ(three.Data().size() + 1, p.Data().size());

    // A cut unit fails while it ends inside the fields read, and parses once they are all in.
    bool valid = false;
    size_t shortest = 0;
    for (size_t n = 4; n <= sps->size(); ++n) {
        const bool v = CH264_SPS(sps->data(), n, 4).IsValid();
        EXPECT_TRUE(v || !valid) << n;
        if (v && !valid)
            shortest = n;
        valid = v;
    }
    EXPECT_GT(shortest, 8u);
    EXPECT_LT(shortest, sps->size());
}

TEST(H264SPS, EmulationPreventionAndLimits)
{
    // Baseline SPS of 1280 x 720 written by hand; its level byte 0 after constraint byte 0
    // makes 00 00, so an emulation-prevention byte follows.
    struct Case {
        const char* what;
        Bytes unit;
        bool valid;
        int w, h;
    };
    // Bits after "profile 66, constraint 0, level 0": ue 0, ue 0, ue 2, ue 1, gaps 0,
    // ue 79, ue 44, frame_mbs_only 1, direct_8x8 1, no crop, no VUI, stop bit.
    const Bytes rbspTail = {0xda, 0x01, 0x40, 0x16, 0xe4};
    Bytes escaped = {0, 0, 0, 1, 0x67, 66, 0, 0, 3};
    escaped.insert(escaped.end(), rbspTail.begin(), rbspTail.end());
    // The same with 600 macroblocks across: 9600 pixels.
    const Bytes huge = {0, 0, 1, 0x67, 66, 0, 10, 0xda, 0x00, 0x25, 0x80, 0x5b, 0x90};
    const Case cases[] = {
        {"escaped level", escaped, true, 1280, 720},
        {"not a SPS", Bytes{0, 0, 1, 0x68, 0xce, 0x38, 0x80}, false, 0, 0},
        {"no payload", Bytes{0, 0, 1, 0x67}, false, 0, 0},
        {"width beyond 8192", huge, false, 0, 0},
    };
    for (const Case& c : cases) {
        CH264_SPS p(c.unit.data(), c.unit.size(), 4);
        EXPECT_EQ(p.IsValid(), c.valid) << c.what;
        if (c.valid) {
            EXPECT_EQ(p.width, c.w) << c.what;
            EXPECT_EQ(p.height, c.h) << c.what;
        }
    }
}

TEST(H264SPS, CopiesOfEmptyAndShortUnitsReadOnlyTheirOwnBytes)
{
    // Each unit in a heap block of exactly its size, so that the sanitizer tree sees any read
    // past it; an empty unit and a bare start code copy to the start code alone.
    struct Case {
        Bytes unit;
        Bytes body;
    };
    const Case cases[] = {
        {{}, {}},
        {{0x67}, {0x67}},
        {{0, 0}, {0, 0}},
        {{0, 0, 1}, {}},
        {{0, 0, 0, 1}, {}},
        {{0, 0, 1, 0x68}, {0x68}},
    };
    for (const Case& c : cases) {
        for (int start : {3, 4}) {
            std::unique_ptr<uint8_t[]> block(new uint8_t[c.unit.size()]);
            std::copy(c.unit.begin(), c.unit.end(), block.get());
            Bytes want = start == 4 ? Bytes{0, 0, 0, 1} : Bytes{0, 0, 1};
            want.insert(want.end(), c.body.begin(), c.body.end());
            EXPECT_EQ(CopyNalWithStartCode(block.get(), c.unit.size(), start), want)
                << c.unit.size() << " bytes, start code " << start;
        }
    }
    EXPECT_EQ(CopyNalWithStartCode(nullptr, 0, 4), (Bytes{0, 0, 0, 1}));
    EXPECT_FALSE(CH264_SPS(nullptr, 0, 4).IsValid());
}

TEST(H264Decoder, ParameterSetsAloneGiveNoFrameAndNoTrace)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const Stream s = MakeStream(dir, 320, 240, 2, "-preset ultrafast -pix_fmt yuv420p");
    const auto units = mediatest::SplitAnnexB(s.annexB);
    Bytes sets;
    for (const Bytes& u : units) {
        const int t = u[StartCodeLength(u.data(), u.size())] & 0x1f;
        if (t == kNalSPS || t == kNalPPS)
            sets.insert(sets.end(), u.begin(), u.end());
    }
    CH264Decoder dec(nullptr, 0, 1);
    ASSERT_TRUE(dec.IsOpen());
    const bool was = TraceEnabled();
    SetTraceEnabled(true);
    testing::internal::CaptureStderr();
    YUVFrame f{};
    EXPECT_EQ(dec.DecodeYUV(sets.data(), int(sets.size()), &f, 0, nullptr), kDecodeNoFrame);
    const std::string quiet = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    const Bytes junk = {0, 0, 1, 0x41, 0x9a, 0x00, 0x11};
    EXPECT_EQ(dec.DecodeYUV(junk.data(), int(junk.size()), &f, 0, nullptr), kDecodeNoFrame);
    const std::string loud = testing::internal::GetCapturedStderr();
    SetTraceEnabled(was);
    EXPECT_EQ(quiet.find("Error No frame decoded"), std::string::npos) << quiet;
    EXPECT_NE(loud.find("Error No frame decoded"), std::string::npos) << loud;
}

// Annex B access units fed one at a time, and the same streams through ffmpeg's RTP
// packetizer, our depacketizer (in order and reordered) and the access units its marker bits
// end: every picture equals ffmpeg's own decoding. So do they when the marker is set on every
// packet, as some cameras send (a last packet of the next timestamp ends the last picture).
TEST(H264Decoder, PicturesEqualFfmpegDecoding)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    struct Case {
        const char* what;
        int w, h, frames;
        const char* x264;
        int mtu;
        int held;  // pictures the decoder still holds after the last access unit
    };
    const Case cases[] = {
        {"1080p", 1920, 1080, 6, "-preset ultrafast -b:v 800k -pix_fmt yuv420p", 1200, 0},
        {"720p, 4 slices", 1280, 720, 6, "-preset ultrafast -b:v 600k -pix_fmt yuv420p -x264-params slices=4", 500, 0},
        {"B-frames", 640, 360, 12, "-preset veryfast -bf 2 -b:v 300k -pix_fmt yuv420p", 400, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const Stream s = MakeStream(dir, c.w, c.h, c.frames, c.x264);
        ASSERT_EQ(int(s.reference.size()), c.frames);
        const auto units = mediatest::AccessUnitsOf(s.annexB);
        ASSERT_EQ(int(units.size()), c.frames);
        {
            CH264Decoder dec(nullptr, 0, 1);
            ExpectPrefixOfReference(DecodeUnits(dec, units), s, size_t(c.frames - c.held));
        }
        const auto packets = RtpOf(dir, s, c.mtu);
        ASSERT_GT(packets.size(), units.size());
        bool sawFuA = false;
        for (const Bytes& p : packets)
            sawFuA |= (p[12] & 0x1f) == kNalFUA;
        EXPECT_TRUE(sawFuA);
        std::vector<Bytes> marked = packets;
        for (Bytes& p : marked)
            p[1] |= 0x80;
        Bytes next(marked.back().begin(), marked.back().begin() + 12);
        const uint16_t seq = uint16_t(((next[2] << 8) | next[3]) + 1);
        const uint32_t ts = ((uint32_t(next[4]) << 24) | (next[5] << 16) | (next[6] << 8) | next[7]) + 3600;
        next[2] = uint8_t(seq >> 8);
        next[3] = uint8_t(seq);
        for (int i = 0; i < 4; ++i)
            next[4 + i] = uint8_t(ts >> (24 - 8 * i));
        next.insert(next.end(), {0x09, 0xf0});  // an access unit delimiter
        marked.push_back(next);
        const char* orders[] = {"in order", "reordered", "marker on every packet"};
        for (unsigned order = 0; order < 3; ++order) {
            SCOPED_TRACE(orders[order]);
            CH264Depacketizer d(96);
            const auto rtpUnits = Depacketize(order == 2 ? marked : order ? Reordered(packets, 5, order) : packets, d);
            EXPECT_FALSE(d.IsErrorState());
            EXPECT_EQ(rtpUnits.size(), units.size());  // one access unit per picture
            CH264Decoder dec(nullptr, 0, 1);
            ExpectPrefixOfReference(DecodeUnits(dec, rtpUnits), s, size_t(c.frames - c.held));
        }
    }
}

// Subsampled output comes from the decoder's own buffer: later pictures, decoded from the
// untouched references, still match ffmpeg sample for sample.
TEST(H264Decoder, DownscaleKeepsLineSizesAndReferences)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const Stream s = MakeStream(dir, 1920, 1080, 5, "-preset ultrafast -b:v 800k -pix_fmt yuv420p");
    const auto units = mediatest::AccessUnitsOf(s.annexB);
    for (int n : {2, 4}) {
        SCOPED_TRACE(n);
        CH264Decoder full(nullptr, 0, 1), small(nullptr, 0, n);
        int pictures = 0;
        for (const Bytes& u : units) {
            YUVFrame a{}, b{};
            const int ra = full.DecodeYUV(u.data(), int(u.size()), &a, 0, nullptr);
            const int rb = small.DecodeYUV(u.data(), int(u.size()), &b, 0, nullptr);
            ASSERT_EQ(ra, rb);
            if (rb != kDecodeFrame)
                continue;
            ++pictures;
            EXPECT_EQ(b.width, 1920 / n);
            EXPECT_EQ(b.height, 1080 / n);
            EXPECT_EQ(b.yStride, a.yStride);
            EXPECT_EQ(b.uStride, a.uStride);
            const Bytes want = s.reference[size_t(pictures - 1)];
            EXPECT_TRUE(Packed(a) == want);
            bool same = true;
            for (int y = 0; y < b.height && same; ++y)
                for (int x = 0; x < b.width && same; ++x)
                    same = b.y[size_t(y) * b.yStride + x] == want[size_t(y) * n * 1920 + size_t(x) * n];
            for (int y = 0; y < 540 / n && same; ++y)
                for (int x = 0; x < 960 / n && same; ++x)
                    same = b.v[size_t(y) * b.vStride + x] ==
                           want[1920 * 1080 + 960 * 540 + size_t(y) * n * 960 + size_t(x) * n];
            EXPECT_TRUE(same) << "picture " << pictures;
        }
        EXPECT_GE(pictures, 3);
    }
}

// A 4:4:4 stream is converted to 4:2:0; it matches ffmpeg's conversion within a tolerance.
TEST(H264Decoder, NonPlanar420IsConverted)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const Stream s = MakeStream(dir, 320, 240, 3, "-preset ultrafast -pix_fmt yuv444p");
    CH264Decoder dec(nullptr, 0, 1);
    const auto pictures = DecodeUnits(dec, mediatest::AccessUnitsOf(s.annexB));
    ASSERT_GE(pictures.size(), 1u);
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_EQ(pictures[i].size(), s.reference[i].size());
        long total = 0;
        for (size_t k = 0; k < pictures[i].size(); ++k) {
            const int d = std::abs(int(pictures[i][k]) - int(s.reference[i][k]));
            total += d;
        }
        // Chroma filters differ at sharp colour edges; on average they agree.
        EXPECT_LT(double(total) / double(pictures[i].size()), 2.0) << i;
    }
}

// Parameter sets given once as the profile's extra bytes (as the camera's SDP carries them):
// the slices alone then decode as the whole stream does.
TEST(H264Decoder, ParameterSetsFromTheProfile)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const Stream s = MakeStream(dir, 320, 240, 4, "-preset ultrafast -pix_fmt yuv420p");
    CRTSPProfile profile;
    Bytes sets;
    std::vector<Bytes> slices;  // the access units without their parameter sets
    for (const Bytes& au : mediatest::AccessUnitsOf(s.annexB)) {
        slices.emplace_back();
        for (const Bytes& u : mediatest::SplitAnnexB(au)) {
            const int t = u[StartCodeLength(u.data(), u.size())] & 0x1f;
            Bytes& to = (t == kNalSPS || t == kNalPPS) ? sets : slices.back();
            to.insert(to.end(), u.begin(), u.end());
        }
    }
    profile.SetExtraData(sets.data(), int32_t(sets.size()));
    CH264Decoder dec(&profile, 1);
    ExpectPrefixOfReference(DecodeUnits(dec, slices), s, 3);
    CH264Decoder none(nullptr, 1);
    EXPECT_TRUE(DecodeUnits(none, slices).empty());
}

// A unit holding several NAL units (as a STAP-A does): a picture that one of them completes is
// handed out even when more units follow it in the same data.
TEST(H264Decoder, PictureCompletedInsideAnAggregateIsKept)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const Stream s = MakeStream(dir, 320, 240, 6, "-preset ultrafast -pix_fmt yuv420p -x264-params aud=1");
    const auto units = mediatest::SplitAnnexB(s.annexB);
    // Each slice joined with the access unit delimiter that follows it.
    std::vector<Bytes> joined;
    for (size_t i = 0; i < units.size(); ++i) {
        Bytes u = units[i];
        const int t = u[StartCodeLength(u.data(), u.size())] & 0x1f;
        if ((t == kNalSlice || t == kNalIDR) && i + 1 < units.size()) {
            u.insert(u.end(), units[i + 1].begin(), units[i + 1].end());
            ++i;
        }
        joined.push_back(u);
    }
    ASSERT_LT(joined.size(), units.size());
    CH264Decoder dec(nullptr, 0, 1);
    ExpectPrefixOfReference(DecodeUnits(dec, joined), s, 5);
}

TEST(H264Depacketizer, Cases)
{
    auto pkt = [](uint16_t seq, Bytes payload, int pt = 96) {
        Bytes p = {0x80, uint8_t(pt), uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 0xca, 0xfe, 0xba, 0xbe};
        for (uint8_t b : payload)
            p.push_back(b);
        return p;
    };
    auto nal = [&](uint16_t seq) { return pkt(seq, {0x41, uint8_t(seq), uint8_t(seq >> 8)}); };
    struct Step {
        Bytes packet;
        std::vector<Bytes> units;  // what the GetNext loop gives after it
    };
    auto unit = [](uint16_t seq) { return Bytes{0, 0, 1, 0x41, uint8_t(seq), uint8_t(seq >> 8)}; };
    const Bytes fuStart = pkt(20, {0x7c, 0x85, 1, 2});
    const Bytes fuMid = pkt(21, {0x7c, 0x05, 3});
    const Bytes fuEnd = pkt(22, {0x7c, 0x45, 4, 5});
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool error;
        int left = 0;  // packets still buffered at the end
    };
    std::vector<Step> gap;  // 1 lost: after the eighth buffered packet output resumes at 2
    gap.push_back({nal(0), {unit(0)}});
    for (uint16_t s = 2; s <= 8; ++s)
        gap.push_back({nal(s), {}});
    gap.push_back({nal(9), {unit(2), unit(3), unit(4), unit(5), unit(6), unit(7), unit(8), unit(9)}});
    std::vector<Step> wrap;  // overflow across the wrap: 65534 is the oldest, not 0
    wrap.push_back({nal(65530), {unit(65530)}});
    for (uint16_t s : {65532, 65533, 65534, 65535, 0, 1, 2})
        wrap.push_back({nal(s), {}});
    wrap.push_back({nal(3), {unit(65532), unit(65533), unit(65534), unit(65535), unit(0), unit(1), unit(2), unit(3)}});
    // Seven single NAL units each delivered twice, then a unit in three fragments: the copies
    // are dropped, so no slot stays taken and the unit comes out whole.
    std::vector<Step> twice;
    for (uint16_t s = 13; s <= 19; ++s) {
        twice.push_back({nal(s), {unit(s)}});
        twice.push_back({nal(s), {}});
    }
    twice.push_back({fuStart, {}});
    twice.push_back({fuMid, {}});
    twice.push_back({fuEnd, {{0, 0, 1, 0x65, 1, 2, 3, 4, 5}}});
    const Case cases[] = {
        {"10, 12, 11", {{nal(10), {unit(10)}}, {nal(12), {}}, {nal(11), {unit(11), unit(12)}}}, false},
        {"each twice, then FU-A", twice, false},
        {"a copy of a buffered packet", {{nal(10), {unit(10)}}, {nal(12), {}}, {nal(12), {}}, {nal(11), {unit(11), unit(12)}}},
         false},
        {"late across the wrap",
         {{nal(65534), {unit(65534)}}, {nal(65535), {unit(65535)}}, {nal(0), {unit(0)}}, {nal(65535), {}},
          {nal(65533), {}}, {nal(1), {unit(1)}}},
         false},
        {"65535 then 0", {{nal(65535), {unit(65535)}}, {nal(0), {unit(0)}}}, false},
        {"gap never filled", gap, true},
        {"overflow across the wrap", wrap, true},
        {"STAP-A of SPS and PPS",
         {{pkt(5, {0x18, 0, 3, 0x67, 1, 2, 0, 2, 0x68, 3, 0, 9}), {{0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3}}}},
         false},
        {"STAP-A unit past the end", {{pkt(5, {0x18, 0, 2, 0x67, 1, 0, 9, 0x68}), {{0, 0, 1, 0x67, 1}}}}, false},
        {"type 97 under 96", {{pkt(5, {0x41, 1}, 97), {}}, {nal(6), {unit(6)}}}, false},
        {"FU-A", {{fuStart, {}}, {fuMid, {}}, {fuEnd, {{0, 0, 1, 0x65, 1, 2, 3, 4, 5}}}}, false},
        {"FU-A without start", {{nal(19), {unit(19)}}, {fuMid, {}}, {pkt(21, {0x7c, 0x45, 4}), {}}}, false, 1},
        {"FU-A after a complete unit needs a new start",
         {{fuStart, {}}, {pkt(21, {0x7c, 0x45, 4, 5}), {{0, 0, 1, 0x65, 1, 2, 4, 5}}}, {pkt(22, {0x7c, 0x45, 6}), {}}},
         false},
        {"FU-A under 2 bytes", {{pkt(30, {0x7c}), {}}, {nal(31), {unit(31)}}}, false},
        {"short packets", {{Bytes{0x80, 96, 0, 1}, {}}, {Bytes(11, 0x80), {}}, {nal(1), {unit(1)}}}, false},
        {"header only", {{pkt(40, {}), {}}, {nal(41), {unit(41)}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CH264Depacketizer d(96);
        int step = 0;
        for (const Step& s : c.steps) {
            d.AddPacket(s.packet.data(), s.packet.size());
            std::vector<Bytes> got;
            while (auto u = d.GetNext())
                got.emplace_back(u->data, u->data + u->length);
            EXPECT_EQ(got, s.units) << "step " << step++;
        }
        EXPECT_EQ(d.IsErrorState(), c.error);
        EXPECT_EQ(d.CountUsedSlots(), c.left);
        EXPECT_EQ(d.GetSSRC(), 0xcafebabeu);
    }
}

// Packets moved 12 places later (beyond the 8 slots): each move overflows the buffer once and
// loses its unit, and the late packets are dropped as they come, so the stream goes on.
TEST(H264Depacketizer, ReorderingBeyondTheSlotsRecovers)
{
    auto pkt = [](uint16_t seq, Bytes payload) {
        Bytes p = {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 0, 0, 0, 1};
        p.insert(p.end(), payload.begin(), payload.end());
        return p;
    };
    // Units of three packets (FU-A) and of one (single NAL), by turns, from 65500 on (the wrap
    // comes in the middle).
    struct Sent {
        Bytes packet;
    };
    std::vector<Sent> stream;
    uint16_t seq = 65500;
    for (int u = 0; u < 40; ++u) {
        if (u % 2) {
            stream.push_back({pkt(seq++, {0x41, uint8_t(u)})});
        } else {
            stream.push_back({pkt(seq++, {0x7c, 0x85, uint8_t(u)})});
            stream.push_back({pkt(seq++, {0x7c, 0x05, uint8_t(u)})});
            stream.push_back({pkt(seq++, {0x7c, 0x45, uint8_t(u)})});
        }
    }
    // Three middle fragments (units 0, 10 and 18, the last across the wrap) 12 places late.
    std::vector<std::pair<double, Sent>> keyed;
    for (size_t i = 0; i < stream.size(); ++i)
        keyed.push_back({(i == 1 || i == 21 || i == 37) ? double(i) + 12.5 : double(i), stream[i]});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    CH264Depacketizer d(96);
    std::vector<int> out;
    for (const auto& k : keyed) {
        d.AddPacket(k.second.packet.data(), k.second.packet.size());
        while (auto u = d.GetNext())
            out.push_back(u->data[4]);
    }
    EXPECT_EQ(d.CountUsedSlots(), 0) << "no late packet holds a slot";
    // The units whose fragments were moved are lost; all others come out, in order.
    std::vector<int> want;
    for (int u = 0; u < 40; ++u)
        if (u != 0 && u != 10 && u != 18)
            want.push_back(u);
    EXPECT_EQ(out, want);
}

namespace {

// Units for the window tests, each naming itself in the two bytes after its NAL or FU header:
// unit u is a single NAL unit when u is even, else an FU-A of three fragments.
struct UnitStream {
    std::vector<Bytes> packets;
    std::vector<int> unitOf;  // per packet
};

Bytes WindowPacket(uint16_t seq, const Bytes& payload)
{
    const uint8_t header[12] = {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 0, 0, 0, 1};
    Bytes p(sizeof header + payload.size());
    std::copy(header, header + sizeof header, p.begin());
    std::copy(payload.begin(), payload.end(), p.begin() + long(sizeof header));
    return p;
}

UnitStream MakeUnits(uint16_t first, int from, int units)
{
    UnitStream s;
    uint16_t seq = first;
    for (int u = from; u < from + units; ++u) {
        const uint8_t hi = uint8_t(u >> 8), lo = uint8_t(u);
        const std::vector<Bytes> payloads =
            u % 2 == 0 ? std::vector<Bytes>{{0x41, hi, lo}}
                       : std::vector<Bytes>{{0x7c, 0x85, hi, lo}, {0x7c, 0x05, hi, lo}, {0x7c, 0x45, hi, lo}};
        for (const Bytes& payload : payloads) {
            s.packets.push_back(WindowPacket(seq++, payload));
            s.unitOf.push_back(u);
        }
    }
    return s;
}

Bytes Renumbered(Bytes p, int by)
{
    const uint16_t seq = uint16_t(((p[2] << 8) | p[3]) + by);
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    return p;
}

}  // namespace

// The depacketizer on a clock of its own, stepped as packets come.
class H264DepacketizerWindow : public ::testing::Test {
protected:
    void SetUp() override { SetCurrentClock(&m_clock); }
    void TearDown() override { SetCurrentClock(nullptr); }

    void Add(const Bytes& p)
    {
        m_d->AddPacket(p.data(), p.size());
        while (auto u = m_d->GetNext()) {
            ASSERT_GE(u->length, 6);
            m_out.push_back((u->data[4] << 8) | u->data[5]);
            m_outMs.push_back(m_clock.NowMs());
        }
    }

    CManualClock m_clock{100000};
    std::unique_ptr<CH264Depacketizer> m_d = std::make_unique<CH264Depacketizer>(96);
    std::vector<int> m_out;  // units in the order they came out
    std::vector<uint32_t> m_outMs;
};

// A stream at a packet every 10 ms with packets from outside the window among its own: strays
// far ahead or behind (the seven that once froze the picture), a replay of packets already
// played and a block overtaken by more than the slots neither hold a slot for good nor come
// out, so every unit comes out once, in order; only units of the late block are lost. Packets
// early but inside the window wait in their slots without costing a unit. Strays that come
// among the stream's packets, or as copies of one, never make a run that takes it up: not
// across a pause either.
TEST_F(H264DepacketizerWindow, PacketsOutsideItHoldNoSlotAndComeOutOnce)
{
    const UnitStream live = MakeUnits(20000, 0, 120);
    const size_t n = live.packets.size();
    auto range = [&](size_t from, size_t count, int renumber) {
        std::vector<Bytes> r;
        for (size_t i = from; i < from + count; ++i)
            r.push_back(Renumbered(live.packets[i], renumber));
        return r;
    };
    struct Insert {
        size_t after;            // the packets come after this live packet
        std::vector<Bytes> packets;
        uint32_t pauseMs = 0;    // the live stream pauses before them
    };
    auto spread = [](size_t after, const std::vector<Bytes>& packets) {  // one after each live packet
        std::vector<Insert> r;
        for (size_t i = 0; i < packets.size(); ++i)
            r.push_back({after + i, {packets[i]}});
        return r;
    };
    auto copies = [&](size_t count, int renumber) { return std::vector<Bytes>(count, Renumbered(live.packets[5], renumber)); };
    struct Case {
        const char* what;
        std::vector<Insert> inserts;
        size_t heldFrom = 0, held = 0;  // live packets taken from their place (sent as inserts)
        bool heldAreLost = false;       // and the error state set
    };
    const Case cases[] = {
        {"seven strays 30000 ahead", {{40, range(5, 7, 30000)}}},
        {"seven strays 30000 behind", {{40, range(5, 7, -30000)}}},
        {"a hundred strays in a row 30000 behind", {{40, range(0, 100, -30000)}}},
        {"a hundred strays 30000 ahead, one after each packet", spread(40, range(0, 100, 30000))},
        {"a hundred strays 30000 behind, one after each packet", spread(40, range(0, 100, -30000))},
        {"seven strays while the stream pauses a second", {{40, range(5, 7, 30000), 1000}}},
        {"four strays ahead, a packet, four more", {{40, range(5, 4, 30000)}, {41, range(9, 4, 30000)}}},
        {"four strays behind, a packet, a pause of a second, four more",
         {{40, range(5, 4, -30000)}, {41, range(9, 4, -30000), 1000}}},
        {"a stray ahead twenty times", {{40, copies(20, 30000)}}},
        {"a stray behind twenty times after a pause of a second", {{40, copies(20, -30000), 1000}}},
        {"a replay of 64 packets played", {{150, range(20, 64, 0)}}},
        {"a block of 64 late by 20", {{143, range(60, 64, 0)}}, 60, 64, true},
        {"seven packets 100 early, inside the window", {{40, range(140, 7, 0)}}, 140, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_d = std::make_unique<CH264Depacketizer>(96);
        m_out.clear();
        // A unit with a lost packet is lost whole.
        std::vector<int> want;
        for (size_t i = 0; i < n; ++i)
            if (want.empty() || want.back() != live.unitOf[i])
                want.push_back(live.unitOf[i]);
        for (size_t i = c.heldFrom; c.heldAreLost && i < c.heldFrom + c.held; ++i)
            want.erase(std::remove(want.begin(), want.end(), live.unitOf[i]), want.end());
        for (size_t i = 0; i < n; ++i) {
            if (i < c.heldFrom || i >= c.heldFrom + c.held)
                Add(live.packets[i]);
            m_clock.AdvanceMs(10);
            for (const Insert& in : c.inserts) {
                if (in.after != i)
                    continue;
                m_clock.AdvanceMs(in.pauseMs);
                for (const Bytes& p : in.packets)
                    Add(p);
            }
        }
        EXPECT_EQ(m_out, want);
        EXPECT_EQ(m_d->IsErrorState(), c.heldAreLost);
        EXPECT_EQ(m_d->CountUsedSlots(), 0);
    }
}

// A stream that numbers anew (a camera that started again, another source, or a first packet
// that was a stray) is taken up within a second of the old numbering's last packet, and goes on
// from there without a gap; after a pause, at once.
TEST_F(H264DepacketizerWindow, ANewNumberingIsTakenUpWithinASecond)
{
    struct Case {
        const char* what;
        int oldUnits;
        int offset;  // the new numbering's first number less the old one's next
        uint32_t pauseMs;
        uint32_t withinMs;
    };
    const Case cases[] = {
        {"30000 ahead", 40, 30000, 0, 1000},
        {"1000 behind", 40, -1000, 0, 1000},
        {"300 behind", 40, -300, 0, 1000},
        {"3 behind", 40, -3, 0, 1000},
        {"from 65530, across the wrap", 40, 65530 - 20080, 0, 1000},  // the old one ends at 20079
        {"a stray first packet", 1, 12345, 0, 1000},
        {"after a pause of 3 s", 40, 5000, 3000, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_d = std::make_unique<CH264Depacketizer>(96);
        m_out.clear();
        m_outMs.clear();
        const UnitStream old = MakeUnits(20000, 0, c.oldUnits);
        for (const Bytes& p : old.packets) {
            Add(p);
            m_clock.AdvanceMs(10);
        }
        const uint32_t oldEnd = m_clock.NowMs() - 10;
        const size_t oldOut = m_out.size();
        m_clock.AdvanceMs(c.pauseMs);
        const int next = 20000 + int(old.packets.size());
        const UnitStream fresh = MakeUnits(uint16_t(next + c.offset), 1000, 150);
        for (const Bytes& p : fresh.packets) {
            Add(p);
            m_clock.AdvanceMs(10);
        }
        if (m_out.size() <= oldOut) {
            ADD_FAILURE() << "never taken up";
            continue;
        }
        EXPECT_LE(m_outMs[oldOut] - oldEnd, c.pauseMs + c.withinMs);
        std::vector<int> want;
        for (int u = m_out[oldOut]; u < 1150; ++u)
            want.push_back(u);
        EXPECT_EQ(std::vector<int>(m_out.begin() + long(oldOut), m_out.end()), want);
        EXPECT_GE(m_out[oldOut], 1000);
        EXPECT_EQ(m_d->CountUsedSlots(), 0);
    }
}

// A burst lost at the socket (its reader stalled) in a stream at a steady rate, 2000 units in
// about 4000 packets numbered across the wrap: every unit none of whose packets was lost comes
// out, in order. A burst longer than the window leaves the stream outside it; it is taken up
// at once as the stream, not half a second later, also when copies of packets already played
// come among its packets (they are behind it, and never break its run).
TEST_F(H264DepacketizerWindow, ABurstLostCostsOnlyTheUnitsItHit)
{
    struct Case {
        const char* what;
        int lost;
        int perSecond;
        bool swapPairs = false;  // packets 5k and 5k + 1 come in each other's place (k > 0: the first sets the number expected)
        int strayEvery = 0;      // one packet in this many is a copy of an earlier one:
        size_t strayLag = 0;     // of the one sent this many before, or (0) of packet 500
    };
    const Case cases[] = {
        {"100 lost at 2000 packets/s", 100, 2000},
        {"248 lost at 2000/s", 248, 2000},
        {"250 lost at 2000/s", 250, 2000},
        {"300 lost at 2000/s", 300, 2000},
        {"600 lost at 2000/s", 600, 2000},
        {"300 lost at 4000/s", 300, 4000},
        {"300 lost at 2000/s, pairs swapped every 5", 300, 2000, true},
        {"300 lost at 500/s", 300, 500},
        {"300 lost at 2000/s, a stray copy once in 5 packets", 300, 2000, false, 5},
        {"300 lost at 2000/s, a stray copy once in 9 packets", 300, 2000, false, 9},
        {"300 lost at 2000/s, a stray copy once in 20 packets", 300, 2000, false, 20},
        {"600 lost at 2000/s, a stray copy once in 5 packets", 600, 2000, false, 5},
        {"300 lost at 500/s, a stray copy once in 5 packets", 300, 500, false, 5},
        {"300 lost at 2000/s, once in 5 a copy of the packet 1000 before", 300, 2000, false, 5, 1000},
    };
    constexpr size_t kBurstFrom = 1000;
    const UnitStream s = MakeUnits(64000, 0, 2000);
    const size_t n = s.packets.size();
    ASSERT_GT(n, 3900u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_d = std::make_unique<CH264Depacketizer>(96);
        m_out.clear();
        m_outMs.clear();
        std::vector<size_t> order(n);
        for (size_t i = 0; i < n; ++i)
            order[i] = i;
        for (size_t i = 5; c.swapPairs && i + 1 < n; i += 5)
            std::swap(order[i], order[i + 1]);
        std::vector<bool> lostUnit(2000, false);
        for (size_t k = kBurstFrom; k < kBurstFrom + size_t(c.lost); ++k)
            lostUnit[size_t(s.unitOf[order[k]])] = true;
        const uint32_t start = m_clock.NowMs();
        uint32_t burstEndMs = 0;
        for (size_t k = 0; k < n; ++k) {
            m_clock.SetMs(start + uint32_t(k * 1000 / size_t(c.perSecond)));
            if (k == kBurstFrom + size_t(c.lost))
                burstEndMs = m_clock.NowMs();
            if (k >= kBurstFrom && k < kBurstFrom + size_t(c.lost))
                continue;
            Add(s.packets[order[k]]);
            if (c.strayEvery > 0 && k >= std::max<size_t>(600, c.strayLag) && k % size_t(c.strayEvery - 1) == 0)
                Add(s.packets[order[c.strayLag ? k - c.strayLag : 500]]);
        }
        std::vector<int> want;
        for (int u = 0; u < 2000; ++u)
            if (!lostUnit[size_t(u)])
                want.push_back(u);
        // The units after the burst that did not come out, and when the first one did.
        const int lastHit = s.unitOf[order[kBurstFrom + size_t(c.lost) - 1]];
        int missed = 0;
        for (int u = lastHit + 1; u < 2000; ++u)
            missed += std::find(m_out.begin(), m_out.end(), u) == m_out.end() ? 1 : 0;
        const auto first = std::find_if(m_out.begin(), m_out.end(), [&](int u) { return u > lastHit; });
        const long firstMs = first == m_out.end() ? -1 : long(m_outMs[size_t(first - m_out.begin())] - burstEndMs);
        EXPECT_EQ(m_out, want) << missed << " units after the burst lost; the first out " << firstMs
                               << " ms after it";
        EXPECT_EQ(m_d->CountUsedSlots(), 0);
    }
}

// The figures the README gives: a window of 256 numbers ahead, a run ahead taken up at its
// eighth packet, one behind once nothing came inside the window for 0.5 s.
TEST_F(H264DepacketizerWindow, TheWindowAndTheRunsAreTheReadmesFigures)
{
    auto single = [](uint16_t seq) { return WindowPacket(seq, {0x41, uint8_t(seq >> 8), uint8_t(seq)}); };
    for (int early : {255, 256}) {
        SCOPED_TRACE(early);
        m_d = std::make_unique<CH264Depacketizer>(96);
        m_out.clear();
        Add(single(5000));
        Add(single(uint16_t(5001 + early)));  // early when 5001 is expected
        Add(single(5001));
        EXPECT_EQ(m_out, (std::vector<int>{5000, 5001}));
        EXPECT_EQ(m_d->CountUsedSlots(), early < 256 ? 1 : 0) << "kept inside the window only";
    }
    m_d = std::make_unique<CH264Depacketizer>(96);
    m_out.clear();
    m_outMs.clear();
    Add(single(5000));
    for (uint16_t seq = 6000; seq < 6007; ++seq)
        Add(single(seq));
    EXPECT_EQ(m_out, std::vector<int>{5000}) << "seven packets ahead are not yet the stream";
    Add(single(6007));
    EXPECT_EQ(m_out, (std::vector<int>{5000, 6000, 6001, 6002, 6003, 6004, 6005, 6006, 6007}));
    // Behind, a packet a millisecond: taken up at the first packet 500 ms after the last one
    // inside the window.
    const uint32_t last = m_clock.NowMs();
    const size_t before = m_out.size();
    for (uint16_t seq = 5500; seq < 6500 && m_out.size() == before; ++seq) {
        m_clock.AdvanceMs(1);
        Add(single(seq));
    }
    ASSERT_GT(m_out.size(), before);
    EXPECT_EQ(m_outMs[before] - last, 500u);
    // After a pause, behind again: taken up at its eighth packet.
    m_clock.AdvanceMs(1000);
    m_out.clear();
    for (uint16_t seq = 100; seq < 107; ++seq)
        Add(single(seq));
    EXPECT_TRUE(m_out.empty());
    Add(single(107));
    EXPECT_EQ(m_out, std::vector<int>{107});
}

// Where a new numbering is taken up, nothing of the old one comes out after it: neither the
// packets still buffered behind a gap nor the unit in progress, whose end the new numbering
// would otherwise complete.
TEST_F(H264DepacketizerWindow, TakingUpEmptiesTheSlotsAndTheUnitInProgress)
{
    Add(WindowPacket(1000, {0x41, 0, 1}));
    Add(WindowPacket(1001, {0x7c, 0x85, 0, 2}));  // a unit begun
    Add(WindowPacket(1003, {0x41, 0, 3}));         // 1002 lost: 1003 and 1004 wait
    Add(WindowPacket(1004, {0x41, 0, 4}));
    EXPECT_EQ(m_out, std::vector<int>{1});
    EXPECT_EQ(m_d->CountUsedSlots(), 2);
    m_clock.AdvanceMs(CH264Depacketizer::kQuietMs);
    // The camera starts again at 900 in the middle of a unit; its numbering reaches 1003.
    uint16_t seq = 900;
    for (int i = 1; i < CH264Depacketizer::kTakeUpRun; ++i)
        Add(WindowPacket(seq++, {0x41, 1, 0}));
    EXPECT_TRUE(m_out == std::vector<int>{1});
    Add(WindowPacket(seq++, {0x7c, 0x05, 1, 1}));
    Add(WindowPacket(seq++, {0x7c, 0x45, 1, 1}));
    EXPECT_EQ(m_out, std::vector<int>{1}) << "the old unit's start with the new numbering's end";
    std::vector<int> want = {1};
    for (; seq <= 1010; ++seq) {
        Add(WindowPacket(seq, {0x41, uint8_t(seq >> 8), uint8_t(seq)}));
        want.push_back(seq);
    }
    EXPECT_EQ(m_out, want);
    EXPECT_TRUE(m_d->IsErrorState());
    EXPECT_EQ(m_d->CountUsedSlots(), 0);
}

// A camera's stream as ffmpeg packetizes it, one key picture and then only P pictures, with
// seven strays numbered 30000 ahead or behind among its packets (copies of its own, as a
// replaying source would send): every picture still equals ffmpeg's decoding of the stream.
TEST(H264Depacketizer, SevenFarStraysLeaveARealStreamWhole)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const Stream s = MakeStream(dir, 640, 360, 40, "-preset veryfast -bf 0 -g 1000 -b:v 1500k -pix_fmt yuv420p");
    ASSERT_EQ(s.reference.size(), 40u);
    const auto packets = RtpOf(dir, s, 400);
    ASSERT_GT(packets.size(), 150u);  // several to a picture
    for (int by : {30000, -30000}) {
        SCOPED_TRACE(by);
        std::vector<Bytes> sent(packets.begin(), packets.begin() + long(packets.size() / 5));
        for (size_t i = 1; i <= 7; ++i)
            sent.push_back(Renumbered(packets[i], by));
        sent.insert(sent.end(), packets.begin() + long(packets.size() / 5), packets.end());
        CH264Depacketizer d(96);
        const auto units = Depacketize(sent, d);
        EXPECT_FALSE(d.IsErrorState());
        CH264Decoder dec(nullptr, 0, 1);
        const auto pictures = DecodeUnits(dec, units);
        EXPECT_EQ(pictures.size(), s.reference.size());
        ExpectPrefixOfReference(pictures, s, 0);
    }
}

TEST(H264Depacketizer, OverflowDropsTheUnitInProgress)
{
    auto pkt = [](uint16_t seq, Bytes payload) {
        Bytes p = {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 0, 0, 0, 1};
        for (uint8_t b : payload)
            p.push_back(b);
        return p;
    };
    CH264Depacketizer d(-1);
    d.AddPacket(pkt(1, {0x7c, 0x85, 1}).data(), 16);
    EXPECT_FALSE(d.GetNext());
    // 2 is lost; 3..10 fill the slots: the unit of 1 is dropped, its end gives nothing.
    for (uint16_t s = 3; s <= 9; ++s)
        d.AddPacket(pkt(s, {0x41, 0}).data(), 14);
    EXPECT_EQ(d.CountUsedSlots(), 7);
    EXPECT_EQ(d.LowestSequence(), 3);
    Bytes end = pkt(10, {0x7c, 0x45, 9});
    d.AddPacket(end.data(), end.size());
    int units = 0;
    while (auto u = d.GetNext())
        ++units;
    EXPECT_EQ(units, 7);
    EXPECT_TRUE(d.IsErrorState());
    d.ClearErrorState();
    EXPECT_FALSE(d.IsErrorState());
    EXPECT_EQ(d.LowestSequence(), CH264Depacketizer::kNoSlots);

    // A unit beyond the 512000-byte buffer gives nothing, nor do its later fragments.
    CH264Depacketizer big(96);
    Bytes frag(31000, 7);
    uint16_t seq = 0;
    auto add = [&](uint8_t fu) {
        Bytes p = pkt(seq++, {0x7c, fu});
        p.insert(p.end(), frag.begin(), frag.end());
        big.AddPacket(p.data(), p.size());
        int n = 0;
        while (auto u = big.GetNext())
            ++n;
        return n;
    };
    add(0x85);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(add(0x05), 0);
    EXPECT_EQ(add(0x45), 0);
    EXPECT_EQ(add(0x85), 0);
    EXPECT_EQ(add(0x45), 1);
}

// Each unit carries the timestamp and marker of the packet that completed it: an FU-A unit
// those of its end fragment, a STAP-A those of its packet.
TEST(H264Depacketizer, UnitsCarryTheirPacketsTimestampAndMarker)
{
    auto pkt = [](uint16_t seq, uint32_t ts, bool marker, const Bytes& payload) {
        const uint8_t header[12] = {0x80, uint8_t((marker ? 0x80 : 0) | 96), uint8_t(seq >> 8), uint8_t(seq),
                                    uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 0, 0, 0, 1};
        // Sized once (gcc 12 misreads an insert after the list-built header as out of bounds).
        Bytes p(sizeof header + payload.size());
        std::copy(header, header + sizeof header, p.begin());
        std::copy(payload.begin(), payload.end(), p.begin() + long(sizeof header));
        return p;
    };
    struct Case {
        Bytes packet;
        bool unit;  // a unit comes out
        uint32_t ts;
        bool marker;
    } cases[] = {
        {pkt(1, 3000, false, {0x18, 0, 2, 0x67, 1, 0, 2, 0x68, 2}), true, 3000, false},
        {pkt(2, 3000, false, {0x7c, 0x85, 1}), false, 0, false},
        {pkt(3, 3000, true, {0x7c, 0x45, 2}), true, 3000, true},
        {pkt(4, 6000, false, {0x41, 1}), true, 6000, false},
        {pkt(5, 6000, true, {0x41, 2}), true, 6000, true},
    };
    CH264Depacketizer d(96);
    int i = 0;
    for (const Case& c : cases) {
        d.AddPacket(c.packet.data(), c.packet.size());
        auto u = d.GetNext();
        EXPECT_EQ(u != nullptr, c.unit) << i;
        if (u) {
            EXPECT_EQ(d.GetUnitTimestamp(), c.ts) << i;
            EXPECT_EQ(d.UnitEndsAccessUnit(), c.marker) << i;
        }
        ++i;
    }
}

// Access units end at the marker bit; without one (a camera that never sets it), when a unit
// of another timestamp arrives or a slice starts the next picture at its first macroblock;
// units left out (length 0) still end theirs; an oversized one is dropped whole and the next
// comes through. A marker where no access unit can end (on parameter sets, or before more
// slices of its picture) is no end from then on.
TEST(H264AccessUnits, EndAtTheMarkerOrTheNextPicture)
{
    struct Add {
        Bytes unit;
        uint32_t ts;
        bool marker;
        std::vector<Bytes> out;  // access units complete after it
    };
    const Bytes a = {0, 0, 1, 0x67, 1}, b = {0, 0, 1, 0x65, 2}, c = {0, 0, 1, 0x41, 3};
    auto cat = [](Bytes x, const Bytes& y) {
        x.insert(x.end(), y.begin(), y.end());
        return x;
    };
    const Bytes huge(CH264AccessUnits::kMaxBytes, 0x41);
    // Slices whose first_mb_in_slice is 0 (ue "1"), 1 ("010") and 2 ("011"); a PPS.
    const Bytes i0 = {0, 0, 1, 0x65, 0x88, 7}, i1 = {0, 0, 1, 0x65, 0x44, 8}, i2 = {0, 0, 1, 0x65, 0x66, 9};
    const Bytes p0 = {0, 0, 1, 0x41, 0x9a, 1}, p1 = {0, 0, 1, 0x41, 0x5a, 2}, pps = {0, 0, 1, 0x68, 0xce};
    // An aggregate of the parameter sets, and one of a whole two-slice picture.
    const Bytes sets = cat(a, pps), both = cat(p0, p1);
    struct Case {
        const char* what;
        std::vector<Add> adds;
    } cases[] = {
        {"marker", {{a, 1, false, {}}, {b, 1, true, {cat(a, b)}}, {c, 2, true, {c}}}},
        {"no marker", {{a, 1, false, {}}, {b, 1, false, {}}, {c, 2, false, {cat(a, b)}}, {a, 3, false, {c}}}},
        {"next timestamp with a marker", {{a, 1, false, {}}, {c, 2, true, {a, c}}}},
        {"left-out unit ends its access unit", {{a, 1, false, {}}, {{}, 1, true, {a}}, {{}, 2, true, {}}}},
        {"oversized", {{a, 1, false, {}}, {huge, 1, false, {}}, {b, 1, true, {}}, {c, 2, true, {c}}}},
        {"slices at the marker", {{sets, 1, false, {}}, {i0, 1, false, {}}, {i1, 1, true, {cat(sets, cat(i0, i1))}},
                                  {both, 2, true, {both}}}},
        {"first macroblock again, same timestamp",
         {{i0, 1, false, {}}, {i1, 1, false, {}}, {p0, 1, false, {cat(i0, i1)}}, {p1, 1, false, {}},
          {c, 2, false, {cat(p0, p1)}}}},
        {"marker on every unit", {{a, 1, true, {}}, {pps, 1, true, {}}, {i0, 1, true, {}}, {i1, 1, true, {}},
                                  {i2, 1, true, {}}, {p0, 2, true, {cat(cat(a, pps), cat(i0, cat(i1, i2)))}},
                                  {p1, 2, true, {}}, {p0, 3, true, {cat(p0, p1)}}}},
        {"marker on every slice", {{i0, 1, true, {i0}}, {i1, 1, true, {}}, {i2, 1, true, {}}, {p0, 2, true, {}},
                                   {p1, 2, true, {}}, {{}, 3, true, {cat(p0, p1)}}}},
        {"a cut slice header is no picture start", {{i0, 1, false, {}}, {{0, 0, 1, 0x41, 0x00}, 1, false, {}},
                                                     {c, 2, false, {cat(i0, Bytes{0, 0, 1, 0x41, 0x00})}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CH264AccessUnits units;
        int step = 0;
        for (const Add& s : k.adds) {
            units.Add(s.unit.data(), s.unit.size(), s.ts, s.marker);
            std::vector<Bytes> got;
            const uint8_t* p = nullptr;
            size_t n = 0;
            while (units.Next(&p, &n))
                got.emplace_back(p, p + n);
            EXPECT_EQ(got, s.out) << "step " << step++;
        }
    }
}

// Cameras repeat the parameter sets before every slice of a key picture; in one access unit
// they change nothing, and the pictures still equal ffmpeg's decoding of the stream without
// the repeats.
TEST(H264Decoder, ParameterSetsRepeatedBetweenSlices)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const Stream s = MakeStream(dir, 640, 360, 4, "-preset ultrafast -g 2 -pix_fmt yuv420p -x264-params slices=4");
    std::vector<Bytes> repeated;
    for (const Bytes& au : mediatest::AccessUnitsOf(s.annexB)) {
        Bytes sets, out;
        for (const Bytes& u : mediatest::SplitAnnexB(au)) {
            const int t = u[StartCodeLength(u.data(), u.size())] & 0x1f;
            if (t == kNalSPS || t == kNalPPS)
                sets.insert(sets.end(), u.begin(), u.end());
            else if (t == kNalIDR)
                out.insert(out.end(), sets.begin(), sets.end());
            if (t != kNalSPS && t != kNalPPS)
                out.insert(out.end(), u.begin(), u.end());
        }
        repeated.push_back(out);
    }
    CH264Decoder dec(nullptr, 0, 1);
    ExpectPrefixOfReference(DecodeUnits(dec, repeated), s, 4);
}
