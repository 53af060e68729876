// A plan view on the headless GL context: a frame of a 500-entity plan (rooms, walls with
// joins, arcs, 20 overlays) at tilt 45 against a frame of 500 flat quads over the same area, a
// frame after a quadrant change, a press hit-testing the plan and the placement of 64 overlays;
// hostile 1 MB updates (walls that would make 194 M joins, spirals that would take seconds to
// triangulate, arcs that would walk 47.7 M points): the update, its first frame and the frames
// after it, within their budgets; the first frame of four rooms of the most points a polygon
// holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "plan/PlanEntities.h"
#include "plan/PlanPolygon.h"
#include "plan/PlanWall.h"
#include "ui/ResourceManager.h"
#include "ui/SessionMessageIds.h"
#include "ui/planview/SurfPlanView.h"
#include "ui/planview/SurfPlanViewChildren.h"
#include "graphics/png_writer.h"    // tests/graphics
#include "plan/plan_shapes.h"       // tests/plan
#include "ui/fake_surface_host.h"    // tests/ui
#include "ui/planview_test_util.h"  // tests/ui
#include "ui/ui_test_util.h"         // tests/ui

#include <epoxy/gl.h>

namespace {

constexpr int kSide = 512;

struct Scene {
    CGLHarness* gl = nullptr;
    std::unique_ptr<CFakeSurfaceHost> host;
    CSurfPlanView1* view = nullptr;
    float P[16];

    Scene()
    {
        gl = CGLHarness::Get(kSide, kSide);
        if (!gl)
            return;
        if (!g_pFlatColorShader)
            CreateShaderPrograms();
        gl->PixelMatrix(P);
        host = std::make_unique<CFakeSurfaceHost>(kSide, kSide);
        view = new CSurfPlanView1(nullptr, 7, CKTRect(0, 0, kSide, kSide), CKTRect(0, 0, kSide, kSide));
        view->SetStyle(SURF_STYLE_ZOOMABLE);
        host->Adopt(view);
    }
    explicit Scene(int overlays) : Scene()
    {
        if (!view)
            return;
        CPlanLayout l;
        // 15 x 20 rooms, 150 walls, 30 arcs, 20 points for the overlays: 500 entities.
        for (int i = 0; i < 300; ++i) {
            auto* p = static_cast<CPlanLayoutPolygon*>(l.CreateEntity(kPlanPolygon));
            const int x = (i % 20) * 50, y = (i / 20) * 66;
            for (PlanPoint q : {PlanPoint{x, y}, PlanPoint{x + 48, y}, PlanPoint{x + 48, y + 64}, PlanPoint{x, y + 64}})
                p->AddPoint(q);
            p->m_kind = 1;
            p->m_flags = kPlanFlagClickable;
            p->m_fillColour = 0x204060 + i;
        }
        for (int i = 0; i < 150; ++i) {
            auto* w = static_cast<CPlanLayoutOrthoWall*>(l.CreateEntity(kPlanWall));
            w->SetStart(PlanPoint{(i % 15) * 66, (i / 15) * 100});
            w->AddStep(0, 60);
            w->AddStep(1, 40);
            w->m_kind = i % 5 == 4 ? 1 : 0;  // some openings
        }
        for (int i = 0; i < 30; ++i) {
            auto* a = static_cast<CPlanLayoutArc*>(l.CreateEntity(kPlanArc));
            a->m_centre = PlanPoint{100 + i * 30, 500};
            a->m_radius = 40;
        }
        for (int i = 0; i < 20; ++i) {
            auto* p = static_cast<CPlanLayoutPoint*>(l.CreateEntity(kPlanPoint));
            p->m_anchor = PlanPoint{50 + i * 45, 300 + (i % 4) * 100};
        }
        CKTMSG m(0, SessionMsg::kProperties, 0);
        m.AddByte(1);
        l.WriteToMessage(m, 0);
        for (int i = 0; i < 2; ++i) {
            m.AddInt32(0);
            m.AddInt32(0);
            m.AddInt32(kSide);
            m.AddInt32(kSide);
        }
        CKTMSGReader r = m.Reader();
        view->UpdateFromMessage(&r, 0);
        for (int i = 0; i < overlays; ++i) {
            auto* o = static_cast<CSurfPlanViewOverlay*>(
                view->CreateChild(kSurfPlanOverlay, 100 + i, CKTRect(0, 0, 40, 20), CKTRect(0, 0, 40, 20)));
            view->AddChild(o);
            o->SetStyle(uint32_t(1 + i % 8) << 16);
            CKTMSG u(0, SessionMsg::kProperties, 0);
            u.AddInt32(0);
            u.AddInt32(480 + i % 20);
            CKTMSGReader ur = u.Reader();
            o->UpdateFromMessage(&ur, 0);
        }
        view->m_tilt = 45;
        view->m_planRotation = 30;
        Frame();
    }
    // A property update of the view with one layout.
    static CKTMSG* UpdateOf(std::unique_ptr<CPlanLayout> layout)
    {
        CKTMSG* m = new CKTMSG(0, SessionMsg::kProperties, 0);
        PlanLayouts plan;
        plan.push_back(std::move(layout));
        AddUpdate(*m, plan, 1, CKTRect(0, 0, kSide, kSide), CKTRect(0, 0, kSide, kSide));
        return m;
    }
    void Update(const CKTMSG& m)
    {
        CKTMSGReader r = m.Reader();
        view->UpdateFromMessage(&r, 0);
    }
    void Frame()
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ClipStack clip;
        clip.Push(CKTRect(0, 0, kSide, kSide));
        SurfDrawContext dc;
        view->DrawContent(255, clip, P, dc);
        glFinish();
        CGLDeleteQueue::Instance()->FlushDeletes();
    }
};

void BM_PlanFrameTilt45(benchmark::State& state)
{
    Scene s(20);
    if (!s.view)
        return state.SkipWithError("no GL");
    for (auto _ : state)
        s.Frame();
}
BENCHMARK(BM_PlanFrameTilt45)->Unit(benchmark::kMillisecond);

void BM_PlanFrameAfterQuadrantChange(benchmark::State& state)
{
    Scene s(20);
    if (!s.view)
        return state.SkipWithError("no GL");
    bool flip = false;
    for (auto _ : state) {
        s.view->m_planRotation = (flip = !flip) ? 40 : 50;  // quadrant 0, then 2
        s.Frame();
    }
}
BENCHMARK(BM_PlanFrameAfterQuadrantChange)->Unit(benchmark::kMillisecond);

void BM_FlatQuads500(benchmark::State& state)
{
    CGLHarness* gl = CGLHarness::Get(kSide, kSide);
    if (!gl)
        return state.SkipWithError("no GL");
    if (!g_pFlatColorShader)
        CreateShaderPrograms();
    float P[16];
    gl->PixelMatrix(P);
    // The rooms' area, as flat quads (two triangles each) in one buffer each.
    std::vector<GLuint> buffers(500);
    glGenBuffers(500, buffers.data());
    for (int i = 0; i < 500; ++i) {
        const float x = float((i % 25) * 20), y = float((i / 25) * 25);
        const float v[18] = {x, y, 0, x + 19, y, 0, x + 19, y + 24, 0, x, y, 0, x + 19, y + 24, 0, x, y + 24, 0};
        glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
        glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STATIC_DRAW);
    }
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < 500; ++i)
            g_pFlatColorShader->Draw(P, 255, 0x204060 + i, int(buffers[i]), GL_TRIANGLES, 6, 12, 0, 0);
        glFinish();
    }
    glDeleteBuffers(500, buffers.data());
}
BENCHMARK(BM_FlatQuads500)->Unit(benchmark::kMillisecond);

void BM_PlanPress(benchmark::State& state)
{
    Scene s(20);
    if (!s.view)
        return state.SkipWithError("no GL");
    for (auto _ : state) {
        ClipStack clip;
        clip.Push(CKTRect(0, 0, kSide, kSide));
        // Outside every room: the whole plan is searched.
        s.view->OnPointerDown(0, SurfPoint{kSide - 2, kSide - 2}, 0, clip);
        s.view->OnPointerUp(0, SurfPoint{kSide - 2, kSide - 2}, 0);
        s.host->m_timers.clear();
    }
}
BENCHMARK(BM_PlanPress)->Unit(benchmark::kMicrosecond);

void BM_PlaceOverlays64(benchmark::State& state)
{
    Scene s(64);
    if (!s.view)
        return state.SkipWithError("no GL");
    for (auto _ : state)
        s.view->PlaceOverlays(0);
}
BENCHMARK(BM_PlaceOverlays64)->Unit(benchmark::kMicrosecond);

// What the message limit holds of the walls that would give 194 M joins.
CKTMSG* HostileWallUpdate()
{
    auto l = std::make_unique<CPlanLayout>();
    AddHostileWalls(*l, HostileWallsFitting(CKTMSG::kMaxPayload - 64));
    return Scene::UpdateOf(std::move(l));
}

// What it holds of 2046-point spirals, each far past one triangulation's test bound.
CKTMSG* HostilePolygonUpdate()
{
    auto l = std::make_unique<CPlanLayout>();
    const std::vector<PlanPoint> spiral = SpiralShape(1022);
    const size_t each = spiral.size() * 8 + 100;
    for (size_t n = 0; (n + 1) * each < CKTMSG::kMaxPayload - 64; ++n) {
        auto p = MakePolygon(spiral);
        p->Offset(int(n) * 20000, 0);
        l->AddEntity(p.release());
    }
    return Scene::UpdateOf(std::move(l));
}

uint64_t BuiltVertices(CSurfPlanView1* v)
{
    CPlanLayout* l = v->GetLayout(0);
    return l ? l->m_vertexBudget.Spent() : 0;
}

void BM_PlanHostileWallUpdate1MB(benchmark::State& state)
{
    Scene s;
    if (!s.view)
        return state.SkipWithError("no GL");
    std::unique_ptr<CKTMSG> m(HostileWallUpdate());
    for (auto _ : state)
        s.Update(*m);
    size_t joins = 0;
    for (int i = 0; i < s.view->GetLayout(0)->GetCount(); ++i)
        joins += static_cast<CPlanLayoutOrthoWall*>(s.view->GetLayout(0)->GetEntity(i))->GetJoins().size();
    state.counters["joins"] = double(joins);
    state.counters["bytes"] = double(m->GetLength());
}
BENCHMARK(BM_PlanHostileWallUpdate1MB)->Unit(benchmark::kMillisecond);

// Times the first frames after the update, each after a fresh update.
void FirstFrames(benchmark::State& state, Scene& s, const CKTMSG& m)
{
    for (auto _ : state) {
        state.PauseTiming();
        s.Update(m);
        state.ResumeTiming();
        s.Frame();
    }
}

// The first frame builds the faces the layout's vertex budget gives.
void BM_PlanHostileWallFirstFrame(benchmark::State& state)
{
    Scene s;
    if (!s.view)
        return state.SkipWithError("no GL");
    std::unique_ptr<CKTMSG> m(HostileWallUpdate());
    FirstFrames(state, s, *m);
    state.counters["vertices"] = double(BuiltVertices(s.view));
}
BENCHMARK(BM_PlanHostileWallFirstFrame)->Unit(benchmark::kMillisecond);

// Times the frames after the update's first.
void LaterFrames(benchmark::State& state, Scene& s, const CKTMSG& m)
{
    s.Update(m);
    s.Frame();
    for (auto _ : state)
        s.Frame();
}

// What run adds to the process's peak resident memory, in MB, the first time a bench asks
// (its later runs reuse what the first one left, as a bench run after others reuses theirs:
// run it alone for the figure).
double FirstGrowthMB(double& first, const std::function<void()>& run)
{
    if (first < 0) {
        const bool peak = ResetPeakMemory();
        const size_t before = StatusBytes("VmRSS:");
        run();
        const size_t after = StatusBytes(peak ? "VmHWM:" : "VmRSS:");
        first = double(after - std::min(after, before)) / (1 << 20);
    }
    return first;
}

void BM_PlanHostileWallFrame(benchmark::State& state)
{
    Scene s;
    if (!s.view)
        return state.SkipWithError("no GL");
    std::unique_ptr<CKTMSG> m(HostileWallUpdate());
    LaterFrames(state, s, *m);
}
BENCHMARK(BM_PlanHostileWallFrame)->Unit(benchmark::kMillisecond);

// A hostile update in a main window, drawn through its perspective projection at tilt 45:
// the frames after the first.
void WindowHostileFrames(benchmark::State& state, CKTMSG* (*makeUpdate)())
{
    CGLHarness* harness = nullptr;
    std::unique_ptr<CMainWnd> wnd = StartTestWindow(&harness, kSide, kSide);
    if (!wnd)
        return state.SkipWithError("no GL");
    SurfRecord root = Rect(10, CKTRect(0, 0, kSide, kSide), 0x202020);
    SurfRecord view;
    view.id = 20;
    view.type = kSurfPlanView;
    view.r0 = view.r1 = CKTRect(0, 0, kSide, kSide);
    view.props = [](CKTMSG& m) {
        PlanLayouts none;
        AddUpdate(m, none, 0, CKTRect(0, 0, kSide, kSide), CKTRect(0, 0, kSide, kSide));
    };
    root.children.push_back(view);
    std::unique_ptr<CKTMSG> create = CreateMessage(0, root);
    wnd->OnMessage(create.get());
    std::unique_ptr<CKTMSG> hostile(makeUpdate());
    auto update = RecordMessage(SessionMsg::kProperties, 1);
    update->AddInt32(20);
    update->AddBytes(hostile->GetPayload(), size_t(hostile->GetLength()));
    wnd->OnMessage(update.get());
    auto tilt = RecordMessage(SessionMsg::kViewState, 1);
    for (int v : {20, 2, 0, 0, 45000, 30000, 1000, 0})
        tilt->AddInt32(v);
    wnd->OnMessage(tilt.get());
    wnd->RenderStep();
    auto frame = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        wnd->Render();
        glFinish();
    };
    frame();
    for (auto _ : state)
        frame();
    CSurfPlanView1* v = dynamic_cast<CSurfPlanView1*>(wnd->FindById(20));
    state.counters["vertices"] = double(v ? BuiltVertices(v) : 0);
}

void BM_PlanWindowHostileWallFrame(benchmark::State& state) { WindowHostileFrames(state, HostileWallUpdate); }
BENCHMARK(BM_PlanWindowHostileWallFrame)->Unit(benchmark::kMillisecond);

// The first frame spends the update's triangulation budget on the first spiral; the rest
// show their outlines.
void BM_PlanHostilePolygonsFirstFrame(benchmark::State& state)
{
    Scene s;
    if (!s.view)
        return state.SkipWithError("no GL");
    std::unique_ptr<CKTMSG> m(HostilePolygonUpdate());
    FirstFrames(state, s, *m);
    state.counters["polygons"] = double(s.view->GetLayout(0)->GetCount());
    state.counters["tests"] = double(s.view->m_testBudget.Spent());
}
BENCHMARK(BM_PlanHostilePolygonsFirstFrame)->Unit(benchmark::kMillisecond);

// Four curved rooms of 2,047 points (11 M triangulation tests each), all filled.
void BM_PlanFourCurvedRoomsFirstFrame(benchmark::State& state)
{
    Scene s;
    if (!s.view)
        return state.SkipWithError("no GL");
    auto l = std::make_unique<CPlanLayout>();
    for (int i = 0; i < 4; ++i) {
        auto p = MakePolygon(HalfRingShape(int(kPlanMaxPoints), 1000, 600));
        p->Offset(i * 3000, 0);
        l->AddEntity(p.release());
    }
    std::unique_ptr<CKTMSG> m(Scene::UpdateOf(std::move(l)));
    FirstFrames(state, s, *m);
    int filled = 0;
    for (int i = 0; i < s.view->GetLayout(0)->GetCount(); ++i)
        filled += static_cast<CPlanLayoutPolygon*>(s.view->GetLayout(0)->GetEntity(i))->m_triangleCount > 0;
    state.counters["filled"] = filled;
    state.counters["tests"] = double(s.view->m_testBudget.Spent());
}
BENCHMARK(BM_PlanFourCurvedRoomsFirstFrame)->Unit(benchmark::kMillisecond);

// What the message limit holds of arcs that walk nine turns at radius 1000 (14,705 of them,
// 47.7 M points), over the whole view.
CKTMSG* HostileArcUpdate()
{
    auto l = std::make_unique<CPlanLayout>();
    AddHostileArcs(*l, HostileArcsFitting(CKTMSG::kMaxPayload - 64));
    return Scene::UpdateOf(std::move(l));
}

int BuiltArcs(CSurfPlanView1* v)
{
    int n = 0;
    for (int i = 0; i < v->GetLayout(0)->GetCount(); ++i)
        n += static_cast<CPlanLayoutArc*>(v->GetLayout(0)->GetEntity(i))->m_vertexBuffer != -1;
    return n;
}

// The first frame builds the arcs the layout's vertex budget gives. "grown_MB" is what the
// process's first such update and its first frame add to its peak resident memory.
void BM_PlanHostileArcsFirstFrame(benchmark::State& state)
{
    Scene s;
    if (!s.view)
        return state.SkipWithError("no GL");
    std::unique_ptr<CKTMSG> m(HostileArcUpdate());
    static double first = -1;
    const double grown = FirstGrowthMB(first, [&] {
        s.Update(*m);
        s.Frame();
    });
    FirstFrames(state, s, *m);
    state.counters["grown_MB"] = grown;
    state.counters["arcs"] = double(s.view->GetLayout(0)->GetCount());
    state.counters["built"] = double(BuiltArcs(s.view));
    state.counters["vertices"] = double(BuiltVertices(s.view));
}
BENCHMARK(BM_PlanHostileArcsFirstFrame)->Unit(benchmark::kMillisecond);

void BM_PlanHostileArcsFrame(benchmark::State& state)
{
    Scene s;
    if (!s.view)
        return state.SkipWithError("no GL");
    std::unique_ptr<CKTMSG> m(HostileArcUpdate());
    LaterFrames(state, s, *m);
    state.counters["built"] = double(BuiltArcs(s.view));
}
BENCHMARK(BM_PlanHostileArcsFrame)->Unit(benchmark::kMillisecond);

void BM_PlanWindowHostileArcsFrame(benchmark::State& state) { WindowHostileFrames(state, HostileArcUpdate); }
BENCHMARK(BM_PlanWindowHostileArcsFrame)->Unit(benchmark::kMillisecond);

// An update of 200 images and image-filled polygons that all name one cached 2000 x 2000
// picture (16 MB decoded): the update's time, and what the first one adds to the process.
void BM_PlanUpdateOf200ImagesOfOnePicture(benchmark::State& state)
{
    Scene s;
    if (!s.view)
        return state.SkipWithError("no GL");
    const uint8_t id[16] = {0x70, 0x1a, 0x4e, 0x11, 0x9c, 0x02, 0x5b, 0xe7, 0x33, 0xd0, 0x8f, 0x61, 0x24, 0xab, 0x7c, 0x05};
    const std::vector<uint8_t> png = WritePNG(2000, 2000, PNG_FORMAT_RGB, std::vector<uint8_t>(2000 * 2000 * 3, 0x80));
    if (png.empty() || !GetResourceManager()->SaveResource(id, kResourcePNG, png.data(), int(png.size())))
        return state.SkipWithError("no cache");
    CKTString text;
    {
        char hex[33];
        for (int i = 0; i < 16; ++i)
            snprintf(hex + 2 * i, 3, "%02X", id[i]);
        text = CKTString(hex);
    }
    auto l = std::make_unique<CPlanLayout>();
    for (int i = 0; i < 100; ++i) {
        auto* image = static_cast<CPlanLayoutImage*>(l->CreateEntity(kPlanImage));
        image->m_imageId = text;
        auto* polygon = static_cast<CPlanLayoutPolygonImage*>(l->CreateEntity(kPlanPolygonImage));
        for (PlanPoint p : {PlanPoint{0, 0}, PlanPoint{100, 0}, PlanPoint{0, 100}})
            polygon->AddPoint(p);
        polygon->m_imageId = text;
    }
    std::unique_ptr<CKTMSG> m(Scene::UpdateOf(std::move(l)));
    static double first = -1;
    const double grown = FirstGrowthMB(first, [&] { s.Update(*m); });
    for (auto _ : state)
        s.Update(*m);
    state.counters["grown_MB"] = grown;
    char path[CResourceManager::kPathSize];
    if (GetResourceManager()->MakePath(id, path))
        std::remove(path);
}
BENCHMARK(BM_PlanUpdateOf200ImagesOfOnePicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
