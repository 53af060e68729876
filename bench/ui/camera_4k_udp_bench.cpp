// A camera surface on the headless harness fed a 3840x2160 H.264 stream (ffmpeg's libx264 at
// about 20 Mbit/s, 25 pictures a second) over RTP on UDP from a scripted RTSP server, at the
// stream's real rate, with textures capped at 2048 a side so that every picture is scaled
// down before it is shown, and the render loop here drawing after each redraw request.
// - BM_Camera4kUdp: counters dropped (datagrams the kernel dropped at the viewer's RTP socket
//   for want of room, /proc/net/udp), sent, shown (pictures handed to the surface) and cpu_decode
//   (the playback thread's CPU per second). Arg paced: 1 spreads a picture's packets over its
//   40 ms, 0 sends each picture's packets at once, as many cameras do. peak_queued_kB: the
//   most the socket held unread (looked at every millisecond; the kernel's accounting, against
//   twice the receive buffer asked for), which shows how near a drop the reading came. Goal:
//   dropped 0.
#include <benchmark/benchmark.h>

#include "graphics/gl_harness.h"

#include <epoxy/gl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "camera_streams.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/RTSPProfile.h"
#include "media/ScriptedRtspServer.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/CameraOutput.h"
#include "ui/camera/SurfRTSP.h"
#include "ui/camera_profile_record.h"
#include "ui/fake_surface_host.h"

namespace {

using namespace camstreams;
using Clock = std::chrono::steady_clock;

constexpr int k4kFrames = 150;  // 6 s
constexpr int kTextureSide = 2048;

const std::string& Stream4k()
{
    static const std::string path = [] {
        const std::string p = Scratch() + "/4k.h264";
        const bool ok = Run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=3840x2160:rate=25 -frames:v " +
                            std::to_string(k4kFrames) +
                            " -c:v libx264 -threads 4 -preset veryfast -b:v 20M -maxrate 22M -bufsize 10M -bf 0 -g 25"
                            " -pix_fmt yuv420p -f h264 -y " + p);
        return ok ? p : std::string();
    }();
    return path;
}

// The RTP packets of each picture: payload type 96, the marker on a picture's last packet.
std::vector<std::vector<Bytes>> RtpPictures(const Bytes& s)
{
    std::vector<std::vector<Bytes>> out;
    uint16_t seq = 40000;
    uint32_t ts = 0;
    for (const RtpPicture& pic : H264Pictures(s)) {
        out.emplace_back();
        for (size_t k = 0; k < pic.size(); ++k)
            out.back().push_back(RtpPacket(pic[k], k + 1 == pic.size(), seq++, ts));
        ts += 3600;
    }
    return out;
}

// Of the UDP socket bound to port (on 127.0.0.1 or any address): the drops the kernel counted
// and the bytes it holds to be read; -1 when there is none.
struct UdpState {
    long drops = -1;
    long queued = -1;
};

UdpState Udp(int port)
{
    std::ifstream f("/proc/net/udp");
    std::string line;
    std::getline(f, line);
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local;
        in >> slot >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, want) != 0)
            continue;
        std::string queues, field, last;
        in >> field >> field >> queues;  // remote address, state, tx_queue:rx_queue
        while (in >> field)
            last = field;
        UdpState u;
        u.drops = std::atol(last.c_str());
        const size_t colon = queues.find(':');
        u.queued = colon == std::string::npos ? -1 : std::strtol(queues.c_str() + colon + 1, nullptr, 16);
        return u;
    }
    return {};
}

void BM_Camera4kUdp(benchmark::State& state)
{
    const bool paced = state.range(0) != 0;
    const std::string& path = Stream4k();
    const auto pictures = path.empty() ? std::vector<std::vector<Bytes>>() : RtpPictures(ReadFile(path));
    if (pictures.size() < 100 || !HarnessReady()) {
        state.SkipWithError("no ffmpeg or no GL harness");
        return;
    }
    SetGLTextureSideCap(kTextureSide);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t fromLength = sizeof from;
    bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from);
    getsockname(sender, reinterpret_cast<sockaddr*>(&from), &fromLength);
    const int serverPort = ntohs(from.sin_port);
    std::atomic<int> clientPort{0};
    ScriptedRtspServer server([&](const std::string& req, int) {
        if (MethodOf(req) == "SETUP") {
            const size_t at = req.find("client_port=");
            const int port = at == std::string::npos ? 0 : std::atoi(req.c_str() + at + 12);
            clientPort = port;
            return Reply(req, "200 OK",
                         "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" +
                             std::to_string(port + 1) + ";server_port=" + std::to_string(serverPort) + "-" +
                             std::to_string(serverPort + 1) + "\r\nSession: 1\r\n");
        }
        return Reply(req, "200 OK");
    });
    long dropped = 0, sent = 0, peakQueued = 0;
    int shown = 0;
    double decodeCpu = 0, seconds = 0;
    for (auto _ : state) {
        CGLHarness* h = CGLHarness::Get(256, 144);
        CFakeSurfaceHost host(256, 144);
        auto* s = static_cast<CSurfRTSP*>(
            CreateSurfOfType(host.Root(), 19, 7, CKTRect(0, 0, 256, 144), CKTRect(0, 0, 256, 144)));
        host.Adopt(s);
        CKTMSG rec(0, SessionMsg::kProperties, 256);
        camera_test::AddCameraProfile(rec, server.Url("/cam"), kCodecH264, 96, kTransportUdp);
        rec.Rewind();
        CKTMSGReader r = rec.Reader();
        s->UpdateFromMessage(&r, 0);
        s->UpdateVisibility();
        server.WaitForRequests(4, 20000);  // OPTIONS, DESCRIBE, SETUP, PLAY
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int port = clientPort.load();
        const long drops0 = Udp(port).drops;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(port));
        const int base = host.m_redraws;
        const auto threads0 = ThreadCpuByName();
        const auto t0 = Clock::now();
        std::atomic<bool> done{false};
        std::thread feeder([&] {
            for (size_t i = 0; i < pictures.size(); ++i) {
                const auto start = t0 + std::chrono::milliseconds(40 * i);
                const auto& pic = pictures[i];
                for (size_t k = 0; k < pic.size(); ++k) {
                    if (paced)
                        std::this_thread::sleep_until(start + std::chrono::microseconds(40000 * k / pic.size()));
                    else if (k == 0)
                        std::this_thread::sleep_until(start);
                    sendto(sender, pic[k].data(), pic[k].size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                    ++sent;
                }
            }
            done = true;
        });
        // The most the socket held, looked at every millisecond.
        std::atomic<bool> sampling{true};
        long peak = 0;
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak, Udp(port).queued);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        float mvp[16];
        h->PixelMatrix(mvp);
        int seen = 0;
        auto quietSince = Clock::now();
        while (Clock::now() - quietSince < std::chrono::milliseconds(done ? 500 : 5000)) {
            const int redraws = host.m_redraws - base;
            if (redraws == seen) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            seen = redraws;
            quietSince = Clock::now();
            ClipStack clip;
            SurfDrawContext dc;
            s->DrawContent(255, clip, mvp, dc);
            glFinish();
        }
        feeder.join();
        const auto threads = CpuSince(threads0);
        sampling = false;
        sampler.join();
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        dropped += Udp(port).drops - drops0;
        decodeCpu += threads.count("RTSP Playback") ? threads.at("RTSP Playback") : 0;
        shown += seen;
        peakQueued = std::max(peakQueued, peak);
        host.Root()->RemoveChild(s);
        s->DetachFromWindow();
        delete s;
    }
    close(sender);
    SetGLTextureSideCap(0);
    const double n = double(state.iterations());
    state.counters["dropped"] = double(dropped) / n;
    state.counters["sent"] = double(sent) / n;
    state.counters["shown"] = double(shown) / n;
    state.counters["cpu_decode"] = decodeCpu / seconds;
    state.counters["peak_queued_kB"] = double(peakQueued) / 1000;
}
BENCHMARK(BM_Camera4kUdp)
    ->ArgName("paced")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
