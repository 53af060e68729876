// Packets from the RTSP test server (GStreamer's H.264 payloader: single NAL units and FU-A on
// /h264, STAP-A on /h264-stapa), depacketized and decoded, equal ffmpeg's depacketizing and
// decoding of the same stream. Every session of the server carries the same payloads.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/H264Decoder.h"
#include "media/H264Depacketizer.h"
#include "media/H264ParameterSets.h"
#include "media_test_util.h"

using mediatest::Bytes;

namespace {

// The server on a free loopback port, stopped with the object.
class TestServer {
public:
    // Starts the script in a child process and waits up to 30 s, in steps of 100 ms, for its READY
    // line in the log. If that line never comes, Port() stays 0, which the caller has to check.
    TestServer(const std::string& log)
    {
        const std::string script = std::string(OVIX_SOURCE_DIR) + "/tools/rtsp-test-server/rtsp-test-server";
        m_pid = fork();
        if (m_pid == 0) {
            // Standard output is redirected before execl, since the new program inherits the open
            // descriptor.
            freopen(log.c_str(), "w", stdout);
            execl("/usr/bin/python3", "python3", script.c_str(), "--seconds", "120", nullptr);
            // Reached only if execl fails. _exit leaves out the exit handlers and the stdio
            // buffers copied from the parent, which exit would run and flush a second time.
            _exit(127);
        }
        for (int i = 0; i < 300 && m_port == 0; ++i) {
            usleep(100000);
            const Bytes out = mediatest::ReadFile(log);
            const std::string s(out.begin(), out.end());
            const size_t at = s.find("READY rtsp://127.0.0.1:");
            // The line must be complete before it is parsed; from a half-written one, 8554 might
            // be read as 85. The 23 is the length of the text searched for.
            if (at != std::string::npos && s.find('\n', at) != std::string::npos)
                m_port = std::atoi(s.c_str() + at + 23);
            int status = 0;
            // The child has ended by itself and waitpid has reaped it. Its number may now go to
            // another process, so it is forgotten and the destructor won't signal it.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
        }
    }
    ~TestServer()
    {
        // The test also matters for -1, since kill(-1) would signal every process the user may
        // signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// The least RTSP a player needs: DESCRIBE, SETUP interleaved on TCP, PLAY, then '$' frames.
class InterleavedClient {
public:
    // Runs the whole handshake. Any failed step returns early with m_ok still false, so callers
    // check Ok() before they ask for packets; the destructor closes the socket in either case.
    InterleavedClient(int port, const std::string& url) : m_url(url)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        if (Request("DESCRIBE " + m_url + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\n").empty())
            return;
        // Channels 0 and 1 carry RTP and RTCP, which is why NextPacket passes on channel 0 only.
        const std::string setup =
            Request("SETUP " + m_url + "/stream=0 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        const size_t at = setup.find("Session: ");
        if (at == std::string::npos)
            return;
        // The id ends at a semicolon or at the end of the line: "Session: abc;timeout=60" gives
        // "abc". The 9 is the length of "Session: ".
        const std::string session = setup.substr(at + 9, setup.find_first_of(";\r", at) - at - 9);
        m_ok = !Request("PLAY " + m_url + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\nRange: npt=0.000-\r\n").empty();
    }
    ~InterleavedClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Ok() const { return m_ok; }

    // The next RTP packet of channel 0; empty after 10 s without one.
    Bytes NextPacket()
    {
        for (;;) {
            if (!Fill(4))
                return {};
            if (m_buf[0] != '$') {  // an RTSP message in between: skip to its end
                const size_t end = Find("\r\n\r\n");
                if (end == std::string::npos) {
                    // Waits for at least one more byte; without that the loop would search the
                    // same text again and never end.
                    if (!Fill(m_buf.size() + 1))
                        return {};
                    continue;
                }
                m_buf.erase(m_buf.begin(), m_buf.begin() + long(end + 4));
                continue;
            }
            // The length is big-endian and leaves out the 4 header bytes: 05 b4 means 1460 bytes
            // of packet.
            const size_t n = size_t(m_buf[2]) << 8 | m_buf[3];
            if (!Fill(4 + n))
                return {};
            Bytes p(m_buf.begin() + 4, m_buf.begin() + long(4 + n));
            // Read before the erase, which moves the next frame to the front of the buffer.
            const int channel = m_buf[1];
            m_buf.erase(m_buf.begin(), m_buf.begin() + long(4 + n));
            if (channel == 0)
                return p;
        }
    }

private:
    size_t Find(const char* s) const
    {
        const std::string text(m_buf.begin(), m_buf.end());
        return text.find(s);
    }
    // Returns true once the buffer holds at least n bytes. It often holds more, and the surplus
    // stays for the next call. The 10 s limit applies to each wait, so it starts again with every
    // piece received; a timeout, an error or a closed connection gives false.
    bool Fill(size_t n)
    {
        uint8_t tmp[65536];
        while (m_buf.size() < n) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return false;
            const ssize_t got = recv(m_fd, tmp, sizeof tmp, 0);
            if (got <= 0)
                return false;
            m_buf.insert(m_buf.end(), tmp, tmp + got);
        }
        return true;
    }
    // Sends a request, returns the response head and body.
    std::string Request(const std::string& head)
    {
        const std::string req = head + "User-Agent: ovix-test\r\n\r\n";
        // MSG_NOSIGNAL makes a send to a closed connection fail, where SIGPIPE would end the whole
        // test program.
        if (send(m_fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()))
            return {};
        size_t end;
        while ((end = Find("\r\n\r\n")) == std::string::npos)
            if (!Fill(m_buf.size() + 1))
                return {};
        std::string text(m_buf.begin(), m_buf.begin() + long(end + 4));
        size_t body = 0;
        const size_t cl = text.find("Content-Length: ");
        if (cl != std::string::npos)
            body = size_t(std::atoi(text.c_str() + cl + 16));
        // The body may arrive after the head, so it is waited for too; without a Content-Length it
        // counts as empty.
        if (!Fill(end + 4 + body))
            return {};
        text.append(m_buf.begin() + long(end + 4), m_buf.begin() + long(end + 4 + body));
        // Only this response is removed: the first '$' frames after PLAY may already be in the
        // buffer, and NextPacket needs them.
        m_buf.erase(m_buf.begin(), m_buf.begin() + long(end + 4 + body));
        return text.find(" 200 ") != std::string::npos ? text : std::string();
    }

    std::string m_url;
    int m_fd = -1;
    bool m_ok = false;
    Bytes m_buf;
};

// Copies the planes without their row padding, so that the result compares byte for byte with
// ffmpeg's raw output. Halving the sizes is exact here, as the pictures are 320x240: 76800 + 2 *
// 19200 = 115200 bytes.
Bytes Packed(const YUVFrame& f)
{
    Bytes out;
    for (int y = 0; y < f.height; ++y)
        out.insert(out.end(), f.y + size_t(y) * f.yStride, f.y + size_t(y) * f.yStride + f.width);
    for (const auto& [p, s] : {std::pair{f.u, f.uStride}, std::pair{f.v, f.vStride}})
        for (int y = 0; y < f.height / 2; ++y)
            out.insert(out.end(), p + size_t(y) * s, p + size_t(y) * s + f.width / 2);
    return out;
}

}  // namespace

TEST(H264TestServer, PacketsDecodeAsFfmpegDecodesTheStream)
{
    MEDIA_REQUIRE_TOOL("ffmpeg");
    if (std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' 2>/dev/null") != 0)
        GTEST_SKIP() << "the RTSP test server's GStreamer bindings are not installed";
    ScratchDir dir;
    TestServer server(dir.File("server.log"));
    ASSERT_NE(server.Port(), 0) << "the RTSP test server did not start";
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(server.Port());
    const int kPictures = 30;
    for (const char* mount : {"/h264", "/h264-stapa"}) {
        SCOPED_TRACE(mount);
        // The reference: ffmpeg's own depacketizing of the stream, decoded by ffmpeg. FFmpeg
        // loses the rest of a key picture when its PPS is sent again between slices (as on
        // /h264-stapa); repeats are taken out first, as our decoder leaves them out.
        const std::string raw = dir.File("raw.h264"), ref = dir.File("ref.yuv");
        ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -y -loglevel error -rtsp_transport tcp -i " + base + mount +
                                   " -t 4 -c:v copy -f h264 " + raw));
        Bytes once, lastSps, lastPps;
        for (const Bytes& u : mediatest::SplitAnnexB(mediatest::ReadFile(raw))) {
            const size_t sc = StartCodeLength(u.data(), u.size());
            const int t = u[sc] & 0x1f;
            // Each new set is compared with the last one of its own type, so an exact repeat is
            // dropped but a changed set is kept. Other units have no such record and always pass.
            Bytes* last = t == kNalSPS ? &lastSps : (t == kNalPPS ? &lastPps : nullptr);
            if (last && *last == u)
                continue;
            if (last)
                *last = u;
            once.insert(once.end(), u.begin(), u.end());
        }
        mediatest::WriteFile(raw, once);
        ASSERT_TRUE(mediatest::Run("ffmpeg -nostdin -y -loglevel error -threads 1 -flags2 +fast -i " + raw +
                                   " -frames:v " + std::to_string(kPictures) +
                                   " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + ref));
        const Bytes all = mediatest::ReadFile(ref);
        const size_t size = 320 * 240 * 3 / 2;
        ASSERT_EQ(all.size(), size * kPictures);

        InterleavedClient client(server.Port(), base + mount);
        ASSERT_TRUE(client.Ok());
        CH264Depacketizer d(96);
        CH264AccessUnits units;
        CH264Decoder dec(nullptr, 0, 1);
        int pictures = 0;
        bool stapa = false, fua = false;
        while (pictures < kPictures) {
            const Bytes p = client.NextPacket();
            ASSERT_FALSE(p.empty()) << "stream ended after " << pictures << " pictures";
            // Byte 12 is the first payload byte after a plain 12-byte RTP header, and its low five
            // bits are the NAL unit type.
            stapa |= (p[12] & 0x1f) == kNalSTAPA;
            fua |= (p[12] & 0x1f) == kNalFUA;
            d.AddPacket(p.data(), p.size());
            // The timestamp and the end flag belong to the unit just returned, so they are read
            // before the next GetNext.
            while (auto u = d.GetNext())
                units.Add(u->data, size_t(u->length), d.GetUnitTimestamp(), d.UnitEndsAccessUnit());
            const uint8_t* au = nullptr;
            size_t n = 0;
            // The count is checked here as well, because one packet may complete several access
            // units and the reference holds just 30 pictures.
            while (pictures < kPictures && units.Next(&au, &n)) {
                YUVFrame f{};
                // An access unit that yields no picture isn't counted, which keeps the index in
                // step with the reference.
                if (dec.DecodeYUV(au, int(n), &f, 0, nullptr) != kDecodeFrame)
                    continue;
                ASSERT_EQ(f.width, 320);
                ASSERT_EQ(f.height, 240);
                // EXPECT_TRUE on the comparison keeps a failure from printing two pictures of
                // 115200 bytes.
                EXPECT_TRUE(Packed(f) == Bytes(all.begin() + long(size * pictures), all.begin() + long(size * (pictures + 1))))
                    << "picture " << pictures;
                ++pictures;
            }
        }
        // Shows that each mount took the path it is there for: fragments on both, aggregates on
        // the second alone.
        EXPECT_TRUE(fua);
        EXPECT_EQ(stapa, std::string(mount) == "/h264-stapa");
        EXPECT_FALSE(d.IsErrorState());
    }
}
