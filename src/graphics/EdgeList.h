// Horizontal span lists and point lists: rounded and bevelled shapes are rasterised as
// spans, corner outlines as points.
#pragma once

#include <algorithm>
#include <cstdint>

#include "foundation/KTRect.h"

class CKTDibDC;

// Horizontal spans (x, y, length); span i covers x[i] .. x[i] + length[i] - 1 of row y[i].
// Spans keep the order they were added in; several may share a row or overlap.
class CEdgeList {
public:
    explicit CEdgeList(int modeFlag = 0, int capacity = 0);
    CEdgeList(const CEdgeList& other);
    CEdgeList& operator=(const CEdgeList& other);
    virtual ~CEdgeList();

    void AddSpan(int x, int y, int length);
    CKTRect GetBounds() const;
    int FindRow(int y) const;
    void Offset(int dx, int dy);
    int Contains(int x, int y) const;
    void RemoveAll() { m_count = 0; }

    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }
    int GetMode() const { return m_mode; }
    int GetX(int i) const { return m_x[i]; }
    int GetY(int i) const { return m_y[i]; }
    int GetLength(int i) const { return m_len[i]; }
    void SetSpan(int i, int x, int y, int length)
    {
        m_x[i] = x;
        m_y[i] = y;
        m_len[i] = length;
    }
    // Reverses the order of the spans (the vertical mirror keeps rows in order).
    void Reverse();

private:
    void Grow();

    int m_mode = 0;
    int* m_x = nullptr;
    int* m_y = nullptr;
    int* m_len = nullptr;
    int m_count = 0;
    int m_capacity = 0;
};

// Calls fn(row, first, last) for the part of every span, moved by (ox, oy), that lies
// inside clip; spans wholly outside are passed over.
template <typename Fn>
void ForEachClippedSpan(const CEdgeList& spans, int64_t ox, int64_t oy, const CKTRect& clip, Fn fn)
{
    for (int i = 0; i < spans.GetCount(); ++i) {
        const int64_t row = spans.GetY(i) + oy;
        if (row < clip.y || row >= int64_t(clip.y) + clip.dy)
            continue;
        const int64_t first = std::max<int64_t>(spans.GetX(i) + ox, clip.x);
        const int64_t last =
            std::min<int64_t>(spans.GetX(i) + ox + spans.GetLength(i) - 1, int64_t(clip.x) + clip.dx - 1);
        if (last >= first)
            fn(static_cast<int>(row), first, last);
    }
}

// Points of a quarter-circle outline (or any polyline).
class CPointList {
public:
    CPointList() = default;
    CPointList(const CPointList&) = delete;
    CPointList& operator=(const CPointList&) = delete;
    virtual ~CPointList();

    void Clear();
    int GetCount() const { return m_count; }
    void Add(int x, int y);
    void InsertSorted(int x, int y);
    void InsertAt(int i, int x, int y);
    int GetX(int i) const;
    int GetY(int i) const;
    void SetX(int i, int v);
    void SetY(int i, int v);
    void Remove(int i);
    void RemoveLast();
    void RemoveDuplicates();
    int LookupX(int y) const;

private:
    void Grow();

    int* m_x = nullptr;
    int* m_y = nullptr;
    int m_count = 0;
    int m_capacity = 0;
};

// Span builders of rounded shapes. Types 0..3 are the four corners (0 top-right, 1
// bottom-right, 2 bottom-left, 3 top-left); 4..7 the same corners filled as the outside
// of a bar end.
void BuildCornerSpans(CEdgeList& list, int type, int r, int s, int style, int filled);
void BuildRoundedEndSpans(CEdgeList& list, int type, int r, int w, int h, int style);
void BuildRoundFrameSpans(CEdgeList& list, int w, int h, int t, int r, int type);
void BuildRoundRectSpans(CEdgeList& list, int w, int h, int inset, int r, int type, int pullIn);
void MirrorSpans(CEdgeList& list, int w, int h, int flipX, int flipY);
void BuildTwoRadiusSpans(CEdgeList& list, int w, int h, int r1, int r2, int type, int extraWidth);

// Span extraction from a 32-bit bitmap (byte 0 of each pixel decides); the caller owns
// the returned list.
CEdgeList* SpansWhereNonZero(const CKTDibDC& dib);
CEdgeList* SpansWhereNotFull(const CKTDibDC& dib);
CEdgeList* SpansWhereZero(const CKTDibDC& dib);
CEdgeList* RowSpansNonZero(const CKTDibDC& dib);
CEdgeList* RowSpansNotFull(const CKTDibDC& dib);

// Signed rectangle: a negative extent runs from x (or y) towards smaller values.
struct SignedRect {
    int32_t x, y, dx, dy;
};
void MirrorSignedRect(SignedRect& r, int mirrorX, int ax, int reverseX, int mirrorY, int ay, int reverseY);
void MirrorSignedRects(SignedRect* rects, int count, int mirrorX, int ax, int reverseX, int mirrorY, int ay,
                       int reverseY);
