/*
 * Geometry on rectangles held as a position (x, y) and a size (dx, dy), where the last covered
 * column is x + dx - 1. One group of methods changes the rectangle in place and returns it for
 * chaining, another tests points and overlaps, and the static ones build a new rectangle from a
 * source. The Cut functions do both: they return a strip and shrink the source, so successive cuts
 * lay out an area piece by piece. Sizes are mostly not held at zero, so a result can have a
 * negative one.
 */
#include "foundation/KTRect.h"

#include "foundation/Debug.h"

#include <algorithm>
#include <cstdint>

namespace {

// Rectangles arrive from the controller: all arithmetic runs in 64 bits and results are
// clamped to the int range, so extreme values never overflow.
using L = int64_t;

int N(L v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(v);
}

// Intersection along one axis, as the rectangle code has always done it.
void IntersectAxis(L ax, L aw, L bx, L bw, int& outX, int& outW)
{
    // With a at 0 size 10 and b at 5 size 10, the result is 5 size 5. If b lies wholly to the
    // right, it collapses to size 0 at a's last pixel. If b lies wholly to the left, the size goes
    // negative: b at -20 size 5 gives -15. A miss is therefore a size below 1, not just 0.
    L right = ax + aw - 1;
    if (right < bx) {
        bx = right;
        bw = 0;
    }
    L x = std::max(bx, ax);
    L w = bx < ax ? bw + bx - ax : bw;
    outX = N(x);
    outW = N(std::min(ax + aw - x, w));
}

// Gives one axis the new size, keeping its centre where it was.
void ResizeAboutCentre(int& pos, int& size, int newSize)
{
    // Each half is rounded down on its own: position 10, size 20 shrunk to 10 gives 10 + 10 - 5 =
    // 15. The old size is needed here, so it is replaced afterwards.
    pos = N(L(pos) + size / 2 - newSize / 2);
    size = newSize;
}

int Blend(int a, int b, int t)
{
    // t counts thousandths: 0 gives a, 1000 gives b, and 10 to 20 at 250 gives 12500 / 1000 = 12,
    // the fraction dropped. Values outside that range extrapolate.
    L v = static_cast<L>(a) * (1000 - static_cast<L>(t)) + static_cast<L>(b) * t;
    return N(v / 1000);
}

} // namespace

CKTRect& CKTRect::Offset(int ox, int oy)
{
    x = N(L(x) + ox);
    y = N(L(y) + oy);
    return *this;
}

// Moves all four sides inwards, so the size loses twice the amount. It may pass zero: a width of
// 10 deflated by 6 becomes -2.
CKTRect& CKTRect::Deflate(int ax, int ay)
{
    x = N(L(x) + ax);
    y = N(L(y) + ay);
    dx = N(L(dx) - 2 * L(ax));
    dy = N(L(dy) - 2 * L(ay));
    return *this;
}

CKTRect& CKTRect::Inflate(int ax, int ay)
{
    // Negating in 64 bits matters for INT32_MIN, whose opposite does not fit an int and is
    // clamped.
    return Deflate(N(-L(ax)), N(-L(ay)));
}

CKTRect& CKTRect::DeflateMargins(const KTMargins& m)
{
    x = N(L(x) + m.left);
    y = N(L(y) + m.top);
    dx = N(L(dx) - m.left - m.right);
    dy = N(L(dy) - m.top - m.bottom);
    return *this;
}

CKTRect& CKTRect::ShrinkTo(int w, int h)
{
    // The axes are handled separately, and one that is already small enough keeps its position and
    // size.
    if (w < dx)
        ResizeAboutCentre(x, dx, w);
    if (h < dy)
        ResizeAboutCentre(y, dy, h);
    return *this;
}

CKTRect& CKTRect::GrowTo(int w, int h)
{
    if (dx < w)
        ResizeAboutCentre(x, dx, w);
    if (dy < h)
        ResizeAboutCentre(y, dy, h);
    return *this;
}

CKTRect& CKTRect::CenterIn(const CKTRect& r)
{
    // A width of 31 centred in 0 to 99 starts at 50 - 15 = 35. A rectangle larger than r sticks
    // out on both sides.
    x = N(L(r.x) + r.dx / 2 - dx / 2);
    y = N(L(r.y) + r.dy / 2 - dy / 2);
    return *this;
}

CKTRect& CKTRect::CenterAt(int cx, int cy)
{
    x = N(L(cx) - dx / 2);
    y = N(L(cy) - dy / 2);
    return *this;
}

CKTRect& CKTRect::Mirror(bool flipX, bool flipY, int totalW, int totalH)
{
    // Reflects within an area that starts at 0: x = 10 with width 20 in a total of 100 moves to
    // 70, and a second flip brings it back.
    if (flipX)
        x = N(L(totalW) - dx - x);
    if (flipY)
        y = N(L(totalH) - dy - y);
    return *this;
}

CKTRect* CKTRect::NewCutLeft(int w, int gap)
{
    // The caller owns the new rectangle. For a width below 1 the result is null and this rectangle
    // is not cut.
    return w < 1 ? nullptr : new CKTRect(CutLeft(*this, w, gap));
}

CKTRect* CKTRect::NewCutRight(int w, int gap)
{
    return w < 1 ? nullptr : new CKTRect(CutRight(*this, w, gap));
}

CKTRect* CKTRect::NewCutTop(int h, int gap)
{
    return h < 1 ? nullptr : new CKTRect(CutTop(*this, h, gap));
}

CKTRect* CKTRect::NewCutBottom(int h, int gap)
{
    return h < 1 ? nullptr : new CKTRect(CutBottom(*this, h, gap));
}

bool CKTRect::Contains(int64_t packedPoint) const
{
    return Contains(PointX(packedPoint), PointY(packedPoint));
}

bool CKTRect::Contains(int px, int py) const
{
    // Both ends are inclusive: x = 10 with dx = 5 covers 10 to 14, and a size of 0 contains no
    // point.
    return x <= px && px <= L(x) + dx - 1 && y <= py && py <= L(y) + dy - 1;
}

bool CKTRect::ContainsX(int px) const
{
    return x <= px && px < L(x) + dx;
}

bool CKTRect::ContainsY(int py) const
{
    return y <= py && py < L(y) + dy;
}

bool CKTRect::Intersects(const CKTRect& r) const
{
    // Each must start no later than the other's last pixel, so rectangles that merely touch, such
    // as 0 to 9 and 10 to 19, do not intersect.
    return x <= L(r.x) + r.dx - 1 && r.x <= L(x) + dx - 1 && y <= L(r.y) + r.dy - 1 && r.y <= L(y) + dy - 1;
}

bool CKTRect::IsInside(const CKTRect& outer) const
{
    L outerRight = L(outer.x) + outer.dx - 1;
    L outerBottom = L(outer.y) + outer.dy - 1;
    L right = L(x) + dx - 1;
    L bottom = L(y) + dy - 1;
    // Both ends of each axis are tested. An empty rectangle ends one before its start, so at
    // outer's own left or top edge it is refused.
    return outer.x <= x && x <= outerRight && outer.x <= right && right <= outerRight &&
           outer.y <= y && y <= outerBottom && outer.y <= bottom && bottom <= outerBottom;
}

bool CKTRect::InsideX(const CKTRect& r) const
{
    // Only the start is held against r's start and the end against r's end, so an empty span at
    // r's left edge passes, unlike in IsInside.
    return r.x <= x && L(x) + dx - 1 <= L(r.x) + r.dx - 1;
}

bool CKTRect::InsideY(const CKTRect& r) const
{
    return r.y <= y && L(y) + dy - 1 <= L(r.y) + r.dy - 1;
}

int CKTRect::MergeAdjacent(const CKTRect& r)
{
    // Equal extent on the other axis is required, since only then is the union itself a rectangle.
    // On a return of 0 nothing has changed.
    if (y == r.y && dy == r.dy) {
        L l1 = x, r1 = L(x) + dx - 1, l2 = r.x, r2 = L(r.x) + r.dx - 1;
        // The - 1 and + 1 let direct neighbours join: 0 to 9 and 10 to 19 become x = 0, dx = 20. A
        // gap of one pixel, 0 to 9 and 11 to 20, does not.
        if ((r1 >= l2 - 1 && l1 < r2) || (l2 < r1 && r2 + 1 >= l1)) {
            L nx = std::min(l1, l2);
            x = N(nx);
            dx = N(std::max(r1, r2) - nx + 1);
            return 1;
        }
    }
    if (x == r.x && dx == r.dx) {
        // The same test as across x, so that rows overlapping by one line join too.
        L t1 = y, b1 = L(y) + dy - 1, t2 = r.y, b2 = L(r.y) + r.dy - 1;
        if ((b1 >= t2 - 1 && t1 < b2) || (t2 < b1 && b2 + 1 >= t1)) {
            L ny = std::min(t1, t2);
            y = N(ny);
            dy = N(std::max(b1, b2) - ny + 1);
            return 1;
        }
    }
    return 0;
}

void CKTRect::GetCorners(int64_t* topLeft, int64_t* bottomRightExclusive) const
{
    if (topLeft)
        *topLeft = PackPoint(x, y);
    // This corner lies one past the last pixel on both axes. Either pointer may be null when that
    // corner is not wanted.
    if (bottomRightExclusive)
        *bottomRightExclusive = PackPoint(N(L(x) + dx), N(L(y) + dy));
}

CKTRect CKTRect::Intersection(const CKTRect& a, const CKTRect& b)
{
    CKTRect r;
    IntersectAxis(a.x, a.dx, b.x, b.dx, r.x, r.dx);
    IntersectAxis(a.y, a.dy, b.y, b.dy, r.y, r.dy);
    return r;
}

CKTRect CKTRect::Interpolate(const CKTRect& a, const CKTRect& b, int t)
{
    return CKTRect(Blend(a.x, b.x, t), Blend(a.y, b.y, t), Blend(a.dx, b.dx, t), Blend(a.dy, b.dy, t));
}

CKTRect CKTRect::CutLeft(CKTRect& src, int w, int gap)
{
    // The strip is built before src changes. Cutting 30 with gap 5 from 0 size 100 returns 0 size
    // 25 and leaves src at 30 size 70, so 25 to 29 stay free. w is not limited to the source
    // width.
    CKTRect r(src.x, src.y, N(L(w) - gap), src.dy);
    src.x = N(L(src.x) + w);
    src.dx = N(L(src.dx) - w);
    return r;
}

CKTRect CKTRect::CutRight(CKTRect& src, int w, int gap)
{
    // The gap lies on the strip's left: 30 with gap 5 from 0 size 100 returns 75 size 25, and src
    // keeps 0 to 69.
    CKTRect r(N(L(src.x) + src.dx - w + gap), src.y, N(L(w) - gap), src.dy);
    src.dx = N(L(src.dx) - w);
    return r;
}

CKTRect CKTRect::CutTop(CKTRect& src, int h, int gap)
{
    CKTRect r(src.x, src.y, src.dx, N(L(h) - gap));
    src.y = N(L(src.y) + h);
    src.dy = N(L(src.dy) - h);
    return r;
}

CKTRect CKTRect::CutBottom(CKTRect& src, int h, int gap)
{
    // Only the height of src shrinks; its top stays, and the gap falls between the two parts.
    CKTRect r(src.x, N(L(src.y) + src.dy - h + gap), src.dx, N(L(h) - gap));
    src.dy = N(L(src.dy) - h);
    return r;
}

namespace {

// One cell of `count` equal cells along an axis: the offset from the start and the size.
bool Cell(int length, int index, int count, int gap, int& offset, int& size)
{
    if (count <= 0) {
        KT_ASSERT_FAILED();
        return false;
    }
    // n cells have n - 1 gaps, so adding one gap makes the division even: length 100, 3 cells, gap
    // 5 gives a pitch of 35, offsets 0, 35, 70 and size 30. Offsets are rounded from the exact
    // pitch, so errors do not add up; sizes are cut down.
    double c = (static_cast<double>(gap) + length) / count;
    offset = N(static_cast<L>(index * c + 0.5));
    size = N(static_cast<L>(c - gap));
    return true;
}

} // namespace

CKTRect CKTRect::ColumnCell(const CKTRect& src, int col, int cols, int gap)
{
    int off = 0, size = 0;
    // A column count below 1 yields a cell of zero width at the source's left edge.
    if (!Cell(src.dx, col, cols, gap, off, size))
        return CKTRect(src.x, src.y, 0, src.dy);
    return CKTRect(N(L(src.x) + off), src.y, size, src.dy);
}

CKTRect CKTRect::RowCell(const CKTRect& src, int row, int rows, int gap)
{
    int off = 0, size = 0;
    if (!Cell(src.dy, row, rows, gap, off, size))
        return CKTRect(src.x, src.y, src.dx, 0);
    return CKTRect(src.x, N(L(src.y) + off), src.dx, size);
}

CKTRect CKTRect::GridCell(const CKTRect& src, int row, int col, int rows, int cols, int gap)
{
    CKTRect c = ColumnCell(src, col, cols, gap);
    CKTRect r = RowCell(src, row, rows, gap);
    return CKTRect(c.x, r.y, c.dx, r.dy);
}

CKTRect CKTRect::FitAspect(const CKTRect& src, int aw, int ah)
{
    // A zero or negative aspect width would divide by zero below.
    if (ah <= 0 || src.dy <= 0 || aw <= 0)
        return CKTRect();
    CKTRect r = src;
    // The ratios are compared in whole hundredths. A 200 by 100 source at 4:3 compares 133 with
    // 200, so the width drops to 133 and x moves by 100 - 66 = 34. A 100 by 100 source keeps its
    // width and gets a height of 75.
    L wanted = L(aw) * 100 / ah;
    L have = L(src.dx) * 100 / src.dy;
    if (wanted < have) {
        L w = L(aw) * src.dy / ah;
        if (w < src.dx) {
            r.x = N(L(src.x) + src.dx / 2 - w / 2);
            r.dx = N(w);
        }
    } else {
        L h = L(ah) * src.dx / aw;
        // Near-equal ratios can land in either branch after rounding; this test keeps the result
        // from outgrowing the source.
        if (h < src.dy) {
            r.y = N(L(src.y) + src.dy / 2 - h / 2);
            r.dy = N(h);
        }
    }
    return r;
}

CKTRect CKTRect::FitWidthAspect(const CKTRect& src, int w)
{
    if (w <= 0 || src.dx <= 0)
        return CKTRect();
    CKTRect r;
    r.dx = w;
    r.x = N(L(src.x) + src.dx / 2 - w / 2);
    int f = N(static_cast<L>(static_cast<double>(w) * src.dy / src.dx));
    // Scales the height with the width: 200 by 100 at w = 100 gives 50, centred 25 lower. The min
    // and max ensure that narrowing never raises the height and widening never lowers it.
    r.dy = w <= src.dx ? std::min(f, src.dy) : std::max(f, src.dy);
    r.y = N(L(src.y) + src.dy / 2 - r.dy / 2);
    return r;
}

// Here the source height is the divisor, so it must be positive along with h.
CKTRect CKTRect::FitHeightAspect(const CKTRect& src, int h)
{
    // The width fit with the roles of x and y exchanged.
    CKTRect t = FitWidthAspect(CKTRect(src.y, src.x, src.dy, src.dx), h);
    return CKTRect(t.y, t.x, t.dy, t.dx);
}

CKTRect CKTRect::LeftPart(const CKTRect& src, int w)
{
    // Unlike CutLeft, the source stays whole and w is held between 0 and its width.
    return CKTRect(src.x, src.y, std::max(0, std::min(w, src.dx)), src.dy);
}

CKTRect CKTRect::RightPart(const CKTRect& src, int w)
{
    int a = std::max(0, std::min(w, src.dx));
    return CKTRect(N(L(src.x) + src.dx - a), src.y, a, src.dy);
}

CKTRect CKTRect::TopPart(const CKTRect& src, int h)
{
    // With the limits in this order, a negative source height is passed on, where LeftPart would
    // give 0 for a negative width.
    return CKTRect(src.x, src.y, src.dx, std::min(src.dy, std::max(h, 0)));
}

CKTRect CKTRect::BottomPart(const CKTRect& src, int h)
{
    int a = std::min(src.dy, std::max(h, 0));
    return CKTRect(src.x, N(L(src.y) + src.dy - a), src.dx, a);
}

CKTRect CKTRect::PercentPart(const CKTRect& src, int, int percent, int limit, int offset, int gap)
{
    CKTRect r = src;
    // Outside 0 < percent < 99 - limit the whole source is returned, with offset and gap ignored.
    if (0 < percent && L(percent) < 99 - L(limit)) {
        r.x = N(L(src.x) + offset);
        // Adding the gap first makes the parts fit: 50 percent of width 200 with gap 10 is 105 -
        // 10 = 95, and 95 + 10 + 95 fills 200.
        double part = static_cast<double>(static_cast<float>(L(src.dx) + gap) * static_cast<float>(percent) / 100.0f);
        r.dx = N(static_cast<L>(part) - gap);
    }
    return r;
}

CKTRect CKTRect::Deflated(const CKTRect& src, int ax, int ay)
{
    CKTRect r = src;
    r.Deflate(ax, ay);
    return r;
}
