/*
 * Turns a position along a length into a packed colour, with red in the low byte, then green, then
 * blue. ColorRamp derives a weight from the position by mode, and Mix applies it to two colours;
 * the colour maps work in two parts around a split instead. In CGradient2D the colour setters
 * release the cached strip and call Build, which sends the ramp colour of each row through
 * CRGB565Pattern and keeps the first word and the word count. Its GetColor and FillRow work from
 * the stored colours, not from those arrays.
 */
#include "graphics/ColorMap.h"

#include <algorithm>
#include <new>

#include "foundation/Debug.h"
#include "graphics/KTDibDC.h"

namespace {

inline int Red(uint32_t c) { return static_cast<int>(c & 0xFF); }
inline int Green(uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int Blue(uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }

inline uint32_t Pack(int r, int g, int b)
{
    return static_cast<uint32_t>(r & 0xFF) | static_cast<uint32_t>(g & 0xFF) << 8 |
           static_cast<uint32_t>(b & 0xFF) << 16;
}

// Weight of a circular profile: isqrt(n^2 - q^2) * 255 / n.
int CircleWeight(int64_t n, int64_t q)
{
    // Needs n >= 1 and -n <= q <= n, or the root would get a negative number. With n = 100 and q =
    // 60 the root is 80 and the weight 80 * 255 / 100 = 204.
    return static_cast<int>(isqrt64(n * n - q * q) * 255 / n);
}

}  // namespace

// ColorRamp

void ColorRamp::Init(uint32_t from, uint32_t to)
{
    r0 = Red(from);
    g0 = Green(from);
    b0 = Blue(from);
    r1 = Red(to);
    g1 = Green(to);
    b1 = Blue(to);
    mode = 0;
}

// The two weights add up to 255 while the shift divides by 256, so a non-zero channel loses one
// even at the ends: 255 becomes 254.
uint32_t ColorRamp::Mix(int w) const
{
    return Pack((r0 * (255 - w) + r1 * w) >> 8, (g0 * (255 - w) + g1 * w) >> 8, (b0 * (255 - w) + b1 * w) >> 8);
}

// Ramps are evaluated for 0 <= p <= n; longer ramps than this gain nothing and would
// overflow the elliptic profiles.
constexpr int kMaxRampLength = 1 << 24;

uint32_t ColorRamp::GetColor(int p, int n) const
{
    // A ramp of no length has only its start.
    if (n < 1)
        return Mix(0) | 0xFF000000u;
    n = std::min(n, kMaxRampLength);
    p = std::clamp(p, 0, n);
    int c;
    switch (mode) {
    case 0:
        c = static_cast<int>(static_cast<int64_t>(p) * 255 / n);
        break;
    // Mode 1 rises fast and then levels out, mode 2 starts slowly and ends steeply: halfway
    // through n = 100 they give 219 and 255 - 219 = 36.
    case 1:
        c = CircleWeight(n, int64_t(n) - p);
        break;
    case 2:
        c = 255 - CircleWeight(n, p);
        break;
    // q falls only to about n / 2, so this arc stops short of the second colour: n = 100 and p =
    // 100 give q = 50 and a weight of 219.
    case 3: {
        const int64_t q = n / 2 + (int64_t(n) - p) / 2;
        c = CircleWeight(n, q);
        break;
    }
    default:
        c = 0;
        break;
    }
    return Mix(std::clamp(c, 0, 255)) | 0xFF000000u;
}

uint32_t ColorRamp::GetColorCurved(int p, int n) const
{
    if (n < 1)
        return Mix(0);
    n = std::min(n, kMaxRampLength);
    p = std::clamp(p, 0, n);
    int64_t f;
    switch (mode) {
    case 1:
        f = CircleWeight(n, int64_t(n) - p);
        if (f > 255)
            KT_ASSERT_FAILED();
        break;
    case 2:
        f = 255 - CircleWeight(n, p);
        if (f >= 256)
            KT_ASSERT_FAILED();
        break;
    case 3:
    case 4: {
        // Both modes move e between e0 and d, mode 3 downwards and mode 4 upwards; dividing by E,
        // the root at e0, stretches the arc to 0..255. With n = 100, e0 = 480, d = 1600 and E =
        // 1526: at p = 50 both have e = 1040 and a root of 1215, so mode 3 gives 203 and mode 4
        // gives 52.
        const int64_t e0 = int64_t(n) * 480 / 100, d = 16 * int64_t(n);
        const int64_t E = std::max<int64_t>(isqrt64(d * d - e0 * e0), 1);
        if (mode == 3) {
            const int64_t e = e0 + (d - 16 * int64_t(p)) * (d - e0) / d;
            f = isqrt64(d * d - e * e) * 255 / E;
        } else {
            const int64_t e = e0 + 16 * int64_t(p) * (d - e0) / d;
            f = 255 - isqrt64(d * d - e * e) * 255 / E;
            if (f >= 256)
                KT_ASSERT_FAILED();
        }
        break;
    }
    default:
        f = int64_t(p) * 255 / n;
        break;
    }
    // Outside 0..255 a weight would carry into the next channel.
    return Mix(static_cast<int>(std::clamp<int64_t>(f, 0, 255)));
}

// Colour maps

uint32_t CColorMap::GetColor(int) const
{
    return 0;
}

CNonLinearColorMap::CNonLinearColorMap(int length, int split, uint32_t a, uint32_t b)
    : m_length(length), m_split(split), m_ra(Red(a)), m_ga(Green(a)), m_ba(Blue(a)), m_rb(Red(b)), m_gb(Green(b)),
      m_bb(Blue(b))
{
}

// Each half is an arc whose radius is the length of that half; subtracting k makes the weight
// start at 0 on the outer end. With a split of 100, k = 86 and den = 14; p = 50 gives h = 25, a
// root of 96, t = 10 and w = 10 * 256 / 14 = 182.
uint32_t CNonLinearColorMap::GetColor(int p) const
{
    int64_t t, den;
    constexpr int64_t kLimit = int64_t(1) << 30;  // keeps the squares inside 64 bits
    const int64_t s = std::clamp<int64_t>(m_split, -kLimit, kLimit);
    if (p < m_split) {
        const int64_t k = isqrt64(s * s - (s / 2) * (s / 2));
        const int64_t h = std::clamp<int64_t>((s - p) / 2, -kLimit, kLimit);
        t = isqrt64(s * s - h * h) - k;
        den = s - k;
    } else {
        const int64_t D = std::clamp<int64_t>(int64_t(m_length) - s, -kLimit, kLimit);
        const int64_t k = isqrt64(D * D - (D / 2) * (D / 2));
        const int64_t h = std::clamp<int64_t>((int64_t(p) - s) / 2, -kLimit, kLimit);
        t = isqrt64(D * D - h * h) - k;
        den = D - k;
    }
    // A half of one position has no profile: the split shows B, everything else A.
    int64_t w = den > 0 ? t * 256 / den : (p == m_split ? 256 : 0);
    // Weights up to 256 match the shift by 8, so A and B come out unchanged at the two extremes,
    // unlike in ColorRamp::Mix.
    w = std::clamp<int64_t>(w, 0, 256);
    const int iw = static_cast<int>(w);
    return Pack((m_ra * (256 - iw) + m_rb * iw) >> 8, (m_ga * (256 - iw) + m_gb * iw) >> 8,
                (m_ba * (256 - iw) + m_bb * iw) >> 8);
}

// One colour for two thirds of the length, then brighter by up to 60 per channel: a length of 90
// puts the split at 60, and a channel of 200 ends at 255.
C3PosColorMap::C3PosColorMap(int length, uint32_t colour)
    : m_length(length), m_split(static_cast<int>(static_cast<int64_t>(length) * 2 / 3)), m_start(colour),
      m_middle(colour),
      m_end(Pack(std::min(Red(colour) + 60, 255), std::min(Green(colour) + 60, 255), std::min(Blue(colour) + 60, 255)))
{
}

C3PosColorMap::C3PosColorMap(int length, int split, uint32_t start, uint32_t middle, uint32_t end)
    : m_length(length), m_split(split), m_start(start), m_middle(middle), m_end(end)
{
}

uint32_t C3PosColorMap::GetColor(int p) const
{
    if (m_length < 1)
        return m_start & 0xFFFFFFu;
    // The last position is length - 1, so the end colour does not get its full weight: with length
    // 90 and split 60, p = 89 mixes it 29 to 1 with the middle.
    p = std::clamp(p, 0, m_length - 1);
    uint32_t from, to;
    int64_t q, len;
    if (p < m_split) {
        from = m_start;
        to = m_middle;
        q = p;
        len = m_split;
    } else {
        from = m_middle;
        to = m_end;
        q = int64_t(p) - m_split;
        len = int64_t(m_length) - m_split;
    }
    if (len < 1)
        return from & 0xFFFFFFu;
    auto mix = [&](int a, int b) { return static_cast<int>((int64_t(a) * (len - q) + int64_t(b) * q) / len); };
    return Pack(mix(Red(from), Red(to)), mix(Green(from), Green(to)), mix(Blue(from), Blue(to)));
}

// RGB565 pattern

uint16_t ToRGB565(int r, int g, int b)
{
    const int r5 = ClampChannel(r) * 31 / 255, g6 = ClampChannel(g) * 63 / 255, b5 = ClampChannel(b) * 31 / 255;
    return static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5);
}

void CRGB565Pattern::Reset()
{
    count = 0;
    position = 0;
    flag = 0;
    // -1 marks that no colour is cached, and AddToPixels then does nothing.
    cr = cg = cb = -1;
}

void CRGB565Pattern::Init(uint32_t colour)
{
    Reset();
    SetColour(Red(colour), Green(colour), Blue(colour));
}

void CRGB565Pattern::SetColour(int r, int g, int b)
{
    r = ClampChannel(r);
    g = ClampChannel(g);
    b = ClampChannel(b);
    // Setting the same colour again flips flag between 1 and 0, and Fill shifts the pattern by
    // half its length while it is 1. The test must come before cr, cg and cb are overwritten.
    flag = (r == cr && g == cg && b == cb && flag == 0) ? 1 : 0;
    cr = r;
    cg = g;
    cb = b;
    count = 0;

    // Per channel: quantised value, its bits, and the running error of the words so far.
    struct Channel {
        int c, bits, maxq, q;
        int64_t acc;  // sum of expanded values chosen so far
    };
    Channel ch[3] = {{r, 5, 31, r * 31 / 255, 0}, {g, 6, 63, g * 63 / 255, 0}, {b, 5, 31, b * 31 / 255, 0}};
    auto expand = [](const Channel& k, int v) { return v * 255 / k.maxq; };
    bool exact = true;
    int first[3];
    for (int i = 0; i < 3; ++i) {
        Channel& k = ch[i];
        const int lo = expand(k, k.q) - k.c;
        const int hi = k.q < k.maxq ? expand(k, k.q + 1) - k.c : lo;
        const int E = hi < -lo ? hi : lo;
        if (E < 0)
            first[i] = std::min(k.q + 1, k.maxq);
        else
            first[i] = k.q;
        if (E != 0)
            exact = false;
    }
    auto word = [](int r5, int g6, int b5) { return static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5); };
    pattern[0] = word(first[0], first[1], first[2]);
    count = 1;
    for (int i = 0; i < 3; ++i)
        ch[i].acc = expand(ch[i], first[i]);
    // count is 1 when no channel has an error, otherwise it ends as kMaxWords.
    if (exact)
        return;
    // Later words alternate between the quantised value and the next higher one so that
    // the average over the pattern approaches the 8-bit colour.
    for (; count < kMaxWords; ++count) {
        int v[3];
        for (int i = 0; i < 3; ++i) {
            Channel& k = ch[i];
            // want is what this word must add to bring the sum to c per word. For red 100 the
            // levels 12 and 13 expand to 98 and 106: after a first 106, want is 94, 96 and 98, so
            // 98 is taken three times and four words add up to 400.
            const int64_t want = int64_t(k.c) * (count + 1) - k.acc;
            const int up = std::min(k.q + 1, k.maxq);
            v[i] = std::llabs(want - expand(k, up)) < std::llabs(want - expand(k, k.q)) ? up : k.q;
            k.acc += expand(k, v[i]);
        }
        pattern[count] = word(v[0], v[1], v[2]);
    }
}

void CRGB565Pattern::Fill(uint16_t* pixels, int n, int start)
{
    if (!pixels || n < 1 || count < 1)
        return;
    if (flag)
        start += count / 2;
    // A negative start leaves a negative remainder, which adding count brings back into range: -3
    // with 32 words gives 29.
    int pos = ((start % count) + count) % count;
    for (int i = 0; i < n; ++i) {
        pixels[i] = pattern[pos];
        if (++pos == count)
            pos = 0;
    }
    position = pos;
}

void CRGB565Pattern::AddToPixels(uint32_t* pixels, int n, int) const
{
    if (!pixels || cr < 0)
        return;
    for (int i = 0; i < n; ++i) {
        const uint32_t p = pixels[i];
        const int r = std::min(Red(p) + cr, 255), g = std::min(Green(p) + cg, 255), b = std::min(Blue(p) + cb, 255);
        pixels[i] = (p & 0xFF000000u) | Pack(r, g, b);
    }
}

// CGradient2D

CGradient2D::~CGradient2D()
{
    FreeArrays();
    ReleaseStrip();
    m_length = 0;
}

void CGradient2D::FreeArrays()
{
    delete[] m_patternLengths;
    delete[] m_patterns;
    m_patternLengths = nullptr;
    m_patterns = nullptr;
}

void CGradient2D::SetTwoColors(uint32_t c0, uint32_t c1, int length)
{
    if (length == m_length && c0 == m_c0 && c1 == m_c1 && m_kind == kTwoColours)
        return;
    m_c0 = c0;
    m_c1 = c1;
    m_c2 = 0;
    m_kind = kTwoColours;
    ReleaseStrip();  // drawn with the old colours
    Build(length);
}

void CGradient2D::SetThreeColors(uint32_t c0, uint32_t c1, uint32_t c2, int length)
{
    if (length == m_length && c0 == m_c0 && c1 == m_c1 && c2 == m_c2 && m_kind == kThreeColours)
        return;
    m_c0 = c0;
    m_c1 = c1;
    m_c2 = c2;
    m_kind = kThreeColours;
    ReleaseStrip();
    Build(length);
}

void CGradient2D::Build(int n)
{
    // Both arrays hold m_length entries, so they are reused only while the length stays the same.
    if (n != m_length)
        FreeArrays();
    if (n < 1) {
        m_length = 0;
        return;
    }
    if (!m_patternLengths) {
        m_patternLengths = new int32_t[static_cast<size_t>(n)];
        m_patterns = new uint16_t[static_cast<size_t>(n)];
    }
    m_length = n;
    ColorRamp a, b;
    a.Init(m_c0, m_c1);
    b.Init(m_c1, m_c2);
    if (m_kind == kThreeColours) {
        // The first ramp flattens towards the middle colour and the second leaves it slowly, which
        // softens the join of the two halves.
        a.mode = n < 200 ? 3 : 1;
        b.mode = n < 200 ? 4 : 2;
    }
    CRGB565Pattern pattern;
    uint32_t previous = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t colour;
        if (m_kind == kThreeColours)
            colour = i < n / 2 ? a.GetColorCurved(i, n / 2) : b.GetColorCurved(i - n / 2, n - n / 2);
        else
            colour = a.GetColorCurved(i, n);
        // Init resets the pattern, so its words depend on the colour alone and rows of equal
        // colour can share them. Row 0 is tested apart because its colour may equal the initial 0.
        if (i == 0 || colour != previous)
            pattern.Init(colour);
        previous = colour;
        m_patterns[i] = pattern.pattern[0];
        m_patternLengths[i] = pattern.count;
    }
}

uint16_t CGradient2D::GetPatternWord(int i) const
{
    return (m_patterns && i >= 0 && i < m_length) ? m_patterns[i] : 0;
}

int CGradient2D::GetPatternLength(int i) const
{
    return (m_patternLengths && i >= 0 && i < m_length) ? m_patternLengths[i] : 0;
}

uint32_t CGradient2D::GetColor(int p) const
{
    const int n = m_length;
    if (n < 2)
        return m_c0 & 0xFFFFFFu;
    const int w = static_cast<int>(static_cast<int64_t>(std::min(std::max(p, 0), n)) * 256 / n);
    return Pack((Red(m_c0) * (256 - w) + Red(m_c1) * w) >> 8, (Green(m_c0) * (256 - w) + Green(m_c1) * w) >> 8,
                (Blue(m_c0) * (256 - w) + Blue(m_c1) * w) >> 8);
}

void CGradient2D::FillRow(uint32_t* pixels, int, int start, int count, int n, int step, int percent) const
{
    if (!pixels)
        return;
    // A negative start counts as row 0 without skipping any pixels; rows past the end of the
    // gradient stay untouched.
    if (start < 0)
        start = 0;
    n = std::min(n, m_length - start);
    if (n < 1 || count < 1)
        return;
    uint32_t* p = pixels;
    if (percent >= 100) {
        for (int i = 0; i < n; ++i, p += step)
            std::fill_n(p, count, GetColor(start + i) | 0xFF000000u);
        return;
    }
    // Red and blue are scaled in one multiplication. Their fields lie 16 bits apart and the
    // weights add up to 256, so a field holds at most 255 * 256 = 65280 and red cannot carry into
    // blue. 50 percent gives e = 128.
    const uint32_t e = static_cast<uint32_t>(std::max(percent, 0) * 256 / 100);
    for (int i = 0; i < n; ++i, p += step) {
        const uint32_t c = GetColor(start + i);
        const uint32_t crb = (c & 0xFF00FFu) * e, cg = (c & 0xFF00u) * e;
        for (int j = 0; j < count; ++j) {
            const uint32_t v = p[j];
            const uint32_t rb = ((crb + (v & 0xFF00FFu) * (256 - e)) >> 8) & 0xFF00FFu;
            const uint32_t g = ((cg + (v & 0xFF00u) * (256 - e)) >> 8) & 0xFF00u;
            p[j] = rb | g | 0xFF000000u;
        }
    }
}

bool CGradient2D::IsFlat() const
{
    if (m_kind == kThreeColours)
        return m_c0 == m_c1 && m_c1 == m_c2;
    if (m_kind == kTwoColours)
        return m_c0 == m_c1;
    return true;
}

CKTDibDC* CGradient2D::GetStrip()
{
    // Built on first use and owned by the gradient. Setting other colours or another length
    // deletes it, so callers must not keep the pointer across such a call.
    if (m_strip || m_length < 1)
        return m_strip;
    m_strip = new CKTDibDC(256, m_length);
    m_strip->FillGradient(*this, 0, 0, 0, 0, 256, m_length, 100);
    m_strip->OnClipChanged(nullptr);
    m_strip->OnDrawn();
    return m_strip;
}

void CGradient2D::ReleaseStrip()
{
    delete m_strip;
    m_strip = nullptr;
}
