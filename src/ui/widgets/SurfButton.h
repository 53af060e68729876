// The button (types 4, 26, 27, 48): graphic-store images for its normal, pressed and state
// looks, cross-faded with weights 0..32; reports presses with 20201, can repeat while held,
// be dragged along one axis (also as a volume slider) and slide to an edge of its parent.
// Bar buttons, toolbar buttons and keyboard keys derive from it.
#pragma once

#include "ui/Surf.h"

#include <memory>

class CDIBDC32;
class CVBO;

enum : uint32_t {
    BUTTON_SHOW_STATE = 0x2,
    BUTTON_DRAG_HIT = 0x1000,
    BUTTON_DRAG_HIT2 = 0x100000,
    BUTTON_NO_UP_IMAGE = 0x40000,
    BUTTON_TOGGLE = 0x80000,
    BUTTON_NO_HIGHLIGHT = 0x200000,
    BUTTON_REPEAT = 0x400000,
    BUTTON_REPORT_PRESS = 0x800000,
    BUTTON_REPORT_RELEASE = 0x1000000,
    BUTTON_DRAG_X = 0x2000000,
    BUTTON_DRAG_Y = 0x4000000,
    BUTTON_PRESS_PENDING = 0x8000000,
    BUTTON_NO_CLICK = 0x10000000,
    BUTTON_FOURTH_IMAGE = 0x20000000,
    BUTTON_VOLUME = 0x40000000,
    BUTTON_CLICK_ON_RELEASE = 0x80000000u,
};
// State bits: fetch the images, build a new quad at the next draw.
enum : uint32_t {
    BUTTON_FETCH = 0x800000,
    BUTTON_NEW_QUAD = 0x400000,
};
enum { ANIM_PRESS_LEVEL = 0, ANIM_STATE_LEVEL = 1, ANIM_OVERLAY_ALPHA = 31, ANIM_SLIDE = 6 };
// Codes of 20201.
enum { BUTTON_CODE_RELEASED = 0, BUTTON_CODE_PRESSED = 1, BUTTON_CODE_OUTSIDE = 2 };
enum { kButtonRepeatMs = 250, kButtonFadeMs = 250, kButtonLevelMax = 32 };

// Image slots, in the order of the property record.
enum { BUTTON_UP = 0, BUTTON_DOWN = 1, BUTTON_STATE = 2, BUTTON_FOURTH = 3 };

class CSurfButton : public CSurf {
public:
    CSurfButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type);
    ~CSurfButton() override;

    void SetStyle(uint32_t style) override;
    int SetRect(int layout, const CKTRect& rect, int noInvalidate) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int HitTest(int layout, SurfPoint p, ClipStack& clip) override;
    int OnPointerMove(int layout, SurfPoint p, int flags) override;
    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;
    int OnPointerUp(int layout, SurfPoint p, int flags) override;
    int OnPointerCancel(int layout, SurfPoint p) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void SetClassProperty(int code, int imageId, int alpha, int timeMs) override;
    void ReleaseTextures() override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    void OnTimer() override;
    // edge: 0 top, 1 bottom, 2 left, 3 right, -1 stop and report; timeMs for the whole free span.
    void SlideToEdge(int layout, int edge, int timeMs, const CKTRect& rect) override;

    virtual void FetchImages(int layout);
    // Its own images; the base's form, which drops images by id, stays reachable.
    using CSurf::ReleaseImages;
    virtual void ReleaseImages();
    // Images the store replaced or deleted are fetched again when this button holds them.
    void ReleaseImages(const std::vector<int>& ids) override;
    // A quad of the layout's size over the image's texture; null without a texture.
    virtual CVBO* BuildVertexBuffer(int layout, CDIBDC32* image);

    // The id of an image slot in a layout.
    int ImageId(int slot, int layout) const { return m_imageIds[slot * 2 + (layout & 1)]; }
    bool RepeatTimerArmed() const { return m_timerArmed; }

    // up L0, up L1, down L0, down L1, state L0, state L1, fourth L0, fourth L1
    int m_imageIds[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int m_overlayId = 0;
    int m_overlayAlpha = 0;
    CDIBDC32* m_overlay = nullptr;
    CDIBDC32* m_images[4] = {nullptr, nullptr, nullptr, nullptr};
    std::unique_ptr<CVBO> m_quad;
    int m_pressLevel = 0;
    int m_stateLevel = 0;
    int m_pressed = 0;
    SurfPoint m_dragStart;
    SurfPoint m_dragRef;
    int m_additiveMask = 0;
    int m_type48Value = 0;

protected:
    // The one repeating timer of the button: armed at most once, removed with every timer of
    // the button.
    void ArmTimer();
    void DisarmTimer();
    void SendButton(int code);
    // Draws one look at weight w of 32.
    void DrawImage(CDIBDC32* image, int alpha, int weight, int additive, ClipStack& clip, const float* matrix,
                   const SurfDrawContext& dc);
    // Moves the button along one drag axis; answers as OnPointerMove.
    int DragTo(int layout, SurfPoint p, bool horizontal);
    // The shared quad, rebuilt from this image when asked; false when it cannot be built.
    bool EnsureQuad(int layout, CDIBDC32* image);

    int m_lastLayout = -1;
    bool m_timerArmed = false;
};
