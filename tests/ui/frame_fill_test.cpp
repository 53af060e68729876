// What one frame draws, counted as it is drawn through the window: the items inside a surface
// (a local image's primitives, a ring indicator's strokes, a live background's sprites) count
// toward the frame's fill as the surfaces do, and past the fill the lowest are left out across
// the whole tree, so a popup over a big subtree stays on top.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Debug.h"
#include "ui/Surf.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/SurfImageLocal.h"
#include "ui/font_window_test_util.h"
#include "ui/gl_window_test_util.h"
#include "ui/planview/SurfPlanView.h"
#include "ui/planview_test_util.h"
#include "ui/store_test_util.h"
#include "ui/ui_test_util.h"

UiTime TestClock::now{1000000u, 0};

namespace {

// Rectangle colours are r | g << 8 | b << 16; pixels read back as 0x00BBGGRR.
int Colour(int i) { return int((uint32_t(i + 1) * 2654435761u) & 0xffffffu) | 0x000080; }

class FrameFillTest : public ClockedWindowTest<GLWindowTest> {
protected:
    const CKTRect full{0, 0, kSide, kSide};
    const int64_t window = int64_t(kSide) * kSide;

    uint32_t Px(int x, int y) { return harness->Pixel(x, y) & 0xffffff; }
    void Dispatch(std::unique_ptr<CKTMSG> m) { wnd->OnMessage(m.get()); }
    void Remove(int id)
    {
        MsgBuilder m(SessionMsg::kRemove);
        m.I32(0).I32(id);
        wnd->OnMessage(m.Get());
    }

    // A local image over the window (no source, no zoom record).
    static SurfRecord LocalImage(int id, const CKTRect& r)
    {
        return Widget(id, 3, r, 0, [](CKTMSG& m) {
            m.AddInt32(0);
            m.AddByte(0);
        });
    }
    // The image's content: `lists` fill-rectangle primitives of `each` window-sized rectangles,
    // list i in Colour(i).
    void Primitives(int id, int lists, int each)
    {
        CKTMSG list(0, 0, 64);
        list.AddInt16(0);
        list.AddInt16(0);
        list.AddInt32(lists);
        for (int i = 0; i < lists; ++i) {
            list.AddInt16(1);
            list.AddColor24(Colour(i));
            list.AddInt32(255);
            list.AddInt32(each);
            for (int k = 0; k < each; ++k) {
                list.AddInt16(0);
                list.AddInt16(0);
                list.AddInt16(kSide);
                list.AddInt16(kSide);
            }
        }
        auto m = RecordMessage(SessionMsg::kUpdateContent, 1);
        m->AddInt32(id);
        m->AddInt32(CSurfImageLocal::kEncodingPrimitives);
        m->AddInt32(list.GetLength());
        m->AddBytes(list.GetPayload(), list.GetLength());
        for (int i = list.GetLength(); i % 4; ++i)
            m->AddByte(0);
        m->Rewind();
        wnd->OnMessage(m.get());
    }
    // A container over the window holding `rects` window-sized rectangles, rectangle i in
    // Colour(i).
    static SurfRecord Container(int id, int rects)
    {
        SurfRecord box = Rect(id, CKTRect(0, 0, kSide, kSide), 0x000000);
        for (int i = 0; i < rects; ++i)
            box.children.push_back(Rect(id * 100 + i, CKTRect(0, 0, kSide, kSide), Colour(i)));
        return box;
    }
};

// Each row is a surface whose items cover many windows: the frame counts them, stays within
// its 32 windows, and what it leaves out lies lowest.
TEST_F(FrameFillTest, ItemsInsideASurfaceCountTowardTheFrame)
{
    const struct {
        const char* name;
        std::function<void()> make;
        int64_t leastWindows;  // what the frame must have counted at least
        bool cut;              // whether the frame left some out
        uint32_t topmost;      // the colour on top in the window's middle (0: not looked at)
    } cases[] = {
        {"40 primitives of one window each",
         [&] {
             Dispatch(CreateMessage(0, LocalImage(30, full)));
             Primitives(30, 40, 1);
         },
         32, true, uint32_t(Colour(39))},
        {"one primitive of 40 windows",
         [&] {
             Dispatch(CreateMessage(0, LocalImage(30, full)));
             Primitives(30, 1, 40);
         },
         32, true, uint32_t(Colour(0))},
        {"a 1 x 1 local image of 40 window-sized primitives",
         [&] {
             Dispatch(CreateMessage(0, LocalImage(30, CKTRect(0, 0, 1, 1))));
             Primitives(30, 40, 1);
         },
         31, true, uint32_t(Colour(39))},
        {"40 texts of 1 x 1 in a 255-pixel font",
         [&] {
             ASSERT_TRUE(UseDejaVuSans());
             SurfRecord box = Rect(30, full, 0x000000);
             for (int i = 0; i < 40; ++i)
                 box.children.push_back(Widget(3000 + i, 24, CKTRect(0, 0, 1, 1), 0, [](CKTMSG& m) {
                     m.AddString("WWWWWW");
                     m.AddColor24(0xFFFFFF);
                     m.AddByte(255);  // size
                     for (int b : {0, 0, 0, 0, 0, 0})
                         m.AddByte(b);
                     m.AddColor24(0xFFFFFF);
                 }));
             Dispatch(CreateMessage(0, box));
         },
         20, true, 0},
        {"a plan of 40 rooms each over the whole view",
         [&] {
             Dispatch(CreateMessage(0, Widget(30, kSurfPlanView, full, 0, [](CKTMSG& m) {
                 auto l = std::make_unique<CPlanLayout>();
                 for (int i = 0; i < 40; ++i)
                     l->AddEntity(PlanSquare(CKTRect(-4000, -4000, 9000, 9000), 0).release());
                 PlanLayouts plan = One(std::move(l));
                 AddUpdate(m, plan, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
             })));
         },
         31, true, 0},
        {"primitives within the bound",
         [&] {
             Dispatch(CreateMessage(0, LocalImage(30, full)));
             Primitives(30, 20, 1);
         },
         21, false, uint32_t(Colour(19))},
        {"256 wide rings",
         [&] {
             Dispatch(CreateMessage(0, Widget(30, 45, CKTRect(28, 28, 200, 200), 0, [](CKTMSG& m) {
                 m.AddColor24(0x00FF00);
                 for (int v : {256, 1000, 1000, 200, 100000})
                     m.AddInt32(v);
             })));
         },
         8, false, 0},
        {"10,000 window-sized bubbles",
         [&] {
             Dispatch(CreateMessage(0, Widget(30, 49, full, 0, [](CKTMSG& m) {
                 const std::vector<std::pair<const char*, const char*>> pairs = {
                     {"Model", "Bubbles"}, {"SpriteCount", "10000"}, {"Size1", "100"}, {"Size2", "100"},
                     {"FrameDwell", "0"},  {"Color1", "8,8,8"},      {"Color2", "8,8,8"},
                 };
                 m.AddInt32(int(pairs.size()));
                 for (const auto& p : pairs) {
                     m.AddString(p.first);
                     m.AddString(p.second);
                 }
             })));
         },
         8, false, 0},
    };
    uint32_t t = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        At(t += 20);
        Frame();
        At(t += 20);
        Frame();
        EXPECT_GE(wnd->m_lastFrameFilled, c.leastWindows * window);
        EXPECT_LE(wnd->m_lastFrameFilled, kFrameFillScreens * window);
        EXPECT_EQ(c.cut, wnd->m_lastFrameSkipped > 0) << wnd->m_lastFrameSkipped;
        if (c.topmost) {
            EXPECT_EQ(c.topmost, Px(kSide / 2, kSide / 2)) << std::hex << Px(kSide / 2, kSide / 2);
        }
        Remove(30);
        Frame();
        EXPECT_EQ(0, wnd->m_lastFrameSkipped);
    }
}

// A popup over a subtree that alone covers more than the frame's fill: the whole popup is
// drawn (40 squares of 128 x 128, each 2 px right of the one under it, about 10 windows), and
// of the subtree its own topmost part; what is left out lies lowest.
TEST_F(FrameFillTest, APopupOverABigSubtreeStaysOnTop)
{
    const struct {
        const char* name;
        std::function<void()> make;  // the big subtree, under id 5
        uint32_t under;              // the colour beside the popup
    } cases[] = {
        {"a container of 40 windows", [&] { Dispatch(CreateMessage(0, Container(5, 40))); }, uint32_t(Colour(39))},
        {"a container in a container",
         [&] {
             SurfRecord outer = Rect(5, full, 0x000000);
             outer.children.push_back(Container(6, 40));
             Dispatch(CreateMessage(0, outer));
         },
         uint32_t(Colour(39))},
        {"a local image of 40 windows of primitives",
         [&] {
             Dispatch(CreateMessage(0, LocalImage(5, full)));
             Primitives(5, 40, 1);
         },
         uint32_t(Colour(39))},
    };
    const CKTRect popup(40, 60, 2 * 39 + 128, 128);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        SurfRecord box = Rect(7, popup, 0x000000);
        for (int i = 0; i < 40; ++i)
            box.children.push_back(Rect(800 + i, CKTRect(2 * i, 0, 128, 128), Colour(100 + i)));
        Dispatch(CreateMessage(0, box));
        Frame();
        Frame();
        // The lowest square's strip, and the topmost square.
        EXPECT_EQ(uint32_t(Colour(100)), Px(popup.x + 1, popup.y + 64)) << std::hex << Px(popup.x + 1, popup.y + 64);
        EXPECT_EQ(uint32_t(Colour(139)), Px(popup.x + 78 + 64, popup.y + 64))
            << std::hex << Px(popup.x + 78 + 64, popup.y + 64);
        EXPECT_EQ(c.under, Px(10, 10)) << std::hex << Px(10, 10);
        EXPECT_GT(wnd->m_lastFrameSkipped, 0);
        EXPECT_LE(wnd->m_lastFrameFilled, kFrameFillScreens * window);
        Remove(7);
        Remove(5);
    }
}

}  // namespace
