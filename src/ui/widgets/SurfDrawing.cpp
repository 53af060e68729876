/*
 * Turns pointer strokes into coverage in a mask, shows the mask as a tinted texture and sends the
 * stroke's points when the pointer goes up. A press makes or replaces the mask when the surface's
 * size has changed, and moves add lines to it. Drawing only marks the mask as changed; DrawContent
 * later makes or refreshes the texture, so GL uploads stay out of the pointer handlers. Mask and
 * texture are charged to a budget separately, and either can be refused without stopping the
 * stroke from being recorded and reported.
 */
#include "ui/widgets/SurfDrawing.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "graphics/IntMath.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"
#include "ui/SessionMessageIds.h"
#include "ui/widgets/WidgetUtil.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// 5 gives 8, 8 stays 8, and zero or less gives 0.
int RoundUp4(int v) { return v <= 0 ? 0 : int((int64_t(v) + 3) & ~int64_t(3)); }

bool SameSize(const SurfSize& a, const SurfSize& b) { return a.width == b.width && a.height == b.height; }

// Coverage at a distance t from the line (in the line's fixed-point units): full on it,
// none from 1.5 pixels away.
int Coverage(int64_t t) { return int(std::clamp<int64_t>(255 - (t / 100) * 255 / 1500, 0, 255)); }

}  // namespace

// The pixel count uses the two rounded sides, so m_width and m_height must stay declared before
// m_pixels.
CAlphaMAP::CAlphaMAP(int width, int height)
    : m_width(RoundUp4(width)), m_height(RoundUp4(height)), m_pixels(size_t(m_width) * size_t(m_height), 0)
{
}

uint8_t* CAlphaMAP::PixelAt(int x, int y)
{
    if (x < 0 || x >= m_width || y < 0 || y >= m_height) {
        KT_ASSERT_FAILED();
        return nullptr;
    }
    return &m_pixels[size_t(y) * size_t(m_width) + size_t(x)];
}

void CAlphaMAP::Clear() { std::fill(m_pixels.begin(), m_pixels.end(), 0); }

CSurfDraw::CSurfDraw(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 17)
{
}

CSurfDraw::~CSurfDraw() { DropTexture(); }

// The mask stays, so the next DrawContent can make the texture again from it. A texture of -1
// means none.
void CSurfDraw::DropTexture()
{
    // Names die on the render thread, whichever thread lets the surface go.
    if (m_texture != -1)
        CGLDeleteQueue::Instance()->QueueDeleteTexture(m_texture);
    m_texture = -1;
    m_textureCharge.Clear();
    m_textureRefused = false;
    m_quad.reset();
    m_textureFor = SurfSize{};
    m_quadFor = SurfSize{};
}

void CSurfDraw::ReleaseTextures()
{
    DropTexture();
    m_maskChanged = 1;
    CSurf::ReleaseTextures();
}

int CSurfDraw::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    const int colour = msg->GetColor24();
    const int margin = msg->GetByte();
    // The mask holds coverage without colour, so a new colour also tints the strokes already
    // there; a new margin affects only lines drawn from now on.
    m_colour = colour;
    m_margin = margin;
    return 1;
}

void CSurfDraw::SetProperty(int code, int value, int timeMs)
{
    if (code == PROP_DRAW_CLEAR && m_mask) {
        m_mask->Clear();
        m_maskChanged = 1;
        // The stroke in progress stays.
        if (m_strokeDrawn) {
            if (m_points.size() == 1)
                DrawLine(m_points[0], m_points[0]);
            // Points past kMaxStrokePoints were never stored, so that part of a long stroke does
            // not come back.
            for (size_t i = 1; i < m_points.size(); ++i)
                DrawLine(m_points[i - 1], m_points[i]);
        }
        Invalidate();
    }
    CSurf::SetProperty(code, value, timeMs);
}

void CSurfDraw::AddPoint(int layout, SurfPoint p)
{
    const CKTRect& r = m_rect[layout & 1];
    int x = std::max(p.x, 0), y = std::max(p.y, 0);
    x = int(std::min<int64_t>(x, int64_t(r.dx) - 1));
    y = int(std::min<int64_t>(y, int64_t(r.dy) - 1));
    // These two advance even when the list is full, so that OnPointerMove can go on drawing from
    // the last point.
    m_lastPoint = SurfPoint{x, y};
    ++m_strokeLength;
    if (m_points.size() >= size_t(kMaxStrokePoints))
        return;
    // Room grows in steps of 256: the first point reserves 256, the 257th 512.
    const size_t want = (m_points.size() + kStrokeGrowth) / kStrokeGrowth * kStrokeGrowth;
    if (m_points.capacity() < want)
        m_points.reserve(want);
    m_points.push_back(m_lastPoint);
}

void CSurfDraw::DrawLine(SurfPoint p0, SurfPoint p1)
{
    if (!m_mask)
        return;
    // With margin 3 and a mask 100 wide, 0 becomes 3 and 100 becomes 97.
    const int64_t W = m_mask->Width(), H = m_mask->Height(), M = m_margin;
    // One pixel up and left, kept off the mask's edges.
    auto cx = [&](int v) { return std::min(std::max(int64_t(v) - 1, M), W - M); };
    auto cy = [&](int v) { return std::min(std::max(int64_t(v) - 1, M), H - M); };
    int64_t x = cx(p0.x), y = cy(p0.y);
    const int64_t dx = cx(p1.x) - x, dy = cy(p1.y) - y;
    const bool xMajor = std::llabs(dx) > std::llabs(dy);
    // At least one major step, so a dot still leaves a mark: two rows, each full in the middle
    // column with fainter pixels on both sides.
    const int64_t a = xMajor ? std::llabs(dx) : std::max<int64_t>(std::llabs(dy), 1);
    const int64_t b = xMajor ? std::llabs(dy) : std::llabs(dx);
    const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    // Major step and minor step.
    const int64_t majX = xMajor ? sx : 0, majY = xMajor ? 0 : sy;
    const int64_t minX = xMajor ? 0 : sx, minY = xMajor ? sy : 0;
    const int64_t len = std::max<int64_t>(isqrt64(a * a + b * b), 1);
    // Scales twice the offset from the line to 100000 units a pixel, the unit Coverage takes. The
    // longest line in a mask of 4096 a side still leaves k at 8, so it does not truncate to 0.
    const int64_t k = 100000 / (2 * len);
    const int64_t twoVdx = 2 * a * k;
    auto plot = [&](int64_t px, int64_t py, int v) {
        // With margin 0 the clamp lets W or H itself through, and the side pixels reach one
        // further; PixelAt would fail its check on those.
        if (px < 0 || py < 0 || px >= W || py >= H)
            return;
        uint8_t* p = m_mask->PixelAt(int(px), int(py));
        // The greater coverage wins, so the faint edge of a new line does not thin an older one
        // and joints stay solid.
        if (*p < v)
            *p = uint8_t(v);
    };
    // Midpoint line stepping: d picks a straight or a diagonal step, and twoV carries the signed
    // offset of the chosen pixel from the line. For a 4 and b 1, k is 12500: the first centre gets
    // 255 and its sides 85 each; after one straight step D is 25000, giving 213 in the middle, 128
    // on the line's side and 43 on the other.
    int64_t d = 2 * b - a, twoV = 0;
    for (int64_t i = 0; i <= a; ++i) {
        const int64_t D = twoV * k;
        plot(x, y, Coverage(D));
        plot(x + minX, y + minY, Coverage(twoVdx - D));
        plot(x - minX, y - minY, Coverage(twoVdx + D));
        if (d < 0) {
            twoV = d + a;
            d += 2 * b;
            x += majX;
            y += majY;
        } else {
            twoV = d - a;
            d += 2 * (b - a);
            x += majX + minX;
            y += majY + minY;
        }
    }
    m_maskChanged = 1;
}

int CSurfDraw::HitTest(int layout, SurfPoint p, ClipStack& clip)
{
    if (m_alpha < 1)
        return HIT_NONE;
    ScopedClip scope(this, layout, p, clip);
    if (!scope.inside)
        return HIT_NONE;
    for (CSurf* c = m_firstChild; c; c = c->m_next)
        if (const int h = c->HitTest(layout, ChildPoint(p, c, layout), clip))
            return h;
    if (!(m_style & SURF_STYLE_CLICKABLE))
        return HIT_NONE;
    return (m_style & SURF_STYLE_DRAGGABLE) ? HIT_DRAG : HIT_CLICK;
}

// Children get the press first, from the last to the first. A press that none of them takes starts
// a stroke, whether or not the surface is clickable.
int CSurfDraw::OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip)
{
    if (m_alpha < 1)
        return SURF_NOT_HANDLED;
    {
        ScopedClip scope(this, layout, p, clip);
        if (!scope.inside)
            return SURF_NOT_HANDLED;
        for (CSurf* c = m_lastChild; c; c = c->m_prev) {
            const int r = c->OnPointerDown(layout, ChildPoint(p, c, layout), flags, clip);
            if (r != SURF_NOT_HANDLED)
                return r;
        }
    }
    const CKTRect& r = m_rect[layout & 1];
    const SurfSize size{r.dx, r.dy};
    // The mask is rounded up to multiples of 4: compare with the size it was made for, so
    // that earlier strokes stay on any size.
    bool fits = size.width <= kMaxDrawMaskSide && size.height <= kMaxDrawMaskSide;
    // One mask serves both layouts, so a press at another size starts an empty one. A surface of
    // 101 x 50 is charged as 104 x 52, 5408 bytes. After a refusal there is no mask, and the next
    // press asks again.
    if (fits && (!m_mask || !SameSize(m_maskFor, size))) {
        m_mask.reset();
        const int64_t bytes = int64_t(RoundUp4(size.width)) * RoundUp4(size.height);
        if (m_maskCharge.SetOrTrace(this, bytes, "drawing mask", "not drawn")) {
            m_mask.reset(new CAlphaMAP(size.width, size.height));
            m_maskFor = size;
            m_maskChanged = 1;
        } else {
            // The old mask went: its texture goes too.
            DropTexture();
            m_maskFor = SurfSize{};
            fits = false;
        }
    }
    // Too large a surface gets no mask: the stroke is reported but not drawn, and what was
    // drawn before stays as it is.
    m_strokeDrawn = fits;
    AddPoint(layout, p);
    if (m_strokeDrawn)
        DrawLine(p, p);
    m_state |= SURF_PRESSED;
    Invalidate();
    return SURF_HANDLED;
}

int CSurfDraw::OnPointerMove(int layout, SurfPoint p, int flags)
{
    for (CSurf* c = m_firstChild; c; c = c->m_next) {
        const int r = c->OnPointerMove(layout, ChildPoint(p, c, layout), flags);
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    if (!(m_state & SURF_PRESSED))
        return SURF_NOT_HANDLED;
    if (m_style & SURF_STYLE_CLICKABLE)
        SendPointer(1, p);
    // Taken before AddPoint, which overwrites m_lastPoint.
    const SurfPoint previous = m_lastPoint;
    AddPoint(layout, p);
    if (m_strokeLength >= 2 && m_strokeDrawn)
        DrawLine(previous, p);
    Invalidate();
    return SURF_NOT_HANDLED;
}

// Coordinates go out as 1 to 2000 across the surface, whatever its size: on a width of 800, x 0
// gives 1, 400 gives 1001 and 799 gives 1998. The payload is three integers and then four bytes a
// point.
void CSurfDraw::SendStroke(int layout)
{
    const CKTRect& r = m_rect[layout & 1];
    // A surface of no width or height still reports (dividing by 1).
    const int64_t w = std::max(r.dx, 1), h = std::max(r.dy, 1);
    const int n = int(m_points.size());
    CKTMSG m(0, SessionMsg::kDrawingStroke, 12 + 4 * n);
    m.AddInt32(m_parent ? m_parent->m_id : 0);
    m.AddInt32(m_id);
    m.AddInt32(n);
    for (const SurfPoint& p : m_points) {
        m.AddInt16(int(int64_t(p.x) * 2000 / w + 1));
        m.AddInt16(int(int64_t(p.y) * 2000 / h + 1));
    }
    if (m_host)
        m_host->Send(&m);
}

int CSurfDraw::OnPointerUp(int layout, SurfPoint p, int flags)
{
    // A child that takes the release ends the call here, with the stroke and the pressed state
    // left as they are.
    for (CSurf* c = m_lastChild; c; c = c->m_prev) {
        const int r = c->OnPointerUp(layout, ChildPoint(p, c, layout), flags);
        if (r != SURF_NOT_HANDLED)
            return r;
    }
    if (m_state & SURF_PRESSED)
        SendStroke(layout);
    // The swap gives the memory back; clear() would keep the capacity of a long stroke.
    std::vector<SurfPoint>().swap(m_points);
    m_strokeLength = 0;
    m_state &= ~uint32_t(SURF_PRESSED);
    return SURF_NOT_HANDLED;
}

int CSurfDraw::OnPointerCancel(int layout, SurfPoint p) { return OnPointerUp(layout, p, 0); }

void CSurfDraw::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    if (!m_mask)
        return;
    const SurfSize maskSize{m_mask->Width(), m_mask->Height()};
    // The partial upload below needs a texture of exactly the mask's size.
    if (m_texture != -1 && !SameSize(m_textureFor, maskSize))
        DropTexture();
    if (m_texture == -1 && m_textureRefused && SameSize(m_textureFor, maskSize) && !m_textureCharge.RetryDue(this))
        return;
    if (m_texture == -1) {
        // Noted before anything can fail, so that a refusal is remembered together with its size
        // and not retried at every draw.
        m_textureFor = maskSize;
        m_textureRefused = false;
        if (maskSize.width < 4 || maskSize.height < 4)
            return;
        // Tried again when the mask changes size or the budget has more room.
        const int64_t bytes = int64_t(maskSize.width) * maskSize.height;
        if (!m_textureCharge.SetOrTrace(this, bytes, "drawing texture", "not drawn")) {
            m_textureRefused = true;
            return;
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // The mask's rows are packed bytes. The alignment is context state, so it goes back to
        // GL's default of 4 for other uploads.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, maskSize.width, maskSize.height, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                     m_mask->Data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        m_texture = int(name);
        m_maskChanged = 0;
    } else if (m_maskChanged) {
        glBindTexture(GL_TEXTURE_2D, GLuint(m_texture));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, maskSize.width, maskSize.height, GL_ALPHA, GL_UNSIGNED_BYTE,
                        m_mask->Data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        m_maskChanged = 0;
    }
    // The quad covers the size the mask was made for, one texel a pixel, so that strokes lie
    // under the pointer whatever the rounding.
    if (!m_quad || !SameSize(m_quadFor, m_maskFor)) {
        if (!m_quad)
            m_quad.reset(new CVBO());
        // A surface of 101 x 50 has a texture of 104 x 52, so u ends at 101/104 and v at 50/52,
        // which leaves the padding out.
        m_quad->SetSize(m_maskFor.width, m_maskFor.height, float(m_maskFor.width) / float(maskSize.width),
                        float(m_maskFor.height) / float(maskSize.height));
        m_quadFor = m_maskFor;
    }
    // Checked after the upload, so a transparent surface still keeps its texture up to date.
    if (alpha <= 0 || !g_pGlyphTintShader)
        return;
    BuildModelMatrix(matrix, dc);
    g_pGlyphTintShader->Draw(m_model, alpha, m_colour, m_quad->GetBuffer(), m_texture, GL_ONE,
                             GL_ONE_MINUS_SRC_ALPHA);
}
