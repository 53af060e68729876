// The drawing surface (type 17): a sketch pad. Strokes drawn with the pointer appear at once
// as anti-aliased lines in one colour, kept in an 8-bit coverage mask that is drawn as a
// tinted alpha texture; at the end of a stroke its points go to the controller (20216).
#pragma once

#include "ui/Surf.h"
#include "ui/SurfaceBudget.h"

#include <cstdint>
#include <memory>
#include <vector>

class CVBO;

enum {
    // Largest side of a mask (and so of its texture): beyond, nothing is drawn.
    kMaxDrawMaskSide = 4096,
    // Points one stroke report holds (its payload then fills a message); later points of
    // the stroke are drawn, not reported.
    kMaxStrokePoints = 249995,
    kStrokeGrowth = 256,
};
enum { PROP_DRAW_CLEAR = 0x10000 };

// 8-bit coverage, rows from the top; each side rounded up to a multiple of 4.
class CAlphaMAP {
public:
    CAlphaMAP(int width, int height);
    virtual ~CAlphaMAP() = default;
    // Null (and a failed check) outside the map.
    uint8_t* PixelAt(int x, int y);
    void Clear();
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const uint8_t* Data() const { return m_pixels.data(); }

private:
    int m_width, m_height;
    std::vector<uint8_t> m_pixels;
};

class CSurfDraw : public CSurf {
public:
    CSurfDraw(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
    ~CSurfDraw() override;

    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int HitTest(int layout, SurfPoint p, ClipStack& clip) override;
    int OnPointerMove(int layout, SurfPoint p, int flags) override;
    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;
    int OnPointerUp(int layout, SurfPoint p, int flags) override;
    // A cancelled stroke is reported like a finished one.
    int OnPointerCancel(int layout, SurfPoint p) override;
    // Colour (three bytes) and margin (one byte).
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void ReleaseTextures() override;

    // Appends a point clamped to the layout's rectangle (while there is room for it).
    void AddPoint(int layout, SurfPoint p);
    // A 3-pixel anti-aliased line into the mask; nothing without a mask.
    void DrawLine(SurfPoint p0, SurfPoint p1);

    int m_colour = 0xFFFFFF;  // r | g << 8 | b << 16
    int m_margin = 3;
    std::unique_ptr<CAlphaMAP> m_mask;
    CBudgetCharge m_maskCharge;
    SurfSize m_maskFor;        // the layout size the mask was made for
    bool m_strokeDrawn = false;  // the stroke in progress goes into the mask
    std::vector<SurfPoint> m_points;
    SurfPoint m_lastPoint;
    int64_t m_strokeLength = 0;  // points of the stroke in progress, stored or not
    int m_texture = -1;
    CBudgetCharge m_textureCharge;
    bool m_textureRefused = false;  // past the budget for the mask of m_textureFor
    std::unique_ptr<CVBO> m_quad;
    SurfSize m_textureFor;  // mask size of the texture
    SurfSize m_quadFor;
    int m_maskChanged = 0;

private:
    void SendStroke(int layout);
    void DropTexture();
};
