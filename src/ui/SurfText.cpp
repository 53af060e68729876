/*
 * Lays out and draws one text, either as a texture of its own or, under a text root, as part of
 * that root's atlas. On its own, DrawContent calls RenderText when the content or the layout has
 * changed, then draws a quad or, for a marquee text wider than its rectangle, a scrolling strip
 * with faded ends. For the atlas, PrepareText measures the text and DrawText paints it into a
 * bitmap, relying on the size PrepareText left behind. Texts of one size group share the smallest
 * font size that fits them all, and the marquee cycles through timers and animations.
 */
#include "ui/SurfText.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "graphics/FontServer.h"
#include "graphics/TextFit.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "graphics/text/PlatformFontServer.h"
#include "graphics/text/TextTexture.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "ui/SurfAnimation.h"

#include <algorithm>
#include <memory>

namespace {

int SwapRB(int c) { return (c & 0x00FF00) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF); }

// Whether p (surf coordinates) lies in the surf's window rectangle cut by the clip stack;
// the rectangle stays pushed for the caller to pop.
bool PushContains(CSurf* s, int layout, SurfPoint p, ClipStack& clip)
{
    const CKTRect w = s->GetWindowRect(layout, 0);
    clip.Push(w);
    return InWindowClip(p, w, clip.Top());
}

}  // namespace

// ---- CMarqueeVBO ----

CMarqueeVBO::~CMarqueeVBO()
{
    if (m_buffer != -1)
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_buffer);
}

// Builds a triangle strip of vertex pairs, a top and a bottom one at the same x, each with
// position, texture coordinates and alpha. Two pairs bound the opaque middle; a fade on either
// side adds one more, so m_count is 4, 6 or 8. O shifts the texture coordinates only: the strip
// stays in place while the text moves through it.
void CMarqueeVBO::Set(int W, int H, const CGLDIB* texture, int L, int R, int O)
{
    const int inputs[5] = {W, H, L, R, O};
    if (m_buffer != -1 && std::equal(inputs, inputs + 5, m_inputs))
        return;
    std::copy(inputs, inputs + 5, m_inputs);
    const float th = float(texture->GetHeight());
    const float tw = float(std::max(texture->GetWidth(), 1));
    const float us = texture->GetUScale(), vs = texture->GetVScale();
    const float y0 = float(H / 2) - th / 2, y1 = y0 + th;
    int n = 0;
    auto pair = [&](float x, float u, float a) {
        float* v = m_vertices + 6 * n;
        const float top[6] = {x, y0, 0, u, 0, a}, bottom[6] = {x, y1, 0, u, vs, a};
        std::copy(top, top + 6, v);
        std::copy(bottom, bottom + 6, v + 6);
        n += 2;
    };
    // The width comes from the controller and the offset runs up to the text's overflow past it:
    // the sums are taken in 64 bits.
    const int64_t o = O, l = L, r = R, w = W;
    // DrawMarquee passes L as 0 while the text stands at its start, and the left fade is then left
    // out.
    if (l > 0 && o + l > 0) {
        const int64_t m = std::min(l, o + l);
        pair(float(l - m), float(o) / tw * us, 1.0f - float(m) / float(l));
    }
    pair(float(l), float(o + l) / tw * us, 1.0f);
    pair(float(w - r), float(w - r + o) / tw * us, 1.0f);
    // Text left beyond the opaque part, at most r: with tw 300, w 200, o 110 and r 20 only 10
    // pixels remain, so the fade stops at alpha 0.5.
    const int64_t nr = std::min(r, int64_t(tw) - w - o + r);
    if (r > 0 && nr > 0)
        pair(float(w - r + nr), float(w - r + o + nr) / tw * us, 1.0f - float(nr) / float(r));
    m_count = n;
    if (m_buffer == -1) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        m_buffer = int(name);
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, sizeof m_vertices, nullptr, GL_STATIC_DRAW);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_buffer));
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(n) * 24, m_vertices);
}

// ---- CSurfText ----

CSurfText::CSurfText(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type)
    : CSurf(parent, id, rect0, rect1, type), m_text(KT_NARROW)
{
    m_state |= 0x400 | 0x800;
    if (parent && parent->m_textRoot) {
        m_textRoot = parent->m_textRoot;
        m_textRoot->CreateTextAtlas();
    }
}

bool CSurfText::InAtlas()
{
    if (!m_textRoot || m_textRoot == this)
        return false;
    // Only the FreeType server renders into bitmaps.
    if (!g_pFontServer || g_pFontServer->m_kind != 1) {
        // Forgetting the root makes the text render into a texture of its own from here on.
        m_textRoot = nullptr;
        return false;
    }
    m_textRoot->CreateTextAtlas();
    return true;
}

void CSurfText::PrepareText(int layout, SurfPoint origin, SurfTextExtent* extent)
{
    const int L = layout & 1;
    m_textWidth = m_textHeight = 0;
    if (!InAtlas() || m_layoutSize[L] <= 0)
        return;
    TextExtent e = g_pFontServer->GetTextExtent(m_layoutSize[L], m_text, 0);
    // No width for a text that is not empty means the font server cannot measure it; RenderText
    // can still fall back to the platform's server.
    if (e.width == 0 && !m_text.IsEmpty()) {
        m_textRoot = nullptr;  // drawn by itself from now on
        m_state |= SURF_CONTENT_CHANGED;
        return;
    }
    const int w = std::min(e.width, m_rect[L].dx), h = std::min(e.height, m_rect[L].dy);
    if (w <= 0 || h <= 0)
        return;
    m_textWidth = w;
    m_textHeight = h;
    m_centreLine = e.anchor;
    const int W = m_rect[L].dx, H = m_rect[L].dy;
    // DrawText works these offsets out again and must agree: in a width of 200 a text of 50 starts
    // at 75 when centred and at 150 when right-aligned.
    const int dx = (m_flags & TEXT_CENTRE_X) ? W / 2 - w / 2 : (m_flags & TEXT_RIGHT) ? W - w : 0;
    const int dy = (m_flags & TEXT_CENTRE_Y) ? H / 2 - e.anchor : 0;
    // Origins add up the positions of the surfs below the root: saturated.
    const int left = ClampToInt(int64_t(origin.x) + dx), top = ClampToInt(int64_t(origin.y) + dy);
    const int right = ClampToInt(int64_t(left) + w), bottom = ClampToInt(int64_t(top) + h);
    // The first text sets the extent, and later ones widen it to the union.
    if (!extent->present) {
        *extent = SurfTextExtent{1, left, right, top, bottom};
        return;
    }
    extent->left = std::min(extent->left, left);
    extent->top = std::min(extent->top, top);
    extent->right = std::max(extent->right, right);
    extent->bottom = std::max(extent->bottom, bottom);
}

void CSurfText::DrawText(int layout, SurfPoint origin, int alpha, CKTDibDC* bitmap)
{
    const int L = layout & 1;
    // A container faded out takes its texts along.
    alpha = ClampToInt(int64_t(alpha) * m_alpha / 255);
    // Needs the size and centre line that PrepareText stored for the same layout; a size of 0
    // means there is nothing to draw.
    if (!InAtlas() || m_textWidth <= 0 || m_textHeight <= 0 || alpha <= 0)
        return;
    TextRenderParams p;
    FillParams(L, &p);
    p.alpha = alpha;
    const int W = m_rect[L].dx, H = m_rect[L].dy;
    const int dx = (m_flags & TEXT_CENTRE_X) ? W / 2 - m_textWidth / 2 : (m_flags & TEXT_RIGHT) ? W - m_textWidth : 0;
    const int dy = (m_flags & TEXT_CENTRE_Y) ? H / 2 - m_centreLine : 0;
    // The box starts the margin before the text.
    g_pFontServer->RenderToDC(m_text, &p, ClampToInt(int64_t(origin.x) + dx - m_margin),
                              ClampToInt(int64_t(origin.y) + dy - m_margin), bitmap);
}

CSurfText::~CSurfText()
{
    // A group still collecting members must never see a freed one.
    if (m_host)
        for (uint32_t key = 0x10000; key <= 0x40000; key += 0x10000)
            if (TextSizeGroup* g = m_host->GetTextGroup(key)) {
                int kept = 0;
                for (int i = 0; i < g->count; ++i)
                    if (g->members[i] != this)
                        g->members[kept++] = g->members[i];
                g->count = kept;
            }
    delete m_texture;
    delete m_quad;
    delete m_marquee;
}

void CSurfText::ReleaseTextures()
{
    // The texture is made again at the next draw.
    delete m_texture;
    m_texture = nullptr;
    m_textureCharge.Clear();
    m_state |= SURF_CONTENT_CHANGED;
    CSurf::ReleaseTextures();
}

int CSurfText::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    CKTString text = msg->GetString();
    int colour = msg->GetColor24();
    int size = msg->GetByte();
    int flags = msg->GetByte();
    int wrap = msg->GetByte();
    int limit = msg->GetByte();
    CKTServer* server = GetKTServer();
    if (server && server->CompareVersion(7, 9) < 1)
        flags |= TEXT_CENTRE_Y;
    if (m_type == 24) {
        int outline = msg->GetByte();
        // Read and dropped to reach the fields after it.
        msg->GetByte();
        int margin = msg->GetByte();
        int second = msg->GetColor24();
        // Swapped before the comparison below, so that a repeated message matches the stored
        // m_colour and causes no new rendering.
        if (server && server->CompareVersion(8, 2) < 0 && margin > 0) {
            colour = SwapRB(colour);
            second = SwapRB(second);
        }
        m_outline = outline;
        m_margin = margin;
        m_secondColour = second;
    }
    const bool textChanged = text.Compare(m_text) != 0;
    // 0 marks the layout as void, and the next change of size in SetRect asks for a new rendering.
    if (textChanged)
        m_laidOutWidth = 0;
    if (textChanged || limit != m_lineLimit || wrap != m_wrapMode || colour != m_colour || size != m_size) {
        m_text = text;
        m_colour = colour;
        // Both layouts go back to the size sent; a group's smaller size returns only when the
        // group is resolved.
        m_size = m_layoutSize[0] = m_layoutSize[1] = size;
        m_flags = flags;
        m_wrapMode = wrap;
        m_lineLimit = limit;
        m_state |= SURF_CONTENT_CHANGED;
        if (m_state & SURF_DRAWN)
            Invalidate();
        if ((m_state & SURF_IN_ALIGN) && m_parent) {
            m_parent->m_state |= SURF_ALIGN_CHANGED;
            m_parent->Invalidate();
        }
        // The style holds the group key, 0x10000 to 0x40000. Bit 0x1000000 marks the member that
        // empties the group first, bit 0x2000000 the one that resolves the sizes, so the members'
        // messages have to arrive in order.
        const uint32_t group = m_style & 0x70000;
        if (m_host && group >= 0x10000 && group <= 0x40000) {
            if (m_style & 0x1000000)
                m_host->ClearTextGroup(group);
            m_host->AddToTextGroup(group, this);
            if (m_style & 0x2000000)
                m_host->ResolveTextGroup(group);
        }
    }
    if (m_invalidateTarget)
        m_invalidateTarget->m_state |= SURF_CONTENT_CHANGED;
    return 1;
}

void ResolveTextGroupSizes(CSurf** members, int count)
{
    // The first pass finds the smallest fit per layout, the second hands it to all: fits of 20, 14
    // and 17 make every text 14. -1 means no text seen yet; 0 is a valid result that leaves
    // nothing to draw.
    int best[2] = {-1, -1};
    for (int i = 0; i < count; ++i) {
        CSurfText* t = dynamic_cast<CSurfText*>(members[i]);
        if (!t)
            continue;
        // Each fit measures the text at several sizes: the layouts share one when their widths do.
        int fit[2];
        fit[0] = t->FitFontSize(0);
        fit[1] = t->m_rect[1].dx == t->m_rect[0].dx ? fit[0] : t->FitFontSize(1);
        for (int L = 0; L < 2; ++L)
            if (best[L] < 0 || fit[L] < best[L])
                best[L] = fit[L];
    }
    for (int i = 0; i < count; ++i) {
        CSurfText* t = dynamic_cast<CSurfText*>(members[i]);
        if (!t)
            continue;
        for (int L = 0; L < 2; ++L)
            if (best[L] >= 0 && t->m_layoutSize[L] != best[L]) {
                t->m_layoutSize[L] = best[L];
                t->m_state |= SURF_CONTENT_CHANGED;
            }
    }
}

int CSurfText::FitFontSize(int layout)
{
    if (!g_pFontServer)
        return 0;
    // Fits from the size sent, not from m_layoutSize, so that resolving again can also enlarge the
    // text and does not shrink it step by step.
    return FitTextSize(g_pFontServer, m_size, m_text, m_rect[layout & 1].dx);
}

void CSurfText::FillParams(int layout, TextRenderParams* p) const
{
    const int L = layout & 1;
    p->size = m_layoutSize[L];
    p->flags = m_flags;
    p->colour = m_colour;
    p->mode = m_wrapMode;
    p->maxLines = m_lineLimit;
    // The margin is added on both sides: a width of 200 with margin 3 gives a box of 206.
    p->width = ClampToInt(int64_t(m_rect[L].dx) + 2 * m_margin);
    p->height = ClampToInt(int64_t(m_rect[L].dy) + 2 * m_margin);
    p->outlineWidth = m_outline;
    p->outlineColour = m_secondColour;
    p->outlineOpacity = m_outline > 0 ? 255 : 0;
    p->margin = m_margin;
}

void CSurfText::RenderText(int layout)
{
    TextRenderParams p;
    FillParams(layout, &p);
    if (m_texture) {
        // The GL name is handed to the font server for reuse.
        m_texture->SetFlags(m_texture->GetFlags() | GLDIB_NOT_OWNED);
        p.texture = int(m_texture->GetTexture());
        p.textureWidth = m_texture->GetTextureWidth();
        p.textureHeight = m_texture->GetTextureHeight();
        delete m_texture;
        m_texture = nullptr;
    }
    // Cleared before the allowance is worked out, so the old image's bytes count as room for the
    // new one.
    m_textureCharge.Clear();
    // An image the budget cannot hold is not drawn at all.
    const CSurfaceBudget* budget = BudgetOf(this);
    const int64_t allowance = budget ? std::max<int64_t>(0, budget->GetByteBudget() - budget->Held()) : -1;
    p.imageAllowance = allowance;
    if (g_pFontServer && m_layoutSize[layout & 1] > 0)
        m_texture = g_pFontServer->RenderText(m_text, &p);
    // The platform's server is tried only when the first attempt gave nothing without a refusal; a
    // text refused for its size is left undrawn.
    if (!m_texture && !p.imageRefused && !m_text.IsEmpty() && m_layoutSize[layout & 1] > 0) {
        CmacFontServer platform;
        // The first attempt may have changed p: the texture name and size are carried over, the
        // rest is filled in again.
        const int texture = p.texture, tw = p.textureWidth, th = p.textureHeight;
        FillParams(layout, &p);
        p.texture = texture;
        p.textureWidth = tw;
        p.textureHeight = th;
        p.imageAllowance = allowance;
        m_texture = platform.RenderText(m_text, &p);
    }
    if (!m_texture && p.imageRefused && budget) {
        budget->TraceOverBudget(m_id, "text image", p.imageRefused, "not drawn");
        m_textureCharge.SetRefused(this);
    }
    // A name nobody took is deleted after the frame.
    if (p.texture != -1 && (!m_texture || int(m_texture->GetTexture()) != p.texture))
        CGLDeleteQueue::Instance()->QueueDeleteTexture(p.texture);
    m_laidOutWidth = p.width;
    if (m_texture && !m_textureCharge.SetOrTrace(this, TextImageBytes(m_texture), "text image", "not drawn")) {
        delete m_texture;
        m_texture = nullptr;
    }
    if (!m_texture) {
        m_textWidth = m_textHeight = 0;
        return;
    }
    m_textWidth = m_texture->GetWidth();
    m_textHeight = m_texture->GetHeight();
    m_centreLine = m_texture->GetTextAnchor();
    if (!m_quad)
        m_quad = new CVBO();
    m_quad->SetRect(0, 0, m_textWidth, m_textHeight, m_texture, 0);
}

void CSurfText::TextOffsets(int layout, int w, int h, int c, int* dx, int* dy) const
{
    // The rectangle comes from the controller, the text's size from the font: 64 bits.
    const int64_t W = m_rect[layout & 1].dx, H = m_rect[layout & 1].dy;
    // A centred or right-aligned box is placed by its full width, margins included; a left-aligned
    // one starts the margin early so that the text, not its margin, meets the edge.
    if (m_flags & TEXT_CENTRE_X)
        *dx = ClampToInt(W / 2 - w / 2);
    else if (m_flags & TEXT_RIGHT)
        *dx = ClampToInt(W - w);
    else
        *dx = -m_margin;
    // Puts the centre line c on the middle of the height, but not so low that the bottom sticks
    // out, and not higher than plain centring would. With margin 0, H 40, h 30 and c 5 give
    // min(15, 10) = 10; H 20, h 30 and c 15 give min(-5, -10) = -10, raised to -5.
    if (m_flags & TEXT_CENTRE_Y)
        *dy = ClampToInt(std::max(std::min(H / 2 - c, H - h), H / 2 - h / 2 - m_margin));
    else
        *dy = -m_margin;
}

FrameCost CSurfText::ContentCost(const CKTRect& pixels, const SurfDrawContext& dc)
{
    const int L = dc.layout & 1;
    // Under a text root the root's atlas draws it; a marquee draws within its rectangle.
    if (InAtlas() || !m_texture || m_textWidth <= 0 || m_textHeight <= 0 ||
        (m_textWidth > m_rect[L].dx && m_wrapMode == TEXT_MARQUEE))
        return FrameCost{};
    int hx = 0, vy = 0;
    TextOffsets(L, m_textWidth, m_textHeight, m_centreLine, &hx, &vy);
    const CKTRect w = GetDrawRect(dc);
    const CKTRect quad(ClampToInt(int64_t(w.x) + hx), ClampToInt(int64_t(w.y) + vy), m_textWidth, m_textHeight);
    // Only what lies past the surf's own rectangle is charged: a 300 x 20 text in a 200 x 20
    // rectangle, all in view, costs 6000 - 4000 = 2000.
    return FrameCost{std::max<int64_t>(0, FillAreaWithin(quad, pixels) - FillAreaWithin(w, pixels)), 0, 0};
}

void CSurfText::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    const int L = dc.layout & 1;
    if (InAtlas()) {
        // The root draws the text with its atlas.
        if (m_state & SURF_CONTENT_CHANGED) {
            // The root's atlas holds this text, so the change is passed on and the flag cleared
            // here.
            m_textRoot->InvalidateTextAtlas();
            m_state &= ~SURF_CONTENT_CHANGED;
        }
        return;
    }
    if (L != m_lastLayout) {
        m_state |= SURF_CONTENT_CHANGED;
        m_lastLayout = L;
    }
    // A text the budget refused is drawn again once there is more room.
    if ((m_state & SURF_CONTENT_CHANGED) || (!m_texture && m_textureCharge.RetryDue(this))) {
        RenderText(L);
        m_state &= ~SURF_CONTENT_CHANGED;
    }
    if (!m_texture || !m_quad || !g_pTextureShader)
        return;
    // A group that fits at no size has size 0: it never scrolls (nothing to divide by).
    if (m_textWidth > m_rect[L].dx && m_wrapMode == TEXT_MARQUEE && m_layoutSize[L] > 0 && m_rect[L].dy > 0) {
        DrawMarquee(L, alpha, dc, matrix);
        // State 0 is a marquee just made: it waits a second before OnTimer starts it.
        if (m_marquee && m_marquee->m_state == 0) {
            m_marquee->m_state = 1;
            if (m_host)
                m_host->AddTimer(this, 1000, 0);
        }
        return;
    }
    // A text that fits again starts from a new marquee the next time it has to scroll.
    delete m_marquee;
    m_marquee = nullptr;
    // A text larger than its rectangle draws past it: that part counts toward the frame's fill.
    if (!dc.Take(ContentCost(dc.pixelClip, dc)))
        return;
    int hx = 0, vy = 0;
    TextOffsets(L, m_textWidth, m_textHeight, m_centreLine, &hx, &vy);
    BuildModelMatrixAt(matrix, dc, hx, vy);
    const int tex = int(m_texture->GetTexture());
    // A premultiplied texture takes its colour from m_colour in the tint shader; any other brings
    // its own.
    const bool tinted = (m_texture->GetFlags() & GLDIB_PREMULTIPLIED) != 0;
    if (tinted)
        g_pGlyphTintShader->Draw(m_model, alpha, m_colour, m_quad->GetBuffer(), tex, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    else
        g_pTextureShader->DrawTexture(m_model, alpha, m_quad->GetBuffer(), tex, GL_TRIANGLE_STRIP, 4, GL_SRC_ALPHA,
                                      GL_ONE_MINUS_SRC_ALPHA);
    const int level = clip.originX;
    const int64_t reflected = int64_t(level) * alpha;
    if (level > 0 && reflected >= 255) {
        BuildMirrorMatrix(L, clip, vy);
        g_pGlyphTintShader->Draw(m_model, ClampToInt(reflected / 255), m_colour, m_quad->GetBuffer(), tex, GL_ONE,
                                 GL_ONE_MINUS_SRC_ALPHA);
    }
}

void CSurfText::DrawMarquee(int layout, int alpha, const SurfDrawContext& dc, const float* matrix)
{
    if (!m_marquee)
        m_marquee = new CMarqueeVBO();
    const int W = m_rect[layout].dx, H = m_rect[layout].dy, S = m_layoutSize[layout];
    const int O = m_marquee->m_offset, T = m_texture->GetWidth();
    // The offset runs up to the text's overflow past a width from the controller.
    const int64_t rest = int64_t(T) - W - O;
    // Each fade grows with the text hidden on its side and reaches the font size S at H pixels: S
    // 20, H 40 and O 10 give 5. DrawContent has made sure that H is above 0.
    const int left = O >= H ? S : ClampToInt(int64_t(O) * S / H);
    const int right = rest < H ? ClampToInt(rest * S / H) : S;
    m_marquee->Set(W, H, m_texture, left, right, O);
    BuildModelMatrix(matrix, dc);
    if (g_pGlyphFadeShader)
        g_pGlyphFadeShader->Draw(m_model, alpha, m_colour, m_marquee->GetBuffer(), m_marquee->GetVertexCount(),
                                 int(m_texture->GetTexture()), GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// Moves the marquee on after a pause. The states run 0 new, 1 waiting at the start, 2 scrolling
// out, 4 waiting at the end, 3 running back, then 1 again; OnTimer starts the moves and
// OnAnimationEnd the pauses. A timer may fire after DrawContent has dropped the marquee, hence the
// null checks.
void CSurfText::OnTimer()
{
    if (!m_marquee || !m_texture || m_lastLayout < 0)
        return;
    const int S = m_layoutSize[m_lastLayout];
    const int overflow = ClampToInt(int64_t(m_texture->GetWidth()) - m_rect[m_lastLayout].dx);
    if (S <= 0 || overflow <= 0)
        return;
    if (m_marquee->m_state == 1) {
        // 400 ms per S pixels, rounded up to whole seconds: overflow 110 at S 20 gives 2200, so
        // 3000 ms.
        const int64_t d = (int64_t(overflow) * 400 / S + 999) / 1000 * 1000;
        StartAnimation(ANIM_MARQUEE, 0, overflow, uint32_t(d), 0, 2, 2, 0, 0);
        m_marquee->m_state = 2;
    } else if (m_marquee->m_state == 4) {
        // The way back takes 200 ms at most, and less only when the overflow is under a fifth of
        // S.
        const int64_t d = std::min<int64_t>(int64_t(overflow) * 1000 / S, 200);
        StartAnimation(ANIM_MARQUEE, overflow, 0, uint32_t(d), 0, 2, 2, 0, 0);
        m_marquee->m_state = 3;
    }
}

CSurfAnimation* CSurfText::OnAnimationEnd(CSurfAnimation* a)
{
    if (a->m_key == ANIM_MARQUEE && m_marquee && m_host) {
        if (m_marquee->m_state == 2) {
            m_marquee->m_state = 4;
            m_host->AddTimer(this, 1000, 0);
        } else if (m_marquee->m_state == 3) {
            m_marquee->m_state = 1;
            m_host->AddTimer(this, 1000, 0);
        }
    }
    return CSurf::OnAnimationEnd(a);
}

void CSurfText::ApplyAnimationStep(CSurfAnimation* a)
{
    if (a->m_key != ANIM_MARQUEE) {
        CSurf::ApplyAnimationStep(a);
        return;
    }
    // DrawContent may have deleted the marquee while its animation still runs.
    if (m_marquee)
        m_marquee->m_offset = a->m_value;
    if (m_invalidateTarget)
        m_invalidateTarget->m_state |= SURF_CONTENT_CHANGED;
    Invalidate();
}

int CSurfText::SetRect(int layout, const CKTRect& rect, int noInvalidate)
{
    const CKTRect& old = m_rect[layout & 1];
    if (rect.dx != old.dx || rect.dy != old.dy) {
        const bool current = (layout & 1) == (CurrentLayout() & 1);
        // A new size does not always need a new texture. It does when no layout is valid or when,
        // in the current layout, the rectangle gets narrower than the laid-out width or the
        // texture did not fill that width. The other layout can wait, as DrawContent renders again
        // on a layout change.
        if (m_laidOutWidth == 0 ||
            (current && (rect.dx < m_laidOutWidth || (m_texture && m_texture->GetWidth() < m_laidOutWidth))))
            m_state |= SURF_CONTENT_CHANGED;
    }
    return CSurf::SetRect(layout, rect, noInvalidate);
}

SurfSize CSurfText::GetSize(int layout)
{
    const int size = m_layoutSize[layout & 1];
    TextExtent e;
    if (g_pFontServer)
        e = g_pFontServer->GetTextExtent(size, m_text, 0);
    // The same fallback as in RenderText, so that a text only the platform's server can draw still
    // has a size.
    if (e.width == 0 && !m_text.IsEmpty()) {
        CmacFontServer platform;
        e = platform.GetTextExtent(size, m_text, 0);
    }
    return SurfSize{e.width, e.height};
}

int CSurfText::GetHeight(int layout, int width)
{
    if (m_wrapMode != TEXT_WRAP || !g_pFontServer)
        return CSurf::GetHeight(layout, width);
    const int L = layout & 1;
    // A limit below 1 means up to 100 lines. Three lines at size 20 are 60 high.
    const int lines = g_pFontServer->GetLineCount(m_layoutSize[L], width, m_lineLimit < 1 ? 100 : m_lineLimit, m_text);
    return lines * m_layoutSize[L];
}

int CSurfText::HitTest(int layout, SurfPoint p, ClipStack& clip)
{
    if (!(m_style & TEXT_STYLE_PRESSABLE))
        return CSurf::HitTest(layout, p, clip);
    if (!IsVisible(layout))
        return HIT_NONE;
    const bool inside = PushContains(this, layout, p, clip);
    int answer = HIT_NONE;
    if (inside) {
        // The last child is asked first, and the text itself answers only where none of its
        // children does.
        for (CSurf* c = m_lastChild; c && !answer; c = c->m_prev)
            answer = c->HitTest(layout, ChildPoint(p, c, layout), clip);
        if (!answer)
            answer = (m_style & (0x1000 | 0x100000)) ? HIT_DRAG : HIT_CLICK;
    }
    // PushContains pushes even when the point is outside, so the pop must not depend on the
    // result.
    clip.Pop();
    return answer;
}

int CSurfText::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    if (!(m_style & TEXT_STYLE_PRESSABLE))
        return CSurf::OnPointerDown(layout, p, flags, clip);
    if (!IsVisible(layout))
        return SURF_NOT_HANDLED;
    const bool inside = PushContains(this, layout, p, clip);
    int answer = SURF_NOT_HANDLED;
    if (inside) {
        for (CSurf* c = m_lastChild; c && answer == SURF_NOT_HANDLED; c = c->m_prev)
            answer = c->OnPointerDown(layout, ChildPoint(p, c, layout), flags, clip);
        if (answer == SURF_NOT_HANDLED) {
            // Remembered for OnPointerUp, and set only when no child took the press.
            m_state |= TEXT_PRESSED;
            answer = SURF_HANDLED;
        }
    }
    clip.Pop();
    return answer;
}

int CSurfText::OnPointerUp(int layout, SurfPoint p, int flags)
{
    if (!(m_style & TEXT_STYLE_PRESSABLE))
        return CSurf::OnPointerUp(layout, p, flags);
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int a = c->OnPointerUp(layout, ChildPoint(p, c, layout), flags);
        if (a != SURF_NOT_HANDLED)
            return a;
    }
    // The position is not tested, so letting go outside the rectangle still ends the press.
    if (m_state & TEXT_PRESSED) {
        m_state &= ~TEXT_PRESSED;
        return SURF_HANDLED;
    }
    return SURF_NOT_HANDLED;
}

int CSurfText::OnPointerCancel(int layout, SurfPoint p)
{
    m_state &= ~TEXT_PRESSED;
    return CSurf::OnPointerCancel(layout, p);
}

void CSurfText::SetTextContent(const char* text)
{
    CKTString t(text);
    if (t.Compare(m_text) == 0)
        return;
    m_text = t;
    // Voids the layout as UpdateFromMessage does. The font sizes stay as they are, and a size
    // group is not resolved again.
    m_laidOutWidth = 0;
    m_state |= SURF_CONTENT_CHANGED;
    Invalidate();
}
