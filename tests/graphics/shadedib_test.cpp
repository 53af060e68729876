#include <gtest/gtest.h>

#include <memory>

#include "graphics/AlphaDIB.h"
#include "graphics/ShadeDIB.h"

namespace {

uint32_t& Px(CKTDibDC* d, int x, int y) { return d->GetBits()[y * d->GetRowPitch() + x]; }

uint32_t Word(int r, int g, int b, int a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// A shade-map pixel: coverage, light selector, intensity.
uint32_t Shade(int coverage, int light, int intensity) { return Word(coverage, 0, light, intensity); }

int Chan(uint32_t w, int i) { return int((w >> (8 * i)) & 0xFF); }

}  // namespace

// One map pixel rendered over a known target pixel, in a flat colour.
TEST(ShadeDIB, PixelRules)
{
    struct Case {
        const char* name;
        uint32_t map;
        uint32_t colour;
        int flags, alpha;
        uint32_t before, after;
    } cases[] = {
        // The ramp between two equal colours gives (c x 255) >> 8: 201 becomes 200.
        {"coverage 0 never changes the target", Shade(0, 255, 127), 0x808080, 0, 255, 0x12345678, 0x12345678},
        {"intensity 0: the row colour, full alpha, even on an edge", Shade(5, 0, 0), Word(11, 21, 31, 0), 0, 255, 0,
         Word(10, 20, 30, 255)},
        {"shade 64 turns 200 into 99", Shade(16, 0, 64), Word(201, 201, 201, 0), 0, 255, 0, Word(99, 99, 99, 255)},
        {"light 255 x 127 adds 126, saturating", Shade(20, 255, 127), Word(101, 130, 201, 0), 0, 255, 0,
         Word(226, 255, 255, 255)},
        {"strong shade takes bits 8..15 of the negative product", Shade(16, 0, 200), Word(101, 0, 0, 0), 0, 255, 0,
         Word(((255 - 400) * 100 >> 8) & 0xFF, 0, 0, 255)},
        {"edge: alpha from coverage, colour unscaled", Shade(8, 0, 64), Word(201, 201, 201, 0), 0, 255, 0,
         Word(99, 99, 99, 127)},
        {"edge blended over the target", Shade(8, 0, 64), Word(201, 201, 201, 0), kShadeBlendEdges, 255,
         Word(0, 100, 255, 255),
         Word((99 * 127) >> 8, (99 * 127 + 100 * 128) >> 8, (99 * 127 + 255 * 128) >> 8, 127 + ((255 * 128) >> 8))},
        {"render alpha scales colour and intensity", Shade(16, 255, 100), Word(201, 0, 0, 0), 0, 128, 0,
         Word(100 + ((50 * 255) >> 8), (50 * 255) >> 8, (50 * 255) >> 8, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CShadeDIB map(1, 1, 0);
        Px(&map, 0, 0) = c.map;
        CAlphaDIB target(4, 1);
        Px(&target, 0, 0) = c.before;
        map.Render(&target, 0, 0, 0, c.colour, c.colour, c.flags, c.alpha);
        EXPECT_EQ(Px(&target, 0, 0), c.after);
    }
}

TEST(ShadeDIB, StretchedRows)
{
    CShadeDIB map(4, 20, 0);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 4; x++)
            Px(&map, x, y) = uint32_t(y);
    auto stored = [&](int y) { return int(*map.GetPixelAddress(0, y)); };
    for (int y = 0; y < 20; y++)
        EXPECT_EQ(stored(y), y) << "unstretched";
    map.SetHeight(10);
    const int squeezed[10] = {0, 1, 2, 3, 4, 5, 16, 17, 18, 19};
    for (int y = 0; y < 10; y++)
        EXPECT_EQ(stored(y), squeezed[y]) << y;
    map.SetHeight(30);
    for (int y = 0; y < 30; y++)
        EXPECT_EQ(stored(y), y <= 10 ? y : y <= 20 ? 10 : y - 10) << y;
    map.SetHeight(0);
    EXPECT_EQ(map.GetVisibleHeight(), 20);
}

TEST(ShadeDIB, RampAndShadow)
{
    // The ramp runs over the target's height: row 5 of 10 has weight 127.
    CShadeDIB map(2, 10, 0);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 2; x++)
            Px(&map, x, y) = Shade(16, 0, 0);
    CAlphaDIB target(4, 10);
    target.Clear(0);
    map.Render(&target, 1, 0, 0, 0x000000, 0xFFFFFF, 0, 255);
    EXPECT_EQ(Px(&target, 1, 0), Word(0, 0, 0, 255));
    EXPECT_EQ(Px(&target, 2, 5), Word(126, 126, 126, 255));
    EXPECT_EQ(Px(&target, 0, 5), 0u);
    EXPECT_EQ(Px(&target, 3, 5), 0u) << "the map is 2 wide";

    // Shadow: grey from byte 2, alpha from byte 3, replacing what was there; clipped.
    CShadeDIB shadow(3, 3, 0);
    Px(&shadow, 1, 1) = Word(0, 0, 40, 128);
    Px(&shadow, 0, 0) = Word(99, 99, 99, 99);
    CAlphaDIB t(4, 4);
    t.Clear(0xFFFFFFFF);
    shadow.CopyShadowTo(&t, -1, 2, 0, 0, 3, 3);
    EXPECT_EQ(Px(&t, 0, 3), 0x80282828u);
    EXPECT_EQ(Px(&t, 0, 2), 0u);
    EXPECT_EQ(Px(&t, 2, 2), 0xFFFFFFFFu) << "column 2 is beyond the shadow";
    EXPECT_EQ(Px(&t, 0, 1), 0xFFFFFFFFu);
}

TEST(ShadeDIB, Highlight)
{
    CShadeDIB map(6, 8, 0);
    for (int y = 0; y < 8; y++)
        for (int x = 1; x < 5; x++)
            Px(&map, x, y) = Shade(16, 0, 0);
    auto fresh = [] {
        auto t = std::make_unique<CAlphaDIB>(8, 8);
        t->Clear(Word(100, 100, 100, 255));
        return t;
    };
    // All levels 0 and no reflection rows: unchanged.
    auto t = fresh();
    map.AddHighlight(t.get(), 0, 0, 0, 0, 0, 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            ASSERT_EQ(Px(t.get(), x, y), Word(100, 100, 100, 255));

    // A band of 40 over the upper half (4 rows), a glow of 100 x f / 4 over the lower half.
    t = fresh();
    map.AddHighlight(t.get(), 0, 0, 40, 40, 100, 0);
    const int glow[8] = {40, 40, 40, 40, 0, 25, 50, 75};
    for (int y = 0; y < 8; y++) {
        EXPECT_EQ(Px(t.get(), 2, y), Word(100 + glow[y], 100 + glow[y], 100 + glow[y], 255)) << y;
        EXPECT_EQ(Px(t.get(), 0, y), Word(100, 100, 100, 255)) << "outside the shape";
    }

    // Two reflection rows: rows 2 and 3 brighten along a rounded profile, never above alpha.
    t = fresh();
    for (int x = 0; x < 8; x++)
        Px(t.get(), x, 3) = Word(100, 100, 100, 180);
    map.AddHighlight(t.get(), 0, 0, 200, 200, 0, 2);
    EXPECT_EQ(Chan(Px(t.get(), 2, 0), 0), 255) << "plain band, saturated";
    EXPECT_GT(Chan(Px(t.get(), 2, 2), 0), 100);
    for (int x = 0; x < 8; x++)
        EXPECT_LE(Chan(Px(t.get(), x, 3), 0), 180) << x;
    EXPECT_GT(Chan(Px(t.get(), 3, 3), 0), 100);
    EXPECT_EQ(Px(t.get(), 7, 2), Word(100, 100, 100, 255)) << "beyond the run and its surroundings";
}

TEST(ShadeDIB, Pieces)
{
    // Pieces mode: two pieces of the map rendered at their own places, a fill rectangle
    // filled with the ramp between them.
    CShadeDIB map(8, 4, kShadePieces);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            Px(&map, x, y) = Shade(16, 255, 255);
    CKTRect left(0, 0, 2, 4), right(6, 0, 2, 4), middle(2, 0, 4, 4);
    map.Pieces().Append(&left);
    map.Pieces().Append(&right);
    map.FillRects().Append(&middle);
    CAlphaDIB target(12, 4);
    target.Clear(0);
    map.Render(&target, 2, 0, 0, 0x101010, 0x101010, 0, 255);
    EXPECT_EQ(Px(&target, 2, 0), Word(255, 255, 255, 255));
    EXPECT_EQ(Px(&target, 9, 3), Word(255, 255, 255, 255));
    EXPECT_EQ(Px(&target, 5, 1), Word(14, 14, 14, 255)) << "16 through the ramp and the gradient";
    EXPECT_EQ(Px(&target, 0, 0), 0u);
    EXPECT_EQ(Px(&target, 10, 0), 0u);

    // Flat: the fill rectangles are filled with the colour, the pieces rendered opaque black.
    CAlphaDIB flat(12, 4);
    flat.Clear(0);
    map.RenderFlat(&flat, 2, 0, 0, 0, 0, 255);
    EXPECT_EQ(Chan(Px(&flat, 2, 0), 3), 255);
}

TEST(ShadeDIB, PrimitiveOrder)
{
    // A 6 x 6 map covering columns 2..3, a shadow over all of it, a highlight band.
    CShadeDIB map(6, 6, 0), shadow(6, 6, 0);
    for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 6; x++)
            Px(&shadow, x, y) = Word(0, 0, 50, 100);
        Px(&map, 2, y) = Shade(16, 0, 0);
        Px(&map, 3, y) = Shade(16, 0, 0);
    }
    ShapePrimitive shape;
    shape.map = &map;
    shape.shadow = &shadow;
    shape.width = 6;
    shape.defaultHeight = 6;
    shape.highlight[0] = shape.highlight[1] = 10;
    std::unique_ptr<CAlphaDIB> out(RenderShapePrimitive(shape, Word(100, 0, 0, 0), Word(100, 0, 0, 0), 255, 0));
    ASSERT_TRUE(out);
    EXPECT_NE(out->GetAlphaFlags() & kAlphaPremultiplied, 0);
    // Outside the shape: the shadow, premultiplied; inside: the colour, brightened on top.
    EXPECT_EQ(Px(out.get(), 0, 0), Word(19, 19, 19, 100));
    // 100 through the ramp is 99, premultiplied 98; the band adds 10 before premultiplying.
    EXPECT_EQ(Px(out.get(), 2, 5), Word(98, 0, 0, 255));
    EXPECT_EQ(Px(out.get(), 2, 0), Word(108, 9, 9, 255));

    // Another height stretches the middle row.
    std::unique_ptr<CAlphaDIB> tall(RenderShapePrimitive(shape, Word(100, 0, 0, 0), Word(100, 0, 0, 0), 255, 20));
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->GetHeight(), 20);
    EXPECT_EQ(Px(tall.get(), 3, 19), Word(98, 0, 0, 255));
    EXPECT_EQ(Px(tall.get(), 3, 10), Word(98, 0, 0, 255));
    EXPECT_EQ(Px(tall.get(), 4, 10), Word(19, 19, 19, 100));
    shape.map = nullptr;
    EXPECT_EQ(RenderShapePrimitive(shape, 0, 0, 255, 0), nullptr);
    shape.map = &map;
    EXPECT_EQ(RenderShapePrimitive(shape, 0, 0, 255, 100000), nullptr);
}

// Maps and parameters come from the controller: any of them, however odd, stays inside the
// bitmaps (the sanitizer build checks every access).
TEST(ShadeDIB, HostileParameters)
{
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    auto pick = [&](std::initializer_list<int> values) { return *(values.begin() + next() % values.size()); };
    for (int round = 0; round < 300; round++) {
        const int w = 1 + int(next() % 40), h = 1 + int(next() % 40);
        CShadeDIB map(w, h, (next() & 1) ? kShadePieces : 0), shadow(w, h, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                Px(&map, x, y) = next() * 2654435761u;
                Px(&shadow, x, y) = next() * 40503u;
            }
        if (map.GetStyle() & kShadePieces) {
            CKTRect p(pick({-5, 0, 3}), pick({-5, 0, 2}), pick({1, 8, 100}), pick({1, 8, 100}));
            map.Pieces().Append(&p);
            map.FillRects().Append(&p);
        }
        ShapePrimitive shape;
        shape.map = &map;
        shape.shadow = (next() & 1) ? &shadow : nullptr;
        shape.width = pick({1, 3, w, w + 17});
        shape.defaultHeight = pick({0, 1, h, 2 * h});
        shape.xOffset = pick({-1000, -w, -3, 0, 2, w, 32767});
        shape.yOffset = pick({-1000, -h, -3, 0, 2, h, 32767});
        shape.flags = int(next());
        for (int& v : shape.highlight)
            v = pick({-32768, -300, -1, 0, 1, 7, 64, 255, 1000, 32767});
        const int alpha = pick({-5, 0, 1, 128, 255, 400});
        const int height = pick({-1, 0, 1, 2, h / 2, h, 3 * h});
        std::unique_ptr<CAlphaDIB> out(RenderShapePrimitive(shape, next(), next(), alpha, height));
    }
}

TEST(ShadeDIB, TallShapeWithManyReflectionRows)
{
    // Thousands of reflection rows: the rounded profile's arithmetic must not overflow.
    CShadeDIB map(4, 6000, 0);
    for (int y = 0; y < 6000; y++)
        for (int x = 0; x < 4; x++)
            Px(&map, x, y) = Shade(16, 0, 0);
    ShapePrimitive shape;
    shape.map = &map;
    shape.width = 4;
    shape.defaultHeight = 6000;
    shape.highlight[0] = 50;
    shape.highlight[1] = 50;
    shape.highlight[3] = 32767;
    std::unique_ptr<CAlphaDIB> out(RenderShapePrimitive(shape, 0x404040, 0x404040, 255, 0));
    ASSERT_TRUE(out);
    EXPECT_LE(Chan(Px(out.get(), 1, 2999), 0), 255);
}
