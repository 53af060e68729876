/*
 * Bytes from the controller link collect in one buffer, are cut into whole messages at the front
 * and are handed to the sink whose id each message carries. Pump does this for the regular loop;
 * WaitFor and WaitForMessage read the same buffer for one sink id and park other sinks' messages
 * in m_pending, which Pump delivers ahead of newly cut ones. One recursive lock covers buffer,
 * pending list and sink table, so a handler can call back in on the same thread. The offsets
 * m_pinned, m_start and m_fill separate bytes still in use by handlers, bytes not yet cut and free
 * room.
 */
#include "link/KTServer.h"

#include "foundation/ByteOrder.h"
#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "link/KTMSG.h"
#include "link/LinkMessageIds.h"
#include "link/QuixConnection.h"
#include "link/SysLocator.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::atomic<CKTServer*> g_pServer{nullptr};
std::atomic<CSocketSink*> g_pMainSink{nullptr};
std::atomic<int> g_loginValue{22};
std::atomic<int> g_broadcastDepth{0};
// GetServerListPath returns this storage itself, so creating another server changes what earlier
// callers' pointers show.
char g_serverListPath[512];

} // namespace

CKTServer* GetKTServer() { return g_pServer.load(); }
const char* GetServerListPath() { return g_serverListPath; }
void SetLoginValue(int value) { g_loginValue.store(value); }
int GetLoginValue() { return g_loginValue.load(); }
void SetMainWindowSink(CSocketSink* sink) { g_pMainSink.store(sink); }
CSocketSink* GetMainWindowSink() { return g_pMainSink.load(); }

// The table is indexed by the enum's value, so its order must follow ClientType: value 3 gives 9,
// and a value below 0 or past the count gives -1.
int ClientCodeForType(ClientType type)
{
    static const int kCodes[kClientTypeCount] = {0, 3, 4, 9, 0, 0, 13, 5, 18, 19, 0};
    int t = static_cast<int>(type);
    if (t < 0 || t >= kClientTypeCount)
        return -1;
    return kCodes[t];
}

// ---- CSocketSink

CSocketSink::CSocketSink() : m_sinkId(0)
{
    if (CKTServer* server = GetKTServer())
        m_sinkId = static_cast<int16_t>(server->NewSinkId());
}

CSocketSink::CSocketSink(int id) : m_sinkId(static_cast<int16_t>(id)) {}

CSocketSink::~CSocketSink() {}

void CSocketSink::OnMessage(const CKTMSG*) {}
void CSocketSink::OnConnectionState(int) {}

// Messages addressed to the old id no longer reach this sink afterwards. Without a server the old
// id stays.
int CSocketSink::RenewSinkId()
{
    if (CKTServer* server = GetKTServer())
        m_sinkId = static_cast<int16_t>(server->NewSinkId());
    return m_sinkId;
}

// The sink table holds pointers, not ids, so both registrations stay as they are and routing
// follows the exchanged ids at once.
void CSocketSink::SwapSinkId(CSocketSink* other)
{
    if (!other)
        return;
    int16_t id = m_sinkId;
    m_sinkId = other->m_sinkId;
    other->m_sinkId = id;
}

// ---- CKTServer

CKTServer::CKTServer(const char* tempDir)
    : CSocketSink(0), m_pConnection(nullptr), m_sinkCount(0), m_nextSinkId(0), m_buffer(nullptr),
      m_pinned(0), m_start(0), m_fill(0), m_linkUp(0), m_clientType(ClientType::Viewer), m_loopback(false),
      m_lastMessageTime(0), m_lastBytesTime(0), m_idleMessageMs(10000), m_idleBytesMs(5000),
      m_clock(nullptr), m_pLocator(nullptr), m_serverVersion(0), m_challengeTimeoutMs(5000),
      m_loginTimeoutMs(10000)
{
    memset(m_sinks, 0, sizeof(m_sinks));
    memset(&m_savedAddress, 0, sizeof(m_savedAddress));
    char path[512];
    // No separator is added, so tempDir has to end with one: "/tmp/" gives "/tmp/servers.txt".
    // snprintf returns the length it needed, so 511 still fits with its terminator and 512 does
    // not.
    int n = snprintf(path, sizeof(path), "%sservers.txt", tempDir ? tempDir : "");
    if (n < 0 || n >= static_cast<int>(sizeof(path))) {
        // Cut it would name another file: run without a server list instead.
        LogMessage("CKTServer: temporary directory too long for the server list");
        path[0] = 0;
    }
    memset(g_serverListPath, 0, sizeof(g_serverListPath));
    memcpy(g_serverListPath, path, strlen(path));

    m_buffer = new uint8_t[kMaxMessage];
    m_pConnection = new CQuixConnection(0, g_serverListPath);
    // Starts both silence counts now; left at 0, the first quiet Pump could take the link for long
    // dead.
    StampLinkTimes();

    // The newest server is the process's one (the shell replaces it after a wake).
    g_pServer.store(this);
    // The server's own entry has sink id 0, which keeps NewSinkId from giving 0 to another sink
    // while it is registered.
    AddSink(this);
}

CKTServer::~CKTServer()
{
    delete m_pConnection;
    m_pConnection = nullptr;
    RemoveSink(this);
    for (CKTMSG* m : m_pending)
        delete m;
    m_pending.clear();
    delete[] m_buffer;
    delete m_pLocator;
    CKTServer* expected = this;
    // Clears the global only if it still names this server, since a newer one may already have
    // taken its place.
    g_pServer.compare_exchange_strong(expected, nullptr);
}

uint32_t CKTServer::Now() const { return (m_clock ? *m_clock : CurrentClock()).NowMs(); }

// Times from two clocks cannot be compared, so both stamps are taken again from the new one before
// the pump subtracts them.
void CKTServer::SetClock(CClock* clock)
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    m_clock = clock;
    StampLinkTimes();
}

void CKTServer::SetIdleLimits(uint32_t messageMs, uint32_t bytesMs)
{
    m_idleMessageMs = messageMs;
    m_idleBytesMs = bytesMs;
}

void CKTServer::SetLoginTimeouts(int challengeMs, int loginMs)
{
    m_challengeTimeoutMs = challengeMs;
    m_loginTimeoutMs = loginMs;
}

void CKTServer::StampLinkTimes()
{
    m_lastMessageTime = m_lastBytesTime = Now();
}

int CKTServer::GetSinkCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    return m_sinkCount;
}

int CKTServer::GetPendingCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    return static_cast<int>(m_pending.size());
}

// Compares pointers, as several sinks may share an id. The caller holds the receive lock.
bool CKTServer::IsRegistered(CSocketSink* sink) const
{
    for (int i = 0; i < m_sinkCount; i++)
        if (m_sinks[i] == sink)
            return true;
    return false;
}

// Returns 1 only for a newly added sink; null, a repeated sink and a full table give 0.
int CKTServer::AddSink(CSocketSink* sink)
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    if (!sink || IsRegistered(sink))
        return 0;
    if (m_sinkCount >= kMaxSinks) {
        KT_ASSERT_FAILED();
        return 0;
    }
    m_sinks[m_sinkCount++] = sink;
    return 1;
}

// Packs the table without changing its order, which decides who gets a message when two sinks
// share an id. The result is the number of sinks left, not whether this one was found.
int CKTServer::RemoveSink(CSocketSink* sink)
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    int out = 0;
    for (int i = 0; i < m_sinkCount; i++)
        if (m_sinks[i] != sink)
            m_sinks[out++] = m_sinks[i];
    for (int i = out; i < m_sinkCount; i++)
        m_sinks[i] = nullptr;
    m_sinkCount = out;
    return m_sinkCount;
}

// Ids have 15 bits, so they stay positive in an int16_t. With the counter at 0x7ffe that id is
// given out; the next call skips 0x7fff (broadcast), wraps to 0, finds it held by the server and
// tries 1.
int CKTServer::NewSinkId()
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    uint16_t candidate = m_nextSinkId & 0x7fff;
    // At most 0x8000 candidates exist, so this ends even with a full table.
    for (int guard = 0; guard <= 0x8000; guard++) {
        bool held = candidate == kBroadcastSinkId;
        for (int i = 0; !held && i < m_sinkCount; i++)
            if ((m_sinks[i]->GetSinkId() & 0x7fff) == candidate)
                held = true;
        if (!held)
            break;
        candidate = (candidate + 1) & 0x7fff;
    }
    // Moving past the id just given keeps it from coming round again soon, even if its sink is not
    // registered yet and so not seen by the scan.
    m_nextSinkId = (candidate + 1) & 0x7fff;
    return candidate;
}

int CKTServer::Send(CKTMSG* msg)
{
    if (!msg)
        return 0;
    if (!m_pConnection) {
        KT_ASSERT_FAILED();
        return 0;
    }
    const void* raw = msg->GetRawBuffer();
    int size = static_cast<int>(msg->GetRawSize());
    uint8_t header[kHeaderSize];
    if (!raw) {
        // A message without a block goes out as its header alone.
        int16_t sink = static_cast<int16_t>(msg->GetSinkId());
        int16_t id = static_cast<int16_t>(msg->GetMsgId());
        // Low byte first, as in received headers: id 8121 (0x1fb9) goes out as b9 1f. The four
        // zero bytes after it are the length, as no body follows.
        header[0] = sink & 0xff; header[1] = (sink >> 8) & 0xff;
        header[2] = id & 0xff; header[3] = (id >> 8) & 0xff;
        memset(header + 4, 0, 4);
        raw = header;
        size = kHeaderSize;
    }
    return m_pConnection->Send(raw, size, 0);
}

int CKTServer::IsConnected() { return m_pConnection ? m_pConnection->IsConnected() : 0; }

int CKTServer::PeerGone()
{
    // The lock is recursive, so the thread that is dispatching gets it again here, while another
    // thread gets 0 at once instead of waiting.
    std::unique_lock<std::recursive_mutex> lock(m_recvLock, std::try_to_lock);
    if (!lock.owns_lock())
        return 0;
    // A link never reported up has nothing to lose.
    return m_linkUp && (!m_pConnection || m_pConnection->PeerGone()) ? 1 : 0;
}

void CKTServer::SetClientType(ClientType type, bool loopback)
{
    m_clientType = type;
    m_loopback = loopback;
}

void CKTServer::SetSystemName(const CKTString& name)
{
    m_systemName = name;
}

void CKTServer::SetCredentials(const CCredentials& credentials)
{
    m_credentials = credentials;
}

void CKTServer::ClearCredentials()
{
    m_credentials.Clear();
}

void CKTServer::SetClientIdentity(const CKTString& uuid, const CKTString& machineName, const CKTString& uuid2,
                                  const CKTString& osVersion)
{
    m_uuid = uuid;
    m_machineName = machineName;
    m_uuid2 = uuid2;
    m_osVersion = osVersion;
}

int CKTServer::CompareVersion(int major, int minor)
{
    uint32_t v = static_cast<uint32_t>(major) << 24 | static_cast<uint32_t>(minor) << 16;
    uint32_t s = m_serverVersion.load();
    return s > v ? 1 : (s == v ? 0 : -1);
}

// The caller holds the receive lock. Registration is checked right before each call, so a sink
// removed by an earlier handler is skipped, and one added during the walk waits for the next walk.
template <typename Call>
void CKTServer::WalkSinks(Call call)
{
    // A sink may unregister (and go away) while the others are called: walk a snapshot and
    // skip every entry that is no longer registered.
    CSocketSink* snapshot[kMaxSinks];
    int n = m_sinkCount;
    memcpy(snapshot, m_sinks, sizeof(CSocketSink*) * n);
    for (int i = 0; i < n; i++)
        if (IsRegistered(snapshot[i]))
            call(snapshot[i]);
}

void CKTServer::NotifyConnectionState(int state)
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    WalkSinks([state](CSocketSink* s) { s->OnConnectionState(state); });
}

void CKTServer::Broadcast(CKTMSG* msg)
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    // A broadcast started from within a broadcast trips the assertion but is still delivered.
    if (g_broadcastDepth.fetch_add(1) > 0)
        KT_ASSERT_FAILED();
    WalkSinks([msg](CSocketSink* s) { s->OnMessage(msg); });
    g_broadcastDepth.fetch_sub(1);
}

// The stored version changes only after text, major, minor and build have all been read, so a
// short message leaves the previous one in force.
void CKTServer::Dispatch8121(CKTMSG* msg)
{
    CKTString text;
    if (!msg->ReadString(text)) {
        LogMessage("CKTServer: version message without its text, dropped");
        return;
    }
    // Steps over a value that is not used; without this read major would be taken from the wrong
    // position.
    msg->GetInt32();
    int32_t major = 0, minor = 0, build = 0, spare = 0;
    if (!msg->ReadInt32(&major) || !msg->ReadInt32(&minor) || !msg->ReadInt32(&build)) {
        LogMessage("CKTServer: short version message, dropped");
        return;
    }
    // The result is not checked, so a message that ends after the build is still accepted.
    msg->ReadInt32(&spare);
    m_serverVersion.store(static_cast<uint32_t>(major) << 24 | static_cast<uint32_t>(minor) << 16 |
                          static_cast<uint32_t>(build));
}

// Version messages stop here and broadcasts go to the whole table. Any other message goes to the
// main window first and then to at most one sink, the first in the table with its id.
void CKTServer::Dispatch(CKTMSG* msg)
{
    int id = msg->GetMsgId();
    if (id == LinkMsg::kControllerVersion) {
        Dispatch8121(msg);
        return;
    }
    int sinkId = msg->GetSinkId();
    if (sinkId == kBroadcastSinkId) {
        Broadcast(msg);
        return;
    }
    CSocketSink* main = GetMainWindowSink();
    if (main)
        main->OnMessage(msg);
    // Id 0 is for the main window alone; going on would match the server's own table entry.
    if (sinkId == 0)
        return;
    // The table is read after the main window's handler has run, so sinks it added or removed are
    // taken into account. Leaving the loop right after the call matters too, as that handler may
    // change the table.
    for (int i = 0; i < m_sinkCount; i++) {
        CSocketSink* s = m_sinks[i];
        if (s != main && s->GetSinkId() == sinkId) {
            s->OnMessage(msg);
            return;
        }
    }
}

// With 20 bytes uncut, 12 are left after the header: a length of 12 is complete, 13 is not.
bool CKTServer::HasCompleteMessage() const
{
    if (m_fill - m_start < kHeaderSize)
        return false;
    uint32_t len = GetLE32(m_buffer + m_start + 4);
    // An oversize length counts, so the cut below closes the link at once.
    return len > static_cast<uint32_t>(kMaxMessage - kHeaderSize) ||
           static_cast<uint32_t>(m_fill - m_start - kHeaderSize) >= len;
}

void CKTServer::EmptyReceiveBuffer()
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    // Goes back to m_pinned rather than 0, because handlers further up the stack still read the
    // bytes before it.
    m_start = m_fill = m_pinned;
}

void CKTServer::CompactBuffer()
{
    if (m_start == m_fill) {
        m_start = m_fill = m_pinned;
        return;
    }
    // With pinned 100, start 300 and fill 350, the 50 uncut bytes move to 100 and fill becomes
    // 150. The ranges can overlap, hence memmove.
    if (m_start > m_pinned) {
        memmove(m_buffer + m_pinned, m_buffer + m_start, static_cast<size_t>(m_fill - m_start));
        m_fill -= m_start - m_pinned;
        m_start = m_pinned;
    }
}

// One receive into the free end of the buffer.
ReceiveResult CKTServer::ReceiveSome(bool recordBytes)
{
    // Move the partial message forward only when the tail runs short, to keep copies rare.
    if (kMaxMessage - m_fill < 65536 || m_start == m_fill)
        CompactBuffer();
    int room = kMaxMessage - m_fill;
    if (room <= 0)
        return ReceiveResult::Nothing; // only while nested dispatches pin the buffer; the message completes later
    int got = m_pConnection->Receive(m_buffer + m_fill, room);
    if (recordBytes)
        m_lastBytesTime = Now();
    if (got > 0) {
        m_fill += got;
        return ReceiveResult::Data;
    }
    // The link state is asked only when no bytes came, so data that arrived before the end is used
    // first.
    if (!m_pConnection->IsConnected())
        return ReceiveResult::LinkDown;
    return ReceiveResult::Nothing;
}

// Nothing is copied: raw points into m_buffer, and a later receive may overwrite those bytes.
// Callers therefore dispatch in place, which pins them, or clone before they read more.
CutResult CKTServer::CutMessage(const uint8_t** raw)
{
    if (m_fill - m_start < kHeaderSize)
        return CutResult::Incomplete;
    uint32_t len = GetLE32(m_buffer + m_start + 4);
    // Compare before adding the header so a length near 2^32 cannot wrap.
    if (len > static_cast<uint32_t>(kMaxMessage - kHeaderSize)) {
        LogMessage("CKTServer: message of %u bytes exceeds the limit, closing", len);
        m_pConnection->Close();
        EmptyReceiveBuffer();
        return CutResult::Oversize;
    }
    int total = static_cast<int>(len) + kHeaderSize;
    if (m_fill - m_start < total)
        return CutResult::Incomplete;
    // Moves on whole messages only; a large message still arriving shows up in m_lastBytesTime
    // instead.
    m_lastMessageTime = Now();
    *raw = m_buffer + m_start;
    m_start += total;
    return CutResult::Message;
}

// CutMessage has already moved m_start past the message, so pinning up to m_start covers it.
// Nested calls stack: an outer message pins to 100, an inner one to 160, and its return restores
// 100.
void CKTServer::DispatchInPlace(CKTMSG* msg)
{
    // The message's bytes stay where they are while handlers run (a handler's query may
    // read more into the buffer behind them).
    int saved = m_pinned;
    m_pinned = m_start;
    Dispatch(msg);
    m_pinned = saved;
}

// The caller takes ownership and has to delete the message. Searching from the front keeps arrival
// order for each sink.
CKTMSG* CKTServer::TakePending(int sinkId)
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if ((*it)->GetSinkId() == sinkId) {
            CKTMSG* m = *it;
            m_pending.erase(it);
            return m;
        }
    }
    return nullptr;
}

// A copy is needed because the buffer space is reused. When the list is full the new message is
// dropped and the older ones stay.
void CKTServer::KeepPending(const CKTMSG& msg)
{
    if (static_cast<int>(m_pending.size()) >= kMaxPending) {
        KT_ASSERT_FAILED();
        LogMessage("CKTServer: pending list full, message %d dropped", msg.GetMsgId());
        return;
    }
    if (CKTMSG* copy = msg.Clone())
        m_pending.push_back(copy);
}

PumpResult CKTServer::Pump(int waitMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    if (!m_pConnection || !m_pConnection->IsConnected()) {
        if (m_linkUp) {
            // Cleared before the notice, so a handler that pumps again does not cause a second
            // one.
            m_linkUp = 0;
            NotifyConnectionState(0);
        }
        if (reconnects(m_clientType))
            AutoReconnect();
        return PumpResult::LinkDown;
    }
    if (!m_linkUp) {
        m_linkUp = 1;
        NotifyConnectionState(1);
    }
    while (!m_pending.empty()) {
        CKTMSG* m = m_pending.front();
        // Taken off the list before the dispatch, so a handler that pumps or waits cannot meet the
        // same message again.
        m_pending.pop_front();
        Dispatch(m);
        delete m;
    }

    PumpResult result = PumpResult::Quiet;
    // Messages a query's wait left complete in the buffer go out without waiting for more.
    bool buffered = HasCompleteMessage();
    bool ended = false;
    if (m_pConnection->WaitReadable(buffered ? 0 : waitMs)) {
        if (ReceiveSome(true) == ReceiveResult::LinkDown)
            ended = true; // still hand out what arrived whole before the end
        else
            result = PumpResult::Progress;
    } else if (!buffered) {
        uint32_t now = Now();
        // Both limits must pass: at the defaults, 12000 ms without a message but bytes 3000 ms ago
        // keeps the link. Unsigned subtraction stays right when the millisecond counter wraps.
        if (now - m_lastMessageTime > m_idleMessageMs && now - m_lastBytesTime > m_idleBytesMs) {
            LogMessage("CKTServer: link silent, closing");
            // Nothing more goes over a dead path: the close does not wait for what is queued.
            m_pConnection->EndWaits();
            m_pConnection->Close();
            // m_linkUp is still set here; the loss notice comes from the next Pump that finds the
            // connection down.
            return PumpResult::LinkDown;
        }
    }

    const uint8_t* raw;
    CutResult cut;
    // A handler's own wait may cut further messages, so each round starts from wherever m_start is
    // by then.
    while ((cut = CutMessage(&raw)) == CutResult::Message) {
        CKTMSG msg(raw);
        DispatchInPlace(&msg);
        result = PumpResult::Progress;
    }
    if (cut == CutResult::Oversize)
        return PumpResult::LinkDown;
    // A Pump called from a handler must not rewind to 0, as the outer message still lies at the
    // front.
    if (m_start == m_fill && m_pinned == 0)
        m_start = m_fill = 0;
    if (!ended)
        return result;
    // The loss comes after what the peer sent before it went: a last screen update or end of
    // session takes effect first.
    if (m_linkUp) {
        m_linkUp = 0;
        NotifyConnectionState(0);
    }
    return PumpResult::LinkDown;
}

// Makes one pass, not a full wait: 1 means a message for sinkId was dispatched, 0 means none yet
// or no link, so a caller that needs a longer wait has to loop.
int CKTServer::WaitFor(int sinkId, int waitMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    if (!m_pConnection || !m_pConnection->IsConnected())
        return 0;
    if (CKTMSG* m = TakePending(sinkId)) {
        Dispatch(m);
        delete m;
        return 1;
    }
    if (m_pConnection->WaitReadable(waitMs)) {
        if (ReceiveSome(false) == ReceiveResult::LinkDown)
            return 0;
    }
    const uint8_t* raw;
    while (CutMessage(&raw) == CutResult::Message) {
        CKTMSG msg(raw);
        if (msg.GetSinkId() == sinkId) {
            DispatchInPlace(&msg);
            // Messages behind the match stay in the buffer, where the next Pump finds them through
            // HasCompleteMessage.
            return 1;
        }
        KeepPending(msg);
    }
    return 0;
}

// The message is returned instead of dispatched, so neither the main window nor the sink's
// OnMessage sees it, and the caller must delete it. Null means time-out, lost link or oversize
// message.
CKTMSG* CKTServer::WaitForMessage(int sinkId, int timeoutMs)
{
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    if (!m_pConnection || !m_pConnection->IsConnected())
        return nullptr;
    if (CKTMSG* m = TakePending(sinkId))
        return m;
    // The time-out runs on the tick counter, not on the clock set by SetClock.
    uint32_t start = GetTickMs();
    for (;;) {
        const uint8_t* raw;
        CutResult cut;
        // Cutting comes before the time check, so a message already buffered is found even with a
        // time-out of 0.
        while ((cut = CutMessage(&raw)) == CutResult::Message) {
            CKTMSG msg(raw);
            if (msg.GetSinkId() == sinkId)
                return msg.Clone();
            KeepPending(msg);
        }
        if (cut == CutResult::Oversize)
            return nullptr;
        uint32_t elapsed = ElapsedMs(start);
        // A negative time-out counts as 0. This check also keeps the remainder below positive:
        // 5000 with 4200 elapsed waits 800 more.
        if (elapsed >= static_cast<uint32_t>(timeoutMs < 0 ? 0 : timeoutMs))
            return nullptr;
        if (!m_pConnection->WaitReadable(static_cast<int>(timeoutMs - elapsed)))
            return nullptr;
        if (ReceiveSome(false) == ReceiveResult::LinkDown)
            return nullptr;
    }
}
