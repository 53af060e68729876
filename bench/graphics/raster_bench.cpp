// Raster fills, gradients and blits in megapixels per second, beside memset/memcpy of the
// same bytes and pixman's equivalent operation. Goal: within 1.2x of pixman on fills and
// blits, plain and clipped, at every size. Run interleaved with repetitions:
//   bench_raster --benchmark_enable_random_interleaving=true --benchmark_repetitions=10
//                --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "graphics/ColorMap.h"
#include "graphics/KTDibDC.h"
#include "bench_util.h"

namespace {

// Measures fills, vertical gradients and blits through CKTDibDC, with pixman doing the matching
// operation and, for fills and blits, memset or memcpy moving the same bytes as a floor. Each case
// takes its width and height from the shared size table, prepares bitmaps and pixman objects
// before the timed loop, and converts the pixels written into one common rate afterwards. That
// shared counter is what makes the cases of a group comparable, so a new case should count pixels
// in the same way.
const int kSizes[][2] = {{64, 64}, {256, 256}, {1024, 576}};

// Registers one run per table entry; the pair arrives in a case as range(0), the width, and
// range(1), the height.
void Sizes(benchmark::internal::Benchmark* b)
{
    for (const auto& s : kSizes)
        b->Args({s[0], s[1]});
}

// Call it after the timed loop, when state.iterations() holds the full count. The total is in
// millions of pixels and kIsRate divides it by the measured time: 1000 iterations at 1024x576 give
// 589.824, which over half a second reads as about 1180 MP/s.
void Rate(benchmark::State& state, int64_t pixelsPerIteration)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(pixelsPerIteration) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Wraps the bitmap's own memory without copying, so the bitmap must outlive the image and the
// caller must unref the image. pixman takes this stride in bytes, hence the pitch in pixels times
// 4.
pixman_image_t* View(CKTDibDC& d)
{
    return pixman_image_create_bits(PIXMAN_a8b8g8r8, d.GetWidth(), d.GetHeight(), d.GetBits(),
                                    d.GetRowPitch() * 4);
}

// The clipped blit copies the source onto a bitmap whose clip is the middle half.
CKTRect MiddleHalf(int w, int h)
{
    // For 1024x576 this is x 256, y 144, 512 wide and 288 high: half of each side, so a quarter of
    // the pixels.
    return CDXYRect(w / 4, h / 4, w / 2, h / 2);
}

// Fill rectangle.

void BM_FillRect(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    CKTDibDC d(w, h, 0, 0, 0, 0);
    uint32_t colour = 0x00123456;
    for (auto _ : state) {
        // The colour changes on every pass, so no two successive fills write the same value.
        d.FillRect(colour++, 0, 0, w, h);
        // Makes the compiler treat memory as read here, so the writes of each pass cannot be
        // optimised away.
        benchmark::ClobberMemory();
    }
    Rate(state, int64_t(w) * h);
}

void BM_FillMemset(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint32_t> buf(size_t(w) * h);
    int v = 0;
    for (auto _ : state) {
        std::memset(buf.data(), v++ & 0xFF, buf.size() * 4);
        benchmark::ClobberMemory();
    }
    Rate(state, int64_t(w) * h);
}

void BM_FillPixman(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    CKTDibDC d(w, h, 0, 0, 0, 0);
    uint32_t colour = 0x00123456;
    for (auto _ : state) {
        // pixman_fill counts its stride in 32-bit words, so the pitch goes in unscaled, unlike in
        // View.
        pixman_fill(d.GetBits(), d.GetRowPitch(), 32, 0, 0, w, h, colour++);
        benchmark::ClobberMemory();
    }
    Rate(state, int64_t(w) * h);
}

// Vertical gradient.

void BM_GradientFill(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    CKTDibDC d(w, h, 0, 0, 0, 0);
    CGradient2D g;
    // The gradient is set up once, outside the loop, so only drawing is timed; BM_VerticalGradient
    // instead hands its two end colours to every call.
    g.SetTwoColors(0x203040, 0xE0C0A0, h);
    for (auto _ : state) {
        d.FillGradient(g, 0, 0, 0, 0, w, h, 100);
        benchmark::ClobberMemory();
    }
    Rate(state, int64_t(w) * h);
}

void BM_VerticalGradient(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    CKTDibDC d(w, h, 0, 0, 0, 0);
    for (auto _ : state) {
        d.FillVerticalGradient(CDXYRect(0, 0, w, h), 0x203040, 0xE0C0A0, 0, nullptr, 255);
        benchmark::ClobberMemory();
    }
    Rate(state, int64_t(w) * h);
}

void BM_GradientPixman(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    CKTDibDC d(w, h, 0, 0, 0, 0);
    pixman_image_t* dst = View(d);
    // The line runs straight down from y 0 to y h, so the colour varies only by row. Coordinates
    // are 16.16 fixed point.
    pixman_point_fixed_t p1 = {0, 0}, p2 = {0, pixman_int_to_fixed(h)};
    // Stop colours have 16 bits a channel, so each 8-bit value is repeated: 0x20 becomes 0x2020.
    // The positions are fixed point too, 0 and 1.0.
    pixman_gradient_stop_t stops[2] = {{0, {0x2020, 0x3030, 0x4040, 0xFFFF}},
                                       {pixman_int_to_fixed(1), {0xE0E0, 0xC0C0, 0xA0A0, 0xFFFF}}};
    pixman_image_t* grad = pixman_image_create_linear_gradient(&p1, &p2, stops, 2);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, grad, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(grad);
    pixman_image_unref(dst);
    Rate(state, int64_t(w) * h);
}

// Opaque blit.

void BM_Blit(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    CKTDibDC src(w, h, 0, 0, 0, 0), d(w, h, 0, 0, 0, 0);
    src.Clear(0x11223344);
    for (auto _ : state) {
        d.Blit(0, 0, &src, 0, 0, w, h, 0);
        benchmark::ClobberMemory();
    }
    Rate(state, int64_t(w) * h);
}

void BM_BlitMemcpy(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint32_t> a(size_t(w) * h, 0x11223344), b(size_t(w) * h);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::ClobberMemory();
    }
    Rate(state, int64_t(w) * h);
}

void BM_BlitPixman(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    CKTDibDC src(w, h, 0, 0, 0, 0), d(w, h, 0, 0, 0, 0);
    src.Clear(0x11223344);
    pixman_image_t* s = View(src);
    pixman_image_t* dst = View(d);
    for (auto _ : state) {
        // PIXMAN_OP_SRC with no mask replaces the destination, alpha included, so the source's
        // alpha of 0x11 causes no blending.
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(dst);
    Rate(state, int64_t(w) * h);
}

// Clipped blit: the whole source offered, the middle half written; rates count the
// pixels written.

void BM_BlitClipped(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    CKTDibDC src(w, h, 0, 0, 0, 0), d(w, h, 0, 0, 0, 0);
    src.Clear(0x11223344);
    const CKTRect clip = MiddleHalf(w, h);
    // Pushed once before the loop, so the timed calls pay for clipping against it but not for
    // setting it up.
    d.PushClip(&clip);
    for (auto _ : state) {
        d.Blit(0, 0, &src, 0, 0, w, h, 0);
        benchmark::ClobberMemory();
    }
    // Counting w * h here would overstate the rate four times, since only the clip's pixels are
    // written.
    Rate(state, int64_t(clip.dx) * clip.dy);
}

void BM_BlitClippedMemcpy(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint32_t> a(size_t(w) * h, 0x11223344), b(size_t(w) * h);
    const CKTRect c = MiddleHalf(w, h);
    for (auto _ : state) {
        // The clipped rows are not contiguous, so each needs its own copy. At 64x64 rows 16 to 47
        // are copied, 128 bytes each, the first from index 16 * 64 + 16 = 1040.
        for (int y = c.y; y < c.y + c.dy; ++y)
            std::memcpy(&b[size_t(y) * w + c.x], &a[size_t(y) * w + c.x], size_t(c.dx) * 4);
        benchmark::ClobberMemory();
    }
    Rate(state, int64_t(c.dx) * c.dy);
}

void BM_BlitClippedPixman(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    CKTDibDC src(w, h, 0, 0, 0, 0), d(w, h, 0, 0, 0, 0);
    src.Clear(0x11223344);
    pixman_image_t* s = View(src);
    pixman_image_t* dst = View(d);
    const CKTRect c = MiddleHalf(w, h);
    pixman_region32_t region;
    pixman_region32_init_rect(&region, c.x, c.y, static_cast<unsigned>(c.dx), static_cast<unsigned>(c.dy));
    // pixman keeps its own copy of the region; the local one still has to be released with
    // pixman_region32_fini.
    pixman_image_set_clip_region32(dst, &region);
    for (auto _ : state) {
        // Offers the full w x h, as BM_BlitClipped does, leaving pixman to cut it down to the
        // clip.
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::ClobberMemory();
    }
    pixman_region32_fini(&region);
    pixman_image_unref(s);
    pixman_image_unref(dst);
    Rate(state, int64_t(c.dx) * c.dy);
}

}  // namespace

// Every case here reads both range(0) and range(1), so each registration needs Sizes to supply
// them.
BENCHMARK(BM_FillRect)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_FillMemset)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_FillPixman)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_GradientFill)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_VerticalGradient)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_GradientPixman)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_Blit)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_BlitMemcpy)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_BlitPixman)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_BlitClipped)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_BlitClippedMemcpy)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_BlitClippedPixman)->Apply(Sizes)->Apply(WithWorst);
