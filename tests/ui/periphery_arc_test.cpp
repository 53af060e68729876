// The arc gauges: ring coverage and segment colours as data (angles, round ends, edges,
// wrapping segments), their records and rebuild rule, and what the main window draws on the
// headless harness.
#include <gtest/gtest.h>

#include <climits>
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

// ---- the graded ring ----

ArcSegment Segment(int start, int end, int c0, int c1)
{
    ArcSegment s;
    s.start = start;
    s.end = end;
    s.colourStart = c0;
    s.colourEnd = c1;
    return s;
}

// The ring's pixel on its mid-line at an angle in degrees.
uint32_t RingMid(const ArcRingPixels& p, double degrees)
{
    const double a = degrees * M_PI / 180.0, mid = (p.R + p.r) / 2.0, centre = p.N / 2 - 1;
    return p.At(int(std::lround(centre + std::cos(a) * mid)), int(std::lround(centre - std::sin(a) * mid)));
}

TEST(ArcSegmentColour, SpansAndGrades)
{
    struct Row {
        int start, end, angle;
        bool inside;
        int colour;  // red grades 0 -> 255, blue 255 -> 0
    } rows[] = {
        {0, 900, 0, true, 0xFF0000},       {0, 900, 900, true, 0x0000FF},   {0, 900, 450, true, 0x80007F},
        {0, 900, 901, false, 0},           {3300, 300, 0, true, 0x80007F},  {3300, 300, 3300, true, 0xFF0000},
        {3300, 300, 300, true, 0x0000FF},  {3300, 300, 1800, false, 0},     {3300, 300, 301, false, 0},
        {1200, 1200, 1200, true, 0xFF0000}, {1200, 1200, 1201, false, 0},
    };
    for (const Row& r : rows) {
        ArcSegment s = Segment(r.start, r.end, 0xFF0000, 0x0000FF);
        s.normStart = r.start;
        s.normEnd = r.end;
        int colour = -1;
        EXPECT_EQ(r.inside, ArcSegmentColour(s, r.angle, &colour)) << r.start << ".." << r.end << " at " << r.angle;
        if (r.inside) {
            EXPECT_EQ(r.colour, colour) << std::hex << r.start << ".." << r.end << " at " << std::dec << r.angle;
        }
    }
}

TEST(ArcSegmentRing, WrappingSegmentAndEmptyAngles)
{
    // 3300 to 300 written as whole turns away: normalised first; t is 127 at 0 degrees.
    ArcSegment segs[2] = {Segment(3300 - 3600 * 5, 300 + 3600 * 1000, 0x0000FF, 0xFF0000),
                          Segment(900, 1000, 0x00FF00, 0x00FF00)};
    const ArcRingPixels p = BuildSegmentRing(100, 100, 10, segs, 2);
    ASSERT_EQ(104, p.N);
    EXPECT_EQ(3300, segs[0].normStart);
    EXPECT_EQ(300, segs[0].normEnd);
    // Right of the centre, on the mid-line: angle 0, full coverage, half way between the ends.
    EXPECT_EQ(0xFF7F0080u, p.At(51 + 45, 51));
    EXPECT_EQ(0xFF00FF00u, RingMid(p, 95));
    // Inside the ring but in no segment: transparent.
    EXPECT_EQ(0u, RingMid(p, 180));
    EXPECT_EQ(0u, RingMid(p, 60));
    EXPECT_EQ(0u, p.At(51, 51));
    // The edges are anti-aliased: partial coverage exists in the wrapping segment.
    int partial = 0;
    for (uint32_t v : p.rgba)
        partial += (v >> 24) > 0 && (v >> 24) < 255;
    EXPECT_GT(partial, 10);
}

TEST(ArcSegmentRing, ThicknessClampedAndCount)
{
    ArcSegment all[1] = {Segment(0, 3600, 0xFFFFFF, 0xFFFFFF)};
    // Any int32 thickness: at most the radius (a disc), at least none (the edges only).
    const ArcRingPixels disc = BuildSegmentRing(40, 40, INT_MAX, all, 1);
    EXPECT_EQ(0, disc.r);
    EXPECT_EQ(0xFFFFFFFFu, disc.At(19, 19));
    const ArcRingPixels thin = BuildSegmentRing(40, 40, INT_MIN, all, 1);
    EXPECT_EQ(thin.R, thin.r);
    EXPECT_EQ(0u, thin.At(19, 19));
    EXPECT_EQ(0u, BuildSegmentRing(40, 40, 8, all, -3).At(19 + 17, 19));
    EXPECT_EQ(0, BuildSegmentRing(3, 40, 8, all, 1).N);
    EXPECT_EQ(0, BuildSegmentRing(5000, 5000, 8, all, 1).N);
}

// The record of a graded ring: thickness, count, then per segment start, end, two colours.
std::function<void(CKTMSG&)> Arc2Record(int thickness, int count, const std::vector<ArcSegment>& segs)
{
    return [=](CKTMSG& m) {
        m.AddInt32(thickness);
        m.AddInt32(count);
        for (const ArcSegment& s : segs) {
            m.AddInt32(s.start);
            m.AddInt32(s.end);
            m.AddColor24(s.colourStart);
            m.AddColor24(s.colourEnd);
        }
    };
}

class Arc2Test : public HarnessWindowTest {};

TEST_F(Arc2Test, SegmentsPastTheSixteenthAreSkippedInPlace)
{
    const CKTRect r(0, 0, 100, 100);
    auto* a = Create<CSurfArc2>(80, 44, r, r, 0, Arc2Record(4, 0, {}));
    auto* b = Create<CSurfArc2>(81, 44, r, r, 0, Arc2Record(4, 0, {}));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    std::vector<ArcSegment> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back(Segment(i * 100, i * 100 + 50, i, 0x10000 * i));
    auto m = RecordMessage(20117, 2);
    m->AddInt32(80);
    Arc2Record(12, 20, twenty)(*m);
    m->AddInt32(81);
    Arc2Record(7, 1, {Segment(-450, 450, 0xABCDEF, 0x123456)})(*m);
    wnd->OnMessage(m.get());
    EXPECT_EQ(12, a->m_thickness);
    EXPECT_EQ(16, a->m_count);
    EXPECT_EQ(1500, a->m_segments[15].start);
    EXPECT_EQ(15 * 0x10000, a->m_segments[15].colourEnd);
    // The next record is read from where it starts.
    EXPECT_EQ(7, b->m_thickness);
    EXPECT_EQ(1, b->m_count);
    EXPECT_EQ(-450, b->m_segments[0].start);
    EXPECT_EQ(0x123456, b->m_segments[0].colourEnd);

    // A count whose skipped segments would run past the message ends it there.
    auto huge = RecordMessage(20117, 2);
    huge->AddInt32(80);
    Arc2Record(3, INT_MAX, {Segment(10, 20, 1, 2)})(*huge);
    huge->AddInt32(81);
    Arc2Record(99, 0, {})(*huge);
    wnd->OnMessage(huge.get());
    EXPECT_EQ(3, a->m_thickness);
    EXPECT_EQ(16, a->m_count);
    EXPECT_EQ(10, a->m_segments[0].start);
    EXPECT_EQ(81, a->m_segments[1].start);  // what follows is read as segments
    EXPECT_EQ(0, a->m_segments[2].start);   // not in the message: zeros
    EXPECT_EQ(7, b->m_thickness);
}

TEST_F(Arc2Test, CutShortRecordTakesZerosAndIsKept)
{
    const CKTRect r(0, 0, 100, 100);
    auto* a = Create<CSurfArc2>(82, 44, r, r, 0, [](CKTMSG& m) {
        m.AddInt32(10);
        m.AddInt32(3);
        m.AddInt32(0);
        m.AddInt32(900);
        m.AddColor24(0xFF);
        m.AddColor24(0xFF);
        m.AddInt32(1800);  // the second segment stops after its start
    });
    ASSERT_NE(nullptr, a);  // linked, with what could be read
    EXPECT_EQ(3, a->m_count);
    EXPECT_EQ(900, a->m_segments[0].end);
    EXPECT_EQ(1800, a->m_segments[1].start);
    EXPECT_EQ(0, a->m_segments[1].end);
    EXPECT_EQ(0, a->m_segments[2].colourStart);
    Frame();
    EXPECT_EQ(1, a->m_builds);
}

TEST_F(Arc2Test, DrawnSegmentsAndAnimatedEnds)
{
    const CKTRect r(50, 50, 100, 100);
    auto* a = Create<CSurfArc2>(83, 44, r, r, 0,
                                Arc2Record(10, 2, {Segment(0, 900, 0x0000FF, 0x0000FF),
                                                   Segment(1800, 2700, 0x00FF00, 0x00FF00)}));
    ASSERT_NE(nullptr, a);
    Frame();
    // Centre (100, 100); the mid-line is 45 px out.
    EXPECT_GE(int(Px(132, 68) & 0xff), 0xF0) << std::hex << Px(132, 68);  // 45 degrees: red
    EXPECT_EQ(0u, Px(132, 68) & 0xFFFF00);
    EXPECT_GE(int((Px(68, 132) >> 8) & 0xff), 0xF0) << std::hex << Px(68, 132);  // 225: green
    EXPECT_EQ(0u, Px(68, 68));    // 135: no segment
    EXPECT_EQ(0u, Px(100, 100));  // the hole
    EXPECT_EQ(1, a->m_builds);
    Frame();
    EXPECT_EQ(1, a->m_builds);
    // The end of segment 1 animates (code 0x6000000, key 59): to 3600 takes in 315 degrees.
    a->SetProperty(0x6000000, 3600, 400);
    CSurfAnimation* anim = a->FindAnimationByKey(59);
    ASSERT_NE(nullptr, anim);
    EXPECT_EQ(2700, anim->m_from);
    CSurfAnimation step(0, 59, 2700, 3600, 100, 0, CURVE_LINEAR);
    step.m_value = 3600;
    a->ApplyAnimationStep(&step);
    EXPECT_EQ(3600, a->m_segments[1].end);
    Frame();
    EXPECT_EQ(2, a->m_builds);
    EXPECT_GE(int((Px(132, 132) >> 8) & 0xff), 0xF0) << std::hex << Px(132, 132);
}

}  // namespace
