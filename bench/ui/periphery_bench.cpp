// Animated periphery widgets on the headless software rasterizer: a 300 x 300 arc gauge whose
// sweep changes every frame (the ring rasterised again each time; it must stay well inside a
// 20 ms frame), and a live background of 200 bubbles beside a frame of 200 plain rectangles of
// the bubbles' size; and the worst one-message case of the surface budget, 64 busy arcs of
// 4000 x 4000. Times are the CPU rasterizer's: compare ratios.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "costly_messages.h"
#include "graphics/gl_harness.h"

#include <epoxy/gl.h>

#include "link/KTMSG.h"
#include "ui/GraphicStore.h"
#include "ui/MainWnd.h"
#include "ui/SurfAnimation.h"
#include "ui/widgets/SurfArc.h"
#include "ui/widgets/SurfLiveBackground.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

const int kW = 1024, kH = 576;
// Bubbles of 5 % of the larger side, and rectangles of that size.
const int kSprites = 200, kSpriteSide = kW * 5 / 100;

CGLHarness* Harness()
{
    static CGLHarness* h = CGLHarness::Get(kW, kH);
    return h;
}

void Ignore(const CKTMSG*, void*) {}

// A main window on the harness with its own graphic store, for one benchmark.
struct BenchWindow {
    BenchWindow()
    {
        SetUiSendHook(&Ignore, nullptr);
        saved = g_pGraphicStore;
        g_pGraphicStore = new CGraphicStore();
        w.reset(new CMainWnd(nullptr, 1, kW, kH, kW, kH, 1));
    }
    ~BenchWindow()
    {
        w.reset();
        delete g_pGraphicStore;
        g_pGraphicStore = saved;
        SetUiSendHook(nullptr, nullptr);
    }
    void Frame()
    {
        glClear(GL_COLOR_BUFFER_BIT);
        w->Render();
        glFinish();
    }
    std::unique_ptr<CMainWnd> w;
    CGraphicStore* saved = nullptr;
};

CSurfArc1* AddArc(CMainWnd* w)
{
    CKTMSG m(0, 20114, 64);
    m.AddInt32(0);
    AddHeader(m, 5, 29, CKTRect(362, 138, 300, 300));
    m.AddColor24(0x00C0FF);
    m.AddColor24(0x00C0FF);
    m.AddByte(24);
    m.AddInt16(90);
    m.AddInt16(10);
    w->OnMessage(&m);
    return dynamic_cast<CSurfArc1*>(w->FindById(5));
}

// The ring alone: coverage of a 300 x 300 arc for a new sweep each time.
void BM_Arc300RingRebuild(benchmark::State& state)
{
    int sweep = 0;
    for (auto _ : state) {
        sweep = (sweep + 7) % 360;
        ArcCoverage c = BuildArcCoverage(300, 300, 24, 90, sweep);
        benchmark::DoNotOptimize(c.alpha.data());
    }
}
BENCHMARK(BM_Arc300RingRebuild)->Unit(benchmark::kMillisecond);

// A frame whose arc was stepped: rasterised, uploaded and drawn. The rebuild counter is the
// share of the frame spent building the texture (CPU coverage and upload).
void BM_Arc300AnimatedFrame(benchmark::State& state)
{
    CGLHarness* h = Harness();
    if (!h)
        return state.SkipWithError(CGLHarness::Error().c_str());
    h->MakeCurrent();
    BenchWindow bw;
    CSurfArc1* arc = AddArc(bw.w.get());
    if (!arc)
        return state.SkipWithError("no arc surface");
    bw.Frame();
    CSurfAnimation step(0, ANIM_ARC_SWEEP, 0, 360, 1000, 0, CURVE_LINEAR);
    int sweep = 0;
    const int builds = arc->m_builds;
    for (auto _ : state) {
        sweep = (sweep + 7) % 360;
        step.m_value = sweep;
        arc->ApplyAnimationStep(&step);
        bw.Frame();
    }
    if (arc->m_builds - builds != int(state.iterations()))
        state.SkipWithError("the ring was not rebuilt every frame");
}
BENCHMARK(BM_Arc300AnimatedFrame)->Unit(benchmark::kMillisecond);

// The same frame without a rebuild, so that the rebuild's share is the difference.
void BM_Arc300StillFrame(benchmark::State& state)
{
    CGLHarness* h = Harness();
    if (!h)
        return state.SkipWithError(CGLHarness::Error().c_str());
    h->MakeCurrent();
    BenchWindow bw;
    if (!AddArc(bw.w.get()))
        return state.SkipWithError("no arc surface");
    bw.Frame();
    for (auto _ : state)
        bw.Frame();
}
BENCHMARK(BM_Arc300StillFrame)->Unit(benchmark::kMillisecond);

void AddString(CKTMSG& m, const char* s) { m.AddString(s); }

// 200 bubbles over the whole window, living 2 s and drifting.
void AddBubbles(CMainWnd* w)
{
    const std::vector<std::pair<const char*, std::string>> pairs = {
        {"Model", "Bubbles"},     {"SpriteCount", std::to_string(kSprites)},
        {"Origin1", "50,50"},     {"Origin2", "50,50"},
        {"OriginSpread1", "50,50"}, {"OriginSpread2", "50,50"},
        {"Size1", "5"},           {"Size2", "5"},
        {"TTL1", "1500"},         {"TTL2", "2500"},
        {"Move1", "2"},           {"Move2", "6"},
        {"Color1", "255,80,0"},   {"Color2", "0,80,255"},
        {"AlphaRampT1", "25"},    {"EdgeSoftness", "60"},
        {"FrameDwell", "20"},
    };
    CKTMSG m(0, 20114, 64);
    m.AddInt32(0);
    AddHeader(m, 6, 49, CKTRect(0, 0, kW, kH));
    m.AddInt32(int(pairs.size()));
    for (const auto& p : pairs) {
        AddString(m, p.first);
        AddString(m, p.second.c_str());
    }
    w->OnMessage(&m);
}

// 200 flat rectangles of the bubbles' size in a grid over the window.
void AddRectangles(CMainWnd* w)
{
    CKTMSG m(0, 20114, 64);
    m.AddInt32(0);
    m.AddInt32(1);
    m.AddUInt32(1u | (uint32_t(kSprites) << 8) | (255u << 20) | 0x10000000u);
    m.AddRect(CKTRect(0, 0, kW, kH));
    m.AddRect(CKTRect(0, 0, kW, kH));
    m.AddUInt32(0);
    m.AddColor24(0);
    m.AddColor24(0);
    m.AddByte(0);
    for (int i = 0; i < kSprites; ++i) {
        const CKTRect r((i % 20) * kSpriteSide, (i / 20) * kSpriteSide, kSpriteSide, kSpriteSide);
        AddHeader(m, 100 + i, 1, r);
        m.AddColor24(0x0000FF + i * 7);
        m.AddColor24(0x0000FF + i * 7);
        m.AddByte(0);
    }
    w->OnMessage(&m);
}

void FrameOf(benchmark::State& state, void (*build)(CMainWnd*))
{
    CGLHarness* h = Harness();
    if (!h)
        return state.SkipWithError(CGLHarness::Error().c_str());
    h->MakeCurrent();
    BenchWindow bw;
    build(bw.w.get());
    bw.Frame();
    if (auto* bg = dynamic_cast<CSurfLiveBackground*>(bw.w->FindById(6)))
        if (!bg->m_model || !bg->m_model->ready || bg->m_model->particles.size() != size_t(kSprites))
            return state.SkipWithError("the bubbles were not made");
    for (auto _ : state)
        bw.Frame();
}

void BM_Frame200Bubbles(benchmark::State& state)
{
    FrameOf(state, [](CMainWnd* w) {
        AddBubbles(w);
        auto* bg = dynamic_cast<CSurfLiveBackground*>(w->FindById(6));
        if (bg && bg->m_model)
            bg->m_model->Seed(1);
    });
}
BENCHMARK(BM_Frame200Bubbles)->Unit(benchmark::kMillisecond);
void BM_Frame200Rectangles(benchmark::State& state) { FrameOf(state, &AddRectangles); }
BENCHMARK(BM_Frame200Rectangles)->Unit(benchmark::kMillisecond);


// The worst message of the surface budget's cases: 64 busy arcs of 4000 x 4000 (16 MB of
// texture each at full size) in one 20114. Each iteration is the message and the frames until
// every ring is built or refused. The longest frame is what a message waiting for the draw
// lock waits at most (a frame builds one such ring); held_MB is what the budget lets them keep.
void BM_SixtyFourBusyArcsOf4000(benchmark::State& state)
{
    CGLHarness* h = Harness();
    if (!h)
        return state.SkipWithError(CGLHarness::Error().c_str());
    h->MakeCurrent();
    BenchWindow bw;
    double longest = 0, frames = 0, held = 0;
    for (auto _ : state) {
        CKTMSG m(63, 20114, 64);
        for (int i = 0; i < 64; ++i) {
            m.AddInt32(0);
            AddHeader(m, 100 + i, 15, CKTRect(-1488, -1712, 4000, 4000));
        }
        bw.w->OnMessage(&m);
        for (int f = 0; f < 1000; ++f) {
            const auto start = std::chrono::steady_clock::now();
            bw.Frame();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            longest = std::max(longest, took.count());
            ++frames;
            bool settled = true;
            for (int i = 0; i < 64 && settled; ++i)
                if (auto* arc = dynamic_cast<CSurfArc1*>(bw.w->FindById(100 + i)))
                    settled = arc->m_texture || arc->m_overBudget;
            if (settled)
                break;
        }
        held = double(bw.w->Budget()->Held()) / double(1 << 20);
        state.PauseTiming();
        CKTMSG r(63, 20115, 64);
        for (int i = 0; i < 64; ++i) {
            r.AddInt32(0);
            r.AddInt32(100 + i);
        }
        bw.w->OnMessage(&r);
        bw.Frame();
        state.ResumeTiming();
    }
    state.counters["longest_frame_ms"] = longest * 1000.0;
    state.counters["frames"] = frames / double(state.iterations());
    state.counters["held_MB"] = held;
}
BENCHMARK(BM_SixtyFourBusyArcsOf4000)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- one message that asks for much work each frame ----
// Each benchmark sends its message through the window's entry point, then counts what it cost:
// the resident growth after the message and after the first frame (MB), the time the message
// took to apply and the first frame after it (ms); the iterations are further frames, and
// "cores" the process's CPU time over their wall time. The worst, 15,000 window-sized rects,
// took 4.1 s a frame and 600 MB before frames were bounded; each of the three must stay
// within 50 ms a frame here.

void CostOf(benchmark::State& state, void (*build)(CMainWnd*))
{
    CGLHarness* h = Harness();
    if (!h)
        return state.SkipWithError(CGLHarness::Error().c_str());
    h->MakeCurrent();
    BenchWindow bw;
    bw.Frame();
    const double rss0 = ResidentMB();
    auto t0 = std::chrono::steady_clock::now();
    build(bw.w.get());
    const double messageMs = MsSince(t0);
    const double rssMessage = ResidentMB();
    t0 = std::chrono::steady_clock::now();
    bw.Frame();
    const double firstFrameMs = MsSince(t0);
    const double rssFrame = ResidentMB();
    const double cpu0 = ProcessCpuSeconds();
    t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        bw.Frame();
    state.counters["cores"] = (ProcessCpuSeconds() - cpu0) * 1000.0 / std::max(1e-9, MsSince(t0));
    state.counters["message_ms"] = messageMs;
    state.counters["first_frame_ms"] = firstFrameMs;
    state.counters["rss_message_MB"] = rssMessage - rss0;
    state.counters["rss_frame_MB"] = rssFrame - rss0;
}

void AddScreenBubbles(CMainWnd* w) { w->OnMessage(ScreenBubbles(kW, kH).get()); }
void AddWideRings(CMainWnd* w) { w->OnMessage(WideRings().get()); }
void AddScreenRects(CMainWnd* w) { w->OnMessage(ScreenRects(kW, kH).get()); }

void BM_Cost10000ScreenBubbles(benchmark::State& state) { CostOf(state, &AddScreenBubbles); }
BENCHMARK(BM_Cost10000ScreenBubbles)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_Cost256WideRings(benchmark::State& state) { CostOf(state, &AddWideRings); }
BENCHMARK(BM_Cost256WideRings)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_Cost15000ScreenRects(benchmark::State& state) { CostOf(state, &AddScreenRects); }
BENCHMARK(BM_Cost15000ScreenRects)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

BENCHMARK_MAIN();
