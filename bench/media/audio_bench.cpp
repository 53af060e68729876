// Audio path figures, each beside its reference in one run:
// - PCM handed to the player until the device callback took it (SDL disk driver in real
//   time), median and 99th percentile;
// - echo canceller and preprocessor per 20 ms frame, as a fraction of real time;
// - Opus decoding of an opusenc file beside opusdec decoding the same file.
#include "bench_util.h"
#include "media/ClientAudioPlayer.h"
#include "media/EchoCanceller.h"
#include "media/OpusDecoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The directory is made on the first call, and all benchmarks of the run share it.
std::string Scratch()
{
    static const std::string dir = MakeBenchScratch("ovix-audio-bench");
    return dir;
}

// Runs the command through the shell and is true only for exit status 0, so a missing tool, a
// failure and a run cut off after 120 s all give false. Arguments are not quoted, so paths must
// not contain spaces.
bool Run(const std::string& cmd) { return std::system(("timeout 120 " + cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Times from PlayData to the progress report of that buffer (the worker sees the callback's
// count right after it copied the buffer).
class TimedPlayer : public CClientAudioPlayer {
public:
    TimedPlayer() : CClientAudioPlayer([](CKTMSG&) {}) {}
    // Sets the time and the counter together under the lock, so a waiter that sees the new count
    // also sees the matching time.
    void ReportProgress(int) override
    {
        std::lock_guard<std::mutex> l(lock);
        back = Clock::now();
        ++returned;
        cv.notify_all();
    }
    std::mutex lock;
    std::condition_variable cv;
    Clock::time_point back;
    int returned = 0;
};

void BM_PcmToCallback(benchmark::State& state)
{
    // The SDL variables must be in place before Open starts the audio device. With the delay
    // variable unset, the disk driver keeps its default pacing, which follows the buffer length.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (Scratch() + "/out.raw").c_str(), 1);
    unsetenv("SDL_DISKAUDIODELAY");
    TimedPlayer player;
    if (!player.Open(AudioFormatRecord::Pcm(1, 16000, 16), 100, 1 << 30, 0, 0)) {
        state.SkipWithError("no audio device");
        return;
    }
    player.SetEndOfStream(0);
    // 640 bytes are 320 samples of 16 bits, which is 20 ms at 16000 Hz mono.
    std::vector<uint8_t> block(640, 0x11);
    std::vector<double> ms;
    for (auto _ : state) {
        int before;
        {
            std::lock_guard<std::mutex> l(player.lock);
            // Read before PlayData, so a report that comes before the wait begins is not missed:
            // the predicate is then already true.
            before = player.returned;
        }
        Clock::time_point t0 = Clock::now();
        player.PlayData(block.data(), int(block.size()));
        std::unique_lock<std::mutex> l(player.lock);
        player.cv.wait_for(l, std::chrono::seconds(2), [&] { return player.returned > before; });
        ms.push_back(std::chrono::duration<double, std::milli>(player.back - t0).count());
    }
    // Percentiles need sorted values. With 200 iterations the median is element 100 and p99
    // element 198.
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    player.Close();
}
BENCHMARK(BM_PcmToCallback)->Iterations(200)->UseRealTime();

// The counter is an inverted rate, elapsed time divided by audio time: 100 frames hold 2 s of
// audio, so 0.1 s of work gives 0.05, and values below 1 are faster than real time.
void BM_EchoCancellerFrame(benchmark::State& state)
{
    CEchoCanceller aec(true);
    // The fixed seed gives the same signal in every run.
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<int16_t> far(CEchoCanceller::kFrame * 50), mic(far.size()), out(CEchoCanceller::kFrame);
    for (size_t i = 0; i < far.size(); ++i) {
        far[i] = int16_t(noise(rng));
        // The microphone hears the far signal 640 samples late at half level, silence before that:
        // mic[1000] is far[360] / 2. This gives the canceller a real echo to work on.
        mic[i] = int16_t(i >= 640 ? far[i - 640] / 2 : 0);
    }
    size_t at = 0;
    for (auto _ : state) {
        aec.Process(&mic[at], &far[at], out.data());
        benchmark::DoNotOptimize(out.data());
        // The signal is 50 whole frames long, so the position goes back to 0 after the last one
        // and no frame reaches past the end.
        at = (at + CEchoCanceller::kFrame) % far.size();
    }
    // Seconds of processing per second of audio.
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()) * 0.020, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EchoCancellerFrame);

// The path serves opusdec and the packets serve the library decoder, so both work on the same
// encoded audio. An empty packet list means preparation failed, and both benchmarks then skip.
struct OpusFile {
    std::string path;
    std::vector<std::vector<uint8_t>> packets;
    double seconds = 0;
};

// The static is filled on the first call, which comes before the timed loop of whichever benchmark
// asks first; later calls reuse it.
const OpusFile& TestOpus()
{
    static OpusFile f = [] {
        OpusFile o;
        std::string wav = Scratch() + "/in.wav";
        o.path = Scratch() + "/in.opus";
        if (!Run("sox -n -r 16000 -c 1 -b 16 " + wav + " synth 30 sine 200-3000 vol 0.5") ||
            !Run("opusenc " + wav + " " + o.path))
            return o;
        std::vector<uint8_t> file = ReadFile(o.path);
        std::vector<uint8_t> cur;
        size_t at = 0;
        // Walks the Ogg pages: a 27-byte header whose last byte is the segment count, then one
        // length byte per segment, then the data. With 3 segments the data starts 30 bytes into
        // the page.
        while (at + 27 <= file.size() && std::memcmp(&file[at], "OggS", 4) == 0) {
            int segs = file[at + 26];
            size_t data = at + 27 + size_t(segs);
            for (int i = 0; i < segs && data <= file.size(); ++i) {
                int lace = file[at + 27 + size_t(i)];
                if (data + size_t(lace) > file.size())
                    break;
                cur.insert(cur.end(), file.begin() + long(data), file.begin() + long(data + size_t(lace)));
                data += size_t(lace);
                // A length of 255 means the packet goes on; a smaller one ends it. A 600-byte
                // packet is stored as 255, 255, 90, and one of 510 bytes as 255, 255, 0. Since cur
                // lives outside the page loop, a packet that crosses pages is joined.
                if (lace < 255) {
                    o.packets.push_back(cur);
                    cur.clear();
                }
            }
            at = data;
        }
        // The first two packets of an Ogg Opus stream are its identification and comment headers,
        // not audio for the decoder.
        if (o.packets.size() > 2)
            o.packets.erase(o.packets.begin(), o.packets.begin() + 2);
        o.seconds = 30;
        return o;
    }();
    return f;
}

void BM_OpusDecodeFile(benchmark::State& state)
{
    const OpusFile& f = TestOpus();
    if (f.packets.empty()) {
        state.SkipWithError("no opusenc file");
        return;
    }
    std::vector<int16_t> out(5760);
    for (auto _ : state) {
        // Opus decoding carries state from packet to packet, so a new decoder makes each iteration
        // start alike; its construction is included in the time.
        COpusDecoder d;
        for (const auto& p : f.packets)
            benchmark::DoNotOptimize(d.Decode(p.data(), int(p.size()), out.data(), int(out.size())));
    }
}
BENCHMARK(BM_OpusDecodeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration starts a shell and a process that reads and writes files, so the figure holds
// more than the decoding itself.
void BM_OpusdecFile(benchmark::State& state)
{
    const OpusFile& f = TestOpus();
    if (f.packets.empty()) {
        state.SkipWithError("no opusenc file");
        return;
    }
    std::string out = Scratch() + "/dec.raw";
    for (auto _ : state) {
        if (!Run("opusdec --quiet --rate 16000 --no-dither " + f.path + " " + out)) {
            state.SkipWithError("opusdec failed");
            return;
        }
    }
}
// Real time is needed here, as the work happens in a child process and would hardly show in this
// process's CPU time.
BENCHMARK(BM_OpusdecFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
