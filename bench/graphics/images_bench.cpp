// NPF and PNG decoding of a 1024 x 576 image, in megapixels per second (the "MP/s" counter),
// and libpng's own simplified API decoding the same PNG. Target: our PNG path within 1.1x
// of bare libpng as a median and within 1.2x in every repetition of the paired case. Run:
//   bench_images --benchmark_enable_random_interleaving=true --benchmark_repetitions=20
#include <benchmark/benchmark.h>

#include <png.h>
#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include "graphics/AlphaDIB.h"
#include "graphics/NPF.h"
#include "graphics/PNGDecode.h"
#include "bench_util.h"

namespace {

const int kW = 1024, kH = 576;

// A panel-like picture: a vertical gradient, flat buttons with soft edges and some detail.
std::vector<uint32_t> MakeScreen(bool alpha)
{
    std::vector<uint32_t> px(size_t(kW) * kH);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            uint32_t g = uint32_t(40 + y * 120 / kH);
            uint32_t c = g | (g + 10) << 8 | (g + 30) << 16;
            bool button = (x / 128) % 2 == 0 && (y / 96) % 2 == 1 && x % 128 > 8 && y % 96 > 8;
            if (button)
                c = 0x3070D0 + uint32_t((x % 128) / 16);
            if ((x * 7 + y * 3) % 97 == 0) {
                seed = seed * 1103515245 + 12345;
                c ^= ((seed >> 8) & 7) * 0x010101u;
            }
            uint32_t a = alpha ? uint32_t(button ? 255 : 160 + (x % 64)) : 255;
            px[size_t(y) * kW + x] = c | a << 24;
        }
    }
    return px;
}

std::vector<uint8_t> EncodePNG(const std::vector<uint32_t>& px, bool alpha)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kW;
    image.height = kH;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes;
    bytes.reserve(px.size() * 4);
    for (uint32_t p : px)
        for (int k = 0; k < (alpha ? 4 : 3); k++)
            bytes.push_back(uint8_t(p >> (8 * k)));
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, bytes.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, bytes.data(), 0, nullptr);
    out.resize(size);
    return out;
}

long MinorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void Rate(benchmark::State& state)
{
    state.counters["MP/s"] =
        benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_NPFDecode(benchmark::State& state)
{
    std::vector<uint32_t> px = MakeScreen(false);
    NPFBuffer npf;
    EncodeNPF(px.data(), kW, kH, kW, 0, &npf);
    CAlphaDIB dib(kW, kH);
    for (auto _ : state) {
        int ok = DecodeNPF(dib.GetBits(), dib.GetRowPitch(), dib.GetHeight(), NPFData{npf.data, npf.length});
        benchmark::DoNotOptimize(ok);
    }
    state.counters["bytes"] = double(npf.length);
    Rate(state);
    delete[] npf.data;
}
BENCHMARK(BM_NPFDecode)->Unit(benchmark::kMillisecond);

void BM_PNGDecode(benchmark::State& state)
{
    const bool alpha = state.range(0) != 0;
    std::vector<uint8_t> png = EncodePNG(MakeScreen(alpha), alpha);
    const long faults = MinorFaults();
    for (auto _ : state) {
        CAlphaDIB* dib = DecodePNGToAlphaDIB(png.data(), int(png.size()));
        benchmark::DoNotOptimize(dib);
        delete dib;
    }
    state.counters["faults"] = benchmark::Counter(double(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
    Rate(state);
}
BENCHMARK(BM_PNGDecode)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond)->Apply(WithWorst);

// Bare libpng: the simplified API to RGBA in a buffer of the same size.
void BM_LibpngSimplified(benchmark::State& state)
{
    const bool alpha = state.range(0) != 0;
    std::vector<uint8_t> png = EncodePNG(MakeScreen(alpha), alpha);
    const long faults = MinorFaults();
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, png.data(), png.size());
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["faults"] = benchmark::Counter(double(MinorFaults() - faults), benchmark::Counter::kAvgIterations);
    Rate(state);
}
BENCHMARK(BM_LibpngSimplified)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond)->Apply(WithWorst);

// Both decodes in every iteration, one after the other, each timed in thread CPU time: the
// "ratio" counter of a repetition is ours over libpng's under the same load, so the worst
// repetition says how far our path itself strays. Goal: every repetition at or below 1.2.
void BM_PNGDecodePaired(benchmark::State& state)
{
    const bool alpha = state.range(0) != 0;
    std::vector<uint8_t> png = EncodePNG(MakeScreen(alpha), alpha);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        CAlphaDIB* dib = DecodePNGToAlphaDIB(png.data(), int(png.size()));
        benchmark::DoNotOptimize(dib);
        delete dib;
        const double t1 = ThreadSeconds();
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, png.data(), png.size());
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
        const double t2 = ThreadSeconds();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["ours_ms"] = benchmark::Counter(ours * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["libpng_ms"] = benchmark::Counter(theirs * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_PNGDecodePaired)->Arg(0)->Arg(1)->ArgName("alpha")->Unit(benchmark::kMillisecond)->Apply(WithWorst);

}  // namespace
