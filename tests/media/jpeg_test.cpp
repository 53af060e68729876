#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Budgets.h"
#include "graphics/DIBDC32.h"
#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDIB.h"
#include "media/JPEGDecode.h"
#include "media/JPEGHeaders.h"
#include "media/RtpJpeg.h"
#include "media_test_util.h"
#include "../trace_capture.h"

using mediatest::Bytes;

namespace {

// The segment that starts at the n-th occurrence of marker FF m in a JPEG file, whole.
Bytes Segment(const Bytes& jpeg, uint8_t m, int n = 0)
{
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        if (jpeg[i] != 0xff)
            return {};
        const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == m && n-- == 0)
            return Bytes(jpeg.begin() + long(i), jpeg.begin() + long(i + 2 + len));
        if (jpeg[i + 1] == 0xda)
            return {};
        i += 2 + len;
    }
    return {};
}

// Frames a builder hands out for the packets, plus the last one, flushed by a new first fragment.
std::vector<Bytes> Rebuild(const std::vector<Bytes>& packets)
{
    CJPEGFrameBuilder b;
    std::vector<Bytes> frames;
    auto add = [&](const Bytes& p) {
        const uint8_t* f = nullptr;
        size_t n = 0;
        if (b.AddPacket(p.data(), p.size(), &f, &n))
            frames.emplace_back(f, f + n);
    };
    uint16_t last = 0;
    for (const Bytes& p : packets) {
        add(p);
        last = uint16_t(p[2] << 8 | p[3]);
    }
    Bytes flush = packets.front();  // a first fragment, tables included
    ++last;
    flush[2] = uint8_t(last >> 8);
    flush[3] = uint8_t(last);
    add(flush);
    return frames;
}

// RGB rows of a CRGBBuf without its padding.
// The image's R, G, B bytes, row after row; the fourth byte of each pixel must be 0xFF, and
// the columns past the width opaque black.
Bytes Unpadded(const CRGBBuf& b)
{
    Bytes out;
    EXPECT_EQ(b.GetBytesPerPixel(), 4);
    for (int y = 0; y < b.GetHeight(); ++y) {
        for (int x = 0; x < b.GetStride(); ++x) {
            const uint8_t* p = b.GetPixel(x, y);
            EXPECT_EQ(p[3], 0xff) << x << "," << y;
            if (x < b.GetWidth())
                out.insert(out.end(), p, p + 3);
            else
                EXPECT_EQ(p[0] | p[1] | p[2], 0) << "padding at " << x << "," << y;
        }
    }
    return out;
}

Bytes DibRGB(CDIBDC32* img)
{
    Bytes out;
    CKTDibDC* d = img->GetBitmap();
    for (int y = 0; y < d->GetHeight(); ++y) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(d->GetBits() + int64_t(y) * d->GetRowPitch());
        for (int x = 0; x < d->GetLogicalWidth(); ++x)
            out.insert(out.end(), row + 4 * x, row + 4 * x + 3);
    }
    return out;
}

// djpeg's RGB (grayscale expanded) of a JPEG file.
Bytes DjpegRGB(const ScratchDir& dir, const Bytes& jpeg, int* w = nullptr, int* h = nullptr)
{
    mediatest::WriteFile(dir.File("in.jpg"), jpeg);
    EXPECT_TRUE(mediatest::Run("djpeg -pnm -outfile " + dir.File("out.pnm") + " " + dir.File("in.jpg")));
    mediatest::Pnm p = mediatest::ReadPnm(mediatest::ReadFile(dir.File("out.pnm")));
    if (w)
        *w = p.width;
    if (h)
        *h = p.height;
    if (p.channels == 3)
        return p.pixels;
    Bytes rgb;
    for (uint8_t g : p.pixels)
        rgb.insert(rgb.end(), {g, g, g});
    return rgb;
}

Bytes Cjpeg(const ScratchDir& dir, int w, int h, const std::string& options)
{
    mediatest::WriteFile(dir.File("in.ppm"), mediatest::MakePPM(w, h));
    EXPECT_TRUE(mediatest::Run("cjpeg " + options + " -outfile " + dir.File("c.jpg") + " " + dir.File("in.ppm")));
    return mediatest::ReadFile(dir.File("c.jpg"));
}

}  // namespace

TEST(JPEGTables, FactorScalesStandardTables)
{
    uint8_t l50[64], c50[64], l[64], c[64], l2[64], c2[64];
    MakeTables(50, l50, c50);
    // Zigzag order: the first luma entries are 16 11 12 14 12 10.
    EXPECT_EQ(std::vector<int>(l50, l50 + 6), (std::vector<int>{16, 11, 12, 14, 12, 10}));
    EXPECT_EQ(c50[0], 17);
    EXPECT_EQ(c50[63], 99);

    // Q 0 is Q 1: scale 5000, every entry clamped to 255 but the smallest.
    MakeTables(0, l, c);
    MakeTables(1, l2, c2);
    EXPECT_EQ(0, std::memcmp(l, l2, 64));
    EXPECT_EQ(0, std::memcmp(c, c2, 64));
    EXPECT_EQ(l[0], 255);
    // Q 99 and 100 share scale 2: (16 * 2 + 50) / 100 = 0 becomes 1.
    MakeTables(99, l, c);
    MakeTables(100, l2, c2);
    EXPECT_EQ(0, std::memcmp(l, l2, 64));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(l[i], std::max(1, (l50[i] * 2 + 50) / 100));
}

TEST(JPEGHeaders, LengthsAndLeadingMarkers)
{
    uint8_t l[64], c[64], buf[kJPEGHeaderSizeWithDRI];
    MakeTables(50, l, c);
    EXPECT_EQ(MakeHeaders(buf, 1, 80, 60, l, c, 0), kJPEGHeaderSize);
    EXPECT_EQ(std::vector<int>(buf, buf + 4), (std::vector<int>{0xff, 0xd8, 0xff, 0xe0}));
    Bytes h(buf, buf + kJPEGHeaderSize);
    int w = 0, ht = 0;
    EXPECT_EQ(CJPEGScanner::GetSize(h.data(), h.size(), &w, &ht), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(ht, 480);
    EXPECT_EQ(Segment(h, 0xc0)[11], 0x22);  // luma sampling of type 1
    EXPECT_EQ(MakeHeaders(buf, 0, 80, 60, l, c, 4), kJPEGHeaderSizeWithDRI);
    Bytes h0(buf, buf + kJPEGHeaderSizeWithDRI);
    EXPECT_EQ(Segment(h0, 0xdd), (Bytes{0xff, 0xdd, 0, 4, 0, 4}));
    EXPECT_EQ(Segment(h0, 0xc0)[11], 0x21);
}

// cjpeg at quality 50 writes the standard quantization and Huffman tables: ours must match.
TEST(JPEGHeaders, TablesMatchCjpeg)
{
    MEDIA_REQUIRE_TOOL("cjpeg");
    ScratchDir dir;
    const Bytes ref = Cjpeg(dir, 64, 64, "-quality 50 -sample 2x2");
    ASSERT_FALSE(ref.empty());
    uint8_t l[64], c[64], buf[kJPEGHeaderSizeWithDRI];
    MakeTables(50, l, c);
    Bytes ours(buf, buf + MakeHeaders(buf, 1, 8, 8, l, c, 0));
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(Segment(ours, 0xdb, n), Segment(ref, 0xdb, n)) << "DQT " << n;
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(Segment(ours, 0xc4, n), Segment(ref, 0xc4, n)) << "DHT " << n;
}

TEST(JPEGScanner, GetSizeReadsWithinTheData)
{
    struct Case {
        const char* what;
        Bytes data;
        int result, w, h;
    };
    const Bytes app0 = {0xff, 0xe0, 0, 4, 1, 2};
    auto sof = [](uint8_t m, int w, int h) {
        return Bytes{0xff, m, 0, 17, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 3};
    };
    auto cat = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Bytes soi = {0xff, 0xd8};
    const Case cases[] = {
        {"SOF0 after APP0", cat(cat(soi, app0), sof(0xc0, 640, 480)), 1, 640, 480},
        {"SOF1", cat(soi, sof(0xc1, 8192, 1)), 1, 8192, 1},
        {"junk before markers", cat(Bytes{1, 2, 3}, sof(0xc0, 16, 8)), 1, 16, 8},
        {"zero width", cat(soi, sof(0xc0, 0, 480)), 0, 0, 0},
        {"side above 8192", cat(soi, sof(0xc0, 8193, 480)), 0, 0, 0},
        {"SOF cut in its size", Bytes{0xff, 0xd8, 0xff, 0xc0, 0, 17, 8, 1, 0xe0, 2}, 0, 0, 0},
        {"segment longer than the data", Bytes{0xff, 0xd8, 0xff, 0xe0, 0xff, 0xff, 1}, 0, 0, 0},
        {"lone FF", Bytes{0xff}, 0, 0, 0},
        {"empty", Bytes{}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int w = -1, h = -1;
        EXPECT_EQ(CJPEGScanner::GetSize(c.data.data(), c.data.size(), &w, &h), c.result) << c.what;
        if (c.result) {
            EXPECT_EQ(w, c.w) << c.what;
            EXPECT_EQ(h, c.h) << c.what;
        }
    }
}

// A cjpeg image cut into Q-50 payloads comes back as an image that decodes as djpeg decodes
// the original, for both sampling types and with restart markers (type 65).
TEST(RtpJpeg, CjpegFrameRebuiltFromPayloads)
{
    MEDIA_REQUIRE_TOOL("cjpeg");
    MEDIA_REQUIRE_TOOL("djpeg");
    struct Case {
        int type;
        const char* options;
        int restart;  // interval in MCUs of the DRI segment cjpeg writes
    };
    // -restart 1: a restart marker every MCU row, 20 MCUs of 16 x 16 at 320 wide.
    for (const Case c : {Case{1, "-sample 2x2", 0}, Case{0, "-sample 2x1", 0}, Case{65, "-sample 2x2 -restart 1", 20}}) {
        SCOPED_TRACE(c.options);
        ScratchDir dir;
        const Bytes ref = Cjpeg(dir, 320, 240, std::string("-quality 50 ") + c.options);
        if (c.restart) {
            const Bytes dri = Segment(ref, 0xdd);
            ASSERT_EQ(dri.size(), 6u);
            ASSERT_EQ(dri[4] << 8 | dri[5], c.restart);
        }
        const auto packets =
            mediatest::Packetize(mediatest::ScanData(ref), c.type, 50, 320, 240, 65530, 1000, c.restart);
        ASSERT_GT(packets.size(), 2u);
        const auto frames = Rebuild(packets);
        ASSERT_EQ(frames.size(), 1u);
        int w = 0, h = 0;
        ASSERT_EQ(CJPEGScanner::GetSize(frames[0].data(), frames[0].size(), &w, &h), 1);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        CMacJPEGDecoder dec;
        std::unique_ptr<CRGBBuf> rgb(dec.DecodeRGB(frames[0].data(), int(frames[0].size()), 0, 0));
        ASSERT_TRUE(rgb);
        EXPECT_EQ(Unpadded(*rgb), DjpegRGB(dir, ref));
    }
}

TEST(RtpJpeg, FrameWithAGapOrOutsideTheBufferIsNotHandedOut)
{
    MEDIA_REQUIRE_TOOL("cjpeg");
    ScratchDir dir;
    const auto packets = mediatest::Packetize(mediatest::ScanData(Cjpeg(dir, 320, 240, "-quality 50")), 1, 50, 320, 240, 100, 500);
    ASSERT_GT(packets.size(), 3u);
    auto gap = packets;
    gap.erase(gap.begin() + 1);
    EXPECT_TRUE(Rebuild(gap).empty());
    auto far = packets;
    far[1][13] = 0x04;  // fragment offset 0x04xxxx: past the 256000-byte buffer
    EXPECT_TRUE(Rebuild(far).empty());
    // Payloads too short for their headers, or of another type, are dropped.
    for (size_t cut : {12u, 15u, 19u}) {
        auto shortp = packets;
        shortp[1].resize(cut);
        EXPECT_TRUE(Rebuild(shortp).empty()) << cut;
    }
}

// ffmpeg's own MJPEG packetizer (Q 255, tables in the first packet) fed from JPEG files: each
// rebuilt frame decodes as djpeg decodes the file it came from.
TEST(RtpJpeg, FfmpegPacketsRebuildTheirImages)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    MEDIA_REQUIRE_TOOL("djpeg");
    ScratchDir dir;
    ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 3 "
                               "-c:v mjpeg -huffman default -pix_fmt yuvj420p -q:v 4 -f image2 " +
                               dir.File("f%d.jpg")));
    ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -loglevel error -i " + dir.File("f%d.jpg") +
                               " -c:v copy -f mjpeg " + dir.File("all.mjpeg")));
    const auto packets = mediatest::CaptureFfmpegRtp("-re -f mjpeg -i " + dir.File("all.mjpeg") + " -c:v copy -f rtp",
                                                     "?pkt_size=600");
    ASSERT_GT(packets.size(), 3u);
    EXPECT_EQ(packets[0][1] & 0x7f, 26);
    EXPECT_EQ(packets[0][12 + 5], 255);  // Q
    const auto frames = Rebuild(packets);
    ASSERT_EQ(frames.size(), 3u);
    CMacJPEGDecoder dec;
    for (int i = 0; i < 3; ++i) {
        const Bytes original = mediatest::ReadFile(dir.File("f" + std::to_string(i + 1) + ".jpg"));
        std::unique_ptr<CRGBBuf> rgb(dec.DecodeRGB(frames[i].data(), int(frames[i].size()), 0, 0));
        ASSERT_TRUE(rgb) << i;
        EXPECT_EQ(Unpadded(*rgb), DjpegRGB(dir, original)) << i;
    }
}

// Odd widths and grayscale through both decoders, against djpeg.
TEST(JPEGDecode, BothDecodersMatchDjpeg)
{
    MEDIA_REQUIRE_TOOL("cjpeg");
    MEDIA_REQUIRE_TOOL("djpeg");
    struct Case {
        int w, h;
        const char* options;
    };
    for (const Case c : {Case{642, 35, "-quality 80"}, Case{33, 17, "-quality 90 -sample 1x1"},
                         Case{101, 40, "-grayscale"}}) {
        SCOPED_TRACE(std::to_string(c.w) + " " + c.options);
        ScratchDir dir;
        const Bytes jpeg = Cjpeg(dir, c.w, c.h, c.options);
        int dw = 0, dh = 0;
        const Bytes want = DjpegRGB(dir, jpeg, &dw, &dh);
        ASSERT_EQ(dw, c.w);

        CMacJPEGDecoder dec;
        EXPECT_EQ(dec.GetKind(), kDecoderRGB);
        std::unique_ptr<CRGBBuf> rgb(dec.DecodeRGB(jpeg.data(), int(jpeg.size()), 0, 0));
        ASSERT_TRUE(rgb);
        EXPECT_EQ(rgb->GetWidth(), c.w);
        EXPECT_EQ(rgb->GetStride(), (c.w + 3) & ~3);
        EXPECT_EQ(rgb->GetHeight(), c.h);
        EXPECT_EQ(Unpadded(*rgb), want);

        CDIBDC32* img = DecodeJPEGToDIB(jpeg.data(), int(jpeg.size()));
        ASSERT_TRUE(img);
        EXPECT_EQ(img->GetRefCount(), 1);
        EXPECT_EQ(img->GetBitmap()->GetLogicalWidth(), c.w);
        EXPECT_EQ(DibRGB(img), want);
        EXPECT_EQ(img->GetBitmap()->GetBits()[0] >> 24, 0xffu);  // opaque
        img->Release();
    }
}

TEST(JPEGDecode, BadDataGivesNullOrAnImageButNeverCrashes)
{
    MEDIA_REQUIRE_TOOL("cjpeg");
    ScratchDir dir;
    const Bytes jpeg = Cjpeg(dir, 64, 48, "-quality 75");
    struct Case {
        const char* what;
        Bytes data;
        bool null;  // refused outright
    };
    Bytes wide = jpeg;  // SOF0 width 9000
    Bytes sof = Segment(jpeg, 0xc0);
    const size_t at = size_t(std::search(wide.begin(), wide.end(), sof.begin(), sof.end()) - wide.begin());
    wide[at + 7] = 9000 >> 8;
    wide[at + 8] = 9000 & 0xff;
    Bytes cmyk_like = jpeg;
    cmyk_like[at + 9] = 2;  // two components: no colour conversion fits
    const Case cases[] = {
        {"empty", {}, true},
        {"SOI only", Bytes(jpeg.begin(), jpeg.begin() + 2), true},
        {"cut in the tables", Bytes(jpeg.begin(), jpeg.begin() + 100), true},
        {"side above 8192", wide, true},
        {"bad component count", cmyk_like, true},
        {"cut in the scan", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 3 / 4)), false},
        {"garbage", Bytes(500, 0x5a), true},
    };
    CMacJPEGDecoder dec;
    for (const Case& c : cases) {
        std::unique_ptr<CRGBBuf> rgb(dec.DecodeRGB(c.data.data(), int(c.data.size()), 0, 0));
        CDIBDC32* img = DecodeJPEGToDIB(c.data.data(), int(c.data.size()));
        if (c.null) {
            EXPECT_FALSE(rgb) << c.what;
            EXPECT_FALSE(img) << c.what;
        }
        if (img)
            img->Release();
    }
    EXPECT_FALSE(DecodeJPEGToDIB(nullptr, 10));
}

namespace {

// A cjpeg picture of 16 x 16 whose frame header (SOF0 or SOF2) claims side x side: what the
// decoders allocate for it is set by the header, and its scans end early.
Bytes CjpegClaiming(const ScratchDir& dir, int side, const std::string& options)
{
    Bytes jpeg = Cjpeg(dir, 16, 16, options);
    size_t sof = 0;
    for (size_t i = 2; i + 9 < jpeg.size() && !sof; ++i)
        if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2))
            sof = i;
    EXPECT_GT(sof, 0u);
    // FF Cn, length, precision, height, width.
    for (size_t k : {sof + 5, sof + 7}) {
        jpeg[k] = uint8_t(side >> 8);
        jpeg[k + 1] = uint8_t(side);
    }
    return jpeg;
}

}  // namespace

// libjpeg's own memory is bounded: a progressive image keeps the coefficients of the whole
// picture, so one whose frame header claims 8192 x 8192 at full colour resolution (384 MiB of
// them) is refused before its scans are read, while a 4:2:0 one of 8192 x 8192 (192 MiB)
// decodes. The size probe reads the header's sides without decoding.
TEST(JPEGDecode, AProgressiveImagePastTheLibrarysMemoryIsRefused)
{
    MEDIA_REQUIRE_TOOL("cjpeg");
    struct Case {
        const char* options;
        int side;
        bool decodes;
    };
    for (const Case c : {Case{"-progressive -sample 1x1", 8192, false}, Case{"-progressive", 8192, true}}) {
        SCOPED_TRACE(c.options);
        ScratchDir dir;
        const Bytes jpeg = CjpegClaiming(dir, c.side, c.options);
        int w = 0, h = 0;
        ASSERT_EQ(1, JPEGPictureSize(jpeg.data(), int(jpeg.size()), &w, &h));
        EXPECT_EQ(c.side, w);
        EXPECT_EQ(c.side, h);
        CDIBDC32* img = DecodeJPEGToDIB(jpeg.data(), int(jpeg.size()));
        EXPECT_EQ(c.decodes, img != nullptr);
        if (img)
            img->Release();
    }
}

namespace {

// Coefficients libjpeg keeps for a picture read in several scans: every 8 x 8 block of each
// component, 64 of 2 bytes, the component's blocks rounded up to whole MCUs.
int64_t Coefficients(int64_t w, int64_t h, int hMax, int vMax, const std::vector<std::pair<int, int>>& sampling)
{
    int64_t bytes = 0;
    for (const auto& [hs, vs] : sampling) {
        const int64_t across = (w * hs + 8 * hMax - 1) / (8 * hMax), down = (h * vs + 8 * vMax - 1) / (8 * vMax);
        bytes += (across + hs - 1) / hs * hs * ((down + vs - 1) / vs * vs) * 128;
    }
    return bytes;
}

}  // namespace

// TurboJPEG's memory for the pictures it decodes is bounded as libjpeg's is: the header says
// what a picture read in several scans (progressive, or each component in a scan of its own)
// keeps of its coefficients, and one that would pass the bound is refused before it is decoded,
// with a trace line; a single-scan picture keeps none. An 8192 x 8192 picture at full colour
// resolution (384 MiB of them) is refused at the README's bound, a 4:2:0 one fits.
TEST(JPEGDecode, TurboJPEGsMemoryForPicturesInSeveralScansIsBounded)
{
    MEDIA_REQUIRE_TOOL("cjpeg");
    MEDIA_REQUIRE_TOOL("djpeg");
    ScratchDir dir;
    mediatest::WriteFile(dir.File("apart.scans"), Bytes{'0', ';', '\n', '1', ';', '\n', '2', ';', '\n'});
    CJPEGWorkBudget& budget = CJPEGWorkBudget::Shared();
    ASSERT_EQ(budget.GetByteBudget(), budgets::kTurboJPEGWorkBytes);
    ASSERT_EQ(budget.Held(), 0);

    // At the bound's size: the claims of the header, probed without decoding.
    struct Claim {
        const char* options;
        int64_t coefficients;
    } claims[] = {
        {"-progressive -sample 1x1", Coefficients(8192, 8192, 1, 1, {{1, 1}, {1, 1}, {1, 1}})},
        {"-progressive", Coefficients(8192, 8192, 2, 2, {{2, 2}, {1, 1}, {1, 1}})},
        {"-sample 1x1", 0},
    };
    for (const Claim& c : claims) {
        SCOPED_TRACE(c.options);
        const Bytes jpeg = CjpegClaiming(dir, 8192, c.options);
        int w = 0, h = 0;
        int64_t coefficients = -1;
        ASSERT_EQ(1, JPEGPictureSize(jpeg.data(), int(jpeg.size()), &w, &h, &coefficients));
        EXPECT_EQ(coefficients, c.coefficients);
    }
    EXPECT_GT(claims[0].coefficients, budget.GetByteBudget());
    EXPECT_LE(claims[1].coefficients, budget.GetByteBudget());
    CMacJPEGDecoder dec;
    const Bytes full = CjpegClaiming(dir, 8192, "-progressive -sample 1x1");
    std::unique_ptr<CRGBBuf> refused;
    std::string trace = Traced([&] { refused.reset(dec.DecodeRGB(full.data(), int(full.size()), 0, 0)); });
    EXPECT_FALSE(refused);
    EXPECT_NE(trace.find("JPEG picture of 8192 x 8192 read in several scans needs 402653184 bytes of TurboJPEG's "
                         "memory of 226492416 (0 in use): not decoded"),
              std::string::npos)
        << trace;
    EXPECT_EQ(budget.Held(), 0);

    // Real pictures at a bound of exactly their coefficients decode as djpeg does; a byte less
    // refuses them. A single scan needs no room.
    struct Case {
        const char* options;
        int w, h;
        int64_t coefficients;
    } cases[] = {
        {"-progressive -sample 1x1", 333, 201, Coefficients(333, 201, 1, 1, {{1, 1}, {1, 1}, {1, 1}})},
        {"-progressive -sample 2x1", 333, 201, Coefficients(333, 201, 2, 1, {{2, 1}, {1, 1}, {1, 1}})},
        {"-progressive -grayscale", 333, 201, Coefficients(333, 201, 1, 1, {{1, 1}})},
        {"-scans apart.scans", 333, 201, Coefficients(333, 201, 2, 2, {{2, 2}, {1, 1}, {1, 1}})},
        {"-quality 80", 333, 201, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        mediatest::WriteFile(dir.File("in.ppm"), mediatest::MakePPM(c.w, c.h));
        ASSERT_TRUE(mediatest::Run("cd " + dir.File("") + " && cjpeg " + c.options + " -outfile c.jpg in.ppm"));
        const Bytes jpeg = mediatest::ReadFile(dir.File("c.jpg"));
        const Bytes want = DjpegRGB(dir, jpeg);
        budget.SetByteBudget(c.coefficients);
        std::unique_ptr<CRGBBuf> rgb(dec.DecodeRGB(jpeg.data(), int(jpeg.size()), 0, 0));
        ASSERT_TRUE(rgb);
        EXPECT_EQ(Unpadded(*rgb), want);
        EXPECT_EQ(budget.Held(), 0);
        if (c.coefficients > 0) {
            budget.SetByteBudget(c.coefficients - 1);
            trace = Traced([&] { rgb.reset(dec.DecodeRGB(jpeg.data(), int(jpeg.size()), 0, 0)); });
            EXPECT_FALSE(rgb);
            EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1) << trace;
        }
    }
    budget.SetByteBudget(budgets::kTurboJPEGWorkBytes);
}

// The bound is one for every decoder and thread: what a decode on another thread holds is not
// there for this one, and comes back when it ends. Two threads decoding at once never leave
// any of it held.
TEST(JPEGDecode, TheJPEGDecodersMemoryIsSharedByEveryDecode)
{
    MEDIA_REQUIRE_TOOL("cjpeg");
    ScratchDir dir;
    const Bytes jpeg = Cjpeg(dir, 333, 201, "-progressive -sample 1x1");
    const int64_t need = Coefficients(333, 201, 1, 1, {{1, 1}, {1, 1}, {1, 1}});
    CJPEGWorkBudget& budget = CJPEGWorkBudget::Shared();
    budget.SetByteBudget(need);
    // Another decode holding a byte of it.
    ASSERT_TRUE(budget.Take(1));
    CMacJPEGDecoder one, other;
    std::unique_ptr<CRGBBuf> rgb(one.DecodeRGB(jpeg.data(), int(jpeg.size()), 0, 0));
    EXPECT_FALSE(rgb);
    rgb.reset(other.DecodeRGB(jpeg.data(), int(jpeg.size()), 0, 0));
    EXPECT_FALSE(rgb);
    // The plan pictures' decoder shares it too.
    std::unique_ptr<CDIBDC32> plan(DecodeJPEGToDIB(jpeg.data(), int(jpeg.size())));
    EXPECT_FALSE(plan);
    budget.Give(1);
    rgb.reset(one.DecodeRGB(jpeg.data(), int(jpeg.size()), 0, 0));
    EXPECT_TRUE(rgb);
    plan.reset(DecodeJPEGToDIB(jpeg.data(), int(jpeg.size())));
    EXPECT_TRUE(plan);
    EXPECT_EQ(budget.Held(), 0);

    budget.SetByteBudget(need * 3 / 2);
    std::atomic<int> decoded{0};
    auto run = [&] {
        CMacJPEGDecoder dec;
        for (int i = 0; i < 20; ++i) {
            std::unique_ptr<CRGBBuf> b(dec.DecodeRGB(jpeg.data(), int(jpeg.size()), 0, 0));
            decoded += b != nullptr;
        }
    };
    auto runPlan = [&] {
        for (int i = 0; i < 20; ++i) {
            std::unique_ptr<CDIBDC32> d(DecodeJPEGToDIB(jpeg.data(), int(jpeg.size())));
            decoded += d != nullptr;
        }
    };
    std::thread a(run), b(run), c(runPlan);
    a.join();
    b.join();
    c.join();
    EXPECT_GT(decoded, 0);
    EXPECT_EQ(budget.Held(), 0);
    budget.SetByteBudget(budgets::kTurboJPEGWorkBytes);
}
