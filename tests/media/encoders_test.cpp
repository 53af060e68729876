/*
 * Tests the VP8 video encoder, the Opus encoder and the image buffer by running known input
 * through them and judging the result from outside. For video, ffmpeg's pictures from TestsrcNV12
 * become PaddedNV12 camera records, the encoder's sink collects packets in an IvfWriter, and
 * vpxdec's output is compared by Psnr with the source turned to I420. Other cases read the
 * encoder's config, the trace log and the timestamps given to the sink. The timestamp test
 * replaces the process-wide clock and has to put it back.
 */
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "media/Encoders.h"
#include "media_test_util.h"
#include "trace_capture.h"

using mediatest::Bytes;

namespace {

// NV12 pictures of ffmpeg's testsrc.
std::vector<Bytes> TestsrcNV12(const ScratchDir& dir, int w, int h, int frames)
{
    // The size is part of the name because one test makes two sizes in the same directory. ffmpeg
    // runs without -y, so it refuses to overwrite a file left by an earlier call.
    const std::string out = dir.File("src" + std::to_string(w) + "x" + std::to_string(h) + ".nv12");
    EXPECT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                               std::to_string(h) + ":rate=30 -frames:v " + std::to_string(frames) +
                               " -pix_fmt nv12 -f rawvideo " + out));
    const Bytes all = mediatest::ReadFile(out);
    // Chroma is rounded up to whole pairs: 321x241 gives 77361 luma bytes plus 161 * 2 * 121 =
    // 38962, so 116323 in all.
    const size_t size = size_t(w) * h + size_t((w + 1) / 2) * 2 * ((h + 1) / 2);
    std::vector<Bytes> pics;
    // A cut last picture is dropped, so the result can hold fewer pictures than asked for.
    for (size_t at = 0; at + size <= all.size(); at += size)
        pics.emplace_back(all.begin() + long(at), all.begin() + long(at + size));
    return pics;
}

// A camera record over rows `pad` bytes wider than the picture's own.
struct PaddedNV12 {
    // The frame's plane pointers point into these vectors, so the object must outlive each use of
    // the frame; the frame in a copy would still point at the original's rows.
    Bytes y, uv;
    CameraFrame frame;
    PaddedNV12(const Bytes& nv12, int w, int h, int pad)
    {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        const int ys = w + pad, cs = 2 * cw + pad;
        // The padding is 0xee, so an encoder that ignored bytesPerRow would pull visible junk into
        // the picture and lower its PSNR.
        y.assign(size_t(ys) * h, 0xee);
        uv.assign(size_t(cs) * ch, 0xee);
        for (int r = 0; r < h; ++r)
            std::memcpy(&y[size_t(r) * ys], &nv12[size_t(r) * w], size_t(w));
        for (int r = 0; r < ch; ++r)
            std::memcpy(&uv[size_t(r) * cs], &nv12[size_t(w) * h + size_t(r) * 2 * cw], size_t(2 * cw));
        frame.width = w;
        frame.height = h;
        frame.planeCount = 2;
        frame.planes[0] = y.data();
        frame.planes[1] = uv.data();
        frame.bytesPerRow[0] = ys;
        frame.bytesPerRow[1] = cs;
        frame.planeHeights[0] = h;
        frame.planeHeights[1] = ch;
    }
};

// Little-endian, as IVF wants it: 30 becomes 1e 00 00 00.
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

struct IvfWriter {
    Bytes file;
    int frames = 0;
    IvfWriter(int w, int h)
    {
        file = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0', uint8_t(w), uint8_t(w >> 8), uint8_t(h),
                uint8_t(h >> 8)};
        // These four words complete the 32-byte header: time base 30 and 1, frame count, unused.
        // Add never updates the count, so a reader has to go on to the end of the file.
        Put32(file, 30);
        Put32(file, 1);
        Put32(file, 0);
        Put32(file, 0);
    }
    void Add(const uint8_t* data, size_t size)
    {
        Put32(file, uint32_t(size));
        // The timestamp has 64 bits, written as two halves, and counts in the header's steps of
        // 1/30 s.
        Put32(file, uint32_t(frames++));
        Put32(file, 0);
        file.insert(file.end(), data, data + size);
    }
};

// Runs over the length of a, so b must be at least as long and a must not be empty. Equal input
// gives 99 instead of a division by zero. Samples that are all 5 apart have a mean square error of
// 25, which gives 10 * log10(65025 / 25), about 34.2 dB.
double Psnr(const Bytes& a, const Bytes& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    const double mse = se / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// I420 of an NV12 picture, as vpxdec writes it.
Bytes ToI420(const Bytes& nv12, int w, int h)
{
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    Bytes out(nv12.begin(), nv12.begin() + long(w) * h);
    // The first pass takes the even chroma bytes (U), the second the odd ones (V), which turns the
    // pairs into two planes.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < cw * ch; ++i)
            out.push_back(nv12[size_t(w) * h + 2 * size_t(i) + c]);
    return out;
}

int Count(const std::string& s, const std::string& what)
{
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

// Our VP8 of padded NV12 rows decodes cleanly with vpxdec and stays close to the source.
TEST(VideoEncoderVPX, VpxdecDecodesOurFrames)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    MEDIA_REQUIRE_TOOL("vpxdec");
    struct Case {
        int w, h, kbps;
        double floorDb;  // PSNR floor over all pictures
    };
    // The odd size checks the rounding up of the chroma planes to 161x121.
    for (const Case c : {Case{352, 288, 512, 30.0}, Case{640, 480, 512, 30.0}, Case{321, 241, 700, 28.0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ScratchDir dir;
        const auto pics = TestsrcNV12(dir, c.w, c.h, 20);
        ASSERT_EQ(pics.size(), 20u);
        CVideoEncoderVPX enc(c.kbps);
        IvfWriter ivf(c.w, c.h);
        uint16_t expectNumber = 0;
        enc.SetFrameSink([&](const uint8_t* d, size_t n, int rotation, uint32_t) {
            EXPECT_EQ(rotation, 90);
            ivf.Add(d, n);
        });
        for (const Bytes& p : pics) {
            PaddedNV12 in(p, c.w, c.h, 48);
            in.frame.rotation = 90;
            ASSERT_EQ(enc.Encode(&in.frame), 1);
            EXPECT_EQ(enc.GetFrameNumber(), ++expectNumber);
        }
        ASSERT_EQ(ivf.frames, 20);
        mediatest::WriteFile(dir.File("o.ivf"), ivf.file);
        ASSERT_TRUE(mediatest::Run("vpxdec --i420 -o " + dir.File("o.yuv") + " " + dir.File("o.ivf")));
        const Bytes dec = mediatest::ReadFile(dir.File("o.yuv"));
        const size_t size = size_t(c.w) * c.h + 2 * size_t((c.w + 1) / 2) * ((c.h + 1) / 2);
        // An exact size means that no picture was dropped or added, and it keeps Psnr inside dec.
        ASSERT_EQ(dec.size(), size * 20);
        Bytes src;
        for (const Bytes& p : pics) {
            const Bytes i420 = ToI420(p, c.w, c.h);
            src.insert(src.end(), i420.begin(), i420.end());
        }
        EXPECT_GT(Psnr(src, dec), c.floorDb);
    }
}

TEST(VideoEncoderVPX, SetUpAgainOnSizeChangeAndRatesApplyOnce)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    ScratchDir dir;
    const auto small = TestsrcNV12(dir, 320, 240, 2);
    const auto large = TestsrcNV12(dir, 640, 480, 1);
    CManualClock clock(5000);
    // The clock is a local object, so the last line has to restore the system clock. The checks in
    // between are EXPECTs, since the early return of an ASSERT would leave a dangling clock
    // behind.
    SetCurrentClock(&clock);
    CVideoEncoderVPX enc(512);
    std::vector<uint32_t> stamps;
    enc.SetFrameSink([&](const uint8_t*, size_t, int, uint32_t ts) { stamps.push_back(ts); });
    PaddedNV12 a(small[0], 320, 240, 0), b(small[1], 320, 240, 16), c(large[0], 640, 480, 0);

    std::string log = Traced([&] {
        EXPECT_EQ(enc.Encode(&a.frame), 1);
        clock.AdvanceMs(40);
        EXPECT_EQ(enc.Encode(&b.frame), 1);
    });
    // Two pictures of one size share one context, although their rows are padded differently.
    EXPECT_EQ(Count(log, "CTX Created OK"), 1);
    EXPECT_EQ(enc.GetConfig().rc_target_bitrate, 512u);
    EXPECT_EQ(enc.GetConfig().kf_max_dist, 300u);
    clock.AdvanceMs(40);
    log = Traced([&] { EXPECT_EQ(enc.Encode(&c.frame), 1); });
    EXPECT_EQ(Count(log, "CTX Created OK"), 1);
    // The larger picture brings its own rate and key frame distance; the constructor's 512 no
    // longer applies.
    EXPECT_EQ(enc.GetConfig().rc_target_bitrate, 2000u);
    EXPECT_EQ(enc.GetConfig().kf_max_dist, 1000u);
    EXPECT_EQ(enc.GetWidth(), 640);
    // Timestamps count from the first picture of a context, so the third starts again at 0
    // although the clock has moved on 80 ms.
    EXPECT_EQ(stamps, (std::vector<uint32_t>{0, 40, 0}));

    // A new rate takes effect at the next Encode, in the existing context; setting the same rate
    // again must change nothing.
    enc.SetBitrate(700);
    log = Traced([&] { EXPECT_EQ(enc.Encode(&c.frame), 1); });
    EXPECT_EQ(Count(log, "Changed Codec bitrate Level to 700"), 1);
    EXPECT_EQ(Count(log, "CTX Created OK"), 0);
    EXPECT_EQ(enc.GetConfig().rc_target_bitrate, 700u);
    enc.SetBitrate(700);
    log = Traced([&] { EXPECT_EQ(enc.Encode(&c.frame), 1); });
    EXPECT_EQ(Count(log, "Changed Codec bitrate"), 0);
    SetCurrentClock(&SystemClock());
}

TEST(VideoEncoderVPX, RefusesRecordsItCannotRead)
{
    Bytes y(64 * 48, 100), uv(64 * 24, 128);
    struct Case {
        const char* what;
        int planes, yRow, uvRow, yHeight;
    };
    // Each case breaks one condition of a 64x48 picture, which needs 64 bytes in a luma row and 32
    // pairs, again 64 bytes, in a chroma row.
    const Case cases[] = {
        {"one plane", 1, 64, 64, 48},
        {"luma rows narrower than the width", 2, 63, 64, 48},
        {"chroma rows narrower than the pairs", 2, 64, 62, 48},
        {"luma plane shorter than the height", 2, 64, 64, 40},
    };
    for (const Case& c : cases) {
        CVideoEncoderVPX enc(256);
        int frames = 0;
        enc.SetFrameSink([&](const uint8_t*, size_t, int, uint32_t) { ++frames; });
        CameraFrame f;
        f.width = 64;
        f.height = 48;
        f.planeCount = c.planes;
        f.planes[0] = y.data();
        f.planes[1] = c.planes > 1 ? uv.data() : nullptr;
        f.bytesPerRow[0] = c.yRow;
        f.bytesPerRow[1] = c.uvRow;
        f.planeHeights[0] = c.yHeight;
        EXPECT_EQ(enc.Encode(&f), 0) << c.what;
        EXPECT_EQ(frames, 0) << c.what;
        EXPECT_EQ(enc.GetFrameNumber(), 0) << c.what;
    }
    EXPECT_EQ(CVideoEncoder::KbpsForLevel(3), 448);
}

// Our Opus packets of a 440 Hz tone decode, with libopus, to 440 Hz.
TEST(OpusEncoder, ToneSurvivesEncoding)
{
    COpusEncoder enc;
    ASSERT_TRUE(enc.IsOpen());
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
    ASSERT_TRUE(dec);
    std::vector<int16_t> out;
    for (int frame = 0; frame < 50; ++frame) {
        int16_t pcm[320];
        // The phase runs on across frames. 20 ms hold 8.8 cycles of 440 Hz, so starting each frame
        // at zero would put a jump at every boundary.
        for (int i = 0; i < 320; ++i)
            pcm[i] = int16_t(12000 * std::sin(2 * M_PI * 440 * (frame * 320 + i) / 16000.0));
        uint8_t packet[6400];
        const int n = enc.Encode(pcm, 320, packet, sizeof packet);
        ASSERT_GT(n, 0);
        int16_t decoded[320];
        ASSERT_EQ(opus_decode(dec, packet, n, decoded, 320, 0), 320);
        out.insert(out.end(), decoded, decoded + 320);
    }
    opus_decoder_destroy(dec);
    // Frequency from the zero crossings of the last second but the first 200 ms.
    int crossings = 0;
    const size_t from = 3200;
    for (size_t i = from + 1; i < out.size(); ++i)
        crossings += (out[i - 1] < 0) != (out[i] < 0);
    const double seconds = double(out.size() - from) / 16000.0;
    // A cycle crosses zero twice: 12800 samples are 0.8 s, where 440 Hz gives 704 crossings. The
    // tolerance of 5 Hz is 8 crossings.
    EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 5.0);
    int peak = 0;
    for (size_t i = from; i < out.size(); ++i)
        peak = std::max(peak, std::abs(int(out[i])));
    // Half the input's amplitude, so a nearly silent output with the right pitch still fails.
    EXPECT_GT(peak, 6000);
    EXPECT_EQ(enc.Encode(nullptr, 320, nullptr, 0), 0);
}

TEST(ImageBuffer, OwnsACopy)
{
    Bytes src = {1, 2, 3};
    CImageBuffer b(src.data(), 3);
    src[0] = 9;
    ASSERT_EQ(b.GetLength(), 3u);
    EXPECT_EQ(b.GetData()[0], 1);
    // Length 0 gives a null pointer even though the source pointer is valid.
    CImageBuffer empty(src.data(), 0);
    EXPECT_EQ(empty.GetData(), nullptr);
}
