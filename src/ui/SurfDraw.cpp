// The draw pass, stencil clipping, hit testing and pointer and pinch routing of surfs.
#include "ui/Surf.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "graphics/IntMath.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "graphics/AlphaDIB.h"
#include "graphics/gl/VBO.h"
#include "graphics/text/TextAtlas.h"
#include "ui/SurfaceBudget.h"
#include "link/KTMSG.h"

#include <algorithm>
#include <cstring>

namespace {

// The clip last written into the stencil buffer (render thread only).
float g_stencilMatrix[16];
CKTRect g_stencilRect;
// Stays false until ClipChildren first writes a clip, so that first write skips the clear. From
// then on the old clip must be cleared before a new one is drawn.
bool g_stencilWritten = false;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Forgets only the remembered rectangle. The next ClipChildren that gets past its range check
// finds a different rectangle and writes the stencil again.
void ResetStencilCache() { g_stencilRect = CKTRect(); }

// Returns false when the surf has no place in the layout being drawn, and otherwise scales alpha
// in place. An alpha faded to 0 still returns true; MarkDrawn is what turns it away later.
bool CSurf::FilterDrawAlpha(int& alpha, const SurfDrawContext& dc) const
{
    // At rest a surf bound to one layout is either fully in or left out. Only during a transition
    // do both layouts' surfs take part and cross-fade.
    if (dc.transitionMode == 0) {
        if (dc.layout == 0 && (m_style & SURF_STYLE_LAYOUT1_ONLY))
            return false;
        if (dc.layout == 1 && (m_style & SURF_STYLE_LAYOUT0_ONLY))
            return false;
        if (dc.layout != 0 && dc.layout != 1)
            return false;
    } else {
        // f is the share of layout 1, in thousandths. In mode 1 with fraction 250, f is 750: an
        // alpha of 255 becomes 191 for a layout 1 surf and 63 for a layout 0 surf. Surfs bound to
        // neither layout keep their alpha.
        const int f = dc.transitionMode == 1 ? 1000 - dc.transitionFraction : dc.transitionFraction;
        // Alphas come from messages and need not be 0..255: their products run in 64 bits.
        if (m_style & SURF_STYLE_LAYOUT1_ONLY)
            alpha = ClampToInt(int64_t(alpha) * f / 1000);
        else if (m_style & SURF_STYLE_LAYOUT0_ONLY)
            alpha = ClampToInt(int64_t(alpha) * (1000 - f) / 1000);
    }
    // Dimming takes away a share of the alpha: at level 51 an alpha of 100 becomes 204 * 100 / 255
    // = 80.
    if (dc.dimLevel != 0 && (m_style & SURF_STYLE_DIMMED))
        alpha = ClampToInt((255 - int64_t(dc.dimLevel)) * alpha / 255);
    return true;
}

// Updates the state bits even for a surf that is then not drawn, so a hidden one also loses its
// redraw request.
bool CSurf::MarkDrawn(int alpha)
{
    m_state &= ~(SURF_REDRAW | SURF_DRAWN);
    m_state |= SURF_DRAWN;
    if (m_state & SURF_HIDDEN)
        return false;
    // Both alphas run to 255, so a product of 255 is the smallest that still gives 1 after the
    // division by 255 in Draw. For example 15 * 17 passes, while 127 * 2 = 254 does not.
    return int64_t(alpha) * m_alpha > 254;
}

void CSurf::ResetStencilOnViewChange(SurfDrawContext& dc)
{
    if (m_state & SURF_VIEW_CHANGED) {
        // Zeroed ranges no longer match those of an ordinary clip, so the next ClipChildren goes
        // past its quick exit and compares the rectangle and matrix again.
        for (int& v : dc.stencilCache)
            v = 0;
        m_state &= ~(SURF_VIEW_CHANGED | SURF_REDRAW);
    }
}

// Moves the drawing origin to this surf and keeps the old one in f for EndDraw. A plain surf only
// shifts dc.x and dc.y; a zoomed, panned or rotated one needs a matrix of its own.
void CSurf::EnterDrawOrigin(const float* matrix, SurfDrawContext& dc, DrawFrame& f)
{
    f.savedX = dc.x;
    f.savedY = dc.y;
    f.clipped = 0;
    f.t = GetTransitionRect(dc);
    if ((m_state & SURF_VIEW_TRANSFORM) || m_rotation[0] || m_rotation[1] || m_rotation[2]) {
        BuildOwnMatrix(matrix, f.own, dc.x, dc.y, f.t);
        std::memcpy(m_model, f.own, sizeof f.own);
        // The origin is already part of the new matrix, so it restarts at zero; otherwise the
        // children would be shifted twice.
        dc.x = dc.y = 0;
        // f.matrix may point into f itself, so the frame has to stay in place, uncopied, until the
        // children and the text are drawn.
        f.matrix = f.own;
    } else {
        dc.x = ClampToInt(int64_t(dc.x) + f.t.x);
        dc.y = ClampToInt(int64_t(dc.y) + f.t.y);
        f.matrix = matrix;
    }
}

// Every false return comes before EnterDrawOrigin, so dc is still as the caller left it and
// EndDraw must not be called. After a true return EndDraw is required.
bool CSurf::BeginDraw(int alpha, const CKTRect& r, bool onScreen, const float* matrix, SurfDrawContext& dc,
                      DrawFrame& f)
{
    // State and alpha.
    if (!MarkDrawn(alpha))
        return false;
    // Has to come before ClipChildren below, which reads the ranges cleared here.
    ResetStencilOnViewChange(dc);
    if (onScreen && (r.dx <= 0 || r.dy <= 0))
        return false;
    // Origin and matrix.
    EnterDrawOrigin(matrix, dc, f);
    // Stencil clip of the children.
    if ((m_style & 0x2300) == 0x2000 && m_firstChild)
        f.clipped = ClipChildren(f.matrix, dc, 3);
    return true;
}

// Restores the origin and ends the stencil clip only if this surf began it. Inside an outer clip
// ClipChildren returned 0, and that clip must live on for the siblings.
void CSurf::EndDraw(SurfDrawContext& dc, const DrawFrame& f)
{
    dc.x = f.savedX;
    dc.y = f.savedY;
    if (f.clipped)
        EndClipChildren(dc);
}

// Draws the surf's content, then its children from bottom to top, then the text atlas over them.
// Returns 1 if it was drawn and 0 if it was filtered, culled, over the frame's bounds or
// invisible. On screen, each exit after the clip push pops it again.
int CSurf::Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    // 1-2. Layout filter and dimming.
    if (!FilterDrawAlpha(alpha, dc))
        return 0;
    // 3. Clip.
    const bool onScreen = dc.offScreen == 0;
    CKTRect r = GetDrawRect(dc);
    if (onScreen) {
        if ((m_style & 0x2300) == 0x2100)
            clip.PushIfVisible(r);
        else
            clip.Push(r);
        CKTRect top = clip.Top();
        if (top.dx <= 0 || top.dy <= 0) {
            clip.Pop();
            return 0;
        }
        // Thousands of surfaces over the window would take seconds a frame: past the frame's
        // bounds the rest are left out. The clip stack only culls: a surface draws its whole
        // rectangle, as far as the stencil clip in force lets it.
        const bool shown = !(m_state & SURF_HIDDEN) && int64_t(alpha) * m_alpha > 254;
        // A hidden or fully transparent surf is not charged to the frame, but still goes on to
        // BeginDraw so that its state bits are updated.
        if (shown && dc.Bounded() && !dc.Take(FrameCost{FillAreaWithin(r, dc.pixelClip), 0, 1})) {
            clip.Pop();
            return 0;
        }
    }
    // 4-10. State, alpha, stencil cache, matrix, stencil clip of the children.
    DrawFrame frame;
    if (!BeginDraw(alpha, r, onScreen, matrix, dc, frame)) {
        if (onScreen)
            clip.Pop();
        return 0;
    }
    const float* m = frame.matrix;
    // 11. Content.
    const int a = ClampToInt(int64_t(alpha) * m_alpha / 255);
    DrawContent(a, clip, m, dc);
    // 12. Children.
    dc.depth++;
    const int savedDim = dc.dimLevel;
    // Children are dimmed by the strongest level on the path down to them, not by the sum. The
    // saved level returns afterwards, so siblings of this surf are unaffected.
    dc.dimLevel = std::max(dc.dimLevel, m_dimLevel);
    // The choice of the first child must run before the drawing, because it also fills the
    // m_fillAbove values that DrawChildrenWithinFill reads.
    DrawChildrenWithinFill(FirstChildWithinFill(clip, dc), a, clip, m, dc);
    dc.dimLevel = savedDim;
    dc.depth--;
    // 13.
    if (onScreen)
        clip.Pop();
    // 14. Text pass.
    if (m_textAtlas) {
        CTextAtlas* atlas = m_textAtlas;
        if (atlas->m_layout != dc.layout)
            atlas->Invalidate();
        // An atlas the budget refused is drawn again once the budget has more room.
        if ((atlas->m_flags & CTextAtlas::kDirty) || m_textAtlasCharge.RetryDue(this)) {
            SurfTextExtent ext;
            // Measured from origin 0,0, as the atlas holds the texts in this surf's own
            // coordinates; the position comes from the model matrix when the atlas is drawn.
            PrepareText(dc.layout, SurfPoint{0, 0}, &ext);
            if (ext.present) {
                atlas->m_x = atlas->m_y = 0;
                // The extent comes from the surfs' texts: bound the bitmap.
                const int w = int(std::max<int64_t>(1, std::min<int64_t>(int64_t(ext.right) + 1, kMaxTextAtlasSide)));
                const int h = int(std::max<int64_t>(1, std::min<int64_t>(int64_t(ext.bottom) + 1, kMaxTextAtlasSide)));
                // Rows are counted as rounded up to a multiple of 4 pixels, with 4 bytes each: a
                // width of 101 counts as 104, so 20 rows cost 8320 bytes.
                const int64_t bytes = int64_t((w + 3) & ~3) * h * 4;
                if (m_textAtlasCharge.SetOrTrace(this, bytes, "text atlas", "not drawn")) {
                    CAlphaDIB bmp(w, h);
                    const int savedAlpha = m_alpha;
                    // The surf's alpha is already part of a, which is applied when the atlas is
                    // drawn. With 255 in place here, DrawText cannot count it a second time.
                    m_alpha = 255;
                    DrawText(dc.layout, SurfPoint{0, 0}, 255, &bmp);
                    m_alpha = savedAlpha;
                    atlas->SetBitmap(&bmp);
                } else {
                    atlas->Clear();
                }
            }
            // Cleared after a refusal and when no text is present too, so this flag does not cause
            // the texts to be measured again every frame. A refused atlas comes back through
            // RetryDue.
            atlas->m_flags &= ~CTextAtlas::kDirty;
            atlas->m_layout = dc.layout;
        }
        // Needs the origin and matrix of this surf, so it must stay ahead of EndDraw, which puts
        // the parent's origin back and may end the stencil clip.
        BuildModelMatrix(m, dc);
        atlas->Draw(m_model, a);
    }
    // 15.
    EndDraw(dc, frame);
    return 1;
}

// Pixels of r that fall inside clip. With r at 10,10 sized 100 by 50 and clip at 0,0 sized 60 by
// 40, the overlap is 50 by 30, so 1500.
int64_t FillAreaWithin(const CKTRect& r, const CKTRect& clip)
{
    const int64_t x0 = std::max<int64_t>(r.x, clip.x), y0 = std::max<int64_t>(r.y, clip.y);
    const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.dx, int64_t(clip.x) + clip.dx);
    const int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.dy, int64_t(clip.y) + clip.dy);
    // Both sides are tested before multiplying, since two negative extents would give a positive
    // area.
    return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0;
}

// Estimates what this surf and its subtree will cost to draw, for FirstChildWithinFill to decide
// which children fit. clip culls as the clip stack does, pixels bounds what can be filled, and
// limit is where counting may stop.
FrameCost CSurf::CostWithin(const CKTRect& clip, const CKTRect& pixels, bool stencilFree, const FrameCost& limit,
                            SurfDrawContext& dc)
{
    // The first answer in a frame is kept, and later calls in that frame get it whatever clip or
    // limit they pass. This keeps nested levels from walking the same subtree again and again.
    if (m_fillFrame == dc.frame)
        return m_fillCost;
    m_fillFrame = dc.frame;
    m_fillCost = FrameCost{};
    // As the draw pass counts it: nothing for what its layout, its alpha or its clip leaves
    // undrawn.
    int alpha = 255;
    if (!FilterDrawAlpha(alpha, dc) || (m_state & SURF_HIDDEN) || m_alpha <= 0)
        return m_fillCost;
    const CKTRect r = GetDrawRect(dc);
    CKTRect top = CKTRect::Intersection(clip, r);
    // Follows the PushIfVisible case of Draw: with this style the children are culled against the
    // surf's whole rectangle, not just the part that overlaps the clip.
    if ((m_style & 0x2300) == 0x2100)
        top = (top.dx > 0 || top.dy > 0) ? r : CKTRect();
    if (top.dx <= 0 || top.dy <= 0)
        return m_fillCost;
    FrameCost cost{FillAreaWithin(r, pixels), 0, 1};
    cost += ContentCost(pixels, dc);
    // Only the outermost stencil clip is applied: the children's pixels land within it.
    const bool clips = stencilFree && (m_style & 0x2300) == 0x2000 && m_firstChild;
    const CKTRect inner = clips ? CKTRect::Intersection(pixels, r) : pixels;
    // From the topmost down, as the draw keeps them.
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        // Counting stops once the limit is passed, as the exact excess does not matter. Over marks
        // the subtree as too large, and only pixels and surfaces are tested here.
        if (cost.pixels > limit.pixels || cost.surfaces > limit.surfaces) {
            cost = FrameCost::Over();
            break;
        }
        // Each child gets the limit less what was counted so far. A child below a stencil clip is
        // told so, because its own clip would not narrow anything.
        cost += c->CostWithin(top, inner, stencilFree && !clips, limit.Less(cost), dc);
    }
    m_fillCost = cost;
    return cost;
}

// Picks the lowest child that still fits the frame's room and records in each child kept the cost
// of all siblings above it. Without bounds, the first child is returned with nothing reserved.
CSurf* CSurf::FirstChildWithinFill(const ClipStack& clip, SurfDrawContext& dc)
{
    if (!dc.Bounded() || !m_firstChild) {
        for (CSurf* c = m_firstChild; c; c = c->m_next)
            c->m_fillAbove = FrameCost{};
        return m_firstChild;
    }
    const CKTRect top = clip.Top();
    const FrameCost left = dc.Room();
    // From the topmost down, each with all it holds: the lower ones go first, as they are the
    // ones drawn over, and one that only partly fits draws its own topmost part.
    FrameCost above;
    CSurf* first = m_firstChild;
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        // The siblings above already use up the room, so this child and all below it are only
        // counted as skipped.
        if (above.Fills(left)) {
            for (; c; c = c->m_prev)
                ++dc.fillSkipped;
            break;
        }
        c->m_fillAbove = above;
        above += c->CostWithin(top, dc.pixelClip, dc.stencilLevel == 0, left.Less(above), dc);
        first = c;
    }
    return first;
}

// Draws from the lowest chosen child up, holding back from each the room its upper siblings need.
// Relies on m_fillAbove as set by FirstChildWithinFill for this same pass.
void CSurf::DrawChildrenWithinFill(CSurf* c, int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    for (; c; c = c->m_next) {
        const FrameCost bound = dc.bound;
        if (dc.Bounded()) {
            // With a bound of 1000 pixels and 600 reserved for siblings above, this child may use
            // 400. Each part is kept at 1 or more, and the full bound returns after the child.
            const FrameCost b = bound.Less(c->m_fillAbove);
            dc.bound = FrameCost{std::max<int64_t>(1, b.pixels), std::max<int64_t>(1, b.vertices),
                                 std::max<int64_t>(1, b.surfaces)};
        }
        c->Draw(alpha, clip, matrix, dc);
        dc.bound = bound;
    }
}

// Builds the matrix from the centre of the surf: move there, scale, rotate, then step back half
// the size, so that 0,0 is again the top left corner. A 100 by 40 surf at 10,20 with scale 2000
// pivots on 60,40, and its corner lands at -40,0.
void CSurf::BuildOwnMatrix(const float* matrix, float* out, int x, int y, const CKTRect& t) const
{
    // Rectangles and view offsets come from messages: their sum may leave 32 bits.
    MatrixTranslate(matrix, out, float(ClampToInt(int64_t(x) + t.x + t.dx / 2 + m_viewTransform.x)),
                    float(ClampToInt(int64_t(y) + t.y + t.dy / 2 + m_viewTransform.y)), 0.0f);
    if (m_viewTransform.dx != 1000 || m_viewTransform.dy != 1000)
        MatrixScale(out, out, m_viewTransform.dx / 1000.0f, m_viewTransform.dy / 1000.0f, 1.0f);
    if (m_rotation[0])
        MatrixRotateX(out, out, float(m_rotation[0]));
    if (m_rotation[1])
        MatrixRotateY(out, out, float(m_rotation[1]));
    if (m_rotation[2])
        MatrixRotateZ(out, out, float(m_rotation[2]));
    // Uses the same halved integers as the first translation, so at scale 1000 without rotation
    // the two cancel exactly, odd sizes included.
    MatrixTranslateInPlace(out, float(-(t.dx / 2)), float(-(t.dy / 2)), 0.0f);
}

// Leaves in m_model the matrix for the surf's own content: the given one moved to the current
// origin and, during a transition, stretched from the size it comes from to the size it goes to.
void CSurf::BuildModelMatrix(const float* matrix, const SurfDrawContext& dc)
{
    if (dc.x || dc.y)
        MatrixTranslate(matrix, m_model, float(dc.x), float(dc.y), 0.0f);
    else
        std::memcpy(m_model, matrix, sizeof m_model);
    if (dc.transitionMode == 0)
        return;
    const CKTRect& A = dc.transitionMode == 1 ? m_rect[1] : m_rect[0];
    const CKTRect& B = dc.transitionMode == 1 ? m_rect[0] : m_rect[1];
    // The target size is a divisor; with an empty target the stretch is left out.
    if (B.dx == 0 || B.dy == 0)
        return;
    // g runs from 1 at the start to 0 at the end. Going from width 200 to 100 at fraction 250, sx
    // is 2 * 0.75 + 0.25 = 1.75, so content laid out 100 wide shows 175 wide.
    const float g = 1.0f - dc.transitionFraction / 1000.0f;
    const float sx = (float(A.dx) / float(B.dx)) * g + (1.0f - g);
    const float sy = (float(A.dy) / float(B.dy)) * g + (1.0f - g);
    MatrixScale(m_model, m_model, sx, sy, 1.0f);
}

void CSurf::BuildModelMatrixAt(const float* matrix, const SurfDrawContext& dc, int64_t dx, int64_t dy)
{
    // Works on a copy, so the origin of the running draw pass stays where it is.
    SurfDrawContext moved = dc;
    moved.x = ClampToInt(dc.x + dx);
    moved.y = ClampToInt(dc.y + dy);
    BuildModelMatrix(matrix, moved);
}

// Flips m_model in place, so m_model must be built first. The shift comes from the window row of
// the surf's top, found through the parent, less the scroll offset for a scrolled surf; with wy
// 100, height 50 and originY 0 it is 300.
void CSurf::BuildMirrorMatrix(int layout, const ClipStack& clip, int height)
{
    int wy = 0;
    if (m_parent)
        wy = m_parent->MapYToWindow(
            layout, ClampToInt(int64_t(m_rect[layout & 1].y) - ((m_style & SURF_STYLE_SCROLLED) ? m_scrollY : 0)), 0);
    MatrixScale(m_model, m_model, 1.0f, -1.0f, 1.0f);
    MatrixTranslateInPlace(m_model, 0.0f, float(2 * (int64_t(wy) + height - clip.originY)), 0.0f);
}

// Limits what follows to this surf's window rectangle through the stencil buffer. Returns 1 when a
// clip began, which EndClipChildren must end, and 0 inside an outer clip, where nothing was
// changed. Flag 2 clips rows as well as columns.
int CSurf::ClipChildren(const float* matrix, SurfDrawContext& dc, int flags)
{
    if (dc.stencilLevel > 0)
        return 0;
    const int layout = dc.layout & 1;
    // Window rectangles come from messages: the ranges saturate rather than wrap.
    const CKTRect w = GetWindowRect(layout, 0);
    int y0, y1;
    if (flags & 2) {
        y0 = w.y;
        y1 = ClampToInt(int64_t(w.y) + w.dy);
    } else {
        // Without the row clip the strip starts at the window's top, so the origin moves up by the
        // surf's window row. It stays moved on return; restoring it is up to the caller.
        dc.y = ClampToInt(int64_t(dc.y) - w.y);
        y0 = 0;
        y1 = m_host ? m_host->RootRect(layout).dy : w.dy;
    }
    const int x0 = w.x, x1 = ClampToInt(int64_t(w.x) + w.dx);
    // What the children draw lands within it (the window's rows when only x is clipped).
    const CKTRect stencil = (flags & 2) ? CKTRect(x0, y0, ClampToInt(int64_t(w.dx) + 1), ClampToInt(int64_t(y1) - y0 + 1))
                                        : CKTRect(x0, dc.window.y, ClampToInt(int64_t(w.dx) + 1), dc.window.dy);
    dc.pixelClip = CKTRect::Intersection(dc.pixelClip, stencil);
    glEnable(GL_STENCIL_TEST);
    float m[16];
    if (dc.x || dc.y)
        MatrixTranslate(matrix, m, float(dc.x), float(dc.y), 0.0f);
    else
        std::memcpy(m, matrix, sizeof m);
    const int ranges[4] = {x0, x1, y0, y1};
    // Ranges and matrix must both match, since the same ranges under another matrix land
    // elsewhere. This exit sets no stencil function and relies on the GL_EQUAL state left by the
    // last full pass, as EndClipChildren only switches the test off.
    if (std::memcmp(ranges, dc.stencilCache, sizeof ranges) == 0 && std::memcmp(m, g_stencilMatrix, sizeof m) == 0) {
        dc.stencilLevel++;
        return 1;
    }
    std::memcpy(dc.stencilCache, ranges, sizeof ranges);
    if (!m_stencilRect)
        m_stencilRect = new CFillRectVBO();
    const CKTRect sr(0, 0, ClampToInt(int64_t(w.dx) + 1), ClampToInt(int64_t(y1) - y0 + 1));
    m_stencilRect->SetRect(sr);
    if (std::memcmp(m, g_stencilMatrix, sizeof m) != 0 || sr != g_stencilRect) {
        // First pass: the rectangle is drawn with colour writes off and puts a 1 in the stencil
        // wherever it covers.
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glColorMask(0, 0, 0, 0);
        // Must come before the clear, because glClear obeys the stencil mask and the mask was left
        // at 0 by the previous clip.
        glStencilMask(1);
        if (g_stencilWritten)
            glClear(GL_STENCIL_BUFFER_BIT);
        g_stencilWritten = true;
        if (g_pFlatColorShader)
            g_pFlatColorShader->DrawStrip(m, 255, 1, m_stencilRect->GetBuffer(), 12, GL_SRC_ALPHA,
                                          GL_ONE_MINUS_SRC_ALPHA, 4);
        std::memcpy(g_stencilMatrix, m, sizeof m);
        g_stencilRect = sr;
    }
    // Second state, for the children: pixels pass only where the stencil holds 1, and the zero
    // mask keeps their drawing from altering it.
    glStencilFunc(GL_EQUAL, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glColorMask(1, 1, 1, 1);
    glStencilMask(0);
    dc.stencilLevel++;
    return 1;
}

void CSurf::EndClipChildren(SurfDrawContext& dc)
{
    dc.stencilLevel--;
    if (dc.stencilLevel == 0) {
        glDisable(GL_STENCIL_TEST);
        // A clip begins only at level 0, so the whole window is the right value to return to.
        dc.pixelClip = dc.window;
    }
    else if (dc.stencilLevel < 0) {
        KT_ASSERT_FAILED();
        dc.stencilLevel = 0;
    }
}

// Undoes the view transform for pointer positions: takes off the pan, then divides by the zoom
// around the surf's centre. For a 200 wide surf with pan 20 and scale 2000, x 160 becomes 100 + 40
// / 2 = 120.
SurfPoint CSurf::MapPointToLocal(SurfPoint p) const
{
    if (!(m_state & SURF_VIEW_TRANSFORM))
        return p;
    int64_t x = int64_t(p.x) - m_viewTransform.x, y = int64_t(p.y) - m_viewTransform.y;
    // A zero or negative scale cannot be divided out, so only the pan is removed then.
    if (m_viewTransform.dx > 0 && m_viewTransform.dy > 0) {
        const CKTRect& r = m_rect[CurrentLayout() & 1];
        const int64_t cx = r.dx / 2, cy = r.dy / 2;
        x = cx + (x - cx) * 1000 / m_viewTransform.dx;
        y = cy + (y - cy) * 1000 / m_viewTransform.dy;
    }
    return SurfPoint{ClampToInt(x), ClampToInt(y)};
}

namespace {

// Pushes the surf's window rectangle; true when the point lies inside it.
bool PushAndContains(CSurf* s, int layout, SurfPoint p, ClipStack& clip)
{
    const CKTRect w = s->GetWindowRect(layout, 0);
    // Pushed even when the point lies outside, so callers must pop in either case.
    clip.Push(w);
    return InWindowClip(p, w, clip.Top());
}

}  // namespace

// Asks the children from the topmost down and answers for itself only if none of them was hit.
int CSurf::HitTest(int layout, SurfPoint p, ClipStack& clip)
{
    if (m_alpha < 1)
        return HIT_NONE;
    if (!PushAndContains(this, layout, p, clip)) {
        clip.Pop();
        return HIT_NONE;
    }
    int found = 0;
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int h = c->HitTest(layout, ChildPoint(p, c, layout), clip);
        if (h == HIT_EXCLUSIVE) {
            // An exclusive child wins only if no sibling above it was hit; otherwise it is passed
            // over and the search goes on.
            if (found == 0) {
                found = HIT_EXCLUSIVE;
                break;
            }
            continue;
        }
        found = std::max(found, h);
    }
    clip.Pop();
    return found ? found : OwnHitAnswer(layout);
}

// Exclusive is tested before draggable, so a surf with both styles answers HIT_EXCLUSIVE.
int CSurf::OwnHitAnswer(int layout)
{
    if (!IsVisible(layout))
        return HIT_NONE;
    if (!(m_style & SURF_STYLE_CLICKABLE))
        return HIT_NONE;
    if (m_style & SURF_STYLE_EXCLUSIVE)
        return HIT_EXCLUSIVE;
    return (m_style & SURF_STYLE_DRAGGABLE) ? HIT_DRAG : HIT_CLICK;
}

// Offers the press to the topmost child first and stops at the first that handles it. The surf's
// own rectangle is tested with the point as given, while the children get the point with this
// surf's zoom and pan removed.
int CSurf::OnPointerDown(int layout, SurfPoint point, int flags, ClipStack& clip)
{
    if (!IsVisible(layout))
        return SURF_NOT_HANDLED;
    const SurfPoint p = MapPointToLocal(point);
    if (!PushAndContains(this, layout, point, clip)) {
        clip.Pop();
        return SURF_NOT_HANDLED;
    }
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r = c->OnPointerDown(layout, ChildPoint(p, c, layout), flags, clip);
        if (r != SURF_NOT_HANDLED) {
            clip.Pop();
            return r;
        }
    }
    clip.Pop();
    m_pressPoint = p;
    if (!(m_style & SURF_STYLE_CLICKABLE))
        return SURF_NOT_HANDLED;
    if (m_style & SURF_STYLE_ZOOMABLE) {
        // A press on a zoomable surf waits, as it may be the first finger of a pinch. OnTimer
        // sends it, OnPointerUp sends it ahead of the release, and OnPinchStart drops it.
        if (m_host)
            m_host->AddTimer(this, 100, 0);
        m_state |= SURF_DEFERRED_PRESS;
    } else {
        SendPointer(1, p);
        m_state |= SURF_PRESSED;
    }
    // With the pass style the press has been taken, yet the caller goes on offering it to the
    // surfs beneath.
    return (m_style & SURF_STYLE_PASS_PRESS) ? SURF_NOT_HANDLED : SURF_HANDLED;
}

int CSurf::OnPointerMove(int layout, SurfPoint point, int flags)
{
    const SurfPoint p = MapPointToLocal(point);
    for (CSurf* c = m_firstChild; c; c = c->m_next) {
        const int r = c->OnPointerMove(layout, ChildPoint(p, c, layout), flags);
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    // No rectangle is tested: a pressed surf goes on receiving positions after the pointer has
    // left it.
    if ((m_style & SURF_STYLE_CLICKABLE) && (m_state & SURF_PRESSED) && !(m_state & SURF_DEFERRED_PRESS))
        SendPointer(1, p);
    return SURF_NOT_HANDLED;
}

// Ends whatever this surf had begun, then passes the release on to its children.
int CSurf::OnPointerUp(int layout, SurfPoint point, int flags)
{
    const SurfPoint p = MapPointToLocal(point);
    bool sendDeferred = false;
    if (m_state & SURF_DEFERRED_PRESS) {
        if (m_host)
            m_host->RemoveTimers(this);
        m_state &= ~SURF_DEFERRED_PRESS;
        sendDeferred = true;
    }
    if (m_state & SURF_PINCHING) {
        SendZoomReport(0);
        m_state &= ~SURF_PINCHING;
    }
    m_state &= ~SURF_ZOOM_REPORT;
    if (m_style & SURF_STYLE_CLICKABLE) {
        // A tap shorter than the timer has sent nothing yet. The press goes out first, at the
        // point where it began, so that the receiver gets a press before the release.
        if (sendDeferred) {
            SendPointer(1, m_pressPoint);
            m_state |= SURF_PRESSED;
        }
        if (m_state & SURF_PRESSED) {
            SendPointer(0, p);
            m_state &= ~SURF_PRESSED;
        }
    }
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r = c->OnPointerUp(layout, ChildPoint(p, c, layout), flags);
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    return SURF_NOT_HANDLED;
}

int CSurf::OnPointerCancel(int layout, SurfPoint p)
{
    // No release is sent for a cancelled press; the surf merely stops sending moves.
    m_state &= ~SURF_PRESSED;
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r = c->OnPointerCancel(layout, ChildPoint(p, c, layout));
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    return SURF_NOT_HANDLED;
}

// One timer serves both the held-back press and the postponed zoom report; the state bits tell
// which is due, and a timer with neither bit set does nothing.
void CSurf::OnTimer()
{
    if (m_state & SURF_DEFERRED_PRESS) {
        SendPointer(1, m_pressPoint);
        m_state &= ~SURF_DEFERRED_PRESS;
        m_state |= SURF_PRESSED;
    }
    if (m_state & SURF_ZOOM_REPORT) {
        SendZoomReport(1);
        m_state &= ~SURF_ZOOM_REPORT;
    }
}

int CSurf::OnPinchStart(int layout, SurfPoint p1, SurfPoint p2, int flags, ClipStack& clip)
{
    if (m_state & SURF_DEFERRED_PRESS) {
        if (m_host)
            m_host->RemoveTimers(this);
        m_state &= ~SURF_DEFERRED_PRESS;
    }
    if (m_alpha < 1)
        return SURF_NOT_HANDLED;
    const CKTRect w = GetWindowRect(layout, 0);
    clip.Push(w);
    const CKTRect v = clip.Top();
    if (!InWindowClip(p1, w, v) || !InWindowClip(p2, w, v)) {
        clip.Pop();
        return SURF_NOT_HANDLED;
    }
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r = c->OnPinchStart(layout, ChildPoint(p1, c, layout), ChildPoint(p2, c, layout), flags, clip);
        if (r != SURF_NOT_HANDLED) {
            clip.Pop();
            return r;
        }
    }
    clip.Pop();
    // The pinch is measured against these starting values in every OnPinch, not step by step, so
    // rounding does not build up. NOT_HANDLED is returned even here, so surfs around or beneath
    // this one can record their start too.
    m_pressPoint = p1;
    m_pinchPoint2 = p2;
    m_pinchStartZoom = m_zoom;
    m_pinchStartPan = m_pan;
    if (m_style & SURF_STYLE_ZOOMABLE)
        m_state |= SURF_PINCHING;
    return SURF_NOT_HANDLED;
}

// A zoomable surf takes the pinch itself without asking its children; any other surf only passes
// it down.
int CSurf::OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags)
{
    if (m_state & SURF_DEFERRED_PRESS) {
        if (m_host)
            m_host->RemoveTimers(this);
        m_state &= ~SURF_DEFERRED_PRESS;
    }
    if (!(m_style & SURF_STYLE_ZOOMABLE)) {
        for (CSurf* c = m_firstChild; c; c = c->m_next) {
            const int r = c->OnPinch(layout, ChildPoint(p1, c, layout), ChildPoint(p2, c, layout), flags);
            if (r != SURF_NOT_HANDLED)
                return r;
        }
        return SURF_NOT_HANDLED;
    }
    // 64-bit intermediates: positions come from the pointer and cannot overflow the squares.
    const SurfPoint s1 = m_pressPoint, s2 = m_pinchPoint2;
    const int64_t sdx = int64_t(s1.x) - s2.x, sdy = int64_t(s1.y) - s2.y;
    const int64_t d0 = isqrt64(sdx * sdx + sdy * sdy);
    // Fingers that started almost together would make a tiny divisor and a wildly jumping zoom, so
    // the pinch is taken but ignored.
    if (d0 < 10)
        return SURF_HANDLED;
    const int64_t pdx = int64_t(p1.x) - p2.x, pdy = int64_t(p1.y) - p2.y;
    const int64_t d1 = isqrt64(pdx * pdx + pdy * pdy);
    // Zoom follows the ratio of finger distances: from 100 to 150 apart, a starting zoom of 1000
    // becomes 1500.
    int64_t z = d1 * m_pinchStartZoom / d0;
    // Keeps the zoom at 1 or more, since it is a divisor below; a maximum under the minimum is
    // raised to it.
    const int zmin = std::max(1, m_zoomMin);
    z = std::max<int64_t>(z, zmin);
    z = std::min<int64_t>(z, std::max(zmin, m_zoomMax));
    m_zoom = static_cast<int>(z);
    const int64_t mx = (int64_t(p1.x) + p2.x) / 2, my = (int64_t(p1.y) + p2.y) / 2;
    const int64_t sx = (int64_t(s1.x) + s2.x) / 2, sy = (int64_t(s1.y) + s2.y) / 2;
    const int64_t w = m_rect[layout & 1].dx, h = m_rect[layout & 1].dy;
    const int64_t kx = (w - (int64_t(s1.x) + s2.x)) / 2, ky = (h - (int64_t(s1.y) + s2.y)) / 2;
    // Keeps the spot between the fingers under them. For width 400 and a start midpoint of 100, kx
    // is 100; zooming from 1000 to 1500 with the midpoint still gives -100 + 0 + 150 = 50.
    const int64_t ox = (kx * m_pinchStartZoom) / -1000 + (mx - sx) + (kx * z) / 1000;
    const int64_t oy = (ky * m_pinchStartZoom) / -1000 + (my - sy) + (ky * z) / 1000;
    // The pan is kept in unzoomed units: 50 at zoom 1500 is 33. At width 400 its limit is (400 -
    // 266) / 2 = 67.
    int64_t panX = ox * 1000 / z + m_pinchStartPan.x;
    int64_t panY = oy * 1000 / z + m_pinchStartPan.y;
    const int64_t limX = std::abs((w - w * 1000 / z) / 2), limY = std::abs((h - h * 1000 / z) / 2);
    panX = std::max(-limX, std::min(limX, panX));
    panY = std::max(-limY, std::min(limY, panY));
    m_pan = SurfPoint{ClampToInt(panX), ClampToInt(panY)};
    // The view's centre in thousandths of the size, 500 being the middle: a pan of 33 at width 400
    // gives 500 - 82 = 418.
    const int cx = w > 0 ? ClampToInt(500 - panX * 1000 / w) : 500;
    const int cy = h > 0 ? ClampToInt(500 - panY * 1000 / h) : 500;
    ApplyZoom(m_zoom, cx, cy, ClampToInt(ox), ClampToInt(oy), layout);
    return SURF_HANDLED;
}

// Applies the limits per axis, sets the view transform and reports the zoom at a limited rate. The
// offsets arrive in screen units and are bounded by the limits from the message, not by the pan
// range of OnPinch.
void CSurf::ApplyZoom(int zoom, int centreX, int centreY, int panX, int panY, int layout)
{
    (void)centreX, (void)centreY, (void)layout;
    const int* L = m_zoomLimits;
    // Raise to the minimum first, then lower to the maximum.
    auto lim = [](int v, int lo, int hi) { return std::min(std::max(v, lo), hi); };
    const int xs = lim(zoom, L[1], L[0]), ys = lim(zoom, L[3], L[2]);
    const int xo = lim(panX, L[5], L[4]), yo = lim(panY, L[7], L[6]);
    SetViewTransform(CKTRect(xo, yo, xs, ys));
    if (!(m_state & SURF_ZOOM_REPORT)) {
        const uint32_t now = UiNowMs();
        // The unsigned difference stays right when the clock wraps. A change 100 ms after the last
        // report sets the timer instead, and further changes add nothing until OnTimer has sent
        // the report.
        if (now - m_lastZoomReport <= 249) {
            if (m_host)
                m_host->AddTimer(this, 250, 0);
            m_state |= SURF_ZOOM_REPORT;
        } else {
            SendZoomReport(1);
            m_lastZoomReport = now;
        }
    }
    Invalidate();
}

void CSurf::ReadZoomLimits(CKTMSGReader* msg)
{
    // A record cut short takes 0 for the limits it lacks.
    int v[8];
    for (int& x : v)
        x = msg->GetInt32();
    // Message order: x min, x max, y min, y max, x pan min, x pan max, y pan min, y pan max.
    // Zoom scales must stay positive: they are divisors.
    const int xmin = Clamp(v[0], 1, 1000000), xmax = Clamp(v[1], 1, 1000000);
    const int ymin = Clamp(v[2], 1, 1000000), ymax = Clamp(v[3], 1, 1000000);
    // Stored with each maximum ahead of its minimum, the order ApplyZoom indexes; the message has
    // them the other way round.
    m_zoomLimits[0] = xmax;
    m_zoomLimits[1] = xmin;
    m_zoomLimits[2] = ymax;
    m_zoomLimits[3] = ymin;
    m_zoomLimits[4] = v[5];
    m_zoomLimits[5] = v[4];
    m_zoomLimits[6] = v[7];
    m_zoomLimits[7] = v[6];
    bool zoomable = false;
    // Only a record of eight values of 1000 switches zooming off. Any other value switches it on,
    // the pan limits included.
    for (int x : v)
        zoomable = zoomable || x != 1000;
    if (zoomable) {
        m_style |= SURF_STYLE_ZOOMABLE;
        // The common range spans both axes, and ApplyZoom then bounds each alone. With x 500 to
        // 2000 and y 1000 to 4000, a zoom of 3000 shows x at 2000 and y at 3000.
        m_zoomMin = std::min(xmin, ymin);
        m_zoomMax = std::max(xmax, ymax);
    } else {
        m_style &= ~SURF_STYLE_ZOOMABLE;
        m_zoomMin = 1000;
        m_zoomMax = 20000;
    }
}
