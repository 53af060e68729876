// Messages and records cut short, through the window's message entry point: what is missing
// reads as zeros and is acted on, unless the id that names the target is not whole; creation
// records that run short or fail keep what was built before them; the message ends there.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "media/RTSPServer.h"
#include "ui/SurfCursor.h"
#include "ui/SurfImageStore.h"
#include "ui/SurfRect.h"
#include "ui/camera/SurfImageLocal.h"
#include "ui/widgets/SurfScroll.h"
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

// A record's common header cut short: the bytes kept after its id, and the header the surface
// is made with. The record's own: 32-bit rectangles kWidget, a view transform (3, 4, 1000, 1000),
// opaque, clickable. What a cut leaves of a field is read by nothing or is a zero byte.
struct HeadCut {
    const char* where;
    int kept;
    bool typeKept;  // else the flags read as 0: a plain surface, transparent, without a view
    CKTRect r0, r1, view;
    uint32_t style;
};
const CKTRect kRecordView(3, 4, 1000, 1000);
const HeadCut kHeadCuts[] = {
    {"in the flags", 1, false, CKTRect(), CKTRect(), CKTRect(0, 0, 1000, 1000), 0},
    {"inside the layout-0 rectangle", 12, true, CKTRect(140, 20, 0, 0), CKTRect(), CKTRect(), 0},
    {"inside the layout-1 rectangle", 32, true, kWidget, CKTRect(140, 20, 80, 0), CKTRect(), 0},
    {"in the view transform", 40, true, kWidget, kWidget, CKTRect(3, 4, 0, 0), 0},
    {"in the style", 45, true, kWidget, kWidget, kRecordView, 0},
};
const HeadCut kWholeHead = {"whole", -1, true, kWidget, kWidget, kRecordView, SURF_STYLE_CLICKABLE};
// The classes whose records are also cut in their header.
const int kHeadCutTypes[] = {1, 2, 4, 5, 6};

// The common header of a creation record with a view transform.
void HeadWithView(CKTMSG& m, int type, const CKTRect& r)
{
    m.AddUInt32(uint32_t(type) | 0x40000u | (255u << 20) | 0x10000000u);
    m.AddRect(r);
    m.AddRect(r);
    for (int v : {kRecordView.x, kRecordView.y, kRecordView.dx, kRecordView.dy})
        m.AddInt16(v);
    m.AddUInt32(SURF_STYLE_CLICKABLE);
}

// The last record of a creation message keeps only the first bytes of its properties (none, or
// part of them), or, for a few classes, of its common header. At the top level and below a
// container after a sibling, the surface is made with zeros for the rest, linked, and drawn;
// so are the container and the sibling.
TEST_F(RecordsTest, ShortLastRecordsAreMadeWithZeros)
{
    int id = 1000;
    for (const Family& f : Families()) {
        const std::vector<uint8_t> props = Props(f);
        struct Cut {
            const HeadCut* head;
            int props;
        };
        std::vector<Cut> cuts = {{&kWholeHead, 0}};
        for (int c : f.cuts)
            cuts.push_back({&kWholeHead, c});
        if (std::find(std::begin(kHeadCutTypes), std::end(kHeadCutTypes), f.type) != std::end(kHeadCutTypes))
            for (const HeadCut& h : kHeadCuts)
                cuts.push_back({&h, 0});
        for (const Cut& cut : cuts)
            for (bool nested : {false, true}) {
                const HeadCut& h = *cut.head;
                SCOPED_TRACE(testing::Message() << f.name << " (type " << f.type << ") with " << cut.props << " of "
                                                << props.size() << " property bytes, header " << h.where
                                                << (nested ? ", nested" : ""));
                ASSERT_LT(size_t(cut.props), std::max<size_t>(props.size(), 1));
                const int widget = ++id, container = ++id, sibling = ++id;
                auto m = RecordMessage(20114, 1);
                m->AddInt32(0);
                if (nested) {
                    Head(*m, container, 1, kWhole, 2);
                    RectProps(*m, kContainer);
                    Head(*m, sibling, 1, kSibling);
                    RectProps(*m, kGreen);
                }
                m->AddInt32(widget);
                CKTMSG head(0, 20114, 0);
                HeadWithView(head, f.type, kWidget);
                m->AddBytes(head.GetPayload(), h.kept < 0 ? head.GetLength() : h.kept);
                m->AddBytes(props.data(), cut.props);
                wnd->OnMessage(m.get());
                CSurf* s = wnd->FindById(widget);
                ASSERT_NE(nullptr, s);
                EXPECT_EQ(nested ? wnd->FindById(container) : wnd.get(), s->m_parent);
                if (&h != &kWholeHead) {
                    EXPECT_EQ(h.typeKept ? f.type : 0, s->m_type);
                }
                EXPECT_EQ(h.r0, s->GetRect(0));
                EXPECT_EQ(h.r1, s->GetRect(1));
                EXPECT_EQ(h.view, s->m_viewTransform);
                EXPECT_EQ(h.style, s->m_style & SURF_STYLE_CLICKABLE);
                EXPECT_EQ(h.typeKept ? 255 : 0, s->m_alpha);
                Frame();
                if (nested) {
                    EXPECT_EQ(uint32_t(kContainer), Px(5, 250));
                    EXPECT_EQ(uint32_t(kGreen), Centre(kSibling));
                }
                if (&h == &kWholeHead && f.shown >= 0 && cut.props == f.cuts.front()) {
                    EXPECT_PRED2(Near, uint32_t(f.shown), Centre(kWidget));
                }
                // Without a size, a scale or its alpha nothing shows; a rectangle of zeros is black.
                if (nested && &h != &kWholeHead) {
                    const bool shows = h.r0.dx && h.view.dx && h.typeKept;
                    if (!shows) {
                        EXPECT_EQ(uint32_t(kContainer), Centre(kWidget));
                    } else if (f.type == 1) {
                        EXPECT_EQ(0u, Centre(kWidget));
                    }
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

// ---- the other messages that carry records, and the window's own messages

constexpr int kA = 1, kB = 2;  // the two surfaces a record message names, in that order
const CKTRect kRectA(20, 20, 60, 60), kRectB(140, 20, 80, 80);

class ClockedRecordsTest : public ClockedWindowTest<RecordsTest> {
protected:
    void Send(CKTMSG& m)
    {
        m.Rewind();
        wnd->OnMessage(&m);
    }
    // kA and kB as rectangles (green, red), scrolling containers of 300 x 600 or tinted images.
    enum Kind { kRects, kScrolls, kTinted };
    void Make(Kind kind)
    {
        for (int sid : {kA, kB}) {
            const CKTRect& r = sid == kA ? kRectA : kRectB;
            auto m = RecordMessage(20114, 1);
            m->AddInt32(0);
            Head(*m, sid, kind == kRects ? 1 : kind == kScrolls ? 5 : 42, r);
            if (kind == kRects)
                RectProps(*m, sid == kA ? kGreen : kRed);
            else if (kind == kScrolls)
                Ints(*m, {300, 600, 300, 600});
            else {
                Ints(*m, {kImage, kImage});
                Colours(*m, 4);
            }
            wnd->OnMessage(m.get());
        }
    }
    CSurf* A() { return wnd->FindById(kA); }
    CSurf* B() { return wnd->FindById(kB); }
    CSurfScroll* Scroll(int sid) { return Find<CSurfScroll>(sid); }
    CSurfCursor* Cursor() { return wnd->GetCursor(); }
    void MoveCursor(int sid)
    {
        auto m = RecordMessage(20145, 1);
        m->AddInt32(sid);
        for (int v : {4, 2, 6, 15})
            m->AddByte(v);
        wnd->OnMessage(m.get());
        ASSERT_EQ(sid, Cursor()->m_targetId);
    }
    SendCatcher sent;
};

// A message whose records are A's whole and B's cut short: B acts on zeros for what its
// record lacks, and the message ends there.
TEST_F(ClockedRecordsTest, ShortLastRecordsOfEveryRecordMessageActOnZeros)
{
    using Body = std::function<void(CKTMSG&, int sid)>;
    auto ints = [](std::initializer_list<int> a, std::initializer_list<int> b) {
        std::vector<int> va(a), vb(b);
        return [va, vb](CKTMSG& m, int sid) {
            for (int v : sid == kA ? va : vb)
                m.AddInt32(v);
        };
    };
    auto view16 = [](CKTMSG& m, std::initializer_list<int> v) {
        for (int x : v)
            m.AddInt16(x);
    };
    struct Case {
        const char* name;
        int msgId;
        Kind kind;
        Body body;  // what follows the id
        int keep;   // bytes of B's body kept
        std::function<void()> before, check;
        bool ids = true;  // records start with a surface id
    } cases[] = {
        {"layout-0 rectangle", 20118, kRects, ints({10, 140, 40, 40}, {150, 150, 60, 60}), 12, nullptr,
         [&] {
             EXPECT_EQ(CKTRect(10, 140, 40, 40), A()->GetRect(0));
             EXPECT_EQ(CKTRect(150, 150, 60, 0), B()->GetRect(0));
             Frame();
             EXPECT_EQ(uint32_t(kGreen), Px(30, 160));
             EXPECT_EQ(0u, Centre(kRectB));
             EXPECT_EQ(0u, Px(180, 170));
         }},
        {"layout-1 rectangle", 20119, kRects, ints({10, 140, 40, 40}, {150, 150, 60, 60}), 12, nullptr,
         [&] {
             EXPECT_EQ(CKTRect(10, 140, 40, 40), A()->GetRect(1));
             EXPECT_EQ(CKTRect(150, 150, 60, 0), B()->GetRect(1));
             EXPECT_EQ(kRectB, B()->GetRect(0));
         }},
        // Alpha: A fades over 400 ms, B's time is missing and it goes at once.
        {"property", 20120, kRects, ints({1, 0, 400}, {1, 0, 400}), 8, nullptr,
         [&] {
             At(1);
             Frame();
             EXPECT_NE(nullptr, A()->FindAnimationByKey(ANIM_ALPHA));
             EXPECT_EQ(0, B()->m_alpha);
             EXPECT_EQ(0u, Centre(kRectB));
         }},
        {"class property", 20136, kScrolls,
         ints({SCROLL_CLASS_CONTENT0, 500, 900, 0}, {SCROLL_CLASS_CONTENT0, 500, 900, 0}), 8, nullptr,
         [&] {
             EXPECT_EQ(900, Scroll(kA)->m_contentDy[0]);
             EXPECT_EQ(500, Scroll(kB)->m_contentDx[0]);
             EXPECT_EQ(0, Scroll(kB)->m_contentDy[0]);
         }},
        {"cursor onto a surface", 20145, kRects,
         [](CKTMSG& m, int sid) {
             for (int v : sid == kA ? std::vector<int>{4, 2, 6, 15} : std::vector<int>{8, 3, 9, 7})
                 m.AddByte(v);
         },
         2, nullptr,
         [&] {
             EXPECT_EQ(kB, Cursor()->m_targetId);
             EXPECT_EQ(-3, Cursor()->m_deflate);  // margin 0 less the ring
             EXPECT_EQ(0, Cursor()->m_cornerMask);
         }},
        // B was paged down; the page back it lacks the direction for is direction 0, up.
        {"scroll page", 20148, kScrolls, ints({1}, {1}), 0,
         [&] {
             auto m = RecordMessage(20148, 1);
             Ints(*m, {kB, 1});
             wnd->OnMessage(m.get());
             ASSERT_EQ(-80, Scroll(kB)->m_targetY[0]);
         },
         [&] {
             EXPECT_EQ(-60, Scroll(kA)->m_targetY[0]);
             EXPECT_EQ(0, Scroll(kB)->m_targetY[0]);
         }},
        // A slides to its top, B to its end with a row height and a rectangle of 0.
        {"slide to an edge", 20149, kScrolls,
         [](CKTMSG& m, int sid) {
             Ints(m, {sid == kA ? 0 : 1, 20});
             for (int v : {0, 0, 10, 10})
                 m.AddInt16(v);
         },
         4, nullptr,
         [&] {
             EXPECT_EQ(0, Scroll(kA)->m_targetY[0]);
             EXPECT_EQ(80 - 600, Scroll(kB)->m_targetY[0]);
         }},
        {"rotation", 20152, kRects, ints({2, 45, 400, 0}, {2, 90, 400, 0}), 8, nullptr,
         [&] {
             At(1);
             EXPECT_NE(nullptr, A()->FindAnimationByKey(ANIM_ROT_X + 2));
             EXPECT_EQ(90, B()->m_rotation[2]);
         }},
        {"jog", 20153, kRects, ints({2, -100, 100, 10, 5}, {2, -100, 100, 10, 5}), 16, nullptr,
         [&] {
             EXPECT_EQ(5, A()->m_jogThreshold);
             EXPECT_EQ(0, B()->m_jogThreshold);
             EXPECT_NE(nullptr, B()->FindAnimationByKey(ANIM_JOG_LEFT));
         }},
        {"view transform", 20168, kRects, [&](CKTMSG& m, int) { view16(m, {10, 0, 1000, 500}); }, 6, nullptr,
         [&] {
             EXPECT_EQ(CKTRect(10, 0, 1000, 500), A()->m_viewTransform);
             EXPECT_EQ(CKTRect(10, 0, 1000, 0), B()->m_viewTransform);
             Frame();
             EXPECT_EQ(uint32_t(kGreen), Centre(kRectA));
             EXPECT_EQ(0u, Centre(kRectB));
         }},
        // A moves over 300 ms; B's duration is missing and it is there at once.
        {"view animation", 20184, kRects,
         [&](CKTMSG& m, int) {
             view16(m, {0, 0, 500, 500});
             m.AddInt32(300);
         },
         8, nullptr,
         [&] {
             At(1);
             EXPECT_NE(CKTRect(0, 0, 500, 500), A()->m_viewTransform);
             EXPECT_EQ(CKTRect(0, 0, 500, 500), B()->m_viewTransform);
         }},
        // A rectangle surface has no content of its own: the record's layout-0 rectangle.
        {"content", 20125, kRects,
         [](CKTMSG& m, int sid) {
             m.AddInt32(0x10000);
             m.AddRect(sid == kA ? CKTRect(10, 140, 40, 40) : CKTRect(150, 150, 60, 60));
         },
         16,
         [&] {
             auto m = RecordMessage(20168, 1);
             m->AddInt32(kB);
             view16(*m, {5, 5, 2000, 2000});
             wnd->OnMessage(m.get());
         },
         [&] {
             EXPECT_EQ(CKTRect(10, 140, 40, 40), A()->GetRect(0));
             EXPECT_EQ(CKTRect(150, 150, 60, 0), B()->GetRect(0));
             EXPECT_EQ(CKTRect(0, 0, 1000, 1000), B()->m_viewTransform);
             ASSERT_EQ(2u, sent.Of(20203).size());
             EXPECT_EQ(std::vector<int>{kB}, sent.Of(20203)[1].ints);
         }},
        {"zoom limits", 20172, kRects,
         ints({500, 4000, 500, 4000, -100, 100, -100, 100}, {500, 4000, 500, 4000, -100, 100, -100, 100}), 16,
         nullptr,
         [&] {
             EXPECT_EQ(100, A()->m_zoomLimits[4]);
             EXPECT_TRUE(B()->m_style & SURF_STYLE_ZOOMABLE);
             EXPECT_EQ(4000, B()->m_zoomMax);
             for (int i = 4; i < 8; ++i)
                 EXPECT_EQ(0, B()->m_zoomLimits[i]) << i;
         }},
        {"view state of a tinted image", 20185, kTinted,
         [](CKTMSG& m, int) {
             m.AddInt32(10);
             for (int c : {0x111111, 0x222222, 0x333333, 0x444444})
                 m.AddColor24(c);
         },
         10, nullptr,
         [&] {
             auto* a = static_cast<CSurfImageStore*>(A());
             auto* b = static_cast<CSurfImageStore*>(B());
             EXPECT_EQ(0x444444, a->m_corner[3]);
             EXPECT_EQ((std::vector<int>{0x111111, 0x222222, 0, 0}), std::vector<int>(b->m_corner, b->m_corner + 4));
         }},
        // Records without an id: the last one lacks its ring colour, black. (The first keeps
        // the ring's red, so that only one fade of it runs.)
        {"cursor colours", 20147, kRects,
         [](CKTMSG& m, int) {
             m.AddByte(200);
             m.AddByte(100);
             m.AddColor24(0x112233);
             m.AddColor24(0xFF0000);
         },
         5, nullptr,
         [&] {
             At(1);
             At(400);
             EXPECT_EQ(0x112233, Cursor()->m_fillColour);
             EXPECT_EQ(0, Cursor()->m_ringColour);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " (" << c.msgId << ")");
        Clear();
        Make(c.kind);
        ASSERT_NE(nullptr, A());
        ASSERT_NE(nullptr, B());
        // The cursor starts on A.
        MoveCursor(kA);
        if (c.before)
            c.before();
        CKTMSG bBody(0, c.msgId, 0);
        c.body(bBody, kB);
        ASSERT_LT(c.keep, bBody.GetLength());
        auto m = RecordMessage(c.msgId, 2);
        if (c.ids)
            m->AddInt32(kA);
        c.body(*m, kA);
        if (c.ids)
            m->AddInt32(kB);
        m->AddBytes(bBody.GetPayload(), c.keep);
        sent.Clear();
        wnd->OnMessage(m.get());
        c.check();
    }
}

// A record whose id did not come whole is not acted on: read as 0 its id would name the main
// window (or a child of id 0), and nothing after it is read.
TEST_F(ClockedRecordsTest, RecordsWithoutTheirWholeIdAreNotActedOn)
{
    struct Case {
        const char* name;
        int msgId;
        std::vector<int> lead;  // the record's int32 before the id that is cut
    } cases[] = {
        {"remove: the child's id", 20115, {kA}}, {"remove all", 20116, {}},    {"layout-0 rectangle", 20118, {}},
        {"layout-1 rectangle", 20119, {}},       {"cursor", 20145, {}},        {"view transform", 20168, {}},
        {"view animation", 20184, {}},           {"content", 20125, {}},
    };
    const CKTRect whole(0, 0, kSide, kSide);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " (" << c.msgId << ")");
        Clear();
        Make(kRects);
        // A child of id 0 under A, and the cursor on A.
        auto child = RecordMessage(20114, 1);
        Ints(*child, {kA});
        Head(*child, 0, 1, CKTRect(5, 5, 10, 10));
        RectProps(*child, kBlue);
        wnd->OnMessage(child.get());
        ASSERT_EQ(1, A()->GetChildCount());
        MoveCursor(kA);
        auto m = RecordMessage(c.msgId, 1);
        for (int v : c.lead)
            m->AddInt32(v);
        m->AddInt16(kB);
        sent.Clear();
        wnd->OnMessage(m.get());
        // Before a render step, which lays the window out again.
        EXPECT_EQ(whole, wnd->GetRect(0));
        EXPECT_EQ(whole, wnd->GetRect(1));
        EXPECT_EQ(CKTRect(0, 0, 1000, 1000), wnd->m_viewTransform);
        EXPECT_FALSE(wnd->HasAnimations());
        At(1);
        EXPECT_EQ(2, wnd->GetChildCount());
        EXPECT_TRUE(A() && A()->GetChildCount() == 1);
        EXPECT_EQ(kA, Cursor()->m_targetId);
        EXPECT_EQ(c.msgId == 20125 ? 1u : 0u, sent.Of(20203).size()) << "a content record is answered";
        Frame();
        EXPECT_EQ(uint32_t(kGreen), Centre(kRectA));
        EXPECT_EQ(uint32_t(kRed), Centre(kRectB));
    }
}

// Content (20125) of a local image: a record cut before its flags takes encoding 0, which drops
// the picture; one cut inside its length or its image keeps the picture but has its rectangle
// applied. A relayed record is read the same way.
TEST_F(ClockedRecordsTest, LocalImageContentCutShort)
{
    constexpr int kPNG = 5;  // the PNG encoding
    std::vector<uint8_t> blue;
    {
        std::vector<uint8_t> rgb(8 * 8 * 3);
        for (size_t i = 0; i < rgb.size(); i += 3)
            rgb[i + 2] = 0xFF;
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = image.height = 8;
        image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr));
        blue.resize(size);
        ASSERT_TRUE(png_image_write_to_memory(&image, blue.data(), &size, 0, rgb.data(), 0, nullptr));
        blue.resize(size);
    }
    const CKTRect moved(150, 150, 60, 60);
    auto content = [&](CKTMSG& m, int flags, int length, const std::vector<uint8_t>& bytes) {
        m.AddInt32(kB);
        m.AddInt32(flags);
        if (flags & 0x10000)
            m.AddRect(moved);
        m.AddInt32(length);
        m.AddBytes(bytes.data(), int(bytes.size()));
    };
    struct Case {
        const char* name;
        std::function<void(CKTMSG&)> record;
        bool relayed, shown;
    } cases[] = {
        {"cut after its id", [&](CKTMSG& m) { m.AddInt32(kB); m.AddInt16(kPNG); }, false, false},
        {"relayed, cut after its id", [&](CKTMSG& m) { m.AddInt32(kB); m.AddInt16(kPNG); }, true, false},
        {"cut inside its length",
         [&](CKTMSG& m) {
             m.AddInt32(kB);
             m.AddInt32(kPNG | 0x10000);
             m.AddRect(moved);
             m.AddInt16(int(blue.size()));
         },
         false, true},
        {"cut inside its image",
         [&](CKTMSG& m) {
             content(m, kPNG | 0x10000, int(blue.size()), std::vector<uint8_t>(blue.begin(), blue.begin() + 20));
         },
         false, true},
        {"relayed, cut inside its image",
         [&](CKTMSG& m) {
             content(m, kPNG | 0x10000, int(blue.size()), std::vector<uint8_t>(blue.begin(), blue.begin() + 20));
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        auto create = RecordMessage(20114, 1);
        create->AddInt32(0);
        Head(*create, kB, 3, kRectB);
        create->AddInt32(0);
        create->AddByte(0);
        wnd->OnMessage(create.get());
        auto* image = Find<CSurfImageLocal>(kB);
        ASSERT_NE(nullptr, image);
        auto whole = RecordMessage(20125, 1);
        content(*whole, kPNG, int(blue.size()), blue);
        wnd->OnMessage(whole.get());
        Frame();
        ASSERT_EQ(uint32_t(kBlue), Centre(kRectB));
        const CKTRect& at = c.shown ? moved : kRectB;
        auto cut = RecordMessage(20125, 1);
        c.record(*cut);
        if (c.relayed)
            image->OnStreamMessage(*cut);
        else
            wnd->OnMessage(cut.get());
        EXPECT_EQ(at, image->GetRect(0));
        Frame();
        EXPECT_EQ(uint32_t(c.shown ? kBlue : 0), Centre(at));
    }
}

// The window's own messages cut short act on zeros; graphic-store messages cut after their id
// remove the old image or primitive of that id (a length of 0 stores nothing), cut inside it
// they remove nothing.
TEST_F(ClockedRecordsTest, ShortMessagesOfTheWindowActOnZeros)
{
    static std::vector<uint32_t> sleeps;
    sleeps.clear();
    wnd->m_animationSleepHook = [](CMainWnd*, uint32_t ms) { sleeps.push_back(ms); };
    const std::vector<uint8_t> block = MakePrimitiveBlock(4, 4, {}, {});
    auto addPrimitive = [&](int pid) {
        MsgBuilder add(20173);
        add.I32(pid).I32(0).I32(10).I32(int(block.size())).Bytes(block);
        add.I16(1).I16(2).U16(0).I32(0).U16(0).U16(0).U16(0).U16(0).U16(0);
        Send(*add.Get());
        ASSERT_NE(nullptr, g_pGraphicStore->FindPrimitive(pid));
    };
    auto showImage = [&] {
        StoreImage(kImage, MakeNPF(8, 8, 0xFFFFFFFFu));
        wnd->OnMessage(ImageSurf(kB, 2, kRectB, kImage).get());
        Frame();
        ASSERT_PRED2(Near, uint32_t(kWhite), Centre(kRectB));
    };
    auto imageGone = [&] {
        EXPECT_EQ(nullptr, g_pGraphicStore->FindImage(kImage, 0));
        Frame();
        EXPECT_EQ(0u, Centre(kRectB));
    };
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void(MsgBuilder&)> body;
        int msgId;
        std::function<void()> check;
    } cases[] = {
        // An immediate alpha entry for A, then B's cut after its surf id: alpha 0 at once.
        {"animation entry", [&] { Make(kRects); },
         [](MsgBuilder& m) {
             m.I32(0).I32(0).I32(2);
             m.I32(2).I32(2).I32(0).I32(kA).I32(0).I32(0).I32(0).I32(0).I32(0).I32(128);
             m.I32(2).I32(2).I32(0).I32(kB).I32(0).I16(0);
         },
         20122,
         [&] {
             EXPECT_EQ(128, A()->m_alpha);
             EXPECT_EQ(0, B()->m_alpha);
             Frame();
             EXPECT_EQ(0u, Centre(kRectB));
         }},
        // Read as 0, the cut surf id would name the root, here the main window.
        {"animation entry cut inside its surf id", [&] { Make(kRects); },
         [](MsgBuilder& m) {
             m.I32(0).I32(0).I32(2);
             m.I32(2).I32(2).I32(0).I32(kA).I32(0).I32(0).I32(0).I32(0).I32(0).I32(128);
             m.I32(2).I32(2).I32(0).I16(kB);
         },
         20122,
         [&] {
             EXPECT_EQ(128, A()->m_alpha);
             EXPECT_EQ(255, wnd->m_alpha);
         }},
        // Batch flags 0 and no count: nothing to play for the 250 ms of flags 0.
        {"animation batch header",
         [&] {
             Make(kRects);
             At(TestClock::Ms() + 5000);
             ASSERT_FALSE(wnd->IsAnimating());
         },
         [](MsgBuilder& m) { m.I32(kA).I32(0).I16(1); }, 20121,
         [&] { EXPECT_EQ(std::vector<uint32_t>{150}, sleeps); }},
        {"animation batch root id", [&] { Make(kRects); }, [](MsgBuilder& m) { m.I16(kA); }, 20121,
         [&] { EXPECT_TRUE(sleeps.empty()); }},
        {"volume", [&] { wnd->SetVolume(70); }, [](MsgBuilder& m) { m.I16(70); }, 20139,
         [&] { EXPECT_EQ(0, wnd->GetVolume()); }},
        {"volumes and font choice",
         [&] {
             wnd->m_mainVolume = wnd->m_secondVolume = 50;
         },
         [](MsgBuilder& m) { m.I32(60).I32(40).Str(""); }, 20156,
         [&] {
             EXPECT_EQ(60, wnd->m_mainVolume);
             EXPECT_EQ(40, wnd->m_secondVolume);
         }},
        {"camera geometry",
         [&] {
             MsgBuilder m(20161);
             m.I32(10).I32(20).I32(30);
             Send(*m.Get());
         },
         [](MsgBuilder& m) { m.I32(64).I16(1); }, 20161,
         [&] {
             EXPECT_EQ(64, wnd->m_cameraSize);
             EXPECT_EQ(0, wnd->m_cameraOffset);
             EXPECT_EQ(0, wnd->m_cameraPositions);
         }},
        {"snapshot tag",
         [&] {
             MsgBuilder m(21205);
             m.I32(9);
             Send(*m.Get());
         },
         [](MsgBuilder& m) { m.I16(9); }, 21205, [&] { EXPECT_EQ(0, wnd->GetSnapshotTag()); }},
        {"echo-cancel mode",
         [&] {
             MsgBuilder m(20162);
             m.I32(1).I32(7);
             Send(*m.Get());
         },
         [](MsgBuilder& m) { m.I32(3); }, 20162,
         [&] {
             ASSERT_NE(nullptr, wnd->GetStreamServer());
             EXPECT_EQ(3, wnd->GetStreamServer()->GetEchoCancelMode());
             EXPECT_EQ(0, wnd->GetStreamServer()->GetEchoCancelParameter());
         }},
        {"add image", showImage, [](MsgBuilder& m) { m.I32(kImage).I16(1); }, 20110, imageGone},
        {"add and cache image", showImage, [](MsgBuilder& m) { m.I32(kImage).I32(0).I32(10); }, 20167, imageGone},
        {"add image from the cache", showImage, [](MsgBuilder& m) { m.I32(kImage); }, 20166, imageGone},
        {"add image, cut inside its id",
         [&] {
             StoreImage(0, MakeNPF(8, 8, 0xFFFFFFFFu));
             ASSERT_NE(nullptr, g_pGraphicStore->FindImage(0, 0));
         },
         [](MsgBuilder& m) { m.I16(0); }, 20110, [&] { EXPECT_NE(nullptr, g_pGraphicStore->FindImage(0, 0)); }},
        {"add primitive", [&] { addPrimitive(5); }, [](MsgBuilder& m) { m.I32(5).I16(0); }, 20173,
         [&] { EXPECT_EQ(nullptr, g_pGraphicStore->FindPrimitive(5)); }},
        {"delete primitive, cut inside its id", [&] { addPrimitive(0); }, [](MsgBuilder& m) { m.I16(0); }, 20174,
         [&] { EXPECT_NE(nullptr, g_pGraphicStore->FindPrimitive(0)); }},
        // Last: the cursor on the main window covers the rest.
        {"display flag",
         [&] {
             Make(kRects);
             MoveCursor(kA);
         },
         [](MsgBuilder& m) { m.I16(1); }, 20146, [&] { EXPECT_EQ(0, Cursor()->m_targetId); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " (" << c.msgId << ")");
        Clear();
        sleeps.clear();
        c.before();
        if (HasFatalFailure())
            return;
        MsgBuilder m(c.msgId);
        c.body(m);
        Send(*m.Get());
        c.check();
    }
}

}  // namespace
