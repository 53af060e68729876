/*
 * Turns host texts into IPv4 socket addresses and opens TCP connections within a time limit. A
 * text is first checked and tried as a dotted quad; only a name goes on to LookUpHostPort, which
 * calls the installed lookup function. ResolveHostPort does that on the caller's thread, while
 * ResolveHostPortUntil hands it to a separate thread and waits on an eventfd, so that the caller
 * can give up early. Callers and lookup threads share a table of pending lookups, whose lock also
 * guards the answers.
 */
#include "link/HttpHelpers.h"

#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/KTThread.h"
#include "foundation/Sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Null stands for SystemHostLookup. It is atomic because lookup threads may read it while
// SetHostLookup replaces it.
std::atomic<HostLookupFn> g_lookup{nullptr};

// Longer texts cannot be a host name with a port; refusing them keeps every copy bounded.
const size_t kMaxHostText = 1024;

HostLookupFn CurrentLookup()
{
    HostLookupFn fn = g_lookup.load(std::memory_order_acquire);
    return fn ? fn : SystemHostLookup;
}

// Decimal digits [p, end) as a value up to max; 0 for an empty, non-digit or too large text.
bool ParseBoundedDecimal(const char* p, const char* end, unsigned max, unsigned* value)
{
    // Five digits hold any port and keep v at 99999 or less, so it cannot overflow before the
    // check against max. "00080" reads as 80, while the six digits of "000080" are refused.
    if (p >= end || end - p > 5)
        return false;
    unsigned v = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + unsigned(*p - '0');
    }
    if (v > max)
        return false;
    *value = v;
    return true;
}

// a.b.c.d, or a.b.c.d:port when withPort (port -1 when it reads 0); parts above 255 are refused.
bool ParseQuad(const char* text, bool withPort, uint32_t* ip, int* port)
{
    uint8_t a, b, c, d;
    int p = 0;
    if (!ParseDottedQuad(text, nullptr, &a, &b, &c, &d, withPort ? &p : nullptr))
        return false;
    *ip = uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
    *port = p > 0 ? p : -1;
    return true;
}

void FillAddress(sockaddr_in& out, uint32_t ipNetworkOrder, int port)
{
    memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(uint16_t(port));
    out.sin_addr.s_addr = ipNetworkOrder;
}

} // namespace

int SystemHostLookup(const char* host, int family, int socktype, sockaddr_in* out)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return 0;
    int found = 0;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        // With AF_UNSPEC the list may hold IPv6 entries too; they are passed over until an IPv4
        // one turns up. Without one, out stays untouched and the result is 0.
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            memcpy(out, ai->ai_addr, sizeof(sockaddr_in));
            found = 1;
            break;
        }
    }
    freeaddrinfo(res);
    return found;
}

// Never returns null, so a caller can hand the result back later to restore the earlier state.
HostLookupFn SetHostLookup(HostLookupFn fn)
{
    HostLookupFn prev = g_lookup.exchange(fn, std::memory_order_acq_rel);
    return prev ? prev : SystemHostLookup;
}

namespace {

// The text checked and a dotted quad read: 1 resolved, 0 refused, -1 a name to look up (with
// the default port made valid).
int ResolveWithoutLookup(const char* text, sockaddr_in& out, int* defaultPort)
{
    if (!text || !*text)
        return 0;
    size_t len = strnlen(text, kMaxHostText);
    if (len >= kMaxHostText) {
        LogDebug("ResolveHostPort: host text too long");
        return 0;
    }
    // Corrected through the pointer, so that the lookup and the search for a pending one both see
    // the valid port.
    if (*defaultPort < 0 || *defaultPort > 65535)
        *defaultPort = 0;
    const char* lastColon = strrchr(text, ':');
    long colonIndex = lastColon ? long(lastColon - text) : -1;

    CKTString quadTest(text);
    if (IsDottedQuad(quadTest)) {
        uint32_t ip;
        int port;
        if (ParseQuad(text, colonIndex >= 7, &ip, &port)) {
            FillAddress(out, ip, port < 0 ? *defaultPort : port);
            return 1;
        }
    }
    return -1;
}

// A checked text that is no dotted quad: the whole text as a name, else "name:port".
int LookUpHostPort(const char* text, sockaddr_in& out, int defaultPort)
{
    const size_t len = strlen(text);
    const char* lastColon = strrchr(text, ':');
    long colonIndex = lastColon ? long(lastColon - text) : -1;
    HostLookupFn lookup = CurrentLookup();
    sockaddr_in found;
    // The whole text is tried first, so a "name:port" text normally costs one failed lookup before
    // it is split.
    if (lookup(text, AF_UNSPEC, 0, &found)) {
        FillAddress(out, found.sin_addr.s_addr, defaultPort);
        return 1;
    }

    if (colonIndex >= 6) {
        unsigned port;
        // "camera:554" splits at index 6 into "camera" and 554. Port 0, an empty port or one above
        // 65535 fails the call instead of falling back to the default.
        if (!ParseBoundedDecimal(lastColon + 1, text + len, 65535, &port) || port == 0)
            return 0;
        char host[kMaxHostText];
        // Fits because ResolveWithoutLookup has refused texts of 1024 characters or more, which
        // must stay true for each caller.
        memcpy(host, text, size_t(colonIndex));
        host[colonIndex] = 0;
        if (lookup(host, AF_INET, SOCK_STREAM, &found)) {
            FillAddress(out, found.sin_addr.s_addr, int(port));
            return 1;
        }
    }
    return 0;
}

// One name being looked up on its own thread, shared by every caller that waits for it.
struct PendingLookup {
    // The text and the default port together identify a lookup; callers share it only when both
    // match.
    std::string text;
    int defaultPort = 0;
    int done = -1;  // an eventfd, readable for good once the answer is in
    int ok = 0;     // the answer, under the table's lock
    sockaddr_in address{};
    bool finished = false;
    // Runs when the last holder lets go. A caller that gave up thus cannot close the descriptor
    // while the lookup thread still has to write to it.
    ~PendingLookup()
    {
        if (done >= 0)
            close(done);
    }
};

// The lookups out now, at most kMaxHostLookups. Never destroyed: a lookup thread may still run
// when the process ends.
struct LookupTable {
    // Guards out and also ok, address and finished of each entry.
    std::mutex lock;
    std::vector<std::shared_ptr<PendingLookup>> out;
};

LookupTable& Lookups()
{
    static LookupTable* table = new LookupTable;
    return *table;
}

void* HostLookupMain(void* arg)
{
    // Takes over the heap-allocated shared_ptr behind arg and frees it on return; its reference
    // keeps the entry alive even if all callers have left.
    std::unique_ptr<std::shared_ptr<PendingLookup>> holder(static_cast<std::shared_ptr<PendingLookup>*>(arg));
    const std::shared_ptr<PendingLookup>& p = *holder;
    sockaddr_in address{};
    // Runs without the lock, since a slow name server would otherwise hold up the other callers.
    const int ok = LookUpHostPort(p->text.c_str(), address, p->defaultPort);
    {
        LookupTable& t = Lookups();
        std::lock_guard<std::mutex> l(t.lock);
        p->ok = ok;
        p->address = address;
        p->finished = true;
        // The entry leaves the table in the same locked step that stores its answer. Answers are
        // not cached: a caller that comes later starts a new lookup.
        t.out.erase(std::find(t.out.begin(), t.out.end(), p));
    }
    // Signalled after the answer is stored, so a waiter woken by it finds finished set. No waiter
    // reads the eventfd, so one write wakes them all.
    const uint64_t one = 1;
    if (write(p->done, &one, sizeof one) != ssize_t(sizeof one))
        LogDebug("host lookup: the answer for %s could not be signalled", p->text.c_str());
    return nullptr;
}

}  // namespace

int ResolveHostPort(const char* text, sockaddr_in& out, int defaultPort)
{
    const int r = ResolveWithoutLookup(text, out, &defaultPort);
    return r >= 0 ? r : LookUpHostPort(text, out, defaultPort);
}

int ResolveHostPortUntil(const char* text, sockaddr_in& out, int defaultPort, int stopFd, unsigned ms)
{
    const int r = ResolveWithoutLookup(text, out, &defaultPort);
    if (r >= 0)
        return r;
    LookupTable& t = Lookups();
    std::shared_ptr<PendingLookup> p;
    {
        std::lock_guard<std::mutex> l(t.lock);
        for (const std::shared_ptr<PendingLookup>& q : t.out)
            if (q->text == text && q->defaultPort == defaultPort)
                p = q;
        if (!p) {
            // Only a new name is counted against the limit; joining a pending lookup is still
            // possible when the table is full.
            if (int64_t(t.out.size()) >= budgets::Scaled(kMaxHostLookups)) {
                LogMessage("host lookup of %s refused: %zu names wait for their name servers\n", text,
                           t.out.size());
                return 0;
            }
            auto fresh = std::make_shared<PendingLookup>();
            fresh->text = text;
            fresh->defaultPort = defaultPort;
            fresh->done = eventfd(0, EFD_CLOEXEC);
            CKTThread thread;  // detached when it goes: the lookup ends on its own
            // The lock is held from the search to push_back. A quick lookup thread has to wait for
            // it in HostLookupMain, so its erase finds the entry in the table.
            if (fresh->done < 0 || !thread.StartShared(HostLookupMain, fresh, "Host Lookup")) {
                LogMessage("host lookup of %s: no lookup thread\n", text);
                return 0;
            }
            t.out.push_back(fresh);
            p = std::move(fresh);
        }
    }
    // The result of the wait is not needed: finished, read under the lock, decides. An answer that
    // comes in together with the stop signal or the time-out is still used.
    WaitReadableEither(p->done, stopFd, ms);
    std::lock_guard<std::mutex> l(t.lock);
    if (!p->finished) {
        LogDebug("host lookup of %s given up", text);
        return 0;
    }
    if (p->ok)
        out = p->address;
    return p->ok;
}

int ResolveHostPort(CKTString text, sockaddr_in& out, int defaultPort)
{
    if (!text.ToNarrow())
        return 0;
    return ResolveHostPort(text.GetNarrow(), out, defaultPort);
}

int ConnectWithTimeout(const sockaddr_in& addr, int ms, int stopFd)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    if (ms < 1) {
        if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            return s;
        CloseSocket(s);
        return -1;
    }
    if (!SetNonBlocking(s)) {
        CloseSocket(s);
        return -1;
    }
    if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int err = 0;
        // Reads errno right after connect, before another call can change it. EINPROGRESS is the
        // normal case here; a connect that succeeds at once skips the wait altogether.
        GetLastErrorText(&err);
        if (err != EINPROGRESS) {
            printf("Non blocking socket connect error. errno = %d.\n", err);
            CloseSocket(s);
            return -1;
        }
        const int ready = stopFd >= 0 ? WaitReadWrite(stopFd, s, unsigned(ms)) : (WaitWritable(s, unsigned(ms)) ? s : -1);
        // Anything but s means that stopFd became readable or the time ran out; the half-open
        // socket is then closed.
        if (ready != s) {
            CloseSocket(s);
            return -1;
        }
        // A refused or unreachable peer also makes the socket writable: only a
        // socket without a pending error is connected.
        int soErr = 0;
        socklen_t soLen = sizeof soErr;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soErr, &soLen) != 0 || soErr != 0) {
            LogDebug("ConnectWithTimeout: connect failed, error %d", soErr);
            CloseSocket(s);
            return -1;
        }
    }
    if (!SetBlocking(s)) {
        CloseSocket(s);
        return -1;
    }
    return s;
}

// The text is the same for every error, so only the number stored in *err tells them apart.
const char* GetLastErrorText(int* err)
{
    if (err)
        *err = errno;
    return "Unknown.";
}
