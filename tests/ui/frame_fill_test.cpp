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
#include "plan/PlanEntities.h"
#include "plan/PlanWall.h"
#include "ui/Surf.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/SurfImageLocal.h"
#include "ui/font_window_test_util.h"
#include "ui/gl_window_test_util.h"
#include "ui/planview/SurfPlanView.h"
#include "ui/planview_test_util.h"
#include "ui/widgets/SurfBusy.h"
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
    // A plan view at r of one layout of these entities (storeys `height` plan units high).
    static SurfRecord PlanOf(int id, const CKTRect& r, std::vector<std::unique_ptr<CPlanLayoutEntity>> entities,
                             int height = 320)
    {
        auto shared = std::make_shared<std::vector<std::unique_ptr<CPlanLayoutEntity>>>(std::move(entities));
        return Widget(id, kSurfPlanView, r, 0, [shared, r, height](CKTMSG& m) {
            auto l = std::make_unique<CPlanLayout>();
            l->m_height = height;
            for (auto& e : *shared)
                l->AddEntity(e.release());
            PlanLayouts plan = One(std::move(l));
            AddUpdate(m, plan, 1, CKTRect(0, 0, r.dx, r.dy), CKTRect(0, 0, r.dx, r.dy));
        });
    }
    // An arc of radius r about (x, y) walking nine turns, filled in colour.
    static std::unique_ptr<CPlanLayoutEntity> NineTurns(int x, int y, int r, int colour = 0xFFFFFF)
    {
        auto a = std::make_unique<CPlanLayoutArc>();
        a->m_centre = PlanPoint{x, y};
        a->m_radius = r;
        a->m_startAngle = 0;
        a->m_endAngle = 3600;
        a->m_fillColour = a->m_lineColour = colour;
        return a;
    }
    // 20185 code 2 to view `id`: pan, tilt and rotation (1/1000), zoom, at once.
    void ViewAt(int id, int tilt)
    {
        auto m = RecordMessage(SessionMsg::kViewState, 1);
        m->AddInt32(id);
        for (int v : {2, 0, 0, tilt * 1000, 0, 1000, 0})
            m->AddInt32(v);
        Dispatch(std::move(m));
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
        int leftOut;           // how many the frame must leave out at least (0: none)
        uint32_t topmost;      // the colour on top in the window's middle (0: not looked at)
    } cases[] = {
        {"40 primitives of one window each",
         [&] {
             Dispatch(CreateMessage(0, LocalImage(30, full)));
             Primitives(30, 40, 1);
         },
         32, 1, uint32_t(Colour(39))},
        {"one primitive of 40 windows",
         [&] {
             Dispatch(CreateMessage(0, LocalImage(30, full)));
             Primitives(30, 1, 40);
         },
         32, 1, uint32_t(Colour(0))},
        {"a 1 x 1 local image of 40 window-sized primitives",
         [&] {
             Dispatch(CreateMessage(0, LocalImage(30, CKTRect(0, 0, 1, 1))));
             Primitives(30, 40, 1);
         },
         31, 1, uint32_t(Colour(39))},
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
         20, 1, 0},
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
         31, 1, 0},
        {"40 window-sized rects under a 1 x 1 parent, which does not clip them",
         [&] {
             SurfRecord box = Rect(30, CKTRect(kSide / 2, kSide / 2, 1, 1), 0x000000);
             for (int i = 0; i < 40; ++i)
                 box.children.push_back(Rect(3000 + i, CKTRect(-kSide / 2, -kSide / 2, kSide, kSide), Colour(i)));
             Dispatch(CreateMessage(0, box));
         },
         31, 8, uint32_t(Colour(39))},
        {"20 window-sized rects under a clipping tile of 1/16 of the window holding 40 more",
         [&] {
             SurfRecord page = Container(30, 20);
             SurfRecord tile = Rect(31, CKTRect(0, 0, kSide / 4, kSide / 4), 0x000000, 0x2000);
             for (int i = 0; i < 40; ++i)
                 tile.children.push_back(Rect(3100 + i, full, Colour(i)));
             page.children.push_back(tile);
             Dispatch(CreateMessage(0, page));
         },
         22, 0, uint32_t(Colour(19))},
        {"a plan of 40 rooms over its view in a clipping tile of 1/16 of the window",
         [&] {
             SurfRecord tile = Rect(30, CKTRect(0, 0, kSide / 4, kSide / 4), 0x000000, 0x2000);
             std::vector<std::unique_ptr<CPlanLayoutEntity>> rooms;
             for (int i = 0; i < 40; ++i)
                 rooms.push_back(PlanSquare(CKTRect(-4000, -4000, 9000, 9000), 0));
             tile.children.push_back(PlanOf(3000, CKTRect(0, 0, kSide / 4, kSide / 4), std::move(rooms)));
             Dispatch(CreateMessage(0, tile));
         },
         2, 0, 0},
        {"a plan of 40 arcs over its view, each walking nine turns",
         [&] {
             std::vector<std::unique_ptr<CPlanLayoutEntity>> arcs;
             for (int i = 0; i < 40; ++i)
                 arcs.push_back(NineTurns(500, 500, 1000));
             Dispatch(CreateMessage(0, PlanOf(30, full, std::move(arcs))));
         },
         27, 36, 0},
        {"a plan tilted by 60 degrees of 40 walls as high as the view",
         [&] {
             std::vector<std::unique_ptr<CPlanLayoutEntity>> walls;
             for (int i = 0; i < 40; ++i)
                 walls.push_back(MakeWall(PlanPoint{0, 500}, {{1000, 0}}));
             Dispatch(CreateMessage(0, PlanOf(30, full, std::move(walls), 1000)));
             ViewAt(30, 60);
         },
         20, 0, 0},
        {"primitives within the bound",
         [&] {
             Dispatch(CreateMessage(0, LocalImage(30, full)));
             Primitives(30, 20, 1);
         },
         21, 0, uint32_t(Colour(19))},
        {"256 wide rings",
         [&] {
             Dispatch(CreateMessage(0, Widget(30, 45, CKTRect(28, 28, 200, 200), 0, [](CKTMSG& m) {
                 m.AddColor24(0x00FF00);
                 for (int v : {256, 1000, 1000, 200, 100000})
                     m.AddInt32(v);
             })));
         },
         8, 0, 0},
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
         8, 0, 0},
    };
    uint32_t t = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        At(t += 20);
        Frame();
        At(t += 20);
        Frame();
        EXPECT_GE(wnd->m_lastFrameCost.pixels, c.leastWindows * window);
        EXPECT_LE(wnd->m_lastFrameCost.pixels, kFrameFillScreens * window);
        if (c.leftOut == 0)
            EXPECT_EQ(0, wnd->m_lastFrameSkipped);
        else
            EXPECT_GE(wnd->m_lastFrameSkipped, c.leftOut);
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
        EXPECT_LE(wnd->m_lastFrameCost.pixels, kFrameFillScreens * window);
        Remove(7);
        Remove(5);
    }
}

// What a frame costs besides its pixels: the vertices of a plan whose boxes are small and the
// surfaces of a page of tiny rectangles are bounded each frame as the pixels are, and what is
// left out lies lowest.
TEST_F(FrameFillTest, VerticesAndSurfacesCountTowardTheFrame)
{
    const struct {
        const char* name;
        std::function<void()> make;
        int64_t FrameCost::*what;
        int64_t bound;
        int64_t least;  // what the frame must have counted at least
    } cases[] = {
        {"a 64 px plan of 8 layouts of 81 small arcs over a green rect",
         [&] {
             SurfRecord page = Rect(30, full, 0x000000);
             page.children.push_back(Rect(31, full, 0x00FF00));
             page.children.push_back(Widget(32, kSurfPlanView, CKTRect(0, 0, 64, 64), 0, [](CKTMSG& m) {
                 PlanLayouts plan;
                 for (int k = 0; k < 8; ++k) {
                     plan.push_back(std::make_unique<CPlanLayout>());
                     for (int i = 0; i < 81; ++i)
                         plan.back()->AddEntity(NineTurns(500, 500, 50).release());
                 }
                 AddUpdate(m, plan, 8, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64));
             }));
             Dispatch(CreateMessage(0, page));
         },
         &FrameCost::vertices, budgets::kFrameVertices, budgets::kFrameVertices - 2 * 330},
        {"20,000 rects of 1 x 1",
         [&] {
             Dispatch(CreateMessage(0, Rect(30, full, 0x000000)));
             auto m = RecordMessage(SessionMsg::kCreateLast, 20000);
             for (int i = 0; i < 20000; ++i) {
                 m->AddInt32(30);
                 WriteRecord(*m, Rect(100000 + i, CKTRect(i % kSide, i / kSide, 1, 1), Colour(i)));
             }
             Dispatch(std::move(m));
         },
         &FrameCost::surfaces, budgets::kFrameSurfaces, budgets::kFrameSurfaces},
    };
    uint32_t t = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        At(t += 20);
        Frame();
        At(t += 20);
        Frame();
        EXPECT_GE(wnd->m_lastFrameCost.*c.what, c.least);
        EXPECT_LE(wnd->m_lastFrameCost.*c.what, c.bound);
        EXPECT_GT(wnd->m_lastFrameSkipped, 0);
        EXPECT_LE(wnd->m_lastFrameCost.pixels, kFrameFillScreens * window);
        if (c.what == &FrameCost::vertices) {
            // What is past the vertices leaves the rest their room.
            EXPECT_EQ(0x00FF00u, Px(200, 200)) << std::hex << Px(200, 200);
        }
        if (c.what == &FrameCost::surfaces) {
            // The topmost stay: the last rectangle is drawn, the first is not.
            EXPECT_EQ(uint32_t(Colour(19999)), Px(19999 % kSide, 19999 / kSide));
            EXPECT_EQ(0u, Px(0, 0)) << std::hex << Px(0, 0);
        }
        Remove(30);
        Frame();
        EXPECT_EQ(0, wnd->m_lastFrameSkipped);
    }
}

// A surface whose content costs far more than its rectangle over a subtree that alone covers
// more than the frame's bound: the frame keeps room for what the upper one draws, so it is
// drawn whole and the subtree under it is what is cut. Each row draws two frames: the first
// learns what the content costs.
TEST_F(FrameFillTest, AContentHeavySurfaceOverABigSubtreeIsDrawnWhole)
{
    // Green is what the upper ones draw; the rectangles under them have none.
    auto green = [&](int x, int y) { return ((Px(x, y) >> 8) & 0xff) >= 0xF0; };
    const struct {
        const char* name;
        SurfRecord upper;
        std::function<bool()> whole;
    } cases[] = {
        {"256 wide rings",
         Widget(30, 45, CKTRect(28, 28, 200, 200), 0,
                [](CKTMSG& m) {
                    m.AddColor24(0x00FF00);
                    for (int v : {256, 1000, 1000, 200, 100000})
                        m.AddInt32(v);
                }),
         [&] { return dynamic_cast<CSurfWaitGraphic3*>(wnd->FindById(30))->m_ringsStroked > 0; }},
        {"1,000 green bubbles",
         Widget(30, 49, full, 0,
                [](CKTMSG& m) {
                    const std::vector<std::pair<const char*, const char*>> pairs = {
                        {"Model", "Bubbles"}, {"SpriteCount", "1000"}, {"Origin1", "40,40"}, {"Origin2", "40,40"},
                        {"Size1", "25"},      {"Size2", "25"},         {"Color1", "0,255,0"}, {"Color2", "0,255,0"},
                    };
                    m.AddInt32(int(pairs.size()));
                    for (const auto& p : pairs) {
                        m.AddString(p.first);
                        m.AddString(p.second);
                    }
                }),
         [&] { return green(134, 134); }},
        {"a plan of four discs each walking nine turns, one in each quarter",
         [&] {
             std::vector<std::unique_ptr<CPlanLayoutEntity>> arcs;
             for (int i = 0; i < 4; ++i)
                 arcs.push_back(NineTurns(250 + 500 * (i & 1), 250 + 250 * (i & 2), 240, 0x00FF00));
             return PlanOf(30, full, std::move(arcs));
         }(),
         [&] { return green(64, 64) && green(192, 64) && green(64, 192) && green(192, 192); }},
    };
    uint32_t t = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SurfRecord box = Rect(5, full, 0x000000);
        for (int i = 0; i < 40; ++i)
            box.children.push_back(Rect(500 + i, full, 0x0000C0 + i));
        Dispatch(CreateMessage(0, box));
        Dispatch(CreateMessage(0, c.upper));
        for (int k = 0; k < 2; ++k) {
            At(t += 20);
            Frame();
        }
        EXPECT_TRUE(c.whole());
        EXPECT_GT(wnd->m_lastFrameSkipped, 0) << "the subtree under it is cut";
        EXPECT_LE(wnd->m_lastFrameCost.pixels, kFrameFillScreens * window);
        Remove(30);
        Remove(5);
    }
}

}  // namespace
