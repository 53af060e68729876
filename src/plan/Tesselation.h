// Ear-clipping triangulation of integer polygons, the even-odd crossing test of screen points
// and the integer square root of the floor plans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plan/PlanLayout.h"

// floor(sqrt(v)), digit by digit.
uint32_t IntegerSqrt(uint64_t v);

// 1 when (px, py) is inside the polygon by the even-odd rule, else 0. An edge crosses when the
// row py lies within its y range (both ends included, so a vertex row counts the crossing on
// both of its edges) and the crossing lies strictly to the right of px.
int PointInPolygon(int px, int py, const PlanPoint* points, size_t n);

struct PlanTriangle {
    PlanPoint a, b, c;
};

class CTesselation {
public:
    // Elementary tests (segment against edge, point against triangle) one triangulation may
    // spend: the ear search is cubic, and it runs on the render thread.
    static constexpr uint64_t kMaxTests = uint64_t(1) << 25;

    CTesselation() = default;
    virtual ~CTesselation() = default;

    // 1 when at least one triangle was made. winding 0: convex vertices turn with a positive
    // cross product (b - a) x (c - b); otherwise negative. Fails (0) when no ear is found or
    // the test budget runs out; the triangles made so far stay.
    int Triangulate(const PlanPoint* points, size_t n, int winding);
    // Lowers the test budget below kMaxTests (what is left of a larger budget).
    void SetTestLimit(uint64_t limit) { m_limit = limit < kMaxTests ? limit : kMaxTests; }

    const std::vector<PlanTriangle>& Triangles() const { return m_triangles; }
    int GetCount() const { return int(m_triangles.size()); }
    bool RanOutOfTests() const { return m_outOfTests; }
    uint64_t TestsUsed() const { return m_tests; }

private:
    // Index of the ear's middle point in the work array, or -1.
    int FindEar(int winding);
    bool SegmentCrossesPolygon(PlanPoint s, PlanPoint t);

    std::vector<PlanTriangle> m_triangles;
    std::vector<PlanPoint> m_work;
    uint64_t m_tests = 0;
    uint64_t m_limit = kMaxTests;
    bool m_outOfTests = false;
};
