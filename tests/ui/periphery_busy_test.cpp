// Busy indicators: the 20 ms tick and its alpha rules on a fake session, angles, ring timing
// and dot geometry as data, then what the main window draws on the headless harness.
#include <gtest/gtest.h>

#include "foundation/Debug.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ui/SurfAnimation.h"
#include "ui/fake_surface_host.h"
#include "ui/periphery_test_util.h"
#include "ui/store_test_util.h"
#include "ui/widgets/SurfBusy.h"
#include "ui/widgets/SurfLiveBackground.h"

namespace {

int TimerPeriod(CFakeSurfaceHost& host, CSurf* s)
{
    for (const auto& t : host.m_timers)
        if (t.surf == s)
            return t.repeat ? t.periodMs : -t.periodMs;
    return 0;
}

TEST(BusyAngle, ReducedEveryTick)
{
    struct Row {
        int angle, step, expected;
    } rows[] = {
        {0, 18, 18},     {350, 18, 8},         {0, -18, 342},   {359, 1, 0},
        {0, 100000, 280}, {10, INT_MIN, 242},  {359, INT_MAX, (359 + 2147483647LL) % 360},
        {0, 720, 0},     {0, -360, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.expected, AdvanceBusyAngle(r.angle, r.step)) << r.angle << " + " << r.step;
}

TEST(WaitGraphic1Timer, ModesAndTicks)
{
    CFakeSurfaceHost host;
    const CKTRect r(0, 0, 100, 100);
    auto* spinning = host.Adopt(new CSurfWaitGraphic1(host.Root(), 5, r, r, 0));
    EXPECT_EQ(CBusyTimer::kPeriodMs, TimerPeriod(host, spinning));  // repeating, at once
    auto* still = host.Adopt(new CSurfWaitGraphic1(host.Root(), 6, r, r, 1));
    auto* later = host.Adopt(new CSurfWaitGraphic1(host.Root(), 7, r, r, 2));
    EXPECT_FALSE(host.HasTimer(still));
    EXPECT_FALSE(host.HasTimer(later));
    EXPECT_EQ(0, still->m_turn.step);
    EXPECT_EQ(18, later->m_turn.step);
    for (int i = 0; i < 5; ++i)
        host.FireTimers();
    EXPECT_EQ(90, spinning->m_turn.angle);  // 18 degrees a tick
    EXPECT_EQ(5, spinning->m_turn.tick);
    EXPECT_GT(host.m_redraws, 0);
    for (int i = 0; i < 5; ++i)
        host.FireTimers();
    EXPECT_EQ(0, spinning->m_turn.tick);  // the counter's period is the dot count
    // A still indicator turns once a step comes; a step of 0 stops it again.
    still->SetProperty(0x10000, 100000, 0);
    EXPECT_TRUE(host.HasTimer(still));
    for (int i = 0; i < 3; ++i) {
        host.FireTimers();
        EXPECT_GE(still->m_turn.angle, 0);
        EXPECT_LT(still->m_turn.angle, 360);
    }
    EXPECT_EQ(100000 * 3 % 360, still->m_turn.angle);
    still->SetProperty(0x10000, 0, 0);
    EXPECT_FALSE(host.HasTimer(still));
    EXPECT_EQ(0, still->m_turn.step);
    // Alpha: set to 0 stops, back up restarts (only with a step); a raw set always starts.
    spinning->SetAlpha(0, 0);
    EXPECT_FALSE(host.HasTimer(spinning));
    spinning->SetAlpha(200, 0);
    EXPECT_TRUE(host.HasTimer(spinning));
    still->SetAlpha(0, 0);
    still->SetAlpha(255, 0);
    EXPECT_FALSE(host.HasTimer(still));
    still->SetAlphaRaw(255);
    EXPECT_TRUE(host.HasTimer(still));
    // An alpha animation stepping to 0 stops, one above 0 restarts.
    CSurfAnimation fade(0, ANIM_ALPHA, 255, 0, 100, 0, CURVE_LINEAR);
    fade.m_value = 0;
    spinning->ApplyAnimationStep(&fade);
    EXPECT_FALSE(host.HasTimer(spinning));
    fade.m_value = 30;
    spinning->ApplyAnimationStep(&fade);
    EXPECT_TRUE(host.HasTimer(spinning));
    // A stray timer (flag clear) is removed at its first tick.
    later->SetAlpha(0, 0);
    host.AddTimer(later, 20, 1);
    later->OnTimer();
    EXPECT_FALSE(host.HasTimer(later));
    // Destruction removes the timers.
    host.Root()->RemoveChild(spinning);
    delete spinning;
    EXPECT_FALSE(std::any_of(host.m_timers.begin(), host.m_timers.end(),
                             [&](const CFakeSurfaceHost::Timer& t) { return t.surf == spinning; }));
}

TEST(WaitGraphic1Record, OnlyModeOneReads)
{
    CFakeSurfaceHost host;
    const CKTRect r(0, 0, 100, 100);
    auto* still = host.Adopt(new CSurfWaitGraphic1(host.Root(), 6, r, r, 1));
    auto* spinning = host.Adopt(new CSurfWaitGraphic1(host.Root(), 5, r, r, 0));
    EXPECT_EQ(25, spinning->m_turn.dotSize);  // a quarter of the width
    MsgBuilder m(20125);
    m.Colour(0x102030).Byte(4).Byte(10).Byte(200).Byte(12);
    CKTMSGReader* view = m.View();
    ASSERT_EQ(1, spinning->UpdateFromMessage(view, 0));
    EXPECT_EQ(0x30, view->GetByte());  // nothing read: the colour's red is still next
    EXPECT_EQ(10, spinning->m_turn.dotCount);
    ASSERT_EQ(1, still->UpdateFromMessage(m.View(), 0));
    EXPECT_EQ(0x102030, still->m_turn.colour);
    EXPECT_EQ(4, still->m_turn.dotCount);
    EXPECT_EQ(10, still->m_turn.firstAlpha);
    EXPECT_EQ(200, still->m_turn.lastAlpha);
    EXPECT_EQ(12, still->m_turn.dotSize);
    MsgBuilder cut(20125);
    cut.Colour(0xFFFFFF).Byte(9);
    EXPECT_EQ(1, still->UpdateFromMessage(cut.View(), 0));
    EXPECT_EQ(0xFFFFFF, still->m_turn.colour);
    EXPECT_EQ(9, still->m_turn.dotCount);
    EXPECT_EQ(0, still->m_turn.firstAlpha);  // cut short: 0
    EXPECT_EQ(0, still->m_turn.dotSize);
}

TEST(WaitGraphic1Geometry, DotsAndFalloff)
{
    CFakeSurfaceHost host;
    const CKTRect r(0, 0, 100, 100);
    auto* dots = host.Adopt(new CSurfWaitGraphic1(host.Root(), 5, r, r, 2));
    // Ten dots 36 degrees apart, the last at the current angle; radius 50 - 12 - 1 = 37.
    struct Row {
        int angle, i, x, y;
    } rows[] = {
        // Table values are truncated (cos 180 is -999), and so are the products.
        {0, 9, 87, 50}, {0, 4, 14, 50}, {90, 9, 50, 86}, {0, 1, 50 + 37 * 309 / 1000, 50 + 37 * 951 / 1000},
    };
    for (const Row& row : rows) {
        dots->m_turn.angle = row.angle;
        const SurfPoint p = dots->DotCentre(row.i, 100, 100);
        EXPECT_EQ(row.x, p.x) << "angle " << row.angle << " dot " << row.i;
        EXPECT_EQ(row.y, p.y) << "angle " << row.angle << " dot " << row.i;
    }
    struct Alpha {
        int d, x, y, expected;
    } alphas[] = {
        {16, 8, 8, 255}, {16, 12, 8, 255}, {16, 14, 8, (8 - 6) * 255 / 4}, {16, 0, 0, 0},
        {3, 1, 1, 255}, {3, 0, 0, 255}, {3, 2, 0, 255}, {1, 0, 0, 255},  // below 4: hard discs
    };
    for (const Alpha& a : alphas)
        EXPECT_EQ(a.expected, CSurfWaitGraphic1::DotAlpha(a.d, a.x, a.y)) << a.d << " " << a.x << "," << a.y;
}

TEST(WaitGraphic3, TimerRulesAndFactory)
{
    CFakeSurfaceHost host;
    const CKTRect r(0, 0, 100, 100);
    CSurf* s = CreateSurfOfType(host.Root(), 45, 5, r, r);
    ASSERT_NE(nullptr, dynamic_cast<CSurfWaitGraphic3*>(s));
    EXPECT_FALSE(host.HasTimer(s));  // stopped until its alpha is positive
    s->SetAlphaRaw(255);
    EXPECT_EQ(CBusyTimer::kPeriodMs, TimerPeriod(host, s));
    s->SetAlpha(0, 0);
    EXPECT_FALSE(host.HasTimer(s));
    s->SetProperty(1, 100, 200);
    EXPECT_TRUE(host.HasTimer(s));
    delete s;
    EXPECT_TRUE(host.m_timers.empty());
    // The factory arms the timer before the record is read: a record cut short keeps the surf
    // with zeros, and its timer.
    auto m = PropsRecord(0, 9, 45, r, r, 0, [](CKTMSG& msg) { msg.AddColor24(0xFFFFFF); msg.AddInt32(3); });
    m->Rewind();
    CKTMSGReader reader = m->Reader();
    reader.GetInt32();  // the parent id
    EXPECT_EQ(0, CreateSurfs(host.Root(), &reader, 0, 1));
    auto* kept = dynamic_cast<CSurfWaitGraphic3*>(host.Root()->FindById(9));
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(3, kept->m_rings);
    EXPECT_EQ(0, kept->m_cycle);
    EXPECT_TRUE(host.HasTimer(kept));
}

TEST(WaitGraphic3, RingTiming)
{
    CFakeSurfaceHost host;
    const CKTRect r(0, 0, 100, 100);
    auto* rings = host.Adopt(new CSurfWaitGraphic3(host.Root(), 5, r, r, 1));
    // 3 rings, cycle 1500, life 1000: rings 333 ms apart, in for 250, full to 500, out by 1000.
    struct Row {
        uint32_t now;
        int k;
        bool visible;
        int fade;
        int scaleMille;
    } rows[] = {
        {0, 0, true, 0, 250},      {125, 0, true, 127, 343},  {250, 0, true, 255, 437},
        {500, 0, true, 255, 625},  {750, 0, true, 127, 812},  {1000, 0, true, 0, 1000},
        {1001, 0, false, 0, 0},    {1499, 0, false, 0, 0},    {1500, 0, true, 0, 250},
        {0, 1, true, 255, 499},    {0, 2, true, 170, 749},    {1100, 1, false, 0, 0},
        {1200, 1, true, 33, 274},
    };
    for (const Row& row : rows) {
        const CSurfWaitGraphic3::Ring ring = rings->RingAt(row.now, row.k);
        SCOPED_TRACE(testing::Message() << "t " << row.now << " ring " << row.k);
        EXPECT_EQ(row.visible, ring.visible);
        if (!row.visible)
            continue;
        EXPECT_EQ(row.fade, ring.fade);
        EXPECT_NEAR(row.scaleMille / 1000.0, ring.scale, 0.0006);
    }
    struct Limits {
        int rings, cycle, life, drawn;
    } limits[] = {{3, 1500, 1000, 3}, {0, 1500, 1000, 0}, {3, 0, 1000, 0}, {3, 1500, 0, 0},
                  {1000, 1500, 1000, 256}, {-4, 1500, 1000, 0}, {1, 1, 1, 1}};
    for (const Limits& l : limits) {
        rings->m_rings = l.rings;
        rings->m_cycle = l.cycle;
        rings->m_life = l.life;
        EXPECT_EQ(l.drawn, rings->RingsDrawn()) << l.rings << " " << l.cycle << " " << l.life;
        for (uint32_t t : {0u, 1u, 7u})
            rings->RingAt(t, 0);  // never divides by zero
    }
    for (auto d : {std::pair<int, int>{10, 16}, {500, 128}, {50, 50}, {-3, 16}}) {
        rings->m_diameter = d.first;
        EXPECT_EQ(d.second, rings->CirclePoints()) << d.first;
    }
    // The record: colour, five ints; cut short, zeros for the rest.
    MsgBuilder m(20125);
    m.Colour(0x00FF00).I32(2).I32(900).I32(600).I32(80).I32(0);
    ASSERT_EQ(1, rings->UpdateFromMessage(m.View(), 0));
    EXPECT_EQ(0x00FF00, rings->m_colour);
    EXPECT_EQ(2, rings->m_rings);
    EXPECT_EQ(900, rings->m_cycle);
    EXPECT_EQ(600, rings->m_life);
    EXPECT_EQ(80, rings->m_diameter);
    EXPECT_EQ(1, rings->m_lineWidth);  // at least 1
    MsgBuilder cut(20125);
    cut.Colour(0xFF0000).I32(5).I32(100);
    EXPECT_EQ(1, rings->UpdateFromMessage(cut.View(), 0));
    EXPECT_EQ(5, rings->m_rings);
    EXPECT_EQ(100, rings->m_cycle);
    EXPECT_EQ(0, rings->m_life);
    EXPECT_EQ(0, rings->RingsDrawn());  // no life: nothing drawn
    EXPECT_EQ(1, rings->m_lineWidth);
}

// What one frame of rings strokes is bounded at 16 screens: every ring counted at full size,
// the line made thinner and then the rings fewer past it; a circle or a line wider than twice
// the screen's diagonal counts as that.
TEST(WaitGraphic3, StrokeBoundedPerFrame)
{
    CFakeSurfaceHost host;
    const CKTRect r(0, 0, 100, 100);
    auto* rings = host.Adopt(new CSurfWaitGraphic3(host.Root(), 5, r, r, 1));
    rings->m_cycle = rings->m_life = 1000;
    struct Row {
        int rings, diameter, lineWidth, side;
        int width, drawn;
    } rows[] = {
        {3, 100, 2, 256, 2, 3},           // an ordinary indicator
        {256, 200, 5, 256, 5, 256},       // 804,000 px: inside
        {256, 200, 100000, 256, 6, 256},  // 6 px is what 16 screens allow
        {256, 200, 100000, 1024, 104, 256},
        {1, 200, 100000, 256, 100000, 1},  // one ring as wide as the screen: 7 screens
        {256, INT_MAX, 100000, 256, 1, 256},
        {256, INT_MAX, 100000, 64, 1, 115},  // a tiny screen: fewer rings
        {256, -200, 100000, 256, 6, 256},
        {256, 0, 100000, 256, 100000, 256},  // no circle to stroke
    };
    for (const Row& row : rows) {
        rings->m_rings = row.rings;
        rings->m_diameter = row.diameter;
        rings->m_lineWidth = row.lineWidth;
        const CSurfWaitGraphic3::Stroke s = rings->BoundedStroke(row.side, row.side);
        SCOPED_TRACE(testing::Message() << row.rings << " rings of " << row.diameter << " x " << row.lineWidth
                                        << " on " << row.side);
        EXPECT_EQ(row.width, s.width);
        EXPECT_EQ(row.drawn, s.rings);
        EXPECT_LE(s.pixels, kRingFillScreens * row.side * row.side);
    }
}

TEST(WaitGraphic2, SpinsFromTheFactory)
{
    CFakeSurfaceHost host;
    const CKTRect r(0, 0, 80, 120);
    CSurf* spin = CreateSurfOfType(host.Root(), 15, 5, r, r);
    CSurf* still = CreateSurfOfType(host.Root(), 18, 6, r, r);
    auto* s15 = dynamic_cast<CSurfWaitGraphic2*>(spin);
    auto* s18 = dynamic_cast<CSurfWaitGraphic2*>(still);
    ASSERT_NE(nullptr, s15);
    ASSERT_NE(nullptr, s18);
    host.Adopt(spin);
    host.Adopt(still);
    // A half ring an eighth of the smaller side thick, in the default colour.
    EXPECT_EQ(0, s15->m_start);
    EXPECT_EQ(180, s15->m_sweep);
    EXPECT_EQ(10, s15->m_thickness);
    EXPECT_EQ(0xFF6464, s15->m_colour[0]);
    EXPECT_EQ(0xFF6464, s15->m_colour[1]);
    EXPECT_EQ(CBusyTimer::kPeriodMs, TimerPeriod(host, spin));
    EXPECT_FALSE(host.HasTimer(still));
    for (int i = 0; i < 5; ++i)
        host.FireTimers();
    EXPECT_EQ(90, spin->GetRotation(2));  // 900 degrees a second
    EXPECT_EQ(0, still->GetRotation(2));
    // Type 18 reads its record and turns once given a step.
    MsgBuilder m(20125);
    m.Colour(0x00FF00).Byte(12).Byte(0).Byte(255).Byte(8);
    ASSERT_EQ(1, s18->UpdateFromMessage(m.View(), 0));
    EXPECT_EQ(0x00FF00, s18->m_colour[0]);
    EXPECT_EQ(0x00FF00, s18->m_colour[1]);
    still->SetProperty(0x10000, 18, 0);
    host.FireTimers();
    EXPECT_EQ(18, still->GetRotation(2));
    // The arc's angle codes do not reach the arc.
    still->SetProperty(PROP_ARC_SWEEP, 20, 100);
    EXPECT_EQ(nullptr, still->FindAnimationByKey(ANIM_ARC_SWEEP));
    // Faded out it stops; faded back in it turns again.
    CSurfAnimation fade(0, ANIM_ALPHA, 255, 0, 100, 0, CURVE_LINEAR);
    fade.m_value = 0;
    spin->ApplyAnimationStep(&fade);
    EXPECT_FALSE(host.HasTimer(spin));
    fade.m_value = 255;
    spin->ApplyAnimationStep(&fade);
    EXPECT_TRUE(host.HasTimer(spin));
    host.Root()->RemoveChild(spin);
    delete spin;
    EXPECT_FALSE(std::any_of(host.m_timers.begin(), host.m_timers.end(),
                             [&](const CFakeSurfaceHost::Timer& t) { return t.surf == spin; }));
}

// ---- drawn by the main window ----

class BusyDrawTest : public ClockedWindowTest<HarnessWindowTest> {
protected:
    // Lit pixels (green above 64) at a distance in [r0, r1) from (cx, cy).
    int LitBetween(int cx, int cy, double r0, double r1)
    {
        std::vector<uint32_t> px = harness->ReadPixels(0, 0, kSide, kSide);
        int n = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                if (d >= r0 && d < r1 && ((px[size_t(y) * kSide + x] >> 8) & 0xff) > 64)
                    ++n;
            }
        return n;
    }
};

// A screen whose busy indicators show nothing that moves asks for no frame: neither a still
// one (step 0, whose timer runs), nor spinning ones under a transparent parent or one kept
// to the other layout, nor rings without a ring or whose rings are all faded to 0, nor a
// live background without a model or one whose parent faded out after it started.
TEST_F(BusyDrawTest, IdleScreenRequestsNoFrame)
{
    DisplayRequests displays;
    const CKTRect r(0, 0, 60, 60), big(0, 0, kSide, kSide);
    auto record = [](int parent, int id, int type, const CKTRect& rect, uint32_t style, int alpha,
                     const std::function<void(CKTMSG&)>& props) {
        return PropsRecord(parent, id, type, rect, rect, style, props, alpha);
    };
    auto still = [](CKTMSG& m) {
        m.AddColor24(0x00FF00);
        for (int v : {10, 0, 255, 8})
            m.AddByte(v);
    };
    wnd->OnMessage(record(0, 70, 18, r, 0, 255, still).get());
    SurfRecord clear = Rect(71, big, 0x000000);
    clear.alpha = 0;
    wnd->OnMessage(CreateMessage(0, clear).get());
    wnd->OnMessage(record(71, 72, 15, r, 0, 255, nullptr).get());
    auto rings = [](int count, int cycle = 1500, int life = 1000) {
        return [count, cycle, life](CKTMSG& m) {
            m.AddColor24(0x00FF00);
            for (int v : {count, cycle, life, 50, 2})
                m.AddInt32(v);
        };
    };
    wnd->OnMessage(record(71, 73, 45, r, 0, 255, rings(3)).get());
    wnd->OnMessage(CreateMessage(0, Rect(74, big, 0x000000, SURF_STYLE_LAYOUT1_ONLY)).get());
    wnd->OnMessage(record(74, 75, 15, r, 0, 255, nullptr).get());
    wnd->OnMessage(record(0, 76, 45, r, 0, 255, rings(0)).get());
    // A cycle of 100 ms restarts each ring long before its fade-in (a quarter of a 1000 s life)
    // gets above 0: every ring is there at fade 0, all the time.
    wnd->OnMessage(record(0, 81, 45, r, 0, 255, rings(3, 100, 1000000)).get());
    wnd->OnMessage(record(0, 77, 49, big, 0, 255, [](CKTMSG& m) {
        m.AddInt32(2);
        for (const char* s : {"Model", "Nothing", "FrameDwell", "20"})
            m.AddString(s);
    }).get());
    wnd->OnMessage(CreateMessage(0, Rect(79, big, 0x000000)).get());
    wnd->OnMessage(record(79, 80, 49, big, 0, 255, [](CKTMSG& m) {
        m.AddInt32(3);
        for (const char* s : {"Model", "Bubbles", "SpriteCount", "3", "FrameDwell", "20"})
            m.AddString(s);
    }).get());
    Frame();  // the live backgrounds start their timers at their first draw
    MsgBuilder fade(20120);
    fade.I32(79).I32(1).I32(0).I32(0);
    wnd->OnMessage(fade.Get());
    for (uint32_t t = 0; t <= 600; t += 20)  // past the display that follows a change of the tree
        At(t);
    ASSERT_EQ(0, wnd->FindById(79)->m_alpha);
    ASSERT_GE(wnd->GetTimerCount(), 8) << "their timers run";
    displays.count = 0;
    for (uint32_t t = 620; t <= 1620; t += 20)
        At(t);
    EXPECT_EQ(0, displays.count.load()) << "over one second";
    // A spinning indicator in view does ask, at every tick.
    wnd->OnMessage(record(0, 78, 15, r, 0, 255, nullptr).get());
    for (uint32_t t = 1640; t <= 1740; t += 20)
        At(t);
    EXPECT_GE(displays.count.load(), 5);
}

TEST_F(BusyDrawTest, RingsGrowAndFade)
{
    const CKTRect r(50, 50, 100, 100);
    auto* rings = Create<CSurfWaitGraphic3>(60, 45, r, r, 0, [](CKTMSG& m) {
        m.AddColor24(0x00FF00);
        for (int v : {1, 1500, 1000, 100, 2})
            m.AddInt32(v);
    });
    ASSERT_NE(nullptr, rings);
    // The rings follow the clock's milliseconds modulo the cycle.
    auto atPhase = [](uint32_t phase) {
        TestClock::SetMs(0);
        const uint32_t base = UiNowMs() % 1500;
        TestClock::SetMs((phase + 1500 - base) % 1500);
    };
    atPhase(400);  // full strength, scale 0.55: radius 27.5 about (100, 100)
    Frame();
    EXPECT_GT(LitBetween(100, 100, 25, 30), 60);
    EXPECT_EQ(0, LitBetween(100, 100, 0, 24));
    EXPECT_EQ(0, LitBetween(100, 100, 32, 200));
    atPhase(1200);  // between lives: nothing
    Frame();
    EXPECT_EQ(0, LitBetween(100, 100, 0, 200));
}

// Through the window: 256 rings of a line 100,000 px wide are drawn 6 px wide, so the
// middle inside the smallest ring stays dark; ordinary rings keep their width.
TEST_F(BusyDrawTest, WideRingsAreDrawnThinner)
{
    const CKTRect r(28, 28, 200, 200);
    auto* rings = Create<CSurfWaitGraphic3>(60, 45, r, r, 0, [](CKTMSG& m) {
        m.AddColor24(0x00FF00);
        for (int v : {256, 1000, 1000, 200, 100000})
            m.AddInt32(v);
    });
    ASSERT_NE(nullptr, rings);
    // One trace line for the cut, however many frames it lasts.
    SetTraceEnabled(true);
    testing::internal::CaptureStderr();
    Frame();
    Frame();
    const std::string trace = testing::internal::GetCapturedStderr();
    SetTraceEnabled(false);
    EXPECT_EQ(1, std::count(trace.begin(), trace.end(), '\n')) << trace;
    EXPECT_NE(std::string::npos, trace.find("rings 60")) << trace;
    EXPECT_EQ(6, rings->m_lastStroke.width);
    EXPECT_EQ(256, rings->m_lastStroke.rings);
    EXPECT_LE(rings->m_lastStroke.pixels, kRingFillScreens * kSide * kSide);
    // Radii from 25 (a quarter of 100) out: nothing lit within 20 of the centre.
    EXPECT_EQ(0, LitBetween(128, 128, 0, 20));
    EXPECT_GT(LitBetween(128, 128, 25, 100), 1000);
    // The same rings 3 px wide are drawn as they are.
    auto m = RecordMessage(20117, 1);
    m->AddInt32(60);
    m->AddColor24(0x00FF00);
    for (int v : {256, 1000, 1000, 200, 3})
        m->AddInt32(v);
    wnd->OnMessage(m.get());
    Frame();
    EXPECT_EQ(3, rings->m_lastStroke.width);
    EXPECT_EQ(256, rings->m_lastStroke.rings);
    EXPECT_EQ(256, rings->m_ringsStroked);  // a cycle as long as a life: all show
}

// On a window of 64 x 64 even 1-pixel rings of the largest circle would stroke more than 16
// windows: fewer of them are drawn.
class SmallWindowRingsTest : public BusyDrawTest {
protected:
    SmallWindowRingsTest() { windowWidth = windowHeight = 64; }
};

TEST_F(SmallWindowRingsTest, FewerRingsAreDrawn)
{
    const CKTRect r(0, 0, 64, 64);
    auto* rings = Create<CSurfWaitGraphic3>(60, 45, r, r, 0, [](CKTMSG& m) {
        m.AddColor24(0x00FF00);
        for (int v : {256, 1000, 1000, INT_MAX, 100000})
            m.AddInt32(v);
    });
    ASSERT_NE(nullptr, rings);
    Frame();
    EXPECT_EQ(1, rings->m_lastStroke.width);
    EXPECT_EQ(115, rings->m_lastStroke.rings);
    EXPECT_EQ(115, rings->m_ringsStroked);
}

// Rings ask for frames while one shows, one more to take the last away, and none between
// ring lives.
TEST_F(BusyDrawTest, RingsBetweenTheirLivesRequestNoFrame)
{
    DisplayRequests displays;
    const CKTRect r(50, 50, 100, 100);
    ASSERT_NE(nullptr, Create<CSurfWaitGraphic3>(60, 45, r, r, 0, [](CKTMSG& m) {
        m.AddColor24(0x00FF00);
        for (int v : {1, 1500, 1000, 100, 2})
            m.AddInt32(v);
    }));
    // The rings follow the clock's milliseconds modulo the cycle: a life starts at `life`,
    // past the display that follows the surface's creation.
    const uint32_t base = UiNowMs() % 1500;
    const uint32_t life = 600 + (1500 - (base + 600) % 1500) % 1500;
    auto countOver = [&](uint32_t from, uint32_t to) {
        displays.count = 0;
        for (uint32_t t = from; t <= to; t += 20)
            At(t);
        return displays.count.load();
    };
    countOver(0, life);
    EXPECT_GE(countOver(life + 20, life + 980), 40) << "while the ring grows";
    EXPECT_GE(countOver(life + 1000, life + 1040), 1) << "the frame that takes it away";
    EXPECT_EQ(0, countOver(life + 1060, life + 1480)) << "between lives";
    EXPECT_GE(countOver(life + 1520, life + 1600), 3) << "the next life";
}

TEST_F(BusyDrawTest, DotsOnTheCircle)
{
    const CKTRect r(28, 28, 200, 200);
    auto* dots = new CSurfWaitGraphic1(wnd.get(), 61, r, r, 2);
    {
        CScopedLock lock(wnd->m_drawLock);
        wnd->AddChild(dots);
    }
    dots->m_turn.colour = 0x00FF00;
    dots->m_turn.dotCount = 4;
    dots->m_turn.firstAlpha = 255;
    dots->m_turn.dotSize = 20;
    Frame();
    // Four dots at 90-degree steps, radius 100 - 10 - 1 = 89 about (128, 128).
    EXPECT_GT(LitBetween(128 + 89, 128, 0, 4), 20);
    EXPECT_GT(LitBetween(128, 128 + 89, 0, 4), 20);
    EXPECT_GT(LitBetween(128 - 89, 128, 0, 4), 20);
    EXPECT_GT(LitBetween(128, 128 - 89, 0, 4), 20);
    EXPECT_EQ(0, LitBetween(128, 128, 0, 70));
    EXPECT_EQ(0, LitBetween(128 + 63, 128 + 63, 0, 6));  // between dots
}

// The dots grade from the first dot's alpha to the last's in steps of (last - first) / n, each
// scaled by the indicator's alpha; the first dot sits one step past the current angle.
TEST_F(BusyDrawTest, DotsGradeFromTheFirstAlphaTowardsTheLast)
{
    const CKTRect r(28, 28, 200, 200);
    auto* dots = new CSurfWaitGraphic1(wnd.get(), 61, r, r, 1);
    {
        CScopedLock lock(wnd->m_drawLock);
        wnd->AddChild(dots);
        // Green, 4 dots of 20 pixels, from 40 to 240: 40, 90, 140 and 190.
        CKTMSG m(0, 20117, 0);
        m.AddColor24(0x00FF00);
        m.AddByte(4);
        m.AddByte(40);
        m.AddByte(240);
        m.AddByte(20);
        CKTMSGReader reader = m.Reader();
        ASSERT_EQ(1, dots->UpdateFromMessage(&reader, 0));
    }
    // Dot i at (i + 1) x 90 degrees, 89 pixels from the centre (128, 128); y grows downward.
    const SurfPoint at[4] = {{128, 128 + 88}, {128 - 89, 128}, {128, 128 - 89}, {128 + 89, 128}};
    for (const int alpha : {255, 128}) {
        dots->SetAlphaRaw(alpha);
        Frame();
        for (int i = 0; i < 4; ++i) {
            const int want = (40 + i * 50) * alpha / 255;
            EXPECT_NEAR(want, PixG(Px(at[i].x, at[i].y)), 4) << "dot " << i << " at alpha " << alpha;
        }
    }
}

}  // namespace
