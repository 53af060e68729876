// Floor-plan model costs: triangulation of the largest polygons (convex, comb, and a spiral
// that ends at the test bound), reading a 1 MB layout message against an int32 read loop over
// the same bytes, joins of a storey of walls and openings, and a hostile 1 MB wall message.
#include <benchmark/benchmark.h>

#include <vector>

#include "link/KTMSG.h"
#include "plan/PlanEntities.h"
#include "plan/PlanPolygon.h"
#include "plan/PlanWall.h"
#include "plan/Tesselation.h"
#include "plan/plan_shapes.h"  // tests/plan

namespace {

void Triangulate(benchmark::State& state, const std::vector<PlanPoint>& shape)
{
    for (auto _ : state) {
        CTesselation t;
        benchmark::DoNotOptimize(t.Triangulate(shape.data(), shape.size(), 0));
        state.counters["tests"] = double(t.TestsUsed());
    }
    state.counters["points"] = double(shape.size());
}

void BM_TriangulateConvex2047(benchmark::State& state) { Triangulate(state, ConvexShape(2047)); }
void BM_TriangulateComb2046(benchmark::State& state) { Triangulate(state, CombShape(511)); }
void BM_TriangulateSpiralToBound(benchmark::State& state) { Triangulate(state, SpiralShape(1022)); }

void AddEntity(CKTMSG& m, CPlanLayoutEntity& e)
{
    m.AddInt32(e.m_type);
    e.WriteToMessage(m, 0);
}

// About 1 MB of rooms, walls, labels and arcs, as a large plan sends them.
CKTMSG* TypicalLayoutMessage()
{
    CKTMSG* m = new CKTMSG(0, 20117, 0);
    const int rooms = 2600;
    m->AddInt32(rooms * 4);
    for (int i = 0; i < rooms; ++i) {
        const int x = (i % 50) * 400, y = (i / 50) * 400;
        CPlanLayoutPolygon p;
        for (auto q : {PlanPoint{x, y}, PlanPoint{x + 300, y}, PlanPoint{x + 300, y + 100}, PlanPoint{x + 200, y + 100},
                       PlanPoint{x + 200, y + 300}, PlanPoint{x, y + 300}})
            p.AddPoint(q);
        AddEntity(*m, p);
        CPlanLayoutOrthoWall w;
        w.SetStart(PlanPoint{x, y});
        w.AddStep(x + 300, 0);
        w.AddStep(y + 300, 1);
        w.AddStep(x, 0);
        AddEntity(*m, w);
        CPlanLayoutText t;
        t.m_text = CKTString("Room");
        t.m_anchor = PlanPoint{x + 50, y + 50};
        AddEntity(*m, t);
        CPlanLayoutArc a;
        a.m_centre = PlanPoint{x + 100, y + 100};
        AddEntity(*m, a);
    }
    m->AddInt32(0);
    m->AddInt32(320);
    m->AddInt32(0);
    return m;
}

void BM_LayoutMessage1MB(benchmark::State& state)
{
    std::unique_ptr<CKTMSG> m(TypicalLayoutMessage());
    for (auto _ : state) {
        CKTMSGReader r = m->Reader();
        CPlanLayout layout;
        benchmark::DoNotOptimize(layout.ReadFromMessage(r, 0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * m->GetLength());
}

void BM_Int32ReadLoop1MB(benchmark::State& state)
{
    std::unique_ptr<CKTMSG> m(TypicalLayoutMessage());
    for (auto _ : state) {
        CKTMSGReader r = m->Reader();
        int64_t sum = 0;
        for (int n = m->GetLength() / 4; n > 0; --n)
            sum += r.GetInt32();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * m->GetLength());
}

// 200 plain walls in a grid, two openings on each.
void BM_Joins200Walls400Openings(benchmark::State& state)
{
    CPlanLayout layout;
    for (int i = 0; i < 200; ++i) {
        const int x = (i % 20) * 500, y = (i / 20) * 500;
        CPlanLayoutOrthoWall* w = static_cast<CPlanLayoutOrthoWall*>(layout.CreateEntity(kPlanWall));
        w->SetStart(PlanPoint{x, y});
        w->AddStep(x + 400, 0);
        w->AddStep(y + 400, 1);
        for (int k = 0; k < 2; ++k) {
            CPlanLayoutOrthoWall* o = static_cast<CPlanLayoutOrthoWall*>(layout.CreateEntity(kPlanWall));
            o->m_kind = 2 + k;
            o->SetStart(PlanPoint{x + 100 + 150 * k + 60, y + 12});
            o->AddStep(x + 100 + 150 * k, 0);
        }
    }
    size_t joins = 0;
    for (auto _ : state) {
        layout.BuildWalls();
        joins = 0;
        for (int i = 0; i < layout.GetCount(); ++i)
            joins += static_cast<CPlanLayoutOrthoWall*>(layout.GetEntity(i))->GetJoins().size();
    }
    state.counters["joins"] = double(joins);
}

// 1 MB of identical 2047-step combs, half of them openings: every opening edge lies on every
// plain wall's, so each plain wall reaches the join limit.
void BM_HostileWallMessage1MB(benchmark::State& state)
{
    CKTMSG m(0, 20117, 0);
    const int walls = 60;
    m.AddInt32(walls);
    for (int i = 0; i < walls; ++i) {
        CPlanLayoutOrthoWall w;
        w.m_kind = i % 2 ? 2 : 0;
        for (int s = 0; s < int(kPlanMaxPoints); ++s)
            w.AddStep(s % 2 ? (s % 4 == 1 ? 100 : 0) : 20 * (s / 2 + 1), s % 2);
        AddEntity(m, w);
    }
    m.AddInt32(0);
    m.AddInt32(320);
    m.AddInt32(0);
    size_t joins = 0;
    for (auto _ : state) {
        CKTMSGReader r = m.Reader();
        CPlanLayout layout;
        layout.ReadFromMessage(r, 0);
        layout.BuildWalls();
        joins = 0;
        for (int i = 0; i < layout.GetCount(); ++i)
            joins += static_cast<CPlanLayoutOrthoWall*>(layout.GetEntity(i))->GetJoins().size();
    }
    state.counters["joins"] = double(joins);
    state.counters["bytes"] = double(m.GetLength());
}

}  // namespace

BENCHMARK(BM_TriangulateConvex2047)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriangulateComb2046)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriangulateSpiralToBound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutMessage1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Int32ReadLoop1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Joins200Walls400Openings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileWallMessage1MB)->Unit(benchmark::kMillisecond);
