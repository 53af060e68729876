// A main window on the headless GL harness with a graphic store of its own, shared by the
// widget and periphery fixtures.
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <memory>

#include "ui/GraphicStore.h"
#include "ui/UiClock.h"
#include "ui/ui_test_util.h"

// A window of kSide x kSide on the harness, cleared to black before each frame.
class GLWindowTest : public ::testing::Test {
protected:
    static constexpr int kSide = 256;
    // Another size for a fixture's window, set in its constructor (the harness keeps the
    // first size its process asks for).
    int windowWidth = kSide, windowHeight = kSide;
    void SetUp() override
    {
        wnd = StartTestWindow(&harness, windowWidth, windowHeight);
        ASSERT_NE(nullptr, wnd) << CGLHarness::Error();
        savedStore = g_pGraphicStore;
        g_pGraphicStore = new CGraphicStore();
    }
    void TearDown() override
    {
        wnd.reset();
        delete g_pGraphicStore;
        g_pGraphicStore = savedStore;
    }
    void Frame()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        wnd->Render();
        glFinish();
    }

    CGLHarness* harness = nullptr;
    CGraphicStore* savedStore = nullptr;
    std::unique_ptr<CMainWnd> wnd;
};

// A window fixture on the test clock, set to 0 before the window is made; At moves the clock
// and runs one render step (timers, animations, the display request). Leaves layout 0 behind.
template <typename Window>
class ClockedWindowTest : public Window {
protected:
    void SetUp() override
    {
        SetUiClock(&TestClock::Get);
        TestClock::SetMs(0);
        Window::SetUp();
    }
    void TearDown() override
    {
        Window::TearDown();
        SetUiClock(nullptr);
        g_currentLayout = 0;
    }
    void At(uint32_t ms)
    {
        TestClock::SetMs(ms);
        this->wnd->RenderStep();
    }
};
