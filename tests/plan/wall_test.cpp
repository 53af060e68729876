// Walls: points and directions, outlines, joins with openings, top and side faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "graphics/gl/Matrix.h"
#include "plan_shapes.h"
#include "plan_test_util.h"

namespace {

std::vector<PlanPoint> OutlineOf(PlanPoint start, std::initializer_list<std::pair<int, int>> steps)
{
    std::unique_ptr<CPlanLayoutOrthoWall> w = MakeWall(start, steps);
    w->BuildOutline();
    return w->GetOutline();
}

// The rectangles of a top-face array: (x0, y0, x1, y1) per step, normalised.
std::vector<std::array<float, 4>> TopRects(const std::vector<float>& v)
{
    std::vector<std::array<float, 4>> r;
    for (size_t i = 0; i + 18 <= v.size(); i += 18) {
        float x0 = v[i], x1 = v[i], y0 = v[i + 1], y1 = v[i + 1];
        for (size_t k = 0; k < 6; ++k) {
            x0 = std::min(x0, v[i + 3 * k]);
            x1 = std::max(x1, v[i + 3 * k]);
            y0 = std::min(y0, v[i + 3 * k + 1]);
            y1 = std::max(y1, v[i + 3 * k + 1]);
        }
        r.push_back({x0, y0, x1, y1});
    }
    return r;
}

}  // namespace

TEST(PlanWall, PointsAndDirections)
{
    std::unique_ptr<CPlanLayoutOrthoWall> w = MakeWall({0, 0}, {{100, 0}, {100, 1}, {40, 0}, {7, 9}});
    EXPECT_EQ(w->GetWallPoint(0), (PlanPoint{0, 0}));
    EXPECT_EQ(w->GetWallPoint(1), (PlanPoint{100, 0}));
    EXPECT_EQ(w->GetWallPoint(2), (PlanPoint{100, 100}));
    EXPECT_EQ(w->GetWallPoint(3), (PlanPoint{40, 100}));
    EXPECT_EQ(w->GetWallPoint(4), (PlanPoint{7, 7})) << "a step of no axis";
    EXPECT_EQ(w->GetWallPoint(5), (PlanPoint{0, 0})) << "beyond the steps: the start";
    EXPECT_EQ(w->Direction(0), 2);
    EXPECT_EQ(w->Direction(1), 4);
    EXPECT_EQ(w->Direction(2), 1);
    EXPECT_EQ(w->Direction(3), 0);
    EXPECT_EQ(w->Direction(4), 0);
}

TEST(PlanWall, OutlineWorkedCases)
{
    struct Case {
        const char* name;
        std::vector<PlanPoint> got, want;
    };
    const Case cases[] = {
        {"one run to the right", OutlineOf({0, 0}, {{100, 0}}), Pts({{0, -6}, {0, 6}, {100, 6}, {100, -6}, {0, -6}})},
        {"right then down", OutlineOf({0, 0}, {{100, 0}, {100, 1}}),
         Pts({{0, -6}, {0, 6}, {94, 6}, {94, 100}, {106, 100}, {106, -6}, {0, -6}})},
        {"one run up", OutlineOf({0, 0}, {{-50, 1}}), Pts({{-6, 0}, {6, 0}, {6, -50}, {-6, -50}, {-6, 0}})},
        // A closed square: no duplicated closing point, starting at the old second point.
        {"closed square", OutlineOf({0, 0}, {{100, 0}, {100, 1}, {0, 0}, {0, 1}}),
         Pts({{0, 6}, {94, 6}, {94, 94}, {6, 94}, {6, 0}, {-6, 0}, {-6, 106}, {106, 106}, {106, -6}, {0, -6}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_TRUE(OutlineOf({0, 0}, {}).empty());
}

TEST(PlanWall, BoundsFollowTheOutline)
{
    std::unique_ptr<CPlanLayoutOrthoWall> w = MakeWall({0, 0}, {{100, 0}, {100, 1}});
    EXPECT_EQ(w->GetBounds(), CKTRect(0, 0, 1, 1)) << "before the outline: the start";
    w->BuildOutline();
    EXPECT_EQ(w->GetBounds(), CKTRect(0, -6, 107, 107));
    w->Offset(10, 20);
    EXPECT_EQ(w->GetSteps()[0].value, 110);
    EXPECT_EQ(w->GetSteps()[1].value, 120);
    w->BuildOutline();
    EXPECT_EQ(w->GetBounds(), CKTRect(10, 14, 107, 107));
}

TEST(PlanWall, TopFaceWorkedCases)
{
    std::unique_ptr<CPlanLayoutOrthoWall> one = MakeWall({0, 0}, {{100, 0}});
    EXPECT_EQ(TopRects(one->TopVertices(0, 320)), (std::vector<std::array<float, 4>>{{0, -6, 100, 6}}))
        << "no extension at the last step";
    std::unique_ptr<CPlanLayoutOrthoWall> l = MakeWall({0, 0}, {{100, 0}, {100, 1}});
    EXPECT_EQ(TopRects(l->TopVertices(0, 320)), (std::vector<std::array<float, 4>>{{0, -6, 106, 6}, {94, 6, 106, 100}}));
    const std::vector<float> v = l->TopVertices(10, 320);
    EXPECT_FLOAT_EQ(v[2], 330) << "plain walls: e + h";
    l->m_kind = 2;
    const std::vector<float> door = l->TopVertices(10, 320);
    EXPECT_FLOAT_EQ(door[2], 10 + 0.9f * 320);
    EXPECT_EQ(TopRects(door)[0], (std::array<float, 4>{0, -4, 104, 4})) << "doors are thinner";
    // A step of no axis keeps its share of the buffer, zero.
    std::unique_ptr<CPlanLayoutOrthoWall> odd = MakeWall({0, 0}, {{100, 0}, {5, 7}});
    const std::vector<float> o = odd->TopVertices(0, 320);
    ASSERT_EQ(o.size(), 36u);
    EXPECT_TRUE(std::all_of(o.begin() + 18, o.end(), [](float f) { return f == 0; }));
}

TEST(PlanWall, FaceLevels)
{
    CPlanLayoutOrthoWall w;
    const float h = 300;
    w.m_kind = 3;
    const auto win = w.FaceLevels(0, 300);
    EXPECT_FLOAT_EQ(win.bottom, 0.9f * h - 0.6f * h);
    EXPECT_FLOAT_EQ(win.sideTop, win.bottom + 0.6f * h);
    w.m_kind = 0;
    const auto plain = w.FaceLevels(0, 300);
    EXPECT_FLOAT_EQ(plain.lintel, 0.9f * h);
    EXPECT_FLOAT_EQ(plain.sill, 0.9f * h - 0.6f * h);
}

namespace {

// The side quads of the edge from `a` (the plain wall's edge y = 6, x from 0 to 100):
// (x0, x1, z0, z1) per quad lying on that line.
std::vector<std::array<float, 4>> QuadsOnRow(const std::vector<float>& v, float y)
{
    std::vector<std::array<float, 4>> q;
    for (size_t i = 0; i + 36 <= v.size(); i += 36) {
        if (v[i + 1] != y || v[i + 13] != y || v[i] == v[i + 12])
            continue;
        q.push_back({v[i], v[i + 12], v[i + 2], v[i + 8]});
    }
    return q;
}

}  // namespace

// A door of kind 2 on a plain wall's face from x 40 to 60: full-height quads up to 40 and from
// 60, and between 40 and 60 only the part from 0.9 h to h; a window keeps 0..0.3 h and
// 0.9 h..h; an opening of kind 5 nothing between its points.
TEST(PlanWall, JoinsCutTheSideFaces)
{
    const float h = 300;
    struct Case {
        int kind;
        std::vector<std::array<float, 4>> quads;
    };
    const Case cases[] = {
        {2, {{0, 40, 0, h}, {40, 60, 0.9f * h, h}, {60, 100, 0, h}}},
        {3, {{0, 40, 0, h}, {40, 60, 0, 0.9f * h - 0.6f * h}, {40, 60, 0.9f * h, h}, {60, 100, 0, h}}},
        {5, {{0, 40, 0, h}, {60, 100, 0, h}}},
    };
    for (const Case& c : cases) {
        CPlanLayout layout;
        // The plain wall runs left from x 100 to 0 at y 0: its outline's edge at y = 6 runs
        // from x 0 to 100.
        layout.AddEntity(MakeWall({100, 0}, {{0, 0}}).release());
        // The opening's outline edge from x 40 to 60 at y 6: a run left from 60 to 40 at y 12.
        layout.AddEntity(MakeWall({60, 12}, {{40, 0}}, c.kind).release());
        layout.BuildWalls();
        auto* plain = static_cast<CPlanLayoutOrthoWall*>(layout.GetEntity(0));
        ASSERT_EQ(plain->GetOutline(), Pts({{100, 6}, {100, -6}, {0, -6}, {0, 6}, {100, 6}}));
        ASSERT_EQ(plain->GetJoins().size(), 1u) << c.kind;
        EXPECT_EQ(plain->GetJoins()[0].edge, 3);
        EXPECT_EQ(plain->GetJoins()[0].kind, c.kind);
        bool quads = false;
        const std::vector<float> v = plain->SideVertices(0, 300, &quads);
        EXPECT_TRUE(quads);
        EXPECT_EQ(QuadsOnRow(v, 6), c.quads) << c.kind;
        EXPECT_EQ(plain->SideVertexCount() * 6, v.size()) << "what the vertex budget is charged";
        EXPECT_TRUE(static_cast<CPlanLayoutOrthoWall*>(layout.GetEntity(1))->GetJoins().empty());
    }
}

TEST(PlanWall, SideStripWithoutJoins)
{
    std::unique_ptr<CPlanLayoutOrthoWall> w = MakeWall({0, 0}, {{100, 0}});
    w->BuildOutline();
    bool quads = true;
    const std::vector<float> v = w->SideVertices(0, 300, &quads);
    EXPECT_FALSE(quads);
    ASSERT_EQ(v.size(), 5u * 6);
    EXPECT_EQ(w->SideVertexCount() * 3, v.size());
    EXPECT_EQ((std::vector<float>(v.begin(), v.begin() + 6)), (std::vector<float>{0, -6, 300, 0, -6, 0}));
    w->m_flags |= kPlanFlagLitSides;
    const std::vector<float> lit = w->SideVertices(0, 300, &quads);
    EXPECT_TRUE(quads) << "lit sides are quads with normals";
    ASSERT_EQ(lit.size(), 5u * 36);
    EXPECT_EQ(w->SideVertexCount() * 6, lit.size());
    // The first edge runs from (0, -6) to (0, 6): x equal, y rising: normal (-1, 0, 0).
    EXPECT_EQ((std::vector<float>(lit.begin() + 3, lit.begin() + 6)), (std::vector<float>{-1, 0, 0}));
}

namespace {

// The all-pairs search the index replaces.
std::vector<PlanWallJoin> AllPairs(const CPlanLayoutOrthoWall& w, const std::vector<CPlanLayoutOrthoWall*>& others)
{
    std::vector<PlanWallJoin> out;
    const auto& c = w.GetOutline();
    for (const CPlanLayoutOrthoWall* o : others) {
        const auto& e = o->GetOutline();
        if (e.size() < 2 || c.size() < 2)
            continue;
        for (size_t i = 0; i + 1 < c.size(); ++i)
            for (size_t k = 0; k + 1 < e.size(); ++k) {
                const PlanPoint a = c[i], b = c[i + 1], p = e[k], q = e[k + 1];
                bool on;
                if (a.x == b.x)
                    on = p.x == a.x && q.x == a.x && std::min(p.y, q.y) >= std::min(a.y, b.y) &&
                         std::max(p.y, q.y) <= std::max(a.y, b.y);
                else
                    on = p.y == a.y && q.y == b.y && std::min(p.x, q.x) >= std::min(a.x, b.x) &&
                         std::max(p.x, q.x) <= std::max(a.x, b.x);
                if (on)
                    out.push_back({int32_t(i), o->m_kind, p, q});
            }
    }
    std::stable_sort(out.begin(), out.end(), [](const PlanWallJoin& x, const PlanWallJoin& y) { return x.edge < y.edge; });
    for (size_t r = 0; r < out.size();) {
        size_t end = r + 1;
        while (end < out.size() && out[end].edge == out[r].edge)
            ++end;
        const PlanPoint a = c[size_t(out[r].edge)], b = c[size_t(out[r].edge) + 1];
        const bool alongX = a.y == b.y, rising = alongX ? b.x > a.x : b.y > a.y;
        std::stable_sort(out.begin() + ptrdiff_t(r), out.begin() + ptrdiff_t(end), [&](const PlanWallJoin& x, const PlanWallJoin& y) {
            const int kx = alongX ? x.p1.x : x.p1.y, ky = alongX ? y.p1.x : y.p1.y;
            return rising ? kx < ky : kx > ky;
        });
        r = end;
    }
    return out;
}

}  // namespace

// Random walls on a coarse grid, so that many openings lie on plain walls: the index gives
// the joins of the all-pairs search, in the same order.
TEST(PlanWall, IndexedJoinsMatchAllPairs)
{
    std::mt19937 rng(3);
    size_t total = 0;
    for (int round = 0; round < 30; ++round) {
        CPlanLayout layout;
        for (int n = 0; n < 12; ++n) {
            auto w = std::make_unique<CPlanLayoutOrthoWall>();
            w->SetStart(PlanPoint{int32_t(rng() % 5) * 12, int32_t(rng() % 5) * 12});
            const int steps = 1 + int(rng() % 5);
            for (int s = 0; s < steps; ++s)
                w->AddStep(int32_t(rng() % 6) * 12 - 6 * int32_t(rng() % 2), s % 2);
            w->m_kind = n % 3 == 0 ? 0 : int(rng() % 4) + 2;
            layout.AddEntity(w.release());
        }
        layout.BuildWalls();
        std::vector<CPlanLayoutOrthoWall*> openings;
        for (int i = 0; i < layout.GetCount(); ++i) {
            auto* w = static_cast<CPlanLayoutOrthoWall*>(layout.GetEntity(i));
            if (w->m_kind != 0)
                openings.push_back(w);
        }
        for (int i = 0; i < layout.GetCount(); ++i) {
            auto* w = static_cast<CPlanLayoutOrthoWall*>(layout.GetEntity(i));
            if (w->m_kind != 0)
                continue;
            const std::vector<PlanWallJoin> want = AllPairs(*w, openings);
            const std::vector<PlanWallJoin>& got = w->GetJoins();
            ASSERT_EQ(got.size(), want.size()) << round;
            total += got.size();
            for (size_t j = 0; j < got.size(); ++j) {
                EXPECT_EQ(got[j].edge, want[j].edge);
                EXPECT_EQ(got[j].kind, want[j].kind);
                EXPECT_EQ(got[j].p1, want[j].p1);
                EXPECT_EQ(got[j].p2, want[j].p2);
            }
        }
    }
    EXPECT_GT(total, 50u) << "the random layouts have joins";
}

TEST(PlanWall, JoinsStopAtTheLimit)
{
    // Many identical openings on one plain wall's edge.
    CPlanLayoutOrthoWall plain;
    plain.SetStart(PlanPoint{100000, 0});
    plain.AddStep(0, 0);
    plain.BuildOutline();
    CPlanWallJoinIndex index;
    std::vector<std::unique_ptr<CPlanLayoutOrthoWall>> doors;
    for (size_t i = 0; i < CPlanLayoutOrthoWall::kMaxJoins + 100; ++i) {
        doors.push_back(MakeWall({60, 12}, {{40, 0}}, 2));
        doors.back()->BuildOutline();
        index.Add(*doors.back());
    }
    plain.ComputeJoins(index);
    EXPECT_EQ(plain.GetJoins().size(), CPlanLayoutOrthoWall::kMaxJoins);
}

// The hostile shape of a plan message: every plain wall reaches its own limit, and a budget
// shared by the layout's walls gives out in message order.
TEST(PlanWall, JoinBudgetSpentInMessageOrder)
{
    const uint64_t cap = CPlanLayoutOrthoWall::kMaxJoins;
    CPlanLayout free, bounded;
    AddHostileWalls(free, 3);
    AddHostileWalls(bounded, 3);
    free.BuildWalls();
    CPlanBudget budget(cap + 1000, "join");
    bounded.BuildWalls(&budget);
    auto joins = [](CPlanLayout& l, int i) { return static_cast<CPlanLayoutOrthoWall*>(l.GetEntity(i))->GetJoins().size(); };
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(joins(free, i), cap) << i;
    EXPECT_EQ(joins(bounded, 0), 0u) << "the opening";
    EXPECT_EQ(joins(bounded, 1), cap);
    EXPECT_EQ(joins(bounded, 2), 1000u);
    EXPECT_EQ(joins(bounded, 3), 0u);
    EXPECT_EQ(budget.Left(), 0u);
}

TEST(PlanWall, InsideTest)
{
    float m[16];
    MatrixOrtho(m, 0, 200, 0, 200, -10000, 10000);
    const PlanViewport vp{200, 200, 0, 0};
    std::unique_ptr<CPlanLayoutOrthoWall> w = MakeWall({20, 100}, {{180, 0}});
    w->m_flags |= kPlanFlagClickable;
    // Seen from above, the wall's polygon is its line at both levels: a sliver with no inside.
    EXPECT_EQ(w->HitTest(vp, PlanPoint{100, 100}, 0, 300, m), 0);
    // Tilted, the levels part and the band between them is inside.
    float tilt[16];
    MatrixRotateX(m, tilt, 45);
    const PlanPoint top = ProjectPlanPoint(tilt, 100, 100, 300, vp), bottom = ProjectPlanPoint(tilt, 100, 100, 0, vp);
    ASSERT_GT(std::abs(top.y - bottom.y), 4);
    EXPECT_EQ(w->HitTest(vp, PlanPoint{100, (top.y + bottom.y) / 2}, 0, 300, tilt), 2);
    EXPECT_EQ(w->HitTest(vp, PlanPoint{10, (top.y + bottom.y) / 2}, 0, 300, tilt), 0);
    CPlanLayoutOrthoWall none;
    none.m_flags |= kPlanFlagClickable;
    EXPECT_EQ(none.HitTest(vp, PlanPoint{0, 0}, 0, 300, m), 0);
}
