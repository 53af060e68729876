// A wall along the plan's axes: a start point and alternating horizontal and vertical runs,
// drawn as a band 12 units thick with a top face and side faces. Doors, windows and other
// openings are walls of non-zero kind; where their outline lies on a plain wall's outline
// the plain wall's side faces are cut (joins).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "plan/PlanLayout.h"

struct PlanWallStep {
    int32_t value = 0;
    int32_t axis = 0;  // 0: horizontal run to x = value; 1: vertical run to y = value
};

// An opening's outline edge lying on this wall's outline edge `edge`.
struct PlanWallJoin {
    int32_t edge = 0;
    int32_t kind = 0;
    PlanPoint p1, p2;
};

class CPlanLayoutOrthoWall;

// The openings' outline edges indexed by their line: vertical edges by x, every edge by the
// y of both ends. Built once per layout, so joins cost a look-up per edge, not all pairs.
class CPlanWallJoinIndex {
public:
    void Add(const CPlanLayoutOrthoWall& opening);
    int Count() const { return m_walls; }

private:
    friend class CPlanLayoutOrthoWall;
    struct Entry {
        int32_t lo, hi;  // the other coordinate's range of the edge
        int32_t wall, edge;
        int32_t kind;
        PlanPoint e, f;
    };
    // Edges on one line, by lo, with a tree of the least hi under each node: a look-up for
    // the edges within [lo, hi] visits only the matches and the branches beside them.
    struct Bucket {
        std::vector<Entry> entries;
        std::vector<int32_t> minHi;
        size_t leaves = 0;
        void Finish();
        void Find(int32_t lo, int32_t hi, std::vector<const Entry*>& out) const;
        void Collect(size_t node, size_t from, size_t to, size_t i0, size_t i1, int32_t hi,
                     std::vector<const Entry*>& out) const;
    };
    void Finish();
    std::unordered_map<int32_t, Bucket> m_vertical;  // x -> edges with e.x = f.x
    std::unordered_map<uint64_t, Bucket> m_rows;     // (e.y, f.y) -> edges
    int m_walls = 0;
    bool m_sorted = false;
};

class CPlanLayoutOrthoWall : public CPlanLayoutEntity {
public:
    static constexpr int kHalfThickness = 6;
    static constexpr size_t kMaxJoins = 65536;  // per wall

    CPlanLayoutOrthoWall() : CPlanLayoutEntity(kPlanWall) {}
    ~CPlanLayoutOrthoWall() override;

    int Load(CByteReader& in, int version, int listFlag) override;
    int Save(CKTFile& out, int version, int listFlag) override;
    void Offset(int dx, int dy) override;
    int IsValid() override { return m_steps.empty() ? 0 : 1; }
    void Draw(int alpha, const float* m, const PlanDrawContext& dc, int e, int h) override;
    void DrawSides(int alpha, const float* m, const PlanDrawContext& dc, int e, int h) override;
    // The top's triangles and the sides.
    uint64_t DrawVertices() const override { return 6 * uint64_t(m_steps.size()) + SideVertexCount(); }
    void ResetGLObjects() override;
    // With the outline the steps make (joins count on their own, faces as vertices).
    size_t HeldBytes() const override;
    // The faces spend the layout's vertex budget: refused ones are not built (nor tried again
    // until room comes back or the geometry is rebuilt).
    virtual void BuildGeometry(int e, int h, const PlanBudgets& budgets = PlanBudgets());

    // Point k: 0 the start, k the end of step k - 1; beyond the steps the start again.
    PlanPoint GetWallPoint(size_t k) const;
    // 1 toward smaller x, 2 larger x, 3 smaller y, 4 larger y; 0 beyond the steps.
    int Direction(size_t k) const;

    void BuildOutline();
    // Appends the joins with the openings of the index (in their order) and sorts them; each
    // join spends one of the budget (none: no limit but the wall's own).
    void ComputeJoins(CPlanWallJoinIndex& openings, CPlanBudget* budget = nullptr);
    void ComputeJoins(CPlanLayoutOrthoWall* const* others, int count);

    // Levels of the faces for the kind: top face level and half thickness, side range.
    struct Levels {
        float top, thickness, bottom, sideTop, lintel, sill;
    };
    Levels FaceLevels(int e, int h) const;
    // 18 floats per step (zero for steps of no shape): the top face as triangles.
    std::vector<float> TopVertices(int e, int h) const;
    // The side faces: a strip of 3-float vertices without joins and lighting, else quads of
    // 6-float vertices (position and face normal).
    std::vector<float> SideVertices(int e, int h, bool* quads) const;
    // How many vertices SideVertices makes, counted without making them.
    size_t SideVertexCount() const;

    // Editing.
    void AddStep(int32_t value, int32_t axis);
    void SetStart(PlanPoint p);
    const std::vector<PlanWallStep>& GetSteps() const { return m_steps; }
    const std::vector<PlanPoint>& GetOutline() const { return m_outline; }
    const std::vector<PlanWallJoin>& GetJoins() const { return m_joins; }
    void ClearJoins()
    {
        m_joins.clear();
        m_joinsCapped = false;
    }

    PlanPoint m_start;
    int m_sideBuffer = -1;
    int m_topBuffer = -1;
    int m_sideVertexCount = 0;

protected:
    CKTRect ComputeBounds() override;
    bool IsInside(const PlanViewport& vp, PlanPoint p, int e, int h, const float* m) override;

private:
    void SortJoins();
    int FaceAlpha(int64_t v, int highlight, int32_t colour, int32_t* shaded) const;

    std::vector<PlanWallStep> m_steps;
    std::vector<PlanPoint> m_outline;
    std::vector<PlanWallJoin> m_joins;
    bool m_joinsCapped = false;
    CPlanVertexCharge m_sideCharge, m_topCharge;
};
