/*
 * Wraps POSIX sockets for IPv4: poll-based waits, descriptor set-up, address packing, text parsing
 * and a socket pair for waking a wait. The waits funnel through PollTwo, where time-outs,
 * interruptions and failures look alike to callers. Addresses are 32-bit values whose lowest byte
 * is the first dotted part, and the packing, splitting, formatting and parsing functions share
 * that layout. CSockPair builds on the same send, wait and close functions and adds an atomic
 * flag, so that repeated signals do not pile up bytes.
 */
#include "foundation/Sockets.h"

#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/KTTime.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

// poll takes a negative time-out as endless, so 0xFFFFFFFF must become INT_MAX here and not -1.
int PollTimeout(unsigned ms) { return ms > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(ms); }

// Hang-up and error count as readable because a read then returns at once and shows the caller the
// end or the error.
constexpr short kReadable = POLLIN | POLLHUP | POLLERR;

// Polls up to two descriptors; a negative one is left out. Returns poll's result.
int PollTwo(int a, short ea, int b, short eb, unsigned ms, short* ra, short* rb)
{
    pollfd fds[2];
    // ia and ib remember the slot each descriptor got, since b moves to slot 0 when a is left out.
    int n = 0, ia = -1, ib = -1;
    if (a >= 0) {
        fds[n] = {a, ea, 0};
        ia = n++;
    }
    if (b >= 0) {
        fds[n] = {b, eb, 0};
        ib = n++;
    }
    *ra = *rb = 0;
    // With no descriptors poll would merely sleep for ms.
    if (n == 0)
        return 0;
    int r = poll(fds, static_cast<nfds_t>(n), PollTimeout(ms));
    if (r <= 0)
        return r;  // time-out, or interrupted/failed, which counts as a time-out
    // A descriptor that is not open reports POLLNVAL and still counts in r, so its events are
    // zeroed and callers must test them as well as the result.
    if (ia >= 0)
        *ra = (fds[ia].revents & POLLNVAL) ? 0 : fds[ia].revents;
    if (ib >= 0)
        *rb = (fds[ib].revents & POLLNVAL) ? 0 : fds[ib].revents;
    return r;
}

// The first of a and b that is ready for its event (a tested first), or -1.
int WaitPair(int a, short ea, int b, short eb, unsigned ms)
{
    if (a < 0 && b < 0)
        return -1;
    short ra, rb;
    if (PollTwo(a, ea, b, eb, ms, &ra, &rb) <= 0)
        return -1;
    const short readyA = ea == POLLIN ? kReadable : (POLLOUT | POLLERR | POLLHUP);
    const short readyB = eb == POLLIN ? kReadable : (POLLOUT | POLLERR | POLLHUP);
    if (ra & readyA)
        return a;
    if (rb & readyB)
        return b;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits from *p up to a non-digit, at most `max`; advances *p. false when no
// digit or the value is larger than max.
bool ReadDecimal(const char** p, unsigned long max, unsigned long* out)
{
    // Reading through a local pointer leaves *p and *out untouched on failure.
    const char* s = *p;
    if (!IsDigit(*s))
        return false;
    unsigned long v = 0;
    while (IsDigit(*s)) {
        v = v * 10 + static_cast<unsigned long>(*s - '0');
        // Testing after each digit stops long before v could overflow: with max 255, "9999" fails
        // at 999.
        if (v > max)
            return false;
        ++s;
    }
    *p = s;
    *out = v;
    return true;
}

// "a.b.c.d": four decimal parts of at most 255; advances *p past the fourth.
bool ReadFourParts(const char** p, unsigned long part[4])
{
    for (int i = 0; i < 4; ++i) {
        if (!ReadDecimal(p, 255, &part[i]))
            return false;
        // No dot is asked for after the fourth part; *p then rests on whatever follows, and the
        // caller decides whether that is allowed.
        if (i < 3) {
            if (**p != '.')
                return false;
            ++*p;
        }
    }
    return true;
}

uint32_t PackParts(const unsigned long part[4])
{
    return uint32_t(part[0]) | uint32_t(part[1]) << 8 | uint32_t(part[2]) << 16 | uint32_t(part[3]) << 24;
}

// The number parsers read from a terminated copy of at most len characters, each made
// 8-bit by narrow; buf has room for len + 1. Returns the count copied.
template <typename Ch, typename Narrow>
int CopyBounded(const Ch* text, int len, char* buf, Narrow narrow)
{
    int n = 0;
    // The length is tested before the character is read, so text without a terminator is not read
    // past len.
    while (n < len && text[n]) {
        buf[n] = narrow(text[n]);
        ++n;
    }
    buf[n] = 0;
    return n;
}

char AsIs(char ch) { return ch; }

}  // namespace

// ---- waits --------------------------------------------------------------------------

int WaitReadable(int sock, unsigned ms)
{
    if (sock < 0)
        return 0;
    short ra, rb;
    return PollTwo(sock, POLLIN, -1, 0, ms, &ra, &rb) > 0 && (ra & kReadable) ? 1 : 0;
}

int WaitWritable(int sock, unsigned ms)
{
    if (sock < 0)
        return 0;
    // A failed connect also ends the wait with 1, which is why ConnectCancellable asks for
    // SO_ERROR afterwards.
    short ra, rb;
    return PollTwo(sock, POLLOUT, -1, 0, ms, &ra, &rb) > 0 && (ra & (POLLOUT | POLLERR | POLLHUP)) ? 1 : 0;
}

int WaitReadableEither(int a, int b, unsigned ms) { return WaitPair(a, POLLIN, b, POLLIN, ms); }

int WaitReadWrite(int readSock, int writeSock, unsigned ms)
{
    return WaitPair(readSock, POLLIN, writeSock, POLLOUT, ms);
}

int IsReadableNow(int sock) { return WaitReadable(sock, 0); }
int IsWritableNow(int sock) { return WaitWritable(sock, 0); }

// ---- set-up and closing -------------------------------------------------------------

int CloseSocket(int sock)
{
    if (sock < 0)
        return -1;
    // The result is ignored because shutdown fails on an unconnected socket, which must be closed
    // all the same.
    shutdown(sock, SHUT_RD);
    return close(sock);
}

int SetNonBlocking(int fd)
{
    // The current flags are read first so that changing O_NONBLOCK keeps the others.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return 0;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 1 : 0;
}

int SetBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return 0;
    return fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 1 : 0;
}

int ConnectCancellable(int sock, const sockaddr_in* address, const int* cancel, unsigned ms)
{
    if (!address || sock < 0)
        return 0;
    // In blocking mode connect itself would wait, and neither cancel nor ms could end it.
    SetNonBlocking(sock);
    if (connect(sock, reinterpret_cast<const sockaddr*>(address), sizeof *address) == 0)
        return 1;
    // After EINTR the attempt goes on in the background, so it is awaited just like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR)
        return 0;
    const uint32_t start = GetMonotonicMs();
    for (;;) {
        // Unsigned subtraction survives a wrap of the clock: start 0xFFFFFFF0 and now 0x10 give
        // 32.
        uint32_t elapsed = GetMonotonicMs() - start;
        if (elapsed > ms)
            return 0;
        // Short steps let a cancel be noticed within about 50 ms. With ms 120 the steps are about
        // 50, 50 and 20.
        unsigned step = ms - elapsed < 50 ? ms - elapsed : 50;
        if (WaitWritable(sock, step))
            break;
        if (cancel && *cancel)
            return 0;
    }
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return 0;
    return err == 0 ? 1 : 0;
}

int SetReceiveTimeout(int sock, int ms)
{
    // The kernel takes a zero timeval as no time-out, so 0 and negative values let a receive block
    // without limit.
    if (ms < 0)
        ms = 0;
    timeval tv;
    // 2500 ms becomes 2 s and 500000 microseconds.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 1 : 0;
}

int SetNoDelay(int sock, int on)
{
    int v = on ? 1 : 0;
    return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 1 : 0;
}

int SetKeepAlive(int sock)
{
    int v = 1;
    // Best effort: unlike SetNoDelay, this returns 1 whatever setsockopt reports.
    setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v);
    return 1;
}

int SetReuseAddress(int sock)
{
    int v = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
    return 1;
}

int ReceiveFrom(int sock, void* buf, int size, sockaddr_in* from)
{
    if (!buf || size < 0)
        return -1;
    socklen_t len = sizeof(sockaddr_in);
    return static_cast<int>(recvfrom(sock, buf, static_cast<size_t>(size), 0,
                                     reinterpret_cast<sockaddr*>(from), from ? &len : nullptr));
}

int ReceiveFromExact(int sock, void* buf, int size, sockaddr_in* from)
{
    // One receive only: a short read gives 0 although its bytes are already consumed, and a longer
    // datagram is cut to size and gives 1.
    return ReceiveFrom(sock, buf, size, from) == size ? 1 : 0;
}

long SendNoSignal(int sock, const void* data, unsigned long len)
{
    if (sock < 0)
        return -1;
    // A stream socket may accept fewer than len bytes; the count is returned and sending the rest
    // is left to the caller.
    return static_cast<long>(send(sock, data, len, MSG_NOSIGNAL));
}

// ---- addresses ----------------------------------------------------------------------

void SetSockAddrIPv4(uint32_t ip, sockaddr_in* addr)
{
    // Only the address changes; family and port stay as the caller set them, which
    // MakeSockAddrIPv4 does beforehand.
    if (addr)
        addr->sin_addr.s_addr = ip;
}

void SetSockAddrIPv4Parts(int a, int b, int c, int d, sockaddr_in* addr)
{
    uint32_t ip;
    MakeIPv4(&ip, a, b, c, d);
    SetSockAddrIPv4(ip, addr);
}

void SetInAddr(in_addr* field, uint32_t ip)
{
    if (field)
        field->s_addr = ip;
}

uint32_t GetSockAddrIPv4(const sockaddr_in* addr) { return addr ? addr->sin_addr.s_addr : 0; }

void MakeSockAddrIPv4(sockaddr_in* addr, int a, int b, int c, int d, int port)
{
    if (!addr)
        return;
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<uint16_t>(port));
    SetSockAddrIPv4Parts(a, b, c, d, addr);
}

void SplitIPv4(const sockaddr_in* addr, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d)
{
    uint32_t ip = GetSockAddrIPv4(addr);
    if (a) *a = static_cast<uint8_t>(ip);
    if (b) *b = static_cast<uint8_t>(ip >> 8);
    if (c) *c = static_cast<uint8_t>(ip >> 16);
    if (d) *d = static_cast<uint8_t>(ip >> 24);
}

void SplitSockAddrIPv4(const sockaddr_in* addr, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, uint16_t* port)
{
    SplitIPv4(addr, a, b, c, d);
    if (port)
        *port = addr ? ntohs(addr->sin_port) : 0;
}

void MakeIPv4(uint32_t* out, int a, int b, int c, int d)
{
    // The masks keep an out-of-range part from spilling into its neighbours: 256 becomes 0 and -1
    // becomes 255.
    if (out)
        *out = uint32_t(a & 0xff) | uint32_t(b & 0xff) << 8 | uint32_t(c & 0xff) << 16 | uint32_t(d & 0xff) << 24;
}

void CopySockAddrIPv4(sockaddr_in* dst, const sockaddr_in* src)
{
    if (dst && src)
        dst->sin_addr.s_addr = src->sin_addr.s_addr;
}

void GetSockAddrIPv4Into(uint32_t* out, const sockaddr_in* src)
{
    if (out)
        *out = GetSockAddrIPv4(src);
}

void SetSockAddrFromPointer(const uint32_t* ip, sockaddr_in* dst)
{
    if (ip)
        SetSockAddrIPv4(*ip, dst);
}

int SetSockAddrFromHostEntry(sockaddr_in* dst, const hostent* entry)
{
    // The list ends with a null pointer, so a null first element means no address. The length test
    // guards the 4-byte copy below.
    if (!dst || !entry || entry->h_addrtype != AF_INET || entry->h_length != 4 || !entry->h_addr_list ||
        !entry->h_addr_list[0])
        return 0;
    std::memcpy(&dst->sin_addr.s_addr, entry->h_addr_list[0], 4);
    return 1;
}

uint32_t PackHardwareAddress(const uint8_t* hw)
{
    if (!hw)
        return 0;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        // Reads hw from its last byte backwards, so hw needs six bytes. 00:1A:2B:3C:00:FF gives 1
        // for FF, 2 for the 00 before it, then 3C and 2B: 0x2B3C0201.
        uint8_t byte = hw[5 - k];
        if (byte == 0 || byte == 255)
            byte = static_cast<uint8_t>(k + 1);
        v |= uint32_t(byte) << (8 * k);
    }
    return v;
}

void CopyHardwareAddress(const InterfaceInfo* info, uint8_t* out)
{
    if (info && out)
        std::memcpy(out, info->hardware, 6);
}

// ---- text parsing -------------------------------------------------------------------

int ParseDottedQuad(const char* text, const char* key, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, int* port)
{
    if (!text)
        return 0;
    const char* p = text;
    if (key && *key) {
        p = std::strstr(text, key);
        if (!p)
            return 0;
        p += std::strlen(key);
    }
    while (*p == ' ')
        ++p;
    unsigned long part[4];
    if (!ReadFourParts(&p, part))
        return 0;
    unsigned long portValue = 0;
    if (port) {
        if (*p != ':')
            return 0;
        ++p;
        if (!ReadDecimal(&p, 65535, &portValue))
            return 0;
    }
    if (*p != 0 && *p != '\n' && *p != '\r')
        return 0;
    if (a) *a = static_cast<uint8_t>(part[0]);
    if (b) *b = static_cast<uint8_t>(part[1]);
    if (c) *c = static_cast<uint8_t>(part[2]);
    if (d) *d = static_cast<uint8_t>(part[3]);
    if (port)
        *port = static_cast<int>(portValue);
    return 1;
}

int ParseDottedQuad(const char* text, const CKTString& key, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, int* port)
{
    // ToNarrow converts in place, so the const key is copied first.
    CKTString k(key);
    if (!k.IsEmpty() && !k.ToNarrow())
        return 0;
    return ParseDottedQuad(text, k.IsEmpty() ? "" : k.GetNarrow(), a, b, c, d, port);
}

int IsDottedQuad(CKTString& text)
{
    if (!text.ToNarrow())
        return 0;
    const char* t = text.GetNarrow();
    int dots = 0;
    // The loop ends at the third dot and ignores the rest: "1.2.3.x" passes, while "1..2.3" fails
    // at its second dot.
    for (int i = 0; t[i] && dots < 3; ++i) {
        if (t[i] != '.')
            continue;
        if (i == 0 || !IsDigit(t[i - 1]))
            return 0;
        ++dots;
    }
    return dots == 3 ? 1 : 0;
}

int ParseInt(CKTString& text)
{
    if (!text.ToNarrow())
        return 0;
    // strtol saturates at the range of long and the tests below clamp to int, so "9999999999"
    // gives INT_MAX.
    long v = std::strtol(text.GetNarrow(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

void FormatIPv4(CKTString* out, uint32_t ip)
{
    if (out)
        out->Format(L"%d.%d.%d.%d", int(ip & 0xff), int((ip >> 8) & 0xff), int((ip >> 16) & 0xff), int(ip >> 24));
}

void FormatSockAddrIPv4(CKTString* out, const sockaddr_in* addr) { FormatIPv4(out, GetSockAddrIPv4(addr)); }

int ParseAddressPort(const char* text, uint32_t* ip, uint16_t* port)
{
    if (!text)
        return 0;
    char copy[64];
    std::strncpy(copy, text, 63);
    // strncpy adds no terminator when the text fills all 63 characters.
    copy[63] = 0;
    unsigned long portValue = 80;
    // Cutting at the first colon separates the address from the port. Text after the digits of
    // either is ignored, which lets ParseInterfaceText pass in the middle of a line.
    if (char* colon = std::strchr(copy, ':')) {
        *colon = 0;
        const char* q = colon + 1;
        if (!ReadDecimal(&q, 65535, &portValue))
            return 0;
    }
    const char* p = copy;
    unsigned long part[4];
    if (!ReadFourParts(&p, part))
        return 0;
    uint32_t value = PackParts(part);
    if (value == 0)
        return 0;
    if (ip)
        *ip = value;
    if (port)
        *port = static_cast<uint16_t>(portValue);
    return 1;
}

uint32_t ParseIPv4(const char* text)
{
    if (!text)
        return 0;
    char copy[17];
    std::strncpy(copy, text, 16);
    copy[16] = 0;
    const char* p = copy;
    unsigned long part[4];
    if (!ReadFourParts(&p, part))
        return 0;
    return PackParts(part);
}

unsigned long ParseHex(const char* text, int len)
{
    // The limit of 24 keeps prefix, digits and terminator, 27 bytes at most, inside buf.
    if (!text || len < 0 || len > 24)
        return 0;
    char buf[32] = "0x";
    // Behind the fixed prefix only bare digits count: "1F" gives 31, while "-1" gives 0.
    CopyBounded(text, len, buf + 2, AsIs);
    return std::strtoul(buf, nullptr, 16);
}

unsigned long ParseHexWide(const wchar_t* text, int count)
{
    if (!text || count < 0 || count > 24)
        return 0;
    char buf[25];
    // A character outside 1 to 127 becomes '?', which ends the number there instead of passing as
    // a digit through its low byte.
    int n = CopyBounded(text, count, buf,
                        [](wchar_t ch) { return (ch > 0 && ch < 128) ? static_cast<char>(ch) : '?'; });
    return ParseHex(buf, n);
}

uint16_t ParseDecimal16(const char* text, int len)
{
    if (!text || len < 0 || len > 24)
        return 0;
    char buf[25];
    CopyBounded(text, len, buf, AsIs);
    // The cast keeps the low 16 bits, so "65537" gives 1.
    return static_cast<uint16_t>(std::strtoul(buf, nullptr, 10));
}

uint16_t ParseDecimal16Wide(const wchar_t* text, int len)
{
    if (!text || len < 0 || len > 24)
        return 0;
    char buf[25];
    int n = CopyBounded(text, len, buf, [](wchar_t ch) { return static_cast<char>(ch & 0xff); });
    return ParseDecimal16(buf, n);
}

// The range test comes first because shifting a 32-bit value by 32 or more, or by a negative
// count, is undefined.
int TestBit(uint32_t value, int bit) { return (bit >= 0 && bit < 32 && (value >> bit) & 1u) ? 1 : 0; }

void SetBit(uint8_t* byte, int bit, int on)
{
    if (!byte || bit < 0 || bit > 7)
        return;
    if (on)
        *byte = static_cast<uint8_t>(*byte | (1u << bit));
    else
        *byte = static_cast<uint8_t>(*byte & ~(1u << bit));
}

int ParseInterfaceText(InterfaceInfo* info, const InterfaceTextLine* lines, const char* name)
{
    if (!info)
        return 0;
    // Clearing first means that every later failure return leaves found at 0.
    std::memset(info, 0, sizeof *info);
    if (!name)
        return 0;
    size_t nameLen = std::strlen(name);
    const InterfaceTextLine* line = lines;
    while (line && std::strncmp(line->text, name, nameLen) != 0)
        line = line->next;
    if (!line)
        return 0;
    bool haveAddress = false, haveMask = false, haveHw = false;
    // The fields are spread over several lines, so the scan runs from the matched line to the
    // first blank one or the end of the list.
    for (; line; line = line->next) {
        const char* t = line->text;
        // The length test must stay ahead of strstr and strcasestr, which read on to a terminator.
        size_t len = strnlen(t, sizeof line->text);
        if (len >= sizeof line->text)
            break;  // not terminated: not a line of ours
        if (len <= 1 || t[0] == '\n')
            break;
        uint16_t port;
        // The call stands left of || so that it runs on every matching line, while an earlier
        // success is kept.
        if (const char* p = std::strstr(t, "inet addr:"))
            haveAddress = ParseAddressPort(p + 10, &info->address, &port) || haveAddress;
        if (const char* p = std::strstr(t, "Mask:"))
            haveMask = ParseAddressPort(p + 5, &info->netmask, &port) || haveMask;
        if (const char* p = strcasestr(t, "HWAddr")) {
            p += 6;
            while (*p == ' ')
                ++p;
            bool ok = true;
            for (int i = 0; i < 6 && ok; ++i) {
                // Pairs lie three characters apart, two digits and a separator that is not
                // checked: in "00:1A:2B" pair 1 starts at offset 3.
                const char* pair = p + 3 * i;
                for (int k = 0; k < 2; ++k) {
                    char ch = pair[k];
                    bool hex = IsDigit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
                    if (!hex) {
                        ok = false;
                        break;
                    }
                }
                if (ok)
                    info->hardware[i] = static_cast<uint8_t>(ParseHex(pair, 2));
            }
            haveHw = ok || haveHw;
        }
        if (std::strstr(t, "BROADCAST RUNNING"))
            info->broadcastRunning = 1;
    }
    // All three items are required, but broadcastRunning is not; whatever was read stays in info
    // even when found is 0.
    info->found = (haveAddress && haveMask && haveHw) ? 1 : 0;
    return info->found;
}

// ---- socket pair --------------------------------------------------------------------

CSockPair::CSockPair()
{
    int fds[2];
    // On failure both ends stay -1, which the other methods test before using an end. SOCK_CLOEXEC
    // keeps the pair out of programs started with exec.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        KT_ASSERT_FAILED();
        LogMessage("CSockPair: socketpair failed: %s", std::strerror(errno));
        return;
    }
    m_read = fds[0];
    m_write = fds[1];
}

CSockPair::~CSockPair()
{
    if (m_read >= 0)
        CloseSocket(m_read);
    if (m_write >= 0)
        CloseSocket(m_write);
}

int CSockPair::IsSignalled() const { return m_signalled.load(); }

int CSockPair::Signal()
{
    if (m_signalled.load())
        return 1;
    if (m_write < 0)
        return 0;
    const char zero = 0;
    // The flag is set only once the byte is out, so after a failed send a later call tries again,
    // although this one still returns 1.
    if (SendNoSignal(m_write, &zero, 1) == 1)
        m_signalled.store(1);
    return 1;
}

int CSockPair::SignalReverse()
{
    if (m_read < 0)
        return 0;
    const char zero = 0;
    // The byte arrives at the opposite end: m_write becomes readable, and a Wait on m_read is not
    // woken.
    SendNoSignal(m_read, &zero, 1);
    return 1;
}

int CSockPair::Clear()
{
    if (!m_signalled.load())
        return 1;
    m_signalled.store(0);
    if (m_read < 0)
        return 0;
    // The readiness test and MSG_DONTWAIT keep Clear from blocking; one receive takes up to 256
    // bytes.
    if (IsReadableNow(m_read)) {
        char buf[256];
        recv(m_read, buf, sizeof buf, MSG_DONTWAIT);
        return 1;
    }
    return 0;
}

int CSockPair::Wait(int ms)
{
    // Without a read end nothing can be waited for; the fixed sleep, whatever ms is, keeps a
    // calling loop from spinning.
    if (m_read < 0) {
        SleepMs(100);
        return 0;
    }
    // Wait does not consume the signal, so further calls return 1 at once until Clear resets the
    // flag.
    if (m_signalled.load())
        return 1;
    // A negative ms means a check without waiting, not an endless wait.
    return WaitReadable(m_read, ms < 0 ? 0u : static_cast<unsigned>(ms));
}
