// The plan view under the pointer: pan, turn, tilt and zoom gestures, taps of clickable
// entities, and the reports of both to the controller.
#include "ui/planview/SurfPlanView.h"

#include "foundation/Debug.h"
#include "plan/PlanMath.h"
#include "plan/Tesselation.h"
#include "ui/SurfAnimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
// Each gesture that changes the view sets both bits: the overlays need placing again, and OnTimer
// has a view state to send.
constexpr uint32_t kChanged = PLAN_PLACE_OVERLAYS | PLAN_REPORT_DUE;

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

uint32_t Distance(SurfPoint a, SurfPoint b)
{
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    return IntegerSqrt(uint64_t(dx * dx) + uint64_t(dy * dy));
}

float ClampTilt(float t) { return t < 0 ? 0 : t > 90 ? 90 : t; }

}  // namespace

int CSurfPlanView1::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    // This stops a tap or report timer still running. A delayed report is not lost, as
    // PLAN_REPORT_DUE stays set until OnTimer sends it.
    if (m_host)
        m_host->RemoveTimers(this);
    if (!IsVisible(layout))
        return SURF_NOT_HANDLED;
    // The base class is offered the press first; the plan's entities and gestures get it only if
    // it is not handled there.
    const int base = CSurf::OnPointerDown(layout, p, flags, clip);
    if (base != SURF_NOT_HANDLED)
        return base;
    const bool zoomable = (m_style & SURF_STYLE_ZOOMABLE) != 0;
    if (zoomable && (flags & 2)) {
        // A zoom drag from the press: mode 8 like one begun in a move, so that a later move
        // without the flag ends it.
        m_gesturePress.y = ClampInt32(int64_t(p.y) - m_zoom);
        m_gestureActive = 1;
        m_gestureMode |= 8;
        return SURF_HANDLED;
    }
    const PlanViewport vp = Viewport(layout);
    const PlanPoint pp{p.x, p.y};
    // Nothing is tested until m_drawn is set, because the hit tests work with m_hitMatrix.
    for (int i = 0; m_drawn && i < m_count; ++i) {
        CPlanLayout* l = m_layouts[i].get();
        if (l->m_alpha < 1)
            continue;
        // Going from the last entity to the first lets the higher index win where two overlap.
        for (int j = l->GetCount() - 1; j >= 0; --j) {
            CPlanLayoutEntity* e = l->GetEntity(j);
            // In a zoomable view a press on an entity may also begin a pan, so it is only noted
            // here and delivered by OnTimer. Otherwise the entity is told at once.
            if (zoomable) {
                if (!e->HitTest(vp, pp, l->m_elevation, l->m_height, m_hitMatrix))
                    continue;
                if (m_host)
                    m_host->AddTimer(this, kPlanTapMs, 0);
                m_tap.pending = 1;
                m_tap.layout = layout;
                m_tap.point = p;
                m_tap.layoutIndex = i;
                m_tap.entityIndex = j;
                // This ends the outer loop too, yet still runs on to the gesture setup below: the
                // same press can become a tap or a drag.
                i = m_count;
                break;
            }
            const int r = e->PointerDown(vp, pp, l->m_elevation, l->m_height, m_hitMatrix);
            if (r != 0) {
                ShowPressFeedback(i, j, e, r);
                return SendEntity(1, layout, p, i, j);
            }
        }
    }
    if (!zoomable)
        return SURF_NOT_HANDLED;
    // Moves are measured from these values rather than from the previous move, so rounding does
    // not add up during a gesture.
    m_gestureActive = 1;
    m_gesturePress = p;
    m_rotationAtPress = m_planRotation;
    m_tiltAtPress = m_tilt;
    m_gestureMode = 0;
    return SURF_HANDLED;
}

int CSurfPlanView1::OnPointerMove(int layout, SurfPoint p, int flags)
{
    if (!IsVisible(layout))
        return SURF_NOT_HANDLED;
    if (!(m_style & SURF_STYLE_ZOOMABLE))
        return CSurf::OnPointerMove(layout, p, flags);
    if (flags & 2) {
        if (!m_gestureActive) {
            // The press is stored less the zoom, so that p.y minus it yields the zoom plus the
            // travel. Zoom 1000 at y = 300 stores -700, and a move to y = 350 gives 1050.
            m_gesturePress.y = ClampInt32(int64_t(p.y) - m_zoom);
            m_gestureActive = 1;
            m_gestureMode |= 8;
        }
        m_zoom = ClampInt32(int64_t(p.y) - m_gesturePress.y);
        Invalidate();
        m_state |= kChanged;
        return SURF_HANDLED;
    }
    // The zoom flag has gone, which ends the zoom drag; a pan or turn needs a new press.
    if (m_gestureMode & 8) {
        m_gestureMode &= ~8;
        m_gestureActive = 0;
        return CSurf::OnPointerMove(layout, p, flags);
    }
    // A mode left by a pinch blocks panning with the remaining pointer until the next press sets
    // it to 0.
    if (!m_gestureActive || m_gestureMode != 0)
        return CSurf::OnPointerMove(layout, p, flags);
    const int64_t dx = int64_t(p.x) - m_gesturePress.x, dy = int64_t(p.y) - m_gesturePress.y;
    if (m_tap.pending) {
        // Up to 10 pixels each way still counts as holding still. At 11 the tap is dropped and the
        // movement becomes a drag, measured from the press.
        if (Abs64(dx) <= kPlanTapSlop && Abs64(dy) <= kPlanTapSlop)
            return SURF_HANDLED;
        m_tap.pending = 0;
        if (m_host)
            m_host->RemoveTimers(this);
    }
    const CKTRect r = m_rect[layout & 1];
    if (flags & 1) {
        // A view without width or height keeps its angle.
        if (r.dx != 0)
            m_planRotation = float(dx * 90 / r.dx) + m_rotationAtPress;
        if (r.dy != 0)
            m_tilt = ClampTilt(float(dy * 90 / r.dy) + m_tiltAtPress);
        m_state |= kChanged;
        Invalidate();
        return SURF_HANDLED;
    }
    // The pan of a running gesture is kept apart from m_panX and m_panY; OnPointerUp adds it to
    // them.
    m_gesturePanX = float(dx);
    m_gesturePanY = float(dy);
    Invalidate();
    m_state |= kChanged;
    return SURF_HANDLED;
}

int CSurfPlanView1::OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags)
{
    (void)flags;
    if (!IsVisible(layout) || !(m_style & SURF_STYLE_ZOOMABLE))
        return SURF_NOT_HANDLED;
    if (m_tap.pending) {
        m_tap.pending = 0;
        if (m_host)
            m_host->RemoveTimers(this);
    }
    const SurfPoint s1 = m_pressPoint, s2 = m_pinchPoint2;
    // The turn is the angle of the line between the fingers now less its angle at the start, in
    // degrees.
    const double delta = (double(atan2f(float(p2.y - int64_t(p1.y)), float(p2.x - int64_t(p1.x)))) -
                          double(atan2f(float(s2.y - int64_t(s1.y)), float(s2.x - int64_t(s1.x))))) /
                         kDegToRad;
    // The mode is chosen once, by the first threshold passed, and then kept, so a pinch does not
    // switch between tilting and zooming midway.
    if (m_gestureMode == 0) {
        if (std::fabs(delta) > 3.0) {
            m_gestureMode = 1;
            LogMessage("Rotate Z axis mode\n");
        } else {
            const int64_t dx1 = int64_t(s1.x) - p1.x, dx2 = int64_t(s2.x) - p2.x;
            const int64_t dy1 = int64_t(s1.y) - p1.y, dy2 = int64_t(s2.y) - p2.y;
            LogDebug("dx1 %lld dx2 %lld dy1 %lld dy2 %lld\n", (long long)dx1, (long long)dx2, (long long)dy1,
                     (long long)dy2);
            const bool sameSign = (dy1 > 0 && dy2 > 0) || (dy1 < 0 && dy2 < 0);
            // Two fingers moving up or down together mean tilt: dy1 = -8 and dy2 = -9 differ by 1
            // and sum to 17 in size. This must come before the pan test, which longer movements of
            // this kind would also meet.
            if (Abs64(dx1) <= 9 && Abs64(dx2) <= 9 && Abs64(dy2 - dy1) <= 14 && sameSign && Abs64(dy1 + dy2) >= 10) {
                m_gestureMode = 2;
                LogMessage("Rotate X axis mode\n");
            } else if (Abs64(dx1) > 10 || Abs64(dx2) > 10 || Abs64(dy1) > 10 || Abs64(dy2) > 10) {
                m_gestureMode = 4;
                LogMessage("Pan/Scale mode\n");
            }
        }
    }
    // The rotation follows the fingers in each mode, even before one is chosen.
    m_planRotation = float(double(m_rotationAtPress) + delta);
    const uint32_t d0 = Distance(s1, s2);
    const CKTRect r = m_rect[layout & 1];
    if (m_gestureMode == 2) {
        if (r.dy != 0) {
            const int64_t mid = (int64_t(p1.y) + p2.y) / 2 - (int64_t(s1.y) + s2.y) / 2;
            m_tilt = ClampTilt(float(double(mid) * 90.0 / r.dy + m_tiltAtPress));
        }
        return SURF_HANDLED;
    }
    // Fingers that started less than 10 pixels apart give no usable ratio, and a distance of 0
    // would divide by zero below.
    if (d0 < 10 || m_gestureMode == 0)
        return SURF_HANDLED;
    const uint32_t d1 = Distance(p1, p2);
    // The zoom grows with the finger distance: from 100 to 150 pixels, a start zoom of 1000
    // becomes 1500 before the limits apply.
    int64_t z = int64_t(d1) * m_pinchStartZoom / d0;
    z = std::max<int64_t>(z, m_zoomMin);
    z = std::min<int64_t>(z, m_zoomMax);
    m_zoom = int(z);
    // (kx, ky) leads from the fingers' starting midpoint to the middle of the view. The pan is the
    // midpoint's travel plus this vector times the zoom change per mille: kx = 100, zoom 1000 to
    // 2000 and no travel give -100 + 0 + 200 = 100.
    const int64_t kx = (int64_t(r.dx) - (int64_t(s1.x) + s2.x)) / 2;
    const int64_t ky = (int64_t(r.dy) - (int64_t(s1.y) + s2.y)) / 2;
    const int64_t ox = (kx * m_pinchStartZoom) / -1000 + ((int64_t(p1.x) + p2.x) / 2 - (int64_t(s1.x) + s2.x) / 2) +
                       (kx * z) / 1000;
    const int64_t oy = (ky * m_pinchStartZoom) / -1000 + ((int64_t(p1.y) + p2.y) / 2 - (int64_t(s1.y) + s2.y) / 2) +
                       (ky * z) / 1000;
    m_gesturePanX = float(ox);
    m_gesturePanY = float(oy);
    Invalidate();
    m_state |= kChanged;
    return SURF_HANDLED;
}

int CSurfPlanView1::OnPointerUp(int layout, SurfPoint p, int flags)
{
    if (m_tap.pending) {
        if (m_host)
            m_host->RemoveTimers(this);
        // The release came before the tap timer, so the press is delivered now and the entity sees
        // press before release. OnTimer also clears m_gestureActive, which lets the entity search
        // below run.
        OnTimer();
    }
    const int base = CSurf::OnPointerUp(layout, p, flags);
    if (base != SURF_NOT_HANDLED)
        return base;
    if (IsVisible(layout) && !m_gestureActive) {
        const PlanViewport vp = Viewport(layout);
        const PlanPoint pp{p.x, p.y};
        for (int i = 0; m_drawn && i < m_count; ++i) {
            CPlanLayout* l = m_layouts[i].get();
            if (l->m_alpha <= 0 || l->GetCount() == 0)
                continue;
            for (int j = 0; j < l->GetCount(); ++j) {
                CPlanLayoutEntity* e = l->GetEntity(j);
                const int r = e->PointerUp(vp, pp, l->m_elevation, l->m_height, m_hitMatrix);
                if (r != 0) {
                    ShowPressFeedback(i, j, e, r);
                    return SendEntity(r == 4 ? 2 : 0, layout, p, i, j);
                }
            }
        }
    }
    const int wasActive = m_gestureActive;
    m_gestureActive = 0;
    const int answer = CSurf::OnPointerUp(layout, p, flags);
    // The pan becomes permanent and the gesture's part is zeroed in the same step, so the plan
    // does not move on release.
    m_panX += m_gesturePanX;
    m_panY += m_gesturePanY;
    m_gesturePanX = m_gesturePanY = 0;
    // The report waits 250 ms, and a new press removes the timer, so gestures in quick succession
    // are reported together.
    if (wasActive && m_host)
        m_host->AddTimer(this, kPlanReportMs, 0);
    return answer;
}

void CSurfPlanView1::OnTimer()
{
    // One callback serves both the tap and the report timer; the state tells which work is due,
    // and both may run in one call.
    if (m_tap.pending) {
        m_tap.pending = 0;
        // The press now belongs to the entity: later moves no longer pan, and the release goes
        // through the entity search in OnPointerUp.
        m_gestureActive = 0;
        CPlanLayout* l = GetLayout(m_tap.layoutIndex);
        CPlanLayoutEntity* e = l ? l->GetEntity(m_tap.entityIndex) : nullptr;
        // An entity gone with an update sends nothing (the update drops the tap as well).
        if (e) {
            const int r = e->PointerDown(Viewport(m_tap.layout), PlanPoint{m_tap.point.x, m_tap.point.y},
                                         l->m_elevation, l->m_height, m_hitMatrix);
            ShowPressFeedback(m_tap.layoutIndex, m_tap.entityIndex, e, r);
            SendEntity(1, m_tap.layout, m_tap.point, m_tap.layoutIndex, m_tap.entityIndex);
        }
    }
    if (m_state & PLAN_REPORT_DUE) {
        SendViewState();
        m_state &= ~PLAN_REPORT_DUE;
        // The overlay positions follow the view state, so the controller receives the view they
        // belong to first.
        ReportOverlayPositions();
    }
}

void CSurfPlanView1::ShowPressFeedback(int i, int j, CPlanLayoutEntity* e, int r)
{
    CPlanLayout* l = GetLayout(i);
    if (!l || !e || (r != 2 && r != 3 && r != 4))
        return;
    // Feedback covers the touched entity and the others of its layout with the same group and
    // kind, so that they light up as one.
    auto each = [&](auto fn) {
        fn(j, e);
        for (int k = 0; k < l->GetCount(); ++k) {
            CPlanLayoutEntity* m = l->GetEntity(k);
            if (k != j && m->m_group == e->m_group && m->m_kind == e->m_kind)
                fn(k, m);
        }
    };
    if (r == 2) {
        each([&](int k, CPlanLayoutEntity* m) {
            // The tag packs the layout index into the top 8 bits and the entity index into the
            // lower 24: layout 2, entity 5 is 0x02000005.
            const int tag = int((uint32_t(i) << 24) | (uint32_t(k) & 0xFFFFFF));
            if (m->m_flags & kPlanFlagPressedLine)
                StartAnimation(ANIM_PLAN_LINE_HIGHLIGHT, m->m_lineHighlight, m->m_pressedLineHighlight, 0, 0,
                               CURVE_LINEAR, 1, tag, 0);
            if (m->m_flags & kPlanFlagPressedFill)
                StartAnimation(ANIM_PLAN_FILL_HIGHLIGHT, m->m_fillHighlight, m->m_pressedFillHighlight, 0, 0,
                               CURVE_LINEAR, 1, tag, 0);
        });
        if (m_host)
            m_host->PlayClickSound();
        return;
    }
    each([&](int k, CPlanLayoutEntity* m) {
        const int tag = int((uint32_t(i) << 24) | (uint32_t(k) & 0xFFFFFF));
        // The press animations are stopped before the fade back to 0 begins, so that two
        // animations do not drive the same highlight.
        StopTaggedAnimation(ANIM_PLAN_LINE_HIGHLIGHT, tag, LAYOUT_ANY);
        StopTaggedAnimation(ANIM_PLAN_FILL_HIGHLIGHT, tag, LAYOUT_ANY);
        if (m->m_flags & kPlanFlagPressedLine)
            StartAnimation(ANIM_PLAN_LINE_HIGHLIGHT, m->m_pressedLineHighlight, 0, 250, 0, CURVE_LINEAR, 1, tag, 0);
        if (m->m_flags & kPlanFlagPressedFill)
            StartAnimation(ANIM_PLAN_FILL_HIGHLIGHT, m->m_pressedFillHighlight, 0, 250, 0, CURVE_LINEAR, 1, tag, 0);
    });
}
