#include <gtest/gtest.h>

#include "graphics/AlphaDIB.h"
#include "graphics/DIBDC32.h"

namespace {

CDIBDC32* MakeItem(int w, int h, uint32_t fill = 0xFF204080)
{
    CAlphaDIB* dib = new CAlphaDIB(w, h);
    dib->Clear(fill);
    CDIBDC32* item = new CDIBDC32(dib);
    item->m_id = 77;
    return item;
}

}  // namespace

TEST(DIBDC32, PlainBitmapsScaleToPlainBitmaps)
{
    CKTDibDC* dib = new CKTDibDC(40, 40);
    dib->Clear(0x00112233);
    CDIBDC32 item(dib);
    CDIBDC32* copy = item.CreateScaledCopy(20);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetBitmap()->GetAlphaDIB(), nullptr);
    EXPECT_EQ(copy->GetBitmap()->GetBits()[5], 0x00112233u);
    copy->Release();
}

TEST(DIBDC32, ReferenceCount)
{
    CDIBDC32* item = MakeItem(10, 6);
    EXPECT_EQ(item->GetRefCount(), 1);
    EXPECT_EQ(item->GetWidth(), 12) << "the bitmap's pitch";
    EXPECT_EQ(item->GetHeight(), 6);
    EXPECT_EQ(item->GetTexture(), nullptr);
    item->AddRef();
    EXPECT_EQ(item->Release(), 1);
    EXPECT_EQ(item->Release(), 0);  // deleted here; the sanitizer build sees a leak otherwise
}

TEST(DIBDC32, ScaledCopies)
{
    struct Case {
        int w, h, size;
        int outW, outH;  // 0 x 0: refused
    } cases[] = {
        {200, 100, 50, 52, 25},    // 50 x 25, the bitmap's pitch rounding the width to 52
        {200, 100, 150, 152, 75},  // 150 x 75
        {200, 100, 200, 0, 0},     // not larger than the size
        {200, 100, 300, 0, 0},
        {100, 200, 40, 20, 40},
        {120, 120, 60, 60, 60},
        {8000, 4, 100, 100, 1},    // a very wide image keeps one row
        {4, 8000, 100, 4, 100},    // and a very tall one one column
        {200, 100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.size);
        CDIBDC32* item = MakeItem(c.w, c.h);
        CDIBDC32* copy = item->CreateScaledCopy(c.size);
        if (c.outW == 0) {
            EXPECT_EQ(copy, nullptr);
        } else {
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->GetWidth(), c.outW);
            EXPECT_EQ(copy->GetHeight(), c.outH);
            EXPECT_EQ(copy->m_id, 77);
            EXPECT_TRUE(copy->IsScaledTo(c.size));
            EXPECT_FALSE(item->IsScaledTo(c.size));
            EXPECT_EQ(copy->GetRefCount(), 1);
            // A box-filtered copy of a flat image keeps its colour.
            EXPECT_EQ(copy->GetBitmap()->GetBits()[0], 0xFF204080u);
            // An alpha image stays one, so that its texture still blends as premultiplied.
            EXPECT_NE(copy->GetBitmap()->GetAlphaDIB(), nullptr);
            copy->Release();
        }
        item->Release();
    }
}
