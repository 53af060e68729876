// Vertex buffer objects: each owns one GL array buffer and knows how to fill it. A build
// compares its inputs with those of the last build and uploads only on a change; names are
// released through the deletion queue so that they die on the render thread after the frame.
//
// Layouts: textured 20 bytes (x, y, z, u, v floats); position 12 (x, y, z); coloured 16
// (x, y, z floats, r, g, b, a bytes); textured-coloured 36 (x, y, z, u, v, r, g, b, a floats).
#pragma once

#include <cstddef>

#include "foundation/KTRect.h"

class CGLDIB;

enum { kVtxTextured = 20, kVtxPosition = 12, kVtxColoured = 16, kVtxTexturedColoured = 36 };

// Shared upload step: a new name gets glBufferData, an existing one glBufferSubData.
void UploadVertexBuffer(int& buffer, const void* data, size_t bytes);

// A textured quad or strip.
class CVBO {
public:
    CVBO();
    // count textured vertices (x[i], y[i], 0, u[i], v[i]) in a fresh buffer, built at once.
    CVBO(const float* u, const float* v, const float* x, const float* y, int count);
    virtual ~CVBO();

    void SetRect(int x, int y, int w, int h, const CGLDIB* texture, int flip);
    void SetSize(int w, int h, float uScale, float vScale);
    // Sub-rectangle (sx, sy, w, h) of an atlas of aw x ah texels.
    void SetTextureRect(int x, int y, int w, int h, int sx, int sy, int aw, int ah);
    // A strip whose end caps keep their pixel width while the middle stretches.
    void SetThreeSlice(int x, int y, int w, int h, const CGLDIB* texture, int leftCap,
                       int rightCap);

    void AddRef() { ++m_refCount; }
    void Release();
    void OnGLContextLost() { m_buffer = -1; }

    int GetBuffer() const { return m_buffer; }
    int GetVertexCount() const { return m_vertexCount; }
    int GetDrawMode() const { return m_drawMode; }

    CVBO(const CVBO&) = delete;
    CVBO& operator=(const CVBO&) = delete;

protected:
    int m_buffer = -1;
    int m_x = 0, m_y = 0, m_w = 0, m_h = 0;
    int m_leftCap = 0, m_rightCap = 0;
    float m_uScale = 0.0f, m_vScale = 0.0f;
    int m_vertexCount = 0;
    int m_drawMode;
    int m_flip = 0;
    int m_srcX = 0, m_srcY = 0, m_atlasW = 1, m_atlasH = 1;
    int m_imageWidth = 0;
    int m_refCount = 0;
};

// A scroll bar: three-slice along x (horizontal) or y.
class CScrollBarVBO : public CVBO {
public:
    void Set(int w, int h, const CGLDIB* texture, int horizontal, int startCap, int endCap);

private:
    int m_startCap = 0, m_endCap = 0;
};

// A nine-slice frame of 22 vertices in one strip.
class CROIVBO {
public:
    virtual ~CROIVBO();
    void Set(const int size[2], const int imageSize[2], int borderX, int borderY);
    void OnGLContextLost() { m_buffer = -1; }
    int GetBuffer() const { return m_buffer; }
    int GetVertexCount() const { return 22; }

private:
    int m_buffer = -1;
    int m_w = 0, m_h = 0, m_iw = 0, m_ih = 0, m_bx = 0, m_by = 0;
};

// A solid rectangle in the position layout.
class CFillRectVBO {
public:
    virtual ~CFillRectVBO();
    int SetRect(const CKTRect& rect);
    void OnGLContextLost() { m_buffer = -1; }
    int GetBuffer() const { return m_buffer; }

private:
    int m_buffer = -1;
    CKTRect m_rect;
};

// A rectangle with a colour per corner (r | g<<8 | b<<16), opaque.
class CGradientVBO {
public:
    virtual ~CGradientVBO();
    void Set(const CKTRect& rect, int topLeft, int topRight, int bottomLeft, int bottomRight);
    void OnGLContextLost() { m_buffer = -1; }
    int GetBuffer() const { return m_buffer; }

private:
    int m_buffer = -1;
    CKTRect m_rect;
    int m_colours[4] = {0, 0, 0, 0};
};

// A textured rectangle with premultiplied per-corner colours; colour i goes to strip vertex i
// (top-left, bottom-left, top-right, bottom-right).
class CTextureColorVBO {
public:
    virtual ~CTextureColorVBO();
    void Set(const CKTRect& rect, int c0, int c1, int c2, int c3, int alpha, const CGLDIB* texture);
    void OnGLContextLost() { m_buffer = -1; }
    int GetBuffer() const { return m_buffer; }

private:
    int m_alpha = 0;
    int m_buffer = -1;
    CKTRect m_rect;
    int m_colours[4] = {0, 0, 0, 0};
    float m_uScale = 1.0f, m_vScale = 1.0f;
};

// Nine cells of a w x h rectangle over a 256 x 256 atlas, grey running from top to bottom.
class CCursorVBO {
public:
    virtual ~CCursorVBO();
    void Set(int w, int h, int c, int d, int topPercent, int bottomPercent);
    int GetBuffer() const { return m_buffer; }
    int GetVertexCount() const { return 54; }

private:
    int m_buffer = -1;
    int m_last[6] = {0, 0, 0, 0, 0, 0};
};

// Two triangles of a w x h rectangle, white, alpha from top percent to bottom percent.
class CAlphaVBO {
public:
    virtual ~CAlphaVBO();
    void Set(int w, int h, int topPercent, int bottomPercent);
    int GetBuffer() const { return m_buffer; }
    int GetVertexCount() const { return 6; }

private:
    int m_buffer = -1;
    int m_last[4] = {0, 0, 0, 0};
};
