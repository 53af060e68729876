/*
 * Collects a received HTTP response in one growing, zero-terminated buffer, tells when it is
 * complete and reads lines and redirect targets out of it. Bytes come in through Append. A caller
 * then asks one of the IsComplete functions, which search the raw bytes and keep no state, or
 * calls ParseResponse after each piece, which notes what it learned in m_flags and goes on from
 * there. Append can move the buffer and chunk decoding shortens the text in place, so pointers and
 * offsets into the page must not be kept across either.
 */
#include "link/HtmlPage.h"

#include "foundation/Debug.h"
#include "foundation/KTString.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Searches by length and not by terminator, so zero bytes inside a body do not end the search. A
// start equal to length is allowed and finds nothing.
const char* Find(const char* data, int length, const char* pattern, int from = 0)
{
    int plen = int(strlen(pattern));
    if (from < 0 || from > length || plen == 0)
        return nullptr;
    return static_cast<const char*>(memmem(data + from, size_t(length - from), pattern, size_t(plen)));
}

// Decimal header value after the colon that follows `at`; -1 when it is not a number
// within limit.
long long HeaderNumber(const char* at, const char* end, long long limit)
{
    const char* p = static_cast<const char*>(memchr(at, ':', size_t(end - at)));
    if (!p)
        return -1;
    ++p;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    long long v = 0;
    int digits = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
        // Testing the limit after every digit keeps v far from overflow however long the number
        // is. Parsing stops at the first other character, so "12 x" gives 12.
        v = v * 10 + (*p - '0');
        if (v > limit)
            return -1;
    }
    return digits ? v : -1;
}

// Bound for one chunk size line, so that a body without line ends is rejected and not waited on
// forever.
const int kMaxChunkLine = 1024;

} // namespace

int FindNearEnd(const char* data, int length, const char* pattern, int patternLength, int window)
{
    if (!data || !pattern || patternLength <= 0 || length < patternLength || window <= 0)
        return -1;
    // The window counts end positions. With length 100 and window 10 the ends 100 down to 91 are
    // tried, latest first. The lower bound is raised to patternLength so that the compare never
    // starts before data.
    int lowestEnd = length - window + 1;
    if (lowestEnd < patternLength)
        lowestEnd = patternLength;
    for (int end = length; end >= lowestEnd; --end) {
        if (memcmp(data + end - patternLength, pattern, size_t(patternLength)) == 0)
            return end - patternLength;
    }
    return -1;
}

CHTMLPage::CHTMLPage()
{
    // Makes the first allocation, so that GetText gives an empty string before anything is
    // appended.
    Reserve(1);
}

CHTMLPage::~CHTMLPage()
{
    free(m_buffer);
}

int CHTMLPage::Reserve(long long need)
{
    // One byte more than the text for the terminator.
    if (need + 1 <= m_capacity)
        return 1;
    if (need + 1 > kMaxCapacity) {
        LogDebug("Buffer not large enough");
        return 0;
    }
    // Rounds up to whole steps: need 127999 fits one step of 128000, need 128000 takes two.
    // kMaxCapacity is exactly 1000 steps, so the rounding cannot pass it.
    long long cap = (need + 1 + kGrowStep - 1) / kGrowStep * kGrowStep;
    void* p = realloc(m_buffer, size_t(cap));
    // A failed realloc leaves the old block valid, so the page keeps its text and capacity.
    if (!p)
        return 0;
    m_buffer = static_cast<char*>(p);
    if (m_capacity == 0)
        m_buffer[0] = 0;
    m_capacity = int(cap);
    return 1;
}

int CHTMLPage::Append(const void* data, int n)
{
    if (n <= 0)
        return n == 0;
    // The sum is formed in long long so that a large n cannot overflow before Reserve compares it
    // with the maximum.
    if (!data || !Reserve((long long)m_length + n))
        return 0;
    memcpy(m_buffer + m_length, data, size_t(n));
    m_length += n;
    m_buffer[m_length] = 0;
    return 1;
}

int CHTMLPage::NextLine(int* cursor, std::string& line) const
{
    if (!cursor || *cursor < 0 || *cursor >= m_length)
        return 0;
    const char* start = m_buffer + *cursor;
    const char* nl = static_cast<const char*>(memchr(start, '\n', size_t(m_length - *cursor)));
    const char* end = nl ? nl : m_buffer + m_length;
    // Only a CR directly before the line end is removed. A last line without LF is returned as
    // well, and the cursor then stands at m_length, which ends the next call.
    const char* textEnd = (end > start && end[-1] == '\r') ? end - 1 : end;
    line.assign(start, size_t(textEnd - start));
    *cursor = int(end - m_buffer) + (nl ? 1 : 0);
    return 1;
}

int CHTMLPage::FindLine(const char* key, std::string& line, int* cursor) const
{
    int local = 0;
    int* c = cursor ? cursor : &local;
    std::string l;
    // When no line matches, the caller's cursor has moved to the end of the page.
    while (NextLine(c, l)) {
        if (key && l.find(key) != std::string::npos) {
            line = l;
            return 1;
        }
    }
    return 0;
}

int CHTMLPage::GetBodyLength() const
{
    const char* end = Find(m_buffer, m_length, "\r\n\r\n");
    return end ? int(m_buffer + m_length - (end + 4)) : -1;
}

int CHTMLPage::IsCompleteByPattern(const char* pattern, int window) const
{
    if (Find(m_buffer, m_length, "404 Not Found"))
        return 1;
    if (pattern && *pattern && FindNearEnd(m_buffer, m_length, pattern, int(strlen(pattern)), window) >= 0)
        return 1;
    // The search is case sensitive, hence the two usual spellings.
    const char* key = Find(m_buffer, m_length, "Content-Length");
    if (!key)
        key = Find(m_buffer, m_length, "Content-length");
    const char* blank = Find(m_buffer, m_length, "\r\n\r\n");
    if (!key || !blank)
        return 0;
    const char* lineEnd = Find(m_buffer, m_length, "\r\n", int(key - m_buffer));
    long long value = HeaderNumber(key, lineEnd ? lineEnd : m_buffer + m_length, kMaxCapacity);
    // HeaderNumber gives -1 for an unusable value, which must not count as a length already
    // reached.
    return value > 0 && (m_buffer + m_length) - (blank + 4) >= value;
}

int CHTMLPage::IsCompleteChunkEnd(int window) const
{
    static const char kEnd[] = {'\n', '\r', '\n', '0', '\r', '\n'};
    return FindNearEnd(m_buffer, m_length, kEnd, 6, window) >= 0;
}

int CHTMLPage::ParseResponse()
{
    // The header is examined once. Later calls skip to the body check with the lengths and flags
    // stored here.
    if (!(m_flags & kHeaderParsed)) {
        const char* blank = Find(m_buffer, m_length, "\r\n\r\n");
        if (!blank)
            return 0;
        m_headerLength = int(blank - m_buffer) + 4;
        // Upper-casing a copy makes header names match in any case and leaves the page's own text
        // unchanged.
        std::string header(m_buffer, size_t(m_headerLength));
        for (char& c : header)
            c = char(toupper(static_cast<unsigned char>(c)));
        const char* h = header.c_str();
        const char* hEnd = h + header.size();
        if (const char* cl = Find(h, int(header.size()), "CONTENT-LENGTH")) {
            const char* lineEnd = Find(h, int(header.size()), "\r\n", int(cl - h));
            long long v = HeaderNumber(cl, lineEnd ? lineEnd : hEnd, kMaxCapacity);
            // Header, body and terminator must fit the largest buffer together; otherwise the page
            // could never complete.
            if (v < 0 || m_headerLength + v + 1 > kMaxCapacity) {
                LogDebug("HTTP response with a bad Content-Length dropped");
                return -1;
            }
            m_contentLength = int(v);
            m_flags |= kLengthKnown;
            // Making room for the whole body now spares the later Append calls repeated
            // reallocation.
            if (!Reserve((long long)m_headerLength + v))
                return -1;
        }
        if (const char* te = Find(h, int(header.size()), "TRANSFER-ENCODING")) {
            const char* lineEnd = Find(h, int(header.size()), "\r\n", int(te - h));
            // The search is confined to this header line, so the word elsewhere in the header does
            // not switch on chunk decoding.
            if (Find(te, int((lineEnd ? lineEnd : hEnd) - te), "CHUNKED"))
                m_flags |= kChunked;
        }
        m_flags |= kHeaderParsed;
        if (!(m_flags & (kLengthKnown | kChunked)) && Find(h, int(header.size()), "HTTP/1.1 204"))
            m_flags |= kDecodedOrEmpty;
    }
    // Decoding removes the chunk framing, so running it a second time would read body text as
    // chunk sizes. The flag prevents that.
    if (m_flags & kDecodedOrEmpty)
        return 1;
    if (m_flags & kChunked) {
        int r = DecodeChunks();
        if (r == 1)
            m_flags |= kDecodedOrEmpty;
        return r;
    }
    if (m_flags & kLengthKnown)
        return m_length - m_headerLength >= m_contentLength ? 1 : 0;
    // With neither a length nor chunks the end cannot be told from the bytes, so the answer stays
    // 0 however much arrives.
    return 0;
}

// Starts again at the end of the header on each call. The first pass changes nothing, so after a
// result of 0 more bytes can be appended and the call repeated.
int CHTMLPage::DecodeChunks()
{
    // The first pass checks that the body is whole; the second moves the chunk data together.
    for (int pass = 0; pass < 2; ++pass) {
        int p = m_headerLength;
        int w = m_headerLength;
        for (;;) {
            const char* eol = Find(m_buffer, m_length, "\r\n", p);
            // A missing line end normally means more bytes are due, but not once more than
            // kMaxChunkLine are pending.
            if (!eol)
                return m_length - p > kMaxChunkLine ? -1 : 0;
            int lineEnd = int(eol - m_buffer);
            if (lineEnd - p > kMaxChunkLine)
                return -1;
            long long size = 0;
            int digits = 0;
            // Reads hex digits up to the first other character, so "1A;name" gives 26 and the
            // extension is ignored.
            for (int i = p; i < lineEnd && HexDigitValue(m_buffer[i]) >= 0; ++i, ++digits) {
                size = size * 16 + HexDigitValue(m_buffer[i]);
                if (size > kMaxCapacity)
                    return -1;
            }
            if (digits == 0) {
                LogDebug("HTTP chunk without a size dropped");
                return -1;
            }
            int data = lineEnd + 2;
            if (size == 0) {
                // The last chunk counts once the blank line after it (or after its trailers) is in.
                bool bare = m_length - data >= 2 && m_buffer[data] == '\r' && m_buffer[data + 1] == '\n';
                // Starting two bytes back includes the CR LF of the size line itself in the search
                // for the blank line.
                if (!bare && !Find(m_buffer, m_length, "\r\n\r\n", data - 2))
                    return 0;
                if (pass == 1) {
                    // The text now ends where the joined data ends, and m_contentLength becomes
                    // the decoded size.
                    m_length = w;
                    m_buffer[m_length] = 0;
                    m_contentLength = w - m_headerLength;
                }
                break;
            }
            // The data and its closing CR LF must both be in before the two bytes after it are
            // read.
            if ((long long)data + size + 2 > m_length)
                return 0;
            int after = data + int(size);
            if (m_buffer[after] != '\r' || m_buffer[after + 1] != '\n') {
                LogDebug("HTTP chunk not ended by CR LF dropped");
                return -1;
            }
            // Source and target can overlap, hence memmove. With the header ending at 100 and a
            // chunk of size line "5", the data at 103 moves to 100, w becomes 105 and the next
            // size line starts at 110.
            if (pass == 1)
                memmove(m_buffer + w, m_buffer + data, size_t(size));
            w += int(size);
            p = after + 2;
        }
    }
    return 1;
}

int CHTMLPage::GetRedirectTarget(std::string& host, std::string& path, int* https) const
{
    if (!Find(m_buffer, m_length, "HTTP/1.1 307") && !Find(m_buffer, m_length, "HTTP/1.1 301"))
        return 0;
    const char* loc = Find(m_buffer, m_length, "Location: ");
    if (!loc)
        return 0;
    // Skips the 10 characters of "Location: ".
    loc += 10;
    const char* end = Find(m_buffer, m_length, "\r\n", int(loc - m_buffer));
    std::string value(loc, size_t((end ? end : m_buffer + m_length) - loc));
    int secure = 0;
    size_t at = value.find("https:");
    if (at != std::string::npos) {
        secure = 1;
        at += 6;
    } else if ((at = value.find("http:")) != std::string::npos) {
        at += 5;
    } else {
        return 0;
    }
    // Skips the slashes after the scheme. A rest of "//host:81/a" gives host "host:81" and path
    // "/a"; the port stays in the host, and without a further slash the path is "/".
    while (at < value.size() && value[at] == '/')
        ++at;
    size_t slash = value.find('/', at);
    host = value.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    path = slash == std::string::npos ? "/" : value.substr(slash);
    if (host.empty())
        return 0;
    if (https)
        *https = secure;
    return 1;
}

void CHTMLPage::MakeUpper()
{
    // toupper is defined only for unsigned char values and EOF, so bytes above 127 need the cast.
    for (int i = 0; i < m_length; ++i)
        m_buffer[i] = char(toupper(static_cast<unsigned char>(m_buffer[i])));
}
