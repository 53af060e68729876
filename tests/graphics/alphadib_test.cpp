#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "image_test_util.h"
#include "graphics/AlphaDIB.h"

namespace {

uint32_t& Px(CKTDibDC* d, int x, int y) { return d->GetBits()[y * d->GetRowPitch() + x]; }

uint32_t Word(int r, int g, int b, int a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

}  // namespace

TEST(AlphaDIB, ConstructionClearsPaddedOrPremultipliedBitmaps)
{
    CAlphaDIB padded(13, 3);
    EXPECT_EQ(padded.GetWidth(), 16);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(Px(&padded, x, y), 0u);
    CAlphaDIB premultiplied(8, 2, 0, 0, 0, kAlphaPremultiplied);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(Px(&premultiplied, x, 1), 0u);
    EXPECT_EQ(premultiplied.GetAlphaDIB(), &premultiplied);
    CKTDibDC plain(4, 4);
    EXPECT_EQ(plain.GetAlphaDIB(), nullptr);
}

TEST(AlphaDIB, Premultiply)
{
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {Word(255, 255, 255, 255), Word(254, 254, 254, 255)},
        {Word(200, 100, 50, 0), 0},
        {Word(200, 100, 50, 128), Word(100, 50, 25, 128)},
        {Word(1, 2, 3, 1), Word(0, 0, 0, 1)},
        {Word(255, 0, 128, 64), Word(63, 0, 32, 64)},
    };
    CAlphaDIB dib(8, 1);
    for (int i = 0; i < 8; i++)
        Px(&dib, i, 0) = cases[i % 5].in;
    EXPECT_EQ(dib.Premultiply(), 1);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(Px(&dib, i, 0), cases[i % 5].out) << i;
    EXPECT_NE(dib.GetAlphaFlags() & kAlphaPremultiplied, 0);
    // A second call changes nothing.
    EXPECT_EQ(dib.Premultiply(), 1);
    EXPECT_EQ(Px(&dib, 0, 0), Word(254, 254, 254, 255));
}

TEST(AlphaDIB, PremultiplyIsExactForEveryChannelAndAlpha)
{
    // Every channel value under every alpha, in runs of every length up to 19 pixels, so that
    // the eight-pixel and four-pixel steps and the single-pixel tail are all seen; the alpha
    // differs from pixel to pixel, so that each pixel must be weighed by its own.
    for (int a = 0; a < 256; a++) {
        for (int c0 = 0; c0 < 256; c0 += 9) {
            for (int n = 1; n <= 19; n++) {
                std::vector<uint32_t> run(static_cast<size_t>(n));
                for (int i = 0; i < n; i++)
                    run[size_t(i)] = Word((c0 + i) & 255, (c0 + 3 * i + 1) & 255, (255 - c0 - i) & 255, (a + 37 * i) & 255);
                const std::vector<uint32_t> in = run;
                CAlphaDIB::PremultiplyPixels(run.data(), n);
                for (int i = 0; i < n; i++) {
                    const uint32_t v = in[size_t(i)], pa = v >> 24;
                    const uint32_t want = Word(int((v & 255) * pa >> 8), int((v >> 8 & 255) * pa >> 8),
                                               int((v >> 16 & 255) * pa >> 8), int(pa));
                    ASSERT_EQ(want, run[size_t(i)]) << "alpha " << pa << " pixel " << i << " of " << n;
                }
            }
        }
    }
}

TEST(AlphaDIB, FillRectAlpha)
{
    CAlphaDIB dib(8, 4);
    dib.Clear(Word(100, 100, 100, 100));
    // Alpha 255: each byte of the colour loses one step, whatever was there.
    dib.FillRectAlpha(CKTRect(0, 0, 2, 1), Word(255, 128, 0, 255), 255);
    EXPECT_EQ(Px(&dib, 0, 0), Word(254, 127, 0, 254));
    EXPECT_EQ(Px(&dib, 2, 0), Word(100, 100, 100, 100));
    // Alpha 0 keeps the pixel; 128 mixes, alpha byte included.
    dib.FillRectAlpha(CKTRect(0, 1, 1, 1), Word(255, 255, 255, 255), 0);
    EXPECT_EQ(Px(&dib, 0, 1), Word(99, 99, 99, 99)) << "(100 * 255) >> 8";
    dib.FillRectAlpha(CKTRect(1, 1, 1, 1), Word(200, 0, 50, 255), 128);
    // (100 * 127 + ((c * 128) & ~255)) >> 8
    EXPECT_EQ(Px(&dib, 1, 1), Word((12700 + 25600) >> 8, 12700 >> 8, (12700 + 6400) >> 8, (12700 + 32640 - 128) >> 8));
    // The origin moves the rectangle and the bitmap cuts it.
    dib.SetOrigin(6, 2);
    dib.FillRectAlpha(CKTRect(0, 0, 10, 10), 0, 255);
    EXPECT_EQ(Px(&dib, 7, 3), 0u);
    EXPECT_EQ(Px(&dib, 5, 3), Word(100, 100, 100, 100));
}

TEST(AlphaDIB, BlendPixel)
{
    CAlphaDIB dib(4, 1);
    const uint32_t line = Word(10, 20, 30, 0);
    auto blend = [&](uint32_t pixel, int d) {
        Px(&dib, 0, 0) = pixel;
        dib.BlendPixel(line & 0xFF00FF, line & 0xFF00, &Px(&dib, 0, 0), d);
        return Px(&dib, 0, 0);
    };
    EXPECT_EQ(blend(Word(200, 200, 200, 255), 0), Word(10, 20, 30, 255));
    EXPECT_EQ(blend(Word(200, 200, 200, 255), -40), Word(10, 20, 30, 255)) << "negative counts as 0";
    EXPECT_EQ(blend(Word(200, 100, 50, 200), 1500), Word(200, 100, 50, (200 * 255) >> 8));
    EXPECT_EQ(blend(Word(200, 100, 50, 0), 5000), 0u);
    // A faint pixel far out: the division by a small alpha stays within a byte.
    uint32_t faint = blend(Word(255, 255, 255, 2), 1500);
    EXPECT_EQ(faint >> 24, 1u);
    EXPECT_EQ(faint & 0xFFFFFF, 0xFFFFFFu);
}

TEST(AlphaDIB, GradientBorder)
{
    // No rings and no radius: nothing drawn.
    CAlphaDIB none(12, 8);
    none.Clear(0x12345678);
    CAlphaDIB::DrawGradientBorder(&none, 0, 0, 0xFFFFFF, 0xFFFFFF, 15, 200, 0, 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 12; x++)
            ASSERT_EQ(Px(&none, x, y), 0x12345678u);

    // Four rings from alpha 0 (outside) to 200 x 3 / 4 inside; square corners with mask 0.
    CAlphaDIB dib(12, 10);
    dib.Clear(0);
    CAlphaDIB::DrawGradientBorder(&dib, 4, 0, 0x0000FF, 0x0000FF, 0, 200, 0, 0);
    EXPECT_EQ(Px(&dib, 0, 0), 0x000000FFu);
    EXPECT_EQ(Px(&dib, 5, 1), 0x320000FFu);
    EXPECT_EQ(Px(&dib, 1, 1), 0x320000FFu) << "square corner";
    EXPECT_EQ(Px(&dib, 2, 5), 0x640000FFu);
    EXPECT_EQ(Px(&dib, 8, 3), 0x960000FFu);
    EXPECT_EQ(Px(&dib, 5, 5), 0u) << "the inside stays";

    // Rounded corners cut the outermost corner pixel to 0.
    CAlphaDIB round(30, 20);
    round.Clear(0x7F7F7F7F);
    CAlphaDIB::DrawGradientBorder(&round, 4, 2, 0xFFFFFF, 0xFFFFFF, 15, 200, 0, 0);
    EXPECT_EQ(Px(&round, 0, 0), 0u);
    EXPECT_EQ(Px(&round, 29, 19), 0u);
    EXPECT_EQ(Px(&round, 15, 0), 0x00FFFFFFu) << "edge, outermost ring";
    EXPECT_EQ(Px(&round, 15, 10), 0x7F7F7F7Fu) << "the inside stays";
    // Inside the radius the corner keeps what was there.
    EXPECT_EQ(Px(&round, 5, 5), 0x7F7F7F7Fu);
}

TEST(AlphaDIB, Copies)
{
    CAlphaDIB src(100, 20, 0, 0, 0, kAlphaPremultiplied);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 100; x++)
            Px(&src, x, y) = Word(x * 2, y * 10, 0, 255);

    DibPtr one(src.ScaleTo(0, 0));
    ASSERT_NE(one->GetAlphaDIB(), nullptr);
    EXPECT_EQ(one->GetWidth(), 4) << "1 pixel, pitch 4";
    EXPECT_EQ(one->GetHeight(), 1);
    EXPECT_EQ(one->GetAlphaDIB()->GetAlphaFlags(), 0);

    DibPtr half(src.ScaleTo(50, 10));
    EXPECT_EQ(Px(half.get(), 10, 3), Px(&src, 20, 6));

    // 100 -> 50 is the box filter (pairs averaged); 100 -> 51 interpolates.
    DibPtr box(src.Resize(50, 20));
    EXPECT_EQ(Px(box.get(), 3, 0), Word(13, 0, 0, 255));
    EXPECT_EQ(box->GetAlphaDIB()->GetAlphaFlags(), kAlphaPremultiplied);
    DibPtr lerp(src.Resize(51, 20));
    // Column 1: x0 = 1, fraction (100 * 128 / 51) - 128 = 122 of 128 towards column 2.
    EXPECT_EQ(Px(lerp.get(), 1, 0) & 0xFF, uint32_t((128 * (6 * 2 + 122 * 4)) >> 14));

    DibPtr mirrored(src.CreateMirrored(1, 0));
    EXPECT_EQ(Px(mirrored.get(), 0, 5), Px(&src, 99, 5));
    DibPtr back(mirrored->CreateMirrored(1, 0));
    DibPtr both(src.CreateMirrored(1, 1));
    EXPECT_EQ(Px(both.get(), 0, 0), Px(&src, 99, 19));
    DibPtr flipped(src.CreateMirrored(0, 1));
    EXPECT_EQ(Px(flipped.get(), 7, 0), Px(&src, 7, 19));
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 100; x++)
            ASSERT_EQ(Px(back.get(), x, y), Px(&src, x, y));

    DibPtr down(src.Downscale(3));
    EXPECT_EQ(down->GetWidth(), 36) << "33 wide";
    EXPECT_EQ(down->GetHeight(), 6);
    EXPECT_EQ(Px(down.get(), 1, 1), Word(8, 40, 0, 255));

    DibPtr clone(src.Clone());
    EXPECT_EQ(clone->GetAlphaDIB()->GetAlphaFlags(), kAlphaPremultiplied);
    EXPECT_EQ(Px(clone.get(), 42, 7), Px(&src, 42, 7));
}
