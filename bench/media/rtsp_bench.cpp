// The RTSP client beside bare socket reads and beside ffprobe, against the project's RTSP test
// server: CPU time per packet while playing a 4 Mbit/s stream, and the time from construction
// to the first RTP packet. Both sides run in the same process run, interleaved.
#include "foundation/Sockets.h"
#include "media/RTSP.h"
#include "media/RTSPProfile.h"
#include "media/RtpHeader.h"
#include "media/RtspTestServer.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// /h264-stapa at 1024x600 runs at about 4 Mbit/s.
RtspTestServer& Server()
{
    static RtspTestServer server({"--auth", "digest", "--size", "1024x600", "--seconds", "900"});
    return server;
}

double ThreadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

RtspSessionSetup Setup(const std::string& url, int transport)
{
    RtspSessionSetup s;
    s.url = CKTString(url.c_str());
    s.controlUrl = CKTString((url + "/stream=0").c_str());
    s.transportMode = transport;
    s.credentials = CCredentials("user", "secret");
    return s;
}

bool Start(CRTSP& rtsp, int transport)
{
    CRTSPProfile profile;
    profile.transportMode = transport;
    return rtsp.IsOpen() && rtsp.Options() && rtsp.Describe() && rtsp.OpenMediaSockets(profile) && rtsp.SetupAndPlay();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// CRTSP::Read against a bare recvfrom (UDP) or recv (interleaved) loop on the same socket, in
// alternating half-second phases; costs are thread CPU time per packet (per KiB interleaved,
// where a bare recv does not see packets).
void ReadBesideBareSocket(benchmark::State& state)
{
    const int transport = static_cast<int>(state.range(0));
    if (!Server().Ready()) {
        state.SkipWithError("RTSP test server did not start");
        return;
    }
    for (auto _ : state) {
        CSockPair wake;  // a playback thread has one; the second argument leaves it out
        RtspSessionSetup setup = Setup(Server().Url() + "/h264-stapa", transport);
        if (state.range(1))
            setup.wake = &wake;
        CRTSP rtsp(std::move(setup));
        if (!Start(rtsp, transport)) {
            state.SkipWithError("session did not start");
            return;
        }
        const int fd = transport == kTransportUdp ? rtsp.RtpSocket() : rtsp.RtspSocket();
        uint8_t buf[2048];
        double ours = 0, bare = 0;
        double oursUnits = 0, bareUnits = 0;
        for (int phase = 0; phase < 8; ++phase) {
            const auto end = Clock::now() + std::chrono::milliseconds(500);
            while (Clock::now() < end) {
                const double c0 = ThreadCpuNs();
                int n;
                if (phase % 2 == 0) {
                    n = rtsp.Read(buf, sizeof buf, 100);
                } else {
                    pollfd p{fd, POLLIN, 0};
                    n = poll(&p, 1, 100) == 1 ? static_cast<int>(recv(fd, buf, sizeof buf, 0)) : 0;
                }
                const double cost = ThreadCpuNs() - c0;
                const double units = n <= 0 ? 0 : (transport == kTransportUdp ? 1.0 : n / 1024.0);
                (phase % 2 == 0 ? ours : bare) += cost;
                (phase % 2 == 0 ? oursUnits : bareUnits) += units;
            }
        }
        rtsp.Teardown();
        const double oursPer = oursUnits ? ours / oursUnits : 0;
        const double barePer = bareUnits ? bare / bareUnits : 0;
        state.counters[transport == kTransportUdp ? "ours_ns_per_packet" : "ours_ns_per_KiB"] = oursPer;
        state.counters[transport == kTransportUdp ? "bare_ns_per_packet" : "bare_ns_per_KiB"] = barePer;
        state.counters["rate_vs_bare"] = oursPer ? barePer / oursPer : 0;  // goal: at least 0.9
        state.counters["ours_units"] = oursUnits;
    }
}

// Wall time from construction to the first RTP packet (Digest), median of 5, beside ffprobe
// opening the same URL and reading the stream's description.
void FirstPacketBesideFfprobe(benchmark::State& state)
{
    const int transport = static_cast<int>(state.range(0));
    if (!Server().Ready()) {
        state.SkipWithError("RTSP test server did not start");
        return;
    }
    const std::string url = Server().Url() + "/h264-stapa";
    for (auto _ : state) {
        std::vector<double> ours, probe;
        for (int run = 0; run < 5; ++run) {
            const auto t0 = Clock::now();
            {
                CRTSP rtsp(Setup(url, transport));
                uint8_t buf[2048];
                RtpHeader h;
                if (Start(rtsp, transport)) {
                    for (int i = 0; i < 50; ++i) {
                        const int n = rtsp.Read(buf, sizeof buf, 200);
                        if (n > 0 && ReadRtpHeader(buf, static_cast<size_t>(n), &h))
                            break;
                    }
                }
                ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                rtsp.Teardown();
            }
            const std::string withUser = "rtsp://user:secret@" + url.substr(7);
            std::vector<std::string> args = {"ffprobe", "-v", "error", "-rtsp_transport",
                                              transport == kTransportUdp ? "udp" : "tcp", "-show_entries",
                                              "stream=codec_name", "-of", "csv", withUser};
            const auto p0 = Clock::now();
            const pid_t pid = SpawnWithOutput(args);
            if (pid > 0) {
                int status;
                waitpid(pid, &status, 0);
                probe.push_back(std::chrono::duration<double, std::milli>(Clock::now() - p0).count());
            }
        }
        state.counters["ours_first_packet_ms"] = Median(ours);
        state.counters["ffprobe_open_ms"] = Median(probe);
    }
}

}  // namespace

BENCHMARK(ReadBesideBareSocket)
    ->Args({kTransportUdp, 1})
    ->Args({kTransportInterleaved, 1})
    ->Args({kTransportUdp, 0})
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstPacketBesideFfprobe)->Arg(kTransportUdp)->Arg(kTransportInterleaved)->Iterations(1)->Unit(benchmark::kMillisecond);
