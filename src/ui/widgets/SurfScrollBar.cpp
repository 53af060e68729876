/*
 * Keeps the thumb of a vertical bar and the rectangles of the surfaces attached to it in step.
 * Recompute derives the thumb's length and offset from the first target found, for both layouts,
 * and starts the fade in or out; drawing and hit testing work from those stored values. A press
 * above or below the thumb pages the targets by animation, while a press on it starts a drag whose
 * moves write the targets' rectangles directly. Targets are looked up by id at each use. The image
 * is fetched by the first draw, and paging and dragging have no effect before that.
 */
#include "ui/widgets/SurfScrollBar.h"

#include <epoxy/gl.h>

#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/widgets/WidgetUtil.h"

#include <algorithm>

namespace {

// Viewport (the target's parent) and content heights of a target in a layout.
struct Span {
    int viewport, content, x, y;
};

// L indexes the arrays directly, so it must already be 0 or 1. A target without a parent has a
// viewport of 0, and with a positive height it counts as scrolling.
Span SpanOf(const CSurf* t, int L)
{
    const CKTRect& r = t->m_rect[L];
    return Span{t->m_parent ? t->m_parent->m_rect[L].dy : 0, r.dy, r.x, r.y};
}

// Content taller than its viewport; content of 0 or less never is.
bool Scrolls(const Span& s)
{
    return s.content > 0 && s.content > s.viewport;
}

}  // namespace

CSurfScrollBar::CSurfScrollBar(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 14)
{
}

CSurfScrollBar::~CSurfScrollBar()
{
    ReleaseImageRef(m_image);
}

int CSurfScrollBar::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    const int imageId = msg->GetInt32();
    msg->GetInt32();
    const int cap = msg->GetByte();
    msg->GetByte();
    const int count = msg->GetByte();
    int ids[kScrollBarTargets] = {};
    // Ids beyond the eighth are read and dropped, so that the reader stands behind the record
    // whatever its count: of 10 ids, 8 are kept and 2 skipped.
    for (int i = 0; i < count; ++i) {
        const int id = msg->GetInt32();
        if (i < kScrollBarTargets)
            ids[i] = id;
    }
    if (imageId != m_imageId) {
        ReleaseImageRef(m_image);
        m_quad.reset();
    }
    m_imageId = imageId;
    m_cap = cap;
    m_targetIdCount = std::min(count, int(kScrollBarTargets));
    std::copy(ids, ids + kScrollBarTargets, m_targetIds);
    Recompute(CurrentLayout());
    return 1;
}

void CSurfScrollBar::SetProperty(int code, int value, int timeMs)
{
    if (code == 0x10000) {
        Recompute(CurrentLayout());
        return;
    }
    CSurf::SetProperty(code, value, timeMs);
}

void CSurfScrollBar::ApplyAnimationStep(CSurfAnimation* a)
{
    switch (a->m_key) {
    case ANIM_SCROLLBAR_PRESENCE:
        m_presence = std::clamp(a->m_value, 0, int(kScrollBarShown));
        Invalidate();
        // At the end of a fade-out the targets are looked at again. If the bar is needed after all
        // it fades in; if not, Hide finds the presence at 0 and lets go of the image.
        if (m_presence == 0)
            Recompute(CurrentLayout());
        return;
    case ANIM_SCROLLBAR_THUMB:
        // A page moves the thumb of the layout it was made in.
        m_thumbOffset[a->m_layout & 1] = a->m_value;
        Invalidate();
        return;
    default:
        CSurf::ApplyAnimationStep(a);
    }
}

void CSurfScrollBar::ReleaseImages(const std::vector<int>& ids)
{
    if (IsReleased(m_image, ids)) {
        ReleaseImageRef(m_image);
        Invalidate();
    }
    CSurf::ReleaseImages(ids);
}

std::vector<CSurf*> CSurfScrollBar::Targets()
{
    // An id that is not found leaves no gap: the target in place 0, which sizes the thumb, is the
    // first one still present.
    std::vector<CSurf*> found;
    if (!m_host)
        return found;
    for (int i = 0; i < m_targetIdCount; ++i)
        if (CSurf* s = m_host->FindSurf(m_targetIds[i]))
            found.push_back(s);
    return found;
}

void CSurfScrollBar::Hide()
{
    if (m_presence != 0)
        StartAnimation(ANIM_SCROLLBAR_PRESENCE, m_presence, 0, kScrollBarAnimMs, 0, 2, 1, 0, 0);
    else
        ReleaseImageRef(m_image);
}

// With a viewport of 200, content of 800, a bar 100 high and a cap of 5, the thumb is max(200 *
// 100 / 800, 10) = 25 long. A target at y -300 puts it at 75 * 300 / 600 = 37.
void CSurfScrollBar::Recompute(int layout)
{
    const int L = layout & 1;
    const std::vector<CSurf*> targets = Targets();
    if (targets.empty()) {
        Hide();
        return;
    }
    const Span s = SpanOf(targets[0], L);
    if (!Scrolls(s)) {
        Hide();
        return;
    }
    // Both layouts' thumbs: a switch of layout shows the other without a recompute.
    for (int k = 0; k < 2; ++k) {
        const Span sk = SpanOf(targets[0], k);
        // Scrolls also keeps both divisors below above 0. A layout whose content fits keeps the
        // thumb it had.
        if (Scrolls(sk)) {
            const int64_t length =
                std::max<int64_t>(int64_t(sk.viewport) * m_rect[k].dy / sk.content, 2 * int64_t(m_cap));
            m_thumbLength[k] = int(std::min<int64_t>(length, INT32_MAX));
            const int64_t room = int64_t(m_rect[k].dy) - m_thumbLength[k];
            m_thumbOffset[k] = ClampToInt(room * -int64_t(sk.y) / (int64_t(sk.content) - sk.viewport));
        }
    }
    // A bar still fading out is just repainted here: its fade runs on to 0, and the step that
    // reaches 0 calls Recompute again, which then starts the fade in.
    if (m_presence > 0)
        Invalidate();
    else
        StartAnimation(ANIM_SCROLLBAR_PRESENCE, 0, kScrollBarShown, kScrollBarAnimMs, 0, 2, 1, 0, 0);
}

void CSurfScrollBar::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    const CKTRect t = GetTransitionRect(dc);
    // The presence fades the bar in and out.
    alpha = ClampToInt(int64_t(alpha) * m_presence / kScrollBarShown);
    if (t.dx <= 0 || t.dy <= 0 || alpha <= 0 || !g_pTextureShader)
        return;
    const int L = dc.layout & 1;
    if (!m_image && !(m_image = HoldStoreImage(m_imageId)))
        return;
    const CGLDIB* texture = m_image->GetGLDIB();
    if (!texture)
        return;
    if (!m_quad)
        m_quad.reset(new CScrollBarVBO());
    // A target scrolled past either end gives an offset past the bar's: the thumb is drawn at
    // that end, no longer than the bar, while presses and reports keep the offset as it is.
    const int barHeight = std::max(0, m_rect[L].dy);
    const int length = std::min(m_thumbLength[L], barHeight);
    const int top = std::clamp(m_thumbOffset[L], 0, barHeight - length);
    m_quad->Set(m_rect[L].dx, length, texture, L, m_cap, m_cap);
    BuildModelMatrixAt(matrix, dc, 0, top);
    g_pTextureShader->DrawTexture(m_model, alpha, m_quad->GetBuffer(), int(texture->GetTexture()),
                                  m_quad->GetDrawMode(), m_quad->GetVertexCount(), GL_SRC_ALPHA,
                                  GL_ONE_MINUS_SRC_ALPHA);
}

int CSurfScrollBar::HitTest(int layout, SurfPoint p, ClipStack& clip)
{
    // The bar answers from a product of 255 on. Opaque, it does so from a presence of 1; at the
    // full presence of 16 it needs an alpha of at least 16 (16 * 16 = 256).
    if (int64_t(m_presence) * m_alpha <= 254)
        return HIT_NONE;
    for (CSurf* c = m_lastChild; c; c = c->m_prev)
        if (const int h = c->HitTest(layout, ChildPoint(p, c, layout), clip))
            return h;
    if (!m_image)
        return HIT_NONE;
    const int L = layout & 1;
    const CKTRect thumb(0, m_thumbOffset[L], m_rect[L].dx, m_thumbLength[L]);
    return thumb.Contains(p.x, p.y) ? HIT_DRAG : HIT_NONE;
}

void CSurfScrollBar::SendTargetPosition(CSurf* target, int x, int y)
{
    // Four int32: no moving byte.
    CKTMSG m(0, SessionMsg::kPosition, 16);
    m.AddInt32(target->m_parent ? target->m_parent->m_id : 0);
    m.AddInt32(target->m_id);
    m.AddInt32(x);
    m.AddInt32(y);
    if (m_host)
        m_host->Send(&m);
}

int CSurfScrollBar::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    if (int64_t(m_presence) * m_alpha < 255)
        return SURF_NOT_HANDLED;
    const int L = layout & 1;
    {
        ScopedClip scope(this, layout, p, clip);
        if (!scope.inside)
            return SURF_NOT_HANDLED;
        for (CSurf* c = m_lastChild; c; c = c->m_prev) {
            const int r = c->OnPointerDown(layout, ChildPoint(p, c, layout), flags, clip);
            if (r != SURF_NOT_HANDLED)
                return r;
        }
    }
    if (p.y < m_thumbOffset[L]) {
        Page(L, -1);
        return SURF_HANDLED;
    }
    // The thumb's end is exclusive: with an offset of 20 and a length of 30, a press at y 49
    // starts a drag and one at y 50 pages down.
    if (int64_t(p.y) >= int64_t(m_thumbOffset[L]) + m_thumbLength[L]) {
        Page(L, +1);
        return SURF_HANDLED;
    }
    if (p.x >= 0 && p.x < m_rect[L].dx) {
        m_dragging = 1;
        m_dragPoint = p;
        m_dragOffset = m_thumbOffset[L];
        return SURF_HANDLED;
    }
    return SURF_NOT_HANDLED;
}

void CSurfScrollBar::Page(int layout, int direction)
{
    const int L = layout & 1;
    if (!m_image)
        return;
    const std::vector<CSurf*> targets = Targets();
    for (size_t i = 0; i < targets.size(); ++i) {
        CSurf* t = targets[i];
        const Span s = SpanOf(t, L);
        // Content no taller than its viewport has nowhere to go.
        const int64_t room = Scrolls(s) ? int64_t(s.content) - s.viewport : 0;
        // With a viewport of 200, content of 500 and y -150, a page down wants 200 + 150 = 350 and
        // stops at the room of 300; a page up gives -200 + 150 = -50, which is raised to 0.
        const int64_t scrolled = std::max<int64_t>(0, int64_t(s.viewport) * direction - s.y);
        const int newY = ClampToInt(-std::min(room, scrolled));
        CKTRect to = t->m_rect[L];
        to.y = newY;
        t->AnimateRect(L, ANIM_RECT, t->m_rect[L], to, 0, kScrollBarAnimMs, 0, 2, 0);
        if (i != 0)
            continue;
        // The end position is sent at once, since the rectangle itself gets there over the 250 ms
        // of the animation. The other targets move too but are not reported.
        SendTargetPosition(t, s.x, newY);
        if (room > 0) {
            const int64_t thumb = m_thumbLength[L];
            const int64_t offset = -int64_t(newY) * (int64_t(m_rect[L].dy) - thumb) / room;
            StartAnimation(ANIM_SCROLLBAR_THUMB, m_thumbOffset[L],
                           int(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX)), kScrollBarAnimMs, 0, 2, 1, 0, 0);
        }
    }
}

int CSurfScrollBar::OnPointerMove(int layout, SurfPoint p, int flags)
{
    if (!m_dragging) {
        for (CSurf* c = m_firstChild; c; c = c->m_next) {
            const int r = c->OnPointerMove(layout, ChildPoint(p, c, layout), flags);
            if (r != SURF_NOT_HANDLED)
                return r;
        }
        return SURF_NOT_HANDLED;
    }
    if (!m_image)
        return SURF_NOT_HANDLED;
    const int L = layout & 1;
    const int64_t span = int64_t(m_rect[L].dy) - m_thumbLength[L];
    // A thumb as long as the bar moves nothing.
    if (span <= 0)
        return SURF_HANDLED;
    const int offset = int(std::clamp<int64_t>(int64_t(m_dragOffset) + p.y - m_dragPoint.y, 0, span));
    if (offset == m_thumbOffset[L])
        return SURF_HANDLED;
    m_thumbOffset[L] = offset;
    // Each scrolling target covers the same fraction of its own reach, so targets of different
    // heights get to their ends together: offset 30 of a span of 60 puts content of 500 in a
    // viewport of 200 at y -150. The position is not sent until the release.
    for (CSurf* t : Targets()) {
        const Span s = SpanOf(t, L);
        if (!Scrolls(s))
            continue;
        CKTRect r = t->m_rect[L];
        // The content's reach takes 33 bits: the quotient saturates.
        r.y = ClampToInt((int64_t(s.viewport) - s.content) * offset / span);
        t->SetRect(L, r, 0);
    }
    Invalidate();
    return SURF_HANDLED;
}

int CSurfScrollBar::OnPointerUp(int layout, SurfPoint p, int flags)
{
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r = c->OnPointerUp(layout, ChildPoint(p, c, layout), flags);
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    if (!m_dragging)
        return SURF_NOT_HANDLED;
    m_dragging = 0;
    const std::vector<CSurf*> targets = Targets();
    if (!targets.empty()) {
        const CKTRect& r = targets[0]->m_rect[layout & 1];
        SendTargetPosition(targets[0], r.x, r.y);
    }
    return SURF_HANDLED;
}
