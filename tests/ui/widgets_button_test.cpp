// Buttons and gradients: drawn by a main window on the headless GL harness (images stored
// through the graphic-store message), pressed through the window's pointer entries, timed by
// a test clock driving the render step.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "graphics/gl/VBO.h"
#include "ui/widgets/SurfButton.h"
#include "ui/widgets/SurfGradient.h"
#include "ui/fake_surface_host.h"
#include "ui/widgets_test_util.h"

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

class ButtonTest : public WidgetWindowTest {
protected:
    void SetUp() override
    {
        SetUiClock(&TestClock::Get);
        TestClock::SetMs(0);
        WidgetWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        StoreImage(kUp, MakeNPF(40, 40, kRed));
        StoreImage(kDown, MakeNPF(40, 40, kGreen));
        StoreImage(kState, MakeNPF(40, 40, kBlue));
    }
    void TearDown() override
    {
        WidgetWindowTest::TearDown();
        SetUiClock(nullptr);
    }
    CSurfButton* Button(int id, uint32_t style, CKTRect r = CKTRect(20, 20, 40, 40))
    {
        Create(Widget(id, 4, r, style, ButtonIds(kUp, kDown, kState)));
        return dynamic_cast<CSurfButton*>(wnd->FindById(id));
    }
    // Moves the clock and runs one render step (timers and animations).
    void At(uint32_t ms)
    {
        TestClock::SetMs(ms);
        wnd->RenderStep();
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

TEST(ButtonHostTest, ShortRecordIsNotApplied)
{
    CFakeSurfaceHost host;
    CSurfButton* b = host.Adopt(new CSurfButton(host.Root(), 65, CKTRect(0, 0, 50, 50), CKTRect(0, 0, 50, 50), 26));
    MsgBuilder m(20117);
    for (int i = 0; i < 6; ++i)
        m.I32(7);
    m.I32(9);  // overlay id without its alpha byte
    EXPECT_EQ(0, b->UpdateFromMessage(m.View(), 0));
    EXPECT_EQ(0, b->ImageId(BUTTON_UP, 0));
    EXPECT_EQ(0, b->m_overlayId);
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
