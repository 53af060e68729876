// The toolbar button (types 8, 23, 31): a button drawn without images. Each of its three looks
// (normal, highlighted, pressed) is a vertical fill gradient inside a one-pixel frame.
#pragma once

#include "ui/widgets/SurfButton.h"

#include <memory>

// One look: 30 coloured vertices (five quads: interior, top, bottom, left, right strips).
class CToolBarImage {
public:
    enum { kVertices = 30 };

    CToolBarImage(int fillTop, int fillBottom, int edgeTop, int edgeBottom, int fillAlpha, int edgeAlpha, int w,
                  int h);
    virtual ~CToolBarImage();

    void SetSize(int w, int h);
    void Draw(int alpha, const float* matrix, int additive);
    // Fills the buffer; the vertex data is kVertices of 16 bytes.
    void BuildVertexBuffer();
    // Whether a draw of this look blends (additive, or a translucent fill or frame).
    bool Blends(int additive) const { return additive || m_fillAlpha < 255 || m_edgeAlpha < 255; }
    int GetBuffer() const { return m_buffer; }

    CToolBarImage(const CToolBarImage&) = delete;
    CToolBarImage& operator=(const CToolBarImage&) = delete;

private:
    int m_fillTop, m_fillBottom, m_edgeTop, m_edgeBottom;
    int m_fillAlpha, m_edgeAlpha;
    int m_buffer = -1;
    int m_w, m_h;
    bool m_rebuild = false;
};

enum { TOOLBAR_NORMAL = 0, TOOLBAR_HIGHLIGHTED = 1, TOOLBAR_PRESSED = 2 };

class CSurfToolBarButton : public CSurfButton {
public:
    CSurfToolBarButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int kind);
    ~CSurfToolBarButton() override;

    int SetRect(int layout, const CKTRect& rect, int noInvalidate) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    // Answers even when transparent or hidden: alpha, visibility and the clickable style are not
    // consulted.
    int HitTest(int layout, SurfPoint p, ClipStack& clip) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;

    const CToolBarImage* Look(int look) const { return m_looks[look].get(); }

    int m_kind;
    int m_fillAlpha[3] = {255, 255, 255};
    int m_edgeAlpha[3] = {255, 255, 255};
    // Indexed by look: normal, highlighted, pressed.
    int m_fillTop[3] = {0, 0, 0};
    int m_fillBottom[3] = {0, 0, 0};
    int m_edgeTop[3] = {0, 0, 0};
    int m_edgeBottom[3] = {0, 0, 0};

private:
    void DrawLook(int look, int alpha, int additive, int w, int h);
    void DropLooks();

    std::unique_ptr<CToolBarImage> m_looks[3];
    int m_drawnLayout = -1;
};
