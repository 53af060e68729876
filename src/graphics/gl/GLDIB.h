// GL textures made from bitmaps and pixel buffers, and the plain pixel buffer in which video
// decoders hand over RGB or grey frames. Made, updated and destroyed on the render thread.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>

#include "graphics/gl/VBO.h"

class CKTDibDC;
class CRGBBuf;

// Creation flags and the bits the texture adds to them.
enum {
    GLDIB_PREMULTIPLIED = 0x01,  // texture holds premultiplied alpha (set for alpha bitmaps)
    GLDIB_NEAREST = 0x02,        // nearest-neighbour filtering
    GLDIB_RGB = 0x20,            // uploaded as RGB, the alpha byte dropped
    GLDIB_NOT_OWNED = 0x80,      // the texture name is never deleted by this object
};

class CGLDIB {
public:
    // A texture from a bitmap: as wide as the bitmap's row pitch, u scale = width / pitch.
    CGLDIB(CKTDibDC* bitmap, int flags);
    // Wraps an existing texture (the font servers' text textures); sizes are (width, height).
    CGLDIB(GLuint texture, const int size[2], const int textureSize[2]);
    // Wraps an existing texture with given scales and a 0 x 0 texture size.
    CGLDIB(GLuint texture, int width, int height, float uScale, float vScale);
    // A texture from a pixel buffer (GL_LUMINANCE for 1 byte per pixel, else GL_RGB).
    CGLDIB(const CRGBBuf* buffer, int flags);
    virtual ~CGLDIB();
    virtual const uint8_t* GetPixels() const { return nullptr; }

    void AddRef() { ++m_refCount; }
    // Drops one reference; the last one deletes the object.
    void Release();
    // The context is gone: forget the name so that nothing stale is deleted.
    void OnGLContextLost();

    void UpdateFromDIB(CKTDibDC* bitmap);
    void UpdateFromRGBBuf(const CRGBBuf* buffer);

    int GetFlags() const { return m_flags; }
    void SetFlags(int flags) { m_flags = flags; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetTextureWidth() const { return m_texWidth; }
    int GetTextureHeight() const { return m_texHeight; }
    GLuint GetTexture() const { return m_texture; }
    float GetUScale() const { return m_uScale; }
    float GetVScale() const { return m_vScale; }
    int GetTextAnchor() const { return m_textAnchor; }
    void SetTextAnchor(int anchor) { m_textAnchor = anchor; }
    int GetRefCount() const { return m_refCount; }
    CVBO& Quad() { return m_quad; }

    CGLDIB(const CGLDIB&) = delete;
    CGLDIB& operator=(const CGLDIB&) = delete;

protected:
    CGLDIB() = default;

    int m_flags = 0;
    int m_width = 0, m_height = 0;
    int m_texWidth = 0, m_texHeight = 0;
    GLuint m_texture = GLuint(-1);
    CVBO m_quad;
    int m_refCount = 1;
    float m_uScale = 1.0f, m_vScale = 1.0f;
    int m_textAnchor = 0;
};

// Keeps its pixels in memory instead of a texture.
class CGLDIBMem : public CGLDIB {
public:
    // Takes ownership of pixels (allocated with new[]).
    CGLDIBMem(const int size[2], const int textureSize[2], uint8_t* pixels);
    ~CGLDIBMem() override;
    const uint8_t* GetPixels() const override { return m_pixels; }

private:
    uint8_t* m_pixels;
};

// Pixels of 1 (grey), 3 (RGB) or 4 bytes, rows of stride pixels (width rounded up to 4),
// with four spare rows after the image.
class CRGBBuf {
public:
    enum Fill { kCleared, kImageUncleared };
    // kImageUncleared: only the columns past the width and the spare rows are cleared, for a
    // writer that fills every pixel of the image itself.
    CRGBBuf(int width, int height, int bytesPerPixel, Fill fill = kCleared);
    virtual ~CRGBBuf();

    uint8_t* GetPixel(int x, int y) { return m_data + size_t(m_bpp) * (size_t(x) + size_t(y) * m_stride); }
    const uint8_t* GetPixel(int x, int y) const {
        return m_data + size_t(m_bpp) * (size_t(x) + size_t(y) * m_stride);
    }
    int GetBytesPerPixel() const { return m_bpp; }
    int GetWidth() const { return m_width; }
    int GetStride() const { return m_stride; }
    int GetHeight() const { return m_height; }
    uint8_t* GetData() { return m_data; }
    const uint8_t* GetData() const { return m_data; }
    size_t GetDataSize() const { return size_t(m_bpp) * m_stride * (size_t(m_height) + 4); }

    CRGBBuf(const CRGBBuf&) = delete;
    CRGBBuf& operator=(const CRGBBuf&) = delete;

private:
    int m_bpp, m_width, m_stride, m_height;
    uint8_t* m_data;
};

// Small helpers for normalised rectangles and quad arrays.
struct TexRect {
    float x = 0, y = 0, w = 0, h = 0;
    int tag = -1;
    TexRect() = default;
    TexRect(float x_, float y_, float w_, float h_) : x(x_), y(y_), w(w_), h(h_) {}
    void FlipVertically() {
        y = 1.0f - y;
        h = -h;
    }
};
class CKTRect;
TexRect MakeTexRect(const CKTRect& r);
// The part of r inside outer, in fractions of outer.
TexRect MakeTexRect(const CKTRect& r, const CKTRect& outer);
// Six 2-float corners at out + 12 * index floats.
void QuadToTriangles2D(const TexRect& r, float* out, int index);
// Six 3-float corners at positions + 18 * index floats and six white RGBA colours at
// colours + 24 * index bytes carrying the corner alphas (top-left, top-right, bottom-left,
// bottom-right).
void QuadToTrianglesAlpha(const TexRect& r, const uint8_t alpha[4], float* positions,
                          uint8_t* colours, int index);
