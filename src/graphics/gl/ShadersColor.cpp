// Colour, lighting, circle, screen-space and video records.
#include <cstdint>
#include <cstdio>

#include "foundation/Debug.h"
#include "graphics/gl/ShaderUtil.h"
#include "graphics/gl/Shaders.h"

using namespace shaderutil;

namespace {

const char* const kColourVS =
    "uniform mat4 u_MVPMatrix;attribute vec4 a_Position;attribute vec4 a_Color;varying vec4 "
    "v_Color;void main(){ v_Color = a_Color; gl_Position = u_MVPMatrix * a_Position;}";
const char* const kColourUniformAlphaFS =
    "uniform vec4 input_color;varying vec4 v_Color;void main(){ gl_FragColor = vec4(v_Color.xyz, "
    "input_color.a);}";
const char* const kColourPlainFS = "varying vec4 v_Color;void main(){ gl_FragColor = v_Color;}";
const char* const kColourAlphaFS =
    "varying vec4 v_Color;uniform float AlphaValue;void main(){ gl_FragColor = vec4(v_Color.xyz, "
    "v_Color.a * AlphaValue );}";

const char* const kFlatVS =
    "uniform mat4 u_MVPMatrix;attribute vec4 a_Position;void main(){ gl_Position = u_MVPMatrix * "
    "a_Position;}";
const char* const kFlatFS = "uniform vec4 input_color;void main(){ gl_FragColor = input_color;}";
// The fourth float of a position is a brightness factor, not a homogeneous coordinate, so w is
// replaced by 1.0 before the matrix is applied. The factor reaches the fragment shader
// interpolated and scales all four components of input_color, alpha included.
const char* const kFlatFactorVS =
    "uniform mat4 u_MVPMatrix;attribute vec4 a_Position;varying float vFactor;void main(){ vFactor "
    "= a_Position.w; gl_Position = u_MVPMatrix * vec4(a_Position.xyz, 1.0);}";
const char* const kFlatFactorFS =
    "uniform vec4 input_color;varying float vFactor;void main(){ gl_FragColor = input_color * "
    "vFactor;}";

// Lighting is worked out per vertex, in the space the positions have before the matrix, so the
// light position must be given in that space too. The w of ambient_light_pos is a range, not a
// coordinate: with w = 200 a vertex 50 away gets 0.5 - 50/200 = 0.25, one 100 away gets 0 and one
// 200 away gets -0.5. The term can therefore darken as well as brighten.
const char* const kLitVS =
    "uniform mat4 u_MVPMatrix;\n"
    "uniform vec4 input_color;\n"
    "uniform vec4 ambient_light_pos;\n"
    "attribute vec4 a_Position;\n"
    "attribute vec3 a_Normal;\n"
    "varying vec4 v_Color;\n"
    "void main()\n"
    "{\n"
    "    vec3 lightVector = normalize(ambient_light_pos.xyz - a_Position.xyz);\n"
    "    float normalFactor = max(dot(a_Normal, lightVector), 0.0);\n"
    "    float distanceFactor = 0.5 - distance(a_Position.xyz, ambient_light_pos.xyz) / "
    "ambient_light_pos.w;\n"
    "    v_Color = (input_color + distanceFactor) * (normalFactor + distanceFactor);\n"
    "    gl_Position = u_MVPMatrix * a_Position;\n"
    "}\n";
const char* const kLitFS =
    "varying vec4 v_Color;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = v_Color;\n"
    "}\n";

const char* const kCircleVS =
    "uniform mat4 u_MVPMatrix;uniform vec4 u_InputColor;uniform vec4 u_CircleDims;attribute vec4 "
    "a_Position;varying vec2 v_WorldCoord;void main(){ gl_Position = u_MVPMatrix * a_Position; "
    "v_WorldCoord = a_Position.xy;}";
// The z and w of u_CircleDims are the inner and outer radius, in the units of a_Position. Between
// them all four components of the colour fall off linearly: with radii 10 and 12, a fragment at
// distance 11 gets (12 - 11) / (12 - 10) = 0.5 of the colour.
const char* const kCircleFS =
    "uniform vec4 u_InputColor;uniform vec4 u_CircleDims;varying vec2 v_WorldCoord;void main(){ "
    "vec2 uv = v_WorldCoord - u_CircleDims.xy; float fDist = sqrt(dot(uv, uv)); if (fDist > "
    "u_CircleDims.w)   discard; else if (fDist < u_CircleDims.z)   gl_FragColor = u_InputColor; "
    "else    gl_FragColor = u_InputColor * (u_CircleDims.w - fDist) / (u_CircleDims.w - "
    "u_CircleDims.z);}";

// Texture coordinates come from where the vertex lands in the viewport, not from an attribute, so
// the texture stays fixed while the geometry moves over it. Dividing by w gives -1..1, which maps
// to 0..1 with y turned over: the top left corner (-1, 1) becomes (0, 0). The second entry
// exchanges the axes, and the same corner becomes (0, 1).
const char* const kScreenVS[2] = {
    "uniform mat4 u_MVPMatrix;attribute vec4 Position;varying vec2 TexCoordOut;void main(){ "
    "gl_Position = u_MVPMatrix * Position; vec4 norm = gl_Position; norm = norm / norm.w; "
    "TexCoordOut = vec2((norm.x+1.0)/2.0, (1.0-norm.y)/2.0);}",
    "uniform mat4 u_MVPMatrix;attribute vec4 Position;varying vec2 TexCoordOut;void main(){ "
    "gl_Position = u_MVPMatrix * Position; vec4 norm = gl_Position; norm = norm / norm.w; "
    "TexCoordOut = vec2((1.0-norm.y)/2.0, (1.0-norm.x)/2.0);}",
};
const char* const kScreenFS =
    "uniform sampler2D texture;varying vec2 TexCoordOut;void main(){ vec4 texcolor = "
    "texture2D(texture, TexCoordOut); gl_FragColor = texcolor;}";
const char* const kScreenAlphaVS[2] = {
    "uniform mat4 u_MVPMatrix;uniform float FixedAlpha;attribute vec4 Position;attribute float "
    "VertexAlpha;varying vec2 TexCoordOut;varying float VertexAlphaOut;void main(){ gl_Position = "
    "u_MVPMatrix * Position; vec4 norm = gl_Position; norm = norm / norm.w; TexCoordOut = "
    "vec2((norm.x+1.0)/2.0, (1.0-norm.y)/2.0); VertexAlphaOut = VertexAlpha * FixedAlpha;}",
    "uniform mat4 u_MVPMatrix;uniform float FixedAlpha;attribute vec4 Position;attribute float "
    "VertexAlpha;varying vec2 TexCoordOut;varying float VertexAlphaOut;void main(){ gl_Position = "
    "u_MVPMatrix * Position; vec4 norm = gl_Position; norm = norm / norm.w; VertexAlphaOut = "
    "VertexAlpha * FixedAlpha; TexCoordOut = vec2((1.0-norm.y)/2.0, (1.0-norm.x)/2.0);}",
};
const char* const kScreenAlphaFS =
    "uniform sampler2D texture;varying vec2 TexCoordOut;varying float VertexAlphaOut;void main(){ "
    "vec4 texcolor = texture2D(texture, TexCoordOut); texcolor.a = VertexAlphaOut; gl_FragColor = "
    "texcolor;}";

// BT.709 coefficients, applied without range scaling.
#define YUV2RGB "const mat3 yuv2rgb = mat3(1.0, 1.0, 1.0, 0.0, -.21482, 2.12798, 1.28033, -.38059, 0.0);"
// Chroma is centred on 0.5, so that is subtracted before the matrix. GLSL fills matrices column by
// column: the first three numbers weight Y in red, green and blue, the next three Cb and the last
// three Cr. With both chroma samples at 0.5 the result is the grey (Y, Y, Y).
#define PLANES3                                                                              \
    "uniform sampler2D SamplerY;uniform sampler2D SamplerCb;uniform sampler2D SamplerCr;"  \
    "varying vec2 TexCoordOut;" YUV2RGB                                                      \
    "vec3 ToRGB(){ vec3 yuv = vec3(texture2D(SamplerY, TexCoordOut).r, texture2D(SamplerCb, " \
    "TexCoordOut).r - 0.5, texture2D(SamplerCr, TexCoordOut).r - 0.5); return yuv2rgb * yuv;}"
#define PLANES2                                                                            \
    "uniform sampler2D SamplerY;uniform sampler2D SamplerUV;varying vec2 TexCoordOut;" YUV2RGB \
    "vec3 ToRGB(){ vec3 yuv = vec3(texture2D(SamplerY, TexCoordOut).r, texture2D(SamplerUV, " \
    "TexCoordOut).ra - vec2(0.5, 0.5)); return yuv2rgb * yuv;}"

// YUVShader picks its programs by position here, so reordering means changing its labels, sampler
// lookup, DrawPlanar and DrawBiPlanar too. In the last entry an ObscureValue of 1 leaves the
// colour alone apart from AlphaValue, while 0 clears red and green and puts the average in blue;
// 0.5 turns (0.6, 0.3, 0.3) at full alpha into (0.3, 0.15, 0.35).
const char* const kYUVFS[5] = {
    PLANES3 "uniform float AlphaValue;void main(){ gl_FragColor = vec4(ToRGB(), AlphaValue);}",
    PLANES3 "void main(){ gl_FragColor = vec4(ToRGB(), 1.0);}",
    PLANES2 "uniform float AlphaValue;void main(){ gl_FragColor = vec4(ToRGB(), AlphaValue);}",
    PLANES2 "void main(){ gl_FragColor = vec4(ToRGB(), 1.0);}",
    PLANES2
    "uniform float AlphaValue;uniform float ObscureValue;void main(){ vec3 rgb = ToRGB(); float avg "
    "= (rgb.r + rgb.g + rgb.b) / 3.0; rgb = rgb * AlphaValue; gl_FragColor = vec4(rgb.r * "
    "ObscureValue, rgb.g * ObscureValue, avg * (1.0 - ObscureValue) + rgb.b * ObscureValue, "
    "AlphaValue);}",
};

// A mode other than the two tested here still enables blending but keeps whatever blend function
// was set before.
void SetBlendMode(int blendMode) {
    glEnable(GL_BLEND);
    if (blendMode == BLEND_ADDITIVE)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    else if (blendMode == BLEND_NORMAL)
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// "a_Position" 3 floats at 0 and "a_Color" 4 normalised bytes at 12, stride 16.
void ColouredAttribs(const void* base) {
    // Without client vertices the pointers are offsets into the bound buffer (no arithmetic on
    // a null pointer).
    const void* colour = base ? static_cast<const void*>(static_cast<const char*>(base) + 12)
                              : reinterpret_cast<const void*>(uintptr_t(12));
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, base);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, colour);
    UseArrays(3);
}

// The null pointer is offset 0 into the bound buffer, so BindBuffer has to come first. With three
// floats GL supplies 1.0 as the fourth component, which the matrix needs for its translation.
void PositionAttrib(int floats, int stride) {
    glVertexAttribPointer(0, floats, GL_FLOAT, GL_FALSE, stride, nullptr);
    UseArrays(1);
}

// The plain and the factor programs differ only in how many floats a position has.
void FlatDraw(const ShaderLocs& l, GLint colourLoc, int floats, const float* mvp, int alpha,
              int colour, int buffer, int mode, int count, int stride, int first, int blendMode) {
    // glUniform calls write to the program in use, so glUseProgram has to precede them. Red sits
    // in the lowest byte of colour, green at bit 8 and blue at bit 16; alpha is a separate 0..255
    // value, so 128 becomes about 0.502.
    glUseProgram(l.program);
    glUniform4f(colourLoc, Channel(colour, 0), Channel(colour, 8), Channel(colour, 16),
                float(alpha) / 255.0f);
    BindBuffer(buffer);
    SetBlendMode(blendMode);
    PositionAttrib(floats, stride);
    glUniformMatrix4fv(l.matrix, 1, GL_FALSE, mvp);
    glDrawArrays(GLenum(mode), first, count);
}

}  // namespace

// ---- VertexColorShader

VertexColorShader::VertexColorShader() {
    program = Build("VertexColor alpha", kColourVS, kColourUniformAlphaFS);
    p[0] = Locate(program);
    inputColor = Uniform(program, "input_color");
    p[1] = Locate(Build("VertexColor plain", kColourVS, kColourPlainFS));
}

void VertexColorShader::Draw(const float* mvp, int alpha, int buffer, int mode, int count) {
    BindBuffer(buffer);
    const ShaderLocs* l;
    // The alpha stored in the vertices affects the blended colour on neither path: here blending
    // is off, and below a uniform takes its place.
    if (alpha >= 255) {
        glDisable(GL_BLEND);
        l = &p[1];
        glUseProgram(l->program);
    } else {
        BlendNormal();
        l = &p[0];
        glUseProgram(l->program);
        // Replaces the vertices' own alpha.
        glUniform4f(inputColor, 1.0f, 1.0f, 1.0f, float(alpha) / 255.0f);
    }
    ColouredAttribs(nullptr);
    glUniformMatrix4fv(l->matrix, 1, GL_FALSE, mvp);
    glDrawArrays(GLenum(mode), 0, count);
}

// ---- VertexAlphaColorShader

VertexAlphaColorShader::VertexAlphaColorShader() {
    program = Build("VertexAlphaColor", kColourVS, kColourAlphaFS);
    p = Locate(program);
}

// The vertices' alpha is kept and multiplied: a vertex alpha of 128 drawn with alpha 128 ends up
// near 0.252. Blending is therefore enabled at every alpha, since a vertex can be translucent even
// when alpha is 255.
void VertexAlphaColorShader::Draw(const float* mvp, int alpha, int buffer, int mode, int count,
                                  int blendMode, const void* clientVertices) {
    // With a buffer bound, GL would read the client pointer as an offset into it, so 0 is bound
    // for client vertices. That memory has to stay valid until glDrawArrays has returned.
    BindBuffer(clientVertices ? 0 : buffer);
    SetBlendMode(blendMode);
    glUseProgram(p.program);
    glUniform1f(p.alpha, float(alpha) / 255.0f);
    ColouredAttribs(clientVertices);
    glUniformMatrix4fv(p.matrix, 1, GL_FALSE, mvp);
    glDrawArrays(GLenum(mode), 0, count);
}

// ---- FlatColorShader

FlatColorShader::FlatColorShader() {
    program = Build("FlatColor", kFlatVS, kFlatFS);
    p[0] = Locate(program);
    inputColor[0] = Uniform(program, "input_color");
    // Uniform locations belong to one program, so input_color is looked up again, and each entry
    // of inputColor goes only with the p entry of the same index.
    p[1] = Locate(Build("FlatColor factor", kFlatFactorVS, kFlatFactorFS));
    inputColor[1] = Uniform(p[1].program, "input_color");
}

void FlatColorShader::DrawStrip(const float* mvp, int alpha, int colour, int buffer, int stride,
                                int blendSrc, int blendDst, int count) {
    glUseProgram(p[0].program);
    float r = Channel(colour, 0), g = Channel(colour, 8), b = Channel(colour, 16);
    float a = float(alpha) / 255.0f;
    // With GL_ONE as source factor the blend stage does not multiply by alpha, so the colour is
    // premultiplied here: a red of 1.0 at alpha 128 is sent as about 0.502.
    if (alpha <= 254 && blendSrc == GL_ONE) {
        r *= a;
        g *= a;
        b *= a;
    }
    glUniform4f(inputColor[0], r, g, b, a);
    BindBuffer(buffer);
    // An opaque colour over what is under it is the colour: unblended, a renderer can drop
    // what it covers instead of drawing it first.
    if (alpha >= 255 && blendSrc == GL_SRC_ALPHA && blendDst == GL_ONE_MINUS_SRC_ALPHA)
        glDisable(GL_BLEND);
    else
        BlendWith(blendSrc, blendDst);
    PositionAttrib(3, stride);
    glUniformMatrix4fv(p[0].matrix, 1, GL_FALSE, mvp);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, count);
}

void FlatColorShader::Draw(const float* mvp, int alpha, int colour, int buffer, int mode,
                           int count, int stride, int first, int blendMode) {
    FlatDraw(p[0], inputColor[0], 3, mvp, alpha, colour, buffer, mode, count, stride, first,
             blendMode);
}

// Each vertex needs four floats, the last one the factor, so a buffer laid out for Draw with three
// floats per vertex does not fit here.
void FlatColorShader::DrawFactor(const float* mvp, int alpha, int colour, int buffer, int mode,
                                 int count, int stride, int first, int blendMode) {
    FlatDraw(p[1], inputColor[1], 4, mvp, alpha, colour, buffer, mode, count, stride, first,
             blendMode);
}

// ---- LitShader

LitShader::LitShader() {
    program = Build("Lit", kLitVS, kLitFS);
    p = Locate(program);
    inputColor = Uniform(program, "input_color");
    lightPos = Uniform(program, "ambient_light_pos");
}

// The shader divides the distance by lw, so it must not be zero. Vertices are interleaved with the
// position at 0 and the normal at 12, so stride has to be at least 24.
void LitShader::Draw(const float* mvp, int alpha, int colour, int buffer, float lx, float ly,
                     float lz, float lw, int mode, int count, int stride, int first) {
    glUseProgram(p.program);
    float a = float(alpha) / 255.0f;
    glUniform4f(inputColor, Channel(colour, 0) * a, Channel(colour, 8) * a, Channel(colour, 16) * a,
                a);
    if (alpha >= 255)
        glDisable(GL_BLEND);
    else
        BlendConstantAlpha(a);
    BindBuffer(buffer);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(12));
    UseArrays(3);
    glUniform4f(lightPos, lx, ly, lz, lw);
    glUniformMatrix4fv(p.matrix, 1, GL_FALSE, mvp);
    glDrawArrays(GLenum(mode), first, count);
}

// ---- CircleShader

CircleShader::CircleShader() {
    program = Build("Circle", kCircleVS, kCircleFS);
    p = Locate(program);
    inputColor = Uniform(program, "u_InputColor");
    circleDims = Uniform(program, "u_CircleDims");
}

// The buffer must hold four tightly packed three-float positions in strip order that cover the
// outer circle, as the shape itself is cut out per fragment. Centre and radii use the coordinates
// of those positions, before mvp.
void CircleShader::Draw(const float* mvp, int alpha, int colour, int cx, int cy, int inner,
                        int outer, int buffer, int blendMode) {
    glUseProgram(p.program);
    float a = float(alpha) / 255.0f;
    float r = Channel(colour, 0), g = Channel(colour, 8), b = Channel(colour, 16);
    // Blending with GL_ONE and GL_ONE ignores alpha, so alpha is multiplied into the colour;
    // without that a faded circle would add its full brightness.
    if (blendMode == BLEND_ADDITIVE) {
        BlendWith(GL_ONE, GL_ONE);
        r *= a;
        g *= a;
        b *= a;
    } else if (blendMode == BLEND_NORMAL) {
        BlendNormal();
    } else {
        glEnable(GL_BLEND);
    }
    BindBuffer(buffer);
    glUniform4f(inputColor, r, g, b, a);
    glUniform4f(circleDims, float(cx), float(cy), float(inner), float(outer));
    PositionAttrib(3, 12);
    glUniformMatrix4fv(p.matrix, 1, GL_FALSE, mvp);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// ---- Screen-space records

ScreenTextureShader::ScreenTextureShader(int v) : variant(v ? 1 : 0) {
    program = Build("ScreenTexture", kScreenVS[variant], kScreenFS);
    p = Locate(program);
}

void ScreenTextureShader::Draw(const float* mvp, int alpha, int buffer, int texture) {
    if (alpha <= 0) return;
    // Alphas from the controller need not be 0..255: the product runs in 64 bits.
    const int64_t g = GlobalAlpha;
    glUseProgram(p.program);
    BindTexture(texture);
    BindBuffer(buffer);
    // 65025 is 255 * 255, both alphas at full, where blending can be turned off. Otherwise the
    // product is brought back to 0..255: alpha 128 with a GlobalAlpha of 128 gives 16384 / 255 =
    // 64, sent as about 0.251.
    if (alpha * g < 65025)
        BlendConstantAlpha(float(alpha * g / 255) / 255.0f);
    else
        glDisable(GL_BLEND);
    PositionAttrib(3, 12);
    glUniformMatrix4fv(p.matrix, 1, GL_FALSE, mvp);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

ScreenTextureAlphaShader::ScreenTextureAlphaShader(int v) : variant(v ? 1 : 0) {
    program = Build("ScreenTextureAlpha", kScreenAlphaVS[variant], kScreenAlphaFS);
    p = Locate(program);
    fixedAlpha = Uniform(program, "FixedAlpha");
}

void ScreenTextureAlphaShader::Draw(const float* mvp, int alpha, int buffer, int texture) {
    if (alpha <= 0) return;
    glUseProgram(p.program);
    BindTexture(texture);
    BindBuffer(buffer);
    // Blending stays on even at full alpha, because VertexAlpha can be below 1 at single vertices.
    BlendNormal();
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(12));
    UseArrays(3);
    glUniform1f(fixedAlpha, float(alpha * int64_t(GlobalAlpha) / 255) / 255.0f);
    glUniformMatrix4fv(p.matrix, 1, GL_FALSE, mvp);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 6);
}

// ---- YUVShader

YUVShader::YUVShader() {
    for (int i = 0; i < 5; ++i) {
        LogDebug("Compiling YUV Shader Program %d", i);
        static const char* const labels[5] = {"YUV planar alpha", "YUV planar", "YUV biplanar alpha",
                                              "YUV biplanar", "YUV biplanar obscured"};
        GLuint prog = Build(labels[i], kTexturedVS, kYUVFS[i]);
        if (i == 0) program = prog;
        p[i] = Locate(prog);
        samplerY[i] = Uniform(prog, "SamplerY");
        // The first two shaders sample Cb and Cr separately and the other three use one SamplerUV,
        // so each sampler array is filled only at the indices its draw method uses.
        if (i < 2) {
            samplerCb[i] = Uniform(prog, "SamplerCb");
            samplerCr[i] = Uniform(prog, "SamplerCr");
        } else {
            samplerUV[i] = Uniform(prog, "SamplerUV");
        }
    }
    std::fflush(stdout);
    obscureValue = Uniform(p[4].program, "ObscureValue");
}

void YUVShader::DrawPlanar(const float* mvp, int alpha, int buffer, int yTex, int cbTex,
                           int crTex) {
    int i = alpha >= 255 ? 1 : 0;
    glUseProgram(p[i].program);
    // Units are filled from 2 down to 0 so that unit 0 is the active one at the end.
    // ScreenTextureShader::Draw, for one, binds its texture without choosing a unit.
    glActiveTexture(GL_TEXTURE2);
    BindTexture(crTex);
    glUniform1i(samplerCr[i], 2);
    glActiveTexture(GL_TEXTURE1);
    BindTexture(cbTex);
    glUniform1i(samplerCb[i], 1);
    glActiveTexture(GL_TEXTURE0);
    BindTexture(yTex);
    glUniform1i(samplerY[i], 0);
    BindBuffer(buffer);
    if (i == 1)
        glDisable(GL_BLEND);
    else
        BlendNormal();
    TexturedAttribs(p[i].matrix, mvp);
    if (i == 0) glUniform1f(p[0].alpha, float(alpha) / 255.0f);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void YUVShader::DrawBiPlanar(const float* mvp, int alpha, int buffer, int yTex, int uvTex,
                             int obscure) {
    // Obscuring takes precedence over the alpha test, because program 4 applies alpha itself.
    // Obscure 1 with alpha 255 selects 4, obscure 0 with 255 selects 3 and obscure 0 with 254
    // selects 2.
    int i = obscure > 0 ? 4 : alpha >= 255 ? 3 : 2;
    glUseProgram(p[i].program);
    glActiveTexture(GL_TEXTURE1);
    BindTexture(uvTex);
    glUniform1i(samplerUV[i], 1);
    glActiveTexture(GL_TEXTURE0);
    BindTexture(yTex);
    glUniform1i(samplerY[i], 0);
    BindBuffer(buffer);
    // The test is on alpha, not on i, because program 4 can run with either.
    if (alpha < 255)
        BlendNormal();
    else
        glDisable(GL_BLEND);
    TexturedAttribs(p[i].matrix, mvp);
    if (i == 2 || i == 4) glUniform1f(p[i].alpha, float(alpha) / 255.0f);
    // The scale is reversed for the shader: obscure 51 gives 0.8, mostly the picture, and 255
    // gives 0, only the blue average.
    if (i == 4) glUniform1f(obscureValue, 1.0f - float(obscure) / 255.0f);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// ---- ExternalImageShader

void ExternalImageShader::Draw(const float*, int, int, int, int) {
    // No external-image program on desktop GL: nothing to draw with.
}
