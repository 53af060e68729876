/*
 * Turns walls stored as a start point and axis-parallel steps into outlines, cuts door and window
 * openings into them, and draws their tops and sides. CPlanLayout::BuildWalls sets the order: it
 * builds each outline, files the walls of nonzero kind in a CPlanWallJoinIndex, then has the walls
 * of kind 0 look up opening edges lying on their own. SideVertices reads the resulting joins,
 * while TopVertices works from the steps. Draw and DrawSides both go through BuildGeometry, which
 * fills missing GL buffers within the vertex budget and, on kPlanFlagRebuild, drops the old ones
 * first.
 */
#include "plan/PlanWall.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "foundation/Debug.h"
#include "foundation/KTFile.h"
#include "graphics/gl/Shaders.h"
#include "plan/PlanImages.h"
#include "plan/PlanMath.h"
#include "plan/Tesselation.h"

namespace {

// The most points the outline of n steps takes: two at each end, one at each corner on the
// way out and back, and the closing one.
size_t OutlineCapacity(size_t steps) { return 2 * steps + 5; }

constexpr int kKindDoor = 2;
constexpr int kKindWindow = 3;
constexpr float kDoorHalfThickness = 4;

PlanPoint At(int64_t x, int64_t y) { return PlanPoint{ClampInt32(x), ClampInt32(y)}; }

// Packs two rows into one map key. The inner cast to uint32_t stops a negative y1 from spreading
// its sign bits over y0: for (5, -1) the high half stays 5. Order counts, so (1,2) and (2,1) are
// different keys.
uint64_t RowKey(int32_t y0, int32_t y1) { return (uint64_t(uint32_t(y0)) << 32) | uint32_t(y1); }

int64_t AlongDistance(PlanPoint from, PlanPoint p)
{
    return std::abs(int64_t(p.x) - from.x) + std::abs(int64_t(p.y) - from.y);
}

bool OnSegment(PlanPoint p, PlanPoint a, PlanPoint b)
{
    return Orientation(a.x, a.y, b.x, b.y, p.x, p.y) == 0 && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) &&
           p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y);
}

void Push6(std::vector<float>& v, PlanPoint p, float z, const float n[3])
{
    v.insert(v.end(), {float(p.x), float(p.y), z, n[0], n[1], n[2]});
}

// Two triangles between p and q spanning z0 and z1, with the face normal.
void AddQuad(std::vector<float>& v, PlanPoint p, PlanPoint q, float z0, float z1)
{
    // The sign follows the direction from p to q, so the order of the points matters: (0,0) to
    // (10,0) gives (0,-1,0), the reverse gives (0,1,0).
    float n[3] = {0, 0, 0};
    if (p.x == q.x)
        n[0] = q.y > p.y ? -1.0f : 1.0f;
    else
        n[1] = q.x > p.x ? -1.0f : 1.0f;
    Push6(v, p, z0, n);
    Push6(v, p, z1, n);
    Push6(v, q, z0, n);
    Push6(v, q, z0, n);
    Push6(v, p, z1, n);
    Push6(v, q, z1, n);
}

void AddRect(std::vector<float>& v, float x0, float y0, float x1, float y1, float z)
{
    v.insert(v.end(), {x0, y0, z, x1, y0, z, x0, y1, z, x0, y1, z, x1, y0, z, x1, y1, z});
}

}  // namespace

// ---- join index

void CPlanWallJoinIndex::Add(const CPlanLayoutOrthoWall& opening)
{
    // The edges are copied out of the outline, so BuildOutline has to run on the opening first.
    const std::vector<PlanPoint>& o = opening.GetOutline();
    // The number is used up even when the outline is too short, so numbers follow the order of the
    // Add calls, which ComputeJoins later sorts by.
    const int32_t wall = m_walls++;
    if (o.size() < 2)
        return;
    for (size_t k = 0; k + 1 < o.size(); ++k) {
        const PlanPoint e = o[k], f = o[k + 1];
        // A vertical edge is filed under its column, and each edge, vertical or not, under its
        // pair of rows. ComputeJoins asks the columns for its vertical edges and the rows for the
        // rest.
        if (e.x == f.x)
            m_vertical[e.x].entries.push_back(
                {std::min(e.y, f.y), std::max(e.y, f.y), wall, int32_t(k), opening.m_kind, e, f});
        m_rows[RowKey(e.y, f.y)].entries.push_back(
            {std::min(e.x, f.x), std::max(e.x, f.x), wall, int32_t(k), opening.m_kind, e, f});
    }
    m_sorted = false;
}

// Sorts by lo and builds a tree of minimum hi values, with the root at 1 and the children of n at
// 2n and 2n + 1. Three entries give leaves = 4: their hi values sit at 4 to 6, and slot 7 is
// padded with INT32_MAX.
void CPlanWallJoinIndex::Bucket::Finish()
{
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.lo < b.lo; });
    leaves = 1;
    while (leaves < entries.size())
        leaves *= 2;
    minHi.assign(2 * leaves, INT32_MAX);
    for (size_t i = 0; i < entries.size(); ++i)
        minHi[leaves + i] = entries[i].hi;
    // Counts down so that both children are final before their parent. With a single leaf the loop
    // does not run, and that leaf is the root.
    for (size_t n = leaves - 1; n >= 1; --n)
        minHi[n] = std::min(minHi[2 * n], minHi[2 * n + 1]);
}

void CPlanWallJoinIndex::Bucket::Collect(size_t node, size_t from, size_t to, size_t i0, size_t i1, int32_t hi,
                                         std::vector<const Entry*>& out) const
{
    // A subtree whose smallest hi exceeds the limit is passed over whole. The range test also
    // keeps padded leaves out, since i1 never exceeds the number of entries.
    if (to <= i0 || from >= i1 || minHi[node] > hi)
        return;
    if (to - from == 1) {
        out.push_back(&entries[from]);
        return;
    }
    const size_t mid = from + (to - from) / 2;
    Collect(2 * node, from, mid, i0, i1, hi, out);
    Collect(2 * node + 1, mid, to, i0, i1, hi, out);
}

// Appends the entries lying wholly within [lo, hi], ends included. With (0,10), (2,4), (5,20) and
// the query [1,8], the binary searches keep the last two, and Collect drops (5,20) because 20 > 8.
// The pointers hold only until the bucket's entries change.
void CPlanWallJoinIndex::Bucket::Find(int32_t lo, int32_t hi, std::vector<const Entry*>& out) const
{
    auto first = std::lower_bound(entries.begin(), entries.end(), lo, [](const Entry& e, int32_t v) { return e.lo < v; });
    auto last = std::upper_bound(first, entries.end(), hi, [](int32_t v, const Entry& e) { return v < e.lo; });
    if (first != last)
        Collect(1, 0, leaves, size_t(first - entries.begin()), size_t(last - entries.begin()), hi, out);
}

void CPlanWallJoinIndex::Finish()
{
    // ComputeJoins calls this for each wall; the flag leaves the sorting to the first call after
    // an Add.
    if (m_sorted)
        return;
    for (auto& bucket : m_vertical)
        bucket.second.Finish();
    for (auto& bucket : m_rows)
        bucket.second.Finish();
    m_sorted = true;
}

// ---- wall

CPlanLayoutOrthoWall::~CPlanLayoutOrthoWall()
{
    ReleasePlanBuffer(m_sideBuffer);
    ReleasePlanBuffer(m_topBuffer);
}

int CPlanLayoutOrthoWall::Load(CByteReader& in, int version, int listFlag)
{
    m_steps.clear();
    DropBounds();
    if (!LoadBase(in, version, listFlag))
        return 0;
    const int32_t x = in.LES32(), y = in.LES32();
    if (in.Failed())
        return 0;
    m_start = PlanPoint{x, y};
    const uint32_t n = in.LE32();
    if (in.Failed())
        return 0;
    if (n > kPlanMaxPoints) {
        LogMessage("plan wall: %u steps refused", n);
        return 0;
    }
    // All the steps or none: a short archive leaves the wall without steps (and invalid).
    if (!in.Has(size_t(n) * 8)) {
        in.Fail();
        return 0;
    }
    m_steps.resize(n);
    for (PlanWallStep& s : m_steps) {
        s.value = in.LES32();
        s.axis = in.LES32();
    }
    return 1;
}

int CPlanLayoutOrthoWall::Save(CKTFile& out, int version, int listFlag)
{
    bool ok = SaveBase(out, version, listFlag) && out.WriteInt(m_start.x) && out.WriteInt(m_start.y) &&
              out.WriteInt(uint32_t(m_steps.size()));
    for (const PlanWallStep& s : m_steps)
        ok = ok && out.WriteInt(s.value) && out.WriteInt(s.axis);
    return ok ? 1 : 0;
}

void CPlanLayoutOrthoWall::Offset(int dx, int dy)
{
    m_start = At(int64_t(m_start.x) + dx, int64_t(m_start.y) + dy);
    for (PlanWallStep& s : m_steps) {
        // Step values are absolute coordinates, not lengths, so each has to move along with the
        // start, by dx or dy according to its axis.
        if (s.axis == 0)
            s.value = ClampInt32(int64_t(s.value) + dx);
        else if (s.axis == 1)
            s.value = ClampInt32(int64_t(s.value) + dy);
    }
    DropBounds();
}

void CPlanLayoutOrthoWall::AddStep(int32_t value, int32_t axis)
{
    if (m_steps.size() < kPlanMaxPoints)
        m_steps.push_back({value, axis});
    DropBounds();
}

void CPlanLayoutOrthoWall::SetStart(PlanPoint p)
{
    m_start = p;
    DropBounds();
}

// Point k is the end of step k - 1, and point 0 the start. A step stores one coordinate; the other
// is read from the step before it, which is right only when the axes alternate. From (0,0) with
// steps {100, axis 0} and {50, axis 1}, point 1 is (100,0) and point 2 is (100,50).
PlanPoint CPlanLayoutOrthoWall::GetWallPoint(size_t k) const
{
    if (k == 0 || k > m_steps.size())
        return m_start;
    const PlanWallStep& s = m_steps[k - 1];
    const int32_t prevX = k == 1 ? m_start.x : m_steps[k - 2].value;
    const int32_t prevY = k == 1 ? m_start.y : m_steps[k - 2].value;
    if (s.axis == 1)
        return PlanPoint{prevX, s.value};
    if (s.axis == 0)
        return PlanPoint{s.value, prevY};
    return PlanPoint{s.value, s.value};
}

// Codes the heading of step k: 1 towards smaller x, 2 larger x, 3 smaller y, 4 larger y. A step of
// no length counts as 1 or 3. Zero means an index past the end or another axis, which lets
// BuildOutline ask for the step after the last.
int CPlanLayoutOrthoWall::Direction(size_t k) const
{
    if (k >= m_steps.size())
        return 0;
    const PlanWallStep& s = m_steps[k];
    const PlanPoint p = GetWallPoint(k);
    if (s.axis == 0)
        return s.value > p.x ? 2 : 1;
    if (s.axis == 1)
        return s.value > p.y ? 4 : 3;
    return 0;
}

size_t CPlanLayoutOrthoWall::HeldBytes() const
{
    // Counts the outline at the capacity its steps call for, so the figure is the same before and
    // after BuildOutline.
    return sizeof(*this) + BaseHeldBytes() + m_steps.capacity() * sizeof(PlanWallStep) +
           OutlineCapacity(m_steps.size()) * sizeof(PlanPoint);
}

// Walks out along one side of the centre line, caps the end and comes back along the other side.
// From (0,0) with steps to x = 100 and then y = 50 it pushes (0,-t), (0,t), the corner (100-t,t),
// the cap (100-t,50), (100+t,50), the corner (100+t,-t), and (0,-t) again to close. Openings use
// the same t, so the long edges of a door on the wall's centre line fall exactly on the wall's
// faces, as ComputeJoins needs.
void CPlanLayoutOrthoWall::BuildOutline()
{
    const int64_t t = kHalfThickness;
    m_outline.clear();
    DropBounds();
    // Buffers already uploaded show the old outline; the flag has the next BuildGeometry replace
    // them.
    if (m_sideBuffer != -1 || m_topBuffer != -1)
        m_flags |= kPlanFlagRebuild;
    if (m_steps.empty())
        return;
    m_outline.reserve(OutlineCapacity(m_steps.size()));
    auto push = [this](int64_t x, int64_t y) { m_outline.push_back(At(x, y)); };
    // The previous point already carries the offset of the side being walked, so a corner only has
    // to work out its other coordinate.
    auto last = [this]() { return m_outline.empty() ? m_start : m_outline.back(); };
    const size_t n = m_steps.size();
    const int64_t x0 = m_start.x, y0 = m_start.y;
    switch (Direction(0)) {
    case 1: push(x0, y0 + t), push(x0, y0 - t); break;
    case 2: push(x0, y0 - t), push(x0, y0 + t); break;
    case 3: push(x0 - t, y0), push(x0 + t, y0); break;
    case 4: push(x0 + t, y0), push(x0 - t, y0); break;
    default: break;
    }
    for (size_t i = 0; i < n; ++i) {
        const int a = Direction(i), b = Direction(i + 1);
        const int64_t v = m_steps[i].value;
        const bool alongX = a == 1 || a == 2, alongY = a == 3 || a == 4;
        if (alongX && b == 4)
            push(v - t, last().y);
        else if (alongX && b == 3)
            push(v + t, last().y);
        else if (alongY && b == 2)
            push(last().x, v + t);
        else if (alongY && b == 1)
            push(last().x, v - t);
    }
    const PlanPoint end = GetWallPoint(n);
    const int64_t ex = end.x, ey = end.y;
    switch (Direction(n - 1)) {
    case 1: push(ex, ey - t), push(ex, ey + t); break;
    case 2: push(ex, ey + t), push(ex, ey - t); break;
    case 3: push(ex + t, ey), push(ex - t, ey); break;
    case 4: push(ex - t, ey), push(ex + t, ey); break;
    default: break;
    }
    // The signs are the reverse of the way out, because this side passes the other face of each
    // corner. Stopping at 1 leaves out the start, whose cap opened the outline.
    for (size_t j = n - 1; j >= 1; --j) {
        const PlanPoint c = GetWallPoint(j);
        const int a = Direction(j), b = Direction(j - 1);
        const bool alongX = a == 1 || a == 2, alongY = a == 3 || a == 4;
        if (alongX && b == 4)
            push(int64_t(c.x) + t, last().y);
        else if (alongX && b == 3)
            push(int64_t(c.x) - t, last().y);
        else if (alongY && b == 2)
            push(last().x, int64_t(c.y) - t);
        else if (alongY && b == 1)
            push(last().x, int64_t(c.y) + t);
    }
    if (m_outline.empty())
        return;
    m_outline.push_back(m_outline.front());
    // A wall that returns to its start loses the first point, so its list begins with the second
    // cap point and ends with a copy of the dropped one.
    if (end == m_start)
        m_outline.erase(m_outline.begin());
}

CKTRect CPlanLayoutOrthoWall::ComputeBounds()
{
    std::vector<PlanPoint> pts;
    pts.reserve(m_outline.size());
    // The start stands in for the first outline point, so a wall without an outline still has the
    // bounds of one point.
    pts.push_back(m_start);
    if (m_outline.size() > 1)
        pts.insert(pts.end(), m_outline.begin() + 1, m_outline.end());
    return PlanPointsBounds(pts.data(), pts.size());
}

void CPlanLayoutOrthoWall::ComputeJoins(CPlanLayoutOrthoWall* const* others, int count)
{
    CPlanWallJoinIndex index;
    for (int i = 0; i < count; ++i)
        if (others[i])
            index.Add(*others[i]);
    ComputeJoins(index);
}

// Adds a join for each opening edge that lies wholly within one of this wall's outline edges and
// shares its column or rows exactly. Joins are appended to those present, so ClearJoins has to
// come first when the openings are looked up anew. A null budget sets no limit beyond kMaxJoins.
void CPlanLayoutOrthoWall::ComputeJoins(CPlanWallJoinIndex& openings, CPlanBudget* budget)
{
    openings.Finish();
    if (m_outline.size() < 2)
        return;
    std::vector<const CPlanWallJoinIndex::Entry*> found;
    for (size_t i = 0; i + 1 < m_outline.size() && !m_joinsCapped; ++i) {
        if (budget && budget->Left() == 0)
            break;
        const PlanPoint c = m_outline[i], d = m_outline[i + 1];
        const CPlanWallJoinIndex::Bucket* bucket = nullptr;
        int32_t lo, hi;
        if (c.x == d.x) {
            auto it = openings.m_vertical.find(c.x);
            bucket = it == openings.m_vertical.end() ? nullptr : &it->second;
            lo = std::min(c.y, d.y), hi = std::max(c.y, d.y);
        } else {
            auto it = openings.m_rows.find(RowKey(c.y, d.y));
            bucket = it == openings.m_rows.end() ? nullptr : &it->second;
            lo = std::min(c.x, d.x), hi = std::max(c.x, d.x);
        }
        if (!bucket)
            continue;
        found.clear();
        bucket->Find(lo, hi, found);
        // The order of an all-pairs search: other wall, then its edge.
        std::sort(found.begin(), found.end(), [](const CPlanWallJoinIndex::Entry* a, const CPlanWallJoinIndex::Entry* b) {
            return a->wall != b->wall ? a->wall < b->wall : a->edge < b->edge;
        });
        for (const CPlanWallJoinIndex::Entry* e : found) {
            if (m_joins.size() >= kMaxJoins) {
                LogMessage("plan wall: more than %zu joins, the rest dropped", kMaxJoins);
                m_joinsCapped = true;
                break;
            }
            // One unit per join. The break ends this edge only; the check at the top of the outer
            // loop ends the search once nothing is left.
            if (budget && !budget->Take(1))
                break;
            // Kind and points are copied, so the join outlives the index it came from.
            m_joins.push_back({int32_t(i), e->kind, e->e, e->f});
        }
    }
    SortJoins();
    if (m_sideBuffer != -1)
        m_flags |= kPlanFlagRebuild;
}

void CPlanLayoutOrthoWall::SortJoins()
{
    auto byEdge = [](const PlanWallJoin& a, const PlanWallJoin& b) { return uint32_t(a.edge) < uint32_t(b.edge); };
    // Joins are found edge by edge, so they usually arrive in order already.
    if (!std::is_sorted(m_joins.begin(), m_joins.end(), byEdge))
        std::stable_sort(m_joins.begin(), m_joins.end(), byEdge);
    for (size_t r = 0; r < m_joins.size();) {
        size_t end = r + 1;
        while (end < m_joins.size() && m_joins[end].edge == m_joins[r].edge)
            ++end;
        const size_t i = size_t(uint32_t(m_joins[r].edge));
        if (end - r > 1 && i + 1 < m_outline.size()) {
            const PlanPoint c = m_outline[i], d = m_outline[i + 1];
            const bool alongX = c.y == d.y;
            const bool rising = alongX ? d.x > c.x : d.y > c.y;
            std::stable_sort(m_joins.begin() + ptrdiff_t(r), m_joins.begin() + ptrdiff_t(end),
                             [alongX, rising](const PlanWallJoin& a, const PlanWallJoin& b) {
                                 const int32_t ka = alongX ? a.p1.x : a.p1.y, kb = alongX ? b.p1.x : b.p1.y;
                                 return rising ? ka < kb : ka > kb;
                             });
        }
        r = end;
    }
}

// Heights for each kind. With e = 0 and h = 100 a plain wall spans 0 to 100, with lintel 90 and
// sill 30. A door spans 0 to 90 and a window 30 to 90, so each fills just the gap that
// SideVertices leaves for it in the wall.
CPlanLayoutOrthoWall::Levels CPlanLayoutOrthoWall::FaceLevels(int e, int h) const
{
    const float fe = float(e), fh = float(h);
    Levels l;
    if (m_kind == kKindDoor) {
        l.top = fe + 0.9f * fh;
        l.thickness = kDoorHalfThickness;
        l.bottom = fe;
        l.sideTop = fe + 0.9f * fh;
    } else if (m_kind == kKindWindow) {
        l.top = fe + 0.9f * fh;
        l.thickness = kDoorHalfThickness;
        l.bottom = fe + (0.9f * fh - 0.6f * fh);
        l.sideTop = l.bottom + 0.6f * fh;
    } else {
        l.top = fe + fh;
        l.thickness = kHalfThickness;
        l.bottom = fe;
        l.sideTop = fe + fh;
    }
    l.lintel = l.bottom + 0.9f * fh;
    l.sill = l.bottom + 0.9f * fh - 0.6f * fh;
    return l;
}

// Makes one rectangle per step. A step before the last runs on by t past its corner, and the next
// begins t beyond the centre line, so the two meet without overlapping. From (0,0) to x = 100,
// then y = 50, the first covers x 0 to 100+t, y -t to t, and the second x 100-t to 100+t, y t to
// 50. The look at the next value relies on alternating axes.
std::vector<float> CPlanLayoutOrthoWall::TopVertices(int e, int h) const
{
    // Sized for all steps at 18 floats each. A step of another axis is skipped and leaves zeros at
    // the end, triangles of no area, so Draw can count on 6 vertices per step.
    std::vector<float> v(m_steps.size() * 18, 0.0f);
    const Levels l = FaceLevels(e, h);
    const float t = l.thickness;
    float cx = float(m_start.x), cy = float(m_start.y);
    size_t out = 0;
    for (size_t i = 0; i < m_steps.size(); ++i) {
        const PlanWallStep& s = m_steps[i];
        const bool lastStep = i + 1 == m_steps.size();
        const float value = float(s.value);
        std::vector<float> rect;
        if (s.axis == 0) {
            const float far = lastStep ? value : value + (value > cx ? t : -t);
            AddRect(rect, cx, cy - t, far, cy + t, l.top);
            if (!lastStep)
                cy += float(m_steps[i + 1].value) > cy ? t : -t;
            cx = value;
        } else if (s.axis == 1) {
            const float far = lastStep ? value : value + (value > cy ? t : -t);
            AddRect(rect, cx - t, cy, cx + t, far, l.top);
            if (!lastStep)
                cx += float(m_steps[i + 1].value) > cx ? t : -t;
            cy = value;
        } else {
            continue;
        }
        std::copy(rect.begin(), rect.end(), v.begin() + ptrdiff_t(out));
        out += 18;
    }
    return v;
}

// Has to agree with what SideVertices emits, since the budget is charged by it. Five outline
// points with one window joined give 5 + 1 + 2 = 8 quads, or 48 vertices; without joins or lit
// sides a strip takes 10.
size_t CPlanLayoutOrthoWall::SideVertexCount() const
{
    const size_t n = m_outline.size();
    if (m_joins.empty() && !(m_flags & kPlanFlagLitSides))
        return 2 * n;
    // A quad per edge, one more per join on an edge and the door's or window's parts.
    size_t quads = n;
    for (const PlanWallJoin& j : m_joins)
        if (size_t(uint32_t(j.edge)) < n)
            quads += 1 + (j.kind == kKindDoor ? 1 : j.kind == kKindWindow ? 2 : 0);
    return 6 * quads;
}

// Emits a strip of 3-float vertices, or separate quads with normals at 6 floats a vertex once
// there are joins or lit sides; *quads tells the caller which. Joins must be sorted by SortJoins,
// because j only moves forward.
std::vector<float> CPlanLayoutOrthoWall::SideVertices(int e, int h, bool* quads) const
{
    const Levels l = FaceLevels(e, h);
    std::vector<float> v;
    *quads = !m_joins.empty() || (m_flags & kPlanFlagLitSides);
    v.reserve(SideVertexCount() * (*quads ? 6 : 3));
    if (!*quads) {
        for (const PlanPoint& p : m_outline)
            v.insert(v.end(), {float(p.x), float(p.y), l.sideTop, float(p.x), float(p.y), l.bottom});
        return v;
    }
    size_t j = 0;
    const size_t n = m_outline.size();
    for (size_t i = 0; i < n; ++i) {
        // The last point pairs with the first; where the outline repeats its first point at the
        // end, that quad has no width.
        const PlanPoint a = m_outline[i], b = m_outline[i + 1 == n ? 0 : i + 1];
        PlanPoint cur = a;
        while (j < m_joins.size() && size_t(uint32_t(m_joins[j].edge)) < i)
            ++j;
        for (; j < m_joins.size() && size_t(uint32_t(m_joins[j].edge)) == i; ++j) {
            const PlanWallJoin& jn = m_joins[j];
            // A join may run against the edge, so its nearer end is taken first. On the edge (0,5)
            // to (100,5), a door with p1.x = 60 and p2.x = 40 gives a full quad from 0 to 40, one
            // above the lintel from 40 to 60, and a full one from 60 to 100.
            const bool p2Nearer = AlongDistance(a, jn.p2) < AlongDistance(a, jn.p1);
            const PlanPoint nearP = p2Nearer ? jn.p2 : jn.p1, farP = p2Nearer ? jn.p1 : jn.p2;
            if (!OnSegment(nearP, cur, b) || !OnSegment(farP, cur, b))
                LogDebug("plan wall: a join off its edge %d", jn.edge);
            AddQuad(v, cur, nearP, l.bottom, l.sideTop);
            // A join of any other kind gets no part here, which leaves its gap open over the full
            // height.
            if (jn.kind == kKindDoor) {
                AddQuad(v, nearP, farP, l.lintel, l.sideTop);
            } else if (jn.kind == kKindWindow) {
                AddQuad(v, nearP, farP, l.bottom, l.sill);
                AddQuad(v, nearP, farP, l.lintel, l.sideTop);
            }
            cur = farP;
        }
        AddQuad(v, cur, b, l.bottom, l.sideTop);
    }
    return v;
}

void CPlanLayoutOrthoWall::BuildGeometry(int e, int h, const PlanBudgets& budgets)
{
    // One flag covers both buffers, so a change of joins also renews the top. Their charges go
    // back first, to be taken again below at the new size.
    if (m_flags & kPlanFlagRebuild) {
        ReleasePlanBuffer(m_sideBuffer);
        ReleasePlanBuffer(m_topBuffer);
        m_sideVertexCount = 0;
        m_sideCharge.Give(budgets.vertices);
        m_topCharge.Give(budgets.vertices);
    }
    m_flags &= ~kPlanFlagRebuild;
    if (m_topBuffer == -1 && !m_steps.empty() && m_topCharge.Take(budgets.vertices, 6 * m_steps.size())) {
        const std::vector<float> v = TopVertices(e, h);
        UploadPlanBuffer(m_topBuffer, v.data(), v.size());
    }
    // Refused is asked first because SideVertexCount goes through all the joins.
    if (m_sideBuffer == -1 && !m_sideCharge.Refused(budgets.vertices) &&
        m_sideCharge.Take(budgets.vertices, SideVertexCount())) {
        bool quads = false;
        const std::vector<float> v = SideVertices(e, h, &quads);
        if (!v.empty()) {
            UploadPlanBuffer(m_sideBuffer, v.data(), v.size());
            m_sideVertexCount = int(v.size() / (quads ? 6 : 3));
        }
    }
}

// The face colour raised by the highlight, and the face alpha (v / 255, raised the same way).
int CPlanLayoutOrthoWall::FaceAlpha(int64_t v, int highlight, int32_t colour, int32_t* shaded) const
{
    // With v = 32640 the alpha is 128; a highlight of 40 raises it to 168 and a channel of 230 to
    // 255. Each channel is clamped on its own, so none carries into its neighbour, and a negative
    // highlight darkens down to 0.
    int64_t alpha = v / 255;
    *shaded = colour;
    if (highlight != 0) {
        int32_t c = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int64_t ch = ClampInt64(std::min<int64_t>(((colour >> shift) & 0xFF) + int64_t(highlight), 255), 0, 255);
            c |= int32_t(ch) << shift;
        }
        *shaded = c;
        alpha = std::min<int64_t>(alpha + highlight, 255);
    }
    return int(ClampInt64(alpha, 0, 255));
}

void CPlanLayoutOrthoWall::Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h)
{
    if (m_outline.empty() || !g_pFlatColorShader)
        return;
    const int64_t v = MulSat64(Opacity(alpha), m_lineAlpha);
    // Below 255 the division in FaceAlpha would give 0, so nothing is built or drawn.
    if (v < 255)
        return;
    BuildGeometry(e, h, dc.budgets);
    int32_t colour;
    const int a = FaceAlpha(v, m_lineHighlight, m_lineColour, &colour);
    if (m_topBuffer != -1)
        g_pFlatColorShader->Draw(m, a, colour, m_topBuffer, GL_TRIANGLES, 6 * int(m_steps.size()), 12, 0, BLEND_NORMAL);
}

void CPlanLayoutOrthoWall::DrawSides(int alpha, const float* m, const PlanDrawContext& dc, int e, int h)
{
    if (m_outline.empty() || !g_pFlatColorShader)
        return;
    const int64_t v = MulSat64(Opacity(alpha), m_fillAlpha);
    if (v < 255)
        return;
    BuildGeometry(e, h, dc.budgets);
    if (m_sideBuffer == -1)
        return;
    int32_t colour;
    const int a = FaceAlpha(v, m_fillHighlight, m_fillColour, &colour);
    // The stride has to match the layout SideVertices chose: 24 bytes for quads with normals, 12
    // for the strip. Lit sides without a lit shader are still quads, so they go to the flat shader
    // with the wide stride.
    if ((m_flags & kPlanFlagLitSides) && g_pLitShader)
        g_pLitShader->Draw(m, a, colour, m_sideBuffer, dc.light[0], dc.light[1], dc.light[2], dc.light[3], GL_TRIANGLES,
                           m_sideVertexCount, 24, 0);
    else if (!m_joins.empty() || (m_flags & kPlanFlagLitSides))
        g_pFlatColorShader->Draw(m, a, colour, m_sideBuffer, GL_TRIANGLES, m_sideVertexCount, 24, 0, BLEND_NORMAL);
    else
        g_pFlatColorShader->DrawStrip(m, a, colour, m_sideBuffer, 12, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, m_sideVertexCount);
}

void CPlanLayoutOrthoWall::ResetGLObjects()
{
    m_sideBuffer = -1;
    m_topBuffer = -1;
    m_sideVertexCount = 0;
}

// Projects the centre line to the screen at the top level, then backwards at the bottom level, and
// tests p against the closed shape. One step gives 5 points: two on top, two below and the start
// again. The thickness plays no part, and doors and windows are tested over the full height of the
// storey.
bool CPlanLayoutOrthoWall::IsInside(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m)
{
    if (m_steps.empty())
        return false;
    const size_t n = m_steps.size();
    const float top = float(e) + float(h), bottom = float(e);
    std::vector<PlanPoint> screen;
    screen.reserve(2 * n + 3);
    for (size_t k = 0; k <= n; ++k) {
        const PlanPoint w = GetWallPoint(k);
        screen.push_back(ProjectPlanPoint(m, float(w.x), float(w.y), top, vp));
    }
    for (size_t k = n + 1; k-- > 0;) {
        const PlanPoint w = GetWallPoint(k);
        screen.push_back(ProjectPlanPoint(m, float(w.x), float(w.y), bottom, vp));
    }
    screen.push_back(ProjectPlanPoint(m, float(m_start.x), float(m_start.y), top, vp));
    const CKTRect box = PlanPointsBounds(screen.data(), screen.size());
    if (p.x < box.x || p.x > box.GetRight() || p.y < box.y || p.y > box.GetBottom())
        return false;
    return PointInPolygon(p.x, p.y, screen.data(), screen.size()) != 0;
}

// ---- layout walls

void CPlanLayout::BuildWalls(CPlanBudget* joins)
{
    std::vector<CPlanLayoutOrthoWall*> walls;
    for (int i = 0; i < GetCount(); ++i)
        if (GetEntity(i)->m_type == kPlanWall)
            walls.push_back(static_cast<CPlanLayoutOrthoWall*>(GetEntity(i)));
    CPlanWallJoinIndex openings;
    // The outlines are all built before any join is sought, since an opening may come after the
    // wall it cuts in the entity list.
    for (CPlanLayoutOrthoWall* w : walls) {
        w->BuildOutline();
        if (w->m_kind != 0)
            openings.Add(*w);
    }
    if (openings.Count() == 0)
        return;
    for (CPlanLayoutOrthoWall* w : walls)
        if (w->m_kind == 0) {
            // ComputeJoins appends, so a second pass would otherwise double the joins. The walls
            // share one budget in entity order, and later ones get what is left.
            w->ClearJoins();
            w->ComputeJoins(openings, joins);
        }
}
