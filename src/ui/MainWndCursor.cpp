// The on-screen cursor: moved onto a surface (scrolled into view first) or onto a rectangle.
#include "ui/MainWnd.h"

#include "foundation/Debug.h"
#include "ui/SurfCursor.h"

void CMainWnd::MoveCursorToSurf(int id, int a, int b, int c, int d, int timeMs)
{
    CSurf* target = FindById(id);
    if (!target) {
        // Neither moved nor reshaped onto what is not there.
        LogDebug("cursor: no surf %d\n", id);
        return;
    }
    for (CSurf* p = target->m_parent; p; p = p->m_parent) {
        const int t = p->EnsureVisible(target);
        if (t) {
            timeMs = t;
            break;
        }
    }
    m_cursor->MoveToSurf(g_currentLayout, id, c - b, timeMs);
    m_cursor->SetShape(a, b, d);
}

void CMainWnd::MoveCursorToRect(const CKTRect& r, int timeMs) { m_cursor->MoveToRect(r, timeMs); }

CSurf* CMainWnd::GetCursorSurf() { return m_cursor; }
