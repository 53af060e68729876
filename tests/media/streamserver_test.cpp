// The local stream server and its peers on loopback, with the clock stepped by hand: the
// session-start offers, attach and detach rules, the VP8 packetizer, per-peer numbering, the
// handshake and its time-outs, feedback adaptation and the microphone path.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "link/KTMSG.h"
#include "media/Encoders.h"
#include "media/MediaDatagrams.h"
#include "media/RTSPServer.h"
#include "stream_server_util.h"

using namespace streamtest;

namespace {

// Offers as the controller reads them: int32 0, then for each offer int32 1 and a profile of
// five strings (int32 byte count, text padded to 4), nine ints and an empty block.
std::vector<uint8_t> ExpectedOffers()
{
    std::vector<uint8_t> v;
    auto i32 = [&](int32_t x) {
        for (int k = 0; k < 4; ++k)
            v.push_back(uint8_t(uint32_t(x) >> (8 * k)));
    };
    auto str = [&](const std::string& s) {
        i32(int32_t(s.size()));
        v.insert(v.end(), s.begin(), s.end());
        while (v.size() % 4)
            v.push_back(0);
    };
    i32(0);
    for (int i = 0; i < 2; ++i) {
        const std::string url = i == 0 ? ":1554/streamid=0" : ":1554/streamid=1";
        i32(1);
        str(url);
        str(url);
        str("");
        str("");
        str(url);
        const int32_t ints[] = {i == 0 ? 3 : 4, 0, 0, i == 0 ? 320 : 0, i == 0 ? 240 : 0, 0, 0, 0, 0};
        for (int32_t x : ints)
            i32(x);
    }
    return v;
}

}  // namespace

TEST(StreamServerOffers, AreExactlyTheVp8AndOpusProfiles)
{
    CKTMSG msg(0, 20000, 0);
    CRTSPServer::WriteLocalStreamProfiles(msg);
    const std::vector<uint8_t> got(msg.GetPayload(), msg.GetPayload() + msg.GetLength());
    EXPECT_EQ(ExpectedOffers(), got);
}

// A 3000-byte frame: 1288, 1288 and 424 bytes at 0, 1288 and 2576, the last flagged; the
// rotation bit on every fragment; one frame number per frame.
TEST(StreamServerPacketizer, CutsFramesIntoNumberedFragments)
{
    struct Case {
        int rotation;
        uint32_t rotationFlag;
    } cases[] = {{0, 0}, {90, 2}, {180, 4}, {270, 8}, {45, 0}};
    uint16_t frameNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        TestEncoder enc;
        for (int f = 0; f < int(frameNumber); ++f)
            enc.Packetize(nullptr, 0, 0, 0);  // empty frames advance the number too
        std::vector<std::vector<uint8_t>> packets;
        std::vector<int> positions;
        enc.SetPacketSink([&](uint8_t* p, int n, uint32_t, int pos) {
            packets.emplace_back(p, p + n);
            positions.push_back(pos);
        });
        std::vector<uint8_t> frame(3000);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = uint8_t(i * 7 + 3);
        enc.Packetize(frame.data(), frame.size(), c.rotation, 0x01020304);
        ASSERT_EQ(3u, packets.size());
        const uint32_t lengths[] = {1288, 1288, 424}, offsets[] = {0, 1288, 2576};
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < 3; ++i) {
            const std::vector<uint8_t>& p = packets[i];
            ASSERT_EQ(lengths[i] + 24, p.size());
            EXPECT_EQ(2, positions[i]);
            EXPECT_EQ(0x80, p[0]);
            EXPECT_EQ(110, p[1]);
            EXPECT_EQ(0x01020304u, BE32(&p[4]));
            EXPECT_EQ(0xFFFF0000u, BE32(&p[8]));
            EXPECT_EQ(frameNumber, LE16(&p[12]));
            EXPECT_EQ(lengths[i], LE16(&p[14]));
            EXPECT_EQ(offsets[i], LE32(&p[16]));
            EXPECT_EQ(c.rotationFlag | (i == 2 ? 1u : 0u), LE32(&p[20]));
            joined.insert(joined.end(), p.begin() + 24, p.end());
        }
        EXPECT_EQ(frame, joined);
        frameNumber = uint16_t(frameNumber + 1);
    }
}

TEST_F(StreamServerTest, KbpsTripleIsKeptOnlyWithinTheRule)
{
    struct Case {
        uint32_t start, minimum, maximum;
        bool kept;
    } cases[] = {
        {32, 32, 10000, true},   {500, 100, 900, true},   {100, 100, 100, true},
        {32, 31, 10000, false},  {500, 32, 10001, false}, {901, 100, 900, false},
        {99, 100, 900, false},   {0, 0, 0, false},        {0xFFFFFFFFu, 32, 10000, false},
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        AttachVideo(id, 0, 15, c.start, c.minimum, c.maximum);
        CRTSPClient* p = PeerById(id);
        ASSERT_NE(nullptr, p);
        const KbpsRecord want = c.kept ? KbpsRecord{c.start, c.minimum, c.maximum} : KbpsRecord{};
        EXPECT_EQ(want.current, p->Kbps().current);
        EXPECT_EQ(want.minimum, p->Kbps().minimum);
        EXPECT_EQ(want.maximum, p->Kbps().maximum);
        Detach(true, id);
        ++id;
    }
}

// At most 16 peers; video kind 4 and audio kind 2 make none; the camera starts with the
// first video peer and stops with the last; the encoder goes with the last RTP peer.
TEST_F(StreamServerTest, AttachRulesAndServices)
{
    const unsigned asserts = AssertionCount();
    AttachVideo(100, 4, 15);
    EXPECT_EQ(0, server->GetClientCount(0));
    EXPECT_EQ(asserts + 1, AssertionCount());
    AttachAudio(101, 2);
    EXPECT_EQ(0, server->GetClientCount(0));
    EXPECT_EQ(0, camera.starts);

    AttachVideo(1, 0, 15);
    EXPECT_EQ(1, camera.starts);
    EXPECT_EQ(7, camera.lastNumber);
    EXPECT_TRUE(server->HasVideoEncoder());
    AttachAudio(2, 0);
    EXPECT_EQ(1, recorders.made);
    for (int i = 3; i <= 16; ++i)
        AttachVideo(i, 2, 15);
    EXPECT_EQ(16, server->GetClientCount(0));
    AttachVideo(17, 5, 15);
    AttachAudio(18, 0);
    EXPECT_EQ(16, server->GetClientCount(0));
    EXPECT_EQ(nullptr, PeerById(17));
    EXPECT_EQ(15, server->GetClientCount(kPeerVideo));
    EXPECT_EQ(1, server->GetClientCount(kPeerAudio));

    for (int i = 1; i <= 15; ++i) {
        if (i == 2)
            continue;
        EXPECT_EQ(0, camera.stops);
        Detach(true, i);
    }
    Detach(true, 16);
    EXPECT_EQ(1, camera.stops);
    EXPECT_FALSE(server->HasVideoEncoder());
    EXPECT_TRUE(server->HasRecorder());
    Detach(false, 2);
    EXPECT_FALSE(server->HasRecorder());
    EXPECT_EQ(1, recorders.stopped);
    EXPECT_EQ(0, server->GetClientCount(0));
}

// A recorder that does not start is not kept: nothing counts on it (no far end is queued
// for it, the intercom goes to the player) and the next attach tries again.
TEST_F(StreamServerTest, ARecorderThatDidNotStartIsNotKept)
{
    recorders.refuse = true;
    AttachAudio(1, 0);
    EXPECT_EQ(1, recorders.started);
    EXPECT_FALSE(server->HasRecorder());
    EXPECT_EQ(1, server->OpenIntercomAudio(AudioFormatRecord::Pcm(1, 16000, 16)));
    EXPECT_EQ(2, recorders.started);
    EXPECT_FALSE(server->PlaysFarEnd());
    std::vector<int16_t> block(640, 1000);
    server->OnReceivedAudio(block.data(), 1280);
    EXPECT_EQ(0, server->GetFarEndFill());
    server->CloseIntercomAudio();
    recorders.refuse = false;
    AttachAudio(2, 0);
    EXPECT_TRUE(server->HasRecorder());
    EXPECT_TRUE(server->PlaysFarEnd());
    server->OnReceivedAudio(block.data(), 1280);
    EXPECT_EQ(1280, server->GetFarEndFill());
}

TEST_F(StreamServerTest, TypeOfServiceMarksVideoAndAudio)
{
    AttachVideo(1, 0, 15);
    AttachAudio(2, 0);
    for (int id : {1, 2}) {
        int tos = 0;
        socklen_t len = sizeof tos;
        ASSERT_EQ(0, getsockopt(PeerById(id)->GetSocket(), IPPROTO_IP, IP_TOS, &tos, &len));
        EXPECT_EQ(id == 1 ? 0x28 : 0xB8, tos);
    }
}

// Each RTP video peer numbers its packets from 0; the number after 65534 is 0.
TEST_F(StreamServerTest, PeersNumberTheirPacketsThemselves)
{
    Receiver a, b;
    AttachVideo(1, 0, 15, 256, 256, 1024, &a);
    AttachVideo(2, 0, 15, 256, 256, 1024, &b);
    for (int i = 0; i < 3; ++i)
        SendVideoPacket();
    std::vector<uint16_t> seqA, seqB;
    for (auto& d : a.DrainFrom(PeerAddress(1)))
        seqA.push_back(uint16_t(d[2] << 8 | d[3]));
    for (auto& d : b.DrainFrom(PeerAddress(2)))
        seqB.push_back(uint16_t(d[2] << 8 | d[3]));
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), seqA);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), seqB);

    CRTSPClient peer(nullptr, 9, nullptr, kPeerVideo, nullptr, 0, 320, 240);
    for (int i = 0; i < 65534; ++i)
        peer.NextSequence();
    EXPECT_EQ(65534, peer.NextSequence());
    EXPECT_EQ(0, peer.NextSequence());
}

TEST_F(StreamServerTest, PayloadsAboveTheRelayRoomAreRefused)
{
    Receiver r;
    AttachVideo(1, 0, 15, 256, 256, 1024, &r);
    CRTSPClient* p = PeerById(1);
    std::vector<uint8_t> big(4080, 0x55);
    EXPECT_EQ(0, p->SendPayload(big.data(), 4080));
    EXPECT_EQ(1, p->SendPayload(big.data(), 4079));
    auto got = r.DrainFrom(PeerAddress(1));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(4079u, got[0].size());
}
