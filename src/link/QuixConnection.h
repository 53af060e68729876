// The one link between the viewer and a controller: opens it (direct TCP, by system name
// through the connect servers, or through the legacy discovery server) and then moves bytes.
#pragma once

#include "foundation/Budgets.h"
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/KTThread.h"

class CClock;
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
    // Bytes the send queue holds before a thread that may wait for room is held.
    static constexpr int kSendQueueBytes = int(budgets::kSendQueueBytes);
    // What a thread whose sends never wait (the window's) may queue beyond that.
    static constexpr int kSendQueueReserve = int(budgets::kSendQueueReserve);
    // A queue that stays full this long after the link last took bytes is a lost link.
    static constexpr unsigned kSendStallMs = 5000;
    // How often a sender held on a socket that shows no room tries it again: a TCP socket
    // shows room only once much of its buffer is free, and takes bytes long before.
    static constexpr unsigned kSendRetryMs = 100;

    // The clock the link's times read (the stall, the sender's retries); null: the millisecond
    // clock. Tests step a clock of their own; it must outlive the connection.
    void SetClock(CClock* clock) { m_clock.store(clock); }

    // Within its scope the thread's sends and closes never wait for the link (the window's
    // threads); every other thread's send waits for room in a full queue, as it waited for
    // the socket before.
    class CSendsNeverWait {
    public:
        CSendsNeverWait();
        ~CSendsNeverWait();
        CSendsNeverWait(const CSendsNeverWait&) = delete;
        CSendsNeverWait& operator=(const CSendsNeverWait&) = delete;
    };

    // 1 when the message was queued whole; the link's sender thread sends the queue in order.
    // It is started by the link's first message and ends with the link (lost, replaced or
    // closed). A send that finds no room loses the link: at once for a thread that never waits
    // or after a stop, else once the link took nothing for kSendStallMs.
    int Send(const void* data, int length, int mode);
    // A stop: from now on no send waits, and a link that cannot take what is queued without
    // waiting is shut down (the reliable-UDP client failed), so that nothing waits on it.
    void EndWaits();
    // Bytes queued and not yet taken by the link.
    size_t GetQueuedBytes();
    // >0 bytes, 0 when the link ended, -1 on a socket error.
    int Receive(void* buffer, int size);
    // What was queued goes out first (see FlushQueue); a reliable-UDP link's goodbye waits for
    // the peer to take what it has not acknowledged, but not after a stop or on a thread that
    // never waits.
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

    // The send queue.
    struct QueuedSend {
        std::vector<uint8_t> bytes;
        int mode;
        unsigned link; // m_link when queued
    };
    static void* SenderEntry(void* arg);
    void SenderLoop();
    uint32_t NowMs() const;
    // The link `link` is over for its sender: lost, replaced or being closed.
    bool LinkOverLocked(unsigned link) const;
    // One message out on the current transport; false when the link failed or was lost.
    bool Transmit(const QueuedSend& m);
    bool TransmitTcp(const QueuedSend& m);
    // Link `link` is lost: the queue dropped, the socket shut down and the client failed, none
    // of it under the send lock; the reader then sees the end. A link already replaced is
    // left alone, so a late failure of the last one never takes down the next.
    void LoseLink(const char* why, unsigned link);
    // Before a new transport is put in place: the link it replaces is over and nothing is
    // queued until BeginLink.
    void RetireLink();
    // A new transport carries the link: a fresh queue, waits allowed again.
    void BeginLink();
    // What the queue held goes out before the caller closes the link: as far as the link
    // takes it without waiting after a stop or on a thread that never waits, else as long as
    // the link takes bytes. No send is queued after it.
    void FlushQueue();
    void WakeSender();

    // Reliable-UDP transport hooks (implemented beside the remote set-up paths).
    int ClientIsUp();
    int ClientIsAlive();
    int ClientPeerGone();
    int ClientWaitReadable(int ms);
    int ClientSend(const void* data, int length, int mode);
    int ClientReceive(void* buffer, int size);
    // Clears the pointer, ends the client's link (waiting for its queue when asked) and deletes it.
    void ClientClose(int wait);
    // From now on the client's sends fail where they would wait for room.
    void ClientEndWaits();
    // The client's link fails: its waits end and the link reads as gone.
    void ClientFail();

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
    std::mutex m_sendLock; // the socket is replaced or closed by one thread at a time
    CServerPool* m_pPool;
    std::atomic<int> m_flags;
    int m_dots; // length of the growing "Creating Connection" progress line
    std::atomic<int> m_lastConnectError{0};

    std::mutex m_queueLock;
    std::condition_variable m_queueWork; // for the sender: a message, or a reason to stop
    std::condition_variable m_queueRoom; // for senders waiting: room, progress or the end
    std::condition_variable m_queueIdle; // for a flush: the sender took all it could
    std::deque<QueuedSend> m_queue;
    size_t m_queuedBytes = 0;    // of the messages queued
    size_t m_inHandBytes = 0;    // of the message the sender has in hand
    bool m_sending = false;      // the sender has a message in hand
    bool m_senderActive = false; // a sender thread runs and will look at the queue again
    bool m_endWaits = false;     // a stop came: nothing waits on the link any more
    bool m_closing = false;      // a close flushes the queue: no more sends
    std::atomic<bool> m_lost{false}; // this link was lost; until the next one comes up
    bool m_quit = false;         // the connection goes: the sender ends
    unsigned m_link = 0;         // counts the links carried, so no message goes to a later one
    uint32_t m_lastProgress = 0; // when the link last took bytes
    int m_wake = -1;             // eventfd: wakes the sender out of its wait for the socket
    std::atomic<CClock*> m_clock{nullptr};
    CKTThread m_sender;          // started with a link's first message
};
