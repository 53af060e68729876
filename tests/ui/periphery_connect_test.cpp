// The connecting overlay: its geometry for wide and narrow windows, its children, what the
// harness shows, and the main window's slot that a session restart empties first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "graphics/FontServer.h"
#include "ui/SurfText.h"
#include "ui/UiClock.h"
#include "ui/periphery_test_util.h"
#include "ui/widgets/SurfBusy.h"
#include "ui/widgets/SurfConnect.h"

// The overlay measures its text with Debian's fonts through fontconfig, whose caches live for
// the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

TEST(ConnectOverlayLayout, WideAndNarrow)
{
    struct Row {
        int w, h, textWidth;
        CKTRect spinner, text;
    } rows[] = {
        // Wide: text + 80 centred; the spinner square in the strip's middle, 20 px gap.
        {1024, 576, 300, {322, 258, 60, 60}, {402, 0, 300, 576}},
        {1025, 577, 301, {322, 258, 60, 60}, {402, 0, 301, 577}},
        // Narrow: the surface keeps its width; the spinner still takes its left 60 columns.
        {200, 100, 300, {0, 20, 60, 60}, {80, 0, 120, 100}},
        // Lower than the spinner: the strip keeps its height.
        {400, 40, 100, {110, 0, 60, 40}, {190, 0, 100, 40}},
    };
    for (const Row& r : rows) {
        const ConnectLayout l = LayoutConnectOverlay(r.w, r.h, r.textWidth);
        EXPECT_EQ(r.spinner, l.spinner) << r.w << "x" << r.h << ": " << l.spinner.x << "," << l.spinner.y << " "
                                        << l.spinner.dx << "x" << l.spinner.dy;
        EXPECT_EQ(r.text, l.text) << r.w << "x" << r.h << ": " << l.text.x << "," << l.text.y << " " << l.text.dx
                                  << "x" << l.text.dy;
    }
}

// A settable clock another thread may read.
std::atomic<uint32_t> g_ms{0};
UiTime SteppedClock()
{
    const uint32_t ms = g_ms.load();
    return UiTime{1000000u + ms / 1000u, (ms % 1000u) * 1000u};
}

class ConnectOverlayTest : public HarnessWindowTest {
protected:
    void SetUp() override
    {
        // Before the window: its cursor starts animating as it is made.
        SetUiClock(&SteppedClock);
        HarnessWindowTest::SetUp();
    }
    void TearDown() override
    {
        SetUiClock(nullptr);
        HarnessWindowTest::TearDown();
    }
    // The render thread's steps (no drawing) while f runs, 20 ms of the clock each.
    template <typename F>
    void WithRenderSteps(F f)
    {
        std::atomic<bool> done{false};
        std::thread render([&] {
            while (!done) {
                g_ms += 20;
                wnd->RenderStep();
                std::this_thread::yield();
            }
        });
        f();
        done = true;
        render.join();
    }
    CSurfConnect* AddOverlay(int id)
    {
        const CKTRect r(0, 0, kSide, kSide);
        auto* o = new CSurfConnect(wnd.get(), id, r, r);
        {
            CScopedLock lock(wnd->m_drawLock);
            wnd->AddChild(o);
        }
        wnd->m_connectOverlay = o;
        return o;
    }
};

TEST_F(ConnectOverlayTest, ChildrenAndPicture)
{
    // Something to cover: a white window.
    wnd->OnMessage(CreateMessage(0, Rect(10, CKTRect(0, 0, kSide, kSide), 0xFFFFFF)).get());
    CSurfConnect* o = AddOverlay(700);
    EXPECT_EQ(1, o->m_type);
    EXPECT_EQ(0, o->m_colour[0]);
    EXPECT_EQ(0, o->m_colour[1]);
    ASSERT_NE(nullptr, o->m_spinner);
    ASSERT_NE(nullptr, o->m_text);
    EXPECT_EQ(2, o->GetChildCount());
    EXPECT_EQ(CSurfConnect::kChildId, o->m_spinner->m_id);
    EXPECT_EQ(CSurfConnect::kChildId, o->m_text->m_id);
    EXPECT_EQ(6, o->m_text->m_type);
    EXPECT_EQ(0xC8C8C8, o->m_text->m_colour);
    EXPECT_EQ(40, o->m_text->m_layoutSize[1]);
    EXPECT_EQ(TEXT_CENTRE_X | TEXT_CENTRE_Y, o->m_text->m_flags);
    EXPECT_EQ(0, o->m_text->m_text.Compare("Connecting, Please Wait..."));
    // The window is narrower than the text: the spinner takes its left 60 columns.
    ASSERT_NE(nullptr, g_pFontServer);
    const int textWidth = g_pFontServer->GetTextExtent(40, o->m_text->m_text, 1).width;
    ASSERT_GT(textWidth + 80, kSide);
    EXPECT_EQ(CKTRect(0, 98, 60, 60), o->m_spinner->m_rect[0]);
    EXPECT_EQ(CKTRect(80, 0, kSide - 80, kSide), o->m_text->m_rect[1]);

    EXPECT_EQ(0, wnd->GetTimerCount());
    o->StartSpinner();
    EXPECT_EQ(1, wnd->GetTimerCount());
    Frame();
    EXPECT_EQ(0u, Px(5, 5));  // black over the white window
    EXPECT_EQ(0u, Px(250, 250));
    // The half ring in its square, the grey text in the rest.
    int ring = 0, grey = 0;
    for (int y = 0; y < kSide; y += 1)
        for (int x = 0; x < kSide; ++x) {
            const uint32_t p = Px(x, y);
            const int r = p & 0xff, g = (p >> 8) & 0xff, b = (p >> 16) & 0xff;
            if (x < 60 && std::max({r, g, b}) > 0x80 && !(r == g && g == b))
                ++ring;
            if (x >= 80 && r > 0x60 && r == g && g == b)
                ++grey;
        }
    EXPECT_GT(ring, 50);
    EXPECT_GT(grey, 20);
    o->StopSpinner();
    EXPECT_EQ(0, wnd->GetTimerCount());
}

TEST_F(ConnectOverlayTest, RestartSessionFadesAndDropsTheOverlay)
{
    CSurfConnect* o = AddOverlay(701);
    o->StartSpinner();
    // Fading in at 255 changes nothing and returns.
    WithRenderSteps([&] { o->FadeIn(); });
    EXPECT_EQ(255, o->m_alpha);
    const int garbage = wnd->GetGarbageCount();
    int result = -1;
    WithRenderSteps([&] { result = wnd->RestartSession(); });
    EXPECT_EQ(0, result);  // no controller to answer
    EXPECT_EQ(nullptr, wnd->m_connectOverlay);
    EXPECT_EQ(nullptr, wnd->FindById(701));
    EXPECT_EQ(garbage + 1, wnd->GetGarbageCount());
    EXPECT_EQ(0, o->m_alpha);  // faded out before it went
    EXPECT_EQ(0, wnd->GetTimerCount());
    // The slot stays empty: a second restart has nothing to fade.
    WithRenderSteps([&] { EXPECT_EQ(0, wnd->RestartSession()); });
    EXPECT_EQ(garbage + 1, wnd->GetGarbageCount());
}

TEST_F(ConnectOverlayTest, OverlayRemovedMeanwhileIsNotTouched)
{
    CSurfConnect* o = AddOverlay(702);
    {
        CScopedLock lock(wnd->m_drawLock);
        wnd->RemoveChild(o);
    }
    delete o;
    const int garbage = wnd->GetGarbageCount();
    EXPECT_EQ(0, wnd->RestartSession());
    EXPECT_EQ(nullptr, wnd->m_connectOverlay);
    EXPECT_EQ(garbage, wnd->GetGarbageCount());
}

}  // namespace
