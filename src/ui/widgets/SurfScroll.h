// The scrolling container (types 5, 30 and 37): a window onto a larger content area made of its
// children, with two scroll bars, sticky section headers, automatic stacking of its rows, a
// carousel look (30), insets above and below (37), position reports with an acknowledgement,
// and the gestures and motions that scroll it (drag, fling, paging, carousel snap, bar taps,
// thumb drags and the controller's page, edge and jog orders).
#pragma once

#include "ui/Surf.h"

#include <cstdint>
#include <memory>

class CDIBDC32;
class CScrollBarVBO;

enum {
    kSurfScroll = 5,
    kSurfScrollCarousel = 30,
    kSurfScrollInset = 37,
};

// Animation keys of the container.
enum {
    ANIM_SCROLL_X0 = 2,
    ANIM_SCROLL_X1 = 3,
    ANIM_SCROLL_Y0 = 4,
    ANIM_SCROLL_Y1 = 5,
    ANIM_SCROLL_BAR_MAX = 8,
    ANIM_SCROLL_BAR_ALPHA = 19,
    ANIM_SCROLL_FADE_A0 = 35,
    ANIM_SCROLL_FADE_B0 = 36,
    ANIM_SCROLL_FADE_A1 = 37,
    ANIM_SCROLL_FADE_B1 = 38,
};

// Style bits the container reads.
enum : uint32_t {
    SCROLL_STYLE_VBAR = 0x10000,
    SCROLL_STYLE_HBAR = 0x20000,
    SCROLL_STYLE_REPORT_ONLY = 0x200000,
    SCROLL_STYLE_FOLLOW_Y = 0x400000,
    SCROLL_STYLE_FOLLOW_PROPORTIONAL = 0x800000,
    SCROLL_STYLE_STACK = 0x1000000,
    SCROLL_STYLE_NO_BAR_TAPS = 0x2000000,
    SCROLL_STYLE_PAGING = 0x4000000,
};

// State bits: its own timer runs; the children were offered the press; the gesture moved (or
// stopped a running scroll); on a child, drawn transformed by the carousel (not pressable).
enum : uint32_t {
    SCROLL_TIMER = 0x40000,
    SCROLL_CHILDREN_OFFERED = 0x10000000,
    SCROLL_MOVED = 0x20000000,
    SCROLL_TRANSFORMED_CHILD = 0x40000000,
};

// Set- and class-property codes.
enum : int {
    SCROLL_PROP_ACK = 0x100000,
    SCROLL_PROP_HEADER = 0x1000000,
    SCROLL_PROP_X0 = 0x2000000,
    SCROLL_PROP_Y0 = 0x3000000,
    SCROLL_PROP_X1 = 0x4000000,
    SCROLL_PROP_Y1 = 0x5000000,
    SCROLL_CLASS_CLAMP_X0 = 0x6000000,
    SCROLL_CLASS_CLAMP_Y0 = 0x7000000,
    SCROLL_CLASS_CLAMP_X1 = 0x8000000,
    SCROLL_CLASS_CLAMP_Y1 = 0x9000000,
    SCROLL_CLASS_CONTENT0 = 0xa000000,
    SCROLL_CLASS_CONTENT1 = 0xb000000,
    SCROLL_PROP_BAR_MAX = 0xc000000,
    SCROLL_PROP_CAROUSEL0 = 0xd000000,
    SCROLL_PROP_CAROUSEL1 = 0xe000000,
    SCROLL_PROP_LOCK = 0xf000000,
    SCROLL_CLASS_LINK = 0x10000000,
    SCROLL_PROP_EDGE_FADE = 0x40000000,
};

enum {
    kScrollRingSize = 32,
    kScrollLinks = 4,
    kScrollBarRest = 64,
    kScrollBarShownAlpha = 255,
    kScrollDeferMs = 100,
    kScrollFadeDelayMs = 500,
    kScrollBarFadeMs = 250,
    kScrollSnapMs = 250,
    kScrollFlingMax = 7500,
    kScrollFlingDecel = 600,
    kScrollJogDecel = 7500,
    kScrollSampleMs = 6,
    kScrollSampleAgeMs = 100,
    kScrollMoveThreshold = 10,
    kScrollFixedThreshold = 100,
    kScrollEnsureMs = 250,
};

// Drag states.
enum {
    SCROLL_IDLE = 0,
    SCROLL_DEFERRED = 1,
    SCROLL_PRESSED = 2,
    SCROLL_DRAGGING = 3,
    SCROLL_THUMB_V = 4,
    SCROLL_THUMB_H = 5,
};

struct ScrollBarSpec {
    int imageId = 0;
    int thickness = 0;
    int edgeMargin = 0, startMargin = 0, endMargin = 0;
    int sliceA = 0, sliceB = 0;
    int reportThreshold = 0;
    int enabled = 0;
    int thumbLength = 0;
    CDIBDC32* image = nullptr;
    int heldId = 0;
    std::unique_ptr<CScrollBarVBO> mesh;
    CKTRect track;
    int thumbPos = 0;
    int rebuild = 0;
};

struct CarouselSpec {
    int halfWidth = 0, ramp = 0, shift = 0, rotation = 0, alpha = 0, scale = 0;
};

struct EdgeFadeSpec {
    int sizeA = 0, sizeB = 0;
    uint8_t colour[4] = {0, 0, 0, 0};
};

struct ScrollSample {
    int vx = 0, vy = 0;
    UiTime t{0, 0};
};

class CSurfScroll : public CSurf {
public:
    CSurfScroll(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type);
    ~CSurfScroll() override;

    int MapXToWindow(int layout, int x, int flag) override;
    int MapYToWindow(int layout, int y, int flag) override;
    int SetRect(int layout, const CKTRect& rect, int noInvalidate) override;
    CKTRect GetVisibleRect(int layout, const CKTRect& rect) override;
    int Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int HitTest(int layout, SurfPoint p, ClipStack& clip) override;
    int OnPointerMove(int layout, SurfPoint p, int flags) override;
    int OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags) override;
    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;
    int OnPinchStart(int layout, SurfPoint p1, SurfPoint p2, int flags, ClipStack& clip) override;
    int OnPointerUp(int layout, SurfPoint p, int flags) override;
    // A record cut short keeps zeros for what is missing (the reader's error stays set).
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void SetClassProperty(int code, int a, int b, int timeMs) override;
    int EnsureVisible(CSurf* descendant) override;
    void SetScrollFraction(int layout, int position, int minimum, int maximum) override;
    // A replaced or deleted thumb image is looked up again.
    void ReleaseImages(const std::vector<int>& ids) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    CSurfAnimation* OnAnimationEnd(CSurfAnimation* a) override;
    void OnAnimationsDone() override;
    void OnTimer() override;
    void ScrollPage(int layout, int direction) override;
    void SlideToEdge(int layout, int edge, int rowHeight, const CKTRect& rect) override;

    // Bars.
    void ReadScrollBar(CKTMSGReader* msg, ScrollBarSpec& bar);
    void LayoutScrollBar(int layout, ScrollBarSpec& bar, int vertical);
    void FadeScrollBars(int alpha);
    void UpdateThumb(int layout, int vertical);
    // Sticky header, reports, content.
    void UpdateHeader(int layout);
    void ReportPosition(int layout);
    void SetContentSize(int layout, SurfSize size);
    // Whether the content is larger than the container on an axis (0 x, 1 y) or on either.
    bool Larger(int layout, int axis) const;
    bool Scrollable(int layout) const { return Larger(layout, 0) || Larger(layout, 1); }
    static int KeyX(int layout) { return (layout & 1) ? ANIM_SCROLL_X1 : ANIM_SCROLL_X0; }
    static int KeyY(int layout) { return (layout & 1) ? ANIM_SCROLL_Y1 : ANIM_SCROLL_Y0; }
    SurfPoint GetReleaseVelocity();

    int m_scrollType;
    SurfPoint m_reportBias;
    int m_offsetX[2] = {0, 0}, m_offsetY[2] = {0, 0};
    int m_targetX[2] = {0, 0}, m_targetY[2] = {0, 0};
    int m_contentDx[2] = {0, 0}, m_contentDy[2] = {0, 0};
    int m_insetTop = 0, m_insetBottom = 0;
    int m_drag = SCROLL_IDLE;
    SurfPoint m_press, m_lastSample;
    SurfPoint m_offsetAtPress;
    ScrollSample m_ring[kScrollRingSize];
    int m_ringCount = 0, m_ringNext = 0;
    UiTime m_lastSampleTime{0, 0};
    ScrollBarSpec m_vbar, m_hbar;
    int m_barMax = 255, m_barAlpha = kScrollBarRest, m_barTarget = kScrollBarRest;
    SurfPoint m_lastReported;
    int m_reportArmed = 1;
    int m_headerId = 0;
    CarouselSpec m_carousel[2];
    int m_lockMode = 0;
    // Linked surfaces are kept by id and looked up where used: a removed one is skipped.
    int m_linkIds[kScrollLinks] = {0, 0, 0, 0};
    EdgeFadeSpec m_edgeFade[2];
    int m_lastLayout = -1;

private:
    void StartOffset(int key, int from, int to, uint32_t duration, int curve, int flags);
    void SetOffsetNow(int layout, int vertical, int value);
    void UpdateLinked(int layout);
    CSurf* Header();
    int HeaderTop(int layout);
    void DrawScrollBar(ScrollBarSpec& bar, int vertical, int alpha, const float* matrix, const SurfDrawContext& dc);
    void DrawCarousel(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc, int offX);
    void DrawSticky(int layout, int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc);
    void LayoutChildren(int layout);
    void ClampAxis(int layout, int vertical, int a, int b, int timeMs);
    // Gestures.
    bool Accepts(int layout, SurfPoint p) const;
    int HitScrollBar(int layout, SurfPoint p, int vertical);
    void BuildPressClip(int layout, ClipStack& clip);
    SurfPoint ToChild(SurfPoint p, CSurf* c, int layout, bool sticky) const;
    int PressHeader(int layout, SurfPoint p, int* remembered);
    bool TapAt(int layout, SurfPoint p, int flags);
    void SnapToPage(int layout, int vertical, int velocity);
    void CarouselSnap(int layout);
    CSurf* NearestToCentre(int layout);
    void AddSample(SurfPoint p, UiTime now);
    void CancelTimers();
    // The end of a gesture: the position report and the bar fade.
    void EndGesture();

    // A row took the deferred press: its release ends the gesture.
    bool m_rowHolds = false;
};
