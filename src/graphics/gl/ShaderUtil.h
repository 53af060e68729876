// Shared steps of the shader records' creation and draws.
#pragma once

#include <epoxy/gl.h>

#include "graphics/gl/Shaders.h"

namespace shaderutil {

// Compiles, binds the fixed attribute locations, links; failures go to the trace log.
GLuint BuildProgram(const char* label, const char* vs, const char* fs);
ShaderLocs Locate(GLuint program);
GLint Uniform(GLuint program, const char* name);

// Enables the attribute arrays in mask (bit i = location i) and disables the others, so that
// no stale array of an earlier draw is read past the end of its buffer.
void UseArrays(unsigned mask);
// "Position" 3 floats at 0 and "TexCoordIn" texCoords floats at 12 of the bound buffer.
void TexturedAttribs(GLint matrixLoc, const float* mvp, int texCoords = 2, int stride = 20);

void BlendNormal();
void BlendWith(int src, int dst);
void BlendConstantAlpha(float a);
void BindBuffer(int buffer);
void BindTexture(int texture);

inline float Channel(int colour, int shift) { return float((colour >> shift) & 0xff) / 255.0f; }

extern const char* const kTexturedVS;

}  // namespace shaderutil
