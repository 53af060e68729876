// Intake of controller messages, the message queue and worker, and the dispatch by id.
// Messages are untrusted: every record is read whole before it acts, and a record loop ends at
// the first read error so that nothing is parsed from a wrong offset or acts on zeros.
#include "foundation/Debug.h"
#include "link/KTMSG.h"
#include "link/StreamSockets.h"
#include "ui/MainWnd.h"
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

void Send20203(int id)
{
    CKTMSG m(0, 20203, 4);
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
    if (id == 20151) {
        m_queueMode = msg->GetInt32() == 1 && !msg->HasReadError() ? 1 : 0;
        msg->Rewind();
        msg->ClearReadError();
    }
    if ((id == 20120 || id == 20125) && m_queueMode) {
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
        if (id == 20125)
            for (int i = 0; i < purged; ++i)
                Send20203(first);
    }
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
    CScopedLock lock(m_drawLock);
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
    const int id = msg->GetMsgId();
    switch (id) {
    case 5500: {
        const int v = msg->GetInt32();
        if (!msg->HasReadError()) {
            const int r[2] = {v, 0};
            SendReply(5510, r, 2);
        }
        return;
    }
    case 20001: {
        const int s = msg->GetInt32();
        if (!Short(msg, "session id"))
            m_sessionId = s;
        return;
    }
    case 20113:
    case 20114:
        OnCreate(msg, id == 20113);
        return;
    case 20115:
        OnRemove(msg);
        return;
    case 20116:
        OnRemoveAll(msg);
        return;
    case 20117:
        OnProperties(msg);
        return;
    case 20118:
    case 20119:
        OnSetRect(msg, id - 20118);
        return;
    case 20120:
        OnSetProperty(msg);
        return;
    case 20124: {
        const int sid = msg->GetInt32();
        if (Short(msg, "invalidate"))
            return;
        CScopedLock lock(m_drawLock);
        if (CSurf* s = FindById(sid))
            s->Invalidate();
        return;
    }
    case 20125:
        OnUpdateContent(msg);
        return;
    case 20136:
        OnClassProperty(msg);
        return;
    case 20139: {
        const int v = msg->GetInt32();
        if (!Short(msg, "volume"))
            m_mainVolume = std::max(0, std::min(100, v));
        return;
    }
    case 20140: {
        const int sid = msg->GetInt32();
        if (Short(msg, "data"))
            return;
        CSurf* s;
        {
            CScopedLock lock(m_drawLock);
            s = FindById(sid);
        }
        if (s)
            s->ReceiveData(msg);
        return;
    }
    case 20145:
        OnCursorToSurf(msg);
        return;
    case 20146: {
        const int flag = msg->GetInt32();
        if (!Short(msg, "display flag") && flag == 0) {
            CScopedLock lock(m_drawLock);
            m_cursor->MoveToSurf(g_currentLayout, 0, 0, 0);
        }
        return;
    }
    case 20147:
        OnCursorAppearance(msg);
        return;
    case 20148:
        OnScrollPage(msg);
        return;
    case 20149:
        OnSlideToEdge(msg);
        return;
    case 20152:
        OnRotation(msg);
        return;
    case 20153:
        OnJog(msg);
        return;
    case 20154:
        OnPositionAckMsg(msg);
        return;
    case 20155: {
        int v[2];
        v[0] = msg->GetInt32();
        v[1] = msg->GetInt32();
        if (!Short(msg, "ping"))
            SendReply(20155, v, 2);
        return;
    }
    case 20161: {
        const int size = msg->GetInt32(), offset = msg->GetInt32(), positions = msg->GetInt32();
        if (!Short(msg, "camera geometry")) {
            m_cameraSize = size;
            m_cameraOffset = offset;
            m_cameraPositions = positions;
        }
        return;
    }
    case 20168:
        OnViewTransform(msg);
        return;
    case 20169:
        StopCamera();
        m_runFlags |= RUN_ENDED_BY_CONTROLLER;
        m_runFlags &= ~RUN_COMM;
        return;
    case 20172:
        OnZoomLimits(msg);
        return;
    case 20184:
        OnAnimateView(msg);
        return;
    case 20185:
        OnViewState(msg);
        return;
    case 20300:
        OnStream(msg);
        return;
    case 21205: {
        const int tag = msg->GetInt32();
        if (!Short(msg, "snapshot"))
            m_snapshotTag = tag;
        return;
    }
    // Handlers that the media, font, file, graphic-store, text-entry and animation-batch
    // parts bring.
    case 5013:
    case 5014:
    case 5067:
    case 5071:
    case 5511:
    case 6004:
    case 6006:
    case 8301:
    case 20110:
    case 20111:
    case 20112:
    case 20121:
    case 20122:
    case 20123:
    case 20128:
    case 20129:
    case 20130:
    case 20131:
    case 20132:
    case 20133:
    case 20134:
    case 20135:
    case 20141:
    case 20142:
    case 20156:
    case 20158:
    case 20159:
    case 20160:
    case 20162:
    case 20163:
    case 20164:
    case 20166:
    case 20167:
    case 20173:
    case 20174:
    case 20175:
    case 20186:
        OnStoreMessage(msg);
        return;
    default:
        return;
    }
}

void CMainWnd::OnCreate(CKTMSG* msg, int first)
{
    const int n = RecordCount(msg);
    {
        CScopedLock lock(m_drawLock);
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
    }
    m_redrawEvent.Signal();
}

void CMainWnd::OnRemove(CKTMSG* msg)
{
    const int n = RecordCount(msg);
    {
        CScopedLock lock(m_drawLock);
        CScopedLock tree(m_treeLock);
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
    }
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
    CScopedLock lock(m_drawLock);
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
            Send20203(sid);
            return;
        }
        CSurf* s;
        {
            CScopedLock lock(m_drawLock);
            s = FindById(sid);
        }
        CKTRect r[2];
        bool has[2] = {(flags & 0x10000) != 0, (flags & 0x20000) != 0};
        for (int l = 0; l < 2; ++l)
            if (has[l])
                r[l] = msg->GetRect();
        if (Short(msg, "content")) {
            Send20203(sid);
            return;
        }
        if (!s) {
            // The content payload's length is the class's: the rest cannot be read.
            Send20203(sid);
            LogMessage("content: surf %d not found, rest dropped\n", sid);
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
        Send20203(sid);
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
    CScopedLock lock(m_drawLock);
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
    CScopedLock lock(m_drawLock);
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
        CSurf* s;
        {
            CScopedLock lock(m_drawLock);
            s = FindById(sid);
        }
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
        CSurf* s;
        {
            CScopedLock lock(m_drawLock);
            s = FindById(sid);
        }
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
        CSurf* s;
        {
            CScopedLock lock(m_drawLock);
            s = FindById(sid);
        }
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
