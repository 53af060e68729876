// The surface budget, driven through the main window's message entry: a page that fits draws
// as it did, a page past the budget draws the rest smaller or not at all with a trace line, the
// budget comes back when the surfaces go (20115), and a frame builds a bounded amount of ring
// textures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "trace_capture.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfRect.h"
#include "ui/SurfText.h"
#include "ui/SurfaceBudget.h"
#include "graphics/AlphaDIB.h"
#include "graphics/FontServer.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/text/PlatformFontServer.h"
#include "graphics/text/TextTexture.h"
#include "ui/camera/SurfImageLocal.h"
#include "ui/font_window_test_util.h"
#include "ui/periphery_test_util.h"
#include "ui/store_test_util.h"
#include "graphics/text/TextAtlas.h"
#include "ui/widgets/SurfArc.h"
#include "ui/widgets/SurfBusy.h"
#include "ui/widgets/SurfDrawing.h"
#include "ui/widgets/SurfLiveBackground.h"

UiTime TestClock::now{1000000u, 0};

namespace {

// Four full white rings of 120 x 120, one in each quarter of the window; each texture is
// 124 x 124 alpha bytes.
constexpr int kArcSide = 120, kArcTexture = 124 * 124, kHalfTexture = 64 * 64;
const CKTRect kQuarter[4] = {{0, 0, kArcSide, kArcSide},
                             {128, 0, kArcSide, kArcSide},
                             {0, 128, kArcSide, kArcSide},
                             {128, 128, kArcSide, kArcSide}};

std::function<void(CKTMSG&)> WhiteRing()
{
    return [](CKTMSG& m) {
        m.AddColor24(0xFFFFFF);
        m.AddColor24(0xFFFFFF);
        m.AddByte(20);
        m.AddInt16(0);
        m.AddInt16(360);
    };
}

class SurfaceBudgetTest : public HarnessWindowTest {
protected:
    CSurfaceBudget& Budget() { return *wnd->Budget(); }
    void Remove(const std::vector<int>& ids)
    {
        auto m = RecordMessage(SessionMsg::kRemove, int(ids.size()));
        for (int id : ids) {
            m->AddInt32(0);
            m->AddInt32(id);
        }
        wnd->OnMessage(m.get());
    }
    std::vector<uint32_t> Pixels(const CKTRect& r) { return harness->ReadPixels(r.x, r.y, r.dx, r.dy); }
    bool Dark(const CKTRect& r)
    {
        for (uint32_t p : Pixels(r))
            if (p & 0xffffff)
                return false;
        return true;
    }
    // Local image 80 at r, with no source of its own.
    CSurfImageLocal* LocalImage(const CKTRect& r)
    {
        return Create<CSurfImageLocal>(80, 3, r, r, 0, [](CKTMSG& m) {
            m.AddInt32(0);
            m.AddByte(0);
        });
    }
    // Local image 80's content: a picture in that encoding, or none.
    void Content(int encoding, const std::vector<uint8_t>& bytes)
    {
        auto m = RecordMessage(SessionMsg::kUpdateContent, 1);
        m->AddInt32(80);
        m->AddInt32(encoding);
        m->AddInt32(int(bytes.size()));
        if (!bytes.empty())
            m->AddBytesPadded(bytes.data(), int(bytes.size()));
        wnd->OnMessage(m.get());
    }
    // The four rings as a page drawn with the default budget, then taken away.
    std::vector<std::vector<uint32_t>> ReferenceRings()
    {
        for (int k = 0; k < 4; ++k)
            EXPECT_NE(nullptr, Create<CSurfArc1>(60 + k, 29, kQuarter[k], kQuarter[k], 0, WhiteRing()));
        Frame();
        std::vector<std::vector<uint32_t>> quarters;
        for (const CKTRect& q : kQuarter)
            quarters.push_back(Pixels(q));
        EXPECT_EQ(4 * kArcTexture, Budget().Held());
        Remove({60, 61, 62, 63});
        Frame();
        EXPECT_EQ(0, Budget().Held());
        return quarters;
    }
};

TEST_F(SurfaceBudgetTest, RingsPastTheBudgetDrawSmallerThenNotAtAllAndComeBackAfterTheRemoval)
{
    const auto reference = ReferenceRings();
    EXPECT_NE(reference[0], std::vector<uint32_t>(reference[0].size(), reference[0][0]));
    // Room for two full rings and one at half the resolution.
    Budget().SetByteBudget(2 * kArcTexture + kHalfTexture);
    CSurfArc1* arcs[4];
    for (int k = 0; k < 4; ++k)
        arcs[k] = Create<CSurfArc1>(60 + k, 29, kQuarter[k], kQuarter[k], 0, WhiteRing());
    const std::string trace = Traced([&] { Frame(); });
    // The two that fit draw as they did.
    EXPECT_EQ(reference[0], Pixels(kQuarter[0]));
    EXPECT_EQ(reference[1], Pixels(kQuarter[1]));
    // The third at half the resolution: the ring still shows, though not pixel for pixel.
    EXPECT_EQ(kHalfTexture, arcs[2]->m_charge.Bytes());
    EXPECT_NE(reference[2], Pixels(kQuarter[2]));
    EXPECT_GE(int(Px(60, 128 + 10) & 0xff), 0xF0) << std::hex << Px(60, 138);
    EXPECT_NE(std::string::npos, trace.find("surface 62: ring texture drawn at 64 of 124")) << trace;
    // The fourth not at all.
    EXPECT_EQ(nullptr, arcs[3]->m_texture);
    EXPECT_TRUE(Dark(kQuarter[3]));
    EXPECT_NE(std::string::npos, trace.find("surface 63: ring texture of 15376 bytes would pass the surface budget of "
                                            "34848 bytes (34848 held), not drawn"))
        << trace;
    EXPECT_EQ(2 * kArcTexture + kHalfTexture, Budget().Held());
    // Not tried again at every frame.
    const std::string next = Traced([&] { Frame(); });
    EXPECT_EQ(std::string::npos, next.find("surface budget")) << next;
    // Gone with 20115 (freed after the next frame): a new ring draws in full again.
    Remove({60, 61, 62, 63});
    Frame();
    EXPECT_EQ(0, Budget().Held());
    Create<CSurfArc1>(70, 29, kQuarter[3], kQuarter[3], 0, WhiteRing());
    Frame();
    EXPECT_EQ(reference[3], Pixels(kQuarter[3]));
    EXPECT_EQ(kArcTexture, Budget().Held());
    // A rebuild after a change gives back the old texture before taking the new one.
    wnd->FindById(70)->m_state |= SURF_CONTENT_CHANGED;
    Frame();
    EXPECT_EQ(kArcTexture, Budget().Held());
}

TEST_F(SurfaceBudgetTest, AFrameBuildsOneLargeRingAndTheRestInLaterFrames)
{
    const auto reference = ReferenceRings();
    // Each ring is larger than the frame's allowance: one is built a frame.
    Budget().SetFrameBuildPixels(kArcTexture - 1);
    CSurfArc1* arcs[3];
    for (int k = 0; k < 3; ++k)
        arcs[k] = Create<CSurfArc1>(60 + k, 29, kQuarter[k], kQuarter[k], 0, WhiteRing());
    for (int frame = 1; frame <= 3; ++frame) {
        Frame();
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(k < frame ? 1 : 0, arcs[k]->m_builds) << "frame " << frame << " ring " << k;
            if (k < frame)
                EXPECT_EQ(reference[size_t(k)], Pixels(kQuarter[k])) << "frame " << frame << " ring " << k;
            else
                EXPECT_TRUE(Dark(kQuarter[k])) << "frame " << frame << " ring " << k;
        }
    }
    Frame();
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(1, arcs[k]->m_builds);
    // Within the allowance all three build in one frame.
    Remove({60, 61, 62});
    Frame();
    Budget().SetFrameBuildPixels(3 * kArcTexture);
    for (int k = 0; k < 3; ++k)
        arcs[k] = Create<CSurfArc1>(60 + k, 29, kQuarter[k], kQuarter[k], 0, WhiteRing());
    Frame();
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(reference[size_t(k)], Pixels(kQuarter[k])) << k;
}

// The allowance as the README gives it: a frame builds 8 Mi pixels of ring textures (its first
// whatever its size). Four rings of 2048 x 2048, 4 Mi pixels each: two a frame.
TEST_F(SurfaceBudgetTest, AFrameBuildsEightMebipixelsOfRings)
{
    const CKTRect big(0, 0, 2044, 2044);
    CSurfArc1* arcs[4];
    for (int k = 0; k < 4; ++k) {
        arcs[k] = Create<CSurfArc1>(60 + k, 29, big, big, 0, WhiteRing());
        ASSERT_NE(nullptr, arcs[k]);
    }
    for (int frame = 1; frame <= 2; ++frame) {
        Frame();
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(k < 2 * frame ? 1 : 0, arcs[k]->m_builds) << "frame " << frame << " ring " << k;
        EXPECT_EQ(2 * frame * 2048 * 2048, Budget().Held()) << "frame " << frame;
    }
    Remove({60, 61, 62, 63});
    Frame();
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A live background's property record: the pairs, then the model's data.
std::function<void(CKTMSG&)> LiveRecord(const std::vector<std::pair<std::string, std::string>>& pairs,
                                        const std::vector<uint8_t>& png = {})
{
    return [=](CKTMSG& m) {
        m.AddInt32(int(pairs.size()));
        for (const auto& p : pairs) {
            m.AddString(p.first.c_str());
            m.AddString(p.second.c_str());
        }
        if (!png.empty()) {
            m.AddInt32(int(png.size()));
            m.AddBytesPadded(png.data(), int(png.size()));
        }
    };
}

// Surfaces that keep a texture or an image: with the default budget each draws and its bytes
// are held until it goes; with a budget short of them it draws nothing, with its trace line.
TEST_F(SurfaceBudgetTest, SurfacesPastTheBudgetAreNotDrawn)
{
    const std::vector<uint8_t> png = ReadBytes(std::string(OVIX_TEST_DATA) + "/pngsuite/basn2c08.png");
    ASSERT_FALSE(png.empty());
    const CKTRect whole(0, 0, kSide, kSide);
    struct Case {
        const char* name;
        int type;
        CKTRect rect;
        std::function<void(CKTMSG&)> props;
        int probeX, probeY;
        const char* trace;
        const char* outcome;
        // Short of what the case holds by this many bytes.
        int64_t shortBy;
    } cases[] = {
        {"feathered rect", 41, CKTRect(20, 20, 200, 200),
         [](CKTMSG& m) {
             m.AddColor24(0x0000FF);
             m.AddColor24(0x0000FF);
             m.AddByte(20);
             m.AddInt32(10);
         },
         120, 120, "rounded corner of ", "), not drawn", 1},
        {"bubbles", 49, whole,
         LiveRecord({{"Model", "Bubbles"},
                     {"Origin1", "40,40"},
                     {"Origin2", "40,40"},
                     {"Size1", "25"},
                     {"Size2", "25"},
                     {"Color1", "0,255,0"},
                     {"Color2", "0,255,0"}}),
         134, 134, "live background sprite of ", "), not drawn", 1},
        // The image and its texture are charged together, when the image comes.
        {"move forward image", 49, whole,
         LiveRecord({{"Model", "MoveForward"}, {"Origin1", "50,50"}, {"Move1", "1000"}, {"Move2", "1000"},
                     {"TTL1", "100000"}, {"TTL2", "100000"}},
                    png),
         128, 128, "live background image of 8192 bytes", "), not decoded", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Budget().SetByteBudget(CSurfaceBudget::kByteBudget);
        ASSERT_NE(nullptr, Create<CSurf>(80, c.type, c.rect, c.rect, 0, c.props));
        Frame();
        const int64_t held = Budget().Held();
        EXPECT_GT(held, 0);
        EXPECT_NE(0u, Px(c.probeX, c.probeY)) << std::hex << Px(c.probeX, c.probeY);
        Remove({80});
        Frame();
        EXPECT_EQ(0, Budget().Held());

        Budget().SetByteBudget(held - c.shortBy);
        std::string trace = Traced([&] {
            Create<CSurf>(80, c.type, c.rect, c.rect, 0, c.props);
            Frame();
        });
        EXPECT_EQ(0u, Px(c.probeX, c.probeY)) << std::hex << Px(c.probeX, c.probeY);
        EXPECT_NE(std::string::npos, trace.find(c.trace)) << trace;
        EXPECT_NE(std::string::npos, trace.find(c.outcome)) << trace;
        EXPECT_LT(Budget().Held(), held);
        // Not tried again at every frame.
        trace = Traced([&] { Frame(); });
        EXPECT_EQ(std::string::npos, trace.find("surface budget")) << trace;
        Remove({80});
        Frame();
        EXPECT_EQ(0, Budget().Held());
    }
}

// Four MoveForward backgrounds, one in each quarter, in one message with room for two: each
// keeps its image beside the texture made from it, both charged when the image comes, so the
// first two draw as they would alone and the other two are dropped with their lines.
// The surface tree: each surface made from a record is charged to the session's tree budget
// (its object, what its drawing makes, twice its record) and given back once it is freed. Past
// the budget the surface is not made and the rest of its message is dropped, while a content
// record sent to it is still answered.
TEST_F(SurfaceBudgetTest, SurfacesPastTheTreeBudgetAreNotMadeAndTheirRoomComesBackOnceFreed)
{
    CSharedByteBudget& tree = *wnd->TreeBudget();
    EXPECT_EQ(budgets::kSurfaceTreeBytes, tree.GetByteBudget());
    EXPECT_EQ(0, tree.Held());
    wnd->OnMessage(CreateMessage(0, Rect(100, CKTRect(0, 0, 4, 4), 0xFFFFFF)).get());
    ASSERT_NE(nullptr, wnd->FindById(100));
    const int64_t each = wnd->FindById(100)->TreeCharge();
    // The object, the drawing's buffers and the record of 51 bytes.
    EXPECT_GE(each, int64_t(sizeof(CSurfRect)) + budgets::kSurfaceDrawBytes + 2 * 51);
    EXPECT_EQ(each, tree.Held());
    // The object is charged as allocated, and glibc may hand out a chunk up to 16 bytes larger
    // than another of the same size: what is held is the sum of the surfaces' own charges.
    auto charges = [&](std::initializer_list<int> ids) {
        int64_t sum = 0;
        for (int id : ids)
            if (const CSurf* s = wnd->FindById(id))
                sum += s->TreeCharge();
        return sum;
    };

    // Room for three rectangles: of five records, two more are made and the rest dropped.
    const int64_t room = 3 * each + 64;
    tree.SetByteBudget(room);
    auto five = RecordMessage(SessionMsg::kCreateLast, 5);
    for (int k = 0; k < 5; ++k) {
        five->AddInt32(0);
        WriteRecord(*five, Rect(101 + k, CKTRect(8 * k, 8, 4, 4), 0xFFFFFF));
    }
    const std::string trace = Traced([&] { wnd->OnMessage(five.get()); });
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(k < 2, wnd->FindById(101 + k) != nullptr) << k;
    EXPECT_EQ(charges({100, 101, 102}), tree.Held());
    EXPECT_NE(std::string::npos, trace.find("surface 103: ")) << trace;
    EXPECT_NE(std::string::npos,
              trace.find(" bytes would pass the surface tree's " + std::to_string(room) + " bytes (" +
                         std::to_string(tree.Held()) + " held)"))
        << trace;
    EXPECT_EQ(std::string::npos, trace.find("surface 104")) << "the rest of the message is not read: " << trace;
    Frame();
    EXPECT_EQ(0xFFFFFFu, Px(9, 9));
    EXPECT_EQ(0u, Px(25, 9)) << "nothing drawn for a surface not made";

    // The controller counts one answer for each content record, the refused surface's too.
    SendCatcher sent;
    auto content = RecordMessage(SessionMsg::kUpdateContent, 1);
    content->AddInt32(103);
    content->AddInt32(0);
    wnd->OnMessage(content.get());
    ASSERT_EQ(1u, sent.Of(SessionMsg::kUpdateAck).size());
    EXPECT_EQ(std::vector<int>{103}, sent.Of(SessionMsg::kUpdateAck)[0].ints);

    // Removed, they stay charged until the frame frees them; then the same message makes two
    // again.
    const int64_t three = tree.Held();
    Remove({101, 102});
    EXPECT_EQ(three, tree.Held());
    Frame();
    EXPECT_EQ(each, tree.Held());
    wnd->OnMessage(five.get());
    EXPECT_NE(nullptr, wnd->FindById(102));
    EXPECT_EQ(nullptr, wnd->FindById(103));
    EXPECT_EQ(charges({100, 101, 102}), tree.Held());
    // Children are charged as they are made; a container refused takes its children's records
    // with it.
    Remove({100, 101, 102});
    Frame();
    EXPECT_EQ(0, tree.Held());
    auto box = [](int id) {
        SurfRecord r = Rect(id, CKTRect(0, 0, 32, 32), 0x0000FF);
        for (int k = 0; k < 3; ++k)
            r.children.push_back(Rect(id + 1 + k, CKTRect(k * 8, 0, 4, 4), 0xFFFFFF));
        return r;
    };
    wnd->OnMessage(CreateMessage(0, box(110)).get());
    EXPECT_NE(nullptr, wnd->FindById(110));
    EXPECT_NE(nullptr, wnd->FindById(112));
    EXPECT_EQ(nullptr, wnd->FindById(113));
    const int64_t boxHeld = charges({110, 111, 112});
    EXPECT_EQ(boxHeld, tree.Held());
    wnd->OnMessage(CreateMessage(0, box(120)).get());
    EXPECT_EQ(nullptr, wnd->FindById(120));
    EXPECT_EQ(nullptr, wnd->FindById(121));
    EXPECT_EQ(boxHeld, tree.Held());
}

TEST_F(SurfaceBudgetTest, MoveForwardBackgroundsDrawAsManyAsFit)
{
    const std::vector<uint8_t> png = ReadBytes(std::string(OVIX_TEST_DATA) + "/pngsuite/basn2c08.png");
    ASSERT_FALSE(png.empty());
    // Sprites live in window pixels: each starts at the middle of its quarter.
    const char* origins[4] = {"23,23", "73,23", "23,73", "73,73"};
    auto page = [&] {
        auto m = RecordMessage(20114, 4);
        for (int k = 0; k < 4; ++k) {
            m->AddInt32(0);
            WriteRecord(*m, Widget(80 + k, 49, kQuarter[k], 0,
                                   LiveRecord({{"Model", "MoveForward"}, {"Origin1", origins[k]}, {"Move1", "1000"},
                                               {"Move2", "1000"}, {"TTL1", "100000"}, {"TTL2", "100000"}},
                                              png)));
        }
        wnd->OnMessage(m.get());
    };
    const int64_t one = int64_t(32) * 32 * 4 * 2;
    page();
    Frame();
    EXPECT_EQ(4 * one, Budget().Held());
    std::vector<std::vector<uint32_t>> reference;
    for (const CKTRect& q : kQuarter) {
        reference.push_back(Pixels(q));
        EXPECT_FALSE(Dark(q));
    }
    Remove({80, 81, 82, 83});
    Frame();
    EXPECT_EQ(0, Budget().Held());

    Budget().SetByteBudget(2 * one + one / 2);
    const std::string trace = Traced([&] {
        page();
        Frame();
    });
    EXPECT_EQ(2 * one, Budget().Held());
    for (int k = 0; k < 4; ++k) {
        if (k < 2)
            EXPECT_EQ(reference[size_t(k)], Pixels(kQuarter[k])) << k;
        else
            EXPECT_TRUE(Dark(kQuarter[k])) << k;
        const std::string line = "surface " + std::to_string(80 + k) + ": live background image of " +
                                 std::to_string(one) + " bytes would pass";
        EXPECT_EQ(k >= 2, trace.find(line) != std::string::npos) << k << "\n" << trace;
    }
    EXPECT_EQ(std::string::npos, trace.find("sprite")) << trace;
    Remove({80, 81, 82, 83});
    Frame();
    EXPECT_EQ(0, Budget().Held());
}

// A PNG of only its signature and a header that claims w x h: decoding it fails, but what a
// decode would allocate can be read from it.
std::vector<uint8_t> HeaderOnlyPNG(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
    std::vector<uint8_t> chunk = {'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk.push_back(uint8_t(v >> shift));
    for (uint8_t b : {8, 6, 0, 0, 0})  // 8-bit RGBA
        chunk.push_back(b);
    const uLong crc = crc32(0L, chunk.data(), uInt(chunk.size()));
    png.insert(png.end(), chunk.begin(), chunk.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(uint8_t(crc >> shift));
    return png;
}

// A MoveForward image is charged by its header's size before it is decoded: one past the room
// is never decoded (a 4000 x 4000 claim is refused, not found broken), and one within it that
// fails to decode gives its charge back. Sides whose product passes 64 bits are the decoder's
// to refuse.
TEST_F(SurfaceBudgetTest, MoveForwardImagesAreChargedBeforeTheyAreDecoded)
{
    const std::vector<uint8_t> png = HeaderOnlyPNG(4000, 4000);
    const int64_t bytes = int64_t(4000) * 4000 * 4 * 2;
    const CKTRect r(0, 0, 50, 50);
    const struct {
        int64_t budget;
        std::vector<uint8_t> png;
        const char* line;
        long lines;  // the decoder's own line too, when it was asked
    } cases[] = {
        {bytes - 1, png, "surface 80: live background image of 128000000 bytes would pass the surface budget", 1},
        {bytes, png, "live background: image of 33 bytes is no PNG", 2},
        {bytes, HeaderOnlyPNG(0xFFFFFFFFu, 0xFFFFFFFFu), "live background: image of 33 bytes is no PNG", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Budget().SetByteBudget(c.budget);
        const auto props = LiveRecord({{"Model", "MoveForward"}}, c.png);
        const std::string trace = Traced([&] {
            ASSERT_NE(nullptr, Create<CSurf>(80, 49, r, r, 0, props));
            Frame();
        });
        EXPECT_NE(std::string::npos, trace.find(c.line)) << trace;
        EXPECT_EQ(c.lines, std::count(trace.begin(), trace.end(), '\n')) << trace;
        EXPECT_EQ(0, Budget().Held());
        Remove({80});
        Frame();
    }
}

// A picture made by ffmpeg, of w x h test pattern, in the file type of ext; empty when ffmpeg
// cannot.
std::vector<uint8_t> PatternPicture(const ScratchDir& dir, int w, int h, const std::string& ext)
{
    const std::string out = dir.Path() + "/pattern." + ext;
    const std::string format = ext == "gif" ? " -pix_fmt rgb8" : ext == "png" ? " -pix_fmt rgb24" : " -q:v 2";
    const std::string cmd = "timeout 60 ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=s=" + std::to_string(w) +
                            "x" + std::to_string(h) + " -frames:v 1" + format + " '" + out + "' 2>&1";
    if (system(cmd.c_str()) != 0)
        return {};
    return ReadBytes(out);
}

// A local image's decoded picture is charged once (its pixels go once its texture is made),
// in place of the picture before it, and given back when it is cleared or the surface goes;
// past the budget the picture is not shown and the one before it goes too.
TEST_F(SurfaceBudgetTest, LocalImagePicturesAreCharged)
{
    ScratchDir dir;
    struct Case {
        const char* name;
        int encoding;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"PNG", CSurfImageLocal::kEncodingPNG, ReadBytes(std::string(OVIX_TEST_DATA) + "/pngsuite/basn2c08.png")},
        {"GIF", CSurfImageLocal::kEncodingGIF, ReadBytes(std::string(OVIX_TEST_DATA) + "/gif/noise.gif")},
        {"JPEG", CSurfImageLocal::kEncodingJPEG, PatternPicture(dir, 64, 48, "jpg")},
    };
    const CKTRect r(0, 0, 64, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        Budget().SetByteBudget(CSurfaceBudget::kByteBudget);
        ASSERT_NE(nullptr, LocalImage(r));
        Content(c.encoding, c.bytes);
        Frame();
        const int64_t one = Budget().Held();
        EXPECT_GT(one, 32 * 32 * 3);
        EXPECT_FALSE(Dark(r));
        const auto shown = Pixels(r);
        // Another picture in its place: charged once.
        Content(c.encoding, c.bytes);
        Frame();
        EXPECT_EQ(one, Budget().Held());
        // Cleared: given back.
        Content(CSurfImageLocal::kEncodingClear, {});
        Frame();
        EXPECT_EQ(0, Budget().Held());
        EXPECT_TRUE(Dark(r));
        // Past the budget: not shown, and the picture shown before goes.
        Content(c.encoding, c.bytes);
        Frame();
        Budget().SetByteBudget(one - 1);
        const std::string trace = Traced([&] {
            Content(c.encoding, c.bytes);
            Frame();
        });
        EXPECT_TRUE(Dark(r));
        EXPECT_NE(std::string::npos, trace.find("surface 80: local image picture of " + std::to_string(one) +
                                                " bytes would pass the surface budget of " +
                                                std::to_string(one - 1) + " bytes (0 held), not drawn"))
            << trace;
        EXPECT_EQ(0, Budget().Held());
        // Within it again: shown as before; gone with the surface.
        Budget().SetByteBudget(one);
        Content(c.encoding, c.bytes);
        Frame();
        EXPECT_EQ(shown, Pixels(r));
        Remove({80});
        Frame();
        EXPECT_EQ(0, Budget().Held());
    }
}

// A local image's primitives list: one fill primitive of `rects` rectangles in that colour
// over the whole image.
std::vector<uint8_t> PrimitivesList(int rects, int colour, int side)
{
    CKTMSG list(0, 0, 64);
    list.AddInt16(0);
    list.AddInt16(0);
    list.AddInt32(1);
    list.AddInt16(1);  // fill rectangles
    list.AddColor24(colour);
    list.AddInt32(255);
    list.AddInt32(rects);
    for (int i = 0; i < rects; ++i) {
        list.AddInt16(0);
        list.AddInt16(0);
        list.AddInt16(int16_t(side));
        list.AddInt16(int16_t(side));
    }
    return std::vector<uint8_t>(list.GetPayload(), list.GetPayload() + list.GetLength());
}

// A primitives list is charged when it comes, by what its items will hold once built: a list
// past the budget is not taken (one trace line) and the list shown stays; another encoding or
// the surface's removal gives the charge back.
TEST_F(SurfaceBudgetTest, LocalImagePrimitivesListsAreChargedWhenTheyCome)
{
    const CKTRect r(0, 0, 64, 64);
    ASSERT_NE(nullptr, LocalImage(r));
    const std::vector<uint8_t> small = PrimitivesList(1, 0x0000FF, 64), large = PrimitivesList(4000, 0x00FF00, 64);
    Content(CSurfImageLocal::kEncodingPrimitives, small);
    Frame();
    const int64_t one = Budget().Held();
    // Its copy, what its bytes become and its one item's buffers.
    EXPECT_GE(one, int64_t(small.size()) + budgets::kSurfaceDrawBytes);
    const auto shown = Pixels(r);
    EXPECT_FALSE(Dark(r));
    // The large list charges many times its bytes: its rectangles' vertices and covers.
    const int64_t largeBytes = int64_t(large.size()) * 33 + budgets::kSurfaceDrawBytes;
    Budget().SetByteBudget(largeBytes - 1);
    const std::string trace = Traced([&] {
        Content(CSurfImageLocal::kEncodingPrimitives, large);
        Frame();
    });
    EXPECT_NE(std::string::npos, trace.find("surface 80: primitives list of " + std::to_string(largeBytes) +
                                            " bytes would pass the surface budget of " +
                                            std::to_string(largeBytes - 1) + " bytes (" + std::to_string(one) +
                                            " held), not shown"))
        << trace;
    EXPECT_EQ(shown, Pixels(r)) << "the list shown stays";
    EXPECT_EQ(one, Budget().Held());
    // Within it: taken in place of the one shown.
    Budget().SetByteBudget(largeBytes);
    Content(CSurfImageLocal::kEncodingPrimitives, large);
    Frame();
    EXPECT_EQ(largeBytes, Budget().Held());
    EXPECT_NE(shown, Pixels(r));
    // Another encoding drops the list and its charge; so does the surface's removal.
    Content(CSurfImageLocal::kEncodingPNG, ReadBytes(std::string(OVIX_TEST_DATA) + "/pngsuite/basn2c08.png"));
    Frame();
    const int64_t picture = Budget().Held();
    EXPECT_LT(picture, largeBytes);
    Content(CSurfImageLocal::kEncodingPrimitives, small);
    Frame();
    Remove({80});
    Frame();
    EXPECT_EQ(0, Budget().Held());
}

// Before a local image's picture is decoded it is charged by the sides its header gives, in
// place of the picture shown: one that would pass the budget is not decoded (one trace line)
// and the picture shown stays, as for a picture that cannot be decoded. Once it fits it shows.
TEST_F(SurfaceBudgetTest, LocalImagePicturesPastTheBudgetAreNotDecoded)
{
    ScratchDir dir;
    struct Case {
        const char* ext;
        int encoding;
        int64_t bytes;  // of the large picture, decoded: rows of 4-byte pixels at the stride
    } cases[] = {
        {"png", CSurfImageLocal::kEncodingPNG, int64_t(252) * 190 * 4},
        {"gif", CSurfImageLocal::kEncodingGIF, int64_t(252) * 190 * 4},
        {"jpg", CSurfImageLocal::kEncodingJPEG, int64_t(252) * 190 * 4},
    };
    const CKTRect r(0, 0, 64, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::vector<uint8_t> small = PatternPicture(dir, 36, 36, c.ext);
        const std::vector<uint8_t> large = PatternPicture(dir, 250, 190, c.ext);
        ASSERT_FALSE(small.empty());
        ASSERT_FALSE(large.empty());
        Budget().SetByteBudget(CSurfaceBudget::kByteBudget);
        ASSERT_NE(nullptr, LocalImage(r));
        Content(c.encoding, small);
        Frame();
        const int64_t one = Budget().Held();
        const auto shown = Pixels(r);
        EXPECT_FALSE(Dark(r));
        // One byte short of the large picture in place of the small one.
        Budget().SetByteBudget(c.bytes - 1);
        const std::string trace = Traced([&] {
            Content(c.encoding, large);
            Frame();
        });
        EXPECT_NE(std::string::npos, trace.find("surface 80: local image picture of " + std::to_string(c.bytes) +
                                                " bytes would pass the surface budget of " +
                                                std::to_string(c.bytes - 1) + " bytes (" + std::to_string(one) +
                                                " held), not decoded"))
            << trace;
        EXPECT_EQ(1, std::count(trace.begin(), trace.end(), '\n')) << trace;
        EXPECT_EQ(shown, Pixels(r)) << "the picture shown stays";
        EXPECT_EQ(one, Budget().Held());
        // Exactly in place of it: decoded and shown.
        Budget().SetByteBudget(c.bytes);
        Content(c.encoding, large);
        Frame();
        EXPECT_EQ(c.bytes, Budget().Held());
        EXPECT_NE(shown, Pixels(r));
        Remove({80});
        Frame();
        EXPECT_EQ(0, Budget().Held());
    }
}

// The picture's header made to claim w x h: PNG's IHDR (with its CRC made again), the last GIF
// image descriptor, JPEG's SOF0.
std::vector<uint8_t> Claiming(std::vector<uint8_t> b, const std::string& ext, uint32_t w, uint32_t h)
{
    if (ext == "png") {
        for (int i = 0; i < 4; ++i) {
            b[16 + i] = uint8_t(w >> (24 - 8 * i));
            b[20 + i] = uint8_t(h >> (24 - 8 * i));
        }
        const uLong crc = crc32(0, b.data() + 12, 17);
        for (int i = 0; i < 4; ++i)
            b[29 + i] = uint8_t(crc >> (24 - 8 * i));
    } else if (ext == "gif") {
        size_t at = 13 + ((b[10] & 0x80) ? 3u << ((b[10] & 7) + 1) : 0);
        while (at < b.size() && b[at] == 0x21) {  // extensions: label, then sub-blocks
            at += 2;
            while (at < b.size() && b[at])
                at += 1 + b[at];
            ++at;
        }
        EXPECT_EQ(b.at(at), 0x2c);
        b[at + 5] = uint8_t(w);
        b[at + 6] = uint8_t(w >> 8);
        b[at + 7] = uint8_t(h);
        b[at + 8] = uint8_t(h >> 8);
    } else {
        for (size_t i = 2; i + 9 < b.size(); ++i)
            if (b[i] == 0xff && b[i + 1] == 0xc0) {
                b[i + 5] = uint8_t(h >> 8);
                b[i + 6] = uint8_t(h);
                b[i + 7] = uint8_t(w >> 8);
                b[i + 8] = uint8_t(w);
                break;
            }
    }
    return b;
}

// A header past its format's sides is left to the decoder, which refuses it with its own line:
// it is not charged (at the int32 edge the product of its sides would pass 64 bits), and the
// picture shown stays. With the budget at what is held, a charge would be a trace line.
TEST_F(SurfaceBudgetTest, LocalImageHeadersPastTheirFormatsSidesAreLeftToTheDecoder)
{
    ScratchDir dir;
    const struct Case {
        const char* ext;
        int encoding;
        uint32_t w, h;
    } cases[] = {
        {"png", CSurfImageLocal::kEncodingPNG, 0x7fffffff, 0x7fffffff},
        {"png", CSurfImageLocal::kEncodingPNG, 0x7fffffff, 1},
        {"png", CSurfImageLocal::kEncodingPNG, 8001, 8001},
        {"gif", CSurfImageLocal::kEncodingGIF, 8001, 100},
        {"jpg", CSurfImageLocal::kEncodingJPEG, 8193, 8193},
    };
    const CKTRect r(0, 0, 64, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.w) + " x " + std::to_string(c.h));
        const std::vector<uint8_t> small = PatternPicture(dir, 36, 36, c.ext);
        ASSERT_FALSE(small.empty());
        Budget().SetByteBudget(CSurfaceBudget::kByteBudget);
        ASSERT_NE(nullptr, LocalImage(r));
        Content(c.encoding, small);
        Frame();
        const int64_t one = Budget().Held();
        const auto shown = Pixels(r);
        Budget().SetByteBudget(one);
        const std::string trace = Traced([&] {
            Content(c.encoding, Claiming(small, c.ext, c.w, c.h));
            Frame();
        });
        EXPECT_EQ(std::string::npos, trace.find("surface budget")) << trace;
        EXPECT_NE(std::string::npos, trace.find("image 80: ")) << trace;
        EXPECT_NE(std::string::npos, trace.find(" not decoded")) << trace;
        EXPECT_EQ(shown, Pixels(r));
        EXPECT_EQ(one, Budget().Held());
        Remove({80});
        Frame();
    }
}

// A drawing pad keeps its coverage mask (made at a press) and the texture made from it, each
// charged; past the budget the strokes are reported but not drawn.
TEST_F(SurfaceBudgetTest, DrawingPadsChargeTheirMaskAndTexture)
{
    SendCatcher sent;
    const CKTRect r(20, 20, 100, 100);
    const int64_t mask = 100 * 100;
    auto down = [&](int x, int y) { wnd->OnMouseDown(x, kSide - y, 0); };
    auto up = [&](int x, int y) { wnd->OnMouseUp(x, kSide - y); };
    auto pad = [&] {
        return Create<CSurfDraw>(90, 17, r, r, 0, [](CKTMSG& m) {
            m.AddColor24(0x0000FF);
            m.AddByte(0);
        });
    };
    const struct {
        int64_t budget;
        bool drawn;
        const char* trace;
    } cases[] = {
        {CSurfaceBudget::kByteBudget, true, nullptr},
        {2 * mask - 1, false, "surface 90: drawing texture of 10000 bytes would pass the surface budget of 19999 "
                              "bytes (10000 held), not drawn"},
        {mask - 1, false, "surface 90: drawing mask of 10000 bytes would pass the surface budget of 9999 bytes "
                          "(0 held), not drawn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        Budget().SetByteBudget(c.budget);
        ASSERT_NE(nullptr, pad());
        sent.Clear();
        std::string trace = Traced([&] {
            down(30, 60);
            up(30, 60);
            Frame();
        });
        EXPECT_EQ(c.drawn, !Dark(CKTRect(25, 55, 10, 10)));
        EXPECT_EQ(1u, sent.Of(20216).size()) << "the stroke is reported";
        if (c.trace)
            EXPECT_NE(std::string::npos, trace.find(c.trace)) << trace;
        else
            EXPECT_EQ(2 * mask, Budget().Held());
        // Not tried again at every frame.
        trace = Traced([&] { Frame(); });
        EXPECT_EQ(std::string::npos, trace.find("surface budget")) << trace;
        Remove({90});
        Frame();
        EXPECT_EQ(0, Budget().Held());
    }
    // A larger pad: the next press makes a new mask and texture in place of the old ones.
    Budget().SetByteBudget(CSurfaceBudget::kByteBudget);
    CSurfDraw* p = pad();
    down(30, 60);
    up(30, 60);
    Frame();
    p->SetRect(0, CKTRect(20, 20, 150, 150), 0);
    down(100, 100);
    up(100, 100);
    Frame();
    EXPECT_EQ(2 * 152 * 152, Budget().Held());
    EXPECT_FALSE(Dark(CKTRect(95, 95, 10, 10)));
    // A mask past the budget at the next size: the old mask and its texture go.
    Budget().SetByteBudget(2 * 152 * 152);
    p->SetRect(0, CKTRect(20, 20, 160, 160), 0);
    down(100, 100);
    up(100, 100);
    Frame();
    EXPECT_EQ(0, Budget().Held());
    EXPECT_TRUE(Dark(CKTRect(20, 20, 160, 160)));
    Remove({90});
    Frame();
    EXPECT_EQ(0, Budget().Held());
}

// A local image's announced chunk total is charged while it is gathered.
TEST_F(SurfaceBudgetTest, ChunkTotalsAreChargedWhileGathered)
{
    ASSERT_NE(nullptr, Create<CSurfImageLocal>(80, 3, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0, nullptr));
    const int total = 1 << 20;
    auto chunk = [&](int offset, int length, int announced) {
        auto m = RecordMessage(SessionMsg::kReceiveData, 1);
        m->AddInt32(80);
        m->AddInt32(offset);
        m->AddInt32(length);
        m->AddInt32(announced);
        const std::vector<uint8_t> bytes(size_t(length), 0);
        m->AddBytesPadded(bytes.data(), length);
        wnd->OnMessage(m.get());
    };
    chunk(0, 16, total);
    EXPECT_EQ(total, Budget().Held());
    // Another total in its place.
    chunk(0, 16, total / 2);
    EXPECT_EQ(total / 2, Budget().Held());
    // The last chunk: the whole image is decoded (it is no JPEG) and the bytes come back.
    Traced([&] { chunk(16, total / 2 - 16, total / 2); });
    EXPECT_EQ(0, Budget().Held());
    // Past the budget: dropped.
    Budget().SetByteBudget(total - 1);
    const std::string trace = Traced([&] { chunk(0, 16, total); });
    EXPECT_NE(std::string::npos, trace.find("surface 80: chunked image of 1048576 bytes would pass the surface budget "
                                            "of 1048575 bytes (0 held), dropped"))
        << trace;
    EXPECT_EQ(0, Budget().Held());
    // A gather under way goes with its surface.
    Budget().SetByteBudget(CSurfaceBudget::kByteBudget);
    chunk(0, 16, total);
    EXPECT_EQ(total, Budget().Held());
    Remove({80});
    Frame();
    EXPECT_EQ(0, Budget().Held());
}

class TextBudgetTest : public FontWindowTest {
protected:
    void TearDown() override
    {
        FontWindowTest::TearDown();
        CGLDeleteQueue::Instance()->FlushDeletes();
    }
    std::unique_ptr<CKTMSG> Text(int id)
    {
        auto m = RecordMessage(20114, 1);
        m->AddInt32(0);
        WriteSurfHead(*m, id, 6, CKTRect(10, 10, 200, 40), 0);
        AddTextProps(*m, "Budget");
        return m;
    }
    // A text's properties after its head: the string, green, size 20, no style.
    static void AddTextProps(CKTMSG& m, const char* text)
    {
        m.AddString(text);
        m.AddColor24(0x00FF00);
        m.AddByte(20);
        m.AddByte(0);
        m.AddByte(0);
        m.AddByte(0);
    }
    void Frame()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        wnd->Render();
        glFinish();
    }
};

TEST_F(TextBudgetTest, TextImagesAreCharged)
{
    CSurfaceBudget& budget = *wnd->Budget();
    Dispatch(Text(60).get());
    Frame();
    const int64_t held = budget.Held();
    // An alpha texture: one byte a pixel.
    const auto* text = dynamic_cast<CSurfText*>(wnd->FindById(60));
    ASSERT_NE(nullptr, text);
    ASSERT_NE(nullptr, text->m_texture);
    EXPECT_EQ(int64_t(text->m_texture->GetTextureWidth()) * text->m_texture->GetTextureHeight(), held);
    const CKTRect lit = LitBox(60);
    EXPECT_GT(lit.dx, 0);
    auto remove = RecordMessage(SessionMsg::kRemove, 1);
    remove->AddInt32(0);
    remove->AddInt32(60);
    Dispatch(remove.get());
    Frame();
    EXPECT_EQ(0, budget.Held());
    budget.SetByteBudget(held - 1);
    const std::string trace = Traced([&] {
        Dispatch(Text(60).get());
        Frame();
    });
    EXPECT_EQ(0, LitBox(60).dx);
    EXPECT_NE(std::string::npos, trace.find("surface 60: text image of ")) << trace;
    EXPECT_NE(std::string::npos, trace.find("), not drawn")) << trace;
    EXPECT_EQ(0, budget.Held());
}

// The texts below a text root are drawn into the root's atlas, whose texture is charged to the
// root; past the budget the atlas is not drawn (the last one goes too).
TEST_F(TextBudgetTest, TextAtlasesAreCharged)
{
    CSurfaceBudget& budget = *wnd->Budget();
    auto page = [&](const char* text) {
        auto m = RecordMessage(20114, 1);
        m->AddInt32(0);
        WriteSurfHead(*m, 110, 0, CKTRect(0, 0, kW, kH), SURF_STYLE_TEXT_ROOT, 1);
        WriteSurfHead(*m, 111, 6, CKTRect(30, 40, 150, 40), 0);
        AddTextProps(*m, text);
        Dispatch(m.get());
    };
    auto retext = [&](const char* text) {
        auto m = RecordMessage(SessionMsg::kProperties, 1);
        m->AddInt32(111);
        AddTextProps(*m, text);
        Dispatch(m.get());
    };
    auto remove = [&] {
        auto m = RecordMessage(SessionMsg::kRemove, 1);
        m->AddInt32(0);
        m->AddInt32(110);
        Dispatch(m.get());
        Frame();
    };
    page("Atlas");
    Frame();
    const CSurf* root = wnd->FindById(110);
    ASSERT_NE(nullptr, root);
    ASSERT_EQ(nullptr, Find<CSurfText>(111)->m_texture) << "drawn through the root's atlas";
    const int64_t held = budget.Held();
    EXPECT_GT(held, 0);
    EXPECT_EQ(held, root->m_textAtlasCharge.Bytes());
    EXPECT_GT(LitBox(0x80).dx, 0);
    // A new text: the new atlas in place of the old.
    retext("Atlas");
    retext("Atlas too");
    Frame();
    EXPECT_EQ(root->m_textAtlasCharge.Bytes(), budget.Held());
    EXPECT_GT(LitBox(0x80).dx, 0);
    // Past the budget: the atlas shown before goes.
    budget.SetByteBudget(held - 1);
    std::string trace = Traced([&] {
        retext("Atlas");
        Frame();
    });
    EXPECT_EQ(0, LitBox(0x80).dx);
    EXPECT_EQ(0, budget.Held());
    EXPECT_NE(std::string::npos, trace.find("surface 110: text atlas of " + std::to_string(held) +
                                            " bytes would pass the surface budget of " + std::to_string(held - 1) +
                                            " bytes (0 held), not drawn"))
        << trace;
    trace = Traced([&] { Frame(); });
    EXPECT_EQ(std::string::npos, trace.find("surface budget")) << trace;
    remove();
    budget.SetByteBudget(CSurfaceBudget::kByteBudget);
    page("Atlas");
    Frame();
    EXPECT_EQ(held, budget.Held());
    remove();
    EXPECT_EQ(0, budget.Held());
}

// A page of texts whose images each take a third of the budget, in one 20114: the first three
// draw as they would alone, the rest are refused before they are drawn, with their trace
// lines, and the budget is never passed.
TEST_F(TextBudgetTest, APageOfLargeTextsStaysWithinTheBudget)
{
    CSurfaceBudget& budget = *wnd->Budget();
    // Each text far larger than the band its parent rectangle clips it to.
    std::string tall = "Budget Budget Budget";
    for (int i = 0; i < 40; ++i)
        tall += "\nBudget Budget Budget";
    constexpr int kTexts = 8, kBand = 32;
    auto page = [&] {
        auto m = RecordMessage(20114, kTexts);
        for (int k = 0; k < kTexts; ++k) {
            m->AddInt32(0);
            WriteSurfHead(*m, 40 + k, 1, CKTRect(0, kBand * k, kW, kBand), 0, 1);
            m->AddColor24(0);
            m->AddColor24(0);
            m->AddByte(0);
            WriteSurfHead(*m, 60 + k, 6, CKTRect(0, 0, 1024, 1024), 0);
            AddTextProps(*m, tall.c_str());
        }
        return m;
    };
    auto removeAll = [&] {
        auto m = RecordMessage(SessionMsg::kRemove, kTexts);
        for (int k = 0; k < kTexts; ++k) {
            m->AddInt32(0);
            m->AddInt32(40 + k);
        }
        Dispatch(m.get());
        Frame();
    };
    Dispatch(page().get());
    Frame();
    const auto* first = Find<CSurfText>(60);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, first->m_texture);
    const int64_t one = first->m_textureCharge.Bytes();
    EXPECT_GT(one, 20000);
    EXPECT_EQ(kTexts * one, budget.Held());
    for (int k = 0; k < kTexts; ++k)
        EXPECT_GT(LitBox(0x80, kBand * k, kBand * (k + 1)).dx, 0) << k;
    removeAll();
    EXPECT_EQ(0, budget.Held());

    budget.SetByteBudget(3 * one + one / 2);
    const std::string trace = Traced([&] {
        Dispatch(page().get());
        Frame();
    });
    EXPECT_EQ(3 * one, budget.Held());
    for (int k = 0; k < kTexts; ++k) {
        const auto* text = Find<CSurfText>(60 + k);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(k < 3, text->m_texture != nullptr) << k;
        EXPECT_EQ(k < 3, LitBox(0x80, kBand * k, kBand * (k + 1)).dx > 0) << k;
        const std::string line = "surface " + std::to_string(60 + k) + ": text image of " + std::to_string(one) +
                                 " bytes would pass the surface budget of " + std::to_string(3 * one + one / 2) +
                                 " bytes (" + std::to_string(3 * one) + " held), not drawn";
        EXPECT_EQ(k >= 3, trace.find(line) != std::string::npos) << k << "\n" << trace;
    }
    // Not tried again at every frame.
    const std::string next = Traced([&] { Frame(); });
    EXPECT_EQ(std::string::npos, next.find("surface budget")) << next;
    removeAll();
    EXPECT_EQ(0, budget.Held());
}

// The FreeType server, noting what each text image was asked with and what became of it.
class AllowanceNotingServer : public CFT_FontServer {
public:
    CGLDIB* RenderText(const CKTString& text, TextRenderParams* params) override
    {
        allowances.push_back(params->imageAllowance);
        CGLDIB* image = CFT_FontServer::RenderText(text, params);
        refusedBeforeDrawing.push_back(!image && params->imageRefused > 0);
        return image;
    }
    std::vector<int64_t> allowances;
    std::vector<bool> refusedBeforeDrawing;
};

// A text is drawn with the budget's room as its allowance, so that an image past it is
// refused by the server before it is drawn, not drawn and then refused by the charge.
TEST_F(TextBudgetTest, TextImagesAreAskedWithinTheRoomLeft)
{
    CSurfaceBudget& budget = *wnd->Budget();
    auto* server = new AllowanceNotingServer();
    server->SetFont(FindFontFile("DejaVu Sans").c_str());
    delete g_pFontServer;
    g_pFontServer = server;
    Dispatch(Text(60).get());
    Frame();
    ASSERT_EQ(1u, server->allowances.size());
    EXPECT_EQ(budget.GetByteBudget(), server->allowances[0]) << "nothing else held";
    EXPECT_FALSE(server->refusedBeforeDrawing[0]);
    const int64_t one = budget.Held();
    ASSERT_GT(one, 0);
    // A second text with room for all but one byte of it.
    budget.SetByteBudget(2 * one - 1);
    Traced([&] {
        auto m = RecordMessage(20114, 1);
        m->AddInt32(0);
        WriteSurfHead(*m, 61, 6, CKTRect(10, 60, 200, 40), 0);
        AddTextProps(*m, "Budget");
        Dispatch(m.get());
        Frame();
    });
    ASSERT_EQ(2u, server->allowances.size());
    EXPECT_EQ(one - 1, server->allowances[1]);
    EXPECT_TRUE(server->refusedBeforeDrawing[1]);
    EXPECT_EQ(one, budget.Held());
}

// The font servers refuse an image past the allowance they are given before drawing it, and
// say its size.
TEST_F(TextBudgetTest, FontServersRefuseAnImagePastTheAllowance)
{
    CmacFontServer platform;
    CFontServer* servers[] = {g_pFontServer, &platform};
    for (CFontServer* server : servers) {
        TextRenderParams p;
        p.size = 20;
        p.width = 400;
        p.height = 40;
        CGLDIB* image = server->RenderText(CKTString("Budget"), &p);
        ASSERT_NE(nullptr, image);
        const int64_t bytes = TextImageBytes(image);
        delete image;
        for (const int64_t allowance : {bytes, bytes - 1}) {
            TextRenderParams q;
            q.size = 20;
            q.width = 400;
            q.height = 40;
            q.imageAllowance = allowance;
            image = server->RenderText(CKTString("Budget"), &q);
            EXPECT_EQ(allowance == bytes, image != nullptr) << allowance;
            EXPECT_EQ(allowance == bytes ? 0 : bytes, q.imageRefused) << allowance;
            delete image;
        }
    }
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What a texture holds, asked of GL: its width and height times the bytes of its components.
int64_t GLTextureBytes(GLuint name)
{
    EXPECT_TRUE(glIsTexture(name));
    glBindTexture(GL_TEXTURE_2D, name);
    GLint w = 0, h = 0, bits = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    for (GLenum c : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE,
                     GL_TEXTURE_LUMINANCE_SIZE}) {
        GLint b = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, c, &b);
        bits += b;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return int64_t(w) * h * (bits / 8);
}

// A PNG of w x h made by ffmpeg; empty when ffmpeg cannot.
std::vector<uint8_t> FlatPNG(const ScratchDir& dir, int w, int h)
{
    const std::string out = dir.Path() + "/flat.png";
    const std::string cmd = "timeout 60 ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=green:s=" +
                            std::to_string(w) + "x" + std::to_string(h) + " -frames:v 1 -pix_fmt rgba '" + out +
                            "' 2>&1";
    if (system(cmd.c_str()) != 0)
        return {};
    return ReadBytes(out);
}

// Each charge is what the thing it stands for holds: the GL texture's size as GL gives it,
// the bitmap or buffer beside it; at two sizes each, one of them not square or not a multiple
// of four, so that a charge by one side or by the wrong bytes a pixel shows.
TEST_F(TextBudgetTest, EachChargeIsWhatItsTextureAndBitmapHold)
{
    CSurfaceBudget& budget = *wnd->Budget();
    ScratchDir dir;
    const CKTRect whole(0, 0, kW, kH);
    auto remove = [&](int id) {
        auto m = RecordMessage(SessionMsg::kRemove, 1);
        m->AddInt32(0);
        m->AddInt32(id);
        Dispatch(m.get());
        Frame();
        EXPECT_EQ(0, budget.Held());
    };
    // Rounded corners: their texture is a square of the corner's side.
    for (const auto& rf : {std::pair<int, int>{8, 8}, {40, 4}}) {
        SCOPED_TRACE("corner radius " + std::to_string(rf.first));
        const CKTRect r(10, 10, 200, 200);
        Dispatch(PropsRecord(0, 80, 41, r, r, 0, [&](CKTMSG& m) {
                     m.AddColor24(0x00FF00);
                     m.AddColor24(0x00FF00);
                     m.AddByte(uint8_t(rf.second));
                     m.AddInt32(rf.first);
                 }).get());
        Frame();
        const auto* rect = Find<CSurfRect>(80);
        ASSERT_NE(nullptr, rect);
        ASSERT_NE(nullptr, rect->m_corner);
        EXPECT_EQ(GLTextureBytes(rect->m_corner->GetTexture()), rect->m_cornerCharge.Bytes());
        EXPECT_EQ(rect->m_cornerCharge.Bytes(), budget.Held());
        remove(80);
    }
    // Rings: an alpha texture (29), below 64 pixels and above; a graded ring's colour one (44).
    const struct {
        int type, side;
    } rings[] = {{29, 40}, {29, 120}, {44, 40}, {44, 120}};
    for (const auto& ring : rings) {
        SCOPED_TRACE("ring type " + std::to_string(ring.type) + " side " + std::to_string(ring.side));
        const CKTRect r(10, 10, ring.side, ring.side);
        Dispatch(PropsRecord(0, 80, ring.type, r, r, 0, ring.type == 29 ? WhiteRing() : [](CKTMSG& m) {
                     for (int v : {8, 2, 0, 900, 0x00FFFFFF})
                         m.AddInt32(v);
                 }).get());
        Frame();
        const CGLDIB* texture = nullptr;
        int64_t charged = 0;
        if (ring.type == 29) {
            const auto* arc = Find<CSurfArc1>(80);
            ASSERT_NE(nullptr, arc);
            texture = arc->m_texture;
            charged = arc->m_charge.Bytes();
        } else {
            const auto* arc = Find<CSurfArc2>(80);
            ASSERT_NE(nullptr, arc);
            texture = arc->m_texture;
            charged = arc->m_charge.Bytes();
        }
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(GLTextureBytes(texture->GetTexture()), charged);
        EXPECT_EQ(charged, budget.Held());
        remove(80);
    }
    // Busy dots (no record makes them): an RGBA square of the dot's side.
    for (int side : {40, 100}) {
        SCOPED_TRACE("busy dot of a " + std::to_string(side) + " surface");
        auto* dots = new CSurfWaitGraphic1(wnd.get(), 80, CKTRect(10, 10, side, side), CKTRect(10, 10, side, side), 1);
        wnd->AddChild(dots);
        Frame();
        ASSERT_NE(nullptr, dots->m_dot);
        EXPECT_EQ(GLTextureBytes(dots->m_dot->GetTexture()), dots->m_dotCharge.Bytes());
        EXPECT_EQ(dots->m_dotCharge.Bytes(), budget.Held());
        remove(80);
    }
    // A text image, and a text root's atlas.
    Dispatch(Text(80).get());
    Frame();
    const auto* text = Find<CSurfText>(80);
    ASSERT_NE(nullptr, text);
    ASSERT_NE(nullptr, text->m_texture);
    EXPECT_EQ(GLTextureBytes(text->m_texture->GetTexture()), text->m_textureCharge.Bytes());
    remove(80);
    // Texts of several widths: an atlas's rows are a multiple of 4 pixels.
    for (const char* words : {"Atlas text", "Atlas", "Ab", "Atlas te"}) {
        SCOPED_TRACE(words);
        auto m = RecordMessage(20114, 1);
        m->AddInt32(0);
        WriteSurfHead(*m, 80, 0, whole, SURF_STYLE_TEXT_ROOT, 1);
        WriteSurfHead(*m, 81, 6, CKTRect(30, 40, 151, 41), 0);
        AddTextProps(*m, words);
        Dispatch(m.get());
        Frame();
        const CSurf* root = wnd->FindById(80);
        ASSERT_NE(nullptr, root);
        ASSERT_NE(nullptr, root->m_textAtlas);
        ASSERT_NE(nullptr, root->m_textAtlas->m_texture);
        EXPECT_EQ(GLTextureBytes(root->m_textAtlas->m_texture->GetTexture()), root->m_textAtlasCharge.Bytes());
        remove(80);
    }
    // Bubbles of two sizes: the sprite texture and the coverage it is made from.
    for (const char* size : {"25", "50"}) {
        SCOPED_TRACE(std::string("bubbles of size ") + size);
        Dispatch(PropsRecord(0, 80, 49, whole, whole, 0,
                             LiveRecord({{"Model", "Bubbles"}, {"Size1", "10"}, {"Size2", size}}))
                     .get());
        Frame();
        const auto* bg = Find<CSurfLiveBackground>(80);
        ASSERT_NE(nullptr, bg);
        const auto* model = dynamic_cast<const CBubbleModel*>(bg->m_model.get());
        ASSERT_NE(nullptr, model);
        ASSERT_NE(nullptr, model->texture);
        EXPECT_EQ(GLTextureBytes(model->texture->GetTexture()) + int64_t(model->spriteAlpha.size()),
                  model->spriteCharge.Bytes());
        EXPECT_EQ(model->spriteCharge.Bytes(), budget.Held());
        remove(80);
    }
    // MoveForward images of two shapes: the image kept and the texture made from it.
    for (const auto& wh : {std::pair<int, int>{40, 16}, {12, 36}}) {
        SCOPED_TRACE("MoveForward image " + std::to_string(wh.first) + " x " + std::to_string(wh.second));
        const std::vector<uint8_t> png = FlatPNG(dir, wh.first, wh.second);
        ASSERT_FALSE(png.empty());
        Dispatch(PropsRecord(0, 80, 49, whole, whole, 0,
                             LiveRecord({{"Model", "MoveForward"}, {"Origin1", "50,50"}, {"Move1", "1000"},
                                         {"Move2", "1000"}, {"TTL1", "100000"}, {"TTL2", "100000"}},
                                        png))
                     .get());
        Frame();
        const auto* bg = Find<CSurfLiveBackground>(80);
        ASSERT_NE(nullptr, bg);
        const auto* model = dynamic_cast<const CMoveForwardModel*>(bg->m_model.get());
        ASSERT_NE(nullptr, model);
        ASSERT_NE(nullptr, model->image);
        ASSERT_NE(nullptr, model->texture);
        EXPECT_EQ(wh.first, model->image->GetLogicalWidth());
        const int64_t image = int64_t(model->image->GetLogicalWidth()) * model->image->GetHeight() * 4;
        EXPECT_EQ(image + GLTextureBytes(model->texture->GetTexture()), model->imageCharge.Bytes());
        EXPECT_EQ(model->imageCharge.Bytes(), budget.Held());
        remove(80);
    }
    // A drawing pad of a side that is no multiple of four: its mask and the texture made of it.
    for (const auto& wh : {std::pair<int, int>{102, 97}, {64, 30}}) {
        SCOPED_TRACE("drawing pad " + std::to_string(wh.first) + " x " + std::to_string(wh.second));
        const CKTRect r(20, 20, wh.first, wh.second);
        Dispatch(PropsRecord(0, 80, 17, r, r, 0, [](CKTMSG& m) { m.AddColor24(0x00FF00); }).get());
        wnd->OnMouseDown(30, kH - 25, 0);
        wnd->OnMouseUp(30, kH - 25);
        Frame();
        const auto* pad = Find<CSurfDraw>(80);
        ASSERT_NE(nullptr, pad);
        ASSERT_NE(nullptr, pad->m_mask);
        ASSERT_NE(-1, pad->m_texture);
        EXPECT_EQ(int64_t(pad->m_mask->Width()) * pad->m_mask->Height(), pad->m_maskCharge.Bytes());
        EXPECT_EQ(GLTextureBytes(GLuint(pad->m_texture)), pad->m_textureCharge.Bytes());
        remove(80);
    }
}

// A surface the budget refused comes back once room is given back: with the budget filled by
// sixteen rings, each kind is refused with one line; a frame with no more room asks again
// nothing, a room that grows but stays short asks once more (one line), and when the sixteen
// go the surface draws in the frame that frees them.
TEST_F(TextBudgetTest, RefusedSurfacesDrawOnceRoomIsGivenBack)
{
    CSurfaceBudget& budget = *wnd->Budget();
    auto green = [](CKTMSG& m) { m.AddColor24(0x00FF00); };
    const CKTRect box(20, 20, 100, 100);
    const struct Case {
        const char* name;
        std::function<void()> create;
        int64_t room;  // what the budget leaves beside the sixteen
        std::function<void()> after;
    } cases[] = {
        {"feathered rect",
         [&] {
             Dispatch(PropsRecord(0, 80, 41, box, box, 0, [](CKTMSG& m) {
                          m.AddColor24(0x00FF00);
                          m.AddColor24(0x00FF00);
                          m.AddByte(8);
                          m.AddInt32(8);
                      }).get());
         },
         0, nullptr},
        {"text", [&] { Dispatch(Text(80).get()); }, 0, nullptr},
        {"ring",
         [&] {
             Dispatch(PropsRecord(0, 80, 29, box, box, 0, [](CKTMSG& m) {
                          m.AddColor24(0x00FF00);
                          m.AddColor24(0x00FF00);
                          m.AddByte(20);
                          m.AddInt16(0);
                          m.AddInt16(360);
                      }).get());
         },
         0, nullptr},
        {"live background",
         [&] {
             Dispatch(PropsRecord(0, 80, 49, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0,
                                  LiveRecord({{"Model", "Bubbles"},
                                              {"Origin1", "40,40"},
                                              {"Origin2", "40,40"},
                                              {"Size1", "25"},
                                              {"Size2", "25"},
                                              {"Color1", "0,255,0"},
                                              {"Color2", "0,255,0"}}))
                          .get());
         },
         0, nullptr},
        {"text atlas",
         [&] {
             auto m = RecordMessage(20114, 1);
             m->AddInt32(0);
             WriteSurfHead(*m, 80, 0, CKTRect(0, 0, kW, kH), SURF_STYLE_TEXT_ROOT, 1);
             WriteSurfHead(*m, 81, 6, CKTRect(30, 40, 150, 40), 0);
             AddTextProps(*m, "Atlas");
             Dispatch(m.get());
         },
         0, nullptr},
        // The press makes the mask, which fits; the texture made from it does not.
        {"drawing pad texture",
         [&] {
             Dispatch(PropsRecord(0, 80, 17, box, box, 0, green).get());
             wnd->OnMouseDown(60, kH - 60, 0);
             wnd->OnMouseUp(60, kH - 60);
         },
         100 * 100, nullptr},
    };
    std::vector<int> fillers;
    for (int k = 0; k < 16; ++k)
        fillers.push_back(40 + k);
    auto remove = [&](const std::vector<int>& ids) {
        auto m = RecordMessage(SessionMsg::kRemove, int(ids.size()));
        for (int id : ids) {
            m->AddInt32(0);
            m->AddInt32(id);
        }
        Dispatch(m.get());
    };
    const std::string refused = "would pass the surface budget";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        budget.SetByteBudget(CSurfaceBudget::kByteBudget);
        for (int k = 0; k < 16; ++k) {
            const CKTRect r(64 * (k % 4), 64 * (k / 4), 60, 60);
            Dispatch(PropsRecord(0, 40 + k, 29, r, r, 0, WhiteRing()).get());
        }
        Frame();
        const int64_t full = budget.Held();
        ASSERT_GT(full, 0);
        budget.SetByteBudget(full + c.room);
        std::string trace = Traced([&] {
            c.create();
            Frame();
        });
        EXPECT_EQ(1u, Count(trace, refused)) << trace;
        EXPECT_LE(budget.Held(), full + c.room);
        trace = Traced([&] { Frame(); });
        EXPECT_EQ(0u, Count(trace, refused)) << trace;
        // One byte more room: asked once more, and not again while the room stays.
        budget.SetByteBudget(full + c.room + 1);
        trace = Traced([&] { Frame(); });
        EXPECT_EQ(1u, Count(trace, refused)) << trace;
        trace = Traced([&] { Frame(); });
        EXPECT_EQ(0u, Count(trace, refused)) << trace;
        // The sixteen go: drawn in the next frame.
        remove(fillers);
        trace = Traced([&] { Frame(); });
        EXPECT_EQ(0u, Count(trace, refused)) << trace;
        EXPECT_GT(budget.Held(), 0);
        EXPECT_GT(LitBox(0x40).dx, 0);
        remove({80});
        Frame();
        EXPECT_EQ(0, budget.Held());
    }
}

}  // namespace
