// A wall of cameras: N camera surfaces (type 19) in a grid of a live session on the headless
// harness, drawn by the window's own render thread, each fed 1080p25 H.264 by a scripted RTSP
// server at its real rate (the servers start at different moments of a picture's 40 ms, as
// cameras do). Over 30 s it reports each camera's shown frames per second (the uploads the
// surface reports in 20218 every 5 s, its first two, which cover its start, left out: the
// lowest of each camera's, fps_N, and of all, min_fps), the UI frames drawn
// per second and their time (the display call up to glFinish: median, p99 and worst, in ms),
// and the CPU seconds per second of each stage: the playback threads (receive, depacketize,
// decode: cpu_decode), the window's render thread (uploads, GL commands: cpu_render), the
// software rasteriser's threads (cpu_raster) and all of it (cpu). Goal: every camera >= 25 fps
// and no UI frame over 20 ms, at 1024 x 576 and at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "camera_streams.h"
#include "live_session.h"
#include "link/MsgReader.h"
#include "media/ScriptedRtspServer.h"

namespace {

using namespace camstreams;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 30;
constexpr int kWarmUpSeconds = 6;
constexpr int kFirstCamera = 10;

CGLHarness* Harness()
{
    static CGLHarness* h = CGLHarness::Get(1920, 1080);
    return h;
}

struct Wall : LiveSession {
    std::mutex lock;
    std::vector<double> frameMs;
    std::atomic<bool> recording{false};
    Clock::time_point begin;

    Wall(int w, int h) : LiveSession(Harness(), w, h, "ovix-camera-wall-XXXXXX") {}
    void OnFrameBegin() override { begin = Clock::now(); }
    void OnFrame() override
    {
        // The shell's swap waits for the picture: so does the frame here.
        glFinish();
        if (!recording)
            return;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        std::lock_guard<std::mutex> g(lock);
        frameMs.push_back(ms);
    }
};

// One camera: answers OPTIONS, DESCRIBE, SETUP (interleaved) and PLAY, then sends the stream's
// pictures 40 ms apart from its own start, looping the clip, until told to stop.
struct Camera {
    ScriptedRtspServer server{[](const std::string& req, int) {
        if (MethodOf(req) == "SETUP")
            return Reply(req, "200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 1\r\n");
        return Reply(req, "200 OK");
    }};
    std::thread feeder;

    void Start(const std::vector<RtpPicture>& pictures, std::chrono::milliseconds phase, const std::atomic<bool>& stop)
    {
        feeder = std::thread([this, &pictures, phase, &stop] {
            if (!server.WaitForRequests(4, 20000))
                return;
            const auto t0 = Clock::now() + phase;
            uint16_t seq = 1;
            uint32_t ts = 0;
            for (size_t i = 0; !stop; ++i) {
                std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40 * i));
                server.Send(Interleaved(pictures[i % pictures.size()], seq, ts));
                ts += 3600;
            }
        });
    }
    void Join()
    {
        if (feeder.joinable())
            feeder.join();
    }
};

void AddSurfRecord(CKTMSG& m, int id, int type, int children, const CKTRect& r)
{
    m.AddInt32(id);
    m.AddUInt32(uint32_t(type) | (uint32_t(children) << 8) | (255u << 20) | 0x10000000u);
    m.AddRect(r);
    m.AddRect(r);
    m.AddUInt32(0);
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Args: cameras, window width, height.
void BM_CameraWall(benchmark::State& state)
{
    const int n = int(state.range(0)), w = int(state.range(1)), h = int(state.range(2));
    const std::string& path = StreamFile(kH264_1080);
    if (path.empty() || !Harness()) {
        state.SkipWithError("no ffmpeg or no GL harness");
        return;
    }
    const std::vector<RtpPicture> pictures = H264Pictures(ReadFile(path));
    for (auto _ : state) {
        Wall wall(w, h);
        if (!wall.Start()) {
            wall.Stop();
            state.SkipWithError("no session");
            return;
        }
        std::vector<std::unique_ptr<Camera>> cameras;
        for (int i = 0; i < n; ++i)
            cameras.push_back(std::make_unique<Camera>());
        // A background with the cameras in a grid as square as n allows.
        const int cols = int(std::ceil(std::sqrt(double(n)))), rows = (n + cols - 1) / cols;
        CKTMSG create(0, SessionMsg::kCreateLast, 1024);
        create.AddInt32(0);
        AddSurfRecord(create, 1, 1, n, CKTRect(0, 0, w, h));
        create.AddColor24(0x101010);
        create.AddColor24(0x101010);
        create.AddByte(0);
        for (int i = 0; i < n; ++i) {
            AddSurfRecord(create, kFirstCamera + i, 19, 0,
                          CKTRect((i % cols) * w / cols, (i / cols) * h / rows, w / cols, h / rows));
            camera_test::AddCameraProfile(create, cameras[size_t(i)]->server.Url("/cam"), kCodecH264, 96,
                                          kTransportInterleaved);
        }
        wall.Send(create);
        // An empty batch, as the controller ends a screen's build: the window works out which
        // surfaces show, and the cameras start.
        CKTMSG shown(0, SessionMsg::kAnimateSync, 16);
        shown.AddInt32(1);
        shown.AddInt32(0);
        shown.AddInt32(0);
        wall.Send(shown);
        std::atomic<bool> stop{false};
        for (int i = 0; i < n; ++i)
            cameras[size_t(i)]->Start(pictures, std::chrono::milliseconds(i * 40 / n + 7 * i % 11), stop);

        std::this_thread::sleep_for(std::chrono::seconds(kWarmUpSeconds));
        const auto threads0 = ThreadCpuByName();
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        wall.recording = true;
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        wall.recording = false;
        const auto threads = CpuSince(threads0);
        const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        stop = true;
        for (auto& c : cameras)
            c->Join();

        // Each camera's upload rate, from the reports that cover the measured stretch.
        std::vector<std::vector<int>> fps100(static_cast<size_t>(n));
        std::vector<int> reports(static_cast<size_t>(n), 0);
        for (const TestCtlMessage& m : wall.controller.Received()) {
            if (m.msgId != SessionMsg::kStreamStatistics || m.payload.size() < 16)
                continue;
            auto at = [&](size_t i) {
                return int32_t(m.payload[i] | m.payload[i + 1] << 8 | m.payload[i + 2] << 16 | m.payload[i + 3] << 24);
            };
            const int k = at(4) - kFirstCamera;
            if (k < 0 || k >= n)
                continue;
            // The first report of each camera covers its start.
            // A camera's first two reports cover its start (the first window holds no picture).
            if (++reports[size_t(k)] > 2)
                fps100[size_t(k)].push_back(at(12));
        }
        double minFps = 1e9;
        for (int i = 0; i < n; ++i) {
            std::vector<int>& v = fps100[size_t(i)];
            const double fps = v.empty() ? 0 : double(*std::min_element(v.begin(), v.end())) / 100.0;
            state.counters["fps_" + std::to_string(i)] = fps;
            minFps = std::min(minFps, fps);
        }
        state.counters["min_fps"] = minFps;
        std::vector<double> frames;
        {
            std::lock_guard<std::mutex> g(wall.lock);
            frames = wall.frameMs;
        }
        state.counters["ui_fps"] = double(frames.size()) / kSeconds;
        state.counters["frame_median_ms"] = Percentile(frames, 0.5);
        state.counters["frame_p99_ms"] = Percentile(frames, 0.99);
        state.counters["frame_worst_ms"] = Percentile(frames, 1.0);
        state.counters["frames_over_20ms"] = double(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 20; }));
        auto share = [&](const char* name) { return threads.count(name) ? threads.at(name) / kSeconds : 0.0; };
        state.counters["cpu"] = cpu / kSeconds;
        state.counters["cpu_decode"] = share("RTSP Playback");
        state.counters["cpu_render"] = share("MainWnd Render");
        state.counters["cpu_raster"] = share("llvmpipe");
        state.SetIterationTime(kSeconds);
        wall.Stop();
        cameras.clear();
    }
}
BENCHMARK(BM_CameraWall)
    ->ArgNames({"cameras", "w", "h"})
    ->Args({4, 1024, 576})
    ->Args({4, 1920, 1080})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
