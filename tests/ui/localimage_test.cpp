// The local image surface: images, primitives and H.264 pushed as content, made by ffmpeg and
// compared with ffmpeg's or libjpeg's own decoding; the resource cache round trip across a
// restart; chunked JPEG under hostile headers; the fps cap on a stepped clock; aspect fitting;
// relayed content through the fake relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../link/FakeRelay.h"
#include "../trace_capture.h"
#include "camera_test_util.h"
#include "fake_surface_host.h"
#include "foundation/scratch_dir.h"
#include "graphics/gl/DecoderBudget.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/H264Decoder.h"
#include "ui/ResourceManager.h"
#include "ui/SessionMessageIds.h"
#include "ui/UiClock.h"
#include "ui/camera/SurfImageLocal.h"

namespace {

using namespace camera_test;

using Bytes = std::vector<uint8_t>;

// Make gives this id to the surfaces it creates. SentSize looks for it in size reports and the
// relay test addresses its content to it, so a test that needs a second surface apart changes m_id
// afterwards or creates that surface with another id.
constexpr int kSid = 7;
constexpr uint32_t kStyleFitAspect = 0x20000;
constexpr uint32_t kStyleReportJPEGSize = 0x800000;

Bytes ReadFile(const std::string& path)
{
    // A file that cannot be opened yields an empty vector, which the callers treat as a failed
    // encode.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ffmpeg run on a lavfi source into a file of the scratch directory; its bytes.
Bytes Ffmpeg(const ScratchDir& dir, const std::string& input, const std::string& args, const std::string& name)
{
    const std::string out = dir.Path() + "/" + name;
    // The input stands in single quotes because filter strings hold characters such as commas and
    // colons; a quote inside it would end the argument. The timeout keeps a stuck encoder from
    // hanging the suite.
    const std::string cmd = "timeout 60 ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + input + "' " + args +
                            " '" + out + "' 2>&1";
    // A missing program, a timeout and an encoding error all end in an empty result, so callers
    // check for that before they push anything.
    if (system(cmd.c_str()) != 0)
        return Bytes();
    return ReadFile(out);
}

// ffmpeg's decoding of an image or stream file: the last picture as RGBA or YUV 4:2:0 bytes.
Bytes FfmpegDecode(const std::string& path, const char* pixFmt, size_t pictureBytes)
{
    Bytes all = Run("timeout 60 ffmpeg -nostdin -loglevel error -i '" + path + "' -f rawvideo -pix_fmt " + pixFmt +
                    " - 2>/dev/null");
    if (all.size() < pictureBytes || pictureBytes == 0)
        return Bytes();
    // Counting back from the end selects the last picture: three 352 x 288 pictures in yuv420p are
    // 3 x 152064 bytes, and the final 152064 are returned.
    return Bytes(all.end() - long(pictureBytes), all.end());
}

// libjpeg's own decoding (djpeg) of a file: RGB rows.
bool Djpeg(const std::string& path, int w, int h, Bytes* rgb)
{
    const Bytes all = Run("timeout 30 djpeg -pnm '" + path + "' 2>/dev/null");
    // The whole header is compared, so a picture of another size or a grey one (P5) is refused.
    // For 157 x 89 it takes 14 bytes and the pixels 41919, so the output must be exactly 41933
    // bytes. The size test comes first so that memcmp cannot read past a short output.
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    if (all.size() != head.size() + size_t(w) * h * 3 || memcmp(all.data(), head.data(), head.size()) != 0)
        return false;
    rgb->assign(all.begin() + long(head.size()), all.end());
    return true;
}

// A 20125 content payload: int32 length, the bytes padded to 4, optionally a 16-byte id.
CKTMSG Content(const Bytes& payload, const uint8_t* storeId = nullptr)
{
    // The 32 extra bytes cover the length field (4), the padding (at most 3) and the id (16).
    CKTMSG m(0, SessionMsg::kUpdateContent, int(payload.size()) + 32);
    m.AddInt32(int(payload.size()));
    if (!payload.empty())
        m.AddBytes(payload.data(), int(payload.size()));
    // The length field is itself 4 bytes, so aligning the payload size is enough: 5 bytes get
    // three zeros, 8 get none. The length sent stays the unpadded one.
    for (size_t i = payload.size(); i % 4; ++i)
        m.AddByte(0);
    if (storeId)
        m.AddBytes(storeId, 16);
    m.Rewind();
    return m;
}

// Splits an Annex B stream at its access unit delimiters.
std::vector<Bytes> AccessUnits(const Bytes& s)
{
    std::vector<size_t> starts;
    // Looks for a four-byte start code followed by NAL type 9 in the low five bits. The encoder is
    // run with aud=1 so that each picture opens with such a unit; a stream without delimiters
    // gives an empty list, and bytes ahead of the first one are dropped.
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1 && (s[i + 4] & 0x1f) == 9)
            starts.push_back(i);
    std::vector<Bytes> out;
    // A unit runs up to the next delimiter, the last one to the end of the stream.
    for (size_t k = 0; k < starts.size(); ++k)
        out.emplace_back(s.begin() + long(starts[k]), k + 1 < starts.size() ? s.begin() + long(starts[k + 1]) : s.end());
    return out;
}

std::atomic<uint32_t> g_nowMs{100000};
// Splits the millisecond count into seconds and microseconds: 100020 becomes 100 s and 20000 us.
UiTime ManualNow() { return UiTime{g_nowMs / 1000, (g_nowMs % 1000) * 1000}; }
std::vector<unsigned> g_sleeps;
// Stands in for a real sleep: it records the request and moves the manual clock forward by it. The
// delay can then be read exactly from g_nowMs, and the test does not wait.
void AdvanceSleep(unsigned ms)
{
    g_sleeps.push_back(ms);
    g_nowMs += ms;
}

// Gives each test a 160 x 90 target, a host of the same size and a resource manager on its own
// scratch directory, so that cached pictures do not pass from one test to the next.
class LocalImage : public camera_test::HarnessSuite<160, 90> {
protected:
    void SetUp() override
    {
        HarnessSuite::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be looked for here before going on.
        if (HasFatalFailure())
            return;
        delete g_pResourceManager;
        g_pResourceManager = new CResourceManager(m_dir.Path().c_str());
    }
    void TearDown() override
    {
        delete g_pResourceManager;
        // The pointer is global and outlives the fixture, so it must not be left pointing at the
        // deleted manager.
        g_pResourceManager = nullptr;
    }

    // The cast is unchecked, so the type has to be one that creates a CSurfImageLocal; the tests
    // pass 3 or 43. The style is set before the host adopts the surface. A test that deletes the
    // surface itself first takes it out of the root with RemoveChild.
    CSurfImageLocal* Make(int w, int h, uint32_t style = 0, int type = 3)
    {
        auto* s = static_cast<CSurfImageLocal*>(CreateSurfOfType(m_host.Root(), type, kSid, CKTRect(0, 0, w, h),
                                                                 CKTRect(0, 0, w, h)));
        if (!s)
            return nullptr;
        s->m_style = style;
        m_host.Adopt(s);
        return s;
    }
    // Returns what UpdateContent returns. A result of 1 does not mean that the picture changed:
    // broken or unknown content gives 1 too, so tests look at the render object or the pixels as
    // well.
    int Push(CSurfImageLocal* s, int flags, const Bytes& payload, const uint8_t* storeId = nullptr)
    {
        CKTMSG m = Content(payload, storeId);
        CKTMSGReader r = m.Reader();
        return s->UpdateContent(flags, &r);
    }
    void DrawSurf(CSurfImageLocal* s, int alpha = 255)
    {
        // Opaque black underneath makes unpainted pixels read 0, 0, 0 and lets premultiplied
        // colours appear with their own values.
        s_h->Clear(0xff000000u);
        float mvp[16];
        s_h->PixelMatrix(mvp);
        ClipStack clip;
        SurfDrawContext dc;
        s->DrawContent(alpha, clip, mvp, dc);
    }
    Rgb At(int x, int y) { return ToRgb(s_h->Pixel(x, y)); }
    bool SentSize(int w, int h)
    {
        // Searches everything sent since the host was made, so a match may come from an earlier
        // push. Cases that share a surface need different sizes to tell their reports apart.
        for (const auto& m : m_host.SentOf(SessionMsg::kStreamSize))
            if (m.ints == std::vector<int>{0, kSid, w, h})
                return true;
        return false;
    }
    // Four quadrants: flat red, green and blue, and a pattern (so that the file is not tiny),
    // written as a PPM and encoded by libjpeg's cjpeg.
    Bytes QuadrantJPEG(int w, int h, const std::string& name)
    {
        const std::string ppm = m_dir.Path() + "/" + name + ".ppm";
        {
            // The inner scope closes the stream, and so writes out its buffer, before cjpeg opens
            // the file.
            std::ofstream f(ppm, std::ios::binary);
            f << "P6\n" << w << " " << h << "\n255\n";
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Integer halves put the borders at x = 78 and y = 44 for a 157 x 89 picture,
                    // well away from the quarter points that the tests sample.
                    const bool right = x >= w / 2, bottom = y >= h / 2;
                    uint8_t p[3] = {0, 0, 0};
                    if (!right && !bottom)
                        p[0] = 255;
                    else if (right && !bottom)
                        p[1] = 255;
                    else if (!right)
                        p[2] = 255;
                    else
                        p[0] = p[1] = p[2] = uint8_t((x * 7 + y * 13) & 0xff);
                    f.write(reinterpret_cast<const char*>(p), 3);
                }
        }
        const std::string out = m_dir.Path() + "/" + name;
        // Sampling 1x1 keeps chroma at full resolution, so colour does not bleed far across the
        // quadrant borders, and quality 95 keeps the flat areas close to the pure colours.
        const std::string cmd = "timeout 30 cjpeg -quality 95 -sample 1x1 -outfile '" + out + "' '" + ppm + "'";
        if (system(cmd.c_str()) != 0)
            return Bytes();
        return ReadFile(out);
    }

    // TearDown deletes the resource manager before the fixture's members are destroyed, so the
    // directory is still there while the manager exists.
    ScratchDir m_dir;
    CFakeSurfaceHost m_host{160, 90};
};

void ExpectNear(const Rgb& got, const Rgb& want, int tol, const char* what)
{
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
}

Rgb DjpegAt(const Bytes& rgb, int w, int x, int y)
{
    // Rows are packed without padding: at width 157 the pixel (39, 22) starts at byte (22 x 157 +
    // 39) x 3 = 10479.
    const uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
    return Rgb{p[0], p[1], p[2]};
}

TEST_F(LocalImage, JpegOfOddWidthThenHalfTurnThenUpright)
{
    // Neither side is a multiple of 4 or 8, so decoded rows may be wider than the picture.
    // Mistaking the padded width for the real one would show in the size report, in the last
    // column or as a slant.
    constexpr int w = 157, h = 89;
    const Bytes jpeg = QuadrantJPEG(w, h, "q.jpg");
    ASSERT_GT(jpeg.size(), 1024u) << "the surface ignores smaller JPEGs";
    Bytes ref;
    ASSERT_TRUE(Djpeg(m_dir.Path() + "/q.jpg", w, h, &ref));
    CSurfImageLocal* s = Make(w, h, kStyleReportJPEGSize);
    // The middle of each quadrant: (39, 22), (117, 22), (39, 66) and (117, 66). The last lies in
    // the pattern, which is why the reference is djpeg's output and not a fixed colour.
    const int pts[][2] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};

    ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingJPEG, jpeg), 1);
    EXPECT_TRUE(SentSize(w, h)) << "the picture's own width, not its padded rows'";
    DrawSurf(s);
    for (const auto& p : pts)
        ExpectNear(At(p[0], p[1]), DjpegAt(ref, w, p[0], p[1]), 6, "upright");
    // The rightmost column is the picture's, not padding.
    ExpectNear(At(w - 1, h / 4), DjpegAt(ref, w, w - 1, h / 4), 12, "last column");

    ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingJPEGHalfTurn, jpeg), 1);
    EXPECT_EQ(s->Orientation(), 2);
    DrawSurf(s);
    // A half turn mirrors both axes, so the source pixel (39, 22) is expected at (156 - 39, 88 -
    // 22) = (117, 66).
    for (const auto& p : pts)
        ExpectNear(At(w - 1 - p[0], h - 1 - p[1]), DjpegAt(ref, w, p[0], p[1]), 6, "turned");

    // The plain encoding must set the orientation back and not keep the turn of the picture
    // before.
    ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingJPEG, jpeg), 1);
    EXPECT_EQ(s->Orientation(), 0);
    DrawSurf(s);
    for (const auto& p : pts)
        ExpectNear(At(p[0], p[1]), DjpegAt(ref, w, p[0], p[1]), 6, "upright again");

    // A small or broken JPEG leaves the picture in place.
    const CRenderObject* before = s->GetRenderObject();
    // 1100 bytes pass the 1024-byte minimum, so this one fails for its damaged marker after the
    // start of image. The 600-byte one below falls under the minimum. The two pushes thus reach
    // different refusals.
    Bytes broken(jpeg.begin(), jpeg.begin() + 1100);
    broken[2] = 0;
    EXPECT_EQ(Push(s, CSurfImageLocal::kEncodingJPEG, broken), 1);
    EXPECT_EQ(Push(s, CSurfImageLocal::kEncodingJPEG, Bytes(jpeg.begin(), jpeg.begin() + 600)), 1);
    EXPECT_EQ(s->GetRenderObject(), before);
    DrawSurf(s);
    ExpectNear(At(pts[0][0], pts[0][1]), DjpegAt(ref, w, pts[0][0], pts[0][1]), 6, "kept");
}

// ffmpeg's RGBA decoding of an image file at (x, y), premultiplied as drawn over black.
Rgb FfmpegPremultiplied(const std::string& path, int w, int h, int x, int y)
{
    const Bytes rgba = FfmpegDecode(path, "rgba", size_t(w) * h * 4);
    // -100 is further from any channel value than the tolerances in use, so a failed decode fails
    // the comparison and cannot pass for black.
    if (rgba.empty())
        return Rgb{-100, -100, -100};
    const uint8_t* p = rgba.data() + (size_t(y) * w + x) * 4;
    // The shift divides by 256, not 255, so even an opaque 255 comes out as 255 x 255 >> 8 = 254.
    return Rgb{p[0] * p[3] >> 8, p[1] * p[3] >> 8, p[2] * p[3] >> 8};
}

TEST_F(LocalImage, PngLayoutsComeOutAsFfmpegDecodesThem)
{
    struct Case {
        const char* pixFmt;
        const char* colour;
    } cases[] = {
        {"rgba", "0xFF000080"},  // premultiplied: R 255 x 128 >> 8 = 127
        {"gray16be", "0x404040"}, {"ya16be", "0xC0C0C080"}, {"gray", "0x909090"}, {"ya8", "0x606060C0"},
        {"rgb24", "0x2080C0"},   {"rgb48be", "0x2080C0"},     {"rgba64be", "0x00FF0080"}, {"pal8", "0x10E030"},
        {"monob", "0xFFFFFF"},
    };
    // One surface takes all the layouts in turn, so each push also has to replace a picture of a
    // different layout.
    CSurfImageLocal* s = Make(16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixFmt);
        const std::string name = std::string(c.pixFmt) + ".png";
        // format=rgba carries the colour's alpha up to the encoder, which converts it to the
        // layout of the case. Whatever that conversion loses is lost in the reference as well,
        // since both sides decode the same file.
        const Bytes png = Ffmpeg(m_dir, std::string("color=c=") + c.colour + ":s=16x16,format=rgba",
                                 std::string("-frames:v 1 -pix_fmt ") + c.pixFmt, name);
        ASSERT_FALSE(png.empty());
        ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingPNG, png), 1);
        DrawSurf(s);
        ExpectNear(At(8, 8), FfmpegPremultiplied(m_dir.Path() + "/" + name, 16, 16, 8, 8), 1, c.pixFmt);
    }
    // The premultiplied red of the first case, as the controller expects it.
    const Bytes png = Ffmpeg(m_dir, "color=c=0xFF000080:s=16x16,format=rgba", "-frames:v 1 -pix_fmt rgba", "h.png");
    ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingPNG, png), 1);
    DrawSurf(s);
    // An exact check, because the loop's tolerance of 1 would also accept a rounded 128 where
    // truncation gives 127.
    EXPECT_EQ(At(8, 8).r, 127);
    // Not a PNG: nothing changes.
    const CRenderObject* before = s->GetRenderObject();
    // The first byte is that of a PNG signature and the second is not, so a check of the first
    // byte alone would be fooled.
    EXPECT_EQ(Push(s, CSurfImageLocal::kEncodingPNG, Bytes(100, 0x89)), 1);
    EXPECT_EQ(s->GetRenderObject(), before);
}

TEST_F(LocalImage, GifAndPrimitives)
{
    CSurfImageLocal* s = Make(16, 16);
    const Bytes gif = Ffmpeg(m_dir, "color=c=0x20C040:s=16x16", "-frames:v 1", "g.gif");
    ASSERT_FALSE(gif.empty());
    // The reference is read back from the file because a GIF palette need not hold the requested
    // colour exactly.
    const Rgb want = FfmpegPremultiplied(m_dir.Path() + "/g.gif", 16, 16, 8, 8);
    ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingGIF, gif), 1);
    DrawSurf(s);
    ExpectNear(At(8, 8), want, 1, "gif");

    // One filled rectangle (5, 4, 8 x 4) in pure blue replaces the picture.
    CKTMSG m(0, 0, 64);
    m.AddInt16(0);
    m.AddInt16(0);
    m.AddInt32(1);
    m.AddInt16(1);
    m.AddByte(0);
    m.AddByte(0);
    m.AddByte(255);
    m.AddInt32(255);
    m.AddInt32(1);
    m.AddInt16(5);
    m.AddInt16(4);
    m.AddInt16(8);
    m.AddInt16(4);
    CKTMSGReader r = m.Reader();
    // The message serves only to lay out the bytes; they are copied out here, and Push wraps them
    // in a new message with its own length and padding.
    Bytes prim(r.GetPayload(), r.GetPayload() + r.GetLength());
    ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingPrimitives, prim), 1);
    DrawSurf(s);
    // The rectangle covers x 5 to 12 and y 4 to 7, so (8, 6) is inside it and (8, 12) is below.
    ExpectNear(At(8, 6), {0, 0, 255}, 2, "inside the rectangle");
    ExpectNear(At(8, 12), {0, 0, 0}, 2, "outside: the picture is not drawn under primitives");

    // An image encoding drops the primitives.
    ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingGIF, gif), 1);
    DrawSurf(s);
    ExpectNear(At(8, 8), want, 1, "gif again");
}

TEST_F(LocalImage, H264AtBothDownscalesAndClear)
{
    // Without B pictures the decoding order is the display order, so pushing the three units in
    // turn ends on the last picture, the one FfmpegDecode returns.
    const Bytes es = Ffmpeg(m_dir, "color=c=0x2060C0:s=352x288:r=25",
                            "-frames:v 3 -c:v libx264 -bf 0 -x264-params aud=1 -pix_fmt yuv420p -f h264", "a.h264");
    const std::vector<Bytes> aus = AccessUnits(es);
    ASSERT_EQ(aus.size(), 3u);
    const Bytes yuv = FfmpegDecode(m_dir.Path() + "/a.h264", "yuv420p", 352 * 288 * 3 / 2);
    ASSERT_FALSE(yuv.empty());
    // The centre of the picture in all three planes. Chroma is 176 x 144, hence row 72 and column
    // 88; U starts after the 101376 luma bytes and V a quarter of that later, at 126720.
    const Rgb want = ShaderRGB(yuv[144 * 352 + 176], yuv[352 * 288 + 72 * 176 + 88], yuv[352 * 288 * 5 / 4 + 72 * 176 + 88]);
    struct Case {
        // The small encoding is expected at a quarter of each side: 352 / 4 = 88 and 288 / 4 = 72.
        // The surface is 88 x 72 in both cases, so (44, 36) is its centre either way.
        int encoding, w, h;
    } cases[] = {{CSurfImageLocal::kEncodingH264, 352, 288}, {CSurfImageLocal::kEncodingH264Small, 88, 72}};
    CSurfImageLocal* s = Make(88, 72);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        for (const Bytes& au : aus)
            ASSERT_EQ(Push(s, c.encoding, au), 1);
        // The surface has style 0, so H.264 sizes are reported without kStyleReportJPEGSize.
        EXPECT_TRUE(SentSize(c.w, c.h));
        int w = 0, h = 0;
        ASSERT_NE(s->GetRenderObject(), nullptr);
        s->GetRenderObject()->GetSize(w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        DrawSurf(s);
        ExpectNear(At(44, 36), want, 3, "h264");
    }

    // Clear: no object, nothing drawn; the next picture makes a new object.
    ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingClear, {}), 1);
    EXPECT_EQ(s->GetRenderObject(), nullptr);
    DrawSurf(s);
    ExpectNear(At(44, 36), {0, 0, 0}, 0, "cleared");
    // The units are sent from the first one again, as that is the key picture a decoder with no
    // earlier pictures can start from.
    for (const Bytes& au : aus)
        ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingH264, au), 1);
    EXPECT_NE(s->GetRenderObject(), nullptr);
    DrawSurf(s);
    ExpectNear(At(44, 36), want, 3, "after clear");
}

size_t Count(const std::string& text, const std::string& what)
{
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// At most kMaxDecoders local images hold an H.264 decoder: the next one's pictures are not
// decoded (it shows nothing, one trace line), until one of the others gives its decoder back:
// with a clear, a picture of another encoding, or its removal.
TEST_F(LocalImage, H264DecodersPastTheirBoundDecodeNothingUntilOneGoes)
{
    // One frame is one access unit, so the file can be pushed whole without AccessUnits.
    const Bytes es = Ffmpeg(m_dir, "color=c=0x2060C0:s=64x48:r=25",
                            "-frames:v 1 -c:v libx264 -bf 0 -x264-params aud=1 -pix_fmt yuv420p -f h264", "a.h264");
    ASSERT_FALSE(es.empty());
    const Bytes png = Ffmpeg(m_dir, "color=c=blue:s=8x8", "-frames:v 1 -pix_fmt rgb24", "b.png");
    ASSERT_FALSE(png.empty());
    // The surface leaves the tree and the window before it is deleted, so neither is left with a
    // pointer to it.
    const auto remove = [&](CSurfImageLocal* s) {
        m_host.Root()->RemoveChild(s);
        s->DetachFromWindow();
        delete s;
    };
    struct Case {
        const char* what;
        std::function<void(CSurfImageLocal*)> giveBack;
        bool removed = false;
    };
    const Case cases[] = {
        {"a clear", [&](CSurfImageLocal* s) { ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingClear, {}), 1); }},
        {"a PNG picture", [&](CSurfImageLocal* s) { ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingPNG, png), 1); }},
        {"its removal", remove, true},
    };
    const int n = CSurfImageLocal::kMaxDecoders + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count is shared by all surfaces. Zero here also shows that the removals ending the
        // previous round gave back every decoder.
        ASSERT_EQ(CSurfImageLocal::DecodersInUse(), 0);
        std::vector<CSurfImageLocal*> images;
        for (int i = 0; i < n; ++i) {
            images.push_back(m_host.Adopt(static_cast<CSurfImageLocal*>(
                CreateSurfOfType(m_host.Root(), 3, 100 + i, CKTRect(0, 0, 64, 48), CKTRect(0, 0, 64, 48)))));
            ASSERT_NE(images.back(), nullptr);
        }
        // The last image gets nothing yet; the others take up the whole bound.
        for (int i = 0; i + 1 < n; ++i)
            ASSERT_EQ(Push(images[size_t(i)], CSurfImageLocal::kEncodingH264, es), 1);
        EXPECT_EQ(CSurfImageLocal::DecodersInUse(), CSurfImageLocal::kMaxDecoders);
        CSurfImageLocal* last = images.back();
        const std::string trace = Traced([&] {
            ASSERT_EQ(Push(last, CSurfImageLocal::kEncodingH264, es), 1);
            // The second push shows that the refusal is traced once and not for each picture.
            ASSERT_EQ(Push(last, CSurfImageLocal::kEncodingH264, es), 1);
        });
        EXPECT_EQ(last->GetRenderObject(), nullptr);
        EXPECT_EQ(Count(trace, "H.264 decoders in use already"), 1u) << trace;
        EXPECT_EQ(CSurfImageLocal::DecodersInUse(), CSurfImageLocal::kMaxDecoders);
        for (int i = 0; i + 1 < n; ++i)
            EXPECT_NE(images[size_t(i)]->GetRenderObject(), nullptr) << i;

        c.giveBack(images[0]);
        // The same surface tries again, so an earlier refusal must not shut it out for good.
        ASSERT_EQ(Push(last, CSurfImageLocal::kEncodingH264, es), 1);
        EXPECT_NE(last->GetRenderObject(), nullptr) << "the decoder given back";
        EXPECT_EQ(CSurfImageLocal::DecodersInUse(), CSurfImageLocal::kMaxDecoders);
        // The removal case has already deleted images[0], so the clean-up starts at the second
        // image there.
        for (size_t i = c.removed ? 1 : 0; i < images.size(); ++i)
            remove(images[i]);
    }
}

// A local image whose H.264 stream would pass the decoder budget shows what a picture that
// cannot be decoded shows (nothing), with one trace line; once another image gives its room
// back, its next picture is decoded. The budget is never passed.
TEST_F(LocalImage, H264PastTheDecoderBudgetShowsNothingUntilRoomComes)
{
    const Bytes es = Ffmpeg(m_dir, "color=c=0x2060C0:s=352x288:r=25",
                            "-frames:v 1 -c:v libx264 -bf 0 -x264-params aud=1 -pix_fmt yuv420p -f h264", "a.h264");
    ASSERT_FALSE(es.empty());
    const Bytes yuv = FfmpegDecode(m_dir.Path() + "/a.h264", "yuv420p", 352 * 288 * 3 / 2);
    ASSERT_FALSE(yuv.empty());
    const Rgb want = ShaderRGB(yuv[144 * 352 + 176], yuv[352 * 288 + 72 * 176 + 88], yuv[352 * 288 * 5 / 4 + 72 * 176 + 88]);
    // Room for one image: FFmpeg's tables, one picture and the copies of the access unit, and
    // the render object's copy.
    const int64_t one = H264DecoderBytes::Tables(352, 288, false) + H264DecoderBytes::Picture(352, 288, 1, 8) +
                        H264DecoderBytes::Units(es.size()) + 2 * CYUVDIB::CopyBytes(352, 288);
    CDecoderBudget& budget = CDecoderBudget::Shared();
    // The budget is shared by the whole process. A destructor puts it back even when an ASSERT
    // returns early; otherwise later tests would run with room for one small image.
    struct Restore {
        ~Restore() { CDecoderBudget::Shared().SetByteBudget(CDecoderBudget::kByteBudget); }
    } restore;
    // The 1000 bytes to spare are far below a second picture, whose luma alone is 352 x 288 =
    // 101376 bytes, so b cannot fit while a holds its share.
    budget.SetByteBudget(one + 1000);
    CSurfImageLocal* a = Make(88, 72);
    CSurfImageLocal* b = m_host.Adopt(
        static_cast<CSurfImageLocal*>(CreateSurfOfType(m_host.Root(), 3, kSid + 1, CKTRect(0, 0, 88, 72), CKTRect(0, 0, 88, 72))));
    ASSERT_EQ(Push(a, CSurfImageLocal::kEncodingH264, es), 1);
    EXPECT_NE(a->GetRenderObject(), nullptr);
    // An exact match ties the sum above to what the decoder and render object really charge; a
    // change in what they hold has to be carried into that sum.
    EXPECT_EQ(budget.Held(), one);
    const std::string trace = Traced([&] {
        ASSERT_EQ(Push(b, CSurfImageLocal::kEncodingH264, es), 1);
        ASSERT_EQ(Push(b, CSurfImageLocal::kEncodingH264, es), 1);
    });
    EXPECT_EQ(b->GetRenderObject(), nullptr);
    EXPECT_LE(budget.Held(), budget.GetByteBudget());
    EXPECT_EQ(Count(trace, "decoder budget"), 1u) << trace;
    DrawSurf(b);
    ExpectNear(At(44, 36), {0, 0, 0}, 0, "refused");

    ASSERT_EQ(Push(a, CSurfImageLocal::kEncodingClear, {}), 1);
    // The sum includes the render object's copies, so the host collects released objects before b
    // asks for the room.
    m_host.CollectRenderObjects();
    ASSERT_EQ(Push(b, CSurfImageLocal::kEncodingH264, es), 1);
    ASSERT_NE(b->GetRenderObject(), nullptr);
    DrawSurf(b);
    ExpectNear(At(44, 36), want, 3, "after room came");
}

TEST_F(LocalImage, FpsCapSpacesFramesOnTheDeliveringThread)
{
    // The zerolatency tuning makes the encoder hold back no frames, and with no B pictures each
    // unit can be shown as soon as it is pushed.
    const Bytes es = Ffmpeg(m_dir, "color=c=gray:s=64x48:r=50",
                            "-frames:v 8 -c:v libx264 -bf 0 -tune zerolatency -x264-params aud=1 -f h264", "c.h264");
    const std::vector<Bytes> aus = AccessUnits(es);
    ASSERT_EQ(aus.size(), 8u);
    // The clock and the sleep hook are set together: the surface measures time on the one and
    // waits through the other, so a real sleep would not move the manual clock.
    SetUiClock(ManualNow);
    CSurfImageLocal::SetSleepHook(AdvanceSleep);
    struct Case {
        int cap;
        unsigned minGap;
    } cases[] = {{10, 100}, {0, 20}, {-5, 20}};
    // A cap of 10 frames a second means 1000 / 10 = 100 ms between pictures: 20 ms pass before the
    // push and the hook adds the other 80. A cap of 0 or below means no cap, which leaves the 20
    // ms of arrival. The gap is compared for equality, despite its name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap);
        CSurfImageLocal* s = Make(64, 48);
        s->SetProperty(0x10000000, c.cap, 0);
        g_sleeps.clear();
        std::vector<uint32_t> shown;
        for (const Bytes& au : aus) {
            g_nowMs += 20;  // frames arrive 20 ms apart
            ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingH264, au), 1);
            // Read after Push has returned, because the wait happens inside it on this same
            // thread.
            shown.push_back(g_nowMs);
        }
        // The first picture has none before it to be spaced from.
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_EQ(shown[i] - shown[i - 1], c.minGap) << i;
        if (c.cap < 1) {
            EXPECT_TRUE(g_sleeps.empty());
        }
        m_host.Root()->RemoveChild(s);
        delete s;
    }
    // Both settings outlive the surface, so they are taken back for the tests that follow.
    CSurfImageLocal::SetSleepHook(nullptr);
    SetUiClock(nullptr);
}

TEST_F(LocalImage, CacheStoresAndLoadsAcrossARestart)
{
    const Bytes jpeg = QuadrantJPEG(157, 89, "c.jpg");
    ASSERT_GT(jpeg.size(), 1024u);
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CSurfImageLocal* s = Make(157, 89);
    // With the store flag the 16-byte id follows the padded picture in the message.
    ASSERT_EQ(Push(s, CSurfImageLocal::kFlagStoreCached | CSurfImageLocal::kEncodingJPEG, jpeg, id), 1);
    DrawSurf(s);
    const Rgb first = At(39, 22);
    ExpectNear(first, {255, 0, 0}, 10, "stored picture");

    // A new session: the manager is made again on the same directory.
    delete g_pResourceManager;
    // The old manager is gone before the new one exists, so the entry can come only from the
    // directory, through ScanCache.
    g_pResourceManager = new CResourceManager(m_dir.Path().c_str());
    g_pResourceManager->ScanCache();
    ASSERT_NE(g_pResourceManager->FindId(id), nullptr);
    CSurfImageLocal* t = Make(157, 89);
    t->m_id = 8;
    // For a load the content is the id itself in place of a picture.
    ASSERT_EQ(Push(t, CSurfImageLocal::kFlagLoadCached | CSurfImageLocal::kEncodingJPEG, Bytes(id, id + 16)), 1);
    DrawSurf(t);
    // No tolerance: the same stored bytes go through the same decoder, so the pixel must be
    // identical.
    ExpectNear(At(39, 22), first, 0, "loaded picture");
    ExpectNear(At(39, 66), {0, 0, 255}, 10, "loaded picture");

    // An unknown id or a short one changes nothing, not even the encoding.
    CSurfImageLocal* u = Make(157, 89);
    u->m_id = 9;
    const uint8_t other[16] = {9};
    EXPECT_EQ(Push(u, CSurfImageLocal::kFlagLoadCached | CSurfImageLocal::kEncodingJPEG, Bytes(other, other + 16)), 1);
    // Half of an id that is in the cache: a match on its beginning must not count.
    EXPECT_EQ(Push(u, CSurfImageLocal::kFlagLoadCached | CSurfImageLocal::kEncodingJPEG, Bytes(id, id + 8)), 1);
    EXPECT_EQ(u->GetRenderObject(), nullptr);
    // -1 is the value of a surface that has taken no content yet.
    EXPECT_EQ(u->Encoding(), -1);
    // A store flag without room for the id still shows the picture and stores nothing.
    const uint8_t third[16] = {3};
    CKTMSG m = Content(jpeg);
    CKTMSGReader r = m.Reader();
    EXPECT_EQ(u->UpdateContent(CSurfImageLocal::kFlagStoreCached | CSurfImageLocal::kEncodingJPEG, &r), 1);
    EXPECT_NE(u->GetRenderObject(), nullptr);
    EXPECT_EQ(g_pResourceManager->FindId(third), nullptr);
}

TEST_F(LocalImage, ContentLengthMustLieWithinTheMessage)
{
    CSurfImageLocal* s = Make(32, 32);
    // Four bytes follow the length field. -1 is negative, 5 is one byte too many, and 0x7fffffff
    // would overflow a signed int if it were rounded up to a multiple of 4 or added to a position.
    for (int lie : {-1, 5, 0x7fffffff}) {
        SCOPED_TRACE(lie);
        CKTMSG m(0, SessionMsg::kUpdateContent, 8);
        m.AddInt32(lie);
        m.AddInt32(0);
        m.Rewind();
        CKTMSGReader r = m.Reader();
        // The result is 0 here, unlike the 1 for content that fits but cannot be decoded.
        EXPECT_EQ(s->UpdateContent(CSurfImageLocal::kEncodingPNG, &r), 0);
    }
    EXPECT_EQ(s->GetRenderObject(), nullptr);
}

TEST_F(LocalImage, ChunkedJpegSurvivesHostileChunks)
{
    const Bytes jpeg = QuadrantJPEG(157, 89, "k.jpg");
    ASSERT_GT(jpeg.size(), 1024u);
    const int total = int(jpeg.size());
    CSurfImageLocal* s = Make(157, 89);
    // The length in the header and the number of bytes carried are separate arguments, so that a
    // chunk can claim more than it brings.
    auto chunk = [&](int offset, int length, int tot, const uint8_t* data, int carried) {
        CKTMSG m(0, SessionMsg::kReceiveData, 12 + carried);
        m.AddInt32(offset);
        m.AddInt32(length);
        m.AddInt32(tot);
        if (carried)
            m.AddBytes(data, carried);
        m.Rewind();
        CKTMSGReader r = m.Reader();
        s->ReceiveData(&r);
    };
    const int a = total / 3, b = 2 * total / 3;
    // A valid first third comes before the hostile chunks, so these meet an assembly in progress.
    // They must neither write into it nor restart it, or the two good chunks further down could
    // not complete the picture.
    chunk(0, a, total, jpeg.data(), a);
    struct Hostile {
        int offset, length, total, carried;
    } hostile[] = {
        {a, 100, 0, 100},                      // no total
        {a, 100, 64 * 1024 * 1024, 100},       // total beyond the limit
        {-4, 100, total, 100},                 // before the buffer
        {a, -1, total, 0},                     // negative length
        {a, 100, total, 50},                   // more than the message carries
        {0x7ffffff0, 0x20, total, 0x20},       // offset + length past the total (and past 32 bits)
        {total - 10, 20, total, 20},           // runs past the end
    };
    // 128 bytes cover the largest chunk carried, 100. Any of them copied into the buffer would
    // spoil the JPEG.
    const Bytes junk(128, 0xEE);
    for (const Hostile& h : hostile)
        chunk(h.offset, h.length, h.total, junk.data(), h.carried);
    EXPECT_EQ(s->GetRenderObject(), nullptr) << "nothing decoded early";
    chunk(a, b - a, total, jpeg.data() + a, b - a);
    // The last chunk runs to the total, so it takes up the remainder left by dividing by three.
    chunk(b, total - b, total, jpeg.data() + b, total - b);
    ASSERT_NE(s->GetRenderObject(), nullptr);
    DrawSurf(s);
    ExpectNear(At(39, 22), {255, 0, 0}, 10, "assembled picture");
    ExpectNear(At(39, 66), {0, 0, 255}, 10, "assembled picture");
}

TEST_F(LocalImage, BlendMovesFromFitToFill)
{
    // A 4:3 picture in a 16:9 surface.
    const Bytes png = Ffmpeg(m_dir, "color=c=red:s=40x30", "-frames:v 1 -pix_fmt rgb24", "b.png");
    CSurfImageLocal* s = Make(160, 90, kStyleFitAspect);
    ASSERT_EQ(Push(s, CSurfImageLocal::kEncodingPNG, png), 1);
    // The smaller of 160 / 40 = 4 and 90 / 30 = 3 sets the scale: 120 x 90, with (160 - 120) / 2 =
    // 20 left on each side.
    const CKTRect fitted = s->GetWindowRect(0, 0);
    EXPECT_EQ(fitted.dx, 120);
    EXPECT_EQ(fitted.dy, 90);
    EXPECT_EQ(fitted.x, 20);

    DrawSurf(s);
    ExpectNear(At(10, 45), {0, 0, 0}, 0, "blend 0: pillar box");
    ExpectNear(At(25, 45), {255, 0, 0}, 3, "blend 0: picture");
    ExpectNear(At(80, 2), {255, 0, 0}, 3, "blend 0: whole height");

    s->SetProperty(0x40000, 1000, 0);
    // DrawSurf draws the content and steps no animation, so the new blend is applied by hand
    // before it is read.
    s->StepAnimations(UiNow());
    EXPECT_EQ(s->Blend(), 1000);
    DrawSurf(s);
    // x = 2 and x = 157 lay in the black bars at blend 0, where the picture spanned 20 to 139.
    ExpectNear(At(2, 45), {255, 0, 0}, 3, "blend 1000: fills the width");
    ExpectNear(At(157, 45), {255, 0, 0}, 3, "blend 1000: fills the width");
}

TEST_F(LocalImage, RelayedContentReachesOnlyItsSurface)
{
    fake_relay::FakeRelay relay;
    CSurfImageLocal* s = Make(32, 32, 0, 43);
    CKTMSG rec(0, SessionMsg::kProperties, 128);
    rec.AddInt32(0);
    rec.AddInt32(0);
    uint8_t rid[64] = {7};
    rec.AddBytes(rid, 64);
    rec.AddString(CKTString("cam"));
    rec.AddInt32(0);  // no source surface
    rec.AddByte(0);
    rec.Rewind();
    CKTMSGReader rr = rec.Reader();
    ASSERT_EQ(s->UpdateFromMessage(&rr, 0), 1);
    ASSERT_TRUE(s->HasRelayStream());
    // The relay takes in the surface's opening before it sends anything on that connection.
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);

    const Bytes png = Ffmpeg(m_dir, "color=c=blue:s=8x8", "-frames:v 1 -pix_fmt rgb24", "r.png");
    // Builds a record as the stream carries it: surface id, flags, four rectangle ints if 0x10000
    // is set, then the same padded content that Push uses.
    auto relayed = [&](int sid, int flags) {
        CKTMSG c = Content(png);
        CKTMSGReader cr = c.Reader();
        fake_relay::Bytes p(8);
        memcpy(p.data(), &sid, 4);
        memcpy(p.data() + 4, &flags, 4);
        if (flags & 0x10000)
            for (int v : {4, 4, 20, 20})
                p.insert(p.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
        p.insert(p.end(), cr.GetPayload(), cr.GetPayload() + cr.GetLength());
        return fake_relay::Message(SessionMsg::kUpdateContent, p);
    };
    // The record for another id goes first, so the surface has to step over it and still read the
    // next one correctly.
    relay.Send(relayed(kSid + 1, CSurfImageLocal::kEncodingPNG));
    relay.Send(relayed(kSid, CSurfImageLocal::kEncodingPNG | 0x10000));
    // The content arrives on the relay's thread, so the test polls with a limit instead of
    // checking once.
    ASSERT_TRUE(WaitFor([&] { return s->GetRenderObject() != nullptr; }, 10));
    // The relay thread changes the tree under the draw lock.
    auto rect = [&] {
        CScopedLock l(*m_host.GetDrawLock());
        return s->GetRect(0);
    };
    // Waited for separately, since the picture being there does not prove that the new rectangle
    // is already in place.
    EXPECT_TRUE(WaitFor([&] { return rect().dx == 20; }, 5)) << "the relayed rectangle applies";
    EXPECT_EQ(rect().x, 4);

    // Removal while the stream runs: the surface goes at once.
    m_host.Root()->RemoveChild(s);
    s->DetachFromWindow();
    const auto t0 = std::chrono::steady_clock::now();
    delete s;
    // The limit shows that the destructor does not wait for a stream that is still open to send
    // more or to end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
