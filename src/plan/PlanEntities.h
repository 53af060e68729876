// The smaller entities: texts and points (anchors of labels and overlays, drawn by nobody but
// projected every frame), arcs (arcs, pie slices, circles and light cones) and images on an
// axis-aligned rectangle of the plan.
#pragma once

#include <vector>

#include "plan/PlanImages.h"
#include "plan/PlanLayout.h"

class CPlanLayoutText : public CPlanLayoutEntity, public CScreenCoordinateProvider {
public:
    CPlanLayoutText() : CPlanLayoutEntity(kPlanText) {}

    int Load(CByteReader& in, int version, int listFlag) override;
    int Save(CKTFile& out, int version, int listFlag) override;
    void Offset(int dx, int dy) override;
    int IsValid() override { return 1; }
    CScreenCoordinateProvider* GetScreenCoordinateProvider() override { return this; }
    // Projects the anchor at the storey's top; draws nothing.
    void Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h) override;
    void ResetGLObjects() override {}
    size_t HeldBytes() const override { return sizeof(*this) + BaseHeldBytes() + size_t(m_text.GetSize()); }

    int64_t GetScreenPoint() override { return PackPoint(m_screen.x, m_screen.y); }
    int GetAlpha() override { return m_alpha; }
    int GetTargetAlpha() override { return m_targetAlpha; }

    CKTString m_text;
    PlanPoint m_anchor;
    int32_t m_value1 = 0, m_value2 = 0;
    PlanPoint m_screen;

protected:
    CKTRect ComputeBounds() override { return CKTRect(m_anchor.x, m_anchor.y, 1, 1); }
};

class CPlanLayoutPoint : public CPlanLayoutEntity, public CScreenCoordinateProvider {
public:
    CPlanLayoutPoint() : CPlanLayoutEntity(kPlanPoint) {}
    ~CPlanLayoutPoint() override;

    int Load(CByteReader& in, int version, int listFlag) override;
    int Save(CKTFile& out, int version, int listFlag) override;
    void Offset(int dx, int dy) override;
    int IsValid() override { return 1; }
    CScreenCoordinateProvider* GetScreenCoordinateProvider() override { return this; }
    // Projects the anchor at half the storey; draws nothing.
    void Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h) override;
    void ResetGLObjects() override { m_markerBuffer = -1; }
    size_t HeldBytes() const override { return sizeof(*this) + BaseHeldBytes(); }
    // A 60-unit square at the storey's top in the marker buffer (no draw uses it).
    virtual void BuildGeometry(int e, int h);

    int64_t GetScreenPoint() override { return PackPoint(m_screen.x, m_screen.y); }
    int GetAlpha() override { return m_alpha; }
    int GetTargetAlpha() override { return m_targetAlpha; }

    PlanPoint m_anchor;
    int32_t m_values[4] = {0, 0, 0, 0};
    PlanPoint m_screen;
    int m_markerBuffer = -1;

protected:
    CKTRect ComputeBounds() override { return CKTRect(m_anchor.x, m_anchor.y, 1, 1); }
};

class CPlanLayoutArc : public CPlanLayoutEntity {
public:
    // At most this many degrees are walked; larger spans start whole turns closer to the end.
    static constexpr int64_t kMaxSpan = 3600;

    CPlanLayoutArc() : CPlanLayoutEntity(kPlanArc) {}
    ~CPlanLayoutArc() override;

    int Load(CByteReader& in, int version, int listFlag) override;
    int Save(CKTFile& out, int version, int listFlag) override;
    void Offset(int dx, int dy) override;
    int IsValid() override { return m_radius > 0 ? 1 : 0; }
    void Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h) override;
    void ResetGLObjects() override { m_vertexBuffer = -1; }
    // The points count as vertices.
    size_t HeldBytes() const override { return sizeof(*this) + BaseHeldBytes(); }
    // The points, the fan and a light cone's marker spend the layout's vertex budget before any
    // is made: a refused arc has no points, so it is neither drawn nor hit.
    virtual void BuildGeometry(int e, int h, const PlanBudgets& budgets = PlanBudgets());

    // The tessellated arc, made once (the centre first for slices and light cones).
    const std::vector<PlanPoint>& Points();
    // How many points the tessellation makes, counted without making them, and the vertices
    // the arc's buffers hold (the fan closes on its first point; the marker has 4).
    size_t PointCount() const;
    size_t VertexCount() const;
    // The line and the fan over the points; the fan covers the box once a turn it walks.
    uint64_t DrawVertices() const override { return 2 * uint64_t(VertexCount()); }
    int64_t BoxCovers() const override;
    // The point at angle t in degrees.
    PlanPoint PointAt(int64_t degrees) const;
    // count + 1 vertices: 3 floats, or 4 (x, y, z, w) for a light cone.
    std::vector<float> Vertices(int e, int h);
    // Level of the fan: the floor for kinds 1 to 3, else the raised level.
    float DrawLevel(int e, int h) const;

    // Editing helpers: the points at both angles, turning both angles, and setting an angle
    // (whole degrees from atan2f) or the radius (integer root of the squared distance) from a
    // plan point.
    PlanPoint StartPoint() const { return PointAt(m_startAngle); }
    PlanPoint EndPoint() const { return PointAt(m_endAngle); }
    void TurnAngles(int degrees);
    void SetStartAngleFrom(PlanPoint p);
    void SetEndAngleFrom(PlanPoint p);
    void SetRadiusFrom(PlanPoint p);

    PlanPoint m_centre;
    int32_t m_radius = 50;
    int32_t m_startAngle = 0;
    int32_t m_endAngle = 90;
    int m_vertexBuffer = -1;
    int m_markerBuffer = -1;

protected:
    CKTRect ComputeBounds() override;
    bool IsInside(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m) override;

private:
    // The angles the tessellation walks: count points from `from` by a signed step.
    struct Walk {
        int64_t from = 0, end = 0, step = 1, count = 0;
        bool centre = false;
    };
    Walk GetWalk() const;
    void Tessellate();
    void PointsChanged();

    std::vector<PlanPoint> m_points;
    bool m_tessellated = false;
    CPlanVertexCharge m_charge;
};

class CPlanLayoutImage : public CPlanLayoutEntity {
public:
    CPlanLayoutImage() : CPlanLayoutEntity(kPlanImage) {}
    ~CPlanLayoutImage() override;

    int Load(CByteReader& in, int version, int listFlag) override;
    int Save(CKTFile& out, int version, int listFlag) override;
    void Offset(int dx, int dy) override;
    int IsValid() override { return 1; }
    void Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h) override;
    uint64_t DrawVertices() const override { return 4; }
    void ResetGLObjects() override { m_vertexBuffer = -1; }
    size_t HeldBytes() const override { return sizeof(*this) + BaseHeldBytes() + size_t(m_imageId.GetSize()); }
    CPlanImageRef* GetImageRef() override { return &m_image; }
    void LoadImage() override { LoadPlanImageFromText(m_imageId, m_image); }
    // The textured quad with the texture's image-to-texture scales (su, sv); its 4 vertices
    // spend the layout's vertex budget.
    virtual void BuildGeometry(int e, int h, float su, float sv, const PlanBudgets& budgets = PlanBudgets());
    // 4 vertices (x, y, z, u, v) as a strip.
    std::vector<float> Vertices(int e, int h, float su, float sv) const;
    // Editing helpers: one coordinate (axis 0 x, 1 y) of corner 0 or 1, and both corners.
    void SetCorner(int corner, int axis, int32_t value);
    void GetCorners(PlanPoint out[2]) const;

    PlanPoint m_corner1;
    PlanPoint m_corner2{250, 250};
    CKTString m_imageId;
    CPlanImageRef m_image;
    int m_vertexBuffer = -1;

protected:
    CKTRect ComputeBounds() override;

private:
    CPlanVertexCharge m_charge;
};
