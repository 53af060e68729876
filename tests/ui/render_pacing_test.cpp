// The render loop's pacing: redraws asked for less than a tick (20 ms) after a display wait
// for the tick, and that one frame answers them all; the loop draws on its own at the tick.
// A frame that takes more than its share of time holds the next one back. Driven through the
// window's own render thread on an injected clock and an injected CPU clock.
#include <gtest/gtest.h>

#include "foundation/KTTime.h"
#include "graphics/gl/FrameTime.h"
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
// The drawing threads' CPU time, which each display moves on by what a frame takes.
std::atomic<int64_t> g_cpuNs{0}, g_frameCpuNs{0};
int64_t CpuClock() { return g_cpuNs.load(); }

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
        b.invalidateDisplay = [](void*) {
            g_cpuNs += g_frameCpuNs.load();
            ++g_displays;
        };
        SetMainWndShellBridge(b);
        g_frameCpuNs = 0;
        SetFrameCpuClock(&CpuClock);
        wnd->StartRenderThread();
    }
    void TearDown() override
    {
        wnd->StopRenderThread();
        wnd.reset();
        SetMainWndShellBridge(MainWndShellBridge());
        SetFrameCpuClock(nullptr);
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

// A display that takes more CPU time than its share (1.5 cores: 30 ms in a 20 ms tick) holds
// the next one back: a frame of t waits t / 1.5 after its start, by at most a second; so does
// one whose GPU time (as the last timer query gave it) is larger. A cheap frame after a costly
// one has the tick again, however much or little it covered.
TEST_F(RenderPacing, ACostlyFrameHoldsTheNextOneBack)
{
    const struct {
        const char* name;
        int64_t cpuMs;  // what the display takes
        int64_t gpuMs;  // what the GPU took, known by then (0: nothing new)
        uint32_t interval;
    } cases[] = {
        {"a cheap frame", 2, 0, 20},         {"a frame of its share", 30, 0, 20}, {"a little more", 36, 0, 24},
        {"a costly frame", 150, 0, 100},     {"past the most", 4000, 0, 1000},    {"a cheap one again", 1, 0, 20},
        {"a costly GPU frame", 2, 90, 60},   {"cheap on both", 2, 0, 20},
    };
    uint32_t t = 2000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Long after the last display: the next is at once. What was due at the old time is
        // drawn first; a frame the clock's move releases meets the redraw in one display.
        TwoPasses();
        g_frameCpuNs = c.cpuMs * 1000000;
        if (c.gpuMs)
            wnd->m_lastGpuNs = c.gpuMs * 1000000;
        const int before = g_displays;
        g_ms = t;
        wnd->RequestRedraw();
        ASSERT_TRUE(Eventually([&] { return g_displays == before + 1; }));
        TwoPasses();
        EXPECT_EQ(c.interval, wnd->FrameIntervalMs());
        // Just short of the interval a redraw waits ...
        g_ms = t + c.interval - 1;
        wnd->RequestRedraw();
        TwoPasses();
        EXPECT_EQ(before + 1, g_displays);
        // ... and the loop draws it once the interval is over.
        g_ms = t + c.interval;
        EXPECT_TRUE(Eventually([&] { return g_displays == before + 2; }));
        t += 5000;
    }
}

}  // namespace
