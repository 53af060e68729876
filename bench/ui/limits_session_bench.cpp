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
// waited 4 to 10 s; now about 1 core and 25 to 55 ms. Every case must stay within about 2
// cores and show the change within half a second.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "costly_messages.h"
#include "live_session.h"

#include "foundation/KTTime.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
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

void CostInSession(benchmark::State& state, const std::function<Messages()>& make)
{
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

void BM_Session10000ScreenBubbles(benchmark::State& state) { CostInSession(state, [] { return One(ScreenBubbles(kW, kH)); }); }
BENCHMARK(BM_Session10000ScreenBubbles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session256WideRings(benchmark::State& state) { CostInSession(state, [] { return One(WideRings()); }); }
BENCHMARK(BM_Session256WideRings)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session15000ScreenRects(benchmark::State& state) { CostInSession(state, [] { return One(ScreenRects(kW, kH)); }); }
BENCHMARK(BM_Session15000ScreenRects)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
// The worst of the drawing costs: every frame asks for 20,000 windows of fill.
void BM_Session20000ScreenPrimitives(benchmark::State& state) { CostInSession(state, [] { return ScreenPrimitives(kW, kH); }); }
BENCHMARK(BM_Session20000ScreenPrimitives)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session64LargeBusyArcs(benchmark::State& state) { CostInSession(state, [] { return One(LargeBusyArcs()); }); }
BENCHMARK(BM_Session64LargeBusyArcs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session40OpaqueRectsAndArc(benchmark::State& state) { CostInSession(state, [] { return One(OpaqueRectsAndArc(kW, kH)); }); }
BENCHMARK(BM_Session40OpaqueRectsAndArc)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
