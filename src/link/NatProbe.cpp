// Connect-server choice and resolution, the NAT probe, the server-list download and the
// address texts shared by the connect-server datagram protocols.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "link/BsdSockAddr.h"
#include "link/QuixConnection.h"
#include "link/ServerPool.h"

namespace {

// First byte of each datagram. A reply is accepted only if it carries the code paired with its
// request.
enum : uint8_t {
    kProbeRequest = 10,
    kProbeReply = 11,
    kListRequest = 17,
    kListReply = 18,
    kZonedListRequest = 25,
    kZonedListReply = 26,
};

// Bytes of each reply before the fields that follow it are complete.
const int kProbeReplyLength = 1 + 16 + 4;
// The count is a 4-byte number at offset 5, so 9 bytes are needed.
const int kCountReplyLength = 5 + 4;
// Type byte, name, host and port: 195 bytes. The zoned form puts a 32-byte zone before the name,
// 227 in all.
const int kEntryReplyLength = 1 + 64 + 128 + 2;
const int kZonedEntryReplyLength = 1 + 32 + 64 + 128 + 2;
// A server that keeps reporting a foreign checksum gets this many list downloads per probe.
const int kMaxDownloadsPerProbe = 2;
// Datagrams of other senders or types ignored by one exchange before it gives up.
const int kMaxIgnoredReplies = 32;

// The attribute lets the compiler check arguments against the format, as it does for printf.
void Status(CConnectionListener* listener, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Status(CConnectionListener* listener, const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    LogDebug("%s", text);
    if (listener)
        listener->OnStatus(text);
}

// A poll error gives 0 just as a timeout does. An error pending on the socket counts as ready, and
// the receive that follows reports it.
int WaitDatagram(int sock, int ms)
{
    pollfd p{sock, POLLIN, 0};
    return poll(&p, 1, ms) > 0 ? 1 : 0;
}

// Copies a fixed-width received text field, always terminated.
void CopyField(char* dst, int dstSize, const uint8_t* src, int srcSize)
{
    // A source at least as wide as the target is cut to leave room for the zero: 64 bytes into a
    // 64-byte field keep 63.
    int n = srcSize < dstSize ? srcSize : dstSize - 1;
    memcpy(dst, src, size_t(n));
    memset(dst + n, 0, size_t(dstSize - n));
    dst[dstSize - 1] = 0;
}

// A text that would split or add lines of the server-list file.
bool BreaksLines(const char* text) { return strpbrk(text, ",\r\n") != nullptr; }

// Shared by the text functions below: a returned pointer holds its text only until the next call
// that uses the same buffer. The second buffer lets two addresses appear in one log line.
char g_textBuffer[64];
char g_textBuffer2[64];
char g_copyBuffer[256];

// Both inputs are in network order, so port bytes 1F 90 print as 8080. The output must have room
// for 64 bytes.
const char* FormatIPv4(char* out, const uint8_t* port, const uint8_t* addr)
{
    snprintf(out, 64, "%d.%d.%d.%d:%d", addr[0], addr[1], addr[2], addr[3], (port[0] << 8) | port[1]);
    return out;
}

const char* FormatSockAddr(char* out, const sockaddr_in& a)
{
    return FormatIPv4(out, reinterpret_cast<const uint8_t*>(&a.sin_port),
                      reinterpret_cast<const uint8_t*>(&a.sin_addr.s_addr));
}

// The record bytes hold the port at offset 2, then an IPv4 address at 4 or an IPv6 address at 8.
// Any family other than IPv4 is written as eight full hex groups, 39 characters, without the port.
const char* FormatRecord(char* out, const AddressRecord& rec)
{
    if (rec.family == kBsdFamilyIPv4)
        return FormatIPv4(out, rec.addr + 2, rec.addr + 4);
    int pos = 0;
    for (int g = 0; g < 8; ++g)
        pos += snprintf(out + pos, size_t(64 - pos), g ? ":%04X" : "%04X", (rec.addr[8 + 2 * g] << 8) | rec.addr[9 + 2 * g]);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- texts

const char* SockAddrToText(const sockaddr_in& addr) { return FormatSockAddr(g_textBuffer, addr); }
const char* AddressText(const AddressRecord& rec) { return FormatRecord(g_textBuffer, rec); }
const char* SockAddrToText2(const sockaddr_in& addr) { return FormatSockAddr(g_textBuffer2, addr); }
const char* AddressText2(const AddressRecord& rec) { return FormatRecord(g_textBuffer2, rec); }

// The known names are padded to 13 characters so that log columns line up.
const char* PacketTypeName(int type)
{
    switch (type) {
    case 0: return "ENROLL       ";
    case 1: return "ENROLL ACK   ";
    case 2: return "FIND         ";
    case 3: return "FIND ACK     ";
    case 4: return "FIND NACK    ";
    case 5: return "SENDTO       ";
    case 6: return "HELLO        ";
    case 7: return "HELLO ACK    ";
    case 8: return "BYE          ";
    case 9: return "BYE ACK      ";
    case 31: return "NO-OP        ";
    case 128: return "TX PACKET    ";
    case 129: return "TX PACKET+ACK";
    case 130: return "RX ACK       ";
    default: return "Unknown";
    }
}

int IsLineSpace(int c) { return c == '\n' || c == '\r' || c == ' '; }

const char* CopyToTextBuffer(const char* text)
{
    // Clearing the whole buffer supplies the terminator that strncpy leaves out for long texts.
    // Text is cut at 255 characters, and null gives an empty string.
    memset(g_copyBuffer, 0, sizeof(g_copyBuffer));
    if (text)
        strncpy(g_copyBuffer, text, sizeof(g_copyBuffer) - 1);
    return g_copyBuffer;
}

// The port comes back in network order, just as stored; other families give 0.
uint16_t AddressRecordPort(const AddressRecord& rec)
{
    if (rec.family != kBsdFamilyIPv4 && rec.family != kBsdFamilyIPv6)
        return 0;
    uint16_t port;
    memcpy(&port, rec.addr + 2, 2);
    return port;
}

// ---------------------------------------------------------------- choice and resolution

int CServerPool::Resolve(ServerRecord& record)
{
    // A non-zero length marks a record resolved earlier, so the lookup is not repeated. Code that
    // changes the host must clear it to get a new lookup.
    if (record.address.length != 0)
        return 1;
    record.host[sizeof(record.host) - 1] = 0;
    sockaddr_in v4{};
    // A numeric IPv4 address is tried first, which avoids a name lookup that could block.
    if (inet_pton(AF_INET, record.host, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(uint16_t(record.port));
        SetAddressRecord(record.address, reinterpret_cast<sockaddr*>(&v4), sizeof(v4));
        record.address.addr[0] = 0;  // the length byte of a dotted quad stays 0
        return 1;
    }
    if (record.host[0] == 0 || record.port < 0 || record.port > 65535) {
        LogMessage("Resolve Failed %s", record.host);
        return 0;
    }
    char service[16];
    snprintf(service, sizeof(service), "%d", record.port);
    addrinfo hints{};
    // Either family is accepted and the first result is used. The numeric flag stops the port text
    // from being looked up as a service name.
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (getaddrinfo(record.host, service, &hints, &res) != 0 || !res) {
        LogMessage("Resolve Failed %s", record.host);
        return 0;
    }
    int ok = SetAddressRecord(record.address, res->ai_addr, res->ai_addrlen) ? 1 : 0;
    freeaddrinfo(res);
    if (!ok)
        LogMessage("Resolve Failed %s", record.host);
    return ok;
}

// Picks a record by the sum of the name's bytes modulo the count, so a name keeps its server while
// the list keeps its size and order. "AB" sums to 131, and with 4 servers that is index 3. If the
// chosen server does not resolve, the result is null; no other is tried.
ServerRecord* CServerPool::ChooseServer(const char* name)
{
    if (m_count <= 0) {
        LogMessage("Error: No Servers");
        return nullptr;
    }
    if (!name)
        return nullptr;
    int32_t sum = 0;
    // The cast to signed char gives the same sum whether plain char is signed or not. A negative
    // sum wraps before the modulo: the single byte 0xFF gives 4294967295, index 5 of 10.
    for (const char* p = name; *p; ++p)
        sum += int32_t(static_cast<signed char>(*p));
    ServerRecord& rec = m_records[uint32_t(sum) % uint32_t(m_count)];
    if (!Resolve(rec)) {
        LogMessage("Error No address for server %s", rec.host);
        return nullptr;
    }
    return &rec;
}

ServerRecord* CServerPool::ChooseByKey(const uint8_t key[16])
{
    if (m_count <= 0 || !key)
        return nullptr;
    // Key bytes count as 0 to 255 here, unlike the signed characters of a name, so the sum is at
    // most 4080.
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += key[i];
    ServerRecord& rec = m_records[sum % uint32_t(m_count)];
    return Resolve(rec) ? &rec : nullptr;
}

// Applies the name sum to the records of one zone only. If the zone or name is null, or no record
// matches, the whole list is used instead.
ServerRecord* CServerPool::ChooseInZone(const char* name, const char* zone)
{
    if (!name || !zone)
        return ChooseServer(name);
    int matches[kMaxServers];
    int n = 0;
    for (int i = 0; i < m_count; ++i)
        if (strncmp(m_records[i].zone, zone, sizeof(m_records[i].zone)) == 0)
            matches[n++] = i;
    if (n == 0)
        return ChooseServer(name);
    int32_t sum = 0;
    for (const char* p = name; *p; ++p)
        sum += int32_t(static_cast<signed char>(*p));
    // The sum selects among the matches, which then give the record index: with matches 1, 4 and 6
    // and a sum of 131, 131 % 3 is 2 and record 6 is taken.
    ServerRecord& rec = m_records[matches[uint32_t(sum) % uint32_t(n)]];
    return Resolve(rec) ? &rec : nullptr;
}

// ---------------------------------------------------------------- list download and probe

int ServerExchange(int socket, const sockaddr* server, int length, uint8_t expectedType, const void* request,
                   int requestLength, void* reply, int replySize)
{
    // Sends one request and returns the length of the first reply of the expected type, or 0. The
    // caller must still check that length against the fields it reads.
    if (socket < 0 || !server ||
        sendto(socket, request, size_t(requestLength), 0, server, socklen_t(length)) != requestLength) {
        LogMessage("Error Sending packet to server");
        return 0;
    }
    uint8_t* out = static_cast<uint8_t*>(reply);
    int wait = 2000;
    for (int ignored = 0; ignored < kMaxIgnoredReplies;) {
        if (!WaitDatagram(socket, wait))
            return 0;
        // The full two seconds apply to the first datagram only. After an ignored one the wait is
        // short, so a stream of strays ends after at most 2000 + 31 * 250 ms of waiting.
        wait = 250;
        int n = ReceiveFromPeer(socket, out, replySize, server, socklen_t(length));
        // This result is counted as an ignored datagram, while other values of 0 or less end the
        // exchange.
        if (n == -2) {
            ++ignored;
            continue;
        }
        if (n <= 0) {
            LogMessage("Bad read from server");
            return 0;
        }
        if (out[0] == expectedType)
            return n;
        ++ignored;
    }
    LogMessage("Connect server: no usable reply");
    return 0;
}

// Asks for the count first, then for each entry by number, and saves the list when all have
// arrived. The current list is kept until a usable count reply is in. Returns 1 on success, 0
// otherwise.
int CServerPool::Download(int socket, const sockaddr* server, int length, int productId,
                          CConnectionListener* listener)
{
    const uint8_t request = m_zoned ? kZonedListRequest : kListRequest;
    const uint8_t expected = m_zoned ? kZonedListReply : kListReply;
    // Index 0 in the second byte asks for the count. Entries are numbered from 1, and their
    // shorter request carries just the low 16 bits of the product id.
    uint8_t query[6] = {request, 0};
    PutLE32(query + 2, productId);
    uint8_t reply[1024];
    int n = ServerExchange(socket, server, length, expected, query, sizeof(query), reply, sizeof(reply));
    if (n < kCountReplyLength) {
        if (n > 0)
            LogMessage("Server list: short count reply (%d bytes)", n);
        return 0;
    }
    // Read as unsigned, so a negative count also falls under the limit that protects the record
    // array.
    uint32_t total = uint32_t(GetLE32(reply + 5));
    if (total > kMaxServers)
        total = kMaxServers;
    m_count = 0;
    Status(listener, "Found %d Servers", int(total));
    const int entryLength = m_zoned ? kZonedEntryReplyLength : kEntryReplyLength;
    for (uint32_t index = 1; index <= total; ++index) {
        uint8_t entry[4] = {request, uint8_t(index), uint8_t(productId), uint8_t(productId >> 8)};
        n = ServerExchange(socket, server, length, expected, entry, sizeof(entry), reply, sizeof(reply));
        if (n < entryLength) {
            if (n > 0)
                LogMessage("Server list: short entry reply (%d bytes)", n);
            // One missing entry gives up the whole download: the part already read is dropped for
            // the default entry, and Save is not reached.
            m_count = 1;
            SetDefault();
            return 0;
        }
        // The slot follows m_count, not the index, so a refused entry leaves no gap and its slot
        // is used by the next one.
        ServerRecord& rec = m_records[m_count];
        memset(&rec, 0, sizeof(rec));
        const uint8_t* p = reply + 1;
        if (m_zoned) {
            CopyField(rec.zone, sizeof(rec.zone), p, 32);
            // Stepping over the zone lets name, host and port use the same offsets in both forms.
            p += 32;
        }
        CopyField(rec.name, sizeof(rec.name), p, 64);
        CopyField(rec.host, sizeof(rec.host), p + 64, 128);
        // Low byte first, the reverse of the order in an address: 90 1F is 8080.
        rec.port = p[192] | (p[193] << 8);
        if (BreaksLines(rec.name) || BreaksLines(rec.host) || BreaksLines(rec.zone)) {
            LogMessage("Server list: entry %u refused (separator or line end in a field)", index);
            memset(&rec, 0, sizeof(rec));
            continue;
        }
        ++m_count;
        Status(listener, "Found %s", rec.name);
    }
    // Computed once the records are final, since ProbeServer compares it with the checksum the
    // server reports.
    ComputeChecksum();
    Save();
    return 1;
}

// Returns 0 with the 16 result bytes filled, 1 if there is no server or the send fails, 2 if no
// usable answer came, and 3 if the server's checksum differed and a list download was tried. After
// 3 the pool's records may have changed, so indexes must start over.
int ProbeServer(int productId, int socket, CServerPool& pool, int index, uint8_t result[16],
                CConnectionListener* listener)
{
    ServerRecord* rec = pool.GetServer(index);
    if (!rec)
        return 1;
    CServerPool::Resolve(*rec);
    // The address is copied out of the record, because Download rewrites the pool's records while
    // still sending to it.
    sockaddr_storage server{};
    socklen_t length = 0;
    if (!AddressRecordToSockAddr(rec->address, server, length))
        return 1;  // an unresolved record fails at the send
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(&server);
    uint8_t request[5] = {kProbeRequest};
    PutLE32(request + 1, productId);
    uint8_t reply[2048];
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (sendto(socket, request, sizeof(request), 0, sa, length) != int(sizeof(request)))
            return 1;
        // Each send waits one second for a first datagram. After that the wait is 0, so only
        // datagrams already queued are looked at before the request is sent again; a silent server
        // takes five seconds.
        for (int wait = 1000, seen = 0; seen < kMaxIgnoredReplies && WaitDatagram(socket, wait); wait = 0, ++seen) {
            int n = ReceiveFromPeer(socket, reply, sizeof(reply), sa, length);
            if (n == -2)
                continue;
            if (n <= 0)
                return 2;
            if (reply[0] != kProbeReply)
                continue;
            if (n < kProbeReplyLength) {
                LogDebug("Probe reply of %d bytes dropped", n);
                continue;
            }
            // The checksum follows the type byte and the 16 result bytes, hence offset 17.
            if (uint32_t(GetLE32(reply + 17)) == pool.GetChecksum()) {
                memcpy(result, reply + 1, 16);
                return 0;
            }
            Status(listener, "Loading Server List");
            pool.Download(socket, sa, int(length), productId, listener);
            return 3;
        }
    }
    return 2;
}

// Collects answers from two servers and compares what they report. Returns 0 without a socket, 6
// when the list ends before two answers, 4 when the two ports agree and 5 when they differ.
int ProbeNetworkState(int productId, CServerPool& pool, CConnectionListener* listener)
{
    int family = AF_INET;
    if (pool.GetCount() > 0) {
        ServerRecord* first = pool.GetServer(0);
        if (CServerPool::Resolve(*first) && first->address.family == kBsdFamilyIPv6)
            family = AF_INET6;
    }
    // One socket serves all probes. A NAT may map a second socket to another port, and the
    // comparison at the end would then mean nothing.
    int sock = socket(family, SOCK_DGRAM, 0);
    if (sock < 0)
        return 0;
    uint8_t mapped[2][16];
    int index = 0, answers = 0, downloads = 0;
    while (answers < 2) {
        // The slot is filled only on result 0, so a server that fails leaves it to the next one.
        int r = ProbeServer(productId, sock, pool, index, mapped[answers], listener);
        // A new list makes earlier indexes and answers stale, so the round starts again. From the
        // third download on, the result counts as a failed server and the loop moves forward,
        // which guarantees an end.
        if (r == 3 && ++downloads <= kMaxDownloadsPerProbe) {
            index = 0;
            answers = 0;
            continue;
        }
        ++index;
        if (r == 0)
            ++answers;
        // Tested after the answer is counted, so the last server can still supply the second one.
        // A list with a single server ends here with 6.
        if (answers < 2 && index >= pool.GetCount()) {
            close(sock);
            return 6;
        }
    }
    close(sock);
    // Bytes 2 and 3 are where address records keep the port. Equal ports mean the NAT kept one
    // mapping for both servers; different ones mean the mapping depends on the destination.
    return memcmp(mapped[0] + 2, mapped[1] + 2, 2) == 0 ? 4 : 5;
}
