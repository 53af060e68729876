/*
 * Draws a textured quad for a panel, and the children of a mirror surface under a changed clip
 * origin. A panel takes its texture either from a store image it holds (type 25) or, for other
 * types, from another surface looked up by id at draw time. UpdateFromMessage sets the source and
 * fade, and DrawContent turns them into a vertex buffer that it keeps until the size or fade
 * changes. The mirror has no drawing of its own: Draw works out alpha, offset and level for the
 * current layout or transition, passes them down through the shared clip and draw context, then
 * puts both back.
 */
#include "ui/widgets/SurfPanel.h"

#include <epoxy/gl.h>

#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/RenderObject.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"
#include "ui/widgets/WidgetUtil.h"

#include <algorithm>
#include <vector>

CSurfPanel::CSurfPanel(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type)
    : CSurf(parent, id, rect0, rect1, type), m_panelType(type)
{
}

CSurfPanel::~CSurfPanel()
{
    ReleaseImageRef(m_image);
    // 0xFFFFFFFF marks "no buffer yet". The name is queued, so the destructor makes no GL call for
    // it.
    if (m_buffer != 0xFFFFFFFFu)
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(int(m_buffer));
}

int CSurfPanel::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    const int source = msg->GetInt32();
    int mode = m_fadeMode, size = m_fadeSize;
    // Only type 36 records carry the two fade fields; reading them for another type would consume
    // data that belongs to whatever follows.
    if (m_panelType == 36) {
        mode = msg->GetInt32();
        size = msg->GetInt32();
    }
    m_sourceId = source;
    m_fadeMode = mode;
    m_fadeSize = size;
    // The old reference goes before m_image is overwritten, and for types other than 25 no new one
    // is taken.
    ReleaseImageRef(m_image);
    if (m_panelType == 25)
        m_image = HoldStoreImage(source);
    return 1;
}

void CSurfPanel::ReleaseImages(const std::vector<int>& ids)
{
    if (RefetchReleased(m_image, m_sourceId, ids))
        Invalidate();
    CSurf::ReleaseImages(ids);
}

int CSurfPanel::SourceTexture()
{
    // No pointer to the source is kept between draws. A missing host, surface or render object
    // gives -1, on which DrawContent draws nothing.
    CSurf* source = m_host ? m_host->FindSurf(m_sourceId) : nullptr;
    CRenderObject* object = source ? source->GetRenderObject() : nullptr;
    return object ? object->GetTexture() : -1;
}

// Without a fade there are four vertices of x, y, z; with one there are six of x, y, z and a
// weight, in three rows. For PANEL_FADE_BOTTOM with h 100 and fadeSize 20 the rows lie at y 0, 80
// and 100 with weights 1, 1 and 0. An unknown mode gives an empty list.
std::vector<float> CSurfPanel::Vertices(int fadeMode, int fadeSize, int w, int h)
{
    const float W = float(w), H = float(h), F = float(fadeSize);
    switch (fadeMode) {
    case PANEL_FADE_NONE:
        return {0, 0, 0, 0, H, 0, W, 0, 0, W, H, 0};
    case PANEL_FADE_BOTTOM:
        return {0, 0, 0, 1, W, 0, 0, 1, 0, H - F, 0, 1, W, H - F, 0, 1, 0, H, 0, 0, W, H, 0, 0};
    case PANEL_FADE_TOP:
        return {0, 0, 0, 0, W, 0, 0, 0, 0, F, 0, 1, W, F, 0, 1, 0, H, 0, 1, W, H, 0, 1};
    default:
        return {};
    }
}

void CSurfPanel::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    int texture = -1;
    if (m_panelType == 25) {
        const CGLDIB* t = m_image ? m_image->GetGLDIB() : nullptr;
        if (t)
            texture = int(t->GetTexture());
    } else {
        texture = SourceTexture();
    }
    if (texture == -1)
        return;
    // Type 36 needs the fading six-vertex layout.
    if (m_panelType == 36 && m_fadeMode != PANEL_FADE_BOTTOM && m_fadeMode != PANEL_FADE_TOP)
        return;
    const int mode = m_panelType == 36 ? m_fadeMode : PANEL_FADE_NONE;
    const int L = dc.layout & 1;
    const int w = m_rect[L].dx, h = m_rect[L].dy;
    // The vertices depend on exactly these four values, so a change in one of them discards the
    // buffer and the block below builds another.
    if (m_buffer != 0xFFFFFFFFu && (w != m_bufferW || h != m_bufferH || mode != m_bufferMode || m_fadeSize != m_bufferFade)) {
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(int(m_buffer));
        m_buffer = 0xFFFFFFFFu;
    }
    if (m_buffer == 0xFFFFFFFFu) {
        const std::vector<float> v = Vertices(mode, m_fadeSize, w, h);
        if (v.empty())
            return;
        GLuint name = 0;
        glGenBuffers(1, &name);
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        m_buffer = name;
        m_bufferW = w;
        m_bufferH = h;
        m_bufferMode = mode;
        m_bufferFade = m_fadeSize;
    }
    BuildModelMatrix(matrix, dc);
    // GlobalAlpha is shared by other drawing, so the override must last for this one call only.
    const int savedGlobal = GlobalAlpha;
    if (m_style & PANEL_FULL_GLOBAL_ALPHA)
        GlobalAlpha = 255;
    if (m_panelType == 36) {
        if (g_pScreenTextureAlphaShader)
            g_pScreenTextureAlphaShader->Draw(m_model, alpha, int(m_buffer), texture);
    } else if (g_pScreenTextureShader) {
        g_pScreenTextureShader->Draw(m_model, alpha, int(m_buffer), texture);
    }
    GlobalAlpha = savedGlobal;
}

CSurfMirror::CSurfMirror(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 9)
{
    m_state = SURF_MIRROR_BOX;
}

int CSurfMirror::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    const int level0 = msg->GetByte();
    const int level1 = msg->GetByte();
    const int offset0 = msg->GetInt16();
    const int offset1 = msg->GetInt16();
    const int colour = msg->GetColor24();
    m_level[0] = level0;
    m_level[1] = level1;
    m_offset[0] = offset0;
    m_offset[1] = offset1;
    m_colour = colour;
    return 1;
}

int CSurfMirror::Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    int offset, level;
    const int L = dc.layout & 1;
    if (dc.transitionMode == 1 || dc.transitionMode == 2) {
        // The clamp keeps both weights within 0..1000, and 64 bits keep the products from
        // overflowing. In mode 2 with fraction 250, w is 250: offsets 0 and 40 blend to 10, and an
        // alpha of 200 becomes 50 for a layout 1 only surface or 150 for a layout 0 only one.
        const int64_t f = std::clamp(dc.transitionFraction, 0, 1000);
        const int64_t w = dc.transitionMode == 1 ? 1000 - f : f;  // the weight of layout 1
        if (m_style & SURF_STYLE_LAYOUT1_ONLY)
            alpha = ClampToInt(alpha * w / 1000);
        else if (m_style & SURF_STYLE_LAYOUT0_ONLY)
            alpha = ClampToInt(alpha * (1000 - w) / 1000);
        offset = int(((1000 - w) * m_offset[0] + w * m_offset[1]) / 1000);
        level = int((m_level[0] * (1000 - w) + w * m_level[1]) / 1000);
    } else {
        if ((dc.layout == 1 && (m_style & SURF_STYLE_LAYOUT0_ONLY)) ||
            (dc.layout == 0 && (m_style & SURF_STYLE_LAYOUT1_ONLY)) || (dc.layout != 0 && dc.layout != 1))
            return 0;
        offset = m_offset[L];
        level = m_level[L];
    }
    // Alphas from messages need not be 0..255.
    const int64_t a = int64_t(alpha) * m_alpha;
    // Below 255 the division by 255 further down would give the children alpha 0 (or a negative
    // one), so they are skipped.
    if (a < 255)
        return 0;
    const CKTRect r = GetTransitionRect(dc);
    if (r.dx <= 0 || r.dy <= 0)
        return 0;
    const int savedLevel = clip.originX, savedLine = clip.originY;
    // With a level of 0 or less the children keep the origin set by an enclosing surface.
    if (level > 0)
        clip.SetOrigin(level, ClampToInt(int64_t(offset) + MapYToWindowScrolled(L, 0, 0)));
    // Saved rather than subtracted afterwards, because a clamped sum cannot be undone by
    // subtraction.
    const int savedX = dc.x, savedY = dc.y;
    dc.x = ClampToInt(int64_t(dc.x) + r.x);
    dc.y = ClampToInt(int64_t(dc.y) + r.y);
    dc.depth++;
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->Draw(ClampToInt(a / 255), clip, matrix, dc);
    dc.x = savedX;
    dc.y = savedY;
    dc.depth--;
    // Siblings drawn later use the same clip, so they must find the earlier origin again.
    clip.SetOrigin(savedLevel, savedLine);
    return 1;
}
