/*
 * Draws one picture per layout, looked up by id in the graphic store and held through a reference
 * count. An update message or a release call drops the image and sets IMAGESTORE_FETCH; the lookup
 * itself waits for the next DrawContent. That method then takes the tinted, the desaturated or the
 * plain shader and, when the clip stack carries a reflection level, draws the image a second time
 * with the mirror matrix. Saturation changes run as an animation whose steps arrive in
 * ApplyAnimationStep.
 */
#include "ui/SurfImageStore.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"
#include "ui/GraphicStore.h"
#include "ui/SurfAnimation.h"

#include <algorithm>

CSurfImageStore::CSurfImageStore(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type)
    : CSurf(parent, id, rect0, rect1, type)
{
}

CSurfImageStore::~CSurfImageStore()
{
    if (m_image)
        m_image->Release();
    delete m_quad;
    delete m_tinted;
    delete m_tintedMirror;
}

int CSurfImageStore::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    int id0 = msg->GetInt32();
    int id1 = id0;
    // With bit 0x2 set the message carries a single id for both layouts, and reading a second
    // would consume the next field.
    if (!(version & 0x2))
        id1 = msg->GetInt32();
    int corner[4];
    if (m_type == 42)
        for (int& c : corner)
            c = msg->GetColor24();
    if (m_type == 42)
        std::copy(corner, corner + 4, m_corner);
    if (id0 != m_imageId[0] || id1 != m_imageId[1])
        m_state |= IMAGESTORE_NEW_QUAD;
    m_imageId[0] = id0;
    m_imageId[1] = id1;
    // Done even when both ids are unchanged, so each update leads to a fresh lookup in the graphic
    // store.
    ReleaseTextures();
    return 1;
}

int CSurfImageStore::HandleMessage(CKTMSGReader* msg)
{
    // Corners past the end of the message are black.
    int code = msg->GetInt32();
    if (code == 10)
        for (int& v : m_corner)
            v = msg->GetColor24();
    Invalidate();
    return 1;
}

void CSurfImageStore::SetProperty(int code, int value, int timeMs)
{
    if (code == 0x80000) {
        // Starts from the present value, so a change already under way continues without a jump. A
        // negative time becomes 0, since the cast to unsigned would turn -1 into about 49 days.
        StartAnimation(ANIM_SATURATION, m_saturation, std::clamp(value, 0, 255), uint32_t(std::max(timeMs, 0)), 0, 2,
                       1, 0, 0);
        return;
    }
    CSurf::SetProperty(code, value, timeMs);
}

void CSurfImageStore::ApplyAnimationStep(CSurfAnimation* a)
{
    if (a->m_key != ANIM_SATURATION) {
        CSurf::ApplyAnimationStep(a);
        return;
    }
    m_saturation = std::clamp(a->m_value, 0, 255);
    if (m_invalidateTarget)
        m_invalidateTarget->m_state |= SURF_CONTENT_CHANGED;
    Invalidate();
}

void CSurfImageStore::ReleaseTextures()
{
    if (m_image)
        m_image->Release();
    m_image = nullptr;
    m_state |= IMAGESTORE_FETCH | SURF_REDRAW;
    CSurf::ReleaseTextures();
}

void CSurfImageStore::ReleaseImages(const std::vector<int>& ids)
{
    // Only one image is held, but both ids are checked; a match on the other layout costs no more
    // than an extra lookup.
    const bool shown = std::find(ids.begin(), ids.end(), m_imageId[0]) != ids.end() ||
                       std::find(ids.begin(), ids.end(), m_imageId[1]) != ids.end();
    if (shown && m_image) {
        m_image->Release();
        m_image = nullptr;
        m_state |= IMAGESTORE_FETCH | SURF_REDRAW;
    }
    CSurf::ReleaseImages(ids);
}

int CSurfImageStore::RequestedSize() const
{
    if (!(m_style & IMAGESTORE_SCALED_COPY))
        return 0;
    const int64_t side = std::max({m_rect[0].dx, m_rect[0].dy, m_rect[1].dx, m_rect[1].dy, 0});
    // Rounds up to a multiple of 16: 100 becomes 112 and 96 stays 96. The sum is taken in 64 bits
    // because a side near the int limit would overflow when 15 is added.
    return ClampToInt((side + 15) / 16 * 16);
}

CKTRect CSurfImageStore::ImageRect(int w, int h, int iw, int ih) const
{
    CKTRect r(0, 0, w, h);
    if ((m_style & IMAGESTORE_FIT_ASPECT) && iw > 0 && ih > 0)
        r = CKTRect::FitAspect(r, iw, ih);
    return r;
}

void CSurfImageStore::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    const int L = dc.layout & 1;
    // m_lastLayout starts at -1, so the first draw always fetches.
    if (L != m_lastLayout) {
        m_state |= IMAGESTORE_FETCH;
        m_lastLayout = L;
    }
    if (m_state & IMAGESTORE_FETCH) {
        delete m_quad;
        m_quad = nullptr;
        if (m_image)
            m_image->Release();
        m_image = nullptr;
        if (g_pGraphicStore) {
            m_image = g_pGraphicStore->FindImage(m_imageId[L], RequestedSize());
            if (m_image)
                m_image->AddRef();
        }
        // Cleared even when nothing was found: a missing image is not looked up on every frame,
        // only after an update, a release or a layout change.
        m_state &= ~IMAGESTORE_FETCH;
    }
    CGLDIB* texture = m_image ? m_image->GetGLDIB() : nullptr;
    if (!texture || !g_pTextureShader)
        return;
    if (m_state & IMAGESTORE_NEW_QUAD) {
        delete m_quad;
        m_quad = nullptr;
        m_state &= ~IMAGESTORE_NEW_QUAD;
    }
    const CKTRect r = ImageRect(m_rect[L].dx, m_rect[L].dy, texture->GetWidth(), texture->GetHeight());
    BuildModelMatrix(matrix, dc);
    const int tex = int(texture->GetTexture());
    // clip.originX is used as the reflection's strength here, not as a position: alpha 200 at
    // level 128 gives 25600 / 255 = 100.
    const int level = clip.originX;
    // Alphas from messages need not be 0..255.
    const int64_t reflected = int64_t(alpha) * level;
    // Products up to 254 would give alpha 0. The test on level keeps two negative factors from
    // passing as a positive product.
    const bool reflect = level > 0 && reflected > 254;
    if (m_style & IMAGESTORE_TINTED) {
        // The tinted buffer holds the alpha itself, so the reflection needs a second buffer. This
        // path ignores m_saturation.
        if (!m_tinted)
            m_tinted = new CTextureColorVBO();
        m_tinted->Set(r, m_corner[0], m_corner[1], m_corner[2], m_corner[3], alpha, texture);
        g_pGlyphColorShader->Draw(m_model, m_tinted->GetBuffer(), tex, GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
                                  GL_TRIANGLE_STRIP, 4);
        if (reflect) {
            // The reflection keeps the tint, at the reflection's alpha.
            if (!m_tintedMirror)
                m_tintedMirror = new CTextureColorVBO();
            m_tintedMirror->Set(r, m_corner[0], m_corner[1], m_corner[2], m_corner[3], ClampToInt(reflected / 255),
                                 texture);
            BuildMirrorMatrix(L, clip, 0);
            g_pGlyphColorShader->Draw(m_model, m_tintedMirror->GetBuffer(), tex, GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
                                      GL_TRIANGLE_STRIP, 4);
        }
        return;
    }
    if (!m_quad)
        m_quad = new CVBO();
    m_quad->SetRect(r.x, r.y, r.dx, r.dy, texture, 0);
    if (m_saturation >= 255 || !g_pSaturationShader)
        g_pTextureShader->DrawTexture(m_model, alpha, m_quad->GetBuffer(), tex, GL_TRIANGLE_STRIP, 4, GL_ONE,
                                      GL_ONE_MINUS_SRC_ALPHA);
    else
        g_pSaturationShader->Draw(m_model, alpha, m_saturation, m_quad->GetBuffer(), tex, GL_TRIANGLE_STRIP, 4,
                                  GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (reflect) {
        BuildMirrorMatrix(L, clip, 0);
        g_pTextureShader->DrawTexture(m_model, ClampToInt(reflected / 255), m_quad->GetBuffer(), tex,
                                      GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
}
