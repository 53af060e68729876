/*
 * Supplies the shared drawing logic of a surface: rounded shapes, gradients, frames and polylines
 * are worked out here and handed to the virtual FillRect, DrawLine and Blit. The base versions of
 * the first two draw nothing, and the base Blit merely redirects to a parent bitmap, so pixels
 * appear through a subclass's overrides. Shapes that depend on what is already there are composed
 * in a temporary bitmap and then blitted to the surface. The origin links caller and device
 * coordinates, and the clip stack and clip rectangle limit the work. The colour helpers at the end
 * work channel by channel and leave the top byte 0.
 */
#include "graphics/KTDC.h"

#include <algorithm>

#include "foundation/Debug.h"
#include "graphics/ColorMap.h"
#include "graphics/EdgeList.h"
#include "graphics/IntMath.h"
#include "graphics/KTDibDC.h"

// Edges are summed in 64 bits because x + dx may pass the int range. Right and bottom are
// exclusive, so rectangles that merely touch count as not meeting and give a 0 x 0 result.
// Example: (0,0,10,10) and (6,4,10,10) give left 6, top 4, right 10, bottom 10, hence (6,4,4,6).
CKTRect IntersectRects(const CKTRect& a, const CKTRect& b)
{
    const int64_t left = std::max(a.x, b.x);
    const int64_t top = std::max(a.y, b.y);
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(a.x) + a.dx, static_cast<int64_t>(b.x) + b.dx);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(a.y) + a.dy, static_cast<int64_t>(b.y) + b.dy);
    if (right <= left || bottom <= top)
        return CDXYRect(static_cast<int>(left), static_cast<int>(top), 0, 0);
    return CDXYRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                    static_cast<int>(bottom - top));
}

CKTDC::CKTDC() = default;

CKTDC::~CKTDC()
{
    // Entries may be null, from PushClip(nullptr); deleting null does nothing, so they need no
    // test.
    while (!m_clipStack.IsEmpty())
        delete static_cast<CKTRect*>(m_clipStack.RemoveHead());
    delete m_clipRect;
}

int64_t CKTDC::GetOrigin() const
{
    return PackPoint(m_originX, m_originY);
}

int64_t CKTDC::GetScreenOrigin() const
{
    return GetOrigin();
}

// Replaces the origin outright instead of adding to it. Clips already on the stack keep their
// place, since they are stored in device coordinates.
void CKTDC::SetOrigin(int x, int y)
{
    m_originX = x;
    m_originY = y;
}

// Null means that no bitmap stands behind this surface, so callers here test the result before
// using it.
CKTDibDC* CKTDC::GetDibDC() const
{
    return nullptr;
}

void CKTDC::FillRect(uint32_t colour, const CKTRect& r)
{
    FillRect(colour, r.x, r.y, r.dx, r.dy);
}

void CKTDC::FillRect(uint32_t, int, int, int, int) {}

void CKTDC::FillRoundRect(uint32_t colour, int x, int y, int width, int height, int radius, int style)
{
    if (width < 1 || height < 1)
        return;
    // Clamping comes first so that the later sums of position and size stay inside 32 bits.
    x = SaneCoord(x);
    y = SaneCoord(y);
    width = SaneSize(width);
    height = SaneSize(height);
    // The temporary covers only the part that can reach this surface; the shape is drawn
    // into it at the same place, so the pixels are those of a full-size temporary.
    CKTRect area = CDXYRect(x, y, width, height);
    CKTDibDC* dib = GetDibDC();
    if (dib) {
        CKTRect clip = dib->GetClipRect();
        // The bitmap's clip is in device coordinates; taking off the origin makes it comparable
        // with the caller's area.
        clip.x = ClampToInt(int64_t(clip.x) - m_originX);
        clip.y = ClampToInt(int64_t(clip.y) - m_originY);
        area = IntersectRects(area, clip);
        if (RectIsEmpty(area))
            return;
    }
    CKTDibDC temp(area.dx, area.dy, 0, 0, 0, 0);
    // The temporary starts as a copy of the surface, because the final blit writes back the whole
    // rectangle and the pixels outside the rounded corners must come back unchanged.
    if (dib)
        temp.Blit(0, 0, dib, ClampToInt(int64_t(area.x) + m_originX), ClampToInt(int64_t(area.y) + m_originY),
                  area.dx, area.dy, 0);
    // The offset is negative where the shape was cut. With x = -20, width 100 and a clip starting
    // at 0, area is 80 wide from 0 and the shape is drawn at -20 with its full width, so its
    // corners keep their true positions.
    temp.FillRoundRect(colour, x - area.x, y - area.y, width, height, radius, style, 0xF);
    BlitDC(&temp, area.x, area.y);
}

void CKTDC::SetMode(int mode)
{
    if (mode != m_mode)
        m_mode = mode;
}

void CKTDC::DrawLine(uint32_t, int, int, int, int, int) {}

bool CKTDC::StackClip(CKTRect& out) const
{
    if (m_clipStack.IsEmpty())
        return false;
    const CKTRect* head = static_cast<const CKTRect*>(m_clipStack.GetHead());
    // A null entry on top means no stack clip at this level, whatever lies below it or in
    // m_clipRect; out is then left untouched.
    if (!head)
        return false;
    CKTRect r = *head;
    if (m_clipRect) {
        int sx = 0, sy = 0;
        if (CKTDibDC* dib = GetDibDC()) {
            sx = dib->GetScreenX();
            sy = dib->GetScreenY();
        }
        CKTRect c = *m_clipRect;
        // Screen minus the bitmap's screen position gives device coordinates. In x: a clip
        // rectangle at 120 with the bitmap at 100 becomes 20; against a head entry covering 10 to
        // 60 the overlap starts at 20, and an origin of 5 makes that 15 for the caller.
        c.x = ClampToInt(int64_t(c.x) - sx);
        c.y = ClampToInt(int64_t(c.y) - sy);
        r = IntersectRects(r, c);
    }
    r.x = ClampToInt(int64_t(r.x) - m_originX);
    r.y = ClampToInt(int64_t(r.y) - m_originY);
    out = r;
    return true;
}

void CKTDC::FillGradient(const CGradient2D& gradient, int x, int y, int gx, int gy, int width, int height,
                         int opacity)
{
    if (gradient.IsFlat()) {
        FillRect(gradient.GetColour(0), x, y, width, height);
        return;
    }
    // Trimming runs in 64 bits, so neither the edges nor the shifted gradient offsets can overflow
    // on the way.
    int64_t X = x, Y = y, W = width, H = height, GX = gx, GY = gy;
    CKTRect clip;
    bool haveClip = StackClip(clip);
    if (!haveClip) {
        // Without a stack clip the surface's own bounds keep the temporary small.
        if (CKTDibDC* dib = GetDibDC()) {
            clip = dib->GetClipRect();
            clip.x = ClampToInt(int64_t(clip.x) - m_originX);
            clip.y = ClampToInt(int64_t(clip.y) - m_originY);
            haveClip = true;
        }
    }
    if (haveClip) {
        // The gradient offset moves with the cut edge, so the visible rows keep their colours.
        // Example: y = -5, gy = 0, height 20 and a clip at 0 give Y = 0, GY = 5, H = 15.
        CutLeading(X, W, GX, clip.x);
        CutLeading(Y, H, GY, clip.y);
        W = std::min<int64_t>(W, int64_t(clip.x) + clip.dx - X);
        H = std::min<int64_t>(H, int64_t(clip.y) + clip.dy - Y);
    }
    // The same cut with the roles swapped: a negative gradient offset skips rows on the surface.
    // With gy = -3, GY becomes 0, H shrinks by 3 and Y moves down 3. Rows past the gradient's
    // length are then dropped.
    CutLeading(GY, H, Y, 0);
    H = std::min<int64_t>(H, gradient.GetLength() - GY);
    if (W < 1 || H < 1)
        return;
    const int ax = ClampToInt(X), ay = ClampToInt(Y), aw = SaneSize(W), ah = SaneSize(H);
    CKTDibDC temp(aw, ah, 0, 0, 0, 0);
    // Below full opacity the gradient is mixed with what lies under it, so those pixels must be in
    // the temporary before FillGradient runs.
    if (opacity < 100) {
        if (CKTDibDC* dib = GetDibDC())
            temp.Blit(0, 0, dib, ClampToInt(int64_t(ax) + m_originX), ClampToInt(int64_t(ay) + m_originY), aw, ah, 0);
    }
    temp.FillGradient(gradient, 0, 0, ClampToInt(GX), ClampToInt(GY), aw, ah, opacity);
    Blit(ax, ay, &temp, 0, 0, aw, ah, 0);
}

void CKTDC::DrawGlyphRun(const CKTDibDC* glyphs, int x, int y, const GlyphRun& run)
{
    // The cap keeps the index inside the run's fixed arrays; a count of 0 or less draws nothing.
    const int n = std::min<int>(run.count, GlyphRun::kMaxGlyphs);
    // run.x and run.y serve twice, as the glyph's place in the glyph bitmap and as its offset from
    // (x, y), so the glyphs keep the arrangement they have in that bitmap.
    for (int i = 0; i < n; ++i)
        Blit(ClampToInt(int64_t(x) + run.x[i]), ClampToInt(int64_t(y) + run.y[i]), glyphs, run.x[i], run.y[i],
             run.width[i], run.height[i], 0);
}

void CKTDC::BlitDC(const CKTDibDC* source, int x, int y)
{
    if (source)
        Blit(x, y, source, 0, 0, source->GetWidth(), source->GetHeight(), 0);
}

void CKTDC::BlitSpans(const CKTDibDC* source, int x, int y, int sx, int sy, const CEdgeList& spans)
{
    if (!source)
        return;
    // The spans are drawn over a copy of the surface as large as the source, and the whole
    // rectangle goes back; pixels outside the spans thus return as they were.
    CKTDibDC temp(source->GetWidth(), source->GetHeight(), 0, 0, 0, 0);
    if (CKTDibDC* dib = GetDibDC())
        temp.Blit(0, 0, dib, ClampToInt(int64_t(x) + m_originX), ClampToInt(int64_t(y) + m_originY),
                  source->GetWidth(), source->GetHeight(), 0);
    temp.BlitSpans(source, 0, 0, sx, sy, spans);
    BlitDC(&temp, x, y);
}

void CKTDC::Blit(int x, int y, const CKTDC* source, int sx, int sy, int width, int height, int flags)
{
    if (!source)
        return;
    const CKTDibDC* dib = source->GetDibDC();
    // A source bitmap with a parent is read through that parent, its origin added to turn its
    // coordinates into the parent's. The call is virtual, so an override receives the parent as
    // its source. Without a parent nothing is copied.
    if (dib && dib->GetParent())
        Blit(x, y, dib->GetParent(), ClampToInt(int64_t(sx) + dib->GetOriginX()),
             ClampToInt(int64_t(sy) + dib->GetOriginY()), width, height, flags);
}

int CKTDC::IntersectsClip(CKTRect& r)
{
    if (!m_clipRect)
        return 1;
    // r is changed in place, and just when a clip rectangle is set, so callers should not count on
    // its position afterwards.
    r.x = ClampToInt(int64_t(r.x) + m_originX);
    r.y = ClampToInt(int64_t(r.y) + m_originY);
    return !RectIsEmpty(IntersectRects(r, *m_clipRect));
}

// The stack owns a copy of r, already shifted by the current origin. The new entry is not
// intersected with the one below: the newest alone decides, and null lifts the stack clip until it
// is popped. Match each push with a PopClip.
void CKTDC::PushClip(const CKTRect* r)
{
    CKTRect* entry = nullptr;
    if (r) {
        entry = new CKTRect(*r);
        entry->x = ClampToInt(int64_t(entry->x) + m_originX);
        entry->y = ClampToInt(int64_t(entry->y) + m_originY);
    }
    m_clipStack.AddHead(entry);
    OnClipChanged(entry);
}

void CKTDC::PopClip()
{
    if (m_clipStack.IsEmpty())
        KT_ASSERT_FAILED();
    else
        delete static_cast<CKTRect*>(m_clipStack.RemoveHead());
    // Null reaches OnClipChanged both for an empty stack and for a null entry on top; either way
    // the stack gives no clip.
    OnClipChanged(m_clipStack.IsEmpty() ? nullptr : static_cast<const CKTRect*>(m_clipStack.GetHead()));
}

void CKTDC::OnClipChanged(const CKTRect*) {}

void CKTDC::SetDrawFlags(uint32_t flags)
{
    // Bit 0x400000 keeps its present state whatever is passed. With m_drawFlags 0x400000, setting
    // 3 gives 0x400003; with the bit clear, passing 0x400000 leaves it clear.
    m_drawFlags = (flags & ~0x400000u) | (m_drawFlags & 0x400000u);
}

void CKTDC::DrawRect(uint32_t colour, int x, int y, int width, int height)
{
    x = SaneCoord(x);
    y = SaneCoord(y);
    width = SaneSize(width);
    height = SaneSize(height);
    // Line ends are inclusive, hence the - 1: x = 10 and width 5 cover columns 10 to 14.
    DrawLine(colour, x, y, x + width - 1, y, 1);
    DrawLine(colour, x + width - 1, y, x + width - 1, y + height - 1, 1);
    DrawLine(colour, x + width - 1, y + height - 1, x, y + height - 1, 1);
    DrawLine(colour, x, y + height - 1, x, y, 1);
}

void CKTDC::DrawRect(uint32_t colour, const CKTRect& r)
{
    DrawRect(colour, r.x, r.y, r.dx, r.dy);
}

namespace {

// Calls fn(i) for the insets i in [0, thickness) whose nested outline can touch the clip
// (caller coordinates): only those rows and columns are drawn, so a frame thicker than the
// surface costs no more than the surface.
template <typename Fn>
void ForEachVisibleInset(int64_t x, int64_t y, int64_t w, int64_t h, int64_t thickness, const CKTRect* clip, Fn fn)
{
    // Outlines nested deeper than half the shorter side would turn inside out. For 7 x 9 the limit
    // is (7 + 1) / 2 = 4, and inset 3 is the last, one column wide.
    thickness = std::min<int64_t>(thickness, (std::min(w, h) + 1) / 2);
    if (thickness < 1)
        return;
    if (!clip) {
        // With no clip to bound the work, the count is capped at kMaxCornerRadius.
        for (int64_t i = 0; i < std::min<int64_t>(thickness, kMaxCornerRadius); ++i)
            fn(static_cast<int>(i));
        return;
    }
    const int64_t cl = clip->x, cr = int64_t(clip->x) + clip->dx - 1;
    const int64_t ct = clip->y, cb = int64_t(clip->y) + clip->dy - 1;
    // Each pair is the range of insets that puts one side (left, right, top, bottom) within the
    // clip's columns or rows. With x = 0, w = 100 and clip columns 10 to 19, the left side gives
    // 10 to 19 and the right side 80 to 89.
    std::pair<int64_t, int64_t> spans[4] = {
        {cl - x, cr - x}, {x + w - 1 - cr, x + w - 1 - cl}, {ct - y, cb - y}, {y + h - 1 - cb, y + h - 1 - ct}};
    // Sorting by start lets next skip what an earlier range covered, so no inset is passed to fn
    // twice: ranges 0 to 4 and 2 to 6 give 0 to 4, then 5 and 6. Starting next at 0 also drops
    // negative insets.
    std::sort(std::begin(spans), std::end(spans));
    int64_t next = 0;
    for (auto [a, b] : spans) {
        for (int64_t i = std::max(a, next); i <= b && i < thickness; ++i)
            fn(static_cast<int>(i));
        next = std::max(next, b + 1);
    }
}

// Gives the bitmap's clip rectangle in caller coordinates; false, with out untouched, when the
// surface has no bitmap.
bool CallerClip(const CKTDC& dc, CKTRect& out)
{
    CKTDibDC* dib = dc.GetDibDC();
    if (!dib)
        return false;
    out = dib->GetClipRect();
    out.x = ClampToInt(int64_t(out.x) - dc.GetOriginX());
    out.y = ClampToInt(int64_t(out.y) - dc.GetOriginY());
    return true;
}

}  // namespace

void CKTDC::DrawFrame3D(const CKTRect& r, int thickness, uint32_t colour, int raised)
{
    // A channel of 200 gives 241 for light and 100 for dark; light saturates at 255.
    const uint32_t light = ScaleColourF(colour, 1.207);
    const uint32_t dark = ScaleColourF(colour, 0.5);
    const uint32_t topLeft = raised ? light : dark;
    const uint32_t bottomRight = raised ? dark : light;
    const int rx = SaneCoord(r.x), ry = SaneCoord(r.y), rw = SaneSize(r.dx), rh = SaneSize(r.dy);
    CKTRect clip;
    const bool clipped = CallerClip(*this, clip);
    ForEachVisibleInset(rx, ry, rw, rh, thickness, clipped ? &clip : nullptr, [&](int i) {
        const int x1 = rx + i, y1 = ry + i;
        const int x2 = rx + rw - 1 - i, y2 = ry + rh - 1 - i;
        DrawLine(topLeft, x1, y1, x2, y1, 1);
        DrawLine(topLeft, x1, y1, x1, y2, 1);
        // Drawn after the top and left lines, so the bottom-right colour wins at the two corners
        // they share.
        DrawLine(bottomRight, x1, y2, x2, y2, 1);
        DrawLine(bottomRight, x2, y1, x2, y2, 1);
    });
}

void CKTDC::DrawBevelFrame(uint32_t fill, uint32_t frame, int raised, int x1, int y1, int x2, int y2,
                           double intensity, int thickness)
{
    x1 = SaneCoord(x1);
    y1 = SaneCoord(y1);
    x2 = SaneCoord(x2);
    y2 = SaneCoord(y2);
    // Both corners belong to the frame, hence + 1: x1 = 10 and x2 = 14 fill 5 columns. The fill
    // precedes the lines, which would otherwise be covered.
    FillRect(fill, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
    if (thickness <= 0)
        return;
    // Scaling black leaves it black, so a black frame gets a fixed grey as its light side.
    // Intensity 1 gives the factors 1.207 and 0.5; intensity 0 makes both sides the frame colour
    // unless that is black.
    const uint32_t light = frame == 0 ? 0x808080u : ScaleColourF(frame, 1.0 + 0.207 * intensity);
    const uint32_t dark = ScaleColourF(frame, 1.0 - 0.5 * intensity);
    const uint32_t topLeft = raised ? light : dark;
    const uint32_t bottomRight = raised ? dark : light;
    CKTRect clip;
    const bool clipped = CallerClip(*this, clip);
    ForEachVisibleInset(x1, y1, int64_t(x2) - x1 + 1, int64_t(y2) - y1 + 1, thickness, clipped ? &clip : nullptr,
                        [&](int i) {
                            const int l = x1 + i, t = y1 + i, r = x2 - i, b = y2 - i;
                            DrawLine(topLeft, l, t, r, t, 1);
                            DrawLine(topLeft, l, t, l, b, 1);
                            DrawLine(bottomRight, l, b, r, b, 1);
                            DrawLine(bottomRight, r, t, r, b, 1);
                        });
}

void CKTDC::DrawBevelFrame(uint32_t fill, uint32_t frame, int raised, int x1, int y1, int x2, int y2,
                           int thickness)
{
    DrawBevelFrame(fill, frame, raised, x1, y1, x2, y2, 1.0, thickness);
}

void CKTDC::DrawBevelFrame(uint32_t fill, uint32_t frame, int raised, const CKTRect& r, int thickness)
{
    // The far corner is x + dx - 1, summed in 64 bits before clamping.
    DrawBevelFrame(fill, frame, raised, SaneCoord(r.x), SaneCoord(r.y), SaneCoord(int64_t(r.x) + r.dx - 1),
                   SaneCoord(int64_t(r.y) + r.dy - 1), 1.0, thickness);
}

void CKTDC::DrawPolyline(uint32_t colour, const int* xs, const int* ys, int count)
{
    if (!xs || !ys)
        return;
    // count points give count - 1 segments and the line is not closed; fewer than two points draw
    // nothing.
    for (int i = 0; i + 1 < count; ++i)
        DrawLine(colour, xs[i], ys[i], xs[i + 1], ys[i + 1], 1);
}

void CKTDC::DrawPolyline(uint32_t colour, const int64_t* points, int count)
{
    if (!points)
        return;
    for (int i = 0; i + 1 < count; ++i)
        DrawLine(colour, PointX(points[i]), PointY(points[i]), PointX(points[i + 1]), PointY(points[i + 1]), 1);
}

void CKTDC::PushClip(int x, int y, int width, int height)
{
    CDXYRect r(x, y, width, height);
    // Passing the address of a local is fine, because the pointer overload stores its own copy.
    PushClip(&r);
}

void CKTDC::PushClipCorners(int x1, int y1, int x2, int y2)
{
    CX12Rect r(x1, y1, x2, y2);
    PushClip(&r);
}

void CKTDC::SetClipRect(const CKTRect* r)
{
    // The old rectangle goes before r is read, so r must not be the pointer GetClipRectangle
    // returned. Null removes the clip.
    delete m_clipRect;
    m_clipRect = r ? new CDXYRect(r->x, r->y, r->dx, r->dy) : nullptr;
}

void CKTDC::CopyTo(CKTDC* destination, int x, int y, int dx, int dy, int width, int height)
{
    CKTDibDC* dib = GetDibDC();
    // The source corner is converted to device coordinates here, while dx and dy stay in the
    // destination's caller coordinates.
    if (destination && dib)
        destination->Blit(dx, dy, dib, ClampToInt(int64_t(x) + m_originX), ClampToInt(int64_t(y) + m_originY), width,
                          height, 0);
}

CKTRect CKTDC::ClipToStack(const CKTRect& r) const
{
    CKTRect clip;
    if (!StackClip(clip))
        return r;
    return IntersectRects(r, clip);
}

void CKTDC::PushOrigin(int x, int y)
{
    // The stack records the origin being set, not the one it replaces, so its top is the current
    // origin and PopOrigin sets the entry below: pushing (5,5), then (9,9), then popping gives
    // (5,5).
    m_originStack.emplace_back(x, y);
    SetOrigin(x, y);
}

void CKTDC::PopOrigin()
{
    if (m_originStack.empty()) {
        KT_ASSERT_FAILED();
        return;
    }
    m_originStack.pop_back();
    if (!m_originStack.empty())
        SetOrigin(m_originStack.back().first, m_originStack.back().second);
}

// Colour helpers.

uint32_t MixColors(uint32_t a, uint32_t b, int percent)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        // percent belongs in 0 to 100, as the mask below wraps rather than clamps. Channels 200
        // and 100 at 25 give (15000 + 2500) / 100 = 175.
        const int c = (ca * (100 - percent) + cb * percent) / 100;
        out |= static_cast<uint32_t>(c & 0xFF) << shift;
    }
    return out;
}

uint32_t ScaleColour(uint32_t colour, int percent)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // The 64-bit product allows for a large percent: 200 at 150 gives 300, clamped to 255, and
        // a negative percent gives 0.
        const int64_t c = static_cast<int64_t>((colour >> shift) & 0xFF) * percent / 100;
        out |= static_cast<uint32_t>(std::clamp<int64_t>(c, 0, 255)) << shift;
    }
    return out;
}

uint32_t AddColours(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF);
        // Saturating before the shift keeps a carry out of the next channel: 200 + 100 is stored
        // as 255.
        out |= std::min<uint32_t>(c, 255) << shift;
    }
    return out;
}

uint32_t ScaleColourF(uint32_t colour, double factor)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double c = static_cast<double>((colour >> shift) & 0xFF) * factor;
        // The cast drops the fraction, so 241.4 is stored as 241; clamping first keeps the value
        // within a byte.
        out |= static_cast<uint32_t>(std::clamp(c, 0.0, 255.0)) << shift;
    }
    return out;
}

uint32_t LerpColourF(uint32_t a, uint32_t b, double t)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double ca = static_cast<double>((a >> shift) & 0xFF);
        const double cb = static_cast<double>((b >> shift) & 0xFF);
        // t = 0 gives a and t = 1 gives b; 100 and 200 at 0.25 give 125. A t outside that range
        // extrapolates and is then clamped.
        const double c = cb * t + ca * (1.0 - t);
        out |= static_cast<uint32_t>(std::clamp(c, 0.0, 255.0)) << shift;
    }
    return out;
}
