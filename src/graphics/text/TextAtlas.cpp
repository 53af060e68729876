/*
 * Keeps drawn text as one texture and draws it as one quad. SetBitmap and Clear replace or drop
 * what is cached, and the next Draw builds a missing quad from the position and size held then.
 * Nothing here reads m_flags, so the caller decides when to render again.
 */
#include "graphics/text/TextAtlas.h"

#include <epoxy/gl.h>

#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"

CTextAtlas::CTextAtlas() = default;

CTextAtlas::~CTextAtlas()
{
    delete m_texture;
    delete m_buffer;
}

void CTextAtlas::SetBitmap(CKTDibDC* bitmap)
{
    if (!bitmap)
        return;
    if (bitmap->GetLogicalWidth() != m_width || bitmap->GetHeight() != m_height) {
        delete m_buffer;  // its name goes to the deferred deletion
        m_buffer = nullptr;
    }
    delete m_texture;
    m_texture = new CGLDIB(bitmap, 0);
    m_width = bitmap->GetLogicalWidth();
    m_height = bitmap->GetHeight();
}

void CTextAtlas::Clear()
{
    delete m_texture;
    m_texture = nullptr;
    delete m_buffer;
    m_buffer = nullptr;
    m_width = m_height = 0;
}

void CTextAtlas::Draw(const float* mvp, int alpha)
{
    if (!m_texture)
        return;
    if (!m_buffer) {
        m_buffer = new CVBO();
        // A kept quad stays where it was built: SetBitmap drops it only when the size changes.
        m_buffer->SetRect(m_x, m_y, m_width, m_height, m_texture, 0);
    }
    if (!g_pTextureShader)
        return;
    g_pTextureShader->DrawTexture(mvp, alpha, m_buffer->GetBuffer(), int(m_texture->GetTexture()),
                                  GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}
