// The camera surface against the project's RTSP test server: the surface made from its record,
// the reports to the controller, the frames drawn on the headless harness, and the ways a run
// ends (disabling, a record without a stream, disconnecting, removal).
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../media/RtspTestServer.h"
#include "../media/ScriptedRtspServer.h"
#include "foundation/Clock.h"
#include "foundation/scratch_dir.h"
#include "camera_feed.h"
#include "camera_test_util.h"
#include "fake_surface_host.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "media/RTSP.h"
#include "media/VP8Decoder.h"
#include "media/RTSPProfile.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/CameraOutput.h"
#include "ui/camera/SurfRTSP.h"

namespace {

using namespace camera_test;

constexpr int kW = 88, kH = 72;
constexpr int kPropEnabled = 0x20000;
constexpr int kPollMs = 50;

// The property record of a camera surface: no source surface, profile kind 1.
CKTMSG Record(const std::string& url, int codec, int payloadType, int transport, int kind = 1)
{
    CKTMSG m(0, SessionMsg::kProperties, 256);
    AddCameraProfile(m, url, codec, payloadType, transport, kind, "admin", "secret");
    m.Rewind();
    return m;
}

bool HasSent(const CFakeSurfaceHost& host, int id, std::vector<int> ints)
{
    for (const auto& s : host.SentOf(id))
        if (s.ints == ints)
            return true;
    return false;
}

// ffmpeg's decoding of the stream's first picture: the centre pixel as the harness should show
// it (YUV pictures through the shader's conversion, RGB pictures as they are).
bool FfmpegCentre(const std::string& url, bool yuv, int w, int h, Rgb* out)
{
    const std::string cmd = "timeout 60 ffmpeg -nostdin -loglevel error -rtsp_transport tcp -i '" + url +
                            "' -frames:v 1 -f rawvideo -pix_fmt " + (yuv ? "yuv420p" : "rgb24") + " - 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    pclose(f);
    const size_t x = size_t(w / 2), y = size_t(h / 2);
    if (yuv) {
        if (bytes.size() < size_t(w) * h * 3 / 2)
            return false;
        const uint8_t* u = bytes.data() + size_t(w) * h;
        const uint8_t* v = u + size_t(w / 2) * (h / 2);
        *out = ShaderRGB(bytes[y * w + x], u[(y / 2) * (w / 2) + x / 2], v[(y / 2) * (w / 2) + x / 2]);
        return true;
    }
    if (bytes.size() < size_t(w) * h * 3)
        return false;
    const uint8_t* p = bytes.data() + (y * w + x) * 3;
    *out = Rgb{p[0], p[1], p[2]};
    return true;
}

std::string WithUser(const std::string& url, const char* auth)
{
    if (std::string(auth) == "none")
        return url;
    return "rtsp://admin:secret@" + url.substr(7);
}

class CameraSurface : public camera_test::HarnessSuite<kW, kH> {
protected:
    static void SetUpTestSuite()
    {
        HarnessSuite::SetUpTestSuite();
        // Client ports away from those the RTSP client's own tests run through in parallel.
        CRTSP::ResetClientPortCounter(6000);
    }

    CSurfRTSP* Make(const CKTMSG& record)
    {
        CSurfRTSP* s = static_cast<CSurfRTSP*>(
            CreateSurfOfType(m_host.Root(), 19, 7, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH)));
        if (!s)
            return nullptr;
        CKTMSGReader view = record.Reader();
        EXPECT_EQ(s->UpdateFromMessage(&view, 0), 1);
        m_host.Adopt(s);
        return s;
    }

    CFakeSurfaceHost m_host{kW, kH};
};

// OPTIONS, DESCRIBE, SETUP (interleaved on channels 0 and 1), PLAY, TEARDOWN all answered.
ScriptedRtspServer::Responder PlainSessionInterleaved()
{
    return [](const std::string& req, int) {
        const std::string m = MethodOf(req);
        if (m == "SETUP")
            return Reply(req, "200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 7F3A\r\n");
        return Reply(req, "200 OK");
    };
}

struct RunCase {
    const char* mount;
    int codec;
    int payloadType;
    int transport;
    const char* auth;
    const char* pattern;
    bool h264;  // YUV pictures; reports the size
    int w = 352, h = 288;
    int textureCap = 0;  // textures smaller than the picture, as some contexts take
};

TEST_F(CameraSurface, PlaysTestServerStreams)
{
    const RunCase cases[] = {
        {"/h264", kCodecH264, 96, kTransportUdp, "digest", "red", true},
        {"/h264-stapa", kCodecH264, 96, kTransportInterleaved, "none", "green", true},
        {"/h264", kCodecH264, 96, kTransportInterleaved, "basic", "blue", true},
        {"/mjpeg", kCodecMJPEG, 26, kTransportUdp, "none", "green", false},
        {"/mjpeg", kCodecMJPEG, 26, kTransportInterleaved, "digest", "blue", false},
        // Pictures above 3000 x 2500 used to be decoded and never drawn.
        {"/h264", kCodecH264, 96, kTransportInterleaved, "none", "red", true, 3200, 1800},
        {"/h264", kCodecH264, 96, kTransportInterleaved, "none", "blue", true, 3840, 2160, 2048},
        // RFC 2435 codes sides up to 2040: a Motion-JPEG picture meets smaller textures only.
        {"/mjpeg", kCodecMJPEG, 26, kTransportInterleaved, "none", "green", false, 1920, 1080, 1024},
    };
    for (const RunCase& c : cases) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(std::string(c.mount) + " " + c.pattern + " " + c.auth + " " + size + " cap " +
                     std::to_string(c.textureCap));
        TextureSideCap cap(c.textureCap);
        RtspTestServer server({"--size", size, "--pattern", c.pattern, "--auth", c.auth, "--user", "admin",
                               "--password", "secret"});
        ASSERT_TRUE(server.Ready()) << server.Log();
        m_host.m_sent.clear();
        CSurfRTSP* s = Make(Record(server.Url() + c.mount, c.codec, c.payloadType, c.transport));
        ASSERT_NE(s, nullptr);
        s->UpdateVisibility();
        ASSERT_TRUE(WaitFor([&] { return HasSent(m_host, SessionMsg::kStreamOnOff, {0, 7, 1}); }, 60, kPollMs))
            << server.Log();
        if (c.h264)
            EXPECT_TRUE(WaitFor([&] { return HasSent(m_host, SessionMsg::kStreamSize, {0, 7, c.w, c.h}); }, 30, kPollMs));
        else
            EXPECT_TRUE(m_host.SentOf(SessionMsg::kStreamSize).empty());
        // A few frames in, the picture is what ffmpeg decodes from the same mount.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Rgb got = DrawCentre(s);
        Rgb want{};
        ASSERT_TRUE(FfmpegCentre(WithUser(server.Url() + c.mount, c.auth), c.h264, c.w, c.h, &want));
        EXPECT_NEAR(got.r, want.r, 8);
        EXPECT_NEAR(got.g, want.g, 8);
        EXPECT_NEAR(got.b, want.b, 8);

        // Disabling ends the thread; the stream-off report goes out only while enabled.
        s->SetProperty(kPropEnabled, 0, 0);
        EXPECT_TRUE(WaitFor([&] { return !s->PlaybackRunning(); }, 30, kPollMs));
        EXPECT_FALSE(HasSent(m_host, SessionMsg::kStreamOnOff, {0, 7, 0}));
        m_host.Root()->RemoveChild(s);
        delete s;
    }
}

TEST_F(CameraSurface, StopsOnRecordWithoutStreamDisconnectAndRemoval)
{
    RtspTestServer server({"--size", "352x288", "--pattern", "red"});
    ASSERT_TRUE(server.Ready()) << server.Log();
    const std::string url = server.Url() + "/h264";

    // A record of kind 0 stops the stream and leaves the surface configured but idle.
    CSurfRTSP* s = Make(Record(url, kCodecH264, 96, kTransportInterleaved));
    s->UpdateVisibility();
    ASSERT_TRUE(WaitFor([&] { return HasSent(m_host, SessionMsg::kStreamOnOff, {0, 7, 1}); }, 60, kPollMs));
    CKTMSG none = Record("", 0, 0, 0, 0);
    CKTMSGReader r = none.Reader();
    EXPECT_EQ(s->UpdateFromMessage(&r, 0), 1);
    EXPECT_TRUE(WaitFor([&] { return !s->PlaybackRunning(); }, 10, kPollMs));
    EXPECT_TRUE(HasSent(m_host, SessionMsg::kStreamOnOff, {0, 7, 0}));
    EXPECT_TRUE(s->Output()->flags & kCamConfigured);
    EXPECT_EQ(s->Profile(), nullptr);
    s->UpdateVisibility();
    EXPECT_FALSE(s->PlaybackRunning());

    // Disconnecting asks the thread to stop; it ends on its own.
    CKTMSG again = Record(url, kCodecH264, 96, kTransportUdp);
    CKTMSGReader r2 = again.Reader();
    EXPECT_EQ(s->UpdateFromMessage(&r2, 0), 1);
    ASSERT_TRUE(WaitFor([&] { return s->PlaybackRunning(); }, 10, kPollMs));
    s->OnDisconnect();
    EXPECT_TRUE(WaitFor([&] { return !s->PlaybackRunning(); }, 10, kPollMs));

    // Removal while playing: the surface goes at once, the thread ends on its own and sends
    // nothing more.
    s->SetProperty(kPropEnabled, 1, 0);
    ASSERT_TRUE(WaitFor([&] { return s->PlaybackRunning(); }, 10, kPollMs));
    ASSERT_TRUE(WaitFor([&] { return s->Output()->flags & kCamStreaming; }, 60, kPollMs));
    m_host.Root()->RemoveChild(s);
    s->DetachFromWindow();
    const size_t sentBefore = m_host.SentOf(SessionMsg::kStreamOnOff).size() +
                              m_host.SentOf(SessionMsg::kStreamSize).size();
    delete s;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(m_host.SentOf(SessionMsg::kStreamOnOff).size() + m_host.SentOf(SessionMsg::kStreamSize).size(),
              sentBefore);
    EXPECT_TRUE(server.WaitForLog({"method=TEARDOWN"}, 20)) << server.Log();
}

// 20218 {parent, own, kbps, fps100} once more than 5000 ms of bytes were counted: kbps over the
// bytes of the window, fps100 from the frames the render thread uploaded in its own window.
TEST_F(CameraSurface, StatisticsEveryFiveSecondsOnTheInjectedClock)
{
    CManualClock clock(100000);
    SetCurrentClock(&clock);
    {
        CCameraOutput out(&m_host, 3, 7);
        ASSERT_NE(out.AllocRenderObjectYUV(), nullptr);
        std::vector<uint8_t> y(64 * 48, 120), uv(32 * 24, 128);
        YUVFrame f{};
        f.y = y.data();
        f.u = f.v = uv.data();
        f.yStride = 64;
        f.uStride = f.vStride = 32;
        f.width = 64;
        f.height = 48;
        float mvp[16];
        s_h->PixelMatrix(mvp);
        const int params[4] = {255, 0, 0, 0};
        auto at = [&](uint32_t ms) { clock.SetMs(100000 + ms); };
        auto stats = [&] { return m_host.SentOf(SessionMsg::kStreamStatistics); };
        // A frame uploaded every 100 ms, and 1250 bytes every second.
        for (uint32_t ms = 100; ms <= 5100; ms += 100) {
            at(ms);
            out.ShowYUVFrame(f);
            EXPECT_EQ(out.Draw(CKTRect(0, 0, 64, 48), 0, mvp, params), 1);
            if (ms % 1000 == 0)
                out.CountBytes(1250);
        }
        EXPECT_TRUE(stats().empty()) << "5000 ms is not more than 5000";
        at(5200);
        out.CountBytes(1250);
        ASSERT_EQ(stats().size(), 1u);
        // 7500 bytes in 5200 ms; 51 frames in 5100 ms.
        EXPECT_EQ(stats()[0].ints, (std::vector<int>{3, 7, 7500 * 8 / 5200, 51 * 100000 / 5100}));
        // The next window starts at that report.
        at(10200);
        out.CountBytes(100);
        EXPECT_EQ(stats().size(), 1u);
        at(10201);
        out.CountBytes(400);
        ASSERT_EQ(stats().size(), 2u);
        EXPECT_EQ(stats()[1].ints, (std::vector<int>{3, 7, 500 * 8 / 5001, 51 * 100000 / 5100}));
    }
    SetCurrentClock(nullptr);
}

// ---- VP8 in the viewer's own fragments

struct IvfFrame {
    std::vector<uint8_t> data;
};

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
            out.insert(out.end(), chunk, chunk + n);
        fclose(f);
    }
    return out;
}

// Frames of an IVF file (32-byte file header, then 12-byte frame headers).
std::vector<IvfFrame> IvfFrames(const std::vector<uint8_t>& ivf)
{
    std::vector<IvfFrame> out;
    size_t at = 32;
    while (at + 12 <= ivf.size()) {
        const uint32_t n = ivf[at] | ivf[at + 1] << 8 | ivf[at + 2] << 16 | uint32_t(ivf[at + 3]) << 24;
        at += 12;
        if (at + n > ivf.size())
            break;
        out.push_back(IvfFrame{std::vector<uint8_t>(ivf.begin() + long(at), ivf.begin() + long(at + n))});
        at += n;
    }
    return out;
}

void PutLE(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s.push_back(char((v >> (8 * i)) & 0xff));
}

// RTP header, fragment header, fragment; as interleaved frames on channel 0.
std::string Fragments(const IvfFrame& f, int frameNumber, uint16_t* seq, uint32_t flags, size_t piece)
{
    std::string out;
    for (size_t off = 0; off < f.data.size(); off += piece) {
        const size_t n = std::min(piece, f.data.size() - off);
        const bool last = off + n == f.data.size();
        std::string p;
        p += char(0x80);
        p += char(96 | (last ? 0x80 : 0));
        p += char(*seq >> 8);
        p += char(*seq & 0xff);
        ++*seq;
        p += std::string("\0\0\0\1\0\0\0\2", 8);
        PutLE(p, uint32_t(frameNumber), 2);
        PutLE(p, uint32_t(n), 2);
        PutLE(p, uint32_t(off), 4);
        PutLE(p, flags | (last ? 1u : 0u), 4);
        p.append(reinterpret_cast<const char*>(f.data.data() + off), n);
        out += '$';
        out += char(0);
        out += char(p.size() >> 8);
        out += char(p.size() & 0xff);
        out += p;
    }
    return out;
}

TEST_F(CameraSurface, PlaysVP8FragmentsInSolidColours)
{
    struct Case {
        const char* colour;
        uint32_t flags;
        std::vector<int> size;  // reported
        int w = 64, h = 48;
        int textureCap = 0;
    } cases[] = {
        {"red", 0, {0, 7, 64, 48}},
        {"lime", 0x4, {0, 7, 64, 48}},
        {"blue", 0x2, {0, 7, 48, 64}},  // a quarter turn reports the sides swapped
        {"yellow", 0, {0, 7, 3840, 2160}, 3840, 2160},
        {"purple", 0, {0, 7, 3840, 2160}, 3840, 2160, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.colour) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        TextureSideCap cap(c.textureCap);
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        ScratchDir dir;
        const std::string ivf = dir.File("c.ivf"), yuv = dir.File("c.yuv");
        const std::string make = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=") + c.colour +
                                 ":s=" + size + ":d=0.4:r=10 -c:v libvpx -deadline realtime -cpu-used 8 -b:v 200k '" +
                                 ivf + "' && ffmpeg -nostdin " +
                                 "-loglevel error -y -i '" + ivf + "' -frames:v 1 -f rawvideo -pix_fmt yuv420p '" +
                                 yuv + "'";
        ASSERT_EQ(system(make.c_str()), 0);
        const std::vector<IvfFrame> frames = IvfFrames(ReadAll(ivf));
        const std::vector<uint8_t> ref = ReadAll(yuv);
        ASSERT_GE(frames.size(), 2u);
        const size_t w = size_t(c.w), h = size_t(c.h);
        ASSERT_EQ(ref.size(), w * h * 3 / 2);
        const Rgb want = ShaderRGB(ref[h / 2 * w + w / 2], ref[w * h + h / 4 * (w / 2) + w / 4],
                                   ref[w * h * 5 / 4 + h / 4 * (w / 2) + w / 4]);

        ScriptedRtspServer server(PlainSessionInterleaved());
        m_host.m_sent.clear();
        CSurfRTSP* s = Make(Record(server.Url("/cam"), kCodecVP8, 96, kTransportInterleaved));
        ASSERT_NE(s, nullptr);
        s->UpdateVisibility();
        ASSERT_TRUE(WaitFor([&] { return server.Requests().size() >= 4; }, 30, kPollMs));
        uint16_t seq = 100;
        // A packet too short for its headers first: dropped.
        server.Send(std::string("$\0\0\x10", 4) + std::string(16, '\x80'));
        for (size_t i = 0; i < frames.size(); ++i)
            server.Send(Fragments(frames[i], int(i), &seq, c.flags, 300));
        ASSERT_TRUE(WaitFor([&] { return HasSent(m_host, SessionMsg::kStreamOnOff, {0, 7, 1}); }, 30, kPollMs));
        EXPECT_TRUE(WaitFor([&] { return HasSent(m_host, SessionMsg::kStreamSize, c.size); }, 10, kPollMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Rgb got = DrawCentre(s);
        EXPECT_NEAR(got.r, want.r, 8);
        EXPECT_NEAR(got.g, want.g, 8);
        EXPECT_NEAR(got.b, want.b, 8);
        // Nothing more: after 2000 ms the run ends as a stall and reports the stream off.
        EXPECT_TRUE(WaitFor([&] { return HasSent(m_host, SessionMsg::kStreamOnOff, {0, 7, 0}); }, 30, kPollMs));
        s->SetProperty(kPropEnabled, 0, 0);
        EXPECT_TRUE(WaitFor([&] { return !s->PlaybackRunning(); }, 30, kPollMs));
        m_host.Root()->RemoveChild(s);
        delete s;
    }
}

// The test server's /vp8 is RFC 7741, not the viewer's fragments: nothing shows, nothing breaks.
TEST_F(CameraSurface, StandardVP8PayloadShowsNothing)
{
    RtspTestServer server({"--size", "352x288", "--pattern", "red"});
    ASSERT_TRUE(server.Ready()) << server.Log();
    CSurfRTSP* s = Make(Record(server.Url() + "/vp8", kCodecVP8, 96, kTransportInterleaved));
    s->UpdateVisibility();
    ASSERT_TRUE(server.WaitForLog({"method=PLAY", "status=200"}, 30)) << server.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(HasSent(m_host, SessionMsg::kStreamOnOff, {0, 7, 1}));
    s->SetProperty(kPropEnabled, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return !s->PlaybackRunning(); }, 30, kPollMs));
    m_host.Root()->RemoveChild(s);
    delete s;
}


// One NAL unit as RTP packets of payload type 96 (single, or FU-A past 1400 bytes), each an
// interleaved frame on channel 0; the marker on the last packet of a picture's last unit.
std::string InterleavedUnit(const camera_feed::Bytes& nal, uint16_t* seq, uint32_t ts, bool last)
{
    std::vector<camera_feed::Bytes> packets;
    constexpr size_t kPiece = 1400;
    if (nal.size() <= kPiece) {
        packets.push_back(camera_feed::Rtp(nal, (*seq)++, ts, last));
    } else {
        for (size_t at = 1; at < nal.size(); at += kPiece) {
            const size_t n = std::min(kPiece, nal.size() - at);
            const bool end = at + n == nal.size();
            camera_feed::Bytes fu(n + 2);
            fu[0] = uint8_t((nal[0] & 0xe0) | 28);
            fu[1] = uint8_t((at == 1 ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1f));
            std::copy(nal.begin() + long(at), nal.begin() + long(at + n), fu.begin() + 2);
            packets.push_back(camera_feed::Rtp(fu, (*seq)++, ts, last && end));
        }
    }
    std::string out;
    for (const camera_feed::Bytes& p : packets) {
        out += '$';
        out += char(0);
        out += char(p.size() >> 8);
        out += char(p.size() & 0xff);
        out.append(p.begin(), p.end());
    }
    return out;
}

// A 4K camera through the whole path (RTSP, depacketizer, decoder, render object, the surface's
// draw), on the harness's own textures and on textures smaller than the picture: ffmpeg's SMPTE
// bars, drawn over the surface, show at every point what ffmpeg decodes from the same stream
// there; the controller is told the picture's own size either way.
TEST_F(CameraSurface, Draws4KPicturesAtEveryPointAsFfmpegDecodesThem)
{
    constexpr int kPw = 3840, kPh = 2160;
    ScratchDir dir;
    const std::string es = dir.File("bars.h264");
    const std::string make = "timeout 120 ffmpeg -nostdin -loglevel error -y -f lavfi -i smptebars=s=3840x2160:r=25:d=0.2 "
                             "-c:v libx264 -preset ultrafast -bf 0 -g 100 -x264-params aud=1 -pix_fmt yuv420p -f h264 '" +
                             es + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    const std::vector<camera_feed::Unit> units = camera_feed::Units(ReadAll(es));
    ASSERT_FALSE(units.empty());
    const std::vector<uint8_t> ref =
        camera_test::Run("timeout 60 ffmpeg -nostdin -loglevel error -i '" + es + "' -frames:v 1 -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
    ASSERT_EQ(ref.size(), size_t(kPw) * kPh * 3 / 2);
    const uint8_t* refU = ref.data() + size_t(kPw) * kPh;
    const uint8_t* refV = refU + size_t(kPw / 2) * (kPh / 2);
    // The harness's pixels whose part of the picture (and a margin for the filtering) is of one
    // colour in ffmpeg's picture, with that colour.
    struct Point {
        int x, y;
        Rgb want;
    };
    std::vector<Point> points;
    for (int y = 0; y < kH; y += 3)
        for (int x = 0; x < kW; x += 3) {
            const int cx = (2 * x + 1) * kPw / (2 * kW), cy = (2 * y + 1) * kPh / (2 * kH);
            const int rx = 2 * kPw / kW, ry = 2 * kPh / kH;
            const size_t c = size_t(cy) * kPw + size_t(cx), cc = size_t(cy / 2) * (kPw / 2) + size_t(cx / 2);
            bool flat = true;
            for (int dy = -ry; dy <= ry && flat; dy += 4)
                for (int dx = -rx; dx <= rx && flat; dx += 4) {
                    const int px = std::clamp(cx + dx, 0, kPw - 1), py = std::clamp(cy + dy, 0, kPh - 1);
                    const size_t o = size_t(py) * kPw + size_t(px), oc = size_t(py / 2) * (kPw / 2) + size_t(px / 2);
                    flat = std::abs(ref[o] - ref[c]) <= 2 && std::abs(refU[oc] - refU[cc]) <= 2 &&
                           std::abs(refV[oc] - refV[cc]) <= 2;
                }
            if (flat)
                points.push_back(Point{x, y, ShaderRGB(ref[c], refU[cc], refV[cc])});
        }
    ASSERT_GT(points.size(), 100u);

    for (const int side : {0, 2048, 1000}) {
        SCOPED_TRACE("texture side cap " + std::to_string(side));
        TextureSideCap cap(side);
        ScriptedRtspServer server(PlainSessionInterleaved());
        m_host.m_sent.clear();
        CSurfRTSP* s = Make(Record(server.Url("/cam"), kCodecH264, 96, kTransportInterleaved));
        ASSERT_NE(s, nullptr);
        s->UpdateVisibility();
        ASSERT_TRUE(WaitFor([&] { return server.Requests().size() >= 4; }, 30, kPollMs));
        uint16_t seq = 1;
        for (size_t i = 0; i < units.size(); ++i) {
            const bool last = i + 1 == units.size() || units[i + 1].picture != units[i].picture;
            server.Send(InterleavedUnit(units[i].nal, &seq, 3600 * uint32_t(units[i].picture + 1), last));
        }
        ASSERT_TRUE(WaitFor([&] { return HasSent(m_host, SessionMsg::kStreamOnOff, {0, 7, 1}); }, 60, kPollMs));
        EXPECT_TRUE(WaitFor([&] { return HasSent(m_host, SessionMsg::kStreamSize, {0, 7, kPw, kPh}); }, 30, kPollMs));
        EXPECT_EQ(m_host.SentOf(SessionMsg::kStreamSize).size(), 1u);
        ASSERT_TRUE(WaitFor([&] { return s->Output()->Frames() >= 5; }, 60, kPollMs));
        DrawCentre(s);
        const std::vector<uint32_t> shown = s_h->ReadPixels(0, 0, kW, kH);
        int wrong = 0;
        for (const Point& p : points) {
            const Rgb got = ToRgb(shown[size_t(p.y) * kW + size_t(p.x)]);
            if (std::abs(got.r - p.want.r) > 6 || std::abs(got.g - p.want.g) > 6 || std::abs(got.b - p.want.b) > 6) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "at " << p.x << "," << p.y << ": " << got.r << " " << got.g << " " << got.b
                                  << ", ffmpeg " << p.want.r << " " << p.want.g << " " << p.want.b;
            }
        }
        EXPECT_EQ(wrong, 0) << "of " << points.size() << " points";
        s->SetProperty(kPropEnabled, 0, 0);
        EXPECT_TRUE(WaitFor([&] { return !s->PlaybackRunning(); }, 30, kPollMs));
        m_host.Root()->RemoveChild(s);
        delete s;
    }
}

// A render object that notes which thread hands it each picture.
class ThreadNotingYUV : public CRenderObject {
public:
    void SetYUVFrame(const YUVFrame*) override
    {
        char name[16] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> l(m_m);
        m_threads.push_back(name);
    }
    void UpdateGL() override {}
    void GetSize(int& w, int& h) override { w = h = 0; }
    int Draw(const CKTRect*, int, int, const float*, const int*) override { return 0; }
    std::vector<std::string> Threads()
    {
        std::lock_guard<std::mutex> l(m_m);
        return m_threads;
    }

private:
    std::mutex m_m;
    std::vector<std::string> m_threads;
};

// Pictures larger than the textures are scaled down on a thread of their own, never on the
// thread that reads the camera's socket (a 4K picture's scale-down takes tens of milliseconds,
// in which the socket fills and drops datagrams). With the statistics shown, that thread counts
// the pictures while the reading one counts the packets (a race ThreadSanitizer sees).
TEST_F(CameraSurface, TheThreadReadingTheSocketNeverScalesAPictureDown)
{
    ScratchDir dir;
    const std::string es = dir.File("t.h264");
    const std::string make = "timeout 120 ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=s=352x288:r=25:d=0.4 "
                             "-c:v libx264 -preset ultrafast -bf 0 -g 100 -x264-params aud=1 -pix_fmt yuv420p -f h264 '" +
                             es + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    const std::vector<camera_feed::Unit> units = camera_feed::Units(ReadAll(es));
    ASSERT_FALSE(units.empty());
    const int pictures = units.back().picture + 1;
    ASSERT_GE(pictures, 6);
    TextureSideCap cap(128);
    ScriptedRtspServer server(PlainSessionInterleaved());
    CSurfRTSP* s = Make(Record(server.Url("/cam"), kCodecH264, 96, kTransportInterleaved));
    ASSERT_NE(s, nullptr);
    CSurf* stats = s->CreateChild(CSurfRTSP::kStatsChildType, 8, CKTRect(0, 0, kW, 10), CKTRect(0, 0, kW, 10));
    ASSERT_NE(stats, nullptr);
    s->AddChild(stats);
    s->UpdateVisibility();
    ASSERT_TRUE(WaitFor([&] { return server.Requests().size() >= 4; }, 30, kPollMs));
    uint16_t seq = 1;
    const auto send = [&](int fromPicture, int toPicture) {
        for (size_t i = 0; i < units.size(); ++i) {
            if (units[i].picture < fromPicture || units[i].picture >= toPicture)
                continue;
            const bool last = i + 1 == units.size() || units[i + 1].picture != units[i].picture;
            server.Send(InterleavedUnit(units[i].nal, &seq, 3600 * uint32_t(units[i].picture + 1), last));
        }
    };
    // The first picture to the run's own object; then every picture to one that notes threads.
    send(0, 1);
    const std::shared_ptr<CCameraOutput> out = s->SharedOutput();
    ASSERT_TRUE(WaitFor([&] { return out->Frames() >= 1; }, 60, kPollMs));
    auto* noting = new ThreadNotingYUV;
    CRenderObject* first = out->GetRenderObject();
    out->SetRenderObject(noting);
    out->ReleaseRenderObject(first);
    send(1, pictures);
    // The last picture is handed over once the next one begins.
    EXPECT_TRUE(WaitFor([&] { return int(noting->Threads().size()) >= pictures - 2; }, 60, kPollMs))
        << noting->Threads().size() << " of " << pictures - 2;
    for (const std::string& t : noting->Threads())
        EXPECT_EQ(t, "Camera Scale");
    std::string line;
    EXPECT_TRUE(out->TakeStatsLine(&line));
    EXPECT_NE(line.find("H.264 352x288"), std::string::npos) << line;
    s->SetProperty(kPropEnabled, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return !s->PlaybackRunning(); }, 30, kPollMs));
    m_host.Root()->RemoveChild(s);
    delete s;
}

// VP8 key frames of up to 8192 a side are decoded, as H.264 and JPEG pictures are; a larger one
// is refused before libvpx sizes its buffers for it, and so are the frames that refer to it, up
// to the next key frame that fits.
TEST(CameraVP8Decoder, RefusesKeyFramesAbove8192ASide)
{
    ScratchDir dir;
    auto frames = [&](const char* size) {
        const std::string ivf = dir.File(std::string(size) + ".ivf");
        const std::string make = std::string("timeout 120 ffmpeg -nostdin -loglevel error -y -f lavfi -i color=red:s=") +
                                 size + ":d=0.2:r=10 -c:v libvpx -deadline realtime -cpu-used 8 -b:v 100k '" + ivf + "'";
        EXPECT_EQ(system(make.c_str()), 0);
        return IvfFrames(ReadAll(ivf));
    };
    const std::vector<IvfFrame> fits = frames("8192x16"), tall = frames("16x8192"), wide = frames("8200x16"),
                                huge = frames("16x16000");
    ASSERT_GE(fits.size(), 2u);
    ASSERT_GE(tall.size(), 2u);
    ASSERT_GE(wide.size(), 2u);
    ASSERT_GE(huge.size(), 2u);
    CVP8Decoder decoder;
    ASSERT_TRUE(decoder.IsOpen());
    std::vector<std::pair<int, int>> shown;
    const auto show = [&](const YUVFrame& f) { shown.emplace_back(f.width, f.height); };
    const auto play = [&](const std::vector<IvfFrame>& fs) {
        shown.clear();
        int decoded = 0;
        for (const IvfFrame& f : fs)
            decoded += decoder.Decode(f.data.data(), int(f.data.size()), show);
        return decoded;
    };
    EXPECT_EQ(play(fits), int(fits.size()));
    EXPECT_EQ(shown.front(), std::make_pair(8192, 16));
    EXPECT_EQ(play(tall), int(tall.size()));
    EXPECT_EQ(shown.front(), std::make_pair(16, 8192));
    EXPECT_EQ(play(wide), 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(play(huge), 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(play(fits), int(fits.size())) << "the next key frame that fits";
    EXPECT_EQ(shown.size(), fits.size());
}

// The size coded in a 1080p stream's parameter sets: whole macroblocks, so 1088 rows.
TEST(CameraParameterSets, SizeOfTheLastSequenceParameterSet)
{
    ScratchDir dir;
    const std::string es = dir.File("p.h264");
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=red:s=1920x1080:d=0.04:r=25 "
                             "-c:v libx264 -f h264 '" + es + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    const std::vector<uint8_t> bytes = ReadAll(es);
    ASSERT_GT(bytes.size(), 64u);
    CFakeSurfaceHost host(64, 64);
    CSurfRTSP* s = host.Adopt(new CSurfRTSP(host.Root(), 9, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64)));
    int w = -1, h = -1;
    s->GetSizeFromParameterSets(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    CKTMSG m(0, SessionMsg::kProperties, 4096);
    m.AddInt32(0);
    m.AddByte(1);
    CRTSPProfile p;
    p.codec = kCodecH264;
    // Leading bytes that look like a start code cut short, then the stream's parameter sets.
    std::vector<uint8_t> extra = {0, 0, 1};
    extra.insert(extra.end(), bytes.begin(), bytes.begin() + long(std::min<size_t>(bytes.size(), 2000)));
    p.SetExtraData(extra.data(), int(extra.size()));
    p.Write(m);
    m.Rewind();
    CKTMSGReader r = m.Reader();
    ASSERT_EQ(s->UpdateFromMessage(&r, 0), 1);
    s->GetSizeFromParameterSets(&w, &h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1088);
}

// A render object whose picture hand-over waits for the test, as the scale-down of a picture
// larger than the textures keeps the output's lock for tens of milliseconds.
class HeldYUV : public CRenderObject {
public:
    void SetYUVFrame(const YUVFrame*) override
    {
        std::unique_lock<std::mutex> l(m_m);
        m_entered = true;
        m_cv.notify_all();
        m_cv.wait(l, [this] { return m_let; });
    }
    void UpdateGL() override {}
    void GetSize(int& w, int& h) override { w = h = 0; }
    int Draw(const CKTRect*, int, int, const float*, const int*) override { return 0; }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> l(m_m);
        m_cv.wait(l, [this] { return m_entered; });
    }
    void Let()
    {
        std::lock_guard<std::mutex> l(m_m);
        m_let = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_entered = false, m_let = false;
};

// The thread that reads a camera's socket counts every packet it reads: a picture being handed
// to the render object (scaled down) holds none of them up.
TEST(CameraOutput, PacketsAreCountedWhileAPictureIsHandedOver)
{
    CCameraOutput out(nullptr, 0, 7);
    auto* held = new HeldYUV;
    out.SetRenderObject(held);  // the output's from now on
    out.SetStatsShown(true);
    std::thread show([&] { out.ShowYUVFrame(YUVFrame{}); });
    held->WaitEntered();
    auto counted = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i)
            out.CountBytes(1400);
    });
    // Not a timing margin: the counts take microseconds, and wait for good when they wait.
    const bool done = counted.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    held->Let();
    show.join();
    counted.wait();
    EXPECT_TRUE(done) << "packet counts waited for the picture's hand-over";
}

}  // namespace
