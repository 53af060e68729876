// Opaque drawing of the 32-bit bitmap: fills, lines, rounded shapes, anti-aliased lines,
// glyph runs, span fills and the copies between bitmaps.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/Debug.h"
#include "graphics/CornerPoints.h"
#include "graphics/EdgeList.h"
#include "graphics/IntMath.h"
#include "graphics/KTDibDC.h"
#include "graphics/PixelFill.h"

// Draws without blending straight into 32-bit pixel memory, apart from the anti-aliased lines,
// which mix colours or raise the coverage plane. Callers' coordinates are moved by the origin into
// device coordinates, in which Row() addresses the buffer; for a sub-bitmap these count from its
// root's corner. Rectangle, span and line drawing then cuts against GetClipRect(). Composite
// shapes are built from FillRect, DrawLine and the span helpers, and the span helpers check only
// the buffer limits, so a caller that must honour the clip rectangle cuts first. Blit climbs from
// sub-bitmaps to their roots before it copies.
void CKTDibDC::FillRect(uint32_t colour, const CKTRect& r)
{
    FillRect(colour, r.x, r.y, r.dx, r.dy);
}

// Moves the rectangle by the origin, cuts it to the clip rectangle and fills what is left. Thick
// lines, glyph runs and the middle of rounded rectangles end here too, so they must pass
// coordinates without the origin added, or it would count twice.
void CKTDibDC::FillRect(uint32_t colour, int x, int y, int width, int height)
{
    if (!m_pixels || width < 1 || height < 1)
        return;
    const CKTRect c = IntersectRects(DeviceRect(CDXYRect(x, y, width, height)), GetClipRect());
    if (RectIsEmpty(c))
        return;
    // The test uses the row pitch of the buffer, not this bitmap's width: between the rows of a
    // narrower sub-bitmap lie pixels of its parent, which one long fill would overwrite.
    if (c.x == 0 && c.dx == GetRowPitch()) {  // whole rows lie back to back
        FillPixels(Row(c.y), size_t(c.dx) * size_t(c.dy), colour);
        return;
    }
    for (int row = c.y; row < c.y + c.dy; ++row)
        FillPixels(Row(row) + c.x, size_t(c.dx), colour);
}

// Both ends are inclusive and in device coordinates, and reversed ends draw nothing. With m_posX
// 10 and m_pitch 8 the columns are 10 to 17, so a span from 5 to 12 fills the three pixels 10, 11
// and 12.
void CKTDibDC::FillHSpanClipped(uint32_t colour, int x1, int x2, int y)
{
    if (!m_pixels || y < m_posY || y >= m_posY + m_rows)
        return;
    x1 = std::max(x1, m_posX);
    x2 = std::min(x2, m_posX + m_pitch - 1);
    if (x2 >= x1)
        FillPixels(Row(y) + x1, size_t(x2 - x1 + 1), colour);
}

// The vertical counterpart, y1 and y2 inclusive. It steps by the row pitch of the buffer, because
// in a sub-bitmap the next row is that far away, not m_pitch.
void CKTDibDC::FillVSpanClipped(uint32_t colour, int x, int y1, int y2)
{
    if (!m_pixels || x < m_posX || x >= m_posX + m_pitch)
        return;
    y1 = std::max(y1, m_posY);
    y2 = std::min(y2, m_posY + m_rows - 1);
    const int pitch = GetRowPitch();
    uint32_t* p = Row(y1) + x;
    for (int y = y1; y <= y2; ++y, p += pitch)
        *p = colour;
}

// Draws only horizontal and vertical lines, both end points included; a slanted line is ignored. A
// single point counts as vertical.
void CKTDibDC::DrawLine(uint32_t colour, int x1, int y1, int x2, int y2, int width)
{
    if (x1 != x2 && y1 != y2)
        return;
    // A width other than 1 becomes a rectangle around the line. Width 3 at x = 10 covers columns 9
    // to 11; width 4 covers 8 to 11, so an even width puts its extra pixel on the left or upper
    // side.
    if (width != 1) {
        const int64_t w = SaneSize(width);
        if (x1 == x2)
            FillRect(colour, SaneCoord(int64_t(x1) - w / 2), SaneCoord(std::min(y1, y2)), static_cast<int>(w),
                     SaneSize(std::llabs(int64_t(y2) - y1) + 1));
        else
            FillRect(colour, SaneCoord(std::min(x1, x2)), SaneCoord(int64_t(y1) - w / 2),
                     SaneSize(std::llabs(int64_t(x2) - x1) + 1), static_cast<int>(w));
        return;
    }
    if (!m_pixels)
        return;
    const CKTRect c = GetClipRect();
    if (RectIsEmpty(c))
        return;
    // The one-pixel line is cut to the clip rectangle here, as the span helpers don't know it. The
    // sums are 64-bit so that a large coordinate plus the origin can't overflow; after the cut the
    // values fit an int again.
    const int64_t ox = m_originX, oy = m_originY;
    if (x1 == x2) {
        const int64_t x = x1 + ox;
        if (x < c.x || x > c.x + c.dx - 1)
            return;
        const int64_t top = std::max<int64_t>(std::min(y1, y2) + oy, c.y);
        const int64_t bottom = std::min<int64_t>(std::max(y1, y2) + oy, c.y + c.dy - 1);
        if (bottom >= top)
            FillVSpanClipped(colour, static_cast<int>(x), static_cast<int>(top), static_cast<int>(bottom));
    } else {
        const int64_t y = y1 + oy;
        if (y < c.y || y > c.y + c.dy - 1)
            return;
        const int64_t left = std::max<int64_t>(std::min(x1, x2) + ox, c.x);
        const int64_t right = std::min<int64_t>(std::max(x1, x2) + ox, c.x + c.dx - 1);
        if (right >= left)
            FillHSpanClipped(colour, static_cast<int>(left), static_cast<int>(right), static_cast<int>(y));
    }
}

// Draws the outline as four straight edges, shortened at the corners, and then the corner pixels
// one by one. Without a radius it is a plain DrawRect.
void CKTDibDC::DrawRoundRect(uint32_t colour, int x, int y, int width, int height, int radius)
{
    x = SaneCoord(x);
    y = SaneCoord(y);
    width = SaneSize(width);
    height = SaneSize(height);
    radius = std::min(radius, kMaxCornerRadius);
    if (radius <= 0) {
        DrawRect(colour, x, y, width, height);
        return;
    }
    // Half of the shorter side limits the radius so that opposite corners don't cross: 10 x 6 with
    // radius 8 gives r = 3.
    const int r = std::min({radius, width / 2, height / 2});
    DrawLine(colour, x + r + 1, y, x + width - r - 1, y, 1);
    DrawLine(colour, x + r + 1, y + height - 1, x + width - r - 1, y + height - 1, 1);
    DrawLine(colour, x, y + r + 1, x, y + height - r - 1, 1);
    DrawLine(colour, x + width - 1, y + r + 1, x + width - 1, y + height - r - 1, 1);
    if (!m_pixels || r < 0)
        return;
    const CKTRect c = GetClipRect();
    CPointList points;
    QuadrantPoints(points, r, 0);
    const int x0 = SaneCoord(int64_t(x) + m_originX), y0 = SaneCoord(int64_t(y) + m_originY);
    // DrawLine clips for itself, but these pixels go straight into the buffer, so each one is
    // tested. An empty clip rectangle lets none through.
    auto plot = [&](int px, int py) {
        if (px >= c.x && px < c.x + c.dx && py >= c.y && py < c.y + c.dy)
            Row(py)[px] = colour;
    };
    // Each quadrant point is turned into its distance (a, b) from the corner of the box and
    // mirrored into all four corners. With r = 5 and width 20, point (3, 4) gives a = 2 and b = 1,
    // so row y0 + 1 gets columns x0 + 2 and x0 + 17.
    for (int i = 0; i < points.GetCount(); ++i) {
        const int a = r - points.GetX(i), b = r - points.GetY(i);
        const int xl = x0 + a, xr = x0 + width - 1 - a;
        const int yt = y0 + b, yb = y0 + height - 1 - b;
        plot(xl, yt);
        plot(xr, yt);
        plot(xl, yb);
        plot(xr, yb);
    }
}

// Fills the rows of the rounded ends from the quadrant points and the middle as a rectangle. A set
// bit in cornerMask rounds a corner, a cleared one leaves it square: 1 bottom left, 2 top left, 4
// top right, 8 bottom right. Of style only the lowest bit counts; it selects the points of radius
// r + 1 passed through AdjustQuadrant.
void CKTDibDC::FillRoundRect(uint32_t colour, int x, int y, int width, int height, int radius, int style,
                             int cornerMask)
{
    if (radius <= 0) {
        FillRect(colour, x, y, width, height);
        return;
    }
    if (width < 1 || height < 1 || !m_pixels)
        return;
    x = SaneCoord(x);
    y = SaneCoord(y);
    width = SaneSize(width);
    height = SaneSize(height);
    const int r = std::min({radius, width / 2, height / 2, kMaxCornerRadius});
    const int x0 = SaneCoord(int64_t(x) + m_originX), y0 = SaneCoord(int64_t(y) + m_originY);
    CPointList points;
    if (style & 1) {
        QuadrantPoints(points, r + 1, 1);
        AdjustQuadrant(points);
    } else {
        QuadrantPoints(points, r, 1);
    }
    const CKTRect c = GetClipRect();
    if (RectIsEmpty(c))
        return;
    // FillHSpanClipped checks the buffer only, so the clip limits are applied to rows and columns
    // here. left and right are the ends used at a square corner.
    const int clipLeft = c.x, clipRight = c.x + c.dx - 1;
    const int clipTop = c.y, clipBottom = c.y + c.dy - 1;
    const int left = std::max(x0, clipLeft), right = std::min(x0 + width - 1, clipRight);
    // One point serves a row at the bottom and its mirror row at the top. In a 20 x 20 box with r
    // = 5, point (3, 4) fills columns 2 to 17 of rows 18 and 1, counted from the box corner.
    for (int i = 0; i < points.GetCount(); ++i) {
        const int px = points.GetX(i), py = points.GetY(i);
        const int xl = std::max(x0 + r - px, clipLeft);
        const int xr = std::min(x0 + width - 1 - r + px, clipRight);
        const int yb = y0 + height - 1 - r + py;
        if (yb >= clipTop && yb <= clipBottom)
            FillHSpanClipped(colour, (cornerMask & 1) ? xl : left, (cornerMask & 8) ? xr : right, yb);
        const int yt = y0 + r - py;
        if (yt >= clipTop && yt <= clipBottom)
            FillHSpanClipped(colour, (cornerMask & 2) ? xl : left, (cornerMask & 4) ? xr : right, yt);
    }
    // Takes x and y, not x0 and y0, because FillRect adds the origin itself. With height 20 and r
    // = 5 it fills rows 5 to 14; with height 2 * r nothing is left and FillRect returns.
    FillRect(colour, x, y + r, width, height - 2 * r);
}

// Paints the areas between the box and its rounded corners, leaving the inside alone, so a square
// picture can be given round corners afterwards. No radius means no corners, hence nothing to
// paint.
void CKTDibDC::FillOutsideCorners(uint32_t colour, int x, int y, int width, int height, int radius, int style)
{
    if (radius <= 0 || !m_pixels)
        return;
    x = SaneCoord(x);
    y = SaneCoord(y);
    width = SaneSize(width);
    height = SaneSize(height);
    const int r = std::min({radius, width / 2, height / 2, kMaxCornerRadius});
    CPointList points;
    if (style & 1) {
        QuadrantPoints(points, r + 1, 1);
        AdjustQuadrant(points);
    } else {
        BuildCornerPoints(points, r, 1, style);
    }
    const int x0 = SaneCoord(int64_t(x) + m_originX), y0 = SaneCoord(int64_t(y) + m_originY);
    for (int i = 0; i < points.GetCount(); ++i) {
        const int px = points.GetX(i), py = points.GetY(i);
        const int a = r - px;
        const int rows[2] = {y0 + height - 1 - r + py, y0 + r - py};
        // Each point gives one bottom and one top row, and each row a run at both ends. The runs
        // include column a = r - px: with r = 5 and px = 3 the left one covers the three columns 0
        // to 2 of the box.
        for (int row : rows) {
            FillHSpanClipped(colour, x0, x0 + a, row);
            FillHSpanClipped(colour, x0 + width - 1 - a, x0 + width - 1, row);
        }
    }
}

// Each entry of the run is a solid rectangle, so origin and clip are left to FillRect. The count
// is capped at kMaxGlyphs, and entries beyond it are dropped.
void CKTDibDC::FillGlyphRun(uint32_t colour, const GlyphRun& run)
{
    const int n = std::min<int>(run.count, GlyphRun::kMaxGlyphs);
    for (int i = 0; i < n; ++i)
        FillRect(colour, run.x[i], run.y[i], run.width[i], run.height[i]);
}

void CKTDibDC::FillSpans(uint32_t colour, int x, int y, const CEdgeList& spans)
{
    if (!m_pixels)
        return;
    const CKTRect c = GetClipRect();
    if (RectIsEmpty(c))
        return;
    // The offset is summed in 64 bits, since x plus the origin may exceed an int before the spans
    // are cut to the clip rectangle.
    const int64_t ox = int64_t(x) + m_originX, oy = int64_t(y) + m_originY;
    ForEachClippedSpan(spans, ox, oy, c, [&](int row, int64_t x1, int64_t x2) {
        // x2 is the last pixel of the span, hence the + 1.
        FillPixels(Row(row) + x1, size_t(x2 - x1 + 1), colour);
    });
}

// Copies.

int ClipToBitmaps(const CKTDibDC* dest, int& x, int& y, int& width, int& height, int& sx, int& sy,
                  const CKTDibDC* source)
{
    if (!dest)
        return 0;
    // Works on 64-bit copies: sums of position and size can't overflow, and the caller's values
    // stay untouched when the result is 0.
    int64_t X = x, Y = y, W = width, H = height, SX = sx, SY = sy;
    // Cuts one axis at both ends. What lies before 0 is removed and the other bitmap's position
    // moves along, so the pixels still match: x = -3, sx = 5, width 10 becomes 0, 8 and 7. The far
    // end only shortens the size.
    auto cut = [&](int64_t& pos, int64_t& other, int64_t& size, int64_t limit) {
        CutLeading(pos, size, other, 0);
        if (pos + size > limit)
            size = limit - pos;
    };
    cut(X, SX, W, dest->GetWidth());
    cut(Y, SY, H, dest->GetHeight());
    if (W < 1 || H < 1)
        return 0;
    // Cutting by the source may move the destination, but by as much as the size shrinks, so its
    // far end can't grow past the limit checked above: sx = -2, x = 4, width 10 becomes 0, 6 and
    // 8, and the end stays at 14.
    if (source) {
        cut(SX, X, W, source->GetWidth());
        cut(SY, Y, H, source->GetHeight());
        if (W < 1 || H < 1)
            return 0;
    }
    x = static_cast<int>(X);
    y = static_cast<int>(Y);
    width = static_cast<int>(W);
    height = static_cast<int>(H);
    sx = static_cast<int>(SX);
    sy = static_cast<int>(SY);
    return 1;
}

// Copies GetWidth() columns, which is the pitch, so the padding columns of the source go along: a
// bitmap 5 wide copies 8.
void CKTDibDC::BlitDC(const CKTDibDC* source, int x, int y)
{
    if (source)
        Blit(x, y, source, 0, 0, source->GetWidth(), source->GetHeight(), 0);
}

// Replaces sub-bitmaps by their parents, one level per call, until both sides are roots, then cuts
// and copies. A source without a bitmap behind it goes to the base class.
void CKTDibDC::Blit(int x, int y, const CKTDC* sourceDC, int sx, int sy, int width, int height, int flags)
{
    if (!sourceDC)
        return;
    const CKTDibDC* source = sourceDC->GetDibDC();
    if (!source) {
        CKTDC::Blit(x, y, sourceDC, sx, sy, width, height, flags);
        return;
    }
    // The parent's Blit adds the parent's origin, so it is taken off beforehand. For a view at
    // column 30 of a root with origin 5, x = 2 becomes 27, and the parent arrives at device column
    // 32.
    if (m_parent) {
        m_parent->Blit(x + (m_posX - m_parent->m_posX) - m_parent->m_originX,
                       y + (m_posY - m_parent->m_posY) - m_parent->m_originY, source, sx, sy, width, height, flags);
        return;
    }
    // Source coordinates count from the source's own corner, so its offset within the parent is
    // added at each level. The destination is already a root here.
    if (source->m_parent) {
        Blit(x, y, source->m_parent, sx + (source->m_posX - source->m_parent->m_posX),
             sy + (source->m_posY - source->m_parent->m_posY), width, height, flags);
        return;
    }
    if (!m_pixels || !source->m_pixels)
        return;
    int dx = ClampToInt(int64_t(x) + m_originX), dy = ClampToInt(int64_t(y) + m_originY);
    if (!ClipToBitmaps(this, dx, dy, width, height, sx, sy, source))
        return;
    // The dirty rectangle is the one cut to the buffers, taken before the clip rectangle narrows
    // it, so it can be larger than the area written.
    if (m_drawFlags & kDibTrackDirty)
        AddDirtyRect(CDXYRect(dx, dy, width, height));
    const CKTRect c = IntersectRects(CDXYRect(dx, dy, width, height), GetClipRect());
    if (RectIsEmpty(c))
        return;
    // Where the clip rectangle cuts off the left or top, the source start must follow: dx = 10
    // with the clip starting at 14 moves sx by 4.
    sx += c.x - dx;
    sy += c.y - dy;
    // The cuts above should already guarantee this; a run beyond the pitch would spill into the
    // next row.
    if (c.x + c.dx > m_pitch || sx + c.dx > source->m_pitch) {
        KT_ASSERT_FAILED();
        return;
    }
    const size_t n = static_cast<size_t>(c.dx);
    if (source == this) {
        // Rows of one buffer may overlap: bottom-up when moving down, and memmove within a row.
        const size_t bytes = sizeof(uint32_t) * n;
        // Moving rows 0 to 9 down by two from the top would overwrite row 2 before it is read. For
        // equal rows either order works, since memmove handles the sideways overlap.
        if (sy < c.y) {
            for (int i = c.dy - 1; i >= 0; --i)
                std::memmove(Row(c.y + i) + c.x, Row(sy + i) + sx, bytes);
        } else {
            for (int i = 0; i < c.dy; ++i)
                std::memmove(Row(c.y + i) + c.x, Row(sy + i) + sx, bytes);
        }
        return;
    }
    // Whole rows of two bitmaps of that width lie back to back: one copy.
    if (c.x == 0 && sx == 0 && c.dx == m_pitch && c.dx == source->m_pitch) {
        CopyPixels(Row(c.y), source->Row(sy), n * static_cast<size_t>(c.dy));
        return;
    }
    // m_pitch serves as the row step on both sides because both are root bitmaps by now.
    uint32_t* d = Row(c.y) + c.x;
    const uint32_t* s = source->Row(sy) + sx;
    for (int i = 0; i < c.dy; ++i, d += m_pitch, s += source->m_pitch)
        CopyPixels(d, s, n);
}

// Copies only the pixels under the spans. A span's position is added both to (x, y) in the
// destination and to (sx, sy) in the source; spans whose row falls outside the source or the clip
// rectangle are skipped.
void CKTDibDC::BlitSpans(const CKTDibDC* source, int x, int y, int sx, int sy, const CEdgeList& spans)
{
    if (!source || !m_pixels || !source->HasPixels())
        return;
    const CKTRect c = GetClipRect();
    if (RectIsEmpty(c))
        return;
    const int64_t ox = int64_t(x) + m_originX, oy = int64_t(y) + m_originY;
    const int sw = source->GetWidth(), sh = source->GetHeight();
    for (int i = 0; i < spans.GetCount(); ++i) {
        const int64_t srow = int64_t(spans.GetY(i)) + sy;
        if (srow < 0 || srow >= sh)
            continue;
        const int64_t drow = spans.GetY(i) + oy;
        if (drow < c.y || drow >= c.y + c.dy)
            continue;
        int64_t dcol = spans.GetX(i) + ox, scol = int64_t(spans.GetX(i)) + sx, len = spans.GetLength(i);
        // The left cuts come first because they move both columns, and the right limits depend on
        // the final ones. With dcol = -2, scol = 3, len = 10 and c.x = 0 they give 0, 5 and 8; a
        // source 9 wide then leaves len = 4.
        CutLeading(dcol, len, scol, c.x);
        CutLeading(scol, len, dcol, 0);
        len = std::min(len, int64_t(c.x) + c.dx - dcol);
        len = std::min(len, int64_t(sw) - scol);
        if (len < 1)
            continue;
        uint32_t* d = Row(static_cast<int>(drow)) + dcol;
        // The source row is counted from the source's own corner, the destination row from the
        // root's, hence LocalRow here and Row above.
        const uint32_t* s = source->LocalRow(static_cast<int>(srow)) + scol;
        if (source->m_pixels == m_pixels)
            std::memmove(d, s, sizeof(uint32_t) * static_cast<size_t>(len));
        else
            CopyPixels(d, s, static_cast<size_t>(len));
    }
    // Records the bounding box of the whole list in device coordinates, without cutting it to the
    // clip rectangle.
    if ((m_drawFlags & kDibTrackDirty) && spans.GetCount() > 0) {
        CKTRect b = spans.GetBounds();
        b.x = ClampToInt(b.x + ox);
        b.y = ClampToInt(b.y + oy);
        AddDirtyRect(b);
    }
}

// Anti-aliased lines.

void CKTDibDC::BlendPixel(uint32_t rb, uint32_t g, uint32_t* pixel, int distance)
{
    // w is the share of the old pixel in 128ths. Distance 0 or less gives the full colour, 750
    // gives 64, an even mix, and 1500 or more leaves the old colour.
    const int w = std::clamp(static_cast<int>(static_cast<int64_t>(distance) * 128 / 1500), 0, 128);
    const uint32_t p = *pixel;
    // The weights add up to 128, so a shift by 7 divides. Red and blue share one word, as a byte
    // times 128 can't reach the other's bits. Old green 100 and new 200 at w = 64 give 150. The
    // masks leave the top byte of the result 0.
    const uint32_t uw = static_cast<uint32_t>(w), lw = 128u - uw;
    *pixel = ((((p & 0xFF00u) * uw + g * lw) >> 7) & 0xFF00u) | ((((p & 0xFF00FFu) * uw + rb * lw) >> 7) & 0xFF00FFu);
}

namespace {

// The line's ends in device coordinates, 64-bit for the products in the walk. WalkAALine takes it
// by value and swaps and shortens its own copy.
struct AALineWalk {
    int64_t xs, ys, xe, ye;
};

// Steps 3-7 of the line walk; plot(index, distance) receives every pixel.
template <typename Plot>
void WalkAALine(AALineWalk l, int clipLeft, int clipRight, int64_t pitch, Plot plot)
{
    // From here on the line runs left to right, so the left clip edge can only cut the start and
    // the right one only the end.
    if (l.xs > l.xe) {
        std::swap(l.xs, l.xe);
        std::swap(l.ys, l.ye);
    }
    // Moves the start to the clip edge along the slope k, in thousandths. From (0, 0) to (100, 50)
    // with clipLeft = 20, k is 500 and the start becomes (20, 10). A vertical line is left out, as
    // it would divide by zero.
    if (l.xs < clipLeft && l.xe != l.xs) {
        const int64_t k = (l.ye - l.ys) * 1000 / (l.xe - l.xs);
        l.ys = (k * clipLeft) / 1000 - (k * l.xs) / 1000 + l.ys;
        l.xs = clipLeft;
    }
    if (l.xe > clipRight && l.xe != l.xs) {
        const int64_t k = (l.ye - l.ys) * 1000 / (l.xe - l.xs);
        l.ye = (k * clipRight) / 1000 - (k * l.xs) / 1000 + l.ys;
        l.xe = clipRight;
    }
    // major and minor are steps in the pixel index, not coordinates: one pixel along the longer
    // axis and one across it. dx isn't negative after the swap, so only the vertical step needs a
    // sign.
    const int64_t dx = l.xe - l.xs, dy = l.ye - l.ys;
    int64_t major, minor, M, m;
    if (std::llabs(dy) < std::llabs(dx)) {
        major = 1;
        minor = dy >= 0 ? pitch : -pitch;
        M = std::llabs(dx);
        m = std::llabs(dy);
    } else {
        major = dy >= 0 ? pitch : -pitch;
        minor = 1;
        M = std::max<int64_t>(std::llabs(dy), 1);
        m = std::llabs(dx);
    }
    // k scales the error term so that plot receives distances in thousandths of a pixel. A
    // horizontal line of length 10 has k = 5000, and its neighbours above and below get 2 * 10 *
    // 5000 / 100 = 1000, one pixel.
    const int64_t len = std::max<int64_t>(isqrt64(m * m + M * M), 1);
    const int64_t k = 100000 / (2 * len);
    int64_t p = l.ys * pitch + l.xs;
    int64_t D = 2 * m - M, e = 0;
    // D decides between a straight and a diagonal step, and e is the deviation of the next pixel
    // from the line. With M = 10 and m = 5, D alternates between 0 and -10, so every second step
    // is diagonal. plot also receives the neighbours on both sides, whose index may lie outside
    // the bitmap, so it must check.
    for (int64_t i = 0; i <= M; ++i) {
        plot(p, (e * k) / 100);
        plot(p + minor, (2 * M * k - e * k) / 100);
        plot(p - minor, (e * k + 2 * M * k) / 100);
        if (D < 0) {
            e = D + M;
            D += 2 * m;
            p += major;
        } else {
            e = D - M;
            D += 2 * (m - M);
            p += major + minor;
        }
    }
}

}  // namespace

void CKTDibDC::DrawAALine(uint32_t colour, int x1, int y1, int x2, int y2, int)
{
    // The walk touches the pixels on both sides of the line: it needs a 3 x 3 bitmap.
    if (!m_pixels || m_width < 3 || m_height < 3)
        return;
    const CKTRect c = GetClipRect();
    if (RectIsEmpty(c))
        return;
    AALineWalk l{int64_t(x1) + m_originX, int64_t(y1) + m_originY, int64_t(x2) + m_originX,
                 int64_t(y2) + m_originY};
    // Must come before the clamping, which would pull a line lying wholly outside onto the border
    // and make it visible.
    if (std::max(l.xs, l.xe) < c.x || std::min(l.xs, l.xe) > c.x + c.dx - 1)
        return;
    if (std::max(l.ys, l.ye) < c.y || std::min(l.ys, l.ye) > c.y + c.dy - 1)
        return;
    // Keeps the ends one pixel away from the border so that the neighbours plotted beside them
    // still lie in the bitmap: width 100 at m_posX 0 allows columns 1 to 98.
    const int64_t minX = m_posX + 1, maxX = m_posX + m_width - 2;
    const int64_t minY = m_posY + 1, maxY = m_posY + m_height - 2;
    l.xs = std::clamp(l.xs, minX, maxX);
    l.xe = std::clamp(l.xe, minX, maxX);
    l.ys = std::clamp(l.ys, minY, maxY);
    l.ye = std::clamp(l.ye, minY, maxY);
    // After clamping the line may lie wholly beside the clip; the slope cut below would
    // then extrapolate far outside the bitmap.
    if (std::max(l.xs, l.xe) < c.x || std::min(l.xs, l.xe) > c.x + c.dx - 1)
        return;
    const int64_t pitch = GetRowPitch();
    const int64_t first = static_cast<int64_t>(m_posY) * pitch, last = first + static_cast<int64_t>(m_rows) * pitch;
    const uint32_t rb = colour & 0xFF00FFu, g = colour & 0xFF00u;
    WalkAALine(l, c.x, c.x + c.dx - 1, pitch, [&](int64_t index, int64_t d) {
        // First the rows, then the column. In a sub-bitmap an index can be valid for the buffer
        // and still belong to the parent's pixels beside the view, which only the column test
        // finds.
        if (index < first || index >= last)
            return;
        const int64_t col = index % pitch;
        if (col < m_posX || col >= m_posX + m_pitch)
            return;
        BlendPixel(rb, g, m_pixels + index, ClampToInt(d));
    });
}

// Runs the same walk as DrawAALine, but raises values in the coverage plane instead of mixing a
// colour. It needs the plane from CreateCoverage and works only on a root bitmap, as the index
// counts from the start of the plane.
void CKTDibDC::DrawAALineMask(int x1, int y1, int x2, int y2, int)
{
    if (!m_coverage || m_parent)
        return;
    const CKTRect c = GetClipRect();
    if (RectIsEmpty(c))
        return;
    AALineWalk l{x1 + int64_t(m_originX), y1 + int64_t(m_originY), x2 + int64_t(m_originX),
                 y2 + int64_t(m_originY)};
    if (std::max(l.xs, l.xe) < c.x || std::min(l.xs, l.xe) > c.x + c.dx - 1)
        return;
    if (std::max(l.ys, l.ye) < c.y || std::min(l.ys, l.ye) > c.y + c.dy - 1)
        return;
    const int64_t size = static_cast<int64_t>(m_pitch) * m_rows;
    WalkAALine(l, c.x, c.x + c.dx - 1, m_pitch, [&](int64_t index, int64_t d) {
        if (index < 0 || index >= size)
            return;
        // Coverage falls from 255 on the line to 0 at distance 1500; 500 gives 170. Keeping the
        // maximum means a crossing line can't weaken an earlier one, and the order of lines
        // doesn't matter.
        const int v = static_cast<int>(std::min<int64_t>(255, std::llabs(d) * 255 / 1500));
        m_coverage[index] = static_cast<uint8_t>(std::max<int>(m_coverage[index], 255 - v));
    });
}

// Scaled copies without the bitmap's clip.

void StretchRect(CKTDibDC* dest, const CKTDibDC* source, const CKTRect& sr, const CKTRect& dr)
{
    // Empty rectangles must leave here, since the sizes of dr are divisors below.
    if (!dest || !source || !dest->HasPixels() || !source->HasPixels() || RectIsEmpty(sr) || RectIsEmpty(dr))
        return;
    const int sw = source->GetWidth(), sh = source->GetHeight();
    const int dw = dest->GetWidth(), dh = dest->GetHeight();
    // Only the part of the destination inside the bitmap is visited.
    const CKTRect vis = IntersectRects(dr, CDXYRect(0, 0, dw, dh));
    if (RectIsEmpty(vis))
        return;
    // Shrinking steps through the source in 16.16 fixed point: 8 to 4 columns gives a step of 2.0,
    // so i = 3 reads column 6. The step is rounded down, so it can't run past sr. Enlarging
    // divides for each pixel: 4 to 8 columns, i = 5 reads column 2.
    const bool shrink = sr.dx > dr.dx;
    const int64_t step = (static_cast<int64_t>(sr.dx) << 16) / dr.dx;
    for (int ty = vis.y; ty < vis.y + vis.dy; ++ty) {
        // Counted from dr.y, not from the visible part, so that cutting doesn't shift the picture:
        // dr.y = -10, height 20 from 40 source rows, ty = 0 reads row sr.y + 20.
        const int64_t j = int64_t(ty) - dr.y;
        const int64_t syy = sr.y + static_cast<int64_t>(sr.dy) * j / dr.dy;
        // sr may reach beyond the source; destination pixels without a source pixel keep their
        // value.
        if (syy < 0 || syy >= sh)
            continue;
        uint32_t* d = dest->GetPixelAddress(0, ty);
        const uint32_t* s = source->GetPixelAddress(0, static_cast<int>(syy));
        for (int tx = vis.x; tx < vis.x + vis.dx; ++tx) {
            const int64_t i = int64_t(tx) - dr.x;
            const int64_t col = sr.x + (shrink ? (i * step) >> 16 : i * sr.dx / dr.dx);
            if (col < 0 || col >= sw)
                continue;
            d[tx] = s[col];
        }
    }
}

// Scales with the destination's origin and clip rectangle applied. Mind the order of arguments:
// rectangles first, then source and destination, the reverse of StretchRect.
void StretchRectClipped(const CKTRect& sr, const CKTRect& dr, const CKTDibDC* source, CKTDibDC* dest)
{
    if (!dest || !source || RectIsEmpty(sr) || RectIsEmpty(dr))
        return;
    // At equal size this is a plain copy. dr is passed unmoved because Blit adds the origin
    // itself.
    if (sr.dx == dr.dx && sr.dy == dr.dy) {
        dest->Blit(dr.x, dr.y, source, sr.x, sr.y, dr.dx, dr.dy, 0);
        return;
    }
    if (!dest->HasPixels() || !source->HasPixels())
        return;
    CKTRect target = CDXYRect(ClampToInt(int64_t(dr.x) + dest->GetOriginX()),
                              ClampToInt(int64_t(dr.y) + dest->GetOriginY()), dr.dx, dr.dy);
    // Only c is visited, but the scale is still measured from the whole target. With target.x =
    // 10, width 20 from 40 source columns and the clip starting at 15, the first pixel read is
    // sr.x + 10.
    CKTRect c = IntersectRects(target, dest->GetClipRect());
    if (RectIsEmpty(c))
        return;
    for (int y = c.y; y < c.y + c.dy; ++y) {
        const int64_t syy = sr.y + (int64_t(y) - target.y) * sr.dy / target.dy;
        if (syy < 0 || syy >= source->GetHeight())
            continue;
        // GetBits with the row pitch addresses the source from its own corner, so a sub-bitmap
        // works as a source too, while the destination row is in device coordinates like c.
        const uint32_t* s = source->GetBits() + syy * source->GetRowPitch();
        uint32_t* row = dest->DeviceRow(y);
        for (int x = c.x; x < c.x + c.dx; ++x) {
            const int64_t sxx = sr.x + (int64_t(x) - target.x) * sr.dx / target.dx;
            if (sxx < 0 || sxx >= source->GetWidth())
                continue;
            row[x] = s[sxx];
        }
    }
}
