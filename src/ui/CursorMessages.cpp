// The on-screen cursor's messages: onto a surface (20145), the display flag (20146) and the
// cursor's colours (20147).
#include "link/KTMSG.h"
#include "ui/MainWnd.h"
#include "ui/RecordReading.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfCursor.h"

void CMainWnd::AddCursorRoutes()
{
    const char* owner = "cursor";
    CRouteTable& t = m_routes;
    const RouteLock draw = RouteLock::kDraw;
    t.Add(SessionMsg::kCursorToSurf, owner, [this](CKTMSGReader* m) { OnCursorToSurf(m); }, draw);
    t.Add(SessionMsg::kDisplayFlag, owner, [this](CKTMSGReader* msg) {
        // Cut short, the flag reads as 0.
        if (msg->GetInt32() == 0)
            m_cursor->MoveToSurf(g_currentLayout, 0, 0, 0);
    }, draw);
    t.Add(SessionMsg::kCursorAppearance, owner, [this](CKTMSGReader* m) { OnCursorAppearance(m); }, draw);
}

void CMainWnd::OnCursorToSurf(CKTMSGReader* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        if (IdCutShort(msg, "cursor"))
            return;
        const int a = msg->GetByte(), b = msg->GetByte(), c = msg->GetByte(), d = msg->GetByte();
        MoveCursorToSurf(sid, a, b, c, d, 100);
        if (TakenWithZeros(msg, "cursor"))
            return;
    }
}

void CMainWnd::OnCursorAppearance(CKTMSGReader* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        // A record of which nothing came is not one: the count ran past the records sent.
        const int alpha = msg->GetByte();
        if (msg->HasReadError())
            return;
        const int fillAlpha = msg->GetByte();
        const int fill = msg->GetColor24(), ring = msg->GetColor24();
        m_cursor->FadeColors(alpha, fillAlpha, fill, ring);
        if (TakenWithZeros(msg, "cursor colours"))
            return;
    }
}
