// Intake of controller messages, the message queue and worker, and the dispatch by id.
// Messages are untrusted: every record is read whole before it acts, and a record loop ends at
// the first read error so that nothing is parsed from a wrong offset or acts on zeros.
#include "foundation/Debug.h"
#include "link/KTMSG.h"
#include "link/StreamSockets.h"
#include "ui/MainWnd.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfCursor.h"

#include <algorithm>

namespace {

int FirstInt(CKTMSG* m)
{
    m->Rewind();
    const int v = m->GetInt32();
    m->Rewind();
    m->ClearReadError();
    return v;
}

bool Short(CKTMSG* m, const char* what)
{
    if (!m->HasReadError())
        return false;
    LogMessage("message %d cut short in %s: rest dropped\n", m->GetMsgId(), what);
    return true;
}

void ReadInts(CKTMSG* m, int* v, int n)
{
    for (int i = 0; i < n; ++i)
        v[i] = m->GetInt32();
}

CKTRect ReadView16(CKTMSG* m)
{
    CKTRect vt;
    vt.x = m->GetInt16();
    vt.y = m->GetInt16();
    vt.dx = m->GetInt16();
    vt.dy = m->GetInt16();
    return vt;
}

void SendUpdateAck(int id)
{
    CKTMSG m(0, SessionMsg::kUpdateAck, 4);
    m.AddInt32(id);
    UiSend(&m);
}

}  // namespace

void CMainWnd::OnMessage(const CKTMSG* cmsg)
{
    if (!cmsg)
        return;
    // The dispatcher reads through the message's cursor; the caller's object is not kept.
    CKTMSG* msg = const_cast<CKTMSG*>(cmsg);
    msg->Rewind();
    const int id = msg->GetMsgId();
    if (id == SessionMsg::kQueueMode) {
        m_queueMode = msg->GetInt32() == 1 && !msg->HasReadError() ? 1 : 0;
        msg->Rewind();
        msg->ClearReadError();
    }
    const Route* row = m_routes.Find(id);
    // Superseded predecessors go whether or not the queue is in use: the worker may still
    // hold some from before queue mode ended.
    if (row && row->purgeQueued)
        PurgeQueued(msg, row->purgeReply);
    if (m_queueMode == 1) {
        CKTMSG* copy = msg->Clone();
        bool queued = false;
        if (copy) {
            CScopedLock lock(m_queueLock);
            if (m_queueCount < kQueueMax) {
                copy->Rewind();
                m_queue[m_queueCount++] = copy;
                queued = true;
                if (!m_workerActive && !m_workerStop) {
                    // An ending worker may still be on its way out: a new one takes over.
                    m_workerActive = 1;
                    m_workerThread.Start(MessageWorkerProc, this, CKTThread::kStackSize, "MainWnd Worker");
                }
            }
        }
        if (queued) {
            m_queueEvent.Signal();
            return;
        }
        delete copy;
    }
    Dispatch(msg);
}

void CMainWnd::PurgeQueued(CKTMSG* msg, int reply)
{
    const int id = msg->GetMsgId();
    const int first = FirstInt(msg);
    int purged = 0;
    {
        CScopedLock lock(m_queueLock);
        int keep = 0;
        for (int i = 0; i < m_queueCount; ++i) {
            CKTMSG* q = m_queue[i];
            if (q->GetMsgId() == id && FirstInt(q) == first) {
                delete q;
                ++purged;
            } else {
                m_queue[keep++] = q;
            }
        }
        m_queueCount = keep;
    }
    if (reply)
        for (int i = 0; i < purged; ++i)
            SendReply(reply, &first, 1);
}

int CMainWnd::GetQueuedCount()
{
    CScopedLock lock(m_queueLock);
    return m_queueCount;
}

void* CMainWnd::MessageWorkerProc(void* arg)
{
    static_cast<CMainWnd*>(arg)->WorkerLoop();
    return nullptr;
}

void CMainWnd::WorkerLoop()
{
    for (;;) {
        CKTMSG* m = nullptr;
        {
            CScopedLock lock(m_queueLock);
            if (m_workerStop) {
                m_workerActive = 0;
                return;
            }
            if (m_queueCount) {
                m = m_queue[0];
                std::copy(m_queue + 1, m_queue + m_queueCount, m_queue);
                --m_queueCount;
            } else {
                m_queueEvent.Reset();
            }
        }
        if (m) {
            Dispatch(m);
            delete m;
            continue;
        }
        if (!m_queueEvent.Wait(1000)) {
            // Nothing came: end, unless a message slipped in meanwhile.
            CScopedLock lock(m_queueLock);
            if (!m_queueCount) {
                m_workerActive = 0;
                return;
            }
        }
    }
}

template <typename Read, typename Act>
void CMainWnd::EachRecord(CKTMSG* msg, const char* what, bool stopAtMissing, Read read, Act act)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        read();
        if (Short(msg, what))
            return;
        CSurf* s = FindById(sid);
        if (!s) {
            if (stopAtMissing)
                return;
            continue;
        }
        act(s);
    }
}

void CMainWnd::SendReply(int id, const int* values, int n)
{
    CKTMSG m(0, id, 4 * n);
    for (int i = 0; i < n; ++i)
        m.AddInt32(values[i]);
    UiSend(&m);
}

void CMainWnd::Dispatch(CKTMSG* msg)
{
    msg->Rewind();
    msg->ClearReadError();
    const Route* row = m_routes.Find(msg->GetMsgId());
    if (!row || !row->handler) {
        if (!row || row->notBuilt)
            LogDebug("message %d not handled yet\n", msg->GetMsgId());
        return;
    }
    switch (row->lock) {
    case RouteLock::kNone:
        row->handler(msg);
        return;
    case RouteLock::kDraw: {
        CScopedLock draw(m_drawLock);
        row->handler(msg);
        return;
    }
    case RouteLock::kDrawThenTree: {
        CScopedLock draw(m_drawLock);
        CScopedLock tree(m_treeLock);
        row->handler(msg);
        return;
    }
    }
}

void CMainWnd::AddSessionRoutes()
{
    const char* owner = "session";
    CRouteTable& t = m_routes;
    t.Add(SessionMsg::kValueRequest, owner, [this](CKTMSG* msg) {
        const int v = msg->GetInt32();
        if (!msg->HasReadError()) {
            const int r[2] = {v, 0};
            SendReply(SessionMsg::kValueAnswer, r, 2);
        }
    });
    t.Add(SessionMsg::kSessionId, owner, [this](CKTMSG* msg) {
        const int s = msg->GetInt32();
        if (!Short(msg, "session id"))
            m_sessionId = s;
    });
    // Read by the intake; nothing is left to do.
    t.Add(SessionMsg::kQueueMode, "intake", nullptr);
    t.Add(SessionMsg::kVolume, owner, [this](CKTMSG* msg) {
        const int v = msg->GetInt32();
        if (!Short(msg, "volume"))
            m_mainVolume = std::max(0, std::min(100, v));
    });
    t.Add(SessionMsg::kPing, owner, [this](CKTMSG* msg) {
        int v[2];
        v[0] = msg->GetInt32();
        v[1] = msg->GetInt32();
        if (!Short(msg, "ping"))
            SendReply(SessionMsg::kPing, v, 2);
    });
    t.Add(SessionMsg::kCameraGeometry, owner, [this](CKTMSG* msg) {
        const int size = msg->GetInt32(), offset = msg->GetInt32(), positions = msg->GetInt32();
        if (!Short(msg, "camera geometry")) {
            m_cameraSize = size;
            m_cameraOffset = offset;
            m_cameraPositions = positions;
        }
    });
    t.Add(SessionMsg::kSessionEnd, owner, [this](CKTMSG*) {
        StopCamera();
        m_runFlags |= RUN_ENDED_BY_CONTROLLER;
        m_runFlags &= ~RUN_COMM;
    });
    t.Add(SessionMsg::kSnapshotTag, owner, [this](CKTMSG* msg) {
        const int tag = msg->GetInt32();
        if (!Short(msg, "snapshot"))
            m_snapshotTag = tag;
    });
    t.Add(SessionMsg::kStream, owner, [this](CKTMSG* msg) { OnStream(msg); });
}

void CMainWnd::AddSurfaceTreeRoutes()
{
    const char* owner = "surface tree";
    CRouteTable& t = m_routes;
    const RouteLock draw = RouteLock::kDraw;
    t.Add(SessionMsg::kCreateFirst, owner, [this](CKTMSG* m) { OnCreate(m, 1); }, draw);
    t.Add(SessionMsg::kCreateLast, owner, [this](CKTMSG* m) { OnCreate(m, 0); }, draw);
    t.Add(SessionMsg::kRemove, owner, [this](CKTMSG* m) { OnRemove(m); }, RouteLock::kDrawThenTree);
    t.Add(SessionMsg::kRemoveAll, owner, [this](CKTMSG* m) { OnRemoveAll(m); }, draw);
    t.Add(SessionMsg::kProperties, owner, [this](CKTMSG* m) { OnProperties(m); }, draw);
    t.Add(SessionMsg::kSetRect0, owner, [this](CKTMSG* m) { OnSetRect(m, 0); }, draw);
    t.Add(SessionMsg::kSetRect1, owner, [this](CKTMSG* m) { OnSetRect(m, 1); }, draw);
    {
        Route r;
        r.id = SessionMsg::kSetProperty;
        r.owner = owner;
        r.handler = [this](CKTMSG* m) { OnSetProperty(m); };
        r.lock = draw;
        r.purgeQueued = true;
        t.Add(std::move(r));
    }
    t.Add(SessionMsg::kInvalidate, owner, [this](CKTMSG* msg) {
        const int sid = msg->GetInt32();
        if (Short(msg, "invalidate"))
            return;
        if (CSurf* s = FindById(sid))
            s->Invalidate();
    }, draw);
    {
        // The draw lock is held for each search only.
        Route r;
        r.id = SessionMsg::kUpdateContent;
        r.owner = owner;
        r.handler = [this](CKTMSG* m) { OnUpdateContent(m); };
        r.purgeQueued = true;
        r.purgeReply = SessionMsg::kUpdateAck;
        t.Add(std::move(r));
    }
    t.Add(SessionMsg::kClassProperty, owner, [this](CKTMSG* m) { OnClassProperty(m); }, draw);
    t.Add(SessionMsg::kReceiveData, owner, [this](CKTMSG* msg) {
        const int sid = msg->GetInt32();
        if (Short(msg, "data"))
            return;
        if (CSurf* s = FindLocked(sid))
            s->ReceiveData(msg);
    });
    t.Add(SessionMsg::kScrollPage, owner, [this](CKTMSG* m) { OnScrollPage(m); }, draw);
    t.Add(SessionMsg::kSlideToEdge, owner, [this](CKTMSG* m) { OnSlideToEdge(m); }, draw);
    t.Add(SessionMsg::kRotation, owner, [this](CKTMSG* m) { OnRotation(m); }, draw);
    t.Add(SessionMsg::kJog, owner, [this](CKTMSG* m) { OnJog(m); }, draw);
    t.Add(SessionMsg::kPositionAck, owner, [this](CKTMSG* m) { OnPositionAckMsg(m); }, draw);
    t.Add(SessionMsg::kViewTransform, owner, [this](CKTMSG* m) { OnViewTransform(m); }, draw);
    t.Add(SessionMsg::kZoomLimits, owner, [this](CKTMSG* m) { OnZoomLimits(m); });
    t.Add(SessionMsg::kAnimateView, owner, [this](CKTMSG* m) { OnAnimateView(m); }, draw);
    t.Add(SessionMsg::kViewState, owner, [this](CKTMSG* m) { OnViewState(m); });
}

void CMainWnd::AddCursorRoutes()
{
    const char* owner = "cursor";
    CRouteTable& t = m_routes;
    const RouteLock draw = RouteLock::kDraw;
    t.Add(SessionMsg::kCursorToSurf, owner, [this](CKTMSG* m) { OnCursorToSurf(m); }, draw);
    t.Add(SessionMsg::kDisplayFlag, owner, [this](CKTMSG* msg) {
        const int flag = msg->GetInt32();
        if (!Short(msg, "display flag") && flag == 0)
            m_cursor->MoveToSurf(g_currentLayout, 0, 0, 0);
    }, draw);
    t.Add(SessionMsg::kCursorAppearance, owner, [this](CKTMSG* m) { OnCursorAppearance(m); }, draw);
}

CSurf* CMainWnd::FindLocked(int id)
{
    CScopedLock lock(m_drawLock);
    return FindById(id);
}

void CMainWnd::OnCreate(CKTMSG* msg, int first)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int parentId = msg->GetInt32();
        if (Short(msg, "create"))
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

void CMainWnd::OnRemove(CKTMSG* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int parentId = msg->GetInt32();
        const int childId = msg->GetInt32();
        if (Short(msg, "remove"))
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

void CMainWnd::OnRemoveAll(CKTMSG* msg)
{
    EachRecord(msg, "remove all", true, [] {}, [](CSurf* s) {
        s->RemoveAllChildren();
        s->Invalidate();
    });
}

void CMainWnd::OnProperties(CKTMSG* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        if (Short(msg, "properties"))
            return;
        CSurf* s = FindById(sid);
        if (!s) {
            // Only the surf knows the length of its record: nothing after it can be read.
            LogMessage("properties: surf %d not found, rest dropped\n", sid);
            return;
        }
        if (!s->UpdateFromMessage(msg, 0) || Short(msg, "properties"))
            return;
        s->Invalidate();
    }
}

void CMainWnd::OnSetRect(CKTMSG* msg, int layout)
{
    CKTRect r;
    EachRecord(msg, "rectangle", false, [&] { r = msg->GetRect(); }, [&](CSurf* s) {
        s->StopAnimations(ANIM_RECT, layout);
        s->SetRect(layout, r, 0);
    });
}

void CMainWnd::OnSetProperty(CKTMSG* msg)
{
    int v[3];
    EachRecord(msg, "property", false, [&] { ReadInts(msg, v, 3); }, [&](CSurf* s) { s->SetProperty(v[0], v[1], v[2]); });
}

void CMainWnd::OnUpdateContent(CKTMSG* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        const int flags = msg->GetInt32();
        if (Short(msg, "content")) {
            // The controller counts its answers: one per record it sent.
            SendUpdateAck(sid);
            return;
        }
        CSurf* s = FindLocked(sid);
        CKTRect r[2];
        bool has[2] = {(flags & 0x10000) != 0, (flags & 0x20000) != 0};
        for (int l = 0; l < 2; ++l)
            if (has[l])
                r[l] = msg->GetRect();
        if (Short(msg, "content")) {
            SendUpdateAck(sid);
            return;
        }
        if (!s) {
            // The content payload's length is the class's: the rest cannot be read, nor
            // can the later records' ids be, so they go unanswered.
            SendUpdateAck(sid);
            LogMessage("content: surf %d not found, %d later records dropped unanswered\n", sid, n - 1 - i);
            return;
        }
        bool ok;
        {
            CScopedLock lock(m_drawLock);
            ok = s->UpdateContent(flags, msg) && !msg->HasReadError();
            if (ok)
                for (int l = 0; l < 2; ++l)
                    if (has[l]) {
                        s->SetViewTransform(CKTRect(0, 0, 1000, 1000));
                        s->SetRect(l, r[l], 0);
                    }
        }
        SendUpdateAck(sid);
        if (!ok) {
            LogMessage("content of surf %d cut short: rest dropped\n", sid);
            return;
        }
    }
}

void CMainWnd::OnClassProperty(CKTMSG* msg)
{
    int v[4];
    EachRecord(msg, "class property", true, [&] { ReadInts(msg, v, 4); },
               [&](CSurf* s) { s->SetClassProperty(v[0], v[1], v[2], v[3]); });
}

void CMainWnd::OnCursorToSurf(CKTMSG* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        const int a = msg->GetByte(), b = msg->GetByte(), c = msg->GetByte(), d = msg->GetByte();
        if (Short(msg, "cursor"))
            return;
        MoveCursorToSurf(sid, a, b, c, d, 100);
    }
}

void CMainWnd::OnCursorAppearance(CKTMSG* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int alpha = msg->GetByte(), fillAlpha = msg->GetByte();
        const int fill = msg->GetColor24(), ring = msg->GetColor24();
        if (Short(msg, "cursor colours"))
            return;
        m_cursor->FadeColors(alpha, fillAlpha, fill, ring);
    }
}

void CMainWnd::OnScrollPage(CKTMSG* msg)
{
    int v = 0;
    EachRecord(msg, "scroll page", true, [&] { v = msg->GetInt32(); },
               [&](CSurf* s) { s->ScrollPage(g_currentLayout, v); });
}

void CMainWnd::OnSlideToEdge(CKTMSG* msg)
{
    int v[2];
    CKTRect r;
    EachRecord(msg, "slide", true,
               [&] {
                   ReadInts(msg, v, 2);
                   r = msg->GetRect16();
               },
               [&](CSurf* s) {
                   m_cursor->ClearTarget();
                   s->SlideToEdge(g_currentLayout, v[0], v[1], r);
               });
}

void CMainWnd::OnRotation(CKTMSG* msg)
{
    int v[4];
    EachRecord(msg, "rotation", true, [&] { ReadInts(msg, v, 4); },
               [&](CSurf* s) { s->AnimateRotation(v[0], v[1], v[2]); });
}

void CMainWnd::OnJog(CKTMSG* msg)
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

void CMainWnd::OnPositionAckMsg(CKTMSG* msg)
{
    EachRecord(msg, "position ack", false, [] {}, [](CSurf* s) { s->OnPositionAck(0); });
}

void CMainWnd::OnViewTransform(CKTMSG* msg)
{
    CKTRect vt;
    EachRecord(msg, "view transform", true, [&] { vt = ReadView16(msg); }, [&](CSurf* s) {
        s->StopAnimations(ANIM_VIEW, LAYOUT_ANY);
        if (s->SetViewTransform(vt))
            s->Invalidate();
    });
}

void CMainWnd::OnZoomLimits(CKTMSG* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        if (Short(msg, "zoom limits"))
            return;
        CSurf* s = FindLocked(sid);
        if (s && s != this) {
            CScopedLock lock(m_drawLock);
            s->ReadZoomLimits(msg);
        } else {
            msg->Skip(32);
        }
        if (Short(msg, "zoom limits"))
            return;
    }
    LogDebug("Done\n");
}

void CMainWnd::OnAnimateView(CKTMSG* msg)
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

void CMainWnd::OnViewState(CKTMSG* msg)
{
    const int n = RecordCount(msg);
    for (int i = 0; i < n; ++i) {
        const int sid = msg->GetInt32();
        if (Short(msg, "view state"))
            return;
        CSurf* s = FindLocked(sid);
        if (!s) {
            LogMessage("view state: surf %d not found, rest dropped\n", sid);
            return;
        }
        if (!s->HandleMessage(msg) || Short(msg, "view state"))
            return;
    }
}

void CMainWnd::OnStream(CKTMSG* msg)
{
    const int sid = msg->GetInt32();
    if (Short(msg, "stream"))
        return;
    if (sid != 0) {
        CSurf* s = FindLocked(sid);
        if (s)
            s->HandleStreamMessage(msg);
        return;
    }
    const int sub = msg->GetInt32();
    if (Short(msg, "stream"))
        return;
    if (sub == 8) {
        if (msg->GetRemaining() < 2184) {
            LogMessage("stream server list shorter than 2184 bytes: ignored\n");
            return;
        }
        SetStreamServerList(msg->GetReadPointer(), 2184);
        msg->Skip(2184);
        return;
    }
    LogDebug("stream sub-type %d not handled yet\n", sub);
}
