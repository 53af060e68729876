// Building the demo's gauges page (spinner, arc gauge, graded ring, busy indicators, rings,
// a colour box over a live background, their texts) in a live session on loopback, drawn by
// the window's own render thread: each iteration sends the page's creation message, times the
// render thread's first frame that drew the page (its textures and text images made), then
// removes the page again. Counters: the time until the 20203 of a 20125 sent right after the
// page (its records dispatched), and until that first frame was drawn (in steps of the 20 ms
// frame period). Run as separate processes in turn against another build for a comparison:
//   bench_ui_gauges_page_session --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "DemoInterface.h"
#include "DemoRecords.h"
#include "bench_util.h"
#include "foundation/KTTime.h"
#include "live_session.h"
#include "ui/SessionMessageIds.h"
#include "ui/ui_test_util.h"  // tests/ui

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

const int kW = kLiveW, kH = kLiveH;

using Clock = std::chrono::steady_clock;

struct GaugesLive : LiveSession {
    std::atomic<int> frames{0};
    std::atomic<int> lookFor{0};  // a surface of the page, 0 for none
    std::atomic<int64_t> firstPageFrameNs{0}, firstPageDrawNs{0};
    bool pageAtBegin = false;  // render thread
    Clock::time_point begin;   // render thread
    GaugesLive() : LiveSession(LiveHarness(), kW, kH, "ovix-gauges-bench-XXXXXX") {}
    void OnFrameBegin() override
    {
        begin = Clock::now();
        pageAtBegin = false;
        if (const int id = lookFor) {
            CScopedLock l(*wnd->GetDrawLock());
            pageAtBegin = wnd->FindById(id) != nullptr;
        }
    }
    void OnFrame() override
    {
        frames++;
        if (pageAtBegin && !firstPageFrameNs) {
            const Clock::time_point end = Clock::now();
            firstPageDrawNs = std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count();
            firstPageFrameNs = end.time_since_epoch().count();
        }
    }
    void SendRaw(const std::vector<uint8_t>& m) { controller.SendRaw(m.data(), m.size()); }
    bool WaitFrames(int more)
    {
        const int target = frames + more;
        for (int i = 0; i < 3000 && frames < target; ++i)
            SleepMs(2);
        return frames >= target;
    }
};

void BM_BuildGaugesPage(benchmark::State& state)
{
    GaugesLive s;
    if (!s.StartOrSkip(state))
        return;
    for (const std::vector<uint8_t>& m : DemoResources())
        s.SendRaw(m);
    CDemoScreen demo(kW, kH);
    for (const std::vector<uint8_t>& m : demo.Screen())
        s.SendRaw(m);
    s.WaitFrames(10);
    DemoState gauges;
    gauges.page = kDemoGauges;
    DemoBytes records;
    std::vector<int> ids;
    const int count = PutDemoPage(records, kDemoGauges, kW, kH, gauges, DemoOptions(), &ids);
    const DemoBytes create = demo::CreateMessage(records, count);
    const DemoBytes remove = demo::RemoveMessage(kDemoBackgroundId, ids);
    auto content = RecordMessage(SessionMsg::kUpdateContent, 1);
    content->AddInt32(kDemoBackgroundId);
    content->AddInt32(0);
    double dispatched = 0, drawn = 0;
    int built = 0;
    for (auto _ : state) {
        const int acks = s.controller.CountReceived(SessionMsg::kUpdateAck);
        s.firstPageFrameNs = 0;
        s.lookFor = ids.back();
        const auto t0 = Clock::now();
        s.SendRaw(create);
        s.Send(*content);
        if (!s.WaitForMore(SessionMsg::kUpdateAck, acks, 60000)) {
            state.SkipWithError("no 20203");
            break;
        }
        dispatched += std::chrono::duration<double>(Clock::now() - t0).count();
        for (int i = 0; i < 30000 && !s.firstPageFrameNs; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        drawn += double(s.firstPageFrameNs - t0.time_since_epoch().count()) / 1e9;
        state.SetIterationTime(double(s.firstPageDrawNs) / 1e9);
        ++built;
        s.lookFor = 0;
        // The page removed (and that dispatched) before the next one.
        const int removed = s.controller.CountReceived(SessionMsg::kUpdateAck);
        s.SendRaw(remove);
        s.Send(*content);
        s.WaitForMore(SessionMsg::kUpdateAck, removed, 60000);
        SleepMs(50);
    }
    state.counters["dispatched_ms"] = built ? 1000.0 * dispatched / built : 0;
    state.counters["until_drawn_ms"] = built ? 1000.0 * drawn / built : 0;
    s.Stop();
}
BENCHMARK(BM_BuildGaugesPage)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
