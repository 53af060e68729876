// Texture hand-over shared by the font servers: a text widget gives up the texture of its
// previous rendering, the server rewrites it when it fits or queues it for deletion.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>

struct TextRenderParams;

// Uploads pitch x rows pixels (GL_ALPHA or GL_RGBA, unsigned bytes) and returns the texture
// name with its size in *texWidth, *texHeight. The request's texture is rewritten in place
// only when it really is at least that large and holds the same format (an alpha texture
// never receives RGBA pixels nor the reverse); otherwise it is queued for deletion. A reused
// or queued texture is cleared from the request so that it is not given up twice.
GLuint UploadTextPixels(TextRenderParams* params, const uint8_t* pixels, int pitch, int rows,
                        GLenum format, int* texWidth, int* texHeight, bool mayReuse = true);

// A text image too large for one texture (or for memory): refused with a trace line.
bool TextImageTooLarge(int pitch, int rows, int bytesPerPixel);

// Queues the request's handed-over texture, if any, for deletion.
void DropHandedOverTexture(TextRenderParams* params);
