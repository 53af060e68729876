// The 32-bit bitmap: layout, construction, clipping and the copies.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/Debug.h"
#include "graphics/KTDibDC.h"
#include "raster_util.h"

namespace {

// The width is rounded up to a multiple of 4, so 13 gives 16. The spare flag adds one row and one
// column before rounding: 12 x 5 becomes 13 x 6, stored as 16 x 6. Sizes of 0 or less still give a
// bitmap with one row.
TEST(DibLayout, PitchAndRowsFromWidthAndFlags)
{
    struct Case {
        int w, h;
        uint32_t flags;
        int pitch, rows;
    } cases[] = {
        {13, 7, 0, 16, 7},  {16, 3, 0, 16, 3},  {1, 1, 0, 4, 1},
        {12, 5, kDibSpareRowColumn, 16, 6},     {15, 2, kDibSpareRowColumn, 16, 3},
        {0, 0, 0, 1, 1},    {-5, -3, 0, 1, 1},  {4, 0, 0, 4, 1},
    };
    for (const Case& c : cases) {
        CKTDibDC d(c.w, c.h, 0, 0, 0, c.flags);
        // GetWidth returns the stored width including padding, not the width asked for;
        // GetLogicalWidth gives that one.
        EXPECT_EQ(d.GetWidth(), c.pitch) << c.w << "x" << c.h;
        EXPECT_EQ(d.GetPitch(), c.pitch);
        EXPECT_EQ(d.GetHeight(), c.rows);
        EXPECT_TRUE(d.HasPixels());
    }
}

TEST(DibLayout, TwoArgumentFormHasNoClipRectangle)
{
    CKTDibDC d(13, 4);
    // Without a clip rectangle GetClipRect falls back to the logical size, 13 x 4, and leaves out
    // the padding columns.
    EXPECT_EQ(d.GetClipRectangle(), nullptr);
    EXPECT_EQ(d.GetClipRect(), CDXYRect(0, 0, 13, 4));
    EXPECT_EQ(d.GetWidth(), 16);
}

TEST(DibLayout, ClipRectangleOfSpareRowBitmap)
{
    CKTDibDC d(12, 5, 0, 0, 0, kDibSpareRowColumn);
    ASSERT_NE(d.GetClipRectangle(), nullptr);
    // The spare row belongs to the clip rectangle, the spare column does not: 12 columns but 6
    // rows.
    EXPECT_EQ(*d.GetClipRectangle(), CDXYRect(0, 0, 12, 6));
}

// The fifth constructor argument is the mode. Mode 2 strips kDibMirrored, mode 1 adds
// kDibKeepFlag, and with mode 0 a later SetDrawFlags cannot set kDibKeepFlag.
TEST(DibLayout, ModeAdjustsFlags)
{
    CKTDibDC a(4, 4, 0, 0, 2, kDibMirrored | 1);
    EXPECT_EQ(a.GetDrawFlags(), 1u);
    CKTDibDC b(4, 4, 0, 0, 1, 0);
    EXPECT_EQ(b.GetDrawFlags(), kDibKeepFlag);
    b.SetDrawFlags(0x5);
    EXPECT_EQ(b.GetDrawFlags(), 0x5u | kDibKeepFlag);  // the kept bit survives
    b.SetDrawFlags(kDibKeepFlag);
    CKTDibDC c(4, 4, 0, 0, 0, 0);
    c.SetDrawFlags(kDibKeepFlag | 2);
    EXPECT_EQ(c.GetDrawFlags(), 2u);
}

TEST(DibLayout, NewBitmapsAreCleared)
{
    for (int i = 0; i < 4; ++i) {
        // Each bitmap dies at the end of its round, so the next may receive the same memory; it
        // must read as zero even then.
        CKTDibDC d(37, 19, 0, 0, 0, kDibSpareRowColumn);
        EXPECT_TRUE(PixelsNot(d, 0).empty());
    }
}

TEST(DibLayout, HugeSizeFailsSafely)
{
    const unsigned long before = AssertionCount();
    // 1 << 40 pixels do not fit a 32-bit count. The constructor reports an assertion and leaves an
    // object without pixels, on which drawing and cloning must still work.
    CKTDibDC d(1 << 20, 1 << 20, 0, 0, 0, 0);
    EXPECT_FALSE(d.HasPixels());
    EXPECT_GT(AssertionCount(), before);
    d.FillRect(0xFF, 0, 0, 100, 100);  // draws nothing, no crash
    d.DrawAALine(0xFF, 0, 0, 50, 50);
    std::unique_ptr<CKTDibDC> c(d.Clone());
    EXPECT_EQ(c->GetHeight(), 1);  // a copy of nothing is the smallest bitmap
}

TEST(DibLayout, DrawingStopsAtTheLogicalWidth)
{
    CKTDibDC d(13, 3, 0, 0, 0, 0);
    d.Clear(0x11111111);
    d.FillRect(0xAABBCCDD, 0, 0, 100, 100);
    for (int y = 0; y < 3; ++y) {
        // The loop runs to the stored width of 16, so columns 13 to 15 show whether a fill spilled
        // into the padding.
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(Px(d, x, y), x < 13 ? 0xAABBCCDDu : 0x11111111u) << x << "," << y;
    }
}

TEST(DibAccess, PixelAddressAndScreenOrigin)
{
    CKTDibDC d(8, 4, 3, 5, 0, 0);
    // Addresses count in pixels: row 1 times a pitch of 8, plus column 2.
    EXPECT_EQ(d.GetPixelAddress(2, 1), d.GetBits() + 8 + 2);
    const unsigned long before = AssertionCount();
    EXPECT_EQ(d.GetPixelAddress(8, 0), nullptr);
    EXPECT_EQ(d.GetPixelAddress(0, -1), nullptr);
    // Each position outside the bitmap returns null and reports exactly one assertion.
    EXPECT_EQ(AssertionCount(), before + 2);
    d.SetOrigin(10, 20);
    // SetOrigin takes screen coordinates, while the stored origin is relative to the bitmap,
    // placed at screen (3, 5): 10 - 3 = 7 and 20 - 5 = 15.
    EXPECT_EQ(d.GetOriginX(), 7);
    EXPECT_EQ(d.GetOriginY(), 15);
    EXPECT_EQ(d.GetScreenOrigin(), PackPoint(10, 20));
    EXPECT_EQ(d.GetOrigin(), PackPoint(7, 15));
    EXPECT_EQ(d.GetDibDC(), &d);
    EXPECT_EQ(d.GetAlphaDIB(), nullptr);
}

TEST(DibAccess, ClipRectangleAtScreenPositionMapsToDevice)
{
    // A bitmap at screen (100, 50): its clip rectangle covers its own pixels.
    CKTDibDC d(10, 10, 100, 50, 0, 0);
    EXPECT_EQ(d.GetClipRect(), CDXYRect(0, 0, 10, 10));
    CKTRect r = CDXYRect(0, 0, 1, 1);
    // IntersectsClip changes its argument: on a hit the rectangle comes back in moved coordinates,
    // so a caller must not pass it in again as if it were the original.
    EXPECT_EQ(d.IntersectsClip(r), 1);
    EXPECT_EQ(r, CDXYRect(100, 50, 1, 1));  // moved by origin + screen position
    // Column 10 is the first one past a width of 10, so touching the edge does not count as an
    // overlap.
    CKTRect outside = CDXYRect(10, 0, 5, 5);
    EXPECT_EQ(d.IntersectsClip(outside), 0);
}

TEST(DibCopies, CloneKeepsFlagsAndPixels)
{
    CKTDibDC d(6, 3, 0, 0, 0, 0x1234);
    FillPattern(d);
    std::unique_ptr<CKTDibDC> c(d.Clone());
    EXPECT_EQ(c->GetDrawFlags(), 0x1234u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(Px(*c, x, y), Px(d, x, y));
    // A flags argument replaces the source's flags instead of adding to them.
    std::unique_ptr<CKTDibDC> c2(d.Clone(7));
    EXPECT_EQ(c2->GetDrawFlags(), 7u);
}

TEST(DibCopies, MirrorTable)
{
    // A width of 5 is stored in rows of 8. Mirroring has to use the logical width, column x from 4
    // - x, or padding would move into the picture.
    CKTDibDC d(5, 3, 0, 0, 0, 0);
    FillPattern(d);
    struct Case {
        int fx, fy;
    } cases[] = {{1, 0}, {0, 1}, {1, 1}};
    for (const Case& c : cases) {
        std::unique_ptr<CKTDibDC> m(d.CreateMirrored(c.fx, c.fy));
        EXPECT_TRUE(m->GetDrawFlags() & kDibMirrored);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(Px(*m, x, y), Px(d, c.fx ? 4 - x : x, c.fy ? 2 - y : y)) << c.fx << c.fy << x << y;
    }
    // Mirroring twice on the same axis must give back the original pixels.
    std::unique_ptr<CKTDibDC> once(d.CreateMirrored(1, 0));
    std::unique_ptr<CKTDibDC> twice(once->CreateMirrored(1, 0));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(Px(*twice, x, y), Px(d, x, y));
}

TEST(DibCopies, ScaleToNearest)
{
    CKTDibDC d(4, 4, 0, 0, 0, 0);
    FillPattern(d);
    // Nearest sampling rounds down: column 1 of 2 reads source column 1 * 4 / 2 = 2.
    std::unique_ptr<CKTDibDC> half(d.ScaleTo(2, 2, 0));
    EXPECT_EQ(Px(*half, 0, 0), Px(d, 0, 0));
    EXPECT_EQ(Px(*half, 1, 0), Px(d, 2, 0));
    EXPECT_EQ(Px(*half, 0, 1), Px(d, 0, 2));
    EXPECT_EQ(Px(*half, 1, 1), Px(d, 2, 2));
    std::unique_ptr<CKTDibDC> same(d.ScaleTo(4, 4, 0));
    EXPECT_EQ(Px(*same, 3, 3), Px(d, 3, 3));
    std::unique_ptr<CKTDibDC> tall(d.ScaleTo(4, 8, 0));  // equal width: row copies
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(Px(*tall, 1, j), Px(d, 1, j / 2));
    // A target of size 0 yields the smallest bitmap instead of null.
    std::unique_ptr<CKTDibDC> zero(d.ScaleTo(0, 0, 0));
    EXPECT_EQ(zero->GetHeight(), 1);
}

TEST(DibCopies, ScaleToEnlargingStaysInsideTheRow)
{
    // The column remainder carries over between rows; enlarging 3 -> 7 columns must
    // never read past the last source column.
    CKTDibDC d(3, 3, 0, 0, 0, 0);
    // The source values run from 0 to 22, so the marker 0xDEAD in the result can come from the
    // padding alone.
    d.Clear(0xDEAD);  // padding column 3
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            SetPx(d, x, y, static_cast<uint32_t>(y * 10 + x));
    std::unique_ptr<CKTDibDC> big(d.ScaleTo(7, 5, 0));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_NE(Px(*big, x, y), 0xDEADu) << x << "," << y;
}

TEST(DibCopies, ResizeChoosesBoxOrBilinear)
{
    CKTDibDC d(100, 100, 0, 0, 0, 0);
    d.Clear(0xFF808080);
    // Half the size goes to the box filter and 51 of 100 to the bilinear one; the alpha byte tells
    // which of them ran.
    std::unique_ptr<CKTDibDC> box(d.Resize(50, 50, 0));
    EXPECT_EQ(Px(*box, 10, 10), 0xFF808080u);  // box filter keeps alpha
    std::unique_ptr<CKTDibDC> bil(d.Resize(51, 51, 0));
    EXPECT_EQ(Px(*bil, 10, 10), 0x00808080u);  // percent-bilinear clears alpha
}

TEST(DibCopies, BilinearWeightsInPercent)
{
    // 2 x 1 source of red 0 and 100, enlarged to 3 x 1: column 1 sits at 2/3 of the way.
    CKTDibDC d(2, 1, 0, 0, 0, 0);
    SetPx(d, 0, 0, 0);
    SetPx(d, 1, 0, 100);
    std::unique_ptr<CKTDibDC> r(d.Resize(3, 1, 0));
    EXPECT_EQ(Px(*r, 0, 0), 0u);
    // Column 1 maps to 1 * 2 * 100 / 3 = 133 / 2 = 66 percent of the first gap, giving 100 * 66 /
    // 100 = 66.
    EXPECT_EQ(Px(*r, 1, 0), 66u);  // x0 = 0, fx = 66
    EXPECT_EQ(Px(*r, 2, 0), 100u);  // x0 = 1 has no right neighbour: itself
}

TEST(DibCopies, BoxSampleAveragesBlocks)
{
    CKTDibDC d(4, 4, 0, 0, 0, 0);
    const uint32_t v[4][4] = {{0, 4, 8, 12}, {8, 12, 16, 20}, {100, 100, 0, 0}, {100, 100, 0, 255}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            SetPx(d, x, y, v[y][x] | v[y][x] << 24);
    // The first block averages 0, 4, 8 and 12 to 6. The value is stored in blue and alpha alike,
    // so both ends of the pixel are averaged.
    EXPECT_EQ(BoxSample(&d, 0, 0, 2, 2), 6u | 6u << 24);
    EXPECT_EQ(BoxSample(&d, 1, 0, 2, 2), 14u | 14u << 24);
    EXPECT_EQ(BoxSample(&d, 0, 1, 2, 2), 100u | 100u << 24);
    // (0 + 0 + 0 + 255) / 4 is 63.75 and is rounded down.
    EXPECT_EQ(BoxSample(&d, 1, 1, 2, 2), 63u | 63u << 24);
}

TEST(DibCopies, BoxSampleThreeToOneColumnAndUnshrunkAxis)
{
    // 3 -> 2 columns: footprints of 1.5 pixels; and an axis kept at its size counts its row once.
    CKTDibDC d(3, 1, 0, 0, 0, 0);
    SetPx(d, 0, 0, 30);
    SetPx(d, 1, 0, 60);
    SetPx(d, 2, 0, 90);
    EXPECT_EQ(BoxSample(&d, 0, 0, 2, 1), 40u);  // (30*256 + 60*128) / 384
    // The second footprint takes half of column 1 and the whole of column 2: (60 * 128 + 90 * 256)
    // / 384 = 80.
    EXPECT_EQ(BoxSample(&d, 1, 0, 2, 1), 80u);
    EXPECT_EQ(BoxSample(&d, 0, 0, 3, 1), 30u);
}

TEST(DibCopies, LargeImagesResizeWithoutOverflow)
{
    // 8000 columns: x * 256 * width exceeds 32 bits.
    CKTDibDC d(8000, 2, 0, 0, 0, 0);
    for (int x = 0; x < 8000; ++x) {
        SetPx(d, x, 0, x < 4000 ? 10u : 200u);
        SetPx(d, x, 1, x < 4000 ? 10u : 200u);
    }
    std::unique_ptr<CKTDibDC> r(d.Resize(8, 1, 0));
    EXPECT_EQ(Px(*r, 0, 0), 10u);
    EXPECT_EQ(Px(*r, 7, 0), 200u);
    // For the last column 5999 * 8000 * 100 is about 4.8 billion, above the unsigned 32-bit limit
    // of about 4.29 billion.
    std::unique_ptr<CKTDibDC> b(d.Resize(6000, 2, 0));  // bilinear: i * width * 100 exceeds 32 bits
    EXPECT_EQ(Px(*b, 5999, 0), 200u);
    EXPECT_EQ(Px(*b, 0, 1), 10u);
}

TEST(DibCopies, DownscaleIgnoresTheRemainder)
{
    CKTDibDC d(10, 10, 0, 0, 0, 0);
    d.Clear(9);
    for (int i = 0; i < 10; ++i) {
        // Three blocks of 3 cover columns and rows 0 to 8. White in row and column 9 would raise
        // the averages above 9 if the remainder took part.
        SetPx(d, 9, i, 0xFFFFFFFF);
        SetPx(d, i, 9, 0xFFFFFFFF);
    }
    std::unique_ptr<CKTDibDC> s(d.Downscale(3));
    EXPECT_EQ(s->GetLogicalWidth(), 3);
    EXPECT_EQ(s->GetHeight(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Px(*s, x, y), 9u);
    CKTDibDC tiny(2, 2, 0, 0, 0, 0);
    tiny.Clear(40);
    std::unique_ptr<CKTDibDC> t(tiny.Downscale(3));  // smaller than one block
    EXPECT_EQ(Px(*t, 0, 0), 40u);
}

TEST(DibSub, ViewOfParentClippedAndDrawn)
{
    CKTDibDC parent(16, 8, 0, 0, 0, 0);
    int dx = 0, dy = 0;
    const unsigned long before = AssertionCount();
    // The view asks for 10 columns from column 12 of a parent 16 wide, so 4 remain and an
    // assertion is reported. Nothing is cut at the left or top, hence both offsets stay 0.
    CKTDibDC sub(&parent, 12, 2, 10, 3, &dx, &dy);  // reaches past the parent
    EXPECT_GT(AssertionCount(), before);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(sub.GetWidth(), 4);
    EXPECT_EQ(sub.GetHeight(), 3);
    EXPECT_EQ(sub.GetBits(), parent.GetBits() + 2 * 16 + 12);
    // The view has no pixels of its own: it points into the parent and steps by the parent's pitch
    // of 16, although it is 4 wide.
    EXPECT_EQ(sub.GetRowPitch(), 16);
    EXPECT_EQ(sub.GetPixelAddress(1, 1), parent.GetPixelAddress(13, 3));
    sub.FillRect(0x77, -5, -5, 100, 100);  // only the sub-bitmap's own pixels
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(Px(parent, x, y), (x >= 12 && y >= 2 && y < 5) ? 0x77u : 0u) << x << "," << y;
    // The clone of a view has the view's width of 4, not the parent's row length.
    std::unique_ptr<CKTDibDC> copy(sub.Clone());
    EXPECT_EQ(copy->GetWidth(), 4);
    EXPECT_EQ(Px(*copy, 3, 2), 0x77u);
}

}  // namespace
