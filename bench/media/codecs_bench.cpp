// Codec speed beside the reference tools, both sides in one run:
// - H.264 RTP depacketizing and decoding of 1080p and 720p (downscale 1 and 4) beside
//   `ffmpeg -threads 1 -i same.h264 -f null -` (counter fps on both; goal: ours >= 0.9 x ffmpeg's)
//   and beside bare libavcodec fed the same access units one at a time;
// - RFC 2435 rebuild plus decode of 720p JPEG frames beside a bare tjDecompress2 loop into
//   three- and four-byte pixels (goal: ours >= 0.9 x the four-byte loop's fps; run with
//   --benchmark_enable_random_interleaving=true --benchmark_repetitions=10);
// - VP8 encoding of 352x288 and 640x480 NV12 beside ffmpeg's libvpx with the same settings;
// - Opus encoding of one 20 ms frame (counter: fraction of real time).
// The inputs are made with ffmpeg and cjpeg in a temporary folder when the program starts.
#include <benchmark/benchmark.h>

#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "graphics/gl/GLDIB.h"
#include "media/Encoders.h"
#include "media/H264Decoder.h"
#include "media/H264Depacketizer.h"
#include "media/JPEGDecode.h"
#include "media/RtpJpeg.h"
#include "media/media_tools.h"
#include "bench_util.h"

namespace {

using mediatest::Bytes;
namespace fs = std::filesystem;

// Sets the program's codecs against ffmpeg, bare libavcodec, TurboJPEG and libvpx on shared
// inputs. One fixture object, built by the first benchmark that asks for it, holds the packets and
// pictures in memory and their files on disk; benchmarks that need it skip themselves when an
// input could not be made. In-process runs mostly count frames and let the library turn them into
// a rate, while runs of the ffmpeg command time the child process themselves and report that as
// manual time.
struct H264Clip {
    std::string file;
    std::vector<Bytes> packets;
    int frames = 0;
};

struct Fixtures {
    std::string dir;
    bool ok = false;
    H264Clip h1080, h720;
    Bytes jpeg720;
    std::vector<Bytes> jpegPackets;
    std::vector<Bytes> nv12Small, nv12Large;

    Fixtures()
    {
        std::string tmpl = (fs::temp_directory_path() / "ovix-bench-XXXXXX").string();
        if (!mkdtemp(&tmpl[0]) || !mediatest::HaveTool("ffmpeg") || !mediatest::HaveTool("cjpeg"))
            return;
        // Set before the first input is made, so the destructor also clears up after a set that
        // failed halfway.
        dir = tmpl;
        // The chain stops at the first failure and leaves ok false. Four slices per picture make
        // the 720p access units hold several slice units for the depacketizer side to gather.
        ok = MakeClip(h1080, 1920, 1080, "") && MakeClip(h720, 1280, 720, "-x264-params slices=4") && MakeJpeg() &&
             MakeNV12(nv12Small, 352, 288) && MakeNV12(nv12Large, 640, 480);
    }
    ~Fixtures()
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
    std::string File(const std::string& n) const { return dir + "/" + n; }

    bool MakeClip(H264Clip& c, int w, int h, const std::string& extra)
    {
        // Must match -frames:v below: the ffmpeg benchmark computes its fps from this number, not
        // from a count of decoded pictures.
        c.frames = 100;
        c.file = File(std::to_string(h) + ".h264");
        if (!mediatest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                            std::to_string(h) + ":rate=25 -frames:v 100 -c:v libx264 -preset veryfast -b:v 2000k "
                            "-pix_fmt yuv420p " + extra + " -f h264 " + c.file))
            return false;
        // At the stream's own rate: a burst would overrun the loopback socket.
        c.packets = mediatest::CaptureFfmpegRtp("-re -f h264 -i " + c.file + " -c:v copy -f rtp", "?pkt_size=1400");
        return !c.packets.empty();
    }
    bool MakeJpeg()
    {
        if (!mediatest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=1280x720 -frames:v 1 " +
                            File("720.ppm")) ||
            !mediatest::Run("cjpeg -quality 50 -outfile " + File("720.jpg") + " " + File("720.ppm")))
            return false;
        jpeg720 = mediatest::ReadFile(File("720.jpg"));
        // The 50 repeats cjpeg's quality. In RFC 2435 a Q of 1 to 99 stands for quantization
        // tables computed from it, so a different number here would rebuild the picture with the
        // wrong tables.
        jpegPackets = mediatest::Packetize(mediatest::ScanData(jpeg720), 1, 50, 1280, 720, 0, 1400);
        return !jpegPackets.empty();
    }
    // Cuts one raw file into pictures. The file stays on disk, named by its width (352.nv12),
    // because the libvpx benchmark reads it again under that name.
    bool MakeNV12(std::vector<Bytes>& out, int w, int h)
    {
        const std::string f = File(std::to_string(w) + ".nv12");
        if (!mediatest::Run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                            std::to_string(h) + ":rate=30 -frames:v 150 -pix_fmt nv12 -f rawvideo " + f))
            return false;
        const Bytes all = mediatest::ReadFile(f);
        // NV12 has a full luma plane and half as many chroma bytes: 352 x 288 x 3 / 2 = 152064.
        // The loop below ignores an incomplete picture at the end.
        const size_t size = size_t(w) * h * 3 / 2;
        for (size_t at = 0; at + size <= all.size(); at += size)
            out.emplace_back(all.begin() + long(at), all.begin() + long(at + size));
        // Exactly 150, since the libvpx benchmark's fps assumes that many pictures per run.
        return out.size() == 150;
    }
};

Fixtures& F()
{
    // Built on the first call, which falls outside the timed loops because the callers check ok
    // beforehand. It is destroyed at program exit, which removes the folder.
    static Fixtures f;
    return f;
}

// Wall time of one shell command, seconds; negative when it failed.
double TimeCommand(const std::string& cmd)
{
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = mediatest::Run(cmd);
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return ok ? d.count() : -1;
}

// The clip comes as a pointer to member, so registering the benchmark at start-up does not call
// F() and run ffmpeg; the clip is looked up when the benchmark runs.
void BM_H264Rtp(benchmark::State& state, H264Clip Fixtures::*clip)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg, cjpeg)");
    const H264Clip& c = F().*clip;
    int frames = 0;
    for (auto _ : state) {
        // New objects in each iteration, so the clip starts again without partial units or
        // reference pictures left from the previous pass. Making them is part of the timed work.
        CH264Depacketizer d(-1);
        CH264AccessUnits units;
        CH264Decoder dec(nullptr, 0, int(state.range(0)));
        for (const Bytes& p : c.packets) {
            d.AddPacket(p.data(), p.size());
            // Both stages are drained before the next packet goes in, as one packet need not yield
            // exactly one unit, nor one unit exactly one access unit.
            while (auto u = d.GetNext()) {
                units.Add(u->data, size_t(u->length), d.GetUnitTimestamp(), d.UnitEndsAccessUnit());
                const uint8_t* au = nullptr;
                size_t n = 0;
                while (units.Next(&au, &n)) {
                    YUVFrame f{};
                    // The comparison adds 1 for a decoded picture and 0 for other results, so the
                    // rate counts pictures, not access units.
                    frames += dec.DecodeYUV(au, int(n), &f, 0, nullptr) == kDecodeFrame;
                }
            }
        }
    }
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// Times whole ffmpeg runs, so process start, probing and file reading are part of the figure.
void BM_FfmpegCli(benchmark::State& state, H264Clip Fixtures::*clip)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg, cjpeg)");
    const H264Clip& c = F().*clip;
    double seconds = 0;
    for (auto _ : state) {
        const double s = TimeCommand("ffmpeg -nostdin -threads 1 -i " + c.file + " -f null -");
        if (s < 0)
            return state.SkipWithError("ffmpeg failed");
        seconds += s;
        state.SetIterationTime(s);
    }
    // Three runs of 0.5 s each give 100 x 3 / 1.5 = 200 fps.
    state.counters["fps"] = double(c.frames) * double(state.iterations()) / seconds;
}

// The same libavcodec fed the same access units bare (one thread): what our depacketizer and
// decoder add beside it.
void BM_LibavcodecPerAccessUnit(benchmark::State& state, H264Clip Fixtures::*clip)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg, cjpeg)");
    // Split before the loop, so that cutting the stream into access units is not timed.
    const auto units = mediatest::AccessUnitsOf(mediatest::ReadFile((F().*clip).file));
    int frames = 0;
    std::vector<uint8_t> buf;
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        ctx->flags2 |= AV_CODEC_FLAG2_FAST;
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        for (const Bytes& u : units) {
            buf.assign(u.begin(), u.end());
            // libavcodec may read beyond the end of the packet, so the data must be followed by
            // zeroed padding, which pkt->size leaves out.
            buf.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            pkt->data = buf.data();
            pkt->size = int(u.size());
            avcodec_send_packet(ctx, pkt);
            // Receiving until the result is non-zero empties the decoder, so the next send is not
            // refused because of pending output.
            while (avcodec_receive_frame(ctx, frame) == 0)
                ++frames;
        }
        // The context is made and freed inside the timed loop, as the decoder in BM_H264Rtp is.
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_H264Rtp, 1080p, &Fixtures::h1080)->Arg(1)->Arg(4)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// UseManualTime goes with SetIterationTime in the body; without it the reported time would be this
// process's own, by default CPU time, which leaves out the child's work.
BENCHMARK_CAPTURE(BM_FfmpegCli, 1080p, &Fixtures::h1080)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibavcodecPerAccessUnit, 1080p, &Fixtures::h1080)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_H264Rtp, 720p, &Fixtures::h720)->Arg(1)->Arg(4)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FfmpegCli, 720p, &Fixtures::h720)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibavcodecPerAccessUnit, 720p, &Fixtures::h720)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_JpegRtpRebuildAndDecode(benchmark::State& state)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg, cjpeg)");
    // A copy, because sequence numbers are written into the packets and the shared fixture must
    // stay as it was made.
    auto packets = F().jpegPackets;
    CJPEGFrameBuilder builder;
    CMacJPEGDecoder dec;
    uint16_t seq = 0;
    int frames = 0;
    for (auto _ : state) {
        // One frame's packets, then the next frame's first one hands it out.
        for (size_t i = 0; i <= packets.size(); ++i) {
            // With 60 packets i runs from 0 to 60, and 60 % 60 = 0 sends the first packet once
            // more as the start of the next frame.
            Bytes& p = packets[i % packets.size()];
            // RTP keeps the sequence number in bytes 2 and 3, high byte first; the uint16_t wraps
            // from 65535 to 0 as the protocol does.
            p[2] = uint8_t(seq >> 8);
            p[3] = uint8_t(seq);
            const uint8_t* frame = nullptr;
            size_t length = 0;
            if (builder.AddPacket(p.data(), p.size(), &frame, &length)) {
                // Owns the decoded picture and frees it at the end of this block, so the release
                // is timed too.
                std::unique_ptr<CRGBBuf> rgb(dec.DecodeRGB(frame, int(length), 0, 0));
                frames += rgb != nullptr;
            }
            // The extra packet does not advance seq, so the next iteration opens with the same
            // packet under the same number and the sequence has no gap.
            if (i < packets.size())
                ++seq;
        }
    }
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JpegRtpRebuildAndDecode)->MinTime(0.5)->Unit(benchmark::kMillisecond)->Apply(WithWorst);

// Rebuild plus decode and the bare four-byte decode alternately in every iteration, each in
// thread CPU time: "ratio" is the bare decode's time over ours (the fps ratio) under the same
// load. Goal: every repetition at or above 0.9.
void BM_JpegPaired(benchmark::State& state)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg, cjpeg)");
    auto packets = F().jpegPackets;
    const Bytes& jpeg = F().jpeg720;
    CJPEGFrameBuilder builder;
    CMacJPEGDecoder dec;
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out(size_t(1280) * 720 * 4);
    uint16_t seq = 0;
    double ours = 0, bare = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        for (size_t i = 0; i <= packets.size(); ++i) {
            Bytes& p = packets[i % packets.size()];
            p[2] = uint8_t(seq >> 8);
            p[3] = uint8_t(seq);
            const uint8_t* frame = nullptr;
            size_t length = 0;
            // The unnamed pointer frees the picture at once, so allocation and release count
            // towards our side, while the bare decode writes into one buffer allocated beforehand.
            if (builder.AddPacket(p.data(), p.size(), &frame, &length))
                std::unique_ptr<CRGBBuf>(dec.DecodeRGB(frame, int(length), 0, 0));
            if (i < packets.size())
                ++seq;
        }
        // This reading ends one measurement and starts the other, so nothing falls between the
        // two.
        const double t1 = ThreadSeconds();
        tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), 1280, 1280 * 4, 720, TJPF_RGBX, 0);
        const double t2 = ThreadSeconds();
        ours += t1 - t0;
        bare += t2 - t1;
    }
    tjDestroy(tj);
    state.counters["ours_ms"] = benchmark::Counter(ours * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["bare_ms"] = benchmark::Counter(bare * 1e3, benchmark::Counter::kAvgIterations);
    // Ours at 5 ms and bare at 4.6 ms give 0.92. The test avoids a division by zero when no time
    // was measured.
    state.counters["ratio"] = ours > 0 ? bare / ours : 0;
}
BENCHMARK(BM_JpegPaired)->MinTime(0.5)->Unit(benchmark::kMillisecond)->Apply(WithWorst);

// Arg: bytes per pixel of the output, 3 (TJPF_RGB) or 4 (TJPF_RGBX, what ours decodes to).
void BM_TjDecompress2(benchmark::State& state)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg, cjpeg)");
    const Bytes& jpeg = F().jpeg720;
    // Sets buffer size, row length and pixel format together: 3 gives rows of 3840 bytes, 4 gives
    // rows of 5120.
    const int bpp = int(state.range(0));
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out(size_t(1280) * 720 * size_t(bpp));
    int frames = 0;
    for (auto _ : state)
        frames += tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), 1280, 1280 * bpp, 720,
                                bpp == 4 ? TJPF_RGBX : TJPF_RGB, 0) == 0;
    tjDestroy(tj);
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TjDecompress2)->ArgName("bpp")->Arg(3)->Arg(4)->MinTime(0.5)->Unit(benchmark::kMillisecond)->Apply(WithWorst);

void BM_VP8Encode(benchmark::State& state)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg, cjpeg)");
    const int w = int(state.range(0)), h = int(state.range(1));
    // A width other than 352 gets the 640 x 480 pictures, so a new size in Args needs a fixture of
    // its own, or the plane offsets below would not fit the data.
    const auto& pics = w == 352 ? F().nv12Small : F().nv12Large;
    int frames = 0;
    for (auto _ : state) {
        // A new encoder per pass, so that each pass starts without earlier reference pictures.
        CVideoEncoderVPX enc(512);
        for (const Bytes& p : pics) {
            CameraFrame f;
            f.width = w;
            f.height = h;
            f.planeCount = 2;
            // The planes point into the fixture's bytes, which stay alive and unchanged throughout
            // the run.
            f.planes[0] = p.data();
            // The interleaved chroma follows the luma, at 352 x 288 = 101376 for the small size.
            // Its rows are w bytes long as well: half as many samples across, two bytes each.
            f.planes[1] = p.data() + size_t(w) * h;
            f.bytesPerRow[0] = w;
            f.bytesPerRow[1] = w;
            frames += enc.Encode(&f);
        }
    }
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VP8Encode)->Args({352, 288})->Args({640, 480})->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// ffmpeg's libvpx with our settings: CBR, 512 kbps below 640 wide and 2000 from there, key
// frames at most 300 (1000) apart, no lag, error resilient, real-time deadline, libvpx's speed.
void BM_FfmpegLibvpx(benchmark::State& state)
{
    if (!F().ok)
        return state.SkipWithError("fixtures could not be made (ffmpeg, cjpeg)");
    const int w = int(state.range(0)), h = int(state.range(1));
    const bool wide = w >= 640;
    const std::string kbps = wide ? "2000k" : "512k";
    // Equal -b:v, -minrate and -maxrate are what makes ffmpeg's libvpx wrapper choose constant
    // bitrate.
    const std::string cmd = "ffmpeg -nostdin -f rawvideo -pix_fmt nv12 -s " + std::to_string(w) + "x" +
                            std::to_string(h) + " -r 30 -i " + F().File(std::to_string(w) + ".nv12") +
                            " -threads 1 -c:v libvpx -deadline realtime -cpu-used 0 -b:v " + kbps + " -minrate " + kbps +
                            " -maxrate " + kbps + " -undershoot-pct 95 -g " + (wide ? "1000" : "300") +
                            " -lag-in-frames 0 -error-resilient 1 -f null -";
    double seconds = 0;
    for (auto _ : state) {
        const double s = TimeCommand(cmd);
        if (s < 0)
            return state.SkipWithError("ffmpeg failed");
        seconds += s;
        state.SetIterationTime(s);
    }
    state.counters["fps"] = 150.0 * double(state.iterations()) / seconds;
}
BENCHMARK(BM_FfmpegLibvpx)->Args({352, 288})->Args({640, 480})->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// One call encodes 320 samples, 20 ms at 16 kHz. A single encoder serves all iterations, so its
// set-up is not timed and its state carries over from call to call.
void BM_Opus20ms(benchmark::State& state)
{
    COpusEncoder enc;
    int16_t pcm[320];
    // A 440 Hz tone plus a repeatable offset of 0 to 199, so the peak stays below 8200, well
    // inside int16_t.
    for (int i = 0; i < 320; ++i)
        pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * i / 16000.0) + (i * 7919 % 200));
    uint8_t out[6400];
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(enc.Encode(pcm, 320, out, sizeof out));
    // 1000 calls in 0.2 s give 0.2 / (0.020 x 1000) = 0.01, one percent of real time.
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    // Seconds of encoding per second of sound.
    state.counters["realtime_fraction"] = d.count() / (0.020 * double(state.iterations()));
}
BENCHMARK(BM_Opus20ms)->MinTime(0.3)->Unit(benchmark::kMicrosecond);

}  // namespace
