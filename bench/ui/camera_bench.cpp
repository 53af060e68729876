// A camera surface on the headless harness fed by an interleaved RTP replay (a scripted RTSP
// server on loopback), beside ffmpeg on the same stream. The inputs are made with ffmpeg when
// the program starts: 1080p25 H.264 in one slice, 720p25 Motion-JPEG (ffmpeg's RTP muxer's
// own RFC 2435 packets) and 720p25 H.264 in 4 slices.
// - BM_CameraSurface: the H.264 streams as fast as they go; counter fps of frames received
//   and decoded (upload:0) or received, decoded and uploaded by the render loop here
//   (upload:1), beside BM_Ffmpeg (`ffmpeg -threads 1 -i same.h264 -f null -`; fps_net without
//   the program's start). Goal: ours >= 0.9 x ffmpeg's.
// - BM_CameraSurfaceRealRate: each stream at its real rate; counters cpu (CPU seconds per
//   second of this whole process: RTSP server, playback and render loop), with the playback
//   thread's share (cpu_decode) and the software rasteriser's (cpu_raster), and the median time
//   from a picture's packets sent to its upload (Motion-JPEG: from the next picture's, which
//   hand it out), beside BM_FfmpegRealRate (`ffmpeg -re -threads 1 -i same -f null -`, the
//   child's CPU per second).
#include <benchmark/benchmark.h>

#include "graphics/gl_harness.h"

#include <epoxy/gl.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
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

#include "bench_util.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/H264ParameterSets.h"
#include "media/RTSPProfile.h"
#include "media/ScriptedRtspServer.h"
#include "media/media_tools.h"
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

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The streams of the cases, made once: 0 1080p25 H.264 (one slice), 1 720p25 Motion-JPEG,
// 2 720p25 H.264 in 4 slices per picture.
enum { kH264_1080, kMjpeg720, kH264_720Slices, kStreams };
const char* const kStreamNames[kStreams] = {"1080p H.264", "720p Motion-JPEG", "720p H.264 4 slices"};

const std::string& StreamFile(int which)
{
    static std::string paths[kStreams];
    static bool made[kStreams] = {};
    if (!made[which]) {
        made[which] = true;
        const char* name[kStreams] = {"1080p.h264", "720p.mjpeg", "720p-slices.h264"};
        const std::string p = Scratch() + "/" + name[which];
        const std::string src = " -f lavfi -i testsrc2=size=" + std::string(which == kH264_1080 ? "1920x1080" : "1280x720") +
                                ":rate=25 -frames:v " + std::to_string(kFrames);
        const std::string h264 = " -c:v libx264 -preset veryfast -bf 0 -g 50 -pix_fmt yuv420p";
        const std::string args = which == kMjpeg720 ? " -c:v mjpeg -huffman default -pix_fmt yuvj420p -q:v 4 -f mjpeg"
                                 : which == kH264_1080 ? h264 + " -f h264"
                                                       : h264 + " -x264-params slices=4 -f h264";
        if (Run("ffmpeg -nostdin -v error" + src + args + " -y " + p))
            paths[which] = p;
    }
    return paths[which];
}

std::string Frame(const Bytes& rtp)
{
    std::string out = "$";
    out += char(0);
    out += char(rtp.size() >> 8);
    out += char(rtp.size() & 0xff);
    out.append(rtp.begin(), rtp.end());
    return out;
}

// The H.264 stream as interleaved RTP frames on channel 0 (single NAL unit packets and FU-A),
// one string per picture; the marker bit on the last packet of each access unit.
std::vector<std::string> InterleavedH264(const Bytes& s)
{
    std::vector<std::string> out;
    uint16_t seq = 1;
    uint32_t ts = 0;
    auto packet = [&](const Bytes& payload, bool marker) {
        Bytes p = {0x80, uint8_t((marker ? 0x80 : 0) | 96), uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24),
                   uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 1, 2, 3, 4};
        ++seq;
        p.insert(p.end(), payload.begin(), payload.end());
        out.back() += Frame(p);
    };
    for (const Bytes& au : mediatest::AccessUnitsOf(s)) {
        std::vector<Bytes> nals;
        for (Bytes u : mediatest::SplitAnnexB(au)) {
            u.erase(u.begin(), u.begin() + long(StartCodeLength(u.data(), u.size())));
            while (!u.empty() && u.back() == 0)
                u.pop_back();
            if (!u.empty() && (u[0] & 0x1f) != 9)
                nals.push_back(u);
        }
        out.emplace_back();
        for (size_t k = 0; k < nals.size(); ++k) {
            const uint8_t* d = nals[k].data();
            const size_t n = nals[k].size();
            const bool last = k + 1 == nals.size();
            if (n <= kMaxPayload) {
                packet(nals[k], last);
                continue;
            }
            for (size_t off = 1; off < n; off += kMaxPayload) {
                const size_t len = std::min(kMaxPayload, n - off);
                Bytes fu = {uint8_t((d[0] & 0xe0) | 28),
                            uint8_t((d[0] & 0x1f) | (off == 1 ? 0x80 : 0) | (off + len >= n ? 0x40 : 0))};
                fu.insert(fu.end(), d + off, d + off + len);
                packet(fu, last && off + len >= n);
            }
        }
        ts += 3600;
    }
    return out;
}

// ffmpeg's RTP muxer's packets for a Motion-JPEG file, as interleaved frames, one string per
// picture.
std::vector<std::string> InterleavedMjpeg(const std::string& path)
{
    std::vector<std::string> out;
    uint32_t lastTs = 0;
    // Paced (-re) so that loopback drops nothing.
    for (const Bytes& p : mediatest::CaptureFfmpegRtp("-re -i " + path + " -c copy -f rtp", "?pkt_size=1400")) {
        if (p.size() < 12)
            continue;
        const uint32_t ts = uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
        if (out.empty() || ts != lastTs)
            out.emplace_back();
        lastTs = ts;
        out.back() += Frame(p);
    }
    return out;
}

CKTMSG Record(const std::string& url, int codec, int payloadType)
{
    CKTMSG m(0, SessionMsg::kProperties, 256);
    m.AddInt32(0);
    m.AddByte(1);
    CRTSPProfile p;
    p.url = CKTString(url.c_str());
    p.controlUrl = CKTString((url + "/stream=0").c_str());
    p.codec = codec;
    p.payloadType = payloadType;
    p.transportMode = kTransportInterleaved;
    p.Write(m);
    m.Rewind();
    return m;
}

double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct ReplayResult {
    double seconds = 0;     // PLAY to the last picture
    int shown = 0;          // pictures decoded
    double cpu = 0;         // process CPU seconds meanwhile
    double decodeCpu = 0;   // of that, the playback thread's (receive, rebuild, decode)
    double rasterCpu = 0;   // and the software GL's rasteriser threads'
    double medianMs = 0;    // last packet sent to upload
};

// One replay into a new camera surface; upload: the render loop draws every new picture;
// paceMs: the pictures are sent that far apart (0: all at once).
ReplayResult Replay(const std::vector<std::string>& pictures, int codec, int payloadType, bool upload, int paceMs)
{
    CGLHarness* h = CGLHarness::Get(256, 144);
    ScriptedRtspServer server([](const std::string& req, int) {
        if (MethodOf(req) == "SETUP")
            return Reply(req, "200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 1\r\n");
        return Reply(req, "200 OK");
    });
    CFakeSurfaceHost host(256, 144);
    auto* s = static_cast<CSurfRTSP*>(
        CreateSurfOfType(host.Root(), 19, 7, CKTRect(0, 0, 256, 144), CKTRect(0, 0, 256, 144)));
    host.Adopt(s);
    CKTMSG rec = Record(server.Url("/cam"), codec, payloadType);
    CKTMSGReader r = rec.Reader();
    s->UpdateFromMessage(&r, 0);
    s->UpdateVisibility();
    server.WaitForRequests(4, 20000);  // OPTIONS, DESCRIBE, SETUP, PLAY
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int base = host.m_redraws;  // the run's start asks for one too
    const int total = int(pictures.size());
    std::vector<Clock::time_point> sent(pictures.size());
    std::atomic<int> sentCount{0};
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto threads0 = ThreadCpuByName();
    const auto t0 = Clock::now();
    std::thread feeder([&] {
        if (paceMs == 0) {
            std::string all;
            for (const std::string& p : pictures)
                all += p;
            server.Send(all);
            for (auto& t : sent)
                t = Clock::now();
            sentCount = total;
            return;
        }
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(paceMs * i));
            server.Send(pictures[size_t(i)]);
            sent[size_t(i)] = Clock::now();
            sentCount = i + 1;
        }
    });
    float mvp[16];
    h->PixelMatrix(mvp);
    int seen = 0;
    std::vector<double> latency;
    auto last = t0;
    // Motion-JPEG hands a picture out when the next begins: the last one never comes.
    const int expect = codec == kCodecMJPEG ? total - 1 : total;
    const auto deadline = t0 + std::chrono::seconds(120);
    while (seen < expect && Clock::now() < deadline) {
        const int redraws = host.m_redraws - base;
        if (redraws == seen) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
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
        // Motion-JPEG: from the next picture's packets, which hand the picture out.
        const int k = seen - 1 + (codec == kCodecMJPEG ? 1 : 0);
        if (paceMs && k < sentCount)
            latency.push_back(std::chrono::duration<double, std::milli>(last - sent[size_t(k)]).count());
    }
    feeder.join();
    ReplayResult out;
    out.seconds = std::chrono::duration<double>(last - t0).count();
    out.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const auto threads = CpuSince(threads0);
    out.decodeCpu = threads.count("RTSP Playback") ? threads.at("RTSP Playback") : 0;
    out.rasterCpu = threads.count("llvmpipe") ? threads.at("llvmpipe") : 0;
    out.shown = seen;
    if (!latency.empty()) {
        std::nth_element(latency.begin(), latency.begin() + long(latency.size() / 2), latency.end());
        out.medianMs = latency[latency.size() / 2];
    }
    host.Root()->RemoveChild(s);
    s->DetachFromWindow();
    delete s;
    return out;
}

bool Ready()
{
    static bool ok = [] {
        if (!CGLHarness::Get(256, 144))
            return false;
        CreateShaderPrograms();
        return true;
    }();
    return ok;
}

std::vector<std::string> Pictures(int stream)
{
    const std::string& path = StreamFile(stream);
    if (path.empty())
        return {};
    return stream == kMjpeg720 ? InterleavedMjpeg(path) : InterleavedH264(ReadFile(path));
}

// Args: stream (kH264_1080 or kH264_720Slices), upload.
void BM_CameraSurface(benchmark::State& state)
{
    const int stream = int(state.range(0));
    const bool upload = state.range(1) != 0;
    const std::vector<std::string> pictures = Pictures(stream);
    if (pictures.size() < 10 || !Ready()) {
        state.SkipWithError("no ffmpeg or no GL harness");
        return;
    }
    double total = 0;
    int shown = 0;
    for (auto _ : state) {
        const ReplayResult r = Replay(pictures, kCodecH264, 96, upload, 0);
        state.SetIterationTime(r.seconds);
        total += r.seconds;
        shown = r.shown;
    }
    state.counters["fps"] = benchmark::Counter(double(shown) * double(state.iterations()) / total);
    state.counters["frames"] = shown;
    state.SetLabel(kStreamNames[stream]);
}
BENCHMARK(BM_CameraSurface)
    ->ArgNames({"stream", "upload"})
    ->Args({kH264_1080, 0})
    ->Args({kH264_1080, 1})
    ->Args({kH264_720Slices, 0})
    ->Args({kH264_720Slices, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double TimeFfmpeg(const std::string& args)
{
    const auto t0 = Clock::now();
    Run("ffmpeg -nostdin -v error -threads 1 " + args + " -f null -");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// fps: the whole run's; fps_net leaves out the program's start, timed by a run that decodes
// one picture.
void BM_Ffmpeg(benchmark::State& state)
{
    const int stream = int(state.range(0));
    const std::string& path = StreamFile(stream);
    if (path.empty()) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    double total = 0, one = 0;
    for (auto _ : state) {
        const double t = TimeFfmpeg("-i " + path);
        one += TimeFfmpeg("-i " + path + " -frames:v 1");
        state.SetIterationTime(t);
        total += t;
    }
    const double n = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(kFrames) * n / total);
    state.counters["fps_net"] = benchmark::Counter(total > one ? double(kFrames - 1) * n / (total - one) : 0);
    state.SetLabel(kStreamNames[stream]);
}
BENCHMARK(BM_Ffmpeg)->ArgName("stream")->Arg(kH264_1080)->Arg(kH264_720Slices)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg: stream, at its real rate.
void BM_CameraSurfaceRealRate(benchmark::State& state)
{
    const int stream = int(state.range(0));
    const std::vector<std::string> pictures = Pictures(stream);
    if (pictures.size() < 10 || !Ready()) {
        state.SkipWithError("no ffmpeg, no packets or no GL harness");
        return;
    }
    const bool jpeg = stream == kMjpeg720;
    ReplayResult r;
    for (auto _ : state) {
        r = Replay(pictures, jpeg ? kCodecMJPEG : kCodecH264, jpeg ? 26 : 96, true, 40);
        state.SetIterationTime(r.seconds);
    }
    state.counters["cpu"] = r.cpu / r.seconds;
    state.counters["cpu_decode"] = r.decodeCpu / r.seconds;
    state.counters["cpu_raster"] = r.rasterCpu / r.seconds;
    state.counters["median_ms"] = r.medianMs;
    state.counters["frames"] = r.shown;
    state.SetLabel(kStreamNames[stream]);
}
BENCHMARK(BM_CameraSurfaceRealRate)->ArgName("stream")->DenseRange(0, kStreams - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegRealRate(benchmark::State& state)
{
    const int stream = int(state.range(0));
    const std::string& path = StreamFile(stream);
    if (path.empty()) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        Run("ffmpeg -nostdin -v error -re -threads 1 -i " + path + " -f null -");
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += CpuSeconds(RUSAGE_CHILDREN) - c0;
        wall += t;
        state.SetIterationTime(t);
    }
    state.counters["cpu"] = cpu / wall;
    state.SetLabel(kStreamNames[stream]);
}
BENCHMARK(BM_FfmpegRealRate)->ArgName("stream")->DenseRange(0, kStreams - 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
