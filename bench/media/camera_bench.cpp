// Camera frames to 352 x 288 NV12 records beside ffmpeg scaling the same frames
// (640 x 480 YUYV, bicubic, one thread).
#include "app/CameraCapture.h"
#include "bench_util.h"

#include <QtGui/QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Times two ways of turning the same 100 generated frames into 352 x 288 NV12: the program's own
// scaler in process, and an ffmpeg child process. Both take their input from one raw file that is
// made on first use, before the timed loop. One iteration covers the whole batch, but the ffmpeg
// side also pays for starting a process and for reading and writing files.
constexpr int kW = 640, kH = 480, kFrames = 100;

std::string Scratch()
{
    static const std::string dir = MakeBenchScratch("ovix-camera-bench");
    return dir;
}

// timeout exits non-zero when it has to kill the command, so a hang of 120 seconds counts as a
// failure.
bool Run(const std::string& cmd) { return std::system(("timeout 120 " + cmd + " >/dev/null 2>&1").c_str()) == 0; }

const std::string& Frames()
{
    static std::string path = [] {
        std::string p = Scratch() + "/frames.yuyv";
        if (!Run("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=640x480:rate=25 -frames:v " +
                 std::to_string(kFrames) + " -pix_fmt yuyv422 -f rawvideo -y " + p))
            return std::string();
        return p;
    }();
    return path;
}

void BM_CameraFrameToRecord(benchmark::State& state)
{
    // QGuiApplication keeps a reference to argc and uses argv for its whole life, so both are
    // static like the application itself.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(argc, argv);
    if (Frames().empty()) {
        state.SkipWithError("no ffmpeg frames");
        return;
    }
    std::ifstream f(Frames(), std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(f)), {});
    std::vector<QVideoFrame> frames;
    // A YUYV frame takes 640 x 480 x 2 = 614400 bytes; a short file yields fewer frames, not a
    // read past its end.
    for (int i = 0; i < kFrames && size_t(i + 1) * kW * kH * 2 <= raw.size(); ++i) {
        QVideoFrame v(QVideoFrameFormat(QSize(kW, kH), QVideoFrameFormat::Format_YUYV));
        v.map(QVideoFrame::WriteOnly);
        // Copied row by row because a line of the mapped frame may be longer than its 1280 bytes
        // of pixels.
        for (int r = 0; r < kH; ++r)
            std::memcpy(v.bits(0) + r * v.bytesPerLine(0), &raw[(size_t(i) * kH + size_t(r)) * kW * 2], kW * 2);
        v.unmap();
        frames.push_back(v);
    }
    CFrameScaler scaler;
    NV12Image out;
    for (auto _ : state)
        for (const QVideoFrame& v : frames)
            benchmark::DoNotOptimize(scaler.Scale(v, out));
    state.counters["frames"] = double(frames.size());
}
BENCHMARK(BM_CameraFrameToRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegScale(benchmark::State& state)
{
    if (Frames().empty()) {
        state.SkipWithError("no ffmpeg frames");
        return;
    }
    std::string out = Scratch() + "/out.nv12";
    for (auto _ : state)
        Run("ffmpeg -nostdin -v error -threads 1 -f rawvideo -pix_fmt yuyv422 -s 640x480 -i " + Frames() +
            " -filter_threads 1 -vf scale=352:288,format=nv12 -f rawvideo -y " + out);
    state.counters["frames"] = double(kFrames);
}
BENCHMARK(BM_FfmpegScale)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
