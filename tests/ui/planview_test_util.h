// Plans for the plan-view tests: clickable squares and the view's property payload.
#pragma once

#include "../plan/plan_test_util.h"
#include "link/KTMSG.h"
#include "plan/PlanLayout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Resident and peak resident memory of this process, from /proc/self/status (bytes; 0 when
// unknown). Writing 5 to /proc/self/clear_refs starts a new peak.
inline size_t StatusBytes(const char* key)
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    size_t kb = 0;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0)
            kb = size_t(strtoull(line + n, nullptr, 10));
    fclose(f);
    return kb * 1024;
}

inline bool ResetPeakMemory()
{
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}
