// Operations of the 32-bit bitmap that mix colours instead of writing them: gradients,
// alpha-weighted fills, span blends, colour additions and bevel light fills.
#include <algorithm>
#include <cstdlib>

#include "foundation/Debug.h"
#include "graphics/ColorMap.h"
#include "graphics/CornerPoints.h"
#include "graphics/EdgeList.h"
#include "graphics/IntMath.h"
#include "graphics/KTDibDC.h"
#include "graphics/PixelFill.h"

namespace {

// Mixes colours into 32-bit pixels that hold red in the lowest byte, then green, then blue. The
// rectangle operations first cut their area to the bitmap or to GetClipRect, then walk the
// remaining rows through Row, whose coordinates are those of the shared root buffer. Blends use
// small integer weights and shifts or divisions, while the colour additions go through AddRGB,
// which saturates at 0 and 255 instead of wrapping into the next channel. The bevel code is
// layered: BevelBar splits a bar into round ends and a straight band, and those light their rows
// with AddLevelPixel and AddLevelRun.
inline int AddChannel(uint32_t c, int d)
{
    return static_cast<int>(std::clamp<int64_t>(int64_t(c & 0xFF) + d, 0, 255));
}

// The deltas may be negative, which darkens. Each channel is clamped by itself, so a saturated one
// shifts the hue: 250 + 10 gives 255. The top byte of p is carried over unchanged.
inline uint32_t AddRGB(uint32_t p, int dr, int dg, int db)
{
    const int r = AddChannel(p, dr);
    const int g = AddChannel(p >> 8, dg);
    const int b = AddChannel(p >> 16, db);
    return (p & 0xFF000000u) | static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b) << 16;
}

}  // namespace

// Here gx and gy say which point of the gradient falls on x, y. Cutting the area on the left or
// top has to advance them by the same amount, or the pattern would slide as the clip moves. The
// sums are kept in 64 bits so that extreme coordinates cannot overflow before they are cut.
void CKTDibDC::FillGradient(const CGradient2D& gradient, int x, int y, int gx, int gy, int width, int height,
                            int opacity)
{
    // A flat gradient is a single colour, so it becomes a plain fill; neither the offsets nor the
    // opacity take part.
    if (gradient.IsFlat()) {
        FillRect(gradient.GetColour(0), x, y, width, height);
        return;
    }
    if (!m_pixels)
        return;
    const CKTRect c = GetClipRect();
    int64_t X = int64_t(x) + m_originX, Y = int64_t(y) + m_originY, W = width, H = height, GX = gx, GY = gy;
    CutLeading(X, W, GX, c.x);
    CutLeading(Y, H, GY, c.y);
    CutLeading(GX, W, X, 0);  // a negative gradient offset moves the start instead
    CutLeading(GY, H, Y, 0);
    // The far edges are cut last because the limit depends on the final X and Y, which the four
    // cuts above may have moved.
    W = std::min<int64_t>(W, int64_t(c.x) + c.dx - X);
    H = std::min<int64_t>(H, int64_t(c.y) + c.dy - Y);
    if (W < 1 || H < 1)
        return;
    // The step from row to row is the pitch of the root buffer, which for a sub-bitmap is wider
    // than its own m_pitch.
    gradient.FillRow(Row(static_cast<int>(Y)) + X, ClampToInt(GX), ClampToInt(GY), static_cast<int>(W),
                     static_cast<int>(H), GetRowPitch(), opacity);
}

// Takes r in buffer coordinates, with neither the origin nor the clip rectangle applied. Each row
// gets one colour, and alpha goes unmixed into the top byte of every pixel written.
void CKTDibDC::FillVerticalGradient(const CKTRect& r, uint32_t top, uint32_t bottom, int, const void*, int alpha)
{
    if (!m_pixels || r.dy < 1)
        return;
    // The caller means a rectangle inside the bitmap; what lies outside is not written.
    const CKTRect c = IntersectRects(r, CDXYRect(m_posX, m_posY, m_pitch, m_rows));
    if (RectIsEmpty(c))
        return;
    const uint32_t a = static_cast<uint32_t>(alpha) << 24;
    for (int y = c.y; y < c.y + c.dy; ++y) {
        // The weight is measured from r.y and not from the cut top, so hiding the first rows does
        // not shift the ramp. With r.dy = 10 the sixth row has 5 * 255 / 10 = 127 and the last 9 *
        // 255 / 10 = 229, so the pure bottom colour is not reached.
        const uint32_t w = static_cast<uint32_t>((int64_t(y) - r.y) * 255 / r.dy);
        // Red and blue are weighted in one multiplication, with the empty green byte between them
        // taking the carry. The two weights add up to 255, which keeps the sum of products within
        // 32 bits. Because the shift divides by 256, a channel of 255 in both colours comes out as
        // 254.
        const uint32_t rb = ((w * (bottom & 0xFF00FFu) + (255 - w) * (top & 0xFF00FFu)) >> 8) & 0xFF00FFu;
        const uint32_t g = ((w * (bottom & 0xFF00u) + (255 - w) * (top & 0xFF00u)) >> 8) & 0xFF00u;
        std::fill_n(Row(y) + c.x, c.dx, rb | g | a);
    }
}

// Lays one colour over the rectangle with a constant weight. From 255 upwards the colour is stored
// whole, including its top byte; below that the pixels are mixed and their top byte becomes 0.
void CKTDibDC::FillRectAlpha(const CKTRect& r, uint32_t colour, int alpha)
{
    if (!m_pixels)
        return;
    const CKTRect area = DeviceRect(r);
    const CKTRect c = IntersectRects(area, GetClipRect());
    if (RectIsEmpty(c))
        return;
    if (alpha >= 255) {
        for (int y = c.y; y < c.y + c.dy; ++y)
            FillPixels(Row(y) + c.x, size_t(c.dx), colour);
        return;
    }
    // A negative alpha would give negative weights: it means fully transparent.
    const int a = std::max(alpha, 0) & 0xFFFF;
    // Red and blue get 32 steps and green 64. An alpha of 128 gives w5 = 4096 / 255 = 16 and w6 =
    // 8192 / 255 = 32, so a red of 200 over 100 becomes 100 + 50 = 150.
    const int w5 = a * 32 / 255, w6 = a * 64 / 255;
    const int cr = colour & 0xFF, cg = (colour >> 8) & 0xFF, cb = (colour >> 16) & 0xFF;
    // The colour's share is the same for every pixel and is worked out once. Both shares are
    // rounded down separately, so their sum cannot exceed 255 and needs no clamp.
    const int tr = cr * w5 / 32, tg = cg * w6 / 64, tb = cb * w5 / 32;
    for (int y = c.y; y < c.y + c.dy; ++y) {
        uint32_t* p = Row(y) + c.x;
        for (int i = 0; i < c.dx; ++i) {
            const uint32_t v = p[i];
            const int red = static_cast<int>(v & 0xFF) * (32 - w5) / 32 + tr;
            const int green = static_cast<int>((v >> 8) & 0xFF) * (64 - w6) / 64 + tg;
            const int blue = static_cast<int>((v >> 16) & 0xFF) * (32 - w5) / 32 + tb;
            p[i] = static_cast<uint32_t>(red) | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue) << 16;
        }
    }
}

// Writes the colour with a varying top byte and ignores what the pixels held before. Directions 0
// and 1 vary from row to row, 2 and 3 from column to column; the odd ones run from strong to weak.
// Other directions draw nothing.
void CKTDibDC::FillAlphaGradient(const CKTRect& r, uint32_t colour, int maxAlpha, int direction)
{
    if (!m_pixels || direction < 0 || direction > 3)
        return;
    const CKTRect area = DeviceRect(r);
    const CKTRect c = IntersectRects(area, GetClipRect());
    if (RectIsEmpty(c))
        return;
    const uint32_t rgb = colour & 0xFFFFFFu;
    auto alphaAt = [&](int i, int n) {
        // The index stops at n - 1, so the rising ramp ends short of maxAlpha: with maxAlpha 200
        // and n = 4 it gives 0, 50, 100, 150, and the reversed one 200, 150, 100, 50.
        int64_t a = static_cast<int64_t>(i) * maxAlpha / n;
        if (direction == 1 || direction == 3)
            a = maxAlpha - a;
        // The colour was masked to 24 bits, so this addition only joins the two parts and cannot
        // carry into the alpha.
        return (static_cast<uint32_t>(a) << 24) + rgb;
    };
    for (int y = c.y; y < c.y + c.dy; ++y) {
        uint32_t* p = Row(y) + c.x;
        if (direction <= 1) {
            std::fill_n(p, c.dx, alphaAt(y - c.y, c.dy));
        } else {
            for (int i = 0; i < c.dx; ++i)
                p[i] = alphaAt(i, c.dx);
        }
    }
}

// Moves the spans by x, y and the origin, then mixes the colour into what the clip leaves of each
// one. The top byte of the pixels it touches becomes 0.
void CKTDibDC::BlendSpans(int x, int y, uint32_t colour, int percent, const CEdgeList& spans)
{
    if (!m_pixels)
        return;
    const CKTRect c = GetClipRect();
    if (RectIsEmpty(c))
        return;
    // The weights are unsigned, so a percentage above 100 would make 32 - w5 wrap to a huge
    // number.
    percent = std::clamp(percent, 0, 100);
    const uint32_t w5 = static_cast<uint32_t>(percent * 32 / 100), w6 = static_cast<uint32_t>(percent * 64 / 100);
    // The colour is multiplied in advance but not yet divided. Each pixel is then rounded only
    // once, after the addition, and 100 percent (weights 32 and 64) reproduces the colour's
    // channels exactly.
    const uint32_t cr = (colour & 0xFF) * w5, cg = ((colour >> 8) & 0xFF) * w6, cb = ((colour >> 16) & 0xFF) * w5;
    const int64_t ox = int64_t(x) + m_originX, oy = int64_t(y) + m_originY;
    ForEachClippedSpan(spans, ox, oy, c, [&](int row, int64_t x1, int64_t x2) {
        uint32_t* p = Row(row);
        // Both ends of a clipped span are inclusive.
        for (int64_t px = x1; px <= x2; ++px) {
            const uint32_t v = p[px];
            const uint32_t red = ((v & 0xFF) * (32 - w5) + cr) >> 5;
            const uint32_t green = (((v >> 8) & 0xFF) * (64 - w6) + cg) >> 6;
            const uint32_t blue = (((v >> 16) & 0xFF) * (32 - w5) + cb) >> 5;
            p[px] = red | green << 8 | blue << 16;
        }
    });
}

// The caller gets r back cut to the bitmap, even when nothing is drawn. The rectangle is in buffer
// coordinates and the clip rectangle is not consulted.
void CKTDibDC::AddColourRect(int dr, int dg, int db, CKTRect& r)
{
    r = IntersectRects(r, CDXYRect(m_posX, m_posY, m_width, m_rows));
    if (!m_pixels || RectIsEmpty(r))
        return;
    for (int y = r.y; y < r.y + r.dy; ++y) {
        uint32_t* p = Row(y) + r.x;
        for (int i = 0; i < r.dx; ++i)
            p[i] = AddRGB(p[i], dr, dg, db);
    }
}

// A null list means the whole bitmap. Spans are taken in buffer coordinates, without origin or
// clip rectangle.
void CKTDibDC::AddColourSpans(int dr, int dg, int db, const CEdgeList* spans)
{
    if (!spans) {
        CKTRect all = CDXYRect(m_posX, m_posY, m_width, m_rows);
        AddColourRect(dr, dg, db, all);
        return;
    }
    if (!m_pixels)
        return;
    // Spans are meant to lie inside the bitmap; what lies outside is not touched.
    for (int i = 0; i < spans->GetCount(); ++i) {
        const int64_t y = spans->GetY(i);
        if (y < m_posY || y >= m_posY + m_rows)
            continue;
        const int64_t x1 = std::max<int64_t>(spans->GetX(i), m_posX);
        // The last column is inclusive and computed in 64 bits, so a span far to the right cannot
        // overflow. A span of length 0 ends before it starts and the loop does not run.
        const int64_t x2 = std::min<int64_t>(int64_t(spans->GetX(i)) + spans->GetLength(i) - 1, m_posX + m_pitch - 1);
        uint32_t* p = Row(static_cast<int>(y));
        for (int64_t x = x1; x <= x2; ++x)
            p[x] = AddRGB(p[x], dr, dg, db);
    }
}

// Adds a colour to a rectangle with rounded corners. The shape is derived from the uncut rectangle
// and only the columns written are limited by the clip, so a partly hidden rectangle keeps its
// corners in place.
void CKTDibDC::AddColourRoundRect(int dr, int dg, int db, const CKTRect& r, int radius)
{
    if (!m_pixels)
        return;
    dr = ClampChannel(dr);
    dg = ClampChannel(dg);
    db = ClampChannel(db);
    const CKTRect area = DeviceRect(r);
    const CKTRect c = IntersectRects(area, GetClipRect());
    if (RectIsEmpty(c))
        return;
    radius = std::min(radius, kMaxCornerRadius);
    CPointList points;
    // A radius below 1 leaves the list empty and gives square corners.
    if (radius >= 1)
        QuadrantPoints(points, radius, 1);
    const int64_t h = area.dy;
    for (int y = c.y; y < c.y + c.dy; ++y) {
        // Rows are counted from the outer edge at both ends, so one quadrant serves all four
        // corners. With a height of 20 and a radius of 4, rows 2 and 17 both get index 2, and rows
        // 4 to 15 keep inset 0. If the corners overlap in a low rectangle, the top one decides.
        const int64_t t = int64_t(y) - area.y;
        int inset = 0;
        if (radius >= 1) {
            int64_t index = -1;
            if (t < radius)
                index = t;
            else if (t >= h - radius)
                index = h - 1 - t;
            if (index >= 0 && index < points.GetCount())
                inset = radius - points.GetX(static_cast<int>(index));
        }
        const int64_t x1 = std::max<int64_t>(int64_t(area.x) + inset, c.x);
        const int64_t x2 = std::min<int64_t>(int64_t(area.x) + area.dx - 1 - inset, int64_t(c.x) + c.dx - 1);
        uint32_t* p = Row(y);
        for (int64_t x = x1; x <= x2; ++x)
            p[x] = AddRGB(p[x], dr, dg, db);
    }
}

// Bevel light fills. Rows are device rows; the bar spans the bitmap's width.

void CKTDibDC::AddLevelPixel(int row, int x, int level)
{
    if (row < m_posY || row >= m_posY + m_rows || x < m_posX || x >= m_posX + m_width)
        return;
    uint32_t* p = Row(row) + x;
    *p = AddRGB(*p, level, level, level);
}

// Lights the columns x0 to x1, both included. When the edges have met or crossed, x0 is greater
// than x1 and nothing is written; the bevel code relies on this for narrow bars.
void CKTDibDC::AddLevelRun(int row, int x0, int x1, int level)
{
    if (row < m_posY || row >= m_posY + m_rows)
        return;
    x0 = std::max(x0, m_posX);
    x1 = std::min(x1, m_posX + m_width - 1);
    uint32_t* p = Row(row);
    for (int x = x0; x <= x1; ++x)
        p[x] = AddRGB(p[x], level, level, level);
}

// Draws the straight middle part of a bar. The level moves in equal steps from levelA towards
// levelB without reaching it: from 0 to 100 over 4 rows gives 0, 25, 50, 75, so the part drawn
// below can begin at levelB without a repeated row.
void CKTDibDC::BevelBand(int firstRow, int n, int levelA, int levelB, int inset)
{
    if (!m_pixels || n < 1)
        return;
    inset = SaneCoord(inset);
    const int left = m_posX + inset, right = m_posX + m_width - 1 - inset;
    // Only the rows inside the bitmap are visited.
    const int64_t j0 = std::max<int64_t>(0, int64_t(m_posY) - firstRow);
    const int64_t j1 = std::min<int64_t>(n, int64_t(m_posY) + m_rows - firstRow);
    for (int64_t j = j0; j < j1; ++j) {
        const int level = ClampToInt(j * (int64_t(levelB) - levelA) / n + levelA);
        const int row = static_cast<int>(firstRow + j);
        // The outermost column on each side gets half the level, which softens the edge. If both
        // sides fall on the same column it is lit only once.
        AddLevelPixel(row, left, level / 2);
        if (right != left)
            AddLevelPixel(row, right, level / 2);
        AddLevelRun(row, left + 1, right - 1, level);
    }
}

namespace {

// Half-width of row i of a rounded end of radius r whose centre is d rows away.
int EndHalfWidth(int r, int d)
{
    const int64_t s = isqrt64(static_cast<int64_t>(r + 1) * (r + 2) - static_cast<int64_t>(d) * d);
    return s + 1 < r ? static_cast<int>(s + 1) : r;
}

// Distance outside the circle in sixteenths: t = isqrt((X^2 + d^2) * 256) + 8 - 16 r.
int OutsideSixteenths(int64_t X, int64_t d, int r)
{
    return static_cast<int>(isqrt64((X * X + d * d) * 256) + 8 - 16 * static_cast<int64_t>(r));
}

}  // namespace

// Lights n rows of a round end, beginning with the outermost row, where the distance d to the
// centre is greatest. An n smaller than r draws only the outer part of the curve. Each side is
// either smoothed or gets a single half-lit edge pixel, and the columns between are filled as one
// run.
void CKTDibDC::BevelRoundEnd(int firstRow, int n, int r, int levelA, int levelB, int inset, int bottom,
                             int smoothLeft, int smoothRight)
{
    if (!m_pixels || n < 1 || r < 1)
        return;
    r = std::min(r, kMaxCornerRadius);
    const int width = m_width;
    inset = SaneCoord(inset);
    // Row of step i: firstRow + i (top) or firstRow + r - 1 - i (bottom); only the rows
    // inside the bitmap are visited.
    int64_t i0, i1;
    if (bottom) {
        i0 = std::max<int64_t>(0, int64_t(firstRow) + r - m_rows);
        i1 = std::min<int64_t>(n, int64_t(firstRow) + r);
    } else {
        i0 = std::max<int64_t>(0, -int64_t(firstRow));
        i1 = std::min<int64_t>(n, int64_t(m_rows) - firstRow);
    }
    for (int64_t ii = i0; ii < i1; ++ii) {
        const int i = static_cast<int>(ii);
        const int d = ClampToInt(int64_t(r) - i);
        const int X = EndHalfWidth(r, d);
        // The left edge is held inside the bitmap and the right one mirrors it, so the bar stays
        // centred for any inset.
        const int leftCol = static_cast<int>(std::clamp<int64_t>(int64_t(inset) + r - X, 0, std::max(width - 1, 0)));
        const int rightCol = width - 1 - leftCol;
        const int row = static_cast<int>(m_posY + (bottom ? int64_t(firstRow) + r - 1 - i : int64_t(firstRow) + i));
        // The level follows the row from top to bottom at both ends. A bottom end is walked
        // upwards, so its step 0 with r = 10 takes k = 9.
        const int64_t k = bottom ? int64_t(r) - 1 - i : i;
        const int level = ClampToInt(k * (int64_t(levelB) - levelA) / r + levelA);
        int runLevel = level;
        int runStart, runEnd;
        // Finds where the full-strength run begins on one side. It steps inwards from the outer
        // column, lights the edge pixels by their share, and leaves in runEdge the first column
        // not yet lit.
        auto walk = [&](int start, int stepDir, bool smooth, int& runEdge) {
            if (!smooth) {
                AddLevelPixel(row, m_posX + start, level / 2);
                runEdge = start + stepDir;
                return;
            }
            int col = start, x = X;
            int t = 0;
            for (;;) {
                t = OutsideSixteenths(x, d, r);
                if (t <= 0)
                    break;
                if (t < 16) {
                    runLevel = static_cast<int>(int64_t(16 - t) * level / 16);
                    AddLevelPixel(row, m_posX + col, runLevel);
                }
                col += stepDir;
                if (--x <= 0)
                    break;
            }
            // Near the tip of the curve the walk can reach the centre without finding a column
            // wholly inside. The run then keeps the last partial level; filling it at full
            // strength would leave a bright bar on the outermost row.
            if (t <= 0)
                runLevel = level;
            runEdge = col;
        };
        walk(leftCol, 1, smoothLeft != 0, runStart);
        walk(rightCol, -1, smoothRight != 0, runEnd);
        AddLevelRun(row, m_posX + runStart, m_posX + runEnd, runLevel);
    }
}

// Draws the lower end of a bar too low for two complete round ends. Its rows start at the widest
// point and narrow downwards, and in its first rows the curve of the upper end, with radius
// innerRadius, may still be turning. Both curves therefore shape the edge.
void CKTDibDC::BevelRoundEndInner(int firstRow, int rowOffset, int inset, int innerRadius, int r, int levelA,
                                  int levelB)
{
    if (!m_pixels || r < 1)
        return;
    r = std::min(r, kMaxCornerRadius);
    const int width = m_width;
    const int64_t a = std::clamp(innerRadius, 0, kMaxCornerRadius);
    inset = SaneCoord(inset);
    const int64_t start = int64_t(firstRow) + rowOffset;
    const int64_t i0 = std::max<int64_t>(0, -start), i1 = std::min<int64_t>(r, int64_t(m_rows) - start);
    for (int64_t ii = i0; ii < i1; ++ii) {
        const int i = static_cast<int>(ii);
        const int row = static_cast<int>(m_posY + start + i);
        // The last row gets 75 percent of levelB instead of its place in the ramp.
        const int level = i == r - 1 ? ClampToInt(int64_t(levelB) * 75 / 100)
                                     : ClampToInt(int64_t(i) * (int64_t(levelB) - levelA) / r + levelA);
        const int X = EndHalfWidth(r, i);
        const int leftCol = static_cast<int>(std::clamp<int64_t>(int64_t(inset) + r - X, 0, std::max(width - 1, 0)));
        const int rightCol = width - 1 - leftCol;
        int64_t h = 16 * static_cast<int64_t>(X);
        const int64_t t = int64_t(rowOffset) + i;
        // While the row still lies within the upper curve, its inset is added to the distance that
        // is tested, in sixteenths. With a = 10 and t = 4 the root gives 128, so 160 - 128 = 32 is
        // added, which is two pixels, and the edge moves inwards by that much.
        if (t <= a)
            h += 16 * a - isqrt64((a * a - (a - t) * (a - t)) * 256);
        int runStart = leftCol, runEnd = rightCol;
        int runLevel = level;
        int col = 0;
        int64_t hh = h;
        int tp = 0;
        for (;;) {
            // This is the measure of OutsideSixteenths, but hh is already in sixteenths, so only
            // the row distance is scaled.
            tp = static_cast<int>(isqrt64(hh * hh + static_cast<int64_t>(16 * i) * (16 * i)) + 8 - 16 * int64_t(r));
            if (tp <= 0)
                break;
            if (tp < 16) {
                runLevel = static_cast<int>(int64_t(16 - tp) * level / 16);
                AddLevelPixel(row, m_posX + leftCol + col, runLevel);
                // When both sides meet on one column, lighting it twice would make it too bright.
                if (rightCol - col != leftCol + col)
                    AddLevelPixel(row, m_posX + rightCol - col, runLevel);
            }
            ++col;
            hh -= 16;
            if (hh <= 0)
                break;
        }
        if (tp <= 0)
            runLevel = level;
        runStart = leftCol + col;
        runEnd = rightCol - col;
        AddLevelRun(row, m_posX + runStart, m_posX + runEnd, runLevel);
    }
}

// Splits n rows among the parts and gives each the level that belongs to its place in the whole
// ramp, so no step shows at the joins. Bits 2 and 4 of edgeFlags smooth the left and right of the
// upper end, bits 1 and 8 those of the lower one.
void CKTDibDC::BevelBar(int firstRow, int n, int r1, int r2, int levelA, int levelB, int inset, int edgeFlags)
{
    if (n <= 0 || (levelA <= 0 && levelB <= 0))
        return;
    r1 = std::clamp(r1, 0, kMaxCornerRadius);
    r2 = std::clamp(r2, 0, kMaxCornerRadius);
    const int64_t range = int64_t(levelB) - levelA;
    const int r1p = std::min(r1, n - 1);
    auto row = [&](int64_t offset) { return ClampToInt(int64_t(firstRow) + offset); };
    if (int64_t(r1p) + r2 <= n) {
        // Leaves at least one row for the band. With n = 20, both radii 5 and levels 0 to 100, the
        // ends take 5 rows each, l1 = 25 and l2 = 75, and the band covers 10 rows between those
        // levels.
        const int r2p = static_cast<int>(std::min<int64_t>(r2, int64_t(n) - r1p - 1));
        const int l1 = ClampToInt(range * r1p / n + levelA);
        const int l2 = ClampToInt((int64_t(n) - r2p) * range / n + levelA);
        BevelRoundEnd(firstRow, r1p, r1p, levelA, l1, inset, 0, edgeFlags & 2, edgeFlags & 4);
        BevelRoundEnd(row(int64_t(n) - r2p), r2p, r2p, l2, levelB, inset, 1, edgeFlags & 1, edgeFlags & 8);
        BevelBand(row(r1p), static_cast<int>(int64_t(n) - r1p - r2p), l1, l2, inset);
    } else {
        // The curves overlap, so the lower end gets at most half the rows and the upper one is cut
        // short. With n = 10, r1 = 8 and r2 = 6, k is 5: five rows of a radius 8 curve are
        // followed by an inner end of radius 5.
        const int r2p = std::min(r2, n / 2);
        const int k = std::min(n - r2p, r1p);
        const int l = ClampToInt(range * k / n + levelA);
        BevelRoundEnd(firstRow, k, r1p, levelA, l, inset, 0, edgeFlags & 2, edgeFlags & 4);
        BevelRoundEndInner(firstRow, k, inset, r1p, n - k, l, levelB);
    }
}

// Rarely used facilities.

void CKTDibDC::ReplaceColour(uint32_t from, uint32_t to)
{
    ReplaceColour(from, to, CDXYRect(m_posX, m_posY, m_pitch, m_rows));
}

// Compares and writes whole 32-bit values, so a pixel with the same colour but another top byte is
// left alone.
void CKTDibDC::ReplaceColour(uint32_t from, uint32_t to, const CKTRect& r)
{
    const CKTRect c = IntersectRects(r, CDXYRect(m_posX, m_posY, m_pitch, m_rows));
    if (!m_pixels || RectIsEmpty(c))
        return;
    for (int y = c.y; y < c.y + c.dy; ++y)
        std::replace(Row(y) + c.x, Row(y) + c.x + c.dx, from, to);
}

void CKTDibDC::FlipRectVertically(const CKTRect& r)
{
    const CKTRect c = IntersectRects(r, CDXYRect(m_posX, m_posY, m_pitch, m_rows));
    if (!m_pixels || RectIsEmpty(c))
        return;
    // Rows are exchanged in pairs from the outside in; going past the middle would swap them back.
    // With 5 rows, 0 and 4 and then 1 and 3 change places, and row 2 stays.
    for (int i = 0; i < c.dy / 2; ++i)
        std::swap_ranges(Row(c.y + i) + c.x, Row(c.y + i) + c.x + c.dx, Row(c.y + c.dy - 1 - i) + c.x);
}

int CKTDibDC::IsVisible(const CKTRect& r) const
{
    return !RectIsEmpty(IntersectRects(r, CDXYRect(0, 0, m_pitch, m_rows)));
}

// Mixes a source area into this bitmap, all four bytes alike. At 100 percent or more it is an
// ordinary Blit, at 0 or less nothing happens, and the mixing itself is done only between bitmaps
// without a parent.
void CKTDibDC::BlendBlit(const CKTDibDC* source, int sx, int sy, int x, int y, int width, int height, int percent)
{
    if (percent >= 100) {
        Blit(x, y, source, sx, sy, width, height, 0);
        return;
    }
    if (percent <= 0 || !source || !m_pixels || !source->HasPixels() || m_parent || source->m_parent)
        return;
    int dx = ClampToInt(int64_t(x) + m_originX), dy = ClampToInt(int64_t(y) + m_originY);
    if (!ClipToBitmaps(this, dx, dy, width, height, sx, sy, source))
        return;
    // There are 32 steps, so 50 percent gives 16, and percentages up to 3 give 0 and leave the
    // pixels as they were.
    const uint32_t w = static_cast<uint32_t>(percent * 32 / 100);
    for (int j = 0; j < height; ++j) {
        uint32_t* d = Row(dy + j) + dx;
        const uint32_t* s = source->Row(sy + j) + sx;
        for (int i = 0; i < width; ++i) {
            const uint32_t dp = d[i], sp = s[i];
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t dc = (dp >> shift) & 0xFF, sc = (sp >> shift) & 0xFF;
                out |= ((dc * (32 - w) + sc * w) >> 5) << shift;
            }
            d[i] = out;
        }
    }
}

// Appends each unbroken run of key to the list, in buffer coordinates. A row holding key, key,
// other, key from column 0 gives the spans 0 with length 2 and 3 with length 1. The comparison
// includes the top byte.
void CKTDibDC::CollectColourRuns(const CKTRect& r, uint32_t key, CEdgeList& spans) const
{
    const CKTRect c = IntersectRects(r, CDXYRect(m_posX, m_posY, m_pitch, m_rows));
    if (!m_pixels || RectIsEmpty(c))
        return;
    for (int y = c.y; y < c.y + c.dy; ++y) {
        const uint32_t* p = Row(y);
        int x = c.x;
        while (x < c.x + c.dx) {
            if (p[x] != key) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < c.x + c.dx && p[x] == key)
                ++x;
            spans.AddSpan(start, y, x - start);
        }
    }
}

// Adds a mixture of two sources to the pixels: percent is the share of a, and b gets the rest. All
// three bitmaps must be without a parent.
void CKTDibDC::AddCrossFade(int x, int y, const CKTDibDC* a, const CKTDibDC* b, int ax, int ay, int bx, int by,
                            int width, int height, int percent)
{
    if (!a || !b || !m_pixels || !a->HasPixels() || !b->HasPixels() || m_parent || a->m_parent || b->m_parent)
        return;
    int dx = ClampToInt(int64_t(x) + m_originX), dy = ClampToInt(int64_t(y) + m_originY);
    // Cut against A, then against B with the same moves applied to every corner.
    int dx0 = dx, dy0 = dy;
    if (!ClipToBitmaps(this, dx, dy, width, height, ax, ay, a))
        return;
    // The first cut may have moved the target corner. B has to move equally, or the two pictures
    // would no longer lie over each other; the second cut is carried back to A in the same way.
    bx += dx - dx0;
    by += dy - dy0;
    int dx1 = dx, dy1 = dy, ax1 = ax, ay1 = ay;
    if (!ClipToBitmaps(this, dx, dy, width, height, bx, by, b))
        return;
    ax = ax1 + (dx - dx1);
    ay = ay1 + (dy - dy1);
    const CKTRect c = IntersectRects(CDXYRect(dx, dy, width, height), GetClipRect());
    if (RectIsEmpty(c))
        return;
    ax += c.x - dx;
    ay += c.y - dy;
    bx += c.x - dx;
    by += c.y - dy;
    if (ax < 0 || ay < 0 || ax + c.dx > a->m_pitch || ay + c.dy > a->m_rows)
        return;
    const uint32_t w = static_cast<uint32_t>(std::clamp(percent, 0, 100) * 32 / 100);
    for (int j = 0; j < c.dy; ++j) {
        uint32_t* d = Row(c.y + j) + c.x;
        const uint32_t* pa = a->Row(ay + j) + ax;
        const uint32_t* pb = b->Row(by + j) + bx;
        for (int i = 0; i < c.dx; ++i) {
            uint32_t out = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const uint32_t ca = (pa[i] >> shift) & 0xFF, cb = (pb[i] >> shift) & 0xFF;
                // With 25 percent w is 8, so 80 from A and 160 from B give (160 * 24 + 80 * 8) /
                // 32 = 140. Added to a target of 200 this is held at 255.
                const uint32_t add = (cb * (32 - w) + ca * w) >> 5;
                out |= std::min<uint32_t>(((d[i] >> shift) & 0xFF) + add, 255) << shift;
            }
            d[i] = out;
        }
    }
}

// Mixes grey pictures along spans. Only the third byte of each pixel is read, and the result is
// written to all three colour bytes. The source pixel is the target position moved by sx, sy.
void CKTDibDC::BlendGreySpans(const CKTDibDC* source, int sx, int sy, const CEdgeList& spans, int percent)
{
    if (!source || !m_pixels || !source->HasPixels() || m_parent || source->m_parent)
        return;
    const uint32_t w = static_cast<uint32_t>(std::clamp(percent, 0, 100) * 256 / 100);
    const bool columns = spans.GetMode() != 0;
    for (int i = 0; i < spans.GetCount(); ++i) {
        for (int k = 0; k < spans.GetLength(i); ++k) {
            // In a list with a mode other than 0 the runs go downwards and the two coordinates
            // swap roles: X = 5, Y = 2 and length 3 mean the pixels (2, 5), (2, 6) and (2, 7).
            const int64_t x = columns ? spans.GetY(i) : int64_t(spans.GetX(i)) + k;
            const int64_t y = columns ? int64_t(spans.GetX(i)) + k : spans.GetY(i);
            const int64_t srcX = x + sx, srcY = y + sy;
            if (x < 0 || y < 0 || x >= m_pitch || y >= m_rows || srcX < 0 || srcY < 0 || srcX >= source->m_pitch ||
                srcY >= source->m_rows)
                continue;
            uint32_t* d = Row(static_cast<int>(y)) + x;
            const uint32_t s = source->Row(static_cast<int>(srcY))[srcX];
            const uint32_t g = (((*d >> 16) & 0xFF) * (256 - w) + ((s >> 16) & 0xFF) * w) >> 8;
            *d = g | g << 8 | g << 16;
        }
    }
}
