// The text surface (types 6 and 24): one string of the controller rendered through the
// process-wide font server into a texture of its own, aligned in the surf's rectangle,
// wrapped or cut as the font server is told, scrolled as a marquee when a single line does
// not fit, sized with the other members of a text-size group, reflected below a mirror.
#pragma once

#include "foundation/KTString.h"
#include "ui/Surf.h"
#include "ui/SurfaceBudget.h"

class CGLDIB;
class CVBO;
struct TextRenderParams;

enum : int {
    TEXT_CENTRE_X = 0x2,
    TEXT_RIGHT = 0x4,
    TEXT_CENTRE_Y = 0x10,
};
enum { TEXT_WRAP = 1, TEXT_MARQUEE = 4 };
enum { ANIM_MARQUEE = 55 };
enum : uint32_t { TEXT_STYLE_PRESSABLE = 0x10000000u, TEXT_PRESSED = 0x10000000u };

// The fading strip of a scrolling text: up to 8 vertices of 24 bytes (x, y, z, u, v, alpha).
class CMarqueeVBO {
public:
    CMarqueeVBO() = default;
    virtual ~CMarqueeVBO();
    // Rebuilt only when one of the five inputs changed.
    void Set(int w, int h, const CGLDIB* texture, int leftFade, int rightFade, int offset);
    int GetBuffer() const { return m_buffer; }
    int GetVertexCount() const { return m_count; }
    const float* GetVertices() const { return m_vertices; }

    int m_buffer = -1;
    int m_inputs[5] = {0, 0, 0, 0, 0};
    float m_vertices[8 * 6] = {};
    int m_count = 0;
    int m_state = 0;
    int m_offset = 0;

    CMarqueeVBO(const CMarqueeVBO&) = delete;
    CMarqueeVBO& operator=(const CMarqueeVBO&) = delete;
};

class CSurfText : public CSurf {
public:
    CSurfText(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type);
    ~CSurfText() override;

    int SetRect(int layout, const CKTRect& rect, int noInvalidate) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    // What its picture covers past its rectangle.
    FrameCost ContentCost(const CKTRect& pixels, const SurfDrawContext& dc) override;
    int HitTest(int layout, SurfPoint p, ClipStack& clip) override;
    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;
    int OnPointerUp(int layout, SurfPoint p, int flags) override;
    int OnPointerCancel(int layout, SurfPoint p) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    // A new text from the owning surf (statistics lines), drawn on the next frame.
    void SetTextContent(const char* text);
    CSurfAnimation* OnAnimationEnd(CSurfAnimation* a) override;
    void OnTimer() override;
    SurfSize GetSize(int layout) override;
    int GetHeight(int layout, int width) override;
    void ReleaseTextures() override;
    void PrepareText(int layout, SurfPoint origin, SurfTextExtent* extent) override;
    void DrawText(int layout, SurfPoint origin, int alpha, CKTDibDC* bitmap) override;
    // The largest font size (down from the stored one) at which the text is narrower than
    // the layout's width; 0 when none fits.
    virtual int FitFontSize(int layout);

    // Horizontal and vertical offsets of a text of w x h in the layout (centre line c).
    void TextOffsets(int layout, int w, int h, int c, int* dx, int* dy) const;
    void FillParams(int layout, TextRenderParams* p) const;
    void RenderText(int layout);
    // Whether the text is drawn into its text root's atlas (the font server must render into
    // bitmaps for that; otherwise the text leaves the root and draws itself).
    bool InAtlas();
    void DrawMarquee(int layout, int alpha, const SurfDrawContext& dc, const float* matrix);

    CKTString m_text;
    int m_colour = 0;
    int m_size = 0;
    int m_layoutSize[2] = {0, 0};
    int m_flags = 0;
    int m_wrapMode = 0;
    int m_lineLimit = 0;
    CGLDIB* m_texture = nullptr;
    CBudgetCharge m_textureCharge;
    CVBO* m_quad = nullptr;
    int m_outline = 0;
    int m_margin = 0;
    int m_secondColour = 0;
    int m_laidOutWidth = 0;
    int m_textWidth = 0, m_textHeight = 0;
    int m_centreLine = 0;
    CMarqueeVBO* m_marquee = nullptr;
    int m_lastLayout = -1;
};

// Completes a text-size group: every member gets, per layout, the smallest size at which
// all members fit; the group is emptied.
void ResolveTextGroupSizes(CSurf** members, int count);
