// Helpers of the shape, alignment and busy-indicator tests: creation records with a
// property payload written by the test, sent to a main window on the headless harness.
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "graphics/gl/GLDeleteQueue.h"
#include "ui/GraphicStore.h"
#include "ui/gl_window_test_util.h"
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

// Stands in for the shell's display while it lives: counts the display requests the main
// window's render steps make.
struct DisplayRequests {
    DisplayRequests()
    {
        count = 0;
        MainWndShellBridge b;
        b.invalidateDisplay = [](void*) { ++count; };
        SetMainWndShellBridge(b);
    }
    ~DisplayRequests() { SetMainWndShellBridge(MainWndShellBridge{}); }
    DisplayRequests(const DisplayRequests&) = delete;
    DisplayRequests& operator=(const DisplayRequests&) = delete;
    static inline std::atomic<int> count{0};
};

// The shared harness window; leaves no layout selected behind it.
class HarnessWindowTest : public GLWindowTest {
protected:
    void TearDown() override
    {
        GLWindowTest::TearDown();
        g_currentLayout = 0;
    }
    template <typename T>
    T* Create(int id, int type, const CKTRect& r0, const CKTRect& r1, uint32_t style,
              const std::function<void(CKTMSG&)>& props, int parent = 0, int alpha = 255)
    {
        wnd->OnMessage(PropsRecord(parent, id, type, r0, r1, style, props, alpha).get());
        return dynamic_cast<T*>(wnd->FindById(id));
    }
    uint32_t Px(int x, int y) { return harness->Pixel(x, y) & 0xffffff; }
};
