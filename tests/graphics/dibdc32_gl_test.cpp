// Graphic-store images becoming textures on the (headless) render thread.
#include <gtest/gtest.h>

#include "graphics/AlphaDIB.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl_harness.h"

TEST(DIBDC32GL, TextureOnFirstUse)
{
    CGLHarness* gl = CGLHarness::Get(64, 64);
    if (!gl)
        GTEST_SKIP() << CGLHarness::Error();
    // The bitmap rounds its width up to a multiple of four, so 10 becomes the 12 that the texture
    // and the item report below.
    CAlphaDIB* dib = new CAlphaDIB(10, 8);
    dib->Clear(0x80402010);
    dib->Premultiply();
    // The item owns the bitmap from here on, so the test never deletes dib.
    CDIBDC32* item = new CDIBDC32(dib);
    CGLDIB* texture = item->GetGLDIB();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(item->GetBitmap(), nullptr) << "the pixels are freed once the texture exists";
    EXPECT_EQ(texture->GetTextureWidth(), 12);
    EXPECT_NE(texture->GetFlags() & GLDIB_PREMULTIPLIED, 0);
    // A second call gives the same texture; the pixels are gone, so no scaled copy.
    EXPECT_EQ(item->GetGLDIB(), texture);
    // Size 4 is smaller than the 12 x 8 image, so the size itself is no ground for the refusal.
    EXPECT_EQ(item->CreateScaledCopy(4), nullptr);
    EXPECT_EQ(item->GetWidth(), 12);
    item->Release();
}

TEST(DIBDC32GL, LostContextForgetsTheTexture)
{
    CGLHarness* gl = CGLHarness::Get(64, 64);
    if (!gl)
        GTEST_SKIP() << CGLHarness::Error();
    CDIBDC32* item = new CDIBDC32(new CAlphaDIB(4, 4, 0, 0, 0, kAlphaPremultiplied));
    ASSERT_NE(item->GetGLDIB(), nullptr);
    // The harness's context stays alive; this call alone makes the item drop its texture, and the
    // first GetGLDIB already freed the pixels another could be built from.
    item->OnGLContextLost();
    EXPECT_EQ(item->GetTexture(), nullptr);
    EXPECT_EQ(item->GetBitmap(), nullptr);
    EXPECT_EQ(item->GetGLDIB(), nullptr) << "neither pixels nor texture";
    item->Release();
}
