// The gradient (type 7): a vertical two-colour fill, one pair of colours per layout.
#pragma once

#include "ui/Surf.h"

#include <memory>

class CGradientVBO;

class CSurfGradient : public CSurf {
public:
    CSurfGradient(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
    ~CSurfGradient() override;

    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    // Both layouts get top and bottom (the third colour becomes the bottom one), mode 1.
    void SetColors(int top, int bottom);

    const CGradientVBO* Gradient() const { return m_gradient.get(); }

    // Per layout: top, bottom, third (r | g<<8 | b<<16); layout 0 first.
    int m_colours[6] = {0, 0, 0, 0, 0, 0};
    int m_mode = 1;

private:
    std::unique_ptr<CGradientVBO> m_gradient;
    int m_lastLayout = -1;
};
