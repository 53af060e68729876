// The camera surface on its fixed port (style 0x80000): nothing plays before the controller
// names the peer (20300 sub-type 2); then ffmpeg's own RTP packets (H.264 and RFC 2435 JPEG,
// captured from ffmpeg's RTP muxer on loopback) are replayed from the peer's address with set
// drops and reorders, and the pictures are compared with ffmpeg's decoding of the same streams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera_test_util.h"
#include "fake_surface_host.h"
#include "media/media_tools.h"
#include "foundation/scratch_dir.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "link/BsdSockAddr.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/RTSPProfile.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/SurfRTSP.h"

namespace {

using namespace camera_test;

using Bytes = std::vector<uint8_t>;
constexpr int kW = 64, kH = 48;
// The port is 9500 + a signed byte of the style; each test has its own (tests run in parallel).
constexpr uint32_t FixedPortStyle(int offset) { return 0x80000 | (uint32_t(offset) << 24); }

// The RTP packets ffmpeg's RTP muxer sends for a file (copied, not re-encoded), in order.
std::vector<Bytes> FfmpegRtp(const std::string& path)
{
    return mediatest::CaptureFfmpegRtp("-re -i \"" + path + "\" -c copy -f rtp", "?pkt_size=1200");
}

CKTMSG Record(int codec, int payloadType)
{
    CKTMSG m(0, SessionMsg::kProperties, 256);
    m.AddInt32(0);
    m.AddByte(1);
    CRTSPProfile p;
    p.url = CKTString("rtsp://peer.invalid/cam");
    p.controlUrl = CKTString("rtsp://peer.invalid/cam/stream=0");
    p.codec = codec;
    p.payloadType = payloadType;
    p.transportMode = kTransportUdp;
    p.Write(m);
    m.Rewind();
    return m;
}

uint32_t RtpTime(const Bytes& p) { return uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7]; }
bool RtpMarker(const Bytes& p) { return (p[1] & 0x80) != 0; }

class CameraFixedPort : public camera_test::HarnessSuite<kW, kH> {
protected:
    void SetUp() override
    {
        HarnessSuite::SetUp();
        if (HasFatalFailure())
            return;
        m_peer = mediatest::BindLoopbackUdp(0);
        m_stranger = mediatest::BindLoopbackUdp(0);
        ASSERT_GE(m_peer, 0);
        ASSERT_GE(m_stranger, 0);
    }
    void TearDown() override
    {
        close(m_peer);
        close(m_stranger);
    }

    CSurfRTSP* Make(int codec, int payloadType, int w, int h, int portOffset, int id = 7)
    {
        m_offset = portOffset;
        m_viewerPort = uint16_t(9500 + portOffset);
        auto* s = static_cast<CSurfRTSP*>(CreateSurfOfType(m_host.Root(), 19, id, CKTRect(0, 0, w, h),
                                                           CKTRect(0, 0, w, h)));
        if (!s)
            return nullptr;
        s->m_style = FixedPortStyle(m_offset);
        m_host.Adopt(s);
        CKTMSG rec = Record(codec, payloadType);
        CKTMSGReader r = rec.Reader();
        EXPECT_EQ(s->UpdateFromMessage(&r, 0), 1);
        return s;
    }
    // 20300 sub-type 2 naming the peer socket (both halves: a direct address).
    void NamePeer(CSurfRTSP* s)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(mediatest::LocalPort(m_peer));
        uint8_t bsd[16];
        SockAddrIPv4ToBsd(a, bsd);
        CKTMSG m(0, SessionMsg::kStream, 64);
        m.AddInt32(2);
        m.AddBytes(bsd, 16);
        m.AddBytes(bsd, 16);
        m.Rewind();
        CKTMSGReader r = m.Reader();
        s->HandleStreamMessage(&r);
    }
    // A datagram from the viewer's fixed port within ms; those from other ports are read past.
    bool HelloWithin(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{m_peer, POLLIN, 0};
            if (poll(&p, 1, int(std::max<long long>(0, left.count()))) != 1)
                return false;
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            if (recvfrom(m_peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n) > 0 &&
                ntohs(from.sin_port) == m_viewerPort)
                return true;
        }
    }
    void SendFrom(int fd, const Bytes& p)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_viewerPort);
        ASSERT_EQ(sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a), ssize_t(p.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void ExpectCentre(CSurfRTSP* s, int w, int h, const Rgb& want, const char* what)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Rgb got = DrawCentre(s, w, h);
        EXPECT_NEAR(got.r, want.r, 8) << what;
        EXPECT_NEAR(got.g, want.g, 8) << what;
        EXPECT_NEAR(got.b, want.b, 8) << what;
    }
    bool HasSent(int id, std::vector<int> ints)
    {
        for (const auto& s : m_host.SentOf(id))
            if (s.ints == ints)
                return true;
        return false;
    }
    void Remove(CSurfRTSP* s)
    {
        m_host.Root()->RemoveChild(s);
        s->DetachFromWindow();
        delete s;
    }

    ScratchDir m_dir;
    CFakeSurfaceHost m_host{kW, kH};
    int m_peer = -1, m_stranger = -1;
    int m_offset = 0;
    uint16_t m_viewerPort = 0;
};

TEST_F(CameraFixedPort, H264FromThePeerOnlyAfterItIsNamed)
{
    const std::string es = m_dir.Path() + "/rb.h264";
    ASSERT_EQ(system(("timeout 60 ffmpeg -nostdin -loglevel error -y -f lavfi -i 'color=c=red:s=64x48:r=25:d=0.08' "
                      "-f lavfi -i 'color=c=blue:s=64x48:r=25:d=0.08' -filter_complex '[0][1]concat=n=2' -c:v libx264 "
                      "-bf 0 -g 100 -x264-params scenecut=0 -pix_fmt yuv420p -f h264 '" + es + "' 2>&1").c_str()),
              0);
    const std::vector<Rgb> want = FfmpegCentres(es, true, kW, kH);
    ASSERT_EQ(want.size(), 4u);
    std::vector<Bytes> packets = FfmpegRtp(es);
    ASSERT_GE(packets.size(), 4u);

    CSurfRTSP* s = Make(kCodecH264, 96, kW, kH, 0x21);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->MediaSocket(), 0) << "port " << m_viewerPort << " could not be bound";
    s->UpdateVisibility();
    EXPECT_FALSE(s->PlaybackRunning()) << "nothing before the peer is named";
    EXPECT_FALSE(HelloWithin(300));

    NamePeer(s);
    ASSERT_TRUE(s->PlaybackRunning());
    ASSERT_TRUE(HelloWithin(3000)) << "the run greets the peer";

    // The same stream from another address is not taken.
    for (const Bytes& p : packets)
        SendFrom(m_stranger, p);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(HasSent(SessionMsg::kStreamOnOff, {0, 7, 1}));

    // From the peer, with the last two packets swapped: the reorder buffer puts them right.
    std::swap(packets[packets.size() - 1], packets[packets.size() - 2]);
    for (const Bytes& p : packets)
        SendFrom(m_peer, p);
    EXPECT_TRUE(WaitFor([&] { return HasSent(SessionMsg::kStreamOnOff, {0, 7, 1}); }, 10));
    EXPECT_TRUE(WaitFor([&] { return HasSent(SessionMsg::kStreamSize, {0, 7, kW, kH}); }, 10));
    ExpectCentre(s, kW, kH, want.back(), "last picture");
    Remove(s);
}

// The fixed port is held when the record comes, by another program or by a second camera with
// the same offset: the camera's run binds it once it is free and greets the peer, without a
// further record.
TEST_F(CameraFixedPort, APortHeldAtTheRecordIsBoundOnceFree)
{
    struct Case {
        const char* what;
        int offset;
        bool byCamera;
    };
    for (const Case& c : {Case{"another program", 0x23, false}, Case{"a camera with the same offset", 0x24, true}}) {
        SCOPED_TRACE(c.what);
        CSurfRTSP* holder = nullptr;
        int program = -1;
        if (c.byCamera) {
            holder = Make(kCodecH264, 96, kW, kH, c.offset, 8);
            ASSERT_NE(holder, nullptr);
            ASSERT_GE(holder->MediaSocket(), 0) << "port " << 9500 + c.offset << " could not be bound";
        } else {
            program = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(9500 + c.offset));
            ASSERT_EQ(bind(program, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        }
        CSurfRTSP* s = Make(kCodecH264, 96, kW, kH, c.offset);
        ASSERT_NE(s, nullptr);
        EXPECT_LT(s->MediaSocket(), 0) << "the port is held";
        NamePeer(s);
        EXPECT_TRUE(s->PlaybackRunning()) << "a run that waits for the port";
        EXPECT_FALSE(HelloWithin(300));
        if (holder)
            Remove(holder);
        else
            close(program);
        EXPECT_TRUE(HelloWithin(30000)) << "the run greets the peer from the port";
        EXPECT_GE(s->MediaSocket(), 0);
        Remove(s);
    }
}

// Seven packets from the peer numbered 30000 ahead of its stream, in the middle of it (they
// once held seven of the eight reorder slots, and every packet after them dropped its unit):
// the stream, every picture in several fragments, plays on to its last picture.
TEST_F(CameraFixedPort, H264PlaysOnPastSevenFarStrays)
{
    constexpr int w = 640, h = 480;
    const std::string es = m_dir.Path() + "/strays.h264";
    ASSERT_EQ(system(("timeout 60 ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc2=s=640x480:r=25:d=1.2' "
                      "-vf 'drawbox=x=160:y=120:w=320:h=240:c=red:t=fill:enable=lt(n\\,10),"
                      "drawbox=x=160:y=120:w=320:h=240:c=blue:t=fill:enable=gte(n\\,10)' "
                      "-c:v libx264 -bf 0 -g 1000 -x264-params scenecut=0 -b:v 1500k -pix_fmt yuv420p -f h264 '" +
                      es + "' 2>&1").c_str()),
              0);
    const std::vector<Rgb> want = FfmpegCentres(es, true, w, h);
    ASSERT_EQ(want.size(), 30u);
    const std::vector<Bytes> packets =
        mediatest::CaptureFfmpegRtp("-re -i \"" + es + "\" -c copy -f rtp", "?pkt_size=400");
    // The packets of each picture, by timestamp; each picture is fragmented (the test picture
    // moves around the box).
    std::vector<std::vector<Bytes>> pictures;
    for (const Bytes& p : packets) {
        if (pictures.empty() || RtpTime(pictures.back().back()) != RtpTime(p))
            pictures.emplace_back();
        pictures.back().push_back(p);
    }
    ASSERT_EQ(pictures.size(), 30u);
    for (const auto& picture : pictures)
        ASSERT_TRUE(std::any_of(picture.begin(), picture.end(), [](const Bytes& p) { return (p[12] & 0x1f) == 28; }));

    CSurfRTSP* s = Make(kCodecH264, 96, kW, kH, 0x25);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->MediaSocket(), 0) << "port " << m_viewerPort << " could not be bound";
    NamePeer(s);
    ASSERT_TRUE(HelloWithin(3000));
    for (size_t i = 0; i < 5; ++i)
        for (const Bytes& p : pictures[i])
            SendFrom(m_peer, p);
    ExpectCentre(s, kW, kH, want[4], "before the strays");
    for (size_t i = 1; i <= 7; ++i) {
        Bytes stray = packets[i];
        const uint16_t seq = uint16_t(((stray[2] << 8) | stray[3]) + 30000);
        stray[2] = uint8_t(seq >> 8);
        stray[3] = uint8_t(seq);
        SendFrom(m_peer, stray);
    }
    for (size_t i = 5; i < pictures.size(); ++i)
        for (const Bytes& p : pictures[i])
            SendFrom(m_peer, p);
    ExpectCentre(s, kW, kH, want.back(), "the last picture");
    Remove(s);
}

TEST_F(CameraFixedPort, JpegFrameWithAGapIsNeverShown)
{
    constexpr int w = 640, h = 480;
    const std::string mj = m_dir.Path() + "/f.mjpeg";
    // Four pictures in ffmpeg's one-table JPEG with the standard Huffman tables, each several
    // packets long.
    ASSERT_EQ(system(("timeout 60 ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                      "'testsrc2=s=640x480:r=25:d=0.16' -vf 'drawbox=c=red@0.9:t=fill:enable=eq(n\\,0),"
                      "drawbox=c=blue@0.9:t=fill:enable=eq(n\\,1),drawbox=c=green@0.9:t=fill:enable=eq(n\\,2)' "
                      "-c:v mjpeg -huffman default -pix_fmt yuvj420p -q:v 3 -f mjpeg '" + mj + "' 2>&1").c_str()),
              0);
    const std::vector<Rgb> want = FfmpegCentres(mj, false, w, h);
    ASSERT_EQ(want.size(), 4u);
    const std::vector<Bytes> packets = FfmpegRtp(mj);
    // The packets of each picture, by timestamp.
    std::vector<std::vector<Bytes>> pictures;
    for (const Bytes& p : packets) {
        if (pictures.empty() || RtpTime(pictures.back().front()) != RtpTime(p))
            pictures.emplace_back();
        pictures.back().push_back(p);
    }
    ASSERT_EQ(pictures.size(), 4u);
    ASSERT_GE(pictures[1].size(), 3u) << "the second picture needs a middle packet to lose";
    EXPECT_TRUE(RtpMarker(pictures[1].back()));

    CSurfRTSP* s = Make(kCodecMJPEG, 26, kW, kH, 0x22);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->MediaSocket(), 0) << "port " << m_viewerPort << " could not be bound";
    NamePeer(s);
    ASSERT_TRUE(HelloWithin(3000));

    // Red whole; blue without a middle packet; the first packet of green hands out red only.
    for (const Bytes& p : pictures[0])
        SendFrom(m_peer, p);
    for (size_t i = 0; i < pictures[1].size(); ++i)
        if (i != pictures[1].size() / 2)
            SendFrom(m_peer, pictures[1][i]);
    SendFrom(m_peer, pictures[2][0]);
    ExpectCentre(s, kW, kH, want[0], "the lossy blue picture is not shown");
    for (size_t i = 1; i < pictures[2].size(); ++i)
        SendFrom(m_peer, pictures[2][i]);
    SendFrom(m_peer, pictures[3][0]);
    ExpectCentre(s, kW, kH, want[2], "the next whole picture is");
    EXPECT_TRUE(m_host.SentOf(SessionMsg::kStreamSize).empty()) << "Motion-JPEG reports no size";
    Remove(s);
}

}  // namespace
