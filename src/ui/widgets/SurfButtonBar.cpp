/*
 * Makes a row of buttons look like one control by giving each button the part of a shared image
 * that lies under it. The bar reads the image ids from its record and keeps them; each button
 * copies them when its own record is handled, so the bar's record has to come first. Drawing then
 * builds vertices in the button's own coordinates, with texture coordinates worked out from its
 * place on the bar.
 */
#include "ui/widgets/SurfButtonBar.h"

#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"

#include <algorithm>

CSurfButtonBar::CSurfButtonBar(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 12)
{
    m_style = 0;
}

CSurf* CSurfButtonBar::CreateChild(int type, int id, const CKTRect& rect0, const CKTRect& rect1)
{
    if (type != 13)
        return nullptr;
    return new CSurfButtonBarButton(this, id, rect0, rect1);
}

int CSurfButtonBar::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    // Works on a copy, so that ids the record does not carry keep their present values.
    int ids[8];
    std::copy(m_imageIds, m_imageIds + 8, ids);
    const int slots = (m_style & BUTTON_FOURTH_IMAGE) ? 4 : 3;
    // This form carries three ids for layout 1 alone; layout 0 stays as it was.
    if (version & 0x8) {
        for (int slot = 0; slot < 3; ++slot)
            ids[slot * 2 + 1] = msg->GetInt32();
    } else {
        for (int slot = 0; slot < slots; ++slot)
            ids[slot * 2] = msg->GetInt32();
        // Layout 1 takes layout 0's ids in all four slots, and its own follow only when both bits
        // of 0x6 are clear. With three slots that makes six integers at version 0 and three at
        // version 2.
        for (int slot = 0; slot < 4; ++slot)
            ids[slot * 2 + 1] = ids[slot * 2];
        if (!(version & 0x6))
            for (int slot = 0; slot < slots; ++slot)
                ids[slot * 2 + 1] = msg->GetInt32();
    }
    std::copy(ids, ids + 8, m_imageIds);
    return 1;
}

CSurfButtonBarButton::CSurfButtonBarButton(CSurfButtonBar* bar, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurfButton(bar, id, rect0, rect1, 4), m_bar(bar)
{
}

int CSurfButtonBarButton::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)msg, (void)version;
    std::copy(m_bar->m_imageIds, m_bar->m_imageIds + 8, m_imageIds);
    if (m_style & BUTTON_NO_UP_IMAGE)
        m_imageIds[0] = m_imageIds[1] = 0;
    m_state |= SURF_CONTENT_CHANGED;
    return 1;
}

void CSurfButtonBarButton::ReleaseTextures()
{
    ReleaseImages();
    if (m_state & SURF_DRAWN)
        m_state |= SURF_REDRAW;
    CSurf::ReleaseTextures();
}

// With E 100, caps 10 and 20, U 1 and a bar 300 wide, the middle runs from u 0.1 to 0.8: X 5 gives
// 0.05, X 145 gives 0.45 and X 290 gives 0.9.
float CSurfButtonBarButton::BarToTextureU(int X, int bw, int lc, int rc, int E, float U)
{
    if (E <= 0)
        return 0.0f;
    const float g = float(lc) / float(E) * U;
    // Cap widths come with the image, bar widths with the record: any int32 each.
    const float l = float(int64_t(E) - rc) / float(E) * U;
    if (X < lc)
        return float(X) / float(lc) * g;
    if (X > int64_t(bw) - rc) {
        if (rc <= 0)
            return l;
        return l + (U - l) * float(int64_t(X) + rc - bw) / float(rc);
    }
    const int64_t middle = int64_t(bw) - rc - lc;
    if (middle <= 0)
        return g;
    return g + (l - g) * float(int64_t(X) - lc) / float(middle);
}

CVBO* CSurfButtonBarButton::BuildVertexBuffer(int layout, CDIBDC32* image)
{
    const CGLDIB* texture = image ? image->GetGLDIB() : nullptr;
    const int L = layout & 1;
    const CKTRect& r = m_rect[L];
    if (!texture || r.dx <= 0 || r.dy <= 0)
        return nullptr;
    const float U = texture->GetUScale(), V = texture->GetVScale();
    const float w = float(r.dx), h = float(r.dy);
    const int bw = m_bar->m_rect[L].dx, bh = m_bar->m_rect[L].dy;
    const int lc = image->m_leftMargin, rc = image->m_rightMargin;
    const bool caps = (image->m_flags & kDIBHasMargins) && (lc > 0 || rc > 0);
    if (!caps) {
        // The image stretched over the whole bar; the button takes the part under it.
        auto frac = [](int64_t a, int span, float scale) { return span > 0 ? float(a) / float(span) * scale : 0.0f; };
        // On a bar 400 wide, a button at x 100 and 100 wide takes u from 0.25 U to 0.5 U.
        const float u0 = frac(r.x, bw, U), u1 = frac(int64_t(r.x) + r.dx, bw, U);
        const float v0 = frac(r.y, bh, V), v1 = frac(int64_t(r.y) + r.dy, bh, V);
        const float us[4] = {u0, u0, u1, u1}, vs[4] = {v0, v1, v0, v1};
        const float xs[4] = {0, 0, w, w}, ys[4] = {0, h, 0, h};
        return new CVBO(us, vs, xs, ys, 4);
    }
    const int E = texture->GetWidth();
    auto u = [&](int64_t X) { return BarToTextureU(int(std::clamp<int64_t>(X, INT32_MIN, INT32_MAX)), bw, lc, rc, E, U); };
    const int x = r.x;
    const int64_t right = int64_t(x) + r.dx;
    const int64_t limit = int64_t(bw) - rc;
    // Between the caps u is linear, so one quad is enough. It spans the image's full height,
    // whatever r.y is.
    if (x >= lc && right <= limit) {
        const float us[4] = {u(x), u(x), u(right), u(right)}, vs[4] = {0, V, 0, V};
        const float xs[4] = {0, 0, w, w}, ys[4] = {0, h, 0, h};
        return new CVBO(us, vs, xs, ys, 4);
    }
    if (x < lc && right > limit) {
        CVBO* quad = new CVBO();
        quad->SetThreeSlice(0, 0, r.dx, r.dy, texture, lc, rc);
        return quad;
    }
    // A button narrower than its cap splits no further than its own width.
    const int64_t s = std::clamp<int64_t>(x < lc ? int64_t(lc) - x : limit - x, 0, r.dx);
    // u changes slope at the cap's edge, which a single quad would smear, so a further pair of
    // vertices sits there. With a bar 300 wide and caps 10 and 20, a button 100 wide splits at 10
    // when x is 0, and at 80 when x is 200.
    const float sx = float(s);
    const float us[6] = {u(x), u(x), u(int64_t(x) + s), u(int64_t(x) + s), u(right), u(right)};
    const float vs[6] = {0, V, 0, V, 0, V};
    const float xs[6] = {0, 0, sx, sx, w, w}, ys[6] = {0, h, 0, h, 0, h};
    return new CVBO(us, vs, xs, ys, 6);
}
