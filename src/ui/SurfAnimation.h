// Animations of surfs: an int, a rectangle or a colour running from a start value to a target
// over a duration along an integer curve; and the main window's timer records.
#pragma once

#include "foundation/KTRect.h"
#include "ui/UiClock.h"

#include <cstdint>

class CSurf;

enum {
    CURVE_THIRDS = 0,
    CURVE_EASE_OUT = 1,
    CURVE_LINEAR = 2,
    CURVE_DECEL = 3,
    CURVE_FOLLOW = 4,
};

// Animation keys the base applies.
enum {
    ANIM_RECT = 6,
    ANIM_ALPHA = 7,
    ANIM_VIEW = 9,
    ANIM_ROT_X = 20,
    ANIM_ROT_Y = 21,
    ANIM_ROT_Z = 22,
    ANIM_JOG_LEFT = 23,
    ANIM_JOG_RIGHT = 24,
    ANIM_LAYOUT0 = 25,
    ANIM_LAYOUT1 = 26,
    ANIM_BOUNCE = 30,
    ANIM_DIM = 34,
};

class CSurfAnimation {
public:
    CSurfAnimation(int layout, int key, int from, int to, uint32_t duration, uint32_t delay, int curve);
    virtual ~CSurfAnimation() = default;

    virtual CKTRect GetRect() const { return CKTRect(); }
    virtual int GetColor() const { return 0; }
    virtual int Retarget(int to, uint32_t duration);
    virtual int RetargetRect(const CKTRect& r) { (void)r; return 0; }
    // 1 when the value changed.
    virtual int Step(UiTime now);
    int GetVelocity(UiTime now) const;
    void SetStart(UiTime t);
    uint32_t GetElapsed(UiTime now) const;

    int m_flags = 1;
    int m_tag = 0;
    int m_key;
    int m_value;
    int m_from, m_to;
    uint32_t m_duration;
    uint32_t m_delay;
    int m_done = 0;
    int m_changed = 0;
    CSurfAnimation* m_next = nullptr;
    uint32_t m_hold = 0;
    int m_curve;
    uint32_t m_k1 = 0, m_k2 = 0, m_third = 0, m_k3333 = 3333;
    UiTime m_start;
    int m_layout;
    int m_background = 0;

    CSurfAnimation(const CSurfAnimation&) = delete;
    CSurfAnimation& operator=(const CSurfAnimation&) = delete;

protected:
    // t of the shared rule: delay and hold applied, clamped to the duration.
    uint32_t CurveTime(UiTime now) const;
    void ComputeConstants();
};

class CSurfDecelAnimation : public CSurfAnimation {
public:
    CSurfDecelAnimation(int layout, int key, int from, int velocity, int deceleration, int minimum, int maximum);
    int Retarget(int to, uint32_t duration) override { (void)to, (void)duration; return 0; }
    int Step(UiTime now) override;
    int m_velocity, m_deceleration, m_minimum, m_maximum;
};

class CSurfJogAnimation : public CSurfAnimation {
public:
    CSurfJogAnimation(int layout, int key, int from, int to, int speed, int threshold);
    int Step(UiTime now) override;
    int m_speed, m_threshold;
};

class CSurfAnimationColor : public CSurfAnimation {
public:
    CSurfAnimationColor(int key, int colourA, int colourB, uint32_t duration, int tag);
    int GetColor() const override;
    int m_colourA, m_colourB;
};

class CSurfAnimationPosition : public CSurfAnimation {
public:
    CSurfAnimationPosition(int layout, int key, int flags, const CKTRect& from, const CKTRect& to,
                           uint32_t duration, uint32_t delay, int curve, int background);
    CKTRect GetRect() const override { return m_current; }
    int RetargetRect(const CKTRect& r) override;
    int Step(UiTime now) override;
    CKTRect m_fromRect, m_toRect, m_current;
    uint32_t m_pk = 0, m_pk1 = 0, m_pthird = 0, m_ph = 0;

private:
    void ComputePositionConstants();
};

// One record of the main window's timer list.
struct SurfTimer {
    SurfTimer(CSurf* surf, int period, int repeat);
    // Milliseconds until the next firing.
    int Step(UiTime now);
    CSurf* surf;
    int period;
    int repeat;
    UiTime start{0, 0};
    int done = 0;
    int started = 0;
    SurfTimer* next = nullptr;
};
