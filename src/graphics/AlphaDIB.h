// The 32-bit bitmap whose alpha byte matters: transparent images are decoded or drawn into
// it, premultiplied once and then uploaded as premultiplied textures.
#pragma once

#include <cstdint>

#include "graphics/KTDibDC.h"

// Alpha flags of a CAlphaDIB.
enum : int {
    kAlphaPremultiplied = 2,  // R, G, B already multiplied by A; set by Premultiply
};

class CAlphaDIB : public CKTDibDC {
public:
    // A bitmap at (x, y). With kAlphaPremultiplied, or when the pitch exceeds the width,
    // the buffer starts transparent; otherwise the caller fills every pixel.
    CAlphaDIB(int width, int height, int x = 0, int y = 0, int ignored = 0, int flags = 0);
    ~CAlphaDIB() override;

    void FillRect(uint32_t colour, const CKTRect& r) override;
    void FillRect(uint32_t colour, int x, int y, int width, int height) override;
    void OnDrawn() override;
    void OnHook2() override;

    // Copies, each a new CAlphaDIB owned by the caller.
    CKTDibDC* ScaleTo(int w, int h, uint32_t ignored = 0) override;      // nearest neighbour, flags 0
    CKTDibDC* Resize(int w, int h, uint32_t ignored = 0) override;       // bilinear or box, flags kept
    CKTDibDC* Clone(int64_t ignored = -1) override;                     // flags kept
    CKTDibDC* CreateMirrored(int flipX, int flipY) override;            // flags kept
    CKTDibDC* Downscale(int n) override;                                 // n x n average, flags 0
    CAlphaDIB* GetAlphaDIB() override { return this; }

    // Anti-aliased line step: the line colour over the pixel with alpha.
    void BlendPixel(uint32_t rb, uint32_t g, uint32_t* pixel, int distance) override;
    // Every byte, alpha included: (p * (255 - alpha) + (c * alpha with its low byte cleared)) >> 8.
    void FillRectAlpha(const CKTRect& r, uint32_t colour, int alpha) override;

    // Bevel bands: the plain bitmap's with draw flag 0x200, else an alpha mask of white.
    void BevelRoundEnd(int firstRow, int n, int r, int levelA, int levelB, int inset, int bottom, int smoothLeft,
                       int smoothRight) override;
    void BevelRoundEndInner(int firstRow, int rowOffset, int inset, int innerRadius, int r, int levelA,
                            int levelB) override;
    void BevelBand(int firstRow, int n, int levelA, int levelB, int inset) override;

    virtual void AddColour(int a, int b, int c, int ignored1, int ignored2);

    // Multiplies R, G, B by A ((c * A) >> 8) once; later calls change nothing. Returns 1.
    int Premultiply();
    int GetAlphaFlags() const { return m_alphaFlags; }
    // For decoders that premultiply row by row as they go.
    void SetAlphaFlags(int flags) { m_alphaFlags = flags; }
    static void PremultiplyPixels(uint32_t* pixels, int count);

    // The soft rounded border of rings with rising alpha, on any bitmap.
    static void DrawGradientBorder(CKTDibDC* target, int rings, int radius, uint32_t colourA, uint32_t colourB,
                                   int cornerMask, int alphaA, int alphaB, int fillFirst);

    void ScaleAlpha(int percent);
    void ClearCorners(int n);

private:
    static CAlphaDIB* FromPlain(CKTDibDC* plain, int flags);
    uint32_t* PixelRow(int y) const { return GetBits() + int64_t(y) * GetRowPitch(); }
    void MaskPixel(int row, int x, int level);
    void MaskRun(int row, int x0, int x1, int level);

    int32_t m_alphaFlags;
};
