/*
 * Holds one image as a bitmap, later as a texture, and owns both. Release deletes the object with
 * its last reference, and the destructor frees whichever form is left. CreateScaledCopy reads the
 * bitmap, so it works only until GetGLDIB has turned that into a texture.
 */
#include "graphics/DIBDC32.h"

#include <new>

#include "foundation/Debug.h"
#include "graphics/AlphaDIB.h"
#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDIB.h"

CDIBDC32::CDIBDC32(CKTDibDC* bitmap) : m_bitmap(bitmap)
{
    // The size is copied because it must outlive the bitmap.
    if (bitmap) {
        m_width = bitmap->GetWidth();
        m_height = bitmap->GetHeight();
    }
}

CDIBDC32::~CDIBDC32()
{
    DeleteTexture();
    delete m_bitmap;
}

int CDIBDC32::Release()
{
    int count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

CDIBDC32* CDIBDC32::CreateScaledCopy(int size) const
{
    // Past this test the larger side exceeds size, so the divisors below are not zero. A 400 x 200
    // image with size 100 becomes 100 x 50.
    if (!m_bitmap || size < 1 || (size >= m_width && size >= m_height))
        return nullptr;
    int w, h;
    if (m_height < m_width) {
        w = size;
        h = int(static_cast<long long>(size) * m_height / m_width);
    } else {
        h = size;
        w = int(static_cast<long long>(size) * m_width / m_height);
    }
    // A very wide or tall image keeps at least one pixel on its short side.
    if (w < 1)
        w = 1;
    if (h < 1)
        h = 1;
    CKTDibDC* scaled;
    if (CAlphaDIB* alpha = m_bitmap->GetAlphaDIB()) {
        // Stays an alpha bitmap, so that its texture is still blended as premultiplied.
        CAlphaDIB* copy = new (std::nothrow) CAlphaDIB(w, h, 0, 0, 0, alpha->GetAlphaFlags());
        if (copy && copy->HasPixels()) {
            for (int y = 0; y < h; y++) {
                uint32_t* row = copy->GetBits() + int64_t(y) * copy->GetRowPitch();
                for (int x = 0; x < w; x++)
                    row[x] = BoxSample(m_bitmap, x, y, w, h);
            }
        }
        scaled = copy;
    } else {
        scaled = BoxResize(m_bitmap, w, h, 0);
    }
    if (!scaled || !scaled->HasPixels()) {
        LogMessage("Image %d: no memory for a %d x %d copy\n", m_id, w, h);
        delete scaled;
        return nullptr;
    }
    // The new item owns scaled from here on; only a failed allocation leaves it to be deleted
    // here. Flags and margins are not carried over.
    CDIBDC32* copy = new (std::nothrow) CDIBDC32(scaled);
    if (!copy) {
        delete scaled;
        return nullptr;
    }
    copy->m_id = m_id;
    copy->m_scaledSize = size;
    return copy;
}

void CDIBDC32::OnGLContextLost()
{
    if (m_texture) {
        // Must come before the delete, so that the texture knows its context is gone when it is
        // destroyed.
        m_texture->OnGLContextLost();
        delete m_texture;
        m_texture = nullptr;
    }
}

void CDIBDC32::DeleteTexture()
{
    // Whatever its own count: the item is the texture's only owner.
    delete m_texture;
    m_texture = nullptr;
}
