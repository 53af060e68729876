// Texture hand-over shared by the font servers: a text widget gives up the texture of its
// previous rendering, the server rewrites it when it fits or queues it for deletion.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>

class CGLDIB;
struct TextRenderParams;

// Uploads pitch x rows pixels (GL_ALPHA or GL_RGBA, unsigned bytes) and returns the texture
// name with its size in *texWidth, *texHeight. The request's texture is rewritten in place
// only when it really is at least that large and holds the same format (an alpha texture
// never receives RGBA pixels nor the reverse); otherwise it is queued for deletion. A reused
// or queued texture is cleared from the request so that it is not given up twice.
GLuint UploadTextPixels(TextRenderParams* params, const uint8_t* pixels, int pitch, int rows,
                        GLenum format, int* texWidth, int* texHeight, bool mayReuse = true);

// A text image too large for one texture (or for memory): refused with a trace line.
bool TextImageTooLarge(int pitch, int rows, int bytesPerPixel, TextRenderParams* params = nullptr);
// Bytes a rendered text keeps: its texture's size, one byte a pixel for an alpha texture and
// four for any other (render thread).
int64_t TextImageBytes(const CGLDIB* image);

// The margin of a request, bounded; and the request with its box shrunk by it on every side,
// which is what the text is laid out in.
int TextMargin(const TextRenderParams& params);
TextRenderParams InsideMargin(const TextRenderParams& params);

// Pixels (bytesPerPixel each, pitch a row) with a border of margin zero pixels on every side;
// pitch and rows grow to match (the pitch stays a multiple of 4).
std::unique_ptr<uint8_t[]> PadTextPixels(std::unique_ptr<uint8_t[]> pixels, int bytesPerPixel, int* pitch, int* rows,
                                         int margin);

// Queues the request's handed-over texture, if any, for deletion.
void DropHandedOverTexture(TextRenderParams* params);
