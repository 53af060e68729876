// Opaque drawing and clipping of the device context and the bitmap.
#include <gtest/gtest.h>

#include <memory>
#include <climits>
#include <set>

#include "foundation/Debug.h"
#include "foundation/RectList.h"
#include "graphics/ColorMap.h"
#include "graphics/CornerPoints.h"
#include "graphics/EdgeList.h"
#include "graphics/KTDibDC.h"
#include "raster_util.h"

namespace {

// The alpha byte is 0 and the value differs from the cleared background, so painted pixels can be
// found by comparing the full 32 bits.
constexpr uint32_t C = 0x00ABCDEF;

// Pixels equal to C, as a set of (x, y).
std::set<std::pair<int, int>> Painted(const CKTDibDC& d, uint32_t colour = C)
{
    std::set<std::pair<int, int>> s;
    // Both loops run over the stored size, padding included, so a write past the logical width
    // appears as an unexpected member of the set.
    for (int y = 0; y < d.GetHeight(); ++y)
        for (int x = 0; x < d.GetWidth(); ++x)
            if (Px(d, x, y) == colour)
                s.insert({x, y});
    return s;
}

std::set<std::pair<int, int>> RectSet(int x, int y, int w, int h)
{
    // The rectangle is half open: x + w and y + h are not part of it, and a size of 0 or less
    // gives an empty set.
    std::set<std::pair<int, int>> s;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            s.insert({i, j});
    return s;
}

// A bitmap that records clip announcements.
class RecordingDib : public CKTDibDC {
public:
    RecordingDib(int w, int h) : CKTDibDC(w, h, 0, 0, 0, 0) {}
    void OnClipChanged(const CKTRect* top) override
    {
        ++changes;
        // A null level is recorded as a rectangle of -1s, which no level pushed in these tests
        // equals, so it can be told apart from a real one.
        last = top ? *top : CDXYRect(-1, -1, -1, -1);
    }
    int changes = 0;
    CKTRect last;
};

TEST(Clip, NewestLevelAloneCounts)
{
    CKTDibDC d(200, 200, 0, 0, 0, 0);
    d.PushClip(0, 0, 10, 10);
    d.PushClip(5, 5, 100, 100);
    EXPECT_EQ(d.GetClipRect(), CDXYRect(5, 5, 100, 100));  // not the overlap of both levels
    d.PushClip(150, 150, 100, 100);
    // The level reaches to 250 and is cut at 200, leaving 50 x 50.
    EXPECT_EQ(d.GetClipRect(), CDXYRect(150, 150, 50, 50));  // cut to the bitmap
    d.PopClip();
    d.PopClip();
    // Two pops uncover the first level again, unchanged by the levels that lay above it.
    EXPECT_EQ(d.GetClipRect(), CDXYRect(0, 0, 10, 10));
}

TEST(Clip, NullLevelDrawsAsUnclippedAndPopRestores)
{
    RecordingDib d(20, 20);
    d.PushClip(0, 0, 5, 5);
    // The cast selects the form of PushClip that takes a rectangle pointer. The null level hides
    // the 5 x 5 level below it, so drawing reaches the entire bitmap.
    d.PushClip(static_cast<const CKTRect*>(nullptr));
    EXPECT_EQ(d.changes, 2);
    EXPECT_EQ(d.last, CDXYRect(-1, -1, -1, -1));
    d.FillRect(C, 0, 0, 20, 20);
    EXPECT_EQ(Painted(d).size(), 400u);
    d.PopClip();
    EXPECT_EQ(d.changes, 3);
    EXPECT_EQ(d.last, CDXYRect(0, 0, 5, 5));
    // Clear has to reach beyond the restored 5 x 5 clip. Pixels left from the full fill would
    // otherwise count as painted below.
    d.Clear(0);
    d.FillRect(C, 0, 0, 20, 20);
    EXPECT_EQ(Painted(d), RectSet(0, 0, 5, 5));
}

TEST(Clip, PopOfEmptyStackReportsAndAnnouncesNone)
{
    RecordingDib d(4, 4);
    const unsigned long before = AssertionCount();
    // Popping an empty stack reports one assertion, still announces once, and leaves the depth at
    // 0 instead of -1.
    d.PopClip();
    EXPECT_EQ(AssertionCount(), before + 1);
    EXPECT_EQ(d.changes, 1);
    EXPECT_EQ(d.GetClipDepth(), 0);
}

TEST(Clip, PushedClipKeepsDevicePositionWhenOriginMoves)
{
    CKTDibDC d(100, 100, 0, 0, 0, 0);
    d.SetOrigin(10, 20);
    // A level is turned into device coordinates when it is pushed. Moving the origin back to (0,
    // 0) therefore does not move the clip, which stays at (10, 20).
    d.PushClip(0, 0, 5, 5);  // device (10, 20)
    d.SetOrigin(0, 0);
    EXPECT_EQ(d.GetClipRect(), CDXYRect(10, 20, 5, 5));
    d.FillRect(C, 0, 0, 100, 100);
    EXPECT_EQ(Painted(d), RectSet(10, 20, 5, 5));
    // The overlap of columns 0 to 11 with 10 to 14, and of rows 0 to 21 with 20 to 24, is 2 x 2.
    EXPECT_EQ(d.ClipToStack(CDXYRect(0, 0, 12, 22)), CDXYRect(10, 20, 2, 2));
}

TEST(Clip, StackIsCutToClipRectangle)
{
    CKTDibDC d(50, 50, 0, 0, 0, 0);
    CDXYRect clip(0, 0, 30, 30);
    d.SetClipRect(&clip);
    d.PushClip(20, 20, 100, 100);
    // The level starts at 20 and the clip rectangle ends at 30, so 10 columns and 10 rows are left
    // of the 100 asked for.
    EXPECT_EQ(d.GetClipRect(), CDXYRect(20, 20, 10, 10));
}

TEST(Clip, IntersectsClipMovesOnlyWithClipRectangle)
{
    CKTDibDC none(10, 10);
    none.SetOrigin(3, 4);
    CKTRect r = CDXYRect(1, 1, 2, 2);
    EXPECT_EQ(none.IntersectsClip(r), 1);
    EXPECT_EQ(r, CDXYRect(1, 1, 2, 2));
    CKTDibDC with(10, 10, 0, 0, 0, 0);
    with.SetOrigin(3, 4);
    EXPECT_EQ(with.IntersectsClip(r), 1);
    EXPECT_EQ(r, CDXYRect(4, 5, 2, 2));
}

// A rectangle from -3 with width 5 keeps columns 0 and 1: the part outside is cut off, not shifted
// inside. Zero and negative sizes draw nothing.
TEST(Fill, RectClippedAndMovedByOrigin)
{
    struct Case {
        int x, y, w, h;
        std::set<std::pair<int, int>> expect;
    } cases[] = {
        {2, 3, 4, 2, RectSet(2, 3, 4, 2)},
        {-3, -3, 5, 5, RectSet(0, 0, 2, 2)},
        {8, 8, 10, 10, RectSet(8, 8, 2, 2)},
        {5, 5, 0, 3, {}},
        {5, 5, -2, 3, {}},
        {12, 0, 3, 3, {}},
    };
    for (const Case& c : cases) {
        CKTDibDC d(10, 10, 0, 0, 0, 0);
        d.FillRect(C, c.x, c.y, c.w, c.h);
        EXPECT_EQ(Painted(d), c.expect) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    CKTDibDC d(10, 10, 0, 0, 0, 0);
    d.SetOrigin(4, 4);
    d.FillRect(C, CDXYRect(0, 0, 2, 2));
    EXPECT_EQ(Painted(d), RectSet(4, 4, 2, 2));
}

TEST(Frames, ThreeDimensionalAndBevelShades)
{
    CKTDibDC d(12, 12, 0, 0, 0, 0);
    d.DrawFrame3D(CDXYRect(1, 1, 10, 10), 2, 0x404040, 1);
    // 64 * 1.207 is 77, or 0x4D, and 64 * 0.5 is 32, or 0x20. With thickness 2 the light side
    // covers columns 1 and 2.
    EXPECT_EQ(Px(d, 1, 5), 0x4D4D4Du);  // light: 64 * 1.207
    EXPECT_EQ(Px(d, 2, 5), 0x4D4D4Du);
    EXPECT_EQ(Px(d, 10, 5), 0x202020u);  // dark: 64 * 0.5
    EXPECT_EQ(Px(d, 5, 5), 0u);
    CKTDibDC t(12, 12, 0, 0, 0, 0);
    // The frame is drawn as nested rings, and a 10 x 10 box has room for five. The innermost
    // covers columns and rows 5 and 6, so the dark and light sides meet there.
    t.DrawFrame3D(CDXYRect(1, 1, 10, 10), 100, 0x404040, 0);  // thicker than the frame: filled
    EXPECT_EQ(Px(t, 5, 5), 0x202020u);  // sunken: dark top-left, light bottom-right
    EXPECT_EQ(Px(t, 6, 6), 0x4D4D4Du);
    EXPECT_EQ(Px(t, 1, 1), 0x202020u);
    CKTDibDC b(12, 12, 0, 0, 0, 0);
    b.DrawBevelFrame(0x111111, 0, 1, 0, 0, 11, 11, 1);
    EXPECT_EQ(Px(b, 0, 5), 0x808080u);  // frame colour 0 gives grey
    EXPECT_EQ(Px(b, 5, 5), 0x111111u);
    CKTDibDC f(12, 12, 0, 0, 0, 0);
    // With a last argument of 0 no edge is drawn and the fill colour covers the full rectangle.
    f.DrawBevelFrame(0x111111, 0x404040, 1, CDXYRect(0, 0, 12, 12), 0);
    EXPECT_TRUE(PixelsNot(f, 0x111111).empty());
    // Three points make two lines, 5 pixels along row 1 and 6 down column 5. They share the corner
    // (5, 1), which leaves 10 pixels.
    int xs[3] = {1, 5, 5}, ys[3] = {1, 1, 6};
    CKTDibDC p(8, 8, 0, 0, 0, 0);
    p.DrawPolyline(C, xs, ys, 3);
    EXPECT_EQ(Painted(p).size(), 10u);
}

TEST(Fill, GlyphRunFillsEachRectangle)
{
    CKTDibDC d(20, 10, 0, 0, 0, 0);
    // A run keeps its rectangles in parallel arrays of positions and sizes, of which the first
    // count entries are used.
    GlyphRun run;
    run.count = 2;
    run.x[0] = 1, run.y[0] = 1, run.width[0] = 2, run.height[0] = 3;
    run.x[1] = 10, run.y[1] = 5, run.width[1] = 3, run.height[1] = 1;
    d.FillGlyphRun(C, run);
    auto expect = RectSet(1, 1, 2, 3);
    for (auto p : RectSet(10, 5, 3, 1))
        expect.insert(p);
    EXPECT_EQ(Painted(d), expect);
}

// Both ends belong to the line and may come in either order. The width is laid around the line
// from y - width / 2: width 2 at row 7 covers rows 6 and 7, width 3 at column 5 covers columns 4
// to 6.
TEST(Lines, HorizontalVerticalAndWidths)
{
    struct Case {
        int x1, y1, x2, y2, width;
        std::set<std::pair<int, int>> expect;
    } cases[] = {
        {5, 5, 9, 9, 1, {}},                  // diagonal: nothing
        {5, 9, 5, 5, 1, RectSet(5, 5, 1, 5)},  // column 5, rows 5..9
        {5, 9, 5, 5, 3, RectSet(4, 5, 3, 5)},  // 3 wide: columns 4..6
        {9, 2, 3, 2, 1, RectSet(3, 2, 7, 1)},
        {3, 7, 8, 7, 2, RectSet(3, 6, 6, 2)},  // y - width/2
        {4, 4, 4, 4, 1, RectSet(4, 4, 1, 1)},  // a point
        {-5, 3, 30, 3, 1, RectSet(0, 3, 20, 1)},
        {30, 0, 30, 9, 1, {}},
    };
    for (const Case& c : cases) {
        CKTDibDC d(20, 12, 0, 0, 0, 0);
        d.DrawLine(C, c.x1, c.y1, c.x2, c.y2, c.width);
        EXPECT_EQ(Painted(d), c.expect) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2 << " w" << c.width;
    }
}

// With a side of one pixel, opposite edges fall on the same pixels and the outline equals the full
// rectangle. At 3 x 3 the centre (3, 3) is the one pixel left open.
TEST(Lines, DrawRectOfOnePixelSizeStaysInside)
{
    struct Case {
        int w, h;
    } cases[] = {{1, 4}, {4, 1}, {1, 1}, {3, 3}};
    for (const Case& c : cases) {
        CKTDibDC d(10, 10, 0, 0, 0, 0);
        d.DrawRect(C, 2, 2, c.w, c.h);
        auto expect = RectSet(2, 2, c.w, c.h);
        if (c.w == 3 && c.h == 3)
            expect.erase({3, 3});
        EXPECT_EQ(Painted(d), expect) << c.w << "x" << c.h;
    }
}

// Points run from the top of the arc, y = r, down to y = 0. With onePerRow set, just the outermost
// point of each row stays: radius 4 has (0, 4) and (1, 4) in its top row and keeps (1, 4).
TEST(Corners, QuadrantPointsWorkedExamples)
{
    using Pts = std::vector<std::pair<int, int>>;
    struct Case {
        int r, onePerRow;
        Pts expect;
    } cases[] = {
        {0, 0, {{0, 0}}},
        {1, 0, {{0, 1}, {1, 0}}},
        {2, 0, {{0, 2}, {1, 2}, {2, 1}, {2, 0}}},
        {4, 0, {{0, 4}, {1, 4}, {2, 3}, {3, 3}, {3, 2}, {4, 1}, {4, 0}}},
        {2, 1, {{1, 2}, {2, 1}, {2, 0}}},
        {4, 1, {{1, 4}, {3, 3}, {3, 2}, {4, 1}, {4, 0}}},
    };
    for (const Case& c : cases) {
        CPointList p;
        QuadrantPoints(p, c.r, c.onePerRow);
        Pts got;
        for (int i = 0; i < p.GetCount(); ++i)
            got.emplace_back(p.GetX(i), p.GetY(i));
        EXPECT_EQ(got, c.expect) << "r=" << c.r << " one=" << c.onePerRow;
    }
}

TEST(Corners, PulledInOutlineStyleOne)
{
    CPointList p;
    // The arguments are radius, one point per row, and style. This style still has two points in
    // row 3, (1, 3) and (2, 3).
    BuildCornerPoints(p, 3, 1, 1);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < p.GetCount(); ++i)
        got.emplace_back(p.GetX(i), p.GetY(i));
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {2, 2}, {3, 1}, {3, 0}}));
}

TEST(Corners, OutwardFormsStayWithinRadius)
{
    // These styles are checked by properties, not by stored points: coordinates stay within the
    // radius, x is not negative, and rows never go back up.
    for (int style : {2, 0x20}) {
        for (int r = 1; r <= 12; ++r) {
            CPointList p;
            BuildCornerPoints(p, r, 0, style);
            ASSERT_GT(p.GetCount(), 0) << style << " " << r;
            for (int i = 0; i < p.GetCount(); ++i) {
                EXPECT_LE(p.GetX(i), r);
                EXPECT_LE(p.GetY(i), r);
                EXPECT_GE(p.GetX(i), 0);
            }
            for (int i = 1; i < p.GetCount(); ++i)
                EXPECT_LE(p.GetY(i), p.GetY(i - 1)) << "descending rows";
        }
    }
    CPointList untouched;
    untouched.Add(7, 7);
    // An unknown style neither clears nor extends the list, so a caller that reuses one keeps its
    // earlier points.
    BuildCornerPoints(untouched, 3, 0, 3);  // no such style: list left alone
    EXPECT_EQ(untouched.GetCount(), 1);
}

TEST(RoundRect, FillIsSymmetricAndInsideTheBox)
{
    for (int radius : {1, 2, 3, 5, 8}) {
        CKTDibDC d(30, 24, 0, 0, 0, 0);
        d.FillRoundRect(C, 3, 2, 20, 16, radius, 0, 0xF);
        const auto s = Painted(d);
        // The box covers columns 3 to 22 and rows 2 to 17. The mirror of column x is therefore 25
        // - x and that of row y is 19 - y; column 3 pairs with 22.
        for (auto [x, y] : s) {
            EXPECT_TRUE(x >= 3 && x < 23 && y >= 2 && y < 18) << radius;
            EXPECT_TRUE(s.count({3 + 22 - x, y})) << "mirror x " << radius;
            EXPECT_TRUE(s.count({x, 2 + 17 - y})) << "mirror y " << radius;
        }
        // Even a radius of 1 takes the corner pixel away, while the middle of the top and left
        // edges stays filled.
        EXPECT_FALSE(s.count({3, 2})) << "corner cut " << radius;
        EXPECT_TRUE(s.count({13, 2}));
        EXPECT_TRUE(s.count({3, 10}));
    }
}

TEST(RoundRect, MaskZeroAndRadiusZeroFillThePlainRectangle)
{
    CKTDibDC a(20, 20, 0, 0, 0, 0);
    // Rounding needs both a radius and a corner bit in the last argument. With either at 0 the
    // plain rectangle is filled.
    a.FillRoundRect(C, 2, 2, 10, 8, 4, 0, 0);
    EXPECT_EQ(Painted(a), RectSet(2, 2, 10, 8));
    CKTDibDC b(20, 20, 0, 0, 0, 0);
    b.FillRoundRect(C, 2, 2, 10, 8, 0, 0, 0xF);
    EXPECT_EQ(Painted(b), RectSet(2, 2, 10, 8));
}

TEST(RoundRect, RadiusAboveHalfUsesHalfTheWidth)
{
    CKTDibDC a(20, 20, 0, 0, 0, 0), b(20, 20, 0, 0, 0, 0);
    // The radius is limited to half of the shorter side: 8 / 2 = 4 in place of 50.
    a.FillRoundRect(C, 1, 1, 8, 16, 50, 0, 0xF);
    b.FillRoundRect(C, 1, 1, 8, 16, 4, 0, 0xF);
    EXPECT_EQ(Painted(a), Painted(b));
}

TEST(RoundRect, OneCornerRoundedOthersSquare)
{
    CKTDibDC d(20, 20, 0, 0, 0, 0);
    // The mask has one bit per corner, and 2 stands for the top-left one. The other three must
    // stay square.
    d.FillRoundRect(C, 0, 0, 10, 10, 4, 0, 2);  // top-left only
    const auto s = Painted(d);
    EXPECT_FALSE(s.count({0, 0}));
    EXPECT_TRUE(s.count({9, 0}));
    EXPECT_TRUE(s.count({0, 9}));
    EXPECT_TRUE(s.count({9, 9}));
}

TEST(RoundRect, ClippedFillRespectsClip)
{
    CKTDibDC d(20, 20, 0, 0, 0, 0);
    // The clip lies across the curve of the top-left corner, so the rows that are shortened by the
    // arc are clipped too.
    d.PushClip(5, 5, 4, 4);
    d.FillRoundRect(C, 0, 0, 20, 20, 6, 0, 0xF);
    for (auto [x, y] : Painted(d))
        EXPECT_TRUE(x >= 5 && x < 9 && y >= 5 && y < 9) << x << "," << y;
}

TEST(RoundRect, BaseFormThroughTemporaryBitmap)
{
    // The seven-argument form draws through a temporary and keeps what lies around the corners.
    CKTDibDC d(16, 16, 0, 0, 0, 0);
    d.Clear(0x111111);
    // The qualified call runs the base class's own form and bypasses any override in the bitmap
    // class. The grey background shows that the cut corner (2, 2) is put back as it was.
    d.CKTDC::FillRoundRect(C, 2, 2, 10, 10, 3, 0);
    CKTDibDC ref(16, 16, 0, 0, 0, 0);
    ref.Clear(0x111111);
    ref.FillRoundRect(C, 2, 2, 10, 10, 3, 0, 0xF);
    EXPECT_EQ(Painted(d), Painted(ref));
    EXPECT_EQ(Px(d, 2, 2), 0x111111u);
}

TEST(RoundRect, OutlineCornersMatchTheFilledShape)
{
    CKTDibDC outline(30, 30, 0, 0, 0, 0), fill(30, 30, 0, 0, 0, 0);
    outline.DrawRoundRect(C, 2, 2, 20, 20, 5);
    fill.FillRoundRect(C, 2, 2, 20, 20, 5, 0, 0xF);
    const auto o = Painted(outline), f = Painted(fill);
    // Each outline pixel must lie on the filled shape of equal radius; otherwise a border drawn
    // around a fill would stick out at the corners.
    for (auto p : o)
        EXPECT_TRUE(f.count(p)) << "outline pixel outside the fill " << p.first << "," << p.second;
    EXPECT_TRUE(o.count({12, 2}));
    EXPECT_TRUE(o.count({2, 12}));
    EXPECT_FALSE(o.count({12, 12}));
}

TEST(RoundRect, OutsideCornersComplementTheRoundedFill)
{
    CKTDibDC d(24, 24, 0, 0, 0, 0);
    // The box covers columns and rows 2 to 21, so (2, 2) and (21, 21) are its extreme corners.
    // With radius 0 nothing lies outside the arcs and nothing is drawn.
    d.FillOutsideCorners(C, 2, 2, 20, 20, 6, 0);
    const auto s = Painted(d);
    EXPECT_TRUE(s.count({2, 2}));
    EXPECT_TRUE(s.count({21, 21}));
    EXPECT_FALSE(s.count({12, 12}));
    CKTDibDC none(8, 8, 0, 0, 0, 0);
    none.FillOutsideCorners(C, 0, 0, 8, 8, 0, 0);
    EXPECT_TRUE(Painted(none).empty());
}

TEST(Spans, FillSpansClippedToColumnsAndRows)
{
    CKTDibDC d(10, 10, 0, 0, 0, 0);
    d.PushClip(2, 0, 6, 5);
    CEdgeList spans;
    // Spans are given as column, row and length. Columns 0 to 9 are cut to the clip's 2 to 7,
    // which leaves 6 pixels in row 1.
    spans.AddSpan(0, 1, 10);
    spans.AddSpan(3, 7, 2);  // row outside the clip
    d.FillSpans(C, 0, 0, spans);
    EXPECT_EQ(Painted(d), RectSet(2, 1, 6, 1));
}

TEST(Blit, CopiesAndClipsToBothBitmaps)
{
    CKTDibDC src(8, 8, 0, 0, 0, 0);
    FillPattern(src);
    // A cut on one side has to move the other. Source corner (-1, -2) drops one column and two
    // rows, so the destination starts at (3, 4) instead of (2, 2) and the size shrinks from 4 x 4
    // to 3 x 2.
    struct Case {
        int x, y, sx, sy, w, h;
        int ex, ey, esx, esy, ew, eh;  // expected destination and source corners, size
    } cases[] = {
        {1, 1, 0, 0, 3, 3, 1, 1, 0, 0, 3, 3},
        {-2, 0, 0, 0, 4, 4, 0, 0, 2, 0, 2, 4},    // left of the destination
        {2, 2, -1, -2, 4, 4, 3, 4, 0, 0, 3, 2},   // negative source corner shifts the destination
        {10, 10, 0, 0, 8, 8, 10, 10, 0, 0, 2, 2}, // cut at the destination's edge
        {0, 0, 6, 6, 5, 5, 0, 0, 6, 6, 2, 2},     // cut at the source's edge
    };
    for (const Case& c : cases) {
        CKTDibDC d(12, 12, 0, 0, 0, 0);
        // The white background differs from the pattern, whose first pixel is 0, so an uncopied
        // pixel is not mistaken for a copied one.
        d.Clear(0xFFFFFFFF);
        d.Blit(c.x, c.y, &src, c.sx, c.sy, c.w, c.h, 0);
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 12; ++x) {
                const bool inside = x >= c.ex && x < c.ex + c.ew && y >= c.ey && y < c.ey + c.eh;
                const uint32_t expect = inside ? Px(src, c.esx + x - c.ex, c.esy + y - c.ey) : 0xFFFFFFFFu;
                EXPECT_EQ(Px(d, x, y), expect) << "case " << c.x << "," << c.y << " at " << x << "," << y;
            }
        }
    }
}

TEST(Blit, OntoItselfInEveryDirection)
{
    // Source and destination overlap, so the copy order matters. Moving down by 1 from the top
    // would overwrite row 2 before it is read; moving up needs the opposite order. The two
    // diagonal shifts also cross the bitmap's edge: {2, 3} would reach row 8, {-3, -2} starts at
    // column -2.
    struct Case {
        int dx, dy;
    } cases[] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {2, 3}, {-3, -2}};
    for (const Case& c : cases) {
        CKTDibDC d(8, 8, 0, 0, 0, 0);
        FillPattern(d);
        // The second bitmap keeps the pattern untouched and supplies the expected source pixels,
        // since d overwrites its own.
        CKTDibDC ref(8, 8, 0, 0, 0, 0);
        FillPattern(ref);
        d.Blit(1 + c.dx, 1 + c.dy, &d, 1, 1, 5, 5, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inside = x >= 1 + c.dx && x < 6 + c.dx && y >= 1 + c.dy && y < 6 + c.dy;
                EXPECT_EQ(Px(d, x, y), inside ? Px(ref, x - c.dx, y - c.dy) : Px(ref, x, y))
                    << c.dx << "," << c.dy << " at " << x << "," << y;
            }
    }
}

TEST(Blit, WholeRowsOntoItselfUpAndDown)
{
    // Rows as wide as the bitmap are copied as one block: overlapping either way, the
    // result is that of copying from an untouched copy.
    for (int shift : {1, -1, 3, -3}) {
        CKTDibDC d(8, 8, 0, 0, 0, 0);
        FillPattern(d);
        CKTDibDC ref(8, 8, 0, 0, 0, 0);
        FillPattern(ref);
        // The block is chosen so that it fits both before and after the move. Shift 3 copies rows
        // 0 to 4 to rows 3 to 7; shift -3 copies rows 3 to 7 to rows 0 to 4.
        const int from = shift > 0 ? 0 : -shift, rows = 8 - (shift > 0 ? shift : -shift);
        d.Blit(0, from + shift, &d, 0, from, 8, rows, 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inside = y >= from + shift && y < from + shift + rows;
                EXPECT_EQ(Px(d, x, y), inside ? Px(ref, x, y - shift) : Px(ref, x, y)) << shift << " at " << x << "," << y;
            }
    }
}

TEST(Blit, ClippedToTheStackAndSourceMovedWithIt)
{
    CKTDibDC src(8, 8, 0, 0, 0, 0);
    FillPattern(src);
    CKTDibDC d(8, 8, 0, 0, 0, 0);
    d.PushClip(3, 3, 2, 2);
    d.Blit(0, 0, &src, 0, 0, 8, 8, 0);
    // Clipping away three columns and rows of the destination must skip the same three in the
    // source, so (3, 3) receives source pixel (3, 3) and not (0, 0).
    EXPECT_EQ(Px(d, 3, 3), Px(src, 3, 3));
    EXPECT_EQ(Px(d, 4, 4), Px(src, 4, 4));
    EXPECT_EQ(PixelsNot(d, 0).size(), 4u);
}

TEST(Blit, GlyphRunTakesGlyphsFromTheirPlace)
{
    CKTDibDC glyphs(16, 4, 0, 0, 0, 0);
    FillPattern(glyphs);
    GlyphRun run;
    run.count = 1;
    // The run's position serves twice: as the place of the glyph in the source bitmap and as its
    // distance from the drawing position. Glyph pixel (4, 1) drawn at (10, 5) lands on (14, 6).
    run.x[0] = 4, run.y[0] = 1, run.width[0] = 2, run.height[0] = 2;
    CKTDibDC d(20, 20, 0, 0, 0, 0);
    d.DrawGlyphRun(&glyphs, 10, 5, run);
    EXPECT_EQ(Px(d, 14, 6), Px(glyphs, 4, 1));
    EXPECT_EQ(Px(d, 15, 7), Px(glyphs, 5, 2));
    EXPECT_EQ(PixelsNot(d, 0).size(), 4u);
}

TEST(Blit, SpansCopyOnlyTheirPixels)
{
    CKTDibDC src(8, 8, 0, 0, 0, 0);
    FillPattern(src);
    CKTDibDC d(8, 8, 0, 0, 0, 0);
    CEdgeList spans;
    // Columns -2 and -1 do not exist in the source, so two of the four pixels remain, at columns 0
    // and 1. They are not shifted to start at column 0 with the full length.
    spans.AddSpan(-2, 0, 4);  // cut at source column 0
    spans.AddSpan(6, 3, 5);   // cut at the source width
    spans.AddSpan(0, 9, 3);   // source row outside
    d.BlitSpans(&src, 0, 0, 0, 0, spans);
    EXPECT_EQ(Px(d, 0, 0), Px(src, 0, 0));
    EXPECT_EQ(Px(d, 1, 0), Px(src, 1, 0));
    EXPECT_EQ(Px(d, 6, 3), Px(src, 6, 3));
    EXPECT_EQ(Px(d, 7, 3), Px(src, 7, 3));
    EXPECT_EQ(PixelsNot(d, 0).size(), 3u);  // (0, 0) holds pattern value 0
}

TEST(Blit, WideSpansOntoItselfOverlappingEitherWay)
{
    // Runs long enough for the block copy, moved one column within their own row.
    for (int shift : {1, -1}) {
        CKTDibDC d(48, 2, 0, 0, 0, 0), ref(48, 2, 0, 0, 0, 0);
        FillPattern(d);
        FillPattern(ref);
        CEdgeList spans;
        // The span covers columns 2 to 41, so a move by one column overlaps itself in 39. A
        // forward copy to the right would repeat the first pixel through the run.
        spans.AddSpan(2, 1, 40);
        d.BlitSpans(&d, shift, 0, 0, 0, spans);
        for (int x = 0; x < 48; ++x) {
            const bool inside = x >= 2 + shift && x < 42 + shift;
            EXPECT_EQ(Px(d, x, 1), inside ? Px(ref, x - shift, 1) : Px(ref, x, 1)) << shift << " at " << x;
        }
    }
}

TEST(Blit, DirtyListRecordsWrites)
{
    CKTDibDC src(4, 4, 0, 0, 0, 0);
    CKTDibDC d(16, 16, 0, 0, 0, kDibTrackDirty);
    // The list does not exist until a write has been recorded, so callers must allow for null.
    // After ClearDirtyRects it exists but is empty.
    EXPECT_EQ(d.GetDirtyRects(), nullptr);
    d.Blit(2, 2, &src, 0, 0, 4, 4, 0);
    ASSERT_NE(d.GetDirtyRects(), nullptr);
    EXPECT_EQ(d.GetDirtyRects()->GetCount(), 1);
    EXPECT_EQ(d.GetDirtyRects()->GetAt(0), CDXYRect(2, 2, 4, 4));
    CEdgeList spans;
    spans.AddSpan(0, 0, 2);
    spans.AddSpan(0, 3, 1);
    d.BlitSpans(&src, 10, 10, 0, 0, spans);  // the spans' bounds, moved
    EXPECT_EQ(d.GetDirtyRects()->GetCount(), 2);
    // One rectangle stands for both spans: 2 columns wide and rows 0 to 3, so it also takes in
    // rows 1 and 2, which were not written.
    EXPECT_EQ(d.GetDirtyRects()->GetAt(1), CDXYRect(10, 10, 2, 4));
    d.ClearDirtyRects();
    EXPECT_EQ(d.GetDirtyRects()->GetCount(), 0);
}

TEST(AALine, BlendPixelByDistance)
{
    CKTDibDC d(4, 4, 0, 0, 0, 0);
    struct Case {
        int d;
        uint32_t before, expect;
    } cases[] = {
        {0, 0xFF123456, 0x00ABCDEF},     // on the line: the line colour, alpha 0
        {1500, 0xFF123456, 0x00123456},  // far: colour kept, alpha cleared
        {3000, 0xFF123456, 0x00123456},
        {-20, 0x00000000, 0x00ABCDEF},   // negative counts as 0
        {750, 0x00000000, 0x00556677},   // half way: w = 64
    };
    for (const Case& c : cases) {
        uint32_t p = c.before;
        // Red and blue are passed in one word and green in another. At distance 750, half of the
        // 1500 at which the line fades out, the weight is 64 of 128: 0xAB = 171 becomes 85 = 0x55.
        d.BlendPixel(C & 0xFF00FF, C & 0xFF00, &p, c.d);
        EXPECT_EQ(p, c.expect) << c.d;
    }
}

TEST(AALine, EndsOnTheBorderDrawInside)
{
    CKTDibDC d(10, 10, 0, 0, 0, 0);
    d.Clear(0x00FFFFFF);
    // The line runs along row 5 between the outer columns. Its ends are held one pixel inside the
    // bitmap, so column 1 gets the full line colour and column 0 does not.
    d.DrawAALine(0, 0, 5, 9, 5);  // vertical along x 0: clamped to column 1
    EXPECT_EQ(Px(d, 1, 5), 0u);
    EXPECT_EQ(Px(d, 1, 0), 0x00FFFFFFu);  // rows clamped to 1..8
    EXPECT_EQ(Px(d, 1, 9), 0x00FFFFFFu);
    for (int y = 0; y < 10; ++y)
        EXPECT_NE(Px(d, 0, y), 0u);
}

TEST(AALine, TinyBitmapsAndFarLinesStayInside)
{
    // Lines on bitmaps below 3 x 3 and lines whose slope cut leaves the bitmap must not
    // write outside; run under the address sanitizer this catches any stray index.
    struct Case {
        int w, h, x1, y1, x2, y2;
    } cases[] = {
        {1, 1, 0, 0, 5, 5},       {2, 2, 0, 0, 1, 1},      {2, 5, 0, 0, 1, 4},
        {5, 2, 0, 0, 4, 1},       {8, 8, -100, -3, 100, 50}, {8, 8, -50, 0, 3, 200},
        {8, 8, 7, 0, 7, 7},       {8, 8, 0, 7, 7, 0},       {4, 64, -5, 0, 9, 63},
    };
    for (const Case& c : cases) {
        CKTDibDC d(c.w, c.h, 0, 0, 0, 0);
        // The first line is drawn with a clip that starts at the middle column, the second without
        // it, so both the clipped and the plain bounds are exercised.
        d.PushClip(c.w / 2, 0, c.w, c.h);
        d.DrawAALine(C, c.x1, c.y1, c.x2, c.y2);
        d.PopClip();
        d.DrawAALine(C, c.x1, c.y1, c.x2, c.y2);
        // Line ends are kept within 1 to size - 2. With a side below 3 that range is empty, so
        // nothing may be drawn.
        if (c.w < 3 || c.h < 3) {
            EXPECT_TRUE(PixelsNot(d, 0).empty()) << c.w << "x" << c.h;
        }
    }
}

TEST(AALine, DiagonalIsCoveredAlongItsLength)
{
    CKTDibDC d(20, 20, 0, 0, 0, 0);
    d.Clear(0x00FFFFFF);
    d.DrawAALine(0, 2, 2, 17, 17);
    for (int i = 2; i <= 17; ++i)
        EXPECT_LT(Px(d, i, i) & 0xFF, 0x40u) << i;  // on the line: close to the line colour
    // This pixel is about 7 pixels away from the diagonal and must keep the background unchanged.
    EXPECT_EQ(Px(d, 15, 5), 0x00FFFFFFu);
}

TEST(AALine, MaskNeedsThePlaneAndKeepsTheMaximum)
{
    CKTDibDC d(16, 16, 0, 0, 0, 0);
    d.DrawAALineMask(2, 8, 13, 8);  // no plane: nothing happens
    ASSERT_TRUE(d.CreateCoverage());
    d.DrawAALineMask(2, 8, 13, 8);
    const uint8_t* plane = d.GetCoverage();
    // The coverage plane has one byte per pixel in rows of 16; a pixel on the line gets the full
    // 255.
    EXPECT_EQ(plane[8 * 16 + 5], 255);
    EXPECT_EQ(plane[0], 0);
    // Row 8 is one pixel from the second line, which alone would give it a lower value. Keeping
    // the maximum lets joined lines cross without gaps at their joints.
    d.DrawAALineMask(2, 9, 13, 9);
    EXPECT_EQ(plane[8 * 16 + 5], 255);
}

TEST(Stretch, ScaledCopiesStayInsideTheTarget)
{
    CKTDibDC src(4, 4, 0, 0, 0, 0);
    FillPattern(src);
    CKTDibDC d(6, 6, 0, 0, 0, 0);
    d.Clear(0xEEEEEEEE);
    // A 4 x 4 source is spread over 16 x 16 pixels starting at -4, so each source pixel covers 4 x
    // 4. Target 0 reads source (0 + 4) / 4 = 1, and target 5 reads (5 + 4) / 4 = 2.
    StretchRect(&d, &src, CDXYRect(0, 0, 4, 4), CDXYRect(-4, -4, 16, 16));
    EXPECT_EQ(Px(d, 0, 0), Px(src, 1, 1));
    EXPECT_EQ(Px(d, 5, 5), Px(src, 2, 2));
    CKTDibDC e(8, 8, 0, 0, 0, 0);
    e.PushClip(0, 0, 4, 8);
    // This form takes both rectangles first and then source and target. At double size (3, 7)
    // reads source (1, 3); column 4 lies outside the pushed clip and stays 0.
    StretchRectClipped(CDXYRect(0, 0, 4, 4), CDXYRect(0, 0, 8, 8), &src, &e);
    EXPECT_EQ(Px(e, 3, 7), Px(src, 1, 3));
    EXPECT_EQ(Px(e, 4, 0), 0u);
}

}  // namespace

namespace {

// Geometry reaches the bitmaps from controller messages: extreme values must draw
// nothing outside the bitmap and must not overflow (the sanitizer build checks).
TEST(Robustness, ExtremeGeometryDrawsSafely)
{
    const int values[] = {INT32_MIN, INT32_MIN + 1, -100000, -1, 0, 1, 7, 100000, INT32_MAX - 1, INT32_MAX};
    CKTDibDC src(8, 8, 0, 0, 0, 0);
    FillPattern(src);
    CEdgeList spans;
    // Columns take the extreme values, while b % 16 keeps the rows between -15 and 15. Many spans
    // thus hit a real row and get as far as the column clipping, where start plus length could
    // overflow.
    for (int a : values)
        for (int b : values)
            spans.AddSpan(a, b % 16, 5);
    GlyphRun run;
    run.count = 3;
    // The indices 0, 4 and 8 pick INT32_MIN, 0 and INT32_MAX - 1 for position and size alike.
    for (int i = 0; i < 3; ++i)
        run.x[i] = run.y[i] = run.width[i] = run.height[i] = values[i * 4];
    CGradient2D g;
    g.SetTwoColors(0, 0xFFFFFF, 30);
    for (int a : values) {
        for (int b : values) {
            // A new bitmap for each pair keeps the origin set at the end of the round from
            // carrying over into the next one.
            CKTDibDC d(16, 16, 0, 0, 0, 0);
            d.FillRect(C, a, b, b, a);
            d.FillRect(C, b, a, 4, 4);
            d.DrawLine(C, a, b, a, a, 1);
            d.DrawLine(C, a, b, b, b, 3);
            // Here b is also the line width, so halving and adding it must cope with negative and
            // huge values.
            d.DrawLine(C, a, a, a, b, b);
            d.DrawRect(C, a, b, 5, 5);
            d.DrawRoundRect(C, a, b, 10, 10, 3);
            d.FillRoundRect(C, a, b, 10, 10, 3, 0, 0xF);
            // The corner is harmless and the size extreme, the reverse of the call before it.
            d.FillRoundRect(C, 2, 2, a, b, 4, 1, 0xF);
            d.FillOutsideCorners(C, a, b, 10, 10, 3, 0);
            d.DrawAALine(C, a, b, b, a);
            d.DrawAALine(C, 3, 3, a, b);
            d.Blit(a, b, &src, b, a, 8, 8, 0);
            d.Blit(3, 3, &src, 0, 0, a, b, 0);
            d.BlitSpans(&src, a, b, 0, 0, spans);
            d.FillSpans(C, a, b, spans);
            d.BlendSpans(a, b, C, 50, spans);
            d.FillGlyphRun(C, run);
            d.FillRectAlpha(CDXYRect(a, b, 6, 6), C, 100);
            d.FillAlphaGradient(CDXYRect(a, b, b, a), C, 255, 2);
            d.FillGradient(g, a, b, a, b, 10, 10, 60);
            d.FillVerticalGradient(CDXYRect(a, b, 5, 5), 0, C, 0, nullptr, 0);
            d.AddColourRoundRect(5, 5, 5, CDXYRect(a, b, 9, 9), 3);
            CKTRect r = CDXYRect(a, b, 5, 5);
            d.AddColourRect(1, 1, 1, r);
            d.BevelBand(a, 5, 0, 50, b);
            d.BevelRoundEnd(a, 4, 4, 0, 50, 1, 0, 1, 1);
            d.BlendBlit(&src, a, b, b, a, 8, 8, 40);
            // From here the shapes are small and the origin is extreme, so adding the origin to a
            // coordinate is the step that could overflow.
            d.SetOrigin(a, b);
            d.FillRect(C, 0, 0, 4, 4);
            d.DrawAALine(C, 0, 0, 5, 5);
            d.Blit(0, 0, &src, 0, 0, 8, 8, 0);
        }
    }
}

}  // namespace

namespace {

TEST(Robustness, ExtremeSizesAndRadiiStayBounded)
{
    // Most calls below pair these values with a size of INT32_MAX. Position plus size then exceeds
    // int for each positive position, so a right or bottom edge cannot be formed as a plain int
    // sum.
    const int values[] = {INT32_MIN, -100000, -1, 0, 1, 5, 100000, INT32_MAX};
    CKTDibDC src(8, 8, 0, 0, 0, 0);
    FillPattern(src);
    CGradient2D g;
    g.SetTwoColors(0, 0xFFFFFF, 30);
    for (int a : values) {
        for (int b : values) {
            CKTDibDC d(12, 12, 0, 0, 0, 0);
            d.CKTDC::FillRoundRect(C, a, 0, b, b, a, 0);  // the temporary stays within the clip
            d.CKTDC::FillRoundRect(C, 0, 0, INT32_MAX, INT32_MAX, b, 1);
            d.CKTDC::FillGradient(g, a, b, 0, 0, INT32_MAX, INT32_MAX, 50);
            // The thickness is INT32_MAX as well. The work has to be bounded by the visible area,
            // since one ring per unit of thickness would take over two billion steps.
            d.DrawFrame3D(CDXYRect(a, b, INT32_MAX, INT32_MAX), INT32_MAX, C, 1);
            d.DrawBevelFrame(0, C, 0, a, b, INT32_MAX, INT32_MAX, INT32_MAX);
            // A size of INT32_MAX allows a radius of about a billion, so the limit of half the
            // side gives no useful bound on the corner points here.
            d.FillRoundRect(C, 0, 0, INT32_MAX, INT32_MAX, a, 0, 0xF);
            d.DrawRoundRect(C, 0, 0, INT32_MAX, INT32_MAX, b);
            d.AddColourRoundRect(a, b, 1, CDXYRect(0, 0, INT32_MAX, INT32_MAX), b);
            d.BevelBand(a, b, a, b, a);
            d.BevelRoundEnd(a, b, b, a, b, a, 1, 1, 0);
            d.BevelRoundEndInner(a, b, a, b, b, a, b);
            d.BevelBar(a, b, b, a, 10, 100, a, 0xF);
            StretchRect(&d, &src, CDXYRect(0, 0, 8, 8), CDXYRect(a, b, INT32_MAX, INT32_MAX));
            // The two rectangles use a and b in opposite order, so source and target positions are
            // extreme in different ways within one round.
            StretchRectClipped(CDXYRect(a, b, 8, 8), CDXYRect(b, a, 100000, 3), &src, &d);
            ColorRamp ramp;
            ramp.Init(0, 0xFFFFFF);
            for (int mode = 0; mode <= 4; ++mode) {
                ramp.mode = mode;
                // The results are dropped; the calls just have to return for negative positions
                // and for lengths of 0 or less in each mode.
                ramp.GetColor(a, b);
                ramp.GetColorCurved(a, b);
            }
            // Length and split come from a and b, so the split may be negative or lie beyond the
            // length, and the divisors of both halves may be 0 or negative.
            C3PosColorMap(a, b, 1, 2, 3).GetColor(a);
            CNonLinearColorMap(a, b, 1, 2).GetColor(b);
        }
    }
    // Factors of 0 or less, and one far larger than the 8 x 8 source, must still give a bitmap
    // with pixels.
    for (int n : {INT32_MIN, 0, 3, INT32_MAX}) {
        std::unique_ptr<CKTDibDC> down(src.Downscale(n));
        EXPECT_TRUE(down->HasPixels());
    }
    // A size that cannot be allocated still returns an object, one without pixels, so callers have
    // to test HasPixels and not the pointer.
    std::unique_ptr<CKTDibDC> huge(src.ScaleTo(INT32_MAX, INT32_MAX, 0));  // refused, no crash
    EXPECT_FALSE(huge->HasPixels());
    std::unique_ptr<CKTDibDC> hugeResize(src.Resize(INT32_MAX, 3, 0));
    EXPECT_FALSE(hugeResize->HasPixels());
    // The block index lies far outside the single block asked for, so the footprint must be cut to
    // the source before a pixel is read.
    BoxSample(&src, INT32_MAX, INT32_MIN, 1, 1);
    // The reverse case: more blocks than source pixels, where a footprint is narrower than one
    // pixel and its weight must not become a zero divisor.
    BoxSample(&src, 3, 3, INT32_MAX, INT32_MAX);
}

}  // namespace
