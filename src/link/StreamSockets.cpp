/*
 * Keeps one process-wide list of stream servers and uses it to open UDP sockets whose mapped
 * address is known. A controller's block is decoded into the list under a lock; opening a socket
 * works on a copy, probes the network state if that is still unknown, then asks a server which
 * address the new socket appears from. The pair handed out holds that address twice for a direct
 * path, or the active server's address and the mapped one for a relayed path. Sending later picks
 * its route just by comparing those halves, so a list must be set before a socket can be opened.
 */
#include "link/StreamSockets.h"

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "link/NetworkState.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

std::mutex g_listLock;
StreamServerList g_list; // zero-initialised: count 0
std::atomic<unsigned> g_probeWaitMs{1000};

const int kProbeAttempts = 5;
const uint8_t kProbeRequestType = 10;
const uint8_t kProbeReplyType = 11;
const int kProbeReplyMin = 17; // type + 16-byte mapped address
const int kMaxDatagram = 65507;

// Family, port and address agree; the length byte and padding do not matter.
bool SameWireAddress(const uint8_t a[16], const uint8_t b[16])
{
    // Bytes 1 to 7 are the family, two port bytes and four address bytes.
    return memcmp(a + 1, b + 1, 7) == 0;
}

int ValidCount(const StreamServerList& list)
{
    // Any other count makes the whole list count as empty: 16 gives 0 although the array has 16
    // slots. Callers can loop up to the result without leaving the array.
    return list.count >= 1 && list.count <= 15 ? list.count : 0;
}

} // namespace

int SetStreamServerList(const void* block, int length)
{
    if (!block)
        return 0;
    if (length < kStreamServerListSize) {
        LogDebug("Stream server list of %d bytes dropped", length);
        return 0;
    }
    StreamServerList copy;
    memcpy(&copy, block, sizeof copy);
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    copy.count = GetLE32(bytes);
    copy.active = GetLE32(bytes + 4);
    for (AddressRecord& rec : copy.servers) {
        // The bytes are read out of the record being rewritten, which works because each value is
        // fully read before its field is stored.
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&rec);
        rec.length = GetLE32(raw + 128);
        rec.family = GetLE32(raw + 132);
    }
    // Decoding is finished by now, so the lock covers just the copy and readers see either the old
    // list or the new one, not a mixture.
    std::lock_guard<std::mutex> lock(g_listLock);
    g_list = copy;
    return 1;
}

void ClearStreamServerList()
{
    std::lock_guard<std::mutex> lock(g_listLock);
    // A count of 0 makes OpenStreamSocket return -1 until another list is set.
    memset(&g_list, 0, sizeof g_list);
}

void GetStreamServerList(StreamServerList& out)
{
    std::lock_guard<std::mutex> lock(g_listLock);
    out = g_list;
}

void SetStreamProbeWaitMs(unsigned ms)
{
    // Read afresh at each attempt, so a probe already running picks up the change with its next
    // request.
    g_probeWaitMs.store(ms);
}

int ProbeStreamServer(int socket, const AddressRecord& server, uint8_t result[16])
{
    sockaddr_storage to;
    socklen_t toLen;
    if (!AddressRecordToSockAddr(server, to, toLen)) {
        LogDebug("Stream server entry with family %d and length %d skipped", server.family, server.length);
        return 1;
    }
    const uint8_t request[5] = {kProbeRequestType, 0, 0, 0, 0};
    uint8_t reply[512];
    // UDP may lose the request or the reply, so it is sent up to five times; with 1000 ms per
    // attempt, a silent server costs about 5 seconds.
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        if (sendto(socket, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), toLen) !=
            ssize_t(sizeof request))
            return 1;
        unsigned wait = g_probeWaitMs.load();
        while (WaitReadable(socket, wait)) {
            // After the first datagram only what is already queued is read, so a stream of
            // unwanted datagrams cannot stretch the attempt by a full wait each time.
            wait = 0;
            int n = ReceiveFromPeer(socket, reply, sizeof reply, reinterpret_cast<sockaddr*>(&to), toLen);
            if (n == -2)
                continue;
            if (n <= 0)
                return 2;
            if (reply[0] != kProbeReplyType)
                continue;
            sockaddr_in mapped;
            if (n < kProbeReplyMin || !BsdToSockAddrIPv4(reply + 1, mapped)) {
                LogDebug("Stream probe: malformed reply of %d bytes dropped", n);
                continue;
            }
            memcpy(result, reply + 1, 16);
            return 0;
        }
    }
    return 2;
}

int ProbeStreamNetworkState(const StreamServerList& list)
{
    int count = ValidCount(list);
    int family = count > 0 && list.servers[0].family == kWireFamilyIPv6 ? AF_INET6 : AF_INET;
    // One socket serves all the probes, because the mapped ports can be compared only if they
    // belong to the same local port.
    int s = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    uint8_t mapped[2][16];
    int answers = 0;
    for (int i = 0; i < count && answers < 2; ++i) {
        // A failed probe does not advance the index, so the next server reuses the slot and the
        // two answers end up in slots 0 and 1.
        if (ProbeStreamServer(s, list.servers[i], mapped[answers]) == 0)
            ++answers;
    }
    CloseSocket(s);
    if (answers < 2)
        return NETSTATE_FAILED;
    // Offset 2 holds the port. An equal port at two servers means the mapping does not depend on
    // the destination, so a peer can send to it directly.
    return memcmp(mapped[0] + 2, mapped[1] + 2, 2) == 0 ? NETSTATE_PUNCH : NETSTATE_RELAY;
}

int OpenStreamSocket(AddressPair& out)
{
    uint32_t start = GetMonotonicMs();
    StreamServerList list;
    // Working on a copy keeps the list lock free during probes that can last seconds.
    GetStreamServerList(list);
    int count = ValidCount(list);
    if (count == 0) {
        LogDebug("Bad server count");
        return -1;
    }
    int state = GetNetworkState();
    if (state == NETSTATE_NOT_PROBED)
        state = SetNetworkStateIfUnprobed(ProbeStreamNetworkState(list));

    // The mapping belongs to one socket, so the address reported below must be asked for through
    // the very socket that is returned.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    uint8_t mapped[16];
    // With 3 servers, an active index of 3 is invalid: the direct path then tries servers 0 to 2,
    // while the relayed path fails.
    bool activeValid = list.active >= 0 && list.active < count;

    if (state == NETSTATE_PUNCH) {
        LogDebug("Trying STUN connection...");
        bool ok = activeValid && ProbeStreamServer(s, list.servers[list.active], mapped) == 0;
        if (!ok) {
            LogDebug("WARN: Could not get STUN path through default server");
            for (int i = 0; i < count && !ok; ++i)
                ok = ProbeStreamServer(s, list.servers[i], mapped) == 0;
        }
        if (!ok) {
            LogDebug("Failed");
            CloseSocket(s);
            return -1;
        }
        memcpy(out.to, mapped, 16);
        memcpy(out.final, mapped, 16);
        LogDebug("Success %d ms", int(GetMonotonicMs() - start));
        return s;
    }

    // Every state other than NETSTATE_PUNCH comes here, a failed probe included.
    LogDebug("Trying TURN connection...");
    sockaddr_storage relay;
    socklen_t relayLen;
    // The index check must come first, since the later tests read that entry. The probe comes last
    // and also opens the mapping through which the relay reaches this socket.
    if (!activeValid || !AddressRecordToSockAddr(list.servers[list.active], relay, relayLen) ||
        relay.ss_family != AF_INET || ProbeStreamServer(s, list.servers[list.active], mapped) != 0) {
        LogDebug("Failed");
        CloseSocket(s);
        return -1;
    }
    // The relay's own 16 bytes from the list, as the controller sent them.
    memcpy(out.to, list.servers[list.active].addr, 16);
    memcpy(out.final, mapped, 16);
    LogDebug("Success %d...", int(GetMonotonicMs() - start));
    return s;
}

int IsRelayedPair(const AddressPair& pair)
{
    return SameWireAddress(pair.to, pair.final) ? 0 : 1;
}

int RelaySendTo(int socket, const void* data, int length, void* scratch, const AddressPair& local,
                const AddressPair& peer)
{
    if (length <= 0 || !data)
        return 0;
    sockaddr_in to;
    // Only when both ends are direct does the payload go out bare, without using scratch.
    if (!IsRelayedPair(local) && !IsRelayedPair(peer)) {
        if (!BsdToSockAddrIPv4(peer.to, to))
            return 0;
        return sendto(socket, data, size_t(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               ssize_t(length);
    }
    // The header counts towards the datagram limit, leaving 65507 - 17 = 65490 bytes of payload.
    if (!scratch || length > kMaxDatagram - kRelayHeaderSize)
        return 0;
    // The peer's relay wins when both ends have one; the header then names the address that relay
    // should forward to.
    const uint8_t* via = IsRelayedPair(peer) ? peer.to : local.to;
    if (!BsdToSockAddrIPv4(via, to))
        return 0;
    uint8_t* buf = static_cast<uint8_t*>(scratch);
    buf[0] = kRelayForwardType;
    memcpy(buf + 1, peer.final, 16);
    memcpy(buf + kRelayHeaderSize, data, size_t(length));
    int total = length + kRelayHeaderSize;
    return sendto(socket, buf, size_t(total), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           ssize_t(total);
}
