// The comm server: owns the one link to the controller, cuts the byte stream into messages
// and routes them to the registered message sinks; logs in and reopens links.
#pragma once

#include "foundation/Budgets.h"
#include "foundation/Credentials.h"
#include "foundation/KTString.h"
#include "link/LinkTypes.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <netinet/in.h>

class CClock;
class CKTMSG;
class CQuixConnection;
class CConnectionListener;
class CSysLocator;

// A receiver of routed messages and of link up/down notices.
class CSocketSink {
public:
    CSocketSink();                // a fresh id from the server when it exists, else 0
    explicit CSocketSink(int id);
    virtual ~CSocketSink();

    // The message belongs to the dispatcher and is valid only during the call.
    virtual void OnMessage(const CKTMSG* msg);
    // 1 when the link comes up, 0 when it is lost.
    virtual void OnConnectionState(int state);

    int GetSinkId() const { return m_sinkId; }
    void SetSinkId(int id) { m_sinkId = static_cast<int16_t>(id); }
    int RenewSinkId();
    void SwapSinkId(CSocketSink* other);

protected:
    int16_t m_sinkId;
};

// The session's main window as the comm server sees it: its sink gets every message first
// (whatever its sink id) except 8121 and broadcasts; null while no main window exists.
void SetMainWindowSink(CSocketSink* sink);
CSocketSink* GetMainWindowSink();

class CKTServer : public CSocketSink {
public:
    enum {
        kMaxSinks = 64,
        kMaxPending = budgets::kPendingMessages,
        kMaxMessage = budgets::kMessageBytes, // header included
        kHeaderSize = 8,
        kBroadcastSinkId = 0x7fff,
        kLoopbackPort = 2198,
    };

    explicit CKTServer(const char* tempDir);
    ~CKTServer() override;

    CKTServer(const CKTServer&) = delete;
    CKTServer& operator=(const CKTServer&) = delete;

    int AddSink(CSocketSink* sink);
    int RemoveSink(CSocketSink* sink);
    int NewSinkId();

    int Send(CKTMSG* msg);
    PumpResult Pump(int waitMs);
    int WaitFor(int sinkId, int waitMs);
    CKTMSG* WaitForMessage(int sinkId, int timeoutMs);

    int IsConnected();
    // For the thread that reads the link, in the middle of a dispatch: 1 once the link that
    // was reported up has gone (CQuixConnection::PeerGone), before the loss is read. 0 for a
    // thread that would have to wait for the receive lock.
    int PeerGone();
    CQuixConnection* GetConnection() { return m_pConnection; }

    // The client type and whether lost links reopen through the loopback link.
    void SetClientType(ClientType type, bool loopback = false);
    // The controller the self-reconnecting types look for on the LAN (empty: the first one).
    void SetSystemName(const CKTString& name);
    // The login's password: this server keeps one owned copy until it is replaced, cleared
    // or the server goes.
    void SetCredentials(const CCredentials& credentials);
    void ClearCredentials();
    void SetClientIdentity(const CKTString& uuid, const CKTString& machineName, const CKTString& uuid2,
                           const CKTString& osVersion);
    ClientType GetClientType() const { return m_clientType; }
    const CKTString& GetSystemName() const { return m_systemName; }
    int CompareVersion(int major, int minor);
    uint32_t GetServerVersion() const { return m_serverVersion.load(); }

    void NotifyConnectionState(int state);
    void Broadcast(CKTMSG* msg);

    LoginResult Login(CConnectionListener* listener);
    // What the last login over a link just opened gave (Accepted before any).
    LoginResult GetLastLoginResult() const { return m_lastLogin.load(); }
    LinkResult Connect(const sockaddr_in& address, CConnectionListener* listener, int timeoutMs);
    LinkResult ConnectRemote(const CKTString& systemName, CConnectionListener* listener);
    LinkResult AdoptConnection(CQuixConnection* connection, CConnectionListener* listener);
    LinkResult Reconnect(int timeoutMs);
    LinkResult ConnectLoopback(int port);
    LinkResult AdoptSocket(int socket);
    void AutoReconnect();

    // The receive lock guards the buffer, the pending list and the sink table.
    void LockReceive() { m_recvLock.lock(); }
    void UnlockReceive() { m_recvLock.unlock(); }

    // Time-outs of the login's two queries (5000 and 10000 ms).
    void SetLoginTimeouts(int challengeMs, int loginMs);
    // Silence limits of the pump (10000 ms since the last message, 5000 since the last bytes).
    void SetIdleLimits(uint32_t messageMs, uint32_t bytesMs);
    // The clock the link supervision reads; null follows the process's current clock.
    void SetClock(CClock* clock);
    int GetSinkCount();
    int GetPendingCount();

protected:
    void Dispatch(CKTMSG* msg);
    ReceiveResult ReceiveSome(bool recordBytes);
    void EmptyReceiveBuffer();
    bool HasCompleteMessage() const;
    // The next whole message's bytes (the cut moves past them).
    CutResult CutMessage(const uint8_t** raw);
    void DispatchInPlace(CKTMSG* msg);
    void KeepPending(const CKTMSG& msg);
    // The first pending message for the sink id, taken off the list; null when none.
    CKTMSG* TakePending(int sinkId);
    void CompactBuffer();
    void StampLinkTimes();
    uint32_t Now() const;
    bool IsRegistered(CSocketSink* sink) const;
    template <typename Call>
    void WalkSinks(Call call);
    LinkResult LoginOrClose(CConnectionListener* listener);
    void ReadVersion(CKTMSG* msg);
    void Dispatch8121(CKTMSG* msg);

    CQuixConnection* m_pConnection;
    std::recursive_mutex m_recvLock;

    CSocketSink* m_sinks[kMaxSinks];
    int m_sinkCount;
    uint16_t m_nextSinkId;

    std::deque<CKTMSG*> m_pending;

    uint8_t* m_buffer;
    int m_pinned; // bytes in front that belong to messages being dispatched
    int m_start;  // first byte not yet cut
    int m_fill;   // end of the received bytes

    int m_linkUp;
    std::atomic<LoginResult> m_lastLogin{LoginResult::Accepted};
    ClientType m_clientType;
    bool m_loopback;
    CKTString m_systemName;
    CCredentials m_credentials;
    CKTString m_uuid, m_machineName, m_uuid2, m_osVersion;

    uint32_t m_lastMessageTime;
    uint32_t m_lastBytesTime;
    uint32_t m_idleMessageMs;
    uint32_t m_idleBytesMs;
    CClock* m_clock;

    CSysLocator* m_pLocator;
    sockaddr_in m_savedAddress;
    std::atomic<uint32_t> m_serverVersion;

    int m_challengeTimeoutMs;
    int m_loginTimeoutMs;
};

// The one comm server of the process, null before it is created and after it is deleted.
CKTServer* GetKTServer();
// "servers.txt" in the temporary directory given to the comm server (at most 511 bytes).
const char* GetServerListPath();
// The login value the shell sets before it creates the comm server (22).
void SetLoginValue(int value);
int GetLoginValue();

// The client code the login sends for a client type, -1 for a type without one.
int ClientCodeForType(ClientType type);
