// Creation records and property updates (20117) through the window's message entry point when
// a record runs short or fails: what is missing reads as zeros and the surface is kept, what
// was built before a failing record stays linked, and the message ends there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ui/SurfRect.h"
#include "ui/camera/SurfRTSP.h"
#include "ui/camera_profile_record.h"
#include "ui/font_window_test_util.h"
#include "ui/widgets_test_util.h"

UiTime TestClock::now{1000000u, 0};

// Texts use Debian's fonts through fontconfig, whose caches live for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr int kContainer = 0x202020, kGreen = 0x00FF00, kRed = 0x0000FF, kBlue = 0xFF0000, kWhite = 0xFFFFFF;
constexpr int kImage = 40;  // an 8 x 8 white image in the graphic store
const CKTRect kWhole(0, 0, 256, 256), kSibling(20, 20, 60, 60), kWidget(140, 20, 80, 80);

// The head of a creation record with 32-bit rectangles, opaque, style 0.
void Head(CKTMSG& m, int id, int type, const CKTRect& r, int children = 0)
{
    WriteSurfHead(m, id, type, r, 0, children);
}

void RectProps(CKTMSG& m, int colour)
{
    m.AddColor24(colour);
    m.AddColor24(colour);
    m.AddByte(0);
}

void Ints(CKTMSG& m, std::initializer_list<int> v)
{
    for (int i : v)
        m.AddInt32(i);
}

void Colours(CKTMSG& m, int n)
{
    for (int i = 0; i < n; ++i)
        m.AddColor24(0x102030 + i);
}

// A property record of each class family, whole; the tests keep only its first bytes.
struct Family {
    const char* name;
    int type;
    std::function<void(CKTMSG&)> props;
    std::vector<int> cuts;  // the property bytes kept, besides none at all
    int shown = -1;         // the colour the widget shows at its centre when cut at cuts[0]
};

std::vector<Family> Families()
{
    return {
        {"plain surf", 0, nullptr, {}},
        {"rectangle", 1, [](CKTMSG& m) { RectProps(m, kRed); }, {3}, kRed},
        {"feathered rectangle", 41, [](CKTMSG& m) { RectProps(m, kRed); m.AddInt32(4); }, {3, 8}, kRed},
        {"masked rectangle", 47, [](CKTMSG& m) { RectProps(m, kRed); m.AddInt32(15); }, {7, 9}, kRed},
        {"image", 2, [](CKTMSG& m) { Ints(m, {kImage, kImage}); }, {4, 6}, kWhite},
        {"tinted image", 42, [](CKTMSG& m) { Ints(m, {kImage, kImage}); Colours(m, 4); }, {8, 11}},
        {"local image", 3, [](CKTMSG& m) { m.AddInt32(0); m.AddByte(1); m.AddInt32(0); m.AddInt32(0); },
         {2, 5, 9}},
        // Cut inside the relay record: no relay stream is made from it.
        {"relayed local image", 43, [](CKTMSG& m) { Ints(m, {1, 2, 3, 4, 5, 6}); }, {6, 12}},
        {"button", 4, [](CKTMSG& m) { Ints(m, {kImage, kImage, kImage, kImage, kImage, kImage}); }, {4, 14},
         kWhite},
        {"overlay button", 26, [](CKTMSG& m) { Ints(m, {kImage, 0, 0, kImage, 0, 0, kImage}); m.AddByte(9); },
         {26, 28}},
        {"additive button", 27, [](CKTMSG& m) { Ints(m, {0, 0, 0, 0, 0, 0, 1, 0}); }, {26}},
        {"valued button", 48, [](CKTMSG& m) { Ints(m, {0, 0, 0, 0, 0, 0, 7, 0}); }, {30}},
        {"scrolling container", 5, [](CKTMSG& m) { Ints(m, {300, 600, 300, 600, 1, 2, 3, 4, 5, 6, 7, 8}); },
         {6, 30}},
        {"carousel", 30, [](CKTMSG& m) { Ints(m, {300, 600, 300, 600, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9}); },
         {49, 55}},
        {"inset list", 37, [](CKTMSG& m) { Ints(m, {300, 600, 300, 600, 1, 2, 3, 4, 5, 6, 7, 8}); m.AddInt16(9); },
         {49}},
        {"text", 6, [](CKTMSG& m) { m.AddString("Short"); m.AddColor24(kWhite); m.AddByte(20); }, {3, 12, 15}},
        {"outlined text", 24,
         [](CKTMSG& m) {
             m.AddString("Short");
             m.AddColor24(kWhite);
             Ints(m, {0x01020314, 0x00000002});
         },
         {15, 20}},
        {"gradient", 7, [](CKTMSG& m) { Colours(m, 6); m.AddByte(1); }, {9, 18}},
        {"toolbar button", 8, [](CKTMSG& m) { Colours(m, 12); }, {20}},
        {"toolbar button with alphas", 23, [](CKTMSG& m) { Colours(m, 4); m.AddByte(1); m.AddByte(2); }, {13}},
        {"additive toolbar button", 31, [](CKTMSG& m) { Colours(m, 12); Ints(m, {1, 0}); }, {38}},
        {"mirror", 9, [](CKTMSG& m) { m.AddByte(128); m.AddByte(128); m.AddInt16(10); m.AddInt16(10); }, {3}},
        {"alignment row", 10, [](CKTMSG& m) { m.AddInt16(40); m.AddInt16(40); }, {2}},
        {"button bar", 12, [](CKTMSG& m) { Ints(m, {kImage, kImage, kImage, kImage, kImage, kImage}); }, {10}},
        {"scroll bar", 14,
         [](CKTMSG& m) {
             Ints(m, {kImage, 0});
             m.AddByte(4);
             m.AddByte(0);
             m.AddByte(200);
             Ints(m, {1, 2});
         },
         {10, 15}},
        {"busy dots", 15, nullptr, {}},
        {"busy ring", 18, [](CKTMSG& m) { m.AddColor24(kWhite); m.AddByte(12); m.AddByte(255); }, {3, 4}},
        {"busy rings", 45, [](CKTMSG& m) { m.AddColor24(kWhite); Ints(m, {3, 1500, 1000, 60}); }, {7, 11}},
        {"drawing pad", 17, [](CKTMSG& m) { m.AddColor24(kWhite); }, {2}},
        // Cut before the profile's codec: nothing plays.
        {"camera", 19, [](CKTMSG& m) { m.AddInt32(0); m.AddByte(1); m.AddString("rtsp://127.0.0.1:9/x"); },
         {4, 5, 14}},
        {"border box", 20, [](CKTMSG& m) { for (int i = 0; i < 6; ++i) { m.AddColor24(kWhite); m.AddByte(255); } },
         {12}},
        {"waveform", 21, [](CKTMSG& m) { m.AddColor24(kWhite); Ints(m, {1, 2, 64}); }, {5}},
        {"colour box", 22, [](CKTMSG& m) { m.AddColor24(kWhite); m.AddByte(255); m.AddColor24(kWhite); }, {4, 5}},
        {"image panel", 25, [](CKTMSG& m) { m.AddInt32(kImage); }, {2}},
        {"fading panel", 36, [](CKTMSG& m) { Ints(m, {0, 1, 20}); }, {6}},
        {"arc", 29, [](CKTMSG& m) { RectProps(m, kWhite); m.AddInt16(0); m.AddInt16(270); }, {6}},
        {"graded ring", 44, [](CKTMSG& m) { Ints(m, {8, 2, 0, 900, 0x00FFFFFF}); }, {6, 14}},
        // The layout count, one empty layout (entities, elevation, height, tag), the rectangles.
        {"plan view", 32, [](CKTMSG& m) { m.AddByte(1); Ints(m, {0, 0, 320, 5, 0, 0, 80, 80}); }, {1, 7, 23}},
        {"spinner", 46, [](CKTMSG& m) { Ints(m, {20, 3, 0}); }, {4}},
        {"live background", 49,
         [](CKTMSG& m) {
             m.AddInt32(2);
             m.AddString("Model");
             m.AddString("Bubbles");
             m.AddString("SpriteCount");
             m.AddString("5");
         },
         {2, 4, 24, 36}},
    };
}

// The property bytes of a family, whole.
std::vector<uint8_t> Props(const Family& f)
{
    CKTMSG m(0, 20114, 0);
    if (f.props)
        f.props(m);
    return std::vector<uint8_t>(m.GetPayload(), m.GetPayload() + m.GetLength());
}

class RecordsTest : public WidgetWindowTest {
protected:
    void SetUp() override
    {
        WidgetWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        StoreImage(kImage, MakeNPF(8, 8, 0xFFFFFFFFu));
    }
    uint32_t Px(int x, int y) { return harness->Pixel(x, y) & 0xffffff; }
    uint32_t Centre(const CKTRect& r) { return Px(r.x + r.dx / 2, r.y + r.dy / 2); }
    // Each channel within 2 of the colour's (a stretched image is not exact).
    static bool Near(uint32_t colour, uint32_t pixel)
    {
        for (int shift : {0, 8, 16})
            if (std::abs(int((colour >> shift) & 0xff) - int((pixel >> shift) & 0xff)) > 2)
                return false;
        return true;
    }
    void Clear()
    {
        auto m = RecordMessage(20116, 1);
        m->AddInt32(0);
        wnd->OnMessage(m.get());
        Frame();
    }
};

// The last record of a creation message keeps only the first bytes of its properties: none, or
// part of them. At the top level and below a container after a sibling, the surface is made
// with zeros for the rest, linked, and drawn; so are the container and the sibling.
TEST_F(RecordsTest, ShortLastRecordsAreMadeWithZeros)
{
    int id = 1000;
    for (const Family& f : Families()) {
        const std::vector<uint8_t> props = Props(f);
        std::vector<int> cuts = {0};
        cuts.insert(cuts.end(), f.cuts.begin(), f.cuts.end());
        for (int cut : cuts)
            for (bool nested : {false, true}) {
                SCOPED_TRACE(testing::Message() << f.name << " (type " << f.type << ") with " << cut << " of "
                                                << props.size() << " property bytes" << (nested ? ", nested" : ""));
                ASSERT_LT(size_t(cut), std::max<size_t>(props.size(), 1));
                const int widget = ++id, container = ++id, sibling = ++id;
                auto m = RecordMessage(20114, 1);
                m->AddInt32(0);
                if (nested) {
                    Head(*m, container, 1, kWhole, 2);
                    RectProps(*m, kContainer);
                    Head(*m, sibling, 1, kSibling);
                    RectProps(*m, kGreen);
                }
                Head(*m, widget, f.type, kWidget);
                m->AddBytes(props.data(), cut);
                wnd->OnMessage(m.get());
                CSurf* s = wnd->FindById(widget);
                ASSERT_NE(nullptr, s);
                EXPECT_EQ(nested ? wnd->FindById(container) : wnd.get(), s->m_parent);
                EXPECT_EQ(kWidget, s->GetRect(0));
                Frame();
                if (nested) {
                    EXPECT_EQ(uint32_t(kContainer), Px(5, 250));
                    EXPECT_EQ(uint32_t(kGreen), Centre(kSibling));
                }
                if (f.shown >= 0 && cut == f.cuts.front()) {
                    EXPECT_PRED2(Near, uint32_t(f.shown), Centre(kWidget));
                }
                Clear();
            }
    }
}

// A property update cut short is applied with zeros for the rest and redraws; the surface
// stays, and the next update finds it.
TEST_F(RecordsTest, ShortUpdatesAreAppliedWithZeros)
{
    int id = 2000;
    for (const Family& f : Families()) {
        if (f.cuts.empty())
            continue;
        const std::vector<uint8_t> props = Props(f);
        SCOPED_TRACE(testing::Message() << f.name << " (type " << f.type << ") with " << f.cuts.front()
                                        << " property bytes");
        const int widget = ++id;
        auto create = RecordMessage(20114, 1);
        create->AddInt32(0);
        Head(*create, widget, f.type, kWidget);
        wnd->OnMessage(create.get());
        ASSERT_NE(nullptr, wnd->FindById(widget));
        for (int round = 0; round < 2; ++round) {
            Frame();
            wnd->SetState(wnd->GetState() & ~SURF_REDRAW);
            auto update = RecordMessage(20117, 1);
            update->AddInt32(widget);
            update->AddBytes(props.data(), f.cuts.front());
            wnd->OnMessage(update.get());
            EXPECT_TRUE(wnd->GetState() & SURF_REDRAW) << "round " << round;
            ASSERT_NE(nullptr, wnd->FindById(widget));
        }
        if (f.shown >= 0) {
            Frame();
            EXPECT_PRED2(Near, uint32_t(f.shown), Centre(kWidget));
        }
        Clear();
    }
}

// A rectangle updated with its first colour only takes it; a second record in the same message
// is not read.
TEST_F(RecordsTest, ShortUpdateOfARectangleShowsItsColour)
{
    auto create = RecordMessage(20114, 2);
    for (int sid : {1, 2}) {
        create->AddInt32(0);
        Head(*create, sid, 1, sid == 1 ? kSibling : kWidget);
        RectProps(*create, kGreen);
    }
    wnd->OnMessage(create.get());
    auto update = RecordMessage(20117, 2);
    update->AddInt32(1);
    update->AddColor24(kBlue);
    update->AddColor24(kBlue);
    update->AddByte(0);
    update->AddInt32(2);
    update->AddColor24(kRed);
    wnd->OnMessage(update.get());
    Frame();
    EXPECT_EQ(uint32_t(kBlue), Centre(kSibling));
    EXPECT_EQ(uint32_t(kRed), Centre(kWidget));
    EXPECT_EQ(0, static_cast<CSurfRect*>(wnd->FindById(2))->m_colour[1]);
    // Cut inside the surface id: nothing is read.
    auto idOnly = RecordMessage(20117, 1);
    idOnly->AddInt16(2);
    wnd->OnMessage(idOnly.get());
    Frame();
    EXPECT_EQ(uint32_t(kRed), Centre(kWidget));
}

// A record that fails two levels down ends the message, but the container, its earlier
// children and their earlier siblings stay linked and are drawn; nothing after the failing
// record is read. A record cut short there is kept too, with zeros.
TEST_F(RecordsTest, AFailedRecordTwoLevelsDownKeepsWhatCameBefore)
{
    // Children are placed in their parent's frame: the inner container's at 120, 120.
    const CKTRect inner(120, 120, 120, 120), first(10, 10, 40, 40), after(60, 10, 40, 40);
    const CKTRect firstShown(130, 130, 40, 40), afterShown(180, 130, 40, 40);
    struct Case {
        const char* name;
        std::function<void(CKTMSG&)> failing;  // the record after `first` in the inner container
        bool kept;
    } cases[] = {
        {"a type without a class", [](CKTMSG& m) { Head(m, 14, 11, CKTRect(0, 0, 10, 10)); }, false},
        {"a button-bar button outside a bar", [](CKTMSG& m) { Head(m, 14, 13, CKTRect(0, 0, 10, 10)); }, false},
        {"a record cut short", [&](CKTMSG& m) { Head(m, 14, 1, after); m.AddColor24(kWhite); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = RecordMessage(20114, 2);
        m->AddInt32(0);
        Head(*m, 10, 1, kWhole, 2);
        RectProps(*m, kContainer);
        Head(*m, 11, 1, kSibling);
        RectProps(*m, kGreen);
        Head(*m, 12, 1, inner, 3);
        RectProps(*m, kRed);
        Head(*m, 13, 1, first);
        RectProps(*m, kBlue);
        c.failing(*m);
        if (!c.kept) {
            // Read only if the failing record were skipped.
            Head(*m, 15, 1, after);
            RectProps(*m, kWhite);
            m->AddInt32(0);
            Head(*m, 16, 1, CKTRect(0, 200, 40, 40));
            RectProps(*m, kWhite);
        }
        wnd->OnMessage(m.get());
        ASSERT_NE(nullptr, wnd->FindById(10));
        ASSERT_NE(nullptr, wnd->FindById(12));
        EXPECT_EQ(2, wnd->FindById(10)->GetChildCount());
        EXPECT_EQ(c.kept ? 2 : 1, wnd->FindById(12)->GetChildCount());
        EXPECT_EQ(c.kept, wnd->FindById(14) != nullptr);
        EXPECT_EQ(nullptr, wnd->FindById(15));
        EXPECT_EQ(nullptr, wnd->FindById(16));
        Frame();
        EXPECT_EQ(uint32_t(kContainer), Px(5, 250));
        EXPECT_EQ(uint32_t(kGreen), Centre(kSibling));
        EXPECT_EQ(uint32_t(kRed), Px(125, 230));
        EXPECT_EQ(uint32_t(kBlue), Centre(firstShown));
        EXPECT_EQ(uint32_t(c.kept ? kWhite : kRed), Centre(afterShown));
        EXPECT_EQ(uint32_t(kContainer), Px(20, 220));
        Clear();
    }
}

// A camera keeps the first relay stream it is given for its whole life: a relay record cut
// short makes none, so that the next whole record still brings one.
TEST_F(RecordsTest, ACameraRelayRecordCutShortMakesNoRelayStream)
{
    auto create = RecordMessage(20114, 1);
    create->AddInt32(0);
    Head(*create, 30, 19, kWidget);
    wnd->OnMessage(create.get());
    auto* camera = dynamic_cast<CSurfRTSP*>(wnd->FindById(30));
    ASSERT_NE(nullptr, camera);
    // Kind 3 without a codec (nothing plays): the crop, then the relay record.
    CKTMSG whole(0, 20117, 0);
    whole.AddInt32(30);
    camera_test::AddCameraProfile(whole, "rtsp://127.0.0.1:9/x", kCodecNone, 96, 0, 3);
    whole.AddInt32(0x01020304);
    Ints(whole, {1, 2});
    const std::vector<uint8_t> id(64, 0x5A);
    whole.AddBytesPadded(id.data(), int(id.size()));
    whole.AddString("relay");
    for (int cut : {4, 20, 40}) {
        CKTMSG m(0, 20117, 0);
        m.AddBytes(whole.GetPayload(), whole.GetLength() - cut);
        wnd->OnMessage(&m);
        ASSERT_NE(nullptr, camera->Profile()) << cut;
        EXPECT_FALSE(camera->HasRelayStream()) << cut;
    }
    whole.Rewind();
    wnd->OnMessage(&whole);
    EXPECT_TRUE(camera->HasRelayStream());
}

}  // namespace
