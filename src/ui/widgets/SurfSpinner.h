// The scroll spinner (type 46): a vertical picker wheel. Its children are equally tall items
// laid out one below the other; the spinner moves the whole column so that the selected item
// sits centred, follows drags and flings, snaps to the nearest item at rest and reports the
// selection. The column wraps around endlessly unless the spinner stops at its ends.
#pragma once

#include "ui/Surf.h"

#include <cstdint>

// Style bits of the spinner.
enum : uint32_t {
    SPINNER_STOPS = 0x10000,            // first and last items are ends, the column does not wrap
    SPINNER_NO_FLING = 0x200000,        // a release neither coasts nor snaps
    SPINNER_MIRROR = 0x400000,          // y offset changes are mirrored into the other layout
    SPINNER_MIRROR_SCALED = 0x800000,   // ... proportionally
};

// Animation keys: x offset of layout 0 / 1, y offset of layout 0 / 1.
enum { ANIM_SPIN_X0 = 2, ANIM_SPIN_X1 = 3, ANIM_SPIN_Y0 = 4, ANIM_SPIN_Y1 = 5 };

enum {
    kSpinnerReportCode = 11,     // second field of the spinner's 20185
    kSpinnerMaxSpeed = 7500,     // pixels per second a fling coasts at most
    kSpinnerDeceleration = 600,  // pixels per second squared
    kSpinnerSelectMs = 250,      // selection and snap animations
    kSpinnerDragSlop = 10,       // pixels before a press becomes a drag
    kSpinnerSampleAgeMs = 100,   // velocity samples older than this do not count
    kSpinnerSamples = 32,
};

class CSurfScrollSpinner : public CSurf {
public:
    enum { kIdle = 0, kPressed = 2, kDragging = 3 };

    CSurfScrollSpinner(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

    int MapXToWindow(int layout, int x, int flag) override;
    int MapYToWindow(int layout, int y, int flag) override;
    CKTRect GetVisibleRect(int layout, const CKTRect& rect) override;
    int Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int HitTest(int layout, SurfPoint p, ClipStack& clip) override;
    int OnPointerMove(int layout, SurfPoint p, int flags) override;
    int OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags) override;
    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;
    int OnPinchStart(int layout, SurfPoint p1, SurfPoint p2, int flags, ClipStack& clip) override;
    int OnPointerUp(int layout, SurfPoint p, int flags) override;
    // Item height, selected index, one unused int; missing trailing values are taken as 0
    // (the message then ends).
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetScrollFraction(int layout, int position, int minimum, int maximum) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    CSurfAnimation* OnAnimationEnd(CSurfAnimation* a) override;
    void OnAnimationsDone() override;
    // The spinner sends no deferred press and no delayed zoom report.
    void OnTimer() override {}

    // index >= 0 selects that item (animated); a negative index snaps to the nearest one.
    void SelectItem(int index);
    void ReportSelection();
    // The mean velocity of the recent samples, which it consumes.
    SurfPoint GetReleaseVelocity();

    // n x item height: the column's height.
    int64_t ContentHeight() const;
    // The y offset at which item 0 is centred in a layout.
    int64_t Top(int layout) const;

    struct Sample {
        int vx = 0, vy = 0;
        UiTime t{0, 0};
    };

    int m_itemHeight = 0;
    SurfPoint m_offset[2];
    SurfPoint m_settled[2];
    int m_dragState = kIdle;
    SurfPoint m_press, m_last, m_pressOffset;
    Sample m_samples[kSpinnerSamples];
    int m_sampleCount = 0;
    int m_writeIndex = 0;
    UiTime m_lastSampleTime{0, 0};
    int m_selected = 0;

private:
    bool Wraps() const { return !(m_style & SPINNER_STOPS); }
    // A target moved by whole column heights to within half a column of the current offset.
    int64_t ShortWay(int64_t target, int64_t current) const;
    void AnimateY(int layout, int64_t target);
    void ReleaseToItems(int layout, SurfPoint p, bool cancel);
};
