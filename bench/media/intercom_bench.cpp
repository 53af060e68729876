// Intercom packets from a loopback sender to the output: the time from sending the packet
// that completes a 640-sample block until (a) the stream thread hands the block to its output,
// and (b) SDL's device callback took it from the shared player (disk driver in real time; seen
// through the player's progress report, made on its worker thread right after the callback).
// Median and 99th percentile; G.711 (8 kHz, two 20 ms packets a block) and Opus.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "foundation/DirList.h"
#include "link/KTMSG.h"
#include "media/ClientAudioPlayer.h"
#include "media/MediaMessageIds.h"
#include "media/G711.h"
#include "media/intercom_test_util.h"

#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace intercomtest;

// Counts hand-overs; optionally plays them through a player opened with a known length, so
// that the player reports every buffer the device took.
class TimedOutput : public CIntercomOutput {
public:
    // With a null player the object counts blocks and plays nothing, which is how the hand-over
    // benchmarks use it. The player is not owned and must outlive the callbacks made here.
    explicit TimedOutput(CClientAudioPlayer* player) : m_player(player) {}
    void OpenIntercomAudio(const AudioFormatRecord& f) override
    {
        // A repeated call finds m_open set and leaves the running player alone. If Open fails,
        // m_open stays false and the next call tries again.
        if (m_player && !m_open) {
            m_open = m_player->Open(f, 100, 1 << 30, 0, 0) == 1;
            m_player->SetEndOfStream(0);
        }
    }
    void OnReceivedAudio(const int16_t* s, int bytes) override
    {
        if (m_player)
            m_player->PlayData(s, bytes);
        // Counted after PlayData, so whoever sees the new count knows the player was given the
        // block. Atomic because the stream thread writes it while the benchmark thread polls.
        m_blocks.fetch_add(1);
    }
    // Leaves the player open; Run destroys it once the audio has stopped.
    void CloseIntercomAudio() override {}
    int Blocks() const { return m_blocks.load(); }

private:
    CClientAudioPlayer* m_player;
    bool m_open = false;
    std::atomic<int> m_blocks{0};
};

// Makes 50 payloads of 20 ms each: 320 samples at 16 kHz for Opus, 160 at 8 kHz for G.711.
std::vector<std::vector<uint8_t>> Payloads(bool opus)
{
    std::vector<std::vector<uint8_t>> out;
    OpusEncoder* enc = opus ? opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, nullptr) : nullptr;
    for (int frame = 0; frame < 50; ++frame) {
        std::vector<uint8_t> p;
        if (opus) {
            int16_t pcm[320];
            // The sample index runs on across frames, so the tone has no jump at a packet border.
            for (int i = 0; i < 320; ++i)
                pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 1000 * (frame * 320 + i) / 16000.0));
            uint8_t buf[1500];
            // A negative result means an error and becomes an empty payload below.
            const int n = opus_encode(enc, pcm, 320, buf, sizeof buf);
            p.assign(buf, buf + std::max(n, 0));
        } else {
            // Eight samples make one period of 1 kHz, so 160 samples hold 20 whole periods and the
            // identical payloads join smoothly.
            for (int i = 0; i < 160; ++i)
                p.push_back(MuLawEncodeSample(int16_t(8000 * std::sin(2 * M_PI * (i + 0.25) / 8))));
        }
        out.push_back(p);
    }
    if (enc)
        opus_encoder_destroy(enc);
    return out;
}

void Run(benchmark::State& state, bool opus, bool device)
{
    std::string dir;
    if (device) {
        dir = MakeBenchScratch("ovix-intercom-bench");
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir + "/device.raw").c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");  // real time
    }
    // Declared before the player, whose callback writes to it from another thread, so it is
    // destroyed after the player.
    std::atomic<long> played{0};
    std::unique_ptr<CClientAudioPlayer> player;
    if (device)
        player = std::make_unique<CClientAudioPlayer>([&](CKTMSG& m) {
            if (m.GetMsgId() != MediaMsg::kPlaybackProgress)
                return;
            CKTMSGReader r = m.Reader();
            r.GetInt32();
            played.store(r.GetInt32());
        });
    TimedOutput out(player.get());
    CRTSPAudio audio(&out);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0, so the system chooses one; getsockname reads it back because the start
    // message has to name the sender's port.
    bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from);
    socklen_t n = sizeof from;
    getsockname(sender, reinterpret_cast<sockaddr*>(&from), &n);
    const uint16_t port = FreeUdpPort();
    IntercomStart s;
    s.profile.codec = opus ? kCodecOpus : kCodecG711;
    s.profile.transportMode = 2;
    s.localPort = port;
    s.peerPair = LoopbackPair(ntohs(from.sin_port));
    Command(audio, StartMessage(s));
    sockaddr_in to = from;
    to.sin_port = htons(port);
    const std::vector<std::vector<uint8_t>> payloads = Payloads(opus);
    uint16_t seq = 0;
    size_t next = 0;
    auto sendOne = [&] {
        // A 12-byte RTP header: version 2, payload type 96 for Opus or 0 for mu-law, the sequence
        // number high byte first, a timestamp left at 0 and a fixed source id.
        std::vector<uint8_t> p = {0x80, uint8_t(opus ? 96 : 0), uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 9, 9, 9, 9};
        ++seq;
        p.insert(p.end(), payloads[next].begin(), payloads[next].end());
        next = (next + 1) % payloads.size();
        sendto(sender, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    std::vector<double> ms;
    long handedBytes = 0;
    for (auto _ : state) {
        const int before = out.Blocks();
        sendOne();
        // Gives the stream thread time to take the first half of the block, so the clock covers
        // just the second packet's way.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const Clock::time_point t0 = Clock::now();
        sendOne();
        while (Clock::now() - t0 < std::chrono::seconds(2)) {
            // A block is 640 samples of two bytes: the first pass waits for 1280 bytes played, the
            // second for 2560. After 2 seconds the wait gives up, and that time enters the results
            // like the others.
            if (device ? played.load() >= handedBytes + 1280 : out.Blocks() > before)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        handedBytes += 1280;
        std::this_thread::sleep_for(std::chrono::milliseconds(device ? 30 : 5));  // as between blocks
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["median_ms"] = ms[ms.size() / 2];
        // With 200 sorted samples this picks index 198, and the median above index 100.
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    // The audio stops first, since its thread calls into out and through it into the player. The
    // folder goes last, once the player whose device writes there is gone.
    audio.Stop();
    close(sender);
    player.reset();
    if (!dir.empty())
        RemoveTree(dir.c_str());
}

void BM_IntercomPacketToHandOver_G711(benchmark::State& s) { Run(s, false, false); }
void BM_IntercomPacketToHandOver_Opus(benchmark::State& s) { Run(s, true, false); }
void BM_IntercomPacketToDeviceCallback_G711(benchmark::State& s) { Run(s, false, true); }
void BM_IntercomPacketToDeviceCallback_Opus(benchmark::State& s) { Run(s, true, true); }
BENCHMARK(BM_IntercomPacketToHandOver_G711)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntercomPacketToHandOver_Opus)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);
// Each pass sleeps at least 32 ms, so 100 passes take over 3 seconds. Wall time is reported
// because the thread uses little CPU time while it waits.
BENCHMARK(BM_IntercomPacketToDeviceCallback_G711)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntercomPacketToDeviceCallback_Opus)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
