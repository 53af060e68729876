// The scrolling container: properties, layout of rows and bars, drawing, reports and the
// property codes. Gestures and motions are in SurfScrollGestures.cpp.
#include "ui/widgets/SurfScroll.h"

#include <epoxy/gl.h>

#include "graphics/gl/GLDIB.h"
#include "graphics/IntMath.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/widgets/WidgetUtil.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Takes 64 bits because callers pass the difference of two int positions, widened beforehand,
// which may not fit in an int.
int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

CSurfScroll::CSurfScroll(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type)
    : CSurf(parent, id, rect0, rect1, type), m_scrollType(type)
{
}

// Timers are registered with the host under this pointer, so they have to go before the object
// does. The two thumb images are held by the bars and given back here.
CSurfScroll::~CSurfScroll()
{
    if ((m_state & SCROLL_TIMER) && m_host)
        m_host->RemoveTimers(this);
    ReleaseImageRef(m_vbar.image);
    ReleaseImageRef(m_hbar.image);
}

// True when the content is strictly longer than the widget along the axis (0 horizontal, 1
// vertical); equal sizes do not scroll. LayoutScrollBar and UpdateThumb rely on this test before
// they divide by the content size and by content minus own size.
bool CSurfScroll::Larger(int layout, int axis) const
{
    const int L = layout & 1;
    const int content = axis ? m_contentDy[L] : m_contentDx[L];
    const int own = axis ? m_rect[L].dy : m_rect[L].dx;
    // Content of 0 or less never scrolls: the ranges below would be meaningless.
    return content > 0 && content > own;
}

// Adds the scroll offset before the base maps the point. A nonzero flag uses the target, where a
// running motion will end, instead of the offset shown now. The sum is made in 64 bits and clamped
// so that large coordinates do not wrap.
int CSurfScroll::MapXToWindow(int layout, int x, int flag)
{
    const int L = layout & 1;
    return CSurf::MapXToWindow(layout, ClampToInt(int64_t(x) + (flag ? m_targetX[L] : m_offsetX[L])), flag);
}

int CSurfScroll::MapYToWindow(int layout, int y, int flag)
{
    const int L = layout & 1;
    return CSurf::MapYToWindow(layout, ClampToInt(int64_t(y) + (flag ? m_targetY[L] : m_offsetY[L])), flag);
}

// A changed rectangle alters row widths, tracks and thumb lengths. They are not recomputed here:
// the flag makes the next Draw do it once, however many changes came before.
int CSurfScroll::SetRect(int layout, const CKTRect& rect, int noInvalidate)
{
    const int r = CSurf::SetRect(layout, rect, noInvalidate);
    if (r)
        m_state |= SURF_CHILDREN_CHANGED;
    return r;
}

CKTRect CSurfScroll::GetVisibleRect(int layout, const CKTRect& rect)
{
    // Descendants are clipped to the scrolled window, not to further ancestors.
    const int L = layout & 1;
    // Offsets are zero or negative when scrolled into the content, so negating them gives the
    // window's place as seen from the descendant. With an offset of -300 and a child at y 250, the
    // window starts at 50 in the child's coordinates.
    return CKTRect(ClampToInt(-(int64_t(m_offsetX[L]) + rect.x)), ClampToInt(-(int64_t(m_offsetY[L]) + rect.y)),
                   m_rect[L].dx, m_rect[L].dy);
}

// ---- properties

void CSurfScroll::ReadScrollBar(CKTMSGReader* msg, ScrollBarSpec& bar)
{
    const uint32_t a = msg->GetUInt32();
    bar.imageId = msg->GetInt32();
    const uint32_t c = msg->GetUInt32();
    const uint32_t d = msg->GetUInt32();
    bar.thickness = int(a >> 24);
    bar.edgeMargin = int((a >> 16) & 0xff);
    bar.startMargin = int((a >> 8) & 0xff);
    bar.endMargin = int(a & 0xff);
    bar.sliceA = int((c >> 8) & 0xff);
    bar.sliceB = int(c & 0xff);
    bar.reportThreshold = int(d & 0xffff);
    bar.rebuild = 1;
}

int CSurfScroll::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    // Every field is read in order; past the end the reader gives zeros, which are taken.
    for (int L = 0; L < 2; ++L) {
        m_contentDx[L] = msg->GetInt32();
        m_contentDy[L] = msg->GetInt32();
    }
    // Whether a bar exists comes from the style bits, not from the message; the message carries
    // both bar descriptions in either case.
    m_vbar.enabled = (m_style & SCROLL_STYLE_VBAR) ? 1 : 0;
    m_hbar.enabled = (m_style & SCROLL_STYLE_HBAR) ? 1 : 0;
    ReadScrollBar(msg, m_vbar);
    ReadScrollBar(msg, m_hbar);
    // The offsets are present in the message only with this version bit. Without it nothing may be
    // read here, or the fields that follow would shift; the scroll position then stays as it was.
    // Offset and target are set together so that no motion appears to be pending.
    if (version & 2) {
        for (int L = 0; L < 2; ++L) {
            m_offsetX[L] = m_targetX[L] = msg->GetInt32();
            m_offsetY[L] = m_targetY[L] = msg->GetInt32();
        }
    }
    if (m_scrollType == kSurfScrollInset) {
        m_insetTop = msg->GetInt16();
        m_insetBottom = msg->GetInt16();
    }
    if (m_scrollType == kSurfScrollCarousel) {
        // Set if either layout has an edge fade, since one target serves both layouts.
        bool fade = false;
        for (int L = 0; L < 2; ++L) {
            CarouselSpec& c = m_carousel[L];
            c.halfWidth = msg->GetUInt16();
            c.ramp = msg->GetUInt16();
            c.shift = msg->GetUInt16();
            c.alpha = msg->GetByte();
            c.rotation = msg->GetByte();
            c.scale = msg->GetUInt16();
            EdgeFadeSpec& e = m_edgeFade[L];
            e.sizeA = msg->GetUInt16();
            e.sizeB = msg->GetUInt16();
            for (uint8_t& b : e.colour)
                b = uint8_t(msg->GetByte());
            fade = fade || e.sizeA || e.sizeB;
        }
        m_lockMode = msg->GetByte();
        for (int& id : m_linkIds)
            id = msg->GetInt32();
        m_dimLevel = msg->GetByte();
        if (fade)
            m_invalidateTarget = this;
        // The own-target bit, so that the factory keeps the target.
        if (m_invalidateTarget)
            m_style |= SURF_STYLE_OWN_TARGET;
    }
    // The bars come last because they need the content sizes, the styles and the bar descriptions
    // read above.
    const int L = CurrentLayout();
    LayoutScrollBar(L, m_vbar, 1);
    LayoutScrollBar(L, m_hbar, 0);
    return 1;
}

// ---- bars

void CSurfScroll::LayoutScrollBar(int layout, ScrollBarSpec& bar, int vertical)
{
    const int L = layout & 1;
    // A bar that is disabled or has nothing to scroll gives up its image, and without an image
    // DrawScrollBar and FadeScrollBars ignore it. The rebuild mark gives it a fresh mesh when it
    // comes back.
    if (!bar.enabled || !Larger(L, vertical)) {
        ReleaseImageRef(bar.image);
        bar.rebuild = 1;
        bar.thumbPos = 0;
        return;
    }
    const CKTRect& r = m_rect[L];
    if (vertical) {
        const int64_t x = int64_t(r.dx) - bar.edgeMargin - bar.thickness;
        bar.track = CKTRect(ClampToInt(x), bar.startMargin, bar.thickness,
                            ClampToInt(int64_t(r.dy) - bar.startMargin - bar.endMargin));
    } else {
        const int64_t y = int64_t(r.dy) - bar.edgeMargin - bar.thickness;
        bar.track = CKTRect(bar.startMargin, ClampToInt(y), ClampToInt(int64_t(r.dx) - bar.startMargin - bar.endMargin),
                            bar.thickness);
    }
    const int64_t own = vertical ? r.dy : r.dx;
    const int64_t content = vertical ? m_contentDy[L] : m_contentDx[L];
    const int64_t track = vertical ? bar.track.dy : bar.track.dx;
    // The thumb takes the visible share of the track but is at least as long as the bar is thick.
    // With 400 visible of 1600 and a track of 380 it is 400 * 380 / 1600 = 95. UpdateThumb reads
    // this length and the track, so it is called afterwards.
    bar.thumbLength = ClampToInt(std::max<int64_t>(own * track / content, bar.thickness));
    UpdateThumb(L, vertical);
    // The image is exchanged only when none is held or the id has changed, so repeated layouts
    // keep the same hold.
    if (!bar.image || bar.heldId != bar.imageId) {
        ReleaseImageRef(bar.image);
        bar.heldId = bar.imageId;
        bar.image = HoldStoreImage(bar.imageId);
    }
}

void CSurfScroll::ReleaseImages(const std::vector<int>& ids)
{
    const int L = CurrentLayout();
    // Once the old hold is dropped, LayoutScrollBar finds no image and takes a new hold under the
    // same id, provided the bar is still needed.
    if (IsReleased(m_vbar.image, ids)) {
        ReleaseImageRef(m_vbar.image);
        LayoutScrollBar(L, m_vbar, 1);
        Invalidate();
    }
    if (IsReleased(m_hbar.image, ids)) {
        ReleaseImageRef(m_hbar.image);
        LayoutScrollBar(L, m_hbar, 0);
        Invalidate();
    }
    CSurf::ReleaseImages(ids);
}

void CSurfScroll::UpdateThumb(int layout, int vertical)
{
    const int L = layout & 1;
    ScrollBarSpec& bar = vertical ? m_vbar : m_hbar;
    if (!Larger(L, vertical)) {
        bar.thumbPos = 0;
        return;
    }
    const int64_t own = vertical ? m_rect[L].dy : m_rect[L].dx;
    const int64_t content = vertical ? m_contentDy[L] : m_contentDx[L];
    const int64_t track = vertical ? bar.track.dy : bar.track.dx;
    const int64_t offset = vertical ? m_offsetY[L] : m_offsetX[L];
    // Maps the offset range 0 to -(content - own) onto the free part of the track. With an offset
    // of -600, a track of 380, a thumb of 95, content 1600 and own size 400 this gives 600 * 285 /
    // 1200 = 142. Larger() above keeps the divisor positive.
    bar.thumbPos = ClampToInt(-offset * (track - bar.thumbLength) / (content - own));
}

// Starts a fade of both bars from their present alpha. The goal is remembered, so repeated calls
// during a gesture do not restart a fade already heading there. Any goal but the resting alpha
// also cancels the pending timers, which would otherwise act while the bars are meant to be shown.
void CSurfScroll::FadeScrollBars(int alpha)
{
    if (!m_vbar.image && !m_hbar.image)
        return;
    if (alpha == m_barTarget)
        return;
    m_barTarget = alpha;
    StopAnimations(ANIM_SCROLL_BAR_ALPHA, LAYOUT_ANY);
    if (alpha != kScrollBarRest)
        CancelTimers();
    StartAnimation(ANIM_SCROLL_BAR_ALPHA, m_barAlpha, alpha, kScrollBarFadeMs, 2, CURVE_LINEAR, 1, 0, 0);
}

void CSurfScroll::CancelTimers()
{
    if (m_host)
        m_host->RemoveTimers(this);
    m_state &= ~SCROLL_TIMER;
}

void CSurfScroll::DrawScrollBar(ScrollBarSpec& bar, int vertical, int alpha, const float* matrix,
                                const SurfDrawContext& dc)
{
    if (!bar.enabled || !bar.image || !g_pTextureShader)
        return;
    // Combines three values of 0 to 255 with a shift by 16 in place of a division by 255 * 255.
    // Full values give 255 * 255 * 255 >> 16 = 253, and a maximum of 128 gives 127.
    const int a = ClampToInt((int64_t(alpha) * m_barAlpha * m_barMax) >> 16);
    if (a < 1)
        return;
    const CGLDIB* texture = bar.image->GetGLDIB();
    if (!texture)
        return;
    // The mesh is made only when a visible bar is drawn, and again after a new description. Its
    // size is passed on every draw, so a changed thumb length needs no rebuild.
    if (bar.rebuild || !bar.mesh) {
        bar.mesh.reset(new CScrollBarVBO());
        bar.rebuild = 0;
    }
    if (vertical)
        bar.mesh->Set(bar.track.dx, bar.thumbLength, texture, 0, bar.sliceA, bar.sliceB);
    else
        bar.mesh->Set(bar.thumbLength, bar.track.dy, texture, 1, bar.sliceA, bar.sliceB);
    const int64_t x = int64_t(dc.x) + bar.track.x + (vertical ? 0 : bar.thumbPos);
    const int64_t y = int64_t(dc.y) + bar.track.y + (vertical ? bar.thumbPos : 0);
    MatrixTranslate(matrix, m_model, float(ClampToInt(x)), float(ClampToInt(y)), 0.0f);
    g_pTextureShader->DrawTexture(m_model, std::min(a, 255), bar.mesh->GetBuffer(), int(texture->GetTexture()),
                                  GL_TRIANGLE_STRIP, bar.mesh->GetVertexCount(), GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// ---- layout of the rows

void CSurfScroll::LayoutChildren(int layout)
{
    const int L = layout & 1;
    const int w = m_rect[L].dx;
    m_contentDx[L] = w;
    int64_t y = 0;
    for (CSurf* c = m_firstChild; c; c = c->m_next) {
        const int h = c->GetHeight(L, w);
        const CKTRect& cur = c->m_rect[L];
        // A row whose height has not changed keeps its present width; the others take the full
        // width.
        c->SetRect(L, CKTRect(0, ClampToInt(y), h == cur.dy ? cur.dx : w, h), 1);
        y += h;
    }
    m_contentDy[L] = ClampToInt(y);
    CKTMSG m(0, SessionMsg::kContentSize, 20);
    m.AddInt32(m_parent ? m_parent->m_id : 0);
    m.AddInt32(m_id);
    m.AddInt32(L);
    m.AddInt32(m_contentDx[L]);
    m.AddInt32(m_contentDy[L]);
    if (m_host)
        m_host->Send(&m);
}

void CSurfScroll::SetContentSize(int layout, SurfSize size)
{
    m_contentDx[layout & 1] = size.width;
    m_contentDy[layout & 1] = size.height;
}

// ---- drawing

int CSurfScroll::Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    if (!FilterDrawAlpha(alpha, dc))
        return 0;
    const int L = dc.layout & 1;
    // Sizes and offsets are kept per layout, so the first draw in another layout has to recompute
    // rows and bars.
    if (L != m_lastLayout) {
        m_state |= SURF_CHILDREN_CHANGED;
        m_lastLayout = L;
    }
    // Rows go first: they set the content size from which the bars take their thumbs. The flag is
    // cleared only after both steps.
    if ((m_style & SCROLL_STYLE_STACK) && (m_state & SURF_CHILDREN_CHANGED))
        LayoutChildren(L);
    if (m_state & SURF_CHILDREN_CHANGED) {
        LayoutScrollBar(L, m_vbar, 1);
        LayoutScrollBar(L, m_hbar, 0);
        m_state &= ~SURF_CHILDREN_CHANGED;
    }
    const bool onScreen = dc.offScreen == 0;
    const CKTRect r = GetDrawRect(dc);
    if (onScreen) {
        // The insets let content show beyond the widget's rectangle. With y 100, height 400 and
        // insets of 20 and 30 the clip starts at 80 and is 450 high. The culling below uses the
        // same insets.
        if (m_insetTop || m_insetBottom) {
            const int64_t top = int64_t(r.y) - m_insetTop;
            const int64_t h = int64_t(r.dy) + m_insetTop + m_insetBottom;
            clip.PushIfVisible(CKTRect(r.x, ClampToInt(top), r.dx, ClampToInt(h)));
        } else {
            clip.Push(r);
        }
        const CKTRect top = clip.Top();
        if (top.dx <= 0 || top.dy <= 0) {
            clip.Pop();
            return 0;
        }
    }
    // Early exits from here on have to take back the clip entry pushed above, which exists only
    // when drawing on screen.
    auto leave = [&]() {
        if (onScreen)
            clip.Pop();
        return 0;
    };
    if (!MarkDrawn(alpha))
        return leave();
    // Unlike the base, an empty rectangle leaves before the view-transform check.
    if (onScreen && (r.dx <= 0 || r.dy <= 0))
        return leave();
    ResetStencilOnViewChange(dc);
    DrawFrame frame;
    EnterDrawOrigin(matrix, dc, frame);
    const float* m = frame.matrix;
    const CKTRect& t = frame.t;
    const int originX = dc.x, originY = dc.y;
    // The offset, blended during a layout transition.
    int offX = m_offsetX[L], offY = m_offsetY[L];
    if (dc.transitionMode != 0) {
        // f is the weight of layout 1 in thousandths. In mode 1 with a fraction of 250 it is 750,
        // so offsets of 0 and -400 blend to -300.
        const int64_t f = dc.transitionMode == 1 ? 1000 - dc.transitionFraction : dc.transitionFraction;
        offX = ClampToInt(((1000 - f) * m_offsetX[0] + f * m_offsetX[1]) / 1000);
        offY = ClampToInt(((1000 - f) * m_offsetY[0] + f * m_offsetY[1]) / 1000);
    }
    // Stencil clip on the axes where the content is larger.
    const uint32_t sc = m_style & 0x2300;
    const bool larger = Larger(L, 0) || Larger(L, 1);
    // Of these style bits, 0x100 asks for clipping in layout 0 and 0x200 in layout 1, while 0x300
    // and 0x2000 ask for it in either layout if an axis overflows. The axes value has bit 0 for
    // width and bit 1 for height; at 0 no stencil is used.
    if ((sc == 0x100 && L == 0) || (sc == 0x200 && L == 1) || ((sc == 0x2000 || sc == 0x300) && larger)) {
        const int axes = (m_contentDx[L] > r.dx ? 1 : 0) | (m_contentDy[L] > r.dy ? 2 : 0);
        if (axes && m_firstChild) {
            frame.clipped = ClipChildren(m, dc, axes);
            // The drawing origin is put back after the stencil pass, because the children's origin
            // below is computed from it.
            dc.x = originX;
            dc.y = originY;
        }
    }
    const int a = ClampToInt(int64_t(alpha) * m_alpha / 255);
    DrawContent(a, clip, m, dc);
    dc.depth++;
    const int savedDim = dc.dimLevel;
    // The stronger of the inherited and the own dim level applies to the children, so nested
    // containers do not add up. The old value is restored after them.
    dc.dimLevel = std::max(dc.dimLevel, m_dimLevel);
    dc.x = ClampToInt(int64_t(originX) + offX);
    dc.y = ClampToInt(int64_t(originY) + offY);
    const bool carousel = m_carousel[L].halfWidth != 0 && m_firstChild;
    if (carousel) {
        DrawCarousel(a, clip, m, dc, offX);
    } else {
        const int64_t w = t.dx, h = t.dy;
        for (CSurf* c = m_firstChild; c; c = c->m_next) {
            // Sticky rows are left to DrawSticky, which runs after this loop so that they cover
            // the rows scrolling beneath them.
            if (c->m_style & SURF_STYLE_SCROLLED)
                continue;
            const CKTRect cr = c->GetTransitionRect(dc);
            const int64_t left = int64_t(cr.x) + offX, top = int64_t(cr.y) + offY;
            // Culled before their draw: only the rows in the visible band cost anything.
            if (left > w || top > h + m_insetBottom || left + cr.dx < 0 || top + cr.dy < -int64_t(m_insetTop))
                continue;
            c->Draw(a, clip, m, dc);
        }
        DrawSticky(L, a, clip, m, dc);
    }
    dc.dimLevel = savedDim;
    dc.depth--;
    // The bars belong to the frame and not to the content, so the unscrolled origin is restored
    // before they are drawn over the children.
    dc.x = originX;
    dc.y = originY;
    DrawScrollBar(m_hbar, 0, a, m, dc);
    DrawScrollBar(m_vbar, 1, a, m, dc);
    if (onScreen)
        clip.Pop();
    EndDraw(dc, frame);
    return 1;
}

// Draws the rows with the scrolled style, holding each at the top edge until the next such row
// pushes it out. It walks from last to first because a row needs the position of the one after it,
// carried in limit.
void CSurfScroll::DrawSticky(int layout, int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    const int L = layout & 1;
    int64_t limit = int64_t(m_rect[L].dy) + m_insetBottom;
    const int offY = dc.y;  // the origin with the offset applied
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        if (!(c->m_style & SURF_STYLE_SCROLLED))
            continue;
        const int64_t pos = int64_t(c->m_rect[L].y) + m_offsetY[L];
        if (pos >= limit) {
            c->m_scrollX = c->m_scrollY = 0;
            continue;
        }
        // A row still below the top edge is not shifted. One at -50 with height 40 and plenty of
        // room gets s = -50 and is drawn at 0. If the next sticky row stands at 30, only 30 is
        // free, so s = -50 + 10 = -40 and the row is drawn at -10, touching the next one.
        const int64_t s = pos >= 0 ? 0 : pos + std::max<int64_t>(int64_t(c->m_rect[L].dy) - limit, 0);
        c->m_scrollX = 0;
        c->m_scrollY = ClampToInt(s);
        dc.y = ClampToInt(int64_t(offY) - s);
        c->Draw(alpha, clip, matrix, dc);
        dc.y = offY;
        limit = std::min(limit, pos + s);
    }
}

// Draws the children with shrink, rotation, sideways shift and alpha that depend on their distance
// from the middle. Within halfWidth of the middle nothing changes; across the following ramp the
// effects grow linearly; past the ramp they stay at full strength while alpha runs down to 0 over
// one more ramp length.
void CSurfScroll::DrawCarousel(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc, int offX)
{
    const int L = dc.layout & 1;
    const CarouselSpec& k = m_carousel[L];
    const int64_t C = m_rect[L].dx / 2;
    const int64_t R0 = k.halfWidth, R1 = k.ramp, R2 = k.shift, R3 = k.rotation, R4 = k.alpha, R5 = k.scale;
    auto centre = [&](CSurf* c) { return int64_t(c->m_rect[L].x) + c->m_rect[L].dx / 2 + offX; };
    auto drawOne = [&](CSurf* c) {
        const int64_t Q = centre(c);
        // g is the progress along the ramp, from 0 to R1, and beyond is the distance past its end.
        // With the middle at 500, halfWidth 100 and ramp 200, a centre at 700 gives g = 100, and
        // one at 850 gives g = 200 and beyond = 50.
        int64_t g = 0, beyond = 0;
        if (Q > C + R0 + R1 || Q < C - R0 - R1) {
            g = R1;
            beyond = Q > C ? Q - (C + R0 + R1) : (C - R0 - R1) - Q;
        } else if (Q - (C + R0) > 0) {
            g = Q - (C + R0);
        } else if ((C - R0) - Q > 0) {
            g = (C - R0) - Q;
        }
        int a = alpha;
        int64_t shift = 0;
        // A ramp of 0 turns the effects off, which also keeps the divisions by R1 below from
        // dividing by zero.
        if (g == 0 || R1 <= 0) {
            c->m_state &= ~SCROLL_TRANSFORMED_CHILD;
        } else {
            c->m_state |= SCROLL_TRANSFORMED_CHILD;
            // Scale in thousandths, from 1000 at the start of the ramp to k.scale at its end:
            // halfway with a scale of 800 it is 900.
            const int64_t W = ((R1 - g) * 1000 + g * R5) / R1;
            int64_t al;
            if (beyond > 0)
                al = beyond > R1 ? 0 : R4 * (R1 - beyond) / R1;
            else
                al = (R4 * g + int64_t(alpha) * (R1 - g)) / R1;
            a = int(std::clamp<int64_t>(al, 0, 255));
            const int64_t Y = R3 * g / R1;
            const int64_t S = R2 * g / R1;
            // The two sides mirror each other: the shift goes away from the middle and the
            // rotation changes sign.
            const bool left = Q <= C;
            shift = left ? -S : S;
            if (W != 0)
                c->SetViewTransform(CKTRect(0, 0, ClampToInt(W), ClampToInt(W)));
            c->SetRotation(1, ClampToInt(left ? Y : -Y));
        }
        const int savedX = dc.x, savedDim = dc.dimLevel;
        dc.x = ClampToInt(int64_t(dc.x) + shift);
        dc.dimLevel = std::max(dc.dimLevel, m_dimLevel);
        c->Draw(a, clip, matrix, dc);
        dc.x = savedX;
        dc.dimLevel = savedDim;
        // Rotation and scale apply to this one draw only. They are reset for untransformed
        // children too, so nothing is carried into the next frame.
        c->SetRotation(1, 0);
        c->SetViewTransform(CKTRect(0, 0, 1000, 1000));
    };
    // From both ends inwards: the children nearest the centre are drawn last, on top.
    CSurf* lo = m_firstChild;
    CSurf* hi = m_lastChild;
    while (lo && hi) {
        if (lo == hi) {
            drawOne(lo);
            break;
        }
        const int64_t dl = Abs64(centre(lo) - C), dh = Abs64(centre(hi) - C);
        // Assumes the children are ordered along the x axis. Centres at 100, 300, 500, 700 and 900
        // around 500 are drawn as 900, 100, 700, 300, 500; on a tie the later child goes first.
        // The lo == hi test above ends the loop before the two ends cross.
        if (dl > dh) {
            drawOne(lo);
            lo = lo->m_next;
        } else {
            drawOne(hi);
            hi = hi->m_prev;
        }
    }
}

// ---- sticky header and reports

CSurf* CSurfScroll::Header()
{
    if (!m_headerId)
        return nullptr;
    CSurf* h = FindById(m_headerId);
    return h == this ? nullptr : h;
}

void CSurfScroll::UpdateHeader(int layout)
{
    const int L = layout & 1;
    CSurf* h = Header();
    if (!h)
        return;
    // b is the header's top edge relative to the container's, summed over the parents in between.
    int64_t b = int64_t(m_offsetY[L]) + h->m_rect[L].y;
    for (CSurf* p = h->m_parent; p && p != this; p = p->m_parent)
        b += p->m_rect[L].y;
    CKTRect r = h->m_rect[L];
    // A header below the top edge moves back up, but not past y 0 in its parent, its resting
    // place. With its parent at 300, an offset of -350 gives b = -50 and moves it to y 50; going
    // back to -320 gives b = 30 and y 20. Both leave it at the top edge.
    if (b > 0) {
        if (r.y == 0)
            return;
        r.y = ClampToInt(int64_t(r.y) - std::min<int64_t>(b, r.y));
    } else if (b < 0) {
        r.y = ClampToInt(int64_t(r.y) - b);
    } else {
        return;
    }
    h->SetRect(L, r, 1);
}

void CSurfScroll::ReportPosition(int layout)
{
    const int L = layout & 1;
    // The raw offset is remembered, without the bias added to the message, because the thresholds
    // are later compared against raw offsets.
    m_lastReported = SurfPoint{m_offsetX[L], m_offsetY[L]};
    CKTMSG m(0, SessionMsg::kScrollPosition, 20);
    m.AddInt32(m_parent ? m_parent->m_id : 0);
    m.AddInt32(m_id);
    m.AddInt32(CurrentLayout());
    m.AddInt32(ClampToInt(int64_t(m_offsetX[L]) + m_reportBias.x));
    m.AddInt32(ClampToInt(int64_t(m_offsetY[L]) + m_reportBias.y));
    if (m_host)
        m_host->Send(&m);
}

void CSurfScroll::UpdateLinked(int layout)
{
    const int L = layout & 1;
    for (const int id : m_linkIds) {
        if (!id || !m_host)
            continue;
        // Looked up every time: a linked surf removed from the tree is simply not found.
        CSurf* s = m_host->FindSurf(id);
        if (!s || s == this)
            continue;
        s->SetScrollFraction(L, m_offsetX[L], m_rect[L].dx, m_contentDx[L]);
    }
}

// Takes over the relative position of a linked container: its offset, own width and content width.
// An offset of -200 with 400 of 1200 visible is a quarter of the range; with 400 of 2000 visible
// here it becomes -200 * 1600 / 800 = -400. UpdateLinked is not called from here, so two
// containers linked to each other do not keep driving one another.
void CSurfScroll::SetScrollFraction(int layout, int position, int minimum, int maximum)
{
    const int L = layout & 1;
    const int64_t range = int64_t(maximum) - minimum;
    if (range == 0)
        return;
    m_offsetX[L] = ClampToInt(int64_t(position) * (int64_t(m_contentDx[L]) - m_rect[L].dx) / range);
    m_targetX[L] = m_offsetX[L];
    UpdateThumb(L, 0);
    Invalidate();
}

// ---- property codes

void CSurfScroll::SetProperty(int code, int value, int timeMs)
{
    const uint32_t duration = timeMs < 0 ? 0u : uint32_t(timeMs);
    const int cur = CurrentLayout();
    switch (code) {
    // The receiver has handled the last report. If the position has since moved beyond the
    // tolerance, a new report goes out at once and waits for the next acknowledgement; otherwise
    // reporting is armed for later steps. The tolerance is the threshold while an axis is
    // animating and 0 at rest, so a final position is not lost.
    case SCROLL_PROP_ACK: {
        const int64_t tx = (FindAnimationByKey(ANIM_SCROLL_X0) || FindAnimationByKey(ANIM_SCROLL_X1))
                               ? m_hbar.reportThreshold : 0;
        const int64_t ty = (FindAnimationByKey(ANIM_SCROLL_Y0) || FindAnimationByKey(ANIM_SCROLL_Y1))
                               ? m_vbar.reportThreshold : 0;
        if (Abs64(int64_t(m_offsetX[cur]) - m_lastReported.x) <= tx &&
            Abs64(int64_t(m_offsetY[cur]) - m_lastReported.y) <= ty) {
            m_reportArmed = 1;
        } else {
            ReportPosition(cur);
            m_reportArmed = 0;
        }
        return;
    }
    case SCROLL_PROP_HEADER: {
        if (value == m_headerId)
            return;
        // The old header has to glide back to y 0 before the id changes, since Header() finds it
        // through m_headerId.
        if (CSurf* old = Header()) {
            const CKTRect from = old->m_rect[cur];
            if (from.y != 0) {
                CKTRect to = from;
                to.y = 0;
                old->AnimateRect(cur, ANIM_RECT, from, to, 0, kScrollSnapMs, 0, CURVE_LINEAR, 0);
            }
        }
        m_headerId = value;
        UpdateHeader(cur);
        return;
    }
    case SCROLL_PROP_X0:
    case SCROLL_PROP_X1:
    case SCROLL_PROP_Y0:
    case SCROLL_PROP_Y1: {
        const int L = (code == SCROLL_PROP_X0 || code == SCROLL_PROP_Y0) ? 0 : 1;
        const int vertical = (code == SCROLL_PROP_Y0 || code == SCROLL_PROP_Y1) ? 1 : 0;
        int& offset = vertical ? m_offsetY[L] : m_offsetX[L];
        int& target = vertical ? m_targetY[L] : m_targetX[L];
        const int key = vertical ? KeyY(L) : KeyX(L);
        // With a duration the target jumps to the value at once while ApplyAnimationStep moves the
        // offset there. The value is not limited to the content; ClampAxis does that on request.
        if (duration) {
            StartAnimation(key, offset, value, duration, 0, CURVE_THIRDS, 1, 0, 0);
            target = value;
            if (vertical)
                FadeScrollBars(kScrollBarShownAlpha);
        } else if (value != offset) {
            StopAnimations(key, LAYOUT_ANY);
            offset = target = value;
            UpdateThumb(L, vertical);
            if (vertical)
                UpdateHeader(L);
            Invalidate();
        }
        return;
    }
    case SCROLL_PROP_BAR_MAX: {
        const int v = std::clamp(value, 0, 255);
        if (duration)
            StartAnimation(ANIM_SCROLL_BAR_MAX, m_barMax, v, duration, 0, CURVE_LINEAR, 1, 0, 0);
        else
            m_barMax = v;
        Invalidate();
        return;
    }
    case SCROLL_PROP_CAROUSEL0:
    case SCROLL_PROP_CAROUSEL1: {
        CarouselSpec& c = m_carousel[code == SCROLL_PROP_CAROUSEL0 ? 0 : 1];
        // The top byte picks the field and the low 24 bits are its value: 0x02000078 sets the ramp
        // to 120. An unknown selector returns without a redraw.
        const int v = int(uint32_t(value) & 0xffffff);
        switch (uint32_t(value) >> 24) {
        case 1: c.halfWidth = v; break;
        case 2: c.ramp = v; break;
        case 3: c.rotation = v; break;
        case 4: c.alpha = std::min(v, 255); break;
        case 5: c.scale = v; break;
        case 6: c.shift = v; break;
        default: return;
        }
        Invalidate();
        return;
    }
    case SCROLL_PROP_LOCK:
        m_lockMode = value;
        return;
    case SCROLL_PROP_EDGE_FADE: {
        const uint32_t sel = uint32_t(value) >> 28;
        const int size = int(uint32_t(value) & 0x0fffffffu);
        if (sel < 1 || sel > 4)
            return;
        // The top four bits pick the layout and side: 1 and 2 are sizeA and sizeB of layout 0, 3
        // and 4 those of layout 1. 0x30000014 animates sizeA of layout 1 to 20. The key arithmetic
        // needs the four fade keys to be consecutive in the order A0, B0, A1, B1.
        EdgeFadeSpec& e = m_edgeFade[sel <= 2 ? 0 : 1];
        const bool a = sel == 1 || sel == 3;
        StartAnimation(ANIM_SCROLL_FADE_A0 + int(sel) - 1, a ? e.sizeA : e.sizeB, size, duration, 0, CURVE_LINEAR, 1,
                       0, 0);
        return;
    }
    default:
        CSurf::SetProperty(code, value, timeMs);
        return;
    }
}

void CSurfScroll::ClampAxis(int layout, int vertical, int a, int b, int timeMs)
{
    const int L = layout & 1;
    int& offset = vertical ? m_offsetY[L] : m_offsetX[L];
    int& target = vertical ? m_targetY[L] : m_targetX[L];
    const int key = vertical ? KeyY(L) : KeyX(L);
    // The limits arrive as content positions, while offsets are their negatives, so they swap
    // places. The range 0 to 600 allows offsets from -600 to 0: -700 becomes -600 and 50 becomes
    // 0. If a exceeds b, the untimed path ends at -a, the check made last.
    const int lo = ClampToInt(-int64_t(b)), hi = ClampToInt(-int64_t(a));
    if (timeMs <= 0) {
        int v = offset;
        if (v < lo)
            v = lo;
        if (v > hi)
            v = hi;
        if (v != offset) {
            offset = target = v;
            UpdateThumb(L, vertical);
            if (vertical)
                UpdateHeader(L);
            Invalidate();
        }
        return;
    }
    bool started = false;
    if (offset < lo) {
        StartAnimation(key, offset, lo, uint32_t(timeMs), 0, CURVE_LINEAR, 1, 0, 0);
        target = lo;
        started = true;
    }
    if (offset > hi) {
        StartAnimation(key, offset, hi, uint32_t(timeMs), 0, CURVE_LINEAR, 1, 0, 0);
        target = hi;
        started = true;
    }
    // A vertical clamp shows the bars only if it started a motion; a timed horizontal one shows
    // them in either case.
    if (started || !vertical)
        FadeScrollBars(kScrollBarShownAlpha);
}

void CSurfScroll::SetClassProperty(int code, int a, int b, int timeMs)
{
    switch (code) {
    case SCROLL_CLASS_CLAMP_X0:
    case SCROLL_CLASS_CLAMP_X1:
        ClampAxis(code == SCROLL_CLASS_CLAMP_X0 ? 0 : 1, 0, a, b, timeMs);
        return;
    case SCROLL_CLASS_CLAMP_Y0:
    case SCROLL_CLASS_CLAMP_Y1:
        ClampAxis(code == SCROLL_CLASS_CLAMP_Y0 ? 0 : 1, 1, a, b, timeMs);
        return;
    case SCROLL_CLASS_CONTENT0:
    case SCROLL_CLASS_CONTENT1: {
        const int L = code == SCROLL_CLASS_CONTENT0 ? 0 : 1;
        const bool dx = m_contentDx[L] != a, dy = m_contentDy[L] != b;
        m_contentDx[L] = a;
        m_contentDy[L] = b;
        // Only the layout last drawn has its bars updated now. For the other one, Draw notices the
        // layout change and lays them out then.
        if (L == m_lastLayout) {
            if (dx)
                LayoutScrollBar(L, m_hbar, 0);
            if (dy)
                LayoutScrollBar(L, m_vbar, 1);
        }
        Invalidate();
        return;
    }
    case SCROLL_CLASS_LINK:
        // The slot index is checked because it comes from the caller. An id of 0 empties the slot,
        // as UpdateLinked skips it.
        if (a >= 0 && a < kScrollLinks)
            m_linkIds[a] = b;
        return;
    default:
        CSurf::SetClassProperty(code, a, b, timeMs);
        return;
    }
}

// ---- animation steps

void CSurfScroll::ApplyAnimationStep(CSurfAnimation* a)
{
    const int v = a->m_value;
    const int key = a->m_key;
    switch (key) {
    case ANIM_SCROLL_X0:
    case ANIM_SCROLL_X1: {
        // Needs the X1 key to follow directly after X0; the Y keys below rely on the same.
        const int L = key - ANIM_SCROLL_X0;
        m_offsetX[L] = v;
        if (L == CurrentLayout())
            UpdateLinked(L);
        if (a->m_done)
            m_targetX[L] = v;
        UpdateThumb(L, 0);
        if (const int T = m_hbar.reportThreshold) {
            // During a motion only moves beyond the threshold are reported; the last step at rest
            // reports any difference. If no acknowledgement has arrived yet, nothing is sent here,
            // and the acknowledgement case in SetProperty catches up.
            const int64_t limit = (a->m_done && m_drag == SCROLL_IDLE) ? 0 : T;
            if (Abs64(int64_t(m_offsetX[L]) - m_lastReported.x) > limit) {
                if (m_reportArmed)
                    ReportPosition(L);
                m_reportArmed = 0;
            }
        }
        // With paging, the end of a motion is reported without regard to threshold or
        // acknowledgement, so the receiver learns which page was reached.
        if (a->m_done && (m_style & SCROLL_STYLE_PAGING) && m_drag == SCROLL_IDLE) {
            ReportPosition(L);
            m_reportArmed = 0;
        }
        break;
    }
    case ANIM_SCROLL_Y0:
    case ANIM_SCROLL_Y1: {
        const int L = key - ANIM_SCROLL_Y0;
        m_offsetY[L] = v;
        if (a->m_done) {
            m_targetY[L] = v;
            // The bias is cleared before the report below, so the closing report carries the true
            // vertical offset.
            m_reportBias.y = 0;
        }
        UpdateThumb(L, 1);
        const int T = m_vbar.reportThreshold;
        if (T && (a->m_done || (a->m_flags & 1))) {
            const int64_t limit = (a->m_done && m_drag == SCROLL_IDLE) ? 0 : T;
            if (Abs64(int64_t(m_offsetY[L]) - m_lastReported.y) > limit) {
                if (m_reportArmed)
                    ReportPosition(L);
                m_reportArmed = 0;
            }
        }
        UpdateHeader(L);
        // Keeps the other layout's vertical offset in step. Proportionally, scroll ranges of 1000
        // and 500 turn -300 into -150, or 0 if either has no range. Otherwise the same offset is
        // used but stops at the content's end: -900 with 400 of 1000 visible becomes -600.
        if (m_style & SCROLL_STYLE_FOLLOW_Y) {
            const int O = 1 - L;
            if (m_style & SCROLL_STYLE_FOLLOW_PROPORTIONAL) {
                const int64_t d0 = int64_t(m_contentDy[L]) - m_rect[L].dy;
                const int64_t d1 = int64_t(m_contentDy[O]) - m_rect[O].dy;
                m_offsetY[O] = (d0 > 0 && d1 > 0) ? ClampToInt(d1 * v / d0) : 0;
            } else if (Larger(O, 1)) {
                m_offsetY[O] = ClampToInt(std::max<int64_t>(v, int64_t(m_rect[O].dy) - m_contentDy[O]));
            }
        }
        break;
    }
    case ANIM_SCROLL_BAR_MAX:
        m_barMax = std::clamp(v, 0, 255);
        break;
    case ANIM_SCROLL_BAR_ALPHA:
        m_barAlpha = std::clamp(v, 0, 255);
        break;
    case ANIM_SCROLL_FADE_A0:
        m_edgeFade[0].sizeA = v;
        break;
    case ANIM_SCROLL_FADE_B0:
        m_edgeFade[0].sizeB = v;
        break;
    case ANIM_SCROLL_FADE_A1:
        m_edgeFade[1].sizeA = v;
        break;
    case ANIM_SCROLL_FADE_B1:
        m_edgeFade[1].sizeB = v;
        break;
    default:
        CSurf::ApplyAnimationStep(a);
        return;
    }
    Invalidate();
    m_state |= SURF_REDRAW;
}
