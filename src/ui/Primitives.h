// Graphic primitives. CDIBPrimitive: a shaded shape of the graphic store (two NPF shade maps,
// rendered on request with two colours, an alpha and a height). CGraphicPrimitive and its
// subclasses: flat vector shapes read from a content message into a CGraphicEncoder list
// and drawn every frame from GL vertex buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/KTRect.h"

class CKTMSG;
class CKTMSGReader;
class CShadeDIB;
class CAlphaDIB;

class CDIBPrimitive {
public:
    CDIBPrimitive() = default;
    virtual ~CDIBPrimitive();

    // The data block: int32 shape length L1, shadow length L2, width, height, then the two
    // NPF images. 1 on success; 0 for a block that does not hold what it declares or a map
    // that does not decode.
    int Load(const uint8_t* data, int length);
    // Decoded bytes of the maps a data block declares, by their NPF headers (what Load would
    // allocate; 0 for a map absent or whose header Load refuses).
    static int64_t MapBytes(const uint8_t* data, int length);
    // The fields that follow the data block in the add message.
    void ReadRenderParams(CKTMSGReader* msg);
    // A new bitmap owned by the caller (premultiplied), or null; height < 1 means the
    // primitive's own height. Without a shape the render is fully transparent.
    CAlphaDIB* Render(uint32_t colourFrom, uint32_t colourTo, int alpha, int height);

    int m_width = 0;
    int m_height = 0;
    CShadeDIB* m_shape = nullptr;
    CShadeDIB* m_shadow = nullptr;
    int16_t m_xOffset = 0;
    int16_t m_yOffset = 0;
    uint16_t m_reserved = 0;
    int32_t m_renderFlags = 0;
    uint16_t m_highlight[4] = {0, 0, 0, 0};
    int m_id = 0;
    int m_flags = 0;
    int m_x = 0, m_y = 0;
    // What the graphic store charged for the maps, given back when the primitive goes.
    int64_t m_chargedBytes = 0;

    CDIBPrimitive(const CDIBPrimitive&) = delete;
    CDIBPrimitive& operator=(const CDIBPrimitive&) = delete;
};

// A new primitive loaded from its data block, or null.
CDIBPrimitive* LoadPrimitive(const uint8_t* data, int length);

// Vector primitives; coordinates are pixels of the owning surface, z = 0.
class CGraphicPrimitive {
public:
    virtual ~CGraphicPrimitive() = default;
    virtual void Draw(int alpha, const float* mvp) { (void)alpha, (void)mvp; }
    // Pixels it covers within clip (window pixels) when its surface lies at (x, y).
    virtual int64_t CoverWithin(const CKTRect& clip, int x, int y) const;
    // Draws its topmost items (the last ones) that cover at most room pixels within clip, and
    // returns what they cover; one that cannot be drawn in part draws nothing and returns 0.
    virtual int64_t DrawTopmost(int alpha, const float* mvp, const CKTRect& clip, int x, int y, int64_t room)
    {
        (void)alpha, (void)mvp, (void)clip, (void)x, (void)y, (void)room;
        return 0;
    }
    // The rectangles it fills, in its surface's pixels, as many times as each is filled.
    std::vector<CKTRect> m_cover;
    CGraphicPrimitive* m_next = nullptr;
};

class CFillRectPrimitive : public CGraphicPrimitive {
public:
    explicit CFillRectPrimitive(CKTMSGReader* msg);
    ~CFillRectPrimitive() override;
    void Draw(int alpha, const float* mvp) override;
    int64_t DrawTopmost(int alpha, const float* mvp, const CKTRect& clip, int x, int y, int64_t room) override;
    int m_colour = 0;
    int m_alpha = 0;
    int m_count = 0;
    int m_buffer = -1;
};

class CGradientPrimitive : public CGraphicPrimitive {
public:
    CGradientPrimitive(CKTMSGReader* msg, int type);
    ~CGradientPrimitive() override;
    void Draw(int alpha, const float* mvp) override;
    int m_type;
    int m_count = 0;
    int m_buffer = -1;
};

class CGradientPrimitiveFixDY : public CGraphicPrimitive {
public:
    CGradientPrimitiveFixDY(CKTMSGReader* msg, int type);
    ~CGradientPrimitiveFixDY() override;
    void Draw(int alpha, const float* mvp) override;
    int m_type;
    int m_count = 0;
    int m_outlineBuffer = -1;
    int m_fillBuffer = -1;
    int m_outlineColour = 0;
};

class CPLinePrimitive : public CGraphicPrimitive {
public:
    explicit CPLinePrimitive(CKTMSGReader* msg);
    ~CPLinePrimitive() override;
    void Draw(int alpha, const float* mvp) override;
    // A line 2 pixels wide: its segments' boxes, each counted by twice its sides within clip.
    int64_t CoverWithin(const CKTRect& clip, int x, int y) const override;
    int m_colour = 0;
    int m_count = 0;
    int m_buffer = -1;
};

class CGraphicEncoder {
public:
    // Counts larger than this (or than the message can hold) are refused.
    enum { kMaxItems = 65536 };

    CGraphicEncoder() = default;
    virtual ~CGraphicEncoder();
    // Replaces the list with one read from the message (GL context current). Reading stops
    // at the first malformed record.
    void ReadPrimitives(CKTMSGReader* msg);
    // Draws the list translated by the draw pass's origin.
    virtual void Draw(int alpha, const float* mvp, int originX, int originY);
    // What the list covers within clip (window pixels) when its surface lies at (x, y).
    int64_t CoverWithin(const CKTRect& clip, int x, int y) const;
    // Draws as Draw does, but only the topmost items that cover at most room pixels within
    // clip: the lowest are left out. Returns what was drawn, and how many primitives were
    // left out (wholly or in part) in leftOut.
    int64_t DrawWithin(int alpha, const float* mvp, int originX, int originY, const CKTRect& clip, int x, int y,
                       int64_t room, int* leftOut);
    void Clear();

    CGraphicPrimitive* GetHead() const { return m_head; }
    int GetCount() const;

    CGraphicEncoder(const CGraphicEncoder&) = delete;
    CGraphicEncoder& operator=(const CGraphicEncoder&) = delete;

private:
    CGraphicPrimitive* m_head = nullptr;
    float m_matrix[16] = {};
};

// The vertex positions of a fill rectangle (two triangles), exposed for the vector builders
// and their tests: 12 floats.
void FillRectTriangles(int x, int y, int w, int h, float out[12]);
uint32_t SwapRedBlue(uint32_t colour);
// Six 20-byte vertices (x, y, 0, u, v) of a textured rectangle as two triangles.
void WriteTexturedQuad(float left, float top, float right, float bottom, float uLeft, float vTop, float uRight,
                       float vBottom, float* out);
