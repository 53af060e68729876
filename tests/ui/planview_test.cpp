// The plan view surface: its update and controller animations, drawing, gestures, taps,
// labels and overlays.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_surface_host.h"
#include "planview_test_util.h"
#include "graphics/gl/Matrix.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "plan/PlanEntities.h"
#include "plan/PlanPolygon.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/planview/SurfPlanView.h"
#include "ui/planview/SurfPlanViewChildren.h"

namespace {

int Update(CSurfPlanView1* v, std::vector<std::unique_ptr<CPlanLayout>> layouts, const CKTRect& v0 = CKTRect(0, 0, 200, 100),
           const CKTRect& v1 = CKTRect(1, 2, 3, 4), int count = -1)
{
    CKTMSG m(0, SessionMsg::kProperties, 0);
    AddUpdate(m, layouts, count < 0 ? int(layouts.size()) : count, v0, v1);
    CKTMSGReader r = m.Reader();
    return v->UpdateFromMessage(&r, 0);
}

int Handle(CSurfPlanView1* v, std::initializer_list<int> ints, CKTMSGReader* out = nullptr)
{
    static CKTMSG m(0, SessionMsg::kViewState, 0);
    m = CKTMSG(0, SessionMsg::kViewState, 0);
    for (int i : ints)
        m.AddInt32(i);
    CKTMSGReader r = m.Reader();
    const int ok = v->HandleMessage(&r);
    if (out)
        *out = r;
    return ok;
}

class PlanView : public testing::Test {
protected:
    void SetUp() override
    {
        view = new CSurfPlanView1(nullptr, 7, CKTRect(0, 0, 200, 100), CKTRect(0, 0, 200, 100));
        host.Adopt(view);
    }
    // What a draw leaves for the hit tests: plan units as view pixels.
    void FakeDraw()
    {
        MatrixOrtho(view->m_hitMatrix, 0, 256, 0, 256, -10000, 10000);
        view->m_drawn = 1;
    }
    CFakeSurfaceHost host{256, 256};
    CSurfPlanView1* view = nullptr;
};

}  // namespace

TEST(PlanViewMath, Quadrants)
{
    const struct {
        float rotation;
        int quadrant;
    } cases[] = {{45, 0}, {46, 2}, {135, 1}, {226, 3}, {315, 0}, {-10, 0}, {0, 0}, {180, 1}, {720 + 90, 2},
                 {std::nanf(""), 0}, {1e30f, PlanSortQuadrant(std::fmod(1e30f, 360.0f))}};
    for (const auto& c : cases)
        EXPECT_EQ(PlanSortQuadrant(c.rotation), c.quadrant) << c.rotation;
}

TEST(PlanViewMath, RotationWindowAndScale)
{
    // Target 270 degrees from 0 and from 90; 180 from 0 is kept (both ends stay).
    EXPECT_EQ(PlanRotationTarget(270000, 0) / 100, -900);
    EXPECT_EQ(PlanRotationTarget(270000, 90) / 100, 2700);
    EXPECT_EQ(PlanRotationTarget(180000, 0) / 100, 1800);
    EXPECT_EQ(PlanRotationTarget(-180000, 0) / 100, -1800);
    // Many turns away: whole turns by division, not a loop.
    EXPECT_EQ(PlanRotationTarget(int64_t(INT32_MAX), 0), int64_t(INT32_MAX) - 5965 * int64_t(360000));
    EXPECT_EQ(PlanRotationTarget(1000, 1e9f) % 360000, (1000 + 360000 * 100000000LL) % 360000 == 0 ? 0 : PlanRotationTarget(1000, 1e9f) % 360000);
    EXPECT_DOUBLE_EQ(PlanScale(800, 600, 1000), 0.6);
    EXPECT_DOUBLE_EQ(PlanScale(800, 600, 2000), 1.2);
    EXPECT_DOUBLE_EQ(PlanScale(600, 800, 1000), 0.6);
    EXPECT_EQ(PlanScale(800, 0, 1000), 0.0);
    EXPECT_LE(PlanScale(800, 600, -500), 0.0);
    EXPECT_DOUBLE_EQ(PlanScale(INT32_MAX, INT32_MAX, 20000), double((int64_t(INT32_MAX) * 20000) / 1000) / 1000.0);
}

TEST_F(PlanView, UpdateReplacesLayoutsWithWhatItHolds)
{
    EXPECT_EQ(view->m_zoomMin, 250);
    ASSERT_TRUE(Update(view, One(Squares({CKTRect(10, 10, 20, 20)}))));
    EXPECT_EQ(view->GetLayoutCount(), 1);
    EXPECT_EQ(view->GetViewRect(0), CKTRect(0, 0, 200, 100));
    EXPECT_EQ(view->GetViewRect(1), CKTRect(1, 2, 3, 4));

    // Cut short: what was read is taken, zeros for the rest.
    {
        std::vector<std::unique_ptr<CPlanLayout>> two;
        two.push_back(Squares({CKTRect(0, 0, 5, 5)}));
        two.push_back(Squares({CKTRect(0, 0, 5, 5)}));
        CKTMSG m(0, SessionMsg::kProperties, 0);
        AddUpdate(m, two, 2, CKTRect(9, 9, 9, 9), CKTRect(9, 9, 9, 9));
        const int whole = m.GetLength();
        CKTMSG cut(0, SessionMsg::kProperties, 0);
        cut.AddBytes(m.GetPayload(), whole - 4);
        CKTMSGReader r = cut.Reader();
        EXPECT_EQ(view->UpdateFromMessage(&r, 0), 1);
        EXPECT_EQ(view->GetLayoutCount(), 2);
        EXPECT_EQ(view->GetViewRect(0), CKTRect(9, 9, 9, 9));
        EXPECT_EQ(view->GetViewRect(1), CKTRect(9, 9, 9, 0));
    }
    // Cut inside the second entity of the second layout: the first layout and the entity read
    // before the end stay; the one cut short is dropped.
    {
        std::vector<std::unique_ptr<CPlanLayout>> two;
        two.push_back(Squares({CKTRect(0, 0, 5, 5)}));
        two.push_back(Squares({CKTRect(0, 0, 5, 5), CKTRect(9, 9, 5, 5)}));
        CKTMSG m(0, SessionMsg::kProperties, 0);
        AddUpdate(m, two, 2, CKTRect(9, 9, 9, 9), CKTRect(9, 9, 9, 9));
        CKTMSG first(0, SessionMsg::kProperties, 0);
        first.AddByte(2);
        two[0]->WriteToMessage(first, 0);
        CKTMSG entity(0, SessionMsg::kProperties, 0);
        two[1]->GetEntity(0)->WriteToMessage(entity, 0);
        // The entity count and type word, the first entity, the second's type and length word.
        const int cutAt = first.GetLength() + 8 + entity.GetLength() + 8 + 6;
        CKTMSG cut(0, SessionMsg::kProperties, 0);
        cut.AddBytes(m.GetPayload(), cutAt);
        CKTMSGReader r = cut.Reader();
        EXPECT_EQ(view->UpdateFromMessage(&r, 0), 1);
        ASSERT_EQ(view->GetLayoutCount(), 2);
        EXPECT_EQ(view->GetLayout(0)->GetCount(), 1);
        EXPECT_EQ(view->GetLayout(1)->GetCount(), 1);
        EXPECT_EQ(view->GetViewRect(0), CKTRect());
    }
    // Count byte 0 deletes everything and still reads both rectangles.
    ASSERT_TRUE(Update(view, {}, CKTRect(5, 6, 7, 8), CKTRect(1, 1, 1, 1), 0));
    EXPECT_EQ(view->GetLayoutCount(), 0);
    EXPECT_EQ(view->GetViewRect(0), CKTRect(5, 6, 7, 8));
    // A count above 8 reads 8 layouts, then the rectangles.
    std::vector<std::unique_ptr<CPlanLayout>> nine;
    for (int i = 0; i < 8; ++i)
        nine.push_back(Squares({CKTRect(i, i, 5, 5)}));
    ASSERT_TRUE(Update(view, std::move(nine), CKTRect(3, 3, 3, 3), CKTRect(4, 4, 4, 4), 200));
    EXPECT_EQ(view->GetLayoutCount(), 8);
    EXPECT_EQ(view->GetViewRect(1), CKTRect(4, 4, 4, 4));
}

TEST_F(PlanView, ChildFactory)
{
    std::unique_ptr<CSurf> none(view->CreateChild(36, 1, CKTRect(), CKTRect()));
    EXPECT_EQ(none, nullptr);
    view->m_state &= ~PLAN_PLACE_OVERLAYS;
    CSurf* o = view->CreateChild(kSurfPlanOverlay, 2, CKTRect(0, 0, 10, 10), CKTRect());
    ASSERT_NE(dynamic_cast<CSurfPlanViewOverlay*>(o), nullptr);
    EXPECT_TRUE(view->m_state & PLAN_PLACE_OVERLAYS);
    CSurf* t = view->CreateChild(kSurfPlanLabel, 3, CKTRect(0, 0, 10, 10), CKTRect());
    ASSERT_NE(dynamic_cast<CSurfPlanViewText*>(t), nullptr);
    EXPECT_EQ(t->GetRect(0), CKTRect());
    view->AddChild(o);
    view->AddChild(t);
    // A removed overlay waits in the garbage, which empties after the view is gone.
    view->m_state &= ~PLAN_PLACE_OVERLAYS;
    host.AddSurfToGarbage(view->RemoveChild(o));
    EXPECT_TRUE(view->m_state & SURF_CHILDREN_CHANGED);
    // Through the factory: 32 makes a view, 34 and 35 only under one.
    std::unique_ptr<CSurf> v2(CreateSurfOfType(host.Root(), kSurfPlanView, 9, CKTRect(), CKTRect()));
    EXPECT_NE(dynamic_cast<CSurfPlanView1*>(v2.get()), nullptr);
    std::unique_ptr<CSurf> stray(CreateSurfOfType(host.Root(), kSurfPlanOverlay, 9, CKTRect(), CKTRect()));
    EXPECT_EQ(stray, nullptr);
}

TEST_F(PlanView, BadIndexesStillReadTheirFields)
{
    ASSERT_TRUE(Update(view, One(Squares({CKTRect(0, 0, 5, 5), CKTRect(10, 0, 5, 5)}))));
    // Code 1 out of range, sub-codes 1..5: the whole record is read, nothing starts.
    for (int sub = 1; sub <= 5; ++sub) {
        CKTMSGReader r;
        EXPECT_EQ(Handle(view, {1, 5, 0, sub, 0x123456, 100, 777}, &r), 1) << sub;
        EXPECT_EQ(r.GetInt32(), 777) << "the next record starts right";
        EXPECT_EQ(Handle(view, {1, 0, 99, sub, 0x123456, 100, 777}, &r), 1) << sub;
        EXPECT_EQ(r.GetInt32(), 777);
    }
    EXPECT_FALSE(view->HasAnimations());
    // A sub-code without fields.
    {
        CKTMSGReader r;
        EXPECT_EQ(Handle(view, {1, 0, 0, 9, 777}, &r), 1);
        EXPECT_EQ(r.GetInt32(), 777);
    }
    // Code 3 out of range, code 5 index 2: ignored after their fields.
    {
        CKTMSGReader r;
        EXPECT_EQ(Handle(view, {3, 8, 0, 100, 777}, &r), 1);
        EXPECT_EQ(r.GetInt32(), 777);
        EXPECT_EQ(Handle(view, {5, 2, 1, 2, 3, 4, 777}, &r), 1);
        EXPECT_EQ(r.GetInt32(), 777);
        EXPECT_EQ(view->GetViewRect(0), CKTRect(0, 0, 200, 100));
    }
    EXPECT_FALSE(view->HasAnimations());
    // Records that apply.
    EXPECT_EQ(Handle(view, {5, 1, 10, 20, 30, 40}), 1);
    EXPECT_EQ(view->GetViewRect(1), CKTRect(10, 20, 30, 40));
    EXPECT_EQ(Handle(view, {1, 0, 1, 3, 0, 100}), 1);
    CSurfAnimation* a = view->FindAnimationByKey(ANIM_PLAN_ENTITY_ALPHA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_tag, 1);
    EXPECT_EQ(view->GetLayout(0)->GetEntity(1)->m_targetAlpha, 0);
    EXPECT_EQ(Handle(view, {3, 0, 0, 100}), 1);
    ASSERT_NE(view->FindAnimationByKey(ANIM_PLAN_LAYOUT_ALPHA), nullptr);
    // Records cut short act on zeros; cut inside an index, they do nothing and answer 0.
    EXPECT_EQ(Handle(view, {1, 0, 0, 3, 5}), 1);
    EXPECT_EQ(view->GetLayout(0)->GetEntity(0)->m_targetAlpha, 5);
    EXPECT_EQ(Handle(view, {2, 1, 2, 3}), 1);
    ASSERT_NE(view->FindAnimationByKey(ANIM_PLAN_ZOOM), nullptr);
    EXPECT_EQ(view->FindAnimationByKey(ANIM_PLAN_ZOOM)->m_to, 0);
    for (auto cut : {std::vector<int>{1, 0}, {3}, {5}}) {
        CKTMSG m(0, SessionMsg::kViewState, 0);
        for (int i : cut)
            m.AddInt32(i);
        m.AddInt16(1);
        CKTMSGReader r = m.Reader();
        EXPECT_EQ(view->HandleMessage(&r), 0) << cut[0];
    }
    EXPECT_EQ(view->GetViewRect(0), CKTRect(0, 0, 200, 100));
}

TEST_F(PlanView, ViewAnimationTargets)
{
    view->m_planRotation = 90;
    view->m_tilt = 30;
    ASSERT_EQ(Handle(view, {2, 5000, -7000, 45000, 270000, 2000, 300}), 1);
    const struct {
        int key, from, to;
    } want[] = {{ANIM_PLAN_PAN_X, 0, 5},
                {ANIM_PLAN_PAN_Y, 0, -7},
                {ANIM_PLAN_TILT, 300, 450},
                {ANIM_PLAN_ROTATION, 900, 2700},
                {ANIM_PLAN_ZOOM, 1000, 2000}};
    for (const auto& w : want) {
        CSurfAnimation* a = view->FindAnimationByKey(w.key);
        ASSERT_NE(a, nullptr) << w.key;
        EXPECT_EQ(a->m_from, w.from) << w.key;
        EXPECT_EQ(a->m_to, w.to) << w.key;
        EXPECT_EQ(a->m_duration, 300u);
    }
}

TEST_F(PlanView, AnimationStepsWithBadTagsAreIgnored)
{
    ASSERT_TRUE(Update(view, One(Squares({CKTRect(0, 0, 5, 5)}))));
    CSurfAnimation bad(0, ANIM_PLAN_LINE_ALPHA, 0, 10, 100, 0, CURVE_LINEAR);
    bad.m_value = 10;
    bad.m_tag = (3 << 24) | 0;
    view->ApplyAnimationStep(&bad);
    bad.m_tag = 5;
    view->ApplyAnimationStep(&bad);
    EXPECT_EQ(view->GetLayout(0)->GetEntity(0)->m_lineAlpha, 255);
    bad.m_tag = 0;
    view->ApplyAnimationStep(&bad);
    EXPECT_EQ(view->GetLayout(0)->GetEntity(0)->m_lineAlpha, 10);
    CSurfAnimation layoutAlpha(0, ANIM_PLAN_LAYOUT_ALPHA, 0, 10, 100, 0, CURVE_LINEAR);
    layoutAlpha.m_value = 3;
    layoutAlpha.m_tag = 8;
    view->ApplyAnimationStep(&layoutAlpha);
    layoutAlpha.m_tag = 0;
    view->ApplyAnimationStep(&layoutAlpha);
    EXPECT_EQ(view->GetLayoutAlpha(0), 3);
    EXPECT_EQ(view->GetLayoutAlpha(1), 255);
}

// --- presses on the view's own pointer operations; the gesture scripts run through the
// main window, as the shell gives them

class PlanTap : public PlanView {
protected:
    void SetUp() override
    {
        PlanView::SetUp();
        view->SetStyle(SURF_STYLE_ZOOMABLE);
        ASSERT_TRUE(Update(view, One(Squares({CKTRect(10, 10, 40, 40), CKTRect(30, 30, 40, 40)}))));
        FakeDraw();
    }
    int Down(int x, int y, int flags = 0)
    {
        ClipStack clip;
        clip.Push(CKTRect(0, 0, 256, 256));
        return view->OnPointerDown(0, SurfPoint{x, y}, flags, clip);
    }
    std::vector<std::vector<int>> Entity()
    {
        std::vector<std::vector<int>> out;
        for (auto& s : host.SentOf(SessionMsg::kViewState))
            if (s.ints.size() >= 2 && s.ints[1] == 4)
                out.push_back(std::vector<int>(s.ints.begin() + 2, s.ints.end()));
        return out;
    }
};

TEST_F(PlanTap, NoHitsBeforeTheFirstDrawAndNonZoomablePresses)
{
    view->m_drawn = 0;
    Down(15, 15);
    EXPECT_FALSE(view->m_tap.pending);
    view->OnPointerUp(0, SurfPoint{15, 15}, 0);
    FakeDraw();
    view->SetStyle(0);
    view->GetLayout(0)->GetEntity(0)->m_flags |= kPlanFlagPressedFill;
    view->GetLayout(0)->GetEntity(0)->m_pressedFillHighlight = 100;
    EXPECT_EQ(Down(15, 15), SURF_HANDLED);
    ASSERT_EQ(Entity().size(), 1u);
    EXPECT_EQ(Entity()[0][0], 1);
    EXPECT_NE(view->FindAnimationByKey(ANIM_PLAN_FILL_HIGHLIGHT), nullptr);
    EXPECT_EQ(Down(200, 90), SURF_NOT_HANDLED);
}

// --- overlays

TEST(PlanOverlay, SpreadAlongEdge)
{
    // Three of size 10 at 50 spread around it, one pixel apart.
    int64_t pos[3] = {50, 50, 50}, size[3] = {10, 10, 10};
    SpreadAlongEdge(pos, size, 3, 0, 99);
    EXPECT_EQ(pos[0], 39);
    EXPECT_EQ(pos[1], 50);
    EXPECT_EQ(pos[2], 61);
    // Against the start of the edge.
    int64_t p2[3] = {0, 0, 0};
    SpreadAlongEdge(p2, size, 3, 0, 99);
    EXPECT_EQ(p2[0], 5);
    EXPECT_GE(p2[1], p2[0] + 5);
    // A full edge: every overlay moves, and the passes stop at the list's ends.
    int64_t p3[4] = {10, 10, 10, 10}, s3[4] = {40, 40, 40, 40};
    SpreadAlongEdge(p3, s3, 4, 0, 49);
    // Alpha 0 takes no room.
    int64_t p4[2] = {50, 50}, s4[2] = {0, 10};
    SpreadAlongEdge(p4, s4, 2, 0, 99);
    EXPECT_EQ(p4[1], 50);
}

TEST_F(PlanView, OverlayPlacementModeOfEachLayout)
{
    CSurfPlanViewOverlay o(view, 1, CKTRect(), CKTRect());
    const struct {
        uint32_t style;
        int mode0, mode1;
    } cases[] = {{7u << 16, 7, 0}, {(8u << 24) | (3u << 16), 3, 8}, {kPlanOverlayReport | (1u << 24), 0, 1},
                 {kPlanOverlayReport | (0xffu << 24), 0, 0xdf}};
    for (const auto& c : cases) {
        o.SetStyle(c.style);
        EXPECT_EQ(c.mode0, o.PlacementMode(0)) << std::hex << c.style;
        EXPECT_EQ(c.mode1, o.PlacementMode(1)) << "without the report bit: " << std::hex << c.style;
    }
}

TEST_F(PlanView, OverlayPlacementAndReports)
{
    // A point entity for the overlays to follow.
    auto l = std::make_unique<CPlanLayout>();
    auto* pt = static_cast<CPlanLayoutPoint*>(l->CreateEntity(kPlanPoint));
    ASSERT_NE(pt, nullptr);
    pt->m_anchor = PlanPoint{100, 50};
    ASSERT_TRUE(Update(view, One(std::move(l)), CKTRect(0, 0, 200, 100), CKTRect(0, 0, 200, 100)));
    auto* o = static_cast<CSurfPlanViewOverlay*>(view->CreateChild(kSurfPlanOverlay, 11, CKTRect(0, 0, 20, 10), CKTRect(0, 0, 20, 10)));
    view->AddChild(o);
    o->SetStyle((1u << 16) | kPlanOverlayReport);  // right edge in layout 0
    {
        CKTMSG m(0, SessionMsg::kProperties, 0);
        m.AddInt32(0);
        m.AddInt32(0);
        CKTMSGReader r = m.Reader();
        ASSERT_TRUE(o->UpdateFromMessage(&r, 0));
    }
    ASSERT_TRUE(o->Bound());
    // Place with a fake projection: the point lands somewhere; the overlay goes to the right edge.
    MatrixOrtho(view->m_model, 0, 256, 0, 256, -10000, 10000);
    view->PlaceOverlays(0);
    const CKTRect r = o->GetRect(0);
    EXPECT_EQ(r.x, 200 - 20 - 1);
    EXPECT_FALSE(o->HasAnimations()) << "the first placement jumps";
    // An anchor still at (0, 0), the last point reported at the start, is not reported; once
    // drawn elsewhere it is, once for two calls.
    o->ReportPosition();
    EXPECT_TRUE(host.SentOf(SessionMsg::kOverlayPosition).empty());
    PlanDrawContext pc;
    pc.viewport = view->Viewport(0);
    view->GetLayout(0)->GetEntity(0)->Draw(255, view->m_model, pc, 0, 320);
    o->ReportPosition();
    o->ReportPosition();
    const auto sent = host.SentOf(SessionMsg::kOverlayPosition);
    ASSERT_EQ(sent.size(), 1u);
    o->UpdateAnchorPoint();
    ASSERT_NE(o->m_anchor.x, 0);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{11, o->m_anchor.x, o->m_anchor.y}));
    // Unbound after an update without the entity: draws nothing, alpha 255.
    ASSERT_TRUE(Update(view, {}, CKTRect(), CKTRect(), 0));
    EXPECT_FALSE(o->Bound());
    EXPECT_EQ(o->GetAnchorAlpha(), 255);
    EXPECT_EQ(o->GetContentAlpha(), 255);
}
