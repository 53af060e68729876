/*
 * Builds the renderer's GL programs, wraps them in global record objects and issues their
 * immediate draws. CreateShaderPrograms constructs the records, whose constructors go through
 * Build, BuildProgram and CompileShader and then look up uniform locations. A draw binds texture
 * and buffer, chooses blending, makes its program current, sends uniforms and vertex layout, then
 * draws. GL state left by one draw stays in force for the next, so the draws depend on a few
 * shared conventions: fixed attribute locations, texture unit 0 active and the additive blend
 * equation. A shared list follows the programs from linking until their record is destroyed.
 */
#include "graphics/gl/Shaders.h"

#include <algorithm>
#include <vector>

#include "foundation/Debug.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl/ShaderUtil.h"

using namespace shaderutil;

// At the initial 0, DrawPanelText returns without drawing, because its product of alphas is 0.
int GlobalAlpha = 0;

// The record pointers are null before the first CreateShaderPrograms and again after the last
// holder calls DeleteShaderPrograms.
AlphaMaskShader* g_pAlphaMaskShader = nullptr;
TextureShader* g_pTextureShader = nullptr;
GlyphColorShader* g_pGlyphColorShader = nullptr;
GlyphTintShader* g_pGlyphTintShader = nullptr;
GlyphFadeShader* g_pGlyphFadeShader = nullptr;
VertexColorShader* g_pVertexColorShader = nullptr;
FlatColorShader* g_pFlatColorShader = nullptr;
YUVShader* g_pYUVShader = nullptr;
VertexAlphaColorShader* g_pVertexAlphaColorShader = nullptr;
SaturationShader* g_pSaturationShader = nullptr;
ScreenTextureShader* g_pScreenTextureShader = nullptr;
ScreenTextureAlphaShader* g_pScreenTextureAlphaShader = nullptr;
CircleShader* g_pCircleShader = nullptr;
LitShader* g_pLitShader = nullptr;
ExternalImageShader* g_pExternalImageShader = nullptr;

namespace {

// The list is a function-local static, so it is constructed on first use and does not depend on
// the initialisation order of other source files. BuildProgram appends to it and the ShaderRecord
// destructor removes from it.
std::vector<ShaderProgramInfo>& Built() {
    static std::vector<ShaderProgramInfo> built;
    return built;
}

// Vertex texts.
const char* const kTexturedColourUniformVS =
    "uniform mat4 u_MVPMatrix;uniform vec4 input_color;attribute vec2 TexCoordIn;attribute vec4 "
    "Position;varying vec2 TexCoordOut;void main(){ gl_Position = u_MVPMatrix * Position; "
    "TexCoordOut = TexCoordIn;}";
// The third texture coordinate is not a position in the texture but a per-vertex fade factor,
// which the fade fragment texts read as TexCoordOut.z. Vertices for this text therefore hold six
// floats, 24 bytes.
const char* const kFadeVS =
    "uniform mat4 u_MVPMatrix;attribute vec3 TexCoordIn;attribute vec4 Position;varying vec3 "
    "TexCoordOut;void main(){ gl_Position = u_MVPMatrix * Position; TexCoordOut = TexCoordIn;}";
// Dividing by w gives normalised device coordinates in -1..1, which are remapped to 0..1 with y
// flipped: norm.y = 1 at the top of the viewport becomes 0, and -1 at the bottom becomes 1. The
// panel texture is thus looked up by where the glyph lands in the viewport, not by the glyph's own
// coordinates.
const char* const kPanelTextVS =
    "uniform mat4 u_MVPMatrix;attribute vec2 TexCoordIn;attribute vec4 Position;varying vec2 "
    "TexCoordOut;varying vec2 PanelCoordOut;void main(){ gl_Position = u_MVPMatrix * Position; "
    "TexCoordOut = TexCoordIn; vec4 norm = gl_Position; norm = norm / norm.w; PanelCoordOut = "
    "vec2((norm.x+1.0)/2.0, (1.0-norm.y)/2.0);}";
const char* const kGlyphColorVS =
    "uniform mat4 u_MVPMatrix;attribute vec2 TexCoordIn;attribute vec4 Position;attribute vec4 "
    "InputColors;varying vec4 theColor;varying vec2 TexCoordOut;void main(){ gl_Position = "
    "u_MVPMatrix * Position; TexCoordOut = TexCoordIn; theColor = InputColors;}";

// Fragment texts.
const char* const kModulatedFS =
    "uniform sampler2D texture;uniform float AlphaValue;varying vec2 TexCoordOut;void main(){ vec4 "
    "texcolor = texture2D(texture, TexCoordOut); gl_FragColor = texcolor * AlphaValue;}";
const char* const kPlainFS =
    "uniform sampler2D texture;varying vec2 TexCoordOut;void main(){ gl_FragColor = "
    "texture2D(texture, TexCoordOut);}";
// BlendLevel 1 gives the texel unchanged and 0 gives BlendColor alone.
const char* const kColourBlendFS =
    "uniform sampler2D texture;uniform float BlendLevel;uniform vec4 BlendColor;varying vec2 "
    "TexCoordOut;void main(){ vec4 texcolor = texture2D(texture, TexCoordOut); gl_FragColor = "
    "mix(BlendColor, texcolor, BlendLevel);}";
// Colour comes from the panel texture, and the glyph texture supplies coverage alone. The factor 4
// makes coverage saturate early: with AlphaValue 1, a glyph alpha of 0.25 already yields full
// opacity.
const char* const kPanelTextFS =
    "uniform sampler2D texture;uniform sampler2D panel;varying vec2 TexCoordOut;varying vec2 "
    "PanelCoordOut;uniform float AlphaValue;void main(){ float texelAlpha = texture2D(texture, "
    "TexCoordOut).a * AlphaValue * 4.0; vec4 panelColor = texture2D(panel, PanelCoordOut); "
    "gl_FragColor = vec4(panelColor.rgb, texelAlpha);}";
const char* const kFadeFS =
    "uniform sampler2D texture;uniform float AlphaValue;varying vec3 TexCoordOut;void main(){ vec4 "
    "texcolor = texture2D(texture, TexCoordOut.xy); gl_FragColor = texcolor * AlphaValue * "
    "TexCoordOut.z;}";
// All four channels carry the scaled alpha, so the subtractive pass in AlphaMaskShader::Draw
// darkens red, green and blue equally.
const char* const kAlphaMaskFS =
    "uniform sampler2D texture;uniform float AlphaValue;varying vec2 TexCoordOut;void main(){ float "
    "fAPixel = texture2D(texture, TexCoordOut).a * AlphaValue; gl_FragColor = vec4(fAPixel, "
    "fAPixel, fAPixel, fAPixel);}";
// SatValue 1 keeps the colour and 0 replaces it with the plain average of the channels. For (0.9,
// 0.3, 0.3) the average is 0.5, so SatValue 0.5 gives (0.7, 0.4, 0.4). Alpha is not affected by
// SatValue.
const char* const kSaturationFS =
    "uniform sampler2D texture;uniform float AlphaValue;uniform float SatValue;varying vec2 "
    "TexCoordOut;void main(){ vec4 texcolor = texture2D(texture, TexCoordOut) * AlphaValue; float "
    "avg = (texcolor.r + texcolor.g + texcolor.b) / 3.0; gl_FragColor = vec4(vec3(avg) * (1.0 - "
    "SatValue) + texcolor.rgb * SatValue, texcolor.a);}";
// input_color arrives already multiplied by its alpha (see SendTint), so scaling all four channels
// by the glyph's coverage keeps the output premultiplied.
const char* const kGlyphTintFS =
    "uniform vec4 input_color;uniform sampler2D texture;varying vec2 TexCoordOut;void main(){ float "
    "alpha = texture2D(texture, TexCoordOut).a; gl_FragColor = input_color * alpha;}";
// There is no alpha uniform here: any fading has to be in the vertex colours already.
const char* const kGlyphColorFS =
    "uniform sampler2D texture;varying vec2 TexCoordOut;varying vec4 theColor;void main(){ "
    "gl_FragColor = texture2D(texture, TexCoordOut).a * theColor;}";
const char* const kGlyphFadeFS =
    "uniform vec4 input_color;uniform sampler2D texture;varying vec3 TexCoordOut;void main(){ float "
    "alpha = texture2D(texture, TexCoordOut.xy).a * TexCoordOut.z; gl_FragColor = input_color * "
    "alpha;}";

}  // namespace

namespace shaderutil {

// A namespace-scope const normally has internal linkage; the extern declaration in ShaderUtil.h,
// included above, is what lets other source files link to this one.
const char* const kTexturedVS =
    "uniform mat4 u_MVPMatrix;attribute vec2 TexCoordIn;attribute vec4 Position;varying vec2 "
    "TexCoordOut;void main(){ gl_Position = u_MVPMatrix * Position; TexCoordOut = TexCoordIn;}";

// A failed compile or link does not stop the function: the program name is still returned, and the
// linked flag in the list records the outcome. Callers cannot tell failure from a nonzero result.
GLuint BuildProgram(const char* label, const char* vs, const char* fs) {
    GLuint v = CompileShader(GL_VERTEX_SHADER, vs);
    GLuint f = CompileShader(GL_FRAGMENT_SHADER, fs);
    GLuint prog = glCreateProgram();
    if (v) glAttachShader(prog, v);
    if (f) glAttachShader(prog, f);
    // Bindings take effect at the next link, so they must come before glLinkProgram. Names that a
    // program lacks are ignored, which lets one list serve all the vertex texts. Several names
    // share location 1 because they are alternatives for the second attribute; one vertex text
    // should use just one of them.
    glBindAttribLocation(prog, 0, "Position");
    glBindAttribLocation(prog, 0, "a_Position");
    glBindAttribLocation(prog, 1, "TexCoordIn");
    glBindAttribLocation(prog, 1, "a_Color");
    glBindAttribLocation(prog, 1, "a_Normal");
    glBindAttribLocation(prog, 1, "VertexAlpha");
    glBindAttribLocation(prog, 2, "InputColors");
    glLinkProgram(prog);
    GLint linked = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    if (!linked) {
        // A longer log is cut to fit with its terminator, and the zero fill leaves a valid empty
        // string if GL writes nothing.
        char log[1024] = {0};
        glGetProgramInfoLog(prog, sizeof log, nullptr, log);
        LogMessage("%d:program:\n%s\n", int(prog), log);
    }
    // The program keeps what it needs; the shader objects can go with it.
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    // The label pointer is stored, not the text, so a label must outlive the entry; the records
    // here pass string literals.
    Built().push_back({label, prog, linked != 0});
    return prog;
}

// A name the program lacks gives -1, and GL silently ignores uniform calls on location -1. That is
// why one structure can serve programs without AlphaValue.
ShaderLocs Locate(GLuint program) {
    ShaderLocs l;
    l.program = program;
    l.matrix = glGetUniformLocation(program, "u_MVPMatrix");
    l.alpha = glGetUniformLocation(program, "AlphaValue");
    return l;
}

GLint Uniform(GLuint program, const char* name) { return glGetUniformLocation(program, name); }

void UseArrays(unsigned mask) {
    // The bound matches the highest location that BuildProgram binds, which is 2. A new location
    // needs a larger bound here and in the loop of DeleteShaderPrograms.
    for (GLuint i = 0; i < 3; ++i) {
        if (mask & (1u << i))
            glEnableVertexAttribArray(i);
        else
            glDisableVertexAttribArray(i);
    }
}

// The buffer must be bound first, since the pointers are byte offsets into the buffer bound at the
// time of the call. The program must be current as well, since the matrix goes to the current
// program. The default stride of 20 is three position floats plus two texture floats; fade
// vertices pass 3 and 24.
void TexturedAttribs(GLint matrixLoc, const float* mvp, int texCoords, int stride) {
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(0));
    glVertexAttribPointer(1, texCoords, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(12));
    // Mask 3 is binary 011: locations 0 and 1 are enabled and location 2 is switched off.
    UseArrays(3);
    glUniformMatrix4fv(matrixLoc, 1, GL_FALSE, mvp);
}

void BlendNormal() { BlendWith(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }

// Sets the factors but not the blend equation, so it relies on GL_FUNC_ADD being in force.
void BlendWith(int src, int dst) {
    glEnable(GL_BLEND);
    glBlendFunc(GLenum(src), GLenum(dst));
}

// The result is source * a + destination * (1 - a), whatever alpha the texture holds. An alpha of
// 128 gives a = 0.502, about an even mix.
void BlendConstantAlpha(float a) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
    glBlendColor(a, a, a, a);
}

void BindBuffer(int buffer) { glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer)); }

// Binds on whichever texture unit is active, so code that switches units has to return to unit 0
// before other draws run.
void BindTexture(int texture) { glBindTexture(GL_TEXTURE_2D, GLuint(texture)); }

}  // namespace shaderutil

// A shader that fails to compile is deleted here, so on a 0 result the caller has nothing to
// release; a nonzero shader belongs to the caller.
GLuint CompileShader(GLenum type, const char* source) {
    GLuint s = glCreateShader(type);
    if (!s) return 0;
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        LogMessage("%d:shader:\n%s\n", int(s), log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// The reference is to the live list, whose contents change as records are built and destroyed.
const std::vector<ShaderProgramInfo>& ShaderProgramsBuilt() { return Built(); }

// ---- ShaderRecord

GLuint ShaderRecord::Build(const char* label, const char* vs, const char* fs) {
    const GLuint prog = BuildProgram(label, vs, fs);
    // Zero means that GL could not create a program, so there is nothing to own. A program that
    // failed to link has a nonzero name and is still owned and deleted.
    if (prog) m_owned.push_back(prog);
    return prog;
}

ShaderRecord::~ShaderRecord() {
    std::vector<ShaderProgramInfo>& built = Built();
    for (GLuint prog : m_owned) {
        // The entry is removed by name before deletion is queued, because GL may reuse a deleted
        // name for a later program.
        built.erase(std::remove_if(built.begin(), built.end(),
                                   [prog](const ShaderProgramInfo& i) { return i.program == prog; }),
                    built.end());
        // Its shaders were flagged for deletion at link time and go with it.
        CGLDeleteQueue::Instance()->QueueDeleteProgram(prog);
    }
}

// ---- ShaderDrawList

void ShaderDrawList::Reset() {
    // The entries themselves are left in place; they are unreachable once the count is 0.
    m_count = 0;
    m_largestKey = -1;
    m_cursor = 0;
}

// Returns 1 when the entry was stored and 0 when the list is full, in which case the list is
// unchanged.
int ShaderDrawList::Add(const ShaderDrawEntry& e) {
    if (m_count >= kCapacity) {
        KT_ASSERT_FAILED();
        return 0;
    }
    m_entries[m_count++] = e;
    m_largestKey = std::max(m_largestKey, e.key);
    return 1;
}

void ShaderDrawList::SortByKey() {
    // Stability matters: entries with equal keys keep the order in which they were added, so their
    // relative draw order survives the sort.
    std::stable_sort(m_entries, m_entries + m_count,
                     [](const ShaderDrawEntry& a, const ShaderDrawEntry& b) { return a.key < b.key; });
    m_cursor = 0;
}

// Counts adjacent entries and stops at the first difference, without moving the cursor. Keys 2, 2,
// 5, 2 from the start give 2, not 3. An empty list or a cursor at the end gives 0.
int ShaderDrawList::CountRun(int field) const {
    if (m_cursor >= m_count) return 0;
    auto get = [field](const ShaderDrawEntry& e) {
        // Values other than 1 and 2 all select the key.
        return field == 1 ? e.buffer : field == 2 ? e.texture : e.key;
    };
    int v = get(m_entries[m_cursor]), n = 0;
    for (int i = m_cursor; i < m_count && get(m_entries[i]) == v; ++i) ++n;
    return n;
}

// ---- AlphaMaskShader

AlphaMaskShader::AlphaMaskShader() {
    program = Build("AlphaMask", kTexturedColourUniformVS, kAlphaMaskFS);
    p = Locate(program);
}

void AlphaMaskShader::Draw(const float* mvp, int alpha, int buffer, int texture, int mode,
                           int count) {
    // Returning before any state is touched leaves the blend equation as it was.
    if (alpha <= 0) return;
    // Subtract the texture's alpha at half strength as grey, then add the texture.
    glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
    // With the reversed equation these factors give destination - source. At alpha 255 the mask is
    // scaled by 255/512 = 0.498, so a background of 0.8 under a fully opaque texel drops to 0.302.
    glBlendFunc(GL_ONE, GL_ONE);
    BindTexture(texture);
    BindBuffer(buffer);
    glEnable(GL_BLEND);
    glUseProgram(p.program);
    glUniform1f(p.alpha, float(alpha) / 512.0f);
    TexturedAttribs(p.matrix, mvp);
    glDrawArrays(GLenum(mode), 0, count);
    // The other draws set blend factors but not the equation, so leaving it reversed would make
    // them subtract.
    glBlendEquation(GL_FUNC_ADD);
    // The second pass reuses the buffer, texture and GL_ONE, GL_ONE factors set above, so the
    // texture is added onto the darkened background. In the example, a texel of 0.4 brings 0.302
    // to 0.702.
    if (g_pTextureShader) g_pTextureShader->DrawCurrent(mvp, alpha, mode, count);
}

// ---- TextureShader

TextureShader::TextureShader() {
    // The draws pick programs by these fixed indices, so a slot's position must not change without
    // changing them too.
    program = Build("Texture modulated", kTexturedVS, kModulatedFS);
    p[0] = Locate(program);
    p[1] = Locate(Build("Texture plain", kTexturedVS, kPlainFS));
    p[2] = Locate(Build("Texture colour blend", kTexturedVS, kColourBlendFS));
    blendColor = Uniform(p[2].program, "BlendColor");
    blendLevel = Uniform(p[2].program, "BlendLevel");
    p[3] = Locate(Build("Texture panel text", kPanelTextVS, kPanelTextFS));
    panelTextureLoc = Uniform(p[3].program, "texture");
    panelPanelLoc = Uniform(p[3].program, "panel");
    p[4] = Locate(Build("Texture fade", kFadeVS, kFadeFS));
}

void TextureShader::DrawTexture(const float* mvp, int alpha, int buffer, int texture, int mode,
                                int count, int blendSrc, int blendDst) {
    if (alpha < 1) return;
    BindTexture(texture);
    BindBuffer(buffer);
    // The plain program is the default; the modulated one is needed just for a blended texture
    // below full alpha.
    const ShaderLocs* l = &p[1];
    if (blendSrc != BLEND_SOURCE_OPAQUE) {
        BlendWith(blendSrc, blendDst);
        if (alpha < 255) l = &p[0];
    } else if (alpha < 255) {
        // An opaque texture is faded through the blend constant instead of the shader, so the
        // alpha stored in the texture does not affect the result.
        BlendConstantAlpha(float(alpha) / 255.0f);
    } else {
        glDisable(GL_BLEND);
    }
    glUseProgram(l->program);
    // Of the two programs that can be chosen here, just the modulated one has AlphaValue.
    if (l == &p[0]) glUniform1f(l->alpha, float(alpha) / 255.0f);
    TexturedAttribs(l->matrix, mvp);
    glDrawArrays(GLenum(mode), 0, count);
}

void TextureShader::DrawTextureFade(const float* mvp, int alpha, int buffer, int texture,
                                    int mode, int count, int blendSrc, int blendDst) {
    if (alpha <= 0) return;
    BindTexture(texture);
    BindBuffer(buffer);
    BlendWith(blendSrc, blendDst);
    glUseProgram(p[4].program);
    glUniform1f(p[4].alpha, float(alpha) / 255.0f);
    // Three texture floats and a stride of 24 match kFadeVS, whose third coordinate multiplies the
    // overall alpha at each vertex.
    TexturedAttribs(p[4].matrix, mvp, 3, 24);
    glDrawArrays(GLenum(mode), 0, count);
}

void TextureShader::DrawTextureBlend(const float* mvp, int alpha, int buffer, int texture,
                                     int mode, int count, int colour) {
    if (alpha < 1) return;
    // At full alpha the mix would return the texel itself, so the simpler opaque path gives the
    // same picture.
    if (alpha >= 255) {
        DrawTexture(mvp, 255, buffer, texture, mode, count, BLEND_SOURCE_OPAQUE, 0);
        return;
    }
    BindTexture(texture);
    BindBuffer(buffer);
    // The shader does the mixing against a fixed colour, so the result overwrites the target.
    // Alpha 51 gives level 0.2: one fifth texture, four fifths colour.
    glDisable(GL_BLEND);
    glUseProgram(p[2].program);
    // Red is in the lowest byte: 0x0080FF means red 255, green 128, blue 0.
    glUniform4f(blendColor, Channel(colour, 0), Channel(colour, 8), Channel(colour, 16), 1.0f);
    glUniform1f(blendLevel, float(alpha) / 255.0f);
    TexturedAttribs(p[2].matrix, mvp);
    glDrawArrays(GLenum(mode), 0, count);
}

void TextureShader::DrawPanelText(const float* mvp, int alpha, int alpha2, int buffer,
                                  int glyphTexture, int panelTexture, int mode, int count) {
    // Alphas from the controller need not be 0..255: the product runs in 64 bits.
    const int64_t g = GlobalAlpha;
    // Below 255 the division by 255 further down would yield 0. Alpha 1 with GlobalAlpha 254 stops
    // here, while 1 with 255 goes on as 1. Negative products stop here too.
    if (alpha * g < 255) return;
    glUseProgram(p[3].program);
    glActiveTexture(GL_TEXTURE1);
    BindTexture(panelTexture);
    glUniform1i(panelPanelLoc, 1);
    // The panel is bound on unit 1 first so that unit 0 ends up active, as the other draws'
    // BindTexture calls expect.
    glActiveTexture(GL_TEXTURE0);
    BindTexture(glyphTexture);
    glUniform1i(panelTextureLoc, 0);
    // The first division is on integers and truncates; the rest is floating point. Alpha 100 with
    // GlobalAlpha 128 gives 12800 / 255 = 50, and with alpha2 255 the uniform becomes 50/255 =
    // 0.196.
    float a = float(alpha * g / 255) * (float(alpha2) / 255.0f) / 255.0f;
    glUniform1f(p[3].alpha, a);
    BindBuffer(buffer);
    BlendNormal();
    TexturedAttribs(p[3].matrix, mvp);
    glDrawArrays(GLenum(mode), 0, count);
}

// Draws with the buffer, texture and blending that the caller has already set, choosing just the
// program by alpha. AlphaMaskShader::Draw uses it for its second pass.
void TextureShader::DrawCurrent(const float* mvp, int alpha, int mode, int count) {
    if (alpha <= 0) return;
    const ShaderLocs& l = alpha >= 255 ? p[1] : p[0];
    glUseProgram(l.program);
    if (alpha < 255) glUniform1f(l.alpha, float(alpha) / 255.0f);
    TexturedAttribs(l.matrix, mvp);
    glDrawArrays(GLenum(mode), 0, count);
}

// ---- Glyph records

GlyphColorShader::GlyphColorShader() {
    program = Build("GlyphColor", kGlyphColorVS, kGlyphColorFS);
    p = Locate(program);
}

void GlyphColorShader::Draw(const float* mvp, int buffer, int texture, int blendSrc, int blendDst,
                            int mode, int count) {
    glUseProgram(p.program);
    BindTexture(texture);
    BindBuffer(buffer);
    BlendWith(blendSrc, blendDst);
    // A vertex is nine floats, 36 bytes: position at 0, texture coordinates at 12 and colour at
    // 20. This is the one layout here that uses location 2, hence mask 7 below.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 36, reinterpret_cast<const void*>(0));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 36, reinterpret_cast<const void*>(12));
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 36, reinterpret_cast<const void*>(20));
    UseArrays(7);
    glUniformMatrix4fv(p.matrix, 1, GL_FALSE, mvp);
    glDrawArrays(GLenum(mode), 0, count);
}

namespace {
// Re-sends the premultiplied colour only when it changed: glyph runs usually share one.
void SendTint(GLint loc, int colour, int alpha, int& cachedColour, int& cachedAlpha) {
    // Uniform values belong to the program and survive switching to another, so an unchanged tint
    // need not be sent again. The zero starting cache agrees with GL, which sets uniforms to 0 at
    // link. Code that writes input_color elsewhere must update the cache too.
    if (colour == cachedColour && alpha == cachedAlpha) return;
    float a = float(alpha) / 255.0f;
    // Colour 0x0000FF at alpha 128 is sent as (0.502, 0, 0, 0.502).
    glUniform4f(loc, Channel(colour, 0) * a, Channel(colour, 8) * a, Channel(colour, 16) * a, a);
    cachedColour = colour;
    cachedAlpha = alpha;
}
}  // namespace

GlyphTintShader::GlyphTintShader() {
    program = Build("GlyphTint", kTexturedVS, kGlyphTintFS);
    p = Locate(program);
    inputColor = Uniform(program, "input_color");
}

void GlyphTintShader::Draw(const float* mvp, int alpha, int colour, int buffer, int texture,
                           int blendSrc, int blendDst) {
    // The program must be current before SendTint, which writes to the current program's uniform.
    glUseProgram(p.program);
    BindTexture(texture);
    BindBuffer(buffer);
    SendTint(inputColor, colour, alpha, cachedColour, cachedAlpha);
    BlendWith(blendSrc, blendDst);
    TexturedAttribs(p.matrix, mvp);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

GlyphFadeShader::GlyphFadeShader() {
    program = Build("GlyphFade", kFadeVS, kGlyphFadeFS);
    p = Locate(program);
    inputColor = Uniform(program, "input_color");
}

void GlyphFadeShader::Draw(const float* mvp, int alpha, int colour, int buffer, int count,
                           int texture, int blendSrc, int blendDst) {
    glUseProgram(p.program);
    BindTexture(texture);
    BindBuffer(buffer);
    // The cache is this record's own, since its program holds a separate input_color from
    // GlyphTintShader's.
    SendTint(inputColor, colour, alpha, cachedColour, cachedAlpha);
    BlendWith(blendSrc, blendDst);
    TexturedAttribs(p.matrix, mvp, 3, 24);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, count);
}

// ---- SaturationShader

SaturationShader::SaturationShader() {
    program = Build("Saturation", kTexturedColourUniformVS, kSaturationFS);
    p = Locate(program);
    satValue = Uniform(program, "SatValue");
}

void SaturationShader::Draw(const float* mvp, int alpha, int saturation, int buffer, int texture,
                            int mode, int count, int blendSrc, int blendDst) {
    if (alpha <= 0) return;
    BindTexture(texture);
    BindBuffer(buffer);
    BlendWith(blendSrc, blendDst);
    glUseProgram(p.program);
    glUniform1f(p.alpha, float(alpha) / 255.0f);
    // Saturation 255 leaves the colours as they are and 0 gives grey.
    glUniform1f(satValue, float(saturation) / 255.0f);
    TexturedAttribs(p.matrix, mvp);
    glDrawArrays(GLenum(mode), 0, count);
}

// ---- Creation

namespace {
// Holders of the records: one main window at a time, plus a harness that keeps them for the
// windows it makes one after another on its one context.
int g_shaderHolders = 0;
}  // namespace

void CreateShaderPrograms() {
    // The count rises on every call, including those that build nothing, so each call needs a
    // matching DeleteShaderPrograms.
    if (g_shaderHolders++ > 0) return;
    g_pAlphaMaskShader = new AlphaMaskShader;
    g_pTextureShader = new TextureShader;
    g_pGlyphColorShader = new GlyphColorShader;
    g_pGlyphTintShader = new GlyphTintShader;
    g_pGlyphFadeShader = new GlyphFadeShader;
    g_pVertexColorShader = new VertexColorShader;
    g_pFlatColorShader = new FlatColorShader;
    g_pYUVShader = new YUVShader;
    g_pVertexAlphaColorShader = new VertexAlphaColorShader;
    g_pSaturationShader = new SaturationShader;
    g_pScreenTextureShader = new ScreenTextureShader(0);
    g_pScreenTextureAlphaShader = new ScreenTextureAlphaShader(0);
    g_pCircleShader = new CircleShader;
    g_pLitShader = new LitShader;
    g_pExternalImageShader = new ExternalImageShader;
}

namespace {
// Taking the pointer by reference lets it be cleared, so a repeated call deletes null, which does
// nothing.
template <class T>
void Free(T*& p) {
    delete p;
    p = nullptr;
}
}  // namespace

void DeleteShaderPrograms() {
    // With two holders the first call lowers the count to 1 and returns; the next reaches 0 and
    // frees. The first test keeps the count from going below 0.
    if (g_shaderHolders > 0 && --g_shaderHolders > 0) return;
    // Off the GL thread these calls have no context to act on, so the step is skipped and the
    // programs are just handed to the deletion queue.
    if (OnGLThread()) {
        // Mesa binds a program's compiled shaders at the next draw only; a draw that writes
        // nothing unbinds them before their program goes.
        glUseProgram(0);
        // With the arrays disabled, the single point below reads no vertex buffer.
        for (GLuint i = 0; i < 3; ++i) glDisableVertexAttribArray(i);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_FALSE);
        glStencilMask(0);
        glDrawArrays(GL_POINTS, 0, 1);
        // The masks are set to fully writable, not to their earlier values; left off, they would
        // also block later clears and draws.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFFFFFFFFu);
    }
    // The destructors queue the programs for deletion, so they run after the unbinding draw above.
    Free(g_pAlphaMaskShader);
    Free(g_pTextureShader);
    Free(g_pGlyphColorShader);
    Free(g_pGlyphTintShader);
    Free(g_pGlyphFadeShader);
    Free(g_pVertexColorShader);
    Free(g_pFlatColorShader);
    Free(g_pYUVShader);
    Free(g_pVertexAlphaColorShader);
    Free(g_pSaturationShader);
    Free(g_pScreenTextureShader);
    Free(g_pScreenTextureAlphaShader);
    Free(g_pCircleShader);
    Free(g_pLitShader);
    Free(g_pExternalImageShader);
}
