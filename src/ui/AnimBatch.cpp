/*
 * Reads animation batches from a message and computes the view transforms some entries need. The
 * header has to be read first, since its duration is copied into each entry that is not immediate.
 * Fields are read in wire order, so each one must be consumed even when its value is unused.
 */
#include "ui/AnimBatch.h"

#include "foundation/Debug.h"
#include "graphics/IntMath.h"
#include "link/KTMSG.h"

int BatchDuration(int flags)
{
    // Bit 0x10000 only matters together with 0x40000; alone it leaves the 250 ms default.
    if ((flags & 0x40000) && (flags & 0x10000))
        return 900;
    if (flags & 0x40000)
        return 450;
    return 250;
}

int BatchCurve(int flags) { return (flags & 0x8000) ? 1 : 0; }

void ReadBatchHeader(CKTMSGReader* msg, AnimBatchHeader* h)
{
    h->flags = msg->GetInt32();
    h->count = msg->GetInt32();
    h->duration = BatchDuration(h->flags);
    h->curve = BatchCurve(h->flags);
    if (msg->HasReadError())
        LogMessage("Animation batch: header cut short, taken with zeros\n");
}

int ReadBatchEntry(CKTMSGReader* msg, const AnimBatchHeader& h, AnimBatchEntry* e)
{
    e->code = msg->GetInt32();
    e->flags = msg->GetInt32();
    // This field is skipped, but reading it keeps the surf id in step.
    msg->GetInt32();
    e->surfId = msg->GetInt32();
    // Without its whole surf id an entry would act on surf 0.
    if (msg->HasReadError()) {
        LogMessage("Animation batch: entry without its surf id\n");
        return 0;
    }
    e->rect.x = msg->GetInt32();
    e->rect.y = msg->GetInt32();
    e->rect.dx = msg->GetInt32();
    e->rect.dy = msg->GetInt32();
    e->a = msg->GetInt32();
    e->b = msg->GetInt32();
    // The two delay bytes are present only when flagged; reading them otherwise would shift every
    // later entry.
    e->delay = (e->flags & kBatchEntryDelay) ? msg->GetUInt16() : 0;
    e->duration = (e->flags & kBatchEntryImmediate) ? 0 : h.duration;
    if (msg->HasReadError())
        LogMessage("Animation batch: entry cut short, taken with zeros\n");
    return 1;
}

CKTRect FrameTransform(const CKTRect& s, const CKTRect& t)
{
    // A surf without a size cannot be framed (and must not divide).
    if (s.dx == 0 || s.dy == 0)
        return CDXYRect(0, 0, 1000, 1000);
    // Window rectangles reach the int limits: the offsets and scales saturate.
    const int64_t sx = int64_t(t.dx) * 1000 / s.dx;
    const int64_t sy = int64_t(t.dy) * 1000 / s.dy;
    // Framing a 100 x 100 surf at (0,0) onto 200 x 200 at (50,50) gives offset 100 + 50 - 0 - 50 =
    // 100 and scale 2000 on both axes.
    return CDXYRect(ClampToInt(int64_t(t.dx / 2) + t.x - s.x - s.dx / 2),
                    ClampToInt(int64_t(t.dy / 2) + t.y - s.y - s.dy / 2), ClampToInt(sx), ClampToInt(sy));
}

CKTRect ZoomTransform(int x, int y, int scaleX, int scaleY, int w, int h)
{
    // The offset keeps the zoom point in place: x = 75, w = 100 and scale 2000 give ex = 25 and 25
    // - 50 = -25.
    int64_t ex = int64_t(x) - w / 2;
    int64_t ey = int64_t(y) - h / 2;
    return CDXYRect(ClampToInt(ex + (-ex * scaleX) / 1000), ClampToInt(ey + (-ey * scaleY) / 1000), scaleX, scaleY);
}
