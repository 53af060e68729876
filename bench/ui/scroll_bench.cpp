// A scrolling list on the headless software rasterizer: 500 rows 40 high in a 400-high
// container. A frame mid-fling (animation step and draw) against a frame of a list holding only
// the eleven rows a window shows (the cost culling must keep the long list near), and the time
// from a pointer move to the end of the frame that shows it, with the render thread running.
// Times are the CPU rasterizer's: compare ratios.
#include <benchmark/benchmark.h>

#include "foundation/KTTime.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "ui/MainWnd.h"
#include "ui/SurfAnimation.h"
#include "ui/widgets/SurfScroll.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

const int kW = 1024, kH = 576;
const int kList = 10, kRowH = 40, kListH = 400, kListW = 400;

CGLHarness* Harness()
{
    static CGLHarness* h = CGLHarness::Get(kW, kH);
    return h;
}

void Ignore(const CKTMSG*, void*) {}

UiTime g_now{1000000u, 0};
UiTime BenchClock() { return g_now; }
void Advance(uint32_t ms)
{
    const uint64_t us = uint64_t(g_now.sec) * 1000000u + g_now.usec + uint64_t(ms) * 1000u;
    g_now = UiTime{uint32_t(us / 1000000u), uint32_t(us % 1000000u)};
}

// The list with `rows` rows of rectangles; the first row at content top `first`.
void BuildList(CMainWnd* w, int rows, int contentRows)
{
    CKTMSG m(0, 20114, 64);
    m.AddInt32(0);
    m.AddInt32(kList);
    m.AddUInt32(uint32_t(kSurfScroll) | (uint32_t(rows) << 8) | (255u << 20) | 0x10000000u);
    m.AddRect(CKTRect(0, 0, kListW, kListH));
    m.AddRect(CKTRect(0, 0, kListW, kListH));
    m.AddUInt32(0);
    for (int L = 0; L < 2; ++L) {
        m.AddInt32(kListW);
        m.AddInt32(contentRows * kRowH);
    }
    for (int i = 0; i < 8; ++i)
        m.AddInt32(0);
    for (int i = 0; i < rows; ++i) {
        const CKTRect r(0, i * kRowH, kListW, kRowH - 2);
        m.AddInt32(100 + i);
        m.AddUInt32(1u | (255u << 20) | 0x10000000u);
        m.AddRect(r);
        m.AddRect(r);
        m.AddUInt32(0);
        m.AddColor24(0x2040ff + i * 13);
        m.AddColor24(0x2040ff + i * 13);
        m.AddByte(4);
    }
    w->OnMessage(&m);
}

struct FrameBench {
    std::unique_ptr<CMainWnd> wnd;
    CSurfScroll* list = nullptr;
    bool Start(benchmark::State& state, int rows, int contentRows)
    {
        CGLHarness* h = Harness();
        if (!h) {
            state.SkipWithError(CGLHarness::Error().c_str());
            return false;
        }
        h->MakeCurrent();
        SetUiSendHook(&Ignore, nullptr);
        SetUiClock(&BenchClock);
        g_currentLayout = 0;
        wnd.reset(new CMainWnd(nullptr, 1, kW, kH, kW, kH, 1));
        BuildList(wnd.get(), rows, contentRows);
        list = dynamic_cast<CSurfScroll*>(wnd->FindById(kList));
        return list != nullptr;
    }
    void Frame()
    {
        Advance(20);
        wnd->RenderStep();
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        wnd->Render();
        glFinish();
    }
    ~FrameBench()
    {
        wnd.reset();
        SetUiClock(nullptr);
    }
};

void BM_ScrollFrame500RowsMidFling(benchmark::State& state)
{
    FrameBench b;
    if (!b.Start(state, 500, 500))
        return;
    int velocity = -7500;
    for (auto _ : state) {
        if (!b.list->FindAnimationByKey(ANIM_SCROLL_Y0)) {
            // The fling reached an end: fling back the other way.
            velocity = b.list->m_offsetY[0] < -1000 ? 7500 : -7500;
            b.list->StartDecelAnimation(ANIM_SCROLL_Y0, b.list->m_offsetY[0], velocity, 600,
                                        kListH - 500 * kRowH, 0);
        }
        b.Frame();
    }
}
BENCHMARK(BM_ScrollFrame500RowsMidFling)->Unit(benchmark::kMillisecond);

// The eleven rows a 400-high window shows at an offset of half a row, still.
void BM_ScrollFrame11Rows(benchmark::State& state)
{
    FrameBench b;
    if (!b.Start(state, 11, 500))
        return;
    b.list->SetProperty(SCROLL_PROP_Y0, -kRowH / 2, 0);
    for (auto _ : state)
        b.Frame();
}
BENCHMARK(BM_ScrollFrame11Rows)->Unit(benchmark::kMillisecond);

// The render thread draws through this display; the bench thread moves the pointer and waits
// for the frame whose offset shows the move.
struct LiveList {
    std::unique_ptr<CMainWnd> wnd;
    CSurfScroll* list = nullptr;
    std::atomic<int> shownOffset{1};
    std::atomic<int> frames{0};

    static void Display(void* bridge)
    {
        LiveList* s = static_cast<LiveList*>(bridge);
        if (!OnGLThread())
            Harness()->MakeCurrent();
        CScopedLock gl(s->wnd->m_glContextLock);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        s->wnd->Render();
        glFinish();
        {
            CScopedLock draw(s->wnd->m_drawLock);
            s->shownOffset = s->list->m_offsetY[0];
        }
        s->frames++;
    }
};

void BM_ScrollPointerMoveToFrame(benchmark::State& state)
{
    if (!Harness() || !Harness()->MakeCurrent())
        return state.SkipWithError(CGLHarness::Error().c_str());
    SetUiSendHook(&Ignore, nullptr);
    g_currentLayout = 0;
    LiveList s;
    s.wnd.reset(new CMainWnd(&s, 1, kW, kH, kW, kH, 1));
    BuildList(s.wnd.get(), 500, 500);
    s.list = dynamic_cast<CSurfScroll*>(s.wnd->FindById(kList));
    if (!s.list)
        return state.SkipWithError("no list");
    MainWndShellBridge bridge;
    bridge.invalidateDisplay = &LiveList::Display;
    bridge.renderThreadEnd = [](void*) { Harness()->ReleaseCurrent(); };
    SetMainWndShellBridge(bridge);
    Harness()->ReleaseCurrent();
    s.wnd->StartRenderThread();
    // Pressed beside nothing clickable: the list follows the pointer from the first move.
    s.wnd->OnMouseDown(200, kH - 300, 0);
    int step = 0;
    double worst = 0;
    for (auto _ : state) {
        step = (step + 1) % 50;
        const int y = 300 - 4 * (step + 1);  // the offset becomes -4 x (step + 1)
        const int expected = y - 300;
        const auto t0 = std::chrono::steady_clock::now();
        s.wnd->OnMouseMove(200, kH - y, 0);
        while (s.shownOffset != expected)
            std::this_thread::yield();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["worst_ms"] = worst;
    s.wnd->OnMouseUp(200, kH - 100);
    s.wnd->StopRenderThread();
    Harness()->MakeCurrent();
    s.wnd.reset();
    SetMainWndShellBridge(MainWndShellBridge());
}
BENCHMARK(BM_ScrollPointerMoveToFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace
