/*
 * Lays children out along a row, and only when needed. A message with new anchors or a draw in the
 * other layout sets a state bit, and the next Draw turns that bit into fresh child rectangles
 * before the base class draws. Each layout has its own anchor and rectangles, so switching layouts
 * also forces a new pass.
 */
#include "ui/widgets/SurfXAlign.h"

#include "graphics/IntMath.h"
#include "link/KTMSG.h"

#include <algorithm>
#include <cstdint>

namespace {

}  // namespace

CSurfXAlign::CSurfXAlign(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 10)
{
    // The base marks the row for layout whenever a child is added.
    m_state |= SURF_ALIGN_BOX;
}

int CSurfXAlign::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    const int a0 = msg->GetInt16();
    const int a1 = msg->GetInt16();
    if (a0 != m_anchor[0] || a1 != m_anchor[1])
        m_state |= SURF_ALIGN_CHANGED;
    m_anchor[0] = a0;
    m_anchor[1] = a1;
    return 1;
}

int CSurfXAlign::Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    const int L = dc.layout & 1;
    if (L != m_lastLayout) {
        m_lastLayout = L;
        m_state |= SURF_ALIGN_CHANGED;
    }
    if (m_state & (SURF_ALIGN_CHANGED | SURF_SIZE_CHANGED)) {
        LayoutChildren(L);
        m_state &= ~uint32_t(SURF_ALIGN_CHANGED | SURF_SIZE_CHANGED);
    }
    return CSurf::Draw(alpha, clip, matrix, dc);
}

void CSurfXAlign::LayoutChildren(int layout)
{
    const int L = layout & 1;
    if (!m_firstChild)
        return;
    // Sums of widths from the controller are kept in 64 bits: many wide children overflow.
    const int64_t W = m_rect[L].dx, H = m_rect[L].dy;
    int64_t A = m_anchor[L], T = 0, fixed = 0, shrinkable = 0;
    for (CSurf* c = m_firstChild; c; c = c->m_next) {
        const int64_t w = c->GetSize(L).width;
        T += w;
        ((c->m_state & XALIGN_SHRINKABLE) ? shrinkable : fixed) += w;
    }
    const int64_t half = T / 2;
    bool squeeze = false;
    // The anchor is the row's centre and holds only if half the row fits on both sides. With W
    // 100, children totalling 60 and anchor 10, the left side lacks room, so A becomes 50 and the
    // row starts at 20.
    if (!(A >= half && W - A >= half) && !(m_style & XALIGN_LEFT)) {
        if (W < T)
            squeeze = true;
        else
            A = W / 2;
    }
    int64_t x = 0;
    if (!squeeze)
        x = (m_style & XALIGN_RIGHT) ? W - T : (m_style & XALIGN_LEFT) ? 0 : A - half;
    const int64_t room = W - fixed;
    for (CSurf* c = m_firstChild; c; c = c->m_next) {
        const CKTRect& own = c->m_rect[L];
        int64_t w = c->GetSize(L).width;
        // Shrinkable children share the room left by the fixed ones in proportion to their widths:
        // with W 100, fixed 40 and shrinkables of 80 and 40, they get 40 and 20. Negative room
        // gives width 0.
        if (squeeze && (c->m_state & XALIGN_SHRINKABLE) && shrinkable > 0)
            w = std::max<int64_t>(0, MulDivToInt(w, room, shrinkable));
        const bool full = (m_style & XALIGN_FULL_HEIGHT) != 0;
        c->SetRect(L, CKTRect(ClampToInt(x), full ? 0 : own.y, ClampToInt(w), full ? ClampToInt(H) : own.dy), 1);
        x += w;
    }
}
