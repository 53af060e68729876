/*
 * Asks a connect server about a named system over UDP and keeps what it answers. The constructor
 * prepares the server pool and probes the network; after that Locate and QueryRelay each build a
 * 65-byte request and pass it to Exchange, which picks the server, resends on silence and filters
 * replies by their type byte. The getters return the values of the last success, except the server
 * name and address, which Exchange sets before it sends.
 */
#include "link/STUNQuery.h"

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "link/ServerPool.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

namespace {

// The request goes out at most five times, with one full wait after each send.
const int kAttempts = 5;
const unsigned kWaitMs = 1000;

// Type byte, then the name in a zero-padded 64-byte field (cut to 64 bytes).
void BuildNameRequest(uint8_t type, const char* name, uint8_t out[1 + CSTUN_Query::kNameField])
{
    // Zeroed first, so the bytes after a short name are padding and not stack contents. A name of
    // 64 bytes or more fills the field and leaves no terminator.
    memset(out, 0, 1 + CSTUN_Query::kNameField);
    out[0] = type;
    size_t n = strnlen(name, CSTUN_Query::kNameField);
    memcpy(out + 1, name, n);
}

} // namespace

CSTUN_Query::CSTUN_Query(const char* serverListPath, int productId)
    : m_pool(new CServerPool(serverListPath, productId))
{
    m_pool->Load();
    // A list that opens but has no usable line leaves the pool empty, so the default is put back
    // before the checksum and the probe use it.
    if (m_pool->GetCount() < 1)
        m_pool->SetDefault();
    m_pool->ComputeChecksum();
    m_networkState = ProbeNetworkState(productId, *m_pool, nullptr);
}

// Defaulted here and not in the header, because unique_ptr needs the complete CServerPool to
// delete it.
CSTUN_Query::~CSTUN_Query() = default;

int CSTUN_Query::Exchange(const char* name, const uint8_t* request, int requestLength, uint8_t typeA, int minA,
                          uint8_t typeB, uint8_t* reply, int replySize)
{
    m_pool->ClearAddresses();
    ServerRecord* server = m_pool->ChooseServer(name);
    sockaddr_storage to;
    socklen_t toLen;
    if (!server || !AddressRecordToSockAddr(server->address, to, toLen)) {
        LogDebug("STUN query: no server for %s", name);
        return 0;
    }
    // The name is bounded by its field, so it need not be terminated.
    m_serverName.assign(server->name, strnlen(server->name, sizeof server->name));
    char text[INET6_ADDRSTRLEN] = "";
    if (to.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(to).sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(to).sin6_addr, text, sizeof text);
    m_serverAddress = text;

    int s = socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return 0;
    int result = 0;
    for (int attempt = 0; attempt < kAttempts && result == 0; ++attempt) {
        if (sendto(s, request, size_t(requestLength), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), toLen) !=
            requestLength)
            break;
        // Only the first wait of an attempt is a full one; later passes take what is already
        // queued, and then the request is sent again.
        unsigned wait = kWaitMs;
        while (result == 0 && WaitReadable(s, wait)) {
            wait = 0;
            int n = ReceiveFromPeer(s, reply, replySize, reinterpret_cast<sockaddr*>(&to), toLen);
            // -2 passes over this datagram and keeps reading, while 0 or another negative value
            // ends the attempt but not the exchange.
            if (n == -2)
                continue;
            if (n <= 0)
                break;
            // The minimum lets callers read fixed offsets of a typeA reply without checking again.
            // A typeB reply has no minimum, as only its type byte is used.
            if (reply[0] == typeA && n < minA) {
                LogDebug("STUN query: short reply of %d bytes dropped", n);
                continue;
            }
            if (reply[0] == typeA || reply[0] == typeB)
                result = n;
        }
    }
    CloseSocket(s);
    return result;
}

int CSTUN_Query::Locate(const char* systemName)
{
    if (!systemName)
        return 0;
    uint8_t request[1 + kNameField];
    BuildNameRequest(kLocateRequest, systemName, request);
    uint8_t reply[512];
    // 29 is the type byte, 16 address bytes and three 4-byte fields at offsets 17, 21 and 25. An
    // offline reply and no reply both give 0 and leave the kept values alone.
    int n = Exchange(systemName, request, sizeof request, kLocateFound, 29, kLocateOffline, reply, sizeof reply);
    if (n > 0 && reply[0] == kLocateFound) {
        memcpy(m_mapped, reply + 1, 16);
        for (int i = 0; i < 3; ++i)
            m_fields[i] = GetLE32(reply + 17 + 4 * i);
        return 1;
    }
    return 0;
}

int CSTUN_Query::QueryRelay(const wchar_t* systemName)
{
    if (!systemName)
        return 0;
    char name[kNameField + 1] = {};
    // Codes 1 to 255 become one byte and others '?', so 0x20AC is sent as '?'. The extra zeroed
    // element keeps the name terminated.
    for (int i = 0; i < kNameField && systemName[i]; ++i)
        name[i] = systemName[i] > 0 && systemName[i] < 256 ? char(systemName[i]) : '?';
    uint8_t request[1 + kNameField];
    BuildNameRequest(kRelayRequest, name, request);
    uint8_t reply[512];
    int n = Exchange(name, request, sizeof request, kRelayReply, 7, kRelayOffline, reply, sizeof reply);
    if (n > 0 && reply[0] == kRelayReply) {
        m_sessionId = GetLE32(reply + 1);
        // Low byte first: 0x34 then 0x21 gives 0x2134, port 8500.
        m_relayPort = reply[5] | reply[6] << 8;
        return 1;
    }
    if (n > 0)
        LogDebug("OffLine");
    return 0;
}

const char* CSTUN_Query::NatTypeText(int type)
{
    switch (type) {
    case 4: return "ASYM-NAT";
    case 5: return "SYM-NAT";
    case 8: return "PORT FORWARD";
    default: return "";
    }
}

std::string CSTUN_Query::VersionText(int32_t version)
{
    char text[32];
    // Unsigned, so a top byte of 0x80 or more stays positive when shifted. 0x02050010 gives
    // "2.5.16".
    uint32_t v = uint32_t(version);
    snprintf(text, sizeof text, "%d.%d.%d", int(v >> 24), int((v >> 16) & 0xFF), int(v & 0xFFFF));
    return text;
}
