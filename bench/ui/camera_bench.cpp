// A camera surface on the headless harness fed by an interleaved RTP replay (a scripted RTSP
// server on loopback), beside ffmpeg on the same stream. The inputs are made with ffmpeg when
// the program starts: 1080p25 H.264 in one slice, 720p25 Motion-JPEG (ffmpeg's RTP muxer's
// own RFC 2435 packets) and 720p25 H.264 in 4 slices.
// - BM_CameraSurface: the H.264 streams as fast as they go; counter fps of pictures received
//   and decoded (handed to the surface), with the render loop here drawing after each redraw
//   request (upload:1) or not (upload:0); with upload:1 also uploaded_fps and uploaded, the
//   pictures the loop uploaded (one per draw: pictures decoded between two draws are never
//   uploaded). Beside BM_Ffmpeg (`ffmpeg -threads 1 -i same.h264 -f null -`), whose fps_net
//   leaves out the program's start (its fps_with_start does not, which flatters us). Goal: our fps >= 0.9
//   x ffmpeg's fps_net.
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
#include "camera_streams.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/H264ParameterSets.h"
#include "media/RTSPProfile.h"
#include "media/ScriptedRtspServer.h"
#include "media/media_tools.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/CameraOutput.h"
#include "ui/camera/SurfRTSP.h"
#include "ui/fake_surface_host.h"

namespace {

using namespace camstreams;
using Clock = std::chrono::steady_clock;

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

struct ReplayResult {
    double seconds = 0;     // PLAY to the last picture
    int shown = 0;          // pictures decoded
    int uploaded = 0;       // of those, uploaded by the render loop here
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
    const int uploads0 = s->Output()->Uploads();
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
    out.uploaded = s->Output()->Uploads() - uploads0;
    if (!latency.empty()) {
        std::nth_element(latency.begin(), latency.begin() + long(latency.size() / 2), latency.end());
        out.medianMs = latency[latency.size() / 2];
    }
    host.Root()->RemoveChild(s);
    s->DetachFromWindow();
    delete s;
    return out;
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
    if (pictures.size() < 10 || !HarnessReady()) {
        state.SkipWithError("no ffmpeg or no GL harness");
        return;
    }
    double total = 0;
    int shown = 0, uploaded = 0;
    for (auto _ : state) {
        const ReplayResult r = Replay(pictures, kCodecH264, 96, upload, 0);
        state.SetIterationTime(r.seconds);
        total += r.seconds;
        shown += r.shown;
        uploaded += r.uploaded;
    }
    state.counters["fps"] = benchmark::Counter(double(shown) / total);
    state.counters["frames"] = double(shown) / double(state.iterations());
    if (upload) {
        state.counters["uploaded_fps"] = benchmark::Counter(double(uploaded) / total);
        state.counters["uploaded"] = double(uploaded) / double(state.iterations());
    }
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

// fps_net leaves out the program's start, timed by a run that decodes one picture: the figure
// to set ours beside. fps_with_start is the whole run's.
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
    state.counters["fps_with_start"] = benchmark::Counter(double(kFrames) * n / total);
    state.counters["fps_net"] = benchmark::Counter(total > one ? double(kFrames - 1) * n / (total - one) : 0);
    state.SetLabel(kStreamNames[stream]);
}
BENCHMARK(BM_Ffmpeg)->ArgName("stream")->Arg(kH264_1080)->Arg(kH264_720Slices)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg: stream, at its real rate.
void BM_CameraSurfaceRealRate(benchmark::State& state)
{
    const int stream = int(state.range(0));
    const std::vector<std::string> pictures = Pictures(stream);
    if (pictures.size() < 10 || !HarnessReady()) {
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
