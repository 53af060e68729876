// Input from the shell: pointer and pinch events converted and routed into the tree, the swipe
// across an empty window, press pacing, and keys and text to the text entry.
#include "ui/MainWnd.h"

#include "foundation/KTTime.h"
#include "link/KTMSG.h"
#include "ui/SessionMessageIds.h"
#include "ui/TextEntrySession.h"

void CMainWnd::SetPressPending()
{
    m_pressPendingStamp = UiNowMs();
    m_pressPending = 1;
}

int CMainWnd::IsPressPending()
{
    if (!m_pressPending)
        return 0;
    if (UiNowMs() - m_pressPendingStamp <= 5000)
        return 1;
    m_pressPending = 0;
    return 0;
}

namespace {
SurfPoint Convert(const CMainWnd* w, int x, int y)
{
    const int64_t H = w->m_rect[g_currentLayout & 1].dy;
    const int64_t s = w->m_scale;
    return SurfPoint{static_cast<int>(int64_t(x) * s), static_cast<int>(H - int64_t(y) * s)};
}
}  // namespace

void CMainWnd::OnMouseDown(int x, int y, int flags)
{
    const CKTRect& r = m_rect[g_currentLayout & 1];
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, r.dx, r.dy));
    const SurfPoint p = Convert(this, x, y);
    {
        CScopedLock lock(m_drawLock);
        OnPointerDown(g_currentLayout, p, flags, clip);
    }
    // A key pressed in the routing (the entry's close key) ends the entry only now, without
    // the draw lock: the hide waits for the render thread.
    m_textEntry->RunPendingEnds();
}

void CMainWnd::OnMouseMove(int x, int y, int flags)
{
    const SurfPoint p = Convert(this, x, y);
    {
        CScopedLock lock(m_drawLock);
        if (OnPointerMove(g_currentLayout, p, flags)) {
            m_state |= SURF_REDRAW;
            m_redrawEvent.Signal();
        }
    }
    m_textEntry->RunPendingEnds();
}

void CMainWnd::OnMouseUp(int x, int y)
{
    const SurfPoint p = Convert(this, x, y);
    {
        CScopedLock lock(m_drawLock);
        OnPointerUp(g_currentLayout, p, 0);
    }
    m_textEntry->RunPendingEnds();
}

void CMainWnd::OnPinchDown(int x1, int y1, int x2, int y2)
{
    const CKTRect& r = m_rect[g_currentLayout & 1];
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, r.dx, r.dy));
    const SurfPoint p1 = Convert(this, x1, y1), p2 = Convert(this, x2, y2);
    {
        CScopedLock lock(m_drawLock);
        OnPinchStart(g_currentLayout, p1, p2, 0, clip);
    }
    m_textEntry->RunPendingEnds();
}

void CMainWnd::OnPinchMove(int x1, int y1, int x2, int y2)
{
    const SurfPoint p1 = Convert(this, x1, y1), p2 = Convert(this, x2, y2);
    {
        CScopedLock lock(m_drawLock);
        if (OnPinch(g_currentLayout, p1, p2, 0)) {
            m_state |= SURF_REDRAW;
            m_redrawEvent.Signal();
        }
    }
    m_textEntry->RunPendingEnds();
}

// Typing runs on the GUI thread while the render thread draws the field and messages replace
// the entry: the entry is found and edited under the draw lock.
void CMainWnd::OnChar(int ch) { m_textEntry->OnChar(ch); }

void CMainWnd::OnKey(int key) { m_textEntry->OnKey(key); }

void CMainWnd::OnTextEntryDone(int tag, int result, const CKTString& text) { m_textEntry->Done(tag, result, text); }

void CMainWnd::RequestTextEntryEnd(CSurf* entry, int result, const CKTString& text)
{
    m_textEntry->RequestEnd(entry, result, text);
}

int CMainWnd::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    p.x -= m_insets[0];
    const int r = CSurf::OnPointerDown(layout, p, flags, clip);
    if (r == SURF_NOT_HANDLED) {
        m_swipeStart = p;
        m_state |= SURF_PRESSED;
        return SURF_HANDLED;
    }
    return r;
}

int CMainWnd::OnPointerMove(int layout, SurfPoint p, int flags)
{
    p.x -= m_insets[0];
    if (!(m_state & SURF_PRESSED))
        return CSurf::OnPointerMove(layout, p, flags);
    const int64_t travel = int64_t(p.x) - m_swipeStart.x;
    if ((travel < 0 ? -travel : travel) > m_rect[layout & 1].dx / 5) {
        m_state &= ~SURF_PRESSED;
        CKTMSG m(0, SessionMsg::kSwipe, 4);
        m.AddInt32(p.x > m_swipeStart.x ? 5 : 4);
        Send(&m);
    }
    return SURF_HANDLED;
}

int CMainWnd::OnPointerUp(int layout, SurfPoint p, int flags)
{
    m_state &= ~SURF_PRESSED;
    p.x -= m_insets[0];
    return CSurf::OnPointerUp(layout, p, flags);
}

int CMainWnd::OnPinchStart(int layout, SurfPoint p1, SurfPoint p2, int flags, ClipStack& clip)
{
    p1.x -= m_insets[0];
    p2.x -= m_insets[0];
    return CSurf::OnPinchStart(layout, p1, p2, flags, clip);
}

int CMainWnd::OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags)
{
    p1.x -= m_insets[0];
    p2.x -= m_insets[0];
    return CSurf::OnPinch(layout, p1, p2, flags);
}
