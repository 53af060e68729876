// The RTSP client against the project's RTSP test server (GStreamer's RTSP server).
#include "media/RTSP.h"
#include "media/RTSPProfile.h"
#include "media/RtpHeader.h"
#include "media/RtspTestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// payloadType is the number that the RTP headers of the mount must carry: 0, 8 and 26 are the
// fixed RTP numbers for PCMU, PCMA and JPEG, and 96 is the first of the dynamic range.
struct Mount {
    const char* path;
    int payloadType;
};
const Mount kMounts[] = {{"/h264", 96}, {"/h264-stapa", 96}, {"/mjpeg", 26}, {"/vp8", 96},
                         {"/opus", 96}, {"/pcmu", 0},        {"/pcma", 8}};

// The control URL is the mount's URL plus /stream=0, the name GStreamer's server gives the first
// stream of a mount, so /pcmu is set up as /pcmu/stream=0.
RtspSessionSetup SessionSetup(const std::string& url, int transport, const char* user, const char* password)
{
    RtspSessionSetup s;
    s.url = CKTString(url.c_str());
    s.controlUrl = CKTString((url + "/stream=0").c_str());
    s.transportMode = transport;
    s.credentials = CCredentials(user, password);
    return s;
}

// Opens a session through PLAY; false at the first step that ends the run.
bool Start(CRTSP& rtsp, int transport)
{
    CRTSPProfile profile;
    profile.transportMode = transport;
    // The && chain fixes the order and stops at the first zero result. The sockets are opened
    // before SETUP because a UDP SETUP has to name the client's ports.
    return rtsp.IsOpen() && rtsp.Options() && rtsp.Describe() && rtsp.OpenMediaSockets(profile) && rtsp.SetupAndPlay();
}

std::string Upper(std::string s)
{
    // toupper is undefined for a negative char, hence the step through unsigned char.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The ssrc= of the last SETUP reply in the log for this mount.
std::string SetupSsrc(const RtspTestServer& server, const std::string& mount)
{
    // The uri filter has no trailing blank, unlike those in the tests below, because SETUP goes to
    // the control URL, which continues with /stream=0 after the mount.
    auto lines = server.LogLines({"method=SETUP", "uri=" + server.Url() + mount, "status=200"});
    if (lines.empty())
        return "";
    const std::string& l = lines.back();
    const size_t at = l.find("ssrc=");
    if (at == std::string::npos)
        return "";
    // Skips the five characters of "ssrc=" and takes hex digits up to the first other character,
    // so "ssrc=1a2b3c4d;x" gives "1A2B3C4D". Upper case lets the result be compared with %08X
    // output.
    size_t end = at + 5;
    while (end < l.size() && std::isxdigit(static_cast<unsigned char>(l[end])))
        ++end;
    return Upper(l.substr(at + 5, end - at - 5));
}

class RtspAgainstServer : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(RtspAgainstServer, EveryMountOverBothTransportsDeliversItsRtp)
{
    const std::string auth = GetParam();
    RtspTestServer server({"--auth", auth});
    ASSERT_TRUE(server.Ready()) << server.Log();
    for (const Mount& m : kMounts) {
        for (int transport : {kTransportUdp, kTransportInterleaved}) {
            SCOPED_TRACE(std::string(m.path) + (transport ? " over TCP" : " over UDP") + " auth " + auth);
            const std::string url = server.Url() + m.path;
            // One server and its log serve all mounts and both transports, so the counts from
            // before this session are the base for the checks after it. The blank after the URL
            // keeps /h264 from also matching /h264-stapa.
            const size_t teardowns = server.LogLines({"method=TEARDOWN", "uri=" + url + " ", "status=200"}).size();
            const size_t describes = server.LogLines({"method=DESCRIBE", "uri=" + url + " "}).size();
            CRTSP rtsp(SessionSetup(url, transport, "user", "secret"));
            ASSERT_TRUE(Start(rtsp, transport));
            EXPECT_FALSE(rtsp.Session().empty());
            int good = 0;
            uint8_t buf[2048];
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Eight parsed packets are enough, and the deadline ends the loop if the stream stays
            // silent. A Read that returns 0 just goes round again; a negative result ends the
            // test.
            while (good < 8 && std::chrono::steady_clock::now() < until) {
                const int n = rtsp.Read(buf, sizeof buf, 1000);
                ASSERT_GE(n, 0);
                RtpHeader h;
                if (n > 0 && ReadRtpHeader(buf, static_cast<size_t>(n), &h)) {
                    EXPECT_EQ(h.payloadType, m.payloadType);
                    ++good;
                }
            }
            EXPECT_EQ(good, 8);
            EXPECT_EQ(rtsp.Teardown(), 1);
            EXPECT_EQ(server.LogLines({"method=TEARDOWN", "uri=" + url + " ", "status=200"}).size(), teardowns + 1);
            const auto lines = server.LogLines({"method=DESCRIBE", "uri=" + url + " "});
            // describes is also the index of this session's first DESCRIBE line. On a mount's
            // second transport with auth on, describes is 2, so lines[2] is the 401, lines[3] the
            // answered request and the size 4. The size is asserted before lines is indexed.
            ASSERT_GE(lines.size(), describes + 1);
            if (auth == "none") {
                EXPECT_EQ(lines.size(), describes + 1);
            } else {
                // Challenged once, then answered with the scheme asked for (Digest when both are offered).
                ASSERT_EQ(lines.size(), describes + 2);
                EXPECT_NE(lines[describes].find("auth=none status=401"), std::string::npos) << lines[describes];
                const std::string scheme = auth == "basic" ? "auth=Basic status=200" : "auth=Digest status=200";
                EXPECT_NE(lines[describes + 1].find(scheme), std::string::npos) << lines[describes + 1];
                const auto plays = server.LogLines({"method=PLAY", "uri=" + url + " "});
                ASSERT_FALSE(plays.empty());
                // The last PLAY line belongs to this session, and shows that requests after
                // DESCRIBE carry the same scheme.
                EXPECT_NE(plays.back().find(scheme), std::string::npos) << plays.back();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Auth, RtspAgainstServer, ::testing::Values("none", "basic", "digest", "both"));

TEST(RtspServer, WrongPasswordEndsAfterOneAuthenticatedTry)
{
    for (const char* auth : {"basic", "digest", "both"}) {
        RtspTestServer server({"--auth", auth});
        ASSERT_TRUE(server.Ready()) << server.Log();
        const std::string url = server.Url() + "/pcmu";
        CRTSP rtsp(SessionSetup(url, kTransportUdp, "user", "wrong"));
        ASSERT_EQ(rtsp.Options(), 1);
        EXPECT_EQ(rtsp.Describe(), 0) << auth;
        // CSeq is the number the next request would take, so a further DESCRIBE would have made it
        // 6.
        EXPECT_EQ(rtsp.CSeq(), 5) << auth;  // OPTIONS 2, DESCRIBE 3, DESCRIBE with credentials 4
        // Both DESCRIBEs end in 401 but only one came without credentials, so the other is the
        // single try with the wrong password.
        EXPECT_EQ(server.LogLines({"method=DESCRIBE", "status=401"}).size(), 2u) << auth;
        EXPECT_EQ(server.LogLines({"method=DESCRIBE", "auth=none"}).size(), 1u) << auth;
    }
}

TEST(RtspServer, BothChallengesAnswerDigestAndReportsFollowTheSenderReport)
{
    RtspTestServer server({"--auth", "both"});
    ASSERT_TRUE(server.Ready()) << server.Log();
    const std::string url = server.Url() + "/pcmu";
    CRTSP rtsp(SessionSetup(url, kTransportUdp, "user", "secret"));
    ASSERT_TRUE(Start(rtsp, kTransportUdp));
    EXPECT_EQ(rtsp.AuthMode(), 2);
    EXPECT_GT(rtsp.ServerPort(), 0);
    EXPECT_EQ(rtsp.RtcpIntervalMs(), 5000u);
    const std::string ssrc = SetupSsrc(server, "/pcmu");
    // An empty or short value would leave the source= filter below without a full ssrc to look
    // for.
    ASSERT_EQ(ssrc.size(), 8u);
    char sender[16];
    // SenderSsrc is held in network byte order, so it is swapped before it is printed as the eight
    // hex digits found in the log.
    std::snprintf(sender, sizeof sender, "%08X", ntohl(rtsp.SenderSsrc()));

    // Reports go out every 5 s; the first ones may come before the server's first sender
    // report, so wait (bounded) for one about the stream's ssrc.
    uint8_t buf[2048];
    bool reported = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!reported && std::chrono::steady_clock::now() < until) {
        rtsp.Read(buf, sizeof buf, 200);
        // The receiver report fills its 24-bit cumulative loss field with FF FF FF, which reads as
        // -1 when taken as a signed number.
        reported = !server.LogLines({"type=RR", std::string("sender=") + sender, "source=" + ssrc, "cumulative_lost=-1"})
                        .empty();
    }
    EXPECT_TRUE(reported) << server.Log();
    char reportSsrc[16];
    std::snprintf(reportSsrc, sizeof reportSsrc, "%08X", ntohl(rtsp.ReportSsrc()));
    EXPECT_EQ(reportSsrc, ssrc);
    EXPECT_FALSE(server.LogLines({"type=SDES", std::string("sender=") + sender, "cname=OVIX"}).empty());
    // The server offered Basic as well, but no request of the whole run used it.
    EXPECT_TRUE(server.LogLines({"auth=Basic"}).empty());
    EXPECT_EQ(rtsp.Teardown(), 1);
}
