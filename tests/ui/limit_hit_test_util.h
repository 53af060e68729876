// Hit tests at the int limits, shared by the surface classes' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ui_test_util.h"

// Hit tests of a 40 x 40 surf placed at the int limits (a child of the window, so its window
// rectangle is its own), clipped to a base around it: the corner arithmetic must neither
// overflow nor lose the point. Points are in the surf's coordinates.
struct LimitHitCase {
    CKTRect rect, clipBase;
    SurfPoint point;
    bool inside;
};
inline const std::vector<LimitHitCase>& LimitHitCases()
{
    constexpr int lo = INT32_MIN, hi = INT32_MAX;
    static const std::vector<LimitHitCase> cases = {
        {CKTRect(lo, 20, 40, 40), CKTRect(0, 0, 256, 256), {10, 10}, false},
        {CKTRect(20, lo, 40, 40), CKTRect(0, 0, 256, 256), {10, 10}, false},
        {CKTRect(lo, lo, 40, 40), CKTRect(lo, lo, 100, 100), {10, 10}, true},
        {CKTRect(lo, lo, 40, 40), CKTRect(lo, lo, 100, 100), {40, 10}, false},
        {CKTRect(lo, lo, 40, 40), CKTRect(lo, lo, 100, 100), {-1, 10}, false},
        {CKTRect(hi - 39, hi - 39, 40, 40), CKTRect(hi - 99, hi - 99, 100, 100), {39, 39}, true},
        {CKTRect(hi - 39, hi - 39, 40, 40), CKTRect(hi - 99, hi - 99, 100, 100), {39, 40}, false},
    };
    return cases;
}

// One limit case against s's hit test: the answer, and the clip stack left as it was found.
inline void ExpectLimitHit(CSurf* s, const LimitHitCase& c)
{
    ClipStack clip;
    clip.Reset(c.clipBase);
    EXPECT_EQ(c.inside ? HIT_CLICK : HIT_NONE, s->HitTest(0, c.point, clip))
        << c.rect.x << "," << c.rect.y << " at " << c.point.x << "," << c.point.y;
    EXPECT_EQ(1, clip.GetCount());
}
