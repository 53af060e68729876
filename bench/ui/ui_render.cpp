// The UI on the headless software rasterizer: the time from a property update arriving on the
// link to the frame that shows it, a frame of a 500-surf tree (rectangles, buttons at rest and
// mid-fade, toolbar buttons), a 300 ms animation of 100 surfs, and the CPU an idle session uses.
// Times are the CPU rasterizer's: compare ratios.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "live_session.h"
#include "foundation/KTTime.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl_harness.h"

#include <epoxy/egl.h>
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"
#include "ui/MainWnd.h"
#include "ui/SurfAnimation.h"
#include "ui/GraphicStore.h"
#include "ui/store_test_util.h"
#include "ui/widgets/SurfButton.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kW = 1024, kH = 576;

CGLHarness* Harness()
{
    // Got on the first call and shared by the benchmarks after it. A null result is kept too, so
    // each of them skips with the harness's error.
    static CGLHarness* h = CGLHarness::Get(kW, kH);
    return h;
}

// Stands in as the UI send hook where a window runs without a session: whatever the window sends
// is dropped.
void Ignore(const CKTMSG*, void*) {}

void AddRecord(CKTMSG& m, int id, int children, const CKTRect& r, int colour)
{
    m.AddInt32(id);
    // One packed word: 1 in the low byte, the child count from bit 8, 255 from bit 20 and a flag
    // at bit 28. With 500 children it is 0x1FF1F401. A count above 4095 would run into the bits at
    // 20.
    m.AddUInt32(1u | (uint32_t(children) << 8) | (255u << 20) | 0x10000000u);
    m.AddRect(r);
    m.AddRect(r);
    m.AddUInt32(0);
    m.AddColor24(colour);
    m.AddColor24(colour);
    m.AddByte(0);
}

// A background with n children in a grid.
void BuildTree(CMainWnd* w, int n)
{
    CKTMSG m(0, 20114, 64);
    m.AddInt32(0);
    // The count given here has to match the number of records that follow.
    AddRecord(m, 1, n, CKTRect(0, 0, kW, kH), 0x202020);
    // 25 columns of 40 by rows of 28: 500 children fill 20 rows, 1000 x 560, and so fit the 1024 x
    // 576 window. Ids run from 100, which is how the other benchmarks find the surfs again.
    for (int i = 0; i < n; ++i)
        AddRecord(m, 100 + i, 0, CKTRect((i % 25) * 40, (i / 25) * 28, 36, 24), 0x0000ff + i * 7);
    w->OnMessage(&m);
}

void BM_Frame500Surfs(benchmark::State& state)
{
    CGLHarness* h = Harness();
    if (!h)
        return state.SkipWithError(CGLHarness::Error().c_str());
    h->MakeCurrent();
    SetUiSendHook(&Ignore, nullptr);
    std::unique_ptr<CMainWnd> w(new CMainWnd(nullptr, 1, kW, kH, kW, kH, 1));
    BuildTree(w.get(), 500);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        w->Render();
        // Waits until the drawing is done, so that its cost falls inside the iteration that asked
        // for it.
        glFinish();
    }
    // The window goes while the hook is still set, so anything it sends on its way out is dropped
    // as well.
    w.reset();
    SetUiSendHook(nullptr, nullptr);
}
BENCHMARK(BM_Frame500Surfs)->Unit(benchmark::kMillisecond);

// Widgets in the same grid as BM_Frame500Surfs: buttons over one stored image at rest (one
// image each), mid-fade (press level 16: up and down image each) and toolbar buttons.
void AddWidgetRecord(CKTMSG& m, int id, int type, const CKTRect& r)
{
    m.AddInt32(id);
    m.AddUInt32(uint32_t(type) | (255u << 20) | 0x10000000u);
    m.AddRect(r);
    m.AddRect(r);
    m.AddUInt32(0);
    if (type == 4) {
        // Writes 30, 31, 0 twice: the ids of the two images that FrameWidgets stores, then none.
        for (int i = 0; i < 6; ++i)
            m.AddInt32(i % 3 == 2 ? 0 : 30 + i % 3);
        return;
    }
    // Three looks of four colours; only the first colour differs, 0x404040, 0x606060 and 0x808080.
    for (int look = 0; look < 3; ++look) {
        m.AddColor24(0x404040 + look * 0x202020);
        m.AddColor24(0x202020);
        m.AddColor24(0xFFFFFF);
        m.AddColor24(0x808080);
    }
}

void FrameWidgets(benchmark::State& state, int type, int pressLevel)
{
    CGLHarness* h = Harness();
    if (!h)
        return state.SkipWithError(CGLHarness::Error().c_str());
    h->MakeCurrent();
    SetUiSendHook(&Ignore, nullptr);
    CGraphicStore* saved = g_pGraphicStore;
    // The global store is replaced for the run and put back at the end, so the images made here do
    // not outlive the benchmark.
    g_pGraphicStore = new CGraphicStore();
    std::unique_ptr<CMainWnd> w(new CMainWnd(nullptr, 1, kW, kH, kW, kH, 1));
    // Both images are stored before the tree message, so ids 30 and 31 exist by the time the
    // buttons name them. They have the size of a grid cell, 36 x 24.
    for (int id = 30; id <= 31; ++id) {
        const std::vector<uint8_t> npf = MakeNPF(36, 24, id == 30 ? 0xFF0000FFu : 0xFF00FF00u);
        CKTMSG store(0, 20110, 64);
        store.AddInt32(id);
        store.AddInt32(0);
        store.AddInt32(10);
        store.AddInt32(int(npf.size()));
        store.AddBytesPadded(npf.data(), int(npf.size()));
        w->OnMessage(&store);
    }
    CKTMSG m(0, 20114, 64);
    m.AddInt32(0);
    AddRecord(m, 1, 500, CKTRect(0, 0, kW, kH), 0x202020);
    for (int i = 0; i < 500; ++i)
        AddWidgetRecord(m, 100 + i, type, CKTRect((i % 25) * 40, (i / 25) * 28, 36, 24));
    w->OnMessage(&m);
    // Sets the level directly on whatever is a CSurfButton and passes over other widgets. The
    // timed loop calls Render without RenderStep, so no animation step comes between the frames.
    for (int i = 0; i < 500; ++i)
        if (auto* b = dynamic_cast<CSurfButton*>(w->FindById(100 + i)))
            b->m_pressLevel = pressLevel;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        w->Render();
        glFinish();
    }
    // The window is destroyed before the store its widgets drew from.
    w.reset();
    delete g_pGraphicStore;
    g_pGraphicStore = saved;
    SetUiSendHook(nullptr, nullptr);
}

void BM_Frame500Buttons(benchmark::State& state) { FrameWidgets(state, 4, 0); }
BENCHMARK(BM_Frame500Buttons)->Unit(benchmark::kMillisecond);
void BM_Frame500ButtonsMidFade(benchmark::State& state) { FrameWidgets(state, 4, 16); }
BENCHMARK(BM_Frame500ButtonsMidFade)->Unit(benchmark::kMillisecond);
void BM_Frame500ToolbarButtons(benchmark::State& state) { FrameWidgets(state, 8, 0); }
BENCHMARK(BM_Frame500ToolbarButtons)->Unit(benchmark::kMillisecond);

// The UI's time during the animation benchmark. It moves only when the loop adds 20 ms, so the
// animation's progress does not depend on how long a frame takes to draw.
UiTime g_now{1000000u, 0};
UiTime Now() { return g_now; }

// One 300 ms animation of 100 surfs, frame by frame at 20 ms steps of a test clock.
void BM_Animation100Surfs300ms(benchmark::State& state)
{
    CGLHarness* h = Harness();
    if (!h)
        return state.SkipWithError(CGLHarness::Error().c_str());
    h->MakeCurrent();
    SetUiSendHook(&Ignore, nullptr);
    // Set before the window exists, so that no time is taken from the real clock and then compared
    // with the test one.
    SetUiClock(&Now);
    std::unique_ptr<CMainWnd> w(new CMainWnd(nullptr, 1, kW, kH, kW, kH, 1));
    BuildTree(w.get(), 100);
    int frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            CSurf* s = w->FindById(100 + i);
            const CKTRect r = s->GetRect(0);
            CKTRect to = r;
            // Wraps at 984, so a surf 36 wide stays inside the 1024 window: x = 0 goes to 500, and
            // x = 500 goes to 16. The next iteration starts from the rectangle the surf has by
            // then.
            to.x = (r.x + 500) % (kW - 40);
            s->AnimateRect(0, ANIM_RECT, r, to, 0, 300, 0, CURVE_THIRDS, 0);
        }
        // 16 frames. The clock moves before each one, so they fall at 20, 40 up to 320 ms, and the
        // last lies past the animation's 300 ms end.
        for (int t = 0; t <= 300; t += 20) {
            g_now.usec += 20000;
            if (g_now.usec >= 1000000) {
                g_now.usec -= 1000000;
                g_now.sec++;
            }
            w->RenderStep();
            glClear(GL_COLOR_BUFFER_BIT);
            w->Render();
            ++frames;
        }
        // Once per animation, not per frame: the iteration's time covers the drawing of all 16
        // frames.
        glFinish();
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    w.reset();
    SetUiClock(nullptr);
    SetUiSendHook(nullptr, nullptr);
}
BENCHMARK(BM_Animation100Surfs300ms)->Unit(benchmark::kMillisecond);

// A live session on loopback: the test controller, the comm and render threads.
struct Session : LiveSession {
    // Atomic because OnFrame writes them while the benchmark's thread polls them.
    std::atomic<uint32_t> lastPixel{0};
    std::atomic<int> frames{0};

    Session() : LiveSession(Harness(), kW, kH, "ovix-ui-bench-XXXXXX") {}
    void OnFrame() override
    {
        // The mask drops the top byte, so the value compares directly with the 24-bit colours
        // sent.
        lastPixel = Harness()->Pixel(10, 10) & 0xffffff;
        frames++;
    }
};

void BM_PropertyUpdateToFrame(benchmark::State& state)
{
    Session s;
    if (!s.StartOrSkip(state))
        return;
    CKTMSG create(0, 20114, 64);
    create.AddInt32(0);
    AddRecord(create, 1, 0, CKTRect(0, 0, kW, kH), 0x000010);
    s.Send(create);
    // Waits up to about 5 s for the first colour, so that setting up the tree is not timed.
    for (int i = 0; i < 500 && s.lastPixel != 0x000010u; ++i)
        SleepMs(10);
    int colour = 0x000010;
    for (auto _ : state) {
        // The colour has to change each time: with the same one the poll below would end at once
        // on the previous frame.
        colour = colour == 0x000010 ? 0x000020 : 0x000010;
        CKTMSG m(0, 20117, 16);
        m.AddInt32(1);
        m.AddColor24(colour);
        m.AddColor24(colour);
        m.AddByte(0);
        s.Send(m);
        // Polls about every 50 us, which bounds the resolution. After 200000 tries, 10 s or more,
        // it gives up, and that wait is counted as the iteration's time.
        for (int i = 0; i < 200000 && s.lastPixel != uint32_t(colour); ++i)
            usleep(50);
    }
    s.Stop();
}
// Real time, because the work is done on other threads while this one sleeps.
BENCHMARK(BM_PropertyUpdateToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU of an idle session (nothing animating) over 10 s, as a share of one core.
void BM_IdleSessionCpu10s(benchmark::State& state)
{
    Session s;
    if (!s.StartOrSkip(state))
        return;
    SleepMs(1000);  // the cursor's first move ends
    double share = 0;
    int idleFrames = 0;
    for (auto _ : state) {
        const int f0 = s.frames;
        const double c0 = ProcessCpuSeconds();
        SleepMs(10000);
        // The divisor is the sleep above in seconds; the two must change together.
        share = (ProcessCpuSeconds() - c0) / 10.0;
        idleFrames = s.frames - f0;
    }
    state.counters["cpu_share"] = share;
    state.counters["frames"] = idleFrames;
    s.Stop();
}
// One iteration is enough for a 10 s sample; with more, only the last one's share and frame count
// would be reported.
BENCHMARK(BM_IdleSessionCpu10s)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
