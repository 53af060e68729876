// Helpers of the shape, alignment and busy-indicator tests: creation records with a
// property payload written by the test, sent to a main window on the headless harness.
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <functional>
#include <memory>
#include <vector>

#include "graphics/gl/GLDeleteQueue.h"
#include "ui/GraphicStore.h"
#include "ui/ui_test_util.h"

// One creation record (32-bit rectangles) of a type, its properties written by props.
inline std::unique_ptr<CKTMSG> PropsRecord(int parent, int id, int type, const CKTRect& r0, const CKTRect& r1,
                                           uint32_t style, const std::function<void(CKTMSG&)>& props,
                                           int alpha = 255)
{
    auto m = RecordMessage(20114, 1);
    m->AddInt32(parent);
    m->AddInt32(id);
    m->AddUInt32(uint32_t(type & 0xff) | (uint32_t(alpha & 0xff) << 20) | 0x10000000u);
    m->AddRect(r0);
    m->AddRect(r1);
    m->AddUInt32(style);
    if (props)
        props(*m);
    return m;
}

// A window of side x side on the harness, cleared to black before each frame.
class HarnessWindowTest : public ::testing::Test {
protected:
    static constexpr int kSide = 256;
    void SetUp() override
    {
        wnd = StartTestWindow(&harness, kSide, kSide);
        ASSERT_NE(nullptr, wnd) << CGLHarness::Error();
        savedStore = g_pGraphicStore;
        g_pGraphicStore = new CGraphicStore();
    }
    void TearDown() override
    {
        wnd.reset();
        delete g_pGraphicStore;
        g_pGraphicStore = savedStore;
        g_currentLayout = 0;
    }
    void Frame()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        wnd->Render();
        glFinish();
    }
    template <typename T>
    T* Create(int id, int type, const CKTRect& r0, const CKTRect& r1, uint32_t style,
              const std::function<void(CKTMSG&)>& props, int parent = 0, int alpha = 255)
    {
        wnd->OnMessage(PropsRecord(parent, id, type, r0, r1, style, props, alpha).get());
        return dynamic_cast<T*>(wnd->FindById(id));
    }
    uint32_t Px(int x, int y) { return harness->Pixel(x, y) & 0xffffff; }

    CGLHarness* harness = nullptr;
    CGraphicStore* savedStore = nullptr;
    std::unique_ptr<CMainWnd> wnd;
};
