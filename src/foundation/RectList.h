// A bounded set of areas as rectangles (dirty areas of a bitmap), and the clip stack
// handed down the surface tree while a frame is drawn or a pointer event is routed.
#pragma once

#include "foundation/KTRect.h"

// Up to 256 non-empty rectangles in four parallel arrays. Operations that would pass
// 256 entries drop the rectangle or piece instead; nothing grows.
class CRectList {
public:
    static constexpr int kMax = 256;

    CRectList();
    virtual ~CRectList();

    void AddRect(CKTRect* r);            // merging add; may change *r
    void Subtract(const CKTRect* r);     // removes r's area from every entry
    void MergeAll();                     // joins touching neighbours of a row or column
    void Append(const CKTRect* r);       // appends a non-empty r while room remains
    CKTRect GetAt(int i) const;          // (0, 0, 0, 0) for a bad index (reported)
    void RemoveAll() { count = 0; }
    void RemoveAt(int i);
    void SubtractFrom(CRectList& other) const;
    void AppendList(const CRectList& other);
    void CopyFrom(const CRectList& other);
    static CRectList* Clone(const CRectList& other);
    void AddXYWH(int x, int y, int dx, int dy);
    void Offset(int ox, int oy);
    void Sort(int byX, int byY);  // < 0 ascending, > 0 descending, 0 not by that axis
    unsigned TotalArea() const;
    CKTRect GetBounds() const;
    int GetCount() const { return count; }

    int EntryContains(int i, const CKTRect& r) const;
    int EntryInside(int i, const CKTRect& r) const;
    int EntryIntersects(int i, const CKTRect& r) const;
    int EntryContainsX(int i, int px) const;
    int EntryContainsY(int i, int py) const;
    int EntryInsideX(int i, const CKTRect& r) const;
    int EntryInsideY(int i, const CKTRect& r) const;
    int MergeEntry(int i, const CKTRect& r);
    void SplitTop(int i, int h);
    void SplitBottom(int i, int h);
    void SplitLeft(int i, int w);
    void SplitRight(int i, int w);
    void JoinX(int i, int j);
    void JoinY(int i, int j);

    int x[kMax];
    int y[kMax];
    int dx[kMax];
    int dy[kMax];
    int count;

private:
    int Right(int i) const { return x[i] + dx[i] - 1; }
    int Bottom(int i) const { return y[i] + dy[i] - 1; }
    void Set(int i, const CKTRect& r);
    void PushRaw(int px, int py, int pdx, int pdy);
    void RemoveCoveredAfter(int i, const CKTRect& r);
    void Swap(int i, int j);
};

// The clip rectangles of one frame or one routed pointer event, on the caller's stack.
struct ClipStack {
    static constexpr int kMax = 256;

    ClipStack() : count(0), originX(0), originY(0), offsetCount(0) {}

    void Reset(const CKTRect& r);
    void Push(const CKTRect& r);           // pushes the intersection with the top
    void PushIfVisible(const CKTRect& r);  // pushes r itself when it overlaps the top in x or y
    CKTRect Top() const;
    void Pop();                            // the base level is never popped
    void SetOrigin(int ox, int oy)
    {
        originX = ox;
        originY = oy;
    }
    void PushOffset(int ox, int oy);
    void PopOffset();
    int GetCount() const { return count; }

    CKTRect clip[kMax];
    int count;
    int originX, originY;
    CKTRect offsets[kMax];
    int offsetCount;
};
