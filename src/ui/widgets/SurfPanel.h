// Panels (types 25, 28, 36) fill their rectangle from a texture sampled at the screen position:
// a graphic-store image (25) or another surface's render object (28, 36; 36 fades out towards
// one edge). The mirror (type 9) draws its children with a reflection level and line carried
// in the clip stack, so that reflecting widgets draw a flipped copy of themselves below it.
#pragma once

#include "ui/Surf.h"

#include <vector>

class CDIBDC32;

enum { PANEL_FADE_NONE = 0, PANEL_FADE_BOTTOM = 1, PANEL_FADE_TOP = 2 };
enum : uint32_t { PANEL_FULL_GLOBAL_ALPHA = 0x10000 };

class CSurfPanel : public CSurf {
public:
    CSurfPanel(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type);
    ~CSurfPanel() override;

    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    // Type 25 holds its image from the update on: a replaced or deleted one is looked up again.
    void ReleaseImages(const std::vector<int>& ids) override;

    // The texture of the source surface's render object, looked up at every draw (a render
    // object's texture dies with it); -1 when there is none.
    int SourceTexture();
    // Vertices of the panel's buffer for a w x h rectangle: 4 of (x, y, z) without fade, 6 of
    // (x, y, z, alpha) with one; empty for an unknown fade mode.
    static std::vector<float> Vertices(int fadeMode, int fadeSize, int w, int h);
    int Buffer() const { return int(m_buffer); }

    int m_panelType;
    int m_sourceId = 0x7FFF;
    CDIBDC32* m_image = nullptr;
    int m_fadeMode = PANEL_FADE_NONE;
    int m_fadeSize = 0;

private:

    uint32_t m_buffer = 0xFFFFFFFFu;
    int m_bufferW = 0, m_bufferH = 0;
    int m_bufferMode = -1, m_bufferFade = 0;
};

class CSurfMirror : public CSurf {
public:
    CSurfMirror(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

    int Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;

    int m_offset[2] = {0, 0};
    int m_level[2] = {0, 0};
    int m_colour = 0;
};
