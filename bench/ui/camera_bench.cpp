// A camera surface on the headless harness fed 1080p H.264 by an interleaved RTP replay (a
// scripted RTSP server on loopback) as fast as it goes, beside `ffmpeg -threads 1 -i same.h264
// -f null -` on the same stream. Counters: fps of frames received, decoded and uploaded (the
// render loop here uploads each new frame), fps of receive-and-decode alone, and ffmpeg's fps;
// the ratio to ffmpeg is the goal figure (>= 0.9). The inputs are made with ffmpeg when the
// program starts.
#include <benchmark/benchmark.h>

#include "graphics/gl_harness.h"

#include <epoxy/gl.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "media/ScriptedRtspServer.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/RTSPProfile.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/SurfRTSP.h"
#include "ui/fake_surface_host.h"

namespace {

constexpr int kFrames = 100;
constexpr size_t kMaxPayload = 1400;

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::string Scratch()
{
    static std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/ovix-camera-surface-bench-XXXXXX";
        return std::string(mkdtemp(&t[0]) ? t.c_str() : "/tmp");
    }();
    return dir;
}

bool Run(const std::string& cmd) { return std::system(("timeout 300 " + cmd + " >/dev/null 2>&1").c_str()) == 0; }

const std::string& Stream1080()
{
    static std::string path = [] {
        std::string p = Scratch() + "/1080p.h264";
        if (!Run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                 std::to_string(kFrames) + " -c:v libx264 -preset veryfast -bf 0 -g 50 -pix_fmt yuv420p -f h264 -y " + p))
            return std::string();
        return p;
    }();
    return path;
}

// The stream as interleaved RTP frames on channel 0: single NAL unit packets and FU-A.
std::string Interleaved(const Bytes& s)
{
    std::vector<std::pair<size_t, size_t>> nals;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0)
            --end;
        nals.emplace_back(starts[k], end - starts[k]);
    }
    std::string out;
    uint16_t seq = 1;
    uint32_t ts = 0;
    auto packet = [&](const Bytes& payload, bool marker) {
        Bytes p = {0x80, uint8_t((marker ? 0x80 : 0) | 96), uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24),
                   uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 1, 2, 3, 4};
        ++seq;
        p.insert(p.end(), payload.begin(), payload.end());
        out += '$';
        out += char(0);
        out += char(p.size() >> 8);
        out += char(p.size() & 0xff);
        out.append(p.begin(), p.end());
    };
    for (const auto& n : nals) {
        const uint8_t* d = s.data() + n.first;
        const int type = d[0] & 0x1f;
        if (type == 9)
            continue;
        const bool vcl = type == 1 || type == 5;
        if (n.second <= kMaxPayload) {
            packet(Bytes(d, d + n.second), vcl);
        } else {
            for (size_t off = 1; off < n.second; off += kMaxPayload) {
                const size_t len = std::min(kMaxPayload, n.second - off);
                Bytes fu = {uint8_t((d[0] & 0xe0) | 28), uint8_t(type | (off == 1 ? 0x80 : 0) |
                                                                 (off + len >= n.second ? 0x40 : 0))};
                fu.insert(fu.end(), d + off, d + off + len);
                packet(fu, vcl && off + len >= n.second);
            }
        }
        if (vcl)
            ts += 3600;
    }
    return out;
}

CKTMSG Record(const std::string& url)
{
    CKTMSG m(0, SessionMsg::kProperties, 256);
    m.AddInt32(0);
    m.AddByte(1);
    CRTSPProfile p;
    p.url = CKTString(url.c_str());
    p.controlUrl = CKTString((url + "/stream=0").c_str());
    p.codec = kCodecH264;
    p.payloadType = 96;
    p.transportMode = kTransportInterleaved;
    p.Write(m);
    m.Rewind();
    return m;
}

// One replay into a new camera surface; upload: the render loop draws every new frame.
// Returns the seconds from PLAY to the last frame (decoded, or uploaded with upload).
double Replay(const std::string& frames, bool upload, int* shown)
{
    CGLHarness* h = CGLHarness::Get(256, 144);
    ScriptedRtspServer server([](const std::string& req, int) {
        if (MethodOf(req) == "SETUP")
            return Reply(req, "200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 1\r\n");
        return Reply(req, "200 OK");
    });
    CFakeSurfaceHost host(256, 144);
    auto* s = static_cast<CSurfRTSP*>(CreateSurfOfType(host.Root(), 19, 7, CKTRect(0, 0, 256, 144), CKTRect(0, 0, 256, 144)));
    host.Adopt(s);
    CKTMSG rec = Record(server.Url("/cam"));
    CKTMSGReader r = rec.Reader();
    s->UpdateFromMessage(&r, 0);
    s->UpdateVisibility();
    // OPTIONS, DESCRIBE, SETUP, PLAY.
    server.WaitForRequests(4, 20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int base = host.m_redraws;  // the run's start asks for one too
    const auto t0 = Clock::now();
    std::thread feeder([&] { server.Send(frames); });
    float mvp[16];
    h->PixelMatrix(mvp);
    int seen = 0;
    auto last = t0;
    const auto deadline = t0 + std::chrono::seconds(120);
    while (seen < kFrames && Clock::now() < deadline) {
        const int redraws = host.m_redraws - base;
        if (redraws == seen) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        seen = redraws;
        if (upload) {
            ClipStack clip;
            SurfDrawContext dc;
            s->DrawContent(255, clip, mvp, dc);
            glFinish();
        }
        last = Clock::now();
    }
    feeder.join();
    *shown = seen;
    host.Root()->RemoveChild(s);
    s->DetachFromWindow();
    delete s;
    return std::chrono::duration<double>(last - t0).count();
}

void BM_CameraSurface1080p(benchmark::State& state)
{
    const bool upload = state.range(0) != 0;
    const std::string& path = Stream1080();
    if (path.empty() || !CGLHarness::Get(256, 144)) {
        state.SkipWithError("no ffmpeg or no GL harness");
        return;
    }
    static bool shaders = (CreateShaderPrograms(), true);
    (void)shaders;
    std::ifstream f(path, std::ios::binary);
    const std::string frames = Interleaved(Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
    double total = 0;
    int shown = 0;
    for (auto _ : state) {
        const double t = Replay(frames, upload, &shown);
        state.SetIterationTime(t);
        total += t;
    }
    state.counters["fps"] = benchmark::Counter(double(shown) * double(state.iterations()) / total);
    state.counters["frames"] = shown;
}
BENCHMARK(BM_CameraSurface1080p)->ArgName("upload")->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Ffmpeg1080p(benchmark::State& state)
{
    const std::string& path = Stream1080();
    if (path.empty()) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Run("ffmpeg -nostdin -v error -threads 1 -i " + path + " -f null -");
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(t);
        total += t;
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()) / total);
}
BENCHMARK(BM_Ffmpeg1080p)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace


