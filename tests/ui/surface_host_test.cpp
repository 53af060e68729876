// Surfaces reach their session only through the host of their root: a fake host here, the
// main window in a session.
#include <gtest/gtest.h>

#include "graphics/FontServer.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/PlatformFontServer.h"
#include "ui/SurfCursor.h"
#include "ui/SurfRect.h"
#include "ui/SurfText.h"
#include "fake_surface_host.h"
#include "ui_test_util.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

UiTime TestClock::now{1000000u, 0};

namespace {

CKTRect Box(int x, int y, int w, int h) { return CKTRect(x, y, w, h); }

TEST(SurfaceHost, SurfsTakeTheHostOfTheTreeTheyJoin)
{
    CFakeSurfaceHost host;
    CSurf* made = new CSurf(host.Root(), 5, Box(0, 0, 10, 10), Box(0, 0, 10, 10), 0);
    host.Root()->AddChild(made);
    EXPECT_EQ(&host, made->Host());

    // A subtree built apart has no host until it is linked; then all of it has one.
    auto* loose = new CSurf(nullptr, 6, Box(0, 0, 10, 10), Box(0, 0, 10, 10), 0);
    auto* inner = new CSurf(loose, 7, Box(0, 0, 5, 5), Box(0, 0, 5, 5), 0);
    loose->AddChild(inner);
    EXPECT_EQ(nullptr, inner->Host());
    inner->Invalidate();  // nothing to ask: no effect
    EXPECT_EQ(0, host.m_redraws);
    made->PrependChild(loose);
    EXPECT_EQ(&host, loose->Host());
    EXPECT_EQ(&host, inner->Host());
    EXPECT_EQ(inner, host.FindSurf(7));

    // What the surfs ask of it.
    inner->Invalidate();
    EXPECT_EQ(1, host.m_redraws);
    inner->SendPointer(1, SurfPoint{3, 4});
    auto pointer = host.SentOf(20204);
    ASSERT_EQ(1u, pointer.size());
    EXPECT_EQ((std::vector<int>{6, 7, 1, 3, 4}), pointer[0].ints);
    inner->StartAnimation(ANIM_ALPHA, 255, 0, 100, 0, CURVE_LINEAR, 1, 0, 0);
    EXPECT_EQ(std::vector<CSurf*>{inner}, host.m_animating);
    // Removed children go to the host's garbage, and leave the animating list when freed.
    made->RemoveAllChildren();
    EXPECT_EQ(std::vector<CSurf*>{loose}, host.m_garbage);
    host.m_garbage.clear();
    delete loose;
    EXPECT_TRUE(host.m_animating.empty());
}

TEST(SurfaceHost, AnimationsStartOnTheHostsLayout)
{
    CFakeSurfaceHost host;
    CSurf* s = host.Adopt(new CSurf(nullptr, 5, Box(0, 0, 10, 10), Box(0, 0, 20, 20), 0));
    for (int layout : {0, 1}) {
        host.m_layout = layout;
        s->StopAnimations(ANIM_ALPHA, LAYOUT_ANY);
        s->StartAnimation(ANIM_ALPHA, 255, 0, 100, 0, CURVE_LINEAR, 1, 0, 0);
        ASSERT_NE(nullptr, s->m_animations);
        EXPECT_EQ(layout, s->m_animations->m_layout);
    }
}

TEST(SurfaceHost, MetersTickWhileTheyExist)
{
    CFakeSurfaceHost host;
    auto* meter = host.Adopt(new CSurfRect(nullptr, 8, Box(0, 0, 40, 8), Box(0, 0, 40, 8), 0, 1));
    meter->SetStyle(0x10000);  // level meter
    ASSERT_EQ(1u, host.m_timers.size());
    EXPECT_EQ(125, host.m_timers[0].periodMs);
    EXPECT_TRUE(host.m_timers[0].repeat);
    host.FireTimers();
    EXPECT_TRUE(host.HasTimer(meter));
    delete host.Root()->RemoveChildById(8);
    EXPECT_TRUE(host.m_timers.empty());
}

TEST(SurfaceHost, CursorFindsItsTargetThroughTheHost)
{
    CFakeSurfaceHost host;
    host.Adopt(new CSurf(nullptr, 9, Box(30, 40, 50, 20), Box(30, 40, 50, 20), 0));
    auto* cursor = host.Adopt(new CSurfCursor(nullptr, Box(0, 0, 10, 10), Box(0, 0, 10, 10)));
    cursor->MoveToSurf(0, 9, 0, 0);
    EXPECT_EQ(host.Root()->FindById(9)->GetWindowRect(0, 1), cursor->GetRect(0));
    // An id the host does not know leaves the cursor where it is.
    cursor->MoveToSurf(0, 99, 0, 0);
    EXPECT_EQ(host.Root()->FindById(9)->GetWindowRect(0, 1), cursor->GetRect(0));
}

TEST(SurfaceHost, WrappedTextHeightFollowsTheWidthAsked)
{
    CFontServer* saved = g_pFontServer;
    auto* ft = new CFT_FontServer();
    g_pFontServer = ft;
    ASSERT_TRUE(ft->SetFont(CmacFontServer::GetFontFile().c_str()));
    {
        CFakeSurfaceHost host;
        auto* t = host.Adopt(new CSurfText(nullptr, 3, Box(0, 0, 400, 20), Box(0, 0, 400, 20), 6));
        t->m_text = CKTString("one two three four five six seven eight nine ten");
        t->m_layoutSize[0] = t->m_layoutSize[1] = 16;
        t->m_wrapMode = TEXT_WRAP;
        const int wide = t->GetHeight(0, 2000), narrow = t->GetHeight(0, 60);
        EXPECT_EQ(16, wide);
        EXPECT_GT(narrow, 3 * wide);
        // Unwrapped texts keep their rectangle's height whatever the width.
        t->m_wrapMode = 0;
        EXPECT_EQ(20, t->GetHeight(0, 60));
    }
    delete g_pFontServer;
    g_pFontServer = saved;
}

// The main window is the host of its tree; a redraw request sets the redraw bit, so the next
// render step draws even when nothing else changed (the window was uncovered).
TEST(SurfaceHost, MainWindowIsTheHostAndARedrawRequestSetsTheBit)
{
    CGLHarness* harness = nullptr;
    std::unique_ptr<CMainWnd> wnd = StartTestWindow(&harness, 128, 128);
    ASSERT_NE(nullptr, wnd) << CGLHarness::Error();
    EXPECT_EQ(static_cast<CSurfaceHost*>(wnd.get()), wnd->Host());
    EXPECT_EQ(static_cast<CSurfaceHost*>(wnd.get()), wnd->GetCursor()->Host());
    wnd->SetState(wnd->GetState() & ~SURF_REDRAW);
    wnd->RequestRedraw();
    EXPECT_NE(0u, wnd->GetState() & SURF_REDRAW);
    // Sound stays quiet; the volume is the controller's main volume.
    wnd->PlayClickSound();
    wnd->SetVolume(130);
    EXPECT_EQ(100, wnd->GetVolume());
}

// Calls through a host's gate run outside the caller's locks; closing the gate waits for the
// call in progress, and no call reaches the host after it.
TEST(SurfaceHost, TheGateKeepsTheHostUntilItsCallsHaveReturned)
{
    auto host = std::make_unique<CFakeSurfaceHost>();
    std::shared_ptr<CSurfaceHostGate> gate = host->ThreadGate();
    std::atomic<bool> inside{false}, leave{false};
    std::thread caller([&] {
        gate->Call([&](CSurfaceHost& h) {
            inside = true;
            while (!leave)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            h.RequestRedraw();
        });
    });
    while (!inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        host.reset();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed) << "the host went during a call";
    leave = true;
    caller.join();
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(gate->Call([](CSurfaceHost&) {})) << "a closed gate calls nothing";
}

}  // namespace
