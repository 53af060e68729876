/*
 * Generates, combines, measures and draws shade maps. ShadeRegion turns a pixel's distance from
 * the nearest edge into a light value and stores it through an operator, either as an encoded
 * coverage word or, for maps with the sub-map style, as a colour. Distances are in sixteenths of a
 * pixel, so values below 16 double as edge coverage. Generators and combiners work on the stored
 * rows through MapPixel, while the drawing functions follow the visible height through
 * GetPixelAddress. For maps rendered by pieces, the piece and fill-rectangle lists have to be kept
 * in step with the pixels.
 */
#include "graphics/ShadeMaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/Debug.h"
#include "graphics/ColorMap.h"
#include "graphics/EdgeList.h"
#include "graphics/IntMath.h"
#include "graphics/KTDC.h"
#include "graphics/ShadeDIB.h"

namespace {


inline int Chan(uint32_t w, int i) { return int((w >> (8 * i)) & 0xFF); }

// Limits each channel instead of masking it, because callers pass sums such as 20 - 128, which has
// to become 0 and not wrap.
inline uint32_t Pack(int r, int g, int b, int a)
{
    return uint32_t(std::clamp(r, 0, 255)) | uint32_t(std::clamp(g, 0, 255)) << 8 |
           uint32_t(std::clamp(b, 0, 255)) << 16 | uint32_t(std::clamp(a, 0, 255)) << 24;
}

// Stored pixel (x, y) of a map, or null outside it.
inline uint32_t* MapPixel(const CKTDibDC* map, int x, int y)
{
    // The limit is GetWidth, not the logical width, so callers drawing on a target test the
    // logical width as well. Row y is taken as stored, without the stretching of GetPixelAddress.
    if (!map->HasPixels() || x < 0 || y < 0 || x >= map->GetWidth() || y >= map->GetHeight())
        return nullptr;
    return map->GetBits() + int64_t(y) * map->GetRowPitch() + x;
}

int MapWidth(const CShadeDIB* map) { return map->GetLogicalWidth(); }
// Generators use the full height, so a visible height set for an earlier render does not change
// how many rows they cover.
int MapRows(const CShadeDIB* map) { return map->GetFullHeight(); }

}  // namespace

int BevelDepthPercent(int index, int type)
{
    if (type == 1 || type == 2)
        return 100;
    // Index 0 yields no depth at all, and an index outside the table falls back to half.
    static const int kDepth[4] = {0, 25, 34, 39};
    return index >= 0 && index < 4 ? kDepth[index] : 50;
}

// The first operator serves the top and left sides, the second the bottom and right. Even types
// give 2 and 3 with raised 1, odd types give 3 and 2 with raised 0, so swapping the two turns the
// light round. Types outside 0..4 are limited to that range.
void BevelOperators(int type, int* first, int* second, int* raised)
{
    static const int kFirst[5] = {2, 3, 2, 3, 2};
    static const int kRaised[5] = {1, 0, 1, 0, 1};
    const int t = std::clamp(type, 0, 4);
    *first = kFirst[t];
    *second = kFirst[t] == 2 ? 3 : 2;
    *raised = kRaised[t];
}

ShadeOperator SelectShadeOperator(int index, int type, int style)
{
    if (index < 1 || index > 4) {
        KT_ASSERT_FAILED();
        return kOpPlainA;
    }
    // Indices 1 and 2 select the direct operator, 3 and 4 the one that inverts the light. The
    // map's style then decides what is stored: without the sub-map bit always encoded words, with
    // it possibly colours.
    const bool a = index <= 2;
    if (!(style & kShadeSubMap))
        return a ? kOpPlainA : kOpPlainB;
    if (type == 0 || type == 2)
        return a ? kOpColouredA : kOpColouredB;
    if (type == 4)
        return a ? kOpTwoToneLight : kOpTwoToneDark;
    return a ? kOpSignedA : kOpSignedB;
}

void CShadeColourTable::Build(uint32_t base)
{
    // The valid flag is needed besides the colour, since the first base asked for may equal the
    // initial m_base while the table is still unfilled.
    if (m_valid && base == m_base)
        return;
    m_valid = true;
    m_base = base;
    for (int i = 0; i < 256; i++) {
        // Entry 128 is the base colour itself; lower entries darken and higher ones brighten by
        // the same step in each channel. A channel of 200 reaches its limit of 255 at entry 183.
        const int delta = i - 128;
        m_entries[i] = Pack(Chan(base, 0) + delta, Chan(base, 1) + delta, Chan(base, 2) + delta, 255);
    }
    m_flat = (base & ~0xFFu) | 0xFF;
}

// d and depth are in sixteenths of a pixel. The result is centred on 128, which stands for neither
// light nor shade.
int ShadeLightValue(int d, int depth, int level)
{
    // A bevel of one pixel or less has no room for a profile, so the level is used unchanged.
    if (depth <= 16)
        return std::clamp(level, 0, 255);
    // A rounded bevel profile: 0 at the outer edge, flat (neutral) at the bevel's depth.
    const int t = std::clamp((depth - std::max(d, 0)) * 64 / depth, 0, 64);
    // curve runs from 0 at the edge to 256 at full depth, along a quarter circle. Within the
    // outermost pixel it is pulled towards 255, so that a barely covered pixel stays close to
    // neutral.
    int curve = isqrt(4096 - t * t) * 4;
    const int coverage = std::min(std::max(d, 0), 16);
    if (coverage < 16)
        curve = 255 - coverage * (255 - curve) / 16;
    // The level counts most where curve is 128 and fades towards both ends, while curve / 2 leads
    // to 128 at full depth. For level 200, depth 160 and d = 80: t = 32, curve = 220, bend =
    // 33856, so v = 96 + 110 = 206.
    const int64_t bend = int64_t(128 - curve) * (128 - curve) * 4;
    const int v = int(int64_t(level) * (65536 - bend) / 65536) + curve / 2;
    return std::clamp(v, 0, 255);
}

uint32_t EncodeShadePixel(int d, int v)
{
    if (d <= 0)
        return 0;
    // From one pixel inwards the byte holds 16 plus the whole pixels of depth: d = 80 gives 21.
    // The cap keeps it at 254 or below. RenderTwoTone relies on this depth to tell border from
    // inside.
    const int coverage = d < 16 ? d : std::min(d / 16 + 16, 254);
    const int g = std::min(coverage, 16);
    // The distance from 128 becomes the intensity, scaled down on edge pixels: v = 206 gives 78 at
    // full coverage and 39 at coverage 8. v = 128 gives intensity 0, which renders as the plain
    // ramp colour.
    if (v > 128)
        return uint32_t(coverage) | 255u << 16 | uint32_t((v - 128) * g / 16) << 24;
    return uint32_t(coverage) | uint32_t((128 - v) * g / 16) << 24;
}

namespace {

// One pixel through an operator: the encoded map word.
uint32_t ApplyOperator(ShadeOperator op, int d, int depth, const ShadeStyle& style, const CShadeColourTable& table,
                       uint32_t old)
{
    // Outside pixels are written as 0 too, so shading a region clears whatever its cut-off corners
    // held.
    if (d <= 0)
        return 0;
    int v = ShadeLightValue(d, depth, style.level);
    const bool second = op == kOpPlainB || op == kOpSignedB || op == kOpColouredB || op == kOpTwoToneDark;
    // Mirrors the light around 128: 206 becomes 50. The limit is needed because 0 would become
    // 256, one past the colour table.
    if (second)
        v = std::clamp(256 - v, 0, 255);
    const int coverage = d < 16 ? d : 16;
    switch (op) {
    case kOpColouredA:
    case kOpColouredB: {
        // The inverted variant halves the index, so it uses only entries 0..127 and is always
        // darker than the base.
        uint32_t c = table[second ? v / 2 : v];
        if (coverage < 16) {
            // Edge: bytes 1..3 scaled by the coverage, the coverage (x 16) in byte 0.
            uint32_t out = uint32_t(coverage * 16);
            for (int i = 1; i < 4; i++)
                out |= uint32_t(Chan(c, i) * coverage * 16 / 256) << (8 * i);
            return out;
        }
        return c;
    }
    case kOpTwoToneLight:
    case kOpTwoToneDark: {
        const uint32_t light = style.colour;
        int ch[3];
        // The middle value splits the two rules: from 128 up the excess is added, below it the
        // colour is scaled. A channel of 100 becomes 178 at v = 206 and 50 at v = 64.
        for (int i = 0; i < 3; i++)
            ch[i] = v > 127 ? std::min(255, Chan(light, i) + v - 128) : Chan(light, i) * v / 128;
        if (coverage >= 16)
            return Pack(ch[0], ch[1], ch[2], 255);
        // With this flag an edge pixel is mixed into the colour already in the map and keeps that
        // pixel's alpha. Otherwise the coverage itself becomes the alpha, 8 giving 127.
        if (style.flags & 2) {
            const int w = coverage * 16;
            return Pack((ch[0] * w + Chan(old, 0) * (256 - w)) >> 8, (ch[1] * w + Chan(old, 1) * (256 - w)) >> 8,
                        (ch[2] * w + Chan(old, 2) * (256 - w)) >> 8, Chan(old, 3));
        }
        return Pack(ch[0], ch[1], ch[2], coverage * 255 / 16);
    }
    default:
        return EncodeShadePixel(d, v);
    }
}

// Distance (sixteenths) of pixel (px, py) inside a rounded rectangle, and whether the
// nearest edge is the bottom or right one (the second operator's side).
int RoundRectDistance(const CKTRect& r, int radius, int px, int py, bool* secondSide)
{
    // Measured from the pixel's centre, hence the added 8.
    const int cx = px * 16 + 8, cy = py * 16 + 8;
    const int left = r.x * 16, top = r.y * 16, right = (r.x + r.dx) * 16, bottom = (r.y + r.dy) * 16;
    const int R = radius * 16;
    const bool inLeft = cx < left + R, inRight = cx > right - R;
    const bool inTop = cy < top + R, inBottom = cy > bottom - R;
    if (R > 0 && (inLeft || inRight) && (inTop || inBottom)) {
        const int ox = inLeft ? left + R : right - R;
        const int oy = inTop ? top + R : bottom - R;
        const int dx = cx - ox, dy = cy - oy;
        // For radius 10 at the origin, pixel (3, 3) has its centre at 56, so dx = dy = -104 and
        // the distance is 147; 160 - 147 = 13 sixteenths are covered. Pixel (2, 2) comes out at -9
        // and is outside.
        const int dist = int(isqrt64(int64_t(dx) * dx + int64_t(dy) * dy));
        // Which half of the corner: the one nearer the horizontal or the vertical edge.
        const bool nearHorizontal = std::abs(dy) >= std::abs(dx);
        *secondSide = nearHorizontal ? inBottom : inRight;
        return R - dist;
    }
    // The order matters twice: a tie goes to the earlier entry, so top and left win, and indices 2
    // and 3 are the sides of the second operator.
    const int d[4] = {cy - top, cx - left, bottom - cy, right - cx};
    int best = 0;
    for (int i = 1; i < 4; i++)
        if (d[i] < d[best])
            best = i;
    *secondSide = best >= 2;
    return d[best];
}

// Distances are measured against r, but only pixels within area are written. This lets ShadeCorner
// produce one corner of a larger rectangle.
void ShadeRegion(CShadeDIB* map, const CKTRect& r, const CKTRect& area, int radius, int type, int bevelIndex,
                 const ShadeStyle& style)
{
    int first, second, raised;
    BevelOperators(type, &first, &second, &raised);
    const ShadeOperator opFirst = SelectShadeOperator(first, type, map->GetStyle());
    const ShadeOperator opSecond = SelectShadeOperator(second, type, map->GetStyle());
    CShadeColourTable table;
    table.Build(style.colour);
    const int extent = std::max(radius, std::min(r.dx, r.dy) / 2);
    // A 100 x 40 rectangle with radius 10, type 0 and index 2 has extent 20, and 34 percent of it
    // is 6 pixels, so depth is 96. Index 0 gives one pixel, depth 16, which ShadeLightValue
    // answers with the flat level.
    const int depth = std::max(1, extent * BevelDepthPercent(bevelIndex, type) / 100) * 16;
    const CKTRect c = IntersectRects(area, CKTRect(0, 0, MapWidth(map), MapRows(map)));
    for (int y = c.y; y < c.y + c.dy; y++) {
        for (int x = c.x; x < c.x + c.dx; x++) {
            uint32_t* p = MapPixel(map, x, y);
            if (!p)
                continue;
            bool secondSide = false;
            const int d = RoundRectDistance(r, radius, x, y, &secondSide);
            *p = ApplyOperator(secondSide ? opSecond : opFirst, d, depth, style, table, *p);
        }
    }
}

}  // namespace

void ShadeCorner(CShadeDIB* map, int cornerSize, int radius, int bevelIndex, int x, int y, int type,
                 const ShadeStyle& style)
{
    if (!map || cornerSize < 1)
        return;
    // The corner square of a rounded rectangle whose top-left corner it is.
    const CKTRect r(x, y, std::max(cornerSize, radius) * 2, std::max(cornerSize, radius) * 2);
    ShadeRegion(map, r, CKTRect(x, y, cornerSize, cornerSize), radius, type, bevelIndex, style);
}

void ShadeRoundRect(CShadeDIB* map, const CKTRect& r, int radius, int type, int bevelIndex,
                    const ShadeStyle& style)
{
    if (!map || r.IsEmpty())
        return;
    // Held to half the shorter side so that the corner squares cannot overlap; RoundRectDistance
    // tests left and top first and would misplace pixels belonging to two corners.
    radius = std::clamp(radius, 0, std::min(r.dx, r.dy) / 2);
    ShadeRegion(map, r, r, radius, type, bevelIndex, style);
    if (map->GetStyle() & kShadePieces) {
        // Corners and edges rendered piece by piece, the plain inside filled.
        const int e = std::max(radius, 1);
        // Four corners, then the top, bottom, left and right edges. Together with the inside
        // rectangle they tile r without overlap when it is at least 2 * e on both sides. The
        // entries are added to whatever the lists already hold.
        const CKTRect pieces[8] = {
            {r.x, r.y, e, e},
            {r.x + r.dx - e, r.y, e, e},
            {r.x, r.y + r.dy - e, e, e},
            {r.x + r.dx - e, r.y + r.dy - e, e, e},
            {r.x + e, r.y, r.dx - 2 * e, e},
            {r.x + e, r.y + r.dy - e, r.dx - 2 * e, e},
            {r.x, r.y + e, e, r.dy - 2 * e},
            {r.x + r.dx - e, r.y + e, e, r.dy - 2 * e},
        };
        for (const CKTRect& p : pieces)
            map->Pieces().Append(&p);
        const CKTRect inside(r.x + e, r.y + e, r.dx - 2 * e, r.dy - 2 * e);
        map->FillRects().Append(&inside);
    }
}

void ShadeTwoColourRect(CShadeDIB* map, int radius, int bevelIndex, uint32_t colour0, uint32_t colour1,
                        const ShadeStyle& style)
{
    if (!map)
        return;
    // Type 4 picks the operators that store colours only when the map has the sub-map style; any
    // other map would receive encoded words beneath the colour ramp.
    if (!(map->GetStyle() & kShadeSubMap)) {
        KT_ASSERT_FAILED();
        return;
    }
    map->SetColours(colour0, colour1);
    const int w = MapWidth(map), h = MapRows(map);
    const CKTRect all(0, 0, w, h);
    ShadeStyle two = style;
    two.colour = colour0;
    // The frame is shaded first over the whole map, and the ramp below then replaces everything
    // further in than the inset. In the opposite order the shading would cover the ramp.
    ShadeRegion(map, all, all, std::clamp(radius, 0, std::min(w, h) / 2), 4, bevelIndex, two);
    const int inset = std::max(radius, 0);
    const int span = h - 2 * inset;
    if (span < 1)
        return;
    for (int y = inset; y < h - inset; y++) {
        // With 40 rows and inset 10, row 20 has weight 10 * 255 / 20 = 127, so 200 going to 100
        // gives 149. The two weights add up to 255 but are shifted by 8, so even the first row
        // turns 200 into 199.
        const int wgt = (y - inset) * 255 / span;
        const uint32_t c = Pack((Chan(colour0, 0) * (255 - wgt) + Chan(colour1, 0) * wgt) >> 8,
                                (Chan(colour0, 1) * (255 - wgt) + Chan(colour1, 1) * wgt) >> 8,
                                (Chan(colour0, 2) * (255 - wgt) + Chan(colour1, 2) * wgt) >> 8, 255);
        for (int x = inset; x < w - inset; x++)
            if (uint32_t* p = MapPixel(map, x, y))
                *p = c;
    }
}

// The edge runs from height a at the left to b at the right, and the shape lies below it. raised
// chooses between the direct and the inverted light; both operators store encoded words whatever
// the map's style.
void ShadeSlantedBevel(CShadeDIB* map, int a, int b, int bevelIndex, int raised, const ShadeStyle& style)
{
    if (!map)
        return;
    const int w = MapWidth(map), h = MapRows(map);
    if (w < 1)
        return;
    // The slope stretches the bevel: measured across the edge, not down the column.
    const double cosine = std::cos(std::atan(double(a - b) / 2.0 / double(w)));
    const int size = std::max(1, std::min(h, 16) * BevelDepthPercent(bevelIndex, 0) / 100);
    const int depth = int(size * 256 / cosine + 128) / 16;
    CShadeColourTable table;
    table.Build(style.colour);
    const ShadeOperator op = raised ? kOpPlainA : kOpPlainB;
    for (int x = 0; x < w; x++) {
        // Height of the edge line at the column's centre, in sixteenths: a = 0, b = 10 and w = 20
        // give 84 at x = 10, a little over five pixels down. Rows above the line get a distance of
        // 0 or less and are cleared.
        const int edge16 = a * 16 + (b - a) * (x * 16 + 8) / w;
        for (int y = 0; y < h; y++) {
            uint32_t* p = MapPixel(map, x, y);
            const int d = int((y * 16 + 8 - edge16) * cosine);
            *p = ApplyOperator(op, d, std::max(depth, 17), style, table, *p);
        }
    }
}

// from lies at the top, bottom, left or right for directions 0 to 3. The ramp is spread over the
// part of the rectangle inside the map, so a cut rectangle still runs from one end value to the
// other.
void WriteIndexRamp(CShadeDIB* map, const CKTRect& rect, int direction, int from, int to, int raiseOnly)
{
    if (!map || direction < 0 || direction > 3)
        return;
    const CKTRect r = IntersectRects(rect, CKTRect(0, 0, MapWidth(map), MapRows(map)));
    if (RectIsEmpty(r))
        return;
    const bool rows = direction <= 1;
    const int n = rows ? r.dy : r.dx;
    // The mark records whether the ramp ran by rows or by columns. It also tells a written index 0
    // from an untouched pixel, which RenderIndexed depends on.
    const uint32_t mark = rows ? 0x4000u : 0x8000u;
    for (int y = r.y; y < r.y + r.dy; y++) {
        for (int x = r.x; x < r.x + r.dx; x++) {
            int k = rows ? y - r.y : x - r.x;
            if (direction == 1 || direction == 3)
                k = n - 1 - k;
            // Both ends are reached exactly: five rows from 0 to 16 give 0, 4, 8, 12 and 16. A
            // single row would divide by zero, so it takes from.
            const int value = std::clamp(n > 1 ? from + k * (to - from) / (n - 1) : from, 0, 255);
            uint32_t* p = MapPixel(map, x, y);
            // A pixel already at or above the value keeps its old mark as well, so overlapping
            // ramps leave the larger index.
            if (raiseOnly && int(*p & 0xFF) >= value)
                continue;
            *p = (*p & ~0xC0FFu) | mark | uint32_t(value);
        }
    }
}

void RenderTwoTone(const CShadeDIB* map, CKTDibDC* target, int x, int y, int threshold, uint32_t from,
                   uint32_t to, uint32_t border, int alpha, int edgeAlpha)
{
    if (!map || !target || !target->HasPixels())
        return;
    ColorRamp ramp;
    ramp.Init(from, to);
    const int ht = target->GetHeight();
    for (int j = 0; j < map->GetVisibleHeight(); j++) {
        const int ty = y + j;
        if (ty < 0 || ty >= ht)
            continue;
        const uint32_t row = (ramp.GetColor(ty, ht) & 0xFFFFFF) | uint32_t(std::clamp(alpha, 0, 255)) << 24;
        const uint32_t* s = map->GetPixelAddress(0, j);
        for (int i = 0; i < MapWidth(map); i++) {
            uint32_t* t = MapPixel(target, x + i, ty);
            if (!t || x + i >= target->GetLogicalWidth())
                continue;
            const int c = Chan(s[i], 0);
            if (c == 0)
                continue;
            // Coverage above 16 counts whole pixels of depth, so threshold is the border's width.
            // With threshold 2, coverage 18 still belongs to the border and 19 is inside.
            if (c > threshold + 16)
                *t = row;
            else if (c >= 16)
                *t = (border & 0xFFFFFF) | uint32_t(std::clamp(edgeAlpha, 0, 255)) << 24;
            else
                *t = (border & 0xFFFFFF) | uint32_t(std::clamp(edgeAlpha * c / 16, 0, 255)) << 24;
        }
    }
}

void RenderIndexed(CShadeDIB* map, CKTDibDC* target, int x, int y, uint32_t colour0, uint32_t colour1, int n)
{
    if (!map || !target || !target->HasPixels() || n < 1)
        return;
    // Each index shows the colour its dither pattern stands for.
    std::vector<uint32_t> colours(size_t(n) + 1);
    // Index 0 gives the mix at 0 percent and index n at 100; larger indices use the last entry
    // when drawing.
    for (int i = 0; i <= n; i++)
        colours[size_t(i)] = MixColors(colour0, colour1, i * 100 / n) | 0xFF000000u;
    // Done once per map and remembered in the style: the pieces become the whole map less its fill
    // rectangles. A later change to those rectangles is not picked up while the bit is set. The
    // drawing loop below does not depend on the list.
    if ((map->GetStyle() & kShadePieces) && !(map->GetStyle() & kShadePiecesDone)) {
        CKTRect whole(0, 0, MapWidth(map), MapRows(map));
        map->Pieces().RemoveAll();
        map->Pieces().Append(&whole);
        for (int i = 0; i < map->FillRects().GetCount(); i++) {
            const CKTRect f = map->FillRects().GetAt(i);
            map->Pieces().Subtract(&f);
        }
        map->SetStyle(map->GetStyle() | kShadePiecesDone);
    }
    for (int j = 0; j < map->GetVisibleHeight(); j++) {
        const uint32_t* s = map->GetPixelAddress(0, j);
        for (int i = 0; i < MapWidth(map); i++) {
            uint32_t* t = MapPixel(target, x + i, y + j);
            if (!t || x + i >= target->GetLogicalWidth())
                continue;
            const int index = Chan(s[i], 0);
            // An index of 0 counts as content only with a ramp mark; without one the target pixel
            // stays.
            if (index == 0 && !(s[i] & 0xC000u))
                continue;
            *t = colours[size_t(std::min(index, n))];
        }
    }
}

namespace {

// Towards white by level in 8-bit steps; the word's lowest byte becomes 255.
void Whiten(uint32_t* p, int level)
{
    // Each step covers a share of what is left to 255, so no channel can pass it: 100 at level 128
    // gains 155 * 128 >> 8 = 77 and becomes 177.
    const int l = std::clamp(level, 0, 255);
    int ch[4];
    for (int i = 0; i < 4; i++)
        ch[i] = Chan(*p, i) + (((255 - Chan(*p, i)) * l) >> 8);
    ch[0] = 255;
    *p = Pack(ch[0], ch[1], ch[2], ch[3]);
}

}  // namespace

void AddRoundTopHighlight(CKTDibDC* target, const CKTRect& rect, int radius, int fromLevel, int toLevel)
{
    if (!target || !target->HasPixels())
        return;
    const int half = rect.dy / 2;
    // The cap keeps the squares below well within an int.
    radius = std::clamp(radius, 0, 4096);
    for (int j = 0; j < half; j++) {
        const int level = fromLevel + j * (toLevel - fromLevel) / std::max(half, 1);
        int inset = 0;
        // Follows the rounded corner: with radius 10 the inset is 10 in the first row and 10 - 8 =
        // 2 in row 4, and it ends at row 10.
        if (radius > 0 && j < radius)
            inset = radius - isqrt(radius * radius - (radius - j) * (radius - j));
        for (int i = rect.x + inset; i < rect.x + rect.dx - inset; i++)
            if (uint32_t* p = MapPixel(target, i, rect.y + j))
                Whiten(p, level);
    }
}

void AddBandHighlight(CKTDibDC* target, const CKTRect& rect, int rampLeft, int rampRight, int level)
{
    if (!target || !target->HasPixels())
        return;
    for (int j = rect.y; j < rect.y + rect.dy; j++) {
        for (int i = 0; i < rect.dx; i++) {
            int l = level;
            // Being below rampLeft implies a divisor above 0. Where both ramps overlap the left
            // one wins. On the right the last column gets 0: with level 100 and rampRight 10, the
            // ramp starts at 90 and ends at 0.
            if (i < rampLeft)
                l = level * i / rampLeft;
            else if (i >= rect.dx - rampRight)
                l = level * (rect.dx - 1 - i) / std::max(rampRight, 1);
            if (uint32_t* p = MapPixel(target, rect.x + i, j))
                Whiten(p, l);
        }
    }
}

// Keeps the smaller coverage, which leaves the area common to both shapes. The whole word moves
// with it, light and intensity included; on a tie the map's own word stays, and pixels beyond the
// source are not touched.
void MinCombine(CShadeDIB* map, const CShadeDIB* source, int x, int y)
{
    if (!map || !source)
        return;
    for (int j = 0; j < MapRows(source); j++)
        for (int i = 0; i < MapWidth(source); i++) {
            uint32_t* d = MapPixel(map, x + i, y + j);
            const uint32_t* s = MapPixel(source, i, j);
            if (d && s && (*s & 0xFF) < (*d & 0xFF))
                *d = *s;
        }
}

// Keeps the larger coverage, which joins the shapes. On a tie the source wins, unlike in
// MinCombine, so the order of calls decides whose shading shows. Bit 0 of orientation mirrors the
// source left to right and bit 1 top to bottom.
void MaxCombine(CShadeDIB* map, const CShadeDIB* source, int x, int y, int orientation)
{
    if (!map || !source)
        return;
    const int w = MapWidth(source), h = MapRows(source);
    if (map->GetStyle() & kShadePieces) {
        const CKTRect r(x, y, w, h);
        // The source's area no longer holds the plain inside, so it leaves the fill rectangles;
        // otherwise Render would paint its gradient over the added shape.
        map->FillRects().Subtract(&r);
    }
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const int si = (orientation & 1) ? w - 1 - i : i;
            const int sj = (orientation & 2) ? h - 1 - j : j;
            uint32_t* d = MapPixel(map, x + i, y + j);
            const uint32_t* s = MapPixel(source, si, sj);
            if (d && s && (*s & 0xFF) >= (*d & 0xFF))
                *d = *s;
        }
}

void CutMap(CShadeDIB* map, const CShadeDIB* other, int x, int y)
{
    if (!map || !other)
        return;
    for (int j = 0; j < MapRows(other); j++)
        for (int i = 0; i < MapWidth(other); i++) {
            uint32_t* d = MapPixel(map, x + i, y + j);
            const uint32_t* o = MapPixel(other, i, j);
            if (!d || !o || !(*d & 0xFF) || !(*o & 0xFF))
                continue;
            // Fully covered pixels of other erase the map, and edge pixels leave the complement:
            // coverage 5 leaves 11, so the two edges add up to 16. Only byte 1 survives besides;
            // light and intensity are dropped.
            const int c = int(*o & 0xFF);
            *d = c >= 16 ? 0u : (*d & 0xFF00u) | uint32_t(16 - c);
        }
}

void TransferCoverage(CShadeDIB* map, const CShadeDIB* other)
{
    if (!map || !other)
        return;
    for (int j = 0; j < MapRows(map); j++)
        for (int i = 0; i < MapWidth(map); i++) {
            uint32_t* d = MapPixel(map, i, j);
            const uint32_t* o = MapPixel(other, i, j);
            const int c = int(*d & 0xFF);
            // Only edge pixels of the map change. They get the complement of the other map's
            // coverage: 0 there gives 16, and 16 or more gives 0.
            if (!o || c < 1 || c > 15)
                continue;
            *d = (*d & 0xFF00u) | uint32_t(16 - std::min(int(*o & 0xFF), 16));
        }
}

void FillHoles(CShadeDIB* map, const CShadeDIB* other)
{
    if (!map || !other)
        return;
    const int w = MapWidth(map), h = MapRows(map);
    // Neighbours are read from a copy, so a pixel filled in this pass does not spread into the
    // next one.
    std::vector<uint32_t> copy(size_t(w) * size_t(h));
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            copy[size_t(j) * size_t(w) + size_t(i)] = *MapPixel(map, i, j);
    auto at = [&](int i, int j) { return copy[size_t(j) * size_t(w) + size_t(i)]; };
    // The outermost rows and columns are left out, so the four neighbours always exist.
    for (int j = 1; j + 1 < h; j++)
        for (int i = 1; i + 1 < w; i++) {
            const uint32_t* o = MapPixel(other, i, j);
            if (at(i, j) != 0 || !o || *o != 0)
                continue;
            int sum0 = 0, sum1 = 0, n = 0;
            // Zero neighbours do not count in the average: 16, 16, 10 and 0 give 42 / 3 = 14. The
            // new word holds only bytes 0 and 1.
            for (uint32_t v : {at(i - 1, j), at(i + 1, j), at(i, j - 1), at(i, j + 1)})
                if (v) {
                    sum0 += Chan(v, 0);
                    sum1 += Chan(v, 1);
                    n++;
                }
            if (n)
                *MapPixel(map, i, j) = uint32_t(sum0 / n) | uint32_t(sum1 / n) << 8;
        }
}

namespace {

// Scans the stored rows over the given width. The pixels are read without a null test, so callers
// first make sure the map has some. No match leaves x1 at -1 and gives an empty rectangle.
CKTRect BoundsWhere(const CShadeDIB* map, int width, bool (*test)(uint32_t))
{
    int x0 = width, y0 = MapRows(map), x1 = -1, y1 = -1;
    for (int j = 0; j < MapRows(map); j++)
        for (int i = 0; i < width; i++)
            if (test(*MapPixel(map, i, j))) {
                x0 = std::min(x0, i);
                x1 = std::max(x1, i);
                y0 = std::min(y0, j);
                y1 = std::max(y1, j);
            }
    if (x1 < 0)
        return CKTRect(0, 0, 0, 0);
    return CKTRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

}  // namespace

// A nonzero whole skips the scan and reports the full map, covered or not.
CKTRect CoveredBounds(const CShadeDIB* map, int whole)
{
    if (!map || !map->HasPixels())
        return CKTRect(0, 0, 0, 0);
    if (whole)
        return CKTRect(0, 0, MapWidth(map), MapRows(map));
    return BoundsWhere(map, MapWidth(map), [](uint32_t v) { return (v & 0xFF) != 0; });
}

CKTRect NotFullBounds(const CShadeDIB* map)
{
    if (!map || !map->HasPixels())
        return CKTRect(0, 0, 0, 0);
    return BoundsWhere(map, MapWidth(map), [](uint32_t v) { return (v & 0xFF) != 255; });
}

CKTRect CoveredBoundsOverPitch(const CShadeDIB* map)
{
    if (!map || !map->HasPixels())
        return CKTRect(0, 0, 0, 0);
    // Unlike CoveredBounds this scans up to GetWidth, so covered pixels beyond the logical width
    // count too.
    return BoundsWhere(map, map->GetWidth(), [](uint32_t v) { return (v & 0xFF) != 0; });
}

CKTRect EdgeListBounds(const CShadeDIB* map, const CEdgeList& spans)
{
    CKTRect b = spans.GetBounds();
    const CKTRect covered = CoveredBounds(map, 0);
    if (RectIsEmpty(covered))
        return CKTRect(0, 0, 0, 0);
    // Only the horizontal extent is cut to the covered part; rows come from the spans alone. Spans
    // over 5..25 and coverage over 10..40 give x = 10 and width 15.
    const int x0 = std::max(b.x, covered.x), x1 = std::min(b.x + b.dx, covered.x + covered.dx);
    if (x1 <= x0)
        return CKTRect(0, 0, 0, 0);
    return CKTRect(x0, b.y, x1 - x0, b.dy);
}

void MirrorRectX(CShadeDIB* map, const CKTRect& rect)
{
    if (!map)
        return;
    const CKTRect r = IntersectRects(rect, CKTRect(0, 0, MapWidth(map), MapRows(map)));
    for (int j = r.y; j < r.y + r.dy; j++) {
        uint32_t* row = MapPixel(map, r.x, j);
        std::reverse(row, row + r.dx);
    }
}

void MirrorMapX(CShadeDIB* map)
{
    if (map)
        MirrorRectX(map, CKTRect(0, 0, MapWidth(map), MapRows(map)));
}

void MirrorMapY(CShadeDIB* map)
{
    if (!map || !map->HasPixels())
        return;
    const int w = MapWidth(map), h = MapRows(map);
    // Stops at half the height: each swap settles two rows, and the middle row of an odd height
    // stays in place. Going through all rows would swap everything back.
    for (int j = 0; j < h / 2; j++)
        std::swap_ranges(MapPixel(map, 0, j), MapPixel(map, 0, j) + w, MapPixel(map, 0, h - 1 - j));
}

void FillMapRect(CShadeDIB* map, const CKTRect& rect, uint32_t word)
{
    if (!map)
        return;
    // Cutting to the map first keeps std::fill_n inside the stored rows for rectangles reaching
    // beyond them.
    const CKTRect r = IntersectRects(rect, CKTRect(0, 0, MapWidth(map), MapRows(map)));
    for (int j = r.y; j < r.y + r.dy; j++)
        std::fill_n(MapPixel(map, r.x, j), r.dx, word);
}

void FillMapRamp(CShadeDIB* map, const CKTRect& rect)
{
    if (!map)
        return;
    const CKTRect r = IntersectRects(rect, CKTRect(0, 0, MapWidth(map), MapRows(map)));
    if (RectIsEmpty(r))
        return;
    // Uses the colours set by SetColours, with byte 3 at 0. The gradient spans the rectangle after
    // cutting.
    map->FillVerticalGradient(r, map->GetColour0(), map->GetColour1(), 0, nullptr, 255);
}

void CopyShadowByPieces(const CShadeDIB* map, CKTDibDC* target, int x, int y)
{
    if (!map)
        return;
    // A map without the pieces style is copied in one go at its visible height. Otherwise only the
    // listed pieces are copied, and areas held as fill rectangles are left out.
    if (!(map->GetStyle() & kShadePieces)) {
        map->CopyShadowTo(target, x, y, 0, 0, MapWidth(map), map->GetVisibleHeight());
        return;
    }
    for (int i = 0; i < map->Pieces().GetCount(); i++) {
        const CKTRect p = map->Pieces().GetAt(i);
        map->CopyShadowTo(target, x + p.x, y + p.y, p.x, p.y, p.dx, p.dy);
    }
}

void ExtractSpans(const CShadeDIB* map, CEdgeList& spans)
{
    if (!map || !map->HasPixels())
        return;
    for (int j = 0; j < MapRows(map); j++) {
        const uint32_t* row = MapPixel(map, 0, j);
        // Each run of nonzero coverage becomes one span as long as possible, so spans arrive row
        // by row from left to right and never touch within a row. They are added to whatever the
        // list already contains.
        for (int i = 0; i < MapWidth(map);) {
            if (!(row[i] & 0xFF)) {
                i++;
                continue;
            }
            int k = i;
            while (k < MapWidth(map) && (row[k] & 0xFF))
                k++;
            spans.AddSpan(i, j, k - i);
            i = k;
        }
    }
}

// Linear value at p on the line through (a, from) and (b, to); p outside a..b extends the line.
int Interpolate(int from, int to, int p, int a, int b, int* remainder)
{
    if (b == a) {
        if (remainder)
            *remainder = 0;
        return from;
    }
    // The product is formed in 64 bits. Division drops the fraction towards zero, and the
    // remainder keeps it in units of 1 / (b - a): from 10 to 20 over 0..4, p = 1 gives 12 with
    // remainder 2.
    const int64_t num = int64_t(p - a) * (to - from);
    if (remainder)
        *remainder = int(num % (b - a));
    return from + int(num / (b - a));
}
