// Frames on the headless software rasterizer: a frame that only clears, a typical UI frame
// (200 textured quads and 50 vertex-coloured quads at 1024x576), and the upload and draw of a
// 1920x1080 and a 3840x2160 I420 video frame. Compare the ratios; absolute times are the CPU rasterizer's.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include "foundation/KTRect.h"
#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl/RenderObject.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"

namespace {

const int kW = 1024, kH = 576;

CGLHarness* Harness() {
    static CGLHarness* h = [] {
        CGLHarness* g = CGLHarness::Get(kW, kH);
        if (g) CreateShaderPrograms();
        return g;
    }();
    return h;
}

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void EndFrame() {
    CGLDeleteQueue::Instance()->FlushDeletes();
    glFinish();
}

void BM_ClearOnly(benchmark::State& state) {
    CGLHarness* h = Harness();
    if (!h) return state.SkipWithError(CGLHarness::Error().c_str());
    for (auto _ : state) {
        h->Clear(0xff000000u);
        EndFrame();
    }
}
BENCHMARK(BM_ClearOnly)->Unit(benchmark::kMillisecond);

void BM_UIFrame(benchmark::State& state) {
    CGLHarness* h = Harness();
    if (!h) return state.SkipWithError(CGLHarness::Error().c_str());
    float mvp[16];
    h->PixelMatrix(mvp);
    GlobalAlpha = 255;
    // Eight 60x40 bitmaps shared by the textured quads, as widgets share images.
    std::vector<std::unique_ptr<CGLDIB>> tex;
    for (int i = 0; i < 8; ++i) {
        CKTDibDC b(60, 40);
        b.Clear(0x80000000u | uint32_t(i * 0x1f1f1f));
        tex.emplace_back(new CGLDIB(&b, 0));
    }
    std::vector<std::unique_ptr<CVBO>> quads;
    for (int i = 0; i < 200; ++i) {
        quads.emplace_back(new CVBO);
        quads.back()->SetRect((i % 20) * 50, (i / 20) * 55, 60, 40, tex[size_t(i % 8)].get(), 0);
    }
    std::vector<std::unique_ptr<CGradientVBO>> grads;
    for (int i = 0; i < 50; ++i) {
        grads.emplace_back(new CGradientVBO);
        grads.back()->Set(CKTRect((i % 10) * 100, (i / 10) * 110, 90, 100), 0x0000ff, 0x00ff00,
                          0xff0000, 0xffffff);
    }
    for (auto _ : state) {
        h->Clear(0xff000000u);
        for (auto& g : grads)
            g_pVertexColorShader->Draw(mvp, 255, g->GetBuffer(), GL_TRIANGLE_STRIP, 4);
        for (size_t i = 0; i < quads.size(); ++i)
            g_pTextureShader->DrawTexture(mvp, 200, quads[i]->GetBuffer(),
                                          int(tex[i % 8]->GetTexture()), GL_TRIANGLE_STRIP, 4,
                                          GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        EndFrame();
    }
}
BENCHMARK(BM_UIFrame)->Unit(benchmark::kMillisecond);

// A 1920x1080 (or w x h) I420 picture of ramps.
void FillI420(CYUVBuffer& buf, int w = 1920, int h = 1080) {
    buf.Resize(w, h);
    for (int i = 0; i < w * h; ++i) buf.frame.y[i] = uint8_t(i);
    for (int i = 0; i < (w / 2) * (h / 2); ++i) {
        buf.frame.u[i] = uint8_t(i >> 3);
        buf.frame.v[i] = uint8_t(255 - (i >> 3));
    }
}

// Each iteration copies an I420 picture of w x h into one object, uploads it and draws it.
void I420Frames(benchmark::State& state, CGLHarness* h, int w, int hgt) {
    float mvp[16];
    h->PixelMatrix(mvp);
    CYUVBuffer buf;
    FillI420(buf, w, hgt);
    CYUVDIB* obj = new CYUVDIB(0);
    CKTRect r(0, 0, kW, kH);
    const int params[2] = {255, 0};
    for (auto _ : state) {
        h->Clear(0xff000000u);
        obj->SetYUVFrame(&buf.frame);
        obj->UpdateGL();
        obj->Draw(&r, 0, 0, mvp, params);
        EndFrame();
    }
    obj->Release();
    EndFrame();
}

void BM_I420Frame1080p(benchmark::State& state) {
    CGLHarness* h = Harness();
    if (!h) return state.SkipWithError(CGLHarness::Error().c_str());
    I420Frames(state, h, 1920, 1080);
}
BENCHMARK(BM_I420Frame1080p)->Unit(benchmark::kMillisecond);

// The same for a 3840x2160 picture on the harness's own textures (cap 0), and on textures of
// 2048 a side (cap 2048), which the frame is scaled down to fit as it is copied in.
void BM_I420Frame4K(benchmark::State& state) {
    CGLHarness* h = Harness();
    if (!h) return state.SkipWithError(CGLHarness::Error().c_str());
    SetGLTextureSideCap(int(state.range(0)));
    I420Frames(state, h, 3840, 2160);
    SetGLTextureSideCap(0);
}
BENCHMARK(BM_I420Frame4K)->ArgName("cap")->Arg(0)->Arg(2048)->Unit(benchmark::kMillisecond);

// Four cameras' draws without uploads: one 1920x1080 I420 picture drawn into each quarter of
// the frame by the render object (luma and chroma pairs, arg 1), beside the three-plane
// program drawing the same planes from three textures (arg 0): the YUV sampling by itself.
void BM_YUVDrawQuarters(benchmark::State& state) {
    CGLHarness* h = Harness();
    if (!h) return state.SkipWithError(CGLHarness::Error().c_str());
    float mvp[16];
    h->PixelMatrix(mvp);
    const bool object = state.range(0) != 0;
    CYUVBuffer buf;
    FillI420(buf);
    // One object a camera, each with its quarter's vertex buffer.
    CYUVDIB* obj[4];
    const int params[2] = {255, 0};
    for (int q = 0; q < 4; ++q) {
        obj[q] = new CYUVDIB(0);
        obj[q]->SetYUVFrame(&buf.frame);
        obj[q]->UpdateGL();
        CKTRect r((q % 2) * kW / 2, (q / 2) * kH / 2, kW / 2, kH / 2);
        obj[q]->Draw(&r, 0, 0, mvp, params);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLuint planes[3] = {CGLHarness::MakeTexture(1920, 1080, buf.frame.y, GL_LUMINANCE),
                              CGLHarness::MakeTexture(960, 540, buf.frame.u, GL_LUMINANCE),
                              CGLHarness::MakeTexture(960, 540, buf.frame.v, GL_LUMINANCE)};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    EndFrame();
    const double cpu0 = ProcessSeconds();
    for (auto _ : state) {
        h->Clear(0xff000000u);
        for (int q = 0; q < 4; ++q) {
            CKTRect r((q % 2) * kW / 2, (q / 2) * kH / 2, kW / 2, kH / 2);
            if (object)
                obj[q]->Draw(&r, 0, 0, mvp, params);
            else
                g_pYUVShader->DrawPlanar(mvp, 255, obj[q]->GetVertexBuffer(), int(planes[0]), int(planes[1]),
                                         int(planes[2]));
        }
        EndFrame();
    }
    // The rasteriser's threads do the sampling: their CPU is what it costs.
    state.counters["process_cpu_ms"] =
        benchmark::Counter((ProcessSeconds() - cpu0) * 1e3, benchmark::Counter::kAvgIterations);
    glDeleteTextures(3, planes);
    for (CYUVDIB* o : obj) o->Release();
    EndFrame();
}
BENCHMARK(BM_YUVDrawQuarters)->ArgName("object")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
