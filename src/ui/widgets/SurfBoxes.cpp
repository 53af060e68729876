/*
 * Draws two shapes from small buffers of coloured vertices, leaving the blend between corners to
 * the shader. A message fills a surface's colour fields and marks its content changed; the next
 * draw goes through PrepareBuffer, which drops the old buffer, has BuildVertices lay out the
 * triangles and uploads them. Later draws reuse that buffer and pass the surface's alpha and
 * matrix separately, so a fade or a move needs no rebuild. Each surface has one buffer for both
 * layouts, so switching between them rebuilds it.
 */
#include "ui/widgets/SurfBoxes.h"

#include <epoxy/gl.h>

#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"

#include <algorithm>

namespace {

// Red sits in the lowest byte of the colour: 0x336699 gives r 0x99, g 0x66 and b 0x33. Alpha is
// cut to its low 8 bits.
BoxVertex Vertex(int x, int y, int colour, int alpha)
{
    return BoxVertex{float(x), float(y), 0.0f, uint8_t(colour & 0xff), uint8_t((colour >> 8) & 0xff),
                     uint8_t((colour >> 16) & 0xff), uint8_t(alpha)};
}

// Turns a size change or a switch of layout into a rebuild of the buffer; builds it when
// asked or missing. False when the layout's rectangle is empty (nothing is drawn).
template <typename Box>
bool PrepareBuffer(Box* box, int layout)
{
    const CKTRect& r = box->m_rect[layout];
    // Returning here leaves the state flags as they are, so a change noted while the rectangle is
    // empty still leads to a rebuild once it has a size.
    if (r.dx < 1 || r.dy < 1)
        return false;
    if (box->m_state & SURF_SIZE_CHANGED) {
        box->m_state &= ~uint32_t(SURF_SIZE_CHANGED);
        box->m_state |= SURF_CONTENT_CHANGED;
    }
    if (layout != box->m_lastLayout) {
        box->m_lastLayout = layout;
        box->m_state |= SURF_CONTENT_CHANGED;
    }
    if (box->m_state & SURF_CONTENT_CHANGED) {
        // Emptying the buffer is what makes the test below upload fresh vertices.
        box->m_buffer.Release();
        box->m_state &= ~uint32_t(SURF_CONTENT_CHANGED);
    }
    if (box->m_buffer.Empty())
        box->m_buffer.Upload(box->BuildVertices(layout));
    return true;
}

}  // namespace

// ---- CBoxVertexBuffer ----

void CBoxVertexBuffer::Upload(const std::vector<BoxVertex>& v)
{
    const GLsizeiptr bytes = GLsizeiptr(v.size() * sizeof(BoxVertex));
    if (m_name == -1) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        m_name = int(name);
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, bytes, v.data(), GL_STATIC_DRAW);
    } else {
        // glBufferSubData cannot enlarge the storage: the new vertices must take no more bytes
        // than the first upload under this name.
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_name));
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, v.data());
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Queues the name for deletion and forgets it, so a second call, as from the destructor after
// ReleaseTextures, does nothing.
void CBoxVertexBuffer::Release()
{
    if (m_name != -1)
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_name);
    m_name = -1;
}

// ---- CSurfColorBox ----

CSurfColorBox::CSurfColorBox(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 22)
{
}

int CSurfColorBox::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    int colour[4], alpha[4];
    for (int i = 0; i < 4; ++i) {
        colour[i] = msg->GetColor24();
        alpha[i] = msg->GetByte();
    }
    // The fields change only after all four colour and alpha pairs have been read.
    std::copy(colour, colour + 4, m_colour);
    std::copy(alpha, alpha + 4, m_cornerAlpha);
    m_state |= SURF_CONTENT_CHANGED;
    return 1;
}

std::vector<BoxVertex> CSurfColorBox::BuildVertices(int layout) const
{
    const int w = m_rect[layout & 1].dx, h = m_rect[layout & 1].dy;
    const bool mirror = (m_style & COLORBOX_MIRROR) != 0;
    // Mirroring swaps the x positions and leaves the colour indexes alone: in a box 100 wide,
    // corner 0 moves from x 0 to x 100 and takes its colour along.
    const int xL = mirror ? w : 0, xR = mirror ? 0 : w;
    auto corner = [&](int x, int y, int i) { return Vertex(x, y, m_colour[i], m_cornerAlpha[i]); };
    // Both triangles share the diagonal between corners 1 and 2. The six vertices here must match
    // the count DrawContent passes.
    return {corner(xL, 0, 0), corner(xL, h, 2), corner(xR, 0, 1),
            corner(xR, 0, 1), corner(xL, h, 2), corner(xR, h, 3)};
}

void CSurfColorBox::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    const int L = dc.layout & 1;
    if (!g_pVertexAlphaColorShader || !PrepareBuffer(this, L))
        return;
    BuildModelMatrix(matrix, dc);
    g_pVertexAlphaColorShader->Draw(m_model, alpha, m_buffer.Name(), GL_TRIANGLES, 6,
                                    (m_style & COLORBOX_ADDITIVE) ? BLEND_ADDITIVE : BLEND_NORMAL, nullptr);
}

void CSurfColorBox::ReleaseTextures()
{
    m_buffer.Release();
    CSurf::ReleaseTextures();
}

// ---- CSurfBorderBox ----

CSurfBorderBox::CSurfBorderBox(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 20)
{
}

int CSurfBorderBox::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    int colour[kColours], alpha[kColours];
    for (int i = 0; i < kColours; ++i) {
        colour[i] = msg->GetColor24();
        alpha[i] = msg->GetByte();
    }
    const int border = msg->GetByte();
    std::copy(colour, colour + kColours, m_colour);
    std::copy(alpha, alpha + kColours, m_colourAlpha);
    m_border = border;
    m_state |= SURF_CONTENT_CHANGED;
    return 1;
}

// Keeps at least 2 pixels of centre in each direction that has them: a border of 8 in a 10 x 40
// box becomes min(8, 4, 19) = 4.
int CSurfBorderBox::BorderFor(int layout) const
{
    const int w = m_rect[layout & 1].dx, h = m_rect[layout & 1].dy;
    // Narrow boxes would give a negative width: the frame then has none.
    return std::max(0, std::min({m_border, w / 2 - 1, h / 2 - 1}));
}

std::vector<BoxVertex> CSurfBorderBox::BuildVertices(int layout) const
{
    const int w = m_rect[layout & 1].dx, h = m_rect[layout & 1].dy, t = BorderFor(layout);
    const int xs[4] = {0, t, w - t, w}, ys[4] = {0, t, h - t, h};
    // A grid point by column and row; the colour follows from where it lies.
    auto point = [&](int xi, int yi, bool centre) {
        const bool top = yi < 2;
        int c;
        // The centre cell uses the same four grid points as the inner edge of the frame but needs
        // the fill colours there, so position alone cannot decide.
        if (centre)
            c = top ? kFillTop : kFillBottom;
        else if (xi == 0 || xi == 3 || yi == 0 || yi == 3)
            c = top ? kOuterTop : kOuterBottom;
        else
            c = top ? kInnerTop : kInnerBottom;
        return Vertex(xs[xi], ys[yi], m_colour[c], m_colourAlpha[c]);
    };
    enum { TL, TR, BL, BR };
    struct Cell {
        int col, row;    // the cell's top-left grid index
        int a, b, c, d;  // triangles (a, b, c) and (a, b, d)
    };
    // In the corner cells the shared edge a-b runs from the outer corner to the inner one. Split
    // the other way, one triangle would have three outer points and show no gradient.
    static const Cell kCells[9] = {
        {0, 0, TL, BR, BL, TR}, {1, 0, TL, BR, BL, TR}, {2, 0, TR, BL, BR, TL},
        {0, 2, BL, TR, TL, BR}, {1, 2, BL, TR, TL, BR}, {2, 2, BR, TL, TR, BL},
        {0, 1, TL, BR, BL, TR}, {2, 1, TR, BL, BR, TL}, {1, 1, TL, BR, BL, TR},
    };
    std::vector<BoxVertex> v;
    v.reserve(kVertexCount);
    for (int i = 0; i < 9; ++i) {
        const Cell& cell = kCells[i];
        // The centre must stay last in the table, as its index is what selects the fill colours.
        const bool centre = i == 8;
        auto corner = [&](int k) {
            return point(cell.col + (k == TR || k == BR), cell.row + (k == BL || k == BR), centre);
        };
        for (int k : {cell.a, cell.b, cell.c, cell.a, cell.b, cell.d})
            v.push_back(corner(k));
    }
    return v;
}

void CSurfBorderBox::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    const int L = dc.layout & 1;
    if (!g_pVertexAlphaColorShader || !PrepareBuffer(this, L))
        return;
    BuildModelMatrix(matrix, dc);
    g_pVertexAlphaColorShader->Draw(m_model, alpha, m_buffer.Name(), GL_TRIANGLES, kVertexCount, BLEND_NORMAL,
                                    nullptr);
}

void CSurfBorderBox::ReleaseTextures()
{
    m_buffer.Release();
    CSurf::ReleaseTextures();
}
