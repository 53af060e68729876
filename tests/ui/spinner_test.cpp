// The scroll spinner: layout of the item column and its wrapped passes, taps, drags, flings
// and snaps stepped on a test clock, its report, the stopping mode, large offsets and a
// picture of a wheel drawn by the main window on the headless harness.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/fake_surface_host.h"
#include "ui/periphery_test_util.h"
#include "ui/store_test_util.h"
#include "ui/widgets/SurfSpinner.h"

UiTime TestClock::now{1000000u, 0};

namespace {

// An item that records where it is drawn and which pointer events reach it.
struct ItemEvent {
    char kind;  // 'm' move, 'u' up, 'c' cancel, 'd' down
    SurfPoint p;
};

class RecordingItem : public CSurf {
public:
    RecordingItem(CSurf* parent, int id, int y, int h, std::vector<std::pair<int, int>>* draws)
        : CSurf(parent, id, CKTRect(0, y, 100, h), CKTRect(0, y, 100, h), 0), m_draws(draws)
    {
    }
    int Draw(int, ClipStack&, const float*, SurfDrawContext& dc) override
    {
        m_draws->push_back({m_id, dc.y + m_rect[dc.layout & 1].y});
        return 1;
    }
    int OnPointerMove(int, SurfPoint p, int) override { return Log('m', p); }
    int OnPointerUp(int, SurfPoint p, int) override { return Log('u', p); }
    int OnPointerCancel(int, SurfPoint p) override { return Log('c', p); }
    int OnPointerDown(int, SurfPoint p, int, ClipStack&) override { return Log('d', p); }

    std::vector<ItemEvent> events;

private:
    int Log(char kind, SurfPoint p)
    {
        events.push_back({kind, p});
        return SURF_NOT_HANDLED;
    }
    std::vector<std::pair<int, int>>* m_draws;
};

// A spinner 100 x 200 at the root's origin with `items` items of `itemHeight`, `selected`
// selected, on a fake host and the test clock.
struct Wheel {
    explicit Wheel(uint32_t style = 0, int items = 5, int itemHeight = 40, int selected = 0, int height1 = 200)
    {
        SetUiClock(&TestClock::Get);
        TestClock::SetMs(0);
        spinner = host.Adopt(new CSurfScrollSpinner(host.Root(), 46, CKTRect(0, 0, 100, 200),
                                                    CKTRect(0, 0, 100, height1)));
        spinner->SetStyle(style);
        for (int i = 0; i < items; ++i) {
            auto* item = new RecordingItem(spinner, 100 + i, ClampToInt(int64_t(i) * itemHeight), itemHeight, &draws);
            spinner->AddChild(item);
            this->items.push_back(item);
        }
        Update(itemHeight, selected);
    }
    ~Wheel() { SetUiClock(nullptr); }

    void Update(int itemHeight, int selected)
    {
        MsgBuilder m(20117);
        m.I32(itemHeight).I32(selected).I32(0);
        EXPECT_EQ(1, spinner->UpdateFromMessage(m.View(), 0));
    }
    // Time moves on by ms in frames of 20 ms, the spinner's animations stepped as the render
    // thread steps them.
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms;) {
            const uint32_t d = std::min<uint32_t>(20, ms - t);
            t += d;
            now += d;
            TestClock::SetMs(now);
            Step();
        }
    }
    void Step()
    {
        if (!spinner->HasAnimations())
            return;
        if (spinner->StepAnimations(UiNow()) == 0)
            spinner->OnAnimationsDone();
    }
    void At(uint32_t ms)
    {
        now = ms;
        TestClock::SetMs(now);
    }
    int Down(int x, int y)
    {
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, 400, 400));
        return spinner->OnPointerDown(0, SurfPoint{x, y}, 0, clip);
    }
    int Move(int x, int y)
    {
        const int r = spinner->OnPointerMove(0, SurfPoint{x, y}, 0);
        Step();  // the drag's immediate steps
        return r;
    }
    int Up(int x, int y) { return spinner->OnPointerUp(0, SurfPoint{x, y}, 0); }
    int Y(int layout = 0) const { return spinner->m_offset[layout].y; }
    std::vector<std::vector<int>> Reports() const
    {
        std::vector<std::vector<int>> out;
        for (const auto& s : host.SentOf(SessionMsg::kViewState))
            out.push_back(s.ints);
        return out;
    }
    // The target of the running y animation of layout 0, or the offset when none runs.
    int Target()
    {
        CSurfAnimation* a = spinner->FindAnimationByKey(ANIM_SPIN_Y0);
        return a ? a->m_to : Y();
    }
    std::vector<std::pair<int, int>> Drawn()
    {
        draws.clear();
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, 400, 400));
        SurfDrawContext dc;
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        drawResult = spinner->Draw(255, clip, m, dc);
        return draws;
    }

    CFakeSurfaceHost host{400, 400};
    CSurfScrollSpinner* spinner;
    std::vector<RecordingItem*> items;
    std::vector<std::pair<int, int>> draws;
    int drawResult = 0;
    uint32_t now = 0;
};

using Draws = std::vector<std::pair<int, int>>;
using Report = std::vector<int>;

TEST(SpinnerLayout, ColumnCentredAndWrappedPasses)
{
    Wheel w;
    EXPECT_EQ(80, w.spinner->Top(0));
    EXPECT_EQ(80, w.Y(0));
    EXPECT_EQ(80, w.Y(1));
    // Item 0 centred; the pass one column up draws item 4 directly above it (and items 2
    // and 3 touching the top edge); what lies wholly outside is skipped.
    EXPECT_EQ((Draws{{100, 80}, {101, 120}, {102, 160}, {103, 200}, {102, -40}, {103, 0}, {104, 40}}), w.Drawn());
    Wheel stops(SPINNER_STOPS);
    EXPECT_EQ((Draws{{100, 80}, {101, 120}, {102, 160}, {103, 200}}), stops.Drawn());
    // A selected index from the controller moves both layouts at once and says nothing.
    w.Update(40, 2);
    EXPECT_EQ(0, w.Y(0));
    EXPECT_EQ(0, w.Y(1));
    EXPECT_FALSE(w.spinner->HasAnimations());
    EXPECT_TRUE(w.Reports().empty());
    EXPECT_EQ((Draws{{100, 0}, {101, 40}, {102, 80}, {103, 120}, {104, 160}, {104, -40}, {100, 200}}), w.Drawn());
    EXPECT_EQ(1, w.drawResult);
    // Without items nothing is drawn.
    Wheel empty(0, 0);
    EXPECT_TRUE(empty.Drawn().empty());
    EXPECT_EQ(0, empty.drawResult);
}

TEST(SpinnerTap, SelectsTheItemUnderTheTap)
{
    // Distance below the centre line -> selected item, from item 0 in a wrapping column.
    const struct {
        int below, selected;
    } rows[] = {{0, 0}, {19, 0}, {20, 1}, {50, 1}, {60, 2}, {-20, 4}, {-60, 3}, {100, 3}};
    for (const auto& r : rows) {
        Wheel w;
        ASSERT_EQ(SURF_HANDLED, w.Down(50, 100 + r.below));
        ASSERT_EQ(SURF_HANDLED, w.Up(50, 100 + r.below));
        EXPECT_EQ(r.selected, w.spinner->m_selected) << r.below;
        if (r.selected == 0) {
            EXPECT_FALSE(w.spinner->HasAnimations()) << r.below;
            EXPECT_TRUE(w.Reports().empty()) << r.below;
            continue;
        }
        EXPECT_EQ((std::vector<Report>{{46, 11, r.selected}}), w.Reports()) << r.below;
    }
    // Half an item below: the next item glides in over 250 ms and the wheel rests there.
    Wheel w;
    w.Down(50, 150);
    w.Up(50, 150);
    EXPECT_EQ(40, w.Target());
    w.Run(120);
    EXPECT_GT(w.Y(), 40);
    EXPECT_LT(w.Y(), 80);
    w.Run(140);
    EXPECT_EQ(40, w.Y());
    EXPECT_EQ(40, w.spinner->m_settled[0].y);
    EXPECT_FALSE(w.spinner->HasAnimations());
    EXPECT_EQ((std::vector<Report>{{46, 11, 1}}), w.Reports());
}

TEST(SpinnerDrag, FollowsThePointerAndSnapsAtRest)
{
    Wheel w;
    w.Down(50, 100);
    w.At(10);
    w.Move(50, 95);  // within the slop: still pressed, but the column follows
    EXPECT_EQ(CSurfScrollSpinner::kPressed, w.spinner->m_dragState);
    EXPECT_EQ(75, w.Y());
    w.At(20);
    w.Move(50, 70);
    EXPECT_EQ(CSurfScrollSpinner::kDragging, w.spinner->m_dragState);
    EXPECT_EQ(50, w.Y());
    EXPECT_EQ(50, w.spinner->m_settled[0].y);
    // Held still for 200 ms: no sample is recent, so no fling; the nearest item snaps in.
    w.Run(200);
    w.Up(50, 70);
    EXPECT_EQ(nullptr, dynamic_cast<CSurfDecelAnimation*>(w.spinner->FindAnimationByKey(ANIM_SPIN_Y0)));
    EXPECT_EQ(40, w.Target());
    EXPECT_EQ((std::vector<Report>{{46, 11, 1}}), w.Reports());
    w.Run(300);
    EXPECT_EQ(40, w.Y());
    EXPECT_EQ(1u, w.Reports().size());
    // The items saw the drag end as a cancel, at the point less their origin and the offset.
    ASSERT_FALSE(w.items[0]->events.empty());
    EXPECT_EQ('c', w.items[0]->events.back().kind);
    EXPECT_EQ(70 - 50, w.items[0]->events.back().p.y);
    for (auto* item : w.items)
        for (const ItemEvent& e : item->events)
            EXPECT_NE('d', e.kind);  // a press is never offered to the items
}

TEST(SpinnerDrag, PointerPassesToItemsWhileIdle)
{
    Wheel w;
    EXPECT_EQ(SURF_NOT_HANDLED, w.spinner->OnPointerMove(0, SurfPoint{30, 100}, 0));
    ASSERT_EQ(1u, w.items[0]->events.size());
    EXPECT_EQ('m', w.items[0]->events[0].kind);
    EXPECT_EQ(30, w.items[0]->events[0].p.x);
    EXPECT_EQ(20, w.items[0]->events[0].p.y);
    EXPECT_EQ(SURF_NOT_HANDLED, w.spinner->OnPointerUp(0, SurfPoint{30, 130}, 0));
    EXPECT_EQ('u', w.items[1]->events.back().kind);
    EXPECT_EQ(130 - 40 - 80, w.items[1]->events.back().p.y);
    // Outside the spinner or while it is hidden, a press is not taken.
    EXPECT_EQ(SURF_NOT_HANDLED, w.Down(101, 50));
    EXPECT_EQ(SURF_NOT_HANDLED, w.Down(50, -1));
    EXPECT_EQ(SURF_HANDLED, w.Down(100, 200));  // edges are inside
    w.Up(100, 200);
    w.spinner->m_alpha = 0;
    EXPECT_EQ(SURF_NOT_HANDLED, w.Down(50, 50));
    ClipStack clip;
    EXPECT_EQ(HIT_NONE, w.spinner->HitTest(0, SurfPoint{50, 50}, clip));
}

TEST(SpinnerFling, CoastsAtMost7500AndEndsOnAnItem)
{
    for (int dir : {1, -1}) {
        Wheel w;
        w.Down(50, 100);
        w.At(10);
        w.Move(50, 100 + dir * 100);  // 10000 px/s
        w.Up(50, 100 + dir * 100);
        auto* coast = dynamic_cast<CSurfDecelAnimation*>(w.spinner->FindAnimationByKey(ANIM_SPIN_Y0));
        ASSERT_NE(nullptr, coast) << dir;
        EXPECT_EQ(dir * 7500, coast->m_velocity);
        EXPECT_EQ(kSpinnerDeceleration, coast->m_deceleration);
        const int y = 80 + dir * 100;
        EXPECT_EQ(y - 800, coast->m_minimum);
        EXPECT_EQ(y + 800, coast->m_maximum);
        EXPECT_TRUE(w.Reports().empty());
        // It stops at its bound, reports, and a last glide centres the nearest item.
        w.Run(5000);
        EXPECT_FALSE(w.spinner->HasAnimations());
        EXPECT_EQ(0, (w.Y() - 80) % 40) << w.Y();
        const int expected = int(((80 - w.Y()) / 40 % 5 + 5) % 5);
        EXPECT_EQ(expected, w.spinner->m_selected);
        ASSERT_FALSE(w.Reports().empty());
        EXPECT_EQ((Report{46, 11, expected}), w.Reports().back());
    }
    // A fling of a stopping wheel coasts only between its ends.
    Wheel stops(SPINNER_STOPS);
    stops.Down(50, 150);
    stops.At(10);
    stops.Move(50, 50);
    stops.Up(50, 50);
    auto* coast = dynamic_cast<CSurfDecelAnimation*>(stops.spinner->FindAnimationByKey(ANIM_SPIN_Y0));
    ASSERT_NE(nullptr, coast);
    EXPECT_EQ(-7500, coast->m_velocity);
    EXPECT_EQ(-80, coast->m_minimum);
    EXPECT_EQ(80, coast->m_maximum);
    stops.Run(3000);
    EXPECT_EQ(-80, stops.Y());
    EXPECT_EQ(4, stops.spinner->m_selected);
}

TEST(SpinnerSelect, WrappingTakesTheShortWay)
{
    // From item -> to item: where the 250 ms animation heads.
    const struct {
        int from, to, target;
    } rows[] = {{0, 4, 120}, {4, 0, -120}, {0, 2, 0}, {0, 3, 160}, {0, 9, 120}};
    for (const auto& r : rows) {
        Wheel w(0, 5, 40, r.from);
        w.spinner->SelectItem(r.to);
        EXPECT_EQ(r.target, w.Target()) << r.from << "->" << r.to;
        EXPECT_EQ((std::vector<Report>{{46, 11, r.to % 5}}), w.Reports());
    }
    // The stopping wheel goes the long way, as it must.
    Wheel stops(SPINNER_STOPS);
    stops.spinner->SelectItem(4);
    EXPECT_EQ(-80, stops.Target());
}

TEST(SpinnerStops, DragAndTapsEndAtTheFirstAndLastItems)
{
    Wheel w(SPINNER_STOPS);
    w.Down(50, 10);
    w.At(10);
    w.Move(50, 190);
    EXPECT_EQ(80, w.Y());  // beyond the first item: item 0 stays centred
    w.At(20);
    w.Move(50, -400);
    EXPECT_EQ(-80, w.Y());  // beyond the last: item 4 centred
    w.Run(200);
    w.Up(50, -400);
    w.Run(300);
    EXPECT_EQ(-80, w.Y());
    EXPECT_EQ(4, w.spinner->m_selected);
    // A tap far below the last item selects the last one.
    Wheel tap(SPINNER_STOPS, 5, 40, 3);
    tap.Down(50, 199);
    tap.Up(50, 199);
    EXPECT_EQ(4, tap.spinner->m_selected);
    EXPECT_EQ(-80, tap.Target());
    EXPECT_EQ((std::vector<Report>{{46, 11, 4}}), tap.Reports());
    // Above the first, from the first: nothing.
    Wheel top(SPINNER_STOPS);
    top.Down(50, 0);
    top.Up(50, 0);
    EXPECT_FALSE(top.spinner->HasAnimations());
    EXPECT_TRUE(top.Reports().empty());
}

TEST(SpinnerStyles, NoFlingLeavesTheWheelWhereItIs)
{
    Wheel w(SPINNER_NO_FLING);
    w.Down(50, 100);
    w.At(10);
    w.Move(50, 70);
    w.Up(50, 70);  // fast, and off centre
    w.Run(1000);
    EXPECT_EQ(50, w.Y());
    EXPECT_TRUE(w.Reports().empty());
    EXPECT_EQ(CSurfScrollSpinner::kIdle, w.spinner->m_dragState);
}

TEST(SpinnerStyles, MirroredLayoutFollows)
{
    // Ten items of 40 (column 400): layout 0 is 200 high, layout 1 100 high. Five items of
    // 2^30 make a column of 33 bits, whose scaled offsets pass 64 bits before the division and
    // saturate after it.
    const struct {
        uint32_t style;
        int value, other;
        int items = 10, itemHeight = 40;
    } rows[] = {
        {SPINNER_MIRROR | SPINNER_MIRROR_SCALED, -100, -150},
        {SPINNER_MIRROR | SPINNER_MIRROR_SCALED, 100, 150},
        {SPINNER_MIRROR, -100, -100},
        {SPINNER_MIRROR, -350, -300},
        {0, -100, 30},  // not mirrored: layout 1 keeps its centred offset
        {SPINNER_MIRROR | SPINNER_MIRROR_SCALED, -2147483570, -2147483610, 5, 1 << 30},
        {SPINNER_MIRROR | SPINNER_MIRROR_SCALED, INT_MIN, INT_MIN, 5, 1 << 30},
        {SPINNER_MIRROR | SPINNER_MIRROR_SCALED, INT_MAX, INT_MAX, 5, 1 << 30},
    };
    for (const auto& r : rows) {
        Wheel w(r.style, r.items, r.itemHeight, 0, 100);
        CSurfAnimation step(0, ANIM_SPIN_Y0, 0, r.value, 0, 0, CURVE_LINEAR);
        step.m_value = r.value;
        w.spinner->ApplyAnimationStep(&step);
        EXPECT_EQ(r.value, w.Y(0));
        EXPECT_EQ(r.other, w.Y(1)) << r.style << " " << r.value;
    }
}

TEST(SpinnerRecord, CutShortTakesZerosAndEndsTheMessage)
{
    // Item height only: the selection and the unused value read as 0.
    Wheel w;
    const int redraws = w.host.m_redraws;
    MsgBuilder m(20117);
    m.I32(20);
    CKTMSGReader* v = m.View();
    EXPECT_EQ(1, w.spinner->UpdateFromMessage(v, 0));
    EXPECT_TRUE(v->HasReadError());
    EXPECT_EQ(20, w.spinner->m_itemHeight);
    EXPECT_EQ(0, w.spinner->m_selected);
    EXPECT_EQ(90, w.Y());
    EXPECT_EQ(redraws, w.host.m_redraws);  // no redraw of its own: a 20117 invalidates it
    // Built by the factory: the spinner is kept with its zeros; the children its record
    // announced and the next record are not read.
    CFakeSurfaceHost host;
    MsgBuilder rec(20114);
    rec.I32(47).I32(int(46u | (2u << 8) | (255u << 20) | 0x10000000u));
    rec.I32(0).I32(0).I32(100).I32(200).I32(0).I32(0).I32(100).I32(200).I32(0);
    rec.I32(40).I16(3);
    EXPECT_EQ(0, CreateSurfs(host.Root(), rec.View(), 0, 2));
    auto* s = dynamic_cast<CSurfScrollSpinner*>(host.Root()->FindById(47));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(40, s->m_itemHeight);
    EXPECT_EQ(0, s->m_selected);
    EXPECT_EQ(80, s->m_offset[0].y);
    EXPECT_EQ(1, host.Root()->GetChildCount());
    EXPECT_EQ(0, s->GetChildCount());
}

TEST(SpinnerLimits, HugeOffsetsAreComputedNotCounted)
{
    // One item of height 1 and a selected index near 2^30 either way: the column sits
    // 2^30 pixels off, and every rule that turns whole columns must compute the turns.
    for (uint32_t style : {0u, uint32_t(SPINNER_STOPS)})
        for (int sign : {1, -1}) {
            const int top = 100;
            const int selected = sign > 0 ? (1 << 30) + top : top - (1 << 30);
            Wheel tap(style, 1, 1, selected);
            EXPECT_EQ(-sign * (1 << 30), tap.Y());
            tap.Down(50, 100);
            tap.Up(50, 100);
            EXPECT_EQ(0, tap.spinner->m_selected);
            EXPECT_EQ((std::vector<Report>{{46, 11, 0}}), tap.Reports());
            tap.Run(300);

            Wheel coast(style, 1, 1, selected);
            CSurfDecelAnimation end(0, ANIM_SPIN_Y0, coast.Y(), 100, 600, INT_MIN, INT_MAX);
            CSurfAnimation* follow = coast.spinner->OnAnimationEnd(&end);
            EXPECT_EQ(0, coast.spinner->m_selected);
            EXPECT_EQ((std::vector<Report>{{46, 11, 0}}), coast.Reports());
            if (follow) {
                if (!style)
                    EXPECT_EQ(follow->m_from, follow->m_to);  // already centred, a whole number of turns away
                else
                    EXPECT_EQ(top, follow->m_to);
                delete follow;
            }

            Wheel snap(style, 1, 1, selected);
            snap.spinner->m_selected = 5;
            snap.spinner->SelectItem(-1);
            EXPECT_EQ(0, snap.spinner->m_selected);
            EXPECT_EQ(style ? top : snap.Y(), snap.Target());
        }
}

TEST(SpinnerLimits, ItemHeightBelowOneIgnoresTapsAndSnaps)
{
    for (int h : {0, -40}) {
        Wheel w(0, 5, 40, 0);
        w.Update(h, 3);
        EXPECT_TRUE(w.Drawn().empty());
        w.Down(50, 150);
        w.Up(50, 150);
        w.Down(50, 100);
        w.At(10);
        w.Move(50, 60);
        w.Run(300);
        w.Up(50, 60);
        w.spinner->SelectItem(2);
        w.spinner->SelectItem(-1);
        CSurfDecelAnimation end(0, ANIM_SPIN_Y0, 0, 100, 600, -1000, 1000);
        EXPECT_EQ(nullptr, w.spinner->OnAnimationEnd(&end));
        w.Run(300);
        EXPECT_TRUE(w.Reports().empty()) << h;
        EXPECT_EQ(3, w.spinner->m_selected);
    }
}

// ---- drawn by the main window ----

class SpinnerDrawTest : public HarnessWindowTest {};

TEST_F(SpinnerDrawTest, WheelOfColouredItems)
{
    const int colours[5] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFF00, 0xFF00FF};
    // Stencil-clipped, so that the wrapped passes stay inside the wheel.
    SurfRecord spinner = Widget(80, 46, CKTRect(20, 20, 100, 200), 0x2000, [](CKTMSG& m) {
        m.AddInt32(40);
        m.AddInt32(0);
        m.AddInt32(0);
    });
    for (int i = 0; i < 5; ++i)
        spinner.children.push_back(Rect(81 + i, CKTRect(0, i * 40, 100, 40), colours[i]));
    wnd->OnMessage(CreateMessage(0, spinner).get());
    ASSERT_NE(nullptr, dynamic_cast<CSurfScrollSpinner*>(wnd->FindById(80)));
    Frame();
    // Item 0 on the centre line (y 120), item 1 below, item 4 wrapped round above.
    EXPECT_EQ(uint32_t(colours[0]), Px(70, 120)) << std::hex << Px(70, 120);
    EXPECT_EQ(uint32_t(colours[1]), Px(70, 160)) << std::hex << Px(70, 160);
    EXPECT_EQ(uint32_t(colours[4]), Px(70, 80)) << std::hex << Px(70, 80);
    EXPECT_EQ(uint32_t(colours[2]), Px(70, 215)) << std::hex << Px(70, 215);
    EXPECT_EQ(0u, Px(10, 120));
    EXPECT_EQ(0u, Px(70, 10));   // item 2 of the upper pass lies above the wheel
    EXPECT_EQ(0u, Px(70, 235));  // item 3 of the main pass reaches below it
    // The wheel turned by a selection: item 2 is centred.
    auto* s = dynamic_cast<CSurfScrollSpinner*>(wnd->FindById(80));
    CSurfAnimation step(0, ANIM_SPIN_Y0, 80, 0, 0, 0, CURVE_LINEAR);
    step.m_value = 0;
    s->ApplyAnimationStep(&step);
    Frame();
    EXPECT_EQ(uint32_t(colours[2]), Px(70, 120)) << std::hex << Px(70, 120);
    EXPECT_EQ(uint32_t(colours[0]), Px(70, 40)) << std::hex << Px(70, 40);
}

}  // namespace
