// The scroll bar (type 14): a vertical bar attached by id to up to eight surfaces. It sizes a
// thumb from the first target's height against its parent (the viewport), pages the targets
// when the track is pressed, scrolls them while the thumb is dragged and reports with 20207.
#pragma once

#include "ui/Surf.h"

#include <memory>
#include <vector>

class CDIBDC32;
class CScrollBarVBO;

enum { ANIM_SCROLLBAR_PRESENCE = 11, ANIM_SCROLLBAR_THUMB = 12 };
enum { kScrollBarTargets = 8, kScrollBarShown = 16, kScrollBarAnimMs = 250 };

class CSurfScrollBar : public CSurf {
public:
    CSurfScrollBar(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
    ~CSurfScrollBar() override;

    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int HitTest(int layout, SurfPoint p, ClipStack& clip) override;
    int OnPointerMove(int layout, SurfPoint p, int flags) override;
    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;
    int OnPointerUp(int layout, SurfPoint p, int flags) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    // A replaced or deleted thumb image is looked up again at the next draw.
    void ReleaseImages(const std::vector<int>& ids) override;

    // Sizes and places the thumb from the first target; fades the bar in or out.
    void Recompute(int layout);
    // Pages every target by a viewport up (-1) or down (+1).
    void Page(int layout, int direction);
    // The targets still in the tree, in id order. Targets are kept by id: one removed from the
    // tree is simply not found.
    std::vector<CSurf*> Targets();

    int m_thumbLength[2] = {0, 0};
    CDIBDC32* m_image = nullptr;
    std::unique_ptr<CScrollBarVBO> m_quad;
    int m_imageId = 0;
    int m_cap = 0;
    int m_targetIds[kScrollBarTargets] = {};
    int m_targetIdCount = 0;
    int m_presence = 0;
    // Per layout, like the length: each layout's target has a position of its own.
    int m_thumbOffset[2] = {0, 0};
    int m_dragging = 0;
    SurfPoint m_dragPoint;
    int m_dragOffset = 0;

private:
    void Hide();
    void SendTargetPosition(CSurf* target, int x, int y);
};
