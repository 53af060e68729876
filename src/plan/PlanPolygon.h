// Rooms, floors and areas: a closed outline and a flat fill at a level within the storey,
// or (the image-filled polygon) a fill textured with an image.
#pragma once

#include <vector>

#include "plan/PlanImages.h"
#include "plan/PlanLayout.h"
#include "plan/Tesselation.h"

class CPlanLayoutPolygon : public CPlanLayoutEntity {
public:
    CPlanLayoutPolygon() : CPlanLayoutPolygon(kPlanPolygon) {}
    ~CPlanLayoutPolygon() override;

    int Load(CByteReader& in, int version, int listFlag) override;
    int Save(CKTFile& out, int version, int listFlag) override;
    void Offset(int dx, int dy) override;
    int IsValid() override { return m_points.size() > 2 ? 1 : 0; }
    void Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h) override;
    // The outline and the fill's triangles.
    uint64_t DrawVertices() const override
    {
        const uint64_t n = m_points.size();
        return n + 1 + (n > 2 ? 3 * (n - 2) : 0);
    }
    void ResetGLObjects() override;
    // The triangles of the fill count as vertices.
    size_t HeldBytes() const override { return sizeof(*this) + PointBytes(); }
    // Makes the GL buffers that are missing (render thread). Both spend the layout's vertex
    // budget, the fill also the view update's triangulation tests: what they refuse is not
    // built, and a polygon without its fill shows its outline only.
    virtual void BuildGeometry(int e, int h, const PlanBudgets& budgets = PlanBudgets());

    // Level of the outline and fill: floor level for kinds 1 to 3 at ratio 255.
    float DrawLevel(int e, int h) const;
    // count + 1 vertices (x, y, level): the points, then the first again.
    std::vector<float> OutlineVertices(float level) const;
    // The fill's triangles, triangulated once within what is left of the test budget; a
    // failure is remembered until the points change.
    const std::vector<PlanTriangle>* Triangles(CPlanBudget* tests = nullptr);
    // 3 vertices (x, y, level) per triangle; empty when the triangulation failed.
    std::vector<float> FillVertices(float level, CPlanBudget* tests = nullptr);

    // Point-list operations.
    void AddPoint(PlanPoint p);
    void SetPoint(int i, PlanPoint p);
    void RemovePoint(int i);
    int GetPointCount() const { return int(m_points.size()); }
    const std::vector<PlanPoint>& GetPoints() const { return m_points; }
    PlanPoint GetPoint(int i) const;
    // Inserts p into the edge nearest to it (after its first point).
    void InsertPointNearestEdge(PlanPoint p);
    // Even-odd test on plan coordinates.
    int ContainsPlanPoint(PlanPoint p) const { return PointInPolygon(p.x, p.y, m_points.data(), m_points.size()); }

    int m_outlineBuffer = -1;
    int m_fillBuffer = -1;
    int m_triangleCount = 0;

protected:
    explicit CPlanLayoutPolygon(int type) : CPlanLayoutEntity(type) {}
    CKTRect ComputeBounds() override { return PlanPointsBounds(m_points.data(), m_points.size()); }
    bool IsInside(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m) override;
    void PointsChanged();
    size_t PointBytes() const { return BaseHeldBytes() + m_points.capacity() * sizeof(PlanPoint); }
    // The rebuild flag: forget the outline and give its vertices back (the fill stays).
    void TakeRebuildFlag(const PlanBudgets& budgets);
    // Vertices of a fill of the points (n - 2 triangles), taken from the budget; false when
    // it refuses them. A fill that makes nothing gives them back.
    bool TakeFillVertices(const PlanBudgets& budgets);

    std::vector<PlanPoint> m_points;
    CPlanVertexCharge m_outlineCharge, m_fillCharge;

private:
    std::vector<PlanTriangle> m_triangles;
    bool m_triangulated = false;
    bool m_fillFailed = false;
};

class CPlanLayoutPolygonImage : public CPlanLayoutPolygon {
public:
    CPlanLayoutPolygonImage() : CPlanLayoutPolygon(kPlanPolygonImage) {}

    int Load(CByteReader& in, int version, int listFlag) override;
    int Save(CKTFile& out, int version, int listFlag) override;
    void Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h) override;
    void BuildGeometry(int e, int h, const PlanBudgets& budgets = PlanBudgets()) override;
    size_t HeldBytes() const override { return sizeof(*this) + PointBytes() + size_t(m_imageId.GetSize()); }
    CPlanImageRef* GetImageRef() override { return &m_image; }
    void LoadImage() override { LoadPlanImageFromText(m_imageId, m_image); }
    // 3 vertices (x, y, level, u, v) per triangle, u and v scaled by (su, sv) over the bounds.
    std::vector<float> TexturedFillVertices(float level, float su, float sv, CPlanBudget* tests = nullptr);

    CKTString m_imageId;
    CPlanImageRef m_image;
};
