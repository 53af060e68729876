/*
 * Runs a vertical wheel of equal-height items that can be dragged, flung or tapped, and reports
 * the item that comes to the centre line. Each of the two layouts has its own offset, and item k
 * is centred when that offset is Top minus k item heights. Pointer moves, flings and selections
 * start keyed animations, and ApplyAnimationStep writes their values back to m_offset, which
 * drawing, hit points and snapping read. A release either coasts, after which OnAnimationEnd
 * settles on an item, or goes straight to SelectItem. When the column wraps, offsets may drift by
 * whole column heights, so positions are reduced modulo ContentHeight before an item is derived.
 */
#include "ui/widgets/SurfSpinner.h"

#include "graphics/IntMath.h"
#include "link/KTMSG.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Items that are being removed take no pointer events.
constexpr uint32_t kItemLeaving = 0x40000000u;

// The remainder in [0, n) (n > 0).
int64_t PosMod(int64_t k, int64_t n)
{
    // The % operator keeps the sign of k: -2 % 5 is -2, which becomes 3. Item indices derived from
    // negative distances need this.
    const int64_t m = k % n;
    return m < 0 ? m + n : m;
}

// d / q rounded to the nearest whole number, halves away from zero (q > 0).
int64_t RoundDiv(int64_t d, int64_t q)
{
    // Works on the magnitude because integer division truncates towards zero. For -170 / 100: (340
    // + 100) / 200 = 2, so the result is -2; doubling both sides keeps the half exact for odd q.
    const int64_t a = d < 0 ? -d : d;
    const int64_t r = (2 * a + q) / (2 * q);
    return d < 0 ? -r : r;
}

int XKey(int layout) { return (layout & 1) ? ANIM_SPIN_X1 : ANIM_SPIN_X0; }
int YKey(int layout) { return (layout & 1) ? ANIM_SPIN_Y1 : ANIM_SPIN_Y0; }

}  // namespace

CSurfScrollSpinner::CSurfScrollSpinner(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 46)
{
}

// Widened to 64 bits before multiplying, since the item height comes from a message. The result is
// below 1 with no items or a height of zero or less, and callers test for that before they divide.
int64_t CSurfScrollSpinner::ContentHeight() const { return int64_t(GetChildCount()) * m_itemHeight; }

// The offset that centres item 0; item k needs k item heights less. With a spinner 300 high and
// items of 100 it is 150 - 50 = 100, so item 3 is centred at -200.
int64_t CSurfScrollSpinner::Top(int layout) const { return m_rect[layout & 1].dy / 2 - m_itemHeight / 2; }

// Moves target by whole column heights until it lies within half a column of current, so a
// wrapping wheel turns the shorter way. With H = 500, current -450 and target 0, the upper limit
// is -200, one turn is taken off and the wheel moves 50 to -500 rather than 450. Meaningful only
// when the column wraps, as the result may lie outside a bounded column.
int64_t CSurfScrollSpinner::ShortWay(int64_t target, int64_t current) const
{
    const int64_t H = ContentHeight();
    if (H < 1)
        return target;
    // Whole turns computed at once: the distance comes from a message and may be billions of
    // column heights.
    const int64_t lo = current - H / 2, hi = current + H / 2;
    // Rounds the number of turns up, so that a target even one unit outside the range is brought
    // back in.
    if (target < lo)
        target += (lo - target + H - 1) / H * H;
    else if (target > hi)
        target -= (target - hi + H - 1) / H * H;
    return target;
}

void CSurfScrollSpinner::AnimateY(int layout, int64_t target)
{
    StartAnimation(YKey(layout), m_offset[layout & 1].y, ClampToInt(target), kSpinnerSelectMs, 0, CURVE_LINEAR, 1, 0,
                   0);
}

int CSurfScrollSpinner::MapXToWindow(int layout, int x, int flag)
{
    // With flag set, the mapping uses the offset recorded at the last press, drag step or finished
    // animation; otherwise it uses the moving one that is being drawn.
    const SurfPoint& o = flag ? m_settled[layout & 1] : m_offset[layout & 1];
    return MapXToWindowScrolled(layout, ClampToInt(int64_t(x) + o.x), flag);
}

int CSurfScrollSpinner::MapYToWindow(int layout, int y, int flag)
{
    const SurfPoint& o = flag ? m_settled[layout & 1] : m_offset[layout & 1];
    return MapYToWindowScrolled(layout, ClampToInt(int64_t(y) + o.y), flag);
}

CKTRect CSurfScrollSpinner::GetVisibleRect(int layout, const CKTRect& rect)
{
    // Negated because the result is the spinner's window in the item's own coordinates: an item at
    // y 100 under an offset of -80 shows at 20, so the window starts at -20 for it.
    const SurfPoint& o = m_offset[layout & 1];
    return CKTRect(ClampToInt(-(int64_t(o.x) + rect.x)), ClampToInt(-(int64_t(o.y) + rect.y)), m_rect[layout & 1].dx,
                   m_rect[layout & 1].dy);
}

int CSurfScrollSpinner::Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    if (!FilterDrawAlpha(alpha, dc))
        return 0;
    const int64_t H = ContentHeight();
    if (H < 1)
        return 0;
    // The spinner's rectangle bounds its items, which push none of their own.
    const bool onScreen = dc.offScreen == 0;
    const CKTRect r = GetDrawRect(dc);
    // From here each return has to pop this rectangle, or the clip stack stays one level too deep
    // for whatever is drawn next.
    clip.Push(r);
    if (onScreen) {
        const CKTRect top = clip.Top();
        if (top.dx <= 0 || top.dy <= 0) {
            clip.Pop();
            return 0;
        }
    }
    DrawFrame frame;
    if (!BeginDraw(alpha, r, onScreen, matrix, dc, frame)) {
        clip.Pop();
        return 0;
    }
    const float* m = frame.matrix;
    const CKTRect& t = frame.t;
    // Multiplies the inherited alpha by the spinner's own on a 0 to 255 scale: 128 and 128 give
    // 64.
    const int a = ClampToInt(int64_t(alpha) * m_alpha / 255);
    DrawContent(a, clip, m, dc);

    dc.depth++;
    dc.stencilLevel++;
    dc.offScreen++;
    const int savedDim = dc.dimLevel;
    dc.dimLevel = std::max(dc.dimLevel, m_dimLevel);
    const int L = dc.layout & 1;
    const bool wraps = Wraps();
    // The remainder keeps the offset's sign and lies strictly between -H and H. For H = 500 and an
    // offset of -1200 it is -200, so the three passes place the column at -200, -700 and 300.
    const int64_t shift = wraps ? m_offset[L].y % H : m_offset[L].y;
    const int baseY = dc.y;
    // Wrapping: the column once more above and below, so that the ends meet.
    const int64_t extras[3] = {0, -H, H};
    const int passes = wraps ? 3 : 1;
    for (int i = 0; i < passes; ++i) {
        const int64_t s = shift + extras[i];
        // Items take their origin from dc.y, so each pass shifts it from the saved base and not
        // from the previous pass.
        dc.y = ClampToInt(baseY + s);
        for (CSurf* c = m_firstChild; c; c = c->m_next) {
            const CKTRect cr = c->GetTransitionRect(dc);
            // Items entirely outside the spinner are skipped. The sum is 64-bit because a shifted
            // column can lie beyond the int range.
            const int64_t y = cr.y + s;
            if (cr.x <= t.dx && y <= t.dy && int64_t(cr.x) + cr.dx >= 0 && y + cr.dy >= 0)
                c->Draw(a, clip, m, dc);
        }
    }
    // The context belongs to the caller, so the fields changed for the items are put back before
    // returning.
    dc.y = baseY;
    dc.dimLevel = savedDim;
    dc.offScreen--;
    dc.stencilLevel--;
    dc.depth--;
    clip.Pop();
    EndDraw(dc, frame);
    return 1;
}

int CSurfScrollSpinner::HitTest(int layout, SurfPoint p, ClipStack& clip)
{
    (void)layout, (void)p, (void)clip;
    return HIT_NONE;
}

namespace {

// A point of the spinner's coordinates in an item's: less the item's origin and the offset.
SurfPoint ItemPoint(SurfPoint p, const CSurf* c, const SurfPoint& offset, int layout)
{
    const CKTRect& r = c->m_rect[layout & 1];
    return SurfPoint{ClampToInt(int64_t(p.x) - r.x - offset.x), ClampToInt(int64_t(p.y) - r.y - offset.y)};
}

}  // namespace

// Starts a gesture without passing the press on to the items. Clearing the samples keeps the
// previous gesture's speed out of the next release, and the offset saved here is the base for
// later moves.
int CSurfScrollSpinner::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    (void)flags, (void)clip;
    const int L = layout & 1;
    const CKTRect& R = m_rect[L];
    if (!IsVisible(layout) || p.x < 0 || p.x > R.dx || p.y < 0 || p.y > R.dy)
        return SURF_NOT_HANDLED;
    m_press = m_last = p;
    m_pressOffset = m_offset[L];
    m_sampleCount = 0;
    m_writeIndex = 0;
    m_lastSampleTime = UiNow();
    // A press catches a moving wheel.
    StopAnimations(XKey(L), LAYOUT_ANY);
    StopAnimations(YKey(L), LAYOUT_ANY);
    // The stopped animations will not reach the final step that would update this, so the caught
    // position is recorded here.
    m_settled[L] = m_offset[L];
    m_dragState = kPressed;
    return SURF_HANDLED;
}

int CSurfScrollSpinner::OnPointerMove(int layout, SurfPoint p, int flags)
{
    (void)flags;
    const int L = layout & 1;
    // With no press held, the items get the move, last child first, until one handles it.
    if (m_dragState == kIdle) {
        for (CSurf* c = m_lastChild; c; c = c->m_prev) {
            const int r = c->OnPointerMove(layout, ItemPoint(p, c, m_offset[L], L), 0);
            if (r != SURF_NOT_HANDLED)
                return r;
        }
        return SURF_NOT_HANDLED;
    }
    // Passing the slop on either axis makes it a drag for the rest of the gesture; moving back
    // does not turn it into a tap again.
    if (std::llabs(int64_t(p.x) - m_press.x) > kSpinnerDragSlop || std::llabs(int64_t(p.y) - m_press.y) > kSpinnerDragSlop)
        m_dragState = kDragging;
    const UiTime now = UiNow();
    const int dt = int(UiMs(now) - UiMs(m_lastSampleTime));
    // Samples are at least 6 ms apart, which also rules out dividing by zero. m_last advances only
    // with a sample, so shorter moves add up: 12 units over 8 ms give 1500 per second.
    if (dt > 5) {
        Sample& s = m_samples[m_writeIndex];
        s.vx = ClampToInt((int64_t(p.x) - m_last.x) * 1000 / dt);
        s.vy = ClampToInt((int64_t(p.y) - m_last.y) * 1000 / dt);
        s.t = now;
        m_writeIndex = (m_writeIndex + 1) % kSpinnerSamples;
        m_sampleCount = std::min(m_sampleCount + 1, int(kSpinnerSamples));
        m_last = p;
        m_lastSampleTime = now;
    }
    // Measured from the press and not from the previous move, so clamping and skipped events leave
    // no accumulated error.
    int64_t y = int64_t(p.y) - m_press.y + m_pressOffset.y;
    if (!Wraps()) {
        // The lower limit centres the last item, the upper one the first. Five items of 100 in a
        // spinner 300 high may move between -300 and 100.
        y = std::max(y, Top(L) - ContentHeight() + m_itemHeight);
        y = std::min(y, Top(L));
    }
    StartAnimation(XKey(L), m_offset[L].x, 0, 0, 0, CURVE_LINEAR, 1, 0, 0);
    // The zero duration takes the wheel straight to the finger, while still going through
    // ApplyAnimationStep, where the other layout is mirrored.
    StartAnimation(YKey(L), m_offset[L].y, ClampToInt(y), 0, 0, CURVE_LINEAR, 1, 0, 0);
    m_settled[L] = SurfPoint{0, ClampToInt(y)};
    return SURF_HANDLED;
}

// Tells the items that the gesture is over. An item with SURF_STYLE_SCROLLED is called twice,
// first with its own scroll added to the point and then with the plain point. A drag arrives as a
// cancel, so the items do not see it as a normal release.
void CSurfScrollSpinner::ReleaseToItems(int layout, SurfPoint p, bool cancel)
{
    const int L = layout & 1;
    auto give = [&](CSurf* c, SurfPoint q) {
        if (cancel)
            c->OnPointerCancel(layout, q);
        else
            c->OnPointerUp(layout, q, 0);
    };
    for (CSurf* c = m_lastChild; c; c = c->m_prev)
        if ((c->m_style & SURF_STYLE_SCROLLED) && !(c->GetState() & kItemLeaving)) {
            const SurfPoint q = ItemPoint(p, c, m_offset[L], L);
            give(c, SurfPoint{ClampToInt(int64_t(q.x) + c->m_scrollX), ClampToInt(int64_t(q.y) + c->m_scrollY)});
        }
    for (CSurf* c = m_lastChild; c; c = c->m_prev)
        if (!(c->GetState() & kItemLeaving))
            give(c, ItemPoint(p, c, m_offset[L], L));
}

int CSurfScrollSpinner::OnPointerUp(int layout, SurfPoint p, int flags)
{
    const int L = layout & 1;
    if (m_dragState == kIdle) {
        for (CSurf* c = m_lastChild; c; c = c->m_prev)
            if (c->m_style & SURF_STYLE_SCROLLED)
                c->OnPointerUp(layout, ItemPoint(p, c, m_offset[L], L), flags);
        for (CSurf* c = m_lastChild; c; c = c->m_prev)
            if (!(c->GetState() & kItemLeaving))
                c->OnPointerUp(layout, ItemPoint(p, c, m_offset[L], L), flags);
        return SURF_NOT_HANDLED;
    }
    const bool dragging = m_dragState == kDragging;
    ReleaseToItems(layout, p, dragging);
    // Goes idle before any animation or selection starts, because OnAnimationsDone snaps only in
    // the idle state.
    m_dragState = kIdle;
    const SurfPoint v = GetReleaseVelocity();
    if (m_style & SPINNER_NO_FLING)
        return SURF_HANDLED;
    const int vy = std::clamp(v.y, -int(kSpinnerMaxSpeed), int(kSpinnerMaxSpeed));
    const int64_t H = ContentHeight();
    // A release at rest does not coast: it selects or snaps below.
    if (vy != 0) {
        const int64_t y = m_offset[L].y;
        // A wrapping wheel has no ends, so the coast is limited to four column heights either way;
        // a bounded one stops with its first or last item centred.
        int64_t lo = y - 4 * H, hi = y + 4 * H;
        if (!Wraps()) {
            lo = Top(L) - H + m_itemHeight;
            hi = Top(L);
        }
        StartDecelAnimation(YKey(L), m_offset[L].y, vy, kSpinnerDeceleration, ClampToInt(lo), ClampToInt(hi));
        return SURF_HANDLED;
    }
    if (dragging) {
        SelectItem(-1);
        return SURF_HANDLED;
    }
    // A tap: the item under it, counted from the centre line.
    if (m_itemHeight < 1)
        return SURF_HANDLED;
    const int64_t n = GetChildCount();
    const int64_t u = int64_t(p.y) - m_rect[L].dy / 2;
    // Counts whole items from the selected one. In a spinner 300 high with items of 100, a tap at
    // y 240 is 90 below the centre, which rounds to the next item.
    int64_t index = int64_t(m_selected) + RoundDiv(u, m_itemHeight);
    if (!Wraps()) {
        index = std::max<int64_t>(index, 0);
        index = std::min<int64_t>(index, n - 1);
    } else if (index < 0) {
        // A negative index would make SelectItem snap instead of select. An index of n or more
        // needs nothing here, as SelectItem takes the remainder.
        index += n;
    }
    SelectItem(ClampToInt(index));
    return SURF_HANDLED;
}

int CSurfScrollSpinner::OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags)
{
    if (m_style & SURF_STYLE_ZOOMABLE)
        return CSurf::OnPinch(layout, p1, p2, flags);
    const SurfPoint& o = m_offset[layout & 1];
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r = c->OnPinch(layout, ItemPoint(p1, c, o, layout), ItemPoint(p2, c, o, layout), flags);
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    return SURF_NOT_HANDLED;
}

int CSurfScrollSpinner::OnPinchStart(int layout, SurfPoint p1, SurfPoint p2, int flags, ClipStack& clip)
{
    (void)clip;
    ClipStack own;
    own.Reset(GetWindowRect(layout, 0));
    const SurfPoint& o = m_offset[layout & 1];
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r =
            c->OnPinchStart(layout, ItemPoint(p1, c, o, layout), ItemPoint(p2, c, o, layout), flags, own);
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    return SURF_NOT_HANDLED;
}

int CSurfScrollSpinner::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    // A record cut short leaves the missing values 0, as the controller's reader does.
    m_itemHeight = msg->GetInt32();
    m_selected = msg->GetInt32();
    // Read and dropped, so that the reader moves past the third value of the record.
    msg->GetInt32();
    // Both layouts start with the selected item centred, without an animation.
    for (int L = 0; L < 2; ++L)
        m_offset[L].y = ClampToInt(Top(L) - int64_t(m_selected) * m_itemHeight);
    return 1;
}

void CSurfScrollSpinner::SetScrollFraction(int layout, int position, int minimum, int maximum)
{
    const int64_t range = int64_t(maximum) - minimum;
    if (range <= 0)
        return;
    // The content is 0 wide.
    m_offset[layout & 1].x = ClampToInt(-int64_t(m_rect[layout & 1].dx) * position / range);
}

void CSurfScrollSpinner::ApplyAnimationStep(CSurfAnimation* a)
{
    switch (a->m_key) {
    case ANIM_SPIN_X0:
    case ANIM_SPIN_X1: {
        // Relies on the key for layout 1 directly following the one for layout 0, here and for Y
        // below.
        const int L = a->m_key - ANIM_SPIN_X0;
        m_offset[L].x = a->m_value;
        if (a->m_done)
            m_settled[L].x = a->m_value;
        break;
    }
    case ANIM_SPIN_Y0:
    case ANIM_SPIN_Y1: {
        const int L = a->m_key - ANIM_SPIN_Y0, O = 1 - L;
        m_offset[L].y = a->m_value;
        if (a->m_done)
            m_settled[L].y = a->m_value;
        if (m_style & SPINNER_MIRROR) {
            const int64_t H = ContentHeight();
            if (m_style & SPINNER_MIRROR_SCALED) {
                // Maps scroll range to scroll range. With H = 1000 and heights of 200 and 600, the
                // ranges are 800 and 400, so -400 here becomes -200 there. If either column fits
                // its rectangle there is nothing to scale, and the other offset is 0.
                const int64_t dl = H - m_rect[L].dy, dO = H - m_rect[O].dy;
                // Item heights from the controller take the column past 32 bits, and the
                // product past 64.
                m_offset[O].y = dl > 0 && dO > 0 ? MulDivToInt(dO, a->m_value, dl) : 0;
            } else if (m_rect[O].dy - H < 0) {
                // Keeps the other layout from scrolling past the end of its column.
                m_offset[O].y = ClampToInt(std::max<int64_t>(a->m_value, m_rect[O].dy - H));
            }
        }
        break;
    }
    default:
        CSurf::ApplyAnimationStep(a);
        return;
    }
    Invalidate();
    m_state |= SURF_REDRAW;
}

// Selects index modulo the item count, or with a negative index snaps to the item nearest the
// centre. Selecting the current item does nothing, and a report is sent only when the selection
// changes, without waiting for the animation.
void CSurfScrollSpinner::SelectItem(int index)
{
    const int64_t H = ContentHeight();
    // Past this test both the item count and the item height are above zero, so the divisions
    // below have valid divisors.
    if (H < 1)
        return;
    const int L = CurrentLayout() & 1;
    const int64_t n = GetChildCount(), ih = m_itemHeight;
    const int64_t cur = m_offset[L].y;
    if (index >= 0) {
        const int k = int(index % n);
        if (k == m_selected)
            return;
        m_selected = k;
        const int64_t target = Top(L) - k * ih;
        AnimateY(L, Wraps() ? ShortWay(target, cur) : target);
        ReportSelection();
        return;
    }
    // Snap to the nearest item.
    int64_t d;
    if (Wraps()) {
        const int64_t b = cur % H;
        // Adding H for a positive remainder avoids a negative d, which the truncating division
        // below would round wrongly. With H = 500, Top 100 and an offset of 270, d is 330, k is 3
        // and the wheel moves 30 to 300.
        d = Top(L) - b + (b > 0 ? H : 0);
    } else {
        d = Top(L) - cur;
    }
    int64_t k = PosMod((d + ih / 2) / ih, n);
    if (!Wraps())
        k = std::min(std::max<int64_t>(k, 0), n - 1);
    const int64_t off = d - k * ih;
    const bool changed = k != m_selected;
    m_selected = int(k);
    // A wheel already on an item starts nothing; otherwise OnAnimationsDone, which calls back
    // here, could keep it animating. ShortWay matters when k has wrapped: d = 560 gives k = 1 and
    // off = 460, which becomes -40.
    if (off != 0)
        AnimateY(L, Wraps() ? ShortWay(cur + off, cur) : cur + off);
    if (changed)
        ReportSelection();
}

// Sends m_selected as it stands, so callers assign it first. Without a host nothing is sent.
void CSurfScrollSpinner::ReportSelection()
{
    CKTMSG m(0, SessionMsg::kViewState, 12);
    m.AddInt32(m_id);
    m.AddInt32(kSpinnerReportCode);
    m.AddInt32(m_selected);
    if (m_host)
        m_host->Send(&m);
}

// Averages the recent samples, walking the ring back from the newest and stopping at the first
// stale one. The samples used are consumed, so a second call does not see them again. No recent
// sample gives zero, which the release treats as being at rest.
SurfPoint CSurfScrollSpinner::GetReleaseVelocity()
{
    const uint32_t now = UiNowMs();
    int64_t sx = 0, sy = 0, used = 0;
    while (m_sampleCount > 0) {
        const int i = m_writeIndex == 0 ? kSpinnerSamples - 1 : m_writeIndex - 1;
        // Unsigned: a sample from the future is as stale as an old one.
        if (now - UiMs(m_samples[i].t) > uint32_t(kSpinnerSampleAgeMs))
            break;
        sx += m_samples[i].vx;
        sy += m_samples[i].vy;
        ++used;
        m_writeIndex = i;
        --m_sampleCount;
    }
    if (!used)
        return SurfPoint{0, 0};
    return SurfPoint{int(sx / used), int(sy / used)};
}

// Follows a finished coast with a short animation onto the nearest item. That one has another
// curve, so its own end returns null here and the chain stops. Unlike SelectItem, it reports even
// if the selection is unchanged.
CSurfAnimation* CSurfScrollSpinner::OnAnimationEnd(CSurfAnimation* a)
{
    if (a->m_curve != CURVE_DECEL)
        return nullptr;
    const int64_t H = ContentHeight();
    if (H < 1)
        return nullptr;
    const int L = CurrentLayout() & 1;
    const int64_t n = GetChildCount(), ih = m_itemHeight;
    const int64_t cur = m_offset[L].y;
    const int64_t b = Wraps() ? PosMod(cur, H) : cur;
    const int64_t d = Top(L) - b;
    // Computed, not counted up n at a time: d may be billions of items away.
    int64_t k = PosMod(RoundDiv(d, ih), n);
    if (!Wraps())
        k = std::min(std::max<int64_t>(k, 0), n - 1);
    m_selected = int(k);
    if (d == k * ih) {
        ReportSelection();
        return nullptr;
    }
    // For five items of 100, Top 100 and an offset of -730, the remainder is 270, d is -170 and k
    // is 3. The raw target of -1200 is a turn too far, and ShortWay makes it -700, only 30 away.
    int64_t target = cur + d - k * ih;
    if (Wraps())
        target = ShortWay(target, cur);
    ReportSelection();
    return new CSurfAnimation(L, YKey(L), ClampToInt(cur), ClampToInt(target), kSpinnerSelectMs, 0, CURVE_THIRDS);
}

void CSurfScrollSpinner::OnAnimationsDone()
{
    // While a finger holds the wheel, snapping would pull it away from the drag.
    if (m_dragState == kIdle)
        SelectItem(-1);
}
