// The abstract drawing surface of the raster layer. All coordinates are integer pixels
// with y growing downwards:
//   caller coordinates: what the drawing operations receive;
//   device coordinates = caller + origin (for a bitmap: the pixel buffer);
//   screen coordinates = device + the bitmap's screen position.
// Colours are r | g << 8 | b << 16, alpha in the top byte where it matters.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/KTList.h"
#include "foundation/KTRect.h"

class CKTDibDC;
class CEdgeList;
class CGradient2D;
class CKTString;

// Up to 256 glyph rectangles of a glyph bitmap.
struct GlyphRun {
    enum { kMaxGlyphs = 256 };
    int32_t x[kMaxGlyphs];
    int32_t y[kMaxGlyphs];
    int32_t width[kMaxGlyphs];
    int32_t height[kMaxGlyphs];
    int32_t count = 0;
};

class CKTDC {
public:
    CKTDC();
    CKTDC(const CKTDC&) = delete;
    CKTDC& operator=(const CKTDC&) = delete;

    virtual int64_t GetOrigin() const;
    virtual int64_t GetScreenOrigin() const;
    virtual void SetOrigin(int x, int y);
    virtual CKTDibDC* GetDibDC() const;
    virtual void FillRect(uint32_t colour, const CKTRect& r);
    virtual void FillRect(uint32_t colour, int x, int y, int width, int height);
    virtual void FillRoundRect(uint32_t colour, int x, int y, int width, int height, int radius, int style);
    virtual void SetMode(int mode);
    virtual void DrawLine(uint32_t colour, int x1, int y1, int x2, int y2, int width);
    virtual void FillGradient(const CGradient2D& gradient, int x, int y, int gx, int gy, int width, int height,
                              int opacity);
    virtual void DrawGlyphRun(const CKTDibDC* glyphs, int x, int y, const GlyphRun& run);
    virtual void BlitDC(const CKTDibDC* source, int x, int y);
    virtual void BlitSpans(const CKTDibDC* source, int x, int y, int sx, int sy, const CEdgeList& spans);
    virtual void Blit(int x, int y, const CKTDC* source, int sx, int sy, int width, int height, int flags);
    virtual int IntersectsClip(CKTRect& r);
    virtual void PushClip(const CKTRect* r);
    virtual void PopClip();
    virtual void OnClipChanged(const CKTRect* top);

    // Non-virtual operations.
    void SetDrawFlags(uint32_t flags);
    uint32_t GetDrawFlags() const { return m_drawFlags; }
    int GetMode() const { return m_mode; }
    int GetTextValue() const { return m_textValue; }
    int GetOriginX() const { return m_originX; }
    int GetOriginY() const { return m_originY; }

    void DrawRect(uint32_t colour, int x, int y, int width, int height);
    void DrawRect(uint32_t colour, const CKTRect& r);
    void DrawFrame3D(const CKTRect& r, int thickness, uint32_t colour, int raised);
    void DrawBevelFrame(uint32_t fill, uint32_t frame, int raised, int x1, int y1, int x2, int y2,
                        double intensity, int thickness);
    void DrawBevelFrame(uint32_t fill, uint32_t frame, int raised, int x1, int y1, int x2, int y2, int thickness);
    void DrawBevelFrame(uint32_t fill, uint32_t frame, int raised, const CKTRect& r, int thickness);
    void DrawPolyline(uint32_t colour, const int* xs, const int* ys, int count);
    void DrawPolyline(uint32_t colour, const int64_t* points, int count);

    void PushClip(int x, int y, int width, int height);
    void PushClipCorners(int x1, int y1, int x2, int y2);
    int GetClipDepth() const { return m_clipStack.GetCount(); }

    // The clip rectangle (screen coordinates), or none.
    void SetClipRect(const CKTRect* r);
    const CKTRect* GetClipRectangle() const { return m_clipRect; }

    void CopyTo(CKTDC* destination, int x, int y, int dx, int dy, int width, int height);
    CKTRect ClipToStack(const CKTRect& r) const;

    void PushOrigin(int x, int y);
    void PopOrigin();

protected:
    // No destructor in the virtual table: a device context is destroyed through its
    // concrete class only.
    ~CKTDC();

    // The clip of the clip stack in caller coordinates; false when the stack gives none.
    bool StackClip(CKTRect& out) const;

    int32_t m_mode = 0;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    int32_t m_textValue = 0;
    CKTObList m_clipStack;           // heap CKTRect*, device coordinates, newest at the head
    CDXYRect* m_clipRect = nullptr;  // screen coordinates, owned
    uint32_t m_drawFlags = 0;
    std::vector<std::pair<int, int>> m_originStack;
};

// Per-channel (A * (100 - p) + B * p) / 100 for red, green, blue; alpha 0.
uint32_t MixColors(uint32_t a, uint32_t b, int percent);
uint32_t ScaleColour(uint32_t colour, int percent);
uint32_t AddColours(uint32_t a, uint32_t b);
uint32_t ScaleColourF(uint32_t colour, double factor);
uint32_t LerpColourF(uint32_t a, uint32_t b, double t);

// Inclusive-edge overlap of two rectangles; dx or dy below 1 when they do not meet.
CKTRect IntersectRects(const CKTRect& a, const CKTRect& b);
inline bool RectIsEmpty(const CKTRect& r) { return r.dx < 1 || r.dy < 1; }
