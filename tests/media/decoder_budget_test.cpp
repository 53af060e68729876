// The decoder budget: what the H.264 and VP8 decoders and the YUV render object charge, against
// what FFmpeg, libvpx and the copy really allocate for the same streams (the heap's own count),
// and what each does past the budget. Streams come from ffmpeg's libx264 and libvpx encoders.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVIX_SANITIZER_HEAP 1
// The sanitizer allocator's own count (its header is not installed with GCC); the sanitizers
// replace malloc, so mallinfo2 sees nothing.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "../trace_capture.h"
#include "foundation/Budgets.h"
#include "foundation/scratch_dir.h"
#include "graphics/gl/DecoderBudget.h"
#include "graphics/gl/RenderObject.h"
#include "media/H264Decoder.h"
#include "media/H264Depacketizer.h"
#include "media/H264ParameterSets.h"
#include "media/RTSPProfile.h"
#include "media/VP8Decoder.h"
#include "media_test_util.h"

using mediatest::Bytes;

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;

// Bytes the heap has handed out and not taken back (this thread's arena and every mapping).
int64_t HeapBytes()
{
#if defined(OVIX_SANITIZER_HEAP)
    return int64_t(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
#endif
}

// The budget at its own size again after each test.
class DecoderBudget : public testing::Test {
protected:
    void TearDown() override { CDecoderBudget::Shared().SetByteBudget(CDecoderBudget::kByteBudget); }
    static int64_t Held() { return CDecoderBudget::Shared().Held(); }
};

// An Annex B stream of ffmpeg's testsrc in libx264, cut into access units at its delimiters.
std::vector<Bytes> X264Units(const ScratchDir& dir, int w, int h, int frames, const std::string& args,
                             const std::string& x264Params = "")
{
    const std::string out = dir.File("s.h264");
    EXPECT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(w) +
                               "x" + std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frames) +
                               " -c:v libx264 " + args + " -x264-params aud=1" + x264Params + " -f h264 " + out));
    const Bytes s = mediatest::ReadFile(out);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1f) == kNalAUD)
            starts.push_back(i);
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k)
        units.emplace_back(s.begin() + long(starts[k]), k + 1 < starts.size() ? s.begin() + long(starts[k + 1]) : s.end());
    return units;
}

// The first sequence parameter set of an access unit.
std::unique_ptr<CH264_SPS> FirstSPS(const Bytes& au)
{
    for (size_t i = 0; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1f) == kNalSPS)
            return std::make_unique<CH264_SPS>(au.data() + i, au.size() - i, 3);
    return nullptr;
}

// FFmpeg's own reading of the stream's headers (its trace_headers filter), one field a line.
std::string TraceHeaders(const std::string& path)
{
    const std::string out = path + ".headers";
    EXPECT_TRUE(mediatest::Run("ffmpeg -nostdin -i " + path + " -c copy -bsf:v trace_headers -f null - 2> " + out));
    const Bytes b = mediatest::ReadFile(out);
    return std::string(b.begin(), b.end());
}

// The value of the first line naming the field ("... name   bits = value").
int Field(const std::string& headers, const std::string& name)
{
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(" " + name + " ");
        const size_t eq = line.rfind("= ");
        if (at != std::string::npos && eq != std::string::npos && eq > at)
            return std::atoi(line.c_str() + eq + 2);
    }
    return -1;
}

int DecodeAll(CH264Decoder& dec, const std::vector<Bytes>& units, int* w = nullptr, int* h = nullptr)
{
    int frames = 0;
    for (const Bytes& u : units) {
        YUVFrame f{};
        if (dec.DecodeYUV(u.data(), int(u.size()), &f, 0, nullptr) == kDecodeFrame) {
            ++frames;
            if (w)
                *w = f.width;
            if (h)
                *h = f.height;
        }
    }
    return frames;
}

}  // namespace

// For streams of several sizes, reference structures, chroma formats, depths and field coding:
// the size read from the parameter set is FFmpeg's coded and shown size; what the decoder
// charges covers what FFmpeg allocated for the stream, by less than a quarter (and the fixed
// allowance for its tables) more; and it all goes back with the decoder.
TEST_F(DecoderBudget, H264ChargeCoversWhatFfmpegAllocates)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    MEDIA_REQUIRE_TOOL("ffprobe");
    struct Case {
        int w, h, frames;
        const char* args;
        int downscale = 1;
    } cases[] = {
        // The RTSP test server's camera stream.
        {1920, 1080, 12, "-preset veryfast -tune zerolatency -bf 0 -g 5 -pix_fmt yuv420p"},
        // Four reference frames and three B-frames in a row: more pictures held at once.
        {1280, 720, 24, "-preset medium -refs 4 -bf 3 -pix_fmt yuv420p"},
        // Pictures of other formats are converted to 4:2:0 8-bit in a copy of their own.
        {1280, 720, 6, "-preset veryfast -refs 3 -pix_fmt yuv444p"},
        {1280, 720, 6, "-preset veryfast -refs 3 -pix_fmt yuv422p"},
        {1280, 720, 6, "-preset veryfast -pix_fmt yuv420p10le"},
        {720, 576, 8, "-preset fast -flags +ildct+ilme -pix_fmt yuv420p"},
        // Pictures subsampled into a copy of their own (local images' downscales).
        {3840, 2160, 3, "-preset veryfast -bf 0 -pix_fmt yuv420p", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ScratchDir dir;
        const std::vector<Bytes> units = X264Units(dir, c.w, c.h, c.frames, c.args);
        ASSERT_EQ(units.size(), size_t(c.frames));
        const std::unique_ptr<CH264_SPS> sps = FirstSPS(units[0]);
        ASSERT_TRUE(sps && sps->IsValid());
        // The coded size the charge is taken for, as FFmpeg reads it.
        const std::string headers = TraceHeaders(dir.File("s.h264"));
        EXPECT_EQ(sps->width, (Field(headers, "pic_width_in_mbs_minus1") + 1) * 16);
        EXPECT_EQ(sps->height, (Field(headers, "pic_height_in_map_units_minus1") + 1) * 16 *
                                   (2 - Field(headers, "frame_mbs_only_flag")));
        EXPECT_EQ(sps->chromaFormat, Field(headers, "chroma_format_idc") < 0 ? 1 : Field(headers, "chroma_format_idc"));

        const int64_t heapBefore = HeapBytes();
        {
            CH264Decoder dec(nullptr, 0, c.downscale);
            int w = 0, h = 0;
            // B-frames held back for output come out with the pictures after them.
            EXPECT_GE(DecodeAll(dec, units, &w, &h), c.frames - 3);
            EXPECT_EQ(w, c.w / c.downscale);
            EXPECT_EQ(h, c.h / c.downscale);
            const int64_t allocated = HeapBytes() - heapBefore;
            EXPECT_GE(dec.ChargedBytes(), allocated);
            EXPECT_LE(dec.ChargedBytes(), allocated + allocated / 4 + 4 * kMiB)
                << dec.PoolPictures() << " pictures, " << allocated << " allocated";
            EXPECT_EQ(Held(), dec.ChargedBytes());
        }
        EXPECT_EQ(Held(), 0);
    }
}

// A stream whose parameter set does not fit is not given to FFmpeg: nothing comes out, FFmpeg
// allocates nothing for it, one trace line says so, and with room again the next parameter
// set is decoded. An access unit whose copies would pass the budget is not decoded, with one
// trace line. A pool that would grow past the budget is refused the picture it asks for.
TEST_F(DecoderBudget, H264PastTheBudgetIsNotDecoded)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    // An IDR picture with its parameter sets every 5 pictures.
    const std::vector<Bytes> units = X264Units(dir, 1920, 1080, 10, "-preset veryfast -tune zerolatency -bf 0 -g 5 -pix_fmt yuv420p");
    ASSERT_EQ(units.size(), 10u);
    const int64_t tables = H264DecoderBytes::Tables(1920, 1088, false);
    const int64_t picture = H264DecoderBytes::Picture(1920, 1088, 1, 8);
    CDecoderBudget& budget = CDecoderBudget::Shared();

    budget.SetByteBudget(tables + picture - 1);
    CH264Decoder dec(nullptr, 0, 1);
    const int64_t heapBefore = HeapBytes();
    int frames = 0;
    const std::string trace = Traced([&] { frames = DecodeAll(dec, std::vector<Bytes>(units.begin(), units.begin() + 5)); });
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(Held(), 0);
    // Not even FFmpeg's tables (over a MiB at this size) were made.
    EXPECT_LT(HeapBytes() - heapBefore, 512 * 1024);
    size_t lines = 0;
    for (size_t at = trace.find("not decoded"); at != std::string::npos; at = trace.find("not decoded", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << trace;

    // Room for the tables and one picture, but not for the copies of the key picture's unit.
    size_t largest = 0;
    for (size_t i = 5; i < units.size(); ++i)
        largest = std::max(largest, units[i].size());
    const int64_t copies = H264DecoderBytes::Units(largest);
    budget.SetByteBudget(tables + picture + copies - 1);
    const std::vector<Bytes> second(units.begin() + 5, units.end());
    const std::string refused = Traced([&] { frames = DecodeAll(dec, {second[0]}); });
    EXPECT_EQ(frames, 0);
    EXPECT_NE(refused.find("H.264 access unit of " + std::to_string(largest) + " bytes would pass the decoder budget"),
              std::string::npos)
        << refused;
    EXPECT_LE(Held(), tables + picture);

    // With room for them too, the stream starts, but a reference picture and the one after it
    // need two; the second is refused and the budget holds.
    budget.SetByteBudget(tables + picture + copies);
    std::string grown = Traced([&] { frames = DecodeAll(dec, second); });
    EXPECT_GT(frames, 0);
    EXPECT_LE(Held(), tables + picture + copies);
    EXPECT_EQ(dec.PoolPictures(), 1) << grown;
    EXPECT_NE(grown.find("H.264 picture 2 of 1920 x 1088 would pass the decoder budget"), std::string::npos) << grown;

    budget.SetByteBudget(CDecoderBudget::kByteBudget);
    CH264Decoder again(nullptr, 0, 1);
    EXPECT_EQ(DecodeAll(again, units), 10);
}

// The NAL units of an access unit, each with its start code.
std::vector<Bytes> Units(const Bytes& au)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1)
            starts.push_back(i);
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k)
        out.emplace_back(au.begin() + long(starts[k]), k + 1 < starts.size() ? au.begin() + long(starts[k + 1]) : au.end());
    return out;
}

// FFmpeg keeps every parameter set it is given, and a slice may start the largest: a small set
// given after a large one does not make the large stream cheap. Past the budget, FFmpeg is
// given neither and makes none of its tables.
TEST_F(DecoderBudget, H264TheLargestParameterSetGivenIsCharged)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir big, small;
    const std::vector<Bytes> large = X264Units(big, 1920, 1080, 1, "-preset veryfast -bf 0 -pix_fmt yuv420p", ":sps-id=1");
    const std::vector<Bytes> tiny = X264Units(small, 64, 48, 1, "-preset veryfast -bf 0 -pix_fmt yuv420p");
    ASSERT_EQ(large.size(), 1u);
    ASSERT_EQ(tiny.size(), 1u);
    // The large picture's units with the small stream's parameter set (id 0) after its own (id 1).
    Bytes au;
    for (const Bytes& u : Units(large[0])) {
        au.insert(au.end(), u.begin(), u.end());
        if ((u[3] & 0x1f) == kNalSPS)
            for (const Bytes& t : Units(tiny[0]))
                if ((t[3] & 0x1f) == kNalSPS)
                    au.insert(au.end(), t.begin(), t.end());
    }
    CDecoderBudget::Shared().SetByteBudget(H264DecoderBytes::Tables(64, 48, false) + H264DecoderBytes::Picture(64, 48, 1, 8) +
                                           kMiB);
    CH264Decoder dec(nullptr, 0, 1);
    const int64_t heapBefore = HeapBytes();
    EXPECT_EQ(DecodeAll(dec, {au}), 0);
    EXPECT_EQ(Held(), 0);
    EXPECT_LT(HeapBytes() - heapBefore, 512 * 1024);

    CDecoderBudget::Shared().SetByteBudget(CDecoderBudget::kByteBudget);
    int w = 0, h = 0;
    EXPECT_EQ(DecodeAll(dec, {au}, &w, &h), 1);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
}

// A sequence parameter set the decoder cannot read (here one wider than 8192) gives no size
// to charge: it is left out, FFmpeg never decodes its pictures, and nothing is charged but the
// copies of the units it is given.
TEST_F(DecoderBudget, H264UnreadParameterSetsAreLeftOut)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const std::vector<Bytes> units = X264Units(dir, 8208, 16, 2, "-preset veryfast -bf 0 -pix_fmt yuv420p");
    ASSERT_EQ(units.size(), 2u);
    const std::unique_ptr<CH264_SPS> sps = FirstSPS(units[0]);
    ASSERT_TRUE(sps);
    EXPECT_FALSE(sps->IsValid());
    CH264Decoder dec(nullptr, 0, 1);
    EXPECT_EQ(DecodeAll(dec, units), 0);
    EXPECT_EQ(dec.PoolPictures(), 0);
    size_t largest = 0;
    for (const Bytes& u : units)
        largest = std::max(largest, u.size());
    EXPECT_LE(Held(), H264DecoderBytes::Units(largest));
}

// A camera's profile gives the parameter sets before the stream: they are charged as the
// stream's own are, and when they do not fit FFmpeg is not given them, so slices that follow
// decode nothing and make none of FFmpeg's tables.
TEST_F(DecoderBudget, H264TheProfilesParameterSetsAreCharged)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const std::vector<Bytes> units = X264Units(dir, 3840, 2160, 1, "-preset veryfast -bf 0 -pix_fmt yuv420p");
    ASSERT_EQ(units.size(), 1u);
    Bytes sets, slices;
    for (const Bytes& u : Units(units[0])) {
        const int type = u[3] & 0x1f;
        Bytes& to = type == kNalSPS || type == kNalPPS ? sets : slices;
        to.insert(to.end(), u.begin(), u.end());
    }
    {
        CH264Decoder dec(sets.data(), int(sets.size()), 1);
        EXPECT_EQ(Held(), H264DecoderBytes::Tables(3840, 2160, false) + H264DecoderBytes::Picture(3840, 2160, 1, 8));
        EXPECT_EQ(DecodeAll(dec, {slices}), 1);
    }
    CDecoderBudget::Shared().SetByteBudget(kMiB);
    CH264Decoder dec(sets.data(), int(sets.size()), 1);
    EXPECT_EQ(Held(), 0);
    const int64_t heapBefore = HeapBytes();
    EXPECT_EQ(DecodeAll(dec, {slices}), 0);
    EXPECT_LT(HeapBytes() - heapBefore, 512 * 1024);
}

// A camera whose parameter sets come only with its profile (the SDP's): refused by the budget at
// its start, it decodes nothing; once room comes, its next key picture starts with the profile's
// sets, charged again, and every picture from it decodes as ffmpeg decodes the stream, as a
// fresh decoder's do.
TEST_F(DecoderBudget, H264TheProfilesParameterSetsAreChargedAgainAtTheNextKeyPicture)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const int w = 640, h = 360;
    // A key picture every 10.
    const std::vector<Bytes> units = X264Units(dir, w, h, 20, "-preset veryfast -bf 0 -g 10 -pix_fmt yuv420p");
    ASSERT_EQ(units.size(), 20u);
    ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -y -i " + dir.File("s.h264") +
                               " -f rawvideo -pix_fmt yuv420p " + dir.File("s.yuv")));
    const Bytes want = mediatest::ReadFile(dir.File("s.yuv"));
    const size_t frameBytes = size_t(w) * h * 3 / 2;
    ASSERT_EQ(want.size(), 20 * frameBytes);
    // The sets of the first key picture go to the profile; the stream carries none.
    Bytes sets;
    std::vector<Bytes> bare;
    for (const Bytes& au : units) {
        Bytes rest;
        for (const Bytes& u : Units(au)) {
            const int type = u[3] & 0x1f;
            Bytes& to = type == kNalSPS || type == kNalPPS ? sets : rest;
            if (&to == &rest || bare.empty())
                to.insert(to.end(), u.begin(), u.end());
        }
        bare.push_back(rest);
    }
    CRTSPProfile profile;
    profile.codec = kCodecH264;
    profile.SetExtraData(sets.data(), int32_t(sets.size()));

    // Each picture from the second key picture on, against ffmpeg's.
    auto decodeSecondHalf = [&](CH264Decoder& dec) -> int {
        int frames = 0;
        for (size_t i = 10; i < bare.size(); ++i) {
            YUVFrame f{};
            if (dec.DecodeYUV(bare[i].data(), int(bare[i].size()), &f, 0, nullptr) != kDecodeFrame)
                continue;
            ++frames;
            EXPECT_EQ(f.width, w);
            EXPECT_EQ(f.height, h);
            const uint8_t* frame = want.data() + i * frameBytes;
            const uint8_t* planes[3] = {f.y, f.u, f.v};
            const int strides[3] = {f.yStride, f.uStride, f.vStride};
            for (int p = 0; p < 3; ++p) {
                const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
                const uint8_t* ref = frame + (p == 0 ? 0 : p == 1 ? size_t(w) * h : size_t(w) * h * 5 / 4);
                int rows = 0;
                for (int y = 0; y < ph; ++y)
                    rows += std::memcmp(planes[p] + size_t(y) * strides[p], ref + size_t(y) * pw, size_t(pw)) != 0;
                EXPECT_EQ(rows, 0) << "rows unlike ffmpeg's in picture " << i << " plane " << p;
            }
        }
        return frames;
    };
    {
        CH264Decoder fresh(&profile, 1);
        EXPECT_GT(Held(), 0);
        EXPECT_EQ(decodeSecondHalf(fresh), 10);
    }

    CDecoderBudget::Shared().SetByteBudget(kMiB);
    CH264Decoder dec(&profile, 1);
    EXPECT_EQ(Held(), 0);
    std::string trace = Traced([&] { EXPECT_EQ(DecodeAll(dec, std::vector<Bytes>(bare.begin(), bare.begin() + 10)), 0); });
    EXPECT_EQ(Held(), 0);
    EXPECT_EQ(trace.find("not decoded"), std::string::npos) << "refused once, when it was made: " << trace;
    CDecoderBudget::Shared().SetByteBudget(CDecoderBudget::kByteBudget);
    EXPECT_EQ(decodeSecondHalf(dec), 10);
    EXPECT_EQ(Held(), dec.ChargedBytes());
    EXPECT_GE(dec.ChargedBytes(), H264DecoderBytes::Tables(w, 368, false) + H264DecoderBytes::Picture(w, 368, 1, 8));
}

// libvpx's VP8 decoder: the charge taken from each key frame's header covers what it allocates,
// by less than a quarter (and a MiB) more; past the budget the key frame and those after it are
// not decoded, with one trace line.
TEST_F(DecoderBudget, VP8ChargeCoversWhatLibvpxAllocates)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const std::string ivf = dir.File("s.ivf");
    ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 6 "
                               "-c:v libvpx -g 3 -f ivf " + ivf));
    const Bytes file = mediatest::ReadFile(ivf);
    ASSERT_GT(file.size(), 32u);
    std::vector<Bytes> frames;
    for (size_t at = 32; at + 12 <= file.size();) {
        const size_t n = size_t(file[at]) | size_t(file[at + 1]) << 8 | size_t(file[at + 2]) << 16 | size_t(file[at + 3]) << 24;
        ASSERT_LE(at + 12 + n, file.size());
        frames.emplace_back(file.begin() + long(at + 12), file.begin() + long(at + 12 + n));
        at += 12 + n;
    }
    ASSERT_EQ(frames.size(), 6u);

    const int64_t heapBefore = HeapBytes();
    {
        CVP8Decoder dec;
        int shown = 0;
        for (const Bytes& f : frames)
            dec.Decode(f.data(), int(f.size()), [&](const YUVFrame& y) { shown += y.width == 1280 && y.height == 720; });
        EXPECT_EQ(shown, 6);
        const int64_t allocated = HeapBytes() - heapBefore;
        EXPECT_GE(dec.ChargedBytes(), allocated);
        EXPECT_LE(dec.ChargedBytes(), allocated + allocated / 4 + kMiB) << allocated << " allocated";
        EXPECT_EQ(Held(), dec.ChargedBytes());
    }
    EXPECT_EQ(Held(), 0);

    CDecoderBudget::Shared().SetByteBudget(CVP8Decoder::HeldBytes(1280, 720) - 1);
    CVP8Decoder dec;
    int shown = 0;
    const std::string trace = Traced([&] {
        for (const Bytes& f : frames)
            EXPECT_FALSE(dec.Decode(f.data(), int(f.size()), [&](const YUVFrame&) { ++shown; }));
    });
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(Held(), 0);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1) << trace;
}

// The YUV render object's copy is charged twice its bytes (the copy, and the two textures made
// from it); past the budget the frame is not copied and what was shown stays, still charged.
TEST_F(DecoderBudget, YUVCopyIsChargedBeforeItIsMade)
{
    const int w = 1920, h = 1080;
    std::vector<uint8_t> planes(size_t(w) * h * 3 / 2, 128);
    YUVFrame f{};
    f.width = w;
    f.height = h;
    f.y = planes.data();
    f.u = planes.data() + size_t(w) * h;
    f.v = f.u + size_t(w / 2) * (h / 2);
    f.yStride = w;
    f.uStride = f.vStride = w / 2;
    f.marker = -1;

    auto* obj = new CYUVDIB(0);
    const int64_t heapBefore = HeapBytes();
    obj->SetYUVFrame(&f);
    const int64_t copy = HeapBytes() - heapBefore;
    EXPECT_GE(copy, int64_t(w) * h * 3 / 2);
    EXPECT_EQ(obj->ChargedBytes(), 2 * CYUVDIB::CopyBytes(w, h));
    EXPECT_LE(obj->ChargedBytes() - 2 * copy, 2 * 4096);
    EXPECT_EQ(Held(), obj->ChargedBytes());

    // A larger frame past the budget: not copied, the last one stays shown and charged.
    CDecoderBudget::Shared().SetByteBudget(obj->ChargedBytes() + 1000);
    std::vector<uint8_t> big(size_t(w) * 2 * h * 3, 0);
    YUVFrame g = f;
    g.width = 2 * w;
    g.height = 2 * h;
    g.y = big.data();
    g.u = big.data() + size_t(4) * w * h;
    g.v = g.u + size_t(w) * h;
    g.yStride = 2 * w;
    g.uStride = g.vStride = w;
    const std::string trace = Traced([&] {
        obj->SetYUVFrame(&g);
        obj->SetYUVFrame(&g);
    });
    int sw = 0, sh = 0;
    obj->GetSize(sw, sh);
    EXPECT_EQ(sw, w);
    EXPECT_EQ(sh, h);
    EXPECT_EQ(Held(), 2 * CYUVDIB::CopyBytes(w, h));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1) << trace;
    obj->Release();
    EXPECT_EQ(Held(), 0);
}

// A camera that drops from 1080p to 720p gives back what the larger pictures held: the render
// object's copy, and the VP8 decoder's frames at its next key frame, are charged for the new
// size alone.
TEST_F(DecoderBudget, AChargeThatShrinksGivesTheDifferenceBack)
{
    auto frameOf = [](std::vector<uint8_t>& planes, int w, int h) {
        planes.assign(size_t(w) * h * 3 / 2, 128);
        YUVFrame f{};
        f.width = w;
        f.height = h;
        f.y = planes.data();
        f.u = planes.data() + size_t(w) * h;
        f.v = f.u + size_t(w / 2) * (h / 2);
        f.yStride = w;
        f.uStride = f.vStride = w / 2;
        f.marker = -1;
        return f;
    };
    std::vector<uint8_t> large, small;
    const YUVFrame f1080 = frameOf(large, 1920, 1080), f720 = frameOf(small, 1280, 720);
    auto* obj = new CYUVDIB(0);
    obj->SetYUVFrame(&f1080);
    EXPECT_EQ(Held(), 2 * CYUVDIB::CopyBytes(1920, 1080));
    obj->SetYUVFrame(&f720);
    EXPECT_EQ(Held(), 2 * CYUVDIB::CopyBytes(1280, 720));
    obj->Release();
    EXPECT_EQ(Held(), 0);

    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    std::vector<Bytes> frames;
    for (const char* size : {"1920x1080", "1280x720"}) {
        const std::string ivf = dir.File(std::string(size) + ".ivf");
        ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + std::string(size) +
                                   ":rate=25 -frames:v 2 -c:v libvpx -g 2 -f ivf " + ivf));
        const Bytes file = mediatest::ReadFile(ivf);
        for (size_t at = 32; at + 12 <= file.size();) {
            const size_t n = size_t(file[at]) | size_t(file[at + 1]) << 8 | size_t(file[at + 2]) << 16 | size_t(file[at + 3]) << 24;
            ASSERT_LE(at + 12 + n, file.size());
            frames.emplace_back(file.begin() + long(at + 12), file.begin() + long(at + 12 + n));
            at += 12 + n;
        }
    }
    ASSERT_EQ(frames.size(), 4u);
    CVP8Decoder dec;
    int shown = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        dec.Decode(frames[i].data(), int(frames[i].size()), [&](const YUVFrame&) { ++shown; });
        EXPECT_EQ(Held(), CVP8Decoder::HeldBytes(i < 2 ? 1920 : 1280, i < 2 ? 1080 : 720)) << i;
    }
    EXPECT_EQ(shown, 4);
}

// What a playing camera keeps of its access units is four buffers of at most one unit's bound
// (the one gathered, two complete and the one handed out), however its units grow: a unit that
// passes three quarters of the bound by a second slice would otherwise leave each buffer with
// room for one and a half. What the decoder holds of them is in its charge.
TEST_F(DecoderBudget, ACamerasAccessUnitsHoldFourBuffersOfTheirBoundAtMost)
{
    const size_t bound = CH264AccessUnits::kMaxBytes;
    ASSERT_EQ(int64_t(bound), budgets::kAccessUnitBytes);
    // Slices of one picture (type 1, first_mb_in_slice 1): together 64 bytes under the bound.
    Bytes first(bound * 3 / 4, 0x41), second(bound / 4 - 64, 0x41);
    for (Bytes* b : {&first, &second}) {
        (*b)[0] = (*b)[1] = 0;
        (*b)[2] = 1;
    }
    const int64_t heapBefore = HeapBytes();
    int64_t held = 0;
    {
        CH264AccessUnits units;
        CH264Decoder dec(nullptr, 0, 1);
        const int64_t decoder = HeapBytes() - heapBefore;
        int handed = 0;
        for (uint32_t ts = 1; ts <= 4; ++ts) {
            units.Add(first.data(), first.size(), ts, false);
            units.Add(second.data(), second.size(), ts, false);
            // Two complete before the first is handed out.
            const uint8_t* au = nullptr;
            size_t n = 0;
            if (ts == 3 && units.Next(&au, &n)) {
                ++handed;
                EXPECT_EQ(n, bound - 64);
                YUVFrame f{};
                const int64_t before = HeapBytes();
                EXPECT_EQ(dec.DecodeYUV(au, int(n), &f, 0, nullptr), kDecodeNoFrame);
                // It keeps two of the three copies charged (its own and FFmpeg's unescaped
                // one); FFmpeg's copy of the packet goes once it is read.
                EXPECT_LE(HeapBytes() - before, H264DecoderBytes::Units(n) * 2 / 3 + kMiB);
            }
        }
        EXPECT_EQ(handed, 1);
        EXPECT_EQ(dec.ChargedBytes(), H264DecoderBytes::Units(bound - 64));
        held = HeapBytes() - heapBefore - decoder - dec.ChargedBytes();
    }
    EXPECT_GT(held, int64_t(budgets::kCameraAccessUnitBuffers - 1) * budgets::kAccessUnitBytes);
    EXPECT_LE(held, int64_t(budgets::kCameraAccessUnitBuffers) * budgets::kAccessUnitBytes + 64 * 1024);
    EXPECT_EQ(Held(), 0);
}

// A camera wall: sixteen decoders of the test server's 1080p stream (two pictures in each pool)
// with their render objects play within the budget, with room left.
TEST_F(DecoderBudget, SixteenCamerasAt1080pFit)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const std::vector<Bytes> units = X264Units(dir, 1920, 1080, 4, "-preset veryfast -tune zerolatency -bf 0 -pix_fmt yuv420p");
    ASSERT_EQ(units.size(), 4u);
    std::vector<std::unique_ptr<CH264Decoder>> decoders;
    std::vector<CYUVDIB*> objects;
    int shown = 0;
    for (int i = 0; i < 16; ++i) {
        decoders.push_back(std::make_unique<CH264Decoder>(nullptr, 0, 1));
        objects.push_back(new CYUVDIB(0));
        for (const Bytes& u : units) {
            YUVFrame f{};
            if (decoders.back()->DecodeYUV(u.data(), int(u.size()), &f, 0, nullptr) == kDecodeFrame) {
                objects.back()->SetYUVFrame(&f);
                shown += objects.back()->ChargedBytes() > 0;
            }
        }
    }
    EXPECT_EQ(shown, 16 * 4);
    EXPECT_LT(Held(), CDecoderBudget::kByteBudget * 3 / 4) << Held();
    for (CYUVDIB* o : objects)
        o->Release();
}
