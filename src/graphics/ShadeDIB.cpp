/*
 * Draws stored shade maps onto 32-bit targets in colours chosen at render time. Every drawing pass
 * first cuts its area with Clip, then reads map rows through GetPixelAddress, which stretches or
 * squeezes the stored rows to the visible height. RenderShapePrimitive drives the sequence: it
 * sets the visible height on the maps, clears a new image, copies the shadow, renders the shape
 * over it, adds the highlight and premultiplies. The order matters, since shape pixels overwrite
 * the shadow and the highlight scales its strength by the alpha the earlier passes left.
 */
#include "graphics/ShadeDIB.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "foundation/Debug.h"
#include "graphics/AlphaDIB.h"
#include "graphics/ColorMap.h"
#include "graphics/IntMath.h"

namespace {

// Largest side of a rendered shape, as for decoded images.
const int kMaxShapeSide = 8000;

inline int Chan(uint32_t word, int i) { return int((word >> (8 * i)) & 0xFF); }

// Keeps only the low 8 bits of each value: a channel that may leave 0..255 has to be limited by
// the caller, or it wraps.
inline uint32_t Pack(int r, int g, int b, int a)
{
    return uint32_t(r & 0xFF) | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF) << 16 | uint32_t(a & 0xFF) << 24;
}

inline uint32_t* TargetRow(const CKTDibDC* target, int y)
{
    return target->GetBits() + int64_t(y) * target->GetRowPitch();
}

// Brightens one target pixel by level v over coverage g (the highlight's rule).
inline void Brighten(uint32_t* t, int g, int v)
{
    // Coverage 0 is outside the shape, so a shadow pixel lying there keeps its value.
    if (g == 0)
        return;
    const uint32_t p = *t;
    const int at = int(p >> 24);
    int k;
    // A pixel fully inside on an opaque target takes the level as it is. Elsewhere the level
    // shrinks with alpha and coverage: alpha 255, coverage 8 and level 100 give (255 * 8) >> 4 =
    // 127, then 127 * 100 >> 8 = 49.
    if (g >= 16 && at == 255)
        k = v;
    else
        k = (((at * std::min(g, 16)) >> 4) * v) >> 8;
    // The upper limit is applied here and the lower one when packing, because a negative level
    // darkens and could take a channel below 0.
    const int r = std::min(Chan(p, 0) + k, 255);
    const int gr = std::min(Chan(p, 1) + k, 255);
    const int b = std::min(Chan(p, 2) + k, 255);
    *t = Pack(std::max(r, 0), std::max(gr, 0), std::max(b, 0), at);
}

}  // namespace

CShadeDIB::CShadeDIB(int width, int height, int style)
    : CKTDibDC(width, height), m_style(style), m_fullHeight(m_rows)
{
    // The pitch counts pixels, hence the factor 4. Zero words mean coverage 0, so a new map draws
    // nothing until something is written to it.
    if (HasPixels())
        std::memset(m_pixels, 0, size_t(m_pitch) * size_t(m_rows) * 4);
}

CShadeDIB::CShadeDIB(CShadeDIB* parent, int x, int y, int width, int height, int style, int* dxOut, int* dyOut)
    : CKTDibDC(parent, x, y, width, height, dxOut, dyOut), m_style(style | kShadeSubMap), m_fullHeight(m_rows)
{
}

CShadeDIB::~CShadeDIB() = default;

// Only the visible height changes; the stored rows and m_fullHeight stay, so a map can be given a
// new height for each render.
void CShadeDIB::SetHeight(int rows) { m_height = rows > 0 ? rows : m_fullHeight; }

void CShadeDIB::SetColours(uint32_t colour0, uint32_t colour1)
{
    // Red and blue are kept in one word and green in another; byte 3 of the colour is dropped, so
    // the getters return it as 0.
    m_rb0 = colour0 & 0xFF00FF;
    m_g0 = colour0 & 0xFF00;
    m_rb1 = colour1 & 0xFF00FF;
    m_g1 = colour1 & 0xFF00;
}

uint32_t* CShadeDIB::GetPixelAddress(int x, int y) const
{
    // With 20 stored rows shown at 30, rows 0..10 map to themselves, 11..20 repeat row 10 and
    // 21..29 read 11..19. Shown at 10, rows 0..5 map to themselves and 6..9 read 16..19, so the
    // middle drops out.
    const int v = m_height, f = m_fullHeight;
    int row = y;
    if (v != f) {
        const int half = std::min(v, f) / 2;
        if (y <= half)
            row = y;
        else if (y <= v - half)
            row = f / 2;
        else
            row = std::max(y - v + f, f / 2);
    }
    // Never outside the stored rows, whatever the caller asks.
    row = std::clamp(row, 0, std::max(f - 1, 0));
    return GetBits() + int64_t(row) * GetRowPitch() + x;
}

// The arguments are changed in place: afterwards (x, y) and (srcX, srcY) name the same pixel on
// both sides, and the size fits both. Map rows are visible rows here, so they still have to go
// through GetPixelAddress.
bool CShadeDIB::Clip(const CKTDibDC* target, int& x, int& y, int& width, int& height, int& srcX, int& srcY) const
{
    if (!target || !target->HasPixels() || !HasPixels())
        return false;
    // The target's drawable area, then the map's visible area.
    const int tw = target->GetLogicalWidth(), th = target->GetHeight();
    const int sw = m_width, sh = m_height;
    // a is the start being cut and b its partner on the other side, which moves by the same
    // amount. For x = -3, width 10 and srcX 0 this gives x = 0, width 7 and srcX 3. The sums are
    // done in 64 bits so that extreme offsets cannot overflow.
    auto cut = [&](int& a, int& b, int& size, int limit) {
        if (a < 0) {
            size = int(std::max<int64_t>(int64_t(size) + a, 0));
            b = int(std::clamp<int64_t>(int64_t(b) - a, INT32_MIN, INT32_MAX));
            a = 0;
        }
        if (int64_t(a) + size > limit)
            size = limit - a;
    };
    cut(x, srcX, width, tw);
    cut(y, srcY, height, th);
    if (width < 1 || height < 1)
        return false;
    // The roles swap for the map side. A negative srcX moves x right and shortens the width
    // equally, so the right end on the target stays where the first cut put it.
    cut(srcX, x, width, sw);
    cut(srcY, y, height, sh);
    return width >= 1 && height >= 1;
}

void CShadeDIB::CopyShadowTo(CKTDibDC* target, int x, int y, int srcX, int srcY, int width, int height) const
{
    if (!Clip(target, x, y, width, height, srcX, srcY))
        return;
    for (int r = 0; r < height; r++) {
        const uint32_t* s = GetPixelAddress(srcX, srcY + r);
        uint32_t* t = TargetRow(target, y + r) + x;
        for (int i = 0; i < width; i++) {
            const int grey = Chan(s[i], 2);
            t[i] = Pack(grey, grey, grey, Chan(s[i], 3));
        }
    }
}

void CShadeDIB::RenderPiece(CKTDibDC* target, int x, int y, int srcX, int srcY, int width, int height,
                            const ColorRamp& ramp, int flags, int alpha) const
{
    if (!Clip(target, x, y, width, height, srcX, srcY))
        return;
    const int ht = target->GetHeight();
    for (int r = 0; r < height; r++) {
        // The ramp is read by target row and target height, not by row within the piece, so pieces
        // drawn by separate calls join without a step in colour.
        uint32_t c = ramp.GetColor(y + r, ht);
        if (alpha != 255)
            c = Pack((Chan(c, 0) * alpha) >> 8, (Chan(c, 1) * alpha) >> 8, (Chan(c, 2) * alpha) >> 8, alpha);
        const int cc[3] = {Chan(c, 0), Chan(c, 1), Chan(c, 2)};
        const uint32_t* s = GetPixelAddress(srcX, srcY + r);
        uint32_t* t = TargetRow(target, y + r) + x;
        for (int i = 0; i < width; i++) {
            const uint32_t sp = s[i];
            const int coverage = Chan(sp, 0);
            if (coverage == 0)
                continue;
            int intensity = Chan(sp, 3);
            // Intensity 0 means neither light nor shade. The ramp colour is stored directly, and
            // this test comes before coverage is graded.
            if (intensity == 0) {
                t[i] = c;
                continue;
            }
            if (alpha != 255)
                intensity = (intensity * alpha) >> 8;
            const int light = Chan(sp, 2);
            int out[3];
            // Lit pixels add the same amount to all channels: intensity 100 at strength 255 adds
            // 99. Shaded ones scale instead: intensity 50 gives f = 155, and a channel of 200
            // becomes 200 * 155 >> 8 = 121.
            if (light) {
                const int k = (intensity * light) >> 8;
                for (int ch = 0; ch < 3; ch++)
                    out[ch] = std::min(cc[ch] + k, 255);
            } else {
                // Bits 8..15 of the signed product, also when a strong shade makes f negative.
                const int f = 255 - 2 * intensity;
                for (int ch = 0; ch < 3; ch++)
                    out[ch] = ((f * cc[ch]) >> 8) & 0xFF;
            }
            if (coverage >= 16) {
                t[i] = Pack(out[0], out[1], out[2], alpha);
                continue;
            }
            // Sixteenths become an 8-bit alpha: coverage 8 gives 8 * 255 >> 4 = 127.
            int a = coverage * 255 >> 4;
            if (alpha != 255)
                a = (a * alpha) >> 8;
            // Without the flag an edge pixel replaces the target pixel, shadow included, and
            // carries its coverage as alpha. With it the colour is mixed: 200 over 100 at a = 127
            // gives 149.
            if (!(flags & kShadeBlendEdges)) {
                t[i] = Pack(out[0], out[1], out[2], a);
            } else {
                const uint32_t old = t[i];
                int blended[3];
                for (int ch = 0; ch < 3; ch++)
                    blended[ch] = (out[ch] * a + Chan(old, ch) * (255 - a)) >> 8;
                // Alpha as for one layer over another.
                const int at = Chan(old, 3);
                t[i] = Pack(blended[0], blended[1], blended[2], std::min(255, a + ((at * (255 - a)) >> 8)));
            }
        }
    }
}

void CShadeDIB::Render(CKTDibDC* target, int x, int y, int, uint32_t from, uint32_t to, int flags, int alpha,
                       int) const
{
    if (!target || !target->HasPixels())
        return;
    alpha = std::clamp(alpha, 0, 255);
    ColorRamp ramp;
    ramp.Init(from, to);
    ramp.mode = 0;
    if (!(m_style & kShadePieces)) {
        RenderPiece(target, x, y, 0, 0, m_width, m_height, ramp, flags, alpha);
        return;
    }
    // Piece rectangles are in map coordinates, so each serves both as source position and, moved
    // by (x, y), as target position.
    for (int i = 0; i < m_pieces.GetCount(); i++) {
        const CKTRect p = m_pieces.GetAt(i);
        RenderPiece(target, x + p.x, y + p.y, p.x, p.y, p.dx, p.dy, ramp, flags, alpha);
    }
    const int ht = target->GetHeight();
    for (int i = 0; i < m_fillRects.GetCount(); i++) {
        CKTRect r = m_fillRects.GetAt(i);
        r.x += x;
        r.y += y;
        // Cutting to the target comes before the colours are looked up, so the gradient's ends
        // belong to the first and last rows really drawn.
        r = IntersectRects(r, CKTRect(0, 0, target->GetLogicalWidth(), ht));
        if (RectIsEmpty(r))
            continue;
        const uint32_t top = ramp.GetColorCurved(r.y, ht);
        const uint32_t bottom = ramp.GetColorCurved(r.y + r.dy - 1, ht);
        target->FillVerticalGradient(r, top, bottom, 0, nullptr, 255);
    }
}

void CShadeDIB::RenderFlat(CKTDibDC* target, int x, int y, int, uint32_t colour, int flags, int alpha, int) const
{
    if (!target || !target->HasPixels())
        return;
    // Equal ends turn the ramp of Render into a single colour. The calls below pass flags 0, so
    // edge pixels are not blended with the target.
    const uint32_t c = colour | 0xFF000000u;
    if (!(m_style & kShadePieces)) {
        Render(target, x, y, 0, c, c, 0, alpha);
        return;
    }
    for (int i = 0; i < m_fillRects.GetCount(); i++) {
        const CKTRect r = m_fillRects.GetAt(i);
        target->FillRect((flags & kShadeFlat) ? 0u : colour, r.x + x, r.y + y, r.dx, r.dy);
    }
    // Every run renders all pieces, so one run gives the result of one run per piece.
    if (m_pieces.GetCount() > 0)
        Render(target, x, y, 0, c, c, 0, alpha);
}

void CShadeDIB::Reflect(CKTDibDC* target, int targetRow, int mapRow, int targetStart, int mapStart, int len,
                        int level, int j, int m) const
{
    // Inset in sixteenths of a pixel, following a quarter circle of radius m: for m = 5 it is 0 at
    // j = 0, 16 (one pixel) at j = 3 and 32 at j = 4. It is held to half the run, so the span
    // cannot turn negative.
    int inset = 16 * m - int(isqrt64(256 * (int64_t(m) * m - int64_t(j) * j)));
    inset = std::min(inset, 8 * len);
    const int span = 16 * len - 2 * inset;
    if (span <= 0)
        return;
    const int o = -(inset % 16);
    const uint32_t* s = GetPixelAddress(mapStart, mapRow);
    uint32_t* t = TargetRow(target, targetRow);
    auto coverageAt = [&](int i) { return i < 0 || i >= len ? 0 : std::min(Chan(s[i], 0), 16); };
    // The run's whole coverage profile is squeezed into the shortened span and read between two
    // neighbours in 1/1024 pixel. With len 20 and inset 16 the span is 288, and k = 9 gives p =
    // 10240, exactly source pixel 10. A negative p shifts down to i = -1, where coverageAt yields
    // 0.
    for (int k = 0; o + 16 * k < span; k++) {
        const int64_t p = (int64_t(o + 16 * k) * len * 1024) / span;
        const int i = int(p >> 10);
        const int q = int(p & 1023);
        const int cov = (coverageAt(i) * (1024 - q) + coverageAt(i + 1) * q) >> 10;
        if (cov <= 0)
            continue;
        uint32_t* px = t + targetStart + inset / 16 + k;
        const uint32_t old = *px;
        const int at = Chan(old, 3);
        // The shift by 12 undoes two scales, 8 bits of alpha and 4 of coverage: 255 * 100 * 16 >>
        // 12 = 99. The sum is then limited to the pixel's own alpha.
        const int add = (at * level * cov) >> 12;
        int ch[3];
        for (int c = 0; c < 3; c++)
            ch[c] = std::clamp(Chan(old, c) + add, 0, at);
        *px = Pack(ch[0], ch[1], ch[2], at);
    }
}

void CShadeDIB::AddHighlight(CKTDibDC* target, int x, int y, int topLevel, int middleLevel, int bottomLevel,
                             int reflectionRows) const
{
    int srcX = 0, srcY = 0, w = m_width, h = m_height;
    if (!Clip(target, x, y, w, h, srcX, srcY))
        return;
    const int ht = target->GetHeight();
    // The glossy part covers at most the upper half of the target, and no more rows than the
    // clipped map has.
    const int count = std::min(h, ht / 2);

    auto rowPixels = [&](int e) { return GetPixelAddress(srcX, srcY + e); };
    int d = -1;
    for (int e = 0; e < count && d < 0; e++) {
        const uint32_t* s = rowPixels(e);
        for (int i = 0; i < w; i++) {
            if (Chan(s[i], 0)) {
                d = e;
                break;
            }
        }
    }
    // The band takes the last m of the count rows and starts no higher than the first covered row
    // d. If no row is covered, d stays -1 and m may reach count + 1, which the test on count - m
    // below catches.
    const int m = std::max(0, std::min(count - d, reflectionRows));
    auto levelAt = [&](int e) { return count > 0 ? topLevel + e * (middleLevel - topLevel) / count : topLevel; };

    for (int e = 0; e < count - m; e++) {
        const int v = levelAt(e);
        const uint32_t* s = rowPixels(e);
        uint32_t* t = TargetRow(target, y + e) + x;
        for (int i = 0; i < w; i++)
            Brighten(t + i, Chan(s[i], 0), v);
    }

    if (count - m >= 0 && m > 0) {
        for (int j = 0; j < m; j++) {
            const int e = count - m + j;
            if (e < 0 || e >= h)
                continue;
            int v = levelAt(e);
            // The last row of the band gets half its level, which softens the lower end.
            if (j == m - 1)
                v /= 2;
            const uint32_t* s = rowPixels(e);
            for (int l = 0; l < w;) {
                if (!Chan(s[l], 0)) {
                    l++;
                    continue;
                }
                int r = l;
                while (r < w && Chan(s[r], 0))
                    r++;
                // The run with one pixel of surroundings on each side, cut to the clipped area.
                int start = l - 1, len = r - l + 2;
                if (start < 0) {
                    len += start;
                    start = 0;
                }
                if (start + len > w)
                    len = w - start;
                if (len > 0)
                    Reflect(target, y + e, srcY + e, x + start, srcX + start, len, v, j, m);
                l = r;
            }
        }
    }

    if (bottomLevel >= 1 && ht >= 2) {
        const int half = ht / 2;
        // The glow starts at 0 and rises downwards: with 40 target rows and level 60, rows 20..39
        // run from 0 to 60 * 19 / 20 = 57.
        for (int f = 0; f < half; f++) {
            const int e = ht - half + f;
            if (e >= h)
                break;
            const int v = bottomLevel * f / half;
            const uint32_t* s = rowPixels(e);
            uint32_t* t = TargetRow(target, y + e) + x;
            for (int i = 0; i < w; i++)
                Brighten(t + i, Chan(s[i], 0), v);
        }
    }
}

CAlphaDIB* RenderShapePrimitive(const ShapePrimitive& shape, uint32_t colourFrom, uint32_t colourTo, int alpha,
                                int height)
{
    CShadeDIB* map = shape.map;
    if (!map || shape.width < 1)
        return nullptr;
    // The chosen height stays set on the shared maps after the call, so each render sets it anew,
    // including the reset to full height for the default.
    if (height < 1) {
        map->SetHeight(0);
        if (shape.shadow)
            shape.shadow->SetHeight(0);
        height = shape.defaultHeight;
    } else {
        map->SetHeight(height);
        if (shape.shadow)
            shape.shadow->SetHeight(height);
    }
    if (height < 1 || height > kMaxShapeSide || shape.width > kMaxShapeSide) {
        LogMessage("Shape: %d x %d refused\n", shape.width, height);
        return nullptr;
    }
    // The image object and its pixels can fail separately, so both are tested. On success the
    // caller owns the result.
    CAlphaDIB* target = new (std::nothrow) CAlphaDIB(shape.width, height, 0, 0, 0, 0);
    if (!target || !target->HasPixels()) {
        LogMessage("Shape: no memory for %d x %d\n", shape.width, height);
        delete target;
        return nullptr;
    }
    target->Clear(0);
    if (shape.shadow)
        shape.shadow->CopyShadowTo(target, shape.xOffset, shape.yOffset, 0, 0, map->GetLogicalWidth(),
                                   map->GetVisibleHeight());
    // Flat shapes ignore both colours and pass 0, which RenderFlat makes opaque black.
    if (shape.flags & kShadeFlat)
        map->RenderFlat(target, shape.xOffset, shape.yOffset, 0, 0, shape.flags, alpha);
    else
        map->Render(target, shape.xOffset, shape.yOffset, 0, colourFrom, colourTo, shape.flags, alpha);
    map->AddHighlight(target, shape.xOffset, shape.yOffset, shape.highlight[0], shape.highlight[1],
                      shape.highlight[2], shape.highlight[3]);
    target->Premultiply();
    return target;
}
