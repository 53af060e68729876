// Textures from bitmaps: uploaded as they lie in memory, RGBA rows of the bitmap's pitch.
#include <vector>

#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLUpload.h"

// Fills the texture that is bound at the call, replacing its storage, so the caller binds first.
void UploadBitmapPixels(CKTDibDC* b, bool rgbOnly) {
    int pitch = b->GetWidth(), rows = b->GetHeight();
    const uint32_t* px = b->GetBits();
    int rowPitch = b->GetRowPitch();
    if (rgbOnly) {
        std::vector<uint8_t> rgb(size_t(3) * pitch * rows);
        uint8_t* o = rgb.data();
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < pitch; ++x) {
                // The lowest byte goes out first as red; the top byte, the alpha, is dropped.
                uint32_t p = px[size_t(y) * rowPitch + x];
                *o++ = uint8_t(p);
                *o++ = uint8_t(p >> 8);
                *o++ = uint8_t(p >> 16);
            }
        // Packed rows need not be a multiple of 4 bytes: 5 pixels take 15, and with an alignment
        // of 4 GL would step 16 and skew the image.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, pitch, rows, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        return;
    }
    // A sub-bitmap's rows are its parent's.
    if (rowPitch != pitch) glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPitch);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pitch, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    if (rowPitch != pitch) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

CGLDIB::CGLDIB(CKTDibDC* b, int flags) : m_flags(flags) {
    m_width = b->GetLogicalWidth();
    m_height = b->GetHeight();
    m_texWidth = b->GetWidth();
    m_texHeight = b->GetHeight();
    // A logical width of 100 in a bitmap 128 wide gives 0.78125, which keeps the extra columns out
    // of the drawn part.
    m_uScale = m_width == m_texWidth ? 1.0f : float(m_width) / float(m_texWidth);
    m_vScale = 1.0f;
    m_texture = NewGLDIBTexture(flags);
    if (b->GetAlphaDIB()) m_flags |= GLDIB_PREMULTIPLIED;
    UploadBitmapPixels(b, (m_flags & GLDIB_RGB) != 0);
}

void CGLDIB::UpdateFromDIB(CKTDibDC* b) {
    if (m_texture == GLuint(-1)) return;
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // Ownership survives, while the other bits are rebuilt to suit the new bitmap and its RGBA
    // upload.
    m_flags = (m_flags & GLDIB_NOT_OWNED) | (b->GetAlphaDIB() ? GLDIB_PREMULTIPLIED : 0);
    UploadBitmapPixels(b, false);
    glBindTexture(GL_TEXTURE_2D, 0);
}
