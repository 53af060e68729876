// Texts, points, arcs and images.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/gl/Matrix.h"
#include "plan_test_util.h"

namespace {

// Maps a range of 200 plan units onto 200 pixels, so one unit spans one pixel.
struct Ortho {
    float m[16];
    PlanDrawContext dc;
    Ortho()
    {
        MatrixOrtho(m, 0, 200, 0, 200, -10000, 10000);
        dc.viewport = PlanViewport{200, 200, 0, 0};
    }
};

// The centre and flags keep their defaults; tests that need others set them before asking for
// points.
std::unique_ptr<CPlanLayoutArc> MakeArc(int r, int a, int b, int kind = 0)
{
    auto arc = std::make_unique<CPlanLayoutArc>();
    arc->m_radius = r;
    arc->m_startAngle = a;
    arc->m_endAngle = b;
    arc->m_kind = kind;
    return arc;
}

// Builds the expected list with the arc's own PointAt, so a comparison tests which angles are
// walked and in what order. The arithmetic of PointAt is pinned separately with fixed numbers.
std::vector<PlanPoint> ArcAt(const CPlanLayoutArc& arc, bool centre, const std::vector<int64_t>& angles)
{
    std::vector<PlanPoint> p;
    if (centre)
        p.push_back(arc.m_centre);
    for (int64_t t : angles)
        p.push_back(arc.PointAt(t));
    return p;
}

// The end is included only when a step lands on it: 95 to 5 by -10 does. The step must not be
// zero, or the loop may never end.
std::vector<int64_t> Range(int64_t from, int64_t to, int64_t step)
{
    std::vector<int64_t> v;
    for (int64_t t = from; step > 0 ? t <= to : t >= to; t += step)
        v.push_back(t);
    return v;
}

// Adds the closing angle, which the walk takes even when no step lands on it.
std::vector<int64_t> Plus(std::vector<int64_t> v, int64_t t)
{
    v.push_back(t);
    return v;
}

}  // namespace

TEST(PlanAnchors, TextAndPointProjectTheirAnchor)
{
    Ortho o;
    float tilt[16];
    // The tilt makes height move the projected point; seen straight down, a wrong height would
    // give the same pixel.
    MatrixRotateX(o.m, tilt, 30);
    CPlanLayoutText t;
    t.m_anchor = PlanPoint{50, 60};
    t.m_alpha = 200;
    t.m_targetAlpha = 10;
    // Draw has to come first, as it sets the screen point read below. The height is 100 + 320 =
    // 420.
    t.Draw(255, tilt, o.dc, 100, 320);
    const PlanPoint want = ProjectPlanPoint(tilt, 50, 60, 420, o.dc.viewport);
    EXPECT_EQ(t.GetScreenPoint(), PackPoint(want.x, want.y)) << "texts at e + h";
    CScreenCoordinateProvider* provider = t.GetScreenCoordinateProvider();
    // The provider reports the text's own alpha, not the 255 passed to Draw.
    EXPECT_EQ(provider->GetAlpha(), 200);
    EXPECT_EQ(provider->GetTargetAlpha(), 10);
    CPlanLayoutPoint p;
    p.m_anchor = PlanPoint{50, 60};
    // The odd height 321 tells the roundings apart: the integer half is 160, not 160.5.
    p.Draw(255, tilt, o.dc, 100, 321);
    const PlanPoint half = ProjectPlanPoint(tilt, 50, 60, 100 + 160, o.dc.viewport);
    EXPECT_EQ(p.GetScreenPoint(), PackPoint(half.x, half.y)) << "points at e + h / 2, halved as integers";
    EXPECT_EQ(t.GetBounds(), CKTRect(50, 60, 1, 1));
    EXPECT_EQ(p.HitTest(o.dc.viewport, PlanPoint{50, 60}, 0, 320, o.m), 0);
}

TEST(PlanArc, TessellationWorkedCases)
{
    struct Case {
        const char* name;
        std::unique_ptr<CPlanLayoutArc> arc;
        bool centre;
        std::vector<int64_t> angles;
    };
    // The end angle gets its own point unless that equals the last one. At radius 1 the cosines of
    // 350 and 355 degrees both truncate to 0, as do the sines, so 355 is dropped. Equal points
    // within the walk stay.
    Case cases[] = {
        {"r 50, 0 to 90: 10-degree steps, 11 points", MakeArc(50, 0, 90), true, Range(0, 90, 10)},
        {"r 1000: 1-degree steps", MakeArc(1000, 0, 5), true, Range(0, 5, 1)},
        {"full circle r 100: 0 to 355 by 5, then 0", MakeArc(100, 0, 0), false, Plus(Range(0, 355, 5), 0)},
        {"A = B = 45: 0 to 355, then 45", MakeArc(100, 45, 45), false, Plus(Range(0, 355, 5), 45)},
        {"90 to 0 walks down", MakeArc(50, 90, 0), true, Range(90, 0, -10)},
        {"95 to 0: down to 5, then 0", MakeArc(50, 95, 0), true, Plus(Range(95, 5, -10), 0)},
        {"light cone circle keeps its centre", MakeArc(100, 30, 30, 12), true, Plus(Range(0, 355, 5), 30)},
        {"r 1, 0 to 355: the point at 355 is the one at 350", MakeArc(1, 0, 355), true, Range(0, 350, 10)},
    };
    for (Case& c : cases) {
        const std::vector<PlanPoint> want = ArcAt(*c.arc, c.centre, c.angles);
        // The count is asked for before Points(), so it cannot lean on a list that is already
        // built.
        EXPECT_EQ(c.arc->PointCount(), want.size()) << c.name << ": counted before the walk";
        EXPECT_EQ(c.arc->Points(), want) << c.name;
    }
    EXPECT_EQ(MakeArc(50, 0, 90)->Points().size(), 11u);
    // The point at angle t: trunc(cos t x r) in double precision.
    auto arc = MakeArc(100, 0, 90);
    arc->m_centre = PlanPoint{1000, -1000};
    // The offset is truncated before the centre is added: 86.6 becomes 86 and y is -914.
    // Truncating the sum -913.4 would give -913.
    EXPECT_EQ(arc->PointAt(60), (PlanPoint{1000 + 50, -1000 + 86}));
    EXPECT_EQ(arc->PointAt(180), (PlanPoint{1000 - 100, -1000 + 0}));
}

// Spans from the archive are any int32s: the walk is 64-bit and shows at most 3600 degrees.
TEST(PlanArc, HugeSpansAreBounded)
{
    // INT32_MAX - INT32_MIN is 4294967295, too large for an int32. 3601 lies one degree past the
    // limit, and 7 to 720 stays under it.
    for (auto [a, b] : {std::pair{INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {0, 3601}, {-5000, 5000}, {7, 720}}) {
        auto arc = MakeArc(1000, a, b);
        const size_t counted = arc->PointCount();
        const std::vector<PlanPoint>& pts = arc->Points();
        EXPECT_EQ(counted, pts.size()) << a << " " << b;
        // Room for the centre, 3601 one-degree samples from 0 to 3600 and the end point.
        EXPECT_LE(pts.size(), 3603u) << a << " " << b;
        EXPECT_GE(pts.size(), 3u);
        EXPECT_EQ(pts.back(), arc->PointAt(b)) << "ends at B";
        const CKTRect box = arc->GetBounds();
        EXPECT_LE(box.dx, 2001);
    }
    // Below the limit nothing changes: 0 to 1000 walks 0..639 and ends at 1000.
    auto arc = MakeArc(1000, 0, 1000);
    // 1000 is 640 plus a full turn, so the closing point continues the walk where 639 stopped and
    // leaves no gap.
    EXPECT_EQ(arc->Points(), ArcAt(*arc, true, Plus(Range(0, 639, 1), 1000)));
}

TEST(PlanArc, Bounds)
{
    auto circle = MakeArc(100, 10, 10);
    circle->m_centre = PlanPoint{5, 6};
    // Both edges count, so the width is 2 x 100 + 1, starting at 5 - 100 = -95.
    EXPECT_EQ(circle->GetBounds(), CKTRect(-95, -94, 201, 201));
    // 0 to 90: the centre and the samples at 0, 10, ..., 80 (not the point at 90).
    auto quarter = MakeArc(100, 0, 90);
    const CKTRect q = quarter->GetBounds();
    // At 80 degrees y is 98, which makes the height 99, while the width reaches the sample at 0
    // degrees.
    EXPECT_EQ(q, CKTRect(0, 0, 101, quarter->PointAt(80).y + 1));
    // A light-cone arc's samples run the other way too.
    auto down = MakeArc(100, 90, 0);
    EXPECT_EQ(down->GetBounds(), CKTRect(0, 0, down->PointAt(10).x + 1, 101));
}

TEST(PlanArc, VertexArrays)
{
    auto arc = MakeArc(50, 0, 90);
    arc->m_kind = 1;
    const std::vector<float> v = arc->Vertices(100, 300);
    // 11 points plus the repeated first one, at three floats each.
    ASSERT_EQ(v.size(), 12u * 3);
    EXPECT_FLOAT_EQ(v[2], 100) << "kinds 1 to 3 lie on the floor";
    EXPECT_EQ((std::vector<float>(v.end() - 3, v.end())), (std::vector<float>{0, 0, 100})) << "the first point again";
    auto cone = MakeArc(50, 0, 90, 12);
    const std::vector<float> c = cone->Vertices(100, 300);
    // Kind 12 has a fourth float per vertex, 1.0 at the centre and 0.2 on the rim. The centre is
    // raised to 100 + 0.9 x 300 = 370.
    ASSERT_EQ(c.size(), 12u * 4);
    EXPECT_EQ((std::vector<float>(c.begin(), c.begin() + 4)), (std::vector<float>{0, 0, 100 + 0.9f * 300, 1.0f}));
    EXPECT_EQ((std::vector<float>(c.begin() + 4, c.begin() + 8)), (std::vector<float>{50, 0, 100, 0.2f})) << "rim on the floor";
    EXPECT_EQ((std::vector<float>(c.end() - 4, c.end())), (std::vector<float>{0, 0, 100 + 0.9f * 300, 1.0f}));
    EXPECT_EQ(MakeArc(0, 0, 90)->IsValid(), 0);
    EXPECT_TRUE(MakeArc(-5, 0, 90)->Points().empty());
}

TEST(PlanArc, InsideOnlyOnceDrawnPoints)
{
    Ortho o;
    auto arc = MakeArc(80, 0, 90);
    arc->m_centre = PlanPoint{50, 50};
    arc->m_flags |= kPlanFlagClickable;
    EXPECT_EQ(arc->HitTest(o.dc.viewport, PlanPoint{70, 70}, 0, 320, o.m), 0) << "never drawn: no points";
    // Fills the stored points that HitTest works on; the same click now returns 2 instead of 0.
    arc->Points();
    EXPECT_EQ(arc->HitTest(o.dc.viewport, PlanPoint{70, 70}, 0, 320, o.m), 2);
    EXPECT_EQ(arc->HitTest(o.dc.viewport, PlanPoint{40, 70}, 0, 320, o.m), 0);
    arc->Offset(100, 0);
    // A 0 to 90 arc reaches right from its centre, so the left edge is the centre's x, 50 + 100.
    EXPECT_EQ(arc->GetBounds().x, 150);
}

// The arc's hit polygon keeps a projected point only 3 pixels down and 1 across from the one
// kept before it. An exact projection (plan x + 128, 128 - plan y) puts each pixel in place.
TEST(PlanArc, HitPolygonKeepsPointsThreeDownAndOneAcross)
{
    // A power of two keeps the projection exact in float: (x / 128 + 1) x 128 = x + 128.
    const float k = 1.0f / 128;
    const float m[16] = {k, 0, 0, 0, 0, k, 0, 0, 0, 0, k, 0, 0, 0, 0, 1};
    const PlanViewport vp{256, 256, 0, 0};
    // From 65 to 115 degrees the kept points include (140, 80) and (107, 83). The edge between
    // them is at about y 81.1 where x is 128, so a click at 81 falls just outside the polygon and
    // one at 90 falls inside.
    const struct {
        const char* what;
        int a, b;
        PlanPoint p;
        int hit;
    } cases[] = {
        // -25..25 by 10 at radius 50: the points at -5 and 5 degrees both land on x 177, so
        // the one at 5 is dropped and the edge from (177, 132) to (176, 116) bounds the fan.
        {"left of that edge", -25, 25, {175, 125}, 2},
        {"on the dropped point's side of it", -25, 25, {176, 125}, 0},
        // 65..115: the points at 85, 95 and 105 degrees lie within a pixel of y 80 and go.
        {"below the dropped crest", 65, 115, {128, 81}, 0},
        {"inside what is kept", 65, 115, {128, 90}, 2},
    };
    for (const auto& c : cases) {
        auto arc = MakeArc(50, c.a, c.b);
        arc->m_flags |= kPlanFlagClickable;
        // Without this call there are no points to build the hit polygon from.
        arc->Points();
        EXPECT_EQ(arc->HitTest(vp, c.p, 0, 0, m), c.hit) << c.what;
    }
}

TEST(PlanImage, BoundsAndQuad)
{
    CPlanLayoutImage image;
    image.m_corner1 = PlanPoint{100, 50};
    image.m_corner2 = PlanPoint{20, 10};
    // The corners may come in either order: the smaller x and y give the origin, and 100 - 20 + 1
    // = 81 the width.
    EXPECT_EQ(image.GetBounds(), CKTRect(20, 10, 81, 41));
    const std::vector<float> v = image.Vertices(100, 300, 0.5f, 0.25f);
    // Four vertices of x, y, z and two texture coordinates. The second and third mix the corners,
    // so the two triangles of a strip cover the rectangle.
    const std::vector<float> want = {100, 50, 100, 0, 0, 100, 10, 100, 0, 0.25f, 20, 50, 100, 0.5f, 0, 20, 10, 100, 0.5f, 0.25f};
    EXPECT_EQ(v, want) << "images ignore the 0.9 rule";
    image.m_heightRatio = 125;
    // A ratio of 125 raises the image by half of the 300 given: 100 + 150.
    EXPECT_FLOAT_EQ(image.Vertices(100, 300, 1, 1)[2], 250);
    image.Offset(-20, -10);
    EXPECT_EQ(image.GetBounds(), CKTRect(0, 0, 81, 41));
    image.m_corner1 = PlanPoint{INT32_MIN, 0};
    image.m_corner2 = PlanPoint{INT32_MAX, 0};
    image.Offset(0, 0);
    // The true width is 2^32, which an int32 cannot hold.
    EXPECT_EQ(image.GetBounds().dx, INT32_MAX) << "clamped";
}

TEST(PlanArc, EditingHelpers)
{
    auto arc = MakeArc(100, 0, 90);
    arc->m_centre = PlanPoint{10, 10};
    EXPECT_EQ(arc->StartPoint(), (PlanPoint{110, 10}));
    EXPECT_EQ(arc->EndPoint(), (PlanPoint{10, 110}));
    // Points are built before the turn on purpose, so a list left over from the old angles would
    // fail the check below.
    arc->Points();
    arc->TurnAngles(90);
    EXPECT_EQ(arc->m_startAngle, 90);
    EXPECT_EQ(arc->Points().back(), arc->PointAt(180)) << "the points follow";
    arc->SetStartAngleFrom(PlanPoint{10, -40});
    // The target lies at (0, -50) from the centre. The angle comes back as -90, not 270.
    EXPECT_EQ(arc->m_startAngle, -90);
    arc->SetEndAngleFrom(PlanPoint{-40, 10});
    EXPECT_EQ(arc->m_endAngle, 180);
    arc->SetRadiusFrom(PlanPoint{40, 50});
    // Offsets of 30 and 40 from the centre give the distance 50.
    EXPECT_EQ(arc->m_radius, 50);
    // Squares of archive coordinates need 64 bits, their sum saturates.
    arc->m_centre = PlanPoint{INT32_MIN, INT32_MIN};
    arc->SetRadiusFrom(PlanPoint{INT32_MAX, INT32_MAX});
    // Each difference is 2^32 - 1. Its square just fits an unsigned 64-bit value, but the sum of
    // two does not, and the root is still beyond an int32, so the radius stops at INT32_MAX.
    EXPECT_EQ(arc->m_radius, INT32_MAX);
    arc->SetRadiusFrom(PlanPoint{INT32_MIN + 3, INT32_MIN + 4});
    // Offsets of 3 and 4 at the far end of the range still give exactly 5.
    EXPECT_EQ(arc->m_radius, 5);
}

TEST(PlanImage, CornerHelpers)
{
    CPlanLayoutImage image;
    // A new image spans 0 to 250 on both axes.
    EXPECT_EQ(image.GetBounds(), CKTRect(0, 0, 251, 251));
    // The arguments are corner, axis and value: this sets x of the second corner, the next call y
    // of the first. The other two coordinates keep their defaults.
    image.SetCorner(1, 0, 100);
    image.SetCorner(0, 1, -20);
    PlanPoint c[2];
    image.GetCorners(c);
    EXPECT_EQ(c[0], (PlanPoint{0, -20}));
    EXPECT_EQ(c[1], (PlanPoint{100, 250}));
    // The height runs from -20 to 250 with both ends counted, which is 271.
    EXPECT_EQ(image.GetBounds(), CKTRect(0, -20, 101, 271));
}
