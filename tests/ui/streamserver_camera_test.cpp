// The viewer against itself: the local stream server serves solid-colour camera pictures to a
// camera surface on a fixed media port, which answers the handshake, decodes our VP8 fragments
// and draws those colours on the headless harness.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "camera_test_util.h"
#include "fake_surface_host.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "link/BsdSockAddr.h"
#include "link/KTMSG.h"
#include "media/RTSPProfile.h"
#include "media/RTSPServer.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/SurfRTSP.h"

namespace {

using namespace camera_test;

// Connects a stream server and a camera surface in one process over loopback and checks the
// colours that come out at the far end. The surface is set up first on a known port, then the
// server gets a peer aimed at that port, and finally the surface is told which port the peer's
// socket received. After that solid NV12 pictures go into the server, and the centre of the
// surface is drawn until it shows the expected colour. Both ends work in the background, so
// results are polled with a deadline, and playback has to end before the surface is deleted.
constexpr int kW = 88, kH = 72;
constexpr int kPropEnabled = 0x20000;
constexpr uint32_t kStyleFixedPort = 0x80000;
// Travels in the top byte of the style, so it has to stay within 0..255. Here the port is 9500 +
// 61 = 9561.
constexpr int kPortOffset = 61;  // the surface binds 9500 + this
// Four times the window in both directions, so the picture has the same aspect as the surface.
constexpr int kPicW = 352, kPicH = 288;

bool Near(const Rgb& a, const Rgb& b, int tol)
{
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Ignores the server's requests to start and stop a camera, as the test hands over the pictures
// itself through OnCameraFrame.
struct NoCamera : CStreamCameraControl {
    void StartCamera(int) override {}
    void StopCamera() override {}
};

// Takes the port in host order and puts the same loopback address into both halves of the pair. It
// serves both directions: the surface's address for the server and the peer's for the surface.
AddressPair LoopbackPair(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    AddressPair p{};
    SockAddrIPv4ToBsd(a, p.to);
    SockAddrIPv4ToBsd(a, p.final);
    return p;
}

class StreamServerCamera : public camera_test::HarnessSuite<kW, kH> {
protected:

    // Looks for one message with exactly these values. Others with the same id are allowed, since
    // the surface may report more than once.
    bool Sent(int id, const std::vector<int>& ints)
    {
        for (const auto& s : m_host.SentOf(id))
            if (s.ints == ints)
                return true;
        return false;
    }

    CFakeSurfaceHost m_host{kW, kH};
};

}  // namespace

TEST_F(StreamServerCamera, CameraSurfaceShowsOurVp8InItsColours)
{
    // Declared before the server, which keeps a pointer to it, so that it is destroyed after the
    // server.
    NoCamera camera;
    CRTSPServer server(nullptr);
    server.SetCameraControl(&camera);

    // The camera surface on its fixed media port, waiting for the peer's address.
    auto* s = static_cast<CSurfRTSP*>(
        CreateSurfOfType(m_host.Root(), 19, 7, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH)));
    ASSERT_NE(nullptr, s);
    // Set before the properties arrive, so that the surface already knows its fixed port when it
    // handles them.
    s->m_style |= kStyleFixedPort | (uint32_t(kPortOffset) << 24);
    CKTMSG record(0, SessionMsg::kProperties, 256);
    record.AddInt32(0);
    record.AddByte(1);
    CRTSPProfile profile;
    profile.url = CKTString("udp://served");
    profile.controlUrl = CKTString("udp://served");
    profile.codec = kCodecVP8;
    profile.Write(record);
    CKTMSGReader view = record.Reader();
    ASSERT_EQ(1, s->UpdateFromMessage(&view, 0));
    m_host.Adopt(s);

    // The server's peer sends to the surface's port; the surface hears from the peer's.
    CKTMSG attach(0, SessionMsg::kStream, 0);
    for (int v : {0, 31, 0, 0, 0})  // camera, peer id, kind, rate 0 (every frame), port 0
        attach.AddInt32(v);
    const AddressPair surfacePair = LoopbackPair(uint16_t(CSurfRTSP::kFixedPortBase + kPortOffset));
    attach.AddBytes(&surfacePair, sizeof surfacePair);
    for (int v : {1, 1024, 256, 2048})
        attach.AddInt32(v);
    CKTMSGReader attachView = attach.Reader();
    server.OnControlMessage(CRTSPServer::kAttachVideo, attachView);
    ASSERT_EQ(1, server.GetClientCount(kPeerVideo));
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // The peer was attached with port 0, so the system chose one. The socket has to be asked for
    // it before the surface can be told.
    ASSERT_EQ(0, getsockname(server.GetClient(0)->GetSocket(), reinterpret_cast<sockaddr*>(&peer), &len));
    CKTMSG address(0, SessionMsg::kStream, 0);
    address.AddInt32(2);
    const AddressPair peerPair = LoopbackPair(ntohs(peer.sin_port));
    address.AddBytes(&peerPair, sizeof peerPair);
    CKTMSGReader addressView = address.Reader();
    s->HandleStreamMessage(&addressView);
    // Switched on last, when each end has the other's address.
    s->SetProperty(kPropEnabled, 1, 0);

    struct Colour {
        const char* name;
        uint8_t y, u, v;
    } colours[] = {{"red", 81, 90, 240}, {"green", 145, 54, 34}, {"blue", 41, 240, 110}, {"grey", 128, 128, 128}};
    // 352 x 288 bytes of luma followed by half as many of interleaved U and V: 101,376 + 50,688 =
    // 152,064. The frames below point into this buffer, so it outlives the loop over the colours.
    std::vector<uint8_t> nv12(size_t(kPicW) * kPicH * 3 / 2);
    for (const Colour& c : colours) {
        SCOPED_TRACE(c.name);
        std::fill(nv12.begin(), nv12.begin() + kPicW * kPicH, c.y);
        for (size_t i = size_t(kPicW) * kPicH; i < nv12.size(); i += 2) {
            nv12[i] = c.u;
            nv12[i + 1] = c.v;
        }
        CameraFrame f;
        f.width = kPicW;
        f.height = kPicH;
        f.planeCount = 2;
        f.planes[0] = nv12.data();
        f.planes[1] = nv12.data() + kPicW * kPicH;
        f.bytesPerRow[0] = f.bytesPerRow[1] = kPicW;
        // Computed from the same Y, U and V values, since the names of the colours are only labels
        // for the trace.
        const Rgb want = ShaderRGB(c.y, c.u, c.v);
        Rgb got{-1, -1, -1};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            // The picture is sent again in each round, because early ones may pass before the
            // handshake is done, and the surface goes on showing the previous colour until a new
            // frame is decoded.
            server.OnCameraFrame(&f);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            got = DrawCentre(s);
            if (Near(got, want, 8))
                break;
        }
        EXPECT_TRUE(Near(got, want, 8)) << got.r << " " << got.g << " " << got.b << " wanted " << want.r << " "
                                        << want.g << " " << want.b;
    }
    EXPECT_TRUE(Sent(SessionMsg::kStreamOnOff, {0, 7, 1}));
    EXPECT_TRUE(Sent(SessionMsg::kStreamSize, {0, 7, kPicW, kPicH}));

    s->SetProperty(kPropEnabled, 0, 0);
    // Playback ends in the background, so this waits up to 300 x 10 ms = 3 seconds for it before
    // the surface is taken from its parent and deleted.
    for (int i = 0; i < 300 && s->PlaybackRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_host.Root()->RemoveChild(s);
    delete s;
    server.Shutdown();
}
