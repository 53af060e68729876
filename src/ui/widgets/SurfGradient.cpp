/*
 * Fills a rectangle with a vertical blend between two colours. Colours come from a record or from
 * SetColors and are kept for both layouts; DrawContent picks those of the current layout and
 * writes the vertices at each draw, so new colours or sizes show at the next one.
 */
#include "ui/widgets/SurfGradient.h"

#include <epoxy/gl.h>

#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"

#include <algorithm>

CSurfGradient::CSurfGradient(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 7)
{
}

// Defined here because the unique_ptr needs the complete CGradientVBO to delete it, and the header
// only declares that class.
CSurfGradient::~CSurfGradient() = default;

int CSurfGradient::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    int colours[6];
    for (int& c : colours)
        c = msg->GetColor24();
    const int mode = msg->GetByte();
    if (!std::equal(colours, colours + 6, m_colours) || mode != m_mode)
        m_state |= SURF_CONTENT_CHANGED;
    std::copy(colours, colours + 6, m_colours);
    m_mode = mode;
    return 1;
}

void CSurfGradient::SetColors(int top, int bottom)
{
    for (int L = 0; L < 2; ++L) {
        m_colours[L * 3] = top;
        m_colours[L * 3 + 1] = bottom;
        m_colours[L * 3 + 2] = bottom;
    }
    m_mode = 1;
    Invalidate();
}

void CSurfGradient::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    const int L = dc.layout & 1;
    const CKTRect& r = m_rect[L];
    if (r.dx <= 0 || r.dy <= 0 || !g_pVertexColorShader)
        return;
    // m_lastLayout starts at -1, so the first draw counts as a change too.
    if (L != m_lastLayout) {
        m_state |= SURF_CONTENT_CHANGED;
        m_lastLayout = L;
    }
    if (m_state & SURF_CONTENT_CHANGED) {
        m_gradient.reset();
        m_state &= ~uint32_t(SURF_CONTENT_CHANGED);
    }
    if (!m_gradient)
        m_gradient.reset(new CGradientVBO());
    // Layout 1 reads entries 3 and 4.
    const int top = m_colours[L * 3], bottom = m_colours[L * 3 + 1];
    m_gradient->Set(CKTRect(0, 0, r.dx, r.dy), top, top, bottom, bottom);
    BuildModelMatrix(matrix, dc);
    g_pVertexColorShader->Draw(m_model, alpha, m_gradient->GetBuffer(), GL_TRIANGLE_STRIP, 4);
}
