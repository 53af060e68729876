// Intake of controller messages, the message queue and worker, the dispatch by id, and the
// session's own rows (small replies, session id, volume, camera geometry, end of session,
// snapshot tag, stream envelope).
#include "foundation/Debug.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"
#include "link/StreamSockets.h"
#include "media/ClientAudioPlayer.h"
#include "media/RTSPAudio.h"
#include "ui/MainWnd.h"
#include "ui/StreamServerWiring.h"
#include "ui/RecordReading.h"
#include "ui/SessionMessageIds.h"

#include <algorithm>

namespace {

// Set while this thread dispatches straight from the link (it is the thread that reads it).
thread_local int t_linkDispatch = 0;

struct LinkDispatch {
    LinkDispatch() { ++t_linkDispatch; }
    ~LinkDispatch() { --t_linkDispatch; }
};

// Set while this thread must not wait for room in the player (the GUI thread's click sound).
thread_local int t_noRoomWait = 0;

int FirstInt(CKTMSGReader* m)
{
    m->Rewind();
    const int v = m->GetInt32();
    m->Rewind();
    m->ClearReadError();
    return v;
}

}  // namespace

int RecordCount(const CKTMSGReader* msg)
{
    const int16_t sink = static_cast<int16_t>(msg->GetSinkId());
    return sink < 0 ? 0 : int(sink) + 1;
}

void CMainWnd::OnMessage(const CKTMSG* cmsg)
{
    // Once the session ends nothing more is dispatched: what the link still holds is dropped.
    if (!cmsg || m_stopping)
        return;
    // Read through a view of its own: the caller's message is neither moved nor kept.
    CKTMSGReader view = cmsg->Reader();
    CKTMSGReader* msg = &view;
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
                m_queue[m_queueCount++] = copy;
                queued = true;
                if (!m_workerActive && !m_workerStop) {
                    // An ending worker may still be on its way out: a new one takes over.
                    m_workerActive = 1;
                    if (!m_workerThread.Start(MessageWorkerProc, this, CKTThread::kStackSize, "MainWnd Worker")) {
                        // No worker: the queue is empty but for this one, handled here instead.
                        m_workerActive = 0;
                        --m_queueCount;
                        queued = false;
                        LogMessage("session: no message worker; message %d handled on the link's thread\n", id);
                    }
                }
            }
        }
        if (queued) {
            // The end of session stops the pump here, as it does when handled at once: a close
            // that follows is never read as a loss. The worker handles it in its turn.
            if (id == SessionMsg::kSessionEnd)
                m_runFlags &= ~RUN_COMM;
            m_queueEvent.Signal();
            return;
        }
        delete copy;
    }
    LinkDispatch onLinkThread;
    Dispatch(msg);
}

CMainWnd::NoWaitForRoom::NoWaitForRoom() { ++t_noRoomWait; }
CMainWnd::NoWaitForRoom::~NoWaitForRoom() { --t_noRoomWait; }

bool CMainWnd::KeepWaitingForRoom()
{
    if (t_noRoomWait)
        return false;
    if (!t_linkDispatch)
        return true;
    CKTServer* server = GetKTServer();
    if (!server || !server->PeerGone())
        return true;
    LogMessage("session: the link is gone, the sound message in hand ends\n");
    return false;
}

void CMainWnd::PurgeQueued(CKTMSGReader* msg, int reply)
{
    const int id = msg->GetMsgId();
    const int first = FirstInt(msg);
    int purged = 0;
    {
        CScopedLock lock(m_queueLock);
        int keep = 0;
        for (int i = 0; i < m_queueCount; ++i) {
            CKTMSG* q = m_queue[i];
            CKTMSGReader queued = q->Reader();
            if (q->GetMsgId() == id && FirstInt(&queued) == first) {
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
            if (m_queueCount && m_keepQueued && UiNowMs() - m_keepQueuedSince >= kStopBacklogMs) {
                LogMessage("session: %d queued messages dropped, %u ms after the link was lost\n", m_queueCount,
                           kStopBacklogMs);
                DropQueuedLocked();
            }
            if (m_queueCount) {
                m = m_queue[0];
                std::copy(m_queue + 1, m_queue + m_queueCount, m_queue);
                --m_queueCount;
            } else if (m_workerStop) {
                // What the stop left queued is handled; nothing more comes.
                m_workerActive = 0;
                return;
            } else {
                m_queueEvent.Reset();
            }
        }
        if (m) {
            CKTMSGReader view = m->Reader();
            Dispatch(&view);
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

void CMainWnd::BeginStop(bool linkLost)
{
    m_stopping = 1;
    {
        CScopedLock lock(m_queueLock);
        m_workerStop = 1;
        // The link handed these out before it went: they still take effect. A close with the
        // link up drops them, as it drops what the link still holds.
        if (linkLost && !m_keepQueued) {
            m_keepQueued = 1;
            m_keepQueuedSince = UiNowMs();
        }
        if (!m_keepQueued)
            DropQueuedLocked();
    }
    // The message in hand may be playing sound into a full ring: it is refused the rest. Its
    // answers no longer wait for the link: a link that takes nothing more is shut down.
    if (m_player)
        m_player->EndWaits();
    if (CKTServer* server = GetKTServer())
        if (CQuixConnection* link = server->GetConnection())
            link->EndWaits();
    m_stopEvent.Signal();
    m_queueEvent.Signal();
    m_animationsDoneEvent.Signal();
    m_callbacksDoneEvent.Signal();
}

void CMainWnd::SleepUnlessStopping(uint32_t ms) { m_stopEvent.Wait(ms); }

void CMainWnd::DropQueuedLocked()
{
    for (int i = 0; i < m_queueCount; ++i)
        delete m_queue[i];
    m_queueCount = 0;
}

void CMainWnd::SendReply(int id, const int* values, int n)
{
    CKTMSG m(0, id, 4 * n);
    for (int i = 0; i < n; ++i)
        m.AddInt32(values[i]);
    Send(&m);
}

void CMainWnd::Dispatch(CKTMSGReader* msg)
{
    msg->Rewind();
    msg->ClearReadError();
    const Route* row = m_routes.Find(msg->GetMsgId());
    if (!row || !row->handler) {
        if (!row)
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
    t.Add(SessionMsg::kValueRequest, owner, [this](CKTMSGReader* msg) {
        const int v = msg->GetInt32();
        if (!msg->HasReadError()) {
            const int r[2] = {v, 0};
            SendReply(SessionMsg::kValueAnswer, r, 2);
        }
    });
    t.Add(SessionMsg::kSessionId, owner, [this](CKTMSGReader* msg) {
        const int s = msg->GetInt32();
        // The session a new link rejoins: not taken unless whole.
        if (!IdCutShort(msg, "session id"))
            m_sessionId = s;
    });
    // Read by the intake; nothing is left to do.
    t.Add(SessionMsg::kQueueMode, "intake", nullptr);
    // The rows below take 0 for what a message cut short lacks.
    t.Add(SessionMsg::kVolume, owner, [this](CKTMSGReader* msg) {
        SetVolume(std::max(0, std::min(100, msg->GetInt32())));
    });
    t.Add(SessionMsg::kPing, owner, [this](CKTMSGReader* msg) {
        int v[2];
        ReadInts(msg, v, 2);
        SendReply(SessionMsg::kPing, v, 2);
    });
    t.Add(SessionMsg::kCameraGeometry, owner, [this](CKTMSGReader* msg) {
        m_cameraSize = msg->GetInt32();
        m_cameraOffset = msg->GetInt32();
        m_cameraPositions = msg->GetInt32();
    });
    t.Add(SessionMsg::kSessionEnd, owner, [this](CKTMSGReader*) {
        StopCamera();
        StopAudioStream();
        if (CRTSPServer* server = GetStreamServer())
            server->Shutdown();
        m_runFlags |= RUN_ENDED_BY_CONTROLLER;
        m_runFlags &= ~RUN_COMM;
    });
    t.Add(SessionMsg::kSnapshotTag, owner, [this](CKTMSGReader* msg) { m_snapshotTag = msg->GetInt32(); });
    t.Add(SessionMsg::kStream, owner, [this](CKTMSGReader* msg) { OnStream(msg); });
}

CSurf* CMainWnd::FindLocked(int id)
{
    CScopedLock lock(m_drawLock);
    return FindById(id);
}

void CMainWnd::OnStream(CKTMSGReader* msg)
{
    const int sid = msg->GetInt32();
    if (IdCutShort(msg, "stream"))
        return;
    if (sid != 0) {
        CSurf* s = FindLocked(sid);
        if (s)
            s->HandleStreamMessage(msg);
        return;
    }
    // The sub-type names the receiver: 0 would name none.
    const int sub = msg->GetInt32();
    if (IdCutShort(msg, "stream"))
        return;
    if (sub == 3) {
        m_intercom->OnStreamAddress(sub, msg);
        return;
    }
    if (sub == 8) {
        if (msg->GetRemaining() < 2184) {
            LogMessage("stream server list shorter than 2184 bytes: ignored\n");
            return;
        }
        SetStreamServerList(msg->GetReadPointer(), 2184);
        msg->Skip(2184);
        return;
    }
    if (RouteStreamServerSubType(GetStreamServer(), sub, msg))
        return;
    LogDebug("stream sub-type %d not handled yet\n", sub);
}
