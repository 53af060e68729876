#include "link/QuixConnection.h"

#include "foundation/Debug.h"
#include "link/ServerPool.h"
#include "foundation/Sockets.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

const char kTcpPrimer[] = "CONNECTSERVERHOST\r\n\r\n";
static_assert(sizeof(kTcpPrimer) == kTcpPrimerLength + 1, "primer length");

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
    m_pPool = new CServerPool(server, productId);
}

CQuixConnection::~CQuixConnection()
{
    if (m_pClient)
        ClientClose(0);
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        CloseSocketLocked();
    }
    for (int s : m_closeDeferred)
        CloseSocket(s);
    delete m_pPool;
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
    std::lock_guard<std::mutex> lock(m_sendLock);
    CloseSocketLocked(); // callers close first; never leak an earlier socket
    m_socket.store(s);
    return kConnectOK;
}

int CQuixConnection::AdoptSocket(int socket)
{
    if (m_pClient)
        ClientClose(0);
    std::lock_guard<std::mutex> lock(m_sendLock);
    CloseSocketLocked();
    m_socket.store(socket < 0 ? -1 : socket);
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
    if (m_pClient)
        return ClientSend(data, length, mode);
    if (!data || length < 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_sendLock);
    int s = m_socket.load();
    if (s < 0)
        return 0;
    if (length == 0)
        return 1;
    ssize_t sent = send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent != length) {
        LogMessage("ERROR Sending TCP: Tried to send %d result = %d, closing", length, static_cast<int>(sent));
        CloseSocketLocked();
        return 0;
    }
    return 1;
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
    if (m_pClient)
        ClientClose(1);
    std::lock_guard<std::mutex> lock(m_sendLock);
    CloseSocketLocked();
}
