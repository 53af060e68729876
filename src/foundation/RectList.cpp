/*
 * Keeps an area as a bounded list of rectangles in parallel arrays, and a stack of nested clip
 * rectangles. AddRect cuts the new rectangle out of the existing entries through Subtract, then
 * merges or appends it, while Append and AppendList store rectangles as given, so entries can
 * overlap. Subtract breaks entries into strips with the Split methods, which put new pieces at the
 * end so that existing indices stay valid. RemoveAt closes gaps and shifts later entries down,
 * which the loops calling it must allow for. ClipStack works from a base clip set by Reset, and
 * Pop does not remove the last entry.
 */
#include "foundation/RectList.h"

#include "foundation/Debug.h"

namespace {
inline bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }
inline int Min(int a, int b) { return a < b ? a : b; }
inline int Max(int a, int b) { return a > b ? a : b; }
inline int Abs(int a) { return a < 0 ? -a : a; }
// Edges are inclusive, the last covered column or row: x = 10 with dx = 5 ends at 14. Comparisons
// and the + 1 corrections below depend on this.
inline int RightOf(const CKTRect& r) { return r.x + r.dx - 1; }
inline int BottomOf(const CKTRect& r) { return r.y + r.dy - 1; }
}  // namespace

CRectList::CRectList() : count(0) {}

CRectList::~CRectList() = default;

void CRectList::Set(int i, const CKTRect& r)
{
    x[i] = r.x;
    y[i] = r.y;
    dx[i] = r.dx;
    dy[i] = r.dy;
}

// Stores even empty extents, so callers check those first. A full list ignores the call without
// any signal.
void CRectList::PushRaw(int px, int py, int pdx, int pdy)
{
    if (count >= kMax)
        return;
    x[count] = px;
    y[count] = py;
    dx[count] = pdx;
    dy[count] = pdy;
    ++count;
}

// Equal rectangles count as contained here and as inside in EntryInside, so the order of the two
// tests decides which case a duplicate takes.
int CRectList::EntryContains(int i, const CKTRect& r) const
{
    return x[i] <= r.x && RightOf(r) <= Right(i) && y[i] <= r.y && BottomOf(r) <= Bottom(i);
}

int CRectList::EntryInside(int i, const CKTRect& r) const
{
    return r.x <= x[i] && Right(i) <= RightOf(r) && r.y <= y[i] && Bottom(i) <= BottomOf(r);
}

// Rectangles that merely touch do not intersect: an entry over columns 0..9 and r starting at 10
// fail the test r.x <= Right(i).
int CRectList::EntryIntersects(int i, const CKTRect& r) const
{
    return x[i] <= RightOf(r) && r.x <= Right(i) && y[i] <= BottomOf(r) && r.y <= Bottom(i);
}

int CRectList::EntryContainsX(int i, int px) const { return InRange(px, x[i], Right(i)); }
int CRectList::EntryContainsY(int i, int py) const { return InRange(py, y[i], Bottom(i)); }
int CRectList::EntryInsideX(int i, const CKTRect& r) const { return r.x <= x[i] && Right(i) <= RightOf(r); }
int CRectList::EntryInsideY(int i, const CKTRect& r) const { return r.y <= y[i] && Bottom(i) <= BottomOf(r); }

void CRectList::Append(const CKTRect* r)
{
    if (r && r->dx >= 1 && r->dy >= 1 && count < kMax)
        PushRaw(r->x, r->y, r->dx, r->dy);
}

void CRectList::AddXYWH(int px, int py, int pdx, int pdy)
{
    CKTRect r(px, py, pdx, pdy);
    Append(&r);
}

CKTRect CRectList::GetAt(int i) const
{
    if (i < 0 || i >= count) {
        KT_ASSERT_FAILED();
        return CKTRect();
    }
    return CKTRect(x[i], y[i], dx[i], dy[i]);
}

// Keeps the order of the remaining entries. The next entry now sits at index i, so a loop that
// removes must look at i again before moving on.
void CRectList::RemoveAt(int i)
{
    if (i < 0 || i >= count) {
        KT_ASSERT_FAILED();
        return;
    }
    for (int k = i + 1; k < count; ++k) {
        x[k - 1] = x[k];
        y[k - 1] = y[k];
        dx[k - 1] = dx[k];
        dy[k - 1] = dy[k];
    }
    --count;
}

// Checks only entries after i; the caller has just put r, or a union containing it, into entry i.
void CRectList::RemoveCoveredAfter(int i, const CKTRect& r)
{
    for (int j = i + 1; j < count;) {
        if (EntryInside(j, r))
            RemoveAt(j);
        else
            ++j;
    }
}

// Joins r into entry i only if they share a full side span and touch or overlap along the other
// axis, so the union is itself a rectangle. For example, columns 0..9 and 10..19 in equal rows
// pass since 9 >= 10 - 1, giving dx = 19 - 0 + 1 = 20. Returns 0 with the entry unchanged
// otherwise.
int CRectList::MergeEntry(int i, const CKTRect& r)
{
    if (y[i] == r.y && dy[i] == r.dy) {
        int l1 = x[i], r1 = Right(i), l2 = r.x, r2 = RightOf(r);
        if ((r1 >= l2 - 1 && l1 < r2) || (l2 < r1 && r2 + 1 >= l1)) {
            x[i] = Min(l1, l2);
            dx[i] = Max(r1, r2) - x[i] + 1;
            return 1;
        }
    }
    if (x[i] == r.x && dx[i] == r.dx) {
        int t1 = y[i], b1 = Bottom(i), t2 = r.y, b2 = BottomOf(r);
        if ((b1 >= t2 - 1 && t1 < b2) || (t2 < b1 && b2 + 1 >= t1)) {
            y[i] = Min(t1, t2);
            dy[i] = Max(b1, b2) - y[i] + 1;
            return 1;
        }
    }
    return 0;
}

// Adds r's area without counting pixels twice where it meets existing entries. The caller's
// rectangle is working storage: the trims below write through the pointer. Empty rectangles are
// ignored, and a rectangle that finds no entry to merge with reaches the Append at the end.
void CRectList::AddRect(CKTRect* r)
{
    if (!r || r->dx <= 0 || r->dy <= 0)
        return;
    bool cutOut = false;
    for (int i = 0; i < count; ++i) {
        if (EntryContains(i, *r))
            return;
        // Entry i is reused for the larger r, so no extra slot is needed; later entries that r
        // also covers are then dropped.
        if (EntryInside(i, *r)) {
            Set(i, *r);
            RemoveCoveredAfter(i, *r);
            return;
        }
        // Once r is cut out of every entry, nothing meets it any more (r only shrinks
        // below), so a second subtraction would change nothing.
        if (!cutOut) {
            Subtract(r);
            cutOut = true;
        }
        if (i >= count)
            break;  // the subtraction removed this entry and everything after it
        if (MergeEntry(i, *r)) {
            RemoveCoveredAfter(i, *r);
            return;
        }
        // Trims between r and entry i, each on the values the one before left.
        // Left edge
        if (EntryContainsX(i, r->x) && y[i] <= r->y && BottomOf(*r) <= Bottom(i)) {
            int nx = Right(i) + 1;
            r->dx -= nx - r->x;
            r->x = nx;
        } else if (InRange(x[i], r->x, RightOf(*r)) && EntryInsideY(i, *r)) {
            int nx = RightOf(*r) + 1;
            dx[i] -= nx - x[i];
            x[i] = nx;
        }
        // Right edge
        if (EntryContainsX(i, RightOf(*r)) && y[i] <= r->y && BottomOf(*r) <= Bottom(i)) {
            r->dx = x[i] - r->x;
        } else if (InRange(Right(i), r->x, RightOf(*r)) && EntryInsideY(i, *r)) {
            dx[i] = r->x - x[i];
        }
        // Top edge
        if (EntryContainsY(i, r->y) && x[i] <= r->x && RightOf(*r) <= Right(i)) {
            int ny = Bottom(i) + 1;
            r->dy -= ny - r->y;
            r->y = ny;
        } else if (InRange(y[i], r->y, BottomOf(*r)) && EntryInsideX(i, *r)) {
            int ny = BottomOf(*r) + 1;
            dy[i] -= ny - y[i];
            y[i] = ny;
        }
        // Bottom edge
        if (EntryContainsY(i, BottomOf(*r)) && x[i] <= r->x && RightOf(*r) <= Right(i)) {
            r->dy = y[i] - r->y;
        } else if (InRange(Bottom(i), r->y, BottomOf(*r)) && EntryInsideX(i, *r)) {
            dy[i] = r->y - y[i];
        }
        // Removal moves the next entry into slot i, so i steps back and the loop's ++i lands on
        // it.
        if (dx[i] < 1 || dy[i] < 1) {
            RemoveAt(i);
            --i;
        }
        if (r->dx < 1 || r->dy < 1)
            return;  // nothing of r is left to add
    }
    Append(r);
}

// Cuts the top h rows off entry i and appends them as an entry of their own. Heights below 1 do
// nothing, so callers can pass a difference without checking its sign. Asking for the full height
// or more leaves entry i with dy = 0, which the caller has to remove. With y = 0, dy = 10, h = 3,
// the new piece is rows 0..2 and entry i keeps 3..9.
void CRectList::SplitTop(int i, int h)
{
    if (h < 1 || i < 0 || i >= count)
        return;
    if (h > dy[i])
        h = dy[i];
    if (dx[i] >= 1)
        PushRaw(x[i], y[i], dx[i], h);
    y[i] += h;
    dy[i] -= h;
}

void CRectList::SplitBottom(int i, int h)
{
    if (h < 1 || i < 0 || i >= count)
        return;
    if (h > dy[i])
        h = dy[i];
    // The piece's position uses the old dy, so the push has to come before the height is reduced.
    if (dx[i] >= 1)
        PushRaw(x[i], y[i] + dy[i] - h, dx[i], h);
    dy[i] -= h;
}

void CRectList::SplitLeft(int i, int w)
{
    if (w < 1 || i < 0 || i >= count)
        return;
    if (w > dx[i])
        w = dx[i];
    if (dy[i] >= 1)
        PushRaw(x[i], y[i], w, dy[i]);
    x[i] += w;
    dx[i] -= w;
}

void CRectList::SplitRight(int i, int w)
{
    if (w < 1 || i < 0 || i >= count)
        return;
    if (w > dx[i])
        w = dx[i];
    if (dy[i] >= 1)
        PushRaw(x[i] + dx[i] - w, y[i], w, dy[i]);
    dx[i] -= w;
}

// Removes r's pixels from every entry, cutting those that r meets partly into rectangles around
// it. Pieces go to the end of the list and lie outside r, so they need no further cutting.
void CRectList::Subtract(const CKTRect* rp)
{
    if (!rp || rp->dx < 1 || rp->dy < 1 || count == 0)
        return;
    const CKTRect r = *rp;
    const int rl = r.x, rr = RightOf(r), rt = r.y, rb = BottomOf(r);

    // First pass: drop covered entries; the first entry that covers r is cut around it.
    for (int i = 0; i < count;) {
        if (EntryInside(i, r)) {
            RemoveAt(i);
            continue;
        }
        if (EntryContains(i, r)) {
            // Measured before any split, because SplitTop moves y[i]. For a 10x10 entry at 0,0 and
            // r = (3,3,4,4) all three are 3: strips of 10x3, 10x3 and 3x4 are appended, and entry
            // i shrinks to the 3x4 part left of r. Their areas sum to 84, which is 100 - 16.
            const int above = rt - y[i], below = Bottom(i) - rb, rightCols = Right(i) - rr;
            SplitTop(i, above);
            SplitBottom(i, below);
            SplitRight(i, rightCols);
            dx[i] = rl - x[i];
            if (dx[i] < 1)
                RemoveAt(i);
            // Without overlapping entries nothing else meets r now. Entries may overlap
            // (direct appends, replacement by AddRect), so the others are still cut below.
            break;
        }
        ++i;
    }

    // Second pass: each entry present at the start, exactly once.
    int end = count;
    // Pieces pushed during this pass land at or beyond end and are not visited.
    for (int i = 0; i < end;) {
        if (!EntryIntersects(i, r)) {
            ++i;
            continue;
        }
        // The entry's original edges; the splits below change the arrays while later steps still
        // need these values.
        const int L = x[i], R = Right(i), T = y[i], B = Bottom(i);
        const bool spansW = rl <= L && rr >= R;
        const bool spansH = rt <= T && rb >= B;
        if (EntryContains(i, r)) {
            // only with overlapping entries: a second entry around r
            SplitTop(i, rt - T);
            SplitBottom(i, B - rb);
            SplitRight(i, R - rr);
            dx[i] = rl - L;
        } else if (!spansW && spansH) {
            // r spans the full height, so what remains is a left part, a right part or both. With
            // both, the right one becomes a new entry and entry i keeps the left.
            const bool left = rl > L, right = R > rr;
            if (left && right) {
                if (dy[i] >= 1)
                    PushRaw(rr + 1, T, R - rr, dy[i]);
                dx[i] = rl - L;
            } else if (right) {
                x[i] = rr + 1;
                dx[i] = R - rr;
            } else {
                dx[i] = rl - L;
            }
        } else if (!spansW && (InRange(L, rl, rr) || InRange(R, rl, rr))) {
            // r covers one side of the entry but not its full height. Rows above and below r are
            // split off at full width, then the middle band keeps the columns r leaves. Entry 0..9
            // by 0..9 with r at 5..14 by 5..14 gives a 10x5 top strip and a 5x5 remainder.
            SplitTop(i, rt - T);
            SplitBottom(i, B - rb);
            if (R > rr) {
                x[i] = rr + 1;
                dx[i] = R - rr;
            } else {
                dx[i] = rl - L;
            }
        } else if (!spansW && L < rl && R > rr && (InRange(T, rt, rb) || InRange(B, rt, rb))) {
            // r bites into the top or bottom between the entry's sides. Both side columns are
            // split off at full height, and the middle keeps the rows below r or, failing that,
            // above it.
            SplitLeft(i, rl - L);
            SplitRight(i, R - rr);
            if (B > rb) {
                y[i] = rb + 1;
                dy[i] = B - rb;
            } else {
                dy[i] = rt - T;
            }
        } else if (spansW) {
            const bool above = rt > T, below = B > rb;
            if (above && below) {
                if (dx[i] >= 1)
                    PushRaw(L, rb + 1, dx[i], B - rb);
                dy[i] = rt - T;
            } else if (below) {
                y[i] = rb + 1;
                dy[i] = B - rb;
            } else if (above) {
                dy[i] = rt - T;
            } else {
                // r covers the whole entry, possible when the first pass stopped before reaching
                // it; zero height gets it removed below.
                dy[i] = 0;
            }
        }
        if (dx[i] < 1 || dy[i] < 1) {
            RemoveAt(i);
            // The removal shifts everything down, so end must shrink too to keep marking the last
            // entry that was there at the start.
            --end;
            continue;
        }
        ++i;
    }
}

// Replaces entry i with the bounding span of both and drops j. Needs i < j, or the removal would
// shift entry i, and equal rows in both, or the result would cover extra pixels.
void CRectList::JoinX(int i, int j)
{
    int nx = Min(x[i], x[j]);
    dx[i] = Max(x[i] + dx[i], x[j] + dx[j]) - nx;
    x[i] = nx;
    RemoveAt(j);
}

void CRectList::JoinY(int i, int j)
{
    int ny = Min(y[i], y[j]);
    dy[i] = Max(y[i] + dy[i], y[j] + dy[j]) - ny;
    y[i] = ny;
    RemoveAt(j);
}

// Joins entries that share a row or column span and whose facing edges are at most one apart:
// adjacent, or overlapping by one or two pixels. A span ending at 9 and one starting at 10 differ
// by 1 and join.
void CRectList::MergeAll()
{
    int i = 0;
    while (i < count) {
        bool joined = false;
        for (int j = i + 1; j < count; ++j) {
            // compare with entry i as it is now: a join along one axis changes the other,
            // and joining by a stale copy would cover pixels no entry covered
            const int cx = x[i], cy = y[i], cdx = dx[i], cdy = dy[i];
            if (y[j] == cy && dy[j] == cdy &&
                (Abs(cx - (x[j] + dx[j] - 1)) <= 1 || Abs((cx + cdx - 1) - x[j]) <= 1)) {
                JoinX(i, j);
                joined = true;
            } else if (x[j] == cx && dx[j] == cdx &&
                       (Abs(cy - (y[j] + dy[j] - 1)) <= 1 || Abs((cy + cdy - 1) - y[j]) <= 1)) {
                JoinY(i, j);
                joined = true;
            }
        }
        // A join moves the next entry into slot j, which the loop then skips, and the grown entry
        // may fit ones already passed. Entry i is therefore swept again until nothing joins; each
        // join shortens the list, so this ends.
        if (!joined)
            ++i;
    }
}

// other should be a different list, since cutting moves the entries this loop is walking.
void CRectList::SubtractFrom(CRectList& other) const
{
    for (int i = 0; i < count; ++i) {
        CKTRect r(x[i], y[i], dx[i], dy[i]);
        other.Subtract(&r);
    }
}

void CRectList::AppendList(const CRectList& other)
{
    const int n = other.count;  // other may be this list
    for (int i = 0; i < n && count < kMax; ++i) {
        CKTRect r(other.x[i], other.y[i], other.dx[i], other.dy[i]);
        Append(&r);
    }
}

void CRectList::CopyFrom(const CRectList& other)
{
    // Without this test, copying a list to itself would empty it through count = 0.
    if (&other == this)
        return;
    count = 0;
    AppendList(other);
}

// The caller owns the new list and must delete it.
CRectList* CRectList::Clone(const CRectList& other)
{
    CRectList* list = new CRectList;
    list->AppendList(other);
    return list;
}

void CRectList::Offset(int ox, int oy)
{
    for (int i = 0; i < count; ++i) {
        x[i] += ox;
        y[i] += oy;
    }
}

void CRectList::Swap(int i, int j)
{
    int t;
    t = x[i]; x[i] = x[j]; x[j] = t;
    t = y[i]; y[i] = y[j]; y[j] = t;
    t = dx[i]; dx[i] = dx[j]; dx[j] = t;
    t = dy[i]; dy[i] = dy[j]; dy[j] = t;
}

// A negative argument sorts ascending, a positive one descending, and 0 skips that axis. The y
// pass runs second and swaps only on strict inequality, so equal y values keep their x order: y is
// the main key and x breaks ties.
void CRectList::Sort(int byX, int byY)
{
    for (int pass = 0; pass < 2; ++pass) {
        const int dir = pass == 0 ? byX : byY;
        if (dir == 0)
            continue;
        const int* key = pass == 0 ? x : y;
        bool swapped = true;
        while (swapped) {
            swapped = false;
            for (int i = 0; i + 1 < count; ++i) {
                bool out = dir < 0 ? key[i] > key[i + 1] : key[i] < key[i + 1];
                if (out) {
                    Swap(i, i + 1);
                    swapped = true;
                }
            }
        }
    }
}

// Overlapping entries count twice, and the unsigned sum wraps if it exceeds its range.
unsigned CRectList::TotalArea() const
{
    unsigned total = 0;
    for (int i = 0; i < count; ++i)
        total += static_cast<unsigned>(dx[i]) * static_cast<unsigned>(dy[i]);
    return total;
}

CKTRect CRectList::GetBounds() const
{
    if (count == 0)
        return CKTRect();
    // Here the maxima are one past the last pixel, so the size needs no + 1: spans x = 0, dx = 10
    // and x = 20, dx = 5 give a width of 25.
    int minX = x[0], minY = y[0], maxX = x[0] + dx[0], maxY = y[0] + dy[0];
    for (int i = 1; i < count; ++i) {
        minX = Min(minX, x[i]);
        minY = Min(minY, y[i]);
        maxX = Max(maxX, x[i] + dx[i]);
        maxY = Max(maxY, y[i] + dy[i]);
    }
    return CKTRect(minX, minY, maxX - minX, maxY - minY);
}

// ---- ClipStack ----------------------------------------------------------------------

void ClipStack::Reset(const CKTRect& r)
{
    clip[0] = r;
    count = 1;
    originX = originY = 0;
    offsetCount = 0;
}

// Storing the intersection with the current top keeps the new clip within the one below it, so
// drawing code needs to look only at Top.
void ClipStack::Push(const CKTRect& r)
{
    if (count >= kMax) {
        KT_ASSERT_FAILED();
        return;
    }
    clip[count] = count > 0 ? CKTRect::Intersection(clip[count - 1], r) : r;
    ++count;
}

void ClipStack::PushIfVisible(const CKTRect& r)
{
    if (count >= kMax) {
        KT_ASSERT_FAILED();
        return;
    }
    CKTRect i = count > 0 ? CKTRect::Intersection(clip[count - 1], r) : r;
    clip[count] = (i.dx > 0 || i.dy > 0) ? r : CKTRect();
    ++count;
}

CKTRect ClipStack::Top() const
{
    if (count < 1) {
        KT_ASSERT_FAILED();
        return CKTRect();
    }
    return clip[count - 1];
}

void ClipStack::Pop()
{
    // The bottom entry stays, so a stack that was Reset still has a clip for Top to return.
    if (count <= 1) {
        KT_ASSERT_FAILED();
        return;
    }
    --count;
}

void ClipStack::PushOffset(int ox, int oy)
{
    if (offsetCount >= kMax) {
        KT_ASSERT_FAILED();
        return;
    }
    // The stored rectangle is the current top clip moved by ox, oy. Earlier offsets are not added
    // in, and the clip entries themselves do not move.
    CKTRect t = Top();
    t.x += ox;
    t.y += oy;
    offsets[offsetCount++] = t;
}

void ClipStack::PopOffset()
{
    if (offsetCount <= 0) {
        KT_ASSERT_FAILED();
        return;
    }
    --offsetCount;
}
