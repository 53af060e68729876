// The render thread's lock rule: timer callbacks and animation steps run under the draw lock
// and then the tree lock, both released before the display; messages change the tree while
// the render thread runs timers and animations.
#include <gtest/gtest.h>

#include "foundation/KTTime.h"
#include "session_display.h"
#include "ui_test_util.h"

#include <atomic>
#include <thread>

// Checks the render lock rule in two ways. The first test drives the render steps by hand on a
// fake clock, and a probe surface and a display callback store the lock counts they see, which the
// test compares afterwards. The second starts a display with its own threads and, from the test
// thread, creates, changes and removes surfaces while a timer walks the same ids and another
// thread sends mouse input. Both tests put back an empty shell bridge at the end, because the
// bridge is set globally.
UiTime TestClock::now{1000000u, 0};

namespace {

constexpr int kW = 256, kH = 256;

// How many holds each lock had when a callback ran.
struct Held {
    // -1 means the callback never ran. A lock count of 0 or 1 can't be mistaken for it, so a
    // skipped callback fails the checks too.
    int draw = -1, tree = -1;
    static Held Now(CMainWnd* w) { return Held{w->m_drawLock.GetLockCount(), w->m_treeLock.GetLockCount()}; }
};

struct LockProbe : CSurfRect {
    explicit LockProbe(CMainWnd* w) : CSurfRect(w, 50, CKTRect(0, 0, 8, 8), CKTRect(0, 0, 8, 8), 0xffffff, 1), wnd(w)
    {
    }
    void OnTimer() override { timer = Held::Now(wnd); }
    void ApplyAnimationStep(CSurfAnimation* a) override
    {
        step = Held::Now(wnd);
        // The base class still has to apply the step, or the test's final check that m_alpha
        // reached 0 would fail.
        CSurfRect::ApplyAnimationStep(a);
    }
    void OnAnimationsDone() override { done = Held::Now(wnd); }
    CMainWnd* wnd;
    Held timer, step, done;
};

Held g_atDisplay;
// The display callback captures nothing, so it finds the window through this pointer.
CMainWnd* g_displayed = nullptr;

TEST(RenderLockRule, CallbacksRunUnderTheDrawAndTreeLocksAndTheDisplayUnderNeither)
{
    CGLHarness* harness = CGLHarness::Get(kW, kH);
    ASSERT_NE(nullptr, harness) << CGLHarness::Error();
    harness->MakeCurrent();
    SetUiClock(&TestClock::Get);
    TestClock::SetMs(0);
    g_currentLayout = 0;
    std::unique_ptr<CMainWnd> wnd(new CMainWnd(nullptr, 7, kW, kH, kW, kH, 1));
    g_displayed = wnd.get();
    MainWndShellBridge b;
    b.invalidateDisplay = [](void*) { g_atDisplay = Held::Now(g_displayed); };
    SetMainWndShellBridge(b);

    LockProbe* probe = new LockProbe(wnd.get());
    wnd->AddChild(probe);
    wnd->AddTimer(probe, 10, 0);
    probe->StartAnimation(ANIM_ALPHA, 255, 0, 20, 0, CURVE_LINEAR, 1, 0, 0);
    wnd->RenderStep();  // starts the timer's clock and the animation
    // 30 ms is past both the 10 ms timer and the 20 ms fade, so one more step fires the timer,
    // applies the last alpha and ends the animation.
    TestClock::SetMs(30);
    wnd->SetState(wnd->GetState() | SURF_REDRAW);
    wnd->RenderStep();

    // Copies the probe's records, so it has to come after the second RenderStep.
    const struct {
        const char* what;
        Held held;
    } inside[] = {{"timer", probe->timer}, {"animation step", probe->step}, {"animations done", probe->done}};
    for (const auto& c : inside) {
        EXPECT_EQ(1, c.held.draw) << c.what;
        EXPECT_EQ(1, c.held.tree) << c.what;
    }
    EXPECT_EQ(0, g_atDisplay.draw);
    EXPECT_EQ(0, g_atDisplay.tree);
    EXPECT_EQ(0, probe->m_alpha);
    EXPECT_EQ(0, wnd->m_drawLock.GetLockCount());
    EXPECT_EQ(0, wnd->m_treeLock.GetLockCount());

    // Replaced before the window is destroyed, since the old callback reads the window through
    // g_displayed.
    SetMainWndShellBridge(MainWndShellBridge());
    wnd.reset();
    SetUiClock(nullptr);
}

// A timer that walks the tree the messages change: it moves, fades and invalidates every
// surface of the groups it finds.
struct TreeWalker : CSurfRect {
    explicit TreeWalker(CMainWnd* w) : CSurfRect(w, 60, CKTRect(0, 0, 4, 4), CKTRect(0, 0, 4, 4), 0, 1), wnd(w) {}
    void OnTimer() override
    {
        ++runs;
        // Covers the groups 100, 110 to 170 and their children at +1 to +3. Surfaces 10, 60 and 99
        // lie outside the range and are left alone.
        for (int id = 100; id < 200; ++id) {
            CSurf* s = wnd->FindById(id);
            if (!s)
                continue;
            CKTRect r = s->GetRect(0);
            // Wraps so the right edge stays within kW: a 50 wide group at x 204 goes to 207 % 206
            // = 1. A surface as wide as kW would make the divisor zero.
            r.x = (r.x + 3) % (kW - r.dx);
            s->SetRect(0, r, 0);
            // Starts from the current alpha and heads for the far side, 60 when above 128 and
            // otherwise 250, so repeated runs keep reversing the fade.
            s->StartAnimation(ANIM_ALPHA, s->m_alpha, s->m_alpha > 128 ? 60 : 250, 30, 0, CURVE_LINEAR, 1, 0, 0);
            s->Invalidate();
        }
    }
    CMainWnd* wnd;
    // Atomic because the timer callback increments it while the test thread reads it.
    std::atomic<int> runs{0};
};

// The message is freed when this returns; OnMessage only gets a raw pointer to it.
void Send(CMainWnd* w, std::unique_ptr<CKTMSG> m) { w->OnMessage(m.get()); }

std::unique_ptr<CKTMSG> Remove(int parent, int child)
{
    auto m = RecordMessage(20115, 1);
    m->AddInt32(parent);
    m->AddInt32(child);
    return m;
}

TEST(RenderLockRule, MessagesCreateAndDeleteSurfacesWhileTimersAndAnimationsRun)
{
    Display display;
    display.harness = CGLHarness::Get(kW, kH);
    ASSERT_NE(nullptr, display.harness) << CGLHarness::Error();
    CMainWnd* wnd = display.StartWindow(kW, kH);
    Send(wnd, CreateMessage(0, Rect(10, CKTRect(0, 0, kW, kH), 0x202020)));
    TreeWalker* walker;
    {
        // This changes the tree directly instead of through a message, so it takes the draw lock
        // itself to keep out the render thread's callbacks. Surface 10 must already exist, as the
        // FindById result is used unchecked.
        CScopedLock lock(wnd->m_drawLock);
        walker = new TreeWalker(wnd);
        wnd->FindById(10)->AddChild(walker);
    }
    wnd->AddTimer(walker, 1, 1);

    // The shell's thread moves and clicks meanwhile.
    std::atomic<bool> stop{false};
    // Captures locals by reference, so it must be joined before they go out of scope.
    std::thread input([&] {
        for (int i = 0; !stop; ++i) {
            const int x = (i * 37) % kW, y = (i * 53) % kH;
            wnd->OnMouseDown(x, y, 0);
            wnd->OnMouseMove(x + 1, y, 0);
            wnd->OnMouseUp(x + 1, y);
            SleepMs(1);
        }
    });

    constexpr int kGroups = 8, kRounds = 300;
    for (int i = 0; i < kRounds; ++i) {
        // Ids cycle through 100, 110 to 170; round 8 is back at 100, so from then on the old group
        // is removed before its id is used again.
        const int g = 100 + (i % kGroups) * 10;
        if (i >= kGroups)
            Send(wnd, Remove(10, g));
        // The offsets keep each new group inside the window: at most 199 + 50 = 249 across and 179
        // + 60 = 239 down.
        SurfRecord group = Rect(g, CKTRect(i % 200, i % 180, 50, 60), 0x0000ff, SURF_STYLE_CLICKABLE);
        group.children.push_back(Rect(g + 1, CKTRect(2, 2, 20, 20), 0x00ff00));
        group.children.push_back(Rect(g + 2, CKTRect(24, 2, 20, 20), 0xff0000, 0x10000));  // level meter: a timer
        group.children.push_back(Rect(g + 3, CKTRect(2, 30, 20, 20), 0xffff00));
        Send(wnd, CreateMessage(10, group));
        auto fade = RecordMessage(20120, 1);  // alpha over 40 ms
        fade->AddInt32(g + 1);
        fade->AddInt32(1);
        fade->AddInt32(40);
        fade->AddInt32(40);
        Send(wnd, std::move(fade));
        auto colour = RecordMessage(20117, 1);
        colour->AddInt32(g + 3);
        colour->AddColor24(0x00ffff);
        colour->AddColor24(0x00ffff);
        colour->AddByte(4);
        Send(wnd, std::move(colour));
        auto move = RecordMessage(20118, 1);
        move->AddInt32(g + 2);
        // The height runs from 10 to 29, so the bottom edge is at most 59, inside the 60 high
        // group.
        move->AddRect(CKTRect(24, 30, 20, 10 + i % 20));
        Send(wnd, std::move(move));
        if (i % 4 == 0)
            SleepMs(1);
    }
    // The last eight rounds left one group under each id, so this removes them all.
    for (int k = 0; k < kGroups; ++k)
        Send(wnd, Remove(10, 100 + k * 10));
    // Must be set before the join, or the input loop would never end.
    stop = true;
    input.join();

    // The render thread kept going and draws what is left.
    Send(wnd, CreateMessage(10, Rect(99, CKTRect(0, 0, kW, kH), 0x00ff00)));
    EXPECT_TRUE(display.WaitFor(128, 128, 0x00ff00, 20000));
    // The walker can still be read here because its parent, surface 10, is never removed.
    EXPECT_GT(walker->runs.load(), 0);
    EXPECT_EQ(1, wnd->GetTimerCount());  // the walker's; the level meters went with their groups
    for (int id = 100; id < 200; ++id)
        EXPECT_EQ(nullptr, wnd->FindById(id)) << id;

    // The threads stop before this thread takes the GL context, which can be current on only one
    // thread at a time, and before the window they use is deleted.
    wnd->StopRenderThread();
    wnd->StopCommThread();
    EXPECT_TRUE(display.harness->MakeCurrent());
    delete wnd;
    SetMainWndShellBridge(MainWndShellBridge());
}

}  // namespace
