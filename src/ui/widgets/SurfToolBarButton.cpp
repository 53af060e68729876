/*
 * Draws a toolbar button from up to three layered images, normal, pressed and highlighted, each a
 * vertical gradient with a one-pixel border. A message replaces the colours and drops the images;
 * DrawContent creates each one again when it is first needed. A resize only marks an image, whose
 * vertex buffer is then rebuilt in its next Draw, so buffers are uploaded while drawing. Discarded
 * buffers go to the deletion queue.
 */
#include "ui/widgets/SurfToolBarButton.h"

#include <epoxy/gl.h>

#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"
#include "ui/widgets/WidgetUtil.h"

#include <cstring>

namespace {

struct ToolBarVertex {
    float x, y, z;
    unsigned char r, g, b, a;
};
// Three floats and four bytes make 16 bytes; a new member or padding would break the stride and
// stops the build here.
static_assert(sizeof(ToolBarVertex) == kVtxColoured, "coloured layout");

ToolBarVertex Vertex(float x, float y, int colour, int alpha)
{
    // Red is in the lowest byte: 0x102030 gives r 0x30, g 0x20, b 0x10.
    return ToolBarVertex{x, y, 0.0f, (unsigned char)(colour & 0xff), (unsigned char)((colour >> 8) & 0xff),
                         (unsigned char)((colour >> 16) & 0xff), (unsigned char)alpha};
}

// Two triangles of a rectangle, top colour t, bottom colour b.
void Quad(ToolBarVertex* v, const CKTRect& r, int t, int b, int alpha)
{
    // Sizes from the controller: the far edges are summed in 64 bits.
    const float x0 = float(r.x), y0 = float(r.y), x1 = float(int64_t(r.x) + r.dx), y1 = float(int64_t(r.y) + r.dy);
    // Colour depends only on the row, so interpolation gives a vertical gradient. The corners on
    // the diagonal appear twice because GL_TRIANGLES shares no vertices between triangles.
    v[0] = Vertex(x0, y0, t, alpha);
    v[1] = Vertex(x0, y1, b, alpha);
    v[2] = Vertex(x1, y0, t, alpha);
    v[3] = Vertex(x1, y0, t, alpha);
    v[4] = Vertex(x0, y1, b, alpha);
    v[5] = Vertex(x1, y1, b, alpha);
}

}  // namespace

CToolBarImage::CToolBarImage(int fillTop, int fillBottom, int edgeTop, int edgeBottom, int fillAlpha, int edgeAlpha,
                             int w, int h)
    : m_fillTop(fillTop), m_fillBottom(fillBottom), m_edgeTop(edgeTop), m_edgeBottom(edgeBottom),
      m_fillAlpha(fillAlpha), m_edgeAlpha(edgeAlpha), m_w(w), m_h(h)
{
}

CToolBarImage::~CToolBarImage()
{
    // An image can be dropped while a message is handled as well as during a draw, so the buffer
    // is queued rather than deleted on the spot.
    CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_buffer);
}

void CToolBarImage::SetSize(int w, int h)
{
    // An unchanged size keeps the buffer; a changed one only sets the flag, and Draw does the GL
    // work.
    if (w != m_w || h != m_h)
        m_rebuild = true;
    m_w = w;
    m_h = h;
}

void CToolBarImage::BuildVertexBuffer()
{
    CKTRect rest(0, 0, m_w, m_h);
    // The strips are cut one after another so that they do not overlap, which would show where
    // they are translucent. From 40 x 20, top and bottom take 40 x 1 each, left and right 1 x 18
    // each, and 38 x 18 remains for the fill.
    const CKTRect top = CKTRect::CutTop(rest, 1, 0);
    const CKTRect bottom = CKTRect::CutBottom(rest, 1, 0);
    const CKTRect left = CKTRect::CutLeft(rest, 1, 0);
    const CKTRect right = CKTRect::CutRight(rest, 1, 0);
    // Five quads of six vertices fill indices 0 to 29. A further quad needs a larger kVertices,
    // which is also the count Draw passes on.
    ToolBarVertex v[kVertices];
    Quad(v, rest, m_fillTop, m_fillBottom, m_fillAlpha);
    Quad(v + 6, top, m_edgeTop, m_edgeTop, m_edgeAlpha);
    Quad(v + 12, bottom, m_edgeBottom, m_edgeBottom, m_edgeAlpha);
    Quad(v + 18, left, m_edgeTop, m_edgeBottom, m_edgeAlpha);
    Quad(v + 24, right, m_edgeTop, m_edgeBottom, m_edgeAlpha);
    CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_buffer);
    m_buffer = -1;
    UploadVertexBuffer(m_buffer, v, sizeof v);
}

void CToolBarImage::Draw(int alpha, const float* matrix, int additive)
{
    if (m_rebuild) {
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_buffer);
        m_buffer = -1;
        m_rebuild = false;
    }
    if (m_buffer == -1)
        BuildVertexBuffer();
    if (Blends(additive)) {
        if (g_pVertexAlphaColorShader)
            g_pVertexAlphaColorShader->Draw(matrix, alpha, m_buffer, GL_TRIANGLES, kVertices, additive ? 1 : 0,
                                            nullptr);
    } else if (g_pVertexColorShader) {
        g_pVertexColorShader->Draw(matrix, alpha, m_buffer, GL_TRIANGLES, kVertices);
    }
}

CSurfToolBarButton::CSurfToolBarButton(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int kind)
    : CSurfButton(parent, id, rect0, rect1, 4), m_kind(kind)
{
}

CSurfToolBarButton::~CSurfToolBarButton() = default;

// An image copies its colours when it is created, so new colours need new images; DrawLook makes
// them on demand.
void CSurfToolBarButton::DropLooks()
{
    for (auto& look : m_looks)
        look.reset();
}

int CSurfToolBarButton::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    // The first index is the kind of colour and the second the look, while the message goes look
    // by look. Each row can therefore be copied whole into its member array below.
    int colours[4][3];
    // Starting from the current values keeps the alphas unchanged for kinds whose message does not
    // carry them.
    int fillAlpha[3] = {m_fillAlpha[0], m_fillAlpha[1], m_fillAlpha[2]};
    int edgeAlpha[3] = {m_edgeAlpha[0], m_edgeAlpha[1], m_edgeAlpha[2]};
    for (int look = 0; look < 3; ++look) {
        for (auto& c : colours)
            c[look] = msg->GetColor24();
        if (m_kind == 23) {
            fillAlpha[look] = msg->GetByte();
            edgeAlpha[look] = msg->GetByte();
        }
    }
    int additive = m_additiveMask;
    if (m_kind == 31) {
        additive = msg->GetInt32();
        // Read and discarded, to move the reader past the field.
        msg->GetInt32();
    }
    // The members change only after the last read, so the looks are replaced as a complete set.
    std::memcpy(m_fillTop, colours[0], sizeof m_fillTop);
    std::memcpy(m_fillBottom, colours[1], sizeof m_fillBottom);
    std::memcpy(m_edgeTop, colours[2], sizeof m_edgeTop);
    std::memcpy(m_edgeBottom, colours[3], sizeof m_edgeBottom);
    std::memcpy(m_fillAlpha, fillAlpha, sizeof m_fillAlpha);
    std::memcpy(m_edgeAlpha, edgeAlpha, sizeof m_edgeAlpha);
    m_additiveMask = additive;
    // The old looks' buffers go through the deletion queue.
    DropLooks();
    return 1;
}

int CSurfToolBarButton::SetRect(int layout, const CKTRect& rect, int noInvalidate)
{
    // The images are sized for the current layout, so a change to the other one does not concern
    // them. The comparison must come before the base call, which takes over the new rectangle.
    if ((layout & 1) == CurrentLayout()) {
        const CKTRect& old = m_rect[layout & 1];
        if (old.dx != rect.dx || old.dy != rect.dy)
            for (auto& look : m_looks)
                if (look)
                    look->SetSize(rect.dx, rect.dy);
    }
    return CSurf::SetRect(layout, rect, noInvalidate);
}

void CSurfToolBarButton::DrawLook(int look, int alpha, int additive, int w, int h)
{
    // The size counts only at creation; an existing image learns of a new one through SetSize.
    if (!m_looks[look])
        m_looks[look].reset(new CToolBarImage(m_fillTop[look], m_fillBottom[look], m_edgeTop[look],
                                              m_edgeBottom[look], m_fillAlpha[look], m_edgeAlpha[look], w, h));
    m_looks[look]->Draw(alpha, m_model, additive);
}

void CSurfToolBarButton::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    const int L = dc.layout & 1;
    const int w = m_rect[L].dx, h = m_rect[L].dy;
    BuildModelMatrix(matrix, dc);
    // The two layouts can differ in size, and an existing image would keep the size of the layout
    // it was made for.
    if (L != m_drawnLayout) {
        DropLooks();
        m_drawnLayout = L;
    }
    if (!(m_style & BUTTON_NO_UP_IMAGE))
        DrawLook(TOOLBAR_NORMAL, alpha, m_additiveMask & 1, w, h);
    // The pressed look is laid over the normal one in proportion to its level: halfway to
    // kButtonLevelMax an alpha of 200 becomes 100. Mask bits 1, 2 and 4 choose additive drawing
    // per look, so a mask of 5 applies it to normal and highlighted.
    if (m_pressLevel > 0)
        DrawLook(TOOLBAR_PRESSED, ClampToInt(int64_t(alpha) * m_pressLevel / kButtonLevelMax), m_additiveMask & 2, w,
                 h);
    if (m_stateLevel > 0)
        DrawLook(TOOLBAR_HIGHLIGHTED, ClampToInt(int64_t(alpha) * m_stateLevel / kButtonLevelMax), m_additiveMask & 4,
                 w, h);
}

int CSurfToolBarButton::HitTest(int layout, SurfPoint p, ClipStack& clip)
{
    const int L = layout & 1;
    const CKTRect w(MapXToWindowScrolled(L, 0, 0), MapYToWindowScrolled(L, 0, 0), m_rect[L].dx, m_rect[L].dy);
    // Pushed before the children are asked, so their tests are confined to the button. There is no
    // return before the matching Pop, and an early one would leave the stack unbalanced.
    clip.Push(w);
    int answer = 0;
    if (InWindowClip(p, w, clip.Top())) {
        // The first child with a nonzero answer wins; the button answers for itself only when none
        // does.
        for (CSurf* c = m_firstChild; c && !answer; c = c->m_next)
            answer = c->HitTest(layout, ChildPoint(p, c, layout), clip);
        if (!answer)
            answer = (m_style & BUTTON_DRAG_HIT2) ? 3 : HIT_CLICK;
    }
    clip.Pop();
    return answer;
}
