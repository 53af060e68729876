// Integer square root, colour ramps, colour maps and two-dimensional gradients.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/ColorMap.h"
#include "graphics/KTDC.h"
#include "graphics/KTDibDC.h"
#include "raster_util.h"

namespace {

// Two checks: a table with the edge values, then a loop that tests the defining property r * r <=
// v < (r + 1) * (r + 1) instead of stored answers. 2147395599 is 46340 * 46340 - 1, so its root is
// still 46339. A negative argument gives 0.
TEST(IntegerSqrt, KnownValuesAndExhaustiveRange)
{
    struct Case {
        int v, r;
    } cases[] = {{0, 0}, {15, 3}, {16, 4}, {1, 1}, {2, 1}, {-7, 0}, {2147395599, 46339}, {2147483647, 46340}};
    for (const Case& c : cases)
        EXPECT_EQ(isqrt(c.v), c.r) << c.v;
    // Below 200000 the root is at most 447, so (r + 1) * (r + 1) stays at or under 200704 and
    // cannot overflow int.
    for (int v = 0; v < 200000; ++v) {
        const int r = isqrt(v);
        ASSERT_TRUE(r * r <= v && (r + 1) * (r + 1) > v) << v;
    }
    // 1 << 40 is the exact square of 1 << 20. (1 << 62) - 1 lies one below the square of 1 << 31,
    // so r + 1 is 1 << 31 and its square still fits int64_t.
    for (int64_t v : {int64_t(1) << 40, (int64_t(1) << 62) - 1}) {
        const int64_t r = isqrt64(v);
        EXPECT_TRUE(r * r <= v && (r + 1) * (r + 1) > v);
    }
}

TEST(Mix, MixColorsWorkedExample)
{
    // Percentages round down per channel: 255 * 50 / 100 gives 127, which is 0x7F.
    EXPECT_EQ(MixColors(0x0000FF, 0xFF0000, 50), 0x7F007Fu);
    EXPECT_EQ(MixColors(0xFF0000FF, 0xFFFF0000, 50), 0x7F007Fu);  // alpha byte 0
    EXPECT_EQ(MixColors(0x102030, 0x405060, 0), 0x102030u);
    EXPECT_EQ(ScaleColour(0x804020, 150), 0xC06030u);
    // 240 * 200 / 100 is 480, so the channel is capped at 255 and does not wrap into its
    // neighbour.
    EXPECT_EQ(ScaleColour(0xF0F0F0, 200), 0xFFFFFFu);
    EXPECT_EQ(AddColours(0xF01010, 0x20F010), 0xFFFF20u);
    EXPECT_EQ(ScaleColourF(0x808080, 0.5), 0x404040u);
    EXPECT_EQ(LerpColourF(0x000000, 0x0000FF, 0.5), 0x00007Fu);
}

TEST(Ramp, LinearAndCurvedEnds)
{
    ColorRamp r;
    r.Init(0x000000, 0xFFFFFF);
    EXPECT_EQ(r.GetColor(0, 100), 0xFF000000u);
    // The far end falls one short of white: a weight of 255 gives 255 * 255 >> 8 = 254, or 0xFE.
    // GetColor also sets the alpha byte to 255, which GetColorCurved leaves at 0; hence the mask
    // in the loop below.
    EXPECT_EQ(r.GetColor(100, 100), 0xFFFEFEFEu);
    for (int p : {0, 13, 50, 99, 100})
        EXPECT_EQ(r.GetColorCurved(p, 100), r.GetColor(p, 100) & 0xFFFFFFu) << p;
    r.mode = 3;
    const uint32_t end = r.GetColor(100, 100);
    EXPECT_EQ(end & 0xFF, static_cast<uint32_t>(219 * 255 >> 8));  // weight 219 at p = n
    r.mode = 1;
    EXPECT_EQ(r.GetColor(100, 100), 0xFFFEFEFEu);
    r.mode = 2;
    EXPECT_EQ(r.GetColor(0, 100), 0xFF000000u);
    // A mode outside 0 to 4 gives opaque black even half way along the ramp, not a blend.
    r.mode = 9;
    EXPECT_EQ(r.GetColor(50, 100), 0xFF000000u);
}

TEST(Ramp, CurvedModesRunFromStartToEndMonotonically)
{
    ColorRamp r;
    r.Init(0x000000, 0xFFFFFF);
    for (int mode : {1, 2, 3, 4}) {
        r.mode = mode;
        // Starting at -1 lets the first sample pass even when it is 0.
        int previous = -1;
        for (int p = 0; p <= 60; ++p) {
            const int v = static_cast<int>(r.GetColorCurved(p, 60) & 0xFF);
            EXPECT_GE(v, previous) << mode << " " << p;
            previous = v;
        }
        // The ends may miss black by 1 and white by 2, because the curved weights are rounded.
        EXPECT_LE(r.GetColorCurved(0, 60) & 0xFF, 1u) << mode;
        EXPECT_GE(r.GetColorCurved(60, 60) & 0xFF, 253u) << mode;
        EXPECT_EQ(r.GetColorCurved(30, 60) >> 24, 0u);
    }
}

// A ramp of length 0 gives the colour of weight 0 in each mode, even for position 5, which lies
// past its end.
TEST(Ramp, ZeroLengthDoesNotDivide)
{
    ColorRamp r;
    r.Init(0x102030, 0xFFFFFF);
    for (int mode = 0; mode <= 4; ++mode) {
        r.mode = mode;
        EXPECT_EQ(r.GetColor(0, 0) & 0xFFFFFF, r.Mix(0));
        EXPECT_EQ(r.GetColorCurved(5, 0), r.Mix(0));
    }
}

TEST(ColourMaps, ThreePositionMap)
{
    C3PosColorMap m(90, 0x0000C8);
    // With one colour given, the split sits at two thirds of the length, 90 * 2 / 3 = 60. The end
    // colour is the middle one with 60 added per channel: 200 + 60 is capped at 255, 0 + 60 is
    // 0x3C.
    EXPECT_EQ(m.GetSplit(), 60);
    EXPECT_EQ(m.GetStart(), 0x0000C8u);
    EXPECT_EQ(m.GetMiddle(), 0x0000C8u);
    EXPECT_EQ(m.GetEnd(), 0x3C3CFFu);
    // Positions outside the map take the nearest valid one: below 0 the first, from 90 on the
    // last, 89.
    EXPECT_EQ(m.GetColor(-4), 0x0000C8u);
    EXPECT_EQ(m.GetColor(90), m.GetColor(89));
    EXPECT_EQ(m.GetColor(500), m.GetColor(89));
    C3PosColorMap n(10, 5, 0x000000, 0x0000FF, 0xFF0000);
    EXPECT_EQ(n.GetColor(0), 0x000000u);
    EXPECT_EQ(n.GetColor(5), 0x0000FFu);
    EXPECT_EQ(n.GetColor(2), 0x000066u);  // 255 * 2 / 5
}

TEST(ColourMaps, NonLinearMapEnds)
{
    // The map climbs to the second colour at position 40 and returns to the first at position 100.
    CNonLinearColorMap m(100, 40, 0x101010, 0xF0F0F0);
    EXPECT_EQ(m.GetColor(0), 0x101010u);
    EXPECT_EQ(m.GetColor(40), 0xF0F0F0u);
    EXPECT_EQ(m.GetColor(100), 0x101010u);
    CNonLinearColorMap tiny(2, 1, 0x000000, 0xFFFFFF);  // halves of one position
    EXPECT_EQ(tiny.GetColor(0), 0u);
    EXPECT_EQ(tiny.GetColor(1), 0xFFFFFFu);
    EXPECT_EQ(tiny.GetColor(2), 0u);
}

TEST(Gradient2D, FlatnessColoursAndStrip)
{
    CGradient2D unset;
    EXPECT_TRUE(unset.IsFlat());
    CGradient2D g;
    g.SetTwoColors(0x000000, 0xFFFFFF, 64);
    EXPECT_FALSE(g.IsFlat());
    EXPECT_EQ(g.GetLength(), 64);
    EXPECT_EQ(g.GetColor(0), 0u);
    EXPECT_EQ(g.GetColor(64), 0xFFFFFFu);
    EXPECT_EQ(g.GetColor(32), 0x7F7F7Fu);  // weight 128 of 256
    EXPECT_EQ(g.GetColor(-3), 0u);
    EXPECT_EQ(g.GetPatternLength(0), 1);
    CKTDibDC* strip = g.GetStrip();
    ASSERT_NE(strip, nullptr);
    // The strip is 256 pixels wide and has one row per gradient position, so row 32 holds
    // GetColor(32) with alpha 255.
    EXPECT_EQ(strip->GetWidth(), 256);
    EXPECT_EQ(strip->GetHeight(), 64);
    EXPECT_EQ(Px(*strip, 100, 32), 0xFF7F7F7Fu);
    EXPECT_EQ(g.GetStrip(), strip);  // cached
    g.SetTwoColors(0x000000, 0x0000FF, 64);  // new colours: a new strip
    // The pixel is read because a pointer comparison proves nothing here: a new strip may be
    // allocated at the address of the old one.
    EXPECT_EQ(Px(*g.GetStrip(), 0, 32), 0xFF00007Fu);
    CGradient2D three;
    three.SetThreeColors(0x000000, 0xFFFFFF, 0x000000, 300);
    EXPECT_FALSE(three.IsFlat());
    // A ramp through three colours would be white, c1, at its middle; the grey shows that c1 is
    // reached at the far end.
    EXPECT_EQ(three.GetColor(150), 0x7F7F7Fu);  // only c0 and c1 take part
    three.SetThreeColors(0x111111, 0x111111, 0x111111, 10);
    EXPECT_TRUE(three.IsFlat());
    CGradient2D empty;
    empty.SetTwoColors(1, 2, 0);
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_EQ(empty.GetStrip(), nullptr);
}

TEST(Gradient2D, FillRowLimitsToTheLength)
{
    CGradient2D g;
    g.SetTwoColors(0x000000, 0xFFFFFF, 4);
    uint32_t px[4 * 3] = {};
    // The gradient has 4 positions and the fill starts at position 2, so two rows of three pixels
    // are written and px[6] stays 0.
    g.FillRow(px, 0, 2, 3, 10, 3, 100);
    EXPECT_EQ(px[0], g.GetColor(2) | 0xFF000000u);
    EXPECT_EQ(px[3], g.GetColor(3) | 0xFF000000u);
    EXPECT_EQ(px[6], 0u);  // only 2 positions remain
}

TEST(RGB565, PatternAndAddition)
{
    EXPECT_EQ(ToRGB565(255, 255, 255), 0xFFFF);
    EXPECT_EQ(ToRGB565(0, 0, 0), 0);
    CRGB565Pattern p;
    p.Init(0xFFFFFF);
    EXPECT_EQ(p.count, 1);  // exact
    EXPECT_EQ(p.pattern[0], 0xFFFF);
    p.Init(0x808080);
    // 128 lies between the 5-bit red levels 15 (123.4) and 16 (131.6), so no single 16-bit word
    // can stand for it.
    EXPECT_GT(p.count, 1);
    EXPECT_LE(p.count, CRGB565Pattern::kMaxWords);
    // The average of the pattern approaches the colour.
    double red = 0;
    for (int i = 0; i < p.count; ++i)
        red += (p.pattern[i] >> 11) * 255.0 / 31;
    EXPECT_NEAR(red / p.count, 128.0, 2.0);
    uint16_t out[40];
    p.Fill(out, 40, 3);
    // The third argument of Fill is the starting phase, taken modulo the pattern's length.
    EXPECT_EQ(out[0], p.pattern[3 % p.count]);
    p.SetColour(128, 128, 128);
    EXPECT_EQ(p.flag, 1);  // the same colour again
    p.SetColour(128, 128, 128);
    EXPECT_EQ(p.flag, 0);
    uint32_t px[2] = {0xAA00F0F0, 0x00101010};
    p.AddToPixels(px, 2, 0);
    // Each channel gains 128 and is capped: 0xF0 + 0x80 becomes 0xFF, 0x00 becomes 0x80. The alpha
    // byte 0xAA is kept.
    EXPECT_EQ(px[0], 0xAA00FFFFu | 0x800000u);
    EXPECT_EQ(px[1], 0x00909090u);
}

}  // namespace
