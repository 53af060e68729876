// A plan view in a live session on loopback, drawn by the window's own render thread: a 100 kB
// update of arcs that walk nine turns, then a 20125 at once, and the time until its 20203 comes
// back (the frame that builds the arcs holds the draw lock the 20125 waits for).
#include <benchmark/benchmark.h>

#include "live_session.h"
#include "foundation/KTTime.h"
#include "plan/plan_shapes.h"       // tests/plan
#include "ui/SessionMessageIds.h"
#include "ui/planview/SurfPlanView.h"
#include "ui/planview_test_util.h"  // tests/ui
#include "ui/ui_test_util.h"         // tests/ui

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

const int kW = 1024, kH = 576;
constexpr int kViewId = 20;

CGLHarness* Harness()
{
    static CGLHarness* h = CGLHarness::Get(kW, kH);
    return h;
}

struct PlanLive : LiveSession {
    std::atomic<int> frames{0};
    PlanLive() : LiveSession(Harness(), kW, kH, "ovix-plan-bench-XXXXXX") {}
    void OnFrame() override { frames++; }
};

void BM_PlanArcs100kBThenContentAnswer(benchmark::State& state)
{
    PlanLive s;
    if (!s.StartOrSkip(state))
        return;
    const CKTRect all(0, 0, kW, kH);
    SurfRecord root = Rect(10, all, 0x202020);
    SurfRecord view;
    view.id = kViewId;
    view.type = kSurfPlanView;
    view.r0 = view.r1 = all;
    view.props = [&](CKTMSG& m) {
        PlanLayouts none;
        AddUpdate(m, none, 0, all, all);
    };
    root.children.push_back(view);
    s.Send(*CreateMessage(0, root));
    for (int i = 0; i < 500 && s.frames == 0; ++i)
        SleepMs(10);
    PlanLayouts plan;
    plan.push_back(std::make_unique<CPlanLayout>());
    AddHostileArcs(*plan[0], HostileArcsFitting(100000));
    auto update = RecordMessage(SessionMsg::kProperties, 1);
    update->AddInt32(kViewId);
    AddUpdate(*update, plan, 1, all, all);
    auto content = RecordMessage(SessionMsg::kUpdateContent, 1);
    content->AddInt32(kViewId);
    content->AddInt32(0);
    for (auto _ : state) {
        const int acks = s.controller.CountReceived(SessionMsg::kUpdateAck);
        const int f = s.frames;
        const auto t0 = std::chrono::steady_clock::now();
        s.Send(*update);
        s.Send(*content);
        if (!s.WaitForMore(SessionMsg::kUpdateAck, acks, 300000)) {
            state.SkipWithError("no 20203");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // The next round starts after the frame of this one's update.
        for (int i = 0; i < 30000 && s.frames == f; ++i)
            SleepMs(10);
    }
    state.counters["arcs"] = double(HostileArcsFitting(100000));
    state.counters["bytes"] = double(update->GetLength());
    s.Stop();
}
BENCHMARK(BM_PlanArcs100kBThenContentAnswer)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
