// The ear-clipping triangulator, the crossing test and the integer root.
#include <gtest/gtest.h>

#include "plan/PlanMath.h"
#include "plan/Tesselation.h"
#include "plan_shapes.h"
#include "plan_test_util.h"

namespace {

int64_t TriangleTwiceArea(const PlanTriangle& t) { return TwiceArea({t.a, t.b, t.c}); }

// No negative triangle, the areas add up to the polygon's, and no triangle holds another
// polygon point strictly inside.
void ExpectSoundFill(const std::vector<PlanPoint>& poly, const CTesselation& t)
{
    int64_t sum = 0;
    for (const PlanTriangle& tri : t.Triangles()) {
        const int64_t a = TriangleTwiceArea(tri);
        EXPECT_GE(a, 0);
        sum += a;
        for (const PlanPoint& p : poly) {
            if (p == tri.a || p == tri.b || p == tri.c)
                continue;
            const int o1 = Orientation(tri.a.x, tri.a.y, tri.b.x, tri.b.y, p.x, p.y);
            const int o2 = Orientation(tri.b.x, tri.b.y, tri.c.x, tri.c.y, p.x, p.y);
            const int o3 = Orientation(tri.c.x, tri.c.y, tri.a.x, tri.a.y, p.x, p.y);
            EXPECT_FALSE(o1 > 0 && o2 > 0 && o3 > 0) << p.x << "," << p.y;
        }
    }
    EXPECT_EQ(sum, TwiceArea(poly));
}

}  // namespace

TEST(Tesselation, WorkedCases)
{
    struct Case {
        const char* name;
        std::vector<PlanPoint> points;
        int result;
        int triangles;
    };
    const Case cases[] = {
        {"square", Pts({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), 1, 2},
        {"square the other way: no convex vertex", Pts({{0, 100}, {100, 100}, {100, 0}, {0, 0}}), 0, 0},
        {"triangle: no ear search", Pts({{0, 0}, {100, 0}, {0, 100}}), 1, 1},
        {"two points", Pts({{0, 0}, {100, 0}}), 0, 0},
        {"L room", Pts({{100, 300}, {0, 300}, {0, 0}, {300, 0}, {300, 100}, {100, 100}}), 1, 4},
        {"repeated point", Pts({{0, 0}, {100, 0}, {100, 0}, {100, 100}, {0, 100}}), 1, 3},
    };
    for (const Case& c : cases) {
        CTesselation t;
        EXPECT_EQ(t.Triangulate(c.points.data(), c.points.size(), 0), c.result) << c.name;
        EXPECT_EQ(t.GetCount(), c.triangles) << c.name;
        if (c.result)
            ExpectSoundFill(c.points, t);
    }
    CTesselation three;
    const auto tri = Pts({{0, 0}, {100, 0}, {0, 100}});
    three.Triangulate(tri.data(), 3, 0);
    EXPECT_EQ(three.TestsUsed(), 0u);
}

// The fixed-point point-in-triangle test counted a crossing at both ends of an edge, so L, T
// and U rooms got triangles spilling outside: the L had 90,000 units^2 of fill for 50,000.
TEST(Tesselation, RoomsFillExactlyTheirArea)
{
    const std::vector<PlanPoint> rooms[] = {
        Pts({{100, 300}, {0, 300}, {0, 0}, {300, 0}, {300, 100}, {100, 100}}),
        Oriented(Pts({{0, 0}, {300, 0}, {300, 100}, {200, 100}, {200, 300}, {100, 300}, {100, 100}, {0, 100}})),
        Oriented(Pts({{0, 0}, {300, 0}, {300, 300}, {200, 300}, {200, 100}, {100, 100}, {100, 300}, {0, 300}})),
    };
    for (const auto& room : rooms) {
        CTesselation t;
        ASSERT_EQ(t.Triangulate(room.data(), room.size(), 0), 1);
        ExpectSoundFill(room, t);
    }
    CTesselation l;
    l.Triangulate(rooms[0].data(), rooms[0].size(), 0);
    int64_t sum = 0;
    for (const PlanTriangle& tri : l.Triangles())
        sum += TriangleTwiceArea(tri);
    EXPECT_EQ(sum, 2 * 50000);
}

TEST(Tesselation, EqualConsecutivePointsAreNeverEars)
{
    const auto pts = Pts({{0, 0}, {100, 0}, {200, 0}, {200, 100}, {200, 100}, {100, 100}, {0, 100}});
    CTesselation t;
    ASSERT_EQ(t.Triangulate(pts.data(), pts.size(), 0), 1);
    const auto& tris = t.Triangles();
    for (size_t i = 0; i + 1 < tris.size(); ++i)
        EXPECT_TRUE(tris[i].a != tris[i].b && tris[i].b != tris[i].c) << i;
}

TEST(Tesselation, OtherWindingTakesTheOtherTurn)
{
    const auto pts = Pts({{0, 100}, {100, 100}, {100, 0}, {0, 0}});
    CTesselation t;
    EXPECT_EQ(t.Triangulate(pts.data(), pts.size(), 1), 1);
    EXPECT_EQ(t.GetCount(), 2);
}

// The ear search is cubic in the worst case: a spiral of 2,046 points would need 10^8 or more
// elementary tests; the triangulation gives up at the bound instead.
TEST(Tesselation, SpiralStopsAtTheBound)
{
    const std::vector<PlanPoint> spiral = SpiralShape(1022);
    ASSERT_GE(spiral.size(), 2000u);
    ASSERT_LE(spiral.size(), kPlanMaxPoints);
    CTesselation t;
    EXPECT_EQ(t.Triangulate(spiral.data(), spiral.size(), 0), 0);
    EXPECT_TRUE(t.RanOutOfTests());
    EXPECT_GT(t.TestsUsed(), CTesselation::kMaxTests);
    EXPECT_LT(t.TestsUsed(), CTesselation::kMaxTests + 4 * spiral.size());
    // A small spiral is well within the bound and fills exactly.
    const std::vector<PlanPoint> small = SpiralShape(40);
    CTesselation s;
    ASSERT_EQ(s.Triangulate(small.data(), small.size(), 0), 1);
    ExpectSoundFill(small, s);
}

TEST(Tesselation, LargeShapesStayWithinTheBound)
{
    for (const std::vector<PlanPoint>& shape : {ConvexShape(2047), CombShape(511)}) {
        CTesselation t;
        ASSERT_EQ(t.Triangulate(shape.data(), shape.size(), 0), 1);
        EXPECT_FALSE(t.RanOutOfTests());
        EXPECT_EQ(t.GetCount(), int(shape.size()) - 2);
    }
}

TEST(PointInPolygon, Table)
{
    const auto square = Pts({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const auto diamond = Pts({{5, 0}, {10, 5}, {5, 10}, {0, 5}});
    struct Case {
        const char* name;
        const std::vector<PlanPoint>* poly;
        int px, py, inside;
    };
    const Case cases[] = {
        {"inside the square", &square, 5, 5, 1},
        {"on the right edge: the crossing must lie strictly right", &square, 10, 5, 0},
        {"on the left edge", &square, 0, 5, 1},
        {"left of the square", &square, -1, 5, 0},
        {"inside the diamond off its vertex rows", &diamond, 3, 4, 1},
        // The row of a vertex counts the crossing on both its edges (kept as the controller's
        // plans are hit-tested): a point inside on that row reads as outside.
        {"inside the diamond on a vertex row", &diamond, 3, 5, 0},
        {"left of the diamond on a vertex row", &diamond, -1, 5, 0},
        {"right of the diamond on a vertex row", &diamond, 11, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PointInPolygon(c.px, c.py, c.poly->data(), c.poly->size()), c.inside) << c.name;
    EXPECT_EQ(PointInPolygon(1, 1, square.data(), 2), 0) << "fewer than 3 points";
}

TEST(IntegerSqrt, Table)
{
    const std::pair<uint64_t, uint32_t> cases[] = {{0, 0},       {1, 1},          {3, 1},
                                                   {4, 2},       {99, 9},         {100, 10},
                                                   {0x3FFFFFFF, 32767}, {0x40000000, 32768}, {0xFFFFFFFF, 65535},
                                                   {UINT64_MAX, 0xFFFFFFFFu}, {uint64_t(3037000499) * 3037000499, 3037000499u}};
    for (auto [v, r] : cases)
        EXPECT_EQ(IntegerSqrt(v), r) << v;
}
