// The render loop's pacing: redraws asked for less than a tick (20 ms) after a display wait
// for the tick, and that one frame answers them all; the loop draws on its own at the tick.
// A frame that covers more than its share of a second's fill holds the next one back.
// Driven through the window's own render thread on an injected clock.
#include <gtest/gtest.h>

#include "foundation/KTTime.h"
#include "graphics/gl_harness.h"
#include "ui/MainWnd.h"
#include "ui/ui_test_util.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

std::atomic<uint32_t> g_ms{1000};
UiTime Clock()
{
    const uint32_t ms = g_ms.load();
    return UiTime{1000000u + ms / 1000u, (ms % 1000u) * 1000u};
}

std::atomic<int> g_displays{0};

struct Marker : CMainWndCallback {
    std::atomic<int> runs{0};
    void Run() override { ++runs; }
};

// The window, where a camera thread may ask for a frame right after the state was read: the
// moment a read-modify-write of the state bits is most exposed to it.
struct RacedWindow : CMainWnd {
    using CMainWnd::CMainWnd;
    uint32_t GetState() override
    {
        const uint32_t s = CMainWnd::GetState();
        if (askAfterRead.exchange(false))
            std::thread([this] { RequestRedraw(); }).join();
        return s;
    }
    std::atomic<bool> askAfterRead{false};
};

// True once the condition holds; false after 10 s (a stuck loop, not a slow machine).
template <class F>
bool Eventually(F f)
{
    for (int i = 0; i < 10000 && !f(); ++i)
        SleepMs(1);
    return f();
}

class RenderPacing : public ::testing::Test {
protected:
    void SetUp() override
    {
        CGLHarness* h = CGLHarness::Get(64, 64);
        ASSERT_NE(nullptr, h) << CGLHarness::Error();
        SetUiClock(&Clock);
        g_ms = 1000;
        g_displays = 0;
        g_currentLayout = 0;
        wnd.reset(new RacedWindow(nullptr, 3, 64, 64, 64, 64, 1));
        MainWndShellBridge b;
        b.invalidateDisplay = [](void*) { ++g_displays; };
        SetMainWndShellBridge(b);
        wnd->StartRenderThread();
    }
    void TearDown() override
    {
        wnd->StopRenderThread();
        wnd.reset();
        SetMainWndShellBridge(MainWndShellBridge());
        SetUiClock(nullptr);
    }
    // Two passes of the loop, one after the other: the first one's display (if it made one)
    // is over when the second has run.
    void TwoPasses()
    {
        for (int i = 0; i < 2; ++i) {
            Marker m;
            ASSERT_EQ(1, wnd->PostCallback(&m));
            ASSERT_TRUE(Eventually([&] { return m.runs > 0; }));
        }
    }
    std::unique_ptr<RacedWindow> wnd;
};

TEST_F(RenderPacing, RedrawsWithinATickShareTheFrameAtTheTick)
{
    wnd->RequestRedraw();
    ASSERT_TRUE(Eventually([] { return g_displays == 1; }));

    // Three cameras' pictures in the same tick: nothing is displayed while the clock stands.
    for (int i = 0; i < 3; ++i)
        wnd->RequestRedraw();
    TwoPasses();
    EXPECT_EQ(1, g_displays);
    g_ms = 1019;
    TwoPasses();
    EXPECT_EQ(1, g_displays);

    // At the tick, one frame for all three, drawn by the loop without a further request.
    g_ms = 1020;
    ASSERT_TRUE(Eventually([] { return g_displays == 2; }));
    TwoPasses();
    EXPECT_EQ(2, g_displays);

    // A redraw long after the last frame is displayed at once.
    g_ms = 1100;
    wnd->RequestRedraw();
    ASSERT_TRUE(Eventually([] { return g_displays == 3; }));
}

// A message sets state bits of the window (read, then written back, under the draw lock) while
// a camera thread asks for a frame between the two: the frame still comes.
TEST_F(RenderPacing, ARedrawAskedForDuringAStateChangeIsDrawn)
{
    // Long after the window was made: its first frames are over.
    g_ms = 2000;
    TwoPasses();
    const int before = g_displays;
    g_ms = 2100;
    {
        CScopedLock lock(wnd->m_drawLock);
        wnd->askAfterRead = true;
        wnd->SetStateBitsRecursive(SURF_CONTENT_CHANGED);
        EXPECT_FALSE(wnd->askAfterRead) << "the state was not read";
    }
    EXPECT_TRUE(Eventually([&] { return g_displays > before; })) << "the camera's picture stays undrawn";
}

// Frames of window-sized rectangles: up to 8 windows a frame keeps the 20 ms tick; past it
// the next display waits 2.5 ms a window (400 windows a second), up to the 32 windows a frame
// may cover. A cheap frame after a costly one has the tick again.
TEST_F(RenderPacing, ACostlyFrameHoldsTheNextOneBack)
{
    const struct {
        const char* name;
        int rects;
        uint32_t interval;
    } cases[] = {
        {"one window", 1, 20},  {"eight windows", 8, 20},        {"ten windows", 10, 25},
        {"25 windows", 25, 62}, {"past a frame's bound", 40, 80}, {"one window again", 1, 20},
    };
    uint32_t t = 2000;
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < made; ++i) {
            CKTMSG m(0, 20115, 64);
            m.AddInt32(0);
            m.AddInt32(1000 + i);
            m.Rewind();
            wnd->OnMessage(&m);
        }
        auto m = RecordMessage(20114, c.rects);
        for (int i = 0; i < c.rects; ++i) {
            m->AddInt32(0);
            WriteRecord(*m, Rect(1000 + i, CKTRect(0, 0, 64, 64), 0x000080 + i));
        }
        m->Rewind();
        wnd->OnMessage(m.get());
        made = c.rects;
        // The frame, as the shell draws it.
        wnd->Render();
        EXPECT_EQ(c.interval, wnd->FrameIntervalMs());

        // Long after the last display: the next is at once. What was due at the old time is
        // drawn first; a frame the clock's move releases meets the redraw in one display.
        TwoPasses();
        const int before = g_displays;
        g_ms = t;
        wnd->RequestRedraw();
        ASSERT_TRUE(Eventually([&] { return g_displays == before + 1; }));
        // Just short of the interval a redraw waits ...
        g_ms = t + c.interval - 1;
        wnd->RequestRedraw();
        TwoPasses();
        EXPECT_EQ(before + 1, g_displays);
        // ... and the loop draws it once the interval is over.
        g_ms = t + c.interval;
        EXPECT_TRUE(Eventually([&] { return g_displays == before + 2; }));
        t += 1000;
    }
}

}  // namespace
