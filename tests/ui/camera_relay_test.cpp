// The camera surface's relayed profile (kind 3): H.264 RTP packets arrive as data messages of the
// fake relay, made from ffmpeg's encoding and compared with ffmpeg's decoding; key-frames-only
// playback (style 0x400000) keeps showing the last key frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../link/FakeRelay.h"
#include "camera_feed.h"
#include "camera_test_util.h"
#include "fake_surface_host.h"
#include "foundation/scratch_dir.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/RTSPProfile.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfText.h"
#include "ui/camera/SurfRTSP.h"

namespace {

using namespace camera_test;

using Bytes = std::vector<uint8_t>;
constexpr int kW = 64, kH = 48;
constexpr uint32_t kStyleKeyFramesOnly = 0x400000;

using camera_feed::Unit;
using camera_feed::Units;
using camera_feed::Encode;

// One single-NAL RTP packet (payload type 96) in a relay data message.
Bytes RelayedRtp(const Bytes& nal, uint16_t seq, uint32_t ts, bool marker)
{
    const Bytes p = camera_feed::Rtp(nal, seq, ts, marker);
    return fake_relay::DataMessage(int32_t(p.size()), std::string(p.begin(), p.end()));
}

// The property record of a relayed camera surface: profile kind 3, no crop, a relay record.
CKTMSG RelayRecord()
{
    CKTMSG m(0, SessionMsg::kProperties, 512);
    m.AddInt32(0);
    m.AddByte(3);
    CRTSPProfile p;
    p.url = CKTString("rtsp://relayed.invalid/cam");
    p.controlUrl = CKTString("rtsp://relayed.invalid/cam/stream=0");
    p.codec = kCodecH264;
    p.payloadType = 96;
    p.transportMode = kTransportInterleaved;
    p.Write(m);
    for (int i = 0; i < 4; ++i)
        m.AddByte(0);
    m.AddInt32(0);
    m.AddInt32(0);
    uint8_t id[64] = {3, 1, 4, 1, 5};
    m.AddBytes(id, 64);
    m.AddString(CKTString("camera-relay"));
    m.Rewind();
    return m;
}

class CameraRelay : public camera_test::HarnessSuite<kW, kH> {
protected:

    // A relayed camera surface (id 7) whose run has connected to the relay.
    CSurfRTSP* Start(fake_relay::FakeRelay& relay, uint32_t style)
    {
        auto* s = static_cast<CSurfRTSP*>(CreateSurfOfType(m_host.Root(), 19, 7, CKTRect(0, 0, kW, kH),
                                                           CKTRect(0, 0, kW, kH)));
        if (!s)
            return nullptr;
        s->m_style = style;
        m_host.Adopt(s);
        CKTMSG rec = RelayRecord();
        CKTMSGReader r = rec.Reader();
        EXPECT_EQ(s->UpdateFromMessage(&r, 0), 1);
        s->UpdateVisibility();
        EXPECT_EQ(relay.AcceptOpening(10000).size(), 80u);
        return s;
    }
    // Each unit as one RTP packet, the marker on a picture's last; skip: a sequence number left
    // out before that unit.
    static void Send(fake_relay::FakeRelay& relay, const std::vector<Unit>& units, uint16_t* seq, int skip = -1)
    {
        for (size_t i = 0; i < units.size(); ++i) {
            if (int(i) == skip)
                ++*seq;
            const bool last = i + 1 == units.size() || units[i + 1].picture != units[i].picture;
            relay.Send(RelayedRtp(units[i].nal, (*seq)++, uint32_t(3600 * (units[i].picture + 1)), last));
        }
    }
    void ExpectCentre(CSurfRTSP* s, const Rgb& w)
    {
        const Rgb got = DrawCentre(s);
        EXPECT_NEAR(got.r, w.r, 8);
        EXPECT_NEAR(got.g, w.g, 8);
        EXPECT_NEAR(got.b, w.b, 8);
    }
    bool HasSent(int id, std::vector<int> ints)
    {
        for (const auto& s : m_host.SentOf(id))
            if (s.ints == ints)
                return true;
        return false;
    }

    ScratchDir m_dir;
    CFakeSurfaceHost m_host{kW, kH};
};

TEST_F(CameraRelay, RelayedH264PlaysAndKeyFramesOnlyHoldsTheKeyFrame)
{
    // A red key frame, then a blue picture coded as a P frame.
    const std::string es = m_dir.Path() + "/rb.h264";
    const std::vector<Unit> units = Units(Encode(es, {"red", "blue"}));
    const std::vector<Rgb> want = FfmpegCentres(es, true, kW, kH);
    ASSERT_EQ(want.size(), 2u);
    bool hasP = false;
    for (const Unit& u : units)
        hasP |= u.picture == 1 && (u.nal[0] & 0x1f) == 1;
    ASSERT_TRUE(hasP) << "the second picture must be a P frame";

    struct Case {
        uint32_t style;
        int shownPicture;
    } cases[] = {{0, 1}, {kStyleKeyFramesOnly, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        fake_relay::FakeRelay relay;
        m_host.m_sent.clear();
        CSurfRTSP* s = Start(relay, c.style);
        ASSERT_NE(s, nullptr);
        uint16_t seq = 100;
        Send(relay, units, &seq);
        EXPECT_TRUE(WaitFor([&] { return HasSent(SessionMsg::kStreamOnOff, {0, 7, 1}); }, 20));
        EXPECT_TRUE(WaitFor([&] { return HasSent(SessionMsg::kStreamSize, {0, 7, kW, kH}); }, 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ExpectCentre(s, want[size_t(c.shownPicture)]);

        // Removal while the relay connection is open: the surface goes at once.
        m_host.Root()->RemoveChild(s);
        s->DetachFromWindow();
        const auto t0 = std::chrono::steady_clock::now();
        delete s;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        EXPECT_TRUE(relay.PeerClosed(5000)) << "the relay connection goes with its surface";
    }
}

TEST_F(CameraRelay, LostPacketIsWaitedForThenPassed)
{
    // Red (IDR), blue (P), green (IDR again).
    const std::string es = m_dir.Path() + "/rbg.h264";
    const std::vector<Unit> units = Units(Encode(es, {"red", "blue", "green"}, "expr:eq(n,2)"));
    const std::vector<Rgb> want = FfmpegCentres(es, true, kW, kH);
    ASSERT_EQ(want.size(), 3u);
    std::vector<Unit> firstTwo, third;
    for (const Unit& u : units)
        (u.picture < 2 ? firstTwo : third).push_back(u);
    size_t firstOfBlue = 0;
    while (firstOfBlue < firstTwo.size() && firstTwo[firstOfBlue].picture == 0)
        ++firstOfBlue;
    ASSERT_LT(firstOfBlue, firstTwo.size());
    ASSERT_FALSE(third.empty());

    fake_relay::FakeRelay relay;
    CSurfRTSP* s = Start(relay, 0);
    ASSERT_NE(s, nullptr);
    uint16_t seq = 200;
    // A sequence number missing before the P frame: what follows waits in the reorder buffer.
    Send(relay, firstTwo, &seq, int(firstOfBlue));
    ASSERT_TRUE(WaitFor([&] { return HasSent(SessionMsg::kStreamOnOff, {0, 7, 1}); }, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectCentre(s, want[0]);
    // Once the buffer is full the lost packet is given up: the stream goes on, to the key frame.
    Send(relay, third, &seq);
    std::vector<Unit> filler(8, Unit{Bytes{0x0c, 0xff, 0xff, 0x80}, 3});
    Send(relay, filler, &seq);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectCentre(s, want[2]);
    m_host.Root()->RemoveChild(s);
    s->DetachFromWindow();
    delete s;
}

TEST_F(CameraRelay, StatisticsReachTheTextChildOnlyWhileItIsOne)
{
    const std::string es = m_dir.Path() + "/r.h264";
    const std::vector<Unit> units = Units(Encode(es, {"red", "red", "red"}));
    fake_relay::FakeRelay relay;
    CSurfRTSP* s = Start(relay, 0);
    ASSERT_NE(s, nullptr);
    auto* stats = static_cast<CSurfText*>(s->CreateChild(38, 8, CKTRect(0, 0, 60, 10), CKTRect(0, 0, 60, 10)));
    ASSERT_NE(stats, nullptr);
    s->AddChild(stats);
    uint16_t seq = 1;
    Send(relay, units, &seq);
    ASSERT_TRUE(WaitFor([&] { return HasSent(SessionMsg::kStreamSize, {0, 7, kW, kH}); }, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    DrawCentre(s);
    const std::string line = stats->m_text.GetNarrow();
    EXPECT_EQ(line.rfind("H.264 64x48 FPS ", 0), 0u) << line;
    EXPECT_NE(line.find(" kbps"), std::string::npos) << line;

    // Once the child is gone the playback thread's lines go nowhere.
    s->RemoveChild(stats);
    delete stats;
    Send(relay, units, &seq);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    DrawCentre(s);
    DrawCentre(s);
    m_host.Root()->RemoveChild(s);
    s->DetachFromWindow();
    delete s;
}

}  // namespace
