/*
 * Turns integer polygons into triangles by clipping ears, and holds the even-odd point test and an
 * integer square root. Triangulate copies the points into m_work, asks FindEar for a corner that
 * can be cut off, stores that triangle and erases the corner until three points remain. FindEar
 * relies on SegmentCrossesPolygon and PointInTriangle, and both add to m_tests, which bounds the
 * work. Triangles and the test count carry over from one Triangulate call to the next on the same
 * object.
 */
#include "plan/Tesselation.h"

#include <algorithm>

#include "foundation/Debug.h"
#include "plan/PlanMath.h"

// For v = 10 the first loop brings bit down to 4; taking 4 leaves 6 with result 4, then taking 5
// leaves 1 with result 3, the root. For v = 0 bit reaches 0 and the second loop is skipped.
uint32_t IntegerSqrt(uint64_t v)
{
    uint64_t result = 0;
    uint64_t bit = uint64_t(1) << 62;
    while (bit > v)
        bit >>= 2;
    while (bit) {
        if (v >= result + bit) {
            v -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
        bit >>= 2;
    }
    return uint32_t(result);
}

namespace {

bool EdgeCrossesRow(PlanPoint a, PlanPoint b, int px, int py)
{
    if (std::min(a.y, b.y) > py || a.y == b.y || std::max(a.y, b.y) < py)
        return false;
    // An edge wholly to the right or left is decided without dividing; only edges that span px
    // need the intersection. Edge (0,0)-(10,10) at row 4 meets it at x = 4, so it counts for px =
    // 3 but not for px = 4.
    if (std::min(a.x, b.x) > px)
        return true;
    if (std::max(a.x, b.x) < px)
        return false;
    const float ax = float(a.x), ay = float(a.y), bx = float(b.x), by = float(b.y), fy = float(py);
    const float s = (bx - ax) / (by - ay);
    return FloatToInt(bx - by * s + fy * s) > px;
}

// Inside the closed triangle and not one of its corners, by exact orientation signs.
bool PointInTriangle(PlanPoint p, PlanPoint a, PlanPoint b, PlanPoint c)
{
    // A point equal to a corner does not block the ear, so an outline that visits a point twice
    // can still be clipped.
    if (p == a || p == b || p == c)
        return false;
    const int o1 = Orientation(a.x, a.y, b.x, b.y, p.x, p.y);
    const int o2 = Orientation(b.x, b.y, c.x, c.y, p.x, p.y);
    const int o3 = Orientation(c.x, c.y, a.x, a.y, p.x, p.y);
    // Both sign patterns are accepted, so the triangle may turn either way; a zero sign means the
    // point is on an edge line.
    return (o1 >= 0 && o2 >= 0 && o3 >= 0) || (o1 <= 0 && o2 <= 0 && o3 <= 0);
}

bool SameSegment(PlanPoint s, PlanPoint t, PlanPoint e, PlanPoint f) { return (s == e && t == f) || (s == f && t == e); }

}  // namespace

int PointInPolygon(int px, int py, const PlanPoint* points, size_t n)
{
    if (n < 3)
        return 0;
    // The closing edge from the last point to the first is counted here, the others in the loop.
    unsigned crossings = EdgeCrossesRow(points[0], points[n - 1], px, py) ? 1 : 0;
    for (size_t i = 1; i < n; ++i)
        crossings += EdgeCrossesRow(points[i - 1], points[i], px, py) ? 1 : 0;
    return int(crossings & 1);
}

// Solves for the crossing as fractions t1 along s-t and t2 along the edge. Segment (0,0)-(4,4)
// against edge (0,4)-(4,0) gives denom -32 and 0.5 for both, a crossing. The bounds are strict,
// because candidate sides share end points with neighbouring edges and such touches must not
// count.
bool CTesselation::SegmentCrossesPolygon(PlanPoint s, PlanPoint t)
{
    const size_t m = m_work.size();
    const bool vertical = s.x == t.x, horizontal = s.y == t.y;
    const float d1x = float(t.x) - float(s.x), d1y = float(t.y) - float(s.y);
    for (size_t k = 0; k < m; ++k) {
        ++m_tests;
        const PlanPoint e = m_work[k], f = m_work[k + 1 == m ? 0 : k + 1];
        if (SameSegment(s, t, e, f))
            continue;
        if ((vertical && e.x == f.x) || (horizontal && e.y == f.y))
            continue;
        const float d2x = float(f.x) - float(e.x), d2y = float(f.y) - float(e.y);
        const float wx = float(s.x) - float(e.x), wy = float(s.y) - float(e.y);
        const float denom = d2y * d1x - d2x * d1y;
        if (denom == 0.0f)
            continue;
        const float t1 = (wy * d2x - wx * d2y) / denom;
        const float t2 = (wy * d1x - wx * d1y) / denom;
        if (t1 > 0.0f && t1 < 1.0f && t2 > 0.0f && t2 < 1.0f)
            return true;
    }
    return false;
}

int CTesselation::FindEar(int winding)
{
    const size_t m = m_work.size();
    for (size_t i = 0; i < m; ++i) {
        // The budget is checked once per candidate, so m_tests can pass the limit by the tests of
        // one candidate.
        if (m_tests > m_limit) {
            m_outOfTests = true;
            return -1;
        }
        const PlanPoint a = m_work[i], b = m_work[(i + 1) % m], c = m_work[(i + 2) % m];
        // (b - a) x (c - b), exact.
        const __int128 cross = (__int128(b.x) - a.x) * (__int128(c.y) - b.y) - (__int128(b.y) - a.y) * (__int128(c.x) - b.x);
        // A straight corner (cross 0) is no ear for either winding. (0,0), (4,0), (4,4) gives 16
        // and qualifies only with winding 0.
        if (winding == 0 ? cross <= 0 : cross >= 0)
            continue;
        if (SegmentCrossesPolygon(a, b) || SegmentCrossesPolygon(b, c) || SegmentCrossesPolygon(c, a))
            continue;
        bool empty = true;
        // Offsets 0 to 2 are the corners a, b and c themselves, so the search starts at 3.
        for (size_t j = 3; j < m && empty; ++j) {
            ++m_tests;
            empty = !PointInTriangle(m_work[(i + j) % m], a, b, c);
        }
        if (empty)
            return int((i + 1) % m);
    }
    return -1;
}

int CTesselation::Triangulate(const PlanPoint* points, size_t n, int winding)
{
    if (n < 3)
        return 0;
    m_work.assign(points, points + n);
    while (m_work.size() > 3) {
        const int ear = FindEar(winding);
        if (ear < 0) {
            if (m_outOfTests)
                LogMessage("plan polygon: triangulation of %zu points gave up after %llu tests", n,
                           static_cast<unsigned long long>(m_tests));
            m_work.clear();
            return 0;
        }
        const size_t m = m_work.size();
        const size_t e = size_t(ear);
        // Previous point, ear, next point: the triangle keeps the polygon's order. It must be
        // stored before the erase shifts the indices.
        m_triangles.push_back({m_work[(e + m - 1) % m], m_work[e], m_work[(e + 1) % m]});
        m_work.erase(m_work.begin() + ptrdiff_t(e));
    }
    m_triangles.push_back({m_work[0], m_work[1], m_work[2]});
    m_work.clear();
    return m_triangles.empty() ? 0 : 1;
}
