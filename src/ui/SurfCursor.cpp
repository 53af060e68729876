/*
 * Draws a cursor frame that glides between surfs or rectangles and fades its shape and colours.
 * The public setters start keyed animations, ApplyAnimationStep stores their values, and Draw
 * turns them into a position and a texture. Radius, ring width, corners and colours are baked into
 * the texture, so changing them sets SURF_CONTENT_CHANGED and the next visible Draw rebuilds it.
 * Movement only changes m_fraction, in thousandths of the way from m_from to m_to.
 */
#include "ui/SurfCursor.h"

#include <epoxy/gl.h>

#include "graphics/AlphaDIB.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "ui/SurfAnimation.h"

#include <algorithm>

namespace {
// These share one number space with the ANIM_ keys, since ApplyAnimationStep switches on both; a
// new key must not match any of those.
enum { KEY_RADIUS = 13, KEY_RING = 14, KEY_FILL_ALPHA = 15, KEY_FILL = 16, KEY_RING_COLOUR = 17, KEY_MOVE = 18 };
}

// Both ends start at rect0, so Draw has a place to put the cursor before the first move.
CSurfCursor::CSurfCursor(CSurf* mainWindow, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(mainWindow, -1, rect0, rect1, 0), m_from(rect0), m_to(rect0)
{
}

CSurfCursor::~CSurfCursor()
{
    if (m_ring)
        m_ring->Release();
    delete m_frame;
}

void CSurfCursor::ReleaseTextures()
{
    if (m_ring)
        m_ring->Release();
    // Draw rebuilds the texture when this is null.
    m_ring = nullptr;
}

void CSurfCursor::ApplyAnimationStep(CSurfAnimation* a)
{
    // Set only when a value baked into the texture really changes. Alpha and movement need a
    // redraw but no new texture.
    bool shape = false;
    switch (a->m_key) {
    case ANIM_ALPHA:
        m_alpha = a->m_value;
        break;
    case KEY_RADIUS:
        shape = m_radius != a->m_value;
        m_radius = a->m_value;
        break;
    case KEY_RING:
        shape = m_ringWidth != a->m_value;
        m_ringWidth = a->m_value;
        break;
    case KEY_FILL_ALPHA:
        shape = m_fillAlpha != a->m_value;
        m_fillAlpha = a->m_value;
        break;
    case KEY_FILL:
        shape = m_fillColour != a->GetColor();
        m_fillColour = a->GetColor();
        break;
    case KEY_RING_COLOUR:
        shape = m_ringColour != a->GetColor();
        m_ringColour = a->GetColor();
        break;
    case KEY_MOVE:
        m_fraction = a->m_value;
        break;
    default:
        CSurf::ApplyAnimationStep(a);
        return;
    }
    if (shape)
        m_state |= SURF_CONTENT_CHANGED;
    Invalidate();
}

void CSurfCursor::MoveToSurf(int layout, int targetId, int deflate, int timeMs)
{
    // Must be asked before the stop below, which removes the animation it looks for.
    const bool running = FindAnimationByKey(KEY_MOVE) != nullptr;
    StopAnimations(KEY_MOVE, LAYOUT_ANY);
    m_deflate = deflate;
    m_targetId = targetId;
    // A move interrupted by another starts a quarter of the way along and takes 150 ms whatever
    // timeMs says, so quick repeated moves keep up.
    if (running) {
        m_from = m_rect[0];
        m_fraction = 250;
        StartAnimation(KEY_MOVE, 250, 1000, 150, 0, CURVE_LINEAR, 1, 0, 0);
    } else if (timeMs > 0) {
        m_from = m_rect[0];
        m_fraction = 0;
        StartAnimation(KEY_MOVE, 0, 1000, uint32_t(timeMs), 0, CURVE_EASE_OUT, 1, 0, 0);
    } else {
        // With no time to animate, the cursor jumps. If the target is not found the rectangles
        // stay as they are, but its id is already stored and Draw looks it up again.
        CSurf* t = m_host ? m_host->FindSurf(targetId) : nullptr;
        if (!t)
            return;
        const CKTRect r = t->GetWindowRect(layout, 1);
        m_to = m_from = r;
        m_rect[layout & 1] = r;
        m_fraction = 1000;
    }
}

void CSurfCursor::MoveToRect(const CKTRect& r, int timeMs)
{
    StopAnimations(KEY_MOVE, LAYOUT_ANY);
    m_from = m_rect[0];
    // Uses the inset stored by MoveToSurf.
    m_to = CKTRect::Deflated(r, m_deflate, m_deflate);
    m_fraction = 0;
    StartAnimation(KEY_MOVE, 0, 1000, timeMs < 0 ? 0u : uint32_t(timeMs), 0, CURVE_LINEAR, 1, 0, 0);
}

void CSurfCursor::SetShape(int radius, int ringWidth, int cornerMask)
{
    // The texture's side grows with three times the sum of both, so these limits also bound its
    // size.
    radius = std::max(0, std::min<int>(radius, kMaxCursorShape));
    ringWidth = std::max(0, std::min<int>(ringWidth, kMaxCursorShape));
    // Corners cannot be animated, so a new mask takes effect at the next draw.
    if (cornerMask != m_cornerMask) {
        m_cornerMask = cornerMask;
        m_state |= SURF_CONTENT_CHANGED;
    }
    if (radius != m_radius)
        StartAnimation(KEY_RADIUS, m_radius, radius, 250, 0, CURVE_LINEAR, 1, 0, 0);
    if (ringWidth != m_ringWidth)
        StartAnimation(KEY_RING, m_ringWidth, ringWidth, 250, 0, CURVE_LINEAR, 1, 0, 0);
}

// Each fade starts from the present value, so one that interrupts another does not jump.
void CSurfCursor::FadeColors(int alpha, int fillAlpha, int fillColour, int ringColour)
{
    StartAnimation(ANIM_ALPHA, m_alpha, alpha, 250, 0, CURVE_LINEAR, 1, 0, 0);
    StartAnimation(KEY_FILL_ALPHA, m_fillAlpha, fillAlpha, 250, 0, CURVE_LINEAR, 1, 0, 0);
    StartColorAnimation(KEY_FILL, m_fillColour, fillColour, 250, 0);
    StartColorAnimation(KEY_RING_COLOUR, m_ringColour, ringColour, 250, 0);
}

void CSurfCursor::GetTextureSize(int* w, int* h) const
{
    // Three times the border leaves a middle part between two borders, and the minimum of 32 does
    // so for thin ones. The width is rounded up to a multiple of 4: ring 3 and radius 10 give 39,
    // so 40 by 39.
    const int n = m_ringWidth + m_radius;
    const int m = std::max(32, 3 * n);
    *w = (m + 3) & ~3;
    *h = m;
}

// Overwrites m_ring without releasing it, so it must be null on entry.
void CSurfCursor::BuildRing()
{
    int w, m;
    GetTextureSize(&w, &m);
    CAlphaDIB bmp(w, m);
    CKTRect inner = CKTRect::Deflated(CKTRect(0, 0, w, m), m_ringWidth, m_ringWidth);
    bmp.FillRectAlpha(inner, uint32_t(m_fillColour & 0xffffff), m_fillAlpha);
    CAlphaDIB::DrawGradientBorder(&bmp, m_ringWidth, m_radius, uint32_t(m_ringColour), uint32_t(m_ringColour),
                                  m_cornerMask, 200, 0, 0);
    // Must come after all drawing, since it scales the colours by their final alpha.
    bmp.Premultiply();
    m_ring = new CGLDIB(&bmp, 6);
}

int CSurfCursor::Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    const int L = dc.layout & 1;
    // The cursor's alpha may come raw from an animation batch.
    if (int64_t(alpha) * m_alpha < 255)
        return 0;
    if (m_state & SURF_CONTENT_CHANGED) {
        ReleaseTextures();
        m_state &= ~SURF_CONTENT_CHANGED;
    }
    if (m_targetId != kNoTarget && m_host) {
        if (CSurf* t = m_host->FindSurf(m_targetId)) {
            const CKTRect r = t->GetWindowRect(L, m_fraction < 1000 ? 1 : 0);
            m_to = CKTRect::Deflated(r, m_deflate, m_deflate);
        }
    }
    m_rect[L] = m_fraction > 999 ? m_to : CKTRect::Interpolate(m_from, m_to, m_fraction);
    const int n = m_ringWidth + m_radius;
    if (!m_ring)
        BuildRing();
    if (!m_frame)
        m_frame = new CROIVBO();
    const int size[2] = {m_rect[L].dx, m_rect[L].dy};
    const int tex[2] = {m_ring->GetWidth(), m_ring->GetHeight()};
    m_frame->Set(size, tex, n + 2, n + 2);
    MatrixTranslate(matrix, m_model, float(m_rect[L].x), float(m_rect[L].y), 0.0f);
    if (g_pTextureShader)
        g_pTextureShader->DrawTexture(m_model, alpha, m_frame->GetBuffer(), int(m_ring->GetTexture()),
                                      GL_TRIANGLE_STRIP, 22, GL_ONE, GL_ONE);
    return 1;
}
