/*
 * Loads, saves, edits, draws and hit-tests plan polygons, plain or filled with an image. The point
 * list is the source of the rest: edits end in PointsChanged, which drops the cached bounds and
 * triangles, and Triangles works the latter out again on demand. Draw calls BuildGeometry, which
 * makes a GL buffer only where the id is -1 and the vertex budget grants the room. The image
 * variant shares the loading, triangulation and budget handling, but uploads texture coordinates
 * with each vertex and draws no outline.
 */
#include "plan/PlanPolygon.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "foundation/Debug.h"
#include "foundation/KTFile.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/Shaders.h"
#include "plan/PlanMath.h"

namespace {

// Kinds of polygon that lie at floor level with ratio 255, and the one drawn without depth writes.
bool FloorKind(int kind) { return kind == 1 || kind == 2 || kind == 3; }
constexpr int kKindNoDepth = 4;

}  // namespace

CPlanLayoutPolygon::~CPlanLayoutPolygon()
{
    ReleasePlanBuffer(m_outlineBuffer);
    ReleasePlanBuffer(m_fillBuffer);
}

// Must follow each change to m_points. Clearing m_fillFailed as well gives a shape whose
// triangulation failed a new attempt with its new points.
void CPlanLayoutPolygon::PointsChanged()
{
    DropBounds();
    m_triangles.clear();
    m_triangulated = false;
    m_fillFailed = false;
}

int CPlanLayoutPolygon::Load(CByteReader& in, int version, int listFlag)
{
    // Emptied before anything can fail, so a failed load leaves no points from an earlier one.
    m_points.clear();
    PointsChanged();
    if (!LoadBase(in, version, listFlag))
        return 0;
    const uint32_t n = in.LE32();
    if (in.Failed())
        return 0;
    // The cap bounds both the product in the size check and the allocation by resize. A point
    // takes 8 bytes, two 32-bit integers, so a count of 3 needs 24 bytes still in the archive.
    if (n > kPlanMaxPoints) {
        LogMessage("plan polygon: %u points refused", n);
        return 0;
    }
    // All the points or none: a short archive leaves the polygon empty (and invalid).
    if (!in.Has(size_t(n) * 8)) {
        in.Fail();
        return 0;
    }
    m_points.resize(n);
    for (PlanPoint& p : m_points) {
        p.x = in.LES32();
        p.y = in.LES32();
    }
    return 1;
}

int CPlanLayoutPolygon::Save(CKTFile& out, int version, int listFlag)
{
    bool ok = SaveBase(out, version, listFlag) && out.WriteInt(uint32_t(m_points.size()));
    for (const PlanPoint& p : m_points)
        ok = ok && out.WriteInt(p.x) && out.WriteInt(p.y);
    return ok ? 1 : 0;
}

void CPlanLayoutPolygon::Offset(int dx, int dy)
{
    for (PlanPoint& p : m_points) {
        // The sum is taken in 64 bits and clamped, so a point near the int32 limit stops there
        // instead of wrapping.
        p.x = ClampInt32(int64_t(p.x) + dx);
        p.y = ClampInt32(int64_t(p.y) + dy);
    }
    PointsChanged();
}

void CPlanLayoutPolygon::AddPoint(PlanPoint p)
{
    m_points.push_back(p);
    PointsChanged();
}

void CPlanLayoutPolygon::SetPoint(int i, PlanPoint p)
{
    if (i >= 0 && size_t(i) < m_points.size()) {
        m_points[size_t(i)] = p;
        PointsChanged();
    }
}

void CPlanLayoutPolygon::RemovePoint(int i)
{
    if (i >= 0 && size_t(i) < m_points.size()) {
        m_points.erase(m_points.begin() + i);
        PointsChanged();
    }
}

PlanPoint CPlanLayoutPolygon::GetPoint(int i) const
{
    return i >= 0 && size_t(i) < m_points.size() ? m_points[size_t(i)] : PlanPoint{};
}

// Measures the squared distance from p to each edge and inserts p after the first point of the
// closest one, the earliest on a tie. For the square (0,0), (10,0), (10,10), (0,10) and p = (5,1),
// edge 0 gives t = 0.5 and distance 1, the others 25 or more, so p goes in at index 1.
void CPlanLayoutPolygon::InsertPointNearestEdge(PlanPoint p)
{
    if (m_points.size() < 2) {
        AddPoint(p);
        return;
    }
    size_t best = 0;
    double bestDist = -1;
    const size_t n = m_points.size();
    for (size_t i = 0; i < n; ++i) {
        // The modulo adds the closing edge from the last point to the first; when it wins, best +
        // 1 equals n and the insert appends.
        const PlanPoint a = m_points[i], b = m_points[(i + 1) % n];
        const double ex = double(b.x) - a.x, ey = double(b.y) - a.y;
        const double len2 = ex * ex + ey * ey;
        // Position of p's projection along the edge, clamped next so that a point beyond an end is
        // measured to that end. A zero-length edge, left by duplicate points, would divide by zero
        // and takes t = 0.
        double t = len2 > 0 ? ((double(p.x) - a.x) * ex + (double(p.y) - a.y) * ey) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double dx = a.x + t * ex - p.x, dy = a.y + t * ey - p.y;
        const double d = dx * dx + dy * dy;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    m_points.insert(m_points.begin() + ptrdiff_t(best + 1), p);
    PointsChanged();
}

float CPlanLayoutPolygon::DrawLevel(int e, int h) const
{
    if (m_heightRatio == 255 && FloorKind(m_kind))
        return float(e);
    return RaisedLevel(e, h);
}

std::vector<float> CPlanLayoutPolygon::OutlineVertices(float level) const
{
    std::vector<float> v;
    if (m_points.empty())
        return v;
    v.reserve((m_points.size() + 1) * 3);
    // One step past the end wraps to the first point, because GL_LINE_STRIP does not close itself.
    // Four points give 5 vertices and 15 floats.
    for (size_t i = 0; i <= m_points.size(); ++i) {
        const PlanPoint& p = m_points[i % m_points.size()];
        v.insert(v.end(), {float(p.x), float(p.y), level});
    }
    return v;
}

const std::vector<PlanTriangle>* CPlanLayoutPolygon::Triangles(CPlanBudget* tests)
{
    if (!m_triangulated) {
        // Set before the attempt, so a failure or a refusal is not retried on every draw;
        // PointsChanged clears it.
        m_triangulated = true;
        if (tests && tests->Left() == 0 && m_points.size() > 3) {
            tests->Refuse();
            m_fillFailed = true;
            return nullptr;
        }
        CTesselation t;
        if (tests)
            t.SetTestLimit(tests->Left());
        m_fillFailed = !t.Triangulate(m_points.data(), m_points.size(), 0);
        if (tests) {
            // Charged whether or not the triangulation succeeded, so shapes that fail use up the
            // shared budget too.
            tests->Spend(t.TestsUsed());
            if (t.RanOutOfTests())
                tests->Refuse();
        }
        if (!m_fillFailed)
            m_triangles = t.Triangles();
    }
    return m_fillFailed ? nullptr : &m_triangles;
}

std::vector<float> CPlanLayoutPolygon::FillVertices(float level, CPlanBudget* tests)
{
    std::vector<float> v;
    const std::vector<PlanTriangle>* tri = Triangles(tests);
    if (!tri)
        return v;
    v.reserve(tri->size() * 9);
    for (const PlanTriangle& t : *tri)
        for (const PlanPoint& p : {t.a, t.b, t.c})
            v.insert(v.end(), {float(p.x), float(p.y), level});
    return v;
}

void CPlanLayoutPolygon::TakeRebuildFlag(const PlanBudgets& budgets)
{
    if (m_flags & kPlanFlagRebuild) {
        ReleasePlanBuffer(m_outlineBuffer);
        m_outlineCharge.Give(budgets.vertices);
    }
    m_flags &= ~kPlanFlagRebuild;
}

bool CPlanLayoutPolygon::TakeFillVertices(const PlanBudgets& budgets)
{
    // A failed fill stays so; a refused one asks again only once room came back.
    if (m_triangulated && m_fillFailed)
        return false;
    // Five points make 3 triangles, so 9 vertices are asked for. Fewer than three points charge
    // nothing.
    return m_points.size() < 3 || m_fillCharge.Take(budgets.vertices, 3 * (m_points.size() - 2));
}

void CPlanLayoutPolygon::BuildGeometry(int e, int h, const PlanBudgets& budgets)
{
    TakeRebuildFlag(budgets);
    const float level = DrawLevel(e, h);
    if (m_outlineBuffer == -1 && !m_points.empty() && m_outlineCharge.Take(budgets.vertices, m_points.size() + 1)) {
        const std::vector<float> v = OutlineVertices(level);
        UploadPlanBuffer(m_outlineBuffer, v.data(), v.size());
    }
    if (m_fillBuffer == -1 && TakeFillVertices(budgets)) {
        const std::vector<float> v = FillVertices(level, budgets.tests);
        if (!v.empty()) {
            UploadPlanBuffer(m_fillBuffer, v.data(), v.size());
            m_triangleCount = int(v.size() / 9);
        } else {
            // No buffer was made, so the vertices charged by TakeFillVertices go back to the
            // budget for other shapes.
            m_fillCharge.Give(budgets.vertices);
        }
    }
}

void CPlanLayoutPolygon::Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h)
{
    if (m_points.empty() || !g_pFlatColorShader)
        return;
    const int64_t k = Opacity(alpha);
    const int64_t line = LineProduct(k), fill = FillProduct(k);
    if (line < 255 && fill < 255)
        return;
    BuildGeometry(e, h, dc.budgets);
    // The early returns stand above this line, so depth writes switched off here are switched on
    // again below.
    if (m_kind == kKindNoDepth)
        glDepthMask(GL_FALSE);
    const int blend = (m_flags & kPlanFlagAdditive) ? BLEND_ADDITIVE : BLEND_NORMAL;
    if (line >= 255 && m_outlineBuffer != -1) {
        glLineWidth(2.5f);
        g_pFlatColorShader->Draw(m, ShaderAlpha(line), m_lineColour, m_outlineBuffer, GL_LINE_STRIP,
                                 int(m_points.size()) + 1, 12, 0, blend);
    }
    if (fill >= 255 && m_triangleCount > 0 && m_fillBuffer != -1)
        g_pFlatColorShader->Draw(m, ShaderAlpha(fill), m_fillColour, m_fillBuffer, GL_TRIANGLES,
                                 3 * m_triangleCount, 12, 0, blend);
    if (m_kind == kKindNoDepth)
        glDepthMask(GL_TRUE);
}

void CPlanLayoutPolygon::ResetGLObjects()
{
    // Only forgets the ids, without releasing the buffers as the destructor does; -1 makes
    // BuildGeometry treat them as missing.
    m_outlineBuffer = -1;
    m_fillBuffer = -1;
    m_triangleCount = 0;
}

bool CPlanLayoutPolygon::IsInside(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m)
{
    if (m_points.size() < 3)
        return false;
    const float level = RaisedLevel(e, h);
    std::vector<PlanPoint> screen(m_points.size());
    for (size_t i = 0; i < m_points.size(); ++i)
        screen[i] = ProjectPlanPoint(m, float(m_points[i].x), float(m_points[i].y), level, vp);
    // The box rejects most distant points cheaply before the edge-by-edge test on the projected
    // corners.
    const CKTRect box = PlanPointsBounds(screen.data(), screen.size());
    if (p.x < box.x || p.x > box.GetRight() || p.y < box.y || p.y > box.GetBottom())
        return false;
    return PointInPolygon(p.x, p.y, screen.data(), screen.size()) != 0;
}

// ---- image-filled polygon

int CPlanLayoutPolygonImage::Load(CByteReader& in, int version, int listFlag)
{
    m_image.Reset();
    if (!CPlanLayoutPolygon::Load(in, version, listFlag))
        return 0;
    if (!ReadPlanString(in, &m_imageId))
        return 0;
    // The load succeeds whatever comes of the image; Draw shows nothing while m_image holds none.
    LoadPlanImageFromText(m_imageId, m_image);
    return 1;
}

int CPlanLayoutPolygonImage::Save(CKTFile& out, int version, int listFlag)
{
    return CPlanLayoutPolygon::Save(out, version, listFlag) && out.WriteString(m_imageId) ? 1 : 0;
}

std::vector<float> CPlanLayoutPolygonImage::TexturedFillVertices(float level, float su, float sv, CPlanBudget* tests)
{
    std::vector<float> v;
    const std::vector<PlanTriangle>* tri = Triangles(tests);
    if (!tri)
        return v;
    const CKTRect b = GetBounds();
    v.reserve(tri->size() * 15);
    for (const PlanTriangle& t : *tri)
        for (const PlanPoint& p : {t.a, t.b, t.c}) {
            // Maps the bounds to 0..su, subtracting in 64 bits since the coordinates may span the
            // int32 range. With b.x = 0, b.dx = 200 and su = 0.5, a point at x = 100 gets u =
            // 0.25.
            const float u = float(int64_t(p.x) - b.x) * su / float(b.dx);
            const float w = float(int64_t(p.y) - b.y) * sv / float(b.dy);
            v.insert(v.end(), {float(p.x), float(p.y), level, u, w});
        }
    return v;
}

void CPlanLayoutPolygonImage::BuildGeometry(int e, int h, const PlanBudgets& budgets)
{
    TakeRebuildFlag(budgets);
    if (m_fillBuffer != -1 || !TakeFillVertices(budgets))
        return;
    float su = 1.0f, sv = 1.0f;
    if (CGLDIB* tex = m_image.Get() ? m_image.Get()->GetGLDIB() : nullptr) {
        su = tex->GetUScale();
        sv = tex->GetVScale();
    }
    const std::vector<float> v = TexturedFillVertices(DrawLevel(e, h), su, sv, budgets.tests);
    if (!v.empty()) {
        UploadPlanBuffer(m_fillBuffer, v.data(), v.size());
        m_triangleCount = int(v.size() / 15);
    } else {
        m_fillCharge.Give(budgets.vertices);
    }
}

void CPlanLayoutPolygonImage::Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h)
{
    if (m_points.empty() || !m_image.Get() || !g_pTextureShader)
        return;
    // Leaving without a texture also keeps this path from uploading coordinates at the default
    // scale of 1, which would stay in the buffer once a texture came.
    CGLDIB* tex = m_image.Get()->GetGLDIB();
    if (!tex)
        return;
    const int64_t k = Opacity(alpha);
    const int64_t line = LineProduct(k), fill = FillProduct(k);
    if (line < 255 && fill < 255)
        return;
    BuildGeometry(e, h, dc.budgets);
    if (fill < 255 || m_triangleCount == 0 || m_fillBuffer == -1)
        return;
    const bool hasAlpha = (tex->GetFlags() & GLDIB_PREMULTIPLIED) != 0;
    g_pTextureShader->DrawTexture(m, ShaderAlpha(fill), m_fillBuffer, int(tex->GetTexture()), GL_TRIANGLES,
                                  3 * m_triangleCount, hasAlpha ? GL_SRC_ALPHA : BLEND_SOURCE_OPAQUE,
                                  hasAlpha ? GL_ONE_MINUS_SRC_ALPHA : BLEND_SOURCE_OPAQUE);
}
