/*
 * Fetches pages over TCP and hands them to the caller as CHTMLPage objects, or probes whether an
 * address answers HTTP. HttpGet resolves the host and passes the address to HttpGetWithRedirects,
 * which opens a new connection for each attempt and lets HttpGetPage send the request and gather
 * the answer. When the page is a redirect, BuildRedirectRequest turns it into the next host and
 * request, and the loop goes round again. ProbeHTTP stands apart: it makes one connection and
 * judges the raw bytes without building a page.
 */
#include "link/HttpClient.h"

#include "foundation/Base64.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "link/HtmlPage.h"
#include "link/HttpConnection.h"
#include "link/HttpHelpers.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

const int kReadPiece = 32000;
const int kDefaultMs = 90000;
const int kMaxRedirects = 5;
const int kTriesPerHop = 3;
const int kConnectMs = 10000;

// The unsigned subtraction stays right when the millisecond counter wraps: with start 0xFFFFFFF0
// and a clock now at 0x10, used is 32, so 90000 ms leave 89968. The result is never negative, and
// 0 means the time is up.
int RemainingMs(uint32_t start, int ms)
{
    uint32_t used = GetMonotonicMs() - start;
    return used >= uint32_t(ms) ? 0 : ms - int(used);
}

// Searches by length over the whole page text, headers and body alike, so a zero byte in the page
// does not end the search.
bool Holds(const CHTMLPage& page, const char* text)
{
    return memmem(page.GetText(), size_t(page.GetLength()), text, strlen(text)) != nullptr;
}

} // namespace

CHTMLPage* HttpGetPage(CHTTPConnection& connection, const void* request, int requestLength,
                       const char* endPattern, int window, int ms)
{
    if (ms <= 0)
        ms = kDefaultMs;
    if (!request || requestLength <= 0 || !connection.Send(request, requestLength))
        return nullptr;
    std::unique_ptr<CHTMLPage> page(new CHTMLPage);
    std::vector<char> piece(kReadPiece);
    uint32_t start = GetMonotonicMs();
    // An empty pattern counts as none and leaves the decision to the response parser.
    bool byPattern = endPattern && *endPattern;
    for (;;) {
        int left = RemainingMs(start, ms);
        if (left == 0)
            break;
        int n = connection.Receive(piece.data(), kReadPiece, left);
        // A time-out, a closed peer and an error all end the loop with what has arrived so far. A
        // non-null page may therefore be empty or cut short; callers must not take it as proof of
        // a complete answer.
        if (n <= 0)
            break;
        if (!page->Append(piece.data(), n))
            break;
        if (byPattern) {
            if (page->IsCompleteByPattern(endPattern, window))
                break;
        } else {
            int r = page->ParseResponse();
            if (r == 1)
                break;
            // A negative parse result drops everything read, unlike a failed read, which keeps it.
            // Other values besides 1 mean that more data is wanted.
            if (r < 0)
                return nullptr;
        }
    }
    return page.release();
}

CHTMLPage* HttpGetPage(CHTTPConnection& connection, const char* request, const char* endPattern, int window,
                       int ms)
{
    if (!request)
        return nullptr;
    return HttpGetPage(connection, request, int(strlen(request)), endPattern, window, ms);
}

std::string BuildRedirectRequest(const char* pageText, std::string& host, int* https)
{
    host.clear();
    if (https)
        *https = 0;
    if (!pageText)
        return std::string();
    const char* loc = strstr(pageText, "Location: ");
    if (!loc)
        return std::string();
    loc += 10;
    const char* end = strstr(loc, "\r\n");
    std::string value(loc, end ? size_t(end - loc) : strlen(loc));
    // An https target only sets the flag; the request is still built, and HttpGetWithRedirects
    // stops there because it connects without TLS.
    if (https && value.compare(0, 6, "https:") == 0)
        *https = 1;
    size_t at = value.find("//");
    at = at == std::string::npos ? 0 : at + 2;
    size_t slash = value.find('/', at);
    host = value.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    std::string path = slash == std::string::npos ? "/" : value.substr(slash);
    // A relative Location such as "/a" ends here: at and slash are both 0, so host is empty.
    // Clearing host as well keeps an overlong one from reaching the caller.
    if (host.empty() || host.size() > 255 || path.size() > 2000) {
        host.clear();
        return std::string();
    }
    return "GET " + path +
           " HTTP/1.0\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\nHost: " +
           host + "\r\nConnection: Keep-Alive\r\n\r\n";
}

CHTMLPage* HttpGetWithRedirects(const sockaddr_in& address, const char* request, const char* endPattern,
                                int window, int ms)
{
    if (!request)
        return nullptr;
    if (ms <= 0)
        ms = kDefaultMs;
    // Taken once, so that all hops and attempts draw on the same ms instead of starting afresh.
    uint32_t start = GetMonotonicMs();
    sockaddr_in target = address;
    std::string currentRequest = request;
    std::string redirectHost;
    std::unique_ptr<CHTMLPage> last;

    // Hop 0 is the original request, so at most six pages are fetched. If the sixth is a redirect
    // too, it is returned as it is.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        std::unique_ptr<CHTMLPage> page;
        // A failed connect, a null page and a 408 answer each use up one attempt; the first other
        // page ends the loop.
        for (int attempt = 0; attempt < kTriesPerHop && !page; ++attempt) {
            int left = RemainingMs(start, ms);
            if (left == 0)
                return last.release();
            // The first hop uses the address passed in; only redirect targets need resolving. A
            // name that fails to resolve ends the call at once, without using the remaining
            // attempts.
            if (!redirectHost.empty() && !ResolveHostPort(redirectHost.c_str(), target, 80))
                return last.release();
            int s = ConnectWithTimeout(target, left < kConnectMs ? left : kConnectMs);
            if (s < 0)
                continue;
            CHTTPConnectionTCP connection(s);
            page.reset(HttpGetPage(connection, currentRequest.c_str(), endPattern, window, RemainingMs(start, ms)));
            if (page && Holds(*page, "408 Request Time-out"))
                page.reset();
        }
        if (!page)
            return last.release();
        // These errors give null even after earlier redirects, whereas a hop that gets no page
        // falls back to the last redirect page.
        if (Holds(*page, "404 Not Found") || Holds(*page, "400 Bad Request") ||
            Holds(*page, "503 Service Unavailable") || Holds(*page, "502 Bad Gateway"))
            return nullptr;
        if (!Holds(*page, "301 Moved Permanently") && !Holds(*page, "302 Found") &&
            !Holds(*page, "301 Redirected"))
            return page.release();
        int https = 0;
        std::string host;
        std::string next = BuildRedirectRequest(page->GetText(), host, &https);
        // Kept as the fallback result: the caller gets this redirect page when its target cannot
        // be followed or does not answer.
        last = std::move(page);
        if (next.empty() || https)
            return last.release();
        LogDebug("HTTP redirect to %s", host.c_str());
        currentRequest = next;
        redirectHost = host;
    }
    return last.release();
}

CHTMLPage* HttpGet(const char* host, const char* request, const char* endPattern, int window, int ms)
{
    sockaddr_in address;
    if (!host || !ResolveHostPort(host, address, 80))
        return nullptr;
    return HttpGetWithRedirects(address, request, endPattern, window, ms);
}

// Mode 1 joins user and password with a colon before encoding, and a null one counts as empty.
// Other modes send no credentials.
int ProbeHTTP(const sockaddr_in& address, const char* user, const char* password, int mode)
{
    const int kGather = 16000;
    const int kTotalMs = 5000;
    const int kWaitMs = 1000;
    int s = ConnectWithTimeout(address, kTotalMs);
    if (s < 0)
        return kProbeNoAnswer;
    CHTTPConnectionTCP connection(s);

    std::string auth;
    if (mode == 1) {
        std::string credentials = std::string(user ? user : "") + ":" + (password ? password : "");
        Base64Coder coder;
        coder.Encode(credentials.data(), unsigned(credentials.size()));
        auth = "Authorization: Basic " + std::string(coder.GetEncoded(), coder.GetEncodedLength());
    }
    // auth has no line end of its own: the first CR LF here closes that header and the second ends
    // the request.
    std::string request = "GET / HTTP/1.0\r\n" + auth + "\r\n\r\n";
    if (!connection.Send(request.data(), int(request.size())))
        return kProbeNoAnswer;

    std::vector<char> answer(kGather + 1, 0);
    int got = 0;
    uint32_t start = GetMonotonicMs();
    while (got < kGather && (GetMonotonicMs() - start) < uint32_t(kTotalMs)) {
        int n = connection.Receive(answer.data() + got, kGather - got, kWaitMs);
        // A time-out of one wait only polls again, while a closed peer or an error ends the
        // gathering. The clock is checked before each wait, so a wait begun at 4999 ms can stretch
        // the loop to about 6 seconds.
        if (n == -1)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    if (got == 0)
        return kProbeNoAnswer;
    // A 404 also proves that a web server is there. An answer with none of these texts, for
    // example a plain 401, gives kProbeUnexpected.
    static const char* const kGood[] = {" 204 NOT", " 404 Not", " 200 OK", " 200 Ok"};
    for (const char* g : kGood) {
        if (memmem(answer.data(), size_t(got), g, strlen(g)))
            return kProbeAnswered;
    }
    return kProbeUnexpected;
}
