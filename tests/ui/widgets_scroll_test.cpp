// Scroll bars on a fake host (targets kept by id, paging, dragging, fading), panels and mirrors
// on a main window on the headless GL harness.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "graphics/DIBDC32.h"
#include "graphics/KTDibDC.h"
#include "graphics/gl/RenderObject.h"
#include "graphics/gl/VBO.h"
#include "ui/GraphicStore.h"
#include "ui/widgets/SurfPanel.h"
#include "ui/widgets/SurfScrollBar.h"
#include "ui/fake_surface_host.h"
#include "ui/store_test_util.h"
#include "ui/ui_test_util.h"
#include "ui/widgets_test_util.h"

namespace {

// A viewport 400 high holding content 1000 high, and a bar 400 high scrolling it.
struct ScrollScene {
    explicit ScrollScene(int contentY = -300, int contentH = 1000)
    {
        viewport = host.Adopt(new CSurf(host.Root(), 10, CKTRect(0, 0, 200, 400), CKTRect(0, 0, 200, 400), 0));
        content = new CSurf(viewport, 11, CKTRect(0, contentY, 200, contentH), CKTRect(0, contentY, 200, contentH), 0);
        viewport->AddChild(content);
        bar = host.Adopt(new CSurfScrollBar(host.Root(), 20, CKTRect(200, 0, 16, 400), CKTRect(200, 0, 16, 400)));
        MsgBuilder m(20117);
        m.I32(5).I32(0).Byte(8).Byte(0).Byte(1).I32(11);
        EXPECT_EQ(1, bar->UpdateFromMessage(m.View(), 0));
        // Shown at once, with a thumb image.
        bar->DeleteAllAnimations();
        bar->m_presence = kScrollBarShown;
        bar->m_image = new CDIBDC32(nullptr);
    }
    int Press(int y)
    {
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, 500, 1000));
        return host.Root()->OnPointerDown(0, SurfPoint{205, y}, 0, clip);
    }
    // The end of the target's running move.
    int TargetY()
    {
        auto* a = dynamic_cast<CSurfAnimationPosition*>(content->FindAnimationByKey(ANIM_RECT));
        return a ? a->m_toRect.y : content->m_rect[0].y;
    }

    CFakeSurfaceHost host{500, 1000};
    CSurf* viewport;
    CSurf* content;
    CSurfScrollBar* bar;
};

TEST(ScrollBarTest, ThumbFollowsTheContent)
{
    ScrollScene s;
    EXPECT_EQ(160, s.bar->m_thumbLength[0]);
    EXPECT_EQ(120, s.bar->m_thumbOffset[0]);
    // A tiny thumb keeps twice the cap.
    ScrollScene tall(0, 100000);
    EXPECT_EQ(16, tall.bar->m_thumbLength[0]);
}

TEST(ScrollBarTest, PagesStopAtTheEnds)
{
    struct Case {
        int fromY, pressY, toY;
    } cases[] = {
        {-400, 390, -600},  // down from -400: the last page
        {-100, 5, 0},       // up from -100: the top
    };
    for (const Case& c : cases) {
        ScrollScene s(c.fromY);
        ASSERT_EQ(SURF_HANDLED, s.Press(c.pressY));
        EXPECT_EQ(c.toY, s.TargetY());
        auto pos = s.host.SentOf(20207);
        ASSERT_EQ(1u, pos.size());
        EXPECT_EQ(pos[0].ints, (std::vector<int>{10, 11, 0, c.toY})) << "four int32, no moving byte";
        CSurfAnimation* thumb = s.bar->FindAnimationByKey(ANIM_SCROLLBAR_THUMB);
        ASSERT_NE(nullptr, thumb);
        EXPECT_EQ(-c.toY * 240 / 600, thumb->m_to);
    }
}

TEST(ScrollBarTest, DragMovesTheTargetsAndReportsOnRelease)
{
    ScrollScene s(0);
    ASSERT_EQ(SURF_HANDLED, s.Press(10));  // in the thumb (0..160)
    s.host.Root()->OnPointerMove(0, SurfPoint{205, 130}, 0);
    EXPECT_EQ(120, s.bar->m_thumbOffset[0]);
    EXPECT_EQ(-300, s.content->m_rect[0].y) << "(400 - 1000) x 120 / 240";
    s.host.Root()->OnPointerMove(0, SurfPoint{205, 900}, 0);
    EXPECT_EQ(240, s.bar->m_thumbOffset[0]) << "held at the bar's end";
    EXPECT_EQ(-600, s.content->m_rect[0].y);
    s.host.Root()->OnPointerUp(0, SurfPoint{205, 900}, 0);
    auto pos = s.host.SentOf(20207);
    ASSERT_EQ(1u, pos.size());
    EXPECT_EQ(pos[0].ints, (std::vector<int>{10, 11, 0, -600}));
}

TEST(ScrollBarTest, ContentNoTallerFadesOutThenReleasesTheImage)
{
    SetUiClock(&TestClock::Get);
    TestClock::SetMs(0);
    ScrollScene s;
    s.content->m_rect[0].dy = 300;
    s.bar->SetProperty(0x10000, 0, 0);
    CSurfAnimation* fade = s.bar->FindAnimationByKey(ANIM_SCROLLBAR_PRESENCE);
    ASSERT_NE(nullptr, fade);
    EXPECT_EQ(0, fade->m_to);
    EXPECT_EQ(250u, fade->m_duration);
    EXPECT_NE(nullptr, s.bar->m_image) << "kept while fading";
    s.bar->StepAnimations(TestClock::now);
    TestClock::SetMs(300);
    s.bar->StepAnimations(TestClock::now);
    EXPECT_EQ(0, s.bar->m_presence);
    EXPECT_EQ(nullptr, s.bar->m_image);
    // A press while hidden passes to the surfaces below.
    EXPECT_EQ(SURF_NOT_HANDLED, s.Press(5));
    SetUiClock(nullptr);
}

TEST(ScrollBarTest, RemovedTargetIsSkippedByPageAndDrag)
{
    ScrollScene s;
    delete s.viewport->RemoveChildById(11);
    EXPECT_EQ(SURF_HANDLED, s.Press(390));
    EXPECT_TRUE(s.host.SentOf(20207).empty());
    ASSERT_EQ(SURF_HANDLED, s.Press(130));  // in the thumb
    EXPECT_EQ(SURF_HANDLED, s.host.Root()->OnPointerMove(0, SurfPoint{205, 200}, 0));
    s.host.Root()->OnPointerUp(0, SurfPoint{205, 200}, 0);
    EXPECT_TRUE(s.host.SentOf(20207).empty());
}

TEST(ScrollBarTest, ZeroSpansDivideByNothing)
{
    // A thumb as long as the bar: a drag moves nothing.
    ScrollScene s(0);
    s.bar->m_thumbLength[0] = 400;
    s.bar->m_thumbOffset[0] = 0;
    ASSERT_EQ(SURF_HANDLED, s.Press(10));
    EXPECT_EQ(SURF_HANDLED, s.host.Root()->OnPointerMove(0, SurfPoint{205, 100}, 0));
    EXPECT_EQ(0, s.content->m_rect[0].y);
    // Content resized to the viewport without a recompute: a page moves nothing and animates
    // no thumb.
    ScrollScene flat(0);
    flat.content->m_rect[0].dy = 400;
    flat.bar->m_thumbOffset[0] = 0;
    flat.bar->m_thumbLength[0] = 100;
    ASSERT_EQ(SURF_HANDLED, flat.Press(390));
    EXPECT_EQ(0, flat.TargetY());
    EXPECT_EQ(nullptr, flat.bar->FindAnimationByKey(ANIM_SCROLLBAR_THUMB));
    // Content of no height never scrolls.
    ScrollScene empty(0, 0);
    EXPECT_NE(nullptr, empty.bar);
    EXPECT_EQ(SURF_HANDLED, empty.Press(390));
}

TEST(ScrollBarTest, MoreThanEightTargetsAreReadAndDropped)
{
    CFakeSurfaceHost host;
    CSurfScrollBar* bar = host.Adopt(new CSurfScrollBar(host.Root(), 20, CKTRect(0, 0, 16, 100), CKTRect(0, 0, 16, 100)));
    MsgBuilder m(20117);
    m.I32(5).I32(0).Byte(8).Byte(0).Byte(10);
    for (int i = 0; i < 10; ++i)
        m.I32(100 + i);
    m.I32(77);
    CKTMSGReader* r = m.View();
    ASSERT_EQ(1, bar->UpdateFromMessage(r, 0));
    EXPECT_EQ(8, bar->m_targetIdCount);
    EXPECT_EQ(77, r->GetInt32()) << "the record read to its end";
    // Cut short: the targets missing are 0.
    MsgBuilder cut(20117);
    cut.I32(6).I32(0).Byte(8).Byte(0).Byte(3).I32(1);
    EXPECT_EQ(1, bar->UpdateFromMessage(cut.View(), 0));
    EXPECT_EQ(6, bar->m_imageId);
    EXPECT_EQ(3, bar->m_targetIdCount);
    EXPECT_EQ(1, bar->m_targetIds[0]);
    EXPECT_EQ(0, bar->m_targetIds[2]);
}

// ---- drawn by a main window

struct ThumbVertex {
    float x, y, z, u, v;
};

class ScrollBarWindowTest : public ClockedWidgetWindowTest {
protected:
    int Lit(int x, int y) { return PixB(harness->Pixel(x, y)) > 200; }
    // A bar with thumb image 30 and cap 4, scrolling target.
    static SurfRecord Bar(int id, const CKTRect& r0, const CKTRect& r1, int target)
    {
        SurfRecord bar = Widget(id, 14, r0, 0, [target](CKTMSG& m) {
            m.AddInt32(30);
            m.AddInt32(0);
            m.AddByte(4);
            m.AddByte(0);
            m.AddByte(1);
            m.AddInt32(target);
        });
        bar.r1 = r1;
        return bar;
    }
};

// Each layout draws and hits the thumb of its own size: content 400 high with its viewport
// 200 high in layout 0 and 100 in layout 1, the bar as high as the viewport.
TEST_F(ScrollBarWindowTest, ThumbDrawnAndHitInBothLayouts)
{
    StoreImage(30, MakeNPF(10, 40, 0xFFFFFFFFu));
    SurfRecord viewport = Rect(80, CKTRect(0, 0, 100, 200), 0x000000);
    viewport.r1 = CKTRect(0, 0, 100, 100);
    viewport.children.push_back(Rect(81, CKTRect(0, -100, 100, 400), 0x000000));
    Create(viewport);
    SurfRecord bar = Widget(82, 14, CKTRect(110, 0, 10, 200), 0, [](CKTMSG& m) {
        m.AddInt32(30);
        m.AddInt32(0);
        m.AddByte(4);  // cap
        m.AddByte(0);
        m.AddByte(1);
        m.AddInt32(81);
    });
    bar.r1 = CKTRect(110, 0, 20, 100);
    Create(bar);
    auto* b = Find<CSurfScrollBar>(82);
    ASSERT_NE(nullptr, b);
    At(0);
    At(300);  // faded in
    const struct {
        int layout, length, top, width;
    } layouts[] = {
        {0, 100, 50, 10},  // 200 x 200 / 400; (200 - 100) x 100 / 200
        {1, 25, 25, 20},   // 100 x 100 / 400; (100 - 25) x 100 / 300
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.layout);
        g_currentLayout = l.layout;
        Frame();
        EXPECT_EQ(l.length, b->m_thumbLength[l.layout]);
        EXPECT_TRUE(Lit(110 + l.width / 2, l.top + l.length / 2)) << "the thumb";
        EXPECT_TRUE(Lit(110 + l.width - 1, l.top + 1)) << "its whole width";
        EXPECT_FALSE(Lit(110 + l.width / 2, l.top - 3)) << "above it";
        EXPECT_FALSE(Lit(110 + l.width / 2, l.top + l.length + 3)) << "below it";
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, kSide, kSide));
        EXPECT_EQ(HIT_DRAG, b->HitTest(l.layout, SurfPoint{l.width - 1, l.top + l.length - 1}, clip));
        EXPECT_EQ(HIT_NONE, b->HitTest(l.layout, SurfPoint{l.width - 1, l.top + l.length + 1}, clip));
        EXPECT_EQ(HIT_NONE, b->HitTest(l.layout, SurfPoint{l.width - 1, l.top - 1}, clip));
        // The strip is sliced along the thumb in layout 0, across the bar in layout 1.
        ASSERT_TRUE(b->m_quad);
        std::vector<float> xs, ys;
        for (const ThumbVertex& v : ReadBuffer<ThumbVertex>(b->m_quad->GetBuffer(), b->m_quad->GetVertexCount())) {
            xs.push_back(v.x);
            ys.push_back(v.y);
        }
        for (auto* a : {&xs, &ys}) {
            std::sort(a->begin(), a->end());
            a->erase(std::unique(a->begin(), a->end()), a->end());
        }
        if (l.layout == 0)
            EXPECT_EQ((std::vector<float>{0, 4, 96, 100}), ys);
        else
            EXPECT_EQ((std::vector<float>{0, 4, 16, 20}), xs);
    }
    // A transparent bar is not hit.
    b->m_alpha = 0;
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, kSide, kSide));
    EXPECT_EQ(HIT_NONE, b->HitTest(1, SurfPoint{10, 60}, clip));
}

// Scrolled to its end in both layouts, the list's thumb ends where the bar ends in each: in
// layout 1 a press in the thumb drags it, and one above it pages up by a viewport.
TEST_F(ScrollBarWindowTest, AtTheEndTheThumbEndsTheBarInEachLayout)
{
    StoreImage(30, MakeNPF(10, 40, 0xFFFFFFFFu));
    SurfRecord viewport = Rect(80, CKTRect(0, 0, 100, 200), 0x000000);
    viewport.r1 = CKTRect(0, 0, 100, 100);
    SurfRecord content = Rect(81, CKTRect(0, -200, 100, 400), 0x000000);
    content.r1 = CKTRect(0, -300, 100, 400);
    viewport.children.push_back(content);
    Create(viewport);
    SurfRecord bar = Widget(82, 14, CKTRect(110, 0, 10, 200), 0, [](CKTMSG& m) {
        m.AddInt32(30);
        m.AddInt32(0);
        m.AddByte(4);
        m.AddByte(0);
        m.AddByte(1);
        m.AddInt32(81);
    });
    bar.r1 = CKTRect(110, 0, 20, 100);
    Create(bar);
    At(0);
    At(300);
    const struct {
        int layout, top, bottom;  // the thumb's rows
    } layouts[] = {{0, 100, 199}, {1, 75, 99}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.layout);
        g_currentLayout = l.layout;
        Frame();
        EXPECT_TRUE(Lit(115, l.top + 1));
        EXPECT_TRUE(Lit(115, l.bottom - 1));
        EXPECT_FALSE(Lit(115, l.top - 3));
    }
    // The drag's release reports the position it left, unchanged; the page reports its end.
    SendCatcher sent;
    wnd->OnMouseDown(115, kSide - 90, 0);
    EXPECT_EQ(nullptr, Find<CSurf>(81)->FindAnimationByKey(ANIM_RECT)) << "no page";
    wnd->OnMouseUp(115, kSide - 90);
    wnd->OnMouseDown(115, kSide - 40, 0);
    wnd->OnMouseUp(115, kSide - 40);
    const auto reports = sent.Of(20207);
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ((std::vector<int>{80, 81, 0, -300}), reports[0].ints);
    EXPECT_EQ((std::vector<int>{80, 81, 0, -200}), reports[1].ints) << "up by one viewport";
    // The page moves layout 1's thumb to 75 x 200 / 300 = 50; layout 0's stays.
    At(600);
    Frame();
    EXPECT_TRUE(Lit(115, 51));
    EXPECT_FALSE(Lit(115, 77));
    g_currentLayout = 0;
    Frame();
    EXPECT_TRUE(Lit(115, 101));
    EXPECT_FALSE(Lit(115, 97));
}

// A target past either end of its viewport puts the thumb's offset past the bar's end: the
// thumb is drawn at that end, inside the bar, and a press there pages as the offset says.
TEST_F(ScrollBarWindowTest, ThumbPastTheEndIsDrawnInsideTheBar)
{
    StoreImage(30, MakeNPF(10, 40, 0xFFFFFFFFu));
    constexpr int kBarTop = 40, kBarHeight = 200;
    const struct {
        int contentY;
        int drawnTop;         // in the bar; the thumb is 100 long
        int pressY, pagedTo;  // a press on the drawn thumb, and the page it makes
    } cases[] = {
        {-350, 100, 150, -150},  // offset 100 x 350 / 200 = 175: past the bottom; pages up
        {100, 0, 50, -100},      // offset 100 x -100 / 200 = -50: above the top; pages down
    };
    int id = 80, x = 110;
    uint32_t now = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentY);
        SurfRecord viewport = Rect(id, CKTRect(0, kBarTop, 100, kBarHeight), 0x000000);
        viewport.children.push_back(Rect(id + 1, CKTRect(0, c.contentY, 100, 400), 0x000000));
        Create(viewport);
        const CKTRect bar(x, kBarTop, 10, kBarHeight);
        Create(Bar(id + 2, bar, bar, id + 1));
        At(now);
        At(now += 300);  // faded in
        Frame();
        const int mid = x + 5;
        EXPECT_TRUE(Lit(mid, kBarTop + c.drawnTop + 1)) << "the thumb's top";
        EXPECT_TRUE(Lit(mid, kBarTop + c.drawnTop + 98)) << "its bottom";
        EXPECT_FALSE(Lit(mid, c.drawnTop ? kBarTop + c.drawnTop - 3 : kBarTop + 103)) << "the rest of the bar";
        int outside = 0;
        for (int y = 0; y < kSide; ++y)
            outside += (y < kBarTop || y >= kBarTop + kBarHeight) && Lit(mid, y);
        EXPECT_EQ(0, outside) << "above and below the bar, the background";
        SendCatcher sent;
        wnd->OnMouseDown(mid, kSide - (kBarTop + c.pressY), 0);
        wnd->OnMouseUp(mid, kSide - (kBarTop + c.pressY));
        const auto reports = sent.Of(20207);
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ((std::vector<int>{id, id + 1, 0, c.pagedTo}), reports[0].ints);
        id += 10;
        x += 40;
    }
}

// A thumb is never drawn outside its bar, however long its end caps: two caps longer than the
// bar make the thumb longer than it (it is drawn as long as the bar), and a cap longer than the
// bar is cut to its share of the thumb. Layout 0 slices the thumb along the bar, layout 1 across
// it, where the caps meet the bar's width.
TEST_F(ScrollBarWindowTest, LongCapsAndThumbsStayInsideTheBar)
{
    StoreImage(30, MakeNPF(10, 40, 0xFFFFFFFFu));
    const CKTRect bar(110, 40, 10, 20);
    const struct {
        int cap;  // the thumb is at least two caps long: 30 or 60 for a bar 20 high
        int layout;
    } cases[] = {{15, 0}, {30, 0}, {15, 1}, {30, 1}};
    int id = 80;
    uint32_t now = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << ", layout " << c.layout);
        auto clear = RecordMessage(20116, 1);
        clear->AddInt32(0);
        wnd->OnMessage(clear.get());
        g_currentLayout = c.layout;
        SurfRecord viewport = Rect(id, CKTRect(0, 0, 100, 200), 0x000000);
        viewport.children.push_back(Rect(id + 1, CKTRect(0, 0, 100, 400), 0x000000));
        Create(viewport);
        const int cap = c.cap, target = id + 1;
        SurfRecord b = Widget(id + 2, 14, bar, 0, [cap, target](CKTMSG& m) {
            m.AddInt32(30);
            m.AddInt32(0);
            m.AddByte(cap);
            m.AddByte(0);
            m.AddByte(1);
            m.AddInt32(target);
        });
        Create(b);
        At(now);
        At(now += 300);  // faded in
        Frame();
        int outside = 0, inside = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 60; x < 180; ++x) {
                const bool in = bar.Contains(x, y);
                (in ? inside : outside) += Lit(x, y);
            }
        EXPECT_EQ(0, outside) << "lit outside the bar";
        EXPECT_EQ(bar.dx * bar.dy, inside) << "the thumb fills the bar";
        id += 10;
    }
}

// Caps cut to their shares are cut along the bar, not across it: a bar six times as long as
// wide, whose thumb image has green caps of 40 rows around a white middle. Caps of 40 make a
// thumb longer than the bar: drawn as long as the bar, all of it caps, none of the middle.
TEST_F(ScrollBarWindowTest, LongCapsAreCutAlongTheBar)
{
    std::vector<uint32_t> image(10 * 100, 0xFF00FF00u);
    for (size_t i = 10 * 40; i < 10 * 60; ++i)
        image[i] = 0xFFFFFFFFu;
    StoreImage(30, MakeNPF(10, 100, image));
    const CKTRect bar(110, 40, 10, 60);
    SurfRecord viewport = Rect(80, CKTRect(0, 0, 100, 200), 0x000000);
    viewport.children.push_back(Rect(81, CKTRect(0, 0, 100, 400), 0x000000));
    Create(viewport);
    Create(Widget(82, 14, bar, 0, [](CKTMSG& m) {
        m.AddInt32(30);
        m.AddInt32(0);
        m.AddByte(40);
        m.AddByte(0);
        m.AddByte(1);
        m.AddInt32(81);
    }));
    At(0);
    At(300);  // faded in
    Frame();
    int caps = 0, middle = 0;
    for (int y = bar.y; y < bar.y + bar.dy; ++y)
        for (int x = bar.x; x < bar.x + bar.dx; ++x) {
            const uint32_t p = harness->Pixel(x, y);
            caps += PixG(p) > 200 && PixB(p) < 50;
            middle += PixB(p) > 200;
        }
    EXPECT_EQ(bar.dx * bar.dy, caps);
    EXPECT_EQ(0, middle);
}

// A drag in layout 1 starts from layout 1's thumb: layout 0's list is at its top, layout 1's a
// half of its way down (thumb 25 long at 75 x 150 / 300 = 37).
TEST_F(ScrollBarWindowTest, DragInLayoutOneStartsFromItsOwnThumb)
{
    StoreImage(30, MakeNPF(10, 40, 0xFFFFFFFFu));
    SurfRecord viewport = Rect(80, CKTRect(0, 0, 100, 200), 0x000000);
    viewport.r1 = CKTRect(0, 0, 100, 100);
    SurfRecord content = Rect(81, CKTRect(0, 0, 100, 400), 0x000000);
    content.r1 = CKTRect(0, -150, 100, 400);
    viewport.children.push_back(content);
    Create(viewport);
    Create(Bar(82, CKTRect(110, 0, 10, 200), CKTRect(110, 0, 20, 100), 81));
    At(0);
    At(300);
    g_currentLayout = 1;
    Frame();
    SendCatcher sent;
    // Pressed at row 40, in the thumb (37..61), and moved down by 10: the thumb to 47.
    wnd->OnMouseDown(115, kSide - 40, 0);
    wnd->OnMouseMove(115, kSide - 50, 0);
    wnd->OnMouseUp(115, kSide - 50);
    const auto reports = sent.Of(20207);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ((std::vector<int>{80, 81, 0, -188}), reports[0].ints) << "(100 - 400) x 47 / 75";
    Frame();
    EXPECT_TRUE(Lit(120, 48));
    EXPECT_TRUE(Lit(120, 70));
    EXPECT_FALSE(Lit(120, 44));
    EXPECT_FALSE(Lit(120, 74));
}

}  // namespace
