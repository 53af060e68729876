#include "link/QuixConnection.h"

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "link/ServerPool.h"
#include "foundation/Sockets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

const char kTcpPrimer[] = "CONNECTSERVERHOST\r\n\r\n";
static_assert(sizeof(kTcpPrimer) == kTcpPrimerLength + 1, "primer length");

namespace {

// Set while this thread's sends never wait for the link.
thread_local int t_neverWait = 0;

}  // namespace

CQuixConnection::CSendsNeverWait::CSendsNeverWait() { ++t_neverWait; }
CQuixConnection::CSendsNeverWait::~CSendsNeverWait() { --t_neverWait; }

const char* ConnectResultText(int result)
{
    switch (result) {
    case 1: return "Can't resolve server address";
    case 2: return "No Response from server";
    case 3: return "No Response from Controller";
    case 4: return "Could not locate Controller";
    case 5: return "Internal network error";
    case 6: return "Can't connect to Controller";
    default: return "OK";
    }
}

const char* NetworkStateText(int state)
{
    static const char* const kTexts[] = {
        "Initialize", "Can't Resolve URL", "UDP RX, OK Network Unknown", "UDP RX FAILED",
        "Asymm NAT Detected", "Symm NAT Detected", "Server Error", "Server Error, UDP RX OK",
        "Port Forwarded",
    };
    if (state < 0 || state > 8)
        return "-";
    return kTexts[state];
}

CQuixConnection::CQuixConnection(int productId, const char* serverListPath)
    : m_productId(productId), m_pClient(nullptr), m_socket(-1), m_pPool(nullptr), m_flags(0), m_dots(0)
{
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_pPool = new CServerPool(serverListPath ? serverListPath : "", productId);
    if (!m_pPool->Load() || m_pPool->GetCount() < 1)
        m_pPool->SetDefault();
    m_pPool->ComputeChecksum();
    m_pPool->Print();
}

CQuixConnection::CQuixConnection(int productId, const ServerRecord& server)
    : m_productId(productId), m_pClient(nullptr), m_socket(-1), m_pPool(nullptr), m_flags(kFlagSkipProbe),
      m_dots(0)
{
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_pPool = new CServerPool(server, productId);
}

CQuixConnection::~CQuixConnection()
{
    {
        // What was sent goes out as far as the link takes it now, as a send's bytes in the
        // socket did.
        CSendsNeverWait now;
        FlushQueue();
    }
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        m_quit = true;
        m_queue.clear();
        m_queuedBytes = 0;
    }
    m_queueWork.notify_all();
    m_queueRoom.notify_all();
    m_queueIdle.notify_all();
    WakeSender();
    // The client's close and the socket's shutdown end a send the sender has in hand.
    if (m_pClient)
        ClientClose(0);
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        CloseSocketLocked();
    }
    while (!m_sender.WaitForExit(1000))
        LogMessage("link: still waiting for the sender thread");
    for (int s : m_closeDeferred)
        CloseSocket(s);
    if (m_wake >= 0)
        close(m_wake);
    delete m_pPool;
}

uint32_t CQuixConnection::NowMs() const
{
    CClock* clock = m_clock.load();
    return clock ? clock->NowMs() : GetTickMs();
}

void CQuixConnection::WakeSender()
{
    if (m_wake < 0)
        return;
    uint64_t one = 1;
    if (write(m_wake, &one, sizeof(one)) < 0) {
        // Already signalled past the counter's end: it wakes anyway.
    }
}

void CQuixConnection::Status(CConnectionListener* listener, int always, const char* fmt, ...)
{
    if (!listener)
        return;
    if (!always && (m_flags.load() & kFlagSilent))
        return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    listener->OnStatus(text);
}

class CQuixConnection::CSocketUse {
public:
    explicit CSocketUse(CQuixConnection* c) : m_c(c)
    {
        std::lock_guard<std::mutex> lock(c->m_useLock);
        ++c->m_users;
        m_socket = c->m_socket.load();
    }
    ~CSocketUse()
    {
        std::lock_guard<std::mutex> lock(m_c->m_useLock);
        if (--m_c->m_users > 0)
            return;
        for (int s : m_c->m_closeDeferred)
            CloseSocket(s);
        m_c->m_closeDeferred.clear();
    }
    int Socket() const { return m_socket; }

private:
    CQuixConnection* m_c;
    int m_socket;
};

void CQuixConnection::CloseSocketLocked()
{
    int s = m_socket.exchange(-1);
    if (s < 0)
        return;
    std::lock_guard<std::mutex> lock(m_useLock);
    if (m_users > 0) {
        // Wakes the reader; its leaving closes the descriptor.
        shutdown(s, SHUT_RDWR);
        m_closeDeferred.push_back(s);
        return;
    }
    CloseSocket(s);
}

int CQuixConnection::ConnectDirect(const sockaddr_in& address, int timeoutMs)
{
    m_lastConnectError.store(0);
    if (IsCancelled()) {
        m_lastConnectError.store(ECANCELED);
        return kConnectInternalError;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        m_lastConnectError.store(errno);
        LogMessage("Error Can't do connect (%s)", strerror(errno));
        return kConnectTcpFailed;
    }
    auto fail = [this, s](int error) {
        m_lastConnectError.store(error);
        LogMessage("Error Can't do connect (%s)", strerror(error));
        CloseSocket(s);
        return kConnectTcpFailed;
    };
    sockaddr_in addr = address;
    addr.sin_family = AF_INET;
    if (timeoutMs != 0) {
        SetNonBlocking(s);
        int rc = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        if (rc != 0 && errno != EINPROGRESS)
            return fail(errno);
        if (rc != 0 && !WaitWritable(s, static_cast<unsigned>(timeoutMs)))
            return fail(ETIMEDOUT);
        // A connect that failed meanwhile shows as writable; its error says why.
        int error = 0;
        socklen_t length = sizeof(error);
        if (rc != 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
            return fail(error);
        SetBlocking(s);
    } else if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        return fail(errno);
    }
    ssize_t sent = send(s, kTcpPrimer, kTcpPrimerLength, MSG_NOSIGNAL);
    if (sent != kTcpPrimerLength) {
        m_lastConnectError.store(sent < 0 ? errno : EPIPE);
        LogMessage("Error Can't send primer string");
        CloseSocket(s);
        return kConnectTcpFailed;
    }
    RetireLink();
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        CloseSocketLocked(); // callers close first; never leak an earlier socket
        m_socket.store(s);
    }
    BeginLink();
    return kConnectOK;
}

int CQuixConnection::AdoptSocket(int socket)
{
    if (m_pClient)
        ClientClose(0);
    RetireLink();
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        CloseSocketLocked();
        m_socket.store(socket < 0 ? -1 : socket);
    }
    BeginLink();
    return socket < 0 ? 3 : 0;
}

int CQuixConnection::IsConnected()
{
    if (m_pClient)
        return ClientIsUp();
    return m_socket.load() >= 0;
}

int CQuixConnection::IsAlive()
{
    if (m_pClient)
        return ClientIsAlive();
    CSocketUse use(this);
    int s = use.Socket();
    return s >= 0 && WaitWritable(s, 0);
}

int CQuixConnection::PeerGone()
{
    if (m_pClient)
        return ClientPeerGone();
    CSocketUse use(this);
    int s = use.Socket();
    if (s < 0)
        return 1;
    // The peer's FIN or RST shows here before the bytes queued ahead of it are read.
    pollfd p{s, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) ? 1 : 0;
}

int CQuixConnection::WaitReadable(int ms)
{
    if (m_pClient)
        return ClientWaitReadable(ms);
    CSocketUse use(this);
    int s = use.Socket();
    if (s < 0)
        return 1; // the following receive reports the missing link
    return ::WaitReadable(s, ms < 0 ? 0u : static_cast<unsigned>(ms));
}

int CQuixConnection::Send(const void* data, int length, int mode)
{
    if (!data || length < 0)
        return 0;
    if (!IsConnected())
        return 0;
    if (length == 0)
        return 1;
    const size_t n = size_t(length);
    std::unique_lock<std::mutex> q(m_queueLock);
    if (m_lost.load() || m_quit || m_closing)
        return 0;
    const unsigned link = m_link;
    const uint32_t waitStart = NowMs();
    bool traced = false;
    for (;;) {
        if (m_lost.load() || m_quit || m_closing || m_link != link)
            return 0;
        const size_t held = m_queuedBytes + m_inHandBytes;
        if (held == 0 || held + n <= size_t(kSendQueueBytes))
            break;
        if (t_neverWait || m_endWaits) {
            if (held + n <= size_t(kSendQueueBytes + kSendQueueReserve))
                break;
            q.unlock();
            LoseLink("the send queue is full", link);
            return 0;
        }
        // Waiting: the link is lost once it took nothing for kSendStallMs of this wait.
        const uint32_t now = NowMs();
        const uint32_t stalled = std::min(now - waitStart, now - m_lastProgress);
        if (stalled >= kSendStallMs) {
            q.unlock();
            LoseLink("the send queue stayed full", link);
            return 0;
        }
        if (!traced) {
            LogDebug("link: the send queue is full (%zu bytes), waiting for room", held);
            traced = true;
        }
        // The clock is read again at least every retry period, so that a stepped one is followed.
        m_queueRoom.wait_for(q, std::chrono::milliseconds(std::min(kSendStallMs - stalled, kSendRetryMs)));
    }
    if (!m_senderActive) {
        // An ending sender may still be on its way out: a new one takes over.
        m_senderActive = true;
        if (!m_sender.Start(SenderEntry, this, CKTThread::kStackSize, "Link Sender")) {
            m_senderActive = false;
            q.unlock();
            LoseLink("no sender thread", link);
            return 0;
        }
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_queue.push_back(QueuedSend{std::vector<uint8_t>(p, p + n), mode, link});
    m_queuedBytes += n;
    q.unlock();
    m_queueWork.notify_one();
    return 1;
}

size_t CQuixConnection::GetQueuedBytes()
{
    std::lock_guard<std::mutex> q(m_queueLock);
    return m_queuedBytes + m_inHandBytes;
}

void* CQuixConnection::SenderEntry(void* arg)
{
    static_cast<CQuixConnection*>(arg)->SenderLoop();
    return nullptr;
}

bool CQuixConnection::LinkOverLocked(unsigned link) const { return m_lost.load() || m_closing || link != m_link; }

void CQuixConnection::SenderLoop()
{
    std::unique_lock<std::mutex> q(m_queueLock);
    // The sender stays while its link is up, so a quiet link does not make a thread for each
    // message; it ends once the link is over and nothing is left to send.
    unsigned link = m_link;
    for (;;) {
        m_queueWork.wait(q, [&] { return m_quit || !m_queue.empty() || LinkOverLocked(link); });
        if (m_quit || m_queue.empty()) {
            m_senderActive = false;
            return;
        }
        QueuedSend m = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= m.bytes.size();
        if (m.link != m_link) {
            m_queueRoom.notify_all();
            continue;
        }
        link = m.link;
        m_sending = true;
        m_inHandBytes = m.bytes.size();
        q.unlock();
        const bool ok = Transmit(m);
        if (!ok)
            LoseLink(nullptr, m.link);
        const uint32_t now = NowMs();
        q.lock();
        m_sending = false;
        m_inHandBytes = 0;
        m_lastProgress = now;
        m_queueRoom.notify_all();
        if (m_queue.empty())
            m_queueIdle.notify_all();
    }
}

bool CQuixConnection::Transmit(const QueuedSend& m)
{
    if (m_pClient)
        return ClientSend(m.bytes.data(), int(m.bytes.size()), m.mode) != 0;
    return TransmitTcp(m);
}

bool CQuixConnection::TransmitTcp(const QueuedSend& m)
{
    CSocketUse use(this);
    const int s = use.Socket();
    if (s < 0)
        return true; // closed meanwhile: nothing goes out, as nothing would have
    {
        // A socket put in place since the message was taken carries a later link.
        std::lock_guard<std::mutex> q(m_queueLock);
        if (m.link != m_link)
            return true;
    }
    const uint8_t* p = m.bytes.data();
    size_t left = m.bytes.size();
    while (left > 0) {
        // Read before the try: a step of the clock while a try finds no room counts toward the
        // retry, or the room made just before the step waits for the next one.
        const uint32_t tried = NowMs();
        const ssize_t sent = send(s, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            p += sent;
            left -= size_t(sent);
            if (left > 0) {
                const uint32_t now = NowMs();
                std::lock_guard<std::mutex> q(m_queueLock);
                m_lastProgress = now;
                m_queueRoom.notify_all();
            }
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            {
                std::lock_guard<std::mutex> q(m_queueLock);
                if (m_quit)
                    return false;
                if (m.link != m_link)
                    return true; // the link was replaced: nothing more of it goes out
                if (m_endWaits) {
                    LogMessage("link: the stop found the link taking nothing, shut down");
                    return false;
                }
            }
            // Until the socket shows room, a wake comes, or kSendRetryMs of the link's clock
            // have passed since the try: what the socket takes before it shows room is
            // progress too.
            for (;;) {
                pollfd f[2] = {{s, POLLOUT, 0}, {m_wake, POLLIN, 0}};
                const int ready = poll(f, m_wake >= 0 ? 2 : 1, int(kSendRetryMs));
                if (ready > 0 && (f[1].revents & POLLIN)) {
                    uint64_t count;
                    if (read(m_wake, &count, sizeof(count)) < 0) {
                        // Read by another wait already.
                    }
                    break;
                }
                if (ready > 0 || (ready < 0 && errno != EINTR) || NowMs() - tried >= kSendRetryMs)
                    break;
            }
            continue;
        }
        LogMessage("ERROR Sending TCP: Tried to send %d result = %d, closing", int(m.bytes.size()), int(sent));
        return false;
    }
    return true;
}

void CQuixConnection::LoseLink(const char* why, unsigned link)
{
    {
        // Under the queue lock, so no new transport comes in between the look at the link's
        // number and the shutdown (RetireLink takes the lock before one is put in place).
        std::lock_guard<std::mutex> q(m_queueLock);
        if (link != m_link)
            return;
        if (why && !m_lost.load())
            LogMessage("link: %s, the link is lost", why);
        m_lost.store(true);
        m_queue.clear();
        m_queuedBytes = 0;
        {
            // Not under the send lock: the socket stays open while the use lock is held, and
            // the shutdown wakes every wait on it.
            std::lock_guard<std::mutex> use(m_useLock);
            const int s = m_socket.load();
            if (s >= 0)
                shutdown(s, SHUT_RDWR);
        }
        if (m_pClient)
            ClientFail();
    }
    m_queueWork.notify_all();
    m_queueRoom.notify_all();
    m_queueIdle.notify_all();
    WakeSender();
}

void CQuixConnection::RetireLink()
{
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        ++m_link;
        m_queue.clear();
        m_queuedBytes = 0;
        m_lost.store(true);
    }
    m_queueWork.notify_all();
    m_queueRoom.notify_all();
    m_queueIdle.notify_all();
    WakeSender();
}

void CQuixConnection::BeginLink()
{
    const uint32_t now = NowMs();
    std::lock_guard<std::mutex> q(m_queueLock);
    ++m_link;
    m_queue.clear();
    m_queuedBytes = 0;
    m_endWaits = false;
    m_closing = false;
    m_lost.store(false);
    m_lastProgress = now;
}

void CQuixConnection::EndWaits()
{
    {
        std::lock_guard<std::mutex> q(m_queueLock);
        m_endWaits = true;
    }
    m_queueRoom.notify_all();
    WakeSender();
    if (m_pClient)
        ClientEndWaits();
}

void CQuixConnection::FlushQueue()
{
    if (t_neverWait)
        EndWaits();
    std::unique_lock<std::mutex> q(m_queueLock);
    m_closing = true;
    m_queueWork.notify_all();
    m_queueRoom.notify_all();
    // Without waits the sender either sends what is left or loses the link; with them the
    // link is lost once it took nothing for kSendStallMs.
    const uint32_t waitStart = NowMs();
    const unsigned link = m_link;
    while (!m_quit && !m_lost.load() && (!m_queue.empty() || m_sending)) {
        const uint32_t now = NowMs();
        const uint32_t stalled = std::min(now - waitStart, now - m_lastProgress);
        if (!m_endWaits && stalled >= kSendStallMs) {
            q.unlock();
            LoseLink("the link took nothing of the queue before its close", link);
            return;
        }
        // Without waits: a second's look again only in case a wake-up went astray.
        const unsigned slice = m_endWaits ? 1000 : std::min(kSendStallMs - stalled, kSendRetryMs);
        m_queueIdle.wait_for(q, std::chrono::milliseconds(slice));
    }
}

int CQuixConnection::Receive(void* buffer, int size)
{
    if (m_pClient)
        return ClientReceive(buffer, size);
    CSocketUse use(this);
    int s = use.Socket();
    if (s < 0 || !buffer || size <= 0)
        return s < 0 ? 0 : -1;
    ssize_t got = recv(s, buffer, static_cast<size_t>(size), 0);
    if (got == 0) {
        LogMessage("Graceful TCP shutdown, closing connection");
        std::lock_guard<std::mutex> lock(m_sendLock);
        if (m_socket.load() == s)
            CloseSocketLocked();
        return 0;
    }
    if (got < 0)
        return -1;
    return static_cast<int>(got);
}

void CQuixConnection::Close()
{
    // What was sent before the close goes out first, as far as the link takes it now.
    FlushQueue();
    if (m_pClient) {
        bool drain;
        {
            std::lock_guard<std::mutex> q(m_queueLock);
            drain = !t_neverWait && !m_endWaits;
        }
        ClientClose(drain ? 1 : 0);
    }
    std::lock_guard<std::mutex> lock(m_sendLock);
    CloseSocketLocked();
}
