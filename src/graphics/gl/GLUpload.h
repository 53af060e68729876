// Texture creation and bitmap upload steps shared by the textures and the render objects.
#pragma once

#include <epoxy/gl.h>

class CKTDibDC;

// A new texture name bound to GL_TEXTURE_2D, clamped to edge, linear or (flag 2) nearest.
GLuint NewGLDIBTexture(int flags);
// glTexImage2D of the bitmap's pitch x rows pixels into the bound texture: RGBA as they lie,
// or RGB with the alpha byte dropped.
void UploadBitmapPixels(CKTDibDC* bitmap, bool rgbOnly);
