// Link set-up by system name: NAT probe, FIND at the connect server, then hole punching with
// reliable UDP, a TCP relay session or a direct address; the legacy discovery server last.
#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "link/DiscoveryServer.h"
#include "link/LinkMessageIds.h"
#include "link/NetworkState.h"
#include "link/QuixConnection.h"
#include "link/RUDPClient.h"
#include "link/ServerPool.h"

namespace {

// First byte of each datagram. A request opens with kFind or kRelayFind, the server's answer is
// told apart by reply[0], and the two hello values are exchanged with the controller while
// PunchHole runs.
enum : uint8_t {
    kFind = 2,
    kFindAck = 3,
    kFindNack = 4,
    kRelayFind = 12,
    kRelayReply = 13,
    kDirectReply = 14,
    kHello = 6,
    kHelloAck = 7,
};

// One type byte plus a fixed 64-byte name field.
const int kFindLength = 65;
// Limits both the request and the gathered reply. In the reply loop of ConnectViaDiscovery the
// same value also stands for "length not known yet".
const int kDiscoveryBuffer = 1024;
// Datagrams of other senders ignored in one wait step before the step counts as silent.
const int kMaxIgnored = 32;

// The reliable-UDP client of each connection is shared with the threads using it at that
// moment, so that closing the link never frees it under a sender, a reader or a waiter.
std::mutex g_clientLock;
// Guarded by g_clientLock. An entry lives from its publication in PunchHole until ClientClose
// erases it. The key is the bare object address, so an entry left behind would be found by a later
// connection built at the same place.
std::map<const CQuixConnection*, std::shared_ptr<CRUDPClient>> g_clients;

// Copies the reference under the lock and releases the lock on return, so a long call on the
// client, such as a send waiting for room, does not hold up other connections. Returns null when
// the connection has no reliable-UDP client.
std::shared_ptr<CRUDPClient> ClientOf(const CQuixConnection* c)
{
    std::lock_guard<std::mutex> g(g_clientLock);
    auto it = g_clients.find(c);
    return it == g_clients.end() ? nullptr : it->second;
}

std::mutex g_discoveryLock;
// Host and port are guarded by g_discoveryLock and change together. Until g_discoverySet is true,
// the host comes from the environment on the first read.
char g_discoveryHost[128];
int g_discoveryPort = kDiscoveryServerPort;
bool g_discoverySet = false;

}  // namespace

// A null host is stored as an empty one, and a port outside 1 to 65535, say 70000, becomes the
// default port. Marking the value as set also keeps GetDiscoveryServer from replacing it with the
// environment's, even when the host is empty. Hosts over 127 bytes are cut.
void SetDiscoveryServer(const char* host, int port)
{
    std::lock_guard<std::mutex> g(g_discoveryLock);
    snprintf(g_discoveryHost, sizeof(g_discoveryHost), "%s", host ? host : "");
    g_discoveryPort = port > 0 && port < 65536 ? port : kDiscoveryServerPort;
    g_discoverySet = true;
}

// The environment is consulted at most once, so a later change to the variable has no effect. Only
// the host comes from there; the port stays as it was. Host and port are read under one lock and
// so belong together.
int GetDiscoveryServer(char* host, int size)
{
    std::lock_guard<std::mutex> g(g_discoveryLock);
    if (!g_discoverySet) {
        const char* env = getenv("OVIX_DISCOVERY_SERVER");
        snprintf(g_discoveryHost, sizeof(g_discoveryHost), "%s", env ? env : "");
        g_discoverySet = true;
    }
    snprintf(host, size_t(size), "%s", g_discoveryHost);
    return g_discoveryPort;
}

// ---------------------------------------------------------------- reliable-UDP hooks

int CQuixConnection::ClientIsUp()
{
    std::shared_ptr<CRUDPClient> c = ClientOf(this);
    return c ? c->IsUp() : 0;
}

int CQuixConnection::ClientIsAlive()
{
    std::shared_ptr<CRUDPClient> c = ClientOf(this);
    return c ? c->IsAlive() : 0;
}

int CQuixConnection::ClientPeerGone()
{
    // The receive thread keeps the state: a goodbye, a failed send or receive end it.
    std::shared_ptr<CRUDPClient> c = ClientOf(this);
    // No client counts as a gone peer, whereas ClientIsUp and ClientIsAlive answer 0 in that case.
    return c ? (c->State() != RUDP_STATE_CONNECTED ? 1 : 0) : 1;
}

// Meant for senders: one blocked on a full window wakes and fails the link instead of waiting on.
// A reader inside ClientWaitReadable is not woken by this.
void CQuixConnection::ClientEndWaits()
{
    if (std::shared_ptr<CRUDPClient> c = ClientOf(this))
        c->EndWaits();
}

// Puts the link into the failed state whatever its state was. Blocked senders and readers wake,
// and the receive thread leaves its loop at its next state check.
void CQuixConnection::ClientFail()
{
    if (std::shared_ptr<CRUDPClient> c = ClientOf(this))
        c->Disconnect(RUDP_STATE_TX_FAILED);
}

int CQuixConnection::ClientWaitReadable(int ms)
{
    std::shared_ptr<CRUDPClient> c = ClientOf(this);
    // Without a client the answer is 1, so the caller is not held for the whole wait; the
    // ClientReceive that follows then returns 0.
    return c ? c->WaitReadable(ms) : 1;
}

int CQuixConnection::ClientSend(const void* data, int length, int mode)
{
    std::shared_ptr<CRUDPClient> c = ClientOf(this);
    // The result is a success flag, not a byte count: 1 means that all the bytes went into the
    // send ring, not that the peer has acknowledged them.
    return c ? c->SendUDP(data, length, mode) : 0;
}

int CQuixConnection::ClientReceive(void* buffer, int size)
{
    std::shared_ptr<CRUDPClient> c = ClientOf(this);
    // Zero stands for "nothing to read" as well as for an ended link; ClientPeerGone tells the two
    // apart.
    return c ? c->Receive(buffer, size) : 0;
}

void CQuixConnection::ClientClose(int wait)
{
    std::shared_ptr<CRUDPClient> c;
    {
        // The entry goes first, so no new call can find the client while it closes. Close itself
        // runs after the lock is released, because draining can take seconds and would block
        // ClientOf for all connections. A second call finds no entry and does nothing more.
        std::lock_guard<std::mutex> g(g_clientLock);
        m_pClient = nullptr;
        auto it = g_clients.find(this);
        if (it != g_clients.end()) {
            c = it->second;
            g_clients.erase(it);
        }
    }
    // Threads still inside a call keep their reference; the client goes with the last one.
    if (c)
        c->Close(wait);
}

// ---------------------------------------------------------------- set-up

int CQuixConnection::Connect(CConnectionListener* listener, const char* systemName)
{
    if (!systemName)
        systemName = "";
    // Whatever an earlier attempt left is closed first, both the reliable-UDP client and the TCP
    // socket, so that the new link starts with neither.
    if (m_pClient)
        ClientClose(0);
    {
        std::lock_guard<std::mutex> lock(m_sendLock);
        CloseSocketLocked();
    }
    Status(listener, 1, "Starting Connection to '%s'", systemName);
    Status(listener, 0, "Discovering Network...");
    // The value used when the probe is skipped. State 4 is the one for which ConnectViaServer asks
    // for hole punching; other states go straight to the relay request.
    int state = 4;
    if (!(m_flags.load() & kFlagSkipProbe)) {
        state = ProbeNetworkState(m_productId, *m_pPool, (m_flags.load() & kFlagSilent) ? nullptr : listener);
        Status(listener, 0, "Client Network State = %d", state);
    }
    if (IsCancelled())
        return 0;
    SetNetworkState(state);
    Status(listener, 0, "%s", NetworkStateText(state));
    int d = ConnectViaServer(state, systemName, listener);
    // A cancel outranks the result: even a kConnectOK is reported as 0.
    if (IsCancelled())
        return 0;
    if (d == kConnectOK)
        return 1;
    // The discovery server is a fallback for product id 0 only; other products end here.
    if (m_productId != 0)
        return 0;
    Status(listener, 0, "%s", ConnectResultText(d));
    Status(listener, 0, "Connecting through discover server");
    int e = ConnectViaDiscovery(listener, systemName);
    if (e == kConnectOK)
        return 1;
    Status(listener, 0, "%s", ConnectResultText(e));
    return 0;
}

// Sends the request up to five times and acts on the first usable reply. A failed hole punch in
// state 4 makes it call itself once with state 5, which sends kRelayFind; since 5 is not 4, that
// inner call cannot recurse again. The UDP socket is closed here on each way out except kFindAck,
// where PunchHole takes it over.
int CQuixConnection::ConnectViaServer(int networkState, const char* systemName, CConnectionListener* listener)
{
    if (IsCancelled())
        return kConnectInternalError;
    if (!systemName)
        systemName = "";
    m_pPool->ClearAddresses();
    ServerRecord* rec = m_pPool->ChooseServer(systemName);
    sockaddr_storage server{};
    socklen_t serverLength = 0;
    if (!rec || !AddressRecordToSockAddr(rec->address, server, serverLength)) {
        LogMessage("ERROR: No Server for %s", systemName);
        Status(listener, 0, "Error: Cannot find STUN server for system");
        return kConnectNoServer;
    }
    // The family follows the server's address, so the same code serves IPv4 and IPv6 servers.
    int sock = socket(server.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        Status(listener, 0, "Internal Network Error");
        return kConnectInternalError;
    }
    uint8_t request[kFindLength] = {};
    request[0] = networkState == 4 ? kFind : kRelayFind;
    // The zeroed array pads a short name. A name of 64 bytes or more fills the field with no
    // terminator, and the rest of it is dropped.
    strncpy(reinterpret_cast<char*>(request + 1), systemName, 64);
    Status(listener, 0, "Using STUN Server: %s", rec->name);

    uint8_t reply[2048];
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (IsCancelled()) {
            CloseSocket(sock);
            return kConnectInternalError;
        }
        ssize_t sent = sendto(sock, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&server), serverLength);
        // A failed or short send ends the attempt at once; the five tries cover only missing
        // replies.
        if (sent != kFindLength) {
            LogMessage("Error Sending packet to server");
            Status(listener, 0, "ERROR: Trying to send %d bytes to server (result %d)", kFindLength, int(sent));
            CloseSocket(sock);
            return kConnectNoServerResponse;
        }
        // Only the first wait of an attempt is a full second. Once something has arrived the wait
        // drops to 0, so the loop drains what is already queued and then sends the request again.
        // With no reply at all, five attempts take about five seconds.
        unsigned wait = 1000;
        for (int ignored = 0; ignored < kMaxIgnored && ::WaitReadable(sock, wait); ++ignored) {
            int n = ReceiveFromPeer(sock, reply, sizeof(reply), reinterpret_cast<const sockaddr*>(&server), serverLength);
            wait = 0;
            if (n <= 0) {
                if (n == -1)
                    LogMessage("Connect server: receive failed");
                continue;
            }
            switch (reply[0]) {
            case kFindAck:
                // Needs the type byte and 16 address bytes. Leaving the switch here leads to the
                // log line below, and listening goes on.
                if (n < 17)
                    break;
                Status(listener, 0, "Found Target System");
                {
                    // The socket belongs to PunchHole from this call on: it closes the socket on
                    // failure or hands it to the new client. It must not be closed again here.
                    int r = PunchHole(reinterpret_cast<const sockaddr*>(reply + 1), sock, listener);
                    if (r == kConnectOK)
                        return kConnectOK;
                    Status(listener, 0, "FAILED: Trying TURN");
                    if (networkState == 4 && !IsCancelled())
                        return ConnectViaServer(5, systemName, listener);
                    return r;
                }
            // A definite answer, so the remaining attempts are not used.
            case kFindNack:
                CloseSocket(sock);
                SleepMs(100);
                Status(listener, 0, "Controller is not active with STUN server");
                return kConnectNotLocated;
            case kRelayReply: {
                // Layout: type byte, four bytes of session id, two bytes of port, both low byte
                // first. Bytes 0x50 0x1F at positions 5 and 6 give port 0x1F50, which is 8016.
                if (n < 7)
                    break;
                CloseSocket(sock);
                int32_t sid = GetLE32(reply + 1);
                uint16_t port = uint16_t(reply[5] | (reply[6] << 8));
                Status(listener, 0, "TURN: (sid:%d)", sid);
                // The relay is reached at the address of the server that was asked, with only the
                // port taken from the reply.
                return ConnectRelay(reinterpret_cast<const sockaddr*>(rec->address.addr), rec->address.length,
                                    rec->address.family, port, sid, listener);
            }
            case kDirectReply: {
                sockaddr_in direct{};
                // The address is checked before the socket is closed, so an unusable reply is
                // merely ignored and the attempt can still succeed with a later one.
                if (n < 17 || !BsdToSockAddrIPv4(reply + 1, direct))
                    break;
                CloseSocket(sock);
                return ConnectDirect(direct, 0);
            }
            default:
                break;
            }
            LogDebug("Connect server reply %s (%d bytes) ignored", PacketTypeName(reply[0]), n);
        }
    }
    Status(listener, 0, "No response from STUN server");
    CloseSocket(sock);
    return kConnectNoServerResponse;
}

// `target` holds the controller's public address as the connect server sent it: 16 bytes in
// the BSD IPv4 layout.
int CQuixConnection::PunchHole(const sockaddr* target, int udpSocket, CConnectionListener* listener)
{
    // Converted rather than cast: in the BSD layout the first byte is a length and the second the
    // family, while a Linux sockaddr starts with a 16-bit family.
    sockaddr_in peer{};
    if (!target || !BsdToSockAddrIPv4(reinterpret_cast<const uint8_t*>(target), peer)) {
        LogMessage("Hole punch: target address is not IPv4");
        CloseSocket(udpSocket);
        return kConnectNoControllerResponse;
    }
    m_dots = 0;
    // Each hello sent out also opens the local NAT for datagrams coming back from that peer, which
    // is why it is repeated. A silent peer costs ten waits of 250 ms, about 2.5 seconds.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (IsCancelled()) {
            CloseSocket(udpSocket);
            return kConnectInternalError;
        }
        uint8_t hello = kHello;
        if (sendto(udpSocket, &hello, 1, 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 1) {
            CloseSocket(udpSocket);
            return kConnectNoControllerResponse;
        }
        for (int ignored = 0; ignored < kMaxIgnored; ++ignored) {
            if (IsCancelled()) {
                CloseSocket(udpSocket);
                return kConnectInternalError;
            }
            // Counts wait steps, not hellos. The cap matches the dots available below and keeps
            // the line at 19 + 32 = 51 characters, within its 64 bytes.
            if (m_dots < 32)
                ++m_dots;
            char line[64];
            snprintf(line, sizeof(line), "Creating Connection%.*s", m_dots, "................................");
            Status(listener, 0, "%s", line);
            if (!::WaitReadable(udpSocket, 250))
                break;
            uint8_t buf[2048];
            int n = ReceiveFromPeer(udpSocket, buf, sizeof(buf), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
            // A result of -2 keeps listening under the same hello; other results without data end
            // the step, and the next hello goes out.
            if (n == -2)
                continue;
            if (n <= 0) {
                Status(listener, 0, "Waiting for Response...");
                break;
            }
            if (buf[0] != kHelloAck) {
                LogDebug("Hole punch: %s ignored", PacketTypeName(buf[0]));
                continue;
            }
            // The client owns the socket from here. It is built without its receive thread,
            // because SetParams reads the socket itself and a running receiver could take the
            // peer's acknowledgement away from it.
            auto client = std::make_shared<CRUDPClient>(udpSocket, peer, 0);
            RUDPParams own = client->Params();
            RUDPParams p = kRUDPPunchedParams;
            // The unacknowledged-frame marks stay as the client started with them; the remaining
            // values come from the punched set.
            p.unackedHigh = own.unackedHigh;
            p.unackedLow = own.unackedLow;
            client->SetParams(p);
            if (!client->StartReceiver()) {
                // Without its receiver the link would carry nothing: the client and its
                // socket go, never published.
                LogMessage("Hole punch: no receive thread for the UDP link");
                return kConnectInternalError;
            }
            // It carries the link only once set up: the exchange reads the socket itself,
            // so a close from another thread must not reach the client before.
            RetireLink();
            {
                // The map entry and the raw pointer are set under the same lock under which
                // ClientClose clears them, so the two never disagree for a thread that holds it.
                std::lock_guard<std::mutex> g(g_clientLock);
                g_clients[this] = client;
                m_pClient = client.get();
            }
            BeginLink();
            // A cancel whose close came during the exchange found no client to close.
            if (IsCancelled()) {
                ClientClose(0);
                return kConnectInternalError;
            }
            Status(listener, 0, "UDP Connect OK");
            return kConnectOK;
        }
    }
    Status(listener, 0, "STUN connection timeout, no response from controller");
    CloseSocket(udpSocket);
    return kConnectNoControllerResponse;
}

// `server` holds the connect server's address as its record keeps it: BSD layout bytes.
int CQuixConnection::ConnectRelay(const sockaddr* server, int addressLength, int family, uint16_t port,
                                  int32_t sessionId, CConnectionListener* listener)
{
    // The upper bound is the size of the local copy made below.
    if (addressLength < 1 || addressLength > 128 || !server || IsCancelled())
        return kConnectInternalError;
    uint8_t bsd[128] = {};
    memcpy(bsd, server, size_t(addressLength));
    // The port sits in bytes 2 and 3, high byte first, in both families: 8016 is written as 0x1F
    // 0x50. Working on the copy leaves the server's record with its own port.
    if (family == kBsdFamilyIPv4 || family == kBsdFamilyIPv6) {
        bsd[2] = uint8_t(port >> 8);
        bsd[3] = uint8_t(port);
    }
    sockaddr_storage addr{};
    socklen_t length = 0;
    if (!BsdToSockAddr(bsd, addressLength, addr, length)) {
        LogMessage("TURN: server address of family %d not usable", family);
        return kConnectInternalError;
    }
    int s = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return kConnectInternalError;
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        Status(listener, 0, "Cannot connect to STUN server for TURN session");
        CloseSocket(s);
        return kConnectNoServerResponse;
    }
    // The session id from the relay reply must be the first thing on the stream. It goes out
    // before m_socket is stored, so nothing sent through the connection can get ahead of it.
    uint8_t init[4];
    PutLE32(init, sessionId);
    if (SendNoSignal(s, init, 4) != 4) {
        Status(listener, 0, "Cannot send init packet to STUN server for TURN session");
        CloseSocket(s);
        return kConnectNoServerResponse;
    }
    RetireLink();
    {
        // The old socket is closed and the new one stored in one hold of m_sendLock, so a sender
        // taking that lock never meets the gap between them.
        std::lock_guard<std::mutex> lock(m_sendLock);
        CloseSocketLocked();
        m_socket.store(s);
    }
    BeginLink();
    return kConnectOK;
}

// Asks over TCP where the system is, then connects straight to the address in the answer. The
// request is an 8-byte header and two counted, padded copies of the name. The reply has the same
// header, with the type in bytes 2 and 3 and the payload length in bytes 4 to 7.
int CQuixConnection::ConnectViaDiscovery(CConnectionListener* listener, const char* systemName)
{
    if (!systemName)
        systemName = "";
    ServerRecord rec{};
    rec.port = GetDiscoveryServer(rec.host, sizeof(rec.host));
    if (!CServerPool::Resolve(rec)) {
        Status(listener, 0, "Cannot resolve D.SERVER address");
        return kConnectNoServer;
    }
    if (IsCancelled())
        return kConnectInternalError;
    Status(listener, 0, "Connecting to D.SERVER");
    // The port goes into the BSD address bytes, high byte first, from where the conversion below
    // takes it.
    rec.address.addr[2] = uint8_t(rec.port >> 8);
    rec.address.addr[3] = uint8_t(rec.port);
    Status(listener, 0, "D.SERVER address = %s", AddressText(rec.address));

    // The request must fit its 1024-byte buffer: two counted copies of the name.
    const int nameLength = int(strlen(systemName));
    // Rounds up to a multiple of four: 5 becomes 8, 8 stays 8. The limit below therefore admits
    // names of up to 504 bytes, since 8 + 2 * (4 + 504) is exactly 1024.
    const int padded = (nameLength + 3) & ~3;
    if (8 + 2 * (4 + padded) > kDiscoveryBuffer) {
        LogMessage("D.SERVER: system name of %d bytes too long", nameLength);
        return kConnectNotLocated;
    }

    sockaddr_in addr{};
    int s = -1;
    // Only IPv4 is used here. Another family leaves s at -1 and ends in the same message as a
    // refused connection.
    if (rec.address.family == kBsdFamilyIPv4 && BsdToSockAddrIPv4(rec.address.addr, addr))
        s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        Status(listener, 0, "Cannot connect to D.SERVER");
        if (s >= 0)
            CloseSocket(s);
        return kConnectNoServerResponse;
    }
    if (IsCancelled()) {
        CloseSocket(s);
        return kConnectInternalError;
    }
    Status(listener, 0, "Querying D.SERVER");
    uint8_t msg[kDiscoveryBuffer] = {};
    // The body is written first, because the header holds its length. A 5-byte name gives two
    // blocks of 12 bytes, so pos ends at 32 and the length field holds 24.
    int pos = 8;
    for (int copy = 0; copy < 2; ++copy) {
        PutLE32(msg + pos, nameLength);
        memcpy(msg + pos + 4, systemName, size_t(nameLength));
        pos += 4 + padded;
    }
    msg[2] = uint8_t(LinkMsg::kDiscoveryRequest);
    msg[3] = uint8_t(LinkMsg::kDiscoveryRequest >> 8);
    PutLE32(msg + 4, pos - 8);
    if (SendNoSignal(s, msg, size_t(pos)) != pos) {
        Status(listener, 0, "Cannot send to D.SERVER");
        CloseSocket(s);
        return kConnectNoServerResponse;
    }

    uint8_t reply[kDiscoveryBuffer];
    // `silent` adds up all the empty waits, not just consecutive ones: 50 of 250 ms allow 12.5
    // seconds of silence in total.
    int have = 0, expected = kDiscoveryBuffer, silent = 0;
    while (have < expected) {
        if (IsCancelled()) {
            CloseSocket(s);
            return kConnectInternalError;
        }
        if (!::WaitReadable(s, 250)) {
            if (++silent >= 50) {
                Status(listener, 0, "Timeout waiting for D.SERVER response");
                CloseSocket(s);
                return kConnectNoServerResponse;
            }
            continue;
        }
        ssize_t n = recv(s, reply + have, size_t(kDiscoveryBuffer - have), 0);
        // A server that closes before the announced length has arrived counts as no response, even
        // if some fields came through.
        if (n <= 0) {
            CloseSocket(s);
            return kConnectNoServerResponse;
        }
        have += int(n);
        // TCP may deliver the reply in pieces, so the length is taken once the 8 header bytes are
        // there. Until then `expected` keeps its start value.
        if (have >= 8 && expected == kDiscoveryBuffer) {
            int32_t payload = GetLE32(reply + 4);
            if (payload < 0) {
                LogMessage("D.SERVER: reply length %d refused", payload);
                CloseSocket(s);
                return kConnectNoServerResponse;
            }
            // Only what fits the buffer is gathered; the fields are read within it.
            expected = payload > kDiscoveryBuffer - 8 ? kDiscoveryBuffer : payload + 8;
        }
    }
    CloseSocket(s);
    if (have < 8 || (reply[2] | (reply[3] << 8)) != LinkMsg::kDiscoveryReply) {
        Status(listener, 0, "System Not Found at D.SERVER");
        return kConnectNotLocated;
    }

    // Each field below is read only if it lies wholly within the received bytes; one that does not
    // keeps its zero or empty default.
    const int end = have;
    int p = 8;
    int found = 0, open = 0, relay = 0;
    unsigned port = 0;
    char address[64] = "";
    if (p + 1 <= end)
        found = reply[p++];
    if (p + 1 <= end)
        ++p;
    if (p + 4 <= end) {
        int32_t count = GetLE32(reply + p);
        // The string occupies its count plus padding: 11 characters take 4 + 12 = 16 bytes. A
        // count of 64 or more would leave no room for the terminator, so the address stays empty
        // and only the count is stepped over.
        int span = 4 + ((count + 3) & ~3);
        if (count >= 0 && count < 64 && p + span <= end) {
            memcpy(address, reply + p + 4, size_t(count));
            address[count] = 0;
            p += span;
        } else {
            p += 4;
        }
    }
    if (p + 2 <= end) {
        port = unsigned(reply[p] | (reply[p + 1] << 8));
        p += 2;
    }
    if (p + 1 <= end)
        open = reply[p++];
    if (p + 1 <= end)
        relay = reply[p++];
    // The found, open and relay values are only reported. Whether a connection is tried depends on
    // the address alone.
    Status(listener, 0, "Found: %d Address: %s Port: %u Open: %d Relay: %d", found, address, port, open, relay);

    sockaddr_in direct{};
    direct.sin_family = AF_INET;
    direct.sin_port = htons(uint16_t(port));
    // Accepts dotted IPv4 text only. An empty string, a host name or an IPv6 address fails here,
    // and the all-zero address is refused separately.
    if (inet_pton(AF_INET, address, &direct.sin_addr) != 1 || direct.sin_addr.s_addr == 0) {
        Status(listener, 0, "Error: Controller too new for disco server");
        return kConnectNotLocated;
    }
    Status(listener, 0, "TCP direct -> %s", SockAddrToText(direct));
    return ConnectDirect(direct, 3000);
}
