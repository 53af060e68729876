// Plain shape surfaces drawn from a few coloured vertices: the four-corner gradient box
// (type 22) and the graded frame (type 20).
#pragma once

#include "ui/Surf.h"

#include <cstdint>
#include <vector>

// One vertex of the coloured-vertex shader: position in surface pixels, then r, g, b, a.
struct BoxVertex {
    float x, y, z;
    uint8_t r, g, b, a;
};
static_assert(sizeof(BoxVertex) == 16, "the shader reads 16-byte vertices");

// A static GL buffer of coloured vertices; the name goes through the deletion queue.
class CBoxVertexBuffer {
public:
    CBoxVertexBuffer() = default;
    ~CBoxVertexBuffer() { Release(); }
    CBoxVertexBuffer(const CBoxVertexBuffer&) = delete;
    CBoxVertexBuffer& operator=(const CBoxVertexBuffer&) = delete;

    void Upload(const std::vector<BoxVertex>& v);
    void Release();
    int Name() const { return m_name; }
    bool Empty() const { return m_name == -1; }

private:
    int m_name = -1;
};

// Style bits of the colour box.
enum : uint32_t {
    COLORBOX_MIRROR = 0x10000,
    COLORBOX_ADDITIVE = 0x40000,
};

class CSurfColorBox : public CSurf {
public:
    CSurfColorBox(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void ReleaseTextures() override;

    // Two triangles over the layout's rectangle, corners in the order below.
    std::vector<BoxVertex> BuildVertices(int layout) const;

    // Top-left, top-right, bottom-left, bottom-right.
    int m_colour[4] = {0, 0, 0, 0};
    int m_cornerAlpha[4] = {0, 0, 0, 0};
    CBoxVertexBuffer m_buffer;
    int m_lastLayout = LAYOUT_ANY;
};

class CSurfBorderBox : public CSurf {
public:
    // Indexes of the colour and alpha arrays.
    enum { kOuterTop, kOuterBottom, kInnerTop, kInnerBottom, kFillTop, kFillBottom, kColours };
    // Nine cells of two triangles.
    enum { kVertexCount = 54 };

    CSurfBorderBox(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void ReleaseTextures() override;

    // The border width the layout's size allows.
    int BorderFor(int layout) const;
    std::vector<BoxVertex> BuildVertices(int layout) const;

    int m_colour[kColours] = {};
    int m_colourAlpha[kColours] = {};
    int m_border = 0;
    CBoxVertexBuffer m_buffer;
    int m_lastLayout = LAYOUT_ANY;
};
