// The plain coloured rectangle (types 1, 41, 47): flat or rounded, optionally feathered,
// glossy or blended, in one colour per layout; also the base of the main window.
#pragma once

#include "ui/Surf.h"
#include "ui/SurfaceBudget.h"

class CFillRectVBO;
class CGLDIB;
class CROIVBO;

class CSurfRect : public CSurf {
public:
    CSurfRect(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int colour, int type);
    ~CSurfRect() override;

    void SetStyle(uint32_t style) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void OnTimer() override;
    void ReleaseTextures() override;

    int m_colour[2];
    int m_radius = 0;
    int m_feather = 0;
    CFillRectVBO* m_flat = nullptr;
    int m_cornerMask = -1;
    CGLDIB* m_corner = nullptr;
    int m_cornerRadius = -1, m_cornerColour = 0;
    CROIVBO* m_frame = nullptr;
    CBudgetCharge m_cornerCharge;
    // The corner of m_cornerRadius and m_cornerColour would pass the budget: not tried again
    // until they change or the budget has more room.
    bool m_cornerRefused = false;

private:
    void DeleteCorner();
    void BuildCorner(int R, int colour);
};

// Largest feather width and corner radius a message may ask for.
enum { kMaxSurfRectRadius = 1024 };
