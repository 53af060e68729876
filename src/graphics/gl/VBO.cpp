/*
 * Computes positions, texture coordinates and colours for rectangles, sliced images, borders and
 * cursors on the CPU and keeps the vertices in GL array buffers. Most setters compare their
 * arguments with those of the last call and return early when nothing changed; otherwise they
 * store them, build a small vertex array and pass it to UploadVertexBuffer. A buffer handle of -1
 * means that no buffer exists yet. Setters issue GL calls at once and need a current context,
 * while discarded names go to the delete queue.
 */
#include "graphics/gl/VBO.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>

#include "foundation/Debug.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"

namespace {

struct VtxT {
    float x, y, z, u, v;
};
struct VtxP {
    float x, y, z;
};
struct VtxC {
    float x, y, z;
    unsigned char r, g, b, a;
};
struct VtxTC {
    float x, y, z, u, v, r, g, b, a;
};
// The kVtx constants state the sizes apart from these structs, so padding or an added field stops
// the build instead of shifting every vertex after the first.
static_assert(sizeof(VtxT) == kVtxTextured, "textured layout");
static_assert(sizeof(VtxP) == kVtxPosition, "position layout");
static_assert(sizeof(VtxC) == kVtxColoured, "coloured layout");
static_assert(sizeof(VtxTC) == kVtxTexturedColoured, "textured-coloured layout");

bool SameRect(const CKTRect& a, const CKTRect& b) {
    return a.x == b.x && a.y == b.y && a.dx == b.dx && a.dy == b.dy;
}

void QueueBuffer(int name) { CGLDeleteQueue::Instance()->QueueDeleteBuffer(name); }

}  // namespace

// The first upload creates the name, fixes the size of the store and writes the name back through
// buffer. Later calls overwrite from offset 0 and cannot enlarge it: more bytes than the store
// holds is a GL error that leaves the old vertices in place. An object must therefore not grow its
// vertex count without dropping its name first, as SetThreeSlice does.
void UploadVertexBuffer(int& buffer, const void* data, size_t bytes) {
    if (buffer == -1) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        if (name == 0) KT_ASSERT_FAILED();
        buffer = int(name);
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), data);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---- CVBO

CVBO::CVBO() : m_drawMode(GL_TRIANGLE_STRIP) {}

CVBO::CVBO(const float* u, const float* v, const float* x, const float* y, int count)
    : m_drawMode(GL_TRIANGLE_STRIP) {
    if (count < 1) return;
    VtxT* vtx = new VtxT[size_t(count)];
    for (int i = 0; i < count; ++i) vtx[i] = {x[i], y[i], 0.0f, u[i], v[i]};
    UploadVertexBuffer(m_buffer, vtx, sizeof(VtxT) * size_t(count));
    delete[] vtx;
    m_vertexCount = count;
}

CVBO::~CVBO() { QueueBuffer(m_buffer); }

// The last reference deletes the object, so the caller must not use it after Release.
void CVBO::Release() {
    if (--m_refCount <= 0) delete this;
}

void CVBO::SetRect(int x, int y, int w, int h, const CGLDIB* texture, int flip) {
    float u = texture ? texture->GetUScale() : 1.0f;
    float v = texture ? texture->GetVScale() : 1.0f;
    flip = flip ? 1 : 0;
    if (m_buffer != -1 && flip == m_flip && h == m_h && w == m_w && y == m_y && x == m_x &&
        u == m_uScale && v == m_vScale)
        return;
    m_x = x;
    m_y = y;
    m_w = w;
    m_h = h;
    m_flip = flip;
    m_uScale = u;
    m_vScale = v;
    m_vertexCount = 4;
    // Rectangles come from the controller: the far edges are summed in 64 bits.
    float x0 = float(x), y0 = float(y), x1 = float(int64_t(x) + w), y1 = float(int64_t(y) + h);
    VtxT q[4];
    // Flipping reverses both texture axes, which turns the image by 180 degrees: the top left
    // corner gets (u, v) and the bottom right (0, 0). In both branches the strip runs top left,
    // bottom left, top right, bottom right.
    if (flip) {
        q[0] = {x0, y0, 0, u, v};
        q[1] = {x0, y1, 0, u, 0};
        q[2] = {x1, y0, 0, 0, v};
        q[3] = {x1, y1, 0, 0, 0};
    } else {
        q[0] = {x0, y0, 0, 0, 0};
        q[1] = {x0, y1, 0, 0, v};
        q[2] = {x1, y0, 0, u, 0};
        q[3] = {x1, y1, 0, u, v};
    }
    UploadVertexBuffer(m_buffer, q, sizeof q);
}

void CVBO::SetSize(int w, int h, float u, float v) {
    m_x = 0;
    m_y = 0;
    m_w = w;
    m_h = h;
    m_flip = 0;
    m_vertexCount = 4;
    float fw = float(w), fh = float(h);
    VtxT q[4] = {{0, 0, 0, 0, 0}, {0, fh, 0, 0, v}, {fw, 0, 0, u, 0}, {fw, fh, 0, u, v}};
    UploadVertexBuffer(m_buffer, q, sizeof q);
}

void CVBO::SetTextureRect(int x, int y, int w, int h, int sx, int sy, int aw, int ah) {
    if (m_buffer != -1 && x == m_x && y == m_y && w == m_w && h == m_h && sx == m_srcX &&
        sy == m_srcY && aw == m_atlasW && ah == m_atlasH)
        return;
    // Tested before any member is stored, so a rejected call leaves the previous rectangle and its
    // buffer intact.
    if (aw <= 0 || ah <= 0) {
        KT_ASSERT_FAILED();
        return;
    }
    m_x = x;
    m_y = y;
    m_w = w;
    m_h = h;
    m_srcX = sx;
    m_srcY = sy;
    m_atlasW = aw;
    m_atlasH = ah;
    m_vertexCount = 4;
    // With sx 32, w 16 and an atlas 256 wide, u runs from 32/256 = 0.125 to 47/256, about 0.184.
    float nu = float(sx) / float(aw), nv = float(sy) / float(ah);
    // The far coordinate addresses the start of the last texel column and row.
    float fu = float(sx + w - 1) / float(aw), fv = float(sy + h - 1) / float(ah);
    float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
    VtxT q[4] = {{x0, y0, 0, nu, nv}, {x0, y1, 0, nu, fv}, {x1, y0, 0, fu, nv}, {x1, y1, 0, fu, fv}};
    UploadVertexBuffer(m_buffer, q, sizeof q);
}

void CVBO::SetThreeSlice(int x, int y, int w, int h, const CGLDIB* texture, int leftCap,
                         int rightCap) {
    // Always a new name: the old buffer may still be drawn from in this frame.
    QueueBuffer(m_buffer);
    m_buffer = -1;
    int iw = texture ? texture->GetWidth() : w;
    float u = texture ? texture->GetUScale() : 1.0f;
    float v = texture ? texture->GetVScale() : 1.0f;
    m_leftCap = leftCap;
    m_rightCap = rightCap;
    m_imageWidth = iw;
    m_uScale = u;
    m_vScale = v;
    m_x = x;
    m_y = y;
    m_w = w;
    m_h = h;
    m_vertexCount = 8;
    // Sizes and caps are any int32 the controller sent: the sums run in 64 bits.
    int L = std::min(w / 2, leftCap);
    int R = int(std::min<int64_t>(int64_t(w) - L - 1, rightCap));
    if (iw <= 0) {
        KT_ASSERT_FAILED();
        iw = 1;
    }
    const int64_t X = x, W = w;
    // The texture is cut at the shortened caps, so a cap loses its inner part instead of being
    // squeezed. For u 1, an image 50 wide and caps of 20, uL is 0.4 and uR 0.6.
    float uL = u * float(L) / float(iw);
    float uR = u * float(int64_t(iw) - R) / float(iw);
    if (!(X + W - R > X + L)) KT_ASSERT_FAILED();
    if (!(uR > uL)) KT_ASSERT_FAILED();
    if (uL > u || uR > u) KT_ASSERT_FAILED();
    float fy0 = float(y), fy1 = float(int64_t(y) + h);
    float xs[4] = {float(x), float(X + L), float(X + W - R), float(X + W)};
    float us[4] = {0.0f, uL, uR, u};
    VtxT q[8];
    for (int i = 0; i < 4; ++i) {
        q[2 * i] = {xs[i], fy0, 0, us[i], 0};
        q[2 * i + 1] = {xs[i], fy1, 0, us[i], v};
    }
    UploadVertexBuffer(m_buffer, q, sizeof q);
}

// ---- CScrollBarVBO

void CScrollBarVBO::Set(int w, int h, const CGLDIB* texture, int horizontal, int s, int e) {
    if (!texture) return;
    m_vertexCount = 8;
    // The orientation is not compared: a bar does not turn without changing its size.
    if (m_buffer != -1 && h == m_h && w == m_w && s == m_startCap && e == m_endCap) return;
    m_w = w;
    m_h = h;
    // The caps are stored as given, before they are cut below; with the cut values stored, a
    // repeated call could fail the comparison above and upload again.
    m_startCap = s;
    m_endCap = e;
    // Caps longer than the strip are cut to their share of it, so nothing is drawn past its ends.
    const int along = std::max(0, horizontal ? w : h);
    s = std::max(0, s);
    e = std::max(0, e);
    // For a strip of 100 with caps 80 and 120, s becomes 100 * 80 / 200 = 40 and e the remaining
    // 60. The divisor is above zero here, since along is never negative.
    if (int64_t(s) + e > along) {
        s = int(int64_t(along) * s / (int64_t(s) + e));
        e = along - s;
    }
    float u = texture->GetUScale(), v = texture->GetVScale();
    float fw = float(w), fh = float(h);
    VtxT q[8];
    if (horizontal) {
        float iw = float(std::max(1, texture->GetWidth()));
        float us = u * float(s) / iw, ue = u * (iw - float(e)) / iw;
        float xs[4] = {0.0f, float(s), fw - float(e), fw};
        float uu[4] = {0.0f, us, ue, u};
        for (int i = 0; i < 4; ++i) {
            q[2 * i] = {xs[i], 0, 0, uu[i], 0};
            q[2 * i + 1] = {xs[i], fh, 0, uu[i], v};
        }
    } else {
        float ih = float(std::max(1, texture->GetHeight()));
        float vs = v * float(s) / ih, ve = v * (ih - float(e)) / ih;
        float ys[4] = {0.0f, float(s), fh - float(e), fh};
        float vv[4] = {0.0f, vs, ve, v};
        for (int i = 0; i < 4; ++i) {
            q[2 * i] = {0, ys[i], 0, 0, vv[i]};
            q[2 * i + 1] = {fw, ys[i], 0, u, vv[i]};
        }
    }
    UploadVertexBuffer(m_buffer, q, sizeof q);
}

// ---- CROIVBO

CROIVBO::~CROIVBO() { QueueBuffer(m_buffer); }

void CROIVBO::Set(const int size[2], const int imageSize[2], int bx, int by) {
    if (m_buffer != -1 && size[0] == m_w && size[1] == m_h && imageSize[0] == m_iw &&
        imageSize[1] == m_ih && bx == m_bx && by == m_by)
        return;
    m_w = size[0];
    m_h = size[1];
    m_iw = imageSize[0];
    m_ih = imageSize[1];
    m_bx = bx;
    m_by = by;
    float W = float(m_w), H = float(m_h), X = float(bx), Y = float(by);
    // The border has the same size in the image and in the rectangle, so corners are not scaled. A
    // border of 8 in an image 64 wide gives tu 0.125 and puts the right inner edge at 0.875. An
    // image size of zero or less yields 0 instead of a division by zero.
    float tu = m_iw > 0 ? X / float(m_iw) : 0.0f;
    float tv = m_ih > 0 ? Y / float(m_ih) : 0.0f;
    if (m_iw <= 0 || m_ih <= 0) KT_ASSERT_FAILED();
    // One strip covers all nine cells by running right, back left and right again. Where it
    // changes rows, three vertices in succession share the same x, at W and then at 0, which makes
    // an empty triangle.
    const VtxT q[22] = {
        // top row, left to right
        {0, 0, 0, 0, 0}, {0, Y, 0, 0, tv}, {X, 0, 0, tu, 0}, {X, Y, 0, tu, tv},
        {W - X, 0, 0, 1 - tu, 0}, {W - X, Y, 0, 1 - tu, tv}, {W, 0, 0, 1, 0}, {W, Y, 0, 1, tv},
        // middle row, right to left
        {W, H - Y, 0, 1, 1 - tv}, {W - X, Y, 0, 1 - tu, tv}, {W - X, H - Y, 0, 1 - tu, 1 - tv},
        {X, Y, 0, tu, tv}, {X, H - Y, 0, tu, 1 - tv}, {0, Y, 0, 0, tv}, {0, H - Y, 0, 0, 1 - tv},
        // bottom row, left to right
        {0, H, 0, 0, 1}, {X, H - Y, 0, tu, 1 - tv}, {X, H, 0, tu, 1},
        {W - X, H - Y, 0, 1 - tu, 1 - tv}, {W - X, H, 0, 1 - tu, 1}, {W, H - Y, 0, 1, 1 - tv},
        {W, H, 0, 1, 1},
    };
    UploadVertexBuffer(m_buffer, q, sizeof q);
}

// ---- CFillRectVBO

CFillRectVBO::~CFillRectVBO() { QueueBuffer(m_buffer); }

int CFillRectVBO::SetRect(const CKTRect& r) {
    if (m_buffer != -1 && SameRect(r, m_rect)) return 1;
    m_rect = r;
    float x0 = float(r.x), y0 = float(r.y), x1 = float(int64_t(r.x) + r.dx), y1 = float(int64_t(r.y) + r.dy);
    VtxP q[4] = {{x0, y0, 0}, {x0, y1, 0}, {x1, y0, 0}, {x1, y1, 0}};
    UploadVertexBuffer(m_buffer, q, sizeof q);
    return 1;
}

// ---- CGradientVBO

CGradientVBO::~CGradientVBO() { QueueBuffer(m_buffer); }

void CGradientVBO::Set(const CKTRect& r, int tl, int tr, int bl, int br) {
    if (m_buffer != -1 && SameRect(r, m_rect) && tl == m_colours[0] && tr == m_colours[1] &&
        bl == m_colours[2] && br == m_colours[3])
        return;
    m_rect = r;
    m_colours[0] = tl;
    m_colours[1] = tr;
    m_colours[2] = bl;
    m_colours[3] = br;
    // Red is the lowest byte: 0x804020 gives red 32, green 64 and blue 128. The top byte of the
    // colour is ignored and alpha is fixed at 255.
    auto vtx = [](float x, float y, int c) {
        return VtxC{x, y, 0.0f, (unsigned char)(c & 0xff), (unsigned char)((c >> 8) & 0xff),
                    (unsigned char)((c >> 16) & 0xff), 255};
    };
    float x0 = float(r.x), y0 = float(r.y), x1 = float(int64_t(r.x) + r.dx), y1 = float(int64_t(r.y) + r.dy);
    VtxC q[4] = {vtx(x0, y0, tl), vtx(x0, y1, bl), vtx(x1, y0, tr), vtx(x1, y1, br)};
    UploadVertexBuffer(m_buffer, q, sizeof q);
}

// ---- CTextureColorVBO

CTextureColorVBO::~CTextureColorVBO() { QueueBuffer(m_buffer); }

void CTextureColorVBO::Set(const CKTRect& r, int c0, int c1, int c2, int c3, int alpha,
                           const CGLDIB* texture) {
    if (!texture) return;
    float u = texture->GetUScale(), v = texture->GetVScale();
    int cs[4] = {c0, c1, c2, c3};
    // Worked out before the members are overwritten; after that the stored and the new values
    // would be equal.
    bool same = m_buffer != -1 && SameRect(r, m_rect) && alpha == m_alpha && u == m_uScale &&
                v == m_vScale && std::equal(cs, cs + 4, m_colours);
    m_rect = r;
    m_alpha = alpha;
    std::copy(cs, cs + 4, m_colours);
    m_uScale = u;
    m_vScale = v;
    if (same) return;
    float a = float(alpha) / 255.0f;
    // The far edges lie on the last pixel.
    float x0 = float(r.x), y0 = float(r.y), x1 = float(int64_t(r.x) + r.dx - 1),
          y1 = float(int64_t(r.y) + r.dy - 1);
    // Corners are in strip order, so c1 colours the bottom left and c2 the top right, unlike the
    // argument order of CGradientVBO::Set.
    float pos[4][4] = {{x0, y0, 0, 0}, {x0, y1, 0, v}, {x1, y0, u, 0}, {x1, y1, u, v}};
    VtxTC q[4];
    for (int i = 0; i < 4; ++i) {
        int c = cs[i];
        q[i] = {pos[i][0], pos[i][1], 0.0f, pos[i][2], pos[i][3],
                float(c & 0xff) * a / 255.0f, float((c >> 8) & 0xff) * a / 255.0f,
                float((c >> 16) & 0xff) * a / 255.0f, a};
    }
    UploadVertexBuffer(m_buffer, q, sizeof q);
}

// ---- CCursorVBO

CCursorVBO::~CCursorVBO() { QueueBuffer(m_buffer); }

void CCursorVBO::Set(int w, int h, int c, int d, int top, int bottom) {
    int now[6] = {w, h, c, d, top, bottom};
    if (m_buffer != -1 && std::equal(now, now + 6, m_last)) return;
    std::copy(now, now + 6, m_last);
    int b = c + d;
    // Corner cells keep the size b in both directions while the edges and centre stretch. The
    // texture is divided as if 256 texels wide and high, so b 16 puts its cuts at 0.0625 and
    // 0.9375.
    float xs[4] = {0.0f, float(b), float(w - b), float(w)};
    float ys[4] = {0.0f, float(b), float(h - b), float(h)};
    float ts[4] = {0.0f, float(b) / 256.0f, float(256 - b) / 256.0f, 1.0f};
    // top and bottom are percentages, blended linearly over the height: from 100 to 50, half way
    // down gives 0.75. A height of zero or less uses top throughout.
    auto grey = [&](float y) {
        float t = h > 0 ? y / float(h) : 0.0f;
        return (float(top) + (float(bottom) - float(top)) * t) / 100.0f;
    };
    // Nine cells of two separate triangles take 54 vertices, so they have to be drawn as
    // triangles, not as a strip.
    VtxTC q[54];
    int n = 0;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            float x0 = xs[col], x1 = xs[col + 1], y0 = ys[row], y1 = ys[row + 1];
            float u0 = ts[col], u1 = ts[col + 1], v0 = ts[row], v1 = ts[row + 1];
            auto vtx = [&](float x, float y, float u, float v) {
                float g = grey(y);
                q[n++] = {x, y, 0.0f, u, v, g, g, g, 1.0f};
            };
            vtx(x0, y0, u0, v0);
            vtx(x1, y0, u1, v0);
            vtx(x0, y1, u0, v1);
            vtx(x1, y0, u1, v0);
            vtx(x1, y1, u1, v1);
            vtx(x0, y1, u0, v1);
        }
    UploadVertexBuffer(m_buffer, q, sizeof q);
}

// ---- CAlphaVBO

CAlphaVBO::~CAlphaVBO() { QueueBuffer(m_buffer); }

void CAlphaVBO::Set(int w, int h, int top, int bottom) {
    int now[4] = {w, h, top, bottom};
    if (m_buffer != -1 && std::equal(now, now + 4, m_last)) return;
    std::copy(now, now + 4, m_last);
    float fw = float(w), fh = float(h), at = float(top) / 100.0f, ab = float(bottom) / 100.0f;
    // v is 1 at the top edge and 0 at the bottom, the reverse of CCursorVBO. The colour stays
    // white and only alpha changes, from the top percentage to the bottom one.
    VtxTC q[6] = {
        {0, fh, 0, 0, 0, 1, 1, 1, ab}, {fw, fh, 0, 1, 0, 1, 1, 1, ab}, {0, 0, 0, 0, 1, 1, 1, 1, at},
        {fw, fh, 0, 1, 0, 1, 1, 1, ab}, {fw, 0, 0, 1, 1, 1, 1, 1, at}, {0, 0, 0, 0, 1, 1, 1, 1, at},
    };
    UploadVertexBuffer(m_buffer, q, sizeof q);
}
