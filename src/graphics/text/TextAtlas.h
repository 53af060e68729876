// The rendered look of a surface's text kept as one texture, drawn each frame as one quad
// until the text or the layout changes. Render thread only.
#pragma once

class CGLDIB;
class CKTDibDC;
class CVBO;

class CTextAtlas {
public:
    enum { kDirty = 1 };

    CTextAtlas();
    virtual ~CTextAtlas();

    // Replaces the texture with one made from the bitmap, which stays with the caller; the
    // quad is kept when the image size is unchanged.
    void SetBitmap(CKTDibDC* bitmap);
    void Invalidate() { m_flags |= kDirty; }
    // No texture: nothing is drawn until the next bitmap.
    void Clear();
    // Draws the cached texture with premultiplied blending; nothing without a texture.
    void Draw(const float* mvp, int alpha);

    int m_flags = kDirty;
    int m_x = 0, m_y = 0;
    CGLDIB* m_texture = nullptr;
    CVBO* m_buffer = nullptr;
    int m_width = 0, m_height = 0;
    int m_layout = 2;  // matches neither layout, so the first draw renders

    CTextAtlas(const CTextAtlas&) = delete;
    CTextAtlas& operator=(const CTextAtlas&) = delete;
};
