// A plan view in a main window, steered the way the shell does it: pointer and pinch input in
// view coordinates (origin bottom left, y up), timers and animations run by the render step
// on a settable clock, and what the view sends caught on its way out.
#include <gtest/gtest.h>

#include "graphics/gl/GLDeleteQueue.h"
#include "plan/PlanImages.h"
#include "planview_test_util.h"
#include "plan/PlanEntities.h"
#include "../graphics/png_writer.h"
#include "../plan/plan_shapes.h"
#include "ui/ResourceManager.h"
#include "ui/SessionMessageIds.h"
#include "ui/planview/SurfPlanView.h"
#include "ui/planview/SurfPlanViewChildren.h"
#include "trace_capture.h"
#include "ui_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

UiTime TestClock::now{1000000u, 0};

namespace {

constexpr int kW = 256, kH = 256;
constexpr int kViewId = 20;
// Off the window's top left, so that view-local and window points differ.
const CKTRect kViewRect(16, 24, 200, 200);
constexpr int kPressed = 200;

// Plan units over a rectangle of view-local pixels: the 200 x 200 view shows 0.2 pixel per
// unit at zoom 1000, the world centre (500, 500) in its middle.
CKTRect Plan(int x, int y, int w, int h) { return CKTRect(500 + (x - 100) * 5, 500 + (y - 100) * 5, w * 5, h * 5); }

std::unique_ptr<CPlanLayoutPolygon> Pressable(const CKTRect& r, int kind)
{
    auto p = PlanSquare(r, kPlanFlagClickable | kPlanFlagPressedLine, kind, 0);
    p->m_pressedLineHighlight = kPressed;
    return p;
}

// Layout 0: two overlapping squares, a square of another kind and a far one of the same kind
// (all of group 0); layout 1: one square under the first two. Nothing below y 170.
PlanLayouts TestPlan()
{
    PlanLayouts v;
    auto l0 = std::make_unique<CPlanLayout>();
    l0->AddEntity(Pressable(Plan(40, 40, 40, 40), 1).release());
    l0->AddEntity(Pressable(Plan(60, 60, 40, 40), 1).release());
    l0->AddEntity(Pressable(Plan(120, 120, 40, 40), 2).release());
    l0->AddEntity(Pressable(Plan(120, 40, 40, 40), 1).release());
    v.push_back(std::move(l0));
    v.push_back(Squares({Plan(40, 40, 60, 60)}));
    return v;
}

class PlanWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        wnd = StartTestWindow(&harness, kW, kH);
        ASSERT_NE(nullptr, wnd) << CGLHarness::Error();
        SetUiClock(&TestClock::Get);
        TestClock::SetMs(0);
        SurfRecord root = Rect(10, CKTRect(0, 0, kW, kH), 0x202020);
        root.children.push_back(ViewRecord(SURF_STYLE_ZOOMABLE));
        Dispatch(CreateMessage(0, root));
        Frame();  // no hits before the first draw
    }
    void TearDown() override
    {
        wnd.reset();
        SetUiClock(nullptr);
    }
    SurfRecord ViewRecord(uint32_t style)
    {
        SurfRecord s;
        s.id = kViewId;
        s.type = kSurfPlanView;
        s.r0 = s.r1 = kViewRect;
        s.style = style;
        s.props = [](CKTMSG& m) {
            PlanLayouts plan = TestPlan();
            AddUpdate(m, plan, int(plan.size()), CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
        };
        return s;
    }
    void Dispatch(std::unique_ptr<CKTMSG> m) { wnd->OnMessage(m.get()); }
    void Frame()
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        wnd->Render();
        glFinish();
    }
    // 20185 to the view.
    void ViewState(std::initializer_list<int> ints)
    {
        auto m = RecordMessage(SessionMsg::kViewState, 1);
        m->AddInt32(kViewId);
        for (int i : ints)
            m->AddInt32(i);
        Dispatch(std::move(m));
    }
    void SetViewRect(const CKTRect& r)
    {
        auto m = RecordMessage(SessionMsg::kSetRect0, 1);
        m->AddInt32(kViewId);
        m->AddRect(r);
        Dispatch(std::move(m));
    }
    CSurfPlanView1* View() { return dynamic_cast<CSurfPlanView1*>(wnd->FindById(kViewId)); }

    // Pointer input at view-local points of the plan view; each step starts the clocks of
    // the timers it added, as the render thread does right after.
    static int Wx(int x) { return kViewRect.x + x; }
    static int Wy(int y) { return kH - (kViewRect.y + y); }
    void Down(int x, int y, int flags = 0)
    {
        wnd->OnMouseDown(Wx(x), Wy(y), flags);
        wnd->RenderStep();
    }
    void Move(int x, int y, int flags = 0) { wnd->OnMouseMove(Wx(x), Wy(y), flags); }
    void Up(int x, int y)
    {
        wnd->OnMouseUp(Wx(x), Wy(y));
        wnd->RenderStep();
    }
    // Two pointers: the first goes down, then the second joins it.
    void PinchDown(SurfPoint a, SurfPoint b)
    {
        Down(a.x, a.y);
        wnd->OnPinchDown(Wx(a.x), Wy(a.y), Wx(b.x), Wy(b.y));
    }
    void PinchMove(SurfPoint a, SurfPoint b) { wnd->OnPinchMove(Wx(a.x), Wy(a.y), Wx(b.x), Wy(b.y)); }
    void After(int ms)
    {
        clockMs += ms;
        TestClock::SetMs(uint32_t(clockMs));
        wnd->RenderStep();
    }
    // Code 4 records of the view after the surface id and the code: action, surface layout,
    // x, y, plan layout index, entity index.
    std::vector<std::vector<int>> Taps()
    {
        std::vector<std::vector<int>> out;
        for (const SentMessage& s : sent.Of(SessionMsg::kViewState))
            if (s.ints.size() == 8 && s.ints[0] == kViewId && s.ints[1] == 4)
                out.push_back(std::vector<int>(s.ints.begin() + 2, s.ints.end()));
        return out;
    }
    // Code 2 records: layout, pan x, pan y, tilt, rotation, zoom.
    std::vector<std::vector<int>> ViewStates()
    {
        std::vector<std::vector<int>> out;
        for (const SentMessage& s : sent.Of(SessionMsg::kViewState))
            if (s.ints.size() == 8 && s.ints[0] == kViewId && s.ints[1] == 2)
                out.push_back(std::vector<int>(s.ints.begin() + 2, s.ints.end()));
        return out;
    }
    int Highlight(int entity) { return View()->GetLayout(0)->GetEntity(entity)->m_lineHighlight; }
    // A property update of the view with these layouts.
    void SendPlan(PlanLayouts plan, const CKTRect& v = CKTRect(0, 0, 200, 200))
    {
        auto m = RecordMessage(SessionMsg::kProperties, 1);
        m->AddInt32(kViewId);
        AddUpdate(*m, plan, int(plan.size()), v, v);
        Dispatch(std::move(m));
    }
    // An overlay of w x h under the view, bound to entity `entity` of layout 0, placed by
    // `mode` in layout 0; style bits beyond the mode as given.
    CSurfPlanViewOverlay* AddOverlay(int id, int entity, int mode, int w = 20, int h = 20, uint32_t style = 0)
    {
        Dispatch(CreateMessage(kViewId, Widget(id, kSurfPlanOverlay, CKTRect(0, 0, w, h), style | uint32_t(mode) << 16,
                                               [entity](CKTMSG& p) {
                                                   p.AddInt32(0);
                                                   p.AddInt32(entity);
                                               })));
        return dynamic_cast<CSurfPlanViewOverlay*>(wnd->FindById(id));
    }
    // A plan view of 50 x 50 under the root, with these layouts, and its removal.
    void AddView(int id, PlanLayouts plan)
    {
        auto layouts = std::make_shared<PlanLayouts>(std::move(plan));
        Dispatch(CreateMessage(10, Widget(id, kSurfPlanView, CKTRect(200, 200, 50, 50), 0, [layouts](CKTMSG& m) {
            AddUpdate(m, *layouts, int(layouts->size()), CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
        })));
    }
    void RemoveView(int id)
    {
        auto r = RecordMessage(SessionMsg::kRemove, 1);
        r->AddInt32(10);
        r->AddInt32(id);
        Dispatch(std::move(r));
    }
    void Remove(int id)
    {
        auto r = RecordMessage(SessionMsg::kRemove, 1);
        r->AddInt32(kViewId);
        r->AddInt32(id);
        Dispatch(std::move(r));
    }
    // 20185 code 1 sub-code 3: the entity's alpha, over `ms`.
    void FadeEntity(int entity, int alpha, int ms) { ViewState({1, 0, entity, 3, alpha, ms}); }
    // Code 20227 records: surface id, x, y.
    std::vector<std::vector<int>> OverlayReports() 
    {
        std::vector<std::vector<int>> out;
        for (const SentMessage& s : sent.Of(SessionMsg::kOverlayPosition))
            out.push_back(s.ints);
        return out;
    }

    size_t HostileGrowth(PlanLayouts plan);
    // Arcs far above the view, drawn before everything under it, that take `vertices` of
    // their layout's vertex budget between them.
    static void AddArcsTaking(CPlanLayout& l, uint64_t vertices);

    CGLHarness* harness = nullptr;
    SendCatcher sent;
    std::unique_ptr<CMainWnd> wnd;
    int clockMs = 0;
};

using Records = std::vector<std::vector<int>>;

// A layout of point entities at view-local points (plan units of Plan()).
std::unique_ptr<CPlanLayout> Points(std::initializer_list<SurfPoint> at)
{
    auto l = std::make_unique<CPlanLayout>();
    for (SurfPoint p : at)
        static_cast<CPlanLayoutPoint*>(l->CreateEntity(kPlanPoint))->m_anchor =
            PlanPoint{500 + (p.x - 100) * 5, 500 + (p.y - 100) * 5};
    return l;
}

TEST_F(PlanWindow, QuickTapsOverlapsAndLayoutOrder)
{
    ASSERT_NE(nullptr, View());
    // In both squares of layout 0 and in layout 1's: the later square of the earlier layout.
    Down(70, 70);
    After(49);
    EXPECT_TRUE(Taps().empty()) << "not confirmed before 50 ms";
    Up(70, 70);
    EXPECT_EQ(Taps(), (Records{{1, 0, 70, 70, 0, 1}, {0, 0, 70, 70, 0, 1}}));
    // With layout 0 faded out, layout 1 takes the press.
    sent.Clear();
    ViewState({3, 0, 0, 0});
    After(1);
    Down(50, 50);
    Up(50, 50);
    EXPECT_EQ(Taps(), (Records{{1, 0, 50, 50, 1, 0}, {0, 0, 50, 50, 1, 0}}));
    // No drag, so no view-state report.
    After(300);
    EXPECT_TRUE(ViewStates().empty());
}

TEST_F(PlanWindow, ConfirmedTapLightsTheGroupAndAReleaseOutsideSendsTwo)
{
    Down(50, 50);
    After(50);
    EXPECT_EQ(Taps(), (Records{{1, 0, 50, 50, 0, 0}}));
    wnd->RenderStep();
    // The pressed square and every square of its group (0) and kind, however far; not the
    // square of another kind.
    EXPECT_EQ(kPressed, Highlight(0));
    EXPECT_EQ(kPressed, Highlight(1));
    EXPECT_EQ(kPressed, Highlight(3));
    EXPECT_EQ(0, Highlight(2));
    // The confirmed tap ended the gesture: the move does not pan.
    Move(190, 190);
    EXPECT_EQ(0, View()->m_gesturePanX);
    Up(190, 190);
    EXPECT_EQ(Taps(), (Records{{1, 0, 50, 50, 0, 0}, {2, 0, 190, 190, 0, 0}}));
    // The highlights fade out over 250 ms.
    After(125);
    EXPECT_GT(Highlight(0), 0);
    EXPECT_LT(Highlight(0), kPressed);
    After(125);
    wnd->RenderStep();
    for (int e = 0; e < 4; ++e)
        EXPECT_EQ(0, Highlight(e)) << e;
    After(300);
    EXPECT_TRUE(ViewStates().empty());
}

TEST_F(PlanWindow, TapSlopThenOneViewStateAfterTheDrag)
{
    // 10 pixels each way keep the tap and move nothing (y up in the window, down in the view).
    Down(50, 50);
    Move(60, 60);
    Move(40, 40);
    EXPECT_EQ(0, View()->m_gesturePanX);
    EXPECT_EQ(0, View()->m_gesturePanY);
    EXPECT_TRUE(View()->m_tap.pending);
    // 11 drop it and pan by the whole move.
    Move(61, 48);
    EXPECT_FALSE(View()->m_tap.pending);
    EXPECT_EQ(11, View()->m_gesturePanX);
    EXPECT_EQ(-2, View()->m_gesturePanY);
    After(100);
    Up(61, 48);
    EXPECT_TRUE(Taps().empty());
    EXPECT_EQ(11, View()->m_panX);
    EXPECT_EQ(0, View()->m_gesturePanX);
    // One report 250 ms after the release, in 1/1000 pixel.
    After(249);
    EXPECT_TRUE(ViewStates().empty());
    After(1);
    EXPECT_EQ(ViewStates(), (Records{{0, 11000, -2000, 0, 0, 1000}}));
    After(1000);
    EXPECT_EQ(1u, ViewStates().size());

    // Moves within the box of a pending tap: its press and release, no report.
    sent.Clear();
    Down(50, 50);
    Move(55, 45);
    Up(55, 45);
    After(1000);
    EXPECT_EQ(2u, Taps().size());
    EXPECT_TRUE(ViewStates().empty());
}

TEST_F(PlanWindow, ControlDragsTurnAndTiltByTheViewSize)
{
    // Tilt 30 from the controller (duration 0 lands at the next step).
    ViewState({2, 0, 0, 30000, 0, 1000, 0});
    After(1);
    ASSERT_FLOAT_EQ(30, View()->m_tilt);
    const struct {
        int dx, dy;  // view-local pixels
        float rotation, tilt;
    } cases[] = {
        {200, 0, 90, 30},   // the whole width: a quarter turn
        {100, 0, 45, 30},   // half of it
        {-200, 0, -90, 30},
        {0, 200, 0, 90},    // down by the whole height from 30: 90
        {0, -200, 0, 0},    // up: held at 0
        {0, 100, 0, 75},
    };
    for (const auto& c : cases) {
        ViewState({2, 0, 0, 30000, 0, 1000, 0});
        After(1);
        Down(100, 185);
        Move(100 + c.dx, 185 + c.dy, 1);
        EXPECT_FLOAT_EQ(c.rotation, View()->m_planRotation) << c.dx << "," << c.dy;
        EXPECT_FLOAT_EQ(c.tilt, View()->m_tilt) << c.dx << "," << c.dy;
        Up(100 + c.dx, 185 + c.dy);
    }
    // A view twice as wide as high: the turn by the width, the tilt by the height.
    SetViewRect(CKTRect(kViewRect.x, kViewRect.y, 200, 100));
    ViewState({2, 0, 0, 30000, 0, 1000, 0});
    After(1);
    Down(100, 50);
    Move(200, 100, 1);
    EXPECT_FLOAT_EQ(45, View()->m_planRotation);
    EXPECT_FLOAT_EQ(75, View()->m_tilt);
    Up(200, 100);
    // The report of the last drag: tilt and rotation in 1/1000 degree.
    After(250);
    ASSERT_FALSE(ViewStates().empty());
    EXPECT_EQ(ViewStates().back(), (std::vector<int>{0, 0, 0, 75000, 45000, 1000}));
}

TEST_F(PlanWindow, SecondaryDragZoomsWithoutLimitsUntilTheFlagGoes)
{
    Down(100, 185, 2);
    Move(100, 235, 2);
    EXPECT_EQ(1050, View()->m_zoom) << "one per mille per pixel, downward zooming in";
    Move(100, 60000, 2);
    EXPECT_GT(View()->m_zoom, View()->m_zoomMax);
    Move(100, -60000, 2);
    EXPECT_LT(View()->m_zoom, View()->m_zoomMin);
    // A frame at a negative zoom draws and hit-tests safely.
    Frame();
    const int zoom = View()->m_zoom;
    Up(100, -60000);
    After(250);
    ASSERT_EQ(1u, ViewStates().size());
    EXPECT_EQ(zoom, ViewStates()[0][5]);
    // A move without the flag ends the zoom drag (begun at the press) and moves nothing.
    Down(100, 185, 2);
    Move(100, 195, 2);
    EXPECT_EQ(zoom + 10, View()->m_zoom);
    Move(120, 150);
    EXPECT_FALSE(View()->m_gestureActive);
    EXPECT_EQ(0, View()->m_gesturePanX);
    Move(140, 150);
    EXPECT_EQ(0, View()->m_gesturePanX);
    Up(140, 150);
    EXPECT_EQ(zoom + 10, View()->m_zoom);
}

TEST_F(PlanWindow, PinchModes)
{
    ViewState({2, 0, 0, 30000, 0, 1000, 0});
    After(1);
    const struct {
        SurfPoint p1, p2;
        int mode;
    } cases[] = {
        {{50, 185}, {150, 192}, 1},   // the line turned by 4 degrees
        {{50, 173}, {150, 173}, 2},   // both points up by 12
        {{30, 185}, {170, 185}, 4},   // spread apart
        {{52, 185}, {148, 185}, 0},   // too little to decide
    };
    for (const auto& c : cases) {
        ViewState({2, 0, 0, 30000, 0, 1000, 0});
        After(1);
        PinchDown({50, 185}, {150, 185});
        PinchMove(c.p1, c.p2);
        EXPECT_EQ(c.mode, View()->m_gestureMode) << c.p1.x << "," << c.p1.y;
        if (c.mode == 1) {
            EXPECT_NEAR(std::atan2(7.0, 100.0) * 57.29577951308232, View()->m_planRotation, 1e-3);
        } else if (c.mode == 2) {
            EXPECT_FLOAT_EQ(30 - 12 * 90.0f / 200, View()->m_tilt);
        } else {
            EXPECT_EQ(c.mode == 4 ? 1400 : 1000, View()->m_zoom);
        }
        Up(c.p1.x, c.p1.y);
    }
    // Points rising by 12 and 20 (within 14 of each other) over a line too long to turn by 3
    // degrees: a tilt by the middle's rise.
    ViewState({2, 0, 0, 30000, 0, 1000, 0});
    After(1);
    PinchDown({1, 185}, {199, 185});
    PinchMove({1, 173}, {199, 165});
    EXPECT_EQ(2, View()->m_gestureMode);
    EXPECT_FLOAT_EQ(30 - 16 * 90.0f / 200, View()->m_tilt);
    Up(1, 173);
    // A decided turn still pans and zooms at later events.
    ViewState({2, 0, 0, 0, 0, 1000, 0});
    After(1);
    PinchDown({50, 185}, {150, 185});
    PinchMove({50, 185}, {150, 192});
    PinchMove({25, 185}, {175, 192});
    EXPECT_EQ(1, View()->m_gestureMode);
    EXPECT_EQ(1500, View()->m_zoom);
    Up(25, 185);
}

TEST_F(PlanWindow, PinchZoomLimitsAndAShortPinch)
{
    PinchDown({90, 185}, {110, 185});
    PinchMove({-300, 185}, {500, 185});
    EXPECT_EQ(View()->m_zoomMax, View()->m_zoom);
    PinchMove({99, 185}, {101, 185});
    EXPECT_EQ(250, View()->m_zoom) << "the plan view's minimum";
    Up(99, 185);
    // Start points under 10 pixels apart only turn the plan.
    ViewState({2, 0, 0, 0, 0, 1000, 0});
    After(1);
    PinchDown({100, 185}, {105, 185});
    PinchMove({100, 185}, {100, 175});
    EXPECT_EQ(1, View()->m_gestureMode);
    EXPECT_NEAR(-90, View()->m_planRotation, 1e-3);
    EXPECT_EQ(1000, View()->m_zoom);
    EXPECT_EQ(0, View()->m_gesturePanX);
    Up(100, 185);
}

TEST_F(PlanWindow, UpdateBetweenPressAndConfirmationSendsNothing)
{
    Down(50, 50);
    auto m = RecordMessage(SessionMsg::kProperties, 1);
    m->AddInt32(kViewId);
    PlanLayouts plan = TestPlan();
    AddUpdate(*m, plan, 2, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
    Dispatch(std::move(m));
    EXPECT_EQ(0, wnd->GetTimerCount()) << "the update dropped the tap";
    After(100);
    Up(50, 50);
    EXPECT_TRUE(Taps().empty());
    // A pending tap of a view the controller removes: the timer goes with it.
    Frame();
    Down(50, 50);
    auto r = RecordMessage(SessionMsg::kRemove, 1);
    r->AddInt32(10);
    r->AddInt32(kViewId);
    Dispatch(std::move(r));
    EXPECT_EQ(0, wnd->GetTimerCount());
    After(100);
    Up(50, 50);
    Frame();
    EXPECT_EQ(0, wnd->GetGarbageCount());
    EXPECT_TRUE(Taps().empty());
}

TEST_F(PlanWindow, DragsAtWidthAndHeightZeroKeepTheAngles)
{
    ViewState({2, 0, 0, 30000, 0, 1000, 0});
    After(1);
    Down(100, 185);
    SetViewRect(CKTRect(kViewRect.x, kViewRect.y, 0, 0));
    Move(150, 250, 1);
    EXPECT_EQ(0, View()->m_planRotation);
    EXPECT_EQ(30, View()->m_tilt);
    Move(150, 250);
    EXPECT_EQ(50, View()->m_gesturePanX);
    Up(150, 250);
    Frame();
    // A tilting pinch at height 0.
    SetViewRect(kViewRect);
    Frame();
    PinchDown({50, 185}, {150, 185});
    SetViewRect(CKTRect(kViewRect.x, kViewRect.y, 200, 0));
    PinchMove({50, 173}, {150, 173});
    EXPECT_EQ(2, View()->m_gestureMode);
    EXPECT_EQ(30, View()->m_tilt);
    Up(50, 173);
    Frame();
}

TEST_F(PlanWindow, LabelsFollowTheirEntityAndFadeWithTheLayout)
{
    // A point in the middle of a storey of its own, and a label bound to it.
    auto l = std::make_unique<CPlanLayout>();
    auto* pt = static_cast<CPlanLayoutPoint*>(l->CreateEntity(kPlanPoint));
    ASSERT_NE(nullptr, pt);
    pt->m_anchor = PlanPoint{500, 250};  // view-local (100, 50)
    auto m = RecordMessage(SessionMsg::kProperties, 1);
    m->AddInt32(kViewId);
    PlanLayouts plan = One(std::move(l));
    AddUpdate(*m, plan, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
    Dispatch(std::move(m));
    auto label = [](int entity) {
        return Widget(30 + entity, kSurfPlanLabel, CKTRect(), 0, [entity](CKTMSG& p) {
            p.AddInt32(0);
            p.AddInt32(entity);
            p.AddString("Hall");
            p.AddColor24(0xffffff);
            p.AddByte(16);
            p.AddByte(0);
            p.AddByte(0);
            p.AddByte(1);
            p.AddByte(0);  // outline
            p.AddByte(0);
            p.AddByte(0);  // margin
            p.AddColor24(0);
        });
    };
    Dispatch(CreateMessage(kViewId, label(0)));
    Dispatch(CreateMessage(kViewId, label(5)));  // no such entity: unbound
    Frame();
    Frame();
    CSurf* bound = wnd->FindById(30);
    ASSERT_NE(nullptr, bound);
    const CKTRect r = bound->GetRect(0);
    ASSERT_GT(r.dx, 10) << "measured";
    ASSERT_GT(r.dy, 5);
    // Centred on the point's screen point, which is view-local (100, 50) give or take the
    // projection's rounding.
    CScreenCoordinateProvider* provider = View()->GetCoordinateProvider(0, 0);
    ASSERT_NE(nullptr, provider);
    const int64_t packed = provider->GetScreenPoint();
    const int px = int32_t(uint32_t(uint64_t(packed))), py = int32_t(uint32_t(uint64_t(packed) >> 32));
    EXPECT_NEAR(100, px, 1);
    EXPECT_NEAR(50, py, 1);
    EXPECT_EQ(px - r.dx / 2, r.x);
    EXPECT_EQ(py - r.dy / 2, r.y);
    // White strokes inside the label's window rectangle, nothing around it.
    auto whiteIn = [&](int x0, int y0, int w, int h) {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                n += (harness->Pixel(x, y) & 0xffffff) == 0xffffff ||
                     ((harness->Pixel(x, y) & 0xff) > 0xc0 && ((harness->Pixel(x, y) >> 8) & 0xff) > 0xc0);
        return n;
    };
    const int wx = kViewRect.x + r.x, wy = kViewRect.y + r.y;
    EXPECT_GT(whiteIn(wx, wy, r.dx, r.dy), 10);
    EXPECT_EQ(0, whiteIn(kViewRect.x, kViewRect.y, kViewRect.dx, wy - kViewRect.y - 1));
    EXPECT_EQ(wnd->FindById(35)->GetRect(0), CKTRect()) << "the unbound label stays unmeasured";
    // The point fades out, then the storey: so does the label.
    FadeEntity(0, 0, 0);
    After(1);
    Frame();
    EXPECT_EQ(0, whiteIn(wx, wy, r.dx, r.dy));
    FadeEntity(0, 255, 0);
    After(1);
    Frame();
    EXPECT_GT(whiteIn(wx, wy, r.dx, r.dy), 10);
    ViewState({3, 0, 0, 0});
    After(1);
    Frame();
    EXPECT_EQ(0, whiteIn(wx, wy, r.dx, r.dy));
}

TEST_F(PlanWindow, AFloorDrawnAfterAWallItLiesBehindLeavesTheWall)
{
    const int red = 0x0000ff, blue = 0xff0000;
    auto send = [&](bool withFloor) {
        auto l = std::make_unique<CPlanLayout>();
        l->m_height = 400;
        auto wall = MakeWall(PlanPoint{200, 500}, {{800, 0}});
        wall->m_lineColour = wall->m_fillColour = red;
        l->AddEntity(wall.release());
        if (withFloor) {
            // Over the whole plan: its bottom edge lies below the wall's, so it sorts after it.
            auto floor = PlanSquare(CKTRect(0, 0, 1000, 1000), 0, 1);
            floor->m_lineColour = floor->m_fillColour = blue;
            l->AddEntity(floor.release());
        }
        auto m = RecordMessage(SessionMsg::kProperties, 1);
        m->AddInt32(kViewId);
        PlanLayouts plan = One(std::move(l));
        AddUpdate(*m, plan, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
        Dispatch(std::move(m));
        Frame();
    };
    ViewState({2, 0, 0, 60000, 0, 1000, 0});
    After(1);
    send(false);
    std::vector<std::pair<int, uint32_t>> wall;
    for (int y = kViewRect.y; y < kViewRect.y + kViewRect.dy; ++y)
        for (int x = kViewRect.x; x < kViewRect.x + kViewRect.dx; ++x)
            if (const uint32_t px = harness->Pixel(x, y) & 0xffffff; px != 0x202020)
                wall.push_back({y * kW + x, px});
    ASSERT_GT(wall.size(), 500u) << "the wall stands up at tilt 60";
    send(true);
    const std::vector<CPlanLayoutEntity*>& order = View()->GetLayout(0)->GetDrawOrder();
    ASSERT_EQ(2u, order.size());
    ASSERT_EQ(kPlanPolygon, order.back()->m_type) << "the floor is drawn last";
    size_t kept = 0;
    for (const auto& w : wall)
        kept += (harness->Pixel(w.first % kW, w.first / kW) & 0xffffff) == w.second;
    EXPECT_GE(kept * 100, wall.size() * 98) << kept << " of " << wall.size() << " wall pixels kept";
    int floor = 0;
    for (int y = kViewRect.y; y < kViewRect.y + kViewRect.dy; ++y)
        for (int x = kViewRect.x; x < kViewRect.x + kViewRect.dx; ++x)
            floor += (harness->Pixel(x, y) & 0xffffff) == uint32_t(blue);
    EXPECT_GT(floor, 2000) << "the floor is drawn around the wall";
}

// With fewer than two overlays the centre is the middle of the view itself, in the view's own
// frame like the anchors (the view stands at (16, 24) in its parent). Modes 6, 7 and 8.
TEST_F(PlanWindow, OneOverlayIsPlacedAboutTheMiddleOfTheView)
{
    const int w = 20, h = 10;
    const struct {
        SurfPoint anchor;
        int mode;
        const char* side;
    } cases[] = {
        {{112, 100}, 7, "right"},  {{88, 100}, 7, "left"},  {{100, 112}, 7, "bottom"},
        {{100, 88}, 7, "top"},     {{100, 112}, 6, "bottom"}, {{100, 88}, 6, "top"},
        {{125, 100}, 8, "pushed"},    {{100, 60}, 16, "on it"},  {{195, 60}, 16, "in from the right"},
        {{100, 196}, 16, "in from the bottom"},
    };
    int id = 60;
    for (const auto& c : cases) {
        SendPlan(One(Points({c.anchor})));
        CSurfPlanViewOverlay* o = AddOverlay(++id, 0, c.mode, w, h);
        ASSERT_NE(nullptr, o);
        Frame();
        const SurfPoint a = o->m_anchor;
        ASSERT_NEAR(c.anchor.x, a.x, 3);  // the perspective moves points off the middle a little
        ASSERT_NEAR(c.anchor.y, a.y, 3);
        CKTRect want;
        const std::string side = c.side;
        if (side == "right")
            want = CKTRect(200 - w - 1, a.y - h / 2, w, h);
        else if (side == "left")
            want = CKTRect(0, a.y - h / 2, w, h);
        else if (side == "bottom")
            want = CKTRect(a.x - w / 2, 200 - h - 1, w, h);
        else if (side == "top")
            want = CKTRect(a.x - w / 2, 0, w, h);
        else if (side == "pushed")  // from the middle (100, 100) outward by (w + h) / 2
            want = CKTRect(a.x - w / 2 + (w + h) / 2, a.y - h / 2, w, h);
        else if (side == "on it")
            want = CKTRect(a.x - w / 2, a.y - h / 2, w, h);
        else if (side == "in from the right")
            want = CKTRect(200 - w, a.y - h / 2, w, h);
        else
            want = CKTRect(a.x - w / 2, 200 - h, w, h);
        EXPECT_EQ(want, o->GetRect(0)) << c.side << " mode " << c.mode << " at " << a.x << "," << a.y;
        Remove(id);
        Frame();
    }
}

// Mode 6 picks the top or the bottom edge by the anchor's y against the overlays' mean,
// whichever side its x lies on.
TEST_F(PlanWindow, Mode6ChoosesTheEdgeByY)
{
    SendPlan(One(Points({{60, 130}, {140, 70}})));
    CSurfPlanViewOverlay* low = AddOverlay(61, 0, 6);
    CSurfPlanViewOverlay* high = AddOverlay(62, 1, 6);
    Frame();
    EXPECT_EQ(200 - 20 - 1, low->GetRect(0).y) << "below the mean (100, 100): the bottom edge";
    EXPECT_NEAR(60 - 10, low->GetRect(0).x, 1);
    EXPECT_EQ(0, high->GetRect(0).y) << "above it: the top edge";
    EXPECT_NEAR(140 - 10, high->GetRect(0).x, 1);
}

// The first placement jumps; a later one follows the new place (curve 4: each step covers its
// time over 200 ms of the distance left, so the 500 ms it is given do not show).
TEST_F(PlanWindow, AnOverlayFollowsItsNewPlace)
{
    SendPlan(One(Points({{100, 60}})));
    CSurfPlanViewOverlay* o = AddOverlay(61, 0, 1);
    Frame();
    const CKTRect first = o->GetRect(0);
    ASSERT_EQ(200 - 20 - 1, first.x);
    EXPECT_FALSE(o->HasAnimations());
    // A narrower view rectangle: the right edge moves in by 50.
    ViewState({5, 0, 0, 0, 150, 200});
    Frame();
    EXPECT_EQ(first, o->GetRect(0)) << "no jump";
    After(20);
    EXPECT_EQ(first.x - 5, o->GetRect(0).x) << "a tenth of 50";
    After(20);
    EXPECT_EQ(first.x - 9, o->GetRect(0).x) << "a tenth of 45";
    After(200);
    EXPECT_EQ(CKTRect(first.x - 50, first.y, 20, 20), o->GetRect(0));
    After(20);
    EXPECT_FALSE(o->HasAnimations());
}

// On an edge an overlay takes its height times its entity's alpha: three at one anchor with
// alphas 255, 128 and 0 take 20, 10 and 0 pixels, a pixel apart.
TEST_F(PlanWindow, SideOverlaysTakeTheirSizeTimesTheAnchorAlpha)
{
    SendPlan(One(Points({{100, 100}, {100, 100}, {100, 100}})));
    FadeEntity(1, 128, 0);
    FadeEntity(2, 0, 0);
    After(1);
    CSurfPlanViewOverlay* o[3];
    for (int i = 0; i < 3; ++i)
        o[i] = AddOverlay(61 + i, i, 2);
    Frame();
    const int y = o[1]->m_anchor.y;  // all three share it
    ASSERT_NEAR(100, y, 1);
    EXPECT_EQ(CKTRect(0, y - 21 - 10, 20, 20), o[0]->GetRect(0));
    EXPECT_EQ(CKTRect(0, y - 10, 20, 20), o[1]->GetRect(0));
    EXPECT_EQ(CKTRect(0, y + 10 + 1 - 10, 20, 20), o[2]->GetRect(0));
    // Every step of a point's fade places the overlays again, also where the layout is not
    // sorted again (from 200 down): at 100 the first takes 7 pixels.
    FadeEntity(0, 200, 0);
    After(1);
    Frame();
    EXPECT_EQ(CKTRect(0, y - 16 - 10, 20, 20), o[0]->m_target);
    FadeEntity(0, 0, 100);
    After(50);
    Frame();
    ASSERT_EQ(100, View()->GetLayout(0)->GetEntity(0)->m_alpha);
    EXPECT_EQ(CKTRect(0, y - 8 - 10, 20, 20), o[0]->m_target);
    EXPECT_EQ(CKTRect(0, y + 10 + 1 - 10, 20, 20), o[2]->m_target);
}

// Mode 5 stacks the left edge from its top, each overlay taking its size times its alpha.
TEST_F(PlanWindow, Mode5StacksFromTheTopOfTheEdge)
{
    SendPlan(One(Points({{100, 150}, {100, 120}, {100, 90}})));
    FadeEntity(1, 128, 0);
    After(1);
    CSurfPlanViewOverlay* o[3];
    for (int i = 0; i < 3; ++i)
        o[i] = AddOverlay(61 + i, i, 5);
    Frame();
    // By anchor y: the third (20 high at 255), the second (10 at 128), the first (20).
    EXPECT_EQ(CKTRect(0, 10 - 10, 20, 20), o[2]->GetRect(0));
    EXPECT_EQ(CKTRect(0, 20 + 5 - 10, 20, 20), o[1]->GetRect(0));
    EXPECT_EQ(CKTRect(0, 30 + 10 - 10, 20, 20), o[0]->GetRect(0));
}

// A reporting overlay sends 20227 with its anchor as a main-window point once per change, when
// a view animation ends: the anchor is the one of the last frame.
TEST_F(PlanWindow, OverlayReportsItsAnchorOncePerChange)
{
    SendPlan(One(Points({{100, 60}})));
    CSurfPlanViewOverlay* o = AddOverlay(61, 0, 9, 20, 20, kPlanOverlayReport);
    Frame();
    const SurfPoint a = o->m_anchor;
    ViewState({2, 0, 0, 0, 0, 1001, 0});
    After(1);
    EXPECT_EQ(OverlayReports(), (Records{{61, kViewRect.x + a.x, kViewRect.y + a.y}}));
    // Panned by 20 pixels but not drawn yet: the anchor has not changed.
    ViewState({2, 20000, 0, 0, 0, 1002, 0});
    After(1);
    EXPECT_EQ(1u, OverlayReports().size());
    Frame();
    ViewState({2, 20000, 0, 0, 0, 1003, 0});
    After(1);
    const Records reports = OverlayReports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ((std::vector<int>{61, kViewRect.x + o->m_anchor.x, kViewRect.y + o->m_anchor.y}), reports[1]);
    EXPECT_NEAR(a.x + 20, o->m_anchor.x, 1);
}

// Jog mode 1 tilts from the tilt in tenths of a degree, mode 2 turns from the rotation.
TEST_F(PlanWindow, JogsStartFromTheViewsAngles)
{
    ViewState({2, 0, 0, 30000, 40000, 1000, 0});
    After(1);
    auto jog = [&](int mode, int speed) {
        auto m = RecordMessage(SessionMsg::kJog, 1);
        m->AddInt32(kViewId);
        for (int v : {mode, 0, 0, speed, 0})
            m->AddInt32(v);
        Dispatch(std::move(m));
    };
    jog(1, 100);
    After(500);
    EXPECT_FLOAT_EQ(25, View()->m_tilt) << "300 less 50 tenths";
    EXPECT_FLOAT_EQ(40, View()->m_planRotation);
    jog(1, 0);
    After(500);
    EXPECT_FLOAT_EQ(25, View()->m_tilt) << "speed 0 stops it";
    jog(2, 200);
    After(500);
    EXPECT_FLOAT_EQ(30, View()->m_planRotation) << "400 less 100 tenths";
    EXPECT_FLOAT_EQ(25, View()->m_tilt);
}

// An entity fade re-sorts its layout when it leaves 255 or 0 and when it ends, so the more
// opaque entity is drawn first again.
TEST_F(PlanWindow, AnEntityFadeResortsItsLayoutWhenItEnds)
{
    SendPlan(One(Squares({Plan(40, 40, 60, 60), Plan(60, 60, 60, 60)})));
    FadeEntity(0, 100, 0);
    FadeEntity(1, 150, 0);
    After(1);
    Frame();
    CPlanLayout* l = View()->GetLayout(0);
    ASSERT_EQ(l->GetEntity(1), l->GetDrawOrder()[0]) << "alpha 150 before 100";
    FadeEntity(0, 200, 100);
    After(50);
    Frame();
    EXPECT_EQ(l->GetEntity(1), l->GetDrawOrder()[0]) << "no sort on the way from 100";
    After(50);
    Frame();
    EXPECT_EQ(200, l->GetEntity(0)->m_alpha);
    EXPECT_EQ(l->GetEntity(0), l->GetDrawOrder()[0]) << "sorted at the end: 200 before 150";
    // From 0 the first step sorts: at 100 on the way up it goes before 50.
    FadeEntity(0, 0, 0);
    FadeEntity(1, 50, 0);
    After(1);
    Frame();
    ASSERT_EQ(l->GetEntity(1), l->GetDrawOrder()[0]);
    FadeEntity(0, 200, 100);
    After(50);
    Frame();
    EXPECT_EQ(l->GetEntity(0), l->GetDrawOrder()[0]) << "sorted as it left 0";
}

// Code 3 fades the layout it names; a storey at alpha 1 is still drawn, so its anchors follow.
TEST_F(PlanWindow, LayoutFadesByIndexAndAStoreyAtAlpha1StillDraws)
{
    PlanLayouts plan;
    plan.push_back(Squares({Plan(40, 40, 60, 60)}));
    plan.push_back(Points({{100, 60}}));
    SendPlan(std::move(plan));
    ViewState({3, 1, 1, 0});
    After(1);
    EXPECT_EQ(255, View()->GetLayoutAlpha(0));
    EXPECT_EQ(1, View()->GetLayoutAlpha(1));
    Frame();
    CScreenCoordinateProvider* p = View()->GetCoordinateProvider(1, 0);
    ASSERT_NE(nullptr, p);
    const int x0 = int32_t(uint32_t(uint64_t(p->GetScreenPoint())));
    ViewState({2, 30000, 0, 0, 0, 1000, 0});
    After(1);
    Frame();
    EXPECT_NEAR(x0 + 30, int32_t(uint32_t(uint64_t(p->GetScreenPoint()))), 1);
}

// A tilting pinch changes the tilt but reports nothing; a zooming one reports once.
TEST_F(PlanWindow, APinchTiltSendsNoViewState)
{
    ViewState({2, 0, 0, 30000, 0, 1000, 0});
    After(1);
    PinchDown({50, 185}, {150, 185});
    PinchMove({50, 173}, {150, 173});
    ASSERT_EQ(2, View()->m_gestureMode);
    EXPECT_FLOAT_EQ(30 - 12 * 90.0f / 200, View()->m_tilt);
    Up(50, 173);
    After(300);
    EXPECT_TRUE(ViewStates().empty());
    PinchDown({50, 185}, {150, 185});
    PinchMove({30, 185}, {170, 185});
    ASSERT_EQ(4, View()->m_gestureMode);
    Up(30, 185);
    After(300);
    EXPECT_EQ(1u, ViewStates().size());
}

// The pinch pans so that the plan point under the pinch's middle stays under it: the offset
// from the view's middle scaled by the zoom change, plus the middle's travel.
TEST_F(PlanWindow, PinchZoomPansAboutThePinch)
{
    const struct {
        SurfPoint s1, s2, p1, p2;
        int zoom, panX, panY;
    } cases[] = {
        {{20, 150}, {100, 150}, {0, 150}, {140, 150}, 1750, 40, -37},
        {{20, 40}, {20, 140}, {20, 20}, {20, 180}, 1600, 48, 16},
        {{50, 185}, {150, 185}, {30, 185}, {170, 185}, 1400, 0, -34},
    };
    for (const auto& c : cases) {
        ViewState({2, 0, 0, 0, 0, 1000, 0});
        After(1);
        PinchDown(c.s1, c.s2);
        PinchMove(c.p1, c.p2);
        EXPECT_EQ(4, View()->m_gestureMode);
        EXPECT_EQ(c.zoom, View()->m_zoom);
        EXPECT_EQ(c.panX, View()->m_gesturePanX) << c.s1.x << "," << c.s1.y;
        EXPECT_EQ(c.panY, View()->m_gesturePanY) << c.s1.x << "," << c.s1.y;
        Up(c.p1.x, c.p1.y);
        EXPECT_EQ(c.panX, View()->m_panX) << "the release keeps it";
        EXPECT_EQ(c.panY, View()->m_panY);
    }
}

// The most a hostile update and its first frame may add to the process (about 110 MB here,
// most of it the software rasterizer's). The sanitizers keep shadow memory beside every byte
// and hold freed blocks back, so their trees allow more (they measure about 200 and 380 MB).
#if defined(__SANITIZE_THREAD__)
constexpr size_t kHostileMemory = 700u << 20;
#elif defined(__SANITIZE_ADDRESS__)
constexpr size_t kHostileMemory = 400u << 20;
#else
constexpr size_t kHostileMemory = 200u << 20;
#endif

// A property update of these layouts, dispatched and drawn: what it and its first frame add to
// the process.
size_t PlanWindow::HostileGrowth(PlanLayouts plan)
{
    auto m = RecordMessage(SessionMsg::kProperties, 1);
    m->AddInt32(kViewId);
    AddUpdate(*m, plan, int(plan.size()), CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
    plan.clear();
    EXPECT_LE(uint32_t(m->GetLength()), CKTMSG::kMaxPayload);
    EXPECT_GT(m->GetLength(), 990000);
    const bool peak = ResetPeakMemory();
    const size_t before = StatusBytes("VmRSS:");
    Dispatch(std::move(m));
    Frame();
    const size_t after = StatusBytes(peak ? "VmHWM:" : "VmRSS:");
    EXPECT_GT(before, 0u);
    return after - std::min(after, before);
}

// A 1 MB update of one opening and some 2,900 plain walls running over it would give every
// plain wall its 65,536 joins (194 M in all) and their side faces tens of gigabytes: the
// update builds the first million joins, the layout the wall faces that fit its vertex
// budget, and what was built is drawn at every frame. 1 MB of arcs that walk nine turns
// (48 M points in all) tessellates the arcs that fit the vertex budget and no others. (The
// times are in bench/ui.)
TEST_F(PlanWindow, AHostileMegabyteUpdateStaysWithinItsBudgets)
{
    const size_t room = CKTMSG::kMaxPayload - 4 - 1 - 2 * 16;  // id, count, view rectangles
    {
        PlanLayouts plan;
        plan.push_back(std::make_unique<CPlanLayout>());
        AddHostileWalls(*plan[0], HostileWallsFitting(room));
        const size_t growth = HostileGrowth(std::move(plan));
        EXPECT_LT(growth, kHostileMemory) << "walls: " << growth / (1 << 20) << " MB";
    }
    CPlanLayout* l = View()->GetLayout(0);
    ASSERT_NE(nullptr, l);
    ASSERT_GT(l->GetCount(), 2900);
    size_t joins = 0, built = 0, unbuilt = 0;
    std::vector<int> buffers;
    for (int i = 0; i < l->GetCount(); ++i) {
        auto* w = static_cast<CPlanLayoutOrthoWall*>(l->GetEntity(i));
        joins += w->GetJoins().size();
        built += size_t(w->m_sideVertexCount) + (w->m_topBuffer != -1 ? 6 * w->GetSteps().size() : 0);
        unbuilt += (w->m_sideBuffer == -1) + (w->m_topBuffer == -1);
        buffers.push_back(w->m_sideBuffer);
        buffers.push_back(w->m_topBuffer);
    }
    EXPECT_EQ(kPlanJoinBudget, joins) << "spent in message order, then nothing";
    EXPECT_EQ(CPlanLayoutOrthoWall::kMaxJoins,
              static_cast<CPlanLayoutOrthoWall*>(l->GetEntity(1))->GetJoins().size()) << "the first plain wall";
    EXPECT_TRUE(static_cast<CPlanLayoutOrthoWall*>(l->GetEntity(l->GetCount() - 1))->GetJoins().empty());
    EXPECT_LE(built, kPlanVertexBudget);
    EXPECT_EQ(kPlanVertexBudget - built, l->m_vertexBudget.Left());
    EXPECT_GT(built, kPlanVertexBudget * 9 / 10) << "what fits is built";
    EXPECT_GT(unbuilt, 2000u) << "what does not is not";
    // The next frame draws what was built and builds nothing more.
    Frame();
    for (int i = 0; i < l->GetCount(); ++i) {
        auto* w = static_cast<CPlanLayoutOrthoWall*>(l->GetEntity(i));
        EXPECT_EQ(buffers[2 * size_t(i)], w->m_sideBuffer) << i;
        EXPECT_EQ(buffers[2 * size_t(i) + 1], w->m_topBuffer) << i;
    }
    EXPECT_EQ(kPlanVertexBudget - built, l->m_vertexBudget.Left());

    {
        PlanLayouts plan;
        plan.push_back(std::make_unique<CPlanLayout>());
        AddHostileArcs(*plan[0], HostileArcsFitting(room));
        const size_t growth = HostileGrowth(std::move(plan));
        EXPECT_LT(growth, kHostileMemory) << "arcs: " << growth / (1 << 20) << " MB";
    }
    l = View()->GetLayout(0);
    ASSERT_NE(nullptr, l);
    ASSERT_GT(l->GetCount(), 14000);
    CPlanLayout one;
    AddHostileArcs(one, 1);
    auto* twin = static_cast<CPlanLayoutArc*>(one.GetEntity(0));
    const uint64_t each = twin->Points().size() + 1;  // and the closing vertex
    ASSERT_EQ(3243u, each);
    std::vector<int> arcs;
    for (int i = 0; i < l->GetCount(); ++i)
        arcs.push_back(static_cast<CPlanLayoutArc*>(l->GetEntity(i))->m_vertexBuffer);
    const size_t fans = size_t(std::count_if(arcs.begin(), arcs.end(), [](int b) { return b != -1; }));
    // Each arc's box covers the window: the frame draws the topmost that fit its fill, and of
    // those as many as fit the vertex budget are built.
    const size_t drawn = size_t(l->GetCount()) - size_t(wnd->m_lastFrameSkipped);
    EXPECT_GT(wnd->m_lastFrameSkipped, 0);
    EXPECT_EQ(std::min<size_t>(kPlanVertexBudget / each, drawn), fans) << "as many as fit";
    EXPECT_EQ(kPlanVertexBudget - fans * each, l->m_vertexBudget.Left());
    Frame();
    for (int i = 0; i < l->GetCount(); ++i)
        ASSERT_EQ(arcs[size_t(i)], static_cast<CPlanLayoutArc*>(l->GetEntity(i))->m_vertexBuffer) << i;
    EXPECT_EQ(kPlanVertexBudget - fans * each, l->m_vertexBudget.Left());
}

void PlanWindow::AddArcsTaking(CPlanLayout& l, uint64_t vertices)
{
    while (vertices > 0) {
        ASSERT_GE(vertices, 4u) << "the least an arc takes";
        auto* a = static_cast<CPlanLayoutArc*>(l.CreateEntity(kPlanArc));
        a->m_centre = PlanPoint{500, -5000};
        a->m_radius = 1000;  // 1-degree steps: the centre, the walk and the end point
        a->m_endAngle = int(vertices <= 363 ? vertices - 3 : std::min<uint64_t>(360, vertices - 7));
        CPlanLayoutArc twin;
        twin.m_centre = a->m_centre;
        twin.m_radius = a->m_radius;
        twin.m_endAngle = a->m_endAngle;
        const uint64_t taken = twin.Points().size() + 1;
        ASSERT_LE(taken, vertices);
        vertices -= taken;
    }
}

// A fill past its layout's vertex budget is not built: with 10 vertices left a square takes
// its outline's 5 and shows it unfilled, with 11 its fill too. A fill that fails gives its
// vertices back: a square the wrong way round (drawn first) leaves them to the one after it.
TEST_F(PlanWindow, FillsWithinTheLayoutsVertexBudget)
{
    const uint32_t green = 0x00ff00, red = 0x0000ff;
    const struct {
        const char* what;
        bool reversedFirst;
        uint64_t left;  // of the layout's budget, once the rest is spent
        bool filled;
    } cases[] = {
        {"one vertex short of the fill", false, 10, false},
        {"outline and fill", false, 11, true},
        {"after a failed fill", true, 16, true},
    };
    // Window pixels of view-local points.
    auto at = [&](int x, int y) { return harness->Pixel(kViewRect.x + x, kViewRect.y + y) & 0xffffff; };
    for (const auto& c : cases) {
        auto l = std::make_unique<CPlanLayout>();
        if (c.reversedFirst) {
            auto back = PlanSquare(Plan(20, 20, 30, 30), 0, 1);
            auto reversed = MakePolygon(std::vector<PlanPoint>(back->GetPoints().rbegin(), back->GetPoints().rend()));
            reversed->m_kind = 1;
            l->AddEntity(reversed.release());
        }
        auto square = PlanSquare(Plan(60, 60, 80, 80), 0, 1);
        square->m_lineColour = int(green);
        square->m_fillColour = int(red);
        l->AddEntity(square.release());
        SendPlan(One(std::move(l)));
        // What other entities would have built: a frame draws fewer vertices than a layout may
        // build.
        View()->GetLayout(0)->m_vertexBudget.Spend(kPlanVertexBudget - c.left);
        Frame();
        Frame();
        EXPECT_EQ(c.filled ? red : 0x202020u, at(100, 100)) << c.what;
        EXPECT_EQ(c.filled ? red : 0x202020u, at(70, 125)) << c.what;
        int outline = 0;
        for (int x = 56; x <= 64; ++x)
            outline += at(x, 100) == green;
        EXPECT_GT(outline, 0) << c.what << ": the outline is drawn";
        EXPECT_EQ(c.filled ? 0u : c.left - 5, View()->GetLayout(0)->m_vertexBudget.Left()) << c.what;
    }
}

// Four curved rooms of the most points a polygon holds (half rings of 2,047 points, 11 M
// triangulation tests each): one update fills them all.
TEST_F(PlanWindow, FourPolygonsAtThePointLimitAreAllFilled)
{
    ViewState({2, 0, 0, 0, 0, 200, 0});  // zoom 200: 25 plan units a pixel
    After(1);
    const uint32_t fills[4] = {0x0000ff, 0x00ff00, 0xff0000, 0x00ffff};
    auto l = std::make_unique<CPlanLayout>();
    for (int i = 0; i < 4; ++i) {
        auto p = MakePolygon(HalfRingShape(int(kPlanMaxPoints), 1000, 600));
        ASSERT_EQ(int(kPlanMaxPoints), p->GetPointCount());
        p->Offset(i % 2 ? 1750 : -750, i / 2 ? 1750 : -750);  // middles at view-local 50 and 150
        p->m_kind = 1;
        p->m_lineColour = 0xffffff;
        p->m_fillColour = int(fills[i]);
        l->AddEntity(p.release());
    }
    SendPlan(One(std::move(l)));
    Frame();
    for (int i = 0; i < 4; ++i) {
        // The middle of the band (800 units below the ring's centre, 32 pixels).
        const int x = kViewRect.x + (i % 2 ? 150 : 50), y = kViewRect.y + (i / 2 ? 150 : 50) + 32;
        EXPECT_EQ(fills[i], harness->Pixel(x, y) & 0xffffff) << "room " << i;
    }
}

// A spiral whose fill would take far more triangulation tests than the update holds, drawn
// first, then the largest round room: the spiral spends what one triangulation may and is
// left as its outline; the rest of the update's budget fills the room.
TEST_F(PlanWindow, AHostileSpiralLeavesTheRoomAfterItFilled)
{
    ViewState({2, 0, 0, 0, 0, 5000, 0});  // zoom 5000: one plan unit a pixel, plan 400..600 in view
    After(1);
    const uint32_t line = 0xffffff, spiralFill = 0x0000ff, roomFill = 0x00ff00;
    auto at = [&](int x, int y) { return harness->Pixel(kViewRect.x + x, kViewRect.y + y) & 0xffffff; };
    auto l = std::make_unique<CPlanLayout>();
    // The spiral's outermost run along its bottom (a 12-unit band) lies over view rows 64..76;
    // its bottom is above the room's, so it is drawn, and triangulated, first.
    const std::vector<PlanPoint> shape = SpiralShape(1022);
    ASSERT_LE(shape.size(), kPlanMaxPoints);
    auto spiral = MakePolygon(shape);
    const int32_t size = spiral->GetBounds().GetBottom() - 6;
    spiral->Offset(450, 470 - size);
    spiral->m_kind = 1;
    spiral->m_lineColour = int(line);
    spiral->m_fillColour = int(spiralFill);
    l->AddEntity(spiral.release());
    // A circle of radius 10^6 whose top touches view row 120.
    auto room = MakePolygon(ConvexShape(int(kPlanMaxPoints)));
    room->Offset(500, 1000000 + 520);
    room->m_kind = 1;
    room->m_lineColour = int(line);
    room->m_fillColour = int(roomFill);
    l->AddEntity(room.release());
    SendPlan(One(std::move(l)));
    Frame();
    for (int x : {30, 100, 170})
        EXPECT_EQ(roomFill, at(x, 160)) << "the room at " << x;
    EXPECT_EQ(0x202020u, at(120, 70)) << "the spiral's band is not filled";
    int outline = 0;
    for (int y = 60; y <= 68; ++y)
        outline += at(120, y) == line;
    EXPECT_GT(outline, 0) << "the spiral's outline is drawn";
    const CPlanLayout* shown = View()->GetLayout(0);
    ASSERT_EQ(2, shown->GetCount());
    EXPECT_EQ(nullptr, static_cast<CPlanLayoutPolygon*>(shown->GetEntity(0))->Triangles());
    EXPECT_NE(nullptr, static_cast<CPlanLayoutPolygon*>(shown->GetEntity(1))->Triangles());
}

// The images of one update share their pictures: 100 images and 100 image-filled polygons
// naming one cached picture hold the same decoded image (drawn where the image lies), and one
// naming a picture the cache lacks holds none.
TEST_F(PlanWindow, AnUpdatesImagesShareOnePicturePerId)
{
    // A random id: parallel runs share the cache directory.
    uint8_t id[16];
    std::random_device random;
    for (uint8_t& b : id)
        b = uint8_t(random());
    char text[33], missing[33];
    for (int i = 0; i < 16; ++i)
        snprintf(text + 2 * i, 3, "%02X", id[i]);
    snprintf(missing, sizeof missing, "%.31s%c", text, text[31] == '0' ? '1' : '0');
    const std::vector<uint8_t> png = WritePNG(8, 8, PNG_FORMAT_RGB, std::vector<uint8_t>(8 * 8 * 3, 0xff));
    ASSERT_FALSE(png.empty());
    ASSERT_TRUE(GetResourceManager()->SaveResource(id, kResourcePNG, png.data(), int(png.size())));
    auto l = std::make_unique<CPlanLayout>();
    for (int i = 0; i < 100; ++i) {
        auto* image = static_cast<CPlanLayoutImage*>(l->CreateEntity(kPlanImage));
        image->m_corner1 = PlanPoint{400, 400};
        image->m_corner2 = PlanPoint{600, 600};
        image->m_imageId = CKTString(text);
        auto* polygon = static_cast<CPlanLayoutPolygonImage*>(l->CreateEntity(kPlanPolygonImage));
        for (PlanPoint p : {PlanPoint{0, 0}, PlanPoint{100, 0}, PlanPoint{0, 100}})
            polygon->AddPoint(p);
        polygon->m_imageId = CKTString(text);
    }
    static_cast<CPlanLayoutImage*>(l->CreateEntity(kPlanImage))->m_imageId = CKTString(missing);
    SendPlan(One(std::move(l)));
    Frame();
    CPlanLayout* shown = View()->GetLayout(0);
    ASSERT_EQ(201, shown->GetCount());
    CDIBDC32* first = static_cast<CPlanLayoutImage*>(shown->GetEntity(0))->m_image.Get();
    ASSERT_NE(nullptr, first);
    for (int i = 0; i < 200; ++i) {
        CPlanLayoutEntity* e = shown->GetEntity(i);
        CDIBDC32* image = e->m_type == kPlanImage ? static_cast<CPlanLayoutImage*>(e)->m_image.Get()
                                                  : static_cast<CPlanLayoutPolygonImage*>(e)->m_image.Get();
        ASSERT_EQ(first, image) << i;
    }
    EXPECT_EQ(nullptr, static_cast<CPlanLayoutImage*>(shown->GetEntity(200))->m_image.Get());
    EXPECT_EQ(0xffffffu, harness->Pixel(kViewRect.x + 100, kViewRect.y + 100) & 0xffffff) << "the picture, white";
    char path[CResourceManager::kPathSize];
    if (GetResourceManager()->MakePath(id, path))
        std::remove(path);
}

// Plan views share one decode of a cached picture: four views whose image names it hold one
// picture between them (the room of one is enough), freed once no view names it. A picture past the bound of all plan
// pictures is not decoded (one trace line, from its header's sides) and its image is not drawn,
// as one the decoder refuses is not.
TEST_F(PlanWindow, ViewsShareOnePictureAndThePicturesOfAllViewsAreBounded)
{
    // Random ids: parallel runs share the cache directory.
    std::random_device random;
    auto cache = [&](const std::vector<uint8_t>& bytes, char text[33]) {
        uint8_t id[16];
        for (uint8_t& b : id)
            b = uint8_t(random());
        for (int i = 0; i < 16; ++i)
            snprintf(text + 2 * i, 3, "%02X", id[i]);
        EXPECT_TRUE(GetResourceManager()->SaveResource(id, kResourcePNG, bytes.data(), int(bytes.size())));
        char path[CResourceManager::kPathSize];
        return GetResourceManager()->MakePath(id, path) ? std::string(path) : std::string();
    };
    char white[33], large[33], broken[33];
    const std::vector<uint8_t> whitePng = WritePNG(8, 8, PNG_FORMAT_RGB, std::vector<uint8_t>(8 * 8 * 3, 0xff));
    const std::vector<uint8_t> largePng = WritePNG(64, 64, PNG_FORMAT_RGB, std::vector<uint8_t>(64 * 64 * 3, 0xff));
    std::vector<uint8_t> brokenPng = largePng;
    brokenPng.resize(40);  // its header, then nothing a decoder can use
    const std::string paths[] = {cache(whitePng, white), cache(largePng, large), cache(brokenPng, broken)};
    auto plan = [](const char* id) {
        auto l = std::make_unique<CPlanLayout>();
        auto* image = static_cast<CPlanLayoutImage*>(l->CreateEntity(kPlanImage));
        image->m_corner1 = PlanPoint{400, 400};
        image->m_corner2 = PlanPoint{600, 600};
        image->m_imageId = CKTString(id);
        return One(std::move(l));
    };
    auto imageOf = [&](int view) {
        auto* v = dynamic_cast<CSurfPlanView1*>(wnd->FindById(view));
        return v && v->GetLayout(0) ? static_cast<CPlanLayoutImage*>(v->GetLayout(0)->GetEntity(0))->m_image.Get()
                                    : nullptr;
    };
    const int64_t base = PlanImageBytesHeld(), one = 8 * 8 * 4;
    // Room for one picture is room for every view that names it.
    SetPlanImageByteBound(base + one);
    SendPlan(plan(white));
    for (int id : {21, 22, 23}) {
        SurfRecord s = Widget(id, kSurfPlanView, CKTRect(200, 200, 50, 50), 0, [&](CKTMSG& m) {
            PlanLayouts p = plan(white);
            AddUpdate(m, p, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
        });
        Dispatch(CreateMessage(10, s));
    }
    Frame();
    ASSERT_NE(nullptr, imageOf(kViewId));
    for (int id : {21, 22, 23})
        EXPECT_EQ(imageOf(kViewId), imageOf(id)) << id;
    EXPECT_EQ(base + one, PlanImageBytesHeld()) << "held once";
    const uint32_t centre = harness->Pixel(kViewRect.x + 100, kViewRect.y + 100) & 0xffffff;
    EXPECT_EQ(0xffffffu, centre) << "the picture, white";

    // A picture that cannot be decoded, then one past the bound: the same screen.
    SendPlan(plan(broken));
    Frame();
    EXPECT_EQ(nullptr, imageOf(kViewId));
    const uint32_t undecodable = harness->Pixel(kViewRect.x + 100, kViewRect.y + 100) & 0xffffff;
    EXPECT_NE(0xffffffu, undecodable);
    SetPlanImageByteBound(base + one + 64 * 64 * 4 - 1);
    const std::string trace = Traced([&] {
        SendPlan(plan(large));
        Frame();
    });
    EXPECT_EQ(nullptr, imageOf(kViewId));
    EXPECT_EQ(undecodable, harness->Pixel(kViewRect.x + 100, kViewRect.y + 100) & 0xffffff);
    EXPECT_NE(std::string::npos, trace.find("plan: a picture of 64 x 64 (16384 bytes) would pass the plan picture bound "
                                            "of " + std::to_string(base + one + 64 * 64 * 4 - 1) + " bytes (" +
                                            std::to_string(base + one) + " held), not decoded"))
        << trace;
    EXPECT_EQ(1, std::count(trace.begin(), trace.end(), '\n')) << trace;
    // Room again once the other views let the white picture go.
    auto r = RecordMessage(SessionMsg::kRemove, 3);
    for (int id : {21, 22, 23}) {
        r->AddInt32(10);
        r->AddInt32(id);
    }
    Dispatch(std::move(r));
    Frame();
    EXPECT_EQ(base, PlanImageBytesHeld());
    SendPlan(plan(large));
    Frame();
    EXPECT_NE(nullptr, imageOf(kViewId));
    EXPECT_EQ(base + 64 * 64 * 4, PlanImageBytesHeld());
    SetPlanImageByteBound(kPlanImageBytes);
    for (const std::string& path : paths)
        if (!path.empty())
            std::remove(path.c_str());
}

// A shared plan budget at a test's own bound for the test's length.
struct BoundFor {
    BoundFor(CPlanSharedBudget& budget, uint64_t bound) : b(budget), old(budget.Bound()) { b.SetBound(bound); }
    ~BoundFor() { b.SetBound(old); }
    CPlanSharedBudget& b;
    uint64_t old;
};

// The vertices every plan view builds are one budget: a second view builds what the first
// leaves room for (one trace line), and once the first goes the second builds the rest at its
// next frame.
TEST_F(PlanWindow, TheVerticesOfAllViewsAreOneBudget)
{
    constexpr uint64_t kArc = 363;  // a turn at radius 1000: the centre, 360 points, the end, the closing one
    auto arcs = [](int n) {
        auto l = std::make_unique<CPlanLayout>();
        AddArcsTaking(*l, kArc * uint64_t(n));
        return One(std::move(l));
    };
    auto built = [&](int view) {
        auto* v = dynamic_cast<CSurfPlanView1*>(wnd->FindById(view));
        int n = 0;
        for (int i = 0; v && v->GetLayout(0) && i < v->GetLayout(0)->GetCount(); ++i)
            n += static_cast<CPlanLayoutArc*>(v->GetLayout(0)->GetEntity(i))->m_vertexBuffer != -1;
        return n;
    };
    CPlanSharedBudget& vertices = PlanVertexBudget();
    SendPlan(arcs(4));
    Frame();
    ASSERT_EQ(4, built(kViewId));
    const uint64_t held = vertices.Held();
    ASSERT_GE(held, 4 * kArc);
    // Room for two more arcs and a little.
    BoundFor bound(vertices, held + 2 * kArc + 100);
    const std::string trace = Traced([&] {
        AddView(21, arcs(4));
        Frame();
        Frame();
    });
    EXPECT_EQ(2, built(21));
    EXPECT_EQ(held + 2 * kArc, vertices.Held());
    EXPECT_NE(std::string::npos, trace.find("plan: the vertex bound of all plan views, " +
                                            std::to_string(held + 2 * kArc + 100) + ", is spent (" +
                                            std::to_string(held + 2 * kArc) + " held)"))
        << trace;
    EXPECT_EQ(1, std::count(trace.begin(), trace.end(), '\n')) << trace;
    // The first view goes: its vertices come back, and the second builds its other two.
    RemoveView(kViewId);
    Frame();
    Frame();
    EXPECT_EQ(4, built(21));
    EXPECT_EQ(held, vertices.Held());
}

// The joins of all views are one budget, spent in message order: a second view of the same
// walls makes what the first leaves. An update gives its view's old joins back before it makes
// its own, so the first view sent again makes all of its joins again; a view that goes gives
// its joins back.
TEST_F(PlanWindow, TheJoinsOfAllViewsAreOneBudget)
{
    constexpr int kDoors = 1000;  // one join each, on the plain wall's long edge
    auto walls = [] {
        auto l = std::make_unique<CPlanLayout>();
        l->AddEntity(MakeWall(PlanPoint{100000, 0}, {{0, 0}}).release());
        for (int i = 0; i < kDoors; ++i)
            l->AddEntity(MakeWall(PlanPoint{60, 12}, {{40, 0}}, 2).release());
        return One(std::move(l));
    };
    auto joins = [&](int view) {
        auto* v = dynamic_cast<CSurfPlanView1*>(wnd->FindById(view));
        CPlanLayout* l = v ? v->GetLayout(0) : nullptr;
        return l ? static_cast<CPlanLayoutOrthoWall*>(l->GetEntity(0))->GetJoins().size() : size_t(0);
    };
    CPlanSharedBudget& budget = PlanJoinBudget();
    const uint64_t base = budget.Held();
    BoundFor bound(budget, base + kDoors + kDoors / 2);
    SendPlan(walls());
    EXPECT_EQ(size_t(kDoors), joins(kViewId));
    const std::string trace = Traced([&] { AddView(21, walls()); });
    EXPECT_EQ(size_t(kDoors / 2), joins(21));
    EXPECT_EQ(base + kDoors + kDoors / 2, budget.Held());
    EXPECT_NE(std::string::npos, trace.find("plan: the join bound of all plan views, " +
                                            std::to_string(base + kDoors + kDoors / 2) + ", is spent"))
        << trace;
    SendPlan(walls());
    EXPECT_EQ(size_t(kDoors), joins(kViewId)) << "the old joins went first";
    RemoveView(21);
    Frame();
    EXPECT_EQ(base + kDoors, budget.Held());
}

// What the layouts of all views hold as read is one budget: the entities past it are read and
// dropped, so that the rest of the message (the view's rectangles, the record after the view)
// reads right; a view that goes gives its bytes back.
TEST_F(PlanWindow, TheLayoutsOfAllViewsAreOneBudget)
{
    constexpr int kTexts = 100, kRoom = 40;
    CPlanLayoutText twin;
    twin.m_text = CKTString("Kitchen");
    const uint64_t each = twin.HeldBytes() + kPlanEntitySlotBytes;
    CPlanSharedBudget& budget = PlanModelBudget();
    const uint64_t base = budget.Held();
    BoundFor bound(budget, base + kRoom * each + each / 2);
    auto texts = std::make_shared<PlanLayouts>();
    texts->push_back(std::make_unique<CPlanLayout>());
    for (int i = 0; i < kTexts; ++i)
        static_cast<CPlanLayoutText*>((*texts)[0]->CreateEntity(kPlanText))->m_text = CKTString("Kitchen");
    auto m = RecordMessage(SessionMsg::kCreateLast, 2);
    m->AddInt32(10);
    WriteRecord(*m, Widget(21, kSurfPlanView, CKTRect(200, 200, 50, 50), 0, [texts](CKTMSG& p) {
        AddUpdate(p, *texts, 1, CKTRect(1, 2, 3, 4), CKTRect(5, 6, 7, 8));
    }));
    m->AddInt32(10);
    WriteRecord(*m, Rect(22, CKTRect(0, 0, 10, 10), 0x00ff00));
    const std::string trace = Traced([&] { Dispatch(std::move(m)); });
    auto* view = dynamic_cast<CSurfPlanView1*>(wnd->FindById(21));
    ASSERT_NE(nullptr, view);
    ASSERT_NE(nullptr, view->GetLayout(0));
    EXPECT_EQ(kRoom, view->GetLayout(0)->GetCount());
    EXPECT_EQ(CKTRect(5, 6, 7, 8), view->GetViewRect(1)) << "read past the dropped entities";
    EXPECT_NE(nullptr, wnd->FindById(22)) << "the next record";
    EXPECT_EQ(base + kRoom * each, budget.Held());
    EXPECT_NE(std::string::npos, trace.find("plan: the layout byte bound of all plan views")) << trace;
    RemoveView(21);
    Frame();
    EXPECT_EQ(base, budget.Held());
}

// A picture replaced by one of another id while the plan's pictures hold most of their bound:
// the old one goes back before the new one is admitted, so the new one is shown. A picture the
// update names again is kept, not decoded again (its cache file is gone by then).
TEST_F(PlanWindow, APictureReplacedByAnotherIdIsShown)
{
    std::random_device random;
    auto cache = [&](uint32_t rgb, char text[33]) {
        uint8_t id[16];
        for (uint8_t& b : id)
            b = uint8_t(random());
        for (int i = 0; i < 16; ++i)
            snprintf(text + 2 * i, 3, "%02X", id[i]);
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 64 * 64; ++i)
            pixels.insert(pixels.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
        const std::vector<uint8_t> png = WritePNG(64, 64, PNG_FORMAT_RGB, pixels);
        EXPECT_TRUE(GetResourceManager()->SaveResource(id, kResourcePNG, png.data(), int(png.size())));
        char path[CResourceManager::kPathSize];
        return GetResourceManager()->MakePath(id, path) ? std::string(path) : std::string();
    };
    char a[33], b[33];
    const std::string paths[] = {cache(0xffffff, a), cache(0x00ff00, b)};
    auto plan = [](const char* id) {
        auto l = std::make_unique<CPlanLayout>();
        auto* image = static_cast<CPlanLayoutImage*>(l->CreateEntity(kPlanImage));
        image->m_corner1 = PlanPoint{400, 400};
        image->m_corner2 = PlanPoint{600, 600};
        image->m_imageId = CKTString(id);
        return One(std::move(l));
    };
    auto image = [&] {
        return View()->GetLayout(0) ? static_cast<CPlanLayoutImage*>(View()->GetLayout(0)->GetEntity(0))->m_image.Get()
                                    : nullptr;
    };
    auto centre = [&] { return harness->Pixel(kViewRect.x + 100, kViewRect.y + 100) & 0xffffff; };
    const int64_t base = PlanImageBytesHeld(), one = 64 * 64 * 4;
    SetPlanImageByteBound(base + one + one / 2);
    SendPlan(plan(a));
    Frame();
    ASSERT_NE(nullptr, image());
    EXPECT_EQ(0xffffffu, centre());
    const std::string trace = Traced([&] {
        SendPlan(plan(b));
        Frame();
    });
    CDIBDC32* shown = image();
    EXPECT_NE(nullptr, shown);
    EXPECT_EQ(0x00ff00u, centre());
    EXPECT_EQ(base + one, PlanImageBytesHeld());
    EXPECT_EQ(std::string::npos, trace.find("would pass the plan picture bound")) << trace;
    std::remove(paths[1].c_str());
    SendPlan(plan(b));
    Frame();
    EXPECT_EQ(shown, image()) << "kept";
    EXPECT_EQ(0x00ff00u, centre());
    SetPlanImageByteBound(kPlanImageBytes);
    std::remove(paths[0].c_str());
}

}  // namespace
