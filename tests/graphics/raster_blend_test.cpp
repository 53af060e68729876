// Gradients, blends and colour additions, checked against their worked examples and,
// for fills and compositing, against pixman on the same inputs.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

#include "graphics/ColorMap.h"
#include "graphics/EdgeList.h"
#include "graphics/KTDibDC.h"
#include "raster_util.h"

namespace {

// A pixman image over a bitmap's own pixels; the byte order R, G, B, A is a8b8g8r8.
struct PixmanView {
    // The image borrows the bitmap's memory, so what pixman draws lands directly in d, and d must
    // outlive the view. GetRowPitch counts pixels while pixman wants a stride in bytes, hence the
    // factor 4. The x8b8g8r8 format reads the same bytes but ignores the top one and treats the
    // pixels as opaque.
    explicit PixmanView(CKTDibDC& d, pixman_format_code_t format = PIXMAN_a8b8g8r8)
        : image(pixman_image_create_bits(format, d.GetWidth(), d.GetHeight(), d.GetBits(), d.GetRowPitch() * 4))
    {
    }
    ~PixmanView() { pixman_image_unref(image); }
    // A copied view would release the same pixman reference twice.
    PixmanView(const PixmanView&) = delete;
    PixmanView& operator=(const PixmanView&) = delete;
    pixman_image_t* image;
};

// pixman's solid and stop colours are premultiplied, 16 bits per channel.
pixman_color_t Colour16(uint32_t c, int alpha)
{
    // Multiplying by 257 widens 8 bits to 16 exactly (255 * 257 = 65535), and alpha / 255 then
    // premultiplies, truncating. Channel 200 at alpha 128 gives 51400 * 128 / 255 = 25800. Red
    // comes from the low byte, matching the bitmaps' byte order. Alpha must lie in 0..255.
    pixman_color_t p;
    p.red = static_cast<uint16_t>((c & 0xFF) * 257 * alpha / 255);
    p.green = static_cast<uint16_t>(((c >> 8) & 0xFF) * 257 * alpha / 255);
    p.blue = static_cast<uint16_t>(((c >> 16) & 0xFF) * 257 * alpha / 255);
    p.alpha = static_cast<uint16_t>(alpha * 257);
    return p;
}

// Takes the generator by reference, so successive calls continue one sequence; with the fixed
// seeds in the tests, a failing iteration can be reproduced. The top byte is random too, which
// shows up operations that disturb or depend on it.
void RandomFill(CKTDibDC& d, std::mt19937& rng)
{
    for (int y = 0; y < d.GetHeight(); ++y)
        for (int x = 0; x < d.GetWidth(); ++x)
            SetPx(d, x, y, static_cast<uint32_t>(rng()));
}

// Largest per-channel difference of red, green and blue (and alpha when asked).
int MaxChannelDiff(const CKTDibDC& a, const CKTDibDC& b, bool withAlpha)
{
    // Walks the logical width of a, so padding columns do not count, and b must be at least as
    // large. Shifts 0, 8 and 16 are red, green and blue; 24 is added only with alpha, because
    // several operations write a top byte that pixman's x8 formats do not model.
    int worst = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetLogicalWidth(); ++x)
            for (int shift = 0; shift < (withAlpha ? 32 : 24); shift += 8) {
                const int ca = (Px(a, x, y) >> shift) & 0xFF, cb = (Px(b, x, y) >> shift) & 0xFF;
                worst = std::max(worst, std::abs(ca - cb));
            }
    return worst;
}

// Both bitmaps start with the same random pixels, one is filled by FillRect and the other by
// pixman, and every channel including alpha must agree. The untouched surroundings are compared as
// well, so a fill that spills over its rectangle fails.
TEST(PixmanReference, FillRectMatchesPixmanFillExactly)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {
        CKTDibDC ours(61, 37, 0, 0, 0, 0), ref(61, 37, 0, 0, 0, 0);
        RandomFill(ours, rng);
        ref.Blit(0, 0, &ours, 0, 0, 64, 37, 0);
        // x runs from -10 to 69 and y from -10 to 49 on a 61 x 37 bitmap, and sizes start at 0, so
        // rectangles can hang over an edge, miss the bitmap or be empty.
        const int x = static_cast<int>(rng() % 80) - 10, y = static_cast<int>(rng() % 60) - 10;
        const int w = static_cast<int>(rng() % 70), h = static_cast<int>(rng() % 50);
        const uint32_t colour = static_cast<uint32_t>(rng());
        ours.FillRect(colour, x, y, w, h);
        // pixman fills what lies inside the logical size.
        const CKTRect c = IntersectRects(CDXYRect(x, y, w, h), CDXYRect(0, 0, 61, 37));
        // pixman_fill does no clipping of its own: an uncut rectangle would write outside the
        // pixel memory. Its stride counts 32-bit words, so the pitch goes in without the factor 4
        // used for PixmanView.
        if (!RectIsEmpty(c))
            pixman_fill(ref.GetBits(), ref.GetRowPitch(), 32, c.x, c.y, c.dx, c.dy, colour);
        EXPECT_EQ(MaxChannelDiff(ours, ref, true), 0) << i;
    }
}

// Checks that a blit obeys the pushed clip, the destination's edges and the source's edges
// together. The reference gets the clip as a pixman region and the edge cutting from
// ClipToBitmaps, and the result must match exactly, alpha included.
TEST(PixmanReference, ClippedBlitMatchesPixmanSourceCopy)
{
    std::mt19937 rng(11);
    for (int i = 0; i < 40; ++i) {
        CKTDibDC src(40, 30, 0, 0, 0, 0), ours(50, 40, 0, 0, 0, 0), ref(50, 40, 0, 0, 0, 0);
        RandomFill(src, rng);
        RandomFill(ours, rng);
        ref.Blit(0, 0, &ours, 0, 0, 52, 40, 0);
        // The clip's origin stays inside the 50 x 40 bitmap but its far edges can pass it (19 + 40
        // = 59), so it is intersected with the bitmap before pixman gets it.
        const CKTRect clip = CDXYRect(static_cast<int>(rng() % 20), static_cast<int>(rng() % 20),
                                      static_cast<int>(rng() % 40) + 1, static_cast<int>(rng() % 30) + 1);
        const int x = static_cast<int>(rng() % 60) - 10, y = static_cast<int>(rng() % 50) - 10;
        // Source offsets go from -5 to 24 and from -5 to 14 against a 40 x 30 source, so the
        // source rectangle may begin before the source or run past its end.
        const int sx = static_cast<int>(rng() % 30) - 5, sy = static_cast<int>(rng() % 20) - 5;
        const int w = static_cast<int>(rng() % 45), h = static_cast<int>(rng() % 35);
        ours.PushClip(&clip);
        ours.Blit(x, y, &src, sx, sy, w, h, 0);

        PixmanView s(src), d(ref);
        pixman_region32_t region;
        const CKTRect c = IntersectRects(clip, CDXYRect(0, 0, 50, 40));
        pixman_region32_init_rect(&region, c.x, c.y, static_cast<unsigned>(std::max(c.dx, 0)),
                                  static_cast<unsigned>(std::max(c.dy, 0)));
        pixman_image_set_clip_region32(d.image, &region);
        // pixman reads nothing outside the source: cut the source rectangle as the blit does.
        int X = x, Y = y, W = w, H = h, SX = sx, SY = sy;
        // With the SRC operator pixman would write transparent black wherever the rectangle has no
        // source pixel, while the blit is expected to leave those pixels alone. Cutting first
        // removes them, and nothing is composited when the cut leaves nothing.
        if (ClipToBitmaps(&ref, X, Y, W, H, SX, SY, &src))
            pixman_image_composite32(PIXMAN_OP_SRC, s.image, nullptr, d.image, SX, SY, 0, 0, X, Y, W, H);
        // pixman copies the region when it is set as a clip, so it can be released here while d
        // still holds its image.
        pixman_region32_fini(&region);
        EXPECT_EQ(MaxChannelDiff(ours, ref, true), 0) << i;
    }
}

// BlendSpans and BlendBlit mix with 5-bit (and 6-bit green) weights and truncate once;
// pixman rounds and weighs alpha / 255. At 25, 50 and 75 percent the weights are exact
// in both, so the results agree within 1 per channel.
TEST(PixmanReference, SpanBlendWithinOneOfPixmanOver)
{
    std::mt19937 rng(3);
    for (int percent : {25, 50, 75}) {
        CKTDibDC ours(32, 16, 0, 0, 0, 0), ref(32, 16, 0, 0, 0, 0);
        RandomFill(ours, rng);
        ref.Blit(0, 0, &ours, 0, 0, 32, 16, 0);
        const uint32_t colour = static_cast<uint32_t>(rng()) & 0xFFFFFF;
        CEdgeList spans;
        // One span per row, 32 pixels from x = 0, covers the whole bitmap, so the reference can be
        // a single composite over 32 x 16.
        for (int y = 0; y < 16; ++y)
            spans.AddSpan(0, y, 32);
        ours.BlendSpans(0, 0, colour, percent, spans);
        PixmanView d(ref, PIXMAN_x8b8g8r8);
        // Turns the percentage into the nearest alpha out of 255: 25 becomes 64, 50 becomes 128
        // and 75 becomes 191.
        const pixman_color_t c = Colour16(colour, (percent * 255 + 50) / 100);
        pixman_image_t* solid = pixman_image_create_solid_fill(&c);
        pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, d.image, 0, 0, 0, 0, 0, 0, 32, 16);
        pixman_image_unref(solid);
        EXPECT_LE(MaxChannelDiff(ours, ref, false), 1) << percent;
        // The blend leaves the top byte 0 although the pixels started with random ones, which is
        // why the comparison above leaves alpha out.
        EXPECT_EQ(Px(ours, 3, 3) >> 24, 0u);
    }
}

// The percentage becomes a solid mask, which scales the source's coverage at every pixel. Both
// views use x8b8g8r8 so that the random top bytes of the source do not count as alpha.
TEST(PixmanReference, BlendBlitWithinOneOfPixmanMaskedOver)
{
    std::mt19937 rng(5);
    for (int percent : {25, 50, 75}) {
        CKTDibDC src(24, 12, 0, 0, 0, 0), ours(24, 12, 0, 0, 0, 0), ref(24, 12, 0, 0, 0, 0);
        RandomFill(src, rng);
        RandomFill(ours, rng);
        ref.Blit(0, 0, &ours, 0, 0, 24, 12, 0);
        ours.BlendBlit(&src, 0, 0, 0, 0, 24, 12, percent);
        PixmanView s(src, PIXMAN_x8b8g8r8), d(ref, PIXMAN_x8b8g8r8);
        // Only the mask's alpha matters here, so its colour is 0.
        const pixman_color_t m = Colour16(0, (percent * 255 + 50) / 100);
        pixman_image_t* mask = pixman_image_create_solid_fill(&m);
        pixman_image_composite32(PIXMAN_OP_OVER, s.image, mask, d.image, 0, 0, 0, 0, 0, 0, 24, 12);
        pixman_image_unref(mask);
        EXPECT_LE(MaxChannelDiff(ours, ref, false), 1) << percent;
    }
}

// FillRectAlpha truncates each of its two terms on its own: up to 2 below pixman's
// rounded result, which also differs by the 5-bit quantisation of the weight; at alpha
// 64 and 128 that quantisation is below half a level.
TEST(PixmanReference, AlphaFillWithinTwoOfPixmanOver)
{
    std::mt19937 rng(9);
    for (int alpha : {64, 128}) {
        CKTDibDC ours(20, 20, 0, 0, 0, 0), ref(20, 20, 0, 0, 0, 0);
        RandomFill(ours, rng);
        ref.Blit(0, 0, &ours, 0, 0, 20, 20, 0);
        const uint32_t colour = static_cast<uint32_t>(rng()) & 0xFFFFFF;
        ours.FillRectAlpha(CDXYRect(0, 0, 20, 20), colour, alpha);
        PixmanView d(ref, PIXMAN_x8b8g8r8);
        // Repeats the 5-bit weight and feeds pixman that weight instead of the requested alpha: 64
        // gives 64 * 32 / 255 = 8, and (8 * 255 + 16) / 32 returns to 64; 128 gives 16 and returns
        // to 128.
        const int w5 = alpha * 32 / 255;
        const pixman_color_t c = Colour16(colour, (w5 * 255 + 16) / 32);
        pixman_image_t* solid = pixman_image_create_solid_fill(&c);
        pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, d.image, 0, 0, 0, 0, 0, 0, 20, 20);
        pixman_image_unref(solid);
        EXPECT_LE(MaxChannelDiff(ours, ref, false), 2) << alpha;
    }
}

// FillGradient below full opacity weighs with percent * 256 / 100 and truncates once.
TEST(PixmanReference, TranslucentGradientWithinOneOfPixmanOver)
{
    std::mt19937 rng(13);
    CGradient2D g;
    g.SetTwoColors(0x203040, 0xE0C0A0, 16);
    CKTDibDC ours(16, 16, 0, 0, 0, 0), ref(16, 16, 0, 0, 0, 0);
    RandomFill(ours, rng);
    ref.Blit(0, 0, &ours, 0, 0, 16, 16, 0);
    ours.FillGradient(g, 0, 0, 0, 0, 16, 16, 50);
    PixmanView d(ref, PIXMAN_x8b8g8r8);
    // The gradient's colour depends only on the row, so the reference blends one solid strip per
    // row. Alpha 128 stands for 50 percent, close to the fill's own weight of 50 * 256 / 100 = 128
    // out of 256.
    for (int y = 0; y < 16; ++y) {
        const pixman_color_t c = Colour16(g.GetColor(y), 128);
        pixman_image_t* solid = pixman_image_create_solid_fill(&c);
        pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, d.image, 0, 0, 0, 0, 0, y, 16, 1);
        pixman_image_unref(solid);
    }
    EXPECT_LE(MaxChannelDiff(ours, ref, false), 1);
    // Unlike BlendSpans, a translucent gradient leaves the top byte at 255.
    EXPECT_EQ(Px(ours, 0, 0) >> 24, 255u);
}

// Adds 90 to red and 200 to blue, leaving green alone. Both sides stop at 255 instead of wrapping,
// and at alpha 255 the 16-bit colour converts back to 8 bits exactly, so no tolerance is needed.
TEST(PixmanReference, ColourAdditionMatchesPixmanAdd)
{
    std::mt19937 rng(17);
    CKTDibDC ours(24, 8, 0, 0, 0, 0), ref(24, 8, 0, 0, 0, 0);
    RandomFill(ours, rng);
    ref.Blit(0, 0, &ours, 0, 0, 24, 8, 0);
    CKTRect all = CDXYRect(0, 0, 24, 8);
    ours.AddColourRect(90u | 200u << 16, all);
    PixmanView d(ref, PIXMAN_x8b8g8r8);
    const pixman_color_t c = Colour16(90 | 200 << 16, 255);
    pixman_image_t* solid = pixman_image_create_solid_fill(&c);
    pixman_image_composite32(PIXMAN_OP_ADD, solid, nullptr, d.image, 0, 0, 0, 0, 0, 0, 24, 8);
    pixman_image_unref(solid);
    EXPECT_EQ(MaxChannelDiff(ours, ref, false), 0);
}

// The vertical gradient never reaches its bottom colour (row i weighs i * 255 / height,
// divided by 256); against pixman's linear gradient placed so that row i sits at
// i / height, the difference stays within 2.
TEST(PixmanReference, VerticalGradientWithinTwoOfPixmanLinear)
{
    const int height = 50;
    CKTDibDC ours(8, height, 0, 0, 0, 0), ref(8, height, 0, 0, 0, 0);
    const uint32_t top = 0x10F020, bottom = 0xE02080;
    ours.FillVerticalGradient(CDXYRect(0, 0, 8, height), top, bottom, 0, nullptr, 0);
    // pixman samples at pixel centres, so row i is read at i + 0.5. Starting the line at 0.5 and
    // ending it at height + 0.5 puts row i at exactly i / height: row 0 is the pure top colour and
    // row 49 sits at 0.98.
    pixman_point_fixed_t p1 = {0, pixman_double_to_fixed(0.5)};
    pixman_point_fixed_t p2 = {0, pixman_double_to_fixed(height + 0.5)};
    pixman_gradient_stop_t stops[2] = {{0, Colour16(top, 255)}, {pixman_int_to_fixed(1), Colour16(bottom, 255)}};
    pixman_image_t* grad = pixman_image_create_linear_gradient(&p1, &p2, stops, 2);
    PixmanView d(ref, PIXMAN_x8b8g8r8);
    pixman_image_composite32(PIXMAN_OP_SRC, grad, nullptr, d.image, 0, 0, 0, 0, 0, 0, 8, height);
    pixman_image_unref(grad);
    EXPECT_LE(MaxChannelDiff(ours, ref, false), 2);
}

// The opaque gradient truncates twice, its weight p * 256 / n and the mix >> 8; pixman
// interpolates the same stops in floating point and rounds: within 2 when row p sits at p / n.
TEST(PixmanReference, OpaqueGradientWithinTwoOfPixmanLinear)
{
    const int n = 40;
    CGradient2D g;
    g.SetTwoColors(0x0830F0, 0xF0A010, n);
    CKTDibDC ours(8, n, 0, 0, 0, 0), ref(8, n, 0, 0, 0, 0);
    ours.FillGradient(g, 0, 0, 0, 0, 8, n, 100);
    // The same half-pixel shift as in the vertical gradient test, so that row p falls at p / n.
    pixman_point_fixed_t p1 = {0, pixman_double_to_fixed(0.5)};
    pixman_point_fixed_t p2 = {0, pixman_double_to_fixed(n + 0.5)};
    pixman_gradient_stop_t stops[2] = {{0, Colour16(0x0830F0, 255)}, {pixman_int_to_fixed(1), Colour16(0xF0A010, 255)}};
    pixman_image_t* grad = pixman_image_create_linear_gradient(&p1, &p2, stops, 2);
    PixmanView d(ref, PIXMAN_x8b8g8r8);
    pixman_image_composite32(PIXMAN_OP_SRC, grad, nullptr, d.image, 0, 0, 0, 0, 0, 0, 8, n);
    pixman_image_unref(grad);
    EXPECT_LE(MaxChannelDiff(ours, ref, false), 2);
    EXPECT_EQ(Px(ours, 0, 0) >> 24, 255u);
}

// Worked examples.

TEST(Gradient, FlatGradientFillsOpaquely)
{
    CGradient2D g;
    g.SetTwoColors(0x00112233, 0x00112233, 10);
    CKTDibDC d(10, 10, 0, 0, 0, 0);
    // With two equal colours the 40 percent is disregarded: the pixels become the colour word
    // itself, top byte 0 included, and exactly the 3 x 3 rectangle changes.
    d.FillGradient(g, 2, 2, 0, 0, 3, 3, 40);
    EXPECT_EQ(Px(d, 2, 2), 0x00112233u);
    EXPECT_EQ(PixelsNot(d, 0).size(), 9u);
}

TEST(Gradient, AboveTheBitmapStartsLaterInTheGradient)
{
    CGradient2D g;
    g.SetTwoColors(0x000000, 0xFFFFFF, 40);
    CKTDibDC d(4, 20, 0, 0, 0, 0);
    // Ten rows lie above the bitmap and still use up gradient steps, so row 0 shows step 10 and
    // row 19 shows step 29.
    d.FillGradient(g, 0, -10, 0, 0, 4, 40, 100);
    EXPECT_EQ(Px(d, 0, 0), g.GetColor(10) | 0xFF000000u);
    EXPECT_EQ(Px(d, 3, 19), g.GetColor(29) | 0xFF000000u);
    CKTDibDC e(4, 20, 0, 0, 0, 0);
    // Starting at step 35 of 40 leaves steps 35 to 39 for rows 0 to 4; row 5 onwards must stay
    // untouched.
    e.FillGradient(g, 0, 0, 0, 35, 4, 20, 100);  // runs out after 5 rows
    EXPECT_NE(Px(e, 0, 4), 0u);
    EXPECT_EQ(Px(e, 0, 5), 0u);
}

TEST(Gradient, BaseDeviceContextDrawsThroughATemporary)
{
    CGradient2D g;
    g.SetTwoColors(0x000000, 0xFFFFFF, 16);
    CKTDibDC viaBase(8, 16, 0, 0, 0, 0), direct(8, 16, 0, 0, 0, 0);
    // The CKTDC:: qualifier bypasses the CKTDibDC version and runs the base class's one on the
    // same kind of bitmap. Both must give identical pixels, alpha included.
    viaBase.CKTDC::FillGradient(g, 0, 0, 0, 0, 8, 16, 100);
    direct.FillGradient(g, 0, 0, 0, 0, 8, 16, 100);
    EXPECT_EQ(MaxChannelDiff(viaBase, direct, true), 0);
}

TEST(Gradient, VerticalGradientFullChannelIs254)
{
    CKTDibDC d(4, 6, 0, 0, 0, 0);
    // White at a total weight of 255 over 256 gives 255 * 255 / 256 = 254, or 0xFE. The last
    // argument, 0x33, ends up in the top byte.
    d.FillVerticalGradient(CDXYRect(0, 0, 4, 6), 0xFFFFFF, 0xFFFFFF, 0, nullptr, 0x33);
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(Px(d, 1, y), 0x33FEFEFEu);
    CKTDibDC small(4, 4, 0, 0, 0, 0);
    small.FillVerticalGradient(CDXYRect(-2, -2, 100, 100), 0, 0xFFFFFF, 0, nullptr, 0);  // cut to the bitmap
}

TEST(AlphaFill, WorkedExamples)
{
    // In the half case the weight is 128 * 32 / 255 = 16 of 32, so 255, 127 and 51 become 127, 63
    // and 25, which is 0x7F, 0x3F and 0x19.
    struct Case {
        uint32_t pixel, colour;
        int alpha;
        uint32_t expect;
    } cases[] = {
        {0xFF102030, 0x11AABBCC, 255, 0x11AABBCC},  // opaque: the colour word
        {0xFF102030, 0x00AABBCC, 0, 0x00102030},    // clear: colour kept, alpha 0
        {0x00FF7F33, 0x00000000, 128, 0x007F3F19},  // halves, truncating
        {0x00FF7F33, 0x00000000, -5, 0x00FF7F33},   // negative alpha: transparent
    };
    for (const Case& c : cases) {
        CKTDibDC d(4, 4, 0, 0, 0, 0);
        d.Clear(c.pixel);
        d.FillRectAlpha(CDXYRect(0, 0, 4, 4), c.colour, c.alpha);
        EXPECT_EQ(Px(d, 2, 2), c.expect) << c.alpha;
    }
}

TEST(AlphaFill, GradientDirections)
{
    // Directions 0 and 1 vary by row, 2 and 3 by column. The rising ones give i * 255 / 4,
    // truncated to 0, 63, 127, 191; the falling ones are 255 minus those values, so they start at
    // 255 and end at 64.
    struct Case {
        int direction;
        uint32_t a0, a1, a2, a3;
    } cases[] = {{0, 0, 63, 127, 191}, {1, 255, 192, 128, 64}, {2, 0, 63, 127, 191}, {3, 255, 192, 128, 64}};
    for (const Case& c : cases) {
        CKTDibDC d(4, 4, 0, 0, 0, 0);
        d.FillAlphaGradient(CDXYRect(0, 0, 4, 4), 0x123456, 255, c.direction);
        const uint32_t expect[4] = {c.a0, c.a1, c.a2, c.a3};
        for (int i = 0; i < 4; ++i) {
            const uint32_t p = c.direction <= 1 ? Px(d, 1, i) : Px(d, i, 1);
            EXPECT_EQ(p, expect[i] << 24 | 0x123456u) << c.direction << " " << i;
        }
    }
    CKTDibDC d(4, 4, 0, 0, 0, 0);
    // A direction outside 0 to 3 draws nothing.
    d.FillAlphaGradient(CDXYRect(0, 0, 4, 4), 0x123456, 255, 4);
    EXPECT_TRUE(PixelsNot(d, 0).empty());
}

TEST(ColourAdd, SaturatesAndKeepsAlpha)
{
    // Red 30 - 50 stops at 0, 230 + 50 stops at 255 and 16 + 5 gives 21, without borrowing from or
    // carrying into green; the top byte 0x77 survives.
    struct Case {
        uint32_t pixel;
        int dr;
        uint32_t expect;
    } cases[] = {{0x7700001E, -50, 0x77000000}, {0x770000E6, 50, 0x770000FF}, {0x77000010, 5, 0x77000015}};
    for (const Case& c : cases) {
        CKTDibDC d(4, 2, 0, 0, 0, 0);
        d.Clear(c.pixel);
        CKTRect r = CDXYRect(-3, 0, 100, 100);
        d.AddColourRect(c.dr, 0, 0, r);
        EXPECT_EQ(r, CDXYRect(0, 0, 4, 2));  // written back cut to the bitmap
        EXPECT_EQ(Px(d, 3, 1), c.expect) << c.dr;
    }
}

TEST(ColourAdd, SpansOutsideTheBitmapAreSkipped)
{
    CKTDibDC d(4, 4, 0, 0, 0, 0);
    CEdgeList spans;
    // This span covers x from -10 to 19 and is cut to the whole of row 1; the next two lie on rows
    // 9 and -1, outside the 4 rows, and must have no effect.
    spans.AddSpan(-10, 1, 30);
    spans.AddSpan(0, 9, 3);
    spans.AddSpan(0, -1, 3);
    d.AddColourSpans(10, 20, 30, &spans);
    EXPECT_EQ(Px(d, 3, 1), 0x1E140Au);
    EXPECT_EQ(Px(d, 0, 0), 0u);
    // A null span list adds the colour without any span limits, so it reaches pixel (0, 0), which
    // the spans above left at 0.
    d.AddColourSpans(1, 1, 1, nullptr);
    EXPECT_EQ(Px(d, 0, 0), 0x010101u);
}

TEST(ColourAdd, RoundRectBrighteningInsetsTheCorners)
{
    CKTDibDC d(12, 12, 0, 0, 0, 0);
    // With radius 4 the top and bottom rows cover x from 3 to 8 only, while row 6, between the
    // corners, starts at x = 0. The amount 40 is 0x28 in each channel.
    d.AddColourRoundRect(40, 40, 40, CDXYRect(0, 0, 12, 12), 4);
    EXPECT_EQ(Px(d, 0, 0), 0u);
    EXPECT_EQ(Px(d, 3, 0), 0x282828u);  // inset 3 on the top row
    EXPECT_EQ(Px(d, 2, 0), 0u);
    EXPECT_EQ(Px(d, 0, 6), 0x282828u);
    EXPECT_EQ(Px(d, 8, 11), 0x282828u);
    EXPECT_EQ(Px(d, 9, 11), 0u);
}

TEST(Bevel, BandLevelsPerRow)
{
    CKTDibDC d(10, 5, 0, 0, 0, 0);
    d.BevelBand(0, 5, 0, 100, 1);
    // Row j of 5 has level j * 100 / 5, so the ramp starts at 0 and stops at 80, short of the 100
    // passed in. Columns 1 and 8 get half the level and column 0 stays clear.
    const int levels[5] = {0, 20, 40, 60, 80};
    for (int j = 0; j < 5; ++j) {
        const uint32_t inner = static_cast<uint32_t>(levels[j]) * 0x010101u;
        const uint32_t edge = static_cast<uint32_t>(levels[j] / 2) * 0x010101u;
        EXPECT_EQ(Px(d, 5, j), inner) << j;
        EXPECT_EQ(Px(d, 1, j), edge) << j;
        EXPECT_EQ(Px(d, 8, j), edge) << j;
        EXPECT_EQ(Px(d, 0, j), 0u);
    }
}

TEST(Bevel, RoundedBarsStayInsideAndAreSymmetric)
{
    for (int flags : {0, 0xF}) {
        CKTDibDC d(40, 30, 0, 0, 0, 0);
        d.BevelBar(2, 26, 8, 8, 10, 120, 2, flags);
        d.BevelBar(-5, 60, 30, 30, 10, 120, 0, flags);  // longer than the bitmap
        // Comparing the left 20 columns with their mirror images at 39 - x covers the full width
        // of 40.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 20; ++x)
                EXPECT_EQ(Px(d, x, y), Px(d, 39 - x, y)) << flags << " " << x << "," << y;
        EXPECT_NE(Px(d, 20, 15), 0u);
    }
    CKTDibDC e(20, 20, 0, 0, 0, 0);
    e.BevelBar(0, 8, 6, 6, 10, 100, 0, 0xF);  // two ends overlap: the inner end form
    EXPECT_NE(Px(e, 10, 4), 0u);
}

TEST(MiscOps, ReplaceFlipCrossFadeGrey)
{
    CKTDibDC d(4, 4, 0, 0, 0, 0);
    FillPattern(d);
    d.ReplaceColour(1001, 7);
    // The pattern holds 1001 at (1, 1) and 3000 at (0, 3). The flip then brings row 3 to the top
    // and moves the replaced pixel from row 1 to row 2, where the run search has to find it.
    EXPECT_EQ(Px(d, 1, 1), 7u);
    d.FlipRectVertically(CDXYRect(0, 0, 4, 4));
    EXPECT_EQ(Px(d, 0, 0), 3000u);
    EXPECT_EQ(d.IsVisible(CDXYRect(3, 3, 1, 1)), 1);
    // Column 4 is the first one past the right edge, while (3, 3) is the last pixel inside.
    EXPECT_EQ(d.IsVisible(CDXYRect(4, 0, 1, 1)), 0);
    CEdgeList runs;
    d.CollectColourRuns(CDXYRect(0, 0, 4, 4), 7, runs);
    ASSERT_EQ(runs.GetCount(), 1);
    EXPECT_EQ(runs.GetY(0), 2);

    CKTDibDC a(4, 4, 0, 0, 0, 0), b(4, 4, 0, 0, 0, 0), out(4, 4, 0, 0, 0, 0);
    a.Clear(0x00FF0000);
    b.Clear(0x000000FF);
    out.Clear(0x10101010);
    // At 50 percent each source contributes 255 / 2 = 127 (0x7F) in its own channel, added to what
    // out already holds. Green is 0 in both sources, so it keeps its 0x10.
    out.AddCrossFade(0, 0, &a, &b, 0, 0, 0, 0, 4, 4, 50);
    EXPECT_EQ(Px(out, 2, 2), 0x008F108Fu);  // 0x10 + 0x7F per channel, alpha 0

    CKTDibDC g(4, 1, 0, 0, 0, 0), s(4, 1, 0, 0, 0, 0);
    g.Clear(0x00400000);
    s.Clear(0x00C00000);
    CEdgeList row;
    row.AddSpan(0, 0, 10);  // cut to both bitmaps
    // The blue bytes mix to (64 + 192) / 2 = 128, and that value goes into all three channels. Red
    // and green are 0 in both inputs, so the grey level here comes from blue alone.
    g.BlendGreySpans(&s, 0, 0, row, 50);
    EXPECT_EQ(Px(g, 3, 0), 0x808080u);
}

}  // namespace
