// Buttons and gradients: drawn by a main window on the headless GL harness (images stored
// through the graphic-store message), pressed through the window's pointer entries, timed by
// a test clock driving the render step.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "graphics/gl/VBO.h"
#include "ui/widgets/SurfButton.h"
#include "ui/widgets/SurfGradient.h"
#include "ui/widgets/SurfPanel.h"
#include "ui/widgets/SurfScroll.h"
#include "ui/fake_surface_host.h"
#include "ui/widgets_test_util.h"
#include "ui/limit_hit_test_util.h"

UiTime TestClock::now{1000000u, 0};

namespace {

// NPF pixels are r | g << 8 | b << 16 | a << 24.
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;
enum { kUp = 30, kDown = 31, kState = 32 };

// The property record of a button: up, down and state ids for both layouts.
std::function<void(CKTMSG&)> ButtonIds(int up, int down, int state)
{
    return [=](CKTMSG& m) {
        for (int i = 0; i < 2; ++i) {
            m.AddInt32(up);
            m.AddInt32(down);
            m.AddInt32(state);
        }
    };
}

// The textured vertices (x, y, z, u, v) of a buffer.
std::vector<float> ReadVertices(int buffer, int count)
{
    return ReadBuffer<float>(buffer, count * 5);
}

class ButtonTest : public ClockedWidgetWindowTest {
protected:
    void SetUp() override
    {
        ClockedWidgetWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        StoreImage(kUp, MakeNPF(40, 40, kRed));
        StoreImage(kDown, MakeNPF(40, 40, kGreen));
        StoreImage(kState, MakeNPF(40, 40, kBlue));
    }
    CSurfButton* Button(int id, uint32_t style, CKTRect r = CKTRect(20, 20, 40, 40))
    {
        Create(Widget(id, 4, r, style, ButtonIds(kUp, kDown, kState)));
        return dynamic_cast<CSurfButton*>(wnd->FindById(id));
    }
    std::vector<std::vector<int>> Reports()
    {
        std::vector<std::vector<int>> out;
        for (const SentMessage& m : sent.Of(20201))
            out.push_back(m.ints);
        return out;
    }
    uint32_t Px(int x, int y) { return harness->Pixel(x, y); }
    // The window's pointer entries take points from the bottom left.
    void Down(int x, int y) { wnd->OnMouseDown(x, kSide - y, 0); }
    void Up(int x, int y) { wnd->OnMouseUp(x, kSide - y); }

    SendCatcher sent;
};

TEST_F(ButtonTest, WeightsPickTheLooks)
{
    Button(50, 0);
    Button(51, BUTTON_SHOW_STATE, CKTRect(100, 20, 40, 40));
    Frame();
    EXPECT_NEAR(PixR(Px(40, 40)), 255, 3) << "at rest: the up image";
    EXPECT_NEAR(PixG(Px(40, 40)), 0, 3);
    EXPECT_NEAR(PixB(Px(120, 40)), 255, 3) << "state shown: only the state image";
    EXPECT_NEAR(PixR(Px(120, 40)), 0, 3);
    // A press over the state look draws the state image, then the down image at full weight.
    Down(120, 40);
    Frame();
    EXPECT_NEAR(PixG(Px(120, 40)), 255, 3);
    EXPECT_NEAR(PixB(Px(120, 40)), 0, 3);
    // Half pressed: the up image at weight 16, the down image at 16 over it.
    CSurfButton* b = dynamic_cast<CSurfButton*>(wnd->FindById(50));
    b->m_pressLevel = 16;
    Frame();
    EXPECT_NEAR(PixR(Px(40, 40)), 64, 3);
    EXPECT_NEAR(PixG(Px(40, 40)), 128, 3);
    // Pressed 8 with the state at 16: up at 32 - 16, then the state at 16, the down image at 8.
    b->m_pressLevel = 8;
    b->m_stateLevel = 16;
    Frame();
    EXPECT_NEAR(PixR(Px(40, 40)), 48, 4);
    EXPECT_NEAR(PixB(Px(40, 40)), 95, 4);
    EXPECT_NEAR(PixG(Px(40, 40)), 63, 4);
}

TEST_F(ButtonTest, PressAndReleaseReportAndTheDownImageFadesOut)
{
    Button(50, BUTTON_REPORT_PRESS | BUTTON_REPORT_RELEASE);
    Down(40, 40);
    Frame();
    EXPECT_NEAR(PixG(Px(40, 40)), 255, 3);
    At(0);
    Up(40, 40);
    EXPECT_EQ(Reports(), (std::vector<std::vector<int>>{{0, 50, 1}, {0, 50, 0}}));
    At(125);
    Frame();
    EXPECT_NEAR(PixG(Px(40, 40)), 128, 6) << "half way through the 250 ms fade";
    At(250);
    At(260);
    Frame();
    EXPECT_NEAR(PixG(Px(40, 40)), 0, 3);
    EXPECT_NEAR(PixR(Px(40, 40)), 255, 3);
}

TEST_F(ButtonTest, OutsideReleaseAndCancelReportTwoOnce)
{
    CSurfButton* b = Button(50, BUTTON_REPORT_PRESS | BUTTON_REPORT_RELEASE);
    Down(40, 40);
    Up(200, 200);
    EXPECT_EQ(Reports().back(), (std::vector<int>{0, 50, 2}));
    sent.Clear();
    Down(40, 40);
    b->OnPointerCancel(0, SurfPoint{20, 20});
    b->OnPointerCancel(0, SurfPoint{20, 20});
    Up(40, 40);
    EXPECT_EQ(Reports(), (std::vector<std::vector<int>>{{0, 50, 1}, {0, 50, 2}}));
}

TEST_F(ButtonTest, PendingWindowHoldsBackPressesForFiveSeconds)
{
    Button(50, BUTTON_REPORT_PRESS | BUTTON_PRESS_PENDING);
    auto press = [&] {
        Down(40, 40);
        Up(40, 40);
    };
    press();
    TestClock::SetMs(4000);
    press();
    EXPECT_EQ(1u, Reports().size());
    TestClock::SetMs(5001);
    press();
    EXPECT_EQ(2u, Reports().size());
}

TEST_F(ButtonTest, RepeatsEvery250MsUntilReleaseOrCancel)
{
    CSurfButton* b = Button(50, BUTTON_REPORT_PRESS | BUTTON_REPEAT);
    Down(40, 40);
    At(0);  // a timer counts from the render step that first sees it
    for (uint32_t t = 250; t <= 1000; t += 250)
        At(t);
    EXPECT_EQ(5u, Reports().size()) << "the press and four repeats";
    Up(40, 40);
    EXPECT_EQ(0, wnd->GetTimerCount());
    At(1250);
    At(1500);
    EXPECT_EQ(5u, Reports().size());
    // A cancel stops the repeats too.
    sent.Clear();
    Down(40, 40);
    At(1500);
    At(1750);
    b->OnPointerCancel(0, SurfPoint{20, 20});
    EXPECT_EQ(0, wnd->GetTimerCount());
    At(2000);
    At(2250);
    EXPECT_EQ(Reports(), (std::vector<std::vector<int>>{{0, 50, 1}, {0, 50, 1}, {0, 50, 2}}));
}

TEST_F(ButtonTest, RepeatedSlidesKeepOneTimer)
{
    CSurfButton* b = Button(50, BUTTON_DRAG_X);
    for (int i = 0; i < 3; ++i)
        b->SlideToEdge(0, 3, 1000, CKTRect());
    EXPECT_EQ(1, wnd->GetTimerCount());
    At(0);
    Down(40, 40);
    sent.Clear();
    At(250);
    At(500);
    EXPECT_EQ(2u, Reports().size()) << "one report per 250 ms";
    b->OnPointerCancel(0, SurfPoint{20, 20});
    EXPECT_EQ(0, wnd->GetTimerCount());
}

TEST_F(ButtonTest, CapsOfTheImageMakeAThreeSliceQuad)
{
    StoreImage(40, MakeNPF(40, 40, kRed), 10, 12);
    Create(Widget(52, 4, CKTRect(10, 100, 200, 40), 0, ButtonIds(40, 40, 40)));
    Frame();
    CSurfButton* b = dynamic_cast<CSurfButton*>(wnd->FindById(52));
    ASSERT_TRUE(b && b->m_quad);
    const int n = b->m_quad->GetVertexCount();
    ASSERT_EQ(8, n);
    std::vector<float> v = ReadVertices(b->m_quad->GetBuffer(), n);
    // Columns at x 0, 10, 188, 200 (the caps keep 10 and 12 pixels).
    std::vector<float> xs;
    for (int i = 0; i < n; ++i)
        xs.push_back(v[size_t(i) * 5]);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    EXPECT_EQ(xs, (std::vector<float>{0, 10, 188, 200}));
}

// The looks the style and the controller's level properties choose, as drawn.
TEST_F(ButtonTest, ToggleHiddenUpImageAndLevelPropertiesPickTheLooks)
{
    enum { kBlack, kRedUp, kGreenDown, kBlueState, kGreenDownHalf };
    auto look = [this](int x, int y) {
        const uint32_t p = Px(x, y);
        if (PixR(p) > 200 && PixG(p) < 50 && PixB(p) < 50)
            return int(kRedUp);
        if (PixG(p) > 200 && PixR(p) < 50 && PixB(p) < 50)
            return int(kGreenDown);
        if (PixG(p) > 100 && PixG(p) < 160 && PixR(p) < 20 && PixB(p) < 20)
            return int(kGreenDownHalf);
        if (PixB(p) > 200 && PixR(p) < 50 && PixG(p) < 50)
            return int(kBlueState);
        return PixR(p) + PixG(p) + PixB(p) < 30 ? int(kBlack) : -1;
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        int look;
    };
    auto prop = [this](int code, int value) {
        MsgBuilder m(20120);
        m.I32(50).I32(code).I32(value).I32(100);
        wnd->OnMessage(m.Get());
        At(TestClock::Ms() + 1);
        At(TestClock::Ms() + 200);
    };
    auto settle = [this] { At(TestClock::Ms() + 300); };
    const struct {
        uint32_t style;
        std::vector<Step> steps;
    } cases[] = {
        {BUTTON_TOGGLE,
         {{"toggle pressed: no highlight", [&] { Down(40, 40); }, kRedUp},
          {"released outside: still up", [&] { Up(200, 200); settle(); }, kRedUp},
          {"released inside: the state at once", [&] { Down(40, 40); Up(40, 40); }, kBlueState}}},
        {BUTTON_NO_UP_IMAGE,
         {{"no up image at rest", [] {}, kBlack},
          {"pressed", [&] { Down(40, 40); }, kGreenDown},
          {"half way through the release's fade: the down image alone",
           [&] {
               Up(40, 40);
               At(TestClock::Ms() + 125);
           },
           kGreenDownHalf},
          {"faded", [&] { settle(); }, kBlack},
          {"state shown by property 2", [&] { prop(2, 1); }, kBlueState}}},
        {0,
         {{"property 4 presses", [&] { prop(4, 1); }, kGreenDown},
          {"property 4 releases", [&] { prop(4, 0); }, kRedUp},
          {"property 2 shows the state", [&] { prop(2, 1); }, kBlueState},
          {"property 2 hides it", [&] { prop(2, 0); }, kRedUp},
          {"property 0x200000: presses show no highlight", [&] { prop(0x200000, 1); Down(40, 40); }, kRedUp},
          {"and cleared again", [&] { Up(40, 40); prop(0x200000, 0); Down(40, 40); }, kGreenDown}}},
    };
    for (const auto& c : cases) {
        TestClock::SetMs(0);
        Button(50, c.style);
        for (const Step& st : c.steps) {
            st.act();
            Frame();
            EXPECT_EQ(st.look, look(40, 40)) << std::hex << c.style << ": " << st.what;
        }
        Up(40, 40);
        delete wnd->RemoveChildById(50);
    }
}

// The hit test's answer: 2 for the drag styles, 1 otherwise, 0 outside or invisible.
TEST_F(ButtonTest, HitTestAnswersByStyle)
{
    const struct {
        uint32_t style;
        int alpha, inside, outside;
    } cases[] = {
        {0, 255, HIT_CLICK, HIT_NONE},
        {BUTTON_DRAG_HIT, 255, HIT_DRAG, HIT_NONE},
        {BUTTON_DRAG_HIT2, 255, HIT_DRAG, HIT_NONE},
        {BUTTON_REPORT_PRESS, 255, HIT_CLICK, HIT_NONE},
        {BUTTON_DRAG_HIT, 0, HIT_NONE, HIT_NONE},
    };
    for (const auto& c : cases) {
        CSurfButton* b = Button(50, c.style);
        ASSERT_NE(nullptr, b);
        b->m_alpha = c.alpha;
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, kSide, kSide));
        EXPECT_EQ(c.inside, b->HitTest(0, SurfPoint{10, 10}, clip)) << std::hex << c.style;
        EXPECT_EQ(c.outside, b->HitTest(0, SurfPoint{50, 10}, clip)) << std::hex << c.style;
        EXPECT_EQ(1, clip.GetCount());
        delete wnd->RemoveChildById(50);
    }
}

// Placed at the int limits (the controller may send any position), the hit test still answers
// for the point and leaves the clip stack as it found it.
TEST_F(ButtonTest, HitTestAtTheIntLimits)
{
    for (const LimitHitCase& c : LimitHitCases()) {
        CSurfButton* b = Button(50, 0, c.rect);
        ASSERT_NE(nullptr, b);
        ExpectLimitHit(b, c);
        delete wnd->RemoveChildById(50);
    }
}

// Type 27: the bits of the additive mask draw the up (1), down (2) and state (4) images
// added to what lies below, here a green background.
TEST_F(ButtonTest, AdditiveMaskOfType27)
{
    const struct {
        int mask;
        uint32_t style;
        int pressLevel;
        int r, g, b;
    } cases[] = {
        {0, 0, 0, 255, 0, 0},            // the red up image covers the green
        {1, 0, 0, 255, 255, 0},          // added: yellow
        {0, 0, 16, 64, 191, 0},          // half pressed: the down image over half the up one
        {2, 0, 16, 128, 255, 0},         // the down image added
        {0, BUTTON_SHOW_STATE, 0, 0, 0, 255},
        {4, BUTTON_SHOW_STATE, 0, 0, 255, 255},
    };
    for (const auto& c : cases) {
        Create(Rect(49, CKTRect(0, 0, 100, 100), 0x00FF00));
        Create(Widget(50, 27, CKTRect(20, 20, 40, 40), c.style, [&](CKTMSG& m) {
            ButtonIds(kUp, kDown, kState)(m);
            m.AddInt32(c.mask);
            m.AddInt32(0);
        }));
        CSurfButton* b = dynamic_cast<CSurfButton*>(wnd->FindById(50));
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(c.mask, b->m_additiveMask);
        b->m_pressLevel = c.pressLevel;
        Frame();
        const uint32_t p = Px(40, 40);
        EXPECT_NEAR(c.r, PixR(p), 4) << "mask " << c.mask << " level " << c.pressLevel;
        EXPECT_NEAR(c.g, PixG(p), 4) << "mask " << c.mask << " level " << c.pressLevel;
        EXPECT_NEAR(c.b, PixB(p), 4) << "mask " << c.mask << " level " << c.pressLevel;
        wnd->RemoveAllChildren();
    }
}

// A vertical drag button moves down its parent, clamped, reporting each change; a slide to an
// edge takes its share of the time along y.
TEST_F(ButtonTest, VerticalDragAndSlide)
{
    SurfRecord track = Rect(48, CKTRect(10, 10, 60, 240), 0x000000);
    track.children.push_back(Widget(50, 4, CKTRect(10, 100, 40, 40), BUTTON_DRAG_Y, ButtonIds(kUp, kDown, kState)));
    Create(track);
    CSurfButton* b = dynamic_cast<CSurfButton*>(wnd->FindById(50));
    ASSERT_NE(nullptr, b);
    // Window y of the button: 110..149.
    Down(40, 120);
    wnd->OnMouseMove(40, kSide - 150, 0);
    EXPECT_EQ(CKTRect(10, 130, 40, 40), b->m_rect[0]);
    wnd->OnMouseMove(90, kSide - 250, 0);  // x does not matter; y past the end
    EXPECT_EQ(200, b->m_rect[0].y) << "kept at the parent's height less its own";
    wnd->OnMouseMove(40, kSide - 252, 0);
    Up(40, 252);
    const auto pos = sent.Of(20207);
    ASSERT_EQ(2u, pos.size()) << "one report per change";
    EXPECT_EQ((std::vector<int>{48, 50, 10, 200, 0}), pos[1].ints);
    // Slides: 20149 carries the edge and, for a button, the time over the whole free height.
    const struct {
        int edge;
        uint32_t ms;
        CKTRect to;
    } slides[] = {
        {0, 1000 * 200 / 200, CKTRect(10, 0, 40, 40)},
        {1, 1000 * 200 / 200, CKTRect(10, 200, 40, 40)},
        {3, 1000 * 10 / 20, CKTRect(20, 200, 40, 40)},  // across: x 10 of 20
    };
    TestClock::SetMs(1000);
    for (const auto& sl : slides) {
        MsgBuilder m(20149);
        m.I32(50).I32(sl.edge).I32(1000).Rect16(0, 0, 0, 0);
        wnd->OnMessage(m.Get());
        CSurfAnimation* a = b->FindAnimationByKey(ANIM_SLIDE);
        ASSERT_NE(nullptr, a) << "edge " << sl.edge;
        EXPECT_EQ(sl.ms, a->m_duration) << "edge " << sl.edge;
        At(TestClock::Ms());
        At(TestClock::Ms() + sl.ms + 10);
        EXPECT_EQ(sl.to, b->m_rect[0]) << "edge " << sl.edge;
    }
}

// Every widget that shows a store image shows the one last sent: an image replaced under its
// id is drawn at the next frame, a deleted one is no longer drawn.
TEST_F(ButtonTest, ReplacedAndDeletedImagesShowWhereverTheyAreShown)
{
    enum { kShared = 90 };
    StoreImage(kShared, MakeNPF(40, 40, kRed));
    const struct {
        const char* name;
        int x, y;   // where the image shows
        int level;  // its channel there at full colour
    } probes[] = {
        {"button", 40, 40, 255},
        {"bar button", 50, 120, 255},
        {"list thumb at rest", 245, 20, 63},
        {"scroll bar thumb", 115, 160, 255},
        {"panel", 30, 230, 255},
        {"image surface", 90, 230, 255},
    };
    Create(Widget(50, 4, CKTRect(20, 20, 40, 40), 0, ButtonIds(kShared, kShared, kShared)));
    SurfRecord bar = Widget(60, 12, CKTRect(0, 100, 100, 40), 0, ButtonIds(kShared, kShared, kShared));
    bar.children.push_back(Widget(61, 13, CKTRect(0, 0, 100, 40), 0, nullptr));
    Create(bar);
    Create(Widget(70, 5, CKTRect(150, 0, 100, 200), SCROLL_STYLE_VBAR, [](CKTMSG& m) {
        for (int L = 0; L < 2; ++L) {
            m.AddInt32(100);
            m.AddInt32(1000);
        }
        for (int b = 0; b < 2; ++b) {
            m.AddUInt32(10u << 24);  // thickness 10, no margins
            m.AddInt32(kShared);
            m.AddInt32(0);
            m.AddInt32(0);
        }
    }));
    SurfRecord viewport = Rect(80, CKTRect(0, 150, 100, 50), 0x000000);
    viewport.children.push_back(Rect(81, CKTRect(0, 0, 100, 150), 0x000000));
    Create(viewport);
    Create(Widget(82, 14, CKTRect(110, 150, 10, 50), 0, [](CKTMSG& m) {
        m.AddInt32(kShared);
        m.AddInt32(0);
        m.AddByte(0);
        m.AddByte(0);
        m.AddByte(1);
        m.AddInt32(81);
    }));
    Create(Widget(90, 25, CKTRect(0, 210, 60, 40), PANEL_FULL_GLOBAL_ALPHA, [](CKTMSG& m) { m.AddInt32(kShared); }));
    Create(Widget(91, 2, CKTRect(70, 210, 40, 40), 0, [](CKTMSG& m) {
        m.AddInt32(kShared);
        m.AddInt32(kShared);
    }));
    Create(Widget(92, 26, CKTRect(200, 210, 40, 40), 0, [](CKTMSG& m) {
        ButtonIds(kUp, kUp, kUp)(m);
        m.AddInt32(kShared);
        m.AddByte(255);
    }));
    At(0);
    At(300);  // the scroll bar has faded in
    auto check = [&](const char* stage, int (*channel)(uint32_t), int fraction) {
        Frame();
        for (const auto& p : probes)
            EXPECT_NEAR(p.level * fraction, channel(harness->Pixel(p.x, p.y)), 6) << stage << ": " << p.name;
        auto* overlaid = dynamic_cast<CSurfButton*>(wnd->FindById(92));
        EXPECT_EQ(g_pGraphicStore->FindImage(kShared, 0), overlaid->m_overlay) << stage << ": the overlay";
    };
    check("stored", PixR, 1);
    StoreImage(kShared, MakeNPF(40, 40, kGreen));
    check("replaced", PixG, 1);
    MsgBuilder del(20111);
    del.I32(kShared);
    wnd->OnMessage(del.Get());
    check("deleted", [](uint32_t v) { return PixR(v) + PixG(v) + PixB(v); }, 0);
}

// Stands in for the shell while it lives: each display a render step asks for draws the frame
// at once, on the calling thread (the test's GL thread).
class DrawingShell {
public:
    explicit DrawingShell(std::function<void()> draw)
    {
        s_draw = std::move(draw);
        MainWndShellBridge b;
        b.invalidateDisplay = [](void*) { s_draw(); };
        SetMainWndShellBridge(b);
    }
    ~DrawingShell()
    {
        SetMainWndShellBridge(MainWndShellBridge{});
        s_draw = nullptr;
    }
    DrawingShell(const DrawingShell&) = delete;
    DrawingShell& operator=(const DrawingShell&) = delete;

private:
    static inline std::function<void()> s_draw;
};

// On a still screen no animation, timer or redraw asks for a frame: an image the controller
// replaces or deletes must, or the button goes on drawing what the store no longer holds.
TEST_F(ButtonTest, ChangedImageOnAStillScreenIsDrawnWithoutAnotherRedraw)
{
    int frames = 0;
    DrawingShell shell([&] {
        ++frames;
        Frame();
    });
    const struct {
        const char* name;
        int id, x;
        std::vector<uint8_t> image;  // sent under the id again; empty: the id is deleted
        int r, g;                    // at the button's centre once drawn
    } rows[] = {
        {"replaced", 40, 40, MakeNPF(40, 40, kGreen), 0, 255},
        {"deleted", 41, 120, {}, 0, 0},
    };
    uint32_t t = 0;
    for (const auto& row : rows) {
        StoreImage(row.id, MakeNPF(40, 40, kRed));
        Create(Widget(row.id + 100, 4, CKTRect(row.x - 20, 20, 40, 40), 0, ButtonIds(row.id, row.id, row.id)));
        // Drawn, then the late redraw of the changed tree, then nothing more.
        int before = -1;
        for (int step = 0; step < 8 && before != frames; ++step) {
            before = frames;
            At(t += 600);
        }
        ASSERT_EQ(before, frames) << row.name << ": the screen is still";
        ASSERT_NEAR(PixR(Px(row.x, 40)), 255, 3) << row.name << ": the first image is shown";
        if (row.image.empty()) {
            MsgBuilder del(20111);
            del.I32(row.id);
            wnd->OnMessage(del.Get());
        } else {
            StoreImage(row.id, row.image);
        }
        At(t += 600);
        EXPECT_GT(frames, before) << row.name << ": a frame follows the change";
        EXPECT_NEAR(PixR(Px(row.x, 40)), row.r, 3) << row.name;
        EXPECT_NEAR(PixG(Px(row.x, 40)), row.g, 3) << row.name;
    }
}

// Each layout draws its own pair of colours over its own rectangle.
TEST_F(ButtonTest, GradientColoursPerLayout)
{
    SurfRecord g = Widget(71, 7, CKTRect(0, 0, 100, 200), 0, [](CKTMSG& m) {
        for (int c : {0x0000FF, 0xFF0000, 0x000000, 0x00FF00, 0xFFFFFF, 0x000000})  // red/blue, green/white
            m.AddColor24(c);
        m.AddByte(1);
    });
    g.r1 = CKTRect(0, 0, 200, 100);
    Create(g);
    const struct {
        int layout;
        int topX, topY, bottomX, bottomY;
        uint32_t top, bottom;  // r | g << 8 | b << 16
    } cases[] = {
        {0, 50, 1, 50, 198, 0x0000FF, 0xFF0000},
        {1, 150, 1, 150, 98, 0x00FF00, 0xFFFFFF},
        {0, 50, 1, 50, 198, 0x0000FF, 0xFF0000},
    };
    auto near = [](uint32_t want, uint32_t got) {
        return std::abs(PixR(want) - PixR(got)) <= 6 && std::abs(PixG(want) - PixG(got)) <= 6 &&
               std::abs(PixB(want) - PixB(got)) <= 6;
    };
    for (const auto& c : cases) {
        g_currentLayout = c.layout;
        Frame();
        EXPECT_TRUE(near(c.top, Px(c.topX, c.topY))) << "top, layout " << c.layout << std::hex << " " << Px(c.topX, c.topY);
        EXPECT_TRUE(near(c.bottom, Px(c.bottomX, c.bottomY)))
            << "bottom, layout " << c.layout << std::hex << " " << Px(c.bottomX, c.bottomY);
    }
    g_currentLayout = 0;
}

TEST(ButtonHostTest, DragIsClampedAndReportedOncePerChange)
{
    CFakeSurfaceHost host(500, 100);
    CSurfButton* b = host.Adopt(new CSurfButton(host.Root(), 60, CKTRect(0, 0, 100, 40), CKTRect(0, 0, 100, 40), 4));
    b->SetStyle(BUTTON_DRAG_X);
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, 500, 100));
    ASSERT_EQ(SURF_HANDLED, host.Root()->OnPointerDown(0, SurfPoint{50, 20}, 0, clip));
    host.Root()->OnPointerMove(0, SurfPoint{80, 20}, 0);
    EXPECT_EQ(30, b->m_rect[0].x);
    host.Root()->OnPointerMove(0, SurfPoint{900, 20}, 0);
    EXPECT_EQ(400, b->m_rect[0].x) << "kept at parent width - own width";
    host.Root()->OnPointerMove(0, SurfPoint{950, 20}, 0);
    auto pos = host.SentOf(20207);
    ASSERT_EQ(2u, pos.size());
    EXPECT_EQ(pos[1].ints, (std::vector<int>{0, 60, 400, 0, 0}));
}

TEST(ButtonHostTest, VolumeSliderSetsAndReadsTheVolume)
{
    CFakeSurfaceHost host(500, 100);
    host.m_volume = 25;
    CSurfButton* b = host.Adopt(new CSurfButton(host.Root(), 61, CKTRect(0, 0, 100, 40), CKTRect(0, 0, 100, 40), 4));
    b->SetStyle(BUTTON_DRAG_X | BUTTON_VOLUME);
    MsgBuilder m(20117);
    for (int i = 0; i < 6; ++i)
        m.I32(0);
    ASSERT_EQ(1, b->UpdateFromMessage(m.View(), 0));
    EXPECT_EQ(100, b->m_rect[0].x) << "placed at a quarter of the free width";
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, 500, 100));
    host.Root()->OnPointerDown(0, SurfPoint{110, 20}, 0, clip);
    host.Root()->OnPointerMove(0, SurfPoint{210, 20}, 0);
    EXPECT_EQ(200, b->m_rect[0].x);
    EXPECT_EQ(50, host.m_volume);
    // A knob as wide as its parent moves nothing and sets nothing.
    CSurfButton* full = host.Adopt(new CSurfButton(host.Root(), 62, CKTRect(0, 0, 500, 40), CKTRect(0, 0, 500, 40), 4));
    full->SetStyle(BUTTON_DRAG_X | BUTTON_VOLUME);
    full->m_pressed = 1;
    EXPECT_EQ(SURF_HANDLED, full->OnPointerMove(0, SurfPoint{300, 20}, 0));
    EXPECT_EQ(0, full->m_rect[0].x);
    EXPECT_EQ(50, host.m_volume);
}

TEST(ButtonHostTest, SlideTakesItsShareOfTheTime)
{
    CFakeSurfaceHost host(300, 100);
    CSurfButton* b = host.Adopt(new CSurfButton(host.Root(), 63, CKTRect(100, 0, 100, 40), CKTRect(100, 0, 100, 40), 4));
    b->SlideToEdge(0, 3, 1000, CKTRect());
    CSurfAnimation* a = b->FindAnimationByKey(ANIM_SLIDE);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(500u, a->m_duration);
    EXPECT_EQ(1u, host.m_timers.size());
    b->SlideToEdge(0, -1, 0, CKTRect());
    EXPECT_FALSE(host.HasTimer(b));
    EXPECT_EQ(1u, host.SentOf(20207).size());
}

TEST(ButtonHostTest, ClickSoundOnPressReleaseOrNever)
{
    struct Case {
        uint32_t style;
        int onPress, onRelease;
    } cases[] = {
        {0, 1, 0},
        {BUTTON_CLICK_ON_RELEASE, 0, 1},
        {BUTTON_NO_CLICK, 0, 0},
        {BUTTON_CLICK_ON_RELEASE | BUTTON_NO_CLICK, 0, 0},
        {BUTTON_NO_HIGHLIGHT, 0, 0},
    };
    for (const Case& c : cases) {
        CFakeSurfaceHost host(100, 100);
        CSurfButton* b = host.Adopt(new CSurfButton(host.Root(), 64, CKTRect(0, 0, 50, 50), CKTRect(0, 0, 50, 50), 4));
        b->SetStyle(c.style | BUTTON_REPORT_RELEASE);
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, 100, 100));
        host.Root()->OnPointerDown(0, SurfPoint{10, 10}, 0, clip);
        EXPECT_EQ(c.onPress, host.m_clicks) << std::hex << c.style;
        host.Root()->OnPointerUp(0, SurfPoint{10, 10}, 0);
        EXPECT_EQ(c.onPress + c.onRelease, host.m_clicks) << std::hex << c.style;
    }
}

TEST(ButtonHostTest, ShortRecordTakesZeros)
{
    CFakeSurfaceHost host;
    CSurfButton* b = host.Adopt(new CSurfButton(host.Root(), 65, CKTRect(0, 0, 50, 50), CKTRect(0, 0, 50, 50), 26));
    MsgBuilder m(20117);
    for (int i = 0; i < 6; ++i)
        m.I32(7);
    m.I32(9);  // overlay id without its alpha byte
    EXPECT_EQ(1, b->UpdateFromMessage(m.View(), 0));
    EXPECT_EQ(7, b->ImageId(BUTTON_UP, 0));
    EXPECT_EQ(9, b->m_overlayId);
    EXPECT_EQ(0, b->m_overlayAlpha);
    // Version 8 reads only the layout-1 ids; layout 0 keeps its own.
    MsgBuilder full(20117);
    for (int i = 0; i < 6; ++i)
        full.I32(i + 1);
    full.I32(9).Byte(200);
    ASSERT_EQ(1, b->UpdateFromMessage(full.View(), 0));
    MsgBuilder v8(20117);
    v8.I32(11).I32(12).I32(13).I32(9).Byte(100);
    ASSERT_EQ(1, b->UpdateFromMessage(v8.View(), 8));
    EXPECT_EQ(std::vector<int>(b->m_imageIds, b->m_imageIds + 6), (std::vector<int>{1, 11, 2, 12, 3, 13}));
    EXPECT_EQ(100, b->m_overlayAlpha);
}

TEST_F(ButtonTest, GradientKeepsItsBufferForAnIdenticalRecordAndTakesNewColours)
{
    auto colours = [](int top, int bottom) {
        return [=](CKTMSG& m) {
            for (int L = 0; L < 2; ++L) {
                m.AddColor24(top);
                m.AddColor24(bottom);
                m.AddColor24(bottom);
            }
            m.AddByte(1);
        };
    };
    Create(Widget(70, 7, CKTRect(0, 0, 100, 200), 0, colours(0x0000FF, 0xFF0000)));
    Frame();
    EXPECT_NEAR(PixR(Px(50, 1)), 255, 3) << "red at the top";
    EXPECT_NEAR(PixB(Px(50, 198)), 255, 3) << "blue at the bottom";
    EXPECT_NEAR(PixR(Px(50, 100)), 128, 3);
    auto* g = dynamic_cast<CSurfGradient*>(wnd->FindById(70));
    ASSERT_NE(nullptr, g);
    const CGradientVBO* before = g->Gradient();
    // The same record again (20117 carries the class's properties after its id).
    MsgBuilder same(20117);
    same.I32(70);
    {
        CKTMSG tmp(0, 0, 0);
        colours(0x0000FF, 0xFF0000)(tmp);
        tmp.Rewind();
        while (tmp.GetRemaining() > 0)
            same.Byte(tmp.GetByte());
    }
    wnd->OnMessage(same.Get());
    Frame();
    EXPECT_EQ(before, g->Gradient());
    g->SetColors(0x00FF00, 0x00FF00);
    Frame();
    EXPECT_NEAR(PixG(Px(50, 1)), 255, 3);
    EXPECT_NEAR(PixG(Px(50, 198)), 255, 3) << "equal colours: a flat fill";
}

}  // namespace
