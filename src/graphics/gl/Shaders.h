// The renderer's fixed set of GLSL programs. Each kind is a record with one global instance:
// program names, attribute and uniform locations, and the draw operations of that kind. A draw
// sets the state it needs (blending, program, buffer, textures, attribute arrays) and calls
// glDrawArrays at once; it restores nothing. Alphas are ints 0..255, colours r | g<<8 | b<<16.
// Render thread only, with the GL context current.
#pragma once

#include <epoxy/gl.h>

#include <vector>

// Process-wide alpha 0..255 that screen-space and panel-text draws multiply theirs by.
extern int GlobalAlpha;

// Blend mode arguments of the colour draws.
enum { BLEND_NORMAL = 0, BLEND_ADDITIVE = 1 };
// Blend source of TextureShader::DrawTexture meaning "opaque texture".
enum { BLEND_SOURCE_OPAQUE = -1 };

struct ShaderDrawEntry {
    int key;
    int buffer;
    int texture;
    int extra[5];
    float matrix[16];
};

// A sortable list of deferred draws (128 at most).
class ShaderDrawList {
public:
    enum { kCapacity = 128 };
    void Reset();
    // Refuses beyond the capacity.
    int Add(const ShaderDrawEntry& e);
    void SortByKey();
    // From the cursor, how many entries share field (0 key, 1 buffer, 2 texture) with it.
    int CountRun(int field) const;
    int LargestKey() const { return m_largestKey; }
    int Count() const { return m_count; }

private:
    ShaderDrawEntry m_entries[kCapacity];
    int m_count = 0;
    int m_largestKey = -1;
    int m_cursor = 0;
};

// Common form of every record. The record owns the programs it built: they are deleted with
// it (through the deletion queue when it goes off the render thread).
class ShaderRecord {
public:
    ShaderRecord() = default;
    virtual ~ShaderRecord();
    GLuint program = 0;  // the first program
    ShaderDrawList drawList;

    ShaderRecord(const ShaderRecord&) = delete;
    ShaderRecord& operator=(const ShaderRecord&) = delete;

protected:
    // Compiles and links one program of this record (shaderutil::BuildProgram).
    GLuint Build(const char* label, const char* vs, const char* fs);

private:
    std::vector<GLuint> m_owned;
};

// Locations of one program; -1 where it lacks the name.
struct ShaderLocs {
    GLuint program = 0;
    GLint matrix = -1;
    GLint alpha = -1;  // "AlphaValue"
};

// Compiles one shader; 0 on failure (the log goes to the trace).
GLuint CompileShader(GLenum type, const char* source);

class AlphaMaskShader : public ShaderRecord {
public:
    AlphaMaskShader();
    void Draw(const float* mvp, int alpha, int buffer, int texture, int mode, int count);
    ShaderLocs p;
};

class TextureShader : public ShaderRecord {
public:
    TextureShader();
    void DrawTexture(const float* mvp, int alpha, int buffer, int texture, int mode, int count,
                     int blendSrc, int blendDst);
    void DrawTextureFade(const float* mvp, int alpha, int buffer, int texture, int mode, int count,
                         int blendSrc, int blendDst);
    void DrawTextureBlend(const float* mvp, int alpha, int buffer, int texture, int mode, int count,
                          int colour);
    void DrawPanelText(const float* mvp, int alpha, int alpha2, int buffer, int glyphTexture,
                       int panelTexture, int mode, int count);
    void DrawCurrent(const float* mvp, int alpha, int mode, int count);

    ShaderLocs p[5];  // modulated, plain, colour blend, panel text, fade
    GLint blendColor = -1, blendLevel = -1;
    GLint panelTextureLoc = -1, panelPanelLoc = -1;
};

class GlyphColorShader : public ShaderRecord {
public:
    GlyphColorShader();
    void Draw(const float* mvp, int buffer, int texture, int blendSrc, int blendDst, int mode,
              int count);
    ShaderLocs p;
};

class GlyphTintShader : public ShaderRecord {
public:
    GlyphTintShader();
    void Draw(const float* mvp, int alpha, int colour, int buffer, int texture, int blendSrc,
              int blendDst);
    ShaderLocs p;
    GLint inputColor = -1;
    int cachedColour = 0, cachedAlpha = 0;
};

class GlyphFadeShader : public ShaderRecord {
public:
    GlyphFadeShader();
    void Draw(const float* mvp, int alpha, int colour, int buffer, int count, int texture,
              int blendSrc, int blendDst);
    ShaderLocs p;
    GLint inputColor = -1;
    int cachedColour = 0, cachedAlpha = 0;
};

class SaturationShader : public ShaderRecord {
public:
    SaturationShader();
    void Draw(const float* mvp, int alpha, int saturation, int buffer, int texture, int mode,
              int count, int blendSrc, int blendDst);
    ShaderLocs p;
    GLint satValue = -1;
};

class VertexColorShader : public ShaderRecord {
public:
    VertexColorShader();
    void Draw(const float* mvp, int alpha, int buffer, int mode, int count);
    ShaderLocs p[2];  // with uniform alpha; plain colours
    GLint inputColor = -1;
};

class VertexAlphaColorShader : public ShaderRecord {
public:
    VertexAlphaColorShader();
    // clientVertices, when given, holds the coloured vertices in memory instead of a buffer.
    void Draw(const float* mvp, int alpha, int buffer, int mode, int count, int blendMode,
              const void* clientVertices);
    ShaderLocs p;
};

class FlatColorShader : public ShaderRecord {
public:
    FlatColorShader();
    void DrawStrip(const float* mvp, int alpha, int colour, int buffer, int stride, int blendSrc,
                   int blendDst, int count);
    void Draw(const float* mvp, int alpha, int colour, int buffer, int mode, int count, int stride,
              int first, int blendMode);
    // Four-float positions whose fourth float scales the colour.
    void DrawFactor(const float* mvp, int alpha, int colour, int buffer, int mode, int count,
                    int stride, int first, int blendMode);
    ShaderLocs p[2];
    GLint inputColor[2] = {-1, -1};
};

class LitShader : public ShaderRecord {
public:
    LitShader();
    void Draw(const float* mvp, int alpha, int colour, int buffer, float lx, float ly, float lz,
              float lw, int mode, int count, int stride, int first);
    ShaderLocs p;
    GLint inputColor = -1, lightPos = -1;
};

class CircleShader : public ShaderRecord {
public:
    CircleShader();
    // Full colour inside the inner radius, fading to 0 at the outer one, measured in the
    // buffer's own coordinates.
    void Draw(const float* mvp, int alpha, int colour, int cx, int cy, int inner, int outer,
              int buffer, int blendMode);
    ShaderLocs p;
    GLint inputColor = -1, circleDims = -1;
};

// Samples a full-screen texture at the fragment's own screen position.
class ScreenTextureShader : public ShaderRecord {
public:
    explicit ScreenTextureShader(int variant);
    void Draw(const float* mvp, int alpha, int buffer, int texture);
    int variant;
    ShaderLocs p;
};

class ScreenTextureAlphaShader : public ShaderRecord {
public:
    explicit ScreenTextureAlphaShader(int variant);
    void Draw(const float* mvp, int alpha, int buffer, int texture);
    int variant;
    ShaderLocs p;
    GLint fixedAlpha = -1;
};

class YUVShader : public ShaderRecord {
public:
    YUVShader();
    void DrawPlanar(const float* mvp, int alpha, int buffer, int yTexture, int cbTexture,
                    int crTexture);
    // obscure 0..255 turns the picture into a blue monochrome of itself.
    void DrawBiPlanar(const float* mvp, int alpha, int buffer, int yTexture, int uvTexture,
                      int obscure);
    ShaderLocs p[5];
    GLint obscureValue = -1;
    GLint samplerY[5] = {-1, -1, -1, -1, -1};
    GLint samplerCb[5] = {-1, -1, -1, -1, -1};
    GLint samplerCr[5] = {-1, -1, -1, -1, -1};
    GLint samplerUV[5] = {-1, -1, -1, -1, -1};
};

// Platform external images have no desktop GL equivalent: the record exists with program 0
// and draws nothing.
class ExternalImageShader : public ShaderRecord {
public:
    void Draw(const float* mvp, int alpha, int buffer, int texture, int obscure);
};

extern AlphaMaskShader* g_pAlphaMaskShader;
extern TextureShader* g_pTextureShader;
extern GlyphColorShader* g_pGlyphColorShader;
extern GlyphTintShader* g_pGlyphTintShader;
extern GlyphFadeShader* g_pGlyphFadeShader;
extern VertexColorShader* g_pVertexColorShader;
extern FlatColorShader* g_pFlatColorShader;
extern YUVShader* g_pYUVShader;
extern VertexAlphaColorShader* g_pVertexAlphaColorShader;
extern SaturationShader* g_pSaturationShader;
extern ScreenTextureShader* g_pScreenTextureShader;
extern ScreenTextureAlphaShader* g_pScreenTextureAlphaShader;
extern CircleShader* g_pCircleShader;
extern LitShader* g_pLitShader;
extern ExternalImageShader* g_pExternalImageShader;

// Creates every record (GL context current) for one more holder; the first holder builds them.
// Deleting drops a holder; the last one frees the records and their programs.
void CreateShaderPrograms();
void DeleteShaderPrograms();

// Every program built and not yet deleted, with a label and whether it linked (for diagnostics
// and tests).
struct ShaderProgramInfo {
    const char* label;
    GLuint program;
    bool linked;
};
const std::vector<ShaderProgramInfo>& ShaderProgramsBuilt();
