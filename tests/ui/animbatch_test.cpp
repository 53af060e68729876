// Animation batch reading: durations, curves, immediate entries, delays and the transforms
// of the framing and zoom entries.
#include <gtest/gtest.h>

#include <cstdint>

#include "ui/AnimBatch.h"
#include "ui/store_test_util.h"

namespace {

TEST(AnimBatch, DurationAndCurveFromTheBatchFlags)
{
    const struct {
        int flags, duration, curve;
    } cases[] = {
        {0x50000, 900, 0}, {0x40000, 450, 0}, {0x10000, 250, 0}, {0, 250, 0}, {0x58000, 900, 1}, {0x8000, 250, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(BatchDuration(c.flags), c.duration);
        EXPECT_EQ(BatchCurve(c.flags), c.curve);
    }
}

void Entry(MsgBuilder& m, int code, int flags, int surf, int a, int b, int delay = -1)
{
    m.I32(code).I32(flags).I32(0).I32(surf).I32(1).I32(2).I32(3).I32(4).I32(a).I32(b);
    if (delay >= 0)
        m.U16(delay);
}

TEST(AnimBatch, EntriesAreReadWholeWhateverTheirFlags)
{
    MsgBuilder m(20122);
    m.I32(0x40000).I32(4);
    Entry(m, 1, 0, 10, 0, 0);
    Entry(m, 2, 0x1002, 11, 0, 128, 300);  // immediate with a delay
    Entry(m, 34, 0x1000, 12, 2, 90, 50);
    Entry(m, 4, 0, 13, 7, 8);
    CKTMSGReader* msg = m.View();
    AnimBatchHeader h;
    ReadBatchHeader(msg, &h);
    EXPECT_EQ(h.count, 4);
    EXPECT_EQ(h.duration, 450);
    const struct {
        int code, surf, delay, duration, b;
    } want[] = {{1, 10, 0, 450, 0}, {2, 11, 300, 0, 128}, {34, 12, 50, 450, 90}, {4, 13, 0, 450, 8}};
    for (const auto& w : want) {
        AnimBatchEntry e;
        ASSERT_EQ(ReadBatchEntry(msg, h, &e), 1);
        EXPECT_EQ(e.code, w.code);
        EXPECT_EQ(e.surfId, w.surf);
        EXPECT_EQ(e.delay, w.delay);
        EXPECT_EQ(e.duration, w.duration);
        EXPECT_EQ(e.b, w.b);
        EXPECT_EQ(e.rect.x, 1);
        EXPECT_EQ(e.rect.dy, 4);
    }
    AnimBatchEntry e;
    EXPECT_EQ(ReadBatchEntry(msg, h, &e), 0) << "the message is exhausted";
}

// What a message cut short lacks reads as 0; an entry ends the reading only when its surf id
// is not whole.
TEST(AnimBatch, ShortMessagesReadAsZeros)
{
    MsgBuilder m(20122);
    m.I32(0).I32(3);
    Entry(m, 1, 0x1000, 10, 0, 7);  // delay flagged but missing
    CKTMSGReader* msg = m.View();
    AnimBatchHeader h;
    ReadBatchHeader(msg, &h);
    EXPECT_EQ(h.count, 3);
    AnimBatchEntry e;
    ASSERT_EQ(ReadBatchEntry(msg, h, &e), 1);
    EXPECT_EQ(e.surfId, 10);
    EXPECT_EQ(e.b, 7);
    EXPECT_EQ(e.delay, 0);

    MsgBuilder cutId(20122);
    cutId.I32(0).I32(1).I32(2).I32(0).I32(0).U16(11);
    CKTMSGReader* cut = cutId.View();
    ReadBatchHeader(cut, &h);
    EXPECT_EQ(ReadBatchEntry(cut, h, &e), 0);

    MsgBuilder shortHeader(20122);
    shortHeader.I32(0x40000);
    ReadBatchHeader(shortHeader.View(), &h);
    EXPECT_EQ(h.duration, 450);
    EXPECT_EQ(h.count, 0);
}

TEST(AnimBatch, FrameAndZoomTransforms)
{
    // Surf 100 x 50 at (0, 0) framed onto a 50 x 50 target at (200, 100).
    CKTRect vt = FrameTransform(CDXYRect(0, 0, 100, 50), CDXYRect(200, 100, 50, 50));
    EXPECT_EQ(vt.x, 25 + 200 - 50);
    EXPECT_EQ(vt.y, 25 + 100 - 25);
    EXPECT_EQ(vt.dx, 500);
    EXPECT_EQ(vt.dy, 1000);
    // A surf without a size never divides.
    vt = FrameTransform(CDXYRect(0, 0, 0, 50), CDXYRect(0, 0, 10, 10));
    EXPECT_EQ(vt.dx, 1000);
    EXPECT_EQ(vt.x, 0);

    // Zoom 2x around (150, 50) of a 200 x 100 surf: the point stays where it is.
    vt = ZoomTransform(150, 50, 2000, 2000, 200, 100);
    EXPECT_EQ(vt.x, 50 - 100);
    EXPECT_EQ(vt.y, 0);
    EXPECT_EQ(vt.dx, 2000);
}

// Window rectangles and zoom records reach the int limits: offsets and scales saturate.
TEST(AnimBatch, TransformsSaturateAtTheIntLimits)
{
    constexpr int lo = INT32_MIN, hi = INT32_MAX;
    const struct {
        CKTRect s, t, want;
    } frames[] = {
        {CDXYRect(0, 0, 1, 1), CDXYRect(hi, hi, hi, hi), CDXYRect(hi, hi, hi, hi)},
        {CDXYRect(hi, hi, 2, 2), CDXYRect(lo, lo, 1, 1), CDXYRect(lo, lo, 500, 500)},
        {CDXYRect(lo, 0, hi, 1), CDXYRect(hi, 0, hi, hi), CDXYRect(hi, hi / 2, 1000, hi)},
    };
    for (const auto& f : frames) {
        const CKTRect vt = FrameTransform(f.s, f.t);
        EXPECT_EQ(f.want, vt) << vt.x << "," << vt.y << " " << vt.dx << "x" << vt.dy;
    }
    const struct {
        int x, y, sx, sy;
        CKTRect want;
    } zooms[] = {
        {lo, lo, hi, hi, CDXYRect(hi, hi, hi, hi)},
        {hi, 0, hi, 1000, CDXYRect(lo, 0, hi, 1000)},
    };
    for (const auto& z : zooms) {
        const CKTRect vt = ZoomTransform(z.x, z.y, z.sx, z.sy, 0, 0);
        EXPECT_EQ(z.want, vt) << vt.x << "," << vt.y;
    }
}

}  // namespace
