#include "graphics/gl/RenderObject.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "graphics/KTDibDC.h"
#include "graphics/PictureLimits.h"
#include "foundation/Debug.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl/GLUpload.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"

namespace {

struct Vtx {
    float x, y, z, u, v;
};

bool SameRect(const CKTRect& a, const CKTRect& b) {
    return a.x == b.x && a.y == b.y && a.dx == b.dx && a.dy == b.dy;
}

// Plane upload into a new texture or, when one exists, in place.
void UploadPlane(GLuint& tex, GLenum format, int w, int h, const uint8_t* data) {
    if (tex == GLuint(-1)) {
        tex = NewGLDIBTexture(0);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), w, h, 0, format, GL_UNSIGNED_BYTE, data);
    } else {
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, data);
    }
}

void Forget(GLuint& tex) {
    DeleteTextureNow(tex);
    tex = GLuint(-1);
}

// Copies rows of `bytes` bytes from a plane of the given stride into rows of dstStride bytes.
void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int bytes, int rows) {
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + size_t(r) * dstStride, src + size_t(r) * srcStride, size_t(bytes));
}

// Rows of U and V samples into rows of U, V pairs (one two-byte texel per pair).
void InterleaveRows(uint8_t* dst, int dstStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride,
                    int samples, int rows) {
    for (int r = 0; r < rows; ++r) {
        uint8_t* d = dst + size_t(r) * dstStride;
        const uint8_t* a = u + size_t(r) * uStride;
        const uint8_t* b = v + size_t(r) * vStride;
        int i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= samples; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), _mm_unpacklo_epi8(x, y));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i + 16), _mm_unpackhi_epi8(x, y));
        }
#endif
        for (; i < samples; ++i) {
            d[2 * i] = a[i];
            d[2 * i + 1] = b[i];
        }
    }
}

int RoundUp(int v, int m) { return (v + m - 1) / m * m; }

// A w x h picture shrunk, both sides by one factor, until neither side is above limit (0: no
// limit known yet); even widths stay even, so that chroma stays exactly half of them.
void FitToTextures(int w, int h, int limit, bool evenWidth, int* fw, int* fh) {
    *fw = w;
    *fh = h;
    if (limit <= 0 || (w <= limit && h <= limit)) return;
    const int64_t big = std::max(w, h);
    *fw = std::max(evenWidth ? 2 : 1, int(int64_t(w) * limit / big) & (evenWidth ? ~1 : ~0));
    *fh = std::max(1, int(int64_t(h) * limit / big));
}

// Box filter of one byte a texel: srcW x srcH texels (step bytes apart, rows srcStride apart)
// into dstW x dstH (no larger). Columns from validW on are padding, never read: a texel is the
// mean of the picture's columns it covers, and one past the picture's edge repeats the last, so
// that the edge's filtering blends nothing else in. dst may be src itself: a row is written only
// after every source row up to it was read.
void ScalePlane(uint8_t* dst, int dstStep, size_t dstStride, int dstW, int dstH, const uint8_t* src, int srcStep,
                size_t srcStride, int srcW, int srcH, int validW) {
    std::vector<int> cols(size_t(dstW) + 1), ends(static_cast<size_t>(dstW));
    for (int x = 0; x <= dstW; ++x) cols[size_t(x)] = int(int64_t(x) * srcW / dstW);
    for (int x = 0; x < dstW; ++x) ends[size_t(x)] = std::min(cols[size_t(x) + 1], validW);
    std::vector<uint32_t> sums(static_cast<size_t>(dstW));
    for (int dy = 0; dy < dstH; ++dy) {
        const int y0 = int(int64_t(dy) * srcH / dstH), y1 = int(int64_t(dy + 1) * srcH / dstH);
        std::fill(sums.begin(), sums.end(), 0u);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = src + size_t(y) * srcStride;
            uint32_t* sum = sums.data();
            int x = 0;
            for (int dx = 0; dx < dstW; ++dx) {
                uint32_t s = 0;
                for (const int end = ends[size_t(dx)]; x < end; ++x) s += row[x * srcStep];
                x = cols[size_t(dx) + 1];
                sum[dx] += s;
            }
        }
        uint8_t* out = dst + size_t(dy) * dstStride;
        for (int dx = 0; dx < dstW; ++dx) {
            const int valid = ends[size_t(dx)] - cols[size_t(dx)];
            if (valid <= 0) {
                out[size_t(dx) * size_t(dstStep)] = dx > 0 ? out[size_t(dx - 1) * size_t(dstStep)] : 0;
                continue;
            }
            const uint32_t area = uint32_t(valid) * uint32_t(y1 - y0);
            out[size_t(dx) * size_t(dstStep)] = uint8_t((sums[size_t(dx)] + area / 2) / area);
        }
    }
}

// Strip corners for texture corners (uL,vT), (uL,vB), (uR,vT), (uR,vB).
void Place(Vtx q[4], const CKTRect& r, int orientation, float uL, float uR, float vT, float vB) {
    float x0 = float(r.x), x1 = float(r.x + r.dx), y0 = float(r.y), y1 = float(r.y + r.dy);
    const float pos[6][8] = {
        {x0, y0, x0, y1, x1, y0, x1, y1},  // 0
        {x0, y0, x0, y1, x1, y0, x1, y1},  // 1 never reaches here
        {x1, y1, x1, y0, x0, y1, x0, y0},  // 2
        {x0, y0, x1, y0, x0, y1, x1, y1},  // 3
        {x0, y1, x1, y1, x0, y0, x1, y0},  // 4
        {x1, y0, x1, y1, x0, y0, x0, y1},  // 5
    };
    const float* p = pos[(orientation >= 0 && orientation <= 5) ? orientation : 0];
    const float uv[4][2] = {{uL, vT}, {uL, vB}, {uR, vT}, {uR, vB}};
    for (int i = 0; i < 4; ++i) {
        q[i].x = p[2 * i];
        q[i].y = p[2 * i + 1];
        q[i].z = 0.0f;
        q[i].u = uv[i][0];
        q[i].v = uv[i][1];
    }
}

// The shown part of [lo, hi] for a zoom around centre (per mille of the range).
void ZoomRange(float& lo, float& hi, int zoom, int centre) {
    if (zoom <= 1000) return;
    float c = lo + float(centre) * (hi - lo) / 1000.0f;
    float half = (hi - lo) * 1000.0f / float(zoom) / 2.0f;
    lo = c - half;
    hi = c + half;
}

}  // namespace

// ---- CRenderObject

void CRenderObject::SetRGBBuf(CRGBBuf* buffer) { delete buffer; }

void CRenderObject::SetDIB(CKTDibDC* bitmap) { delete bitmap; }

void CRenderObject::SetZoom(int zoom, int cx, int cy) {
    if (zoom == m_zoom && cx == m_zoomCentreX && cy == m_zoomCentreY) return;
    m_zoom = zoom;
    m_zoomCentreX = cx;
    m_zoomCentreY = cy;
    m_geometryDirty = true;
}

void CRenderObject::Release() {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
}

// ---- CYUVDIB

CYUVDIB::CYUVDIB(int planarMode) : m_mode(planarMode ? 1 : 0) {}

CYUVDIB::~CYUVDIB() {
    DeleteTextures();
    CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_vbo);
}

void CYUVDIB::DeleteTextures() {
    Forget(m_texY);
    Forget(m_texUV);
}

void CYUVDIB::SetYUVFrame(const YUVFrame* f) {
    if (!f) return;
    // What every decoder gives at most (H.264 and VP8 pictures above it are refused).
    if (f->width < 1 || f->width > kVideoMaxSide) {
        KT_ASSERT_FAILED();
        return;
    }
    if (f->height < 1 || f->height > kVideoMaxSide) {
        KT_ASSERT_FAILED();
        return;
    }
    const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Each plane is read by its own stride, and never past what a frame of this size holds.
    bool ok = f->y && f->u && f->yStride >= w;
    if (m_mode == 0)
        ok = ok && f->v && f->uStride >= cw && f->vStride >= cw;
    else
        ok = ok && f->uStride >= 2 * cw;
    if (!ok) {
        LogMessage("YUV frame %dx%d refused: planes or strides too small (%d %d %d)", w, h,
                   f->yStride, f->uStride, f->vStride);
        return;
    }
    const int crop[4] = {f->cropLeft, f->cropRight, f->cropTop, f->cropBottom};
    for (int i = 0; i < 4; ++i) m_crop[i] = std::clamp(crop[i], 0, i < 2 ? w - 1 : h - 1);
    if (m_crop[0] + m_crop[1] >= w) m_crop[0] = m_crop[1] = 0;
    if (m_crop[2] + m_crop[3] >= h) m_crop[2] = m_crop[3] = 0;

    // NV12 textures are 32-aligned; I420 luma is even so that chroma is exactly half of it.
    int tw = m_mode == 1 ? RoundUp(w, 32) : RoundUp(w, 2);
    // A layout larger than the context's textures is kept scaled to fit them; texture
    // coordinates are fractions of the layout, so they hold for the smaller copy as well.
    int pw = tw, ph = h;
    FitToTextures(tw, h, GLMaxTextureSide(), true, &pw, &ph);
    if (w != m_width || h != m_height || tw != m_texW || pw != m_planeW || ph != m_planeH) {
        // Charged before the copies are made: past the decoder budget the frame is not shown,
        // and what was shown stays (it stays charged).
        if (!m_charge.Set(2 * CopyBytes(pw, ph))) {
            if (pw != m_refusedW || ph != m_refusedH) {
                const CDecoderBudget& budget = CDecoderBudget::Shared();
                LogMessage("YUV frame %dx%d: a copy of %lld bytes would pass the decoder budget of %lld bytes "
                           "(%lld held), not shown\n",
                           w, h, static_cast<long long>(2 * CopyBytes(pw, ph)),
                           static_cast<long long>(budget.GetByteBudget()), static_cast<long long>(budget.Held()));
            }
            m_refusedW = pw;
            m_refusedH = ph;
            return;
        }
        m_refusedW = m_refusedH = 0;
        // Chroma of either mode is kept as U, V pairs: pw / 2 texels of two bytes a row.
        m_y.assign(size_t(pw) * ph, 0);
        m_u.assign(size_t(pw) * ((ph + 1) / 2), 0);
        if (pw != tw || ph != h)
            LogMessage("YUV frame %dx%d kept at %dx%d: textures take %d a side", w, h, pw, ph, GLMaxTextureSide());
        m_width = w;
        m_height = h;
        m_texW = tw;
        m_texH = h;
        m_planeW = pw;
        m_planeH = ph;
    }
    if (pw != tw || ph != h) {
        const int pcw = pw / 2, pch = (ph + 1) / 2;
        ScalePlane(m_y.data(), 1, size_t(pw), pw, ph, f->y, 1, size_t(f->yStride), tw, h, w);
        if (m_mode == 1) {
            ScalePlane(m_u.data(), 2, size_t(pw), pcw, pch, f->u, 2, size_t(f->uStride), tw / 2, ch, cw);
            ScalePlane(m_u.data() + 1, 2, size_t(pw), pcw, pch, f->u + 1, 2, size_t(f->uStride), tw / 2, ch, cw);
        } else {
            ScalePlane(m_u.data(), 2, size_t(pw), pcw, pch, f->u, 1, size_t(f->uStride), tw / 2, ch, cw);
            ScalePlane(m_u.data() + 1, 2, size_t(pw), pcw, pch, f->v, 1, size_t(f->vStride), tw / 2, ch, cw);
        }
        m_haveFrame = true;
        m_newFrame = true;
        return;
    }
    CopyRows(m_y.data(), tw, f->y, f->yStride, w, h);
    // Three planes are drawn from two: the chroma planes' samples go in pairs into one
    // texture, which the GL filters channel by channel as it filters the two planes, for one
    // fetch a pixel less.
    if (m_mode == 1)
        CopyRows(m_u.data(), tw, f->u, f->uStride, 2 * cw, ch);
    else
        InterleaveRows(m_u.data(), tw, f->u, f->uStride, f->v, f->vStride, cw, ch);
    m_haveFrame = true;
    m_newFrame = true;
}

void CYUVDIB::UpdateGL() {
    if (!m_haveFrame) return;
    if (!m_newFrame && m_texY != GLuint(-1)) return;
    if (m_texW != m_uploadedW || m_texH != m_uploadedH || m_planeW != m_uploadedPlaneW ||
        m_planeH != m_uploadedPlaneH)
        DeleteTextures();
    m_newFrame = false;
    // Copied before any context told its limit, or for a larger one: the next frame fits.
    const int limit = GLMaxTextureSide();
    if (limit > 0 && (m_planeW > limit || m_planeH > limit)) {
        LogMessage("YUV frame %dx%d not uploaded: textures take %d a side", m_planeW, m_planeH, limit);
        return;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    int ch = (m_planeH + 1) / 2;
    UploadPlane(m_texUV, GL_LUMINANCE_ALPHA, m_planeW / 2, ch, m_u.data());
    UploadPlane(m_texY, GL_LUMINANCE, m_planeW, m_planeH, m_y.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    m_uploadedW = m_texW;
    m_uploadedH = m_texH;
    m_uploadedPlaneW = m_planeW;
    m_uploadedPlaneH = m_planeH;
}

void CYUVDIB::GetSize(int& width, int& height) {
    width = m_width;
    height = m_height;
}

int CYUVDIB::Draw(const CKTRect* rect, int orientation, int, const float* mvp, const int* params) {
    if (m_texY == GLuint(-1) || !rect || !g_pYUVShader) return 0;
    if (orientation == ORIENT_PREVIOUS) orientation = m_lastOrientation;
    m_lastOrientation = orientation;
    int alpha = params ? params[0] : 255, obscure = params ? params[1] : 0;

    bool cropChanged = !std::equal(m_crop, m_crop + 4, m_vboCrop);
    bool keep = m_vbo != -1 && SameRect(*rect, m_vboRect) && orientation == m_vboOrientation &&
                !m_geometryDirty && !cropChanged && m_vboTexW == m_uploadedW &&
                m_vboTexH == m_uploadedH;
    if (!keep) {
        if (m_vbo != -1 && cropChanged)
            LogDebug("Crop Changed %d %d %d %d\n", m_crop[0], m_crop[1], m_crop[2], m_crop[3]);
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_vbo);
        m_vbo = -1;
        m_geometryDirty = false;
        if (m_uploadedW <= 0) KT_ASSERT_FAILED();
        if (m_uploadedH <= 0) KT_ASSERT_FAILED();
        float tw = float(std::max(1, m_uploadedW)), th = float(std::max(1, m_uploadedH));
        float uL = float(m_crop[0]) / tw, uR = float(m_width - m_crop[1]) / tw;
        float vT = float(m_crop[2]) / th, vB = float(m_height - m_crop[3]) / th;
        ZoomRange(uL, uR, m_zoom, m_zoomCentreX);
        ZoomRange(vT, vB, m_zoom, m_zoomCentreY);
        Vtx q[4];
        Place(q, *rect, orientation, uL, uR, vT, vB);
        UploadVertexBuffer(m_vbo, q, sizeof q);
        m_vboRect = *rect;
        m_vboOrientation = orientation;
        std::copy(m_crop, m_crop + 4, m_vboCrop);
        m_vboTexW = m_uploadedW;
        m_vboTexH = m_uploadedH;
        LogDebug("Vtx Buf Created %d %d %dx%d %.3fx%.3f\n", rect->x, rect->y, rect->dx, rect->dy,
                 double(uR), double(vB));
    }
    // Three-plane frames never obscured: as the three-plane programs do not.
    g_pYUVShader->DrawBiPlanar(mvp, alpha, m_vbo, int(m_texY), int(m_texUV), m_mode == 1 ? obscure : 0);
    return 1;
}

void CYUVDIB::OnGLContextLost() {
    m_texY = m_texUV = GLuint(-1);
    m_vbo = -1;
    m_newFrame = true;
}

// ---- CRGBDIB

CRGBDIB::CRGBDIB() = default;

CRGBDIB::~CRGBDIB() {
    DeleteTextureNow(m_texture);
    CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_vbo);
    delete m_pendingBuf;
    delete m_pendingDIB;
}

void CRGBDIB::SetRGBBuf(CRGBBuf* buffer) {
    m_lock.Lock();
    delete m_pendingBuf;
    delete m_pendingDIB;
    m_pendingDIB = nullptr;
    m_pendingBuf = buffer;
    m_lock.Unlock();
}

void CRGBDIB::SetDIB(CKTDibDC* bitmap) {
    m_lock.Lock();
    delete m_pendingBuf;
    delete m_pendingDIB;
    m_pendingBuf = nullptr;
    m_pendingDIB = bitmap;
    m_lock.Unlock();
}

void CRGBDIB::UpdateGL() {
    m_lock.Lock();
    if (CRGBBuf* b = m_pendingBuf) {
        m_pendingBuf = nullptr;
        m_flags &= ~1;
        int bpp = b->GetBytesPerPixel();
        GLenum fmt = bpp == 4 ? GL_RGBA : bpp == 3 ? GL_RGB : bpp == 1 ? GL_LUMINANCE : 0;
        if (fmt && b->GetStride() > 0 && b->GetHeight() > 0) {
            m_uScale = float(b->GetWidth()) / float(b->GetStride());
            m_vScale = 1.0f;
            int tw, th;
            FitToTextures(b->GetStride(), b->GetHeight(), GLMaxTextureSide(), false, &tw, &th);
            if (b->GetStride() != m_width || b->GetHeight() != m_height || bpp != m_bytesPerPixel ||
                tw != m_texW || th != m_texH) {
                Forget(m_texture);
                CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_vbo);
                m_vbo = -1;
                if (tw != b->GetStride() || th != b->GetHeight())
                    LogMessage("RGB frame %dx%d shown at %dx%d: textures take %d a side", b->GetStride(),
                               b->GetHeight(), tw, th, GLMaxTextureSide());
            }
            m_width = b->GetStride();
            m_height = b->GetHeight();
            m_bytesPerPixel = bpp;
            m_texW = tw;
            m_texH = th;
            // Too large for the textures: shrunk in the buffer itself, which goes after this.
            if (tw != m_width || th != m_height)
                for (int c = 0; c < bpp; ++c)
                    ScalePlane(b->GetData() + c, bpp, size_t(tw) * size_t(bpp), tw, th, b->GetData() + c, bpp,
                               size_t(m_width) * size_t(bpp), m_width, m_height, m_width);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            UploadPlane(m_texture, fmt, tw, th, b->GetPixel(0, 0));
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        }
        delete b;
    }
    if (CKTDibDC* d = m_pendingDIB) {
        m_pendingDIB = nullptr;
        Forget(m_texture);
        m_width = d->GetLogicalWidth();
        m_height = d->GetHeight();
        m_bytesPerPixel = 0;  // a bitmap's texture is never updated in place
        m_uScale = float(m_width) / float(std::max(1, d->GetWidth()));
        m_vScale = 1.0f;
        m_flags = (m_flags & ~1) | (d->GetAlphaDIB() ? 1 : 0);
        m_texture = NewGLDIBTexture(0);
        FitToTextures(d->GetWidth(), d->GetHeight(), GLMaxTextureSide(), false, &m_texW, &m_texH);
        if (m_texW == d->GetWidth() && m_texH == d->GetHeight()) {
            UploadBitmapPixels(d, false);
        } else {
            LogMessage("Bitmap %dx%d shown at %dx%d: textures take %d a side", d->GetWidth(), d->GetHeight(), m_texW,
                       m_texH, GLMaxTextureSide());
            // A still picture: the smaller copy lives for its upload only.
            std::vector<uint8_t> scaled(size_t(m_texW) * size_t(m_texH) * 4);
            const uint8_t* bits = reinterpret_cast<const uint8_t*>(d->GetBits());
            for (int c = 0; c < 4; ++c)
                ScalePlane(scaled.data() + c, 4, size_t(m_texW) * 4, m_texW, m_texH, bits + c, 4,
                           size_t(d->GetRowPitch()) * 4, d->GetWidth(), d->GetHeight(), d->GetWidth());
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, m_texW, m_texH, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled.data());
        }
        delete d;
    }
    m_lock.Unlock();
}

void CRGBDIB::GetSize(int& width, int& height) {
    m_lock.Lock();
    if (m_pendingBuf) {
        width = m_pendingBuf->GetStride();
        height = m_pendingBuf->GetHeight();
    } else {
        width = m_width;
        height = m_height;
    }
    m_lock.Unlock();
}

int CRGBDIB::Draw(const CKTRect* rect, int orientation, int, const float* mvp, const int* params) {
    if (m_texture == GLuint(-1) || !rect || !g_pTextureShader) return 0;
    if (orientation == ORIENT_PREVIOUS) orientation = m_lastOrientation;
    m_lastOrientation = orientation;
    int alpha = params ? params[0] : 255, mode = params ? params[1] : 0,
        colour = params ? params[2] : 0;
    bool keep = m_vbo != -1 && SameRect(*rect, m_vboRect) && orientation == m_vboOrientation &&
                !m_geometryDirty && m_vboU == m_uScale && m_vboV == m_vScale;
    if (!keep) {
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_vbo);
        m_vbo = -1;
        m_geometryDirty = false;
        float uL = 0.0f, uR = m_uScale, vT = 0.0f, vB = m_vScale;
        ZoomRange(uL, uR, m_zoom, m_zoomCentreX);
        ZoomRange(vT, vB, m_zoom, m_zoomCentreY);
        Vtx q[4];
        Place(q, *rect, orientation == ORIENT_HALF_TURN ? ORIENT_HALF_TURN : ORIENT_NORMAL, uL, uR,
              vT, vB);
        UploadVertexBuffer(m_vbo, q, sizeof q);
        m_vboRect = *rect;
        m_vboOrientation = orientation;
        m_vboU = m_uScale;
        m_vboV = m_vScale;
    }
    if (mode == 1)
        g_pTextureShader->DrawTextureBlend(mvp, alpha, m_vbo, int(m_texture), GL_TRIANGLE_STRIP, 4,
                                           colour);
    else if (m_flags & 1)
        g_pTextureShader->DrawTexture(mvp, alpha, m_vbo, int(m_texture), GL_TRIANGLE_STRIP, 4,
                                      GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    else
        g_pTextureShader->DrawTexture(mvp, alpha, m_vbo, int(m_texture), GL_TRIANGLE_STRIP, 4,
                                      BLEND_SOURCE_OPAQUE, 0);
    return 1;
}

void CRGBDIB::OnGLContextLost() {
    m_texture = GLuint(-1);
    m_vbo = -1;
}

// ---- CYUVBuffer

CYUVBuffer::CYUVBuffer() {
    std::memset(&frame, 0, sizeof frame);
    frame.marker = -1;
}

void CYUVBuffer::Resize(int width, int height) {
    if (width == frame.width && height == frame.height) return;
    if (width < 1 || height < 1) {
        KT_ASSERT_FAILED();
        return;
    }
    // Chroma rows hold (width + 1) / 2 samples so that odd widths fit.
    int cw = (width + 1) / 2;
    m_y.assign(size_t(width) * (size_t(height) + 32), 0);
    m_u.assign(size_t(cw) * (size_t(height) + 32) / 2, 0);
    m_v.assign(size_t(cw) * (size_t(height) + 32) / 2, 0);
    frame.y = m_y.data();
    frame.u = m_u.data();
    frame.v = m_v.data();
    frame.yStride = width;
    frame.uStride = frame.vStride = cw;
    frame.width = width;
    frame.height = height;
}

int QueryKHRImageSupport(KHRImageDescriptor* d) {
    if (d) std::memset(d, 0, sizeof *d);
    return 0;
}
