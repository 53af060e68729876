// The texture of a graphic-store image is made on the render thread.
#include "graphics/DIBDC32.h"

#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDIB.h"

CGLDIB* CDIBDC32::GetGLDIB()
{
    if (!m_texture && m_bitmap) {
        m_texture = new CGLDIB(m_bitmap, 0);
        delete m_bitmap;
        m_bitmap = nullptr;
    }
    return m_texture;
}
