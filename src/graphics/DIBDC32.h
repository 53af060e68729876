// One image of the graphic store: the decoded bitmap until the first frame needs it, then
// only its texture. Reference counted: the store and every surface showing it hold it.
// The count is a plain int: every change happens under the main window's draw lock.
#pragma once

class CKTDibDC;
class CGLDIB;

enum : int {
    kDIBHasMargins = 1,  // flags bit 0: the left and right margins are set
};

class CDIBDC32 {
public:
    // Takes ownership of the bitmap; reference count 1.
    explicit CDIBDC32(CKTDibDC* bitmap);
    virtual ~CDIBDC32();

    void AddRef() { ++m_refCount; }
    // Drops one reference and returns the new count; the last one deletes the object.
    int Release();

    // The texture, made from the bitmap on first call (the bitmap is then freed); null when
    // the item has neither. Render thread only: it creates a GL texture.
    CGLDIB* GetGLDIB();
    // The texture is gone with the context: forget it without deleting its name.
    void OnGLContextLost();
    void OnGLContextRestore() {}

    int IsScaledTo(int size) const { return m_scaledSize == size; }
    void SetScaledSize(int size) { m_scaledSize = size; }
    // A new item whose larger side is size, resampled from the bitmap; null when the image
    // is not larger than size or the bitmap is already gone.
    CDIBDC32* CreateScaledCopy(int size) const;

    CKTDibDC* GetBitmap() const { return m_bitmap; }
    CGLDIB* GetTexture() const { return m_texture; }
    int GetRefCount() const { return m_refCount; }
    int GetScaledSize() const { return m_scaledSize; }
    int GetWidth() const { return m_width; }  // the bitmap's pitch
    int GetHeight() const { return m_height; }

    int m_id = 0;
    int m_flags = 0;
    int m_leftMargin = 0;
    int m_rightMargin = 0;

    CDIBDC32(const CDIBDC32&) = delete;
    CDIBDC32& operator=(const CDIBDC32&) = delete;

private:
    void DeleteTexture();

    CKTDibDC* m_bitmap;
    CGLDIB* m_texture = nullptr;
    int m_scaledSize = 0;
    int m_refCount = 1;
    int m_width = 0;
    int m_height = 0;
};
