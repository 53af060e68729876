/*
 * Checks the rectangle list and the clip stack, mostly by comparing the exact entries and their
 * order after each operation. Small cases fix how adding, subtracting, merging and sorting arrange
 * the entries, and a random run compares the covered pixels with a plain grid painted alongside.
 * Calls on a bad index or a full or base-level stack are checked through the rise of the global
 * assertion count.
 */
#include "foundation/Debug.h"
#include "foundation/RectList.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

std::vector<CKTRect> Entries(const CRectList& l)
{
    std::vector<CKTRect> v;
    for (int i = 0; i < l.GetCount(); ++i)
        v.push_back(l.GetAt(i));
    return v;
}

::testing::AssertionResult Same(const std::vector<CKTRect>& got, const std::vector<CKTRect>& want)
{
    // Comparing texts makes the order of entries count, and the same texts serve as the failure
    // message.
    auto text = [](const std::vector<CKTRect>& v) {
        std::string s;
        for (const CKTRect& r : v)
            s += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.dx) + "," +
                 std::to_string(r.dy) + ")";
        return s;
    };
    if (text(got) == text(want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << text(got) << " want " << text(want);
}

// AddRect takes a pointer, so it gets a local rectangle and nothing it might do to that reaches
// the test.
void Add(CRectList& l, int x, int y, int dx, int dy)
{
    CKTRect r(x, y, dx, dy);
    l.AddRect(&r);
}

TEST(CRectList, MergingAdd)
{
    CRectList l;
    Add(l, 0, 0, 10, 10);
    EXPECT_TRUE(Same(Entries(l), {{0, 0, 10, 10}}));
    Add(l, 2, 2, 3, 3);  // covered: nothing changes
    EXPECT_TRUE(Same(Entries(l), {{0, 0, 10, 10}}));
    Add(l, -5, -5, 30, 30);  // covering: replaces
    EXPECT_TRUE(Same(Entries(l), {{-5, -5, 30, 30}}));

    CRectList row;
    Add(row, 0, 0, 10, 10);
    // Pixels 0 to 9 and 10 to 19 touch without sharing a column, and the equal height allows one
    // rectangle.
    Add(row, 10, 0, 10, 10);
    EXPECT_TRUE(Same(Entries(row), {{0, 0, 20, 10}}));
    CRectList column;
    Add(column, 0, 0, 10, 10);
    Add(column, 0, 10, 10, 5);
    EXPECT_TRUE(Same(Entries(column), {{0, 0, 10, 15}}));

    CRectList overlap;
    Add(overlap, 0, 0, 10, 10);
    Add(overlap, 5, 5, 10, 10);
    // The old entry is cut down to what the new one leaves free, and the new one goes in whole at
    // the end. 25 + 50 + 100 = 175, so the shared 25 pixels count once.
    EXPECT_TRUE(Same(Entries(overlap), {{0, 5, 5, 5}, {0, 0, 10, 5}, {5, 5, 10, 10}}));
    EXPECT_EQ(overlap.TotalArea(), 175u);

    // empty and null rectangles add nothing
    CRectList e;
    Add(e, 0, 0, 0, 5);
    Add(e, 0, 0, 5, -1);
    e.AddRect(nullptr);
    e.AddXYWH(1, 1, 0, 1);
    EXPECT_EQ(e.GetCount(), 0);
}

TEST(CRectList, SubtractSplitsIntoStrips)
{
    CRectList l;
    l.AddXYWH(0, 0, 10, 10);
    CKTRect hole(3, 3, 2, 2);
    l.Subtract(&hole);
    // The strips above and below take the full width, those at the sides only the height of the
    // hole. That keeps the four apart: 6 + 30 + 50 + 10 = 96.
    EXPECT_TRUE(Same(Entries(l), {{0, 3, 3, 2}, {0, 0, 10, 3}, {0, 5, 10, 5}, {5, 3, 5, 2}}));
    EXPECT_EQ(l.TotalArea(), 96u);

    // overlapping entries (appended directly) all lose the area, not only the first
    CRectList two;
    two.AddXYWH(0, 0, 10, 10);
    two.AddXYWH(5, 0, 10, 10);
    CKTRect cut(6, 2, 2, 2);
    two.Subtract(&cut);
    for (int i = 0; i < two.GetCount(); ++i) {
        CKTRect e = two.GetAt(i);
        // True when the entry shares a pixel with the cut, whose columns are 6 to 7 and rows 2 to
        // 3; the last pixel of an entry is x + dx - 1.
        EXPECT_FALSE(e.x <= 7 && 6 <= e.x + e.dx - 1 && e.y <= 3 && 2 <= e.y + e.dy - 1) << i;
    }
    // TotalArea sums the entries, so shared pixels count twice. The cut takes 4 from each of the
    // two, 8 in all.
    EXPECT_EQ(two.TotalArea(), 200u - 8u);

    CKTRect all(-100, -100, 1000, 1000);
    l.Subtract(&all);
    EXPECT_EQ(l.GetCount(), 0);
    l.Subtract(&all);  // empty list: nothing
    EXPECT_EQ(l.GetCount(), 0);
}

TEST(CRectList, FullListDropsWhatDoesNotFit)
{
    CRectList l;
    // Steps of 4 with a width of 2 leave gaps, so no two entries touch and all 256 places stay in
    // use.
    for (int i = 0; i < CRectList::kMax; ++i)
        l.AddXYWH(i * 4, 0, 2, 2);
    ASSERT_EQ(l.GetCount(), 256);
    // Both ways of adding must leave a full list as it is.
    l.AddXYWH(0, 100, 5, 5);
    Add(l, 0, 100, 5, 5);
    EXPECT_EQ(l.GetCount(), 256);
    // a cut whose pieces find no room still removes the area
    CKTRect cut(0, 0, 1, 1);
    l.Subtract(&cut);
    // the cut entry (0, 0, 2, 2) loses its bottom row and right column for want of room,
    // and then holds nothing left of the cut
    EXPECT_EQ(l.GetCount(), 255);
    EXPECT_EQ(l.TotalArea(), 255u * 4);
}

TEST(CRectList, MergeAllJoinsAbuttingAndSlightOverlaps)
{
    struct Case {
        int secondX;
        int joined;
    };
    // A second x of 10 abuts and 9 shares one column, so both join. 5 shares five columns and 11
    // leaves a gap, so neither does.
    for (Case c : {Case{10, 1}, Case{9, 1}, Case{5, 0}, Case{11, 0}}) {
        CRectList l;
        l.AddXYWH(0, 0, 10, 5);
        l.AddXYWH(c.secondX, 0, 10, 5);
        l.MergeAll();
        EXPECT_EQ(l.GetCount(), c.joined ? 1 : 2) << c.secondX;
        if (c.joined) {
            EXPECT_TRUE(Same(Entries(l), {{0, 0, c.secondX + 10, 5}}));
        }
    }
    // a column of strips joins into one, whatever the order
    CRectList col;
    // The first two strips do not touch each other; they can join only through the third, so a
    // single look at neighbours in this order is not enough.
    col.AddXYWH(0, 20, 8, 10);
    col.AddXYWH(0, 0, 8, 10);
    col.AddXYWH(0, 10, 8, 10);
    col.MergeAll();
    EXPECT_TRUE(Same(Entries(col), {{0, 0, 8, 30}}));

    // a join along y must not let a later entry of the old row join the taller entry
    CRectList mixed;
    mixed.AddXYWH(2, 14, 6, 3);
    mixed.AddXYWH(2, 9, 7, 5);
    mixed.AddXYWH(8, 14, 1, 3);
    mixed.AddXYWH(9, 14, 4, 3);
    // The first and third entries form a row 7 wide that fits under the second, giving (2, 9, 7,
    // 8). The last entry is 3 high and abuts its side; joining it by the outer bounds would give
    // 11 * 8 = 88 pixels in place of 68.
    mixed.MergeAll();
    EXPECT_EQ(mixed.TotalArea(), 18u + 35u + 3u + 12u);
}

TEST(CRectList, IndexingSortingAndBounds)
{
    CRectList l;
    unsigned long before = AssertionCount();
    EXPECT_TRUE(Same({l.GetAt(0)}, {{0, 0, 0, 0}}));
    l.RemoveAt(0);
    // Each call on the empty list raises one assertion and goes on; GetAt then yields an empty
    // rectangle.
    EXPECT_EQ(AssertionCount(), before + 2);
    EXPECT_TRUE(Same({l.GetBounds()}, {{0, 0, 0, 0}}));

    l.AddXYWH(5, 1, 2, 2);
    l.AddXYWH(1, 9, 3, 3);
    l.AddXYWH(3, 1, 1, 1);
    // The right edge 7 comes from the first entry and the bottom edge 12 from the second, so the
    // size is 7 - 1 by 12 - 1.
    EXPECT_TRUE(Same({l.GetBounds()}, {{1, 1, 6, 11}}));
    l.Sort(-1, -1);  // by y, then x within equal y
    EXPECT_TRUE(Same(Entries(l), {{3, 1, 1, 1}, {5, 1, 2, 2}, {1, 9, 3, 3}}));
    // These arguments bring the entries into falling x: 5, 3, 1.
    l.Sort(1, 0);
    EXPECT_TRUE(Same(Entries(l), {{5, 1, 2, 2}, {3, 1, 1, 1}, {1, 9, 3, 3}}));
    l.RemoveAt(1);
    EXPECT_TRUE(Same(Entries(l), {{5, 1, 2, 2}, {1, 9, 3, 3}}));
    l.Offset(-1, 2);
    EXPECT_TRUE(Same(Entries(l), {{4, 3, 2, 2}, {0, 11, 3, 3}}));

    // The caller owns the list that Clone returns, so a unique_ptr holds it.
    std::unique_ptr<CRectList> copy(CRectList::Clone(l));
    EXPECT_TRUE(Same(Entries(*copy), Entries(l)));
    CRectList other;
    other.AddXYWH(50, 50, 1, 1);
    other.CopyFrom(l);
    EXPECT_TRUE(Same(Entries(other), Entries(l)));
    other.AppendList(other);  // appending itself doubles once, never runs on
    EXPECT_EQ(other.GetCount(), 4);
    // The argument is the list that gets changed: the areas of l are taken out of other.
    l.SubtractFrom(other);
    EXPECT_EQ(other.GetCount(), 0);
}

// The set of pixels a list covers, on a small grid.
constexpr int kGrid = 48, kOff = 4;
// Counts how many entries cover each pixel. Positions go from -4 up to 30 + 11 = 41, so with kOff
// added the index stays within 0 to 45 of the 48.
std::vector<int> Cover(const CRectList& l)
{
    std::vector<int> g(kGrid * kGrid, 0);
    for (int i = 0; i < l.GetCount(); ++i) {
        CKTRect r = l.GetAt(i);
        for (int yy = r.y; yy < r.y + r.dy; ++yy)
            for (int xx = r.x; xx < r.x + r.dx; ++xx)
                g[(yy + kOff) * kGrid + xx + kOff]++;
    }
    return g;
}

void Paint(std::vector<int>& g, const CKTRect& r, int v)
{
    for (int yy = r.y; yy < r.y + r.dy; ++yy)
        for (int xx = r.x; xx < r.x + r.dx; ++xx)
            g[(yy + kOff) * kGrid + xx + kOff] = v;
}

TEST(CRectList, RandomAddsAndSubtractsKeepTheExactArea)
{
    // The fixed seed repeats the same sequence on every run, so a failing round can be run again.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(-kOff, 30), size(1, 12), op(0, 4);
    for (int round = 0; round < 1000; ++round) {
        CRectList l;
        std::vector<int> want(kGrid * kGrid, 0);
        for (int step = 0; step < 12; ++step) {
            CKTRect r(pos(rng), pos(rng), size(rng), size(rng));
            // 0 subtracts, 1 appends without merging, and 2 to 4 add with merging, so merging adds
            // come up most often.
            int kind = op(rng);
            if (kind == 0) {
                l.Subtract(&r);
                Paint(want, r, 0);
            } else if (kind == 1) {
                l.Append(&r);  // may overlap
                Paint(want, r, 1);
            } else {
                CKTRect copy = r;
                l.AddRect(&copy);
                Paint(want, r, 1);
            }
            if (step % 5 == 4)
                l.MergeAll();
            // A full list drops rectangles, and the painted grid knows nothing of that, so the
            // comparison holds only below the limit.
            ASSERT_LT(l.GetCount(), CRectList::kMax);
            std::vector<int> got = Cover(l);
            // Appended entries may overlap and give counts above 1, so only covered or not covered
            // is compared.
            for (int k = 0; k < kGrid * kGrid; ++k)
                ASSERT_EQ(got[k] > 0, want[k] > 0) << "round " << round << " step " << step;
            for (int i = 0; i < l.GetCount(); ++i) {
                CKTRect e = l.GetAt(i);
                ASSERT_TRUE(e.dx >= 1 && e.dy >= 1);
            }
        }
    }
}

TEST(ClipStack, PushPopAndLimits)
{
    ClipStack s;
    s.Reset(CKTRect(0, 0, 1024, 576));
    EXPECT_EQ(s.GetCount(), 1);
    s.Push(CKTRect(1000, 500, 100, 100));
    // The pushed rectangle is clipped to the one on top: 1024 - 1000 = 24 wide and 576 - 500 = 76
    // high.
    EXPECT_TRUE(Same({s.Top()}, {{1000, 500, 24, 76}}));
    unsigned long before = AssertionCount();
    s.Pop();
    s.Pop();  // the base level stays
    EXPECT_EQ(s.GetCount(), 1);
    EXPECT_EQ(AssertionCount(), before + 1);
    EXPECT_TRUE(Same({s.Top()}, {{0, 0, 1024, 576}}));

    // overlapping only in y still pushes the rectangle itself; no overlap pushes nothing visible
    s.PushIfVisible(CKTRect(2000, 10, 50, 50));
    EXPECT_TRUE(Same({s.Top()}, {{2000, 10, 50, 50}}));
    s.Pop();
    // An empty rectangle still takes a level, so the Pop that follows stays paired.
    s.PushIfVisible(CKTRect(2000, 1000, 50, 50));
    EXPECT_TRUE(Same({s.Top()}, {{0, 0, 0, 0}}));
    s.Pop();

    s.SetOrigin(5, 6);
    EXPECT_EQ(s.originX, 5);
    s.PushOffset(10, 20);
    EXPECT_EQ(s.offsetCount, 1);
    EXPECT_TRUE(Same({s.offsets[0]}, {{10, 20, 1024, 576}}));
    s.PopOffset();
    EXPECT_EQ(s.offsetCount, 0);

    // The base level takes one place, so 255 pushes fill the stack. Each further push is refused
    // with one assertion.
    for (int i = 1; i < ClipStack::kMax; ++i)
        s.Push(CKTRect(i, i, 100, 100));
    EXPECT_EQ(s.GetCount(), 256);
    before = AssertionCount();
    s.Push(CKTRect(0, 0, 1, 1));
    s.PushIfVisible(CKTRect(0, 0, 1, 1));
    EXPECT_EQ(s.GetCount(), 256);
    EXPECT_EQ(AssertionCount(), before + 2);

    // Reset drops all levels above the base and also returns the origin to 0.
    s.Reset(CKTRect(1, 2, 3, 4));
    EXPECT_EQ(s.GetCount(), 1);
    EXPECT_EQ(s.originX, 0);
    EXPECT_EQ(s.originY, 0);
}

}  // namespace
