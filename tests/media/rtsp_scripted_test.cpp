// The RTSP client against a scripted server: the exact bytes it sends and how it takes the
// replies, reports, keep-alives and interleaved frames.
#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/Sockets.h"
#include "media/RTSP.h"
#include "media/RTSPProfile.h"
#include "media/ScriptedRtspServer.h"
#include "media/rtsp_test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds the setup with the same credentials for every test; a server that does not ask for them
// should never see them. The wake pair is only pointed to and stays the caller's.
RtspSessionSetup Session(const std::string& url, const std::string& control, int transport, CSockPair* wake = nullptr)
{
    RtspSessionSetup s;
    s.url = CKTString(url.c_str());
    s.controlUrl = CKTString(control.c_str());
    s.transportMode = transport;
    s.credentials = CCredentials("user", "secret");
    s.wake = wake;
    return s;
}

const char* kUa = "User-Agent: OVIX RTP Client\r\n";

// A UDP socket on a loopback address (127.0.0.1 or another of 127/8), ephemeral port.
int UdpOn(const char* address, uint16_t* port = nullptr)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t len = sizeof a;
    // With port 0 in the address the system picks a free one; getsockname is needed to learn
    // which. Either call failing gives -1, and callers check for that where a missing socket would
    // spoil the result.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    if (port)
        *port = ntohs(a.sin_port);
    return s;
}

// Installs a manual clock for one test.
struct ManualClock {
    CManualClock clock{100000};
    ManualClock() { SetCurrentClock(&clock); }
    ~ManualClock() { SetCurrentClock(nullptr); }
};

// Replies for a plain session: OPTIONS, DESCRIBE, SETUP (with the given Transport and Session
// lines), PLAY (with extra headers), TEARDOWN.
ScriptedRtspServer::Responder PlainSession(std::string transportLine, std::string playHeaders = "")
{
    // Captures copies, because the server calls this long after the arguments are gone. The
    // Session line carries a timeout parameter that the client has to cut off: later requests are
    // expected to say just 7F3A.
    return [transportLine, playHeaders](const std::string& req, int) {
        const std::string m = MethodOf(req);
        if (m == "SETUP")
            return Reply(req, "200 OK", transportLine + "Session: 7F3A;timeout=60\r\n");
        if (m == "PLAY")
            return Reply(req, "200 OK", playHeaders);
        return Reply(req, "200 OK");
    };
}

}  // namespace

TEST(RtspScripted, CSeqAndDigestAnswerInExactBytes)
{
    // Filled in after the server exists, since the URL contains its port. The responder holds a
    // reference and so sees the final value once requests come.
    std::string base;
    ScriptedRtspServer server([&](const std::string& req, int index) {
        const std::string m = MethodOf(req);
        // The first DESCRIBE is offered Basic before Digest. The exact bytes checked below show
        // that the client takes Digest in spite of the order.
        if (m == "DESCRIBE" && index == 0)
            return Reply(req, "401 Unauthorized",
                         "WWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n");
        if (m == "DESCRIBE")
            return Reply(req, "200 OK", "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\n", "v=0\r\n");
        if (m == "SETUP")
            return Reply(req, "200 OK", "Transport: RTP/AVP;unicast;client_port=1-2;server_port=6000-6001\r\nSession: S1\r\n");
        return Reply(req, "200 OK");
    });
    const std::string url = server.Url("/cam");
    base = url + "/";
    CRTSP rtsp(Session(url, url + "/track1", kTransportUdp));
    ASSERT_EQ(rtsp.Describe(), 1);
    EXPECT_EQ(rtsp.ContentBase(), base);
    ASSERT_EQ(rtsp.OpenMediaSockets(CRTSPProfile()), 1);
    ASSERT_EQ(rtsp.SetupAndPlay(), 1);
    std::vector<std::string> got = server.Requests();
    // Two DESCRIBEs, the refused one and its retry, then SETUP and PLAY. Later requests carry the
    // digest from the start and are not refused first.
    ASSERT_EQ(got.size(), 4u);

    // Works out the expected answer with OpenSSL instead of the client's own code. It is the
    // digest form without qop: MD5 of the hashed user:realm:password, the nonce and the hashed
    // method:uri, joined by colons.
    auto digest = [](const std::string& method, const std::string& uri) {
        const std::string response =
            OpenSslMd5Hex(OpenSslMd5Hex("user:cam:secret") + ":abc:" + OpenSslMd5Hex(method + ":" + uri));
        return "Authorization: Digest username=\"user\", realm=\"cam\", nonce=\"abc\", uri=\"" + uri +
               "\", response=\"" + response + "\"\r\n";
    };
    // The first request of a connection carries CSeq 2, and each one after it takes the next
    // number, a retry included.
    EXPECT_EQ(got[0], "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\n" + kUa + "Accept: application/sdp\r\n\r\n");
    EXPECT_EQ(got[1], "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 3\r\n" + kUa + "Accept: application/sdp\r\n" +
                          digest("DESCRIBE", url) + "\r\n");
    const std::string ports = std::to_string(rtsp.ClientPort()) + "-" + std::to_string(rtsp.ClientPort() + 1);
    // From here on the digest is made over the Content-Base and not over the URL in the request
    // line. The DESCRIBE retry used the plain URL, as no base was known by then.
    EXPECT_EQ(got[2], "SETUP " + url + "/track1 RTSP/1.0\r\nCSeq: 4\r\n" + kUa +
                          "Transport: RTP/AVP;unicast;client_port=" + ports + "\r\n" + digest("SETUP", base) + "\r\n");
    EXPECT_EQ(got[3], "PLAY " + url + " RTSP/1.0\r\nCSeq: 5\r\n" + kUa + "Session: S1\r\nRange: npt=0.000-\r\n" +
                          digest("PLAY", base) + "\r\n");
    EXPECT_EQ(rtsp.Session(), "S1");
    EXPECT_EQ(rtsp.ServerPort(), 6000);
}

TEST(RtspScripted, CredentialsOnlyWhereAsked)
{
    struct Case {
        const char* what;
        std::vector<std::string> describeReplies;  // status line and headers, in turn
        int result;
        // One entry for each request expected, so its length also fixes how many DESCRIBEs may be
        // sent.
        std::vector<std::string> authorization;  // Authorization line of each DESCRIBE ("" none)
    } cases[] = {
        {"a 200 whose body says Unauthorized", {"200 OK\r\nContent-Length: 25\r\n\r\nUnauthorized, Bad Request"}, 1, {""}},
        {"a header that mentions Unauthorized", {"200 OK\r\nX-Why: Unauthorized\r\n\r\n"}, 1, {""}},
        {"a 400 without challenge: one Basic retry", {"400 Bad Request\r\n\r\n", "400 Bad Request\r\n\r\n"}, 0,
         {"", "Authorization: Basic dXNlcjpzZWNyZXQ="}},
        {"Basic only", {"401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", "200 OK\r\n\r\n"}, 1,
         {"", "Authorization: Basic dXNlcjpzZWNyZXQ="}},
        {"Digest without a nonce", {"401 Unauthorized\r\nwww-authenticate: Digest realm=\"x\"\r\n\r\n"}, 0, {""}},
        {"a 403", {"403 Forbidden\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n"}, 1, {""}},
    };
    for (const Case& c : cases) {
        ScriptedRtspServer server([&](const std::string& req, int index) {
            // Requests beyond the scripted ones get the last reply again. The server thus never
            // runs out, and a retry too many shows up in the request count.
            const size_t i = std::min(static_cast<size_t>(index), c.describeReplies.size() - 1);
            // Cuts the scripted reply at its first line end and puts the CSeq of the request right
            // behind the status line. The rest begins with that line end, so an entry with no
            // headers still ends in the blank line.
            return "RTSP/1.0 " + c.describeReplies[i].substr(0, c.describeReplies[i].find("\r\n")) + "\r\nCSeq: " +
                   CSeqOf(req) + c.describeReplies[i].substr(c.describeReplies[i].find("\r\n"));
        });
        CRTSP rtsp(Session(server.Url("/c"), server.Url("/c"), kTransportUdp));
        // The 403 counts as answered: the call returns 1 and the client does not try its
        // credentials, even though the reply carries a challenge.
        EXPECT_EQ(rtsp.Describe(), c.result) << c.what;
        std::vector<std::string> got = server.Requests();
        ASSERT_EQ(got.size(), c.authorization.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            const size_t at = got[i].find("Authorization:");
            // Takes the line without its line end. A request without the header gives an empty
            // string, which is what the table uses for none.
            const std::string line = at == std::string::npos ? "" : got[i].substr(at, got[i].find("\r\n", at) - at);
            EXPECT_EQ(line, c.authorization[i]) << c.what << " request " << i;
        }
    }
}

TEST(RtspScripted, ReportsGoToServerPortPlusOneAtTheirInterval)
{
    struct Case {
        const char* what;
        bool serverPort;
        const char* playHeaders;
        uint32_t interval;  // 0: no reports
    } cases[] = {
        {"RTCP-Interval 200 is raised to 1000", true, "RTCP-Interval: 200\r\n", 1000},
        {"no RTCP-Interval", true, "", 5000},
        {"no server_port", false, "RTCP-Interval: 1000\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        uint16_t rtcpPort = 0;
        int serverRtcp = UdpOn("127.0.0.1", &rtcpPort);
        ASSERT_GE(serverRtcp, 0);
        // The reply announces rtcpPort - 1 as the RTP port, which must not come out as 0.
        ASSERT_GT(rtcpPort, 1);
        const std::string transport = c.serverPort ? "Transport: RTP/AVP;unicast;server_port=" +
                                                         std::to_string(rtcpPort - 1) + "-" + std::to_string(rtcpPort) + "\r\n"
                                                   : "Transport: RTP/AVP;unicast\r\n";
        ScriptedRtspServer server(PlainSession(transport, c.playHeaders));
        CRTSP rtsp(Session(server.Url("/c"), server.Url("/c/t"), kTransportUdp));
        ASSERT_EQ(rtsp.OpenMediaSockets(CRTSPProfile()), 1);
        ASSERT_EQ(rtsp.SetupAndPlay(), 1);

        // The server's sender report names the source; one from another host is not taken.
        int stranger = UdpOn("127.0.0.2");
        ASSERT_GE(stranger, 0);
        SendToLoopback(stranger, rtsp.ClientPort() + 1, {0x80, 200, 0, 6, 0xBA, 0xD0, 0xBA, 0xD0});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        uint8_t buf[256];
        rtsp.Read(buf, sizeof buf, 50);
        SendToLoopback(serverRtcp, rtsp.ClientPort() + 1, {0x80, 200, 0, 6, 0xDE, 0xAD, 0xBE, 0xEF});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The manual clock has to move before the second read, or the session would not look at
        // its RTCP socket again. These 100 ms count towards the report interval.
        clock.clock.AdvanceMs(100);  // the session looks for RTCP a few times a second
        rtsp.Read(buf, sizeof buf, 50);
        const uint32_t taken = rtsp.ReportSsrc();
        const uint8_t sr[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        // Compared as raw bytes because the identifier is kept in the order it came off the wire.
        EXPECT_EQ(std::memcmp(&taken, sr, 4), 0);
        // 4660 is 0x1234, which has to turn up as 0x12 and 0x34 in bytes 18 and 19 of the report.
        rtsp.SetReportInfo(taken, 4660);
        close(stranger);

        // The 100 ms already spent are taken off, so this step ends exactly on the interval: 1000
        // - 100 = 900. A report is due only once more than the interval has passed, hence the
        // single millisecond added afterwards. The case without reports waits out 5000 ms to show
        // that nothing comes even then.
        const uint32_t step = (c.interval ? c.interval : 5000) - 100;
        clock.clock.AdvanceMs(step);
        rtsp.Read(buf, sizeof buf, 5);
        EXPECT_TRUE(ReceiveDatagram(serverRtcp, 100).empty()) << "report before the interval passed";
        clock.clock.AdvanceMs(1);
        rtsp.Read(buf, sizeof buf, 5);
        std::vector<uint8_t> report = ReceiveDatagram(serverRtcp, 1000);
        if (!c.interval) {
            EXPECT_TRUE(report.empty());
            EXPECT_EQ(rtsp.ServerPort(), 0);
        } else {
            // A receiver report with one block takes 8 + 24 = 32 bytes, and a source description
            // of 24 bytes follows it.
            ASSERT_EQ(report.size(), 56u);
            // 0x81 is version 2 with one report block, and 201 is the type of a receiver report.
            EXPECT_EQ(report[0], 0x81);
            EXPECT_EQ(report[1], 201);
            const uint32_t sender = rtsp.SenderSsrc();
            EXPECT_EQ(std::memcmp(report.data() + 4, &sender, 4), 0);
            EXPECT_EQ(std::memcmp(report.data() + 8, sr, 4), 0);
            EXPECT_EQ(report[18], 0x12);
            EXPECT_EQ(report[19], 0x34);
            // The description starts at 32; its header, the identifier and the item's type and
            // length take 10 bytes, so the name begins at 42.
            EXPECT_EQ(std::memcmp(report.data() + 42, "OVIX", 4), 0);
            // The next one a whole interval later.
            clock.clock.AdvanceMs(c.interval);
            // The interval runs from the last report sent, and again nothing may go out when
            // exactly that much time has passed.
            rtsp.Read(buf, sizeof buf, 5);
            EXPECT_TRUE(ReceiveDatagram(serverRtcp, 100).empty());
            clock.clock.AdvanceMs(1);
            rtsp.Read(buf, sizeof buf, 5);
            EXPECT_EQ(ReceiveDatagram(serverRtcp, 1000).size(), 56u);
        }
        close(serverRtcp);
    }
}

TEST(RtspScripted, RtpOnlyFromTheServerOrItsSource)
{
    // The empty string stands for a reply without a source, where media must come from the
    // server's own address. With a source given, that address counts in its place.
    for (const char* source : {"", "127.0.0.3"}) {
        SCOPED_TRACE(source);
        std::string transport = "Transport: RTP/AVP;unicast;server_port=9000-9001";
        if (*source)
            transport += std::string(";source=") + source;
        ScriptedRtspServer server(PlainSession(transport + "\r\n"));
        CRTSP rtsp(Session(server.Url("/c"), server.Url("/c/t"), kTransportUdp));
        ASSERT_EQ(rtsp.OpenMediaSockets(CRTSPProfile()), 1);
        ASSERT_EQ(rtsp.SetupAndPlay(), 1);
        // Bound to a port of the system's choosing and not to the announced 9000, so the session
        // has to go by the sender's address alone.
        int fromServer = UdpOn(*source ? source : "127.0.0.1");
        int stranger = UdpOn("127.0.0.2");
        ASSERT_GE(fromServer, 0);
        ASSERT_GE(stranger, 0);
        // Sent first, so the packet to be refused is the first one the session meets.
        SendToLoopback(stranger, rtsp.ClientPort(), RtpPacket(1, 96, 0, "spoof"));
        SendToLoopback(fromServer, rtsp.ClientPort(), RtpPacket(2, 96, 0, "media"));
        uint8_t buf[256];
        const int n = rtsp.Read(buf, sizeof buf, 2000);
        // 12 bytes of header and the 5 of the word media; the packet from the stranger was passed
        // over within the same call.
        ASSERT_EQ(n, 17);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 12, 5), "media");
        EXPECT_EQ(rtsp.Read(buf, sizeof buf, 50), 0);
        close(fromServer);
        close(stranger);
    }
}

TEST(RtspScripted, KeepAliveCarriesTheSessionAndItsReplyIsNotTakenForTheNext)
{
    ManualClock clock;
    ScriptedRtspServer server(PlainSession("Transport: RTP/AVP;unicast;server_port=9000-9001\r\n"));
    const std::string url = server.Url("/c");
    CRTSP rtsp(Session(url, url + "/t", kTransportUdp));
    ASSERT_EQ(rtsp.OpenMediaSockets(CRTSPProfile()), 1);
    ASSERT_EQ(rtsp.SetupAndPlay(), 1);
    uint8_t buf[64];
    // Exactly 30000 ms is still too early for a keep-alive; the request goes out when one more
    // millisecond has passed.
    clock.clock.AdvanceMs(30000);
    rtsp.Read(buf, sizeof buf, 5);
    EXPECT_EQ(server.Requests().size(), 2u);
    clock.clock.AdvanceMs(1);
    rtsp.Read(buf, sizeof buf, 5);
    // The read sends the keep-alive but does not wait for its reply, so the test has to wait until
    // the server has seen it.
    ASSERT_TRUE(server.WaitForRequests(3));
    EXPECT_EQ(server.Requests()[2], "OPTIONS " + url + " RTSP/1.0\r\nCSeq: 4\r\n" + kUa + "Session: 7F3A\r\n\r\n");
    // The time counts from the last keep-alive, and 29000 ms after it no other is due.
    clock.clock.AdvanceMs(29000);
    rtsp.Read(buf, sizeof buf, 5);
    EXPECT_EQ(server.Requests().size(), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the keep-alive's reply is waiting
    // The reply to CSeq 4 is read first and has to be skipped. Taking it as the answer to the
    // TEARDOWN would leave the real one, CSeq 5, unread.
    EXPECT_EQ(rtsp.Teardown(), 1);
    ASSERT_EQ(server.Requests().size(), 4u);
    EXPECT_EQ(server.Requests()[3], "TEARDOWN " + url + " RTSP/1.0\r\nCSeq: 5\r\n" + kUa + "Session: 7F3A\r\n\r\n");
}

TEST(RtspScripted, InterleavedFramesAroundThePlayReply)
{
    ScriptedRtspServer* self = nullptr;
    ScriptedRtspServer server([&](const std::string& req, int) {
        const std::string m = MethodOf(req);
        // The client asks for channels 0-1 and is given 4-5, which it has to use from then on. The
        // session header is in lower case, because header names are matched without regard to
        // case.
        if (m == "SETUP")
            return Reply(req, "200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\nsession: ABCD\r\n");
        if (m == "PLAY")  // media right behind the reply, in the same segment
            return Reply(req, "200 OK") + InterleavedFrame(5, "sender report") + InterleavedFrame(4, "first");
        (void)self;
        return Reply(req, "200 OK");
    });
    self = &server;
    const std::string url = server.Url("/c");
    CRTSP rtsp(Session(url, url + "/t", kTransportInterleaved));
    ASSERT_EQ(rtsp.OpenMediaSockets(CRTSPProfile()), 1);
    ASSERT_EQ(rtsp.SetupAndPlay(), 1);
    EXPECT_EQ(rtsp.InterleavedChannel(), 4);
    EXPECT_EQ(rtsp.Session(), "ABCD");
    EXPECT_EQ(server.Requests()[0], "SETUP " + url + "/t RTSP/1.0\r\nCSeq: 2\r\n" + kUa +
                                        "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    // The PLAY over an interleaved connection has no Range line, unlike the one over UDP.
    EXPECT_EQ(server.Requests()[1], "PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\n" + kUa + "Session: ABCD\r\n\r\n");

    uint8_t buf[64];
    // The frame arrived together with the PLAY reply, so the bytes read past the reply must have
    // been kept. The frame on channel 5 is skipped, and only the payload is returned, without the
    // frame header.
    ASSERT_EQ(rtsp.Read(buf, sizeof buf, 2000), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "first");

    // An oversized frame whose payload holds what looks like a frame header, then a good one.
    std::string big(100, 'x');
    // Eight bytes are replaced by a whole frame of 4 + 5 = 9, so the payload grows to 101 bytes,
    // more than the 64 the buffer holds. The client must skip it by its stated length; looking for
    // the next frame mark instead would deliver bogus.
    big.replace(10, 8, InterleavedFrame(4, "bogus"));
    server.Send(InterleavedFrame(4, big) + InterleavedFrame(5, "rtcp") + InterleavedFrame(4, "good"));
    ASSERT_EQ(rtsp.Read(buf, sizeof buf, 2000), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "good");

    // A frame that comes in two parts.
    const std::string split = InterleavedFrame(4, "later");
    // Three bytes end inside the 4-byte frame header, so the client has to keep an incomplete
    // header until the rest arrives.
    server.Send(split.substr(0, 3));
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.Send(split.substr(3));
    });
    EXPECT_EQ(rtsp.Read(buf, sizeof buf, 3000), 5);
    rest.join();
    EXPECT_EQ(rtsp.Teardown(), 1);  // media still coming is skipped to reach the reply
}

TEST(RtspScripted, RepliesThatEndTheRun)
{
    struct Case {
        const char* what;
        int transport;
        std::string setupHeaders;
    } cases[] = {
        {"TCP without a session", kTransportInterleaved, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"},
        {"TCP with an empty session", kTransportInterleaved, "Transport: RTP/AVP/TCP;interleaved=0-1\r\nSession: ;timeout=5\r\n"},
        {"TCP channel out of range", kTransportInterleaved, "Transport: RTP/AVP/TCP;interleaved=300-301\r\nSession: A\r\n"},
        {"session id longer than 255", kTransportUdp, "Session: " + std::string(256, 's') + "\r\n"},
    };
    for (const Case& c : cases) {
        ScriptedRtspServer server([&](const std::string& req, int) {
            return MethodOf(req) == "SETUP" ? Reply(req, "200 OK", c.setupHeaders) : Reply(req, "200 OK");
        });
        CRTSP rtsp(Session(server.Url("/c"), server.Url("/c/t"), c.transport));
        ASSERT_EQ(rtsp.OpenMediaSockets(CRTSPProfile()), 1) << c.what;
        // The server says 200 OK each time, so it is the contents of the SETUP reply that make the
        // client give up.
        EXPECT_EQ(rtsp.SetupAndPlay(), 0) << c.what;
        // Only the SETUP was sent: the run ends before PLAY.
        EXPECT_EQ(server.Requests().size(), 1u) << c.what;
    }
    // Service unavailable over TCP; UDP tolerates a missing session.
    ScriptedRtspServer busy([](const std::string& req, int) { return Reply(req, "503 Service Unavailable"); });
    CRTSP tcp(Session(busy.Url("/c"), busy.Url("/c/t"), kTransportInterleaved));
    EXPECT_EQ(tcp.SetupAndPlay(), 0);
    ScriptedRtspServer plain([](const std::string& req, int) { return Reply(req, "200 OK"); });
    CRTSP udp(Session(plain.Url("/c"), plain.Url("/c/t"), kTransportUdp));
    ASSERT_EQ(udp.OpenMediaSockets(CRTSPProfile()), 1);
    // A SETUP reply with neither Transport nor Session is enough over UDP. The session id stays
    // empty, and the server port stays 0, which also means no reports.
    EXPECT_EQ(udp.SetupAndPlay(), 1);
    EXPECT_EQ(udp.Session(), "");
    EXPECT_EQ(udp.ServerPort(), 0);
}

// Replies to earlier requests (keep-alives' answers a server sends late) are skipped, but only
// within the request's one deadline: stale replies 2 s apart on the clock end the request once
// the whole of them passed 10 s, however long each one took.
TEST(RtspScripted, StaleRepliesShareTheRequestsDeadline)
{
    struct Case {
        int stale;
        // Three stale replies and the right one take 4 * 2 = 8 s, within the limit. With eight
        // stale ones the clock has moved 16 s before the right one is sent.
        int result;
    } cases[] = {{3, 1}, {8, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stale);
        ManualClock clock;
        ScriptedRtspServer* self = nullptr;
        ScriptedRtspServer server([&](const std::string& req, int) {
            for (int i = 0; i < c.stale; ++i) {
                clock.clock.AdvanceMs(2000);
                // CSeq 1 can never match, because the first request of a connection carries 2.
                self->Send("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
            }
            clock.clock.AdvanceMs(2000);
            return Reply(req, "200 OK");
        });
        // The responder sends the stale replies through the server itself, so the pointer must be
        // set before the client makes its request.
        self = &server;
        CRTSP rtsp(Session(server.Url("/c"), server.Url("/c/t"), kTransportUdp));
        EXPECT_EQ(rtsp.Options(), c.result);
    }
}

TEST(RtspScripted, RequestsLongerThanTheirBufferAreRefused)
{
    ScriptedRtspServer server([](const std::string& req, int) { return Reply(req, "200 OK"); });
    // The path alone is 1000 characters, and the method, the host and the headers come on top of
    // that.
    const std::string url = server.Url("/" + std::string(1000, 'p'));
    CRTSP rtsp(Session(url, url, kTransportUdp));
    // The connection itself is fine, so the failure of the request comes from its length.
    ASSERT_EQ(rtsp.IsOpen(), 1);
    EXPECT_EQ(rtsp.Options(), 0);
    EXPECT_EQ(rtsp.CSeq(), 2);
    ScriptedRtspServer second([](const std::string& req, int) { return Reply(req, "200 OK"); });
    // With 900 characters the whole request still fits, which puts the limit between the two
    // sizes.
    const std::string fits = second.Url("/" + std::string(900, 'p'));
    CRTSP ok(Session(fits, fits, kTransportUdp));
    EXPECT_EQ(ok.Options(), 1);
    ASSERT_TRUE(second.WaitForRequests(1));
    EXPECT_EQ(second.Requests()[0].rfind("OPTIONS " + fits + " RTSP/1.0\r\n", 0), 0u);
    // A refused request must not be sent cut short, so the first server has seen nothing at all.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(RtspScripted, BackChannelSetupAsksForTheBackChannel)
{
    ScriptedRtspServer server(PlainSession("Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n", "RTCP-Interval: 300\r\n"));
    const std::string url = server.Url("/c");
    CRTSP rtsp(Session(url, url + "/audioback", kTransportInterleaved));
    // One call sends both the SETUP and the PLAY, without a DESCRIBE or OpenMediaSockets before
    // it.
    ASSERT_EQ(rtsp.OpenBackChannel(0), 1);
    const std::string require = "Require: www.onvif.org/ver20/backchannel\r\n";
    std::vector<std::string> got = server.Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "SETUP " + url + "/audioback RTSP/1.0\r\nCSeq: 2\r\n" + kUa +
                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + require + "\r\n");
    // The PLAY names the control URL, where a receiving session names the URL of the whole stream.
    // The Require line is repeated here and not only sent with the SETUP.
    EXPECT_EQ(got[1], "PLAY " + url + "/audioback RTSP/1.0\r\nCSeq: 3\r\n" + kUa + "Session: 7F3A\r\n" + require + "\r\n");
    EXPECT_EQ(rtsp.InterleavedChannel(), 2);
    // The 300 from the PLAY reply is kept, whereas a receiving session raises 200 to 1000 for its
    // reports.
    EXPECT_EQ(rtsp.RtcpIntervalMs(), 300u);
}

TEST(RtspScripted, BackChannelMediaGoesToTheServerRtpPort)
{
    uint16_t rtpPort = 0;
    int serverRtp = UdpOn("127.0.0.1", &rtpPort);
    ASSERT_GE(serverRtp, 0);
    ScriptedRtspServer server(PlainSession("Transport: RTP/AVP;unicast;server_port=" + std::to_string(rtpPort) + "-" +
                                           std::to_string(rtpPort + 1) + "\r\n"));
    uint16_t free = 0;
    int probe = UdpOn("127.0.0.1", &free);  // a free port pair is likely just above an ephemeral one
    // Closed at once so that the session can bind the number. Another program may take the port,
    // or the one above it, in between, and the test is then skipped instead of failing.
    close(probe);
    CRTSP rtsp(Session(server.Url("/c"), server.Url("/c/back"), kTransportUdp));
    if (rtsp.OpenBackChannel(free) != 1)
        GTEST_SKIP() << "port " << free << " was taken meanwhile";
    EXPECT_NE(server.Requests()[0].find("client_port=" + std::to_string(free) + "-" + std::to_string(free + 1)),
              std::string::npos);
    // The length is passed separately because the bytes include zeros, at which a C string would
    // end. The 4 bytes go out just as given, with nothing added.
    EXPECT_EQ(rtsp.SendMedia("\x80\x00\x00\x01", 4), 1);
    EXPECT_EQ(ReceiveDatagram(serverRtp, 1000).size(), 4u);
    close(serverRtp);
}

TEST(RtspScripted, WakeUpEndsReplyWaitsAndReads)
{
    for (int transport : {kTransportUdp, kTransportInterleaved}) {
        ScriptedRtspServer server([](const std::string& req, int) {
            const std::string m = MethodOf(req);
            if (m == "DESCRIBE")
                return std::string();  // never answered
            if (m == "SETUP")
                return Reply(req, "200 OK", "Transport: RTP/AVP/TCP;interleaved=0-1\r\nSession: W\r\n");
            return Reply(req, "200 OK");
        });
        CSockPair wake;
        CRTSP rtsp(Session(server.Url("/c"), server.Url("/c/t"), transport, &wake));
        ASSERT_EQ(rtsp.OpenMediaSockets(CRTSPProfile()), 1);
        ASSERT_EQ(rtsp.SetupAndPlay(), 1);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            wake.Signal();
        });
        uint8_t buf[64];
        auto t0 = std::chrono::steady_clock::now();
        // The read may wait 20 s and returns 0 as on a timeout; only the time it took, under 10 s,
        // shows that the signal ended it.
        EXPECT_EQ(rtsp.Read(buf, sizeof buf, 20000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        stopper.join();
        t0 = std::chrono::steady_clock::now();
        // The signal is never cleared, so this wait finds it already set.
        EXPECT_EQ(rtsp.Describe(), 0);  // the reply wait ends at once once signalled
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    }
}

TEST(RtspScripted, NoServerNoSession)
{
    // Two URLs without a host, an empty one, and a name under .invalid, which is reserved so that
    // it never resolves. The constructor reports nothing itself: IsOpen tells, and requests on
    // such a session fail with 0.
    for (const char* url : {"rtsp:///path", "", "rtsp://", "rtsp://no-such-host.invalid/x"}) {
        CRTSP rtsp(Session(url, url, kTransportUdp));
        EXPECT_EQ(rtsp.IsOpen(), 0) << url;
        EXPECT_EQ(rtsp.Options(), 0) << url;
    }
}

TEST(RtspScripted, PasswordsAndAuthorizationLinesStayOutOfTraces)
{
    ScriptedRtspServer server([](const std::string& req, int index) {
        if (index == 0)
            return Reply(req, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n");
        if (index == 2)
            return Reply(req, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
        return Reply(req, "200 OK");
    });
    // Tracing is switched on only for this session and off again right after the capture, so the
    // other tests stay quiet.
    SetTraceEnabled(true);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    {
        // The inner scope ends the session before the captured text is fetched, so whatever its
        // destructor traces is searched too.
        CRTSP basic(Session(server.Url("/c"), server.Url("/c"), kTransportUdp));
        EXPECT_EQ(basic.Describe(), 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    SetTraceEnabled(false);
    // Proves that the capture holds the trace of the request; without it the searches below would
    // also pass on empty output.
    EXPECT_NE(err.find("DESCRIBE"), std::string::npos) << "tracing was on";
    // Looks for the password as given, for the encoded form that is sent, and for the name of the
    // header that carries it.
    for (const std::string& secret : {std::string("secret"), std::string("dXNlcjpzZWNyZXQ="), std::string("Authorization")}) {
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    }
}
