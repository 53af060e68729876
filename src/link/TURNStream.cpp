#include "link/TURNStream.h"

#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/Sockets.h"
#include "link/HttpHelpers.h"
#include "link/KTMSG.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace {

std::mutex g_hostLock;
std::string g_relayHost;
bool g_relayHostRead = false;

// "TURN Stream" threads of the process, counted from their start until they end.
std::atomic<int> g_threads{0};

bool TakeThreadSlot()
{
    int n = g_threads.load();
    do {
        if (n >= budgets::Scaled(CTURNStream::kMaxThreads))
            return false;
    } while (!g_threads.compare_exchange_weak(n, n + 1));
    return true;
}

// The peer has closed the connection (or it failed) and the reader may not have seen it yet.
bool PeerHasClosed(int s)
{
    pollfd p{s, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// The first of the three (a, b, c; -1 left out) that is readable, or -1 on time-out.
int WaitReadable3(int a, int b, int c, unsigned ms)
{
    pollfd p[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {c, POLLIN, 0}};
    int n;
    do {
        n = poll(p, 3, int(ms > 0x7fffffffu ? 0x7fffffffu : ms));
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return -1;
    for (const pollfd& q : p)
        if (q.fd >= 0 && (q.revents & (POLLIN | POLLHUP | POLLERR)))
            return q.fd;
    return -1;
}

} // namespace

void SetRelayAuthHost(const char* host)
{
    std::lock_guard<std::mutex> lock(g_hostLock);
    g_relayHost = host ? host : "";
    g_relayHostRead = true;
}

std::string GetRelayAuthHost()
{
    std::lock_guard<std::mutex> lock(g_hostLock);
    if (!g_relayHostRead) {
        const char* env = getenv("OVIX_RELAY_AUTH_HOST");
        g_relayHost = env ? env : "";
        g_relayHostRead = true;
    }
    return g_relayHost;
}

struct CTURNStream::Shared {
    enum class Phase { Connecting, Live, Ending };

    std::atomic<int> socket{-1};
    // Counts the connections made, so that a reader sees its bytes' connection has gone.
    std::atomic<unsigned> connections{0};
    std::atomic<bool> stopping{false};
    CSockPair wake;
    // Starting, running again and ending a thread; a Start that finds the run ending asks
    // the thread for another.
    std::mutex runLock;
    bool runAgain = false;
    std::atomic<Phase> phase{Phase::Connecting};
    std::mutex connectLock;
    // Held around every receiver call, so that the destructor can wait for a call in
    // progress; recursive because a receiver may delete its stream from the call.
    std::recursive_mutex callLock;
    // Set by Start without the call lock: a Start under a lock the receiver's call waits for
    // must not wait for that call.
    std::atomic<CTURNStreamReceiver*> receiver{nullptr};
    std::atomic<bool> threadRunning{false};
    // The early buffer, the sends and closing: a socket is never closed under a send.
    std::recursive_mutex sendLock;
    std::vector<uint8_t> early;
    int mode = -1;
    uint8_t id[kIdSize] = {};

    ~Shared() { Close(); }

    // Under runLock: the thread's run is over or about to be, so a Start must not count on it.
    bool RunEnding()
    {
        if (phase == Phase::Ending || wake.IsSignalled())
            return true;
        if (phase != Phase::Live)
            return false;
        std::lock_guard<std::recursive_mutex> lock(sendLock);
        const int s = socket.load();
        return s < 0 || PeerHasClosed(s);
    }

    // The run stops: a Start asked for before this is not carried out.
    void Wake()
    {
        {
            std::lock_guard<std::mutex> lock(runLock);
            runAgain = false;
        }
        wake.Signal();
    }

    // The run ends here and takes its connection with it.
    void EndRun()
    {
        phase = Phase::Ending;
        Close();
    }

    void Close()
    {
        std::lock_guard<std::recursive_mutex> lock(sendLock);
        int s = socket.exchange(-1);
        if (s >= 0)
            CloseSocket(s);
    }

    // A short send closes the socket.
    bool SendAll(const void* data, size_t n)
    {
        int s = socket.load();
        if (s < 0)
            return false;
        if (SendNoSignal(s, data, n) != long(n)) {
            LogDebug("TURN stream: short send, closing");
            Close();
            return false;
        }
        return true;
    }

    bool FlushEarly()
    {
        if (early.empty())
            return true;
        bool ok = SendAll(early.data(), early.size());
        std::vector<uint8_t>().swap(early);
        return ok;
    }

    void SetIdentity(int newMode, const uint8_t* newId)
    {
        std::lock_guard<std::mutex> lock(connectLock);
        mode = newMode;
        memcpy(id, newId, kIdSize);
    }

    int Connect(CSockPair* stop = nullptr)
    {
        std::lock_guard<std::mutex> lock(connectLock);
        if (socket.load() >= 0)
            return 1;
        std::string host = GetRelayAuthHost();
        if (host.empty()) {
            LogDebug("TURN stream: no relay authentication host set");
            return 0;
        }
        sockaddr_in addr;
        if (!ResolveHostPortUntil(host.c_str(), addr, kRelayPort, stop ? stop->m_read : -1, kHostLookupMs)) {
            LogDebug("TURN stream: cannot resolve %s", host.c_str());
            return 0;
        }
        int s = ConnectWithTimeout(addr, kConnectMs, stop ? stop->m_read : -1);
        if (s < 0)
            return 0;
        CKTMSG open(0, kOpenMsgId, 0);
        open.AddInt32(mode);
        open.AddInt32(0);
        open.AddBytes(id, kIdSize);
        const void* raw = open.GetRawBuffer();
        long size = long(open.GetRawSize());
        if (SendNoSignal(s, raw, size_t(size)) != size) {
            CloseSocket(s);
            return 0;
        }
        ++connections;
        socket.store(s);
        return 1;
    }
};

CTURNStream::CTURNStream() : m_mode(-1), m_shared(std::make_shared<Shared>())
{
    memset(m_name, 0, sizeof m_name);
    memset(m_id, 0, sizeof m_id);
}

CTURNStream::CTURNStream(const char* name, const uint8_t id[kIdSize], int mode) : CTURNStream()
{
    if (name) {
        strncpy(m_name, name, kNameSize - 1);
        m_name[kNameSize - 1] = 0;
    }
    if (id)
        memcpy(m_id, id, kIdSize);
    m_mode = mode;
}

CTURNStream::~CTURNStream()
{
    Shared& sh = *m_shared;
    sh.stopping = true;
    sh.Wake();
    {
        // Waits for a receiver call in progress; none follows.
        std::lock_guard<std::recursive_mutex> lock(sh.callLock);
        sh.receiver = nullptr;
    }
    // A thread that still runs (it may be in a name lookup or a connect) is not waited for:
    // it ends on its own, and the connection closes with the last holder of the shared part.
}

int CTURNStream::SetFromMessage(CKTMSG& msg)
{
    uint8_t id[kIdSize];
    CKTString name;
    msg.GetInt32();
    msg.GetInt32();
    if (!msg.GetBytes(id, kIdSize) || !msg.ReadString(name)) {
        LogDebug("TURN stream: short stream description dropped");
        return 0;
    }
    memcpy(m_id, id, kIdSize);
    memset(m_name, 0, sizeof m_name);
    if (name.ToNarrow8()) {
        strncpy(m_name, name.GetNarrow(), kNameSize - 1);
    }
    m_mode = 1;
    return 1;
}

int CTURNStream::IsSame(const CTURNStream& other) const
{
    return memcmp(m_id, other.m_id, kIdSize) == 0 && strcmp(m_name, other.m_name) == 0;
}

int CTURNStream::Connect(CSockPair* stop)
{
    Shared& sh = *m_shared;
    sh.SetIdentity(m_mode, m_id);
    return sh.Connect(stop);
}

int CTURNStream::Start(CTURNStreamReceiver* receiver)
{
    Shared& sh = *m_shared;
    sh.receiver = receiver;
    std::lock_guard<std::mutex> lock(sh.runLock);
    if (sh.stopping)
        return 0;
    sh.SetIdentity(m_mode, m_id);
    if (sh.threadRunning) {
        // The thread is past the point where it would see this Start: it runs once more.
        if (sh.RunEnding())
            sh.runAgain = true;
        return 1;
    }
    // A wake-up that ended the last thread is not for this one.
    sh.wake.Clear();
    if (!TakeThreadSlot()) {
        LogDebug("TURN stream: %d stream threads run already; not started", kMaxThreads);
        return 0;
    }
    sh.phase = Shared::Phase::Connecting;
    sh.threadRunning = true;
    if (!m_thread.StartShared(ThreadMain, m_shared, "TURN Stream")) {
        sh.threadRunning = false;  // the next Start tries again
        g_threads.fetch_sub(1);
        return 0;
    }
    return 1;
}

int CTURNStream::ThreadsRunning() { return g_threads.load(); }

void* CTURNStream::ThreadMain(void* arg)
{
    std::unique_ptr<std::shared_ptr<Shared>> holder(static_cast<std::shared_ptr<Shared>*>(arg));
    Shared& sh = **holder;
    for (;;) {
        RunThread(sh);
        sh.phase = Shared::Phase::Ending;
        std::lock_guard<std::mutex> lock(sh.runLock);
        if (!sh.runAgain || sh.stopping) {
            sh.threadRunning = false;
            break;
        }
        sh.runAgain = false;
        sh.wake.Clear();
        sh.phase = Shared::Phase::Connecting;
    }
    // The connection goes with the last holder, which may be this one.
    holder.reset();
    g_threads.fetch_sub(1);
    return nullptr;
}

void CTURNStream::RunThread(Shared& sh)
{
    if (sh.stopping || !sh.Connect(&sh.wake))
        return;
    sh.phase = Shared::Phase::Live;
    {
        std::lock_guard<std::recursive_mutex> lock(sh.sendLock);
        if (!sh.FlushEarly())
            return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(sh.callLock);
        if (!sh.receiver)
            return; // the connection stays open for its owner
    }
    CRelayBuffer buffer;
    if (!buffer.Reserve(kThreadBufferSize))
        return;
    while (!sh.stopping) {
        int s = sh.socket.load();
        if (s < 0)
            break;
        int ready = WaitReadableEither(s, sh.wake.m_read, 1000);
        if (ready < 0)
            continue;
        if (ready != s) {
            sh.EndRun();
            break;
        }
        long n = recv(s, buffer.Space(), size_t(buffer.Room()), 0);
        if (n <= 0) {
            sh.EndRun();
            break;
        }
        buffer.Added(int(n));
        RelayFront f;
        while ((f = buffer.Cut()).cut == RelayCut::Message) {
            std::lock_guard<std::recursive_mutex> lock(sh.callLock);
            CTURNStreamReceiver* receiver = sh.receiver;
            if (!receiver || sh.stopping)
                return;
            CKTMSG msg(buffer.Front(), size_t(f.whole));
            receiver->OnStreamMessage(msg);
            buffer.Drop(f.whole);
        }
        if (f.cut == RelayCut::Bad) {
            LogDebug("TURN stream: message length %d out of range, closing", f.claimed);
            sh.EndRun();
            break;
        }
    }
}

void CTURNStream::TakeReplyConnection()
{
    const unsigned now = m_shared->connections.load();
    if (now == m_replyConnection)
        return;
    if (m_reply.Count() > 0)
        LogDebug("TURN stream: %d bytes of an earlier connection dropped", m_reply.Count());
    m_reply.Clear();
    m_dropFront = false;
    m_replyConnection = now;
}

void CTURNStream::DropReplies()
{
    TakeReplyConnection();
    RelayFront f;
    int dropped = 0;
    while ((f = m_reply.Cut()).cut == RelayCut::Message) {
        dropped += f.whole;
        m_reply.Drop(f.whole);
    }
    // The front message may not be whole yet: it goes once it is.
    m_dropFront = m_reply.Count() > 0;
    if (dropped > 0 || m_dropFront)
        LogDebug("TURN stream: %d bytes left by an earlier reader dropped", dropped + m_reply.Count());
}

int CTURNStream::ReadReply(void* buffer, int size, int ms, CSockPair* stop)
{
    Shared& sh = *m_shared;
    CRelayBuffer& reply = m_reply;
    if (!reply.Reserve(kReplyBufferSize))
        return 0;
    TakeReplyConnection();
    for (;;) {
        RelayFront f;
        while ((f = reply.Cut()).cut != RelayCut::Message) {
            if (f.cut == RelayCut::Bad) {
                LogDebug("TURN stream: reply length %d out of range, closing", f.claimed);
                sh.Close();
                reply.Clear();
                m_dropFront = false;
                return 0;
            }
            int s = sh.socket.load();
            if (s < 0 || (stop && stop->IsSignalled()))
                return 0;
            int ready = WaitReadable3(s, sh.wake.m_read, stop ? stop->m_read : -1, unsigned(ms < 0 ? 0 : ms));
            if (ready < 0 || (stop && ready == stop->m_read))
                return 0;
            if (ready != s) {
                sh.Close();
                return 0;
            }
            long n = recv(s, reply.Space(), size_t(reply.Room()), 0);
            if (n <= 0) {
                sh.Close();
                return 0;
            }
            reply.Added(int(n));
        }
        if (m_dropFront) {
            m_dropFront = false;
            reply.Drop(f.whole);
            continue;
        }
        int result = 0;
        const uint8_t* data = nullptr;
        int32_t count = 0;
        switch (ReadRelayData(reply.Front(), f.whole, kDataMsgId, &data, &count)) {
        case RelayData::BadCount:
            LogDebug("TURN stream: data count %d beyond its message, dropped", count);
            break;
        case RelayData::Data:
            if (count > size || !buffer) {
                LogDebug("TURN stream: data of %d bytes for a %d-byte buffer, dropped", count, size);
            } else {
                if (count > 0)
                    memcpy(buffer, data, size_t(count));
                result = count;
            }
            break;
        case RelayData::NotData:
            break;
        }
        reply.Drop(f.whole);
        if (result > 0)
            return result;
    }
}

int CTURNStream::Send(const void* data, unsigned length)
{
    Shared& sh = *m_shared;
    if (!data && length > 0)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(sh.sendLock);
    if (sh.socket.load() < 0) {
        if (sh.early.size() + length > size_t(kEarlyBufferSize))
            return 0;
        const uint8_t* p = static_cast<const uint8_t*>(data);
        sh.early.insert(sh.early.end(), p, p + length);
        return 1;
    }
    if (!sh.FlushEarly())
        return 0;
    return length == 0 || sh.SendAll(data, length) ? 1 : 0;
}

void CTURNStream::Close()
{
    // A running thread may be waiting on the socket: it closes it itself once woken, so
    // that it never waits on a descriptor number that was reused.
    if (m_shared->threadRunning)
        m_shared->Wake();
    else
        m_shared->Close();
}

int CTURNStream::IsOpen() const { return m_shared->socket.load() >= 0 ? 1 : 0; }

int CTURNStream::IsConnected()
{
    int s = m_shared->socket.load();
    return s >= 0 && IsWritableNow(s);
}

void CTURNStream::Wake()
{
    m_shared->Wake();
}
