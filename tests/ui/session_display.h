// The shell's display for the session tests: draws on the render thread into the headless
// harness (256 x 256) and keeps the picture for the test to read.
#pragma once

#include "foundation/KTTime.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl_harness.h"
#include "link/QuixConnection.h"
#include "ui/MainWnd.h"

#include <atomic>
#include <mutex>
#include <vector>

class NullListener : public CConnectionListener {
public:
    void OnStatus(const char*) override {}
};

struct Display {
    static constexpr int kSide = 256;
    CGLHarness* harness = nullptr;
    CMainWnd* wnd = nullptr;
    std::mutex lock;
    std::vector<uint32_t> pixels;
    std::atomic<int> frames{0};

    static void Invalidate(void* bridge)
    {
        Display* d = static_cast<Display*>(bridge);
        if (!OnGLThread())
            d->harness->MakeCurrent();
        CScopedLock gl(d->wnd->m_glContextLock);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        d->wnd->Render();
        glFinish();
        std::vector<uint32_t> px = d->harness->ReadPixels(0, 0, kSide, kSide);
        {
            std::lock_guard<std::mutex> l(d->lock);
            d->pixels.swap(px);
        }
        d->frames++;
    }
    uint32_t Px(int x, int y)
    {
        std::lock_guard<std::mutex> l(lock);
        return pixels.empty() ? 0xdeadbeef : pixels[size_t(y) * kSide + x] & 0xffffff;
    }
    bool WaitFor(int x, int y, uint32_t colour, int ms = 5000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (Px(x, y) == colour)
                return true;
            SleepMs(10);
        }
        return false;
    }
};
