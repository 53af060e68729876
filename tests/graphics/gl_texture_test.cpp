// Textures from bitmaps and pixel buffers, and the render objects that carry video frames,
// drawn on the headless harness and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/Debug.h"
#include "foundation/KTRect.h"
#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl/RenderObject.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"

namespace {

const int kW = 96, kH = 64;

uint32_t Rgba(int r, int g, int b, int a) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// A bitmap that answers the alpha-bitmap query as an alpha bitmap does.
class AlphaLike : public CKTDibDC {
public:
    AlphaLike(int w, int h) : CKTDibDC(w, h) {}
    CAlphaDIB* GetAlphaDIB() override { return reinterpret_cast<CAlphaDIB*>(this); }
};

void Fill(CKTDibDC& b, uint32_t seed) {
    for (int y = 0; y < b.GetHeight(); ++y)
        for (int x = 0; x < b.GetWidth(); ++x) {
            uint32_t s = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ seed;
            *b.GetPixelAddress(x, y) = s | 0xff000000u;
        }
}

GLint TexParam(GLuint tex, GLenum p) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexParameteriv(GL_TEXTURE_2D, p, &v);
    return v;
}

std::vector<uint32_t> TexImage(GLuint tex, int w, int h) {
    std::vector<uint32_t> out(size_t(w) * h);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

int Clamp255(double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// The conversion the YUV programs apply: BT.709 coefficients without range scaling.
void ToRGB(int y, int u, int v, int rgb[3]) {
    double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    rgb[0] = Clamp255(Y + 1.28033 * V);
    rgb[1] = Clamp255(Y - 0.21482 * U - 0.38059 * V);
    rgb[2] = Clamp255(Y + 2.12798 * U);
}

class GLTextures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_h = CGLHarness::Get(kW, kH);
        if (s_h) CreateShaderPrograms();
    }
    static void TearDownTestSuite() { DeleteShaderPrograms(); }
    void SetUp() override {
        ASSERT_NE(s_h, nullptr) << CGLHarness::Error();
        s_h->Clear(Rgba(0, 0, 0, 255));
        s_h->PixelMatrix(m_mvp);
        GlobalAlpha = 255;
    }
    void TearDown() override {
        CGLDeleteQueue::Instance()->FlushDeletes();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));  // every call above was valid
    }

    static CGLHarness* s_h;
    float m_mvp[16];
};
CGLHarness* GLTextures::s_h = nullptr;

// A test frame in planes of chosen strides, each allocated to exactly what the frame needs,
// so that a read past a plane shows under the address sanitizer.
struct TestFrame {
    int w, h, cw, ch;
    std::unique_ptr<uint8_t[]> y, u, v;
    YUVFrame f;
    TestFrame(int w_, int h_, int yStride, int uStride, int vStride, bool nv12)
        : w(w_), h(h_), cw((w_ + 1) / 2), ch((h_ + 1) / 2) {
        std::memset(&f, 0, sizeof f);
        size_t ySize = size_t(yStride) * (h - 1) + w;
        size_t uSize = size_t(uStride) * (ch - 1) + (nv12 ? 2 * cw : cw);
        size_t vSize = nv12 ? 0 : size_t(vStride) * (ch - 1) + cw;
        y.reset(new uint8_t[ySize]);
        u.reset(new uint8_t[uSize]);
        if (vSize) v.reset(new uint8_t[vSize]);
        f.y = y.get();
        f.u = u.get();
        f.v = v.get();
        f.yStride = yStride;
        f.uStride = uStride;
        f.vStride = vStride;
        f.width = w;
        f.height = h;
        f.marker = -1;
    }
    void SetY(int x, int row, int val) { y[size_t(row) * f.yStride + x] = uint8_t(val); }
    void SetUV(int x, int row, int uu, int vv) {
        if (f.v) {
            u[size_t(row) * f.uStride + x] = uint8_t(uu);
            v[size_t(row) * f.vStride + x] = uint8_t(vv);
        } else {
            u[size_t(row) * f.uStride + 2 * x] = uint8_t(uu);
            u[size_t(row) * f.uStride + 2 * x + 1] = uint8_t(vv);
        }
    }
};

}  // namespace

TEST_F(GLTextures, BitmapTextureSizesScalesAndFlags) {
    CKTDibDC b10(10, 8), b12(12, 8);
    CGLDIB t10(&b10, 0), t12(&b12, 0);
    EXPECT_EQ(t10.GetTextureWidth(), 12);
    EXPECT_EQ(t10.GetTextureHeight(), 8);
    EXPECT_EQ(t10.GetWidth(), 10);
    EXPECT_FLOAT_EQ(t10.GetUScale(), 10.0f / 12.0f);
    EXPECT_EQ(t10.GetVScale(), 1.0f);
    EXPECT_EQ(t12.GetUScale(), 1.0f);
    EXPECT_EQ(TexParam(t10.GetTexture(), GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(TexParam(t10.GetTexture(), GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(t10.GetFlags() & GLDIB_PREMULTIPLIED, 0);

    AlphaLike a(4, 4);
    CGLDIB ta(&a, 6);
    EXPECT_EQ(ta.GetFlags(), 6 | GLDIB_PREMULTIPLIED);  // bit 2 stays the caller's
    EXPECT_EQ(TexParam(ta.GetTexture(), GL_TEXTURE_MAG_FILTER), GL_NEAREST);

    // The RGB variant drops the alpha byte.
    CKTDibDC rgb(4, 2);
    rgb.Clear(Rgba(10, 20, 30, 40));
    CGLDIB tr(&rgb, GLDIB_RGB);
    for (uint32_t p : TexImage(tr.GetTexture(), 4, 2)) EXPECT_EQ(p, Rgba(10, 20, 30, 255));
}

TEST_F(GLTextures, OddWidthBitmapsReadBackExactly) {
    for (int w : {1, 3, 5, 13, 37}) {
        SCOPED_TRACE(w);
        CKTDibDC b(w, 7);
        Fill(b, uint32_t(w));
        CGLDIB t(&b, 0);
        // The texture holds the pitch-wide rows as they lie.
        std::vector<uint32_t> tex = TexImage(t.GetTexture(), t.GetTextureWidth(), 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < b.GetWidth(); ++x)
                ASSERT_EQ(tex[size_t(y) * b.GetWidth() + x], *b.GetPixelAddress(x, y));
        // Drawn through its quad, exactly the image part lands on screen.
        s_h->Clear(Rgba(0, 0, 0, 0));
        t.Quad().SetRect(3, 2, w, 7, &t, 0);
        g_pTextureShader->DrawTexture(m_mvp, 255, t.Quad().GetBuffer(), int(t.GetTexture()),
                                      GL_TRIANGLE_STRIP, 4, BLEND_SOURCE_OPAQUE, 0);
        std::vector<uint32_t> got = s_h->ReadPixels(3, 2, w, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(got[size_t(y) * w + x], *b.GetPixelAddress(x, y)) << x << "," << y;
        EXPECT_EQ(s_h->Pixel(3 + w, 2), 0u);  // nothing beyond the image
    }
}

TEST_F(GLTextures, OwnershipAndReferences) {
    CKTDibDC b(4, 4);
    auto* t = new CGLDIB(&b, 0);
    GLuint name = t->GetTexture();
    t->AddRef();
    t->Release();  // 2 -> 1: still there
    EXPECT_TRUE(glIsTexture(name));
    t->Release();
    EXPECT_FALSE(glIsTexture(name));

    GLuint kept = CGLHarness::MakeTexture(1, 1, &name);
    const int size[2] = {1, 1};
    auto* w = new CGLDIB(kept, size, size);
    w->SetFlags(GLDIB_NOT_OWNED);
    w->Release();
    EXPECT_TRUE(glIsTexture(kept));
    auto* lost = new CGLDIB(kept, size, size);
    lost->OnGLContextLost();
    EXPECT_EQ(lost->GetTexture(), GLuint(-1));
    delete lost;
    EXPECT_TRUE(glIsTexture(kept));
    glDeleteTextures(1, &kept);

    // The quad's buffer name goes to the deletion queue with the texture.
    int pending = CGLDeleteQueue::Instance()->PendingBuffers();
    {
        CGLDIB q(&b, 0);
        q.Quad().SetRect(0, 0, 4, 4, &q, 0);
    }
    EXPECT_EQ(CGLDeleteQueue::Instance()->PendingBuffers(), pending + 1);
}

TEST_F(GLTextures, PixelBuffers) {
    CRGBBuf b(5, 3, 3);
    EXPECT_EQ(b.GetStride(), 8);
    EXPECT_EQ(b.GetDataSize(), size_t(3 * 8 * (3 + 4)));
    EXPECT_EQ(b.GetPixel(2, 1), b.GetData() + 3 * (2 + 8));
    CRGBBuf grey(6, 2, 1);
    for (int i = 0; i < 16; ++i) grey.GetData()[i] = uint8_t(i * 10);
    CGLDIB t(&grey, 0);
    EXPECT_EQ(t.GetWidth(), 8);
    EXPECT_EQ(t.GetUScale(), 1.0f);
    std::vector<uint32_t> px = TexImage(t.GetTexture(), 8, 2);
    EXPECT_EQ(PixR(px[9]), 90);  // luminance, read back in red
    CRGBBuf rgba(4, 1, 4);
    rgba.GetPixel(1, 0)[3] = 77;
    CGLDIB t4(&rgba, 0);
    EXPECT_EQ(PixA(TexImage(t4.GetTexture(), 4, 1)[1]), 77);  // four-byte pixels keep alpha
}

// A buffer that leaves its image to the writer still clears what the writer never touches:
// the columns past the width and the four spare rows (the same memory, dirtied, before it).
TEST_F(GLTextures, UnclearedPixelBufferClearsItsPaddingAndSpareRows) {
    for (int bpp : {1, 3, 4}) {
        const size_t size = size_t(bpp) * 8 * (3 + 4);
        std::unique_ptr<uint8_t[]> dirty(new uint8_t[size]);
        std::memset(dirty.get(), 0xab, size);
        dirty.reset();
        CRGBBuf b(5, 3, bpp, CRGBBuf::kImageUncleared);
        for (int y = 0; y < 3 + 4; ++y)
            for (int x = y < 3 ? 5 : 0; x < 8; ++x)
                for (int k = 0; k < bpp; ++k) EXPECT_EQ(b.GetPixel(x, y)[k], 0) << bpp << " at " << x << "," << y;
    }
}

// Four-byte pixels with a 0xFF fourth byte (the columns past the width opaque black, as the
// JPEG decoder leaves them) draw exactly as the same three-byte pixels do, scaled, faded and
// blended toward a colour.
TEST_F(GLTextures, FourBytePixelsDrawAsThreeBytePixels) {
    const int w = 37, h = 23;
    auto make = [&](int bpp) {
        auto* b = new CRGBBuf(w, h, bpp);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t v = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
                uint8_t* p = b->GetPixel(x, y);
                p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
            }
        if (bpp == 4)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < b->GetStride(); ++x) b->GetPixel(x, y)[3] = 0xff;
        return b;
    };
    const int modes[][3] = {{255, 0, 0}, {128, 0, 0}, {100, 1, 0x3080c0}};
    for (const auto& params : modes) {
        std::vector<uint32_t> shown[2];
        for (int i = 0; i < 2; ++i) {
            CRGBDIB* obj = new CRGBDIB;
            obj->SetRGBBuf(make(i == 0 ? 3 : 4));
            obj->UpdateGL();
            s_h->Clear(Rgba(20, 40, 60, 255));
            CKTRect r(3, 2, 89, 57);
            ASSERT_EQ(obj->Draw(&r, 0, 0, m_mvp, params), 1);
            shown[i] = s_h->ReadPixels(0, 0, kW, kH);
            obj->Release();
        }
        EXPECT_EQ(shown[0], shown[1]) << "alpha " << params[0] << " mode " << params[1];
    }
}

TEST_F(GLTextures, YUVFramesMatchTheConversionMatrix) {
    struct Case {
        const char* name;
        bool nv12;
        int w, h, yStride, uStride, vStride;
        int u, v, lastU, lastV;
    } cases[] = {
        {"I420 neutral", false, 37, 23, 40, 19, 24, 128, 128, 60, 200},
        {"I420 wide V stride", false, 37, 23, 37, 20, 33, 16, 240, 240, 16},
        {"I420 even", false, 32, 16, 32, 16, 16, 90, 200, 128, 128},
        {"NV12 odd", true, 37, 23, 48, 38, 0, 200, 90, 30, 220},
        {"NV12 even", true, 64, 32, 64, 64, 0, 240, 16, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrame tf(c.w, c.h, c.yStride, c.uStride, c.vStride, c.nv12);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) tf.SetY(x, y, 16 + (x * 5 + y * 3) % 220);
        for (int y = 0; y < tf.ch; ++y)
            for (int x = 0; x < tf.cw; ++x)
                y == tf.ch - 1 ? tf.SetUV(x, y, c.lastU, c.lastV) : tf.SetUV(x, y, c.u, c.v);
        CYUVDIB* obj = new CYUVDIB(c.nv12 ? 1 : 0);
        obj->SetYUVFrame(&tf.f);
        obj->UpdateGL();
        s_h->Clear(Rgba(0, 0, 0, 255));
        CKTRect r(0, 0, c.w, c.h);
        const int params[2] = {255, 0};
        ASSERT_EQ(obj->Draw(&r, 0, 0, m_mvp, params), 1);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        std::vector<uint32_t> got = s_h->ReadPixels(0, 0, c.w, c.h);
        // Rows well inside the first chroma value, and the last row, which an odd height takes
        // from its own (last) chroma row.
        for (int y = 0; y < c.h; ++y) {
            bool last = y == c.h - 1;
            if (!last && y > c.h - 5) continue;  // between the two chroma values
            for (int x = 0; x < c.w; ++x) {
                int rgb[3];
                ToRGB(tf.y[size_t(y) * tf.f.yStride + x], last ? c.lastU : c.u, last ? c.lastV : c.v, rgb);
                uint32_t p = got[size_t(y) * c.w + x];
                ASSERT_LE(std::abs(PixR(p) - rgb[0]), 2) << x << "," << y;
                ASSERT_LE(std::abs(PixG(p) - rgb[1]), 2) << x << "," << y;
                ASSERT_LE(std::abs(PixB(p) - rgb[2]), 2) << x << "," << y;
            }
        }
        obj->Release();
    }
}

// A three-plane frame is drawn from its luma and its chroma samples in pairs: every pixel
// equals what the three-plane program draws from three textures of the same planes, scaled
// up and down, turned, faded, and with odd sizes.
TEST_F(GLTextures, I420FramesDrawAsFromThreePlanes) {
    struct Case {
        int w, h, yStride, uStride, vStride;
        CKTRect rect;
        int orientation, alpha;
    } cases[] = {
        {37, 23, 40, 19, 24, CKTRect(3, 2, 89, 57), 0, 255},
        {64, 48, 64, 32, 32, CKTRect(0, 0, 21, 13), 2, 255},
        {50, 31, 53, 27, 25, CKTRect(5, 4, 60, 40), 3, 128},
        {95, 63, 96, 48, 48, CKTRect(0, 0, kW, kH), 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TestFrame tf(c.w, c.h, c.yStride, c.uStride, c.vStride, false);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) tf.SetY(x, y, int((uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u) >> 7) & 255);
        for (int y = 0; y < tf.ch; ++y)
            for (int x = 0; x < tf.cw; ++x) tf.SetUV(x, y, (x * 37 + y * 11) & 255, (x * 13 + y * 53 + 90) & 255);
        CYUVDIB* obj = new CYUVDIB(0);
        obj->SetYUVFrame(&tf.f);
        obj->UpdateGL();
        const int params[2] = {c.alpha, 0};
        s_h->Clear(Rgba(20, 40, 60, 255));
        ASSERT_EQ(obj->Draw(&c.rect, c.orientation, 0, m_mvp, params), 1);
        const std::vector<uint32_t> got = s_h->ReadPixels(0, 0, kW, kH);

        // The same planes as three textures (luma rows of the width rounded up to 2), drawn by
        // the three-plane program over the object's own vertex buffer.
        const int tw = (c.w + 1) & ~1;
        std::vector<uint8_t> Y(size_t(tw) * c.h, 0), U(size_t(tw / 2) * tf.ch, 0), V(U.size(), 0);
        for (int y = 0; y < c.h; ++y) std::memcpy(&Y[size_t(y) * tw], tf.y.get() + size_t(y) * c.yStride, size_t(c.w));
        for (int y = 0; y < tf.ch; ++y) {
            std::memcpy(&U[size_t(y) * (tw / 2)], tf.u.get() + size_t(y) * c.uStride, size_t(tf.cw));
            std::memcpy(&V[size_t(y) * (tw / 2)], tf.v.get() + size_t(y) * c.vStride, size_t(tf.cw));
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const GLuint ty = CGLHarness::MakeTexture(tw, c.h, Y.data(), GL_LUMINANCE);
        const GLuint tu = CGLHarness::MakeTexture(tw / 2, tf.ch, U.data(), GL_LUMINANCE);
        const GLuint tv = CGLHarness::MakeTexture(tw / 2, tf.ch, V.data(), GL_LUMINANCE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        s_h->Clear(Rgba(20, 40, 60, 255));
        g_pYUVShader->DrawPlanar(m_mvp, c.alpha, obj->GetVertexBuffer(), int(ty), int(tu), int(tv));
        const std::vector<uint32_t> want = s_h->ReadPixels(0, 0, kW, kH);
        size_t differ = 0;
        for (size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
        EXPECT_EQ(differ, 0u);
        const GLuint names[3] = {ty, tu, tv};
        glDeleteTextures(3, names);
        obj->Release();
    }
}

TEST_F(GLTextures, YUVObscureAlphaAndLimits) {
    TestFrame tf(16, 8, 16, 16, 0, true);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) tf.SetY(x, y, 180);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) tf.SetUV(x, y, 100, 170);
    CYUVDIB obj(1);
    obj.SetYUVFrame(&tf.f);
    obj.UpdateGL();
    CKTRect r(0, 0, 16, 8);
    int rgb[3];
    ToRGB(180, 100, 170, rgb);
    int avg = (rgb[0] + rgb[1] + rgb[2]) / 3;

    // Obscured fully: a blue monochrome of the picture, without blending.
    const int obscured[2] = {255, 255};
    obj.Draw(&r, 0, 0, m_mvp, obscured);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    uint32_t p = s_h->Pixel(5, 5);
    EXPECT_LE(PixR(p), 1);
    EXPECT_LE(PixG(p), 1);
    EXPECT_LE(std::abs(PixB(p) - avg), 2);

    // Alpha 100 without obscuring: the alpha program, blended normally over black.
    const int faded[2] = {100, 0};
    s_h->Clear(Rgba(0, 0, 0, 255));
    obj.Draw(&r, 0, 0, m_mvp, faded);
    GLint prog = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    EXPECT_EQ(prog, GLint(g_pYUVShader->p[2].program));
    float a = -1;
    glGetUniformfv(GLuint(prog), g_pYUVShader->p[2].alpha, &a);
    EXPECT_FLOAT_EQ(a, 100.0f / 255.0f);
    p = s_h->Pixel(5, 5);
    EXPECT_LE(std::abs(PixR(p) - int(std::lround(rgb[0] * a))), 2);

    // Frames beyond 8192 a side (what the decoders give at most) are refused and the previous
    // picture stays.
    unsigned long before = AssertionCount();
    TestFrame wide(8193, 2, 8193, 8194, 0, true), tall(2, 8193, 2, 2, 0, true);
    obj.SetYUVFrame(&wide.f);
    obj.SetYUVFrame(&tall.f);
    EXPECT_EQ(AssertionCount(), before + 2);
    int w = 0, h = 0;
    obj.GetSize(w, h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    // Strides too small for the width are refused without reading.
    TestFrame narrow(16, 8, 16, 16, 0, true);
    narrow.f.uStride = 15;
    obj.SetYUVFrame(&narrow.f);
    obj.GetSize(w, h);
    EXPECT_EQ(w, 16);
}

// Four quadrants of a picture, each of its own colour.
// Textures held at most at side while it lives (0: the context's own).
struct SideCap {
    explicit SideCap(int side) { SetGLTextureSideCap(side); }
    ~SideCap() { SetGLTextureSideCap(0); }
};

// The size of a texture's level 0 as the GL holds it.
std::pair<int, int> TextureSize(GLuint texture) {
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    return {int(w), int(h)};
}

struct Quadrants {
    static constexpr int kY[4] = {60, 120, 170, 220}, kU[4] = {90, 200, 128, 60}, kV[4] = {200, 80, 128, 160};
    static int Of(int x, int y, int w, int h) { return (x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0); }
};

// Pictures above the context's texture side are drawn scaled down to fit it, from either kind
// of frame, from RGB buffers and from bitmaps, as the decoders give them (up to 8192 a side): every quadrant
// shows its colour where the picture's own would be, the sizes stay the picture's, and what is
// uploaded fits the textures. With the cap, a context whose textures are smaller than the
// picture; without it, the harness's own (Mesa takes 16384: drawn as they are).
TEST_F(GLTextures, PicturesAboveTheTextureSideAreDrawnScaledToFit) {
    struct Case {
        bool nv12;
        int w, h, cap;
    } cases[] = {
        {false, 3840, 2160, 0},    {false, 3840, 2160, 2048}, {false, 3840, 2160, 1000},
        {true, 3840, 2160, 1024},  {false, 3201, 1801, 512},  {true, 3199, 1799, 700},
        {false, 8192, 64, 2048},   {false, 96, 8192, 4096},   {true, 8192, 8192, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.nv12 ? "NV12 " : "I420 ") + std::to_string(c.w) + "x" + std::to_string(c.h) +
                     " cap " + std::to_string(c.cap));
        SideCap cap(c.cap);
        const int limit = GLMaxTextureSide();
        const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        TestFrame tf(c.w, c.h, c.w + 3, c.nv12 ? 2 * cw + 4 : cw + 1, cw + 5, c.nv12);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) tf.SetY(x, y, Quadrants::kY[Quadrants::Of(x, y, c.w, c.h)]);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                const int q = Quadrants::Of(2 * x, 2 * y, c.w, c.h);
                tf.SetUV(x, y, Quadrants::kU[q], Quadrants::kV[q]);
            }
        CYUVDIB* obj = new CYUVDIB(c.nv12 ? 1 : 0);
        obj->SetYUVFrame(&tf.f);
        obj->UpdateGL();
        int w = 0, h = 0;
        obj->GetSize(w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_LE(obj->GetPlaneWidth(), limit);
        EXPECT_LE(obj->GetPlaneHeight(), limit);
        EXPECT_EQ(TextureSize(obj->GetYTexture()), std::make_pair(obj->GetPlaneWidth(), obj->GetPlaneHeight()));
        s_h->Clear(Rgba(0, 0, 0, 255));
        CKTRect r(0, 0, kW, kH);
        const int params[2] = {255, 0};
        ASSERT_EQ(obj->Draw(&r, 0, 0, m_mvp, params), 1);
        // Each quadrant's middle, and a pixel inside each corner, in its quadrant's colour.
        const int at[8][2] = {{kW / 4, kH / 4}, {3 * kW / 4, kH / 4}, {kW / 4, 3 * kH / 4}, {3 * kW / 4, 3 * kH / 4},
                              {1, 1}, {kW - 2, 1}, {1, kH - 2}, {kW - 2, kH - 2}};
        auto expectQuadrants = [&](const char* what) {
            for (const auto& p : at) {
                const int q = (p[0] >= kW / 2 ? 1 : 0) + (p[1] >= kH / 2 ? 2 : 0);
                int rgb[3];
                ToRGB(Quadrants::kY[q], Quadrants::kU[q], Quadrants::kV[q], rgb);
                const uint32_t got = s_h->Pixel(p[0], p[1]);
                EXPECT_NEAR(PixR(got), rgb[0], 3) << what << p[0] << "," << p[1];
                EXPECT_NEAR(PixG(got), rgb[1], 3) << what << p[0] << "," << p[1];
                EXPECT_NEAR(PixB(got), rgb[2], 3) << what << p[0] << "," << p[1];
            }
        };
        expectQuadrants("");
        obj->Release();

        // An RGB object uploaded within the side limit and drawn over the window.
        auto drawRgb = [&](CRGBDIB* o, int wantW, int wantH) {
            o->UpdateGL();
            o->GetSize(w, h);
            EXPECT_EQ(w, wantW);
            EXPECT_EQ(h, wantH);
            EXPECT_LE(o->GetTextureWidth(), limit);
            EXPECT_LE(o->GetTextureHeight(), limit);
            EXPECT_EQ(TextureSize(GLuint(o->GetTexture())),
                      std::make_pair(o->GetTextureWidth(), o->GetTextureHeight()));
            s_h->Clear(Rgba(0, 0, 0, 255));
            const int rgbParams[3] = {255, 0, 0};
            ASSERT_EQ(o->Draw(&r, 0, 0, m_mvp, rgbParams), 1);
        };

        // The same quadrants as an RGB buffer of three bytes a pixel, as Motion-JPEG gives.
        auto* b = new CRGBBuf(c.w, c.h, 3);
        const int stride = b->GetStride();
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                int rgb[3];
                const int q = Quadrants::Of(x, y, c.w, c.h);
                ToRGB(Quadrants::kY[q], Quadrants::kU[q], Quadrants::kV[q], rgb);
                uint8_t* px = b->GetPixel(x, y);
                px[0] = uint8_t(rgb[0]);
                px[1] = uint8_t(rgb[1]);
                px[2] = uint8_t(rgb[2]);
            }
        CRGBDIB* rgbObj = new CRGBDIB;
        rgbObj->SetRGBBuf(b);
        ASSERT_NO_FATAL_FAILURE(drawRgb(rgbObj, stride, c.h));
        // The buffer's columns past the width are padding, drawn outside the rectangle.
        expectQuadrants("RGB ");
        rgbObj->Release();

        // And as a bitmap (PNG and GIF pictures of the local image surface), where it is not too
        // large for the test's memory.
        if (size_t(c.w) * size_t(c.h) > size_t(16) << 20) continue;
        auto* bmp = new CKTDibDC(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                int rgb[3];
                const int q = Quadrants::Of(x, y, c.w, c.h);
                ToRGB(Quadrants::kY[q], Quadrants::kU[q], Quadrants::kV[q], rgb);
                *bmp->GetPixelAddress(x, y) = Rgba(rgb[0], rgb[1], rgb[2], 255);
            }
        CRGBDIB* bmpObj = new CRGBDIB;
        bmpObj->SetDIB(bmp);
        ASSERT_NO_FATAL_FAILURE(drawRgb(bmpObj, c.w, c.h));
        expectQuadrants("bitmap ");
        bmpObj->Release();
    }
}

// A picture scaled to fit whose width is no multiple of its rows' padding (32 for NV12, 2 for
// I420) is one flat colour up to its right edge: the padding of the frame's rows, bright here,
// is never read, and the texture's own padding columns are not averaged in, which darkened the
// luma and tinted the chroma of the right edge.
TEST_F(GLTextures, ScaledPicturesKeepTheirRightEdge) {
    const struct {
        bool nv12;
        int w, h, cap;
    } cases[] = {{true, 2049, 64, 1024}, {true, 1000, 64, 512}, {false, 2047, 64, 1024}, {false, 1001, 64, 700}};
    const int Y = 170, U = 90, V = 200;
    int want[3];
    ToRGB(Y, U, V, want);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.nv12 ? "NV12 " : "I420 ") + std::to_string(c.w) + " cap " + std::to_string(c.cap));
        SideCap cap(c.cap);
        const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        const int yStride = c.w + 40, uStride = c.nv12 ? 2 * cw + 40 : cw + 20;
        TestFrame tf(c.w, c.h, yStride, uStride, cw + 20, c.nv12);
        // Everything bright, the rows' padding included; then the picture.
        std::memset(tf.y.get(), 255, size_t(yStride) * (c.h - 1) + size_t(c.w));
        std::memset(tf.u.get(), 255, size_t(uStride) * (ch - 1) + size_t(c.nv12 ? 2 * cw : cw));
        if (tf.v) std::memset(tf.v.get(), 255, size_t(cw + 20) * (ch - 1) + size_t(cw));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) tf.SetY(x, y, Y);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) tf.SetUV(x, y, U, V);
        CYUVDIB* obj = new CYUVDIB(c.nv12 ? 1 : 0);
        obj->SetYUVFrame(&tf.f);
        obj->UpdateGL();
        ASSERT_LT(obj->GetPlaneWidth(), c.w) << "scaled";
        // Drawn eight window pixels a texel or more, its right edge on the window's.
        s_h->Clear(Rgba(0, 0, 0, 255));
        const int drawnW = 8 * obj->GetPlaneWidth();
        CKTRect r(kW - drawnW, 0, drawnW, kH);
        const int params[2] = {255, 0};
        ASSERT_EQ(obj->Draw(&r, 0, 0, m_mvp, params), 1);
        for (int x : {kW / 2, kW - 24, kW - 8, kW - 3, kW - 1}) {
            const uint32_t got = s_h->Pixel(x, kH / 2);
            EXPECT_NEAR(PixR(got), want[0], 3) << x;
            EXPECT_NEAR(PixG(got), want[1], 3) << x;
            EXPECT_NEAR(PixB(got), want[2], 3) << x;
        }
        obj->Release();
    }
}

// A camera keeps its object from frame to frame: the scaled copy is made once for its size and
// filled in place after that, and a smaller frame next is drawn as it is.
TEST_F(GLTextures, AScaledCopyIsKeptFromFrameToFrame) {
    SideCap cap(1024);
    TestFrame big(2560, 1440, 2560, 1280, 1280, false), small(64, 48, 64, 32, 32, false);
    std::memset(big.y.get(), 200, size_t(2560) * 1440);
    std::memset(big.u.get(), 128, size_t(1280) * 720);
    std::memset(big.v.get(), 128, size_t(1280) * 720);
    std::memset(small.y.get(), 50, size_t(64) * 48);
    std::memset(small.u.get(), 128, size_t(32) * 24);
    std::memset(small.v.get(), 128, size_t(32) * 24);
    CYUVDIB obj(0);
    const int params[2] = {255, 0};
    CKTRect r(0, 0, kW, kH);
    obj.SetYUVFrame(&big.f);
    obj.UpdateGL();
    EXPECT_EQ(obj.GetPlaneWidth(), 1024);
    EXPECT_EQ(obj.GetPlaneHeight(), 576);
    const GLuint tex = obj.GetYTexture();
    for (int i = 0; i < 3; ++i) {
        std::memset(big.y.get(), 100 + 40 * i, size_t(2560) * 1440);
        obj.SetYUVFrame(&big.f);
        obj.UpdateGL();
        EXPECT_EQ(obj.GetYTexture(), tex) << "updated in place";
        s_h->Clear(Rgba(0, 0, 0, 255));
        ASSERT_EQ(obj.Draw(&r, 0, 0, m_mvp, params), 1);
        EXPECT_NEAR(PixR(s_h->Pixel(kW / 2, kH / 2)), 100 + 40 * i, 2);
    }
    obj.SetYUVFrame(&small.f);
    obj.UpdateGL();
    EXPECT_EQ(obj.GetPlaneWidth(), 64);
    EXPECT_EQ(obj.GetPlaneHeight(), 48);
    s_h->Clear(Rgba(0, 0, 0, 255));
    ASSERT_EQ(obj.Draw(&r, 0, 0, m_mvp, params), 1);
    EXPECT_NEAR(PixR(s_h->Pixel(kW / 2, kH / 2)), 50, 2);
}

TEST_F(GLTextures, YUVOrientationZoomAndBufferReuse) {
    // Luma encodes the column (x * 4) and a marker row; chroma neutral.
    const int fw = 32, fh = 16;
    TestFrame tf(fw, fh, fw, fw / 2, fw / 2, false);
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x) tf.SetY(x, y, y == 0 ? 255 : x * 4);
    for (int y = 0; y < fh / 2; ++y)
        for (int x = 0; x < fw / 2; ++x) tf.SetUV(x, y, 128, 128);
    CYUVDIB obj(0);
    const int params[2] = {255, 0};
    CKTRect r(0, 0, fw, fh);
    EXPECT_EQ(obj.Draw(&r, 0, 0, m_mvp, params), 0);  // no texture before a frame
    obj.SetYUVFrame(&tf.f);
    obj.UpdateGL();

    obj.Draw(&r, 2, 0, m_mvp, params);  // half a turn: the top row lands at the bottom
    EXPECT_EQ(PixR(s_h->Pixel(5, fh - 1)), 255);
    EXPECT_NEAR(PixR(s_h->Pixel(0, 8)), (fw - 1) * 4, 1);
    int vbo = obj.GetVertexBuffer();
    s_h->Clear(Rgba(0, 0, 0, 255));
    obj.Draw(&r, 1, 0, m_mvp, params);  // "previous" keeps the half turn
    EXPECT_EQ(PixR(s_h->Pixel(5, fh - 1)), 255);
    EXPECT_EQ(obj.GetVertexBuffer(), vbo);  // same rectangle and orientation: reused

    obj.SetZoom(1000, 500, 500);  // unchanged values: reused
    obj.Draw(&r, 0, 0, m_mvp, params);
    vbo = obj.GetVertexBuffer();
    obj.SetZoom(1000, 500, 500);
    obj.Draw(&r, 0, 0, m_mvp, params);
    EXPECT_EQ(obj.GetVertexBuffer(), vbo);

    // Zoom 2000 around the centre shows the middle half: column 8..23 across the rectangle.
    obj.SetZoom(2000, 500, 500);
    s_h->Clear(Rgba(0, 0, 0, 255));
    obj.Draw(&r, 0, 0, m_mvp, params);
    EXPECT_NE(obj.GetVertexBuffer(), vbo);
    std::vector<uint32_t> row = s_h->ReadPixels(0, 8, fw, 1);
    EXPECT_NEAR(PixR(row[0]), 8 * 4, 3);
    EXPECT_NEAR(PixR(row[fw - 1]), 23 * 4, 3);

    // A crop moves the texture coordinates and rebuilds the buffer.
    obj.SetZoom(1000, 500, 500);
    tf.f.cropLeft = 8;
    obj.SetYUVFrame(&tf.f);
    obj.UpdateGL();
    s_h->Clear(Rgba(0, 0, 0, 255));
    obj.Draw(&r, 0, 0, m_mvp, params);
    row = s_h->ReadPixels(0, 8, fw, 1);
    EXPECT_NEAR(PixR(row[0]), 8 * 4, 3);
    EXPECT_NEAR(PixR(row[fw - 1]), (fw - 1) * 4, 3);

    obj.AddRef();
    EXPECT_EQ(obj.GetRefCount(), 2);
    obj.Release();
    EXPECT_EQ(obj.GetRefCount(), 1);
}

TEST_F(GLTextures, RGBRenderObject) {
    CRGBDIB* obj = new CRGBDIB;
    const int params[3] = {255, 0, 0};
    CKTRect r(4, 4, 5, 3);
    EXPECT_EQ(obj->Draw(&r, 0, 0, m_mvp, params), 0);

    // An RGB buffer of odd width: u scale = width / stride, drawn exactly.
    auto* b = new CRGBBuf(5, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            uint8_t* p = b->GetPixel(x, y);
            p[0] = uint8_t(x * 50);
            p[1] = uint8_t(y * 100);
            p[2] = 77;
        }
    obj->SetRGBBuf(b);
    int w = 0, h = 0;
    obj->GetSize(w, h);
    EXPECT_EQ(w, 8);  // the pending buffer's stride
    obj->UpdateGL();
    ASSERT_EQ(obj->Draw(&r, 0, 0, m_mvp, params), 1);
    std::vector<uint32_t> got = s_h->ReadPixels(4, 4, 5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(got[size_t(y) * 5 + x], Rgba(x * 50, y * 100, 77, 255)) << x << "," << y;

    // A buffer and then a bitmap before the next frame: only the bitmap is uploaded.
    obj->SetRGBBuf(new CRGBBuf(64, 64, 4));
    auto* bmp = new AlphaLike(6, 2);
    bmp->Clear(Rgba(40, 50, 60, 128));
    obj->SetDIB(bmp);
    obj->UpdateGL();
    obj->GetSize(w, h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(obj->GetFlags() & 1, 1);  // an alpha bitmap draws premultiplied
    std::vector<uint32_t> tex = TexImage(GLuint(obj->GetTexture()), 8, 2);
    EXPECT_EQ(tex[0], Rgba(40, 50, 60, 128));

    // Mode 1 fades toward the colour instead of becoming transparent.
    const int blend[3] = {128, 1, 0x0000ff};
    CKTRect r2(0, 0, 6, 2);
    s_h->Clear(Rgba(0, 0, 0, 255));
    obj->Draw(&r2, 0, 0, m_mvp, blend);
    uint32_t p = s_h->Pixel(2, 1);
    float l = 128 / 255.0f;
    EXPECT_NEAR(PixR(p), 255 * (1 - l) + 40 * l, 1.5);
    EXPECT_NEAR(PixB(p), 60 * l, 1.5);
    obj->Release();
}

TEST_F(GLTextures, DecoderBufferAndHardwareQuery) {
    CYUVBuffer buf;
    EXPECT_EQ(buf.frame.marker, -1);
    EXPECT_EQ(buf.frame.y, nullptr);
    buf.Resize(35, 21);
    EXPECT_EQ(buf.frame.yStride, 35);
    EXPECT_EQ(buf.frame.uStride, 18);  // odd widths keep their last chroma column
    // The buffer's frame is accepted as it is.
    CYUVDIB obj(0);
    obj.SetYUVFrame(&buf.frame);
    int w = 0, h = 0;
    obj.GetSize(w, h);
    EXPECT_EQ(w, 35);
    EXPECT_EQ(h, 21);

    KHRImageDescriptor d;
    std::memset(&d, 0xab, sizeof d);
    EXPECT_EQ(QueryKHRImageSupport(&d), 0);
    for (uint64_t f : d.fields) EXPECT_EQ(f, 0u);
}
