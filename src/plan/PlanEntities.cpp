/*
 * Gives a plan's text, point, arc and image entities their loading, saving, moving, bounds and
 * drawing. Load and Save handle the fields in the same order, so a change to one needs the same
 * change in the other. Text and point drawing only projects the anchor to the screen, while arcs
 * and images draw through the shared shaders. Those two build their vertex buffers when first
 * drawn, after a vertex budget is charged, and a buffer id of -1 means there is none. An arc also
 * keeps tessellated points, which drawing and hit testing share.
 */
#include "plan/PlanEntities.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

#include "foundation/Debug.h"
#include "foundation/KTFile.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/Shaders.h"
#include "plan/PlanMath.h"
#include "plan/Tesselation.h"

namespace {

// p is written only when both coordinates were read, so a failed read leaves it alone.
bool ReadPoint(CByteReader& in, PlanPoint& p)
{
    const int32_t x = in.LES32(), y = in.LES32();
    if (in.Failed())
        return false;
    p = PlanPoint{x, y};
    return true;
}

// Checks the room for all n values first: the array is filled whole or not touched, and the reader
// is marked as failed.
bool ReadInts(CByteReader& in, int32_t* v, int n)
{
    if (!in.Has(size_t(n) * 4)) {
        in.Fail();
        return false;
    }
    for (int i = 0; i < n; ++i)
        v[i] = in.LES32();
    return true;
}

bool WritePoint(CKTFile& out, PlanPoint p) { return out.WriteInt(p.x) && out.WriteInt(p.y); }

// Adds in 64 bits and clamps, so a point moved past the int32 range stops at its edge instead of
// wrapping to the other side.
PlanPoint Moved(PlanPoint p, int dx, int dy) { return PlanPoint{ClampInt32(int64_t(p.x) + dx), ClampInt32(int64_t(p.y) + dy)}; }

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr int kBoundsStep = 10;        // degrees between the samples of an arc's bounds
constexpr int kPointMarkerHalf = 30;   // half side of a point's marker square

// The kinds DrawLevel puts at the base level e instead of the raised one.
bool FloorKind(int kind) { return kind == 1 || kind == 2 || kind == 3; }

}  // namespace

// ---- text

int CPlanLayoutText::Load(CByteReader& in, int version, int listFlag)
{
    // Dropped first because a load that fails part way may already have changed the text or the
    // anchor.
    DropBounds();
    if (!LoadBase(in, version, listFlag) || !ReadPlanString(in, &m_text) || !ReadPoint(in, m_anchor))
        return 0;
    int32_t v[2];
    if (!ReadInts(in, v, 2))
        return 0;
    m_value1 = v[0];
    m_value2 = v[1];
    return 1;
}

int CPlanLayoutText::Save(CKTFile& out, int version, int listFlag)
{
    // The chain stops at the first write that fails, so a result of 0 can leave part of a record
    // in the file.
    return SaveBase(out, version, listFlag) && out.WriteString(m_text) && WritePoint(out, m_anchor) &&
                   out.WriteInt(m_value1) && out.WriteInt(m_value2)
               ? 1
               : 0;
}

void CPlanLayoutText::Offset(int dx, int dy)
{
    m_anchor = Moved(m_anchor, dx, dy);
    DropBounds();
}

void CPlanLayoutText::Draw(int, const float* m, const PlanDrawContext& dc, int e, int h)
{
    m_screen = ProjectPlanPoint(m, float(m_anchor.x), float(m_anchor.y), float(int64_t(e) + h), dc.viewport);
}

// ---- point

CPlanLayoutPoint::~CPlanLayoutPoint() { ReleasePlanBuffer(m_markerBuffer); }

int CPlanLayoutPoint::Load(CByteReader& in, int version, int listFlag)
{
    DropBounds();
    if (!LoadBase(in, version, listFlag) || !ReadPoint(in, m_anchor))
        return 0;
    return ReadInts(in, m_values, 4) ? 1 : 0;
}

int CPlanLayoutPoint::Save(CKTFile& out, int version, int listFlag)
{
    bool ok = SaveBase(out, version, listFlag) && WritePoint(out, m_anchor);
    for (int32_t v : m_values)
        ok = ok && out.WriteInt(v);
    return ok ? 1 : 0;
}

void CPlanLayoutPoint::Offset(int dx, int dy)
{
    m_anchor = Moved(m_anchor, dx, dy);
    DropBounds();
}

void CPlanLayoutPoint::Draw(int, const float* m, const PlanDrawContext& dc, int e, int h)
{
    // Projects half way up the height, where text uses the top. The sum is made in 64 bits so that
    // it cannot overflow.
    m_screen = ProjectPlanPoint(m, float(m_anchor.x), float(m_anchor.y), float(int64_t(e) + h / 2), dc.viewport);
}

// Uploads a square of 60 units around the anchor, corners in triangle strip order, at the full
// height. It is made once; later calls return at the check.
void CPlanLayoutPoint::BuildGeometry(int e, int h)
{
    if (m_markerBuffer != -1)
        return;
    const float x = float(m_anchor.x), y = float(m_anchor.y), z = float(int64_t(e) + h), d = kPointMarkerHalf;
    const float v[12] = {x - d, y - d, z, x - d, y + d, z, x + d, y - d, z, x + d, y + d, z};
    UploadPlanBuffer(m_markerBuffer, v, 12);
}

// ---- arc

CPlanLayoutArc::~CPlanLayoutArc()
{
    ReleasePlanBuffer(m_vertexBuffer);
    ReleasePlanBuffer(m_markerBuffer);
}

// Each change of centre, radius or angles has to end here, or Points would keep giving the old
// shape.
void CPlanLayoutArc::PointsChanged()
{
    DropBounds();
    m_points.clear();
    m_tessellated = false;
}

int CPlanLayoutArc::Load(CByteReader& in, int version, int listFlag)
{
    PointsChanged();
    if (!LoadBase(in, version, listFlag))
        return 0;
    // Centre x and y, radius, start and end angle, in the order Save writes them. A radius of zero
    // or less is accepted and gives an arc without points.
    int32_t v[5];
    if (!ReadInts(in, v, 5))
        return 0;
    m_centre = PlanPoint{v[0], v[1]};
    m_radius = v[2];
    m_startAngle = v[3];
    m_endAngle = v[4];
    return 1;
}

int CPlanLayoutArc::Save(CKTFile& out, int version, int listFlag)
{
    return SaveBase(out, version, listFlag) && WritePoint(out, m_centre) && out.WriteInt(m_radius) &&
                   out.WriteInt(m_startAngle) && out.WriteInt(m_endAngle)
               ? 1
               : 0;
}

void CPlanLayoutArc::Offset(int dx, int dy)
{
    m_centre = Moved(m_centre, dx, dy);
    PointsChanged();
}

// Angles are whole degrees from the x axis towards growing y: centre (100, 200) with radius 50 at
// 90 degrees gives (100, 250).
PlanPoint CPlanLayoutArc::PointAt(int64_t degrees) const
{
    const double t = double(degrees) * kRadiansPerDegree;
    const double r = double(float(m_radius));
    return PlanPoint{ClampInt32(int64_t(m_centre.x) + FloatToInt(std::cos(t) * r)),
                     ClampInt32(int64_t(m_centre.y) + FloatToInt(std::sin(t) * r))};
}

// Plans the angles Tessellate will visit as a start, a signed step and a count, so that they can
// be counted before a point is made. The radius must be above zero, since the step divides by it;
// the callers check that first.
CPlanLayoutArc::Walk CPlanLayoutArc::GetWalk() const
{
    Walk w;
    // Larger arcs get finer steps: 10 degrees up to radius 50, 5 at radius 100, and 1 above 250.
    const int64_t step = std::clamp<int64_t>(500 / m_radius, 1, 10);
    const int64_t a = m_startAngle, b = m_endAngle;
    // Equal angles mean a whole circle, walked from 0 to 360. The centre is left out of it except
    // for kPlanKindLast, whose vertices need it first.
    const bool full = a == b;
    w.centre = !full || m_kind == kPlanKindLast;
    int64_t from = full ? 0 : a;
    const int64_t to = full ? 360 : b;
    // Whole turns more than the walk can show start closer to the end: the same fan.
    if (std::abs(from - to) > kMaxSpan) {
        // Rounded up, so what remains is no longer than kMaxSpan. Moving by whole turns keeps the
        // directions the same.
        const int64_t turns = (std::abs(from - to) - kMaxSpan + 359) / 360;
        from += from > to ? -turns * 360 : turns * 360;
    }
    w.from = from;
    if (from > to) {
        w.end = from - to > 360 ? to + 360 : to;
        w.step = -step;
        w.count = from > w.end ? (from - w.end + step - 1) / step : 0;
    } else {
        w.end = to - from > 360 ? to - 360 : to;
        w.step = step;
        // The division rounds up and the end itself is not visited: 0 to 90 in steps of 5 gives 18
        // points, the last at 85. Tessellate adds the one at 90.
        w.count = w.end > from ? (w.end - from + step - 1) / step : 0;
    }
    return w;
}

void CPlanLayoutArc::Tessellate()
{
    // Set before the radius check, so an arc without points is remembered as done too.
    m_tessellated = true;
    m_points.clear();
    if (m_radius <= 0)
        return;
    const Walk w = GetWalk();
    m_points.reserve(size_t(w.count) + 2);
    if (w.centre)
        m_points.push_back(m_centre);
    for (int64_t i = 0; i < w.count; ++i)
        m_points.push_back(PointAt(w.from + i * w.step));
    // The end angle rarely falls on a step, so its point is added separately, unless the walk
    // already stopped on the same coordinates.
    const PlanPoint last = PointAt(m_endAngle);
    if (m_points.empty() || m_points.back() != last)
        m_points.push_back(last);
}

// Predicts the size of Tessellate's result without making it, because the budget is charged first.
// The two must stay in step, including the test for the extra end point.
size_t CPlanLayoutArc::PointCount() const
{
    if (m_tessellated)
        return m_points.size();
    if (m_radius <= 0)
        return 0;
    // A slice starts at its centre and a full turn walks it whole: the walk ends on a point.
    const Walk w = GetWalk();
    const size_t n = size_t(w.centre) + size_t(w.count);
    const PlanPoint back = w.count > 0 ? PointAt(w.from + (w.count - 1) * w.step) : m_centre;
    return n + (back != PointAt(m_endAngle) ? 1 : 0);
}

size_t CPlanLayoutArc::VertexCount() const
{
    const size_t n = PointCount();
    if (n == 0)
        return 0;
    // One more for the closing vertex that Vertices appends, and four for the marker square. A
    // slice of radius 100 from 0 to 90 has 20 points: 21 vertices, or 25 for kPlanKindLast.
    return n + 1 + (m_kind == kPlanKindLast ? 4 : 0);
}

// The number of turns the walk makes, rounded up and at least 1: 360 degrees give 1, 400 give 2.
int64_t CPlanLayoutArc::BoxCovers() const
{
    if (m_radius <= 0)
        return 1;
    const Walk w = GetWalk();
    return std::max<int64_t>(1, (w.count * std::abs(w.step) + 359) / 360);
}

const std::vector<PlanPoint>& CPlanLayoutArc::Points()
{
    if (!m_tessellated)
        Tessellate();
    return m_points;
}

namespace {

// Gives -180 to 180, and 0 when p is the centre itself. The difference is taken in 64 bits because
// two int32 coordinates can lie further apart than an int32 holds.
int32_t DegreesTowards(PlanPoint centre, PlanPoint p)
{
    const float dx = float(int64_t(p.x) - centre.x), dy = float(int64_t(p.y) - centre.y);
    return FloatToInt(std::atan2(dy, dx) * float(180.0 / M_PI));
}

}  // namespace

// Both angles move by the same amount, so the span stays unless one of them is clamped.
void CPlanLayoutArc::TurnAngles(int degrees)
{
    m_startAngle = ClampInt32(int64_t(m_startAngle) + degrees);
    m_endAngle = ClampInt32(int64_t(m_endAngle) + degrees);
    PointsChanged();
}

void CPlanLayoutArc::SetStartAngleFrom(PlanPoint p)
{
    m_startAngle = DegreesTowards(m_centre, p);
    PointsChanged();
}

void CPlanLayoutArc::SetEndAngleFrom(PlanPoint p)
{
    m_endAngle = DegreesTowards(m_centre, p);
    PointsChanged();
}

// The distance from the centre becomes the radius: an offset of (30, 40) gives the root of 2500,
// which is 50. A point on the centre gives 0 and so an arc without points.
void CPlanLayoutArc::SetRadiusFrom(PlanPoint p)
{
    const uint64_t dx = uint64_t(std::abs(int64_t(p.x) - m_centre.x)), dy = uint64_t(std::abs(int64_t(p.y) - m_centre.y));
    // Each square fits 64 bits; their sum saturates.
    const uint64_t sx = dx * dx, sy = dy * dy;
    const uint64_t sum = sx > UINT64_MAX - sy ? UINT64_MAX : sx + sy;
    m_radius = ClampInt32(int64_t(IntegerSqrt(sum)));
    PointsChanged();
}

float CPlanLayoutArc::DrawLevel(int e, int h) const
{
    return FloorKind(m_kind) ? float(e) : RaisedLevel(e, h);
}

std::vector<float> CPlanLayoutArc::Vertices(int e, int h)
{
    const std::vector<PlanPoint>& pts = Points();
    std::vector<float> v;
    if (pts.empty())
        return v;
    const float z = DrawLevel(e, h);
    // Four floats a vertex, the last a factor for DrawFactor: the centre is raised with 1.0 and
    // the rim lies at e with 0.2, so the fill fades outwards. It relies on GetWalk putting the
    // centre first for this kind.
    if (m_kind == kPlanKindLast) {
        v.reserve((pts.size() + 1) * 4);
        v.insert(v.end(), {float(pts[0].x), float(pts[0].y), z, 1.0f});
        for (size_t i = 1; i < pts.size(); ++i)
            v.insert(v.end(), {float(pts[i].x), float(pts[i].y), float(e), 0.2f});
        v.insert(v.end(), {float(pts[0].x), float(pts[0].y), z, 1.0f});
        return v;
    }
    v.reserve((pts.size() + 1) * 3);
    for (const PlanPoint& p : pts)
        v.insert(v.end(), {float(p.x), float(p.y), z});
    // Repeats the first point so that the outline drawn as a line strip closes.
    v.insert(v.end(), {float(pts[0].x), float(pts[0].y), z});
    return v;
}

// A charge already held is not taken again, so rebuilding the buffer costs no more of the budget.
// A refused one returns before anything is uploaded.
void CPlanLayoutArc::BuildGeometry(int e, int h, const PlanBudgets& budgets)
{
    // The points are counted, and their vertices taken, before any is made.
    if (m_charge.Refused(budgets.vertices) ||
        (!m_charge.Held() && budgets.vertices && !m_charge.Take(budgets.vertices, VertexCount())))
        return;
    // The square that carries the circle shader's ring, reaching a quarter of the radius from the
    // centre each way.
    if (m_kind == kPlanKindLast && m_markerBuffer == -1) {
        const int64_t q = m_radius / 4;
        const float x0 = float(m_centre.x - q), x1 = float(m_centre.x + q);
        const float y0 = float(m_centre.y - q), y1 = float(m_centre.y + q), z = RaisedLevel(e, h);
        const float v[12] = {x0, y1, z, x0, y0, z, x1, y1, z, x1, y0, z};
        UploadPlanBuffer(m_markerBuffer, v, 12);
    }
    // Called for its effect: Draw takes its vertex count from m_points, which must be filled even
    // when the buffer already exists.
    Points();
    // The flag releases the old buffer so that a new one is made from the current points; clearing
    // it keeps later draws from uploading again.
    if (m_flags & kPlanFlagRebuild)
        ReleasePlanBuffer(m_vertexBuffer);
    m_flags &= ~kPlanFlagRebuild;
    if (m_vertexBuffer != -1)
        return;
    const std::vector<float> v = Vertices(e, h);
    if (!v.empty())
        UploadPlanBuffer(m_vertexBuffer, v.data(), v.size());
}

void CPlanLayoutArc::Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h)
{
    if (!g_pFlatColorShader)
        return;
    const int64_t k = Opacity(alpha);
    const int64_t line = LineProduct(k), fill = FillProduct(k);
    // A product below 255 is treated as invisible. When both are, nothing is built, so a hidden
    // arc takes no budget here.
    if (line >= 255 || fill >= 255)
        BuildGeometry(e, h, dc.budgets);
    if (m_points.empty() || m_vertexBuffer == -1)
        return;
    const int count = int(m_points.size());
    if (m_kind == kPlanKindLast) {
        // The additive fan must not write depth, or it could hide what is drawn behind it later.
        // Depth writes are turned on again before the return.
        glDepthMask(GL_FALSE);
        if (fill >= 255)
            g_pFlatColorShader->DrawFactor(m, ShaderAlpha(fill), m_fillColour, m_vertexBuffer, GL_TRIANGLE_FAN, count, 16,
                                           0, BLEND_ADDITIVE);
        if (line >= 255 && g_pCircleShader && m_markerBuffer != -1)
            g_pCircleShader->Draw(m, ShaderAlpha(line), 0xFFC8C8, m_centre.x, m_centre.y, m_radius / 4 - 1,
                                  m_radius / 4, m_markerBuffer, BLEND_ADDITIVE);
        glDepthMask(GL_TRUE);
        return;
    }
    const int blend = (m_flags & kPlanFlagAdditive) ? BLEND_ADDITIVE : BLEND_NORMAL;
    if (line >= 255) {
        glLineWidth(2.5f);
        // The strip takes count + 1 vertices to include the closing one; the fan below needs only
        // the points. The stride of 12 matches the three floats Vertices writes for these kinds.
        g_pFlatColorShader->Draw(m, ShaderAlpha(line), m_lineColour, m_vertexBuffer, GL_LINE_STRIP, count + 1, 12, 0,
                                 blend);
    }
    if (fill >= 255)
        g_pFlatColorShader->Draw(m, ShaderAlpha(fill), m_fillColour, m_vertexBuffer, GL_TRIANGLE_FAN, count, 12, 0,
                                 blend);
}

CKTRect CPlanLayoutArc::ComputeBounds()
{
    const int64_t cx = m_centre.x, cy = m_centre.y, r = m_radius;
    // The whole circle needs no samples. Both edges belong to the box, so radius 50 gives a width
    // of 101.
    if (m_startAngle == m_endAngle)
        return CKTRect(ClampInt32(cx - r), ClampInt32(cy - r), ClampInt32(2 * r + 1), ClampInt32(2 * r + 1));
    // Otherwise the box holds the centre and a rim point every 10 degrees from the start angle, in
    // the direction of the end: 0 to 45 samples 0, 10, 20, 30 and 40.
    std::vector<PlanPoint> pts{m_centre};
    const int64_t a = m_startAngle, b = m_endAngle;
    const int64_t dir = a < b ? kBoundsStep : -kBoundsStep;
    // One turn of samples is the whole box: 10 degrees divide 360.
    for (int64_t t = a, n = 0; (dir > 0 ? t < b : t > b) && n < 360 / kBoundsStep; t += dir, ++n)
        pts.push_back(PointAt(t));
    return PlanPointsBounds(pts.data(), pts.size());
}

// Tests a screen position against the projected outline. It reads m_points without building them,
// so an arc that has not been tessellated is never hit.
bool CPlanLayoutArc::IsInside(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m)
{
    if (m_points.empty())
        return false;
    const float level = RaisedLevel(e, h);
    std::vector<PlanPoint> kept;
    for (size_t i = 0; i < m_points.size(); ++i) {
        const PlanPoint s = ProjectPlanPoint(m, float(m_points[i].x), float(m_points[i].y), level, vp);
        // The first point is always kept, which is why kept.back() is valid for those after it.
        // Points between the ends are dropped unless they are 3 pixels away vertically and 1
        // horizontally from the last one kept.
        const bool ends = i == 0 || i + 1 == m_points.size();
        if (ends || (std::abs(int64_t(s.y) - kept.back().y) >= 3 && std::abs(int64_t(s.x) - kept.back().x) >= 1))
            kept.push_back(s);
    }
    // The box test spares most positions the walk round the polygon.
    const CKTRect box = PlanPointsBounds(kept.data(), kept.size());
    if (p.x < box.x || p.x > box.GetRight() || p.y < box.y || p.y > box.GetBottom())
        return false;
    return PointInPolygon(p.x, p.y, kept.data(), kept.size()) != 0;
}

// ---- image

CPlanLayoutImage::~CPlanLayoutImage() { ReleasePlanBuffer(m_vertexBuffer); }

int CPlanLayoutImage::Load(CByteReader& in, int version, int listFlag)
{
    DropBounds();
    // Released before reading, so a failed load does not leave the former picture behind.
    m_image.Reset();
    if (!LoadBase(in, version, listFlag) || !ReadPoint(in, m_corner1) || !ReadPoint(in, m_corner2) ||
        !ReadPlanString(in, &m_imageId))
        return 0;
    // The result is not checked: an entity whose picture cannot be had still loads, and Draw skips
    // it.
    LoadPlanImageFromText(m_imageId, m_image);
    return 1;
}

int CPlanLayoutImage::Save(CKTFile& out, int version, int listFlag)
{
    return SaveBase(out, version, listFlag) && WritePoint(out, m_corner1) && WritePoint(out, m_corner2) &&
                   out.WriteString(m_imageId)
               ? 1
               : 0;
}

void CPlanLayoutImage::Offset(int dx, int dy)
{
    m_corner1 = Moved(m_corner1, dx, dy);
    m_corner2 = Moved(m_corner2, dx, dy);
    DropBounds();
}

// The corners may come in any order. Both edges count, so x from 10 to 30 is 21 wide.
CKTRect CPlanLayoutImage::ComputeBounds()
{
    return CKTRect(std::min(m_corner1.x, m_corner2.x), std::min(m_corner1.y, m_corner2.y),
                   ClampInt32(std::abs(int64_t(m_corner2.x) - m_corner1.x) + 1),
                   ClampInt32(std::abs(int64_t(m_corner2.y) - m_corner1.y) + 1));
}

std::vector<float> CPlanLayoutImage::Vertices(int e, int h, float su, float sv) const
{
    // A ratio of 255 keeps the image at e; others raise it by that many 250ths of h: 125 with a
    // height of 300 adds 150.
    int64_t level = e;
    if (m_heightRatio != 255)
        level += int64_t(m_heightRatio) * h / 250;
    const float z = float(level);
    const float x1 = float(m_corner1.x), y1 = float(m_corner1.y), x2 = float(m_corner2.x), y2 = float(m_corner2.y);
    // Position and texture coordinates, five floats for each of four vertices in strip order. The
    // texture starts at the first corner, so swapping the corners mirrors the picture.
    return {x1, y1, z, 0, 0, x1, y2, z, 0, sv, x2, y1, z, su, 0, x2, y2, z, su, sv};
}

// Corner 0 is the first and any other value the second; axis 0 is x and any other y. The buffer
// holds the old corners, so it is released and the next draw makes a new one.
void CPlanLayoutImage::SetCorner(int corner, int axis, int32_t value)
{
    PlanPoint& p = corner == 0 ? m_corner1 : m_corner2;
    (axis == 0 ? p.x : p.y) = value;
    DropBounds();
    ReleasePlanBuffer(m_vertexBuffer);
}

void CPlanLayoutImage::GetCorners(PlanPoint out[2]) const
{
    out[0] = m_corner1;
    out[1] = m_corner2;
}

void CPlanLayoutImage::BuildGeometry(int e, int h, float su, float sv, const PlanBudgets& budgets)
{
    // The budget is asked only when there is no buffer. A refusal leaves the id at -1, and Draw
    // then returns without drawing.
    if (m_vertexBuffer != -1 || !m_charge.Take(budgets.vertices, 4))
        return;
    const std::vector<float> v = Vertices(e, h, su, sv);
    UploadPlanBuffer(m_vertexBuffer, v.data(), v.size());
}

void CPlanLayoutImage::Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h)
{
    if (!m_image.Get() || !g_pTextureShader)
        return;
    CGLDIB* tex = m_image.Get()->GetGLDIB();
    if (!tex)
        return;
    const int a = int(ClampInt64(Opacity(alpha), 0, 255));
    // The texture has to be fetched before this, since its scales go into the vertices as the far
    // texture coordinates.
    BuildGeometry(e, h, tex->GetUScale(), tex->GetVScale(), dc.budgets);
    if (m_vertexBuffer == -1)
        return;
    const bool hasAlpha = (tex->GetFlags() & GLDIB_PREMULTIPLIED) != 0;
    g_pTextureShader->DrawTexture(m, a, m_vertexBuffer, int(tex->GetTexture()), GL_TRIANGLE_STRIP, 4,
                                  hasAlpha ? GL_SRC_ALPHA : BLEND_SOURCE_OPAQUE,
                                  hasAlpha ? GL_ONE_MINUS_SRC_ALPHA : BLEND_SOURCE_OPAQUE);
}
