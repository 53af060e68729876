// The arc gauge: ring coverage as data (angles, round ends, edges), its record and rebuild
// rule, and what the main window draws on the headless harness.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/fake_surface_host.h"
#include "ui/periphery_test_util.h"
#include "ui/store_test_util.h"
#include "ui/SurfAnimation.h"
#include "ui/widgets/SurfArc.h"

namespace {

// Coverage on the ring's mid-line at an angle (degrees counter-clockwise from 3 o'clock).
int MidLine(const ArcCoverage& c, double degrees)
{
    const double a = degrees * M_PI / 180.0, mid = (c.R + c.r) / 2.0, centre = c.N / 2 - 1;
    return c.At(int(std::lround(centre + std::cos(a) * mid)), int(std::lround(centre - std::sin(a) * mid)));
}

TEST(ArcCoverage, QuarterWithRoundEnds)
{
    const ArcCoverage c = BuildArcCoverage(100, 100, 10, 90, 90);
    ASSERT_EQ(104, c.N);
    EXPECT_EQ(50, c.R);
    EXPECT_EQ(40, c.r);
    // Upper-left quarter only.
    for (int a : {100, 135, 170})
        EXPECT_EQ(255, MidLine(c, a)) << a;
    for (int a : {20, 45, 225, 315})
        EXPECT_EQ(0, MidLine(c, a)) << a;
    // The column through the centre, above it: outer edge, full band, inner edge, hole.
    const int centre = 51;
    EXPECT_EQ(0, c.At(centre, 0));
    EXPECT_EQ(255, c.At(centre, 1));
    EXPECT_EQ(255, c.At(centre, 11));
    EXPECT_EQ(0, c.At(centre, 12));
    EXPECT_EQ(0, c.At(centre, centre));
    // Round ends 45 pixels out at 90 and 180 degrees reach past the arc's angles.
    EXPECT_EQ(255, c.At(centre + 3, 6));
    EXPECT_EQ(255, c.At(6, centre + 3));
    EXPECT_EQ(0, c.At(centre + 7, 6));
    EXPECT_EQ(0, c.At(6, centre + 7));
    // Anti-aliased outer edge off the axes: some partial coverage exists.
    int partial = 0;
    for (uint8_t v : c.alpha)
        partial += v > 0 && v < 255;
    EXPECT_GT(partial, 20);
}

TEST(ArcCoverage, AnglesReducedAndSweeps)
{
    auto same = [](const ArcCoverage& a, const ArcCoverage& b) { return a.N == b.N && a.alpha == b.alpha; };
    struct Row {
        int start, sweep, likeStart;
    } alike[] = {
        {720, 90, 0}, {-90, 90, 270}, {360 * 1000000 + 30, 90, 30}, {-360 * 1000000 + 30, 90, 30}, {-360, 45, 0},
    };
    for (const Row& r : alike)
        EXPECT_TRUE(same(BuildArcCoverage(80, 80, 8, r.start, r.sweep), BuildArcCoverage(80, 80, 8, r.likeStart, r.sweep)))
            << r.start;
    const ArcCoverage full = BuildArcCoverage(80, 80, 8, 10, 360), more = BuildArcCoverage(80, 80, 8, 10, 1000);
    for (int a = 0; a < 360; a += 15) {
        EXPECT_EQ(255, MidLine(full, a)) << a;
        EXPECT_EQ(255, MidLine(more, a)) << a;
    }
    // Sweep 0: one round dot where the two ends meet.
    const ArcCoverage dot = BuildArcCoverage(80, 80, 8, 90, 0);
    EXPECT_EQ(255, MidLine(dot, 90));
    EXPECT_EQ(0, MidLine(dot, 110));
    EXPECT_EQ(0, MidLine(dot, 270));
    // A negative sweep: only the two end discs.
    const ArcCoverage back = BuildArcCoverage(80, 80, 8, 90, -60);
    EXPECT_EQ(255, MidLine(back, 90));
    EXPECT_EQ(255, MidLine(back, 30));
    EXPECT_EQ(0, MidLine(back, 60));
    // Wrapping through 0.
    const ArcCoverage wrap = BuildArcCoverage(80, 80, 8, 300, 120);
    EXPECT_EQ(255, MidLine(wrap, 0));
    EXPECT_EQ(255, MidLine(wrap, 330));
    EXPECT_EQ(0, MidLine(wrap, 180));
}

TEST(ArcCoverage, SizeLimits)
{
    EXPECT_EQ(0, BuildArcCoverage(3, 100, 2, 0, 90).N);
    EXPECT_EQ(0, BuildArcCoverage(100, 0, 2, 0, 90).N);
    EXPECT_EQ(8, BuildArcCoverage(4, 4, 1, 0, 90).N);
    EXPECT_EQ(0, BuildArcCoverage(5000, 5000, 10, 0, 90).N);  // past the largest texture
    // A thickness past the radius fills the disc.
    const ArcCoverage disc = BuildArcCoverage(40, 40, 255, 0, 360);
    EXPECT_EQ(0, disc.r);
    EXPECT_EQ(255, disc.At(19, 19));
}

std::function<void(CKTMSG&)> ArcRecord(int c0, int c1, int thickness, int start, int sweep)
{
    return [=](CKTMSG& m) {
        m.AddColor24(c0);
        m.AddColor24(c1);
        m.AddByte(thickness);
        m.AddInt16(start);
        m.AddInt16(sweep);
    };
}

TEST(ArcRecord, AnglesAnimateAndZerosForMissingValues)
{
    CFakeSurfaceHost host;
    const CKTRect r(0, 0, 100, 100);
    auto* arc = host.Adopt(new CSurfArc1(host.Root(), 5, r, r));
    CKTMSG m(0, 20125, 0);
    ArcRecord(0xFF, 0xFF00, 12, -30, 200)(m);
    CKTMSGReader reader = m.Reader();
    ASSERT_EQ(1, arc->UpdateFromMessage(&reader, 0));
    EXPECT_EQ(-30, arc->m_start);
    EXPECT_EQ(200, arc->m_sweep);
    EXPECT_EQ(12, arc->m_thickness);
    EXPECT_TRUE(arc->m_state & SURF_CONTENT_CHANGED);
    arc->m_state &= ~uint32_t(SURF_CONTENT_CHANGED);
    CKTMSGReader again = m.Reader();
    arc->UpdateFromMessage(&again, 0);
    EXPECT_FALSE(arc->m_state & SURF_CONTENT_CHANGED);  // identical: nothing to rebuild
    // Cut short after the first colour: the rest reads as 0 and is applied.
    MsgBuilder cut(20125);
    cut.Colour(0x123456);
    CKTMSGReader* v = cut.View();
    arc->UpdateFromMessage(v, 0);
    EXPECT_TRUE(v->HasReadError());
    EXPECT_EQ(0x123456, arc->m_colour[0]);
    EXPECT_EQ(0, arc->m_colour[1]);
    EXPECT_EQ(0, arc->m_thickness);
    EXPECT_EQ(0, arc->m_sweep);
    // Angle codes animate over the given time; others reach the base.
    arc->SetProperty(PROP_ARC_SWEEP, 270, 500);
    ASSERT_NE(nullptr, arc->FindAnimationByKey(ANIM_ARC_SWEEP));
    arc->SetProperty(PROP_ARC_START, 45, 0);
    EXPECT_NE(nullptr, arc->FindAnimationByKey(ANIM_ARC_START));
}

// ---- drawn by the main window ----

class ArcDrawTest : public HarnessWindowTest {};

TEST_F(ArcDrawTest, QuarterInLayoutColours)
{
    const CKTRect r(50, 50, 100, 100);
    auto* arc = Create<CSurfArc1>(60, 29, r, r, 0, ArcRecord(0x0000FF, 0x00FF00, 10, 90, 90));
    ASSERT_NE(nullptr, arc);
    Frame();
    // Mid-line at 135 degrees: 45 px from the centre (100, 100).
    EXPECT_GE(int(Px(68, 68) & 0xff), 0xF0) << std::hex << Px(68, 68);
    EXPECT_EQ(0u, Px(68, 68) & 0xFFFF00);
    EXPECT_EQ(0u, Px(132, 68));
    EXPECT_EQ(0u, Px(68, 132));
    EXPECT_EQ(0u, Px(100, 100));
    EXPECT_EQ(1, arc->m_builds);
    Frame();
    EXPECT_EQ(1, arc->m_builds);  // kept while nothing changes
    g_currentLayout = 1;
    Frame();
    EXPECT_GE(int((Px(68, 68) >> 8) & 0xff), 0xF0) << std::hex << Px(68, 68);
    EXPECT_EQ(0u, Px(68, 68) & 0xFF00FF);
    EXPECT_EQ(1, arc->m_builds);
    // An animation step of the sweep rebuilds: 90 to 270 degrees.
    CSurfAnimation step(0, ANIM_ARC_SWEEP, 90, 180, 100, 0, CURVE_LINEAR);
    step.m_value = 180;
    arc->ApplyAnimationStep(&step);
    Frame();
    EXPECT_EQ(2, arc->m_builds);
    EXPECT_GE(int((Px(68, 132) >> 8) & 0xff), 0xF0);
    EXPECT_EQ(0u, Px(132, 68));
}

TEST_F(ArcDrawTest, CutShortRecordKeepsTheArcWithZeros)
{
    const CKTRect r(0, 0, 80, 80);
    auto* arc = Create<CSurfArc1>(70, 29, r, r, 0, [](CKTMSG& m) {
        m.AddColor24(0x0000FF);
        m.AddColor24(0x00FF00);
        m.AddByte(9);
    });
    ASSERT_NE(nullptr, arc);
    EXPECT_EQ(9, arc->m_thickness);
    EXPECT_EQ(0, arc->m_start);
    EXPECT_EQ(0, arc->m_sweep);
    Frame();  // a round dot at 3 o'clock
    EXPECT_GE(int(Px(74, 40) & 0xff), 0xF0);
    EXPECT_EQ(0u, Px(5, 40));
}

}  // namespace
