// Helpers of the camera and local image surface tests: colours as the YUV programs and ffmpeg
// give them, a bounded wait, and a fixture on the headless harness with the shader programs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RectList.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "media/RTSPProfile.h"
#include "ui/Surf.h"
#include "ui/camera_profile_record.h"

namespace camera_test {

struct Rgb {
    int r, g, b;
};

// An RGBA pixel of the harness.
inline Rgb ToRgb(uint32_t p) { return Rgb{int(p & 0xff), int((p >> 8) & 0xff), int((p >> 16) & 0xff)}; }

// The conversion the YUV programs apply (BT.709 coefficients, no range scaling).
inline Rgb ShaderRGB(int y, int u, int v)
{
    auto c = [](double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
    const double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    return Rgb{c(Y + 1.28033 * V), c(Y - 0.21482 * U - 0.38059 * V), c(Y + 2.12798 * U)};
}

// Polls done every pollMs until it holds or seconds have passed.
template <typename F>
bool WaitFor(F done, int seconds, int pollMs = 20)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return done();
}

// The standard output of a shell command.
inline std::vector<uint8_t> Run(const std::string& cmd)
{
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return std::vector<uint8_t>();
    std::vector<uint8_t> all;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        all.insert(all.end(), chunk, chunk + n);
    pclose(f);
    return all;
}

// Centre colours of every picture of a file as ffmpeg decodes it: through the YUV programs'
// conversion for YUV pictures, as RGB otherwise.
inline std::vector<Rgb> FfmpegCentres(const std::string& path, bool yuv, int w, int h)
{
    const std::vector<uint8_t> d = Run("timeout 60 ffmpeg -nostdin -loglevel error -i '" + path +
                                       "' -f rawvideo -pix_fmt " + (yuv ? "yuv420p" : "rgb24") + " - 2>/dev/null");
    const size_t frame = yuv ? size_t(w) * h * 3 / 2 : size_t(w) * h * 3;
    std::vector<Rgb> out;
    const int x = w / 2, y = h / 2;
    for (size_t at = 0; at + frame <= d.size(); at += frame) {
        const uint8_t* p = d.data() + at;
        if (yuv) {
            const uint8_t* u = p + w * h;
            const uint8_t* v = u + (w / 2) * (h / 2);
            out.push_back(ShaderRGB(p[y * w + x], u[(y / 2) * (w / 2) + x / 2], v[(y / 2) * (w / 2) + x / 2]));
        } else {
            const uint8_t* q = p + (size_t(y) * w + x) * 3;
            out.push_back(Rgb{q[0], q[1], q[2]});
        }
    }
    return out;
}

// Textures held at most at side while it lives, as a context with smaller textures would take
// them (0: the context's own).
struct TextureSideCap {
    explicit TextureSideCap(int side) { SetGLTextureSideCap(side); }
    ~TextureSideCap() { SetGLTextureSideCap(0); }
    TextureSideCap(const TextureSideCap&) = delete;
    TextureSideCap& operator=(const TextureSideCap&) = delete;
};

// A W x H harness whose shader programs live as long as the suite.
template <int W, int H>
class HarnessSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_h = CGLHarness::Get(W, H);
        if (s_h)
            CreateShaderPrograms();
    }
    static void TearDownTestSuite() { DeleteShaderPrograms(); }
    void SetUp() override { ASSERT_NE(s_h, nullptr) << CGLHarness::Error(); }

    // The surface drawn on the harness; the colour at the centre of w x h.
    template <typename S>
    Rgb DrawCentre(S* s, int w = W, int h = H)
    {
        s_h->Clear(0xff000000u);
        float mvp[16];
        s_h->PixelMatrix(mvp);
        ClipStack clip;
        SurfDrawContext dc;
        s->DrawContent(255, clip, mvp, dc);
        return ToRgb(s_h->Pixel(w / 2, h / 2));
    }

    static inline CGLHarness* s_h = nullptr;
};

}  // namespace camera_test
