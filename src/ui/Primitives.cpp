#include "ui/Primitives.h"

#include <epoxy/gl.h>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "graphics/AlphaDIB.h"
#include "graphics/IntMath.h"
#include "graphics/NPF.h"
#include "graphics/ShadeDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

const int kMaxSide = 4096;

int32_t ReadLE32(const uint8_t* p) { return int32_t(GetLE32(p)); }

// One NPF shade map of its own header's size, or null (malformed, or a side outside 1..4096).
CShadeDIB* DecodeShadeMap(const uint8_t* data, int length)
{
    NPFData src{data, length};
    int w = 0, h = 0;
    if (!GetNPFSize(src, &w, &h) || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return nullptr;
    CShadeDIB* map = new (std::nothrow) CShadeDIB(w, h, 0);
    if (!map)
        return nullptr;
    if (!map->HasPixels() || !DecodeNPF(map->GetBits(), map->GetRowPitch(), map->GetHeight(), src)) {
        delete map;
        return nullptr;
    }
    return map;
}

void DeleteBuffer(int& name)
{
    if (name != -1)
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(name);
    name = -1;
}

// Rectangle count of a vector record: refused when negative, absurd or more than the
// message can still hold (8 bytes per rectangle).
int ReadItemCount(CKTMSGReader* msg, int bytesEach)
{
    int n = msg->GetInt32();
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
static_assert(sizeof(ColourVertex) == 16, "coloured vertices are 16 bytes");

ColourVertex MakeVertex(int x, int y, int colour)
{
    ColourVertex v;
    v.x = float(x);
    v.y = float(y);
    v.z = 0.0f;
    v.r = uint8_t(colour);
    v.g = uint8_t(colour >> 8);
    v.b = uint8_t(colour >> 16);
    v.a = 255;
    return v;
}

// Six vertices of a vertical gradient over (x, y)-(x2, y2), in the fill-rectangle order.
void AddGradientRect(std::vector<ColourVertex>& out, int x, int y, int x2, int y2, int top, int bottom)
{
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

int CDIBPrimitive::Load(const uint8_t* data, int length)
{
    if (!data || length < 16)
        return 0;
    int l1 = ReadLE32(data);
    int l2 = ReadLE32(data + 4);
    m_width = ReadLE32(data + 8);
    m_height = ReadLE32(data + 12);
    int64_t shapeBytes = l1 > 0 ? l1 : 0;
    int64_t shadowBytes = l2 > 0 ? l2 : 0;
    if (16 + shapeBytes + shadowBytes > length) {
        LogMessage("Primitive: maps of %d and %d bytes in a block of %d\n", l1, l2, length);
        return 0;
    }
    delete m_shape;
    delete m_shadow;
    m_shape = m_shadow = nullptr;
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
    msg->GetUInt16();
}

CAlphaDIB* CDIBPrimitive::Render(uint32_t colourFrom, uint32_t colourTo, int alpha, int height)
{
    if (m_shape) {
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
    int rows = height >= 1 ? height : m_height;
    if (m_width < 1 || rows < 1 || m_width > kMaxSide || rows > kMaxSide)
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
    if (p && !p->Load(data, length)) {
        delete p;
        return nullptr;
    }
    return p;
}

// ---- vector primitives ----

void FillRectTriangles(int x, int y, int w, int h, float out[12])
{
    const float x1 = float(x), y1 = float(y), x2 = float(x + w), y2 = float(y + h);
    const float v[12] = {x1, y1, x2, y1, x1, y2, x1, y2, x2, y1, x2, y2};
    std::memcpy(out, v, sizeof v);
}

CFillRectPrimitive::CFillRectPrimitive(CKTMSGReader* msg)
{
    m_colour = msg->GetColor24();
    m_alpha = msg->GetInt32();
    int n = ReadItemCount(msg, 8);
    if (n < 0)
        return;
    std::vector<float> v;
    v.reserve(size_t(n) * 18);
    for (int i = 0; i < n; ++i) {
        CKTRect r = msg->GetRect16();
        float t[12];
        FillRectTriangles(r.x, r.y, r.dx, r.dy, t);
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
    if (m_buffer == -1 || !g_pFlatColorShader)
        return;
    // The primitive's alpha is any int32 the controller sent: the product is taken in 64 bits.
    g_pFlatColorShader->Draw(mvp, ClampToInt(int64_t(alpha) * m_alpha / 255), m_colour, m_buffer, GL_TRIANGLES,
                             6 * m_count, 12, 0, BLEND_NORMAL);
}

CGradientPrimitive::CGradientPrimitive(CKTMSGReader* msg, int type) : m_type(type)
{
    int top = msg->GetColor24();
    int bottom = msg->GetColor24();
    int border = type == 4 ? msg->GetColor24() : 0;
    int n = ReadItemCount(msg, 8);
    if (n < 0)
        return;
    std::vector<ColourVertex> v;
    v.reserve(size_t(n) * (type == 4 ? 12 : 6));
    for (int i = 0; i < n; ++i) {
        CKTRect r = msg->GetRect16();
        int x2 = r.x + r.dx, y2 = r.y + r.dy;
        if (type == 4) {
            AddGradientRect(v, r.x, r.y, x2, y2, border, border);
            // The inset never turns inside out: a rectangle narrower than 2 has none.
            int ix1 = r.x + 1, iy1 = r.y + 1, ix2 = x2 - 1, iy2 = y2 - 1;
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
    msg->GetUInt16();
    int n = ReadItemCount(msg, 8);
    if (n < 0)
        return;
    std::vector<ColourVertex> fill;
    std::vector<float> outline;
    fill.reserve(size_t(n) * 6);
    for (int i = 0; i < n; ++i) {
        CKTRect r = msg->GetRect16();
        int x = r.x, y = r.y, x2 = r.x + r.dx, y2 = r.y + r.dy;
        fill.push_back(MakeVertex(x, y, top));
        fill.push_back(MakeVertex(x, y2, bottom));
        fill.push_back(MakeVertex(x2, y, top));
        fill.push_back(MakeVertex(x, y2, bottom));
        fill.push_back(MakeVertex(x2, y2, bottom));
        fill.push_back(MakeVertex(x2, y, top));
        if (type == 6) {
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
        glLineWidth(1.0f);
        g_pFlatColorShader->Draw(mvp, alpha, m_outlineColour, m_outlineBuffer, GL_LINES, 8 * m_count, 12, 0,
                                 BLEND_NORMAL);
    }
}

CPLinePrimitive::CPLinePrimitive(CKTMSGReader* msg)
{
    m_colour = msg->GetColor24();
    msg->GetByte();
    int n = ReadItemCount(msg, 4);
    if (n < 0)
        return;
    std::vector<float> v;
    v.reserve(size_t(n) * 3);
    for (int i = 0; i < n; ++i) {
        v.push_back(float(int16_t(msg->GetInt16())));
        v.push_back(float(int16_t(msg->GetInt16())));
        v.push_back(0.0f);
    }
    m_count = n;
    m_buffer = Upload(v);
}

CPLinePrimitive::~CPLinePrimitive() { DeleteBuffer(m_buffer); }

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
    CGraphicPrimitive** tail = &m_head;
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
    MatrixTranslate(mvp, m_matrix, float(originX), float(originY), 0.0f);
    for (CGraphicPrimitive* p = m_head; p; p = p->m_next)
        p->Draw(alpha, m_matrix);
}

uint32_t SwapRedBlue(uint32_t c)
{
    return (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF);
}

void WriteTexturedQuad(float left, float top, float right, float bottom, float uLeft, float vTop, float uRight,
                       float vBottom, float* out)
{
    const float v[30] = {left,  top,    0, uLeft,  vTop,    left,  bottom, 0, uLeft,  vBottom,
                         right, top,    0, uRight, vTop,    left,  bottom, 0, uLeft,  vBottom,
                         right, top,    0, uRight, vTop,    right, bottom, 0, uRight, vBottom};
    std::memcpy(out, v, sizeof v);
}
