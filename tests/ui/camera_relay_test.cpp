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

// NAL units of an Annex B stream (start codes removed), with the index of the picture each
// belongs to.
struct Unit {
    Bytes nal;
    int picture;
};
std::vector<Unit> Units(const Bytes& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<Unit> out;
    int picture = -1;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0)
            --end;
        Bytes nal(s.begin() + long(starts[k]), s.begin() + long(end));
        const int type = nal[0] & 0x1f;
        if (type == 9 || (picture < 0 && (type == 7 || type == 8)))
            ++picture;
        if (type == 9)
            continue;
        out.push_back(Unit{nal, std::max(0, picture)});
    }
    return out;
}

// One single-NAL RTP packet (payload type 96) in a relay data message.
Bytes RelayedRtp(const Bytes& nal, uint16_t seq, uint32_t ts, bool marker)
{
    Bytes p = {0x80, uint8_t((marker ? 0x80 : 0) | 96), uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24),
               uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 0x12, 0x34, 0x56, 0x78};
    p.insert(p.end(), nal.begin(), nal.end());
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

// ffmpeg's H.264 of flat pictures of the given colours, one each, the first an IDR and the rest
// P frames unless keyFrames (ffmpeg's -force_key_frames) says otherwise.
Bytes Encode(const std::string& path, const std::vector<std::string>& colours, const std::string& keyFrames = "")
{
    std::string inputs, chain;
    for (size_t i = 0; i < colours.size(); ++i) {
        inputs += " -f lavfi -i 'color=c=" + colours[i] + ":s=64x48:r=25:d=0.04'";
        chain += "[" + std::to_string(i) + "]";
    }
    const std::string cmd = "timeout 60 ffmpeg -nostdin -loglevel error -y" + inputs + " -filter_complex '" + chain +
                            "concat=n=" + std::to_string(colours.size()) +
                            "' -c:v libx264 -bf 0 -g 100 -x264-params scenecut=0:aud=1 -pix_fmt yuv420p " +
                            (keyFrames.empty() ? "" : "-force_key_frames '" + keyFrames + "' ") + "-f h264 '" +
                            path + "' 2>&1";
    if (system(cmd.c_str()) != 0)
        return Bytes();
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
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
        EXPECT_TRUE(relay.PeerClosed(5000)) << "the run ends and closes the relay connection";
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
