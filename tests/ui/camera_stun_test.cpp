// The camera surface's STUN style (0x40000): its thread opens a media socket through the stream
// servers (fake ones on loopback) and reports the socket's address pair in 20300 {0, pair};
// once the controller names the peer, the run greets it from that socket.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "camera_test_util.h"
#include "fake_surface_host.h"
#include "link/FakeStreamServer.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "link/NetworkState.h"
#include "media/RTSPProfile.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/SurfRTSP.h"

namespace {

using namespace camera_test;
using namespace fake_stream;

constexpr uint32_t kStyleStun = 0x40000;

// Builds the property record in the order the surface reads it back: source surface 0, profile
// kind 1, then the profile itself. The .invalid names never resolve, so no real camera can be
// reached, and the rewind puts the message back at its start for the reader.
CKTMSG Record()
{
    CKTMSG m(0, SessionMsg::kProperties, 256);
    m.AddInt32(0);
    m.AddByte(1);
    CRTSPProfile p;
    p.url = CKTString("rtsp://peer.invalid/cam");
    p.controlUrl = CKTString("rtsp://peer.invalid/cam/stream=0");
    p.codec = kCodecH264;
    p.payloadType = 96;
    p.Write(m);
    m.Rewind();
    return m;
}

// The server list and network state outlive a single test, so both are reset before and after each
// one.
class CameraStun : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetStreamProbeWaitMs(1000);
        ClearStreamServerList();
        SetNetworkState(NETSTATE_NOT_PROBED);
    }
    void TearDown() override
    {
        ClearStreamServerList();
        SetNetworkState(NETSTATE_NOT_PROBED);
    }
    CFakeSurfaceHost m_host{64, 48};
};

TEST_F(CameraStun, ReportsTheStunSocketsPairThenGreetsTheNamedPeer)
{
    FakeStreamServer server;
    const std::vector<uint8_t> block = ListBlock({&server}, 1, 0);
    ASSERT_EQ(SetStreamServerList(block.data(), int(block.size())), 1);
    SetNetworkState(NETSTATE_PUNCH);

    auto* s = static_cast<CSurfRTSP*>(CreateSurfOfType(m_host.Root(), 19, 7, CKTRect(0, 0, 64, 48), CKTRect(0, 0, 64, 48)));
    ASSERT_NE(s, nullptr);
    // Set before the record is applied: UpdateFromMessage is what sets the STUN exchange going,
    // with no UpdateVisibility call needed.
    s->m_style = kStyleStun;
    m_host.Adopt(s);
    CKTMSG rec = Record();
    CKTMSGReader r = rec.Reader();
    ASSERT_EQ(s->UpdateFromMessage(&r, 0), 1);

    // 20300: parent 0, own id, sub-type 0, then the 32-byte pair.
    ASSERT_TRUE(WaitFor([&] { return !m_host.SentOf(SessionMsg::kStream).empty(); }, 10));
    const auto sent = m_host.SentOf(SessionMsg::kStream).front();
    // Three 4-byte integers make the 12, and the pair's two 16-byte addresses make the 32, 44
    // bytes in all.
    ASSERT_EQ(sent.bytes.size(), 12u + 32u);
    EXPECT_EQ(sent.ints[0], 0);
    EXPECT_EQ(sent.ints[1], 7);
    EXPECT_EQ(sent.ints[2], 0);
    AddressPair own;
    memcpy(&own, sent.bytes.data() + 12, 32);
    EXPECT_EQ(server.Probes(), 1);
    EXPECT_EQ(memcmp(own.to, own.final, 16), 0) << "a direct path";
    const sockaddr_in seen = FromWire(own.to);
    EXPECT_EQ(seen.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // Nothing plays before the peer is named; then the run greets it from the reported port.
    s->UpdateVisibility();
    EXPECT_FALSE(s->PlaybackRunning());
    ASSERT_GE(s->MediaSocket(), 0);
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    // With no address translation on loopback, the port the server saw must be the socket's own.
    // Both are in network byte order, so they compare unconverted.
    getsockname(s->MediaSocket(), reinterpret_cast<sockaddr*>(&mine), &len);
    EXPECT_EQ(mine.sin_port, seen.sin_port);

    sockaddr_in peerAddr{};
    // Bound before its address is handed over, so a greeting that arrives ahead of the poll waits
    // in the socket's queue.
    const int peer = BoundUdp(&peerAddr);
    AddressPair peerPair;
    ToWire(peerAddr, peerPair.to);
    ToWire(peerAddr, peerPair.final);
    CKTMSG m(0, SessionMsg::kStream, 64);
    // Sub-type 2 carries the peer's pair to the surface, where sub-type 0 carried the surface's
    // own pair out.
    m.AddInt32(2);
    m.AddBytes(&peerPair, 32);
    m.Rewind();
    CKTMSGReader mr = m.Reader();
    s->HandleStreamMessage(&mr);
    EXPECT_TRUE(s->PlaybackRunning());
    // The bounded poll keeps a missing greeting from blocking recvfrom for good.
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    uint8_t buf[64];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ASSERT_EQ(recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl), 16) << "the HELLO";
    EXPECT_EQ(from.sin_port, seen.sin_port);
    close(peer);

    // RemoveChild leaves the surface alive, so the test deletes it, after detaching it and while
    // m_host still exists.
    m_host.Root()->RemoveChild(s);
    s->DetachFromWindow();
    delete s;
}

}  // namespace
