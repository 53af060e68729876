// The local stream server's cost, both sides in one run:
// - serving ffmpeg's testsrc at 352x288 and 15 frames/s to two loopback peers for 4 s (counter
//   cpu_pct: CPU time of the capture thread that encodes and sends, per wall time) beside
//   ffmpeg's libvpx encoding the same pictures in real time with the same settings (cpu_pct:
//   the child's user and system time per wall time);
// - camera record to first packet: a heard peer, a new encoder, one picture handed to the
//   server until its first fragment arrives at the receiver (manual time, milliseconds).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "link/KTMSG.h"
#include "media/MediaDatagrams.h"
#include "media/RTSPServer.h"
#include "media/media_tools.h"
#include "media/stream_peer_util.h"

namespace {

using mediatest::Bytes;
namespace fs = std::filesystem;

constexpr int kW = 352, kH = 288, kFps = 15, kSeconds = 4;

struct Fixtures {
    std::string dir, file;
    std::vector<Bytes> pictures;
    bool ok = false;
    Fixtures()
    {
        std::string tmpl = (fs::temp_directory_path() / "ovix-bench-XXXXXX").string();
        if (!mkdtemp(&tmpl[0]) || !mediatest::HaveTool("ffmpeg"))
            return;
        dir = tmpl;
        file = dir + "/src.nv12";
        if (!mediatest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x288:rate=15 -frames:v " +
                            std::to_string(kFps * kSeconds) + " -pix_fmt nv12 -f rawvideo " + file))
            return;
        const Bytes all = mediatest::ReadFile(file);
        const size_t size = size_t(kW) * kH * 3 / 2;
        for (size_t at = 0; at + size <= all.size(); at += size)
            pictures.emplace_back(all.begin() + long(at), all.begin() + long(at + size));
        ok = pictures.size() == size_t(kFps * kSeconds);
    }
    ~Fixtures()
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
};

Fixtures& F()
{
    static Fixtures f;
    return f;
}

CameraFrame Record(const Bytes& nv12)
{
    CameraFrame f;
    f.width = kW;
    f.height = kH;
    f.planeCount = 2;
    f.planes[0] = nv12.data();
    f.planes[1] = nv12.data() + kW * kH;
    f.bytesPerRow[0] = f.bytesPerRow[1] = kW;
    return f;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The controller's side of one peer: answers HELLO, counts packets, notes the first one.
class Receiver {
public:
    AddressPair Pair() const { return m_peer.Pair(); }
    int Packets() const { return m_packets.load(); }
    bool Answered() const { return m_peer.Answered(); }
    std::chrono::steady_clock::time_point FirstPacket() const { return m_first; }

private:
    void OnPacket(const uint8_t*, size_t)
    {
        if (m_packets.load() == 0)
            m_first = std::chrono::steady_clock::now();
        m_packets.fetch_add(1);
    }

    std::atomic<int> m_packets{0};
    std::chrono::steady_clock::time_point m_first;
    // Last: its thread stops before the counters go.
    streampeer::StreamPeer m_peer{[this](const uint8_t* d, size_t n) { OnPacket(d, n); }, 5, 4096};
};

void Attach(CRTSPServer& server, int id, const Receiver& r, int fps)
{
    CKTMSG m(0, 20300, 0);
    for (int v : {0, id, 0, fps, 0})
        m.AddInt32(v);
    const AddressPair pair = r.Pair();
    m.AddBytes(&pair, sizeof pair);
    for (int v : {1, 512, 256, 2048})
        m.AddInt32(v);
    CKTMSGReader view = m.Reader();
    server.OnControlMessage(CRTSPServer::kAttachVideo, view);
}

// Polls every peer until its receiver answered (the handshake, outside the measurement).
bool Heard(CRTSPServer& server, std::vector<Receiver*> rs)
{
    for (int i = 0; i < 400; ++i) {
        bool all = true;
        for (int k = 0; k < server.GetClientCount(0); ++k)
            server.GetClient(k)->PollFeedback();
        for (Receiver* r : rs)
            all = all && r->Answered();
        if (all) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int k = 0; k < server.GetClientCount(0); ++k)
                server.GetClient(k)->PollFeedback();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void BM_ServeTwoPeers(benchmark::State& state)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg)");
    double cpu = 0, wall = 0;
    int packets = 0;
    for (auto _ : state) {
        Receiver a, b;
        CRTSPServer server(nullptr);
        Attach(server, 1, a, kFps);
        Attach(server, 2, b, kFps);
        if (!Heard(server, {&a, &b}))
            return state.SkipWithError("the peers were not heard");
        const double c0 = ThreadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < F().pictures.size(); ++i) {
            const CameraFrame f = Record(F().pictures[i]);
            server.OnCameraFrame(&f);
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000000 / kFps) * (i + 1));
        }
        cpu += ThreadCpuSeconds() - c0;
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        wall += d.count();
        state.SetIterationTime(d.count());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        packets += a.Packets() + b.Packets();
        server.Shutdown();
    }
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    state.counters["packets"] = double(packets) / double(state.iterations());
}
BENCHMARK(BM_ServeTwoPeers)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// ffmpeg's libvpx with the server's settings (CBR 512 kbps, key frames at most 300 apart, no
// lag, error resilient, real-time deadline), reading the pictures at their 15 frames/s.
void BM_FfmpegLibvpxRealTime(benchmark::State& state)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg)");
    const std::string cmd = "ffmpeg -nostdin -loglevel error -re -f rawvideo -pix_fmt nv12 -s 352x288 -r 15 -i " +
                            F().file +
                            " -threads 1 -c:v libvpx -deadline realtime -cpu-used 0 -b:v 512k -minrate 512k"
                            " -maxrate 512k -undershoot-pct 95 -g 300 -lag-in-frames 0 -error-resilient 1 -f null -";
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        rusage r0{}, r1{};
        getrusage(RUSAGE_CHILDREN, &r0);
        const auto t0 = std::chrono::steady_clock::now();
        if (!mediatest::Run(cmd))
            return state.SkipWithError("ffmpeg failed");
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        getrusage(RUSAGE_CHILDREN, &r1);
        auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        cpu += secs(r1.ru_utime) - secs(r0.ru_utime) + secs(r1.ru_stime) - secs(r0.ru_stime);
        wall += d.count();
        state.SetIterationTime(d.count());
    }
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_FfmpegLibvpxRealTime)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CameraRecordToFirstPacket(benchmark::State& state)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg)");
    for (auto _ : state) {
        Receiver r;
        CRTSPServer server(nullptr);
        Attach(server, 1, r, 0);
        if (!Heard(server, {&r}))
            return state.SkipWithError("the peer was not heard");
        const CameraFrame f = Record(F().pictures[0]);
        const auto t0 = std::chrono::steady_clock::now();
        server.OnCameraFrame(&f);
        for (int i = 0; i < 2000 && r.Packets() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (r.Packets() == 0)
            return state.SkipWithError("no packet arrived");
        const std::chrono::duration<double> d = r.FirstPacket() - t0;
        state.SetIterationTime(d.count());
        server.Shutdown();
    }
}
BENCHMARK(BM_CameraRecordToFirstPacket)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
