// One costly message through a whole session: the test controller on loopback sends it, the
// window's own threads apply and draw it on the headless harness. Each case counts the
// resident growth 3 s after the message (MB), how long a 20125 sent 1 s after it waited for
// its 20203 (ms), the time from the message until the frame after it (ms), the longest
// time between two frames over the 3 s after the 20125 (ms) and the process's CPU over them
// ("cores"), then how long a new small rectangle elsewhere waits until a frame shows it
// ("change_drawn_ms"). Run it in a network namespace of its own: it listens on loopback.
// Before frames were bounded, 15,000 window-sized rects answered that 20125 after seconds;
// every case must answer it within 200 ms here. Before the items inside a surface were
// counted and frames paced by what they cover, 20,000 window-sized primitives of one local
// image under a busy arc (the worst case) kept 9 to 13 cores busy and a change elsewhere
// waited 4 to 10 s; now about 1 core and 25 to 55 ms. Before frames counted surfaces where
// their pixels land, plan entities by their turns and vertices and the surfaces drawn, and
// were paced by the time they take, 3,000 window-sized rects under a 1 x 1 parent kept 8
// cores busy, a plan of 81 arcs walking nine turns 3, and a 64 px plan of 8 layouts of them
// drew a frame every 2.4 s. Every case must stay within about 2 cores and show the change
// within half a second. The pages of N window-sized layers report their frames a second
// instead: 16 layers must keep 0.7 of one layer's. OVIX_BENCH_PLAY=DIR writes each case's
// messages as a test controller --play file instead, for the viewer itself.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "costly_messages.h"
#include "live_session.h"

#include "foundation/KTTime.h"
#include "plan/plan_shapes.h"       // tests/plan
#include "ui/SessionMessageIds.h"
#include "ui/planview/SurfPlanView.h"
#include "ui/planview_test_util.h"  // tests/ui
#include "ui/ui_test_util.h"         // tests/ui

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kW = kLiveW, kH = kLiveH;

using Clock = std::chrono::steady_clock;

// Where the change is drawn: a green square at the window's right edge, halfway down.
const CKTRect kChange(kW - 40, kH / 2 - 20, 40, 40);

struct Session : LiveSession {
    std::atomic<int64_t> lastFrameNs{0}, longestGapNs{0};
    std::atomic<int> frames{0};
    std::atomic<bool> changeShown{false};
    Session() : LiveSession(LiveHarness(), kW, kH, "ovix-limits-bench-XXXXXX") {}
    void OnFrame() override
    {
        glFinish();  // as a buffer swap would: the frame is drawn before the next one starts
        uint8_t px[4] = {0, 0, 0, 0};
        glReadPixels(kW - 20, kH / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        if (px[0] < 16 && px[1] > 240 && px[2] < 16)
            changeShown = true;
        const int64_t now = Clock::now().time_since_epoch().count();
        const int64_t last = lastFrameNs.exchange(now);
        if (last)
            longestGapNs = std::max<int64_t>(longestGapNs, now - last);
        ++frames;
    }
};

using Messages = std::vector<std::unique_ptr<CKTMSG>>;

// With OVIX_BENCH_PLAY=DIR set, a case writes its messages to DIR/<case>.play (the test
// controller's --play form, for the viewer itself) instead of running.
bool WritePlay(benchmark::State& state, const std::string& name, const Messages& messages)
{
    const char* dir = getenv("OVIX_BENCH_PLAY");
    if (!dir)
        return false;
    std::vector<TestCtlMessage> out;
    for (const auto& m : messages) {
        const uint8_t* p = m->GetPayload();
        out.push_back(TestCtlMessage{m->GetSinkId(), m->GetMsgId(), std::vector<uint8_t>(p, p + m->GetLength())});
    }
    const std::string path = std::string(dir) + "/" + name + ".play";
    state.SkipWithError(CTestController::SaveMessages(path, out) ? ("written to " + path).c_str() : "not written");
    return true;
}

void CostInSession(benchmark::State& state, const std::string& name, const std::function<Messages()>& make)
{
    if (WritePlay(state, name, make()))
        return;
    if (!LiveHarness())
        return state.SkipWithError(CGLHarness::Error().c_str());
    for (auto _ : state) {
        Session s;
        if (!s.Start()) {
            s.Stop();
            return state.SkipWithError("no session");
        }
        SleepMs(1000);
        const double rss0 = ResidentMB();
        const int framesBefore = s.frames;
        const Clock::time_point start = Clock::now();
        for (const auto& m : make())
            s.Send(*m);
        // The frame after it: the message is applied and drawn within this wait.
        while (s.frames < framesBefore + 1 && MsSince(start) < 60000)
            SleepMs(1);
        state.counters["frame_after_ms"] = MsSince(start);
        while (MsSince(start) < 1000)
            SleepMs(5);
        // A 20125 naming no surface: its one 20203 comes once the dispatch gets the tree.
        const int acks = s.controller.CountReceived(20203);
        CKTMSG probe(0, 20125, 64);
        probe.AddInt32(999999);
        const Clock::time_point sent = Clock::now();
        s.Send(probe);
        s.WaitForMore(20203, acks, 60000);
        const double ackMs = MsSince(sent);
        s.longestGapNs = 0;
        s.lastFrameNs = 0;
        const int frames0 = s.frames;
        const double cpu0 = ProcessCpuSeconds();
        const Clock::time_point t0 = Clock::now();
        SleepMs(3000);
        const double wall = MsSince(t0);
        state.counters["cores"] = (ProcessCpuSeconds() - cpu0) * 1000.0 / wall;
        state.counters["frames"] = s.frames - frames0;
        state.counters["longest_frame_gap_ms"] = double(s.longestGapNs.load()) / 1e6;
        state.counters["ack_20125_ms"] = ackMs;
        state.counters["rss_MB"] = ResidentMB() - rss0;
        // A change elsewhere: a new green square on top.
        CKTMSG change(0, 20114, 64);
        AddPlainRect(change, 99, kChange, 0x00FF00);
        const Clock::time_point changed = Clock::now();
        s.Send(change);
        while (!s.changeShown && MsSince(changed) < 60000)
            SleepMs(1);
        state.counters["change_drawn_ms"] = MsSince(changed);
        state.SetIterationTime(ackMs / 1000.0);
        s.Stop();
    }
}

Messages One(std::unique_ptr<CKTMSG> m)
{
    Messages v;
    v.push_back(std::move(m));
    return v;
}

void BM_Session10000ScreenBubbles(benchmark::State& state) { CostInSession(state, __func__, [] { return One(ScreenBubbles(kW, kH)); }); }
BENCHMARK(BM_Session10000ScreenBubbles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session256WideRings(benchmark::State& state) { CostInSession(state, __func__, [] { return One(WideRings()); }); }
BENCHMARK(BM_Session256WideRings)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session15000ScreenRects(benchmark::State& state) { CostInSession(state, __func__, [] { return One(ScreenRects(kW, kH)); }); }
BENCHMARK(BM_Session15000ScreenRects)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
// The worst of the drawing costs: every frame asks for 20,000 windows of fill.
void BM_Session20000ScreenPrimitives(benchmark::State& state) { CostInSession(state, __func__, [] { return ScreenPrimitives(kW, kH); }); }
BENCHMARK(BM_Session20000ScreenPrimitives)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session64LargeBusyArcs(benchmark::State& state) { CostInSession(state, __func__, [] { return One(LargeBusyArcs()); }); }
BENCHMARK(BM_Session64LargeBusyArcs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session40OpaqueRectsAndArc(benchmark::State& state) { CostInSession(state, __func__, [] { return One(OpaqueRectsAndArc(kW, kH)); }); }
BENCHMARK(BM_Session40OpaqueRectsAndArc)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A 1 x 1 container holding 3,000 window-sized rectangles (it does not clip them), and a busy
// arc beside it.
Messages RectsUnderATinyParent()
{
    enum { kRects = 3000, kPerMessage = 1000 };
    Messages v;
    std::unique_ptr<CKTMSG> box(new CKTMSG(1, 20114, 64));
    AddPlainRect(*box, 50, CKTRect(kW / 2, kH / 2, 1, 1), 0x000000);
    AddBusyArc(*box, 51, 10, 10, 60);
    v.push_back(std::move(box));
    for (int k = 0; k < kRects / kPerMessage; ++k) {
        std::unique_ptr<CKTMSG> m(new CKTMSG(kPerMessage - 1, 20114, 64));
        for (int i = 0; i < kPerMessage; ++i) {
            m->AddInt32(50);
            AddHeader(*m, 10000 + k * kPerMessage + i, 1, CKTRect(-kW / 2, -kH / 2, kW, kH));
            m->AddColor24(0x0000FF + i);
            m->AddColor24(0x0000FF + i);
            m->AddByte(0);
        }
        v.push_back(std::move(m));
    }
    return v;
}

// 500,000 rectangles of 2 x 2 over the window, in messages of 10,000, and a busy arc.
Messages TinyRects()
{
    enum { kRects = 500000, kPerMessage = 10000 };
    Messages v;
    std::unique_ptr<CKTMSG> arc(new CKTMSG(0, 20114, 64));
    AddBusyArc(*arc, 51, 10, 10, 60);
    v.push_back(std::move(arc));
    for (int k = 0; k < kRects / kPerMessage; ++k) {
        std::unique_ptr<CKTMSG> m(new CKTMSG(kPerMessage - 1, 20114, 64));
        for (int i = 0; i < kPerMessage; ++i) {
            const int n = k * kPerMessage + i;
            AddPlainRect(*m, 100000 + n, CKTRect((n * 2) % kW, (n / (kW / 2) * 2) % kH, 2, 2), 0x0000FF + n);
        }
        v.push_back(std::move(m));
    }
    return v;
}

// `views` plan views of side w x h at (x, y) each holding `layouts` layouts of the arcs an
// update of 5.6 kB holds (81 of radius 1000 walking 3600 degrees), and a busy arc.
Messages PlanArcViews(int views, int layouts, int w, int h)
{
    Messages v;
    std::unique_ptr<CKTMSG> arc(new CKTMSG(0, 20114, 64));
    AddBusyArc(*arc, 51, kW - 70, 10, 60);
    v.push_back(std::move(arc));
    for (int i = 0; i < views; ++i) {
        const CKTRect r(i * (w + 4) % kW, 0, w, h);
        SurfRecord view = Widget(60 + i, kSurfPlanView, r, 0, [&](CKTMSG& m) {
            PlanLayouts plan;
            for (int k = 0; k < layouts; ++k) {
                plan.push_back(std::make_unique<CPlanLayout>());
                AddHostileArcs(*plan.back(), 81);
            }
            AddUpdate(m, plan, layouts, CKTRect(0, 0, w, h), CKTRect(0, 0, w, h));
        });
        v.push_back(CreateMessage(0, view));
    }
    return v;
}

// A tile of 1/16 of the window that clips its children (style 0x2000), holding a plan view of
// 40 rooms zoomed 8 times, and a busy arc.
Messages ClippedPlanTile()
{
    Messages v;
    const CKTRect tile(kW / 2, kH / 2, kW / 4, kH / 4);
    SurfRecord box = Rect(70, tile, 0x202020, 0x2000);
    box.children.push_back(Widget(71, kSurfPlanView, CKTRect(0, 0, tile.dx, tile.dy), 0, [&](CKTMSG& m) {
        auto l = std::make_unique<CPlanLayout>();
        for (int i = 0; i < 40; ++i)
            l->AddEntity(PlanSquare(CKTRect(-4000 + i * 10, -4000, 9000, 9000), 0).release());
        PlanLayouts plan = One(std::move(l));
        AddUpdate(m, plan, 1, CKTRect(0, 0, tile.dx, tile.dy), CKTRect(0, 0, tile.dx, tile.dy));
    }));
    v.push_back(CreateMessage(0, box));
    std::unique_ptr<CKTMSG> arc(new CKTMSG(0, 20114, 64));
    AddBusyArc(*arc, 51, 10, 10, 60);
    v.push_back(std::move(arc));
    return v;
}

void BM_Session3000RectsUnderA1x1Parent(benchmark::State& state) { CostInSession(state, __func__, RectsUnderATinyParent); }
BENCHMARK(BM_Session3000RectsUnderA1x1Parent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_SessionClippedPlanTile(benchmark::State& state) { CostInSession(state, __func__, ClippedPlanTile); }
BENCHMARK(BM_SessionClippedPlanTile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_SessionFullViewPlan81Arcs(benchmark::State& state) { CostInSession(state, __func__, [] { return PlanArcViews(1, 1, kW, kH); }); }
BENCHMARK(BM_SessionFullViewPlan81Arcs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session64pxPlanOf8Layouts(benchmark::State& state)
{
    const int views = int(state.range(0));
    CostInSession(state, std::string(__func__) + "_" + std::to_string(views), [views] { return PlanArcViews(views, 8, 64, 64); });
}
BENCHMARK(BM_Session64pxPlanOf8Layouts)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session500000TinyRects(benchmark::State& state) { CostInSession(state, __func__, TinyRects); }
BENCHMARK(BM_Session500000TinyRects)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A page of N window-sized rectangles under a busy arc, which keeps frames coming: the frames
// a second it draws.
void BM_SessionPageOfLayers(benchmark::State& state)
{
    if (!LiveHarness())
        return state.SkipWithError(CGLHarness::Error().c_str());
    const int layers = int(state.range(0));
    auto page = [layers] {
        std::unique_ptr<CKTMSG> m(new CKTMSG(layers, 20114, 64));
        for (int i = 0; i < layers; ++i)
            AddPlainRect(*m, 3000 + i, CKTRect(0, 0, kW, kH), 0x101010 + i);
        AddBusyArc(*m, 3100, 10, 10, 60);
        return m;
    };
    {
        Messages v;
        v.push_back(page());
        if (WritePlay(state, std::string(__func__) + "_" + std::to_string(layers), v))
            return;
    }
    for (auto _ : state) {
        Session s;
        if (!s.Start()) {
            s.Stop();
            return state.SkipWithError("no session");
        }
        SleepMs(1000);
        s.Send(*page());
        SleepMs(1000);
        s.longestGapNs = 0;
        s.lastFrameNs = 0;
        const int frames0 = s.frames;
        const double cpu0 = ProcessCpuSeconds();
        const auto threads0 = ThreadCpuByName();
        const Clock::time_point t0 = Clock::now();
        SleepMs(3000);
        const double wall = MsSince(t0);
        for (const auto& [name, seconds] : CpuSince(threads0))
            if (seconds * 1000.0 / wall >= 0.02)
                state.counters["cores_" + name] = seconds * 1000.0 / wall;
        state.counters["cores"] = (ProcessCpuSeconds() - cpu0) * 1000.0 / wall;
        state.counters["fps"] = (s.frames - frames0) * 1000.0 / wall;
        state.counters["longest_frame_gap_ms"] = double(s.longestGapNs.load()) / 1e6;
        state.SetIterationTime(wall / 1000.0);
        s.Stop();
    }
}
BENCHMARK(BM_SessionPageOfLayers)->Arg(1)->Arg(9)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
