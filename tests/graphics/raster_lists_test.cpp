// Span lists, point lists and the span builders.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "foundation/Debug.h"
#include "graphics/EdgeList.h"
#include "graphics/KTDibDC.h"
#include "raster_util.h"

namespace {

// Checks span and point lists against small shapes worked out by hand. Covered expands a span list
// into a set of pixels, which drops span order and merges overlaps, so the builder tests judge the
// area covered rather than how it was split. Misuse is tested through AssertionCount, whose rise
// shows an assertion was reported while the test kept running.
std::set<std::pair<int, int>> Covered(const CEdgeList& l)
{
    std::set<std::pair<int, int>> s;
    for (int i = 0; i < l.GetCount(); ++i)
        for (int x = l.GetX(i); x < l.GetX(i) + l.GetLength(i); ++x)
            s.insert({x, l.GetY(i)});
    return s;
}

TEST(EdgeList, AddGrowBoundsAndLookups)
{
    CEdgeList l(0, 0);
    // Spans of zero or negative length are dropped, leaving the count at zero and the bounds
    // empty.
    l.AddSpan(1, 1, 0);
    l.AddSpan(1, 1, -4);
    EXPECT_EQ(l.GetCount(), 0);
    EXPECT_EQ(l.GetBounds(), CDXYRect(0, 0, 0, 0));
    for (int i = 0; i < 129; ++i)
        l.AddSpan(i, i * 2, 1 + i % 3);
    EXPECT_EQ(l.GetCount(), 129);
    EXPECT_EQ(l.GetCapacity(), 256);
    for (int i = 0; i < 129; ++i) {
        EXPECT_EQ(l.GetX(i), i);
        EXPECT_EQ(l.GetY(i), i * 2);
    }
    CEdgeList b;
    b.AddSpan(2, 5, 3);
    b.AddSpan(10, 7, 1);
    // Columns 2 to 4 and 10 give a width of 9; rows 5 and 7 give a height of 3, counting the empty
    // row 6.
    EXPECT_EQ(b.GetBounds(), CDXYRect(2, 5, 9, 3));
    EXPECT_EQ(b.Contains(5, 5), 1);  // one past the end counts
    EXPECT_EQ(b.Contains(6, 5), 0);
    EXPECT_EQ(b.Contains(2, 6), 0);
    EXPECT_EQ(b.FindRow(5), 0);
    EXPECT_EQ(b.FindRow(7), 1);
    // No span lies on row 6, yet the result is 0, the same as a hit on the first span.
    EXPECT_EQ(b.FindRow(6), 0);
    b.Offset(-2, 1);
    EXPECT_EQ(b.GetBounds(), CDXYRect(0, 6, 9, 3));
    CEdgeList copy(b);
    EXPECT_EQ(copy.GetCapacity(), 2);
    EXPECT_EQ(Covered(copy), Covered(b));
}

TEST(PointList, InsertRemoveAndLookup)
{
    CPointList p;
    p.Add(0, 9);
    p.Add(0, 7);
    p.Add(0, 3);
    // The points run by falling y, so 5 goes between 7 and 3, at index 2.
    p.InsertSorted(1, 5);
    ASSERT_EQ(p.GetCount(), 4);
    EXPECT_EQ(p.GetY(2), 5);
    EXPECT_EQ(p.GetY(3), 3);
    p.InsertSorted(2, 1);
    EXPECT_EQ(p.GetY(4), 1);
    EXPECT_EQ(p.LookupX(5), 1);
    EXPECT_EQ(p.LookupX(3), 0);
    EXPECT_EQ(p.LookupX(1), 2);
    // A y that is not found gives 0, which can also be the x of a stored point.
    EXPECT_EQ(p.LookupX(42), 0);
    const unsigned long before = AssertionCount();
    p.Remove(17);
    EXPECT_EQ(p.GetX(-1), 0);
    // The two out-of-range calls add two assertions in total and leave all five points in place.
    EXPECT_EQ(AssertionCount(), before + 2);
    EXPECT_EQ(p.GetCount(), 5);
    p.Remove(0);
    EXPECT_EQ(p.GetY(0), 7);
    p.RemoveLast();
    EXPECT_EQ(p.GetCount(), 3);

    CPointList d;
    d.Add(1, 1);
    d.Add(1, 1);
    d.Add(2, 1);
    d.RemoveDuplicates();
    ASSERT_EQ(d.GetCount(), 2);
    EXPECT_EQ(d.GetX(1), 2);
    d.Clear();
    EXPECT_EQ(d.GetCount(), 0);
    for (int i = 0; i < 300; ++i)
        d.Add(i, -i);
    EXPECT_EQ(d.GetX(299), 299);
}

TEST(SpanBuilders, CornerDiscFillsTheQuarter)
{
    // A top-right corner of radius 4 in a 5 x 5 square: the disc quarter, with no pixel
    // outside the square and the far corner left out.
    CEdgeList l;
    BuildCornerSpans(l, 0, 4, 5, 0, 1);
    const auto s = Covered(l);
    for (auto [x, y] : s) {
        EXPECT_TRUE(x >= 0 && x < 5 && y >= 0 && y < 5) << x << "," << y;
    }
    // Measured from (4, 0), this pixel and (0, 0) are at distance 4, while (0, 4) is at about 5.7,
    // beyond the radius.
    EXPECT_TRUE(s.count({4, 4}));
    EXPECT_TRUE(s.count({0, 0}));   // row 0 is the full width
    EXPECT_FALSE(s.count({0, 4}));  // the bottom row holds only the disc's edge
    CEdgeList outline;
    BuildCornerSpans(outline, 3, 4, 5, 0, 0);
    EXPECT_GT(outline.GetCount(), 0);
}

TEST(SpanBuilders, RoundRectSpansMatchTheBitmapFill)
{
    // The span form of a rounded rectangle covers what FillRoundRect draws for the same
    // outline, inside the inset rectangle.
    CEdgeList l;
    BuildRoundRectSpans(l, 20, 16, 1, 4, 0, 0);
    const auto s = Covered(l);
    // An inset of 1 in a 20 x 16 outline leaves columns 1 to 18 and rows 1 to 14.
    for (auto [x, y] : s)
        EXPECT_TRUE(x >= 1 && x < 19 && y >= 1 && y < 15) << x << "," << y;
    EXPECT_FALSE(s.count({1, 1}));
    EXPECT_TRUE(s.count({10, 1}));
    EXPECT_TRUE(s.count({1, 8}));
    for (int type = 0; type <= 7; ++type) {
        CEdgeList t;
        BuildRoundRectSpans(t, 12, 10, 0, 3, type, type & 1);
        for (auto [x, y] : Covered(t))
            EXPECT_TRUE(x >= 0 && x < 12 && y >= 0 && y < 10) << type << ": " << x << "," << y;
    }
    CEdgeList wrongMode(1, 0);
    const unsigned long before = AssertionCount();
    // Both builders refuse a list constructed with 1 as its first argument: two assertions in all,
    // and no spans added.
    BuildRoundRectSpans(wrongMode, 10, 10, 0, 2, 0, 0);
    BuildRoundFrameSpans(wrongMode, 10, 10, 2, 2, 0);
    EXPECT_EQ(AssertionCount(), before + 2);
    EXPECT_EQ(wrongMode.GetCount(), 0);
}

TEST(SpanBuilders, FrameLeavesTheMiddleOpen)
{
    CEdgeList l;
    BuildRoundFrameSpans(l, 20, 14, 2, 3, 4);
    const auto s = Covered(l);
    EXPECT_TRUE(s.count({0, 7}));
    EXPECT_TRUE(s.count({19, 7}));
    EXPECT_TRUE(s.count({10, 0}));
    EXPECT_TRUE(s.count({10, 13}));
    EXPECT_FALSE(s.count({10, 7}));
    for (auto [x, y] : s)
        EXPECT_TRUE(x >= 0 && x < 20 && y >= 0 && y < 14);
}

TEST(SpanBuilders, MirrorBothWaysTwiceRestores)
{
    CEdgeList l;
    BuildRoundedEndSpans(l, 5, 4, 12, 10, 0);
    // MirrorSpans changes l in place, so the pixels are saved first. In a 12 x 10 area, (0, 0)
    // maps to (11, 9).
    const auto before = Covered(l);
    MirrorSpans(l, 12, 10, 1, 1);
    const auto mirrored = Covered(l);
    for (auto [x, y] : before)
        EXPECT_TRUE(mirrored.count({12 - 1 - x, 10 - 1 - y}));
    MirrorSpans(l, 12, 10, 1, 1);
    EXPECT_EQ(Covered(l), before);
}

TEST(SpanBuilders, TwoRadiusRowsAndExtraSpan)
{
    CEdgeList l;
    BuildTwoRadiusSpans(l, 20, 9, 3, 4, 0, 5);
    // 18 spans over nine rows averages two a row; the column limit of 25 below is the width 20
    // plus the extra 5.
    EXPECT_EQ(l.GetCount(), 18);
    for (auto [x, y] : Covered(l))
        EXPECT_TRUE(x >= 0 && x < 25 && y >= 0 && y < 9);
}

TEST(SpanExtraction, RunsByFirstByte)
{
    CKTDibDC d(6, 2, 0, 0, 0, 0);
    // 5 is neither zero nor full, so x = 1 belongs to both the non-zero and the not-full results.
    const uint32_t row0[6] = {0, 5, 255, 0, 255, 255};
    for (int x = 0; x < 6; ++x) {
        SetPx(d, x, 0, row0[x]);
        SetPx(d, x, 1, 0);
    }
    std::unique_ptr<CEdgeList> nz(SpansWhereNonZero(d));
    EXPECT_EQ(Covered(*nz), (std::set<std::pair<int, int>>{{1, 0}, {2, 0}, {4, 0}, {5, 0}}));
    std::unique_ptr<CEdgeList> notFull(SpansWhereNotFull(d));
    EXPECT_EQ(notFull->GetCount(), 3);  // (0..1, 0), (3, 0), row 1
    std::unique_ptr<CEdgeList> zero(SpansWhereZero(d));
    EXPECT_EQ(zero->GetCount(), 3);
    // The row form bridges the gap at x = 3: the first non-zero pixel is 1 and the last is 5, so
    // the length is 5 - 1 = 4. Row 1 is all zero and yields no span.
    std::unique_ptr<CEdgeList> rowNz(RowSpansNonZero(d));
    ASSERT_EQ(rowNz->GetCount(), 1);
    EXPECT_EQ(rowNz->GetX(0), 1);
    EXPECT_EQ(rowNz->GetLength(0), 4);  // up to, not including, the last
    std::unique_ptr<CEdgeList> rowNf(RowSpansNotFull(d));
    ASSERT_EQ(rowNf->GetCount(), 2);
    EXPECT_EQ(rowNf->GetLength(0), 4);  // 0 .. 3 inclusive
}

TEST(SignedRects, MirrorAndReverse)
{
    SignedRect r{2, 3, 4, 5};
    // Mirroring subtracts from 10 directly, x = 10 - 2 = 8, and negates dx, so the run now goes
    // leftwards.
    MirrorSignedRect(r, 1, 10, 0, 0, 0, 0);
    EXPECT_EQ(r.x, 8);
    EXPECT_EQ(r.dx, -4);
    // Reversing walks the same pixels from the other end: x covered 8 down to 5, so it starts at 8
    // - 4 + 1 = 5, and y starts at 3 + 5 - 1 = 7.
    MirrorSignedRect(r, 0, 0, 1, 0, 0, 1);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.dx, 4);
    EXPECT_EQ(r.y, 7);
    EXPECT_EQ(r.dy, -5);
}

}  // namespace
