// The button bar (type 12): a row of buttons (child records of type 13) sharing one set of
// images; each button shows only its slice of a bar-wide image, so that the bar looks like one
// continuous control whose caps belong to the end buttons.
#pragma once

#include "ui/widgets/SurfButton.h"

class CGLDIB;

class CSurfButtonBar : public CSurf {
public:
    CSurfButtonBar(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);

    // Type 13 gives a bar button; any other type none (the factory drops the rest).
    CSurf* CreateChild(int type, int id, const CKTRect& rect0, const CKTRect& rect1) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;

    // In the order of the button's ids: up, down, state, fourth, each layout 0 then 1.
    int m_imageIds[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

class CSurfButtonBarButton : public CSurfButton {
public:
    CSurfButtonBarButton(CSurfButtonBar* bar, int id, const CKTRect& rect0, const CKTRect& rect1);

    // Takes the bar's ids; reads nothing.
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void ReleaseTextures() override;
    // The button's slice of the bar-wide image.
    CVBO* BuildVertexBuffer(int layout, CDIBDC32* image) override;

    // Texture u of bar position X for a three-slice image of E texels with caps lc and rc over a
    // bar bw wide, u scale U. Zero spans map to the start of their slice.
    static float BarToTextureU(int X, int bw, int lc, int rc, int E, float U);

private:
    CSurfButtonBar* m_bar;
};
