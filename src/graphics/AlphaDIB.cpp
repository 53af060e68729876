/*
 * Implements the 32-bit bitmap that carries alpha in its top byte: premultiplying, translucent
 * fills, scaled and mirrored copies, rounded borders and bevel masks. Operations the plain bitmap
 * already provides run in the base class, and FromPlain then moves their result into a new alpha
 * bitmap. m_alphaFlags records whether the colours are already multiplied by alpha; Premultiply
 * consults and sets it, and copies either inherit it or start from 0. Rows are addressed by pitch,
 * which may differ from the width, and a bitmap may have no pixels, so drawing code tests
 * HasPixels first. Circles and blends use integer arithmetic with small fixed-point scales.
 */
#include "graphics/AlphaDIB.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/Debug.h"
#include "graphics/IntMath.h"

namespace {


// Byte i counted from the least significant, so 3 is alpha: Byte(0x80402010, 2) is 0x40.
inline uint32_t Byte(uint32_t word, int i) { return (word >> (8 * i)) & 0xFF; }

}  // namespace

CAlphaDIB::CAlphaDIB(int width, int height, int x, int y, int /*ignored*/, int flags)
    : CKTDibDC(width, height, x, y, 0, 0), m_alphaFlags(flags)
{
    if (!HasPixels())
        return;
    if ((flags & kAlphaPremultiplied) || m_pitch != m_width)
        std::memset(m_pixels, 0, size_t(m_pitch) * size_t(m_rows) * 4);
}

CAlphaDIB::~CAlphaDIB()
{
    delete m_clipRect;
    // Cleared so that the base destructor, which runs next, finds null and not a freed pointer.
    m_clipRect = nullptr;
}

void CAlphaDIB::FillRect(uint32_t colour, const CKTRect& r) { FillRect(colour, r.x, r.y, r.dx, r.dy); }

void CAlphaDIB::FillRect(uint32_t colour, int x, int y, int width, int height)
{
    CKTDibDC::FillRect(colour, x, y, width, height);
}

void CAlphaDIB::OnDrawn() {}

void CAlphaDIB::OnHook2() {}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// Eight pixels at a time where the CPU has AVX2: the same 16-bit products and shift as the
// SSE2 form, each alpha byte spread over its pixel's lanes by one shuffle. Returns the pixels
// done (a multiple of 8).
__attribute__((target("avx2"))) int PremultiplyAVX2(uint32_t* p, int count)
{
    // An index of -1 makes the shuffle write a zero byte, so each 16-bit lane receives the pixel's
    // alpha as a number from 0 to 255. The last alpha lane is multiplied too, but the final blend
    // discards it.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaMask = _mm256_set1_epi32(int(0xFF000000u));
    // Per 128-bit lane: the alpha bytes of pixels 0 and 1 (low half), 2 and 3 (high half).
    const __m256i spreadLo = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1,
                                              3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    const __m256i spreadHi = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1,
                                              11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(p + x);
        const __m256i v = _mm256_loadu_si256(at);
        // Unpack, shuffle and pack all work within each 128-bit half, so the pixels come back in
        // their original order without a permute.
        const __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), _mm256_shuffle_epi8(v, spreadLo)), 8);
        const __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), _mm256_shuffle_epi8(v, spreadHi)), 8);
        const __m256i out = _mm256_packus_epi16(lo, hi);
        // The mask has its top bit set only in the alpha bytes, so those come from the source v
        // and the colours from the products.
        _mm256_storeu_si256(at, _mm256_blendv_epi8(out, v, alphaMask));
    }
    return x;
}

bool HasAVX2()
{
    // The CPU is asked once, at the first call, and the answer is kept for later calls.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

// Up to three loops share x, each continuing where the one before stopped: eight pixels at a time,
// then four, then one. They must agree bit for bit, or a pixel's colour would depend on its
// position in the row. For example 0x80FF4020 becomes 0x807F2010, as 255 * 128 >> 8 is 127, 64
// gives 32 and 32 gives 16.
void CAlphaDIB::PremultiplyPixels(uint32_t* p, int count)
{
    int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (count >= 8 && HasAVX2())
        x = PremultiplyAVX2(p, count);
#endif
#if defined(__SSE2__)
    // Four pixels at a time on 16-bit lanes: c * A stays below 2^16, so the product and the
    // shift are those of the scalar form below; the alpha bytes are put back as they were.
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaMask = _mm_set1_epi32(int(0xFF000000u));
    for (; x + 4 <= count; x += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(p + x);
        const __m128i v = _mm_loadu_si128(at);
        __m128i lo = _mm_unpacklo_epi8(v, zero);
        __m128i hi = _mm_unpackhi_epi8(v, zero);
        // The selector 0xFF picks word 3, the alpha, for all four words of a half, so each pixel's
        // lanes are multiplied by its own alpha.
        const __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xFF), 0xFF);
        const __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xFF), 0xFF);
        lo = _mm_srli_epi16(_mm_mullo_epi16(lo, alo), 8);
        hi = _mm_srli_epi16(_mm_mullo_epi16(hi, ahi), 8);
        const __m128i out = _mm_packus_epi16(lo, hi);
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(alphaMask, out), _mm_and_si128(v, alphaMask)));
    }
#endif
    for (; x < count; x++) {
        const uint32_t v = p[x];
        // The largest red-blue product, 0xFF00FF * 255, still fits in 32 bits, and the blue
        // product stays below bit 16, so it cannot disturb red.
        const uint32_t a = v >> 24;
        // (c * A) >> 8 on the red-blue and the green lanes at once.
        const uint32_t rb = ((v & 0xFF00FF) * a >> 8) & 0xFF00FF;
        const uint32_t g = ((v & 0xFF00) * a >> 8) & 0xFF00;
        p[x] = rb | g | (v & 0xFF000000u);
    }
}

int CAlphaDIB::Premultiply()
{
    // Multiplying twice would darken the colours again, so the flag makes repeated calls harmless.
    // Code that fills the bitmap with already multiplied pixels must set the flag itself.
    if (m_alphaFlags & kAlphaPremultiplied)
        return 1;
    if (HasPixels())
        for (int y = 0; y < m_height && y < m_rows; y++)
            PremultiplyPixels(PixelRow(y), m_width);
    m_alphaFlags |= kAlphaPremultiplied;
    return 1;
}

void CAlphaDIB::FillRectAlpha(const CKTRect& rect, uint32_t colour, int alpha)
{
    if (!HasPixels())
        return;
    // The caller's coordinates are relative to the origin; clipping and row access use bitmap
    // coordinates, so the shift has to come first.
    CKTRect r(rect.x + m_originX, rect.y + m_originY, rect.dx, rect.dy);
    r = IntersectRects(r, GetClipRect());
    if (RectIsEmpty(r))
        return;
    // Only the low 8 bits of alpha count, so 256 acts like 0. The weights m and keep add up to
    // 255, hence a lane's sum is at most 255 * 255 and never carries into its neighbour. With
    // alpha 128, byte 100 under colour byte 200 gives (100 * 127 + 25600) >> 8 = 149.
    const uint32_t m = uint32_t(alpha) & 0xFF;
    const uint32_t keep = 255 - m;
    // The colour's products, low byte of each cleared, on the red-blue and green-alpha lanes.
    const uint32_t crb = ((colour & 0xFF00FF) * m) & 0xFF00FF00u;
    const uint32_t cga = (((colour >> 8) & 0xFF00FF) * m) & 0xFF00FF00u;
    for (int y = r.y; y < r.y + r.dy; y++) {
        uint32_t* p = Row(y) + r.x;
        for (int x = 0; x < r.dx; x++) {
            uint32_t v = p[x];
            uint32_t rb = (((v & 0xFF00FF) * keep + crb) >> 8) & 0xFF00FF;
            uint32_t ga = ((((v >> 8) & 0xFF00FF) * keep + cga) >> 8) & 0xFF00FF;
            p[x] = rb | ga << 8;
        }
    }
}

void CAlphaDIB::BlendPixel(uint32_t rb, uint32_t g, uint32_t* pixel, int distance)
{
    // Distance 0 gives the line its full weight and 1500 or more gives it none; 750 gives e = 127
    // and w = 128.
    int e = distance * 255 / 1500;
    e = std::clamp(e, 0, 255);
    const int w = 255 - e;
    const uint32_t old = *pixel;
    const int ap = int(old >> 24);
    const int a = w + ((ap * e) >> 8);
    // Reached when the line has no weight and the old pixel is almost or wholly transparent. It
    // also protects the division by a below.
    if (a == 0) {
        *pixel = 0;
        return;
    }
    const int line[3] = {int(rb & 0xFF), int((g >> 8) & 0xFF), int((rb >> 16) & 0xFF)};
    uint32_t out = uint32_t(a) << 24;
    for (int i = 0; i < 3; i++) {
        // Dividing by the combined alpha yields colour that is not premultiplied. With e = 127,
        // line byte 200 over byte 100 of an opaque pixel gives (25600 + 12650) / 254 = 150. The
        // limit of 255 is needed because a is rounded down on its own: w = 1 and ap = 1 with both
        // colours 255 would give 508.
        int c = (line[i] * w + ((int(Byte(old, i)) * ap * e) >> 8)) / a;
        out |= uint32_t(std::min(c, 255)) << (8 * i);
    }
    *pixel = out;
}

CKTDibDC* CAlphaDIB::Clone(int64_t /*ignored*/)
{
    CAlphaDIB* copy = new CAlphaDIB(m_width, m_rows, 0, 0, 0, m_alphaFlags);
    if (!copy->HasPixels() || !HasPixels())
        return copy;
    // The two pitches may differ, so rows are copied one by one and only as far as both reach.
    const int words = std::min(m_pitch, copy->m_pitch);
    for (int y = 0; y < m_rows; y++)
        std::memcpy(copy->PixelRow(y), PixelRow(y), size_t(words) * 4);
    return copy;
}

// The plain bitmap's copy, moved into an alpha bitmap with the given flags.
CAlphaDIB* CAlphaDIB::FromPlain(CKTDibDC* plain, int flags)
{
    // Takes ownership of plain, which must not be null, and deletes it at the end. The flags
    // merely label the result: no pixel is converted, so they have to describe what plain already
    // holds.
    CAlphaDIB* out = new CAlphaDIB(plain->GetLogicalWidth(), plain->GetHeight(), 0, 0, 0, flags);
    if (out->HasPixels() && plain->HasPixels()) {
        const int words = std::min(plain->GetRowPitch(), out->GetRowPitch());
        for (int y = 0; y < out->GetHeight() && y < plain->GetHeight(); y++)
            std::memcpy(out->PixelRow(y), plain->GetBits() + int64_t(y) * plain->GetRowPitch(), size_t(words) * 4);
    }
    delete plain;
    return out;
}

CKTDibDC* CAlphaDIB::ScaleTo(int w, int h, uint32_t /*ignored*/)
{
    if (w < 1)
        w = 1;
    if (h < 1)
        h = 1;
    if (w == m_width && h == m_rows)
        return Clone();
    return FromPlain(CKTDibDC::ScaleTo(w, h, 0), 0);
}

CKTDibDC* CAlphaDIB::Resize(int w, int h, uint32_t /*ignored*/)
{
    if (w < 1)
        w = 1;
    if (h < 1)
        h = 1;
    CAlphaDIB* out = new CAlphaDIB(w, h, 0, 0, 0, m_alphaFlags);
    if (!out->HasPixels() || !HasPixels())
        return out;
    const int srcW = m_width, srcH = m_rows;
    // The integer quotients select the box average once either side shrinks to half or less: 400
    // to 200 gives 2 and averages, while 300 to 200 gives 1 and interpolates. Raising w and h to
    // at least 1 above keeps these divisions valid.
    if (srcW / w > 1 || srcH / h > 1) {
        for (int j = 0; j < h; j++) {
            uint32_t* dst = out->PixelRow(j);
            for (int i = 0; i < w; i++)
                dst[i] = BoxSample(this, i, j, w, h);
        }
        return out;
    }
    for (int j = 0; j < h; j++) {
        // The source position is split into a row and a fraction in 128ths. Enlarging 4 rows to 8,
        // j = 3 gives y0 = 1 and wy1 = 192 - 128 = 64, an equal mix of rows 1 and 2. At the last
        // row y1 repeats y0, so nothing is read past the end.
        const int y0 = int(int64_t(j) * srcH / h);
        const int y1 = y0 + 1 < srcH ? y0 + 1 : y0;
        const int wy1 = int(int64_t(j) * srcH * 128 / h) - y0 * 128;
        const int wy0 = 128 - wy1;
        const uint32_t* r0 = PixelRow(y0);
        const uint32_t* r1 = PixelRow(y1);
        uint32_t* dst = out->PixelRow(j);
        for (int i = 0; i < w; i++) {
            const int x0 = int(int64_t(i) * srcW / w);
            const int x1 = x0 + 1 < srcW ? x0 + 1 : x0;
            const int wx1 = int(int64_t(i) * srcW * 128 / w) - x0 * 128;
            const int wx0 = 128 - wx1;
            uint32_t v = 0;
            for (int b = 0; b < 4; b++) {
                int sum = wy0 * (wx0 * int(Byte(r0[x0], b)) + wx1 * int(Byte(r0[x1], b))) +
                          wy1 * (wx0 * int(Byte(r1[x0], b)) + wx1 * int(Byte(r1[x1], b)));
                // The four weights add up to 128 * 128 = 2^14, so sum is at most 255 * 2^14, below
                // this limit of 2^22. The shift by 14 then returns to byte range.
                if (sum >= 0x400000)
                    KT_ASSERT_FAILED();
                v |= uint32_t((sum >> 14) & 0xFF) << (8 * b);
            }
            dst[i] = v;
        }
    }
    return out;
}

CKTDibDC* CAlphaDIB::CreateMirrored(int flipX, int flipY)
{
    // Without a flip the base class is not involved and a plain copy is made.
    if (!flipX && !flipY)
        return Clone();
    return FromPlain(CKTDibDC::CreateMirrored(flipX, flipY), m_alphaFlags);
}

CKTDibDC* CAlphaDIB::Downscale(int n)
{
    return FromPlain(CKTDibDC::Downscale(n < 1 ? 1 : n), 0);
}

void CAlphaDIB::AddColour(int a, int b, int c, int, int)
{
    if (!HasPixels())
        return;
    for (int y = 0; y < m_height && y < m_rows; y++) {
        uint32_t* p = PixelRow(y);
        uint32_t lastIn = 0, lastOut = 0;
        bool have = false;
        for (int x = 0; x < m_width; x++) {
            uint32_t v = p[x];
            // Runs of equal pixels reuse the previous result. The have flag is needed because the
            // first pixel of a row may equal the initial lastIn of 0 before anything has been
            // computed.
            if (!have || v != lastIn) {
                lastIn = v;
                lastOut = uint32_t(std::min(255, a + int(Byte(v, 2)))) |
                          uint32_t(std::min(255, b + int(Byte(v, 1)))) << 8 |
                          uint32_t(std::min(255, c + int(Byte(v, 0)))) << 16;
                have = true;
            }
            p[x] = lastOut;
        }
    }
}

void CAlphaDIB::ScaleAlpha(int percent)
{
    if (!HasPixels())
        return;
    // Percent becomes a factor in 256ths: 50 gives 127, and alpha 200 becomes 200 * 127 >> 8 = 99.
    // Only the alpha byte changes, and the loop covers the whole pitch, padding included.
    const int scale = percent * 255 / 100;
    for (int y = 0; y < m_rows; y++) {
        uint32_t* p = PixelRow(y);
        for (int x = 0; x < m_pitch; x++) {
            int a = std::clamp((scale * int(p[x] >> 24)) >> 8, 0, 255);
            p[x] = (p[x] & 0xFFFFFF) | uint32_t(a) << 24;
        }
    }
}

void CAlphaDIB::ClearCorners(int n)
{
    if (!HasPixels() || n < 1)
        return;
    for (int j = 0; j < n && j < m_rows; j++) {
        const int rowsToDo[2] = {j, m_rows - 1 - j};
        for (int row : rowsToDo) {
            uint32_t* p = PixelRow(row);
            for (int i = 0; i < m_width; i++) {
                const int64_t dj = n - j, di = n - i;
                // The factor 256 under the root gives the distance from the corner circle's centre
                // in sixteenths of a pixel, so the limit below means n and a half pixels. With n =
                // 4 the first row has 90 and 80 above the limit of 72, then about 71, and so loses
                // three pixels at each end.
                const int64_t d = isqrt64((dj * dj + di * di) * 256);
                p[i] &= 0xFFFFFF;
                p[m_width - 1 - i] &= 0xFFFFFF;
                // Tested after clearing, so each of these rows loses at least its outermost pixel
                // on both sides. Only alpha is cleared; the colour bits remain.
                if (d <= 16 * int64_t(n) + 8)
                    break;
            }
        }
    }
}

void CAlphaDIB::DrawGradientBorder(CKTDibDC* target, int rings, int radius, uint32_t colourA, uint32_t colourB,
                                   int cornerMask, int alphaA, int alphaB, int fillFirst)
{
    if (!target || !target->HasPixels())
        return;
    const int width = target->GetLogicalWidth();
    const int height = target->GetLogicalHeight();
    if (fillFirst)
        target->FillRect(colourB | 0xFF000000u, 0, 0, target->GetWidth(), target->GetHeight());

    const int n = rings;
    // Colour of ring k, counted inward from the edge: ring 0 is colourB with alphaB, and later
    // rings move towards colourA and alphaA without reaching them. With n = 4, alphaB = 0 and
    // alphaA = 200 the alphas are 0, 50, 100 and 150.
    auto ring = [&](int k) -> uint32_t {
        if (n <= 0)
            return 0;
        uint32_t c = uint32_t(std::clamp(alphaB + k * (alphaA - alphaB) / n, 0, 255)) << 24;
        for (int i = 0; i < 3; i++) {
            int a = int(Byte(colourA, i)), b = int(Byte(colourB, i));
            c |= uint32_t(std::clamp(b + k * (a - b) / n, 0, 255)) << (8 * i);
        }
        return c;
    };

    CKTRect top(0, 0, width, 1), bottom(0, height - 1, width, 1);
    CKTRect left(0, 0, 1, height), right(width - 1, 0, 1, height);
    for (int k = 0; k < n; k++) {
        const uint32_t c = ring(k);
        target->FillRect(c, top);
        target->FillRect(c, bottom);
        target->FillRect(c, left);
        target->FillRect(c, right);
        // Each side moves in by one pixel and loses one at both ends, so the next frame fits just
        // inside the last.
        top = CKTRect(top.x + 1, top.y + 1, top.dx - 2, 1);
        bottom = CKTRect(bottom.x + 1, bottom.y - 1, bottom.dx - 2, 1);
        left = CKTRect(left.x + 1, left.y + 1, 1, left.dy - 2);
        right = CKTRect(right.x - 1, right.y + 1, 1, right.dy - 2);
    }

    // The corners are redrawn after the straight frames, replacing their square corners with arcs
    // around a centre R pixels in from both sides.
    const int R = n + radius;
    if (R <= 0)
        return;
    uint32_t* bits = target->GetBits();
    const int pitch = target->GetRowPitch();
    const int rows = target->GetHeight();
    for (int j = 0; j < R; j++) {
        for (int corner = 0; corner < 4; corner++) {
            if (!(cornerMask & (1 << corner)))
                continue;
            // Bits 0 to 3 of cornerMask stand for bottom left, top left, top right and bottom
            // right.
            const bool bottomRow = corner == 0 || corner == 3;
            const bool fromRight = corner == 2 || corner == 3;
            const int y = bottomRow ? height - 1 - j : j;
            if (y < 0 || y >= rows)
                continue;
            for (int i = 0; i < R; i++) {
                const int x = fromRight ? width - 1 - i : i;
                if (x < 0 || x >= pitch)
                    continue;
                const int64_t dj = R - j, di = R - i;
                const int d = int(isqrt64(dj * dj + di * di));
                if (d <= radius)
                    continue;
                // Outside the arc the pixel becomes fully transparent; inside it R - d is the ring
                // index, so the arcs continue the straight frames. With n = 4 and radius = 8,
                // distance 10 takes ring 2, while 8 or less keeps what is there.
                bits[int64_t(y) * pitch + x] = d >= R ? 0u : ring(R - d);
            }
        }
    }
}

// Alpha-mask forms of the bevel bands: white pixels carrying the level as alpha.

void CAlphaDIB::MaskPixel(int row, int x, int level)
{
    // Positions outside the bitmap are dropped silently, which lets the bevel code compute columns
    // without checking them.
    if (row < 0 || row >= m_rows || x < 0 || x >= m_width)
        return;
    PixelRow(row)[x] = 0xFFFFFFu | uint32_t(std::clamp(level, 0, 255)) << 24;
}

void CAlphaDIB::MaskRun(int row, int x0, int x1, int level)
{
    // Column x1 is included, and a run with x0 beyond x1 draws nothing, as happens in narrow
    // bitmaps.
    for (int x = std::max(x0, 0); x <= x1 && x < m_width; x++)
        MaskPixel(row, x, level);
}

void CAlphaDIB::BevelBand(int firstRow, int n, int levelA, int levelB, int inset)
{
    if (m_drawFlags & kDibCursor) {
        CKTDibDC::BevelBand(firstRow, n, levelA, levelB, inset);
        return;
    }
    if (!HasPixels() || n < 1)
        return;
    for (int j = 0; j < n; j++) {
        // The level starts at levelA and stops one step short of levelB: from 0 to 200 over 4 rows
        // it is 0, 50, 100, 150. The two end columns get half of it to soften the edge.
        const int level = j * (levelB - levelA) / n + levelA;
        const int row = firstRow + j;
        const int l = inset, r = m_width - 1 - inset;
        MaskPixel(row, l, level / 2);
        MaskPixel(row, r, level / 2);
        MaskRun(row, l + 1, r - 1, level);
    }
}

void CAlphaDIB::BevelRoundEnd(int firstRow, int n, int r, int levelA, int levelB, int inset, int bottom,
                              int smoothLeft, int smoothRight)
{
    if (m_drawFlags & kDibCursor) {
        CKTDibDC::BevelRoundEnd(firstRow, n, r, levelA, levelB, inset, bottom, smoothLeft, smoothRight);
        return;
    }
    // Radii beyond any bitmap side would only overflow the circle arithmetic.
    if (!HasPixels() || r < 1 || r > 2048)
        return;
    for (int i = 0; i < n; i++) {
        // d is the row's vertical distance from the circle's centre, and X the number of columns
        // to examine there, taken from a slightly larger circle so that partly covered pixels are
        // included. For r = 8 and i = 0 the root of 90 - 64 gives s = 5 and X = 6, so the row
        // starts at inset + 2.
        const int d = r - i;
        const int s = isqrt((r + 1) * (r + 2) - d * d);
        const int X = s + 1 < r ? s + 1 : r;
        const int left = std::clamp(inset + r - X, 0, std::max(m_width - 1, 0));
        const int right = m_width - 1 - left;
        const int row = bottom ? firstRow + r - 1 - i : firstRow + i;
        // A bottom end mirrors the shape but not the shading: k is the row's offset from firstRow,
        // so the level still runs from levelA towards levelB down the rows.
        const int k = bottom ? r - 1 - i : i;
        const int level = k * (levelB - levelA) / r + levelA;

        // Walks inward from one edge; returns the first column of the full-level run.
        auto walk = [&](bool smooth, int edge, int dir) {
            if (!smooth) {
                MaskPixel(row, edge, level / 2);
                return edge + dir;
            }
            int x = edge;
            for (int xx = X; xx > 0; xx--, x += dir) {
                // t says how far the pixel lies outside the circle, in sixteenths and shifted by
                // half a pixel: 0 or less is inside, 16 or more is left untouched, and values
                // between give partial coverage. With r = 5, d = 4 and xx = 3 the distance is
                // exactly 5, so t = 8 and the pixel gets half the level.
                const int t = isqrt((xx * xx + d * d) * 256) + 8 - 16 * r;
                if (t <= 0)
                    return x;
                if (t < 16)
                    MaskPixel(row, x, (16 - t) * level / 16);
            }
            return x;
        };
        const int from = walk(smoothLeft != 0, left, 1);
        const int to = walk(smoothRight != 0, right, -1);
        MaskRun(row, from, to, level);
    }
}

void CAlphaDIB::BevelRoundEndInner(int firstRow, int rowOffset, int inset, int innerRadius, int r, int levelA,
                                   int levelB)
{
    if (m_drawFlags & kDibCursor) {
        CKTDibDC::BevelRoundEndInner(firstRow, rowOffset, inset, innerRadius, r, levelA, levelB);
        return;
    }
    if (!HasPixels() || r < 1 || r > 2048 || innerRadius < 0 || innerRadius > 2048)
        return;
    const int a = innerRadius;
    for (int i = 0; i < r; i++) {
        const int row = firstRow + rowOffset + i;
        // The last row leaves the ramp and takes three quarters of levelB, for example 150 for
        // 200.
        const int level = i == r - 1 ? levelB * 75 / 100 : i * (levelB - levelA) / r + levelA;
        const int s = isqrt((r + 1) * (r + 2) - i * i);
        const int X = s + 1 < r ? s + 1 : r;
        const int left = std::clamp(inset + r - X, 0, std::max(m_width - 1, 0));
        const int right = m_width - 1 - left;
        const int t = rowOffset + i;
        // h is the horizontal distance from the circle's centre in sixteenths of a pixel. Within
        // the first innerRadius rows a second arc enlarges it, which pushes the start of the run
        // inward: with a = 8 the addition is 128, or 8 columns, at t = 0 and shrinks to 0 at t =
        // 8.
        int h = 16 * X;
        if (t <= a)
            h += 16 * a - isqrt((a * a - (a - t) * (a - t)) * 256);
        int from = left, to = right;
        for (; h > 0; h -= 16, from++, to--) {
            // Same coverage rule as in BevelRoundEnd, with h already scaled by 16 and i scaled
            // here by 256 under the root. Both edges step inward together, so the row stays
            // symmetric.
            const int tt = isqrt(h * h + 256 * i * i) + 8 - 16 * r;
            if (tt <= 0)
                break;
            if (tt < 16) {
                MaskPixel(row, from, (16 - tt) * level / 16);
                MaskPixel(row, to, (16 - tt) * level / 16);
            }
        }
        MaskRun(row, from, to, level);
    }
}
