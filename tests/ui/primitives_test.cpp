// Vector primitives drawn on the headless GL context, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "graphics/gl_harness.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "ui/Primitives.h"
#include "ui/store_test_util.h"

namespace {

// Corners come from x 10, y 20, width 30 and height 40, so the right edge is 10 + 30 = 40 and the
// bottom 20 + 40 = 60. The triangles share the diagonal from (40, 20) to (10, 60).
TEST(FillRectGeometry, TwoTrianglesInOrder)
{
    float t[12];
    FillRectTriangles(10, 20, 30, 40, t);
    const float want[12] = {10, 20, 40, 20, 10, 60, 10, 60, 40, 20, 40, 60};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(t[i], want[i]) << i;
}

// The harness is shared by the suite, while each test gets its own encoder and matrix. A test
// builds a message, passes it through Draw and checks pixels or counts.
class PrimitiveDrawTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gl = CGLHarness::Get(64, 64);
        // The shader programs are global, so they are created only if nothing in the process has
        // made them yet.
        if (gl && !g_pFlatColorShader)
            CreateShaderPrograms();
    }
    void SetUp() override
    {
        if (!gl)
            GTEST_SKIP() << CGLHarness::Error();
        gl->Clear(0xFF000000u);
        gl->PixelMatrix(mvp);
    }
    void TearDown() override
    {
        // The encoder lets go of its list before the flush, so buffers it queues are deleted here
        // and not left pending for the next test.
        encoder.Clear();
        CGLDeleteQueue::Instance()->FlushDeletes();
    }
    // Reading replaces the encoder's previous list, so a test may call this repeatedly. glFinish
    // completes the drawing before pixels are examined.
    void Draw(CKTMSG* msg, int alpha = 255, int ox = 0, int oy = 0)
    {
        CKTMSGReader view = msg->Reader();
        encoder.ReadPrimitives(&view);
        encoder.Draw(alpha, mvp, ox, oy);
        glFinish();
    }
    static CGLHarness* gl;
    float mvp[16];
    CGraphicEncoder encoder;
};
CGLHarness* PrimitiveDrawTest::gl = nullptr;

TEST_F(PrimitiveDrawTest, FillRectangleAtTheOriginWithItsAlpha)
{
    // The two alphas multiply: 128 * 128 / 255 is about 64. The checks allow 2 for rounding.
    struct {
        int primitiveAlpha, surfaceAlpha, expectRed;
    } cases[] = {{255, 255, 255}, {128, 255, 128}, {128, 128, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surfaceAlpha);
        gl->Clear(0xFF000000u);
        MsgBuilder m(0);
        // Red is the low byte of a colour. The origin (4, 2) moves this rectangle to x 14..44 and
        // y 22..42, so (12, 30) lies just outside and (15, 23) just inside.
        m.I16(0).I16(0).I32(1).I16(1).Colour(0x0000FF).I32(c.primitiveAlpha).I32(1).Rect16(10, 20, 30, 20);
        Draw(m.Get(), c.surfaceAlpha, 4, 2);
        EXPECT_NEAR(PixR(gl->Pixel(20, 30)), c.expectRed, 2);
        EXPECT_EQ(PixR(gl->Pixel(12, 30)), 0) << "left edge moved by the origin";
        EXPECT_NEAR(PixR(gl->Pixel(15, 23)), c.expectRed, 2);
        EXPECT_EQ(PixR(gl->Pixel(20, 45)), 0);
    }
}

TEST_F(PrimitiveDrawTest, GradientsAndBorder)
{
    MsgBuilder m(0);
    m.I16(0).I16(0).I32(2);
    m.I16(2).Colour(0xFF0000).Colour(0x0000FF).I32(1).Rect16(0, 0, 20, 40);  // blue to red, top to bottom
    // Both gradient colours are white, so the inside can be compared exactly; the third colour is
    // the border's.
    m.I16(4).Colour(0xFFFFFF).Colour(0xFFFFFF).Colour(0x00FF00).I32(1).Rect16(30, 0, 20, 20);
    Draw(m.Get());
    // Rows 1 and 38 of 40 lie near the ends of the blend, hence thresholds instead of pure
    // colours.
    uint32_t top = gl->Pixel(10, 1), bottom = gl->Pixel(10, 38);
    EXPECT_GT(PixB(top), 200);
    EXPECT_GT(PixR(bottom), 200);
    EXPECT_LT(PixB(bottom), 50);
    EXPECT_EQ(gl->Pixel(30, 10) & 0xFFFFFF, 0x00FF00u) << "one-pixel border";
    EXPECT_EQ(gl->Pixel(40, 10) & 0xFFFFFF, 0xFFFFFFu) << "gradient inside";
}

TEST_F(PrimitiveDrawTest, NarrowBorderedGradientShowsOnlyTheBorder)
{
    MsgBuilder m(0);
    // A width of 2 less one border pixel on each side leaves 0 for the gradient.
    m.I16(0).I16(0).I32(1).I16(4).Colour(0xFFFFFF).Colour(0xFFFFFF).Colour(0x00FF00).I32(1).Rect16(10, 10, 2, 10);
    Draw(m.Get());
    EXPECT_EQ(gl->Pixel(10, 15) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(gl->Pixel(11, 15) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(PrimitiveDrawTest, OutlinedGradientAndPolyLine)
{
    MsgBuilder m(0);
    m.I16(0).I16(0).I32(2);
    m.I16(6).Colour(0x000080).Colour(0x000080).Colour(0xFFFFFF).U16(0).I32(1).Rect16(10, 10, 20, 20);
    m.I16(3).Colour(0x00FF00).Byte(0).I32(2).I16(0).I16(50).I16(63).I16(50);
    Draw(m.Get());
    EXPECT_EQ(encoder.GetCount(), 2);
    EXPECT_EQ(PixR(gl->Pixel(20, 20)), 0x80) << "fill";
    // The line's y of 50 falls on the boundary between pixel rows, so its coverage is summed over
    // the neighbouring rows.
    EXPECT_GT(PixG(gl->Pixel(32, 50)) + PixG(gl->Pixel(32, 49)) + PixG(gl->Pixel(32, 51)), 200) << "line";
    int outline = 0;
    // The fill has no blue, so blue here can come only from the outline. Taking the maximum over
    // five rows avoids fixing its exact row.
    for (int y = 8; y <= 12; ++y)
        outline = std::max(outline, PixB(gl->Pixel(20, y)) + 0 * PixR(gl->Pixel(20, y)));
    EXPECT_GT(outline, 200) << "white outline along the top edge";
}

TEST_F(PrimitiveDrawTest, MalformedListsStopReading)
{
    struct Case {
        const char* name;
        std::function<void(MsgBuilder&)> fill;
        // Primitives in the list after reading. One whose item count is refused still counts.
        int kept;
    } cases[] = {
        {"count beyond the message",
         [](MsgBuilder& m) { m.I16(0).I16(0).I32(1).I16(1).Colour(0xFF).I32(255).I32(100000).Rect16(0, 0, 5, 5); }, 1},
        {"unknown type ends the list",
         [](MsgBuilder& m) {
             m.I16(0).I16(0).I32(3).I16(1).Colour(0xFF).I32(255).I32(1).Rect16(0, 0, 5, 5);
             // A valid record follows type 9; skipping only the unknown one would give a count of
             // 2.
             m.I16(9).I16(1).Colour(0xFF).I32(255).I32(1).Rect16(0, 0, 5, 5);
         },
         1},
        {"list count larger than the records",
         [](MsgBuilder& m) { m.I16(0).I16(0).I32(1000000).I16(3).Colour(1).Byte(0).I32(1).I16(1).I16(1); }, 1},
        {"negative item count", [](MsgBuilder& m) { m.I16(0).I16(0).I32(1).I16(3).Colour(1).Byte(0).I32(-3); }, 1},
        {"empty", [](MsgBuilder& m) { m.I16(0).I16(0).I32(0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MsgBuilder m(0);
        c.fill(m);
        Draw(m.Get());
        EXPECT_EQ(encoder.GetCount(), c.kept);
    }
    // A refused count builds no buffer, so it draws nothing.
    gl->Clear(0xFF000000u);
    MsgBuilder m(0);
    m.I16(0).I16(0).I32(1).I16(1).Colour(0xFF).I32(255).I32(100000).Rect16(0, 0, 5, 5);
    Draw(m.Get());
    EXPECT_EQ(PixR(gl->Pixel(2, 2)), 0);
}

TEST_F(PrimitiveDrawTest, ReplacedListsHandTheirBuffersToTheQueue)
{
    MsgBuilder m(0);
    m.I16(0).I16(0).I32(1).I16(1).Colour(0xFF).I32(255).I32(1).Rect16(0, 0, 5, 5);
    Draw(m.Get());
    // Counted after the first draw, so the difference comes only from replacing that list: one
    // primitive, one buffer.
    int before = CGLDeleteQueue::Instance()->PendingBuffers();
    MsgBuilder empty(0);
    empty.I16(0).I16(0).I32(0);
    Draw(empty.Get());
    EXPECT_EQ(CGLDeleteQueue::Instance()->PendingBuffers(), before + 1);
}

}  // namespace
