// Plans for the plan-view tests: clickable squares and the view's property payload.
#pragma once

#include "../plan/plan_test_util.h"
#include "link/KTMSG.h"
#include "plan/PlanLayout.h"

#include <initializer_list>
#include <memory>
#include <vector>

using PlanLayouts = std::vector<std::unique_ptr<CPlanLayout>>;

// A square polygon over a rectangle of plan units.
inline std::unique_ptr<CPlanLayoutPolygon> PlanSquare(const CKTRect& r, int flags = kPlanFlagClickable, int kind = 1,
                                                      int group = 0)
{
    auto p = MakePolygon(Pts({{r.x, r.y}, {r.x + r.dx, r.y}, {r.x + r.dx, r.y + r.dy}, {r.x, r.y + r.dy}}));
    p->m_kind = kind;
    p->m_flags = flags;
    p->m_group = group;
    return p;
}

// A layout of clickable squares.
inline std::unique_ptr<CPlanLayout> Squares(std::initializer_list<CKTRect> squares, int flags = kPlanFlagClickable)
{
    auto l = std::make_unique<CPlanLayout>();
    for (const CKTRect& r : squares)
        l->AddEntity(PlanSquare(r, flags).release());
    return l;
}

inline PlanLayouts One(std::unique_ptr<CPlanLayout> l)
{
    PlanLayouts v;
    v.push_back(std::move(l));
    return v;
}

// The property payload: count byte, layouts, the two view rectangles.
inline void AddUpdate(CKTMSG& m, PlanLayouts& layouts, int count, const CKTRect& v0, const CKTRect& v1)
{
    m.AddByte(count);
    for (auto& l : layouts)
        l->WriteToMessage(m, 0);
    for (const CKTRect& r : {v0, v1}) {
        m.AddInt32(r.x);
        m.AddInt32(r.y);
        m.AddInt32(r.dx);
        m.AddInt32(r.dy);
    }
}
