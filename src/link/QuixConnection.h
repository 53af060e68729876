// The one link between the viewer and a controller: opens it (direct TCP, by system name
// through the connect servers, or through the legacy discovery server) and then moves bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>

class CRUDPClient;
class CServerPool;
struct ServerRecord;

// Receives the progress texts of a link set-up, on the thread that runs the set-up.
class CConnectionListener {
public:
    virtual ~CConnectionListener() {}
    virtual void OnStatus(const char* text) = 0;
};

// Result of every set-up step.
enum ConnectResult {
    kConnectOK = 0,
    kConnectNoServer = 1,         // "Can't resolve server address"
    kConnectNoServerResponse = 2, // "No Response from server"
    kConnectNoControllerResponse = 3,
    kConnectNotLocated = 4,
    kConnectInternalError = 5,    // cancelled, or no socket could be made
    kConnectTcpFailed = 6,        // the TCP connection or its primer failed
};

const char* ConnectResultText(int result);
const char* NetworkStateText(int state);

// The 21 bytes every direct TCP link starts with.
extern const char kTcpPrimer[];
enum { kTcpPrimerLength = 21 };

class CQuixConnection {
public:
    enum {
        kFlagSkipProbe = 1, // take network state 4 without probing
        kFlagCancel = 2,    // every step stops before acting
        kFlagSilent = 4,    // only the first progress text reaches the listener
    };

    CQuixConnection(int productId, const char* serverListPath);
    CQuixConnection(int productId, const ServerRecord& server);
    virtual ~CQuixConnection();

    CQuixConnection(const CQuixConnection&) = delete;
    CQuixConnection& operator=(const CQuixConnection&) = delete;

    // By system name through the connect servers (and the legacy server for product 0): 1 when up.
    int Connect(CConnectionListener* listener, const char* systemName);
    int ConnectViaServer(int networkState, const char* systemName, CConnectionListener* listener);
    // target: a 16-byte IPv4 socket address.
    int PunchHole(const sockaddr* target, int udpSocket, CConnectionListener* listener);
    int ConnectRelay(const sockaddr* server, int addressLength, int family, uint16_t port,
                     int32_t sessionId, CConnectionListener* listener);
    int ConnectViaDiscovery(CConnectionListener* listener, const char* systemName);

    // Direct TCP with the primer; timeoutMs 0 connects blocking. Returns a ConnectResult (0, 5 or 6).
    int ConnectDirect(const sockaddr_in& address, int timeoutMs);
    // Why the last ConnectDirect failed, as an errno value (ETIMEDOUT past its time, ECANCELED
    // when cancelled); 0 after a success.
    int GetLastConnectError() const { return m_lastConnectError.load(); }
    // Drops the current link and takes the socket: 0, or 3 when the socket is -1.
    int AdoptSocket(int socket);

    int IsConnected();
    int IsAlive();
    // 1 once the far end has gone (closed, reset, or the link was closed here), even while
    // what it sent before is still unread; reads nothing. For a thread that cannot read now.
    int PeerGone();
    // 1 when data can be read, or at once when there is no transport at all.
    int WaitReadable(int ms);
    // 1 when every byte was accepted; a short TCP send closes the link.
    int Send(const void* data, int length, int mode);
    // >0 bytes, 0 when the link ended, -1 on a socket error.
    int Receive(void* buffer, int size);
    void Close();

    int GetFlags() const { return m_flags.load(); }
    void SetFlags(int flags) { m_flags.store(flags); }
    void Cancel() { m_flags.fetch_or(kFlagCancel); }
    int IsCancelled() const { return (m_flags.load() & kFlagCancel) != 0; }
    int GetProductId() const { return m_productId; }
    CServerPool* GetServerPool() { return m_pPool; }
    int GetSocket() const { return m_socket.load(); }

protected:
    // A progress text; with the silent bit set only texts marked 'always' go out.
    void Status(CConnectionListener* listener, int always, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));
    // Closes the TCP socket; the caller holds the send lock.
    void CloseSocketLocked();

    // Reliable-UDP transport hooks (implemented beside the remote set-up paths).
    int ClientIsUp();
    int ClientIsAlive();
    int ClientPeerGone();
    int ClientWaitReadable(int ms);
    int ClientSend(const void* data, int length, int mode);
    int ClientReceive(void* buffer, int size);
    // Clears the pointer, ends the client's link (waiting for its queue when asked) and deletes it.
    void ClientClose(int wait);

    // A reader's use of the TCP socket (wait or receive). While any reader holds it, a close
    // from another thread only shuts the socket down and the last reader out closes it, so no
    // read ever meets a closed descriptor or one the system has handed out again.
    class CSocketUse;
    int m_productId;
    // Set once a reliable-UDP client carries the link, cleared when it goes; changed under the
    // clients' lock but read by every caller without it, so only as a hint: the hooks take
    // their reference to the client under that lock.
    std::atomic<CRUDPClient*> m_pClient;
    std::atomic<int> m_socket;
    std::mutex m_useLock;
    int m_users = 0;
    std::vector<int> m_closeDeferred;
    std::mutex m_sendLock; // no two TCP sends overlap; Close never races a send
    CServerPool* m_pPool;
    std::atomic<int> m_flags;
    int m_dots; // length of the growing "Creating Connection" progress line
    std::atomic<int> m_lastConnectError{0};
};
