/*
 * Checks how shade maps are built, combined and rendered, on small bitmaps whose expected words
 * can be worked out by hand. A test writes pixels or runs a generator, applies an operation and
 * reads single pixels back, in some cases after rendering the map into a cleared CAlphaDIB. In the
 * coverage maps byte 0 holds coverage, with 16 as full inside the edge, and bytes 2 and 3 hold the
 * light selector and intensity; index ramps and two-colour maps store other words. The assertion
 * counter is a running total, so it is compared with a value taken beforehand.
 */
#include <gtest/gtest.h>

#include "foundation/Debug.h"
#include "graphics/AlphaDIB.h"
#include "graphics/EdgeList.h"
#include "graphics/ShadeDIB.h"
#include "graphics/ShadeMaps.h"

namespace {

uint32_t& Px(CKTDibDC* d, int x, int y) { return d->GetBits()[y * d->GetRowPitch() + x]; }
int Chan(uint32_t w, int i) { return int((w >> (8 * i)) & 0xFF); }

}  // namespace

TEST(ShadeMaps, Tables)
{
    const int depths[][3] = {{0, 0, 0}, {1, 0, 25}, {2, 3, 34}, {3, 4, 39}, {7, 0, 50}, {0, 1, 100}, {3, 2, 100}};
    for (auto& d : depths)
        EXPECT_EQ(BevelDepthPercent(d[0], d[1]), d[2]) << d[0] << "/" << d[1];
    int first, second, raised;
    BevelOperators(1, &first, &second, &raised);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(raised, 0);

    EXPECT_EQ(SelectShadeOperator(1, 0, 0), kOpPlainA);
    EXPECT_EQ(SelectShadeOperator(4, 3, 0), kOpPlainB);
    EXPECT_EQ(SelectShadeOperator(2, 2, kShadeSubMap), kOpColouredA);
    EXPECT_EQ(SelectShadeOperator(3, 4, kShadeSubMap), kOpTwoToneDark);
    EXPECT_EQ(SelectShadeOperator(1, 1, kShadeSubMap), kOpSignedA);
    unsigned long before = AssertionCount();
    EXPECT_EQ(SelectShadeOperator(5, 0, 0), kOpPlainA);
    EXPECT_EQ(AssertionCount(), before + 1);

    CShadeColourTable table;
    table.Build(0x1EC864);  // R 100, G 200, B 30
    // Entry i adds i - 128 to each channel and clamps. Entry 0 leaves green at 200 - 128 = 72 and
    // the others at 0; entry 255 adds 127, giving 227, 255 and 157.
    EXPECT_EQ(table[0], 0xFF004800u);
    EXPECT_EQ(table[128], 0xFF1EC864u);
    EXPECT_EQ(table[255], 0xFF9DFFE3u);
    EXPECT_EQ(table.Flat(), 0x1EC8FFu);
}

TEST(ShadeMaps, PixelEncoding)
{
    EXPECT_EQ(EncodeShadePixel(0, 200), 0u);
    EXPECT_EQ(EncodeShadePixel(5, 128) & 0xFF, 5u);
    EXPECT_EQ(EncodeShadePixel(40, 128), 18u) << "16 + 40 / 16, neutral";
    EXPECT_EQ(EncodeShadePixel(3808, 128) & 0xFF, 254u);
    EXPECT_EQ(EncodeShadePixel(5000, 128) & 0xFF, 254u);
    // Light above 128 sets byte 2 to 255 and puts its distance from 128, here 72, in byte 3. Below
    // 128 byte 2 stays 0, and on an edge the distance is scaled by coverage / 16, so 28 becomes
    // 14.
    EXPECT_EQ(EncodeShadePixel(32, 200), 18u | 255u << 16 | 72u << 24) << "lit";
    EXPECT_EQ(EncodeShadePixel(8, 100), 8u | uint32_t(28 * 8 / 16) << 24) << "shaded edge";
    // A deep bevel: lit across its slope (plain A), neutral at its depth and beyond.
    EXPECT_GT(ShadeLightValue(16, 160, 128), 128);
    EXPECT_GT(ShadeLightValue(80, 160, 128), 128);
    EXPECT_EQ(ShadeLightValue(160, 160, 128), 128);
    EXPECT_EQ(ShadeLightValue(400, 160, 128), 128);
    EXPECT_EQ(ShadeLightValue(10, 16, 77), 77) << "no curvature in a shallow bevel";
}

// A generated rounded rectangle renders with light on top and shade below, symmetric.
TEST(ShadeMaps, RoundRect)
{
    CShadeDIB map(40, 24, 0);
    ShadeRoundRect(&map, CKTRect(0, 0, 40, 24), 8, 0, 3, ShadeStyle());
    EXPECT_EQ(Px(&map, 0, 0) & 0xFF, 0u) << "outside the rounded corner";
    EXPECT_GE(Px(&map, 20, 12) & 0xFF, 16u);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 20; x++)
            ASSERT_EQ(Px(&map, x, y) & 0xFF, Px(&map, 39 - x, y) & 0xFF) << x << "," << y;
    EXPECT_EQ(Chan(Px(&map, 20, 1), 2), 255) << "lit top";
    EXPECT_EQ(Chan(Px(&map, 20, 22), 2), 0) << "shaded bottom";

    CAlphaDIB target(40, 24);
    target.Clear(0);
    map.Render(&target, 0, 0, 0, 0x808080, 0x808080, 0, 255);
    EXPECT_GT(Chan(Px(&target, 20, 1), 0), Chan(Px(&target, 20, 12), 0));
    EXPECT_LT(Chan(Px(&target, 20, 22), 0), Chan(Px(&target, 20, 12), 0));
    EXPECT_EQ(Px(&target, 0, 0), 0u);

    // Pieces mode records corners, edges and the inside.
    CShadeDIB pieces(40, 24, kShadePieces);
    ShadeRoundRect(&pieces, CKTRect(0, 0, 40, 24), 8, 0, 3, ShadeStyle());
    EXPECT_EQ(pieces.Pieces().GetCount(), 8);
    EXPECT_EQ(pieces.FillRects().GetCount(), 1);
    // The radius of 8 comes off every side, which leaves 40 - 16 = 24 by 24 - 16 = 8. The eight
    // pieces are the four corners and the four edges around it.
    EXPECT_EQ(pieces.FillRects().GetAt(0), CKTRect(8, 8, 24, 8));
}

TEST(ShadeMaps, TwoColourRectNeedsASubMap)
{
    CShadeDIB plain(16, 16, 0);
    unsigned long before = AssertionCount();
    ShadeTwoColourRect(&plain, 4, 1, 0x0000FF, 0xFF0000, ShadeStyle());
    EXPECT_EQ(AssertionCount(), before + 1);
    EXPECT_EQ(Px(&plain, 8, 8), 0u);

    CShadeDIB parent(16, 16, 0);
    // The sub-map draws into its parent's pixels, which is why the results are read from parent.
    CShadeDIB sub(&parent, 0, 0, 16, 16, 0);
    ShadeTwoColourRect(&sub, 4, 1, 0x0000FF, 0xFF0000, ShadeStyle());
    EXPECT_EQ(sub.GetColour0(), 0x0000FFu);
    EXPECT_EQ(Px(&parent, 8, 4), 0xFF0000FEu) << "first row of the inside: colour 0";
    // The inside covers rows 4 to 11, so this is step 7 of 8. Its weight is 7 x 255 / 8 = 223 and
    // blue becomes 255 x 223 >> 8 = 222, short of the full second colour.
    EXPECT_EQ(Chan(Px(&parent, 8, 11), 2), (255 * (7 * 255 / 8)) >> 8);
}

TEST(ShadeMaps, IndexRamp)
{
    CShadeDIB map(4, 5, 0);
    WriteIndexRamp(&map, CKTRect(0, 0, 4, 5), 0, 10, 50, 0);
    for (int y = 0; y < 5; y++)
        EXPECT_EQ(Px(&map, 2, y), 0x4000u | uint32_t(10 + y * 10));
    // The columns offer 90, 60, 30 and 0 over rows that hold 10 to 50, and a pixel changes only
    // where its index goes up. A raised pixel carries 0x8000 in place of 0x4000.
    WriteIndexRamp(&map, CKTRect(0, 0, 4, 5), 3, 0, 90, 1);
    EXPECT_EQ(Px(&map, 0, 0), 0x8000u | 90u) << "columns, reversed: raised";
    EXPECT_EQ(Px(&map, 3, 4), 0x4000u | 50u) << "raise only: 0 is below 50";
    CAlphaDIB target(4, 5);
    target.Clear(0);
    RenderIndexed(&map, &target, 0, 0, 0x000000, 0xFFFFFF, 100);
    EXPECT_EQ(Px(&target, 3, 1), 0xFF333333u) << "index 20 of 100: 20 percent";
    EXPECT_EQ(Px(&target, 2, 1), 0xFF4C4C4Cu) << "raised to 30";
}

TEST(ShadeMaps, CombineAndCut)
{
    CShadeDIB a(4, 1, 0), b(4, 1, 0);
    const uint32_t av[4] = {5, 20, 0, 10}, bv[4] = {10, 10, 3, 16};
    for (int i = 0; i < 4; i++) {
        Px(&a, i, 0) = av[i] | 0x700u;
        Px(&b, i, 0) = bv[i];
    }
    CShadeDIB minMap(4, 1, 0);
    for (int i = 0; i < 4; i++)
        Px(&minMap, i, 0) = Px(&a, i, 0);
    // The combining functions write into their first map, so each works on a copy of a. A pixel
    // that loses takes the whole word of b: 20 against 10 becomes plain 10, without its 0x700.
    MinCombine(&minMap, &b, 0, 0);
    EXPECT_EQ(Px(&minMap, 1, 0), 10u);
    EXPECT_EQ(Px(&minMap, 0, 0), 0x705u);

    CShadeDIB maxMap(4, 1, 0);
    for (int i = 0; i < 4; i++)
        Px(&maxMap, i, 0) = Px(&a, i, 0);
    MaxCombine(&maxMap, &b, 0, 0, 1);  // b mirrored left-right: 16, 3, 10, 10
    EXPECT_EQ(Px(&maxMap, 0, 0), 16u);
    EXPECT_EQ(Px(&maxMap, 1, 0), 0x714u);
    EXPECT_EQ(Px(&maxMap, 2, 0), 10u);
    EXPECT_EQ(Px(&maxMap, 3, 0), 10u) << "equal values copy too";

    // Cut: full coverage clears, partial coverage leaves 16 - c, byte 1 kept.
    CutMap(&a, &b, 0, 0);
    EXPECT_EQ(Px(&a, 0, 0), 0x706u);
    EXPECT_EQ(Px(&a, 1, 0), 0x706u);
    EXPECT_EQ(Px(&a, 2, 0), 0x700u) << "no coverage: untouched";
    EXPECT_EQ(Px(&a, 3, 0), 0u);

    CShadeDIB edge(3, 1, 0), other(3, 1, 0);
    Px(&edge, 0, 0) = 0xFF0A0305u;
    Px(&edge, 1, 0) = 20;
    Px(&other, 0, 0) = 12;
    TransferCoverage(&edge, &other);
    // 16 - 12 leaves coverage 4. Byte 1 keeps its 3, while bytes 2 and 3 are cleared.
    EXPECT_EQ(Px(&edge, 0, 0), 0x0304u);
    EXPECT_EQ(Px(&edge, 1, 0), 20u);
}

TEST(ShadeMaps, HolesBoundsMirrorsSpans)
{
    CShadeDIB map(5, 5, 0), other(5, 5, 0);
    FillMapRect(&map, CKTRect(1, 1, 3, 3), 0x0810);
    Px(&map, 2, 2) = 0;
    Px(&map, 2, 1) = 0x0C20;
    FillHoles(&map, &other);
    // The hole gets the average of its four neighbours, byte by byte: (32 + 48) / 4 = 20 and (12 +
    // 24) / 4 = 9.
    EXPECT_EQ(Px(&map, 2, 2), uint32_t((0x20 + 0x10 * 3) / 4) | uint32_t((0x0C + 0x08 * 3) / 4) << 8);

    EXPECT_EQ(CoveredBounds(&map, 0), CKTRect(1, 1, 3, 3));
    EXPECT_EQ(CoveredBounds(&map, 1), CKTRect(0, 0, 5, 5));
    EXPECT_EQ(CoveredBoundsOverPitch(&map), CKTRect(1, 1, 3, 3));
    EXPECT_EQ(NotFullBounds(&map), CKTRect(0, 0, 5, 5));

    Px(&map, 0, 4) = 1;
    MirrorMapX(&map);
    EXPECT_EQ(Px(&map, 4, 4), 1u);
    MirrorMapY(&map);
    EXPECT_EQ(Px(&map, 4, 0), 1u);

    CEdgeList spans;
    ExtractSpans(&map, spans);
    // Row 0 holds the marker and rows 1 to 3 one run of three each. Had the hole not been filled,
    // row 2 would split and make five spans.
    ASSERT_EQ(spans.GetCount(), 4);
    EXPECT_EQ(spans.GetX(0), 4);
    EXPECT_EQ(spans.GetY(1), 1);
    EXPECT_EQ(spans.GetLength(1), 3);

    int rem = 0;
    // Position 5 lies beyond the range 0 to 3, so the line is extended: (20 - 10) x 5 / 3 is 16
    // remainder 2, added to 10. With both ends at 3 there is no length to divide by, and the first
    // value comes back.
    EXPECT_EQ(Interpolate(10, 20, 5, 0, 3, &rem), 26);
    EXPECT_EQ(rem, 2);
    EXPECT_EQ(Interpolate(10, 20, 5, 3, 3, &rem), 10);
}

TEST(ShadeMaps, TwoToneRenderAndHighlights)
{
    CShadeDIB map(3, 1, 0);
    Px(&map, 0, 0) = 40;
    Px(&map, 1, 0) = 20;
    Px(&map, 2, 0) = 8;
    CAlphaDIB target(4, 1);
    target.Clear(0);
    RenderTwoTone(&map, &target, 0, 0, 10, 0x404040, 0x404040, 0x0000FF, 255, 200);
    // 64 through the ramp gives 64 x 255 >> 8 = 63, or 0x3F. The other two pixels take the border
    // colour, and only their alpha differs.
    EXPECT_EQ(Px(&target, 0, 0), 0xFF3F3F3Fu) << "inside: the ramp";
    EXPECT_EQ(Px(&target, 1, 0), 0xC80000FFu) << "border band";
    EXPECT_EQ(Px(&target, 2, 0), 0x640000FFu) << "edge: 200 x 8 / 16";

    CAlphaDIB band(10, 4);
    band.Clear(0x80000000);
    AddBandHighlight(&band, CKTRect(0, 0, 10, 1), 2, 2, 128);
    EXPECT_EQ(Chan(Px(&band, 5, 0), 1), 127);
    EXPECT_EQ(Chan(Px(&band, 0, 0), 1), 0);
    EXPECT_EQ(Chan(Px(&band, 5, 0), 0), 255);
    // This draws over the band from above. The pixels checked next still had 0 in byte 1: the
    // corner was tested, and rows 1 and 3 lie below the band's single row.
    AddRoundTopHighlight(&band, CKTRect(0, 0, 10, 4), 2, 64, 64);
    EXPECT_EQ(Chan(Px(&band, 0, 0), 1), 0) << "the rounded end leaves the corner";
    EXPECT_GT(Chan(Px(&band, 5, 1), 1), 0);
    EXPECT_EQ(Chan(Px(&band, 5, 3), 1), 0) << "upper half only";
}
