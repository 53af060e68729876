// Shade maps of the controller's shape primitives and their rendering.
//
// A shade-map pixel (the 32-bit word as four bytes):
//   byte 0  coverage: 0 outside, 1..15 sixteenths inside (edge), 16 and above inside;
//   byte 1  not read by rendering;
//   byte 2  light selector and strength: 0 shaded, otherwise lit with that strength;
//   byte 3  intensity: 0 plain ramp colour, otherwise the amount of light or shade.
// A shadow map is read as grey level (byte 2) and alpha (byte 3).
// A map renders at any height: the top and bottom rows keep their form, the middle row
// stretches (or the middle is squeezed out).
#pragma once

#include <cstdint>

#include "foundation/RectList.h"
#include "graphics/KTDibDC.h"

class CAlphaDIB;
struct ColorRamp;

// Style bits of a shade map.
enum : int {
    kShadePieces = 0x1000,     // rendered piece by piece (pieces and fill-rectangle lists)
    kShadePiecesDone = 0x2000,  // the pieces of the dithered render were computed
    kShadeSubMap = 0x4000,     // a view of another map
};

// Render flags.
enum : int {
    kShadeBlendEdges = 0x2,  // edge pixels blend over what the target holds
    kShadeFlat = 0x10,       // the primitive renders flat (opaque black)
};

class CShadeDIB : public CKTDibDC {
public:
    // A cleared map of width x height.
    CShadeDIB(int width, int height, int style);
    // A view of part of a parent map (pixels shared, not cleared); style gains kShadeSubMap.
    CShadeDIB(CShadeDIB* parent, int x, int y, int width, int height, int style, int* dxOut = nullptr,
              int* dyOut = nullptr);
    ~CShadeDIB() override;

    // The visible height; 0 restores the full height.
    void SetHeight(int rows);
    int GetVisibleHeight() const { return m_height; }
    int GetFullHeight() const { return m_fullHeight; }
    int GetStyle() const { return m_style; }
    void SetStyle(int style) { m_style = style; }

    // Stored pixel for visible row y (the stretched row mapping).
    uint32_t* GetPixelAddress(int x, int y) const override;

    // Grey shadow copy: R = G = B = byte 2, alpha = byte 3; nothing blended.
    void CopyShadowTo(CKTDibDC* target, int x, int y, int srcX, int srcY, int width, int height) const;
    // Shaded render in a vertical ramp from colour from (top row of the target) to colour to.
    void Render(CKTDibDC* target, int x, int y, int ignored, uint32_t from, uint32_t to, int flags, int alpha,
                int ignored2 = 0) const;
    // The same render in one colour made opaque.
    void RenderFlat(CKTDibDC* target, int x, int y, int ignored, uint32_t colour, int flags, int alpha,
                    int ignored2 = 0) const;
    // Glossy highlight: a level ramp over the upper half with a rounded reflection band, and a
    // glow rising to the bottom edge. Levels are 0..255 brightness steps.
    void AddHighlight(CKTDibDC* target, int x, int y, int topLevel, int middleLevel, int bottomLevel,
                      int reflectionRows) const;

    CRectList& FillRects() { return m_fillRects; }
    CRectList& Pieces() { return m_pieces; }
    const CRectList& FillRects() const { return m_fillRects; }
    const CRectList& Pieces() const { return m_pieces; }

    // The two colours of the generators' vertical ramps.
    void SetColours(uint32_t colour0, uint32_t colour1);
    uint32_t GetColour0() const { return m_rb0 | m_g0; }
    uint32_t GetColour1() const { return m_rb1 | m_g1; }

private:
    // Cuts a map rectangle placed at (x, y) on the target to both; false when nothing remains.
    bool Clip(const CKTDibDC* target, int& x, int& y, int& width, int& height, int& srcX, int& srcY) const;
    void RenderPiece(CKTDibDC* target, int x, int y, int srcX, int srcY, int width, int height,
                     const ColorRamp& ramp, int flags, int alpha) const;
    void Reflect(CKTDibDC* target, int targetRow, int mapRow, int targetStart, int mapStart, int len, int level,
                 int j, int m) const;

    int32_t m_style = 0;
    int32_t m_fullHeight = 0;
    CRectList m_fillRects;
    CRectList m_pieces;
    uint32_t m_rb0 = 0, m_g0 = 0;
    uint32_t m_rb1 = 0, m_g1 = 0;
};

// A shape primitive: its shade map, optional shadow map and parameters.
struct ShapePrimitive {
    CShadeDIB* map = nullptr;
    CShadeDIB* shadow = nullptr;
    int width = 0;
    int defaultHeight = 0;
    int xOffset = 0;
    int yOffset = 0;
    int flags = 0;
    int highlight[4] = {0, 0, 0, 0};  // top level, middle level, bottom level, reflection rows
};

// Renders a primitive in the fixed order (shadow, shaded or flat fill, highlight) into a new
// premultiplied CAlphaDIB of width x height (height < 1: the default height). Null when the
// primitive has no map or no memory is left.
CAlphaDIB* RenderShapePrimitive(const ShapePrimitive& shape, uint32_t colourFrom, uint32_t colourTo, int alpha,
                                int height);
