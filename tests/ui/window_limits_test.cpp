// Surfaces nested at the int limits under each drawing and hit-test path (a stencil-clipping
// surface, a text root, the scroll spinner, the scrolling container, a button, a mirror, a
// plan view, a scaled image, an arc gauge, a camera's local image, a scroll bar), driven
// through the window: frames, presses, moves, releases, a pinch and animation batches. Window
// coordinates saturate: no sum overflows (the sanitizer trees stop at one), what lies in the
// window still draws, and a surface beside them keeps drawing and taking its presses.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "foundation/Debug.h"
#include "planview_test_util.h"
#include "ui/camera/SurfImageLocal.h"
#include "ui/GraphicStore.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfImageStore.h"
#include "ui/SurfText.h"
#include "ui/font_window_test_util.h"
#include "ui/store_test_util.h"
#include "ui/ui_test_util.h"
#include "ui/planview/SurfPlanView.h"
#include "ui/widgets/SurfScroll.h"

UiTime TestClock::now{1000000u, 0};

namespace {

constexpr int lo = INT_MIN, hi = INT_MAX;
// Rectangle colours are r | g << 8 | b << 16; pixels read back as 0xAABBGGRR.
constexpr int kRed = 0x0000FF, kGreen = 0x00FF00;
enum { kOuter = 100, kContainer = 101, kChild = 102, kSentinel = 900, kImage = 30 };
// The outer surf sits at (10, 10), so every sum below it adds a parent's offset.
constexpr int kOuterAt = 10;
const CKTRect kSentinelRect(200, 200, 40, 40);

struct Container {
    const char* name;
    // The container's record at r; its children are added by the test.
    std::function<SurfRecord(const CKTRect& r)> make;
    // Whether a child at the container's origin is drawn there (the spinner and the plan
    // view place their children themselves).
    bool placesChildAtOrigin;
    // Whether its children are drawn only inside its own rectangle (a mirror draws them
    // wherever they are).
    bool clipsChildren = true;
    // What it is sent once it stands (a picture).
    std::function<void(CMainWnd*)> feed;
};

// A picture for the camera image: a PNG of 32 x 32 from the PNG suite.
void FeedPicture(CMainWnd* wnd)
{
    std::ifstream f(std::string(OVIX_TEST_DATA) + "/pngsuite/basn2c08.png", std::ios::binary);
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(png.empty());
    auto m = RecordMessage(SessionMsg::kUpdateContent, 1);
    m->AddInt32(kContainer);
    m->AddInt32(CSurfImageLocal::kEncodingPNG);
    m->AddInt32(int(png.size()));
    m->AddBytes(png.data(), int(png.size()));
    for (size_t i = png.size(); i % 4; ++i)
        m->AddByte(0);
    m->Rewind();
    wnd->OnMessage(m.get());
}

SurfRecord Typed(int type, const CKTRect& r, uint32_t style, std::function<void(CKTMSG&)> props)
{
    return Widget(kContainer, type, r, style, std::move(props));
}

const std::vector<Container>& Containers()
{
    static const std::vector<Container> all = {
        {"stencil clip", [](const CKTRect& r) { return Rect(kContainer, r, 0x000000, 0x2000); }, true, true, nullptr},
        {"text root",
         [](const CKTRect& r) {
             SurfRecord s = Rect(kContainer, r, 0, SURF_STYLE_TEXT_ROOT);
             s.type = 0;
             return s;
         },
         true, true, nullptr},
        {"spinner",
         [](const CKTRect& r) {
             return Typed(46, r, 0x2000, [](CKTMSG& m) {
                 m.AddInt32(40);  // item height
                 m.AddInt32(0);   // selected
                 m.AddInt32(0);
             });
         },
         false, true, nullptr},
        {"scrolling container",
         [](const CKTRect& r) {
             // Content taller and wider than any rectangle, offsets at the limits: it clips its
             // children by stencil and maps them through its offsets.
             return Typed(kSurfScroll, r, 0x2000 | SCROLL_STYLE_VBAR, [](CKTMSG& m) {
                 for (int L = 0; L < 2; ++L) {
                     m.AddInt32(hi);
                     m.AddInt32(hi);
                 }
                 for (int bar = 0; bar < 2; ++bar) {
                     m.AddUInt32(8u << 24);
                     m.AddInt32(kImage);
                     m.AddInt32(0);
                     m.AddInt32(0);
                 }
             });
         },
         true, true, nullptr},
        {"scrolling container scrolled to the limits",
         [](const CKTRect& r) {
             SurfRecord s = Typed(kSurfScroll, r, 0x2000, [](CKTMSG& m) {
                 for (int L = 0; L < 2; ++L) {
                     m.AddInt32(hi);
                     m.AddInt32(hi);
                 }
                 for (int bar = 0; bar < 2; ++bar)
                     for (int i = 0; i < 4; ++i)
                         m.AddInt32(0);
                 for (int L = 0; L < 2; ++L) {
                     m.AddInt32(lo);
                     m.AddInt32(hi);
                 }
             });
             s.version = 2;
             return s;
         },
         false, true, nullptr},
        {"button",
         [](const CKTRect& r) {
             return Typed(4, r, SURF_STYLE_CLICKABLE, [](CKTMSG& m) {
                 for (int i = 0; i < 6; ++i)
                     m.AddInt32(kImage);
             });
         },
         true, true, nullptr},
        {"mirror",
         [](const CKTRect& r) {
             return Typed(9, r, 0, [](CKTMSG& m) {
                 m.AddByte(128);
                 m.AddByte(128);
                 m.AddInt16(32767);
                 m.AddInt16(-32768);
                 m.AddColor24(0);
             });
         },
         true, false, nullptr},
        {"plan view",
         [](const CKTRect& r) {
             return Typed(kSurfPlanView, r, SURF_STYLE_ZOOMABLE | SURF_STYLE_CLICKABLE, [](CKTMSG& m) {
                 PlanLayouts plan = One(Squares({CKTRect(100, 100, 400, 400)}));
                 AddUpdate(m, plan, 1, CKTRect(lo, lo, hi, hi), CKTRect(hi, hi, hi, hi));
             });
         },
         false, true, nullptr},
        {"image store, scaled copy",
         [](const CKTRect& r) {
             // Asks the store for a copy the size of its larger side.
             return Typed(2, r, 0x2000 | IMAGESTORE_SCALED_COPY, [](CKTMSG& m) {
                 m.AddInt32(kImage);
                 m.AddInt32(kImage);
             });
         },
         true, true, nullptr},
        {"arc gauge",
         [](const CKTRect& r) {
             // Its ring texture is sized from the rectangle, before its side limit refuses it.
             return Typed(29, r, 0x2000, [](CKTMSG& m) {
                 m.AddColor24(kGreen);
                 m.AddColor24(kGreen);
                 m.AddByte(8);
                 m.AddInt16(0);
                 m.AddInt16(270);
             });
         },
         true, true, nullptr},
        {"camera image",
         [](const CKTRect& r) {
             // Fitted to its picture's aspect.
             return Typed(3, r, 0x20000, [](CKTMSG& m) {
                 m.AddInt32(0);
                 m.AddByte(0);
             });
         },
         // Its window rectangle is the fitted picture's, which clips the child at its origin.
         false, true, FeedPicture},
    };
    return all;
}

struct Placement {
    const char* name;
    CKTRect container, child;
    // The child at the container's origin lies in the window (at kOuterAt + container x, y).
    bool childInView;
};

const std::vector<Placement>& Placements()
{
    static const std::vector<Placement> all = {
        {"largest size", CKTRect(0, 0, hi, hi), CKTRect(0, 0, 40, 40), true},
        {"largest size off the origin", CKTRect(10, 10, hi, hi), CKTRect(0, 0, 40, 40), true},
        {"largest width", CKTRect(10, 10, hi, 100), CKTRect(0, 0, 40, 40), true},
        {"largest height", CKTRect(10, 10, 100, hi), CKTRect(0, 0, 40, 40), true},
        {"at the largest corner", CKTRect(hi, hi, 100, 100), CKTRect(0, 0, 40, 40), false},
        {"at the smallest corner", CKTRect(lo, lo, 100, 100), CKTRect(hi, hi, 40, 40), false},
        {"smallest corner, largest size", CKTRect(lo, lo, hi, hi), CKTRect(hi, hi, hi, hi), false},
        {"child at the smallest corner", CKTRect(0, 0, 100, 100), CKTRect(lo, lo, hi, hi), false},
        {"child at the largest corner", CKTRect(0, 0, 100, 100), CKTRect(hi, hi, hi, hi), false},
        {"child far to the right", CKTRect(0, 0, 100, 100), CKTRect(hi - 20, 0, 40, 40), false},
        {"child far to the left", CKTRect(0, 0, 100, 100), CKTRect(lo, 0, 40, 40), false},
        {"negative sizes", CKTRect(0, 0, lo, lo), CKTRect(lo, lo, lo, lo), false},
        {"near the end with the largest size", CKTRect(hi - 5, hi - 5, hi, hi), CKTRect(lo, lo, hi, hi), false},
    };
    return all;
}

// A text of the child's colour over the child, at the child's rectangle within it: its sums
// run with the child's sign once more, and a text root adds them up for its atlas. Type 24,
// for the margin around its box; pressable, so that it routes presses to its children itself.
SurfRecord Text(int id, const CKTRect& r)
{
    return Widget(id, 24, r, TEXT_STYLE_PRESSABLE, [](CKTMSG& m) {
        m.AddString("Wide");
        m.AddColor24(kRed);
        m.AddByte(20);
        m.AddByte(0x12);
        m.AddByte(0);
        m.AddByte(0);
        m.AddByte(1);  // outline
        m.AddByte(0);
        m.AddByte(3);  // margin
        m.AddColor24(kRed);
    });
}

class WindowLimitsTest : public ClockedWindowTest<GLWindowTest> {
protected:
    void SetUp() override
    {
        ClockedWindowTest<GLWindowTest>::SetUp();
        if (HasFatalFailure())
            return;
        StoreImage(kImage, MakeNPF(8, 8, 0xFF00FF00u));
        // Texts are measured and drawn, into their root's atlas too.
        ASSERT_TRUE(UseDejaVuSans());
    }
    void StoreImage(int id, const std::vector<uint8_t>& data)
    {
        MsgBuilder m(20110);
        m.I32(id).I32(0).I32(10).I32(int(data.size())).Bytes(data);
        wnd->OnMessage(m.Get());
    }
    void Dispatch(std::unique_ptr<CKTMSG> m) { wnd->OnMessage(m.get()); }
    void Remove(int parent, int id)
    {
        MsgBuilder m(SessionMsg::kRemove);
        m.I32(parent).I32(id);
        wnd->OnMessage(m.Get());
    }
    uint32_t Px(int x, int y) { return harness->Pixel(x, y) & 0xffffff; }
    // The window's pointer entries take points from the bottom left.
    void Down(int x, int y) { wnd->OnMouseDown(x, kSide - y, 0); }
    void Move(int x, int y) { wnd->OnMouseMove(x, kSide - y, 0); }
    void Up(int x, int y) { wnd->OnMouseUp(x, kSide - y); }
    // Batches that frame one surf onto another, zoom and bounce by the int limits.
    void Batches(uint32_t& t)
    {
        struct Entry {
            int code, surf, a;
            CKTRect r;
        } entries[] = {
            {8, kContainer, kChild, CKTRect()},
            {8, kChild, kSentinel, CKTRect()},
            {8, kOuter, kContainer, CKTRect()},
            {0x1000, kContainer, kChild, CKTRect(hi, lo, hi, hi)},
            {0x2000, kContainer, kChild, CKTRect(hi, hi, 0, 0)},
            {0x2000, kContainer, kContainer, CKTRect(lo, lo, 0, 0)},
        };
        MsgBuilder m(SessionMsg::kAnimateAsync);
        m.I32(0).I32(0).I32(int(sizeof entries / sizeof entries[0]));
        for (const Entry& e : entries)
            m.I32(e.code).I32(0).I32(0).I32(e.surf).I32(e.r.x).I32(e.r.y).I32(e.r.dx).I32(e.r.dy).I32(e.a).I32(0);
        wnd->OnMessage(m.Get());
        for (int i = 0; i < 4; ++i) {
            At(t += 100);
            Frame();
        }
    }
    // Presses, moves, releases and a pinch over the window, each followed by a render step.
    void PointerRound(uint32_t& t)
    {
        for (int x : {kOuterAt + 1, 30, 60, 150}) {
            Down(x, x);
            At(t += 20);
            Move(x + 7, x + 11);
            At(t += 20);
            Move(x - 30, x + 40);
            At(t += 20);
            Up(x - 30, x + 40);
            At(t += 200);
        }
        wnd->OnPinchDown(20, kSide - 20, 120, kSide - 120);
        At(t += 20);
        wnd->OnPinchMove(5, kSide - 5, 180, kSide - 180);
        At(t += 20);
        wnd->OnMouseUp(180, kSide - 180);
        At(t += 300);
    }
    // The surface beside the tree is still drawn and still reports its press and release.
    void ExpectSentinelWorks(uint32_t& t)
    {
        Frame();
        EXPECT_EQ(uint32_t(kGreen), Px(220, 220)) << std::hex << Px(220, 220);
        sent.Clear();
        Down(220, 220);
        Up(221, 221);
        At(t += 20);
        bool pressed = false, released = false;
        for (const SentMessage& m : sent.Of(SessionMsg::kPointer))
            if (m.ints.size() >= 5 && m.ints[1] == kSentinel) {
                pressed = pressed || m.ints[2] == 1;
                released = released || m.ints[2] == 0;
            }
        EXPECT_TRUE(pressed && released) << "the sentinel's press and release";
    }

    SendCatcher sent;
};

TEST_F(WindowLimitsTest, NestedAtTheIntLimitsUnderEveryPath)
{
    uint32_t t = 0;
    for (const Container& c : Containers()) {
        for (const Placement& p : Placements()) {
            SCOPED_TRACE(std::string(c.name) + ", " + p.name);
            SurfRecord outer = Rect(kOuter, CKTRect(kOuterAt, kOuterAt, 230, 180), 0x000000);
            SurfRecord container = c.make(p.container);
            SurfRecord child = Rect(kChild, p.child, kRed, SURF_STYLE_CLICKABLE);
            // Below the text, one more at the smallest corner: a press in the text reaches it
            // through the text's own routing.
            SurfRecord text = Text(kChild + 1, p.child);
            text.children.push_back(Rect(kChild + 2, CKTRect(lo, lo, hi, hi), kRed, SURF_STYLE_CLICKABLE));
            child.children.push_back(text);
            container.children.push_back(child);
            outer.children.push_back(container);
            Dispatch(CreateMessage(0, outer));
            // Last, so that it is drawn over whatever the limits spread across the window.
            Dispatch(CreateMessage(0, Rect(kSentinel, kSentinelRect, kGreen, SURF_STYLE_CLICKABLE)));
            ASSERT_NE(nullptr, wnd->FindById(kChild + 1));
            if (c.feed)
                c.feed(wnd.get());
            Frame();
            Frame();
            if (p.childInView && c.placesChildAtOrigin) {
                const int cx = kOuterAt + p.container.x + 20, cy = kOuterAt + p.container.y + 20;
                EXPECT_EQ(uint32_t(kRed), Px(cx, cy)) << "the child in view, " << std::hex << Px(cx, cy);
            }
            if (!p.childInView && c.clipsChildren) {
                int red = 0;
                for (uint32_t px : harness->ReadPixels(0, 0, kSide, kSide))
                    red += (px & 0xffffff) == uint32_t(kRed);
                EXPECT_EQ(0, red) << "pixels of the child";
            }
            PointerRound(t);
            ExpectSentinelWorks(t);
            Batches(t);
            PointerRound(t);
            ExpectSentinelWorks(t);
            Remove(0, kOuter);
            Remove(0, kSentinel);
            At(t += 20);
        }
    }
}

// An animation batch's alpha entry gives any int32 as a surface's alpha, at once or as the
// end of a fade; the window's, a container's or a child's. Every drawing path multiplies it
// with the alphas above it: the products saturate, so that an alpha past 255 draws as opaque,
// in the window too, instead of wrapping to nothing (a black view, or a sanitizer stop).
TEST_F(WindowLimitsTest, RawAlphasPastTheByteRangeUnderEveryPath)
{
    const int targets[] = {0, kOuter, kContainer, kChild};
    const int alphas[] = {255, 256, 32768000, hi};
    uint32_t t = 0;
    auto setAlpha = [&](int surf, int alpha, bool immediate) {
        MsgBuilder m(SessionMsg::kAnimateAsync);
        m.I32(0).I32(0).I32(1);
        m.I32(2).I32(immediate ? 2 : 0).I32(0).I32(surf).I32(0).I32(0).I32(0).I32(0).I32(0).I32(alpha);
        wnd->OnMessage(m.Get());
        At(t += 300);  // past the batch's 250 ms
    };
    for (const Container& c : Containers())
        for (int target : targets)
            for (int alpha : alphas)
                for (bool immediate : {true, false}) {
                    SCOPED_TRACE(std::string(c.name) + ", surf " + std::to_string(target) + ", alpha " +
                                 std::to_string(alpha) + (immediate ? ", at once" : ", faded"));
                    SurfRecord outer = Rect(kOuter, CKTRect(kOuterAt, kOuterAt, 230, 180), 0x000000);
                    SurfRecord container = c.make(CKTRect(10, 10, 100, 100));
                    container.children.push_back(Rect(kChild, CKTRect(0, 0, 40, 40), kRed, SURF_STYLE_CLICKABLE));
                    outer.children.push_back(container);
                    Dispatch(CreateMessage(0, outer));
                    Dispatch(CreateMessage(0, Rect(kSentinel, kSentinelRect, kGreen, SURF_STYLE_CLICKABLE)));
                    if (c.feed)
                        c.feed(wnd.get());
                    setAlpha(target, alpha, immediate);
                    Frame();
                    Frame();
                    if (c.placesChildAtOrigin) {
                        const int at = kOuterAt + 10 + 20;
                        EXPECT_EQ(uint32_t(kRed), Px(at, at)) << "the child, " << std::hex << Px(at, at);
                    }
                    if (target == 0) {
                        EXPECT_EQ(uint32_t(kGreen), Px(220, 220)) << "the sentinel, " << std::hex << Px(220, 220);
                    }
                    PointerRound(t);
                    setAlpha(0, 255, true);
                    ExpectSentinelWorks(t);
                    Remove(0, kOuter);
                    Remove(0, kSentinel);
                    At(t += 20);
                }
}

// A layout switch (a resize) draws, until its first render step, the frame it starts from:
// there a surface kept to the layout left still shows, its alpha (which a parent's raw alpha
// past the byte range makes large) multiplied by the switch's fraction. The product saturates,
// and the surface draws opaque, in both directions of the switch, instead of wrapping to
// nothing (or a sanitizer stop); once the switch is over it is gone.
TEST_F(WindowLimitsTest, RawAlphasThroughALayoutSwitch)
{
    uint32_t t = 0;
    for (int to : {0, 1})
        for (int alpha : {32768000, hi}) {
            SCOPED_TRACE(testing::Message() << "to layout " << to << ", alpha " << alpha);
            wnd->Relayout(1 - to, kSide, kSide);
            At(t += 20);  // the switch there is over at its first step
            const uint32_t left = to == 0 ? SURF_STYLE_LAYOUT1_ONLY : SURF_STYLE_LAYOUT0_ONLY;
            SurfRecord outer = Rect(kOuter, CKTRect(kOuterAt, kOuterAt, 100, 100), 0x000000);
            outer.children.push_back(Rect(kChild, CKTRect(10, 10, 40, 40), kRed, left));
            Dispatch(CreateMessage(0, outer));
            MsgBuilder m(SessionMsg::kAnimateAsync);
            m.I32(0).I32(0).I32(1);
            m.I32(2).I32(2).I32(0).I32(kOuter).I32(0).I32(0).I32(0).I32(0).I32(0).I32(alpha);
            wnd->OnMessage(m.Get());
            At(t += 300);
            const int at = kOuterAt + 10 + 20;
            Frame();
            ASSERT_EQ(uint32_t(kRed), Px(at, at)) << "in its own layout, " << std::hex << Px(at, at);
            wnd->Relayout(to, kSide, kSide);
            Frame();
            EXPECT_EQ(uint32_t(kRed), Px(at, at)) << "as the switch starts, " << std::hex << Px(at, at);
            At(t += 20);
            Frame();
            EXPECT_EQ(0u, Px(at, at)) << "once it is over, " << std::hex << Px(at, at);
            Remove(0, kOuter);
            At(t += 20);
        }
    wnd->Relayout(0, kSide, kSide);
    At(t += 20);
}

// A scroll bar reaching up from the window's top edge by nearly the whole int range, for a
// target placed at the largest y: its thumb lies the most an int holds above the bar, where
// the bar's window origin plus that offset would pass int.
// What one frame's surfaces cover is bounded at 32 windows: up to it every surface is drawn;
// past it the lowest are left out, so the topmost still show, with one trace line however
// many frames go on past it.
TEST_F(WindowLimitsTest, AFrameCoversAtMostThirtyTwoWindows)
{
    const CKTRect full(0, 0, kSide, kSide);
    const int64_t window = int64_t(kSide) * kSide;
    auto colour = [](int i) { return int((uint32_t(i + 1) * 2654435761u) & 0xffffffu) | 0x000080; };
    const struct {
        const char* name;
        int rects;       // full-window rectangles, in one message
        bool contained;  // inside one full-window container
        int smalls;      // 4 x 4 rectangles in a grid above them
        int skipped;
    } cases[] = {
        {"32 windows", 32, false, 0, 0},
        {"33 windows", 33, false, 0, 1},
        {"2000 windows", 2000, false, 0, 2000 - 32},
        {"a container of 32", 32, true, 0, 1},
        {"30 windows and 1000 small ones", 30, false, 1000, 0},
    };
    SetTraceEnabled(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int records = c.contained ? 1 : c.rects + c.smalls;
        auto m = RecordMessage(20114, records);
        if (c.contained) {
            SurfRecord box = Rect(500, full, 0x000000);
            for (int i = 0; i < c.rects; ++i)
                box.children.push_back(Rect(1000 + i, full, colour(i)));
            m->AddInt32(0);
            WriteRecord(*m, box);
        } else {
            for (int i = 0; i < c.rects + c.smalls; ++i) {
                m->AddInt32(0);
                const int k = i - c.rects;
                WriteRecord(*m, i < c.rects ? Rect(1000 + i, full, colour(i))
                                            : Rect(1000 + i, CKTRect(k % 40 * 6, k / 40 * 6, 4, 4), colour(i)));
            }
        }
        Dispatch(std::move(m));
        testing::internal::CaptureStderr();
        Frame();
        Frame();
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.skipped, wnd->m_lastFrameSkipped);
        EXPECT_LE(wnd->m_lastFrameCost.pixels, kFrameFillScreens * window);
        const size_t lines = std::count(trace.begin(), trace.end(), '\n');
        EXPECT_EQ(c.skipped ? 1u : 0u, lines) << trace;
        // The topmost full rectangle, and the small ones over it.
        EXPECT_EQ(uint32_t(colour(c.rects - 1)), Px(kSide - 3, kSide - 3)) << std::hex << Px(kSide - 3, kSide - 3);
        if (c.smalls) {
            EXPECT_EQ(uint32_t(colour(c.rects)), Px(1, 1));
            EXPECT_EQ(uint32_t(colour(c.rects + 999)), Px(39 % 40 * 6 + 1, 999 / 40 * 6 + 1));
        }
        if (c.contained)
            Remove(0, 500);
        else
            for (int i = 0; i < c.rects + c.smalls; ++i)
                Remove(0, 1000 + i);
        Frame();  // a frame within the bound: the next one past it is traced again
        EXPECT_EQ(0, wnd->m_lastFrameSkipped);
    }
    SetTraceEnabled(false);
}

TEST_F(WindowLimitsTest, ScrollBarThumbFarAboveItsBar)
{
    SurfRecord viewport = Rect(50, CKTRect(0, 0, 10, 10), 0x000000);
    viewport.children.push_back(Rect(51, CKTRect(0, hi, 10, 11), kRed));
    Dispatch(CreateMessage(0, viewport));
    Dispatch(CreateMessage(0, Widget(52, 14, CKTRect(100, lo + 300, 10, hi), 0, [](CKTMSG& m) {
        m.AddInt32(kImage);
        m.AddInt32(0);
        m.AddByte(4);
        m.AddByte(0);
        m.AddByte(1);
        m.AddInt32(51);
    })));
    Dispatch(CreateMessage(0, Rect(kSentinel, kSentinelRect, kGreen, SURF_STYLE_CLICKABLE)));
    uint32_t t = 0;
    At(t);
    At(t += 300);  // faded in
    Frame();
    PointerRound(t);
    ExpectSentinelWorks(t);
}

}  // namespace
