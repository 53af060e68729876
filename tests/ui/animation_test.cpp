// The integer curves of surf animations at the times where their values are known.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <vector>

#include "link/KTMSG.h"
#include "ui/Surf.h"
#include "ui/SurfAnimation.h"
#include "fake_surface_host.h"

namespace {

constexpr int lo = INT_MIN, hi = INT_MAX;

UiTime g_now{1000000u, 0};
UiTime Now() { return g_now; }
void At(uint32_t ms) { g_now = UiTime{1000000u + ms / 1000u, (ms % 1000u) * 1000u}; }

class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUiClock(&Now);
        At(0);
    }
    void TearDown() override { SetUiClock(nullptr); }
};

TEST_F(AnimationTest, IntCurvesAtKnownTimes)
{
    struct Case {
        int curve, from, to;
        uint32_t duration, at;
        int value;
    } cases[] = {
        {CURVE_THIRDS, 0, 255, 300, 100, 84},  // u = 3333 at the end of the first third
        {CURVE_THIRDS, 0, 255, 300, 300, 255},
        {CURVE_EASE_OUT, 0, 100, 100, 50, 75},
        {CURVE_EASE_OUT, 100, 0, 100, 50, 25},
        {CURVE_LINEAR, 0, 100, 200, 50, 25},
        {CURVE_LINEAR, 100, 0, 200, 50, 75},
        {CURVE_LINEAR, 0, 100, 200, 400, 100},
        {CURVE_THIRDS, 0, 100, 2, 1, 100},  // too short for thirds: done at once
    };
    for (const Case& c : cases) {
        At(0);
        CSurfAnimation a(0, ANIM_ALPHA, c.from, c.to, c.duration, 0, c.curve);
        At(c.at);
        a.Step(g_now);
        EXPECT_EQ(c.value, a.m_value) << c.curve << " " << c.duration << " at " << c.at;
    }
}

// Every class with ends the controller can put at the int limits: each value lies between
// the ends, the step at a known time gives the known value, and the last one is the target.
TEST_F(AnimationTest, ValuesAtTheIntLimitsStayBetweenTheirEnds)
{
    // Three quarters of the 32-bit millisecond range: as long as the test clock runs unwrapped.
    constexpr uint32_t kLong = 3000000000u;
    struct Case {
        const char* name;
        std::function<CSurfAnimation*()> make;
        // A step at `at` ms gives `value` (the x of a position animation).
        uint32_t at;
        int value;
        uint32_t end;
    };
    const CKTRect far0(lo, lo, 10, 10), far1(hi, hi, 10, 10);
    const Case cases[] = {
        {"linear", [] { return new CSurfAnimation(0, ANIM_ALPHA, lo, hi, 1000, 0, CURVE_LINEAR); }, 500, -1, 1000},
        // The quarter of the range left at half a long duration.
        {"ease-out", [] { return new CSurfAnimation(0, ANIM_ALPHA, lo, hi, kLong, 0, CURVE_EASE_OUT); }, kLong / 2,
         1073741824, kLong},
        {"ease-out down", [] { return new CSurfAnimation(0, ANIM_ALPHA, hi, lo, kLong, 0, CURVE_EASE_OUT); },
         kLong / 2, -1073741825, kLong},
        {"thirds", [] { return new CSurfAnimation(0, ANIM_ALPHA, hi, lo, 300, 0, CURVE_THIRDS); }, 150, -1, 300},
        // The first step of the follow curve covers a twentieth of the (capped) distance.
        {"follow", [&] { return new CSurfAnimationPosition(0, ANIM_RECT, 0, far0, far1, 0, 0, CURVE_FOLLOW, 0); }, 10,
         -1932735285, 0},
        {"position linear",
         [&] { return new CSurfAnimationPosition(0, ANIM_RECT, 0, far0, far1, 1024, 0, CURVE_LINEAR, 0); }, 512, -1,
         1024},
        {"bounce", [&] { return new CSurfAnimationPosition(0, ANIM_BOUNCE, 0, far0, far1, 1000, 0, CURVE_LINEAR, 0); },
         500, hi, 1000},
        // A jog across the whole range: past half of it at the first second, at its end later.
        {"jog", [] { return new CSurfJogAnimation(0, ANIM_JOG_LEFT, hi, lo, hi, 0); }, 1000, 0, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        At(0);
        std::unique_ptr<CSurfAnimation> a(c.make());
        const bool position = dynamic_cast<CSurfAnimationPosition*>(a.get()) != nullptr;
        auto value = [&] { return position ? a->GetRect().x : a->m_value; };
        At(c.at);
        a->Step(g_now);
        EXPECT_EQ(c.value, value());
        if (c.end == 0) {
            // The follow curve ends where its steps reach the target.
            EXPECT_FALSE(a->m_done);
            uint32_t t = c.at;
            for (int i = 0; i < 100 && !a->m_done; ++i) {
                const int before = value();
                At(t += 100);
                a->Step(g_now);
                EXPECT_GE(value(), before);
            }
        } else {
            At(c.end);
            a->Step(g_now);
        }
        EXPECT_TRUE(a->m_done);
        EXPECT_EQ(position && a->m_key == ANIM_BOUNCE ? lo : (position ? hi : a->m_to), value());
    }
}

// Velocities of ends far apart saturate; the ease-out over the longest duration needs more
// than 64 bits on its way to the answer 2.
TEST_F(AnimationTest, VelocitiesAtTheIntLimits)
{
    const struct {
        int curve, from, to;
        uint32_t duration;
        int velocity;
    } cases[] = {
        {CURVE_LINEAR, lo, hi, 1000, 4294967},
        {CURVE_LINEAR, hi, lo, 1000, -4294967},
        {CURVE_LINEAR, lo, hi, 1, hi},
        {CURVE_EASE_OUT, lo, hi, 1, hi},
        {CURVE_EASE_OUT, lo, hi, UINT32_MAX, 2},
        {CURVE_EASE_OUT, hi, lo, UINT32_MAX, -2},
    };
    for (const auto& c : cases) {
        At(0);
        const CSurfAnimation a(0, ANIM_ALPHA, c.from, c.to, c.duration, 0, c.curve);
        EXPECT_EQ(c.velocity, a.GetVelocity(g_now)) << c.curve << " " << c.from << " " << c.duration;
    }
}

TEST_F(AnimationTest, RetargetedThirdsEndExactlyOnTheNewTarget)
{
    CSurfAnimation a(0, ANIM_ALPHA, 0, 255, 300, 0, CURVE_THIRDS);
    At(150);
    a.Step(g_now);
    a.Retarget(40, 500);
    At(650);
    a.Step(g_now);
    EXPECT_EQ(40, a.m_value);
    EXPECT_TRUE(a.m_done);
}

TEST_F(AnimationTest, PositionCurves)
{
    const CKTRect from(0, 0, 10, 10), right40(40, 0, 10, 10);
    {
        CSurfAnimationPosition bounce(0, ANIM_BOUNCE, 0, from, right40, 100, 0, CURVE_LINEAR, 0);
        At(50);
        bounce.Step(g_now);
        EXPECT_EQ(40, bounce.GetRect().x);
        At(100);
        bounce.Step(g_now);
        EXPECT_EQ(from, bounce.GetRect());
        EXPECT_TRUE(bounce.m_done);
    }
    {
        At(0);
        CSurfAnimationPosition follow(0, ANIM_RECT, 0, from, CKTRect(3, 0, 10, 10), 0, 0, CURVE_FOLLOW, 0);
        int steps = 0;
        for (uint32_t t = 10; !follow.m_done && steps < 10; t += 10, ++steps) {
            const int before = follow.GetRect().x;
            At(t);
            follow.Step(g_now);
            if (!follow.m_done) {
                EXPECT_GE(follow.GetRect().x, before + 1);
            }
        }
        EXPECT_TRUE(follow.m_done);
        EXPECT_EQ(3, follow.GetRect().x);
    }
    {
        At(0);
        // Short durations have no phases and must not divide by zero.
        CSurfAnimationPosition tiny(0, ANIM_RECT, 0, from, right40, 3, 0, CURVE_THIRDS, 0);
        At(3);
        tiny.Step(g_now);
        EXPECT_EQ(right40, tiny.GetRect());
    }
}

TEST_F(AnimationTest, StartAnimationRetargetsAndSkipsNoOps)
{
    CSurf s(nullptr, 1, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
    s.StartAnimation(ANIM_ALPHA, 255, 255, 100, 0, CURVE_LINEAR, 1, 0, 0);
    EXPECT_FALSE(s.HasAnimations());
    s.StartAnimation(ANIM_ALPHA, 255, 0, 100, 0, CURVE_LINEAR, 1, 0, 0);
    s.StartAnimation(ANIM_ALPHA, 255, 100, 100, 0, CURVE_LINEAR, 1, 0, 0);
    ASSERT_NE(nullptr, s.m_animations);
    EXPECT_EQ(nullptr, s.m_animations->m_next);
    EXPECT_EQ(100, s.m_animations->m_to);
    // The target alpha decides visibility while it fades.
    s.StopAnimations(ANIM_ALPHA, LAYOUT_ANY);
    s.StartAnimation(ANIM_ALPHA, 255, 0, 100, 0, CURVE_LINEAR, 1, 0, 0);
    EXPECT_EQ(0, s.IsVisible(0));
}

TEST_F(AnimationTest, JogReportsOncePerAcknowledgement)
{
    CFakeSurfaceHost host;
    std::vector<int> reports;
    // The moving flag of each position report.
    auto collect = [&] {
        reports.clear();
        for (const auto& m : host.SentOf(20207))
            reports.push_back(m.bytes.at(16));
    };
    CSurf& s = *host.Adopt(new CSurf(nullptr, 1, CKTRect(100, 0, 10, 10), CKTRect(100, 0, 10, 10), 0));
    SurfJogRecord j;
    j.mode = 3;
    j.minX = 0;
    j.maxX = 1000;
    j.speed = 100;  // pixels per second
    j.threshold = 10;
    s.StartJog(j);
    EXPECT_EQ(2, s.StepAnimations(g_now));  // a jog alone is a background animation
    At(110);
    s.StepAnimations(g_now);
    EXPECT_EQ(111, s.GetRect(0).x);
    collect();
    EXPECT_EQ(std::vector<int>{1}, reports);
    At(300);
    s.StepAnimations(g_now);
    collect();
    EXPECT_EQ(1u, reports.size());  // one in flight
    s.OnPositionAck(0);
    collect();
    EXPECT_EQ(2u, reports.size());
    j.mode = -1;
    s.StartJog(j);
    collect();
    EXPECT_EQ((std::vector<int>{1, 1, 0}), reports);
    EXPECT_EQ(0, s.StepAnimations(g_now));
    // A jog that cannot move is not started.
    j.mode = 2;
    j.speed = -5;
    s.StartJog(j);
    EXPECT_FALSE(s.HasAnimations());
}

TEST_F(AnimationTest, SetPropertyAndStyleRules)
{
    CSurf root(nullptr, 0, CKTRect(0, 0, 100, 100), CKTRect(0, 0, 100, 100), 0);
    root.SetStyle(SURF_STYLE_TEXT_ROOT | SURF_STYLE_OWN_TARGET);
    EXPECT_EQ(&root, root.m_textRoot);
    EXPECT_EQ(nullptr, root.m_invalidateTarget);
    root.SetProperty(16, 1, 0);
    EXPECT_EQ(0u, root.m_style & 16);
    CSurf other(nullptr, 1, CKTRect(), CKTRect(), 5);
    other.SetStyle(SURF_STYLE_TEXT_ROOT | SURF_STYLE_OWN_TARGET);
    EXPECT_EQ(nullptr, other.m_textRoot);
    EXPECT_EQ(&other, other.m_invalidateTarget);
    // A move that keeps the size leaves the size bit clear.
    other.SetRect(0, CKTRect(5, 5, 0, 0), 1);
    EXPECT_EQ(0u, other.m_state & SURF_SIZE_CHANGED);
    // Scroll fraction with an empty range changes nothing.
    CSurf* child = new CSurf(&root, 2, CKTRect(3, 0, 50, 10), CKTRect(3, 0, 50, 10), 0);
    root.AddChild(child);
    child->SetScrollFraction(0, 10, 5, 5);
    EXPECT_EQ(3, child->GetRect(0).x);
    child->SetScrollFraction(0, 1, 0, 2);
    EXPECT_EQ(-25, child->GetRect(0).x);
    // Duplicate ids: the first met depth first.
    CSurf* dup = new CSurf(child, 9, CKTRect(), CKTRect(), 0);
    child->AddChild(dup);
    root.AddChild(new CSurf(&root, 9, CKTRect(), CKTRect(), 0));
    EXPECT_EQ(dup, root.FindById(9));
}

TEST_F(AnimationTest, ViewTransformMapsPointsAboutTheCentre)
{
    CSurf s(nullptr, 1, CKTRect(0, 0, 200, 100), CKTRect(0, 0, 200, 100), 0);
    s.SetViewTransform(CKTRect(0, 0, 2000, 2000));
    SurfPoint c = s.MapPointToLocal(SurfPoint{100, 50});
    EXPECT_EQ(100, c.x);
    SurfPoint r = s.MapPointToLocal(SurfPoint{200, 50});
    EXPECT_EQ(150, r.x);
    // Zoom limits: scales stay positive divisors.
    CKTMSG m(0, 20172, 32);
    for (int v : {0, 0, 0, 0, 0, 0, 0, 0})
        m.AddInt32(v);
    CKTMSGReader view = m.Reader();
    s.ReadZoomLimits(&view);
    EXPECT_GE(s.m_zoomMin, 1);
}

TEST_F(AnimationTest, DecelerationSlowsToAStopAndStopsAtLimits)
{
    struct Case {
        int velocity, minimum, maximum;
        uint32_t at;
        int value;
        bool done;
    } cases[] = {
        {1000, -10000, 10000, 500, 375, false},   // 1000 x 0.5 - 1000 x 0.25 / 2
        {1000, -10000, 10000, 1001, 500, true},  // past the duration: held at the stop
        {-1000, -10000, 10000, 500, -374, false},
        {1000, -10000, 200, 500, 200, true},      // crossing the maximum ends it there
    };
    for (const Case& c : cases) {
        At(0);
        CSurfDecelAnimation a(0, 40, 0, c.velocity, 1000, c.minimum, c.maximum);
        At(c.at);
        a.Step(g_now);
        EXPECT_EQ(c.value, a.m_value) << c.velocity << " at " << c.at;
        EXPECT_EQ(c.done, a.m_done != 0) << c.velocity << " at " << c.at;
    }
    // No deceleration: no duration, done at the first step.
    At(0);
    CSurfDecelAnimation none(0, 40, 5, 100, 0, 0, 1000);
    At(10);
    none.Step(g_now);
    EXPECT_TRUE(none.m_done);
}

}  // namespace
