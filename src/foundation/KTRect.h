// Integer rectangles: x, y, width dx, height dy, with inclusive pixel ranges
// (the right edge is x + dx - 1). A rectangle with dx <= 0 or dy <= 0 covers no pixel.
#pragma once

#include <cstdint>

struct KTMargins {
    int left, right, top, bottom;
};

// A point packed into one value: x in the low 32 bits, y in the high 32 bits (both signed).
inline int64_t PackPoint(int px, int py)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(py)) << 32) |
                                static_cast<uint32_t>(px));
}
inline int PointX(int64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p))); }
inline int PointY(int64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32)); }

// A plain value of 16 bytes; the two subclasses below only add constructors.
class CKTRect {
public:
    int x = 0, y = 0, dx = 0, dy = 0;

    CKTRect() = default;
    CKTRect(int x_, int y_, int dx_, int dy_) : x(x_), y(y_), dx(dx_), dy(dy_) {}

    bool operator==(const CKTRect& r) const { return x == r.x && y == r.y && dx == r.dx && dy == r.dy; }
    bool operator!=(const CKTRect& r) const { return !(*this == r); }

    int IsEmpty() const { return dx <= 0 || dy <= 0; }
    // Inclusive edges, computed in 64 bits so that extreme values do not overflow.
    int64_t GetRight() const { return static_cast<int64_t>(x) + dx - 1; }
    int64_t GetBottom() const { return static_cast<int64_t>(y) + dy - 1; }

    // In place.
    CKTRect& Offset(int ox, int oy);
    CKTRect& Deflate(int ax, int ay);
    CKTRect& Inflate(int ax, int ay);
    CKTRect& DeflateMargins(const KTMargins& m);
    CKTRect& ShrinkTo(int w, int h);
    CKTRect& GrowTo(int w, int h);
    CKTRect& CenterIn(const CKTRect& r);
    CKTRect& CenterAt(int cx, int cy);
    CKTRect& Mirror(bool flipX, bool flipY, int totalW, int totalH);
    // Heap forms of the cuts; the caller owns the result; null when w < 1.
    CKTRect* NewCutLeft(int w, int gap);
    CKTRect* NewCutRight(int w, int gap);
    CKTRect* NewCutTop(int h, int gap);
    CKTRect* NewCutBottom(int h, int gap);

    // Tests.
    bool Contains(int64_t packedPoint) const;
    bool Contains(int px, int py) const;
    bool Intersects(const CKTRect& r) const;
    bool IsInside(const CKTRect& outer) const;
    bool ContainsX(int px) const;
    bool ContainsY(int py) const;
    bool SameRow(const CKTRect& r) const { return y == r.y && dy == r.dy; }
    bool SameColumn(const CKTRect& r) const { return x == r.x && dx == r.dx; }
    bool InsideX(const CKTRect& r) const;
    bool InsideY(const CKTRect& r) const;
    int MergeAdjacent(const CKTRect& r);
    void GetCorners(int64_t* topLeft, int64_t* bottomRightExclusive) const;

    // Builders.
    static CKTRect Intersection(const CKTRect& a, const CKTRect& b);
    static CKTRect Interpolate(const CKTRect& a, const CKTRect& b, int t);  // t in 1/1000
    static CKTRect CutLeft(CKTRect& src, int w, int gap);
    static CKTRect CutRight(CKTRect& src, int w, int gap);
    static CKTRect CutTop(CKTRect& src, int h, int gap);
    static CKTRect CutBottom(CKTRect& src, int h, int gap);
    static CKTRect ColumnCell(const CKTRect& src, int col, int cols, int gap);
    static CKTRect RowCell(const CKTRect& src, int row, int rows, int gap);
    static CKTRect GridCell(const CKTRect& src, int row, int col, int rows, int cols, int gap);
    static CKTRect FitAspect(const CKTRect& src, int aw, int ah);
    static CKTRect FitWidthAspect(const CKTRect& src, int w);
    static CKTRect FitHeightAspect(const CKTRect& src, int h);
    static CKTRect LeftPart(const CKTRect& src, int w);
    static CKTRect RightPart(const CKTRect& src, int w);
    static CKTRect TopPart(const CKTRect& src, int h);
    static CKTRect BottomPart(const CKTRect& src, int h);
    static CKTRect PercentPart(const CKTRect& src, int ignored, int percent, int limit, int offset, int gap);
    static CKTRect Deflated(const CKTRect& src, int ax, int ay);
};

// Built from origin and size.
class CDXYRect final : public CKTRect {
public:
    CDXYRect(int x_, int y_, int dx_, int dy_) : CKTRect(x_, y_, dx_, dy_) {}
};

// Built from inclusive corners.
class CX12Rect final : public CKTRect {
public:
    CX12Rect(int x1, int y1, int x2, int y2) : CKTRect(x1, y1, x2 - x1 + 1, y2 - y1 + 1) {}
};
