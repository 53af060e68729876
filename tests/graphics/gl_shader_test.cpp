// Shader programs drawn on the headless harness and read back: blending against pixman's
// OVER, the colour, circle, lit and screen-space programs against their formulas, and the GL
// state that the draws leave behind.
#include <gtest/gtest.h>

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/Debug.h"
#include "foundation/KTRect.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "graphics/gl_harness.h"

namespace {

// Size of the headless target in pixels. The panel textures below are made kW by kH too, so the
// texel at (x, y) belongs to the pixel at (x, y).
const int kW = 64, kH = 64;

// Red sits in the low byte, so Rgba(1, 2, 3, 255) is 0xff030201. The colour integers passed to the
// shaders also carry red lowest, which is why 0x0000ff is red below.
uint32_t Rgba(int r, int g, int b, int a) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Deterministic pixels with every channel in use.
std::vector<uint32_t> Pattern(int w, int h, uint32_t seed, bool premultiplied) {
    std::vector<uint32_t> px(size_t(w) * h);
    uint32_t s = seed;
    for (auto& p : px) {
        // The multiply wraps modulo 2^32, which is well defined for unsigned values, so a given
        // seed yields the same pixels on each run.
        s = s * 1664525u + 1013904223u;
        int a = int(s >> 24);
        int r = int((s >> 16) & 0xff), g = int((s >> 8) & 0xff), b = int(s & 0xff);
        // Truncating division keeps each colour channel at or below alpha, as valid premultiplied
        // pixels need: r 200 with a 128 gives 25600 / 255 = 100.
        if (premultiplied) {
            r = r * a / 255;
            g = g * a / 255;
            b = b * a / 255;
        }
        p = Rgba(r, g, b, a);
    }
    return px;
}

// Straight alpha to premultiplied, as pixman wants its sources.
std::vector<uint32_t> Premultiply(const std::vector<uint32_t>& px) {
    std::vector<uint32_t> out(px.size());
    for (size_t i = 0; i < px.size(); ++i) {
        uint32_t p = px[i];
        int a = PixA(p);
        // Adding 127 rounds to nearest instead of down: a channel of 3 at alpha 128 is 384 + 127 =
        // 511, and 511 / 255 gives 2 where plain truncation gives 1.
        out[i] = Rgba((PixR(p) * a + 127) / 255, (PixG(p) * a + 127) / 255,
                      (PixB(p) * a + 127) / 255, a);
    }
    return out;
}

// dst = src OVER dst (through a constant mask alpha when below 255), computed by pixman.
std::vector<uint32_t> PixmanOver(std::vector<uint32_t> dst, std::vector<uint32_t> src, int w,
                                 int h, int maskAlpha, bool sourceOpaque) {
    // Pixman works directly in the vectors' storage, so the composite writes its result into dst.
    // Both vectors are by-value parameters, which leaves the caller's pixels unchanged. The
    // a8b8g8r8 layout has red in the low byte like Rgba, and the stride is given in bytes.
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8b8g8r8, w, h, dst.data(), w * 4);
    // The x8 format ignores the texels' alpha byte and treats them as opaque, which models a draw
    // where only the constant alpha weighs the source.
    pixman_image_t* s = pixman_image_create_bits(sourceOpaque ? PIXMAN_x8b8g8r8 : PIXMAN_a8b8g8r8,
                                                 w, h, src.data(), w * 4);
    pixman_image_t* m = nullptr;
    if (maskAlpha < 255) {
        // Pixman colours have 16 bits per channel. Multiplying by 257 maps 255 to exactly 65535
        // and 128 to 0x8080, so no scale error enters through the mask.
        pixman_color_t c = {0, 0, 0, uint16_t(maskAlpha * 257)};
        m = pixman_image_create_solid_fill(&c);
    }
    pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, w, h);
    if (m) pixman_image_unref(m);
    pixman_image_unref(s);
    pixman_image_unref(d);
    return dst;
}

::testing::AssertionResult Within(const std::vector<uint32_t>& got,
                                  const std::vector<uint32_t>& want, int tol, bool withAlpha) {
    // Compares pixel by pixel and stops at the first channel that is out of tolerance. The loop
    // runs over got, so want must hold at least as many pixels.
    for (size_t i = 0; i < got.size(); ++i) {
        int d[4] = {PixR(got[i]) - PixR(want[i]), PixG(got[i]) - PixG(want[i]),
                    PixB(got[i]) - PixB(want[i]), PixA(got[i]) - PixA(want[i])};
        for (int c = 0; c < (withAlpha ? 4 : 3); ++c)
            if (std::abs(d[c]) > tol)
                return ::testing::AssertionFailure()
                       << "pixel " << i << " channel " << c << ": got " << std::hex << got[i]
                       << " want " << want[i];
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Channels(uint32_t got, int r, int g, int b, int tol) {
    // Alpha is not compared here. A test that cares about alpha has to use Within or compare the
    // whole pixel.
    if (std::abs(PixR(got) - r) <= tol && std::abs(PixG(got) - g) <= tol &&
        std::abs(PixB(got) - b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << PixR(got) << ", " << PixG(got) << ", "
                                         << PixB(got) << ") want (" << r << ", " << g << ", " << b
                                         << ")";
}

GLint CurrentProgram() {
    GLint p = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &p);
    return p;
}

float UniformF(GLuint program, GLint loc) {
    // GL leaves v untouched when the query fails, so a bad location shows up as -1, which no alpha
    // uniform in these tests can equal.
    float v = -1.0f;
    glGetUniformfv(program, loc, &v);
    return v;
}

// Fixture for the tests that need GL. The context and the shader programs are made once for the
// suite and shared, so cached uniforms and GL state carry over from one test to the next; SetUp
// resets only the pixels, the matrix and GlobalAlpha.
class GLShaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_h = CGLHarness::Get(kW, kH);
        // Programs need a context, so nothing is created without the harness. SetUp then reports
        // the harness's error for each test instead of letting the bodies run on null records.
        if (s_h) CreateShaderPrograms();
    }
    static void TearDownTestSuite() {
        DeleteShaderPrograms();
        DeleteShaderPrograms();  // a second call finds every global null
        EXPECT_EQ(g_pTextureShader, nullptr);
    }
    void SetUp() override {
        ASSERT_NE(s_h, nullptr) << CGLHarness::Error();
        s_h->Clear(Rgba(0, 0, 0, 255));
        s_h->PixelMatrix(m_mvp);
        // GlobalAlpha is a global that some tests set to 0 or 200, so it has to return to full
        // here or the results would depend on test order.
        GlobalAlpha = 255;
    }
    void TearDown() override {
        // GoogleTest still runs TearDown after a fatal failure in SetUp, so the harness can be
        // null at this point.
        if (s_h) {
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));  // every call above was valid
        }
    }

    // Draws texels opaquely as the background of a blend.
    void DrawOpaque(const std::vector<uint32_t>& px, int w, int h) {
        GLuint t = CGLHarness::MakeTexture(w, h, px.data());
        CVBO q;
        q.SetRect(0, 0, w, h, nullptr, 0);
        // Alpha 255 with BLEND_SOURCE_OPAQUE turns blending off, so the texels replace what is
        // there and the background is known exactly. The texture can go right after the draw
        // because GL executes commands in order.
        g_pTextureShader->DrawTexture(m_mvp, 255, q.GetBuffer(), int(t), GL_TRIANGLE_STRIP, 4,
                                      BLEND_SOURCE_OPAQUE, 0);
        glDeleteTextures(1, &t);
    }

    static CGLHarness* s_h;
    // Filled by SetUp for each test. It maps pixel coordinates to clip space, so the rectangles
    // below are given in pixels.
    float m_mvp[16];
};
CGLHarness* GLShaders::s_h = nullptr;

}  // namespace

TEST_F(GLShaders, RecordsDeleteTheirProgramsWhenTheyGo) {
    CGLDeleteQueue* q = CGLDeleteQueue::Instance();
    // Counts are compared relative to this value because the suite's shared programs are already
    // registered.
    const size_t before = ShaderProgramsBuilt().size();
    auto names = [](const TextureShader& t) {
        std::vector<GLuint> n;
        for (const ShaderLocs& l : t.p) n.push_back(l.program);
        return n;
    };
    // On the render thread a record's programs go with it, at once.
    TextureShader* here = new TextureShader;
    // The names are copied out before the delete, since the record that holds them is gone when
    // they are checked.
    const std::vector<GLuint> hereNames = names(*here);
    EXPECT_EQ(ShaderProgramsBuilt().size(), before + 5);
    for (GLuint n : hereNames) EXPECT_TRUE(glIsProgram(n)) << n;
    delete here;
    for (GLuint n : hereNames) EXPECT_FALSE(glIsProgram(n)) << n;
    EXPECT_EQ(ShaderProgramsBuilt().size(), before);
    EXPECT_EQ(q->PendingPrograms(), 0);

    // Off it, they wait for the render thread's flush.
    TextureShader* there = new TextureShader;
    const std::vector<GLuint> thereNames = names(*there);
    // Joining at once means the destructor has finished before the pending count is read, so the
    // check does not race with it.
    std::thread([there] { delete there; }).join();
    EXPECT_EQ(q->PendingPrograms(), 5);
    // A queued program is still a live GL object; only the flush on this thread, which has the
    // context, removes it.
    for (GLuint n : thereNames) EXPECT_TRUE(glIsProgram(n)) << n;
    q->FlushDeletes();
    EXPECT_EQ(q->PendingPrograms(), 0);
    for (GLuint n : thereNames) EXPECT_FALSE(glIsProgram(n)) << n;
    EXPECT_EQ(ShaderProgramsBuilt().size(), before);
    // The suite's own programs are untouched.
    EXPECT_TRUE(glIsProgram(g_pTextureShader->p[0].program));
}

TEST_F(GLShaders, EveryProgramCompilesAndLinks) {
    const auto& built = ShaderProgramsBuilt();
    // The total covers the programs of the whole set, so adding or removing one in
    // CreateShaderPrograms means changing this number as well.
    EXPECT_EQ(built.size(), 24u);
    for (const auto& p : built) {
        EXPECT_NE(p.program, 0u) << p.label;
        EXPECT_TRUE(p.linked) << p.label;
    }
    // The external-image record has no desktop program.
    ASSERT_NE(g_pExternalImageShader, nullptr);
    EXPECT_EQ(g_pExternalImageShader->program, 0u);

    // Every name a draw sets must exist in its program (a typo would silently draw wrong).
    struct Loc {
        const char* what;
        GLint loc;
    } locs[] = {
        {"AlphaMask AlphaValue", g_pAlphaMaskShader->p.alpha},
        {"Texture modulated AlphaValue", g_pTextureShader->p[0].alpha},
        {"Texture BlendColor", g_pTextureShader->blendColor},
        {"Texture BlendLevel", g_pTextureShader->blendLevel},
        {"Texture panel AlphaValue", g_pTextureShader->p[3].alpha},
        {"Texture panel texture", g_pTextureShader->panelTextureLoc},
        {"Texture panel panel", g_pTextureShader->panelPanelLoc},
        {"Texture fade AlphaValue", g_pTextureShader->p[4].alpha},
        {"GlyphTint input_color", g_pGlyphTintShader->inputColor},
        {"GlyphFade input_color", g_pGlyphFadeShader->inputColor},
        {"Saturation SatValue", g_pSaturationShader->satValue},
        {"VertexColor input_color", g_pVertexColorShader->inputColor},
        {"VertexAlphaColor AlphaValue", g_pVertexAlphaColorShader->p.alpha},
        {"FlatColor input_color", g_pFlatColorShader->inputColor[0]},
        {"FlatColor factor input_color", g_pFlatColorShader->inputColor[1]},
        {"Lit input_color", g_pLitShader->inputColor},
        {"Lit ambient_light_pos", g_pLitShader->lightPos},
        {"Circle u_InputColor", g_pCircleShader->inputColor},
        {"Circle u_CircleDims", g_pCircleShader->circleDims},
        {"ScreenTextureAlpha FixedAlpha", g_pScreenTextureAlphaShader->fixedAlpha},
        {"YUV 0 AlphaValue", g_pYUVShader->p[0].alpha},
        {"YUV 2 AlphaValue", g_pYUVShader->p[2].alpha},
        {"YUV 4 AlphaValue", g_pYUVShader->p[4].alpha},
        {"YUV ObscureValue", g_pYUVShader->obscureValue},
        {"YUV 0 SamplerCr", g_pYUVShader->samplerCr[0]},
        {"YUV 1 SamplerCb", g_pYUVShader->samplerCb[1]},
        {"YUV 3 SamplerUV", g_pYUVShader->samplerUV[3]},
        {"YUV 4 SamplerY", g_pYUVShader->samplerY[4]},
    };
    // GL reports -1 for a name that is not an active uniform, and it ignores glUniform calls on
    // location -1 without raising an error. The check in TearDown would therefore not catch a
    // wrong name, nor a uniform that the linker dropped as unused.
    for (const Loc& l : locs) EXPECT_GE(l.loc, 0) << l.what;
    for (const auto* r : {&g_pTextureShader->p[0], &g_pTextureShader->p[4], &g_pYUVShader->p[4],
                          &g_pLitShader->p, &g_pCircleShader->p, &g_pScreenTextureShader->p})
        EXPECT_GE(r->matrix, 0);
}

// Draws each case over the same opaque background and compares the read-back with pixman's result.
// A tolerance of 1 allows for GL and pixman rounding at different steps; only the unblended case
// has to match exactly.
TEST_F(GLShaders, TextureBlendingMatchesPixmanOver) {
    const int w = 16, h = 16;
    struct Case {
        const char* name;
        bool premultipliedTexels;
        int alpha, src, dst;
        bool withAlpha;  // GL's normal blend writes sa*sa into alpha, so only rgb is compared
    } cases[] = {
        {"premultiplied", true, 255, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, true},
        {"premultiplied alpha 128", true, 128, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, true},
        {"premultiplied alpha 7", true, 7, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, true},
        {"normal", false, 255, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, false},
        {"constant alpha 200", false, 200, BLEND_SOURCE_OPAQUE, 0, false},
        {"constant alpha 1", false, 1, BLEND_SOURCE_OPAQUE, 0, false},
        {"opaque", false, 255, BLEND_SOURCE_OPAQUE, 0, true},
    };
    std::vector<uint32_t> back = Pattern(w, h, 7, false);
    // An opaque background keeps the destination's own alpha out of the comparison: OVER onto
    // alpha 255 gives alpha 255 again, whatever the source alpha is.
    for (auto& p : back) p |= 0xff000000u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> tex = Pattern(w, h, 99, c.premultipliedTexels);
        s_h->Clear();
        DrawOpaque(back, w, h);
        GLuint t = CGLHarness::MakeTexture(w, h, tex.data());
        CVBO q;
        q.SetRect(0, 0, w, h, nullptr, 0);
        g_pTextureShader->DrawTexture(m_mvp, c.alpha, q.GetBuffer(), int(t), GL_TRIANGLE_STRIP, 4,
                                      c.src, c.dst);
        glDeleteTextures(1, &t);
        // With GL_SRC_ALPHA the blend stage multiplies straight texels by their alpha, while
        // pixman expects that multiplication done beforehand. Premultiplying here gives both sides
        // the same source.
        std::vector<uint32_t> src = c.premultipliedTexels ? tex : Premultiply(tex);
        bool opaque = c.src == BLEND_SOURCE_OPAQUE;
        if (opaque && c.alpha == 255) {
            // Blending off: the texels land as they are, alpha included.
            EXPECT_TRUE(Within(s_h->ReadPixels(0, 0, w, h), tex, 0, true));
            continue;
        }
        // The constant-alpha cases pass the raw texels, because their own alpha must not count. At
        // alpha 200 a texel of 100 over 50 gives 100 * 200 / 255 + 50 * 55 / 255, about 89, for
        // any texel alpha.
        std::vector<uint32_t> want = PixmanOver(back, opaque ? tex : src, w, h, c.alpha, opaque);
        EXPECT_TRUE(Within(s_h->ReadPixels(0, 0, w, h), want, 1, c.withAlpha));
    }
}

TEST_F(GLShaders, TextureDrawStateAndSkips) {
    uint32_t white = Rgba(255, 255, 255, 255);
    GLuint t = CGLHarness::MakeTexture(1, 1, &white);
    CVBO q;
    q.SetRect(0, 0, 8, 8, nullptr, 0);
    TextureShader* ts = g_pTextureShader;

    // Alpha 0: no GL call at all, so the program and buffer bindings stay.
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ts->DrawTexture(m_mvp, 0, q.GetBuffer(), int(t), GL_TRIANGLE_STRIP, 4, GL_ONE,
                    GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(CurrentProgram(), 0);
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_TRUE(Channels(s_h->Pixel(2, 2), 0, 0, 0, 0));

    ts->DrawTexture(m_mvp, 255, q.GetBuffer(), int(t), GL_TRIANGLE_STRIP, 4, BLEND_SOURCE_OPAQUE, 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(CurrentProgram(), GLint(ts->p[1].program));

    // One step below full alpha must already leave the unblended path. The opacity then comes from
    // the blend colour, whose four components all hold alpha / 255.
    ts->DrawTexture(m_mvp, 254, q.GetBuffer(), int(t), GL_TRIANGLE_STRIP, 4, BLEND_SOURCE_OPAQUE, 0);
    float bc[4];
    glGetFloatv(GL_BLEND_COLOR, bc);
    for (float f : bc) EXPECT_FLOAT_EQ(f, 254.0f / 255.0f);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));

    // With a premultiplied blend function the alpha goes through the modulating program's uniform
    // instead of the blend colour.
    ts->DrawTexture(m_mvp, 128, q.GetBuffer(), int(t), GL_TRIANGLE_STRIP, 4, GL_ONE,
                    GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(CurrentProgram(), GLint(ts->p[0].program));
    EXPECT_FLOAT_EQ(UniformF(ts->p[0].program, ts->p[0].alpha), 128.0f / 255.0f);

    // Blend with alpha 255 is the opaque draw.
    s_h->Clear();
    // At full alpha nothing of the blend colour may show, so the white texel has to arrive bit for
    // bit.
    ts->DrawTextureBlend(m_mvp, 255, q.GetBuffer(), int(t), GL_TRIANGLE_STRIP, 4, 0x0000ff);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(CurrentProgram(), GLint(ts->p[1].program));
    EXPECT_EQ(s_h->Pixel(3, 3), white);

    // A vertex-alpha colour draw with blend mode 2 keeps the blend function in force.
    glBlendFunc(GL_ONE, GL_ZERO);
    CGradientVBO g;
    g.Set(CKTRect(0, 0, 8, 8), 0, 0, 0, 0);
    g_pVertexAlphaColorShader->Draw(m_mvp, 255, g.GetBuffer(), GL_TRIANGLE_STRIP, 4, 2, nullptr);
    GLint srcRgb = 0, dstRgb = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &srcRgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &dstRgb);
    EXPECT_EQ(srcRgb, GL_ONE);
    EXPECT_EQ(dstRgb, GL_ZERO);
    glDeleteTextures(1, &t);
}

TEST_F(GLShaders, TextureBlendFadesTowardsColour) {
    const int w = 8, h = 8;
    std::vector<uint32_t> tex = Pattern(w, h, 3, false);
    GLuint t = CGLHarness::MakeTexture(w, h, tex.data());
    CVBO q;
    q.SetRect(0, 0, w, h, nullptr, 0);
    const int colour = 0x204080, alpha = 100;
    g_pTextureShader->DrawTextureBlend(m_mvp, alpha, q.GetBuffer(), int(t), GL_TRIANGLE_STRIP, 4,
                                       colour);
    // Blending stays off because the shader itself mixes the texel with the colour; what was in
    // the target does not contribute.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    std::vector<uint32_t> got = s_h->ReadPixels(0, 0, w, h);
    float l = alpha / 255.0f;
    for (size_t i = 0; i < got.size(); ++i) {
        // Linear mix from the colour at alpha 0 to the texel at alpha 255. With alpha 100, l is
        // 0.392, so a texel red of 200 against colour red 0x80 gives 77.8 + 78.4, about 156. The
        // texel's own alpha plays no part.
        auto mix = [&](int c, int tx) { return int(std::lround(c * (1 - l) + tx * l)); };
        EXPECT_TRUE(Channels(got[i], mix(0x80, PixR(tex[i])), mix(0x40, PixG(tex[i])),
                             mix(0x20, PixB(tex[i])), 1))
            << i;
    }
    glDeleteTextures(1, &t);
}

TEST_F(GLShaders, GlyphTintAndPanelText) {
    // An alpha-only glyph texture: coverage 0, 64, 128, 255 across.
    const uint8_t cover[4] = {0, 64, 128, 255};
    GLuint glyph = CGLHarness::MakeTexture(4, 1, cover, GL_ALPHA);
    CVBO q;
    q.SetRect(0, 0, 4, 1, nullptr, 0);
    const int colour = 0x3080f0, alpha = 200;
    g_pGlyphTintShader->Draw(m_mvp, alpha, colour, q.GetBuffer(), int(glyph), GL_ONE,
                             GL_ONE_MINUS_SRC_ALPHA);
    std::vector<uint32_t> got = s_h->ReadPixels(0, 0, 4, 1);
    for (int i = 0; i < 4; ++i) {
        // The tint is scaled by draw alpha and coverage together. For coverage 128, k is 200 / 255
        // * 128 / 255 = 0.394, so the expected pixel is (94, 50, 19).
        float k = alpha / 255.0f * cover[i] / 255.0f;  // over black
        EXPECT_TRUE(Channels(got[i], int(std::lround(0xf0 * k)), int(std::lround(0x80 * k)),
                             int(std::lround(0x30 * k)), 1))
            << i;
    }
    // The colour is sent once for a run of draws that share it.
    GlyphTintShader* gt = g_pGlyphTintShader;
    // Overwrites the uniform behind the record's back, so that a resend would be visible.
    // glUniform4f acts on the current program, so this must follow a glyph tint draw with no other
    // program bound in between.
    glUniform4f(gt->inputColor, 0, 0, 0, 0);
    gt->Draw(m_mvp, alpha, colour, q.GetBuffer(), int(glyph), GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    float c[4];
    glGetUniformfv(gt->p.program, gt->inputColor, c);
    // Still zero: the draw had the same colour and alpha as the last one and skipped the upload.
    // Code that sets this uniform outside Draw would therefore leave later draws with a wrong
    // colour.
    EXPECT_EQ(c[3], 0.0f);
    // A change of alpha alone must count as a new colour, as alpha travels in the uniform's fourth
    // component.
    gt->Draw(m_mvp, alpha - 1, colour, q.GetBuffer(), int(glyph), GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glGetUniformfv(gt->p.program, gt->inputColor, c);
    EXPECT_FLOAT_EQ(c[3], (alpha - 1) / 255.0f);

    // Panel text takes its colour from the panel texture at the fragment's screen position.
    std::vector<uint32_t> panel = Pattern(kW, kH, 11, false);
    GLuint pt = CGLHarness::MakeTexture(kW, kH, panel.data());
    CVBO pq;
    pq.SetRect(10, 20, 4, 1, nullptr, 0);
    // DrawPanelText also takes GlobalAlpha into account: at 0 the text must leave the black
    // background untouched even though both alpha arguments are 255.
    GlobalAlpha = 0;
    s_h->Clear(Rgba(0, 0, 0, 255));
    g_pTextureShader->DrawPanelText(m_mvp, 255, 255, pq.GetBuffer(), int(glyph), int(pt),
                                    GL_TRIANGLE_STRIP, 4);
    for (uint32_t p : s_h->ReadPixels(10, 20, 4, 1)) EXPECT_TRUE(Channels(p, 0, 0, 0, 0));
    GlobalAlpha = 255;
    g_pTextureShader->DrawPanelText(m_mvp, 255, 255, pq.GetBuffer(), int(glyph), int(pt),
                                    GL_TRIANGLE_STRIP, 4);
    got = s_h->ReadPixels(10, 20, 4, 1);
    for (int i = 0; i < 4; ++i) {
        // The strip starts at (10, 20), so its first pixel reads texel 20 * 64 + 10 = 1290 of the
        // panel.
        uint32_t p = panel[size_t(20) * kW + 10 + i];
        // The factor saturates early: coverage 64 already gives 256 / 255, clamped to 1. Only the
        // first pixel, with coverage 0, stays black; the other three show the full panel colour.
        float a = std::min(1.0f, cover[i] / 255.0f * 4.0f);  // glyph alpha x 4
        EXPECT_TRUE(Channels(got[i], int(std::lround(PixR(p) * a)), int(std::lround(PixG(p) * a)),
                             int(std::lround(PixB(p) * a)), 1))
            << i;
    }
    glDeleteTextures(1, &glyph);
    glDeleteTextures(1, &pt);
}

TEST_F(GLShaders, VertexColoursInterpolateAndTakeUniformAlpha) {
    CGradientVBO g;
    // Red on the left edge, blue on the right.
    g.Set(CKTRect(0, 0, kW, 4), 0x0000ff, 0xff0000, 0x0000ff, 0xff0000);
    g_pVertexColorShader->Draw(m_mvp, 255, g.GetBuffer(), GL_TRIANGLE_STRIP, 4);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    std::vector<uint32_t> row = s_h->ReadPixels(0, 1, kW, 1);
    for (int x = 0; x < kW; x += 7) {
        // Colours are interpolated at pixel centres, hence the half. For x = 0, t is 0.0078, which
        // gives red 253 and blue 2 rather than a pure 255 and 0.
        float t = (x + 0.5f) / kW;
        EXPECT_TRUE(Channels(row[x], int(std::lround(255 * (1 - t))), 0, int(std::lround(255 * t)), 2))
            << x;
    }
    // Below 255 the uniform alpha replaces the vertices' own and blends normally.
    s_h->Clear(Rgba(0, 200, 0, 255));
    g_pVertexColorShader->Draw(m_mvp, 64, g.GetBuffer(), GL_TRIANGLE_STRIP, 4);
    float a = 64 / 255.0f;
    uint32_t p = s_h->Pixel(0, 1);
    EXPECT_TRUE(Channels(p, int(std::lround(255 * (1 - 0.5f / kW) * a)), int(std::lround(200 * (1 - a))),
                         int(std::lround(255 * (0.5f / kW) * a)), 2));
}

TEST_F(GLShaders, FlatColourStripPremultipliesForOneSource) {
    CFillRectVBO r;
    r.SetRect(CKTRect(0, 0, 8, 8));
    FlatColorShader* f = g_pFlatColorShader;
    // A GL_ONE source factor does not multiply by alpha in the blend stage, so DrawStrip has to
    // scale the colour itself. White at 128 therefore arrives as 128 / 255 in all four components.
    f->DrawStrip(m_mvp, 128, 0xffffff, r.GetBuffer(), 12, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 4);
    float c[4];
    glGetUniformfv(f->p[0].program, f->inputColor[0], c);
    for (float v : c) EXPECT_FLOAT_EQ(v, 128.0f / 255.0f);
    EXPECT_TRUE(Channels(s_h->Pixel(4, 4), 128, 128, 128, 1));

    s_h->Clear(Rgba(0, 0, 0, 255));
    // With GL_SRC_ALPHA the blend stage applies the alpha, so the colour must be sent unscaled.
    // Premultiplying here as well would weigh it twice and give about 64 instead of 128.
    f->DrawStrip(m_mvp, 128, 0xffffff, r.GetBuffer(), 12, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 4);
    glGetUniformfv(f->p[0].program, f->inputColor[0], c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[3], 128.0f / 255.0f);
    EXPECT_TRUE(Channels(s_h->Pixel(4, 4), 128, 128, 128, 1));

    // Draw never premultiplies; additive blending adds onto what is there.
    s_h->Clear(Rgba(10, 10, 10, 255));
    f->Draw(m_mvp, 255, 0x000040, r.GetBuffer(), GL_TRIANGLE_STRIP, 4, 12, 0, BLEND_ADDITIVE);
    EXPECT_TRUE(Channels(s_h->Pixel(4, 4), 0x40 + 10, 10, 10, 1));

    // The factor program scales the whole colour, alpha included, by the fourth position
    // float: additive blending then weighs 0.5 by 0.5.
    const float strip[4][4] = {{0, 0, 0, 0.5f}, {0, 8, 0, 0.5f}, {8, 0, 0, 0.5f}, {8, 8, 0, 0.5f}};
    int buf = -1;
    // Uploading puts the buffer's name in buf. The test owns that buffer and deletes it by the
    // same name after the draw.
    UploadVertexBuffer(buf, strip, sizeof strip);
    s_h->Clear(Rgba(0, 0, 0, 255));
    // The stride is 16 bytes, three position floats plus the factor. White comes out as 255 * 0.5
    // * 0.5 = 63.75, so 64; scaling the colour without its alpha would give 128.
    f->DrawFactor(m_mvp, 255, 0xffffff, buf, GL_TRIANGLE_STRIP, 4, 16, 0, BLEND_ADDITIVE);
    EXPECT_TRUE(Channels(s_h->Pixel(4, 4), 64, 64, 64, 1));
    GLuint name = GLuint(buf);
    glDeleteBuffers(1, &name);
}

TEST_F(GLShaders, CircleFadesBetweenItsRadii) {
    CFillRectVBO r;
    r.SetRect(CKTRect(0, 0, kW, kH));
    // The blue background shows that the circle is added, not written over: blue should be 80
    // higher than the other channels until it reaches 255.
    s_h->Clear(Rgba(0, 0, 80, 255));
    g_pCircleShader->Draw(m_mvp, 255, 0xffffff, 32, 32, 10, 20, r.GetBuffer(), BLEND_ADDITIVE);
    std::vector<uint32_t> row = s_h->ReadPixels(0, 32, kW, 1);
    for (int x = 32; x < kW; ++x) {
        // Distance from the centre (32, 32) to the pixel's centre, which on row 32 lies half a
        // pixel below it. For x = 47, d is 15.51, so the fade gives 255 * 4.49 / 10, about 115,
        // and blue 195.
        float d = std::fabs(x + 0.5f - 32.0f), y = 0.5f;
        d = std::sqrt(d * d + y * y);
        int want = d < 10 ? 255 : d > 20 ? 0 : int(std::lround(255 * (20 - d) / 10));
        // Close to the two radii the slope changes abruptly and small differences in the distance
        // matter, so columns 41, 42, 51 and 52 are left out.
        if (std::fabs(d - 10) < 0.6f || std::fabs(d - 20) < 0.6f) continue;  // edge pixels
        EXPECT_TRUE(Channels(row[x], want, want, std::min(255, want + 80), 2)) << "x " << x;
    }
}

TEST_F(GLShaders, LitColourFollowsItsFormula) {
    // A flat quad facing +z with the light straight above its centre: every vertex has the same
    // distance and normal factor, so the whole quad has one colour.
    const float L = 40.0f, W = 400.0f;
    struct V {
        float x, y, z, nx, ny, nz;
    } quad[4] = {{0, 0, 0, 0, 0, 1}, {0, 64, 0, 0, 0, 1}, {64, 0, 0, 0, 0, 1}, {64, 64, 0, 0, 0, 1}};
    int buf = -1;
    UploadVertexBuffer(buf, quad, sizeof quad);
    const int colour = 0x1a6633;  // r 0x33, g 0x66, b 0x1a
    g_pLitShader->Draw(m_mvp, 255, colour, buf, 32, 32, L, W, GL_TRIANGLE_STRIP, 4, 24, 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    // Distance from a corner to the light: sqrt(1024 + 1024 + 1600), about 60.4. That makes nf
    // 0.662 and df 0.349.
    float dist = std::sqrt(32.0f * 32 + 32.0f * 32 + L * L);
    float nf = L / dist, df = 0.5f - dist / W;
    // The distance term is added to the colour and to the normal factor before they are
    // multiplied. For red 0x33 this is (0.2 + 0.349) * (0.662 + 0.349) = 0.555, so 142. The clamp
    // matters because the sums can leave the range 0 to 1.
    auto lit = [&](int c) {
        return int(std::lround(std::clamp((c / 255.0f + df) * (nf + df), 0.0f, 1.0f) * 255));
    };
    EXPECT_TRUE(Channels(s_h->Pixel(31, 31), lit(0x33), lit(0x66), lit(0x1a), 2));
    // A second pixel far from the first must have the same colour, which confirms that the quad is
    // lit evenly.
    EXPECT_TRUE(Channels(s_h->Pixel(3, 60), lit(0x33), lit(0x66), lit(0x1a), 2));
    GLuint name = GLuint(buf);
    glDeleteBuffers(1, &name);
}

TEST_F(GLShaders, ScreenTextureSamplesAtScreenPosition) {
    std::vector<uint32_t> panel = Pattern(kW, kH, 5, false);
    // The read-back below compares whole pixels exactly, alpha included, so the panel is made
    // opaque to match an opaque target.
    for (auto& p : panel) p |= 0xff000000u;
    GLuint t = CGLHarness::MakeTexture(kW, kH, panel.data());
    CFillRectVBO r;
    r.SetRect(CKTRect(10, 12, 20, 16));
    g_pScreenTextureShader->Draw(m_mvp, 255, r.GetBuffer(), int(t));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    std::vector<uint32_t> got = s_h->ReadPixels(10, 12, 20, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(got[size_t(y) * 20 + x], panel[size_t(y + 12) * kW + x + 10]) << x << "," << y;

    // GlobalAlpha 0 blends with alpha 0: nothing changes.
    s_h->Clear(Rgba(1, 2, 3, 255));
    // Unlike DrawTexture at alpha 0, this draw is not skipped; it enables blending and relies on
    // the zero weight.
    GlobalAlpha = 0;
    g_pScreenTextureShader->Draw(m_mvp, 255, r.GetBuffer(), int(t));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(Channels(s_h->Pixel(15, 15), 1, 2, 3, 0));

    // Alpha x GlobalAlpha below full: constant-alpha blend of floor(alpha * g / 255) / 255.
    GlobalAlpha = 200;
    s_h->Clear(Rgba(0, 0, 0, 255));
    g_pScreenTextureShader->Draw(m_mvp, 128, r.GetBuffer(), int(t));
    // The integer division comes first: 128 * 200 / 255 is 100, not 100.39, so the weight is 100 /
    // 255.
    float a = float(128 * 200 / 255) / 255.0f;
    uint32_t want = panel[size_t(15) * kW + 15];
    EXPECT_TRUE(Channels(s_h->Pixel(15, 15), int(std::lround(PixR(want) * a)),
                         int(std::lround(PixG(want) * a)), int(std::lround(PixB(want) * a)), 1));

    // The per-vertex alpha variant: six strip vertices of position and alpha.
    const float strip[6][4] = {{10, 12, 0, 0.5f}, {10, 28, 0, 0.5f}, {20, 12, 0, 0.5f},
                               {20, 28, 0, 0.5f}, {30, 12, 0, 0.5f}, {30, 28, 0, 0.5f}};
    int buf = -1;
    UploadVertexBuffer(buf, strip, sizeof strip);
    GlobalAlpha = 255;
    s_h->Clear(Rgba(0, 0, 0, 255));
    g_pScreenTextureAlphaShader->Draw(m_mvp, 255, buf, int(t));
    // x = 25 lies in the second half of the strip, so this also fails if the draw uses fewer than
    // six vertices.
    EXPECT_TRUE(Channels(s_h->Pixel(25, 20), int(std::lround(PixR(panel[20 * kW + 25]) * 0.5f)),
                         int(std::lround(PixG(panel[20 * kW + 25]) * 0.5f)),
                         int(std::lround(PixB(panel[20 * kW + 25]) * 0.5f)), 1));
    GLuint name = GLuint(buf);
    glDeleteBuffers(1, &name);
    glDeleteTextures(1, &t);
}

TEST_F(GLShaders, SaturationFadeAndGlyphColourDraws) {
    const uint32_t texel = Rgba(200, 100, 30, 255);
    GLuint t = CGLHarness::MakeTexture(1, 1, &texel);
    CVBO q;
    q.SetRect(0, 0, 8, 8, nullptr, 0);
    // Saturation 0 is grey at the average, 255 keeps the colours; both scaled by alpha.
    struct Case {
        int alpha, sat, r, g, b;
    } cases[] = {{255, 0, 110, 110, 110}, {255, 255, 200, 100, 30}, {128, 255, 100, 50, 15},
                 {255, 128, 155, 105, 70}};
    for (const Case& c : cases) {
        s_h->Clear(Rgba(0, 0, 0, 255));
        // GL_ONE, GL_ZERO replaces the target, so the pixel read back is the shader's output
        // itself.
        g_pSaturationShader->Draw(m_mvp, c.alpha, c.sat, q.GetBuffer(), int(t), GL_TRIANGLE_STRIP, 4,
                                  GL_ONE, GL_ZERO);
        EXPECT_TRUE(Channels(s_h->Pixel(4, 4), c.r, c.g, c.b, 1)) << c.alpha << " " << c.sat;
    }

    // Fade programs: the third texture coordinate scales the result.
    const float fade[4][6] = {{0, 0, 0, 0, 0, 0.5f}, {0, 8, 0, 0, 1, 0.5f}, {8, 0, 0, 1, 0, 0.5f},
                              {8, 8, 0, 1, 1, 0.5f}};
    int buf = -1;
    UploadVertexBuffer(buf, fade, sizeof fade);
    s_h->Clear(Rgba(0, 0, 0, 255));
    g_pTextureShader->DrawTextureFade(m_mvp, 255, buf, int(t), GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ZERO);
    // The texel (200, 100, 30) times the fade of 0.5, at full alpha.
    EXPECT_TRUE(Channels(s_h->Pixel(4, 4), 100, 50, 15, 1));
    const uint8_t cover = 255;
    GLuint glyph = CGLHarness::MakeTexture(1, 1, &cover, GL_ALPHA);
    s_h->Clear(Rgba(0, 0, 0, 255));
    g_pGlyphFadeShader->Draw(m_mvp, 255, 0x0080ff, buf, 4, int(glyph), GL_ONE, GL_ZERO);
    // The colour 0x0080ff is red 255, green 128. Full coverage times the fade of 0.5 leaves (128,
    // 64, 0).
    EXPECT_TRUE(Channels(s_h->Pixel(4, 4), 128, 64, 0, 1));
    GLuint name = GLuint(buf);
    glDeleteBuffers(1, &name);

    // Per-vertex premultiplied colours times the glyph's coverage.
    CGLDIB wrap(glyph, 1, 1, 1.0f, 1.0f);
    // The test deletes the glyph texture itself further down, so the wrapper is marked as not
    // owning it.
    wrap.SetFlags(GLDIB_NOT_OWNED);
    CTextureColorVBO tc;
    tc.Set(CKTRect(0, 0, 9, 9), 0x0000ff, 0x0000ff, 0x0000ff, 0x0000ff, 128, &wrap);
    s_h->Clear(Rgba(0, 0, 0, 255));
    g_pGlyphColorShader->Draw(m_mvp, tc.GetBuffer(), int(glyph), GL_ONE, GL_ONE_MINUS_SRC_ALPHA,
                              GL_TRIANGLE_STRIP, 4);
    // Red 255 premultiplied by alpha 128 is 128, and the full coverage leaves it unchanged over
    // black.
    EXPECT_TRUE(Channels(s_h->Pixel(4, 4), 128, 0, 0, 1));
    glDeleteTextures(1, &glyph);
    glDeleteTextures(1, &t);
}

TEST_F(GLShaders, AlphaMaskSubtractsHalfAlphaThenAddsTexture) {
    const uint32_t texel = Rgba(30, 20, 0, 128);
    GLuint t = CGLHarness::MakeTexture(1, 1, &texel);
    CVBO q;
    q.SetRect(0, 0, 8, 8, nullptr, 0);
    s_h->Clear(Rgba(200, 200, 200, 255));
    g_pAlphaMaskShader->Draw(m_mvp, 255, q.GetBuffer(), int(t), GL_TRIANGLE_STRIP, 4);
    GLint eq = 0;
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq);
    // The subtracting pass changes the blend equation, which is context state. Left in place, it
    // would make later blended draws subtract too.
    EXPECT_EQ(eq, GL_FUNC_ADD);
    // This is 63.75, so the grey background drops from 200 to 136, and adding the texel gives
    // (166, 156, 136).
    double sub = 128.0 * 255.0 / 512.0;  // texture alpha at half strength, as grey
    int grey = int(std::lround(200 - sub));
    EXPECT_TRUE(Channels(s_h->Pixel(4, 4), grey + 30, grey + 20, grey, 2));
    glDeleteTextures(1, &t);
}

// Works on the list alone, so it uses no fixture and needs no GL context.
TEST(ShaderDrawList, RefusesBeyondCapacity) {
    ShaderDrawList list;
    list.Reset();
    EXPECT_EQ(list.LargestKey(), -1);
    ShaderDrawEntry e = {};
    for (int i = 0; i < ShaderDrawList::kCapacity; ++i) {
        // The keys cycle through 0, 2, 4, 1, 3, so the list is unsorted when filled and its
        // largest key is 4.
        e.key = (i * 7) % 5;
        e.buffer = i < 3 ? 9 : i;
        ASSERT_EQ(list.Add(e), 1);
    }
    // A refused Add must raise exactly one assertion besides returning 0, and must leave the count
    // and the largest key as they were; key 99 may not show up.
    unsigned long before = AssertionCount();
    e.key = 99;
    EXPECT_EQ(list.Add(e), 0);
    EXPECT_EQ(AssertionCount(), before + 1);
    EXPECT_EQ(list.Count(), ShaderDrawList::kCapacity);
    EXPECT_EQ(list.LargestKey(), 4);
    // Argument 1 measures the leading run by buffer, across different keys. Entry 9 also has
    // buffer 9, but the run has already ended at entry 3.
    EXPECT_EQ(list.CountRun(1), 3);  // entries 0..2 share a buffer
    list.SortByKey();
    // Argument 0 measures the run by key instead: the entries with key 0 have different buffers
    // yet count as one run.
    EXPECT_EQ(list.CountRun(0), 26);  // keys 0 come first: i = 0, 5, 10, ...
}

TEST_F(GLShaders, StencilClipWithFlatStrip) {
    // The main window clips with the stencil: a flat strip writes the clip, later draws test it.
    CFillRectVBO clip, all;
    clip.SetRect(CKTRect(8, 8, 16, 16));
    all.SetRect(CKTRect(0, 0, kW, kH));
    glEnable(GL_STENCIL_TEST);
    // With colour writes off, the clip strip changes only the stencil and the black background
    // survives.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glStencilFunc(GL_ALWAYS, 1, 0xff);
    // GL_REPLACE stores the reference value 1 wherever the strip covers a pixel, since GL_ALWAYS
    // lets each fragment pass.
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    g_pFlatColorShader->DrawStrip(m_mvp, 255, 0, clip.GetBuffer(), 12, GL_ONE, GL_ZERO, 4);
    // The mask has to be restored before the visible draw; it also applies to glClear, so leaving
    // it off would break later tests.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilFunc(GL_EQUAL, 1, 0xff);
    // The second draw only tests the stencil. Keeping the values means that any further draw would
    // be clipped to the same area.
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    g_pFlatColorShader->DrawStrip(m_mvp, 255, 0x00ff00, all.GetBuffer(), 12, GL_ONE, GL_ZERO, 4);
    // The stencil test is context state shared by the suite, and later draws would stay clipped if
    // it remained on.
    glDisable(GL_STENCIL_TEST);
    EXPECT_TRUE(Channels(s_h->Pixel(10, 10), 0, 255, 0, 0));
    // The clip covers 8 up to but not including 24 on both axes, so 23 is the last pixel inside,
    // while 24 and 7 are the first ones outside.
    EXPECT_TRUE(Channels(s_h->Pixel(23, 23), 0, 255, 0, 0));
    EXPECT_TRUE(Channels(s_h->Pixel(24, 10), 0, 0, 0, 0));
    EXPECT_TRUE(Channels(s_h->Pixel(7, 7), 0, 0, 0, 0));
}
