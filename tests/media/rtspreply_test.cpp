/*
 * Checks the RTSP client's parsing and packet building on hand-written text and bytes, without a
 * server or a socket. Reply heads go through Head and are then queried for headers, challenges and
 * intervals, while CRtspInput is run over two scripted byte sources, one that hands out fixed
 * parts and one that spaces its chunks on a manual clock. Digest answers are compared with
 * OpenSSL's MD5, and RTCP and feedback packets with literal bytes. The deadline test installs its
 * own clock as the current one and must clear it before it ends.
 */
#include "foundation/Base64.h"
#include "foundation/Clock.h"
#include "media/MediaDatagrams.h"
#include "media/RtspAuth.h"
#include "media/RtspInput.h"
#include "media/RtspReply.h"
#include "media/rtsp_test_util.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <algorithm>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

RtspReplyHead Head(const std::string& text)
{
    // A deque, because push_back leaves the strings already held where they are. A vector would
    // move them as it grows, and views into short strings, which keep their text inside the
    // object, would dangle.
    static std::deque<std::string> keep;  // the head's views outlive the call
    keep.push_back(text);
    RtspReplyHead h;
    EXPECT_TRUE(ReadRtspReplyHead(keep.back().data(), keep.back().size(), &h)) << text;
    return h;
}

// The marker text keeps a missing header apart from one whose value is empty.
std::string Value(const RtspReplyHead& h, const char* name)
{
    std::string_view v;
    return FindRtspHeader(h, name, &v) ? std::string(v) : std::string("<absent>");
}

// Bytes handed out in set parts; an empty part is a time-out.
class ScriptSource : public IRtspByteSource {
public:
    explicit ScriptSource(std::vector<std::string> parts) : m_parts(parts.begin(), parts.end()) {}
    // The wait is ignored and the answer comes at once. A part longer than the caller's buffer is
    // spread over several calls: 13 bytes read with size 4 arrive as 4, 4, 4 and 1.
    int Receive(uint8_t* buffer, size_t size, unsigned) override
    {
        if (m_parts.empty())
            return m_closeAtEnd ? kClosed : kTimedOut;
        std::string& p = m_parts.front();
        if (p.empty()) {
            m_parts.pop_front();
            return kTimedOut;
        }
        const size_t n = std::min(size, p.size());
        std::memcpy(buffer, p.data(), n);
        p.erase(0, n);
        // A used-up part has to go now; left in the queue as an empty string, it would count as a
        // time-out on the next call.
        if (p.empty())
            m_parts.pop_front();
        return static_cast<int>(n);
    }
    bool m_closeAtEnd = false;

private:
    std::deque<std::string> m_parts;
};

std::vector<std::string> OneByteAtATime(const std::string& s)
{
    std::vector<std::string> out;
    // A zero byte becomes a part of length one, not an empty part, so the zeros in an interleaved
    // frame header are not taken for time-outs.
    for (char c : s)
        out.push_back(std::string(1, c));
    return out;
}

}  // namespace

TEST(RtspReply, HeaderNamesMatchWithoutCaseOnlyAtALineStart)
{
    // The X-Note line holds "Session:" inside its value and comes before the real header, so a
    // search not tied to line starts would return "not-this-one". In the same way "Base" must not
    // match the end of CONTENT-BASE.
    RtspReplyHead h = Head(
        "RTSP/1.0 200 OK\r\n"
        "X-Note: Session: not-this-one\r\n"
        "session:   abc123;timeout=60\r\n"
        "CONTENT-BASE: rtsp://cam/stream/\r\n"
        "Transport:RTP/AVP;unicast;server_port=6970-6971\r\n"
        "\r\n");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(Value(h, "Session"), "abc123;timeout=60");
    EXPECT_EQ(Value(h, "Content-Base"), "rtsp://cam/stream/");
    EXPECT_EQ(Value(h, "transport"), "RTP/AVP;unicast;server_port=6970-6971");
    EXPECT_EQ(Value(h, "Base"), "<absent>");
    EXPECT_EQ(Value(h, "Content-Length"), "<absent>");
}

TEST(RtspReply, StatusLineMustBeRtsp)
{
    const char* bad[] = {"HTTP/1.0 200 OK\r\n\r\n", "RTSP/1.0 20 OK\r\n\r\n", "RTSP/1.0 2000 OK\r\n\r\n",
                         "RTSP/1.0 abc OK\r\n\r\n", "\r\n\r\n", ""};
    for (const char* text : bad) {
        RtspReplyHead h;
        EXPECT_FALSE(ReadRtspReplyHead(text, std::strlen(text), &h)) << text;
    }
    // A status line without a reason phrase is accepted, as long as the code has three digits.
    RtspReplyHead h;
    const char* bare = "RTSP/1.0 454\r\n\r\n";
    ASSERT_TRUE(ReadRtspReplyHead(bare, std::strlen(bare), &h));
    EXPECT_EQ(h.status, 454);
}

TEST(RtspReply, ChallengeChoice)
{
    // Digest wins over Basic whatever their order. A Digest challenge without a usable nonce gives
    // kNone even when Basic is offered after it. Challenge text inside another header does not
    // count, so the X-Auth case is treated like a reply with no challenge and gives Basic.
    struct Case {
        const char* headers;
        RtspAuthScheme scheme;
        const char* realm;
        const char* nonce;
    } cases[] = {
        {"WWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\"\r\n",
         RtspAuthScheme::kDigest, "cam", "n1"},
        {"www-authenticate: DIGEST nonce=\"n2\", realm=\"r 2\"\r\n", RtspAuthScheme::kDigest, "r 2", "n2"},
        {"WWW-Authenticate: Digest realm=cam, nonce=abc\r\n", RtspAuthScheme::kDigest, "cam", "abc"},
        {"WWW-Authenticate: Basic realm=\"cam\" nonce=\"looks-like-digest\"\r\n", RtspAuthScheme::kBasic, "", ""},
        {"WWW-Authenticate: basic realm=\"cam\"\r\n", RtspAuthScheme::kBasic, "", ""},
        {"", RtspAuthScheme::kBasic, "", ""},  // a 400 without any challenge: one Basic try
        {"WWW-Authenticate: Digest realm=\"cam\"\r\n", RtspAuthScheme::kNone, "", ""},
        {"WWW-Authenticate: Digest realm=\"cam\", nonce=\"\"\r\nWWW-Authenticate: Basic realm=\"c\"\r\n",
         RtspAuthScheme::kNone, "", ""},
        {"WWW-Authenticate: Bearer realm=\"x\"\r\n", RtspAuthScheme::kNone, "", ""},
        {"X-Auth: WWW-Authenticate: Digest nonce=\"n\"\r\n", RtspAuthScheme::kBasic, "", ""},
        // A nonce that would end a line or a field of the answer is no usable challenge.
        {"WWW-Authenticate: Digest realm=\"r\", nonce=abc\rX-Injected: 1\r\n", RtspAuthScheme::kNone, "", ""},
    };
    for (const Case& c : cases) {
        // Each header text brings its own line end, so the last CRLF is the blank line that closes
        // the head. With empty headers the head is just the status line.
        RtspChallenge ch = ChooseRtspChallenge(Head(std::string("RTSP/1.0 401 Unauthorized\r\n") + c.headers + "\r\n"));
        EXPECT_EQ(ch.scheme, c.scheme) << c.headers;
        // realm and nonce are compared for Digest only; the empty strings in the other rows are
        // fillers.
        if (c.scheme == RtspAuthScheme::kDigest) {
            EXPECT_EQ(ch.realm, c.realm) << c.headers;
            EXPECT_EQ(ch.nonce, c.nonce) << c.headers;
        }
    }
    // A nonce longer than the client keeps is no usable challenge.
    const std::string longNonce(kMaxRtspChallengeParam + 1, 'n');
    EXPECT_EQ(ChooseRtspChallenge(Head("RTSP/1.0 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"" + longNonce +
                                       "\"\r\n\r\n"))
                  .scheme,
              RtspAuthScheme::kNone);
}

TEST(RtspReply, TransportSessionLengthAndInterval)
{
    // A value that is out of range sets malformed and leaves port and channel at 0.
    // server_port=65535 is well formed yet gives port 0: the port after it, where the RTCP half of
    // a pair goes, would be 65536. Channel 256 fails because an interleaved frame has one byte for
    // its channel.
    struct TransportCase {
        const char* value;
        uint16_t serverPort;
        bool hasChannel;
        int channel;
        bool malformed;
    } transports[] = {
        {"RTP/AVP;unicast;client_port=4232-4233;server_port=6970-6971;ssrc=1A2B", 6970, false, 0, false},
        {"RTP/AVP/TCP;unicast;interleaved=2-3", 0, true, 2, false},
        {"RTP/AVP;unicast;server_port=65535", 0, false, 0, false},
        {"RTP/AVP;unicast;server_port=65536-65537", 0, false, 0, true},
        {"RTP/AVP;unicast;server_port=-1", 0, false, 0, true},
        {"RTP/AVP/TCP;interleaved=256-257", 0, false, 0, true},
        {"RTP/AVP;unicast", 0, false, 0, false},
    };
    for (const TransportCase& c : transports) {
        RtspTransport t = ParseRtspTransport(c.value);
        EXPECT_EQ(t.serverPort, c.serverPort) << c.value;
        EXPECT_EQ(t.hasChannel, c.hasChannel) << c.value;
        EXPECT_EQ(t.channel, c.channel) << c.value;
        EXPECT_EQ(t.malformed, c.malformed) << c.value;
    }
    RtspTransport s = ParseRtspTransport("RTP/AVP;unicast;source=127.0.0.5;server_port=9000-9001");
    EXPECT_TRUE(s.hasSource);
    EXPECT_EQ(s.source, htonl(0x7f000005));

    std::string id;
    EXPECT_TRUE(ParseRtspSession("12345678;timeout=60", &id));
    EXPECT_EQ(id, "12345678");
    // The longest id allowed passes and one character more fails. An id that is empty before the
    // semicolon is refused too.
    EXPECT_TRUE(ParseRtspSession(std::string(kMaxRtspSessionId, 's'), &id));
    EXPECT_FALSE(ParseRtspSession(std::string(kMaxRtspSessionId + 1, 's'), &id));
    EXPECT_FALSE(ParseRtspSession(";timeout=60", &id));
    // The client sends the id back in a header of its own, where a CR would end the line early.
    EXPECT_FALSE(ParseRtspSession("ab\rX-Injected: 1", &id));
    EXPECT_FALSE(ParseRtspSession("a\"b", &id));
    std::string base;
    EXPECT_TRUE(ReadRtspContentBase(Head("RTSP/1.0 200 OK\r\nContent-Base: rtsp://cam/s/\r\n\r\n"), &base));
    EXPECT_EQ(base, "rtsp://cam/s/");
    // The Digest line puts its URI between quotes, so a base that contains a quote is refused.
    EXPECT_FALSE(ReadRtspContentBase(Head("RTSP/1.0 200 OK\r\nContent-Base: rtsp://cam/\"x\r\n\r\n"), &base));

    uint32_t n = 0;
    EXPECT_TRUE(ParseRtspContentLength(" 512", &n));
    EXPECT_EQ(n, 512u);
    // 99999999999 does not fit in 32 bits, and 1048577 is one more than 1024 * 1024. Trailing
    // letters and an empty value fail as well, while the leading blank above is allowed.
    for (const char* bad : {"-1", "12x", "", "99999999999", "1048577"})
        EXPECT_FALSE(ParseRtspContentLength(bad, &n)) << bad;

    // An interval that is too short is raised to 1000 ms, so 200 becomes 1000. One that is too
    // long or not a number is not clamped but replaced by the default of 5000.
    struct IntervalCase {
        const char* header;
        uint32_t ms;
    } intervals[] = {{"", 5000}, {"RTCP-Interval: 200\r\n", 1000}, {"rtcp-interval: 2500\r\n", 2500},
                     {"RTCP-Interval: 70000\r\n", 5000}, {"RTCP-Interval: soon\r\n", 5000}};
    for (const IntervalCase& c : intervals)
        EXPECT_EQ(RtspReportInterval(Head(std::string("RTSP/1.0 200 OK\r\n") + c.header + "\r\n")), c.ms) << c.header;
}

TEST(RtspAuth, DigestLineMatchesOpenSslMd5)
{
    CCredentials who("user", "secret");
    std::string line;
    ASSERT_TRUE(DigestAuthorization(who, "rtsp-test-server", "0a1b2c", "DESCRIBE", "rtsp://127.0.0.1:554/h264", &line));
    // This is the Digest form without qop: one hash over user, realm and password, one over method
    // and URI, then a hash over both hex texts with the nonce between them.
    const std::string ha1 = OpenSslMd5Hex("user:rtsp-test-server:secret");
    const std::string ha2 = OpenSslMd5Hex("DESCRIBE:rtsp://127.0.0.1:554/h264");
    const std::string response = OpenSslMd5Hex(ha1 + ":0a1b2c:" + ha2);
    EXPECT_EQ(line, "Authorization: Digest username=\"user\", realm=\"rtsp-test-server\", nonce=\"0a1b2c\", "
                    "uri=\"rtsp://127.0.0.1:554/h264\", response=\"" + response + "\"");

    ASSERT_TRUE(BasicAuthorization(who, &line));
    EXPECT_EQ(line, "Authorization: Basic dXNlcjpzZWNyZXQ=");

    // Inputs past the digest buffers are refused, never cut.
    const std::string longPassword(kMaxDigestInput, 'p');
    CCredentials big("u", longPassword.c_str());
    EXPECT_FALSE(DigestAuthorization(big, "r", "n", "PLAY", "rtsp://x/", &line));
    EXPECT_FALSE(BasicAuthorization(big, &line));
    // Here the URI is the long part, so the input that overflows is the one made of method and
    // URI, not the one with the password.
    EXPECT_FALSE(DigestAuthorization(who, "r", "n", "PLAY", "rtsp://x/" + std::string(kMaxDigestInput, 'a'), &line));
}

TEST(RtspInput, ReplyReadByteByByteKeepsWhatFollowsIt)
{
    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 5\r\n\r\nv=0\r\n";
    const std::string frame = InterleavedFrame(0, "rtp-1");
    // Reply and frame form one stream. The reader has to take exactly the 5 body bytes that
    // Content-Length announces, or the frame's $ would end up in the reply text.
    std::vector<std::string> parts = OneByteAtATime(reply + frame);
    ScriptSource src(parts);
    CRtspInput in(src);
    RtspReplyText r = in.ReadReply(1024);
    ASSERT_EQ(r.result, RtspReplyText::kComplete);
    EXPECT_EQ(r.text, reply);
    // headSize runs through the blank line, so it is the whole text less the 5 bytes of body.
    EXPECT_EQ(r.headSize, reply.size() - 5);
    uint8_t buf[64];
    // ReadFrame returns the payload size; the 4 bytes of frame header do not reach the buffer.
    ASSERT_EQ(in.ReadFrame(buf, sizeof buf, 0, 1000), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "rtp-1");
}

TEST(RtspInput, ReplyOutcomes)
{
    // In the first case the head is 17 + 20 + 2 = 39 bytes, so a room of 43 leaves space for
    // "0123" and the other 6 body bytes are read and dropped. A time-out gives kPartial, with the
    // text so far, only inside a head. Before the first byte or inside the body it gives kFailed
    // with empty text.
    struct Case {
        const char* what;
        std::vector<std::string> parts;
        size_t room;
        RtspReplyText::Result result;
        const char* text;
    } cases[] = {
        {"body beyond the room is dropped by its length",
         {"RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", "RTSP/1.0 200 OK\r\n\r\n"},
         43, RtspReplyText::kComplete, "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123"},
        {"head longer than the room", {"RTSP/1.0 200 OK\r\nX: 0123456789\r\n\r\n"}, 20, RtspReplyText::kFailed, ""},
        {"time-out after part of a head", {"RTSP/1.0 200 OK\r\nCSe", ""}, 1024, RtspReplyText::kPartial,
         "RTSP/1.0 200 OK\r\nCSe"},
        {"nothing in time", {""}, 1024, RtspReplyText::kFailed, ""},
        {"bad Content-Length", {"RTSP/1.0 200 OK\r\nContent-Length: -4\r\n\r\nabcd"}, 1024, RtspReplyText::kFailed, ""},
        {"not RTSP", {"HTTP/1.1 200 OK\r\n\r\n"}, 1024, RtspReplyText::kFailed, ""},
        {"body cut by a time-out", {"RTSP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nabc", ""}, 1024,
         RtspReplyText::kFailed, ""},
    };
    for (const Case& c : cases) {
        ScriptSource src(c.parts);
        CRtspInput in(src);
        RtspReplyText r = in.ReadReply(c.room);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
    }
    // The reply after a cut body starts clean.
    ScriptSource src({"RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n01", "23456789RTSP/1.0 404 Not Found\r\n\r\n"});
    CRtspInput in(src);
    EXPECT_EQ(in.ReadReply(43).result, RtspReplyText::kComplete);
    RtspReplyText next = in.ReadReply(1024);
    ASSERT_EQ(next.result, RtspReplyText::kComplete);
    EXPECT_EQ(next.text, "RTSP/1.0 404 Not Found\r\n\r\n");
}

// A server whose reply comes in chunks, each gapMs after the one before, on a clock the test
// owns; a wait shorter than the gap times out.
class TrickleSource : public IRtspByteSource {
public:
    // The first chunk falls due one gap after construction, so each source must be built just
    // before it is read. The clock is held by reference and has to outlive the source.
    TrickleSource(std::vector<std::string> chunks, uint32_t gapMs, CManualClock& clock)
        : m_chunks(chunks.begin(), chunks.end()), m_gap(gapMs), m_clock(clock), m_next(clock.NowMs() + gapMs)
    {
    }
    int Receive(uint8_t* buffer, size_t size, unsigned waitMs) override
    {
        if (m_chunks.empty())
            return kTimedOut;
        const uint32_t now = m_clock.NowMs();
        // The signed difference stays right when the 32-bit millisecond count wraps: with m_next
        // at 100 and now 50 ms before the wrap, it is 150. If the chunk is due later than the wait
        // allows, the clock moves by the whole wait, as it would in a real time-out.
        if (int32_t(m_next - now) > int32_t(waitMs)) {
            m_clock.AdvanceMs(waitMs);
            return kTimedOut;
        }
        // Time moves just up to the due moment; a chunk that is already due costs none.
        if (int32_t(m_next - now) > 0)
            m_clock.AdvanceMs(m_next - now);
        std::string& c = m_chunks.front();
        const size_t n = std::min(size, c.size());
        std::memcpy(buffer, c.data(), n);
        c.erase(0, n);
        // Only a finished chunk schedules the next one, so the rest of a partly read chunk stays
        // due at once.
        if (c.empty()) {
            m_chunks.pop_front();
            m_next = m_clock.NowMs() + m_gap;
        }
        m_given += n;
        return int(n);
    }
    size_t m_given = 0;

private:
    std::deque<std::string> m_chunks;
    uint32_t m_gap;
    CManualClock& m_clock;
    uint32_t m_next;
};

TEST(RtspInput, AWholeReplyHasTenSeconds)
{
    CManualClock clock(50000);
    // CRtspInput has to measure its deadline on the same clock that TrickleSource moves. The test
    // then covers many seconds without sleeping.
    SetCurrentClock(&clock);
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
    const std::string withBody = "RTSP/1.0 200 OK\r\nContent-Length: 30\r\n\r\n";
    std::vector<std::string> body = OneByteAtATime(std::string(30, 'x'));
    body.insert(body.begin(), withBody);
    // The head is 28 bytes, so at 900 ms each it would need 25.2 s. The body case has 31 chunks at
    // 450 ms, about 14 s. Both pass the ten seconds although no single gap is long, while the head
    // in two parts is done after 1.8 s.
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        uint32_t gapMs;
        RtspReplyText::Result result;
    } cases[] = {
        {"a head in two parts 900 ms apart", {"RTSP/1.0 200 OK\r\n", "\r\n"}, 900, RtspReplyText::kComplete},
        {"a head at a byte every 900 ms", OneByteAtATime(head), 900, RtspReplyText::kFailed},
        {"a body at a byte every 450 ms", body, 450, RtspReplyText::kFailed},
        {"a byte every 2 s: a partial head at the first long wait", OneByteAtATime(head), 2000,
         RtspReplyText::kPartial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t total = 0;
        for (const std::string& k : c.chunks)
            total += k.size();
        TrickleSource src(c.chunks, c.gapMs, clock);
        CRtspInput in(src);
        const uint32_t start = clock.NowMs();
        const RtspReplyText r = in.ReadReply(4096);
        EXPECT_EQ(r.result, c.result);
        EXPECT_LE(clock.NowMs() - start, kRtspReplyDeadlineMs);
        // Bytes left in the source show that the reader gave up at the deadline and did not first
        // read the reply to its end.
        if (c.result == RtspReplyText::kFailed) {
            EXPECT_LT(src.m_given, total);
        }
    }
    // Each reply has a deadline of its own.
    TrickleSource src({"RTSP/1.0 200 OK\r\n", "\r\n", "RTSP/1.0 200 OK\r\n", "\r\n"}, 4000, clock);
    CRtspInput in(src);
    EXPECT_EQ(in.ReadReply(4096).result, RtspReplyText::kComplete);
    EXPECT_EQ(in.ReadReply(4096).result, RtspReplyText::kComplete);
    // The clock is a local object, so the pointer to it must be cleared before the test returns.
    SetCurrentClock(nullptr);
}

TEST(RtspInput, InterleavedFraming)
{
    struct Case {
        const char* what;
        // In the split frame the zero bytes are built with explicit lengths. A plain literal would
        // end at the zero and give an empty part, which ScriptSource treats as a time-out.
        std::vector<std::string> parts;
        std::vector<std::string> want;  // successive frames read on channel 0 with room 16
    } cases[] = {
        {"channel 1 skipped, channel 0 returned in the same call", {InterleavedFrame(1, "rtcp-sr") + InterleavedFrame(0, "media")}, {"media"}},
        {"oversized frame dropped by its length, with a $ inside",
         {InterleavedFrame(0, std::string(10, 'x') + "$\0\0\x03" + std::string(20, 'y')) + InterleavedFrame(0, "good")},
         {"good"}},
        {"noise before a frame", {"RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n" + InterleavedFrame(0, "after")}, {"after"}},
        {"frame split into parts", {"$", std::string("\0", 1), std::string("\0\x03", 2), "ab", "c"}, {"abc"}},
        {"frame of nothing skipped", {InterleavedFrame(0, "") + InterleavedFrame(0, "z")}, {"z"}},
        {"two frames, one each", {InterleavedFrame(0, "one") + InterleavedFrame(0, "two")}, {"one", "two"}},
    };
    for (const Case& c : cases) {
        ScriptSource src(c.parts);
        CRtspInput in(src);
        // One CRtspInput serves all reads of a case, so what it holds after one frame has to be
        // the start of the next.
        for (const std::string& w : c.want) {
            uint8_t buf[16];
            const int n = in.ReadFrame(buf, sizeof buf, 0, 1000);
            // Asserted before n is used as a length, because a negative result cast to size_t
            // would be huge.
            ASSERT_EQ(n, static_cast<int>(w.size())) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)), w) << c.what;
        }
        uint8_t buf[16];
        // Nothing may be left over: bytes of a dropped or skipped frame must not turn up as
        // another one.
        EXPECT_EQ(in.ReadFrame(buf, sizeof buf, 0, 10), 0) << c.what;
    }
}

TEST(RtspInput, FrameCutByATimeOutResumesOnTheNextRead)
{
    // The first part is the 4-byte header and "ab", then comes a time-out, then "cdef". The first
    // read returns 0 but must keep what it has, or "cdef" would be skipped as noise before a
    // frame.
    ScriptSource src({InterleavedFrame(0, "abcdef").substr(0, 6), "", InterleavedFrame(0, "abcdef").substr(6)});
    CRtspInput in(src);
    uint8_t buf[16];
    EXPECT_EQ(in.ReadFrame(buf, sizeof buf, 0, 10), 0);
    ASSERT_EQ(in.ReadFrame(buf, sizeof buf, 0, 10), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "abcdef");
}

TEST(MediaDatagrams, HandshakeAndReceiverReportBytes)
{
    StreamFeedback f;
    f.kbps = 0x01020304;
    f.lastSequence = 65535;
    f.lossPerMille = 25;
    const StreamFeedbackPacket p = BuildStreamFeedback(f);
    // After the leading 0xFF, kbps goes out low byte first, so 0x01020304 becomes 4, 3, 2, 1. The
    // sequence starts at byte 5 and the loss at byte 9.
    const uint8_t want[16] = {0xFF, 4, 3, 2, 1, 0xFF, 0xFF, 0, 0, 25, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(p.bytes, want, 16), 0);
    StreamFeedback back;
    ASSERT_TRUE(ReadStreamFeedback(p.bytes, 16, &back));
    EXPECT_EQ(back.kbps, f.kbps);
    EXPECT_FALSE(ReadStreamFeedback(p.bytes, 15, &back));
    EXPECT_TRUE(IsStreamHello(StreamHelloPacket().bytes, 16));
    // Hello and feedback are both 16 bytes long, so they must be told apart by content.
    EXPECT_FALSE(IsStreamHello(p.bytes, 16));
    EXPECT_FALSE(IsStreamHello(StreamHelloPacket().bytes, 15));

    // 1 in 40 is 1000 / 40 = 25 per mille. Equal counts give 0, not 1000, and a zero second count
    // gives 0 instead of a division by zero.
    EXPECT_EQ(FeedbackLossPerMille(1, 40), 25u);
    EXPECT_EQ(FeedbackLossPerMille(40, 40), 0u);
    EXPECT_EQ(FeedbackLossPerMille(3, 0), 0u);

    uint8_t rr[kReceiverReportSize];
    // Both ids are written as they lie in memory, without a swap. The expected bytes are therefore
    // taken with memcpy, which makes the comparison hold on either byte order.
    const uint32_t sender = 0xA1B2C3D4;
    const uint8_t source[4] = {0x47, 0x98, 0x8D, 0x2F};
    uint32_t sourceStored;
    std::memcpy(&sourceStored, source, 4);
    BuildReceiverReport(sender, sourceStored, 24139, rr);
    uint8_t senderBytes[4];
    std::memcpy(senderBytes, &sender, 4);
    // 0x81 is version 2 with one block, and RTCP lengths count 32-bit words less one: 7 means 32
    // bytes for the receiver report, 5 means 24 for the SDES packet with its zero padding. The
    // sequence 24139 appears as 0x5E, 0x4B.
    const std::vector<uint8_t> expect = {
        0x81, 201, 0, 7, senderBytes[0], senderBytes[1], senderBytes[2], senderBytes[3],
        0x47, 0x98, 0x8D, 0x2F, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0x5E, 0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x81, 202, 0, 5, senderBytes[0], senderBytes[1], senderBytes[2], senderBytes[3], 1, 4, 'O', 'V', 'I', 'X',
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(rr, rr + sizeof rr), expect);

    uint32_t ssrc = 0;
    const uint8_t sr[8] = {0x80, 200, 0, 6, 0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(ReadRtcpSenderSsrc(sr, 8, &ssrc));
    // The ssrc comes back in the packet's own byte order, so it is compared as bytes, not as a
    // number.
    EXPECT_EQ(std::memcmp(&ssrc, sr + 4, 4), 0);
    // Eight bytes are the least that hold the header and the ssrc.
    EXPECT_FALSE(ReadRtcpSenderSsrc(sr, 7, &ssrc));
    // The top two bits of the first byte are the version: 0x40 is version 1, 0x80 is version 2.
    const uint8_t v1[8] = {0x40, 200, 0, 6, 1, 2, 3, 4};
    EXPECT_FALSE(ReadRtcpSenderSsrc(v1, 8, &ssrc));
}
