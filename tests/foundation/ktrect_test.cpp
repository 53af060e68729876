/*
 * Compares rectangles produced by CKTRect operations with hand-computed ones. A rectangle is an
 * origin plus a width and height, and its last column is x + dx - 1, which decides the containment
 * and overlap results. Some operations change the object they are called on, some return a new
 * rectangle, and the cuts do both by shrinking the source and returning the piece. The closing
 * test feeds extreme integers through the same arithmetic, where results are clamped to the int
 * range.
 */
#include "foundation/KTRect.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it must stay in the global namespace with
// CKTRect. Without it a failed comparison would print raw bytes.
void PrintTo(const CKTRect& r, std::ostream* os)
{
    *os << "(" << r.x << ", " << r.y << ", " << r.dx << ", " << r.dy << ")";
}

namespace {

TEST(KTRect, CornerAndOriginForms)
{
    // The corner form names both corners inclusively, so equal corners give a width of 10 - 10 + 1
    // = 1.
    EXPECT_EQ(CX12Rect(10, 20, 10, 20), CKTRect(10, 20, 1, 1));
    EXPECT_EQ(CDXYRect(1, 2, 3, 4), CKTRect(1, 2, 3, 4));
    EXPECT_EQ(sizeof(CKTRect), 16u);
    EXPECT_EQ(sizeof(CX12Rect), sizeof(CKTRect));
}

TEST(KTRect, ContainsUsesInclusiveEdges)
{
    // The last column is 10 + 5 - 1 = 14 and the last row 20 + 6 - 1 = 25, so 15 and 26 are just
    // outside.
    CKTRect r(10, 20, 5, 6);
    EXPECT_FALSE(r.Contains(PackPoint(15, 20)));
    EXPECT_TRUE(r.Contains(PackPoint(14, 25)));
    EXPECT_FALSE(r.Contains(PackPoint(14, 26)));
    EXPECT_TRUE(CKTRect(-10, -10, 5, 5).Contains(PackPoint(-6, -6)));
    // Packing two coordinates into one value must keep their signs apart: a negative y may not
    // disturb x.
    EXPECT_EQ(PointX(PackPoint(-3, 7)), -3);
    EXPECT_EQ(PointY(PackPoint(-3, -7)), -7);
    // With width 0 the last column is -1, so not even the origin is contained.
    EXPECT_FALSE(CKTRect(0, 0, 0, 5).Contains(0, 0));
}

TEST(KTRect, Intersection)
{
    struct Case {
        CKTRect a, b, want;
    };
    // The first pair overlaps from column 5 to column 9, which gives 9 - 5 + 1 = 5. Disjoint pairs
    // yield an empty rectangle whose width may be negative: on the left the edge is -20 + 5 - 1 =
    // -16, and -16 - 0 + 1 = -15. Callers should test IsEmpty instead of comparing the width with
    // zero.
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{0, 0, 10, 10}, {2, 3, 4, 4}, {2, 3, 4, 4}},
        {{0, 0, 10, 10}, {20, 0, 5, 10}, {9, 0, 0, 10}},    // wholly right: empty
        {{0, 0, 10, 10}, {-20, 0, 5, 10}, {0, 0, -15, 10}}, // wholly left: empty
        {{0, 0, 10, 10}, {-5, -5, 30, 30}, {0, 0, 10, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKTRect::Intersection(c.a, c.b), c.want);
}

TEST(KTRect, InPlaceChanges)
{
    // The surplus of 10 - 4 = 6 is split evenly, which moves the origin by 3.
    EXPECT_EQ(CKTRect(0, 0, 10, 10).ShrinkTo(4, 4), CKTRect(3, 3, 4, 4));
    // An axis that is already smaller than the target is left alone, so x and dx stay while y
    // shrinks.
    EXPECT_EQ(CKTRect(0, 0, 10, 10).ShrinkTo(20, 4), CKTRect(0, 3, 10, 4));
    EXPECT_EQ(CKTRect(3, 3, 4, 4).GrowTo(10, 10), CKTRect(0, 0, 10, 10));
    EXPECT_EQ(CKTRect(0, 0, 10, 10).Deflate(2, 3), CKTRect(2, 3, 6, 4));
    EXPECT_EQ(CKTRect(0, 0, 10, 10).Deflate(-1, -1), CKTRect(-1, -1, 12, 12));
    EXPECT_EQ(CKTRect(2, 3, 6, 4).Inflate(2, 3), CKTRect(0, 0, 10, 10));
    // The margins are left, right, top, bottom: x = 1, dx = 10 - 1 - 2 = 7, y = 3, dy = 10 - 3 - 4
    // = 3.
    EXPECT_EQ(CKTRect(0, 0, 10, 10).DeflateMargins({1, 2, 3, 4}), CKTRect(1, 3, 7, 3));
    // x = 10 + (10 - 4) / 2 = 13 and y = 10 + (10 - 2) / 2 = 14.
    EXPECT_EQ(CKTRect(0, 0, 4, 2).CenterIn(CKTRect(10, 10, 10, 10)), CKTRect(13, 14, 4, 2));
    EXPECT_EQ(CKTRect(0, 0, 4, 2).CenterAt(10, 10), CKTRect(8, 9, 4, 2));
    // Mirroring inside a width of 100 gives x = 100 - 10 - 20 = 70; the size does not change.
    EXPECT_EQ(CKTRect(10, 5, 20, 10).Mirror(true, false, 100, 50), CKTRect(70, 5, 20, 10));
    EXPECT_EQ(CKTRect(10, 5, 20, 10).Mirror(true, true, 100, 50), CKTRect(70, 35, 20, 10));
    EXPECT_EQ(CKTRect(1, 1, 1, 1).Offset(-2, 3), CKTRect(-1, 4, 1, 1));
}

TEST(KTRect, Cuts)
{
    CKTRect src(0, 0, 100, 50);
    // The source loses the full 30 columns while the gap of 4 comes off the returned piece,
    // leaving 26. The following cuts work on what remains, so their order matters.
    EXPECT_EQ(CKTRect::CutLeft(src, 30, 4), CKTRect(0, 0, 26, 50));
    EXPECT_EQ(src, CKTRect(30, 0, 70, 50));
    // The gap always lies between piece and remainder. Here the piece starts at 80 + 2 = 82 and is
    // 18 wide.
    EXPECT_EQ(CKTRect::CutRight(src, 20, 2), CKTRect(82, 0, 18, 50));
    EXPECT_EQ(src, CKTRect(30, 0, 50, 50));
    EXPECT_EQ(CKTRect::CutTop(src, 10, 1), CKTRect(30, 0, 50, 9));
    EXPECT_EQ(src, CKTRect(30, 10, 50, 40));
    EXPECT_EQ(CKTRect::CutBottom(src, 10, 0), CKTRect(30, 40, 50, 10));
    EXPECT_EQ(src, CKTRect(30, 10, 50, 30));

    CKTRect heap(0, 0, 100, 50);
    // A cut of zero size returns null and leaves the source as it was; otherwise the caller owns
    // the returned rectangle.
    EXPECT_EQ(heap.NewCutLeft(0, 0), nullptr);
    EXPECT_EQ(heap, CKTRect(0, 0, 100, 50));
    std::unique_ptr<CKTRect> top(heap.NewCutTop(10, 2));
    ASSERT_TRUE(top);
    EXPECT_EQ(*top, CKTRect(0, 0, 100, 8));
    EXPECT_EQ(heap, CKTRect(0, 10, 100, 40));
}

TEST(KTRect, Cells)
{
    // Index 1 of 3 with a gap of 2: each cell is (100 - 2 * 2) / 3 = 32 wide, so this one starts
    // at 1 * (32 + 2) = 34.
    EXPECT_EQ(CKTRect::ColumnCell(CKTRect(0, 0, 100, 20), 1, 3, 2), CKTRect(34, 0, 32, 20));
    EXPECT_EQ(CKTRect::ColumnCell(CKTRect(0, 0, 100, 20), 0, 3, 2), CKTRect(0, 0, 32, 20));
    EXPECT_EQ(CKTRect::RowCell(CKTRect(5, 10, 20, 100), 2, 3, 2), CKTRect(5, 78, 20, 32));
    // The row comes before the column: row 2 gives y = 68 and column 1 gives x = 34.
    EXPECT_EQ(CKTRect::GridCell(CKTRect(0, 0, 100, 100), 2, 1, 3, 3, 2), CKTRect(34, 68, 32, 32));
    // No division by zero: an empty cell.
    EXPECT_TRUE(CKTRect::ColumnCell(CKTRect(0, 0, 100, 20), 0, 0, 2).IsEmpty());
    EXPECT_TRUE(CKTRect::RowCell(CKTRect(0, 0, 100, 20), 0, 0, 2).IsEmpty());
}

TEST(KTRect, Interpolate)
{
    CKTRect a(0, 0, 10, 10), b(100, 0, 10, 10);
    EXPECT_EQ(CKTRect::Interpolate(a, b, 500), CKTRect(50, 0, 10, 10));
    EXPECT_EQ(CKTRect::Interpolate(a, b, 0), a);
    EXPECT_EQ(CKTRect::Interpolate(a, b, 1000), b);
    // The position is in thousandths. Half of -3 and of 3 is rounded towards zero, giving -1 and
    // 1.
    EXPECT_EQ(CKTRect::Interpolate(CKTRect(0, 0, 0, 0), CKTRect(-3, 3, 0, 0), 500), CKTRect(-1, 1, 0, 0));
    // Large coordinates do not overflow the 1/1000 arithmetic.
    EXPECT_EQ(CKTRect::Interpolate(CKTRect(4000000, 0, 0, 0), CKTRect(4000000, 0, 0, 0), 300).x, 4000000);
}

TEST(KTRect, FitAspect)
{
    CKTRect src(0, 0, 200, 100);
    // The height is the limit here, so the result is 100 by 100, centred at x = (200 - 100) / 2 =
    // 50. At 4:1 the width is the limit instead.
    EXPECT_EQ(CKTRect::FitAspect(src, 1, 1), CKTRect(50, 0, 100, 100));
    EXPECT_EQ(CKTRect::FitAspect(src, 4, 1), CKTRect(0, 25, 200, 50));
    EXPECT_EQ(CKTRect::FitAspect(src, 2, 1), src);
    // A zero in the ratio or in the source size gives a default rectangle, which avoids dividing
    // by zero.
    EXPECT_EQ(CKTRect::FitAspect(src, 1, 0), CKTRect());
    EXPECT_EQ(CKTRect::FitAspect(CKTRect(0, 0, 200, 0), 1, 1), CKTRect());
    EXPECT_EQ(CKTRect::FitAspect(CKTRect(0, 0, 0, 100), 0, 1), CKTRect());
    EXPECT_EQ(CKTRect::FitAspect(src, 0, 1), CKTRect());

    EXPECT_EQ(CKTRect::FitWidthAspect(src, 100), CKTRect(50, 25, 100, 50));
    // The requested width is not limited by the source. Height becomes 400 * 100 / 200 = 200 and
    // the centred origin turns negative.
    EXPECT_EQ(CKTRect::FitWidthAspect(src, 400), CKTRect(-100, -50, 400, 200));
    EXPECT_EQ(CKTRect::FitWidthAspect(src, 0), CKTRect());
    EXPECT_EQ(CKTRect::FitHeightAspect(src, 50), CKTRect(50, 25, 100, 50));
    EXPECT_EQ(CKTRect::FitHeightAspect(CKTRect(0, 0, 10, 0), 5), CKTRect());
}

TEST(KTRect, Parts)
{
    CKTRect src(10, 20, 100, 50);
    EXPECT_EQ(CKTRect::LeftPart(src, 30), CKTRect(10, 20, 30, 50));
    // Sizes are clamped to the source: 300 becomes 100, and -3 becomes 0 in the next check.
    EXPECT_EQ(CKTRect::LeftPart(src, 300), CKTRect(10, 20, 100, 50));
    EXPECT_EQ(CKTRect::LeftPart(src, -3), CKTRect(10, 20, 0, 50));
    EXPECT_EQ(CKTRect::RightPart(src, 30), CKTRect(80, 20, 30, 50));
    EXPECT_EQ(CKTRect::TopPart(src, 10), CKTRect(10, 20, 100, 10));
    EXPECT_EQ(CKTRect::BottomPart(src, 10), CKTRect(10, 60, 100, 10));
    EXPECT_EQ(CKTRect::PercentPart(src, 0, 50, 0, 5, 4), CKTRect(15, 20, 48, 50));
    // With 99 or 0 in the third argument the whole source comes back, without the shift and
    // narrowing seen at 50.
    EXPECT_EQ(CKTRect::PercentPart(src, 0, 99, 0, 5, 4), src);
    EXPECT_EQ(CKTRect::PercentPart(src, 0, 0, 0, 5, 4), src);
    EXPECT_EQ(CKTRect::Deflated(src, 1, 2), CKTRect(11, 22, 98, 46));
}

TEST(KTRect, RelationTests)
{
    CKTRect outer(0, 0, 10, 10);
    EXPECT_TRUE(CKTRect(0, 0, 10, 10).IsInside(outer));
    EXPECT_FALSE(CKTRect(1, 1, 10, 5).IsInside(outer));
    EXPECT_FALSE(CKTRect(0, 0, 0, 5).IsInside(outer));  // own right edge -1 lies outside
    // Also empty, but its last column is 1 + 0 - 1 = 0, which lies inside.
    EXPECT_TRUE(CKTRect(1, 1, 0, 5).IsInside(outer));
    EXPECT_TRUE(outer.Intersects(CKTRect(9, 9, 5, 5)));
    EXPECT_FALSE(outer.Intersects(CKTRect(10, 0, 5, 5)));
    EXPECT_TRUE(outer.ContainsX(9));
    EXPECT_FALSE(outer.ContainsX(10));
    EXPECT_TRUE(CKTRect(2, 0, 3, 1).InsideX(outer));
    EXPECT_FALSE(CKTRect(8, 0, 3, 1).InsideX(outer));
    int64_t tl = 0, br = 0;
    CKTRect(1, 2, 3, 4).GetCorners(&tl, &br);
    EXPECT_EQ(tl, PackPoint(1, 2));
    // The second corner is exclusive, (1 + 3, 2 + 4), unlike the inclusive edges used by Contains.
    EXPECT_EQ(br, PackPoint(4, 6));
}

TEST(KTRect, MergeAdjacent)
{
    struct Case {
        CKTRect a, b;
        int merged;
        CKTRect want;
    };
    const Case cases[] = {
        {{0, 0, 10, 5}, {10, 0, 5, 5}, 1, {0, 0, 15, 5}},    // touching on the right
        {{10, 0, 5, 5}, {0, 0, 10, 5}, 1, {0, 0, 15, 5}},    // touching on the left
        {{0, 0, 10, 5}, {5, 0, 10, 5}, 1, {0, 0, 15, 5}},    // overlapping
        {{0, 0, 10, 5}, {11, 0, 5, 5}, 0, {0, 0, 10, 5}},    // a gap of one column
        {{0, 0, 10, 5}, {10, 1, 5, 5}, 0, {0, 0, 10, 5}},    // other row
        {{0, 0, 5, 10}, {0, 10, 5, 4}, 1, {0, 0, 5, 14}},    // touching below
        {{0, 0, 5, 10}, {0, 9, 5, 4}, 1, {0, 0, 5, 13}},     // one row of overlap
        {{0, 10, 5, 4}, {0, 0, 5, 10}, 1, {0, 0, 5, 14}},    // touching above
        {{0, 0, 5, 10}, {0, 11, 5, 4}, 0, {0, 0, 5, 10}},
    };
    for (const Case& c : cases) {
        // MergeAdjacent changes its receiver, so each case works on a copy. Without a merge the
        // receiver must stay as it was.
        CKTRect a = c.a;
        EXPECT_EQ(a.MergeAdjacent(c.b), c.merged);
        EXPECT_EQ(a, c.want);
    }
}

TEST(KTRect, ExtremeValuesFromOutsideDoNotOverflow)
{
    // Rectangles read from messages can hold any int; nothing may overflow (UBSan checks).
    const int M = INT_MAX, m = INT_MIN;
    CKTRect huge(M - 5, m, M, M);
    // The last row is INT_MIN + INT_MAX - 1 = -2, so row -1 is already outside.
    EXPECT_TRUE(huge.Contains(M, -2));
    EXPECT_FALSE(huge.Contains(M, -1));
    EXPECT_EQ(huge.GetRight(), static_cast<int64_t>(M) - 5 + M - 1);
    EXPECT_TRUE(huge.Intersects(CKTRect(M - 1, -3, M, 5)));
    EXPECT_FALSE(huge.IsInside(CKTRect(0, 0, 10, 10)));
    CKTRect inter = CKTRect::Intersection(huge, CKTRect(m, m, M, M));
    EXPECT_TRUE(inter.IsEmpty());
    // Halfway between INT_MAX and INT_MIN is -0.5, which rounds towards zero.
    EXPECT_EQ(CKTRect::Interpolate(huge, CKTRect(m, M, m, M), 500).dx, 0);
    CKTRect cut = huge;
    CKTRect left = CKTRect::CutLeft(cut, m, M);
    EXPECT_EQ(left.dx, m);  // clamped, not wrapped
    CKTRect moved = CKTRect(M, M, M, M).Offset(M, M);
    EXPECT_EQ(moved.x, M);
    CKTRect deflated = CKTRect(0, 0, m, m).Deflate(M, M);
    EXPECT_EQ(deflated.dx, m);
    EXPECT_EQ(CKTRect::FitAspect(huge, M, 1).dx, M);
    EXPECT_EQ(CKTRect::ColumnCell(huge, M, 3, M).x, M);
    CKTRect merge(0, 0, M, 5);
    // The first rectangle ends where the second begins. The combined width of twice INT_MAX is
    // clamped.
    EXPECT_EQ(merge.MergeAdjacent(CKTRect(M, 0, M, 5)), 1);
    EXPECT_EQ(merge.dx, M);
    // From here on no results are compared; the calls run so that the sanitizer can report an
    // overflow.
    CKTRect shrink(M, M, M, M);
    shrink.ShrinkTo(m, m);
    shrink.CenterAt(m, M);
    shrink.Mirror(true, true, m, M);
    CKTRect::PercentPart(huge, 0, 50, m, M, M);
    CKTRect::FitWidthAspect(huge, M);
    CKTRect::FitHeightAspect(huge, M);
    CKTRect::RightPart(huge, M);
    CKTRect::BottomPart(CKTRect(M, M, M, M), M);
}

} // namespace
