/*
 * Describes shapes as lists of horizontal spans. CEdgeList stores x, y and length in parallel
 * arrays, and CPointList stores the outline points of one corner in the same way. The Build
 * functions take a quarter circle from CornerPoints, turn each point into a span on its row and
 * add the straight rows. Other functions scan a bitmap and return a new list of the spans whose
 * pixels pass a test. The mirror helpers at the end work on rectangles with signed extents and are
 * independent of the lists.
 */
#include "graphics/EdgeList.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/Debug.h"
#include "graphics/CornerPoints.h"
#include "graphics/IntMath.h"
#include "graphics/KTDibDC.h"

namespace {

constexpr int kGrowStep = 128;

// Frees old in either case; without copy the new array stays uninitialised.
int* GrowArray(int* old, int count, int capacity, bool copy)
{
    int* a = new int[static_cast<size_t>(capacity)];
    if (copy && old && count > 0)
        std::memcpy(a, old, sizeof(int) * static_cast<size_t>(count));
    delete[] old;
    return a;
}

}  // namespace

// CEdgeList

CEdgeList::CEdgeList(int modeFlag, int capacity) : m_mode(modeFlag)
{
    if (capacity >= 1) {
        m_x = new int[static_cast<size_t>(capacity)];
        m_y = new int[static_cast<size_t>(capacity)];
        m_len = new int[static_cast<size_t>(capacity)];
        m_capacity = capacity;
    }
}

CEdgeList::CEdgeList(const CEdgeList& other) : m_mode(other.m_mode)
{
    if (other.m_count > 0) {
        m_capacity = other.m_count;
        m_x = new int[static_cast<size_t>(m_capacity)];
        m_y = new int[static_cast<size_t>(m_capacity)];
        m_len = new int[static_cast<size_t>(m_capacity)];
        std::memcpy(m_x, other.m_x, sizeof(int) * static_cast<size_t>(other.m_count));
        std::memcpy(m_y, other.m_y, sizeof(int) * static_cast<size_t>(other.m_count));
        std::memcpy(m_len, other.m_len, sizeof(int) * static_cast<size_t>(other.m_count));
        m_count = other.m_count;
    }
}

CEdgeList& CEdgeList::operator=(const CEdgeList& other)
{
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves this list unchanged; after the
        // swaps the copy frees the old arrays.
        CEdgeList copy(other);
        std::swap(m_mode, copy.m_mode);
        std::swap(m_x, copy.m_x);
        std::swap(m_y, copy.m_y);
        std::swap(m_len, copy.m_len);
        std::swap(m_count, copy.m_count);
        std::swap(m_capacity, copy.m_capacity);
    }
    return *this;
}

CEdgeList::~CEdgeList()
{
    delete[] m_x;
    delete[] m_y;
    delete[] m_len;
}

void CEdgeList::Grow()
{
    const int capacity = m_capacity + kGrowStep;
    // Must be read before the pointers are replaced. If one array was missing, the old entries are
    // dropped as a whole.
    const bool copy = m_x && m_y && m_len;
    m_x = GrowArray(m_x, m_count, capacity, copy);
    m_y = GrowArray(m_y, m_count, capacity, copy);
    m_len = GrowArray(m_len, m_count, capacity, copy);
    if (!copy)
        m_count = 0;
    m_capacity = capacity;
}

void CEdgeList::AddSpan(int x, int y, int length)
{
    // Builders rely on this: they pass on computed lengths that may be zero or negative.
    if (length < 1)
        return;
    if (m_count == m_capacity)
        Grow();
    m_x[m_count] = x;
    m_y[m_count] = y;
    m_len[m_count] = length;
    ++m_count;
}

CKTRect CEdgeList::GetBounds() const
{
    if (m_count == 0)
        return CDXYRect(0, 0, 0, 0);
    // x2 and y2 are the last covered column and row, hence the + 1 for the size. Spans at 0 with
    // length 3 and at 2 with length 5 end at 2 and 6, so the width is 7. 64 bits keep the sums
    // from overflowing.
    int64_t x1 = m_x[0], y1 = m_y[0], x2 = int64_t(m_x[0]) + m_len[0] - 1, y2 = m_y[0];
    for (int i = 1; i < m_count; ++i) {
        x1 = std::min<int64_t>(x1, m_x[i]);
        y1 = std::min<int64_t>(y1, m_y[i]);
        x2 = std::max<int64_t>(x2, int64_t(m_x[i]) + m_len[i] - 1);
        y2 = std::max<int64_t>(y2, m_y[i]);
    }
    return CDXYRect(static_cast<int>(x1), static_cast<int>(y1), SaneSize(x2 - x1 + 1), SaneSize(y2 - y1 + 1));
}

int CEdgeList::FindRow(int y) const
{
    for (int i = 0; i < m_count; ++i)
        if (m_y[i] == y)
            return i;
    // A missing row gives the same answer as the first entry.
    return 0;
}

void CEdgeList::Offset(int dx, int dy)
{
    for (int i = 0; i < m_count; ++i) {
        m_x[i] = ClampToInt(int64_t(m_x[i]) + dx);
        m_y[i] = ClampToInt(int64_t(m_y[i]) + dy);
    }
}

int CEdgeList::Contains(int x, int y) const
{
    for (int i = 0; i < m_count; ++i)
        if (m_y[i] == y && m_x[i] <= x && x <= int64_t(m_x[i]) + m_len[i])
            return 1;
    return 0;
}

void CEdgeList::Reverse()
{
    // Changes only the order of the spans, not their positions.
    std::reverse(m_x, m_x + m_count);
    std::reverse(m_y, m_y + m_count);
    std::reverse(m_len, m_len + m_count);
}

// CPointList

CPointList::~CPointList()
{
    Clear();
}

void CPointList::Clear()
{
    delete[] m_x;
    delete[] m_y;
    m_x = m_y = nullptr;
    m_count = m_capacity = 0;
}

void CPointList::Grow()
{
    const int capacity = m_capacity + kGrowStep;
    m_x = GrowArray(m_x, m_count, capacity, true);
    m_y = GrowArray(m_y, m_count, capacity, true);
    m_capacity = capacity;
}

void CPointList::Add(int x, int y)
{
    if (m_count == m_capacity)
        Grow();
    m_x[m_count] = x;
    m_y[m_count] = y;
    ++m_count;
}

void CPointList::InsertAt(int i, int x, int y)
{
    // i equal to m_count is allowed and appends.
    if (i < 0 || i > m_count) {
        KT_ASSERT_FAILED();
        return;
    }
    if (m_count == m_capacity)
        Grow();
    std::memmove(m_x + i + 1, m_x + i, sizeof(int) * static_cast<size_t>(m_count - i));
    std::memmove(m_y + i + 1, m_y + i, sizeof(int) * static_cast<size_t>(m_count - i));
    m_x[i] = x;
    m_y[i] = y;
    ++m_count;
}

// Expects y to fall along the list, as QuadrantPoints leaves it. The new point goes behind those
// on its own row.
void CPointList::InsertSorted(int x, int y)
{
    for (int i = 0; i < m_count; ++i) {
        if (m_y[i] < y) {
            InsertAt(i, x, y);
            return;
        }
    }
    Add(x, y);
}

// A bad index asserts and reads as 0; in the setters and Remove it asserts and changes nothing.
int CPointList::GetX(int i) const
{
    if (i < 0 || i >= m_count) {
        KT_ASSERT_FAILED();
        return 0;
    }
    return m_x[i];
}

int CPointList::GetY(int i) const
{
    if (i < 0 || i >= m_count) {
        KT_ASSERT_FAILED();
        return 0;
    }
    return m_y[i];
}

void CPointList::SetX(int i, int v)
{
    if (i < 0 || i >= m_count) {
        KT_ASSERT_FAILED();
        return;
    }
    m_x[i] = v;
}

void CPointList::SetY(int i, int v)
{
    if (i < 0 || i >= m_count) {
        KT_ASSERT_FAILED();
        return;
    }
    m_y[i] = v;
}

void CPointList::Remove(int i)
{
    if (i < 0 || i >= m_count) {
        KT_ASSERT_FAILED();
        return;
    }
    std::memmove(m_x + i, m_x + i + 1, sizeof(int) * static_cast<size_t>(m_count - i - 1));
    std::memmove(m_y + i, m_y + i + 1, sizeof(int) * static_cast<size_t>(m_count - i - 1));
    --m_count;
}

void CPointList::RemoveLast()
{
    if (m_count > 0)
        --m_count;
}

void CPointList::RemoveDuplicates()
{
    int out = 0;
    for (int i = 0; i < m_count; ++i) {
        // Only neighbours are compared, so equal points further apart both stay. out never passes
        // i, which makes compacting in place possible.
        if (out > 0 && m_x[out - 1] == m_x[i] && m_y[out - 1] == m_y[i])
            continue;
        m_x[out] = m_x[i];
        m_y[out] = m_y[i];
        ++out;
    }
    m_count = out;
}

namespace {
// The last row asked and its index, shared by all lists (walks ask neighbouring rows).
thread_local int g_lookupY = 0;
// -1 means that nothing has been looked up on this thread yet.
thread_local int g_lookupIndex = -1;
}  // namespace

// The remembered index is only a hint: it is limited to this list's count and its row is compared
// again, so a hint left by another list merely costs the full scan. With several points on a row
// the hint may find a different one than the scan, so use lists with one point per row. An absent
// row gives 0.
int CPointList::LookupX(int y) const
{
    const int i = g_lookupIndex;
    if (i >= 0 && (y == g_lookupY + 1 || y == g_lookupY - 1 || y == g_lookupY)) {
        for (int j = std::max(i - 1, 0); j <= std::min(i + 1, m_count - 1); ++j) {
            if (m_y[j] == y) {
                g_lookupY = y;
                g_lookupIndex = j;
                return m_x[j];
            }
        }
    }
    for (int j = 0; j < m_count; ++j) {
        if (m_y[j] == y) {
            g_lookupY = y;
            g_lookupIndex = j;
            return m_x[j];
        }
    }
    return 0;
}

// Span builders.

namespace {

// One point per column: of neighbouring points with the same x the later one goes.
void OnePerColumn(CPointList& points)
{
    for (int i = 1; i < points.GetCount();) {
        if (points.GetX(i) == points.GetX(i - 1))
            points.Remove(i);
        else
            ++i;
    }
}

}  // namespace

void BuildCornerSpans(CEdgeList& list, int type, int r, int s, int style, int filled)
{
    if (type < 0 || type > 7 || r < 0 || s < 1)
        return;
    CPointList points;
    // Types 0 to 3 make one span per point, so they ask for one point per row.
    BuildCornerPoints(points, r, type <= 3 ? 1 : 0, style);
    if (type >= 4)
        OnePerColumn(points);
    const bool top = type == 0 || type == 3 || type == 4 || type == 7;
    if (filled || type >= 4) {
        for (int i = 0; i < points.GetCount(); ++i) {
            const int px = points.GetX(i), py = points.GetY(i);
            if (py > r) {
                KT_ASSERT_FAILED();
                continue;
            }
            const int row = top ? py : s - 1 - py;
            // Types 0 to 3 fill a quarter disc inside the s x s square, against the right edge for
            // 0 and 1 and the left edge for 2 and 3. Type 3 with r = 3, s = 4 and style 0 gets
            // length 2 on row 3, 3 on row 2 and 4 on rows 1 and 0. Types 4 to 7 take px pixels off
            // the right or left end instead.
            switch (type) {
            case 0:
            case 1:
                list.AddSpan(s - px - 1, row, px + 1);
                break;
            case 2:
            case 3:
                list.AddSpan(0, row, px + 1);
                break;
            case 4:
            case 5:
                list.AddSpan(0, row, s - px);
                break;
            default:
                list.AddSpan(px, row, s - px);
                break;
            }
        }
    } else {
        int prev = 0;
        for (int i = 0; i < points.GetCount(); ++i) {
            const int px = points.GetX(i), py = points.GetY(i);
            if (py > r) {
                KT_ASSERT_FAILED();
                continue;
            }
            // A row covers the columns after prev up to px, so the outline joins the row before:
            // from 2 to 5 it draws 3, 4 and 5. An unchanged column still needs one pixel.
            const int len = std::max(px - prev, 1);
            const int row = top ? py : s - 1 - py;
            const int x = (type == 0 || type == 1) ? s - 1 - px : px - len + 1;
            list.AddSpan(std::max(x, 0), row, len);
            prev = px;
        }
    }
    const int start = (type == 4 || type == 7) ? r + 1 : 0;
    for (int i = 0; i < s - r - 1; ++i)
        list.AddSpan(0, start + i, s);
}

void BuildRoundedEndSpans(CEdgeList& list, int type, int r, int w, int h, int style)
{
    if (type < 4 || type > 7 || r < 0 || w < 1 || h < 1)
        return;
    CPointList points;
    BuildCornerPoints(points, r, 1, style);
    // Types 4, 5, 6 and 7 round the bottom-left, top-left, top-right and bottom-right corner. The
    // cut is r - px: with w = 10, r = 3 and px = 1, a left corner starts at column 2 with length
    // 8.
    const bool fromTop = type == 5 || type == 6;
    const bool leftRounded = type == 4 || type == 5;
    for (int i = 0; i < points.GetCount(); ++i) {
        const int px = points.GetX(i), py = points.GetY(i);
        const int row = fromTop ? r - py : h - r - 1 + py;
        list.AddSpan(leftRounded ? r - px : 0, row, w + px - r);
    }
    // The corner took r + 1 rows; the remaining ones have full width.
    for (int i = 0; i < h - r - 1; ++i)
        list.AddSpan(0, fromTop ? r + 1 + i : i, w);
}

void BuildRoundFrameSpans(CEdgeList& list, int w, int h, int t, int r, int type)
{
    if (list.GetMode() != 0) {
        KT_ASSERT_FAILED();
        return;
    }
    if (w < 1 || h < 1 || t < 1)
        return;
    // The two sides of the frame meet, so it has no hole and becomes a solid rectangle.
    if (2 * t >= w || 2 * t >= h) {
        for (int y = 0; y < h; ++y)
            list.AddSpan(0, y, w);
        return;
    }
    r = std::min(r, (std::min(w, h) - 2 * t) / 2);
    // Keeps the upper and lower corner bands apart. With w = h = 20 and t = 2 the radius is at
    // most 7: the bands take rows 2..9 and 10..17, and no row is listed twice.
    if (type <= 3)
        r = std::min(r, std::min(w, h) / 2 - t - 1);
    r = std::max(r, 0);
    CPointList points;
    QuadrantPoints(points, r, 1);
    const bool roundTop = type != 0, roundBottom = type != 1;
    const bool roundLeft = type != 3, roundRight = type != 2;
    for (int y = 0; y < t; ++y) {
        list.AddSpan(0, y, w);
        list.AddSpan(0, h - 1 - y, w);
    }
    // Corner bands: from the outer edge to the rounded inner edge.
    for (int i = 0; i < points.GetCount(); ++i) {
        const int px = points.GetX(i), py = points.GetY(i);
        const int inset = r - px;  // how far the inner edge moves in on this row
        const int rowTop = t + r - py, rowBottom = h - 1 - t - r + py;
        for (int pass = 0; pass < 2; ++pass) {
            const int row = pass == 0 ? rowTop : rowBottom;
            const bool round = pass == 0 ? roundTop : roundBottom;
            if (!round) {
                list.AddSpan(0, row, w);
                continue;
            }
            const int left = t + (roundLeft ? inset : 0);
            const int right = t + (roundRight ? inset : 0);
            list.AddSpan(0, row, left);
            list.AddSpan(w - right, row, right);
        }
    }
    for (int y = t + r + 1; y < h - t - r - 1; ++y) {
        list.AddSpan(0, y, t);
        list.AddSpan(w - t, y, t);
    }
}

void MirrorSpans(CEdgeList& list, int w, int h, int flipX, int flipY)
{
    // Flipping turns the row order round as well; reversing the list first keeps rising rows
    // rising.
    if (flipY)
        list.Reverse();
    for (int i = 0; i < list.GetCount(); ++i) {
        int x = list.GetX(i), y = list.GetY(i);
        const int len = list.GetLength(i);
        if (flipY)
            y = h - 1 - y;
        if (flipX)
            x = w - x - len;
        list.SetSpan(i, x, y, len);
    }
}

void BuildRoundRectSpans(CEdgeList& list, int w, int h, int inset, int r, int type, int pullIn)
{
    if (list.GetMode() != 0) {
        KT_ASSERT_FAILED();
        return;
    }
    const int iw = w - 2 * inset, ih = h - 2 * inset;
    if (iw < 1 || ih < 1)
        return;
    // The radius must fit into the inset rectangle and leave the upper and lower corner rows
    // apart.
    r = std::max(std::min(r, std::min(w, h) / 2 - inset - 1), 0);
    CPointList points;
    if (pullIn && type <= 3) {
        QuadrantPoints(points, r + 1, 1);
        AdjustQuadrant(points);
    } else {
        QuadrantPoints(points, r, 1);
    }
    if (type <= 3) {
        // Type 0 rounds the two top corners, 1 the two bottom ones, 2 the left side and 3 the
        // right side.
        const bool roundTop = type == 0 || type == 2 || type == 3;
        const bool roundBottom = type == 1 || type == 2 || type == 3;
        const bool roundLeft = type != 3;
        const bool roundRight = type != 2;
        for (int i = 0; i < points.GetCount(); ++i) {
            const int px = points.GetX(i), py = points.GetY(i);
            const int cut = r - px;
            const int l = roundLeft ? cut : 0, rr = roundRight ? cut : 0;
            auto addRow = [&](int row, bool rounded) {
                if (rounded && type <= 1)
                    list.AddSpan(inset + cut, row, iw - 2 * cut);
                else if (type >= 2)
                    list.AddSpan(inset + l, row, iw - l - rr);
                else
                    list.AddSpan(inset, row, iw);
            };
            addRow(inset + r - py, roundTop);
            addRow(h - 1 - inset - r + py, roundBottom);
        }
        for (int y = inset + r + 1; y < h - inset - r - 1; ++y)
            list.AddSpan(inset, y, iw);
        return;
    }
    // Types 4..7: one rounded corner, built at the top-left and mirrored into place.
    for (int y = inset + r + 1; y < h - inset; ++y)
        list.AddSpan(inset, y, iw);
    for (int i = 0; i < points.GetCount(); ++i) {
        const int px = points.GetX(i), py = points.GetY(i);
        const int cut = r - px;
        list.AddSpan(inset + cut, inset + r - py, iw - cut);
    }
    // Type 7 stays at the top-left, 5 goes to the bottom-right, 6 to the bottom-left and 4 to the
    // top-right. MirrorSpans moves the whole list, so for these three the list must be empty on
    // entry.
    if (type == 5)
        MirrorSpans(list, w, h, 1, 1);
    else if (type == 6)
        MirrorSpans(list, w, h, 0, 1);
    else if (type == 4)
        MirrorSpans(list, w, h, 1, 0);
}

void BuildTwoRadiusSpans(CEdgeList& list, int w, int h, int r1, int r2, int type, int extraWidth)
{
    if (w < 1 || h < 1)
        return;
    // r2 shapes the left end and r1 the right one, both symmetrical about the middle row. Rows
    // further from the middle than the radius keep the full cut.
    CPointList left, right;
    QuadrantPoints(left, std::max(r2, 0), 1);
    QuadrantPoints(right, std::max(r1, 0), 1);
    const int mid = (h - 1) / 2;
    for (int y = 0; y < h; ++y) {
        // An even height has two middle rows: h = 8 gives mid = 3, and rows 3 and 4 both have d =
        // 0.
        const int d = y <= mid ? mid - y : y - (h - 1 - mid);  // rows from the middle
        int lx = 0, rx = 0;
        if (d <= r2)
            lx = r2 - left.LookupX(d);
        if (d <= r1)
            rx = r1 - right.LookupX(d);
        if (d > r2)
            lx = r2;
        if (d > r1)
            rx = r1;
        if (type == 3)
            rx = lx;
        const int len = w - lx - rx;
        if (lx < 0)
            KT_ASSERT_FAILED();
        list.AddSpan(std::max(lx, 0), y, len);
        if (extraWidth > 0)
            list.AddSpan(w, y, extraWidth);
    }
}

// Span extraction.

namespace {

// One span for each unbroken run, so the matches 1, 2 and 4 in a row give the spans (1, length 2)
// and (4, length 1). The scan stops at the logical width, while rows are stepped by the pitch. The
// caller owns the list, which is empty, not null, for a bitmap without pixels.
template <typename Pred>
CEdgeList* RunsWhere(const CKTDibDC& dib, Pred pred)
{
    CEdgeList* list = new CEdgeList(0, 0);
    if (!dib.HasPixels())
        return list;
    const int w = dib.GetLogicalWidth(), h = dib.GetHeight();
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = dib.GetBits() + static_cast<int64_t>(y) * dib.GetRowPitch();
        int x = 0;
        while (x < w) {
            if (!pred(row[x])) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < w && pred(row[x]))
                ++x;
            list->AddSpan(start, y, x - start);
        }
    }
    return list;
}

// At most one span per row, from the first match to the last, including pixels between them that
// fail the test. Matches from 3 to 7 give length 5 with includeLast and 4 without. A row with a
// single match is skipped. The caller owns the list.
template <typename Pred>
CEdgeList* RowSpan(const CKTDibDC& dib, Pred pred, bool includeLast)
{
    CEdgeList* list = new CEdgeList(0, 0);
    if (!dib.HasPixels())
        return list;
    const int w = dib.GetLogicalWidth(), h = dib.GetHeight();
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = dib.GetBits() + static_cast<int64_t>(y) * dib.GetRowPitch();
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x) {
            if (pred(row[x])) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        if (first < 0 || first == last)
            continue;
        list->AddSpan(first, y, includeLast ? last - first + 1 : last - first);
    }
    return list;
}

}  // namespace

CEdgeList* SpansWhereNonZero(const CKTDibDC& dib)
{
    return RunsWhere(dib, [](uint32_t p) { return (p & 0xFF) != 0; });
}

CEdgeList* SpansWhereNotFull(const CKTDibDC& dib)
{
    return RunsWhere(dib, [](uint32_t p) { return (p & 0xFF) != 255; });
}

CEdgeList* SpansWhereZero(const CKTDibDC& dib)
{
    // Compares the whole pixel, unlike the other tests, which look at the low byte only.
    return RunsWhere(dib, [](uint32_t p) { return p == 0; });
}

CEdgeList* RowSpansNonZero(const CKTDibDC& dib)
{
    return RowSpan(dib, [](uint32_t p) { return (p & 0xFF) != 0; }, false);
}

CEdgeList* RowSpansNotFull(const CKTDibDC& dib)
{
    return RowSpan(dib, [](uint32_t p) { return (p & 0xFF) != 255; }, true);
}

// Signed rectangles.

namespace {

// One axis of a signed rectangle: mirror about a, then reverse the direction.
void MirrorAxis(int32_t& pos, int32_t& extent, int mirror, int a, int reverse)
{
    // Mirroring leaves the extent pointing the other way: position 10 with extent 5 about 20
    // becomes 10 with -5, which covers 10 down to 6.
    if (mirror) {
        pos = ClampToInt(int64_t(a) - pos);
        extent = ClampToInt(-int64_t(extent));
    }
    // Reversing names the same pixels from their other end: 10 with -5 becomes 6 with 5. An extent
    // of 0 keeps its position.
    if (reverse) {
        if (extent >= 1)
            pos = ClampToInt(int64_t(pos) + extent - 1);
        else if (extent < 0)
            pos = ClampToInt(int64_t(pos) + extent + 1);
        extent = ClampToInt(-int64_t(extent));
    }
}

}  // namespace

void MirrorSignedRect(SignedRect& r, int mirrorX, int ax, int reverseX, int mirrorY, int ay, int reverseY)
{
    MirrorAxis(r.x, r.dx, mirrorX, ax, reverseX);
    MirrorAxis(r.y, r.dy, mirrorY, ay, reverseY);
    // Only reported; the negative position stays in the rectangle.
    if (r.x < 0 || r.y < 0)
        KT_ASSERT_FAILED();
}

void MirrorSignedRects(SignedRect* rects, int count, int mirrorX, int ax, int reverseX, int mirrorY, int ay,
                       int reverseY)
{
    if (!rects)
        return;
    for (int i = 0; i < count; ++i)
        MirrorSignedRect(rects[i], mirrorX, ax, reverseX, mirrorY, ay, reverseY);
}
