// Polygons the triangulation tests, the geometry dump tool and the benchmarks share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "link/KTMSG.h"
#include "plan/PlanEntities.h"
#include "plan/PlanLayout.h"
#include "plan/PlanWall.h"

// Twice the signed area (positive: the turn the triangulator takes as convex).
inline int64_t TwiceArea(const std::vector<PlanPoint>& p)
{
    __int128 s = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const PlanPoint a = p[i], b = p[(i + 1) % p.size()];
        s += __int128(a.x) * b.y - __int128(b.x) * a.y;
    }
    return int64_t(s);
}

inline std::vector<PlanPoint> Oriented(std::vector<PlanPoint> p)
{
    if (TwiceArea(p) < 0)
        std::reverse(p.begin(), p.end());
    return p;
}

// n points on a circle of radius r.
inline std::vector<PlanPoint> ConvexShape(int n, int r = 1000000)
{
    std::vector<PlanPoint> p;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * i / n;
        p.push_back(PlanPoint{int32_t(std::lround(r * std::cos(t))), int32_t(std::lround(r * std::sin(t)))});
    }
    return p;
}

// A comb of `teeth` teeth on a bar: 4 points a tooth and 2 for the bar's bottom corners.
inline std::vector<PlanPoint> CombShape(int teeth)
{
    std::vector<PlanPoint> p{{0, 0}, {20 * teeth, 0}};
    for (int k = teeth - 1; k >= 0; --k) {
        p.push_back(PlanPoint{20 * k + 20, 1000});
        p.push_back(PlanPoint{20 * k + 10, 1000});
        p.push_back(PlanPoint{20 * k + 10, 10});
        p.push_back(PlanPoint{20 * k, 10});
    }
    return Oriented(p);
}

// The outline of a rectilinear spiral wall of `steps` runs, turning inward.
inline std::vector<PlanPoint> SpiralShape(int steps)
{
    CPlanLayoutOrthoWall w;
    const int32_t gap = 30;
    int32_t x = 0, y = 0, size = gap * (steps / 2 + 2);
    int32_t left = 0, top = 0, right = size, bottom = size;
    for (int i = 0; i < steps; ++i) {
        switch (i % 4) {
        case 0: x = right; w.AddStep(x, 0); top += gap; break;
        case 1: y = bottom; w.AddStep(y, 1); right -= gap; break;
        case 2: x = left; w.AddStep(x, 0); bottom -= gap; break;
        default: y = top; w.AddStep(y, 1); left += gap; break;
        }
    }
    w.BuildOutline();
    std::vector<PlanPoint> p = w.GetOutline();
    if (p.size() > 1 && p.front() == p.back())
        p.pop_back();
    return Oriented(p);
}

// One 2047-step opening along the x axis (its vertical steps go nowhere), then plain walls of
// 34 steps that run back and forth over it: every plain wall's long edges lie on the
// opening's two thousand short ones, so each plain wall reaches the joins a wall may have.
// `plain` walls after the opening.
inline void AddHostileWalls(CPlanLayout& layout, int plain)
{
    const int32_t step = 20, length = step * int32_t((kPlanMaxPoints + 1) / 2);
    auto* opening = static_cast<CPlanLayoutOrthoWall*>(layout.CreateEntity(kPlanWall));
    opening->m_kind = 2;
    for (uint32_t s = 0; s < kPlanMaxPoints; ++s)
        opening->AddStep(s % 2 ? 0 : step * int32_t(s / 2 + 1), int32_t(s % 2));
    for (int i = 0; i < plain; ++i) {
        auto* w = static_cast<CPlanLayoutOrthoWall*>(layout.CreateEntity(kPlanWall));
        for (int s = 0; s < 34; ++s)
            w->AddStep(s % 2 ? 0 : (s % 4 == 0 ? length : 0), s % 2);
    }
}

// How many times add(layout, n) can add its entities to a layout message of at most `bytes`
// bytes (each call after the first adding the same number of bytes).
template <class Add>
int EntitiesFitting(size_t bytes, Add add)
{
    CPlanLayout one, two;
    add(one, 1);
    add(two, 2);
    CKTMSG a(0, 0, 0), b(0, 0, 0);
    one.WriteToMessage(a, 0);
    two.WriteToMessage(b, 0);
    const size_t each = size_t(b.GetLength() - a.GetLength());
    return bytes > size_t(a.GetLength()) ? 1 + int((bytes - size_t(a.GetLength())) / each) : 0;
}

// The plain walls of AddHostileWalls that fit a layout message of at most `bytes` bytes.
inline int HostileWallsFitting(size_t bytes) { return EntitiesFitting(bytes, AddHostileWalls); }

// `n` arcs over the plan's middle that walk nine turns at radius 1000: 3,242 points each, the
// most an arc makes, from 68 bytes of message.
inline void AddHostileArcs(CPlanLayout& layout, int n)
{
    for (int i = 0; i < n; ++i) {
        auto* a = static_cast<CPlanLayoutArc*>(layout.CreateEntity(kPlanArc));
        a->m_centre = PlanPoint{500, 500};
        a->m_radius = 1000;
        a->m_startAngle = 0;
        a->m_endAngle = 3600;
    }
}

inline int HostileArcsFitting(size_t bytes) { return EntitiesFitting(bytes, AddHostileArcs); }

// A curved room: the half ring between radii r and R about (0, 0), n points in all.
inline std::vector<PlanPoint> HalfRingShape(int n, int R, int r)
{
    std::vector<PlanPoint> p;
    const int outer = (n + 1) / 2, inner = n - outer;
    for (int i = 0; i < outer; ++i) {
        const double t = M_PI * i / (outer - 1);
        p.push_back(PlanPoint{int32_t(std::lround(R * std::cos(t))), int32_t(std::lround(R * std::sin(t)))});
    }
    for (int i = inner - 1; i >= 0; --i) {
        const double t = M_PI * i / (inner - 1);
        p.push_back(PlanPoint{int32_t(std::lround(r * std::cos(t))), int32_t(std::lround(r * std::sin(t)))});
    }
    return Oriented(p);
}
