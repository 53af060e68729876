/*
 * Implements the base node of the surface tree: rects for two layouts, parent and sibling links,
 * visibility and animations. Rects are relative to the parent, and mapping to the window climbs
 * the parent chain. The Start and Animate methods put animations on the surf's list under the
 * host's tree lock; StepAnimations advances them and ApplyAnimationStep writes their values into
 * the surf. Changes reach the screen through Invalidate, which asks the host for a redraw and
 * flags m_invalidateTarget, the surf whose content has to be made again. A surf owns its children
 * and its animations.
 */
#include "ui/Surf.h"

#include "foundation/Debug.h"
#include "foundation/KTThread.h"
#include "graphics/IntMath.h"
#include "graphics/gl/VBO.h"
#include "graphics/text/TextAtlas.h"
#include "link/KTMSG.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The host's tree lock, when the surf has a host.
class CTreeLock {
public:
    // The lock is chosen once, so the destructor releases the same one that was taken, even if the
    // surf's host has changed in between.
    explicit CTreeLock(const CSurf* s) : m_lock(s->Host() ? &s->Host()->TreeLock() : nullptr)
    {
        if (m_lock)
            m_lock->Lock();
    }
    ~CTreeLock()
    {
        if (m_lock)
            m_lock->Unlock();
    }
    CTreeLock(const CTreeLock&) = delete;
    CTreeLock& operator=(const CTreeLock&) = delete;

private:
    CKTCritical* m_lock;
};

// Offset 0 and scale 1000 on both axes: the transform that SetViewTransform treats as none.
const CKTRect kIdentityView(0, 0, 1000, 1000);

}  // namespace

// Takes host and inherited marks from the parent but does not enter its child list; AddChild or
// PrependChild does that.
CSurf::CSurf(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type)
    : m_type(type), m_parent(parent), m_host(parent ? parent->m_host : nullptr), m_id(id),
      m_lastZoomReport(UiNowMs())
{
    m_rect[0] = rect0;
    m_rect[1] = rect1;
    for (float& f : m_model)
        f = 0.0f;
    if (parent) {
        uint32_t ps = parent->GetState();
        // The mirror mark passes down to any depth, since the parent's own SURF_IN_MIRROR is
        // tested as well. The align mark reaches direct children of an align box only.
        if (ps & (SURF_MIRROR_BOX | SURF_IN_MIRROR))
            m_state |= SURF_IN_MIRROR;
        if (ps & SURF_ALIGN_BOX)
            m_state |= SURF_IN_ALIGN;
    }
}

CSurf::~CSurf()
{
    // The host must drop its pointer to this surf before anything is freed, or it would go on
    // stepping a deleted one.
    if (m_host && (m_animations || m_listedAnimating)) {
        CScopedLock lock(m_host->TreeLock());
        m_host->RemoveAnimatingSurf(this);
    }
    CSurf* c = m_firstChild;
    m_firstChild = m_lastChild = nullptr;
    while (c) {
        CSurf* n = c->m_next;
        delete c;
        c = n;
    }
    DeleteAllAnimations();
    delete m_stencilRect;
    m_stencilRect = nullptr;
    delete m_textAtlas;
    m_textAtlas = nullptr;
    if (m_treeBudget)
        m_treeBudget->Give(m_treeBytes);
}

// Replaces the surf's earlier charge. The old bytes go back first: a surf holding 100 that asks
// for 150 needs 50 more free, not 150. When the budget refuses, the surf is left with no charge at
// all.
bool CSurf::ChargeToTree(int64_t bytes)
{
    if (m_treeBudget) {
        m_treeBudget->Give(m_treeBytes);
        m_treeBudget.reset();
        m_treeBytes = 0;
    }
    if (!m_host)
        return true;
    const std::shared_ptr<CSharedByteBudget>& budget = m_host->TreeBudget();
    if (!budget->Take(bytes))
        return false;
    // The shared pointer keeps this budget alive, so that the bytes return to the one they came
    // from even if the host changes or goes.
    m_treeBudget = budget;
    m_treeBytes = bytes;
    return true;
}

void CSurf::CreateTextAtlas()
{
    if (!m_textAtlas)
        m_textAtlas = new CTextAtlas();
}

void CSurf::InvalidateTextAtlas()
{
    if (m_textAtlas)
        m_textAtlas->Invalidate();
}

uint32_t CSurf::GetState() { return m_state; }

void CSurf::SetState(uint32_t state) { m_state = state; }

void CSurf::SetStyle(uint32_t style)
{
    // Only a surf of type 0 becomes a text root, and a text root cannot have its own target; the
    // bit is removed before the test below sees it.
    if ((style & SURF_STYLE_TEXT_ROOT) && m_type == 0) {
        m_textRoot = this;
        style &= ~SURF_STYLE_OWN_TARGET;
    }
    m_style = style;
    if (m_style & SURF_STYLE_OWN_TARGET)
        m_invalidateTarget = this;
}

CSurf* CSurf::CreateChild(int, int, const CKTRect&, const CKTRect&) { return nullptr; }

// The surf's own scroll counts only with SURF_STYLE_SCROLLED, while the scroll of the ancestors is
// subtracted on the way up. With x 50, scroll 20 and an unscrolled parent at 100 below the root,
// the result is 130 with the style and 150 without.
CKTRect CSurf::GetWindowRect(int layout, int flag)
{
    const CKTRect& r = m_rect[layout & 1];
    if (!m_parent)
        return CKTRect(0, 0, r.dx, r.dy);
    const bool scrolled = (m_style & SURF_STYLE_SCROLLED) != 0;
    int x = m_parent->MapXToWindow(layout, ClampToInt(int64_t(r.x) - (scrolled ? m_scrollX : 0)), flag);
    int y = m_parent->MapYToWindow(layout, ClampToInt(int64_t(r.y) - (scrolled ? m_scrollY : 0)), flag);
    return CKTRect(x, y, r.dx, r.dy);
}

// Window coordinates saturate: the controller can place a surf anywhere an int reaches.
int CSurf::MapXToWindow(int layout, int x, int flag)
{
    // The root ends the climb: neither its own position nor its scroll is added.
    if (!m_parent)
        return x;
    // Summed in 64 bits and clamped at each level, so that extreme positions cannot wrap round.
    return m_parent->MapXToWindow(layout, ClampToInt(int64_t(x) + m_rect[layout & 1].x - m_scrollX), flag);
}

int CSurf::MapYToWindow(int layout, int y, int flag)
{
    if (!m_parent)
        return y;
    return m_parent->MapYToWindow(layout, ClampToInt(int64_t(y) + m_rect[layout & 1].y - m_scrollY), flag);
}

// Differs from MapXToWindow for this surf alone: its scroll counts only with SURF_STYLE_SCROLLED.
// From the parent upward both use MapXToWindow.
int CSurf::MapXToWindowScrolled(int layout, int x, int flag)
{
    if (!m_parent)
        return x;
    const int64_t own = int64_t(m_rect[layout & 1].x) - ((m_style & SURF_STYLE_SCROLLED) ? m_scrollX : 0);
    return m_parent->MapXToWindow(layout, ClampToInt(x + own), flag);
}

int CSurf::MapYToWindowScrolled(int layout, int y, int flag)
{
    if (!m_parent)
        return y;
    const int64_t own = int64_t(m_rect[layout & 1].y) - ((m_style & SURF_STYLE_SCROLLED) ? m_scrollY : 0);
    return m_parent->MapYToWindow(layout, ClampToInt(y + own), flag);
}

CKTRect CSurf::GetDrawRect(const SurfDrawContext& dc)
{
    if (dc.transitionMode == 0)
        return GetWindowRect(dc.layout, 0);
    CKTRect r0 = GetWindowRect(0, 0), r1 = GetWindowRect(1, 0);
    if (m_style & SURF_STYLE_LAYOUT1_ONLY)
        return r1;
    if (m_style & SURF_STYLE_LAYOUT0_ONLY)
        return r0;
    // Mode 1 runs the transition the other way: a fraction of 250 gives t 750, and in any other
    // nonzero mode 250.
    int t = dc.transitionMode == 1 ? 1000 - dc.transitionFraction : dc.transitionFraction;
    return CKTRect::Interpolate(r0, r1, t);
}

// Chooses as GetDrawRect does, but in the parent's coordinates; a change to the rules of one
// belongs in the other too.
CKTRect CSurf::GetTransitionRect(const SurfDrawContext& dc) const
{
    if (dc.transitionMode == 0)
        return m_rect[dc.layout & 1];
    if (m_style & SURF_STYLE_LAYOUT1_ONLY)
        return m_rect[1];
    if (m_style & SURF_STYLE_LAYOUT0_ONLY)
        return m_rect[0];
    int t = dc.transitionMode == 1 ? 1000 - dc.transitionFraction : dc.transitionFraction;
    return CKTRect::Interpolate(m_rect[0], m_rect[1], t);
}

int CSurf::SetRect(int layout, const CKTRect& rect, int noInvalidate)
{
    CKTRect& cur = m_rect[layout & 1];
    if (rect == cur)
        return 0;
    // A move alone does not set this flag; only a new width or height does.
    if (rect.dx != cur.dx || rect.dy != cur.dy)
        m_state |= SURF_SIZE_CHANGED;
    cur = rect;
    if (!noInvalidate)
        Invalidate();
    // Needed besides Invalidate, which passes over a surf that is its own target, and for callers
    // that set noInvalidate.
    if (m_invalidateTarget)
        m_invalidateTarget->SetState(m_invalidateTarget->GetState() | SURF_CONTENT_CHANGED);
    return 1;
}

int CSurf::SetAlpha(int alpha, int noInvalidate)
{
    if (alpha > 255)
        KT_ASSERT_FAILED();
    if (alpha == m_alpha)
        return 0;
    if (!noInvalidate)
        Invalidate();
    m_alpha = alpha;
    AlphaChangedBelowTextRoot();
    if (m_invalidateTarget)
        m_invalidateTarget->SetState(m_invalidateTarget->GetState() | SURF_CONTENT_CHANGED);
    return 1;
}

// Climbs to the root and returns the root's area as seen from the rect's origin. For a rect at 0,0
// in a surf at 30,40 below an 800 x 600 root placed at 0,0 that is (-30, -40, 800, 600). The size
// of rect plays no part, and surfs in between do not clip.
CKTRect CSurf::GetVisibleRect(int layout, const CKTRect& rect)
{
    CKTRect r = rect;
    r.Offset(m_rect[layout & 1].x, m_rect[layout & 1].y);
    if (m_parent)
        return m_parent->GetVisibleRect(layout, r);
    return CKTRect(-r.x, -r.y, m_rect[layout & 1].dx, m_rect[layout & 1].dy);
}

void CSurf::DrawContent(int, ClipStack&, const float*, SurfDrawContext&) {}

int CSurf::UpdateFromMessage(CKTMSGReader*, int) { return 1; }

void CSurf::Invalidate()
{
    if (!m_host)
        return;
    // A surf that is its own target is not flagged here, so a method that changes its content must
    // set SURF_CONTENT_CHANGED itself, as the ANIM_DIM step does.
    if (m_invalidateTarget && m_invalidateTarget != this)
        m_invalidateTarget->SetState(m_invalidateTarget->GetState() | SURF_CONTENT_CHANGED);
    m_host->RequestRedraw();
}

void CSurf::UpdateVisibility()
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->UpdateVisibility();
}

int CSurf::OnDisconnect()
{
    int r = 0;
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        r = c->OnDisconnect();
    return r;
}

void CSurf::SetScrollFraction(int layout, int position, int minimum, int maximum)
{
    int64_t range = int64_t(maximum) - minimum;
    // Without a positive range there is nothing to divide by, and without a parent no span to move
    // in; the surf then stays where it is.
    if (range <= 0 || !m_parent)
        return;
    int64_t span = int64_t(m_parent->m_rect[layout & 1].dx) - m_rect[layout & 1].dx;
    int64_t x = (-int64_t(position) * span) / range;
    m_rect[layout & 1].x = ClampToInt(x);
}

int CSurf::AncestorDimmed() const
{
    for (const CSurf* p = m_parent; p; p = p->m_parent)
        if (p->m_dimLevel > 0)
            return 1;
    return 0;
}

int CSurf::IsVisible(int layout)
{
    if ((layout == 0 && (m_style & SURF_STYLE_LAYOUT1_ONLY)) || (layout == 1 && (m_style & SURF_STYLE_LAYOUT0_ONLY)))
        return 0;
    // LAYOUT_ANY is answered here, before dimming, alpha and ancestors are considered.
    if (layout == LAYOUT_ANY)
        return 1;
    if ((m_style & SURF_STYLE_DIMMED) && AncestorDimmed())
        return 0;
    int alpha = m_alpha;
    // A running fade counts with its end value: a surf fading in from 0 is visible from the start,
    // and one fading out to 0 is already hidden.
    if (CSurfAnimation* a = FindAnimationByKey(ANIM_ALPHA))
        alpha = a->m_to;
    if (alpha < 1)
        return 0;
    // One hidden ancestor is enough to hide the whole branch below it.
    return m_parent ? m_parent->IsVisible(layout) : 1;
}

void CSurf::ReleaseTextures()
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->ReleaseTextures();
}

void CSurf::AlphaChangedBelowTextRoot()
{
    // The root draws the texts below it from one bitmap, made with their alphas.
    if (m_textRoot && m_textRoot != this)
        m_textRoot->InvalidateTextAtlas();
}

void CSurf::ReleaseImages(const std::vector<int>& ids)
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->ReleaseImages(ids);
}

int CSurf::HasForegroundAnimation()
{
    for (CSurfAnimation* a = m_animations; a; a = a->m_next)
        if (!a->m_background)
            return 1;
    return 0;
}

SurfSize CSurf::GetSize(int layout) { return SurfSize{m_rect[layout & 1].dx, m_rect[layout & 1].dy}; }

int CSurf::GetHeight(int layout, int) { return m_rect[layout & 1].dy; }

namespace {

// A child's origin in the text root's coordinates.
SurfPoint ChildOrigin(SurfPoint origin, const CSurf* c, int layout)
{
    const CKTRect& r = c->m_rect[layout & 1];
    return SurfPoint{ClampToInt(int64_t(origin.x) + r.x), ClampToInt(int64_t(origin.y) + r.y)};
}

}  // namespace

void CSurf::PrepareText(int layout, SurfPoint origin, SurfTextExtent* extent)
{
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->PrepareText(layout, ChildOrigin(origin, c, layout), extent);
}

void CSurf::DrawText(int layout, SurfPoint origin, int alpha, CKTDibDC* bitmap)
{
    // Alphas multiply on the way down: 200 passed to a surf with m_alpha 128 gives its children
    // 200 * 128 / 255 = 100.
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->DrawText(layout, ChildOrigin(origin, c, layout), ClampToInt(int64_t(alpha) * m_alpha / 255), bitmap);
}

// Codes 1 and 0x20000000 start a fade, 128 resets the view, and the six listed together are
// themselves the style bits to set or clear. Other codes are ignored.
void CSurf::SetProperty(int code, int value, int timeMs)
{
    const uint32_t duration = timeMs < 0 ? 0u : static_cast<uint32_t>(timeMs);
    switch (code) {
    case 1:
        // The target is limited to 0..255, so 300 fades to 255. A duration of 0 still goes through
        // the animation list, unlike in AnimateRect.
        StartAnimation(ANIM_ALPHA, m_alpha, std::max(0, std::min(255, value)), duration, 0, CURVE_LINEAR, 1, 0, 0);
        return;
    case 8:
    case 16:
    case 1024:
    case 2048:
    case 8192:
    case 0x80000: {
        const uint32_t bit = static_cast<uint32_t>(code);
        // A text root cannot take bits 8 and 16: they are cleared whatever the value says.
        if ((code == 8 || code == 16) && (m_style & SURF_STYLE_TEXT_ROOT))
            m_style &= ~bit;
        else if (value)
            m_style |= bit;
        else
            m_style &= ~bit;
        if (code == 8 && (m_style & SURF_STYLE_OWN_TARGET))
            m_invalidateTarget = this;
        return;
    }
    // Resets zoom, pan and the pinch start values together, so that the next pinch does not start
    // from the old view. The value and the time are not used.
    case 128:
        m_pinchStartZoom = 1000;
        m_pinchStartPan = SurfPoint{};
        m_zoom = 1000;
        m_pan = SurfPoint{};
        m_viewTransform = kIdentityView;
        m_state &= ~SURF_VIEW_TRANSFORM;
        return;
    case 0x20000000:
        StartAnimation(ANIM_DIM, m_dimLevel, std::max(0, std::min(255, value)), duration, 0, CURVE_LINEAR, 1, 0, 0);
        return;
    default:
        return;
    }
}

void CSurf::AnimateRotation(int axis, int angle, int timeMs)
{
    if (axis < 0 || axis > 2)
        return;
    // Relies on the three rotation keys being consecutive; ApplyAnimationStep subtracts ANIM_ROT_X
    // to get the axis back.
    StartAnimation(ANIM_ROT_X + axis, m_rotation[axis], angle, timeMs < 0 ? 0u : uint32_t(timeMs), 0, CURVE_LINEAR,
                   1, 0, 0);
}

// Searches this surf and everything below it, each surf before its children; when an id occurs
// twice, the first in that order is returned.
CSurf* CSurf::FindById(int id)
{
    if (m_id == id)
        return this;
    // Iterative depth-first walk: a deep tree cannot exhaust the stack.
    CSurf* s = m_firstChild;
    while (s) {
        if (s->m_id == id)
            return s;
        if (s->m_firstChild) {
            s = s->m_firstChild;
            continue;
        }
        // After a leaf, climbs to the nearest ancestor that has a next sibling. Reaching this ends
        // the search, so that its own siblings are not searched.
        while (s && s != this && !s->m_next)
            s = s->m_parent;
        if (!s || s == this)
            break;
        s = s->m_next;
    }
    return nullptr;
}

// A surf contains itself; null is contained by none.
bool CSurf::ContainsSurf(const CSurf* s) const
{
    for (; s; s = s->m_parent)
        if (s == this)
            return true;
    return false;
}

int CSurf::GetChildCount() const
{
    int n = 0;
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        ++n;
    return n;
}

void CSurf::MarkChildListChanged()
{
    m_state |= SURF_CHILDREN_CHANGED;
    if (m_state & SURF_ALIGN_BOX)
        m_state |= SURF_ALIGN_CHANGED;
}

void CSurf::SetHost(CSurfaceHost* host)
{
    m_host = host;
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->SetHost(host);
}

int CSurf::CurrentLayout() const { return m_host ? m_host->GetCurrentLayout() : 0; }

// The child must already be out of any other list: its links are overwritten here without mending
// its old neighbours. The whole subtree of the child takes over this surf's host.
void CSurf::LinkChild(CSurf* child, bool first)
{
    if (child->m_host != m_host)
        child->SetHost(m_host);
    child->m_parent = this;
    child->m_next = child->m_prev = nullptr;
    if (!m_firstChild) {
        m_firstChild = m_lastChild = child;
    } else if (first) {
        child->m_next = m_firstChild;
        m_firstChild->m_prev = child;
        m_firstChild = child;
    } else {
        child->m_prev = m_lastChild;
        m_lastChild->m_next = child;
        m_lastChild = child;
    }
    MarkChildListChanged();
}

void CSurf::AddChild(CSurf* child)
{
    if (child)
        LinkChild(child, false);
}

void CSurf::PrependChild(CSurf* child)
{
    if (child)
        LinkChild(child, true);
}

// Unlinks a direct child and hands it to the caller, who then owns it; its parent and host
// pointers stay as they were. The list is marked changed even when the child is not found and null
// is returned.
CSurf* CSurf::RemoveChild(CSurf* child)
{
    MarkChildListChanged();
    CSurf* c = m_firstChild;
    while (c && c != child)
        c = c->m_next;
    if (!c)
        return nullptr;
    if (c->m_prev)
        c->m_prev->m_next = c->m_next;
    else
        m_firstChild = c->m_next;
    if (c->m_next)
        c->m_next->m_prev = c->m_prev;
    else
        m_lastChild = c->m_prev;
    c->m_next = c->m_prev = nullptr;
    return c;
}

CSurf* CSurf::RemoveChildById(int id)
{
    CSurf* c = m_firstChild;
    while (c && c->m_id != id)
        c = c->m_next;
    if (!c) {
        MarkChildListChanged();
        return nullptr;
    }
    return RemoveChild(c);
}

void CSurf::RemoveAllChildren()
{
    CSurf* c = m_firstChild;
    m_firstChild = m_lastChild = nullptr;
    while (c) {
        // The next child is read first, because c may be gone after the hand-over below.
        CSurf* n = c->m_next;
        c->m_next = c->m_prev = nullptr;
        // With a host the child passes to the host's garbage instead of being deleted on the spot;
        // without one nobody else could free it.
        if (m_host)
            m_host->AddSurfToGarbage(c);
        else
            delete c;
        c = n;
    }
}

int CSurf::SetViewTransform(const CKTRect& vt)
{
    if (vt == m_viewTransform)
        return 0;
    m_viewTransform = vt;
    // SURF_VIEW_CHANGED records that a change took place, while SURF_VIEW_TRANSFORM below tells
    // whether the current transform differs from the identity.
    m_state |= SURF_VIEW_CHANGED;
    if (vt != kIdentityView)
        m_state |= SURF_VIEW_TRANSFORM;
    else
        m_state &= ~SURF_VIEW_TRANSFORM;
    return 1;
}

void CSurf::SetRotation(int axis, int degrees)
{
    if (axis >= 0 && axis <= 2)
        m_rotation[axis] = degrees;
}

int CSurf::GetRotation(int axis) const { return axis >= 0 && axis <= 2 ? m_rotation[axis] : 0; }

void CSurf::SetHidden(int flag)
{
    if (flag)
        m_state |= SURF_HIDDEN;
    else
        m_state &= ~SURF_HIDDEN;
}

void CSurf::SetStateBitsRecursive(uint32_t bits)
{
    SetState(GetState() | bits);
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->SetStateBitsRecursive(bits);
}

void CSurf::ClearStateBitsRecursive(uint32_t bits)
{
    SetState(GetState() & ~bits);
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->ClearStateBitsRecursive(bits);
}

// Leaves the host's animation and timer lists before the animations are deleted, then does the
// same for each child. The subtree stays linked and keeps its host pointer.
void CSurf::DetachFromWindow()
{
    if (m_host) {
        m_host->RemoveAnimatingSurf(this);
        m_host->RemoveTimers(this);
    }
    DeleteAllAnimations();
    OnDetachFromWindow();
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        c->DetachFromWindow();
}

void CSurf::DeleteAllAnimations()
{
    CSurfAnimation* a = m_animations;
    m_animations = nullptr;
    while (a) {
        CSurfAnimation* n = a->m_next;
        delete a;
        a = n;
    }
}

// ---- animations on the surf

namespace {

// Puts the animation at the head of the list; the surf owns it from then on. The callers hold the
// tree lock.
void PushAnimation(CSurf* s, CSurfAnimation* a)
{
    const bool wasEmpty = s->m_animations == nullptr;
    // Pushing the head again would link it to itself, and every walk over the list would go on for
    // ever.
    if (s->m_animations == a) {
        KT_ASSERT_FAILED();
        return;
    }
    a->m_next = s->m_animations;
    s->m_animations = a;
    // The host is told only when the list was empty, since a surf with animations has been
    // announced to it before.
    if (wasEmpty && s->Host())
        s->Host()->AddAnimatingSurf(s);
}

// Unlinks and deletes every animation that matches.
template <typename Pred>
void DeleteAnimationsIf(CSurf* s, Pred pred)
{
    // link points at the pointer to be rewritten, so the head and later entries are removed in the
    // same way.
    CSurfAnimation** link = &s->m_animations;
    while (*link) {
        CSurfAnimation* a = *link;
        if (pred(a)) {
            *link = a->m_next;
            delete a;
        } else {
            link = &a->m_next;
        }
    }
}

}  // namespace

void CSurf::StartAnimation(int key, int from, int to, uint32_t duration, uint32_t delay, int curve, int flags,
                           int tag, int background)
{
    CTreeLock lock(this);
    CSurfAnimation** link = &m_animations;
    while (*link) {
        CSurfAnimation* a = *link;
        if (a->m_key == key && a->m_tag == tag) {
            // Already on its way to this target: it runs on undisturbed, and the new duration is
            // not applied.
            if (a->m_to == to)
                return;
            // A nonzero result means that the running animation took the new target; otherwise it
            // is deleted and a fresh one is made below.
            if (a->Retarget(to, duration))
                return;
            *link = a->m_next;
            delete a;
            continue;
        }
        link = &a->m_next;
    }
    // Tested after the walk on purpose: a surf at 100 that is fading to 0 and is told to go to 100
    // still has to have that fade redirected.
    if (from == to)
        return;
    const int layout = CurrentLayout();
    CSurfAnimation* a = new CSurfAnimation(layout, key, from, to, duration, delay, curve);
    a->m_tag = tag;
    // Bit 2 of flags is another way to ask for a background animation and is not kept: flags 3
    // gives m_background set and m_flags 1.
    a->m_background = background || (flags & 2);
    a->m_flags = flags & ~2;
    PushAnimation(this, a);
}

void CSurf::FadeTo(int alpha, uint32_t duration)
{
    StartAnimation(ANIM_ALPHA, m_alpha, alpha, duration, 0, CURVE_LINEAR, 0, 0, 0);
}

void CSurf::AnimateRect(int layout, int key, const CKTRect& from, const CKTRect& to, int flags, uint32_t duration,
                        uint32_t delay, int curve, int background)
{
    CTreeLock lock(this);
    // A running animation of the same key and layout just gets the new end rect; from, duration,
    // delay and curve of this call are then not used.
    for (CSurfAnimation* a = m_animations; a; a = a->m_next) {
        if (a->m_key == key && a->m_layout == layout) {
            a->RetargetRect(to);
            return;
        }
    }
    if (from == to)
        return;
    // Without a duration the end value is set at once, ignoring the delay. Neither branch below
    // asks for a redraw, so that is left to the caller.
    if (duration > 0) {
        PushAnimation(this, new CSurfAnimationPosition(layout, key, flags, from, to, duration, delay, curve, background));
        return;
    }
    if (key == ANIM_VIEW)
        SetViewTransform(to);
    else
        SetRect(layout, to, 1);
}

void CSurf::AnimateViewTransform(int layout, const CKTRect& vt, uint32_t duration)
{
    AnimateRect(layout, ANIM_VIEW, m_viewTransform, vt, 0, duration, 0, CURVE_LINEAR, 0);
}

void CSurf::StartDecelAnimation(int key, int from, int velocity, int deceleration, int minimum, int maximum)
{
    CTreeLock lock(this);
    // Animations of this key go whatever their layout or tag, so that two of them do not write the
    // same value in turn.
    DeleteAnimationsIf(this, [key](CSurfAnimation* a) { return a->m_key == key; });
    PushAnimation(this, new CSurfDecelAnimation(CurrentLayout(), key, from, velocity, deceleration, minimum, maximum));
}

void CSurf::StartJogAnimation(int layout, int key, int from, int to, int speed, int threshold)
{
    CTreeLock lock(this);
    DeleteAnimationsIf(this, [key](CSurfAnimation* a) { return a->m_key == key; });
    PushAnimation(this, new CSurfJogAnimation(layout, key, from, to, speed, threshold));
}

// Does not look for a running animation with the same key and tag. The new one goes to the head of
// the list, where FindAnimationByKey meets it first.
void CSurf::StartColorAnimation(int key, int colourA, int colourB, uint32_t duration, int tag)
{
    if (colourA == colourB)
        return;
    CTreeLock lock(this);
    PushAnimation(this, new CSurfAnimationColor(key, colourA, colourB, duration, tag));
}

void CSurf::StopAnimations(int key, int layout)
{
    CTreeLock lock(this);
    DeleteAnimationsIf(this, [key, layout](CSurfAnimation* a) {
        return a->m_key == key && (layout == LAYOUT_ANY || a->m_layout == layout);
    });
}

void CSurf::StopTaggedAnimation(int key, int tag, int layout)
{
    CTreeLock lock(this);
    DeleteAnimationsIf(this, [key, tag, layout](CSurfAnimation* a) {
        return a->m_key == key && a->m_tag == tag && (layout == LAYOUT_ANY || a->m_layout == layout);
    });
}

// Passing an animation as other leaves it out, which tells whether a second one with the same key
// exists.
CSurfAnimation* CSurf::FindAnimation(int key, CSurfAnimation* other)
{
    for (CSurfAnimation* a = m_animations; a; a = a->m_next)
        if (a->m_key == key && a != other)
            return a;
    return nullptr;
}

CSurfAnimation* CSurf::FindAnimationByKey(int key) { return FindAnimation(key, nullptr); }

// Returns 0 when no animation is left, 1 when a foreground one is running and 2 when only
// background ones are.
int CSurf::StepAnimations(UiTime now)
{
    // A held surf does not advance; any animation on it, background ones included, is reported as
    // 1.
    if (m_state & SURF_HELD)
        return m_animations ? 1 : 0;
    bool foreground = false;
    CSurfAnimation** link = &m_animations;
    while (*link) {
        CSurfAnimation* a = *link;
        if (a->Step(now))
            ApplyAnimationStep(a);
        // The step may have stopped animations of this surf: find a again.
        CSurfAnimation** l = &m_animations;
        // Compares addresses only, since a may have been deleted by its own step and must not be
        // read before it is found.
        while (*l && *l != a)
            l = &(*l)->m_next;
        if (!*l) {
            link = &m_animations;
            // Restart the walk; animations already done were removed, running ones step once more
            // only in the next pass since their time has not moved.
            bool any = false;
            for (CSurfAnimation* b = m_animations; b; b = b->m_next)
                any = any || !b->m_background;
            foreground = any;
            break;
        }
        link = l;
        if (a->m_done) {
            // The animation that follows, if there is one, takes the place of the finished one and
            // now belongs to the surf. link does not move, so it gets its first step in this same
            // pass.
            CSurfAnimation* follow = OnAnimationEnd(a);
            *link = a->m_next;
            delete a;
            if (follow) {
                follow->m_next = *link;
                *link = follow;
            }
            continue;
        }
        if (!a->m_background)
            foreground = true;
        link = &a->m_next;
    }
    if (!m_animations)
        return 0;
    return foreground ? 1 : 2;
}

void CSurf::SetAnimationsStart(UiTime t)
{
    for (CSurfAnimation* a = m_animations; a; a = a->m_next)
        a->SetStart(t);
}

void CSurf::ShiftAnimations(uint32_t ms)
{
    for (CSurfAnimation* a = m_animations; a; a = a->m_next)
        a->m_hold += ms;
}

void CSurf::ApplyAnimationStep(CSurfAnimation* a)
{
    const int layout = a->m_layout & 1;
    switch (a->m_key) {
    case ANIM_RECT:
    case ANIM_BOUNCE:
        SetRect(layout, a->GetRect(), 0);
        break;
    case ANIM_ALPHA:
        if (a->m_value > 255)
            KT_ASSERT_FAILED();
        m_alpha = a->m_value;
        AlphaChangedBelowTextRoot();
        Invalidate();
        break;
    case ANIM_VIEW:
        // The parent is asked to redraw, and only when the transform really changed.
        if (SetViewTransform(a->GetRect()) && m_parent)
            m_parent->Invalidate();
        break;
    case ANIM_ROT_X:
    case ANIM_ROT_Y:
    case ANIM_ROT_Z: {
        // Halfway through the turn the alpha switches once, to 255 with flag 0x400 and otherwise
        // to 0; clearing both flags prevents a repeat. From 0 to 180 this happens at the first
        // value of 90 or more, from 0 to -180 at -90 or less.
        if (a->m_flags & 0xc00) {
            const int64_t mid = (int64_t(a->m_from) + a->m_to) / 2;
            const bool past = a->m_to >= a->m_from ? a->m_value >= mid : a->m_value <= mid;
            if (past) {
                m_alpha = (a->m_flags & 0x400) ? 255 : 0;
                a->m_flags &= ~0xc00;
            }
        }
        m_rotation[a->m_key - ANIM_ROT_X] = a->m_value;
        Invalidate();
        break;
    }
    case ANIM_JOG_LEFT:
    case ANIM_JOG_RIGHT: {
        m_rect[layout].x = a->m_value;
        Invalidate();
        // Reports a jog once it has moved more than the threshold since the last report; threshold
        // 0 turns reports off. One report at a time may await its acknowledgement. With threshold
        // 10 and start 0, x 11 is sent and becomes the new start; x 22 before the acknowledgement
        // only sets SURF_REPORT_DUE, and OnPositionAck sends the position later.
        if (m_jogThreshold != 0 && std::abs(int64_t(m_rect[layout].x) - m_jogStartX) > m_jogThreshold) {
            if (m_state & SURF_REPORT_OUT) {
                m_state |= SURF_REPORT_DUE;
            } else {
                m_state |= SURF_REPORT_OUT;
                SendPosition(layout, 1);
                m_jogStartX = m_rect[layout].x;
                m_jogStartY = m_rect[layout].y;
            }
        }
        break;
    }
    case ANIM_DIM:
        m_dimLevel = a->m_value;
        // Set on the surf itself, because Invalidate flags only a target other than this surf.
        m_state |= SURF_CONTENT_CHANGED;
        Invalidate();
        break;
    default:
        break;
    }
    // Repeated for the steps that did not call Invalidate on this surf, such as ANIM_VIEW, and for
    // a surf without a host.
    if (m_invalidateTarget && m_invalidateTarget != this)
        m_invalidateTarget->SetState(m_invalidateTarget->GetState() | SURF_CONTENT_CHANGED);
}

// Mode 2 jogs towards minX, mode 3 towards maxX, and -1 stops both. The present position becomes
// the base from which the threshold is measured.
void CSurf::StartJog(const SurfJogRecord& jog)
{
    const int layout = jog.layout & 1;
    m_jogStartX = m_rect[layout].x;
    m_jogStartY = m_rect[layout].y;
    m_jogThreshold = jog.threshold;
    if (jog.mode == 2 || jog.mode == 3) {
        // A jog that cannot move would never end.
        if (jog.speed <= 0)
            return;
        if (jog.mode == 2)
            StartJogAnimation(layout, ANIM_JOG_LEFT, m_rect[layout].x, jog.minX, jog.speed, jog.threshold);
        else
            StartJogAnimation(layout, ANIM_JOG_RIGHT, m_rect[layout].x, jog.maxX, jog.speed, jog.threshold);
    } else if (jog.mode == -1) {
        StopAnimations(ANIM_JOG_RIGHT, LAYOUT_ANY);
        StopAnimations(ANIM_JOG_LEFT, LAYOUT_ANY);
        // The resting position goes out even if a report is still unanswered. Clearing both flags
        // afterwards keeps a late acknowledgement from sending another.
        SendPosition(layout, 0);
        m_state &= ~(SURF_REPORT_OUT | SURF_REPORT_DUE);
    }
}

// The parent's id comes first, 0 for a surf without parent. The moving byte is 1 while the jog
// runs and 0 for its final position.
void CSurf::SendPosition(int layout, int moving)
{
    CKTMSG m(0, SessionMsg::kPosition, 20);
    m.AddInt32(m_parent ? m_parent->m_id : 0);
    m.AddInt32(m_id);
    m.AddInt32(m_rect[layout & 1].x);
    m.AddInt32(m_rect[layout & 1].y);
    m.AddByte(moving ? 1 : 0);
    if (m_host)
        m_host->Send(&m);
}

// When a report is due, the current position goes out, not the one that made it due, and
// SURF_REPORT_OUT stays set for it. Otherwise the flag is cleared, and the next crossing of the
// threshold reports at once.
void CSurf::OnPositionAck(int layout)
{
    if (m_state & SURF_REPORT_DUE) {
        m_state &= ~SURF_REPORT_DUE;
        SendPosition(layout, 1);
        m_jogStartX = m_rect[layout & 1].x;
        m_jogStartY = m_rect[layout & 1].y;
    } else {
        m_state &= ~SURF_REPORT_OUT;
    }
}

void CSurf::SendPointer(int down, SurfPoint p)
{
    CKTMSG m(0, SessionMsg::kPointer, 20);
    m.AddInt32(m_parent ? m_parent->m_id : 0);
    m.AddInt32(m_id);
    m.AddInt32(down);
    m.AddInt32(p.x);
    m.AddInt32(p.y);
    if (m_host)
        m_host->Send(&m);
}

void CSurf::SendZoomReport(int running)
{
    CKTMSG m(0, SessionMsg::kZoomReport, 28);
    m.AddInt32(m_parent ? m_parent->m_id : 0);
    m.AddInt32(m_id);
    m.AddInt32(running);
    // The scale goes before the offset here, unlike ReadView16, which reads the offset first.
    m.AddInt32(m_viewTransform.dx);
    m.AddInt32(m_viewTransform.dy);
    m.AddInt32(m_viewTransform.x);
    m.AddInt32(m_viewTransform.y);
    if (m_host)
        m_host->Send(&m);
}
