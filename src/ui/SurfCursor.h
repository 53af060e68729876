// The on-screen cursor: a rounded ring with a translucent fill that moves onto a target surf
// and follows it. The main window owns the one cursor, outside the tree's child lists.
#pragma once

#include "ui/Surf.h"

class CGLDIB;
class CROIVBO;

class CSurfCursor : public CSurf {
public:
    enum { kNoTarget = 0x7fff };
    CSurfCursor(CSurf* mainWindow, const CKTRect& rect0, const CKTRect& rect1);
    ~CSurfCursor() override;

    int Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    void MoveToSurf(int layout, int targetId, int deflate, int timeMs);
    void MoveToRect(const CKTRect& r, int timeMs);
    void ClearTarget() { m_targetId = kNoTarget; }
    void SetShape(int radius, int ringWidth, int cornerMask);
    void FadeColors(int alpha, int fillAlpha, int fillColour, int ringColour);
    void ReleaseTextures() override;
    // Texture side (width, height) for the current shape.
    void GetTextureSize(int* w, int* h) const;

    CGLDIB* m_ring = nullptr;
    CROIVBO* m_frame = nullptr;
    int m_cornerMask = 0xffff;
    int m_ringWidth = 20;
    int m_radius = 20;
    int m_fillColour = 0xFF6464;
    int m_ringColour = 0xFF0000;
    int m_fillAlpha = 111;
    int m_targetId = kNoTarget;
    int m_deflate = 0;
    int m_fraction = 1000;
    CKTRect m_from, m_to;

private:
    void BuildRing();
};

// Largest ring width and corner radius the controller may ask for.
enum { kMaxCursorShape = 256 };
