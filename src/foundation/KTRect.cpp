#include "foundation/KTRect.h"

#include "foundation/Debug.h"

#include <algorithm>

namespace {

// Intersection along one axis, as the rectangle code has always done it.
void IntersectAxis(int ax, int aw, int bx, int bw, int& outX, int& outW)
{
    int right = ax + aw - 1;
    if (right < bx) {
        bx = right;
        bw = 0;
    }
    int x = std::max(bx, ax);
    int w = bx < ax ? bw + bx - ax : bw;
    outX = x;
    outW = std::min(ax + aw - x, w);
}

int Blend(int a, int b, int t)
{
    int64_t v = static_cast<int64_t>(a) * (1000 - t) + static_cast<int64_t>(b) * t;
    return static_cast<int>(v / 1000);
}

} // namespace

CKTRect& CKTRect::Offset(int ox, int oy)
{
    x += ox;
    y += oy;
    return *this;
}

CKTRect& CKTRect::Deflate(int ax, int ay)
{
    x += ax;
    y += ay;
    dx -= 2 * ax;
    dy -= 2 * ay;
    return *this;
}

CKTRect& CKTRect::Inflate(int ax, int ay)
{
    x -= ax;
    y -= ay;
    dx += 2 * ax;
    dy += 2 * ay;
    return *this;
}

CKTRect& CKTRect::DeflateMargins(const KTMargins& m)
{
    x += m.left;
    y += m.top;
    dx -= m.left + m.right;
    dy -= m.top + m.bottom;
    return *this;
}

CKTRect& CKTRect::ShrinkTo(int w, int h)
{
    if (w < dx) {
        x += dx / 2 - w / 2;
        dx = w;
    }
    if (h < dy) {
        y += dy / 2 - h / 2;
        dy = h;
    }
    return *this;
}

CKTRect& CKTRect::GrowTo(int w, int h)
{
    if (dx < w) {
        x += dx / 2 - w / 2;
        dx = w;
    }
    if (dy < h) {
        y += dy / 2 - h / 2;
        dy = h;
    }
    return *this;
}

CKTRect& CKTRect::CenterIn(const CKTRect& r)
{
    x = r.x + r.dx / 2 - dx / 2;
    y = r.y + r.dy / 2 - dy / 2;
    return *this;
}

CKTRect& CKTRect::CenterAt(int cx, int cy)
{
    x = cx - dx / 2;
    y = cy - dy / 2;
    return *this;
}

CKTRect& CKTRect::Mirror(bool flipX, bool flipY, int totalW, int totalH)
{
    if (flipX)
        x = totalW - dx - x;
    if (flipY)
        y = totalH - dy - y;
    return *this;
}

CKTRect* CKTRect::NewCutLeft(int w, int gap)
{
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
    return x <= px && px <= x + dx - 1 && y <= py && py <= y + dy - 1;
}

bool CKTRect::Intersects(const CKTRect& r) const
{
    return x <= r.x + r.dx - 1 && r.x <= x + dx - 1 && y <= r.y + r.dy - 1 && r.y <= y + dy - 1;
}

bool CKTRect::IsInside(const CKTRect& outer) const
{
    int outerRight = outer.x + outer.dx - 1;
    int outerBottom = outer.y + outer.dy - 1;
    int right = x + dx - 1;
    int bottom = y + dy - 1;
    return outer.x <= x && x <= outerRight && outer.x <= right && right <= outerRight &&
           outer.y <= y && y <= outerBottom && outer.y <= bottom && bottom <= outerBottom;
}

bool CKTRect::InsideX(const CKTRect& r) const
{
    return r.x <= x && x + dx - 1 <= r.x + r.dx - 1;
}

bool CKTRect::InsideY(const CKTRect& r) const
{
    return r.y <= y && y + dy - 1 <= r.y + r.dy - 1;
}

int CKTRect::MergeAdjacent(const CKTRect& r)
{
    if (y == r.y && dy == r.dy) {
        int l1 = x, r1 = x + dx - 1, l2 = r.x, r2 = r.x + r.dx - 1;
        if ((r1 >= l2 - 1 && l1 < r2) || (l2 < r1 && r2 + 1 >= l1)) {
            x = std::min(l1, l2);
            dx = std::max(r1, r2) - x + 1;
            return 1;
        }
    }
    if (x == r.x && dx == r.dx) {
        // The same test as across x, so that rows overlapping by one line join too.
        int t1 = y, b1 = y + dy - 1, t2 = r.y, b2 = r.y + r.dy - 1;
        if ((b1 >= t2 - 1 && t1 < b2) || (t2 < b1 && b2 + 1 >= t1)) {
            y = std::min(t1, t2);
            dy = std::max(b1, b2) - y + 1;
            return 1;
        }
    }
    return 0;
}

void CKTRect::GetCorners(int64_t* topLeft, int64_t* bottomRightExclusive) const
{
    if (topLeft)
        *topLeft = PackPoint(x, y);
    if (bottomRightExclusive)
        *bottomRightExclusive = PackPoint(x + dx, y + dy);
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
    CKTRect r(src.x, src.y, w - gap, src.dy);
    src.x += w;
    src.dx -= w;
    return r;
}

CKTRect CKTRect::CutRight(CKTRect& src, int w, int gap)
{
    CKTRect r(src.x + src.dx - w + gap, src.y, w - gap, src.dy);
    src.dx -= w;
    return r;
}

CKTRect CKTRect::CutTop(CKTRect& src, int h, int gap)
{
    CKTRect r(src.x, src.y, src.dx, h - gap);
    src.y += h;
    src.dy -= h;
    return r;
}

CKTRect CKTRect::CutBottom(CKTRect& src, int h, int gap)
{
    CKTRect r(src.x, src.y + src.dy - h + gap, src.dx, h - gap);
    src.dy -= h;
    return r;
}

CKTRect CKTRect::ColumnCell(const CKTRect& src, int col, int cols, int gap)
{
    if (cols <= 0) {
        KT_ASSERT_FAILED();
        return CKTRect(src.x, src.y, 0, src.dy);
    }
    double c = static_cast<double>(gap + src.dx) / cols;
    return CKTRect(src.x + static_cast<int>(col * c + 0.5), src.y, static_cast<int>(c - gap), src.dy);
}

CKTRect CKTRect::RowCell(const CKTRect& src, int row, int rows, int gap)
{
    if (rows <= 0) {
        KT_ASSERT_FAILED();
        return CKTRect(src.x, src.y, src.dx, 0);
    }
    double c = static_cast<double>(gap + src.dy) / rows;
    return CKTRect(src.x, src.y + static_cast<int>(row * c + 0.5), src.dx, static_cast<int>(c - gap));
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
    int64_t wanted = static_cast<int64_t>(aw) * 100 / ah;
    int64_t have = static_cast<int64_t>(src.dx) * 100 / src.dy;
    if (wanted < have) {
        int w = static_cast<int>(static_cast<int64_t>(aw) * src.dy / ah);
        if (w < src.dx) {
            r.x += src.dx / 2 - w / 2;
            r.dx = w;
        }
    } else {
        int h = static_cast<int>(static_cast<int64_t>(ah) * src.dx / aw);
        if (h < src.dy) {
            r.y += src.dy / 2 - h / 2;
            r.dy = h;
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
    r.x = src.x + src.dx / 2 - w / 2;
    int f = static_cast<int>(static_cast<double>(w) * src.dy / src.dx);
    r.dy = w <= src.dx ? std::min(f, src.dy) : std::max(f, src.dy);
    r.y = src.y + src.dy / 2 - r.dy / 2;
    return r;
}

CKTRect CKTRect::FitHeightAspect(const CKTRect& src, int h)
{
    // The width fit with the roles of x and y exchanged.
    CKTRect t = FitWidthAspect(CKTRect(src.y, src.x, src.dy, src.dx), h);
    return CKTRect(t.y, t.x, t.dy, t.dx);
}

CKTRect CKTRect::LeftPart(const CKTRect& src, int w)
{
    return CKTRect(src.x, src.y, std::max(0, std::min(w, src.dx)), src.dy);
}

CKTRect CKTRect::RightPart(const CKTRect& src, int w)
{
    int a = std::max(0, std::min(w, src.dx));
    return CKTRect(src.x + src.dx - a, src.y, a, src.dy);
}

CKTRect CKTRect::TopPart(const CKTRect& src, int h)
{
    return CKTRect(src.x, src.y, src.dx, std::min(src.dy, std::max(h, 0)));
}

CKTRect CKTRect::BottomPart(const CKTRect& src, int h)
{
    int a = std::min(src.dy, std::max(h, 0));
    return CKTRect(src.x, src.y + src.dy - a, src.dx, a);
}

CKTRect CKTRect::PercentPart(const CKTRect& src, int, int percent, int limit, int offset, int gap)
{
    CKTRect r = src;
    if (0 < percent && percent < 99 - limit) {
        r.x = src.x + offset;
        r.dx = static_cast<int>(static_cast<float>(src.dx + gap) * static_cast<float>(percent) / 100.0f) - gap;
    }
    return r;
}

CKTRect CKTRect::Deflated(const CKTRect& src, int ax, int ay)
{
    CKTRect r = src;
    r.Deflate(ax, ay);
    return r;
}
