/*
 * Steps timed values towards a target: plain ints, colour mixes, rectangles, coasting and jogging
 * scrolls, plus the firing of timers. The caller passes the current time to Step, which in nearly
 * every curve works the value out afresh from m_start instead of adding to the last one, so late
 * or uneven calls cause no drift. An animation's Step stores the result, sets m_done at the end
 * and returns 0 when the value did not move. Curves use integer constants derived from the
 * duration, so m_duration and m_curve must be set before those are computed.
 */
#include "ui/SurfAnimation.h"

#include "foundation/Debug.h"
#include "graphics/IntMath.h"
#include "graphics/KTDC.h"
#include "ui/Surf.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Negating INT_MIN as an int overflows; subtracting in unsigned arithmetic gives its true
// magnitude, 2147483648.
uint32_t Abs32(int v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }
uint64_t Abs64(int64_t v) { return v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

// Equal ends force a duration of 0, so the first Step ends the animation whatever the delay is.
CSurfAnimation::CSurfAnimation(int layout, int key, int from, int to, uint32_t duration, uint32_t delay,
                               int curve)
    : m_key(key), m_value(from), m_from(from), m_to(to), m_duration(from == to ? 0 : duration),
      m_delay(delay), m_curve(curve), m_start(UiNow()), m_layout(layout)
{
    ComputeConstants();
}

void CSurfAnimation::ComputeConstants()
{
    if (m_curve != CURVE_THIRDS)
        return;
    // A curve of thirds needs a third of at least 1 ms; shorter ones finish at once.
    if (m_duration < 3) {
        m_duration = 0;
        return;
    }
    // The three phases meet at 3333 and 6667 of 10000. For 300 ms the third is 100, m_k1 is 6666
    // and m_k2 is 33340: Step gets 100 * 100 * 6666 / 20000 = 3333 at 100 ms and 100 * 33340 /
    // 1000 + 3333 = 6667 at 200 ms. The middle phase absorbs the remainder of the division by 3.
    m_third = m_duration / 3;
    uint64_t sq = static_cast<uint64_t>(m_third) * m_third;
    m_k1 = static_cast<uint32_t>(66660000ull / sq);
    m_k2 = 3334000u / (m_duration - 2 * m_third);
}

uint32_t CSurfAnimation::GetElapsed(UiTime now) const
{
    uint32_t n = UiMs(now), s = UiMs(m_start);
    // A start later than now counts as no time elapsed instead of wrapping to a huge number.
    return n < s ? 0 : n - s;
}

uint32_t CSurfAnimation::CurveTime(UiTime now) const
{
    uint32_t e = GetElapsed(now);
    e = e < m_delay ? 0 : e - m_delay;
    if (e > m_hold)
        e -= m_hold;
    // The clamp lets Step and GetVelocity compute D - t unsigned without wrapping, and makes t ==
    // D the sign of the end.
    return e < m_duration ? e : m_duration;
}

void CSurfAnimation::SetStart(UiTime t)
{
    // Once a step has moved the value, a new start time would make it jump, so the call is
    // ignored.
    if (!m_changed)
        m_start = t;
}

// Restarts from the value reached so far, which avoids a jump. m_delay counts again from the new
// m_start, and m_changed stays set, so SetStart has no effect after a retarget in mid-run.
int CSurfAnimation::Retarget(int to, uint32_t duration)
{
    m_from = m_value;
    m_to = to;
    m_duration = duration;
    m_done = 0;
    m_start = UiNow();
    if (m_value == to)
        m_duration = 0;
    // The constants stay those of the first duration; without a third the curve runs linear.
    return 1;
}

int CSurfAnimation::Step(UiTime now)
{
    // Tested before the delay and before the divisions by D below.
    if (m_duration == 0) {
        m_done = 1;
        m_value = m_to;
        return 1;
    }
    const uint64_t D = m_duration;
    const uint64_t t = CurveTime(now);
    const int prev = m_value;
    int value;
    if (m_curve == CURVE_THIRDS && m_third > 0) {
        const uint64_t a = m_third;
        uint64_t u;
        // After a retarget D may be no longer than the third; testing D > a first keeps the
        // unsigned D - a from wrapping.
        if (t < a)
            u = t * t * m_k1 / 20000;
        else if (D > a && t > D - a)
            u = 10000 - std::min<uint64_t>(10000, (D - t) * (D - t) * m_k1 / 20000);
        else
            u = (t - a) * m_k2 / 1000 + m_k3333;
        // Constants kept from a shorter duration can carry the middle phase past 10000; the cap
        // stops the value at m_to.
        if (u > 10000)
            u = 10000;
        const int64_t ui = static_cast<int64_t>(u);
        value = static_cast<int>(static_cast<int64_t>(m_to) * ui / 10000 + (10000 - ui) * m_from / 10000);
    } else if (m_curve == CURVE_EASE_OUT) {
        // Works backwards from the target: v is the distance still to go, which shrinks with the
        // square of the time left. From 0 to 100 over 200 ms, t = 100 leaves 100 * 100 * 100 /
        // 40000 = 25, so the value is 75.
        const int64_t d = static_cast<int64_t>(m_to) - m_from;
        const uint64_t ad = static_cast<uint64_t>(d < 0 ? -d : d);
        // Ends far apart over a long duration pass 64 bits; the quotient is at most ad.
        const uint64_t v = static_cast<uint64_t>(static_cast<unsigned __int128>(ad) * (D - t) * (D - t) / (D * D));
        value = static_cast<int>(d > 0 ? m_to - static_cast<int64_t>(v) : m_to + static_cast<int64_t>(v));
    } else {
        // The distance and t each fit in 32 bits, so their product fits in 64. Taking the
        // magnitude first makes both directions round towards m_from.
        const int64_t d = static_cast<int64_t>(m_to) - m_from;
        if (d > 0)
            value = static_cast<int>(m_from + static_cast<int64_t>(static_cast<uint64_t>(d) * t / D));
        else
            value = static_cast<int>(m_from - static_cast<int64_t>(static_cast<uint64_t>(-d) * t / D));
        if ((d > 0 && (value < m_from || value > m_to)) || (d < 0 && (value > m_from || value < m_to)))
            KT_ASSERT_FAILED();
    }
    // The exact target is stored here, so rounding in the curve never shows in the final value.
    if (t == D) {
        m_value = m_to;
        m_done = 1;
        return m_to != prev ? 1 : (value != prev ? 1 : 0);
    }
    m_value = value;
    if (value != prev) {
        // Truncation can reach the target early: easing over a distance of 10 in 200 ms, t = 140
        // leaves 10 * 60 * 60 / 40000 = 0, and the animation ends there.
        if (value == m_to)
            m_done = 1;
        m_changed = 1;
        return 1;
    }
    return 0;
}

// Speed in value units per millisecond for the linear and ease-out curves, negative when the value
// falls. Ease-out uses the slope of its square: a distance of 1000 over 200 ms gives 1000 * 2 *
// 100 / 40000 = 5 at t = 100.
int CSurfAnimation::GetVelocity(UiTime now) const
{
    if (m_duration == 0)
        return 0;
    const uint64_t D = m_duration;
    const uint64_t t = CurveTime(now);
    // The ends come from messages: their distance takes 33 bits.
    const uint64_t d = Abs64(int64_t(m_from) - m_to);
    uint64_t mag;
    if (m_curve == CURVE_THIRDS && m_third > 0) {
        if (t < m_third)
            mag = t * m_k1 / 1000;
        else if (D > m_third && t > D - m_third)
            mag = (D - t) * m_k1 / 1000;
        else
            mag = m_k2;
    } else if (m_curve == CURVE_EASE_OUT) {
        // Twice the distance times the time left can pass 64 bits, hence the wider type; the cap
        // makes the later cast to int valid.
        mag = static_cast<uint64_t>(std::min<unsigned __int128>(
            static_cast<unsigned __int128>(d) * 2 * (D - t) / (D * D), 0x7fffffff));
    } else {
        mag = d / D;
    }
    const int m = static_cast<int>(std::min<uint64_t>(mag, 0x7fffffff));
    return m_from < m_to ? m : -m;
}

CSurfDecelAnimation::CSurfDecelAnimation(int layout, int key, int from, int velocity, int deceleration,
                                         int minimum, int maximum)
    : CSurfAnimation(layout, key, from, from, 0, 0, CURVE_DECEL), m_velocity(velocity),
      m_deceleration(deceleration), m_minimum(minimum), m_maximum(maximum)
{
    // The time until the speed reaches zero, in milliseconds: 500 slowed by 1000 per second stops
    // after 500 ms. The cap is one hour. Without a positive deceleration the duration stays 0 and
    // the value never leaves m_from.
    if (deceleration > 0)
        m_duration = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(Abs32(velocity)) * 1000 / deceleration,
                                                              3600000u));
}

int CSurfDecelAnimation::Step(UiTime now)
{
    uint32_t n = UiMs(now), s = UiMs(m_start);
    uint32_t e = n - s;
    if (e > m_hold)
        e -= m_hold;
    // Past the stopping time the parabola would turn back, so the time is frozen at the stop.
    // m_done can thus be set even when the return below is 0.
    if (e > m_duration) {
        m_done = 1;
        e = m_duration;
    }
    const float sec = static_cast<float>(e) / 1000.0f;
    // Braking works against the direction of travel, so it takes the sign of the velocity.
    float a = static_cast<float>(m_deceleration);
    if (m_velocity < 0)
        a = -a;
    float f = static_cast<float>(m_velocity) * sec + static_cast<float>(m_from) - a * sec * sec * 0.5f + 0.5f;
    // Converting a float outside the int range is undefined, so it is limited before the cast.
    f = std::max(-2.0e9f, std::min(2.0e9f, f));
    int value = static_cast<int>(f);
    if (value == m_value)
        return 0;
    // Reaching a limit ends the motion only if the last value lay within the range; a start
    // outside it is first brought to the limit.
    const bool inside = m_value >= m_minimum && m_value <= m_maximum;
    if (value > m_maximum) {
        value = m_maximum;
        if (inside)
            m_done = 1;
    } else if (value < m_minimum) {
        value = m_minimum;
        if (inside)
            m_done = 1;
    }
    m_value = value;
    m_changed = 1;
    return 1;
}

// Speed and time decide the end, not a curve, so the base gets a duration of 0; GetVelocity
// therefore returns 0 for a jog.
CSurfJogAnimation::CSurfJogAnimation(int layout, int key, int from, int to, int speed, int threshold)
    : CSurfAnimation(layout, key, from, to, 0, 0, CURVE_LINEAR), m_speed(speed), m_threshold(threshold)
{
    m_background = 1;
}

int CSurfJogAnimation::Step(UiTime now)
{
    // Speed is in units per second: 200 for 250 ms moves 50 from m_from. A negative speed counts
    // as 0.
    const uint64_t e = UiMs(now) - UiMs(m_start);
    // Capped at the widest distance two ints lie apart, so that a jog across the whole range ends.
    const int64_t step = static_cast<int64_t>(std::min<uint64_t>(e * static_cast<uint32_t>(std::max(0, m_speed)) / 1000,
                                                                 0xffffffffu));
    const int prev = m_value;
    int64_t v = m_from;
    if (m_key == ANIM_JOG_LEFT) {
        v = m_from - step;
        if (v <= m_to) {
            v = m_to;
            m_done = 1;
        }
    } else if (m_key == ANIM_JOG_RIGHT) {
        v = m_from + step;
        if (v >= m_to) {
            v = m_to;
            m_done = 1;
        }
    } else if (m_key >= 52 && m_key <= 54) {
        // These keys move down without regard to m_to and do not set m_done; the floor keeps the
        // cast to int in range.
        v = std::max<int64_t>(m_from - step, -0x7fffffffLL);
    }
    // A jog that cannot move would never end.
    if (m_speed <= 0)
        m_done = 1;
    m_value = static_cast<int>(v);
    if (m_value != prev)
        m_changed = 1;
    return (m_value != prev || m_done) ? 1 : 0;
}

// The base animates a mix weight from 0 to 100, and GetColor blends the two colours from it on
// demand.
CSurfAnimationColor::CSurfAnimationColor(int key, int colourA, int colourB, uint32_t duration, int tag)
    : CSurfAnimation(0, key, 0, 100, duration, 0, CURVE_LINEAR), m_colourA(colourA), m_colourB(colourB)
{
    m_tag = tag;
}

int CSurfAnimationColor::GetColor() const
{
    return static_cast<int>(MixColors(static_cast<uint32_t>(m_colourA), static_cast<uint32_t>(m_colourB), m_value));
}

CSurfAnimationPosition::CSurfAnimationPosition(int layout, int key, int flags, const CKTRect& from,
                                               const CKTRect& to, uint32_t duration, uint32_t delay, int curve,
                                               int background)
    : CSurfAnimation(layout, key, 0, 0, 0, delay, curve), m_fromRect(from), m_toRect(to), m_current(from)
{
    (void)flags;
    // The base was given equal ends and so a duration of 0; the real one must be stored before the
    // constants are computed.
    m_duration = duration;
    m_background = background;
    ComputePositionConstants();
}

void CSurfAnimationPosition::ComputePositionConstants()
{
    const uint32_t D = m_duration;
    if (m_curve == CURVE_FOLLOW || D == 0)
        return;
    if (m_curve == CURVE_EASE_OUT) {
        m_pk1 = (2000000u / D) / D;
        return;
    }
    if (m_curve == CURVE_THIRDS) {
        // Ramps take three tenths of the time each and the middle four tenths. The ramps average
        // half speed, so the middle speed is 1000000 / (0.7 * D), which is m_pk. For 200 ms: ramp
        // 60, m_pk 7142, m_pk1 119, and m_ph, the progress at the end of the first ramp, 214200 of
        // 1000000.
        m_pthird = static_cast<uint32_t>(3ull * D / 10);
        if (m_pthird == 0) {
            // Too short for its phases: a linear move does.
            m_curve = CURVE_LINEAR;
            return;
        }
        m_pk = (10000000u / D) / 7;
        m_pk1 = m_pk / m_pthird;
        m_ph = static_cast<uint32_t>(uint64_t(m_pthird) * m_pthird * m_pk1 / 2);
    }
}

// A following rectangle just gets a new target. The others start over from where they are, with
// the full duration and delay again, and a move in thirds goes on linearly.
int CSurfAnimationPosition::RetargetRect(const CKTRect& r)
{
    if (m_curve != CURVE_FOLLOW) {
        if (m_curve == CURVE_THIRDS)
            m_curve = CURVE_LINEAR;
        m_start = UiNow();
        m_fromRect = m_current;
    }
    m_toRect = r;
    m_done = 0;
    return 1;
}

int CSurfAnimationPosition::Step(UiTime now)
{
    const CKTRect prev = m_current;
    if (m_curve == CURVE_FOLLOW) {
        const uint32_t e = UiMs(now) - UiMs(m_start);
        // m_start is left alone here, so short intervals add up until 10 ms have passed.
        if (e < 10)
            return 0;
        const int64_t dx = int64_t(m_toRect.x) - m_current.x, dy = int64_t(m_toRect.y) - m_current.y;
        // Across the whole int range a square passes int64.
        const __int128 sq = static_cast<__int128>(dx) * dx + static_cast<__int128>(dy) * dy;
        // The root is rounded down, but any nonzero offset gives at least 1, so zero means x and y
        // have arrived. The size is taken over only then.
        const int64_t dist = isqrt64(static_cast<int64_t>(std::min<__int128>(sq, int64_t(1) << 62)));
        if (dist == 0) {
            m_current = m_toRect;
            m_done = 1;
            return m_current != prev ? 1 : 0;
        }
        // Covers e / 200 of what remains: 20 ms at distance 100 moves 10, so the motion slows as
        // it nears the target.
        int64_t step = std::min<int64_t>(int64_t(e) * dist / 200, dist);
        if (step < 1)
            step = 1;
        int64_t mx = step * dx / dist, my = step * dy / dist;
        // Each axis with an offset moves at least 1; otherwise truncation could leave the shorter
        // axis standing still.
        if (dx > 0 && mx < 1)
            mx = 1;
        if (dx < 0 && mx > -1)
            mx = -1;
        if (dy > 0 && my < 1)
            my = 1;
        if (dy < 0 && my > -1)
            my = -1;
        m_current.x = static_cast<int>(m_current.x + mx);
        m_current.y = static_cast<int>(m_current.y + my);
        // For this curve m_start is the time of the last move, not of the beginning.
        m_start = now;
        m_changed = 1;
        return 1;
    }
    const uint32_t D = m_duration;
    const uint32_t t = D == 0 ? 0 : CurveTime(now);
    if (m_key == ANIM_BOUNCE) {
        m_changed = 1;
        if (t >= D) {
            m_current = m_fromRect;
            m_done = 1;
            return 1;
        }
        // Half a sine wave: out to m_toRect at half time and back to m_fromRect at the end. Only
        // the position moves; the size stays that of m_fromRect.
        const double s = std::sin(M_PI * double(t) / double(D));
        m_current = m_fromRect;
        m_current.x = static_cast<int>(m_fromRect.x + (double(m_toRect.x) - m_fromRect.x) * s);
        m_current.y = static_cast<int>(m_fromRect.y + (double(m_toRect.y) - m_fromRect.y) * s);
        return 1;
    }
    // A duration of 0 gives t = 0 and D = 0, so it also lands here.
    if (t >= D) {
        m_current = m_toRect;
        m_done = 1;
        return 1;
    }
    uint64_t u;
    const uint64_t T = t, DD = D;
    if (m_curve == CURVE_THIRDS) {
        const uint64_t a = m_pthird;
        uint64_t f;
        if (T < a)
            f = T * T * m_pk1 / 2;
        else if (T > DD - a)
            f = 1000000 - std::min<uint64_t>(1000000, (DD - T) * (DD - T) * m_pk1 / 2);
        else
            f = (T - a) * m_pk + m_ph;
        // Progress goes from millionths to 1024ths, so that the mix can divide by a shift: 214200
        // becomes 219.
        u = f * 1024 / 1000000;
    } else if (m_curve == CURVE_EASE_OUT) {
        u = (1000000 - std::min<uint64_t>(1000000, (DD - T) * (DD - T) * m_pk1 / 2)) * 1024 / 1000000;
    } else {
        u = T * 1024 / DD;
    }
    if (u > 1024)
        u = 1024;
    const int64_t ui = static_cast<int64_t>(u);
    auto mix = [ui](int a, int b) { return static_cast<int>((int64_t(a) * (1024 - ui) + int64_t(b) * ui) >> 10); };
    m_current.x = mix(m_fromRect.x, m_toRect.x);
    m_current.y = mix(m_fromRect.y, m_toRect.y);
    m_current.dx = mix(m_fromRect.dx, m_toRect.dx);
    m_current.dy = mix(m_fromRect.dy, m_toRect.dy);
    if (m_current != prev) {
        m_changed = 1;
        return 1;
    }
    return 0;
}

SurfTimer::SurfTimer(CSurf* s, int p, int r) : surf(s), period(p < 0 ? 0 : p), repeat(r) {}

int SurfTimer::Step(UiTime now)
{
    if (!surf)
        return period;
    // The first call only starts the clock, so the period counts from there and not from
    // construction.
    if (!started) {
        start = UiNow();
        started = 1;
        return period;
    }
    const uint32_t elapsed = UiMs(now) - UiMs(start);
    if (elapsed < static_cast<uint32_t>(period))
        return static_cast<int>(static_cast<uint32_t>(period) - elapsed);
    // The record must outlive this call, as its fields are used afterwards.
    if (surf)
        surf->OnTimer();
    // The next period starts after the callback returns, so missed firings are not made up. A
    // timer that does not repeat is only marked; Step itself does not check done.
    if (repeat)
        start = UiNow();
    else
        done = 1;
    return period;
}
