/*
 * Turns the text of an RTSP reply into a status code, a list of header views and the typed values
 * the client acts on. The size FindRtspHeadEnd returns is what ReadRtspReplyHead needs, and the
 * head it fills is then searched by FindRtspHeader, ChooseRtspChallenge and the interval readers.
 * Header views point into the caller's text, so that buffer must stay alive and unmoved while the
 * head is used; values meant to last are copied into strings. Numbers go through ParseDecimal and
 * text to be sent back through SafeToEcho. Nothing is kept between calls.
 */
#include "media/RtspReply.h"

#include "foundation/ByteReader.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// Folds A to Z only and ignores the locale, which suits protocol names; other bytes must match
// exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimSpace(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

// Text the client sends back to the server inside its requests (nonce, realm, session id,
// content base): no control characters and no quotes, so it cannot end a line or a field.
bool SafeToEcho(std::string_view v)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters.
    for (char c : v)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"')
            return false;
    return true;
}

// One line up to LF, CR stripped; false at the end of the input.
bool ReadLine(CByteReader& r, std::string_view* line)
{
    if (r.Empty())
        return false;
    const char* p = reinterpret_cast<const char*>(r.Position());
    const void* lf = std::memchr(p, '\n', r.Left());
    // With an LF, n counts it too, so Skip lands on the next line's first byte; without one, the
    // rest of the input is the line.
    size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) + 1 : r.Left();
    r.Skip(n);
    std::string_view v(p, n);
    if (!v.empty() && v.back() == '\n')
        v.remove_suffix(1);
    // A blank "\r\n" line comes out as an empty view with a true result, which is how
    // ReadRtspReplyHead sees the end of the headers.
    if (!v.empty() && v.back() == '\r')
        v.remove_suffix(1);
    *line = v;
    return true;
}

// A decimal number of at most `max`; false for anything else.
bool ParseDecimal(std::string_view v, uint32_t max, uint32_t* out)
{
    // Ten digits at most keep n far below the 64-bit limit, so the comparison with max sees the
    // true number. Leading zeros count toward the ten, and *out is left alone on failure.
    if (v.empty() || v.size() > 10)
        return false;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > max)
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

// The leading digits of v (the first number of "a-b" or "a;..."), as ParseDecimal.
bool LeadingNumber(std::string_view v, uint32_t max, uint32_t* out)
{
    // "6970-6971" gives 6970. With no digit in front, n stays 0 and ParseDecimal refuses the empty
    // view.
    size_t n = 0;
    while (n < v.size() && v[n] >= '0' && v[n] <= '9')
        ++n;
    return ParseDecimal(v.substr(0, n), max, out);
}

// The quoted (or bare) value of a challenge parameter such as realm="x".
bool ChallengeParam(std::string_view params, std::string_view name, std::string* out)
{
    // Walks the name=value pairs from left to right; each pass leaves i just past one value, and
    // the separators are skipped at the top of the next. *out is written only on a match.
    size_t i = 0;
    while (i < params.size()) {
        while (i < params.size() && (params[i] == ' ' || params[i] == '\t' || params[i] == ','))
            ++i;
        size_t eq = params.find('=', i);
        if (eq == std::string_view::npos)
            return false;
        std::string_view key = TrimSpace(params.substr(i, eq - i));
        size_t v = eq + 1;
        while (v < params.size() && params[v] == ' ')
            ++v;
        std::string_view value;
        size_t next;
        // A quoted value runs to its closing quote, so the comma in realm="a,b" does not split it;
        // a bare value ends at the next comma.
        if (v < params.size() && params[v] == '"') {
            size_t close = params.find('"', v + 1);
            if (close == std::string_view::npos)
                return false;
            value = params.substr(v + 1, close - v - 1);
            next = close + 1;
        } else {
            size_t comma = params.find(',', v);
            next = comma == std::string_view::npos ? params.size() : comma;
            value = TrimSpace(params.substr(v, next - v));
        }
        if (SameNoCase(key, name)) {
            // A matching value that is too long or cannot be echoed ends the search, so the caller
            // sees it as absent.
            if (value.size() > kMaxRtspChallengeParam || !SafeToEcho(value))
                return false;
            out->assign(value);
            return true;
        }
        i = next;
    }
    return false;
}

}  // namespace

size_t FindRtspHeadEnd(const char* text, size_t size)
{
    if (!text)
        return 0;
    // Written as i + 4 <= size because size - 4 would wrap around for texts shorter than four
    // bytes.
    for (size_t i = 0; i + 4 <= size; ++i)
        if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n')
            return i + 4;
    return 0;
}

bool ReadRtspReplyHead(const char* text, size_t size, RtspReplyHead* out)
{
    CByteReader r(text, size);
    RtspReplyHead head;
    head.size = size;
    std::string_view line;
    // Twelve characters is the shortest status line, "RTSP/1.0 200": the space is at index 8 and
    // the code at 9 to 11. The length test must come before line[8] is read.
    if (!ReadLine(r, &line) || !StartsNoCase(line, "RTSP/1.") || line.size() < 12 || line[8] != ' ')
        return false;
    uint32_t status = 0;
    // The reason phrase may be missing, but a character after the three digits must be a space, so
    // "2000" is not read as 200.
    if (!ParseDecimal(line.substr(9, 3), 999, &status) || (line.size() > 12 && line[12] != ' '))
        return false;
    head.status = static_cast<int>(status);
    while (ReadLine(r, &line) && !line.empty()) {
        // Only the first colon splits the line, so a URL in the value keeps its own colons.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
            continue;  // not a header line; continuation lines are not used by this client
        if (head.headers.size() < kMaxRtspHeaderLines)
            head.headers.push_back({TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1))});
    }
    *out = std::move(head);
    return true;
}

bool ReadRtspContentBase(const RtspReplyHead& head, std::string* base)
{
    std::string_view v;
    if (!FindRtspHeader(head, "Content-Base", &v) || v.empty() || !SafeToEcho(v))
        return false;
    base->assign(v);
    return true;
}

bool FindRtspHeader(const RtspReplyHead& head, std::string_view name, std::string_view* value)
{
    // Reply order decides between repeated headers; *value is untouched when none matches.
    for (const RtspHeader& h : head.headers)
        if (SameNoCase(h.name, name)) {
            *value = h.value;
            return true;
        }
    return false;
}

RtspChallenge ChooseRtspChallenge(const RtspReplyHead& head)
{
    bool other = false, digestWithoutNonce = false;
    for (const RtspHeader& h : head.headers) {
        if (!SameNoCase(h.name, "WWW-Authenticate"))
            continue;
        // A scheme without parameters has no space; npos then makes the whole value the scheme and
        // leaves params empty.
        const size_t space = h.value.find_first_of(" \t");
        std::string_view scheme = h.value.substr(0, space);
        std::string_view params = space == std::string_view::npos ? std::string_view() : h.value.substr(space + 1);
        if (SameNoCase(scheme, "Digest")) {
            RtspChallenge c;
            c.scheme = RtspAuthScheme::kDigest;
            ChallengeParam(params, "realm", &c.realm);
            // The first Digest with a usable nonce wins wherever it stands among the headers. A
            // missing realm does not stop it and stays empty.
            if (ChallengeParam(params, "nonce", &c.nonce) && !c.nonce.empty())
                return c;
            // The loop goes on, since a later header may still offer a Digest with a nonce.
            digestWithoutNonce = true;
        } else if (!SameNoCase(scheme, "Basic")) {
            other = true;
        }
    }
    RtspChallenge c;
    // Basic next to an unknown scheme also ends here with kNone; a reply without any challenge
    // goes on to Basic.
    if (digestWithoutNonce || other)
        return c;
    c.scheme = RtspAuthScheme::kBasic;
    return c;
}

RtspTransport ParseRtspTransport(std::string_view value)
{
    RtspTransport t;
    size_t i = 0;
    // i may equal the size, where find and substr are still valid; after the last part it becomes
    // size + 1, which ends the loop.
    while (i <= value.size()) {
        size_t semi = value.find(';', i);
        if (semi == std::string_view::npos)
            semi = value.size();
        std::string_view p = TrimSpace(value.substr(i, semi - i));
        uint32_t n = 0;
        if (StartsNoCase(p, "server_port=")) {
            // "server_port=5000-5001" gives 5000. 65535 is not malformed but leaves serverPort at
            // 0, as the port after it would not fit 16 bits.
            if (!LeadingNumber(p.substr(12), 65535, &n))
                t.malformed = true;
            else if (n != 65535)
                t.serverPort = static_cast<uint16_t>(n);
        } else if (StartsNoCase(p, "interleaved=")) {
            if (!LeadingNumber(p.substr(12), 255, &n)) {
                t.malformed = true;
            } else {
                t.hasChannel = true;
                t.channel = static_cast<uint8_t>(n);
            }
        } else if (StartsNoCase(p, "source=")) {
            // inet_pton needs a terminated string, which a view does not promise. A host name
            // instead of a dotted address just leaves hasSource false.
            std::string host(p.substr(7));
            in_addr a{};
            if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
                t.hasSource = true;
                t.source = a.s_addr;
            }
        }
        i = semi + 1;
    }
    return t;
}

bool ParseRtspSession(std::string_view value, std::string* id)
{
    // "abc;timeout=60" gives "abc"; without a semicolon the whole value is the id.
    std::string_view v = TrimSpace(value.substr(0, value.find(';')));
    if (v.empty() || v.size() > kMaxRtspSessionId || !SafeToEcho(v))
        return false;
    id->assign(v);
    return true;
}

bool ParseRtspContentLength(std::string_view value, uint32_t* length)
{
    return ParseDecimal(TrimSpace(value), kMaxRtspContentLength, length);
}

bool ReadRtspRtcpInterval(const RtspReplyHead& head, uint32_t* ms)
{
    std::string_view v;
    return FindRtspHeader(head, "RTCP-Interval", &v) && ParseDecimal(TrimSpace(v), 65535, ms);
}

uint32_t RtspReportInterval(const RtspReplyHead& head)
{
    uint32_t ms = 0;
    if (!ReadRtspRtcpInterval(head, &ms))
        return kDefaultRtcpIntervalMs;
    // "200" gives 1000 and "8000" stays 8000, while "70000" is over ParseDecimal's limit here and
    // so gives the default of 5000.
    return ms < kMinRtcpIntervalMs ? kMinRtcpIntervalMs : ms;
}
