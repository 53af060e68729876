/*
 * Creates and refills GL textures from pixel buffers, wraps existing texture names, and builds
 * padded pixel buffers and vertex arrays for quads. A texture object carries its name and a flag
 * that says whether it deletes it; a name of -1 marks an object without a texture, which the
 * update methods leave alone. Uploads go to whichever texture is bound, so creating or binding one
 * has to come first.
 */
#include "graphics/gl/GLDIB.h"

#include <cstring>

#include "foundation/KTRect.h"
#include "foundation/Debug.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLUpload.h"

namespace {

// Four-byte pixels keep their alpha rather than being read as RGB triples.
GLenum RGBBufFormat(const CRGBBuf* b) {
    int bpp = b->GetBytesPerPixel();
    return bpp == 1 ? GL_LUMINANCE : bpp == 4 ? GL_RGBA : GL_RGB;
}

}  // namespace

// Leaves the new texture bound, and the constructors that call it upload straight into that
// binding. No mipmaps are made, so the minifying filter must be one that needs none, or the
// texture would be incomplete.
GLuint NewGLDIBTexture(int flags) {
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) KT_ASSERT_FAILED();
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLint filter = (flags & GLDIB_NEAREST) ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    return name;
}

// The flags stay 0, so the wrapper deletes the name when it goes unless SetFlags adds
// GLDIB_NOT_OWNED. An image 96 wide in a texture 128 wide gets a u scale of 0.75.
CGLDIB::CGLDIB(GLuint texture, const int size[2], const int textureSize[2])
    : m_width(size[0]),
      m_height(size[1]),
      m_texWidth(textureSize[0]),
      m_texHeight(textureSize[1]),
      m_texture(texture) {
    m_uScale = m_texWidth > 0 ? float(m_width) / float(m_texWidth) : 1.0f;
    m_vScale = m_texHeight > 0 ? float(m_height) / float(m_texHeight) : 1.0f;
}

CGLDIB::CGLDIB(GLuint texture, int width, int height, float uScale, float vScale)
    : m_width(width), m_height(height), m_texture(texture), m_uScale(uScale), m_vScale(vScale) {}

CGLDIB::CGLDIB(const CRGBBuf* b, int flags) : m_flags(flags) {
    // The width is the stride, so the padding columns count as part of the image and the u scale
    // stays 1.
    m_width = m_texWidth = b->GetStride();
    m_height = m_texHeight = b->GetHeight();
    m_texture = NewGLDIBTexture(flags);
    GLenum fmt = RGBBufFormat(b);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(fmt), m_width, m_height, 0, fmt, GL_UNSIGNED_BYTE,
                 b->GetData());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

CGLDIB::~CGLDIB() {
    // Off the render thread the name waits in the deletion queue for the next frame.
    if (!(m_flags & GLDIB_NOT_OWNED)) DeleteTextureNow(m_texture);
    // m_quad hands its buffer name to the deletion queue as it goes.
}

void CGLDIB::Release() {
    // The count starts at 1 for the creator. After the last Release the object is gone and must
    // not be touched.
    if (--m_refCount <= 0) delete this;
}

void CGLDIB::OnGLContextLost() {
    // The flag stops the destructor from deleting a name that may belong to another texture in the
    // next context; the -1 below makes later updates return early.
    m_flags |= GLDIB_NOT_OWNED;
    m_texture = GLuint(-1);
}

void CGLDIB::UpdateFromRGBBuf(const CRGBBuf* b) {
    if (m_texture == GLuint(-1)) return;
    GLenum fmt = RGBBufFormat(b);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // With an unchanged size the existing storage is overwritten; otherwise it is allocated anew
    // under the same name, so holders of the name need not change.
    if (b->GetStride() == m_width && b->GetHeight() == m_height) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_width, m_height, fmt, GL_UNSIGNED_BYTE,
                        b->GetData());
    } else {
        m_width = m_texWidth = b->GetStride();
        m_height = m_texHeight = b->GetHeight();
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(fmt), m_width, m_height, 0, fmt, GL_UNSIGNED_BYTE,
                     b->GetData());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// ---- CGLDIBMem

CGLDIBMem::CGLDIBMem(const int size[2], const int textureSize[2], uint8_t* pixels)
    : m_pixels(pixels) {
    m_width = size[0];
    m_height = size[1];
    m_texWidth = textureSize[0];
    m_texHeight = textureSize[1];
    // There is no GL name here: the flag keeps the base destructor from deleting one, and -1 turns
    // updates into no-ops.
    m_flags = GLDIB_NOT_OWNED;
    m_texture = GLuint(-1);
    m_uScale = m_texWidth > 0 ? float(m_width) / float(m_texWidth) : 1.0f;
    m_vScale = m_texHeight > 0 ? float(m_height) / float(m_texHeight) : 1.0f;
}

CGLDIBMem::~CGLDIBMem() { delete[] m_pixels; }

// ---- CRGBBuf

CRGBBuf::CRGBBuf(int width, int height, int bytesPerPixel, Fill fill)
    : m_bpp(bytesPerPixel), m_width(width), m_stride((width + 3) & ~3), m_height(height) {
    // Bad arguments are corrected before the allocation, because GetDataSize multiplies these
    // fields. A negative size ends as zero stride and height, hence zero bytes to allocate and
    // clear.
    if (m_bpp != 1 && m_bpp != 3 && m_bpp != 4) {
        KT_ASSERT_FAILED();
        m_bpp = 4;
    }
    if (m_width < 0 || m_height < 0) {
        KT_ASSERT_FAILED();
        m_width = m_stride = m_height = 0;
    }
    m_data = new uint8_t[GetDataSize()];
    if (fill == kCleared) {
        std::memset(m_data, 0, GetDataSize());
        return;
    }
    // For width 5, height 2 and 3 bytes per pixel the stride is 8: a row has 24 bytes, 15 of them
    // used, so 9 are cleared at the end of each row and 96 in the four spare rows.
    const size_t row = size_t(m_bpp) * size_t(m_stride), used = size_t(m_bpp) * size_t(m_width);
    if (used < row)
        for (int y = 0; y < m_height; ++y) std::memset(m_data + size_t(y) * row + used, 0, row - used);
    std::memset(m_data + size_t(m_height) * row, 0, 4 * row);
}

CRGBBuf::~CRGBBuf() { delete[] m_data; }

// ---- Helpers

TexRect MakeTexRect(const CKTRect& r) { return TexRect(float(r.x), float(r.y), float(r.dx), float(r.dy)); }

TexRect MakeTexRect(const CKTRect& r, const CKTRect& o) {
    // An empty outer rectangle gives an empty result instead of a division by zero. Nothing is
    // clipped: r reaching past o gives fractions outside 0 to 1.
    if (o.dx == 0 || o.dy == 0) return TexRect();
    return TexRect(float(r.x - o.x) / float(o.dx), float(r.y - o.y) / float(o.dy),
                   float(r.dx) / float(o.dx), float(r.dy) / float(o.dy));
}

void QuadToTriangles2D(const TexRect& r, float* out, int index) {
    // Six corners of two floats make 12 per quad, so index 2 starts at float 24.
    float* o = out + 12 * index;
    const float c[12] = {r.x,       r.y,       r.x + r.w, r.y,       r.x,       r.y + r.h,
                         r.x + r.w, r.y,       r.x + r.w, r.y + r.h, r.x,       r.y + r.h};
    std::memcpy(o, c, sizeof c);
}

void QuadToTrianglesAlpha(const TexRect& r, const uint8_t alpha[4], float* positions,
                          uint8_t* colours, int index) {
    float xy[12];
    QuadToTriangles2D(r, xy, 0);
    // Each quad takes 6 x 3 position floats and, further down, 6 x 4 colour bytes, so quad 1
    // starts at float 18 and byte 24. The corners must keep the order of QuadToTriangles2D, or the
    // alphas would land on the wrong ones.
    float* p = positions + 18 * index;
    for (int i = 0; i < 6; ++i) {
        p[3 * i] = xy[2 * i];
        p[3 * i + 1] = xy[2 * i + 1];
        p[3 * i + 2] = 0.0f;
    }
    // Corners in triangle order: top-left, top-right, bottom-left, top-right, bottom-right,
    // bottom-left.
    const int corner[6] = {0, 1, 2, 1, 3, 2};
    uint8_t* c = colours + 24 * index;
    for (int i = 0; i < 6; ++i) {
        c[4 * i] = c[4 * i + 1] = c[4 * i + 2] = 255;
        c[4 * i + 3] = alpha[corner[i]];
    }
}
