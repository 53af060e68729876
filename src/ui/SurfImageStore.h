// The image-store surface (types 2 and 42): one graphic-store image per layout in the surf's
// rectangle, stretched or fitted to its aspect, optionally desaturated or (style 0x200000)
// tinted with four corner colours; reflected below a mirror surf.
#pragma once

#include "ui/Surf.h"

class CDIBDC32;
class CVBO;
class CTextureColorVBO;

enum : uint32_t {
    IMAGESTORE_FIT_ASPECT = 0x20000,
    IMAGESTORE_SCALED_COPY = 0x100000,
    IMAGESTORE_TINTED = 0x200000,
};
enum : uint32_t {
    IMAGESTORE_NEW_QUAD = 0x800,
    IMAGESTORE_FETCH = 0x800000,
};
enum { ANIM_SATURATION = 28 };

class CSurfImageStore : public CSurf {
public:
    CSurfImageStore(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type);
    ~CSurfImageStore() override;

    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void ReleaseTextures() override;
    void ReleaseImages(const std::vector<int>& ids) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    int HandleMessage(CKTMSGReader* msg) override;

    // The size asked of the graphic store: 0, or with style 0x100000 the largest side of both
    // layouts rounded up to a multiple of 16.
    int RequestedSize() const;
    // The rectangle the image is drawn in for an image of iw x ih in a w x h surf.
    CKTRect ImageRect(int w, int h, int iw, int ih) const;

    int m_imageId[2] = {0, 0};
    CDIBDC32* m_image = nullptr;
    CVBO* m_quad = nullptr;
    CTextureColorVBO* m_tinted = nullptr;
    CTextureColorVBO* m_tintedMirror = nullptr;
    int m_saturation = 255;
    int m_corner[4] = {0, 0, 0, 0};
    int m_lastLayout = -1;
};
