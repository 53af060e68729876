// One costly message through a whole session: the test controller on loopback sends it, the
// window's own threads apply and draw it on the headless harness. Each case counts the
// resident growth 3 s after the message (MB), how long a 20125 sent 1 s after it waited for
// its 20203 (ms), the time from the message until the frame after it (ms), the longest
// time between two frames over the 3 s after the 20125 (ms) and the process's CPU over them
// ("cores"). Run it in a network namespace of its own: it listens on loopback.
// Before frames were bounded, 15,000 window-sized rects answered that 20125 after seconds;
// every case must answer it within 200 ms here.
#include <benchmark/benchmark.h>

#include "bench_util.h"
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

const int kW = 1024, kH = 576;

CGLHarness* Harness()
{
    static CGLHarness* h = CGLHarness::Get(kW, kH);
    return h;
}

using Clock = std::chrono::steady_clock;

struct Session : LiveSession {
    std::atomic<int64_t> lastFrameNs{0}, longestGapNs{0};
    std::atomic<int> frames{0};
    Session() : LiveSession(Harness(), kW, kH, "ovix-limits-bench-XXXXXX") {}
    void OnFrame() override
    {
        glFinish();  // as a buffer swap would: the frame is drawn before the next one starts
        const int64_t now = Clock::now().time_since_epoch().count();
        const int64_t last = lastFrameNs.exchange(now);
        if (last)
            longestGapNs = std::max<int64_t>(longestGapNs, now - last);
        ++frames;
    }
};

void AddHeader(CKTMSG& m, int id, int type, const CKTRect& r)
{
    m.AddInt32(id);
    m.AddUInt32(uint32_t(type) | (255u << 20) | 0x10000000u);
    m.AddRect(r);
    m.AddRect(r);
    m.AddUInt32(0);
}

std::unique_ptr<CKTMSG> ScreenBubbles()
{
    const std::vector<std::pair<const char*, const char*>> pairs = {
        {"Model", "Bubbles"}, {"SpriteCount", "10000"}, {"Size1", "100"},     {"Size2", "100"},
        {"FrameDwell", "0"},  {"Color1", "8,8,8"},      {"Color2", "8,8,8"},
    };
    std::unique_ptr<CKTMSG> m(new CKTMSG(0, 20114, 64));
    m->AddInt32(0);
    AddHeader(*m, 6, 49, CKTRect(0, 0, kW, kH));
    m->AddInt32(int(pairs.size()));
    for (const auto& p : pairs) {
        m->AddString(p.first);
        m->AddString(p.second);
    }
    return m;
}

std::unique_ptr<CKTMSG> WideRings()
{
    std::unique_ptr<CKTMSG> m(new CKTMSG(0, 20114, 64));
    m->AddInt32(0);
    AddHeader(*m, 7, 45, CKTRect(262, 38, 500, 500));
    m->AddColor24(0x00FF00);
    for (int v : {256, 1000, 1000, 500, 100000})
        m->AddInt32(v);
    return m;
}

std::unique_ptr<CKTMSG> ScreenRects()
{
    enum { kRects = 15000 };
    std::unique_ptr<CKTMSG> m(new CKTMSG(kRects - 1, 20114, 64));
    for (int i = 0; i < kRects; ++i) {
        m->AddInt32(0);
        AddHeader(*m, 1000 + i, 1, CKTRect(0, 0, kW, kH));
        m->AddColor24(0x0000FF + i);
        m->AddColor24(0x0000FF + i);
        m->AddByte(0);
    }
    return m;
}

void CostInSession(benchmark::State& state, std::unique_ptr<CKTMSG> (*make)())
{
    if (!Harness())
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
        s.Send(*make());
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
        state.SetIterationTime(ackMs / 1000.0);
        s.Stop();
    }
}

void BM_Session10000ScreenBubbles(benchmark::State& state) { CostInSession(state, &ScreenBubbles); }
BENCHMARK(BM_Session10000ScreenBubbles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session256WideRings(benchmark::State& state) { CostInSession(state, &WideRings); }
BENCHMARK(BM_Session256WideRings)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session15000ScreenRects(benchmark::State& state) { CostInSession(state, &ScreenRects); }
BENCHMARK(BM_Session15000ScreenRects)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
