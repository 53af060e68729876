/*
 * Builds drawable shapes from byte blocks and content messages, in two separate families. For the
 * first, Load decodes up to two shade maps from a block, ReadRenderParams takes the fields that
 * follow, and Render makes a new bitmap from them on request. For the second, constructors read
 * vector records straight from the message and upload their vertices, so the order of reads in
 * each constructor is the record's format. CGraphicEncoder links those records in message order,
 * which is also the painting order, later ones on top. The records keep their rectangles in
 * m_cover too, so that DrawWithin can measure them against a pixel budget and leave out the
 * lowest.
 */
#include "ui/Primitives.h"

#include <epoxy/gl.h>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "graphics/AlphaDIB.h"
#include "graphics/IntMath.h"
#include "graphics/NPF.h"
#include "graphics/PictureLimits.h"
#include "graphics/ShadeDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

int32_t ReadLE32(const uint8_t* p) { return int32_t(GetLE32(p)); }

// The sides of a shade map's NPF header; false when absent or past the NPF sides.
bool ShadeMapSize(const uint8_t* data, int length, int* w, int* h)
{
    // The order of the two tests matters: w and h are compared with the limits only once
    // GetNPFSize has accepted the header.
    return GetNPFSize(NPFData{data, length}, w, h) && PictureFits(PictureFormat::kNPF, *w, *h);
}

// Decoded bytes of a map of w x h (its rows padded to 4 pixels, as the bitmap holds them).
int64_t ShadeMapBytes(int w, int h) { return ((int64_t(w) + 3) & ~int64_t(3)) * h * 4; }

// The lengths of the two maps of a data block; false when the block does not hold them.
bool MapLengths(const uint8_t* data, int length, int64_t* shape, int64_t* shadow)
{
    if (!data || length < 16)
        return false;
    // A negative length counts as an absent map, not as an error.
    const int l1 = ReadLE32(data), l2 = ReadLE32(data + 4);
    *shape = l1 > 0 ? l1 : 0;
    *shadow = l2 > 0 ? l2 : 0;
    // The sum is taken in 64 bits: two lengths of 2147483647 give 4294967310, which is refused,
    // where an int would have wrapped. Bytes left over after the maps are accepted.
    return 16 + *shape + *shadow <= length;
}

// One NPF shade map of its own header's size, or null (malformed, or past the NPF sides).
CShadeDIB* DecodeShadeMap(const uint8_t* data, int length)
{
    NPFData src{data, length};
    int w = 0, h = 0;
    if (!ShadeMapSize(data, length, &w, &h))
        return nullptr;
    CShadeDIB* map = new (std::nothrow) CShadeDIB(w, h, 0);
    if (!map)
        return nullptr;
    // The bitmap object can exist without its pixel memory, so that is tested before the decoder
    // writes to it. On either failure the map is freed here, and the caller gets a fully decoded
    // map or null.
    if (!map->HasPixels() || !DecodeNPF(map->GetBits(), map->GetRowPitch(), map->GetHeight(), src)) {
        delete map;
        return nullptr;
    }
    return map;
}

void DeleteBuffer(int& name)
{
    // The name is queued instead of being deleted by a GL call here. -1 stands for no buffer, and
    // setting it afterwards makes a second call harmless.
    if (name != -1)
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(name);
    name = -1;
}

// Rectangle count of a vector record: refused when negative, absurd or more than the
// message can still hold (8 bytes per rectangle).
int ReadItemCount(CKTMSGReader* msg, int bytesEach)
{
    int n = msg->GetInt32();
    // This runs before the callers reserve memory or loop, so a count can't ask for more than the
    // message backs: with 20 bytes left and 8 per item, at most 2 pass. The callers' loops rely on
    // it and don't test for read errors per item. Refusal is -1, because 0 is a valid count.
    if (msg->HasReadError() || n < 0 || n > CGraphicEncoder::kMaxItems || n > msg->GetRemaining() / bytesEach) {
        LogMessage("Primitive list: count %d refused\n", n);
        return -1;
    }
    return n;
}

struct ColourVertex {
    float x, y, z;
    uint8_t r, g, b, a;
};
// Upload copies the vertices as raw bytes, so any padding or added member would change the layout
// that the buffer hands to the shader.
static_assert(sizeof(ColourVertex) == 16, "coloured vertices are 16 bytes");

// The pixels of r (a surface's pixels) within clip when the surface lies at (x, y).
int64_t CoverOf(const CKTRect& r, const CKTRect& clip, int x, int y)
{
    // Edges are compared in 64 bits so that adding the surface position can't overflow. A 10 x 10
    // rectangle at (0, 0) on a surface at (5, 5), with a clip of 12 x 12 from the origin, spans 5
    // to 12 both ways and gives 49. A rectangle of negative size gives 0.
    const int64_t x0 = std::max<int64_t>(int64_t(r.x) + x, clip.x), y0 = std::max<int64_t>(int64_t(r.y) + y, clip.y);
    const int64_t x1 = std::min<int64_t>(int64_t(r.x) + x + r.dx, int64_t(clip.x) + clip.dx);
    const int64_t y1 = std::min<int64_t>(int64_t(r.y) + y + r.dy, int64_t(clip.y) + clip.dy);
    return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0;
}

ColourVertex MakeVertex(int x, int y, int colour)
{
    ColourVertex v;
    v.x = float(x);
    v.y = float(y);
    v.z = 0.0f;
    // Red is the low byte of the colour: 0xFF8040 becomes r 0x40, g 0x80, b 0xFF. The vertex is
    // opaque; transparency comes from the alpha passed at draw time.
    v.r = uint8_t(colour);
    v.g = uint8_t(colour >> 8);
    v.b = uint8_t(colour >> 16);
    v.a = 255;
    return v;
}

// Six vertices of a vertical gradient over (x, y)-(x2, y2), in the fill-rectangle order.
void AddGradientRect(std::vector<ColourVertex>& out, int x, int y, int x2, int y2, int top, int bottom)
{
    // The gradient comes from interpolation between the top and bottom vertices, so passing the
    // same colour twice gives a flat fill.
    out.push_back(MakeVertex(x, y, top));
    out.push_back(MakeVertex(x2, y, top));
    out.push_back(MakeVertex(x, y2, bottom));
    out.push_back(MakeVertex(x, y2, bottom));
    out.push_back(MakeVertex(x2, y, top));
    out.push_back(MakeVertex(x2, y2, bottom));
}

template <typename T>
int Upload(const std::vector<T>& v)
{
    // An empty vector creates no buffer and leaves -1, which the Draw methods take as nothing to
    // draw. The caller owns the returned name and releases it through DeleteBuffer.
    int name = -1;
    if (!v.empty())
        UploadVertexBuffer(name, v.data(), v.size() * sizeof(T));
    return name;
}

}  // namespace

// ---- CDIBPrimitive ----

CDIBPrimitive::~CDIBPrimitive()
{
    delete m_shape;
    delete m_shadow;
}

int64_t CDIBPrimitive::MapBytes(const uint8_t* data, int length)
{
    int64_t l[2];
    if (!MapLengths(data, length, &l[0], &l[1]))
        return 0;
    int64_t bytes = 0;
    const uint8_t* map = data + 16;
    for (int64_t n : l) {
        int w = 0, h = 0;
        // Only the header is read, nothing is decoded. A 5 x 3 map counts 8 * 3 * 4 = 96 bytes,
        // its rows being rounded up to 4 pixels.
        if (n > 0 && ShadeMapSize(map, int(n), &w, &h))
            bytes += ShadeMapBytes(w, h);
        // The step is taken even when the header was refused, since the second map's place depends
        // only on the first one's length.
        map += n;
    }
    return bytes;
}

int CDIBPrimitive::Load(const uint8_t* data, int length)
{
    int64_t shapeBytes = 0, shadowBytes = 0;
    // A refused block returns before any member changes, so an earlier load stays intact.
    if (!MapLengths(data, length, &shapeBytes, &shadowBytes)) {
        if (data && length >= 16)
            LogMessage("Primitive: maps of %d and %d bytes in a block of %d\n", ReadLE32(data), ReadLE32(data + 4),
                       length);
        return 0;
    }
    m_width = ReadLE32(data + 8);
    m_height = ReadLE32(data + 12);
    // The old maps go first, which lets Load be called again. Both pointers are nulled before
    // decoding, so a failure below can't leave the destructor a freed map.
    delete m_shape;
    delete m_shadow;
    m_shape = m_shadow = nullptr;
    // A map of length 0 is left null and is no error; one that is present but doesn't decode fails
    // the load. If the shadow fails, the decoded shape stays in the object until the destructor or
    // the next Load frees it.
    if (shapeBytes > 0 && !(m_shape = DecodeShadeMap(data + 16, int(shapeBytes))))
        return 0;
    if (shadowBytes > 0 && !(m_shadow = DecodeShadeMap(data + 16 + shapeBytes, int(shadowBytes))))
        return 0;
    return 1;
}

void CDIBPrimitive::ReadRenderParams(CKTMSGReader* msg)
{
    m_xOffset = int16_t(msg->GetInt16());
    m_yOffset = int16_t(msg->GetInt16());
    m_reserved = uint16_t(msg->GetUInt16());
    m_renderFlags = msg->GetInt32();
    for (uint16_t& h : m_highlight)
        h = uint16_t(msg->GetUInt16());
    // The value is dropped, but it must be read to leave the message at the field that follows.
    msg->GetUInt16();
}

CAlphaDIB* CDIBPrimitive::Render(uint32_t colourFrom, uint32_t colourTo, int alpha, int height)
{
    if (m_shape) {
        // The description only borrows the two maps; this object still owns and deletes them.
        ShapePrimitive shape;
        shape.map = m_shape;
        shape.shadow = m_shadow;
        shape.width = m_width;
        shape.defaultHeight = m_height;
        shape.xOffset = m_xOffset;
        shape.yOffset = m_yOffset;
        shape.flags = m_renderFlags;
        for (int i = 0; i < 4; ++i)
            shape.highlight[i] = m_highlight[i];
        return RenderShapePrimitive(shape, colourFrom, colourTo, alpha, height);
    }
    // No shape: a transparent bitmap of the render size.
    if (m_shadow)
        m_shadow->SetHeight(height >= 1 ? height : 0);
    // Width and default height come straight from the data block, so the size is checked against
    // the limits before anything is allocated.
    int rows = height >= 1 ? height : m_height;
    if (!PictureFits(PictureFormat::kNPF, m_width, rows))
        return nullptr;
    CAlphaDIB* target = new (std::nothrow) CAlphaDIB(m_width, rows, 0, 0, 0, 0);
    if (!target || !target->HasPixels()) {
        delete target;
        return nullptr;
    }
    target->Clear(0);
    target->Premultiply();
    return target;
}

CDIBPrimitive* LoadPrimitive(const uint8_t* data, int length)
{
    CDIBPrimitive* p = new (std::nothrow) CDIBPrimitive;
    // Null covers both a failed allocation and a refused block; the first test keeps Load from
    // being called on a null pointer.
    if (p && !p->Load(data, length)) {
        delete p;
        return nullptr;
    }
    return p;
}

// ---- vector primitives ----

void FillRectTriangles(int x, int y, int w, int h, float out[12])
{
    // The triangles share the diagonal from top right to bottom left and wind the same way. For
    // (10, 20, 30, 40) the points are 10,20 40,20 10,60 and 10,60 40,20 40,60.
    const float x1 = float(x), y1 = float(y), x2 = float(x + w), y2 = float(y + h);
    const float v[12] = {x1, y1, x2, y1, x1, y2, x1, y2, x2, y1, x2, y2};
    std::memcpy(out, v, sizeof v);
}

int64_t CGraphicPrimitive::CoverWithin(const CKTRect& clip, int x, int y) const
{
    // Overlapping rectangles are added up, not merged, so the sum measures pixels painted and can
    // exceed the clip's area.
    int64_t covered = 0;
    for (const CKTRect& r : m_cover)
        covered += CoverOf(r, clip, x, y);
    return covered;
}

CFillRectPrimitive::CFillRectPrimitive(CKTMSGReader* msg)
{
    m_colour = msg->GetColor24();
    m_alpha = msg->GetInt32();
    int n = ReadItemCount(msg, 8);
    // A refused count leaves m_count at 0 and m_buffer at -1, so the object stays in the list but
    // draws nothing.
    if (n < 0)
        return;
    std::vector<float> v;
    v.reserve(size_t(n) * 18);
    m_cover.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        CKTRect r = msg->GetRect16();
        m_cover.push_back(r);
        float t[12];
        FillRectTriangles(r.x, r.y, r.dx, r.dy, t);
        // Each x, y pair gets a z of 0, giving 3 floats per vertex: the 18 per rectangle reserved
        // above and the 12-byte stride passed by Draw.
        for (int k = 0; k < 6; ++k) {
            v.push_back(t[2 * k]);
            v.push_back(t[2 * k + 1]);
            v.push_back(0.0f);
        }
    }
    m_count = n;
    m_buffer = Upload(v);
}

CFillRectPrimitive::~CFillRectPrimitive() { DeleteBuffer(m_buffer); }

void CFillRectPrimitive::Draw(int alpha, const float* mvp)
{
    // The record's own alpha scales the caller's: 128 with 128 gives 128 * 128 / 255 = 64.
    if (m_buffer == -1 || !g_pFlatColorShader)
        return;
    // The primitive's alpha is any int32 the controller sent: the product is taken in 64 bits.
    g_pFlatColorShader->Draw(mvp, ClampToInt(int64_t(alpha) * m_alpha / 255), m_colour, m_buffer, GL_TRIANGLES,
                             6 * m_count, 12, 0, BLEND_NORMAL);
}

int64_t CFillRectPrimitive::DrawTopmost(int alpha, const float* mvp, const CKTRect& clip, int x, int y,
                                        int64_t room)
{
    // m_count indexes m_cover below, so the two must agree.
    if (m_buffer == -1 || !g_pFlatColorShader || size_t(m_count) != m_cover.size())
        return 0;
    // The rectangles are drawn in order: the last ones lie on top.
    int64_t covered = 0;
    int first = m_count;
    for (; first > 0; --first) {
        const int64_t a = CoverOf(m_cover[size_t(first - 1)], clip, x, y);
        // The walk stops at the first rectangle that doesn't fit, even if a smaller one lies
        // beneath, so what is drawn is an unbroken run from the top. With areas 100, 50 and 40 in
        // list order and room for 95, the last two fit and first ends at 1: 12 vertices are drawn,
        // starting at vertex 6.
        if (a > room - covered)
            break;
        covered += a;
    }
    if (first < m_count)
        g_pFlatColorShader->Draw(mvp, ClampToInt(int64_t(alpha) * m_alpha / 255), m_colour, m_buffer, GL_TRIANGLES,
                                 6 * (m_count - first), 12, 6 * first, BLEND_NORMAL);
    return covered;
}

CGradientPrimitive::CGradientPrimitive(CKTMSGReader* msg, int type) : m_type(type)
{
    int top = msg->GetColor24();
    int bottom = msg->GetColor24();
    // Only type 4 carries a border colour; reading one for another type would put every later
    // field out of step.
    int border = type == 4 ? msg->GetColor24() : 0;
    int n = ReadItemCount(msg, 8);
    if (n < 0)
        return;
    std::vector<ColourVertex> v;
    v.reserve(size_t(n) * (type == 4 ? 12 : 6));
    for (int i = 0; i < n; ++i) {
        CKTRect r = msg->GetRect16();
        m_cover.push_back(r);
        // The inside is counted at full size, so a 10 x 10 rectangle counts 200 pixels although
        // the inset fills only 64 of its second 100.
        if (type == 4)
            m_cover.push_back(r);  // the border, then the inside over it
        int x2 = r.x + r.dx, y2 = r.y + r.dy;
        if (type == 4) {
            AddGradientRect(v, r.x, r.y, x2, y2, border, border);
            // The inset never turns inside out: a rectangle narrower than 2 has none.
            int ix1 = r.x + 1, iy1 = r.y + 1, ix2 = x2 - 1, iy2 = y2 - 1;
            // A rectangle of width 1 at x = 10 has ix1 = 11 and ix2 = 10, which is raised to 11.
            // Its empty triangles are still stored, because Draw counts on 12 vertices for each
            // rectangle of type 4.
            if (ix2 < ix1)
                ix2 = ix1;
            if (iy2 < iy1)
                iy2 = iy1;
            AddGradientRect(v, ix1, iy1, ix2, iy2, top, bottom);
        } else {
            AddGradientRect(v, r.x, r.y, x2, y2, top, bottom);
        }
    }
    m_count = n;
    m_buffer = Upload(v);
}

CGradientPrimitive::~CGradientPrimitive() { DeleteBuffer(m_buffer); }

void CGradientPrimitive::Draw(int alpha, const float* mvp)
{
    if (m_buffer == -1 || !g_pVertexColorShader)
        return;
    g_pVertexColorShader->Draw(mvp, alpha, m_buffer, GL_TRIANGLES, (m_type == 4 ? 12 : 6) * m_count);
}

CGradientPrimitiveFixDY::CGradientPrimitiveFixDY(CKTMSGReader* msg, int type) : m_type(type)
{
    int top = msg->GetColor24();
    int bottom = msg->GetColor24();
    if (type == 6)
        m_outlineColour = msg->GetColor24();
    // Read and dropped, to reach the item count.
    msg->GetUInt16();
    int n = ReadItemCount(msg, 8);
    if (n < 0)
        return;
    std::vector<ColourVertex> fill;
    std::vector<float> outline;
    fill.reserve(size_t(n) * 6);
    for (int i = 0; i < n; ++i) {
        CKTRect r = msg->GetRect16();
        m_cover.push_back(r);
        int x = r.x, y = r.y, x2 = r.x + r.dx, y2 = r.y + r.dy;
        // The same two triangles as in AddGradientRect, but wound the other way round.
        fill.push_back(MakeVertex(x, y, top));
        fill.push_back(MakeVertex(x, y2, bottom));
        fill.push_back(MakeVertex(x2, y, top));
        fill.push_back(MakeVertex(x, y2, bottom));
        fill.push_back(MakeVertex(x2, y2, bottom));
        fill.push_back(MakeVertex(x2, y, top));
        if (type == 6) {
            // Four separate sides of two points each, so every corner appears twice. GL_LINES
            // joins points in pairs, which keeps one rectangle's outline from being linked to the
            // next. The outline isn't counted in m_cover.
            const int pts[16] = {x, y, x2, y, x2, y, x2, y2, x2, y2, x, y2, x, y2, x, y};
            for (int k = 0; k < 8; ++k) {
                outline.push_back(float(pts[2 * k]));
                outline.push_back(float(pts[2 * k + 1]));
                outline.push_back(0.0f);
            }
        }
    }
    m_count = n;
    m_fillBuffer = Upload(fill);
    if (type == 6)
        m_outlineBuffer = Upload(outline);
}

CGradientPrimitiveFixDY::~CGradientPrimitiveFixDY()
{
    DeleteBuffer(m_outlineBuffer);
    DeleteBuffer(m_fillBuffer);
}

void CGradientPrimitiveFixDY::Draw(int alpha, const float* mvp)
{
    if (m_count < 1)
        return;
    if (m_fillBuffer != -1 && g_pVertexAlphaColorShader)
        g_pVertexAlphaColorShader->Draw(mvp, alpha, m_fillBuffer, GL_TRIANGLES, 6 * m_count, BLEND_NORMAL, nullptr);
    if (m_type == 6 && m_outlineBuffer != -1 && g_pFlatColorShader) {
        // The line width is GL state that outlasts the call, and CPLinePrimitive sets it to 2, so
        // it is set before each outline. Drawing the outline after the fill keeps it visible.
        glLineWidth(1.0f);
        g_pFlatColorShader->Draw(mvp, alpha, m_outlineColour, m_outlineBuffer, GL_LINES, 8 * m_count, 12, 0,
                                 BLEND_NORMAL);
    }
}

CPLinePrimitive::CPLinePrimitive(CKTMSGReader* msg)
{
    m_colour = msg->GetColor24();
    msg->GetByte();
    // A point takes 4 bytes, two 16-bit coordinates.
    int n = ReadItemCount(msg, 4);
    if (n < 0)
        return;
    std::vector<float> v;
    v.reserve(size_t(n) * 3);
    for (int i = 0; i < n; ++i) {
        const int px = int16_t(msg->GetInt16()), py = int16_t(msg->GetInt16());
        if (i > 0) {
            // The previous point is read back from the last three floats; 16-bit values survive
            // the conversion exactly. From (10, 5) to (4, 9) the box is x 4, y 5, 6 wide and 4
            // high. There is one box fewer than points, so m_cover can't be indexed by m_count
            // here.
            const int qx = int(v[v.size() - 3]), qy = int(v[v.size() - 2]);
            m_cover.push_back(CKTRect(std::min(px, qx), std::min(py, qy), std::abs(px - qx), std::abs(py - qy)));
        }
        v.push_back(float(px));
        v.push_back(float(py));
        v.push_back(0.0f);
    }
    m_count = n;
    m_buffer = Upload(v);
}

CPLinePrimitive::~CPLinePrimitive() { DeleteBuffer(m_buffer); }

int64_t CPLinePrimitive::CoverWithin(const CKTRect& clip, int x, int y) const
{
    int64_t covered = 0;
    for (const CKTRect& s : m_cover) {
        // The box with the line's width around it.
        const CKTRect b(ClampToInt(int64_t(s.x) + x - 1), ClampToInt(int64_t(s.y) + y - 1), s.dx + 2, s.dy + 2);
        const CKTRect i = CKTRect::Intersection(b, clip);
        // Twice the sides follows a thin line better than the box's area. A level segment 20 long
        // has a box of 22 x 2 and counts 48; a diagonal over 100 x 100 counts 408, where the area
        // would give 10404.
        if (i.dx > 0 && i.dy > 0)
            covered += 2 * (int64_t(i.dx) + i.dy);
    }
    return covered;
}

void CPLinePrimitive::Draw(int alpha, const float* mvp)
{
    if (m_buffer == -1 || !g_pFlatColorShader)
        return;
    glLineWidth(2.0f);
    g_pFlatColorShader->Draw(mvp, alpha, m_colour, m_buffer, GL_LINE_STRIP, m_count, 12, 0, BLEND_NORMAL);
}

// ---- CGraphicEncoder ----

CGraphicEncoder::~CGraphicEncoder() { Clear(); }

void CGraphicEncoder::Clear()
{
    while (m_head) {
        // The link is saved first because the delete frees the node that holds it.
        CGraphicPrimitive* next = m_head->m_next;
        delete m_head;
        m_head = next;
    }
}

int CGraphicEncoder::GetCount() const
{
    int n = 0;
    for (CGraphicPrimitive* p = m_head; p; p = p->m_next)
        ++n;
    return n;
}

void CGraphicEncoder::ReadPrimitives(CKTMSGReader* msg)
{
    Clear();
    msg->GetInt16();
    msg->GetInt16();
    int count = msg->GetInt32();
    // tail points at the link to fill next, so appending keeps the message order and the first
    // record needs no special case.
    CGraphicPrimitive** tail = &m_head;
    // The count itself isn't limited: a negative one reads nothing, and one too large ends at the
    // first read error.
    for (int i = 0; i < count && !msg->HasReadError(); ++i) {
        int type = msg->GetInt16();
        if (msg->HasReadError())
            break;
        CGraphicPrimitive* p = nullptr;
        switch (type) {
        case 1: p = new CFillRectPrimitive(msg); break;
        case 2:
        case 4: p = new CGradientPrimitive(msg, type); break;
        case 3: p = new CPLinePrimitive(msg); break;
        case 5:
        case 6: p = new CGradientPrimitiveFixDY(msg, type); break;
        default:
            // Its body has no known length: the rest of the list cannot be read.
            LogMessage("Primitive list: type %d, rest dropped\n", type);
            return;
        }
        *tail = p;
        // The record is linked before the error test, so one that was cut short still belongs to
        // the list and Clear frees it.
        tail = &p->m_next;
        if (msg->HasReadError()) {
            LogMessage("Primitive list: record %d cut short\n", i);
            break;
        }
    }
}

void CGraphicEncoder::Draw(int alpha, const float* mvp, int originX, int originY)
{
    if (!m_head)
        return;
    // m_matrix is scratch space, rewritten by each Draw and DrawWithin.
    MatrixTranslate(mvp, m_matrix, float(originX), float(originY), 0.0f);
    for (CGraphicPrimitive* p = m_head; p; p = p->m_next)
        p->Draw(alpha, m_matrix);
}

int64_t CGraphicEncoder::CoverWithin(const CKTRect& clip, int x, int y) const
{
    int64_t covered = 0;
    // The cap at half the 64-bit range leaves headroom for the next primitive's pixels to be added
    // without overflow.
    for (CGraphicPrimitive* p = m_head; p; p = p->m_next)
        covered = std::min<int64_t>(INT64_MAX / 2, covered + p->CoverWithin(clip, x, y));
    return covered;
}

int64_t CGraphicEncoder::DrawWithin(int alpha, const float* mvp, int originX, int originY, const CKTRect& clip,
                                    int x, int y, int64_t room, int* leftOut)
{
    *leftOut = 0;
    if (!m_head)
        return 0;
    // From the topmost down: what fits whole is drawn, the first that does not draws its own
    // topmost part where it can, and those under it are left out.
    std::vector<std::pair<CGraphicPrimitive*, int64_t>> list;
    // The list links only forwards, so it is copied to a vector that can be walked from the top
    // down.
    for (CGraphicPrimitive* p = m_head; p; p = p->m_next)
        list.emplace_back(p, 0);
    size_t first = list.size();
    int64_t covered = 0;
    for (; first > 0; --first) {
        auto& e = list[first - 1];
        e.second = e.first->CoverWithin(clip, x, y);
        // With covers of 500, 200 and 100 in list order and room for 350, the 100 and the 200 fit
        // and first stops at 1. The lowest then gets the remaining 50 to draw in part, and leftOut
        // is 1.
        if (e.second > room - covered)
            break;
        covered += e.second;
    }
    MatrixTranslate(mvp, m_matrix, float(originX), float(originY), 0.0f);
    if (first > 0) {
        *leftOut = int(first);
        // The partial primitive lies under the whole ones, so it must be drawn before the loop
        // below. It counts as left out even if some of it is drawn.
        covered += list[first - 1].first->DrawTopmost(alpha, m_matrix, clip, x, y, room - covered);
    }
    for (size_t i = first; i < list.size(); ++i)
        list[i].first->Draw(alpha, m_matrix);
    return covered;
}

uint32_t SwapRedBlue(uint32_t c)
{
    // Green and the top byte stay in place: 0x11223344 becomes 0x11443322. Applying it twice gives
    // the colour back.
    return (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF);
}

void WriteTexturedQuad(float left, float top, float right, float bottom, float uLeft, float vTop, float uRight,
                       float vBottom, float* out)
{
    // The two triangles wind in opposite directions, unlike those of FillRectTriangles, so face
    // culling would drop one of them. out must hold 30 floats.
    const float v[30] = {left,  top,    0, uLeft,  vTop,    left,  bottom, 0, uLeft,  vBottom,
                         right, top,    0, uRight, vTop,    left,  bottom, 0, uLeft,  vBottom,
                         right, top,    0, uRight, vTop,    right, bottom, 0, uRight, vBottom};
    std::memcpy(out, v, sizeof v);
}
