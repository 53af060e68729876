// The scrolling container's gestures and motions: hit test, the deferred press that lets a
// list both scroll and pass taps to its rows, drags with direction thresholds, velocity
// samples, flings, page and carousel snaps, bar taps and thumb drags, scrolling a descendant
// into view, and the controller's page, edge and jog orders.
#include "ui/widgets/SurfScroll.h"

#include "foundation/KTThread.h"
#include "graphics/IntMath.h"
#include "link/KTMSG.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/widgets/WidgetUtil.h"

#include <algorithm>
#include <climits>

namespace {

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// v limited to [lo, hi]; an empty range (lo > hi) keeps hi.
int64_t Limit(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

bool Sticky(const CSurf* c) { return (c->m_style & SURF_STYLE_SCROLLED) != 0; }

bool Transformed(const CSurf* c) { return (c->m_state & SCROLL_TRANSFORMED_CHILD) != 0; }

// The cursor moves it uses: the step key of its rectangle.
enum { kCursorMoveKey = 18 };

}  // namespace

// A list scrolled down has a negative offset, so taking it away moves the point down the content:
// a press at y 50 with a row at y 300 and an offset of -280 lands at 50 - 300 + 280 = 30 in the
// row.
SurfPoint CSurfScroll::ToChild(SurfPoint p, CSurf* c, int layout, bool sticky) const
{
    const int L = layout & 1;
    const CKTRect& r = c->m_rect[L];
    int64_t x = int64_t(p.x) - r.x - m_offsetX[L];
    int64_t y = int64_t(p.y) - r.y - m_offsetY[L];
    if (sticky) {
        x += c->m_scrollX;
        y += c->m_scrollY;
    }
    return SurfPoint{ClampToInt(x), ClampToInt(y)};
}

// Both edges count as inside. Lock mode 3 looks at y alone and lock mode 4 at x alone, so there a
// press beyond the other pair of edges still begins a gesture.
bool CSurfScroll::Accepts(int layout, SurfPoint p) const
{
    const CKTRect& r = m_rect[layout & 1];
    const bool inX = p.x >= 0 && p.x <= r.dx, inY = p.y >= 0 && p.y <= r.dy;
    if (m_lockMode == 3)
        return inY;
    if (m_lockMode == 4)
        return inX;
    return inX && inY;
}

void CSurfScroll::BuildPressClip(int layout, ClipStack& clip)
{
    const int L = layout & 1;
    // The clip starts from the window rectangle and not from a caller's clip, because OnTimer
    // delivers the deferred press without one. Under a header 40 high, a window at y 100 and 400
    // high becomes y 140 and 360 high.
    CKTRect w = GetWindowRect(L, 0);
    // A header held at the top covers the rows below it.
    if (CSurf* h = Header()) {
        if (h->m_rect[L].y > 0) {
            const int hh = std::max(0, h->m_rect[L].dy);
            w.y = ClampToInt(int64_t(w.y) + hh);
            w.dy = ClampToInt(int64_t(w.dy) - hh);
        }
    }
    clip.Reset(w);
}

// The press point in the header's coordinates, hit-tested against the whole window rectangle.
int CSurfScroll::PressHeader(int layout, SurfPoint p, int* remembered)
{
    // With remembered given, the header gets the press at once for the answers 3 and HIT_DRAG; any
    // other answer is stored there, and 0 leaves the decision to OnPointerDown. OnTimer passes
    // null when the deferral is over, and then the header gets the press whatever it answered.
    CSurf* h = Header();
    if (!h)
        return 0;
    const int L = layout & 1;
    const SurfPoint hp{ClampToInt(int64_t(MapXToWindowScrolled(L, p.x, 0)) - h->MapXToWindowScrolled(L, 0, 0)),
                       ClampToInt(int64_t(MapYToWindowScrolled(L, p.y, 0)) - h->MapYToWindowScrolled(L, 0, 0))};
    ClipStack hc;
    hc.Reset(GetWindowRect(L, 0));
    const int hit = h->HitTest(L, hp, hc);
    if (!remembered) {
        // The answer is not wanted: the press goes to the header.
        hc.Reset(GetWindowRect(L, 0));
        h->OnPointerDown(L, hp, 0, hc);
        return 0;
    }
    if (hit == 3) {
        hc.Reset(GetWindowRect(L, 0));
        h->OnPointerDown(L, hp, 0, hc);
        m_drag = SCROLL_PRESSED;
        return SURF_HANDLED;
    }
    if (hit == HIT_DRAG) {
        hc.Reset(GetWindowRect(L, 0));
        return h->OnPointerDown(L, hp, 0, hc);
    }
    *remembered = hit;
    return 0;
}

int CSurfScroll::HitTest(int layout, SurfPoint p, ClipStack& clip)
{
    const int L = layout & 1;
    // While an offset animation runs, the rows are not asked about a point inside the clip.
    // OnPointerDown then stops the motion and notes it as SCROLL_MOVED.
    if (m_animations && (FindAnimationByKey(KeyX(L)) || FindAnimationByKey(KeyY(L)))) {
        // A press on a moving list stops it.
        ScopedClip sc(this, L, p, clip);
        if (sc.inside)
            return HIT_DRAG;
    }
    if (m_alpha < 1)
        return HIT_NONE;
    ScopedClip sc(this, L, p, clip);
    if (!sc.inside)
        return HIT_NONE;
    int found = 0;
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int h = c->HitTest(L, ToChild(p, c, L, Sticky(c)), clip);
        if (h == HIT_EXCLUSIVE) {
            if (found == 0) {
                found = HIT_EXCLUSIVE;
                break;
            }
            continue;
        }
        found = std::max(found, h);
    }
    // Children first, then the base's own answer for a clickable container.
    if (!found)
        found = OwnHitAnswer(L);
    if (found)
        return found;
    if (!Scrollable(L))
        return HIT_NONE;
    return HIT_CLICK;
}

int CSurfScroll::HitScrollBar(int layout, SurfPoint p, int vertical)
{
    const int L = layout & 1;
    ScrollBarSpec& bar = vertical ? m_vbar : m_hbar;
    // SCROLL_STYLE_NO_BAR_TAPS turns off thumb drags as well as page taps, since both begin here.
    if ((m_style & SCROLL_STYLE_NO_BAR_TAPS) || !bar.image || !Larger(L, vertical))
        return 0;
    const CKTRect& t = bar.track;
    if (p.x < t.x || int64_t(p.x) > int64_t(t.x) + t.dx || p.y < t.y || int64_t(p.y) > int64_t(t.y) + t.dy)
        return 0;
    const int64_t along = vertical ? int64_t(p.y) - t.y : int64_t(p.x) - t.x;
    const int64_t own = vertical ? m_rect[L].dy : m_rect[L].dx;
    const int64_t content = vertical ? m_contentDy[L] : m_contentDx[L];
    int& offset = vertical ? m_offsetY[L] : m_offsetX[L];
    int& target = vertical ? m_targetY[L] : m_targetX[L];
    int64_t to;
    // A tap pages by the container's own size. With 400 over content of 1000 and an offset of
    // -300, a tap before the thumb goes to min(100, 0) = 0 and one after it to max(-700, -600) =
    // -600.
    if (along < bar.thumbPos) {
        to = std::min<int64_t>(int64_t(offset) + own, 0);
        if (vertical)
            m_reportBias.y = ClampToInt(own);
    } else if (along > int64_t(bar.thumbPos) + bar.thumbLength) {
        to = std::max<int64_t>(int64_t(offset) - own, own - content);
        if (vertical)
            m_reportBias.y = ClampToInt(-own);
    } else {
        m_drag = vertical ? SCROLL_THUMB_V : SCROLL_THUMB_H;
        return 1;
    }
    const int key = vertical ? KeyY(L) : KeyX(L);
    StartAnimation(key, offset, ClampToInt(to), kScrollSnapMs, 0, CURVE_LINEAR, 1, 0, 0);
    target = ClampToInt(to);
    FadeScrollBars(kScrollBarShownAlpha);
    return 1;
}

int CSurfScroll::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    const int L = layout & 1;
    if (!IsVisible(L) || !Accepts(L, p))
        return SURF_NOT_HANDLED;
    m_press = m_lastSample = p;
    m_rowHolds = false;
    m_offsetAtPress = SurfPoint{m_offsetX[L], m_offsetY[L]};
    m_ringCount = m_ringNext = 0;
    m_state &= ~SCROLL_MOVED;
    m_lastSampleTime = UiNow();
    // This has to be asked before the animations are stopped below. A press that catches a moving
    // list counts as moved: in a scrolling list the rows are not tested for a hit, and OnPointerUp
    // sends no pointer report for it.
    if (FindAnimationByKey(KeyX(L)) || FindAnimationByKey(KeyY(L)))
        m_state |= SCROLL_MOVED;
    m_reportBias = SurfPoint{};
    StopAnimations(KeyX(L), LAYOUT_ANY);
    StopAnimations(KeyY(L), LAYOUT_ANY);
    // The target is where the list comes to rest and is what EnsureVisible starts from, so it must
    // follow when a motion is cut short. HitScrollBar comes after this because it may start a
    // motion of its own.
    m_targetX[L] = m_offsetX[L];
    m_targetY[L] = m_offsetY[L];
    if (HitScrollBar(L, p, 1) || HitScrollBar(L, p, 0))
        return SURF_HANDLED;
    const bool scrollable = Scrollable(L);
    if (scrollable && (m_lockMode == 0 || m_lockMode == 3 || m_lockMode == 4)) {
        if (m_state & SCROLL_MOVED) {
            m_drag = SCROLL_PRESSED;
            return SURF_HANDLED;
        }
        ClipStack pc;
        BuildPressClip(L, pc);
        int remembered = 0;
        // Sticky children come first. A clickable one gets the press without delay, and
        // SCROLL_CHILDREN_OFFERED makes a later move past the threshold take it back. One that
        // answers HIT_DRAG is given the gesture, and the container does not enter a drag state for
        // it.
        for (CSurf* c = m_firstChild; c && !remembered; c = c->m_next) {
            if (!Sticky(c))
                continue;
            const SurfPoint cp = ToChild(p, c, L, true);
            const int h = c->HitTest(L, cp, pc);
            if (h == HIT_NONE)
                continue;
            if (h == HIT_CLICK) {
                m_drag = SCROLL_PRESSED;
                m_state |= SCROLL_CHILDREN_OFFERED;
                return c->OnPointerDown(L, cp, flags, pc);
            }
            if (h == HIT_DRAG)
                return c->OnPointerDown(L, cp, flags, pc);
            if (h == 3)
                c->OnPointerDown(L, cp, flags, pc);
            remembered = h;
        }
        // A clickable row is noted but not pressed, since the press may turn into a scroll. The
        // search goes on, because a later child that answers HIT_DRAG takes the press outright.
        for (CSurf* c = m_firstChild; c; c = c->m_next) {
            if (Transformed(c))
                continue;
            const SurfPoint cp = ToChild(p, c, L, false);
            const int h = c->HitTest(L, cp, pc);
            if (h == HIT_NONE)
                continue;
            if (h == HIT_CLICK) {
                remembered = 1;
                continue;
            }
            if (h == HIT_DRAG)
                return c->OnPointerDown(L, cp, flags, pc);
            if (h == 3) {
                c->OnPointerDown(L, cp, flags, pc);
                remembered = 3;
                continue;
            }
            if (!remembered)
                remembered = h;
        }
        if (!remembered && Header()) {
            if (const int r = PressHeader(L, p, &remembered))
                return r;
        }
        if (remembered == 1) {
            // A pending bar fade would fire first and hand the press over early; the fade is
            // armed again when the gesture ends.
            CancelTimers();
            // The deferral ends in one of three ways. After 100 ms OnTimer offers the press to the
            // rows; a release before that makes TapAt deliver press and release together; a move
            // past the threshold drops it and scrolls, except that lock mode 4 hands it to the
            // rows for a mainly horizontal move and lock mode 3 for a mainly vertical one.
            m_drag = SCROLL_DEFERRED;
            m_state |= SCROLL_TIMER;
            if (m_host)
                m_host->AddTimer(this, kScrollDeferMs, 0);
            return SURF_HANDLED;
        }
        m_drag = SCROLL_PRESSED;
        return SURF_HANDLED;
    }
    if (!scrollable || m_lockMode == 2) {
        // As in a container that does not scroll: the rows take the press at once.
        ScopedClip sc(this, L, p, clip);
        for (CSurf* c = m_lastChild; c; c = c->m_prev) {
            if (Transformed(c))
                continue;
            const int r = c->OnPointerDown(L, ToChild(p, c, L, Sticky(c)), flags, clip);
            if (r != SURF_NOT_HANDLED)
                return r;
        }
        return SURF_NOT_HANDLED;
    }
    m_drag = SCROLL_PRESSED;
    return SURF_HANDLED;
}

// One timer serves two purposes, told apart by m_drag: a deferred press due for delivery, or the
// bars due to fade to their rest alpha. OnPointerMove also calls this directly to hand a press
// over early.
void CSurfScroll::OnTimer()
{
    const int L = CurrentLayout();
    if (m_drag == SCROLL_DEFERRED) {
        m_drag = SCROLL_PRESSED;
        ClipStack pc;
        BuildPressClip(L, pc);
        for (CSurf* c = m_firstChild; c; c = c->m_next) {
            if (Transformed(c))
                continue;
            if (c->OnPointerDown(L, ToChild(m_press, c, L, false), 0, pc) != SURF_NOT_HANDLED) {
                // The row holds the gesture from now on; its release ends it here too.
                m_drag = SCROLL_IDLE;
                m_rowHolds = true;
                return;
            }
        }
        m_state |= SCROLL_CHILDREN_OFFERED;
        PressHeader(L, m_press, nullptr);
    }
    if (m_barAlpha != kScrollBarRest)
        FadeScrollBars(kScrollBarRest);
    m_state &= ~SCROLL_TIMER;
}

void CSurfScroll::AddSample(SurfPoint p, UiTime now)
{
    // A move less than 6 ms after the last sample is skipped without changing m_lastSample, so its
    // distance goes into the next one; this also keeps the divisor above 0. 12 pixels in 8 ms give
    // 1500 pixels per second.
    const uint32_t elapsed = UiMs(now) - UiMs(m_lastSampleTime);
    if (elapsed < kScrollSampleMs)
        return;
    ScrollSample& s = m_ring[m_ringNext];
    s.vx = ClampToInt((int64_t(p.x) - m_lastSample.x) * 1000 / elapsed);
    s.vy = ClampToInt((int64_t(p.y) - m_lastSample.y) * 1000 / elapsed);
    s.t = now;
    m_ringNext = (m_ringNext + 1) % kScrollRingSize;
    m_ringCount = std::min(m_ringCount + 1, int(kScrollRingSize));
    m_lastSample = p;
    m_lastSampleTime = now;
}

SurfPoint CSurfScroll::GetReleaseVelocity()
{
    // Walks back from the newest sample, stops at the first one older than 100 ms and takes the
    // plain mean: 600, 900 and 1200 give 900. With no recent sample the result is 0 and nothing is
    // flung. The samples used are removed, so a second call would not see them again.
    const uint32_t now = UiNowMs();
    int64_t sx = 0, sy = 0, n = 0;
    while (m_ringCount > 0) {
        const int i = (m_ringNext + kScrollRingSize - 1) % kScrollRingSize;
        const ScrollSample& s = m_ring[i];
        if (now - UiMs(s.t) > uint32_t(kScrollSampleAgeMs))
            break;
        sx += s.vx;
        sy += s.vy;
        ++n;
        m_ringNext = i;
        --m_ringCount;
    }
    if (!n)
        return SurfPoint{};
    return SurfPoint{ClampToInt(sx / n), ClampToInt(sy / n)};
}

int CSurfScroll::OnPointerMove(int layout, SurfPoint p, int flags)
{
    const int L = layout & 1;
    auto toChildren = [&](int childFlags) {
        for (CSurf* c = m_firstChild; c; c = c->m_next) {
            const int r = c->OnPointerMove(L, ToChild(p, c, L, Sticky(c)), childFlags);
            if (r != SURF_NOT_HANDLED)
                return r;
        }
        return int(SURF_NOT_HANDLED);
    };
    if (m_drag == SCROLL_IDLE)
        return toChildren(0);
    // An axis that scrolls reacts after 10 pixels and one that does not after 100, so a vertical
    // list ignores 60 pixels of sideways drift. Lock mode 4 lowers the limit for x and 3 for y
    // even where the content fits. Exactly 10 is not yet a move.
    const int hx = (Larger(L, 0) || m_lockMode == 4) ? kScrollMoveThreshold : kScrollFixedThreshold;
    const int hy = (Larger(L, 1) || m_lockMode == 3) ? kScrollMoveThreshold : kScrollFixedThreshold;
    const int64_t dx = int64_t(p.x) - m_press.x, dy = int64_t(p.y) - m_press.y;
    const bool moved = Abs64(dx) > hx || Abs64(dy) > hy;
    if (moved) {
        m_state |= SCROLL_MOVED;
        if (m_drag == SCROLL_DEFERRED && m_lockMode == 4 && Abs64(dx) > Abs64(dy)) {
            // A horizontal move hands the press to the rows.
            OnTimer();
            CancelTimers();
            return SURF_HANDLED;
        }
        if (m_drag == SCROLL_DEFERRED && m_lockMode == 3 && Abs64(dy) > Abs64(dx)) {
            OnTimer();
            CancelTimers();
            // Unlike the horizontal case above, this move itself is passed on as well, so the row
            // sees it right after its press.
            toChildren(flags);
            return SURF_HANDLED;
        }
        if (m_state & SCROLL_CHILDREN_OFFERED) {
            for (CSurf* c = m_firstChild; c; c = c->m_next)
                c->OnPointerCancel(L, ToChild(p, c, L, Sticky(c)));
            m_state &= ~SCROLL_CHILDREN_OFFERED;
        }
    }
    if (m_drag == SCROLL_DEFERRED) {
        if (!moved)
            return SURF_HANDLED;
        // The deferred press is dropped.
        m_drag = SCROLL_PRESSED;
        CancelTimers();
    }
    // The state does not go back when the pointer returns inside the threshold. It decides whether
    // OnPointerUp cancels the rows or releases them; the offsets below follow the pointer in
    // SCROLL_PRESSED too.
    if (moved && m_drag == SCROLL_PRESSED)
        m_drag = SCROLL_DRAGGING;
    if (m_drag == SCROLL_PRESSED || m_drag == SCROLL_DRAGGING)
        AddSample(p, UiNow());
    // Distances run from the press, not from the last move, so rounding does not add up. A thumb
    // moves against the content and on a smaller scale: 20 pixels down a track of 200 with content
    // of 1000 shift the offset by -20 * 1000 / 200 = -100.
    int64_t mx = dx, my = dy;
    if (m_drag == SCROLL_THUMB_H)
        mx = m_hbar.track.dx > 0 ? -dx * m_contentDx[L] / m_hbar.track.dx : 0;
    if (m_drag == SCROLL_THUMB_V)
        my = m_vbar.track.dy > 0 ? -dy * m_contentDy[L] / m_vbar.track.dy : 0;
    // No rubber band: the content stops at its ends; an axis that does not scroll stays.
    const int nx = Larger(L, 0) ? ClampToInt(Limit(m_offsetAtPress.x + mx, int64_t(m_rect[L].dx) - m_contentDx[L], 0))
                                : m_offsetX[L];
    const int ny = Larger(L, 1) ? ClampToInt(Limit(m_offsetAtPress.y + my, int64_t(m_rect[L].dy) - m_contentDy[L], 0))
                                : m_offsetY[L];
    StartAnimation(KeyX(L), m_offsetX[L], nx, 0, 0, CURVE_LINEAR, 1, 0, 0);
    StartAnimation(KeyY(L), m_offsetY[L], ny, 0, 0, CURVE_LINEAR, 1, 0, 0);
    m_reportBias = SurfPoint{};
    FadeScrollBars(kScrollBarShownAlpha);
    m_targetX[L] = nx;
    m_targetY[L] = ny;
    return SURF_HANDLED;
}

bool CSurfScroll::TapAt(int layout, SurfPoint p, int flags)
{
    const int L = layout & 1;
    ClipStack pc;
    BuildPressClip(L, pc);
    for (CSurf* c = m_firstChild; c; c = c->m_next) {
        if (Transformed(c))
            continue;
        const SurfPoint cp = ToChild(p, c, L, false);
        if (c->HitTest(L, cp, pc) != HIT_NONE) {
            c->OnPointerDown(L, cp, flags, pc);
            c->OnPointerUp(L, cp, flags);
            return true;
        }
    }
    CSurf* h = Header();
    if (!h)
        return false;
    const SurfPoint hp{ClampToInt(int64_t(MapXToWindowScrolled(L, p.x, 0)) - h->MapXToWindowScrolled(L, 0, 0)),
                       ClampToInt(int64_t(MapYToWindowScrolled(L, p.y, 0)) - h->MapYToWindowScrolled(L, 0, 0))};
    ClipStack hc;
    hc.Reset(GetWindowRect(L, 0));
    if (h->HitTest(L, hp, hc) == HIT_NONE)
        return false;
    hc.Reset(GetWindowRect(L, 0));
    h->OnPointerDown(L, hp, flags, hc);
    h->OnPointerUp(L, hp, flags);
    return true;
}

int CSurfScroll::OnPointerUp(int layout, SurfPoint p, int flags)
{
    const int L = layout & 1;
    switch (m_drag) {
    case SCROLL_IDLE:
        for (CSurf* c = m_firstChild; c; c = c->m_next)
            if (Sticky(c))
                c->OnPointerUp(L, ToChild(p, c, L, true), flags);
        for (CSurf* c = m_firstChild; c; c = c->m_next)
            if (!Sticky(c) && !Transformed(c))
                c->OnPointerUp(L, ToChild(p, c, L, false), flags);
        if (m_rowHolds) {
            // The end of a gesture whose deferred press a row took.
            m_rowHolds = false;
            EndGesture();
        }
        return SURF_NOT_HANDLED;
    case SCROLL_DEFERRED:
        // Released before the deferred press: the row gets press and release together.
        CancelTimers();
        TapAt(L, p, flags);
        // The state goes back to idle before EndGesture, here and in the cases below, because
        // OnAnimationsDone returns without report or fade while a drag state is set.
        m_drag = SCROLL_IDLE;
        EndGesture();
        return SURF_HANDLED;
    case SCROLL_THUMB_V:
    case SCROLL_THUMB_H:
        m_drag = SCROLL_IDLE;
        EndGesture();
        return SURF_HANDLED;
    default:
        break;
    }
    const bool dragged = m_drag == SCROLL_DRAGGING;
    auto release = [&](CSurf* c, bool sticky) {
        const SurfPoint cp = ToChild(p, c, L, sticky);
        if (dragged)
            c->OnPointerCancel(L, cp);
        else
            c->OnPointerUp(L, cp, 0);
    };
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (Sticky(c))
            release(c, true);
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (!Sticky(c) && !Transformed(c))
            release(c, false);
    m_drag = SCROLL_IDLE;
    SurfPoint v = GetReleaseVelocity();
    if ((m_lockMode == 1 || m_lockMode == 3 || m_lockMode == 4) && !(m_state & SCROLL_MOVED)) {
        ReportPosition(L);
        SendPointer(0, p);
    }
    if (m_style & SCROLL_STYLE_REPORT_ONLY) {
        ReportPosition(L);
        EndGesture();
        return SURF_HANDLED;
    }
    if (m_style & SCROLL_STYLE_PAGING) {
        SnapToPage(L, 0, v.x);
        SnapToPage(L, 1, v.y);
        FadeScrollBars(kScrollBarShownAlpha);
        EndGesture();
        return SURF_HANDLED;
    }
    v.x = std::clamp(v.x, -int(kScrollFlingMax), int(kScrollFlingMax));
    v.y = std::clamp(v.y, -int(kScrollFlingMax), int(kScrollFlingMax));
    // Below 200 pixels per second the carousel centres a child straight away. A faster release
    // flings first, and OnAnimationEnd adds a like snap when the fling has run out.
    if (m_carousel[L].halfWidth != 0 && std::abs(v.x) <= 199 && m_firstChild) {
        CarouselSnap(L);
        EndGesture();
        return SURF_HANDLED;
    }
    // An axis without speed has nothing to fling (its rounding would move it by a pixel).
    // Sizes from the controller: the far end of the content is taken in 64 bits.
    if (Larger(L, 0) && v.x != 0)
        StartDecelAnimation(KeyX(L), m_offsetX[L], v.x, kScrollFlingDecel,
                            ClampToInt(int64_t(m_rect[L].dx) - m_contentDx[L]), 0);
    if (Larger(L, 1) && v.y != 0)
        StartDecelAnimation(KeyY(L), m_offsetY[L], v.y, kScrollFlingDecel,
                            ClampToInt(int64_t(m_rect[L].dy) - m_contentDy[L]), 0);
    FadeScrollBars(kScrollBarShownAlpha);
    m_reportBias.y = v.y > 0 ? m_rect[L].dy / 2 : -(m_rect[L].dy / 2);
    EndGesture();
    return SURF_HANDLED;
}

void CSurfScroll::SnapToPage(int layout, int vertical, int velocity)
{
    const int L = layout & 1;
    const int64_t P = vertical ? m_rect[L].dy : m_rect[L].dx;
    // A page of 0 has nowhere to snap to.
    if (P <= 0)
        return;
    const int64_t half = P / 2;
    const int64_t R = std::max<int64_t>(0, int64_t(vertical ? m_contentDy[L] : m_contentDx[L]) - P);
    int& offset = vertical ? m_offsetY[L] : m_offsetX[L];
    int& target = vertical ? m_targetY[L] : m_targetX[L];
    int64_t t;
    // A slow release goes to the page nearest the present offset: with pages of 400 and an offset
    // of -650, 200 + 650 = 850 rounds down to 800. At -550 the sum is 750, which gives 400.
    if (std::abs(int64_t(velocity)) <= 49) {
        t = half - offset;
        t = t - t % P;
    } else {
        // A fast release goes one page on from where the press found the list, however far it was
        // dragged: from -400, (200 + 400) / 400 = 1, so a negative velocity leads to 2 * 400 = 800
        // and a positive one to 0.
        const int64_t base = -int64_t(vertical ? m_offsetAtPress.y : m_offsetAtPress.x);
        t = ((half + base) / P + (velocity < 0 ? 1 : -1)) * P;
    }
    // The last stop is the end of the content, which need not be a whole page: content of 1000 has
    // R = 600, so 800 becomes 600. An axis whose content fits settles at 0.
    t = Limit(t, 0, R);
    StartAnimation(vertical ? KeyY(L) : KeyX(L), offset, ClampToInt(-t), kScrollSnapMs, 0, CURVE_LINEAR, 1, 0, 0);
    target = ClampToInt(-t);
}

CSurf* CSurfScroll::NearestToCentre(int layout)
{
    const int L = layout & 1;
    const int64_t C = m_rect[L].dx / 2;
    CSurf* best = nullptr;
    int64_t bestD = 0;
    for (CSurf* c = m_firstChild; c; c = c->m_next) {
        // Compares centres after scrolling. In a container 400 wide with an offset of -320, a
        // child at x 500 and 100 wide has its centre at 230, 30 away from 200. Of two equally near
        // children the first stays chosen.
        const int64_t q = int64_t(c->m_rect[L].x) + c->m_rect[L].dx / 2 + m_offsetX[L];
        const int64_t d = Abs64(q - C);
        if (!best || d < bestD) {
            best = c;
            bestD = d;
        }
    }
    return best;
}

namespace {

// For a child at x 500 and 100 wide in a container of 400 this is 200 - 500 - 50 = -350. The
// result is not held to the scroll range, which lets the outer children reach the middle: a child
// at x 0 gives +150.
int CentringOffset(const CSurfScroll* s, const CSurf* c, int L)
{
    return ClampToInt(int64_t(s->m_rect[L].dx / 2) - c->m_rect[L].x - c->m_rect[L].dx / 2);
}

}  // namespace

void CSurfScroll::CarouselSnap(int layout)
{
    CSurf* c = NearestToCentre(layout);
    if (!c)
        return;
    for (int L = 0; L < 2; ++L) {
        const int to = CentringOffset(this, c, L);
        StartAnimation(KeyX(L), m_offsetX[L], to, kScrollSnapMs, 0, CURVE_THIRDS, 1, 0, 0);
        m_targetX[L] = to;
    }
}

// Gives the motion that follows the one that ended, or null for none. Requiring CURVE_DECEL limits
// this to decelerating motions; the snap returned here runs on CURVE_THIRDS, so its own end does
// not start another.
CSurfAnimation* CSurfScroll::OnAnimationEnd(CSurfAnimation* a)
{
    const int L = CurrentLayout();
    if (m_carousel[L].halfWidth == 0 || a->m_curve != CURVE_DECEL)
        return nullptr;
    if (a->m_key != KeyX(L) && a->m_key != KeyY(L))
        return nullptr;
    // A horizontal fling still running snaps when it ends itself.
    if (a->m_key != KeyX(L) && FindAnimation(KeyX(L), a))
        return nullptr;
    CSurf* c = NearestToCentre(L);
    if (!c)
        return nullptr;
    const int O = 1 - L;
    m_offsetX[O] = m_targetX[O] = CentringOffset(this, c, O);
    const int to = CentringOffset(this, c, L);
    m_targetX[L] = to;
    return new CSurfAnimation(L, KeyX(L), m_offsetX[L], to, kScrollSnapMs, 0, CURVE_THIRDS);
}

void CSurfScroll::OnAnimationsDone()
{
    if (m_drag != SCROLL_IDLE)
        return;
    if (m_barAlpha != kScrollBarRest) {
        if (m_state & SCROLL_TIMER)
            CancelTimers();
        m_state |= SCROLL_TIMER;
        if (m_host)
            m_host->AddTimer(this, kScrollFadeDelayMs, 0);
    }
    m_reportBias = SurfPoint{};
    const int L = CurrentLayout();
    // A report goes out if the offset differs from the last one reported, and sending it clears
    // m_reportArmed: later stops stay silent here until it is armed again.
    if ((m_offsetX[L] != m_lastReported.x || m_offsetY[L] != m_lastReported.y) && m_reportArmed) {
        ReportPosition(L);
        m_reportArmed = 0;
    }
}

void CSurfScroll::EndGesture()
{
    // Nothing moves on (a release at rest starts no fling): report and fade now, as the end of
    // a motion does. Otherwise the end of what still runs does it.
    if (!m_animations)
        OnAnimationsDone();
}

int CSurfScroll::OnPinchStart(int layout, SurfPoint p1, SurfPoint p2, int flags, ClipStack& clip)
{
    const int L = layout & 1;
    ScopedClip sc(this, L, p1, clip);
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r = c->OnPinchStart(L, ToChild(p1, c, L, false), ToChild(p2, c, L, false), flags, clip);
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    return SURF_NOT_HANDLED;
}

int CSurfScroll::OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags)
{
    const int L = layout & 1;
    m_state &= ~SURF_DEFERRED_PRESS;
    CancelTimers();
    if (m_style & SURF_STYLE_ZOOMABLE)
        return CSurf::OnPinch(layout, p1, p2, flags);
    for (CSurf* c = m_firstChild; c; c = c->m_next) {
        const int r = c->OnPinch(L, ToChild(p1, c, L, false), ToChild(p2, c, L, false), flags);
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    return SURF_NOT_HANDLED;
}

int CSurfScroll::EnsureVisible(CSurf* descendant)
{
    if (m_lockMode != 0 && m_lockMode != 3 && m_lockMode != 4)
        return 0;
    if (!descendant || descendant == this)
        return 0;
    const int L = CurrentLayout();
    CKTRect r = descendant->m_rect[L];
    CSurf* p = descendant->m_parent;
    // Adding up the positions of the surfaces in between turns the rectangle into content
    // coordinates. Running out of parents means the surface is not inside this container, and the
    // 0 returned says that no motion starts.
    for (; p && p != this; p = p->m_parent)
        r.Offset(p->m_rect[L].x, p->m_rect[L].y);
    if (p != this)
        return 0;
    bool started = false;
    if (Larger(L, 1)) {
        int64_t g = 0, gTop = INT64_MIN;
        const int64_t bottom = int64_t(r.y) + r.dy - 1;
        // g becomes the height of the lowest sticky child that starts at or above the row's
        // bottom, the one that can cover it. With headers at 0 and 500, a row at 600 takes the
        // second; a header at 800 is ignored.
        for (CSurf* c = m_firstChild; c; c = c->m_next) {
            if (!Sticky(c))
                continue;
            const int64_t top = c->m_rect[L].y;
            if (top <= bottom && top > gTop) {
                gTop = top;
                g = c->m_rect[L].dy;
            }
        }
        // Starts from the target, so a request made during a motion is judged by where the list
        // will stop.
        int64_t ty = m_targetY[L];
        auto animate = [&](int64_t to) {
            StartAnimation(KeyY(L), m_offsetY[L], ClampToInt(to), kScrollEnsureMs, 0, CURVE_THIRDS, 0, 0, 0);
            m_targetY[L] = ClampToInt(to);
            FadeScrollBars(kScrollBarShownAlpha);
            started = true;
        };
        // With a height of 400 and a target of 0, a row from 600 to 649 gives ty = 400 - 649 =
        // -249. The top is tested second, so it wins for a row taller than the view; from that
        // -249, a row at 100 under a header of 40 gives 40 - 100 = -60.
        if (bottom > m_rect[L].dy - ty) {
            ty = m_rect[L].dy - bottom;
            animate(ty);
        }
        if (r.y < g - ty) {
            ty = g - r.y;
            animate(ty);
        }
    }
    if (Larger(L, 0)) {
        const int64_t right = int64_t(r.x) + r.dx - 1;
        int64_t tx = m_targetX[L];
        auto animate = [&](int64_t to) {
            StartAnimation(KeyX(L), m_offsetX[L], ClampToInt(to), kScrollEnsureMs, 0, CURVE_EASE_OUT, 1, 0, 0);
            m_targetX[L] = ClampToInt(to);
            FadeScrollBars(kScrollBarShownAlpha);
            started = true;
        };
        // Sideways the motion goes half an item further, which leaves room beside it. With a width
        // of 400 and content of 1000, an item at 600 and 100 wide gives 400 - 699 - 50 = -349; the
        // max here and the min below stop at the ends of the content.
        if (right > m_rect[L].dx - tx) {
            tx = std::max<int64_t>(m_rect[L].dx - right - r.dx / 2, int64_t(m_rect[L].dx) - m_contentDx[L]);
            animate(tx);
        }
        if (r.x < -tx) {
            tx = std::min<int64_t>(r.dx / 2 - int64_t(r.x), 0);
            animate(tx);
        }
    }
    return started ? kScrollEnsureMs : 0;
}

void CSurfScroll::ScrollPage(int layout, int direction)
{
    const int L = layout & 1;
    if ((direction == 2 || direction == 3) && Larger(L, 0)) {
        // A positive step leads towards the start, so 2 goes left and 3 right, as 0 goes up and 1
        // down. The step counts from the present offset: 400 over 1000 at -300 pages down to -600,
        // not -700.
        const int64_t step = direction == 2 ? m_rect[L].dx : -int64_t(m_rect[L].dx);
        const int to = ClampToInt(Limit(int64_t(m_offsetX[L]) + step, int64_t(m_rect[L].dx) - m_contentDx[L], 0));
        StartAnimation(KeyX(L), m_offsetX[L], to, kScrollSnapMs, 0, CURVE_LINEAR, 1, 0, 0);
        m_targetX[L] = to;
        FadeScrollBars(kScrollBarShownAlpha);
    } else if ((direction == 0 || direction == 1) && Larger(L, 1)) {
        const int64_t step = direction == 0 ? m_rect[L].dy : -int64_t(m_rect[L].dy);
        const int to = ClampToInt(Limit(int64_t(m_offsetY[L]) + step, int64_t(m_rect[L].dy) - m_contentDy[L], 0));
        StartAnimation(KeyY(L), m_offsetY[L], to, 500, 0, CURVE_EASE_OUT, 1, 0, 0);
        m_targetY[L] = to;
        FadeScrollBars(kScrollBarShownAlpha);
    }
}

void CSurfScroll::SlideToEdge(int layout, int edge, int rowHeight, const CKTRect& rect)
{
    const int L = layout & 1;
    const int wx = MapXToWindowScrolled(L, 0, 0), wy = MapYToWindowScrolled(L, 0, 0);
    if (edge == 0 || edge == 1) {
        m_targetX[L] = m_offsetX[L];
        m_targetY[L] = m_offsetY[L];
        StopAnimations(KeyY(L), LAYOUT_ANY);
        if (!Larger(L, 1))
            return;
        const int64_t own = m_rect[L].dy;
        const int end = edge == 1 ? ClampToInt(own - m_contentDy[L]) : 0;
        // An own size of 0 or less takes the shortest slide.
        const int64_t dist = Abs64(int64_t(m_offsetY[L]) - end);
        // The slide takes 500 ms for each own height of distance and at least 500: 1200 pixels in
        // a list 400 high take 1500 ms. The cursor is given the same time as the list.
        const int64_t ms = own > 0 ? std::max<int64_t>(500, dist * 500 / own) : 500;
        const int dur = ClampToInt(std::min<int64_t>(ms, INT_MAX));
        if (m_host)
            m_host->MoveCursorToRect(
                CKTRect(ClampToInt(int64_t(rect.x) + wx), ClampToInt(int64_t(rect.y) + wy), rect.dx, rect.dy), dur);
        StartAnimation(KeyY(L), m_offsetY[L], end, uint32_t(dur), 0, CURVE_THIRDS, 1, 0, 0);
        m_targetY[L] = end;
        FadeScrollBars(kScrollBarShownAlpha);
        return;
    }
    if (edge == 2 || edge == 3) {
        StopAnimations(KeyX(L), LAYOUT_ANY);
        m_targetX[L] = m_offsetX[L];
        if (!Larger(L, 0))
            return;
        const int64_t own = m_rect[L].dx;
        const int end = edge == 3 ? ClampToInt(own - m_contentDx[L]) : 0;
        const int64_t dist = Abs64(int64_t(m_offsetX[L]) - end);
        const int64_t ms = own > 0 ? std::max<int64_t>(1500, dist * 1500 / own) : 1500;
        StartAnimation(KeyX(L), m_offsetX[L], end, uint32_t(std::min<int64_t>(ms, INT_MAX)), 0, CURVE_THIRDS, 1, 0, 0);
        m_targetX[L] = end;
        FadeScrollBars(kScrollBarShownAlpha);
        return;
    }
    // Any other edge ends a jog of the list under the cursor.
    int v = 0;
    // The velocity must be read before the stops below end the animation it comes from. The tree
    // lock is held for as long as the animation's pointer is in use.
    if (m_host) {
        CScopedLock tree(m_host->TreeLock());
        if (CSurfAnimation* a = FindAnimationByKey(KeyY(L)))
            v = a->GetVelocity(UiNow());
    }
    CSurf* cursor = m_host ? m_host->GetCursorSurf() : nullptr;
    if (cursor)
        cursor->StopAnimations(kCursorMoveKey, LAYOUT_ANY);
    StopAnimations(KeyX(L), LAYOUT_ANY);
    StopAnimations(KeyY(L), LAYOUT_ANY);
    m_targetX[L] = m_offsetX[L];
    m_targetY[L] = m_offsetY[L];
    const CKTRect cr = cursor ? cursor->m_rect[L] : CKTRect();
    auto rowAt = [&](int64_t offset) -> int64_t {
        if (rowHeight <= 0 || !cursor)
            return 0;
        // Turns the cursor's middle from window into content coordinates and divides by the row
        // height: a cursor at y 300 and 40 high, a container at 100, an offset of -200 and rows of
        // 50 give (300 + 200 + 20 - 100) / 50 = 8.
        return (int64_t(cr.y) - offset + cr.dy / 2 - wy) / rowHeight;
    };
    int64_t row = rowAt(m_offsetY[L]);
    if (v != 0) {
        const int64_t lo = std::min<int64_t>(int64_t(m_rect[L].dy) - m_contentDy[L], 0);
        StartDecelAnimation(KeyY(L), m_offsetY[L], v, kScrollJogDecel, ClampToInt(lo), 0);
        FadeScrollBars(kScrollBarShownAlpha);
        // t x t x 7500 / 2000000 leaves 32 bits from about 4000 px/s, and 64 bits for the
        // largest velocities an animation can report: the same quotient as t x t x 3 / 800.
        const int64_t t = Abs64(v) * 1000 / kScrollJogDecel;
        // At 1500 pixels per second t is 200 ms and the glide covers 200 * 200 * 3 / 800 = 150
        // pixels.
        const int64_t dist = t * t * 3 / 800;
        const int64_t final = Limit(v > 0 ? int64_t(m_offsetY[L]) + dist : int64_t(m_offsetY[L]) - dist, lo, 0);
        m_targetY[L] = ClampToInt(final);
        // Without a row height the cursor stays where it is.
        if (rowHeight > 0 && m_host) {
            row = rowAt(final);
            // The cursor is sent to the top of the row it will be over when the list stops. If the
            // glide in the examples above goes from -200 to -350, the row is 570 / 50 = 11 and y
            // is -350 + 550 + 100 = 300.
            const int64_t y = final + row * rowHeight + wy;
            m_host->MoveCursorToRect(CKTRect(ClampToInt(int64_t(rect.x) + wx), ClampToInt(y), rect.dx, rowHeight),
                                     ClampToInt(t));
        }
    }
    ReportPosition(L);
    // The message pairs the row, after a glide the one where the list stops, with the offsets as
    // they stand now.
    CKTMSG m(0, SessionMsg::kJogRow, 16);
    m.AddInt32(m_id);
    m.AddInt32(ClampToInt(row));
    m.AddInt32(m_offsetX[L]);
    m.AddInt32(m_offsetY[L]);
    if (m_host)
        m_host->Send(&m);
}
