/*
 * Turns text pixels held in memory into GL textures and bounds what they may cost. The margin
 * helpers shrink the layout area first and then put the finished pixels inside a clear border, and
 * the upload either refills the texture handed over in the params or queues it for deletion and
 * makes a new one. The GL calls need a current context, and they leave texture 0 bound.
 */
#include "graphics/text/TextTexture.h"

#include <cstring>

#include <algorithm>

#include "foundation/Debug.h"
#include "graphics/FontServer.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/GLUpload.h"

namespace {

// GL may report the sized or the unsized name for the same storage, so both match. Any format
// other than GL_ALPHA is taken as RGBA.
bool SameFormat(GLint internal, GLenum format)
{
    if (format == GL_ALPHA)
        return internal == GL_ALPHA || internal == GL_ALPHA8;
    return internal == GL_RGBA || internal == GL_RGBA8;
}

}  // namespace

bool TextImageTooLarge(int pitch, int rows, int bytesPerPixel, TextRenderParams* params)
{
    // Every GL 2.1 implementation takes 2048; beyond 8192 a line of text is not plausible.
    const int kMaxSide = 8192;
    // The 64-bit product cannot overflow. Exactly 64 MiB still passes: 8192 x 8192 at one byte, or
    // 4096 x 4096 at four.
    if (pitch < 1 || rows < 1 || pitch > kMaxSide || rows > kMaxSide ||
        int64_t(pitch) * rows * bytesPerPixel > (int64_t(64) << 20)) {
        LogMessage("text image of %d x %d refused", pitch, rows);
        return true;
    }
    // Refused before it is drawn: the caller says why.
    const int64_t bytes = int64_t(pitch) * rows * bytesPerPixel;
    // A negative allowance means no limit.
    if (params && params->imageAllowance >= 0 && bytes > params->imageAllowance) {
        params->imageRefused = bytes;
        return true;
    }
    return false;
}

int64_t TextImageBytes(const CGLDIB* image)
{
    const int64_t pixels = std::max(int64_t(image->GetTextureWidth()) * image->GetTextureHeight(),
                                    int64_t(image->GetWidth()) * image->GetHeight());
    GLint internal = 0;
    const GLuint name = image->GetTexture();
    if (name && glIsTexture(name)) {
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // A format that could not be read stays 0 and counts as four bytes, the larger estimate.
    return pixels * (internal == GL_ALPHA || internal == GL_ALPHA8 ? 1 : 4);
}

int TextMargin(const TextRenderParams& params) { return std::max(0, std::min(params.margin, 255)); }

TextRenderParams InsideMargin(const TextRenderParams& params)
{
    TextRenderParams inside = params;
    const int m = TextMargin(params);
    inside.width = std::max(0, params.width - 2 * m);
    inside.height = std::max(0, params.height - 2 * m);
    // The margin is already taken off here; left in place, it could be subtracted again.
    inside.margin = 0;
    return inside;
}

std::unique_ptr<uint8_t[]> PadTextPixels(std::unique_ptr<uint8_t[]> pixels, int bytesPerPixel, int* pitch, int* rows,
                                         int margin)
{
    if (margin <= 0)
        return pixels;
    const int oldPitch = *pitch, oldRows = *rows;
    // The pitch is in pixels and rounds up to a multiple of four: 13 with a margin of 3 gives 22 &
    // ~3 = 20, so the right border gets the spare column.
    const int newPitch = (oldPitch + 2 * margin + 3) & ~3, newRows = oldRows + 2 * margin;
    // On refusal the pitch and rows stay as they were and still describe the returned pixels.
    if (TextImageTooLarge(newPitch, newRows, bytesPerPixel))
        return pixels;
    std::unique_ptr<uint8_t[]> padded(new uint8_t[size_t(newPitch) * size_t(newRows) * size_t(bytesPerPixel)]());
    for (int r = 0; r < oldRows; ++r)
        std::memcpy(padded.get() + (size_t(r + margin) * size_t(newPitch) + size_t(margin)) * size_t(bytesPerPixel),
                    pixels.get() + size_t(r) * size_t(oldPitch) * size_t(bytesPerPixel),
                    size_t(oldPitch) * size_t(bytesPerPixel));
    *pitch = newPitch;
    *rows = newRows;
    return padded;
}

void DropHandedOverTexture(TextRenderParams* params)
{
    if (params->texture > 0)
        CGLDeleteQueue::Instance()->QueueDeleteTexture(params->texture);
    params->texture = -1;
}

GLuint UploadTextPixels(TextRenderParams* params, const uint8_t* pixels, int pitch, int rows,
                        GLenum format, int* texWidth, int* texHeight, bool mayReuse)
{
    // Rows are packed without gaps; at the default alignment of 4, an alpha row of 13 bytes would
    // be read as 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (mayReuse && params->texture > 0 && params->textureWidth >= pitch && params->textureHeight >= rows &&
        glIsTexture(GLuint(params->texture))) {
        // The request's size is the caller's word; the texture's own size and format decide.
        GLint w = 0, h = 0, internal = 0;
        glBindTexture(GL_TEXTURE_2D, GLuint(params->texture));
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        if (w >= pitch && h >= rows && SameFormat(internal, format)) {
            // Only the top left part is overwritten. A 100 x 20 image in a 128 x 32 texture
            // reports 128 and 32, the size that texture coordinates must be scaled by.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pitch, rows, format, GL_UNSIGNED_BYTE, pixels);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glBindTexture(GL_TEXTURE_2D, 0);
            *texWidth = w;
            *texHeight = h;
            GLuint name = GLuint(params->texture);
            // The name now belongs to the caller through the return value; clearing it here keeps
            // DropHandedOverTexture from queueing a texture in use.
            params->texture = -1;
            return name;
        }
    }
    DropHandedOverTexture(params);
    GLuint name = NewGLDIBTexture(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), pitch, rows, 0, format, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    *texWidth = pitch;
    *texHeight = rows;
    return name;
}
