// The surface tree's messages: creation, removal, properties, rectangles, content, class
// properties, scrolling, slides, rotations, jogs, view transforms and view state.
// Messages are untrusted: a record cut short acts on zeros for what it lacks, unless its id is
// not whole, and the record loop ends there so that nothing is parsed from a wrong offset.
#include "foundation/Debug.h"
#include "link/KTMSG.h"
#include "ui/MainWnd.h"
#include "ui/RecordReading.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfCursor.h"

#include <algorithm>

namespace {

void SendUpdateAck(int id)
{
    CKTMSG m(0, SessionMsg::kUpdateAck, 4);
    m.AddInt32(id);
    UiSend(&m);
}

// The smallest content record: its id and flags.
constexpr int kMinContentRecordBytes = 8;

// Reading stopped inside record `stopped` of `announced`: the controller counts one answer per
// record, so the records after it are answered too, with the id where reading stopped (theirs
// cannot be read). The header is not trusted for more records than the payload could hold.
void AnswerUnreadRecords(const CKTMSGReader* msg, int sid, int stopped, int announced)
{
    const int held = std::max(stopped + 1, msg->GetLength() / kMinContentRecordBytes);
    const int unread = std::min(announced, held) - (stopped + 1);
    for (int i = 0; i < unread; ++i)
        SendUpdateAck(sid);
    if (unread > 0)
        LogMessage("content: %d unread records answered with surf %d\n", unread, sid);
}

}  // namespace

ContentHead ReadContentHead(CKTMSGReader* msg)
{
    ContentHead h;
    h.flags = msg->GetInt32();
    for (int l = 0; l < 2; ++l) {
        h.has[l] = (h.flags & (0x10000 << l)) != 0;
        if (h.has[l])
            h.rect[l] = msg->GetRect();
    }
    return h;
}

void ContentHead::Apply(CSurf* s) const
{
    for (int l = 0; l < 2; ++l)
        if (has[l]) {
            s->SetViewTransform(CKTRect(0, 0, 1000, 1000));
            s->SetRect(l, rect[l], 0);
        }
}

template <typename Read, typename Act>
void CMainWnd::EachRecord(CKTMSGReader* msg, const char* what, bool stopAtMissing, Read read, Act act)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        if (IdCutShort(msg, what))
            return;
        read();
        CSurf* s = FindById(sid);
        if (s)
            act(s);
        if (TakenWithZeros(msg, what) || (!s && stopAtMissing))
            return;
    }
}

void CMainWnd::AddSurfaceTreeRoutes()
{
    const char* owner = "surface tree";
    CRouteTable& t = m_routes;
    const RouteLock draw = RouteLock::kDraw;
    t.Add(SessionMsg::kCreateFirst, owner, [this](CKTMSGReader* m) { OnCreate(m, 1); }, draw);
    t.Add(SessionMsg::kCreateLast, owner, [this](CKTMSGReader* m) { OnCreate(m, 0); }, draw);
    t.Add(SessionMsg::kRemove, owner, [this](CKTMSGReader* m) { OnRemove(m); }, RouteLock::kDrawThenTree);
    t.Add(SessionMsg::kRemoveAll, owner, [this](CKTMSGReader* m) { OnRemoveAll(m); }, draw);
    t.Add(SessionMsg::kProperties, owner, [this](CKTMSGReader* m) { OnProperties(m); }, draw);
    t.Add(SessionMsg::kSetRect0, owner, [this](CKTMSGReader* m) { OnSetRect(m, 0); }, draw);
    t.Add(SessionMsg::kSetRect1, owner, [this](CKTMSGReader* m) { OnSetRect(m, 1); }, draw);
    {
        Route r;
        r.id = SessionMsg::kSetProperty;
        r.owner = owner;
        r.handler = [this](CKTMSGReader* m) { OnSetProperty(m); };
        r.lock = draw;
        r.purgeQueued = true;
        t.Add(std::move(r));
    }
    t.Add(SessionMsg::kInvalidate, owner, [this](CKTMSGReader* msg) {
        const int sid = msg->GetInt32();
        if (IdCutShort(msg, "invalidate"))
            return;
        if (CSurf* s = FindById(sid))
            s->Invalidate();
    }, draw);
    {
        // The draw lock is held for each search only.
        Route r;
        r.id = SessionMsg::kUpdateContent;
        r.owner = owner;
        r.handler = [this](CKTMSGReader* m) { OnUpdateContent(m); };
        r.purgeQueued = true;
        r.purgeReply = SessionMsg::kUpdateAck;
        t.Add(std::move(r));
    }
    t.Add(SessionMsg::kClassProperty, owner, [this](CKTMSGReader* m) { OnClassProperty(m); }, draw);
    t.Add(SessionMsg::kReceiveData, owner, [this](CKTMSGReader* msg) {
        const int sid = msg->GetInt32();
        if (IdCutShort(msg, "data"))
            return;
        if (CSurf* s = FindLocked(sid))
            s->ReceiveData(msg);
    });
    t.Add(SessionMsg::kScrollPage, owner, [this](CKTMSGReader* m) { OnScrollPage(m); }, draw);
    t.Add(SessionMsg::kSlideToEdge, owner, [this](CKTMSGReader* m) { OnSlideToEdge(m); }, draw);
    t.Add(SessionMsg::kRotation, owner, [this](CKTMSGReader* m) { OnRotation(m); }, draw);
    t.Add(SessionMsg::kJog, owner, [this](CKTMSGReader* m) { OnJog(m); }, draw);
    t.Add(SessionMsg::kPositionAck, owner, [this](CKTMSGReader* m) { OnPositionAckMsg(m); }, draw);
    t.Add(SessionMsg::kViewTransform, owner, [this](CKTMSGReader* m) { OnViewTransform(m); }, draw);
    t.Add(SessionMsg::kZoomLimits, owner, [this](CKTMSGReader* m) { OnZoomLimits(m); });
    t.Add(SessionMsg::kAnimateView, owner, [this](CKTMSGReader* m) { OnAnimateView(m); }, draw);
    t.Add(SessionMsg::kViewState, owner, [this](CKTMSGReader* m) { OnViewState(m); });
}

void CMainWnd::OnCreate(CKTMSGReader* msg, int first)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int parentId = msg->GetInt32();
        if (IdCutShort(msg, "create"))
            break;
        CSurf* parent = FindById(parentId);
        if (!parent) {
            LogMessage("create: parent %d not found, rest dropped\n", parentId);
            break;
        }
        if (!CreateSurfs(parent, msg, first, 1))
            break;
    }
    m_state |= SURF_TREE_CHANGED;
    m_lastTreeChange = UiNowMs();
    m_redrawEvent.Signal();
}

void CMainWnd::OnRemove(CKTMSGReader* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int parentId = msg->GetInt32();
        const int childId = msg->GetInt32();
        // Both ids name surfaces.
        if (IdCutShort(msg, "remove"))
            break;
        CSurf* parent = FindById(parentId);
        if (!parent)
            continue;
        AddSurfToGarbage(parent->RemoveChildById(childId));
    }
    m_state |= SURF_TREE_CHANGED;
    m_lastTreeChange = UiNowMs();
    m_redrawEvent.Signal();
}

void CMainWnd::OnRemoveAll(CKTMSGReader* msg)
{
    EachRecord(msg, "remove all", true, [] {}, [](CSurf* s) {
        s->RemoveAllChildren();
        s->Invalidate();
    });
}

void CMainWnd::OnProperties(CKTMSGReader* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        if (IdCutShort(msg, "properties"))
            return;
        CSurf* s = FindById(sid);
        if (!s) {
            // Only the surf knows the length of its record: nothing after it can be read.
            LogMessage("properties: surf %d not found, rest dropped\n", sid);
            return;
        }
        // A record cut short is taken with zeros for what is missing, and ends the message.
        const int taken = s->UpdateFromMessage(msg, 0);
        if (taken)
            s->Invalidate();
        if (!taken || TakenWithZeros(msg, "properties"))
            return;
    }
}

void CMainWnd::OnSetRect(CKTMSGReader* msg, int layout)
{
    CKTRect r;
    EachRecord(msg, "rectangle", false, [&] { r = msg->GetRect(); }, [&](CSurf* s) {
        s->StopAnimations(ANIM_RECT, layout);
        s->SetRect(layout, r, 0);
    });
}

void CMainWnd::OnSetProperty(CKTMSGReader* msg)
{
    int v[3];
    EachRecord(msg, "property", false, [&] { ReadInts(msg, v, 3); }, [&](CSurf* s) { s->SetProperty(v[0], v[1], v[2]); });
}

void CMainWnd::OnUpdateContent(CKTMSGReader* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        if (IdCutShort(msg, "content")) {
            // The controller counts its answers: one per record it sent.
            SendUpdateAck(sid);
            AnswerUnreadRecords(msg, sid, i, n);
            return;
        }
        CSurf* s = FindLocked(sid);
        const ContentHead head = ReadContentHead(msg);
        if (!s) {
            // The content payload's length is the class's: the rest cannot be read.
            SendUpdateAck(sid);
            LogMessage("content: surf %d not found, rest dropped\n", sid);
            AnswerUnreadRecords(msg, sid, i, n);
            return;
        }
        // The rectangles are applied whatever the class made of its content.
        const bool own = s->LocksOwnContent();
        int taken = own && s->UpdateContent(head.flags, msg);
        {
            CScopedLock lock(m_drawLock);
            if (!own)
                taken = s->UpdateContent(head.flags, msg);
            head.Apply(s);
        }
        SendUpdateAck(sid);
        if (!taken) {
            // Where the class stopped reading is not where the next record starts.
            LogMessage("content of surf %d refused: rest dropped\n", sid);
            AnswerUnreadRecords(msg, sid, i, n);
            return;
        }
        if (TakenWithZeros(msg, "content")) {
            AnswerUnreadRecords(msg, sid, i, n);
            return;
        }
    }
}

void CMainWnd::OnClassProperty(CKTMSGReader* msg)
{
    int v[4];
    EachRecord(msg, "class property", true, [&] { ReadInts(msg, v, 4); },
               [&](CSurf* s) { s->SetClassProperty(v[0], v[1], v[2], v[3]); });
}

void CMainWnd::OnScrollPage(CKTMSGReader* msg)
{
    int v = 0;
    EachRecord(msg, "scroll page", true, [&] { v = msg->GetInt32(); },
               [&](CSurf* s) { s->ScrollPage(g_currentLayout, v); });
}

void CMainWnd::OnSlideToEdge(CKTMSGReader* msg)
{
    int v[2];
    CKTRect r;
    EachRecord(msg, "slide", true,
               [&] {
                   ReadInts(msg, v, 2);
                   // Bytes left of a cut int32 are not the rectangle's.
                   r = msg->HasReadError() ? CKTRect() : msg->GetRect16();
               },
               [&](CSurf* s) {
                   m_cursor->ClearTarget();
                   s->SlideToEdge(g_currentLayout, v[0], v[1], r);
               });
}

void CMainWnd::OnRotation(CKTMSGReader* msg)
{
    int v[4];
    EachRecord(msg, "rotation", true, [&] { ReadInts(msg, v, 4); },
               [&](CSurf* s) { s->AnimateRotation(v[0], v[1], v[2]); });
}

void CMainWnd::OnJog(CKTMSGReader* msg)
{
    int v[5];
    EachRecord(msg, "jog", true, [&] { ReadInts(msg, v, 5); }, [&](CSurf* s) {
        SurfJogRecord j;
        j.layout = g_currentLayout;
        j.mode = v[0];
        j.minX = v[1];
        j.maxX = v[2];
        j.speed = v[3];
        j.threshold = v[4];
        s->StartJog(j);
    });
}

void CMainWnd::OnPositionAckMsg(CKTMSGReader* msg)
{
    EachRecord(msg, "position ack", false, [] {}, [](CSurf* s) { s->OnPositionAck(0); });
}

void CMainWnd::OnViewTransform(CKTMSGReader* msg)
{
    CKTRect vt;
    EachRecord(msg, "view transform", true, [&] { vt = ReadView16(msg); }, [&](CSurf* s) {
        s->StopAnimations(ANIM_VIEW, LAYOUT_ANY);
        if (s->SetViewTransform(vt))
            s->Invalidate();
    });
}

void CMainWnd::OnZoomLimits(CKTMSGReader* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        if (IdCutShort(msg, "zoom limits"))
            return;
        CSurf* s = FindLocked(sid);
        if (s && s != this) {
            CScopedLock lock(m_drawLock);
            s->ReadZoomLimits(msg);
        } else {
            msg->Skip(32);
        }
        if (TakenWithZeros(msg, "zoom limits"))
            return;
    }
    LogDebug("Done\n");
}

void CMainWnd::OnAnimateView(CKTMSGReader* msg)
{
    CKTRect vt;
    int duration = 0;
    EachRecord(msg, "view animation", true,
               [&] {
                   vt = ReadView16(msg);
                   duration = msg->GetInt32();
               },
               [&](CSurf* s) {
                   s->AnimateRect(g_currentLayout, ANIM_VIEW, s->m_viewTransform, vt, 0,
                                  uint32_t(std::max(0, duration)), 0, CURVE_LINEAR, 1);
                   s->Invalidate();
               });
}

void CMainWnd::OnViewState(CKTMSGReader* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        if (IdCutShort(msg, "view state"))
            return;
        // The draw lock stays across the search and the read: the surf cannot be freed in
        // between, and what the record writes is read by the render thread.
        CScopedLock lock(m_drawLock);
        CSurf* s = FindById(sid);
        if (!s) {
            LogMessage("view state: surf %d not found, rest dropped\n", sid);
            return;
        }
        if (!s->HandleMessage(msg) || TakenWithZeros(msg, "view state"))
            return;
    }
}
