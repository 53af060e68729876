#include "ui/widgets/SurfArc.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "graphics/IntMath.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfaceBudget.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.1415915f;

// Squared distances (in sixteenths) whose integer root lies on the ring or its soft edges,
// 16r - 16 < d < 16R + 16: the others are skipped before any root or angle is taken.
struct RingBand {
    RingBand(int64_t R16, int64_t r16)
        : outer2((R16 + 16) * (R16 + 16)), inner2(r16 - 15 > 0 ? (r16 - 15) * (r16 - 15) : 0)
    {
    }
    bool Holds(int64_t d2) const { return d2 < outer2 && d2 >= inner2; }
    int64_t outer2, inner2;
};

// The integer root (floor) of a ring distance: the double root is exact enough for these
// sizes and is corrected by one either way.
int64_t RingRoot(int64_t v)
{
    int64_t r = int64_t(std::sqrt(double(v)));
    while (r > 0 && r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

// The pixel's angle in whole degrees, 0..359.
int PixelAngle(int dx, int dy)
{
    int a = int(std::atan2(float(dy), float(dx)) * 180.0f / kPi);
    if (a < 0)
        a += 360;
    return a;
}

// The ring of a w x h rectangle: outer radius R, inner radius r, side N of its texture; false
// when nothing is drawn.
struct RingSize {
    int R = 0, r = 0, N = 0;
};
bool SizeRing(int w, int h, int thickness, RingSize* out)
{
    const int s = std::min(w, h);
    if (s < 4)
        return false;
    const int R = s / 2;
    // Half the int range wide, the side passes int.
    const int64_t side = ((2 * int64_t(R) + 1) & ~int64_t(3)) + 4;
    if (side > kMaxArcTextureSide)
        return false;
    const int N = int(side);
    // Any int32 arrives here: the band is at most the whole disc.
    out->R = R;
    out->r = R - std::clamp(thickness, 0, R);
    out->N = N;
    return true;
}

// Calls visit(i, j, coverage) for each pixel of an N x N ring texture that the ring covers,
// soft edges included, row 0 at the top.
template <class Visit>
void ForEachRingPixel(const RingSize& ring, Visit visit)
{
    const int N = ring.N, c = N / 2 - 1;
    const int64_t R16 = 16 * int64_t(ring.R), r16 = 16 * int64_t(ring.r);
    const RingBand band(R16, r16);
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            const int64_t dx = 16 * int64_t(i - c), dy = 16 * int64_t(c - j);
            const int64_t d2 = dx * dx + dy * dy;
            if (!band.Holds(d2))
                continue;
            const int64_t d = RingRoot(d2);
            int64_t v;
            if (r16 < d && d < R16)
                v = 255;
            else if (R16 <= d && d < R16 + 16)
                v = std::min<int64_t>(255, (R16 + 16 - d) * 16);
            else if (r16 - 16 < d && d <= r16)
                v = std::min<int64_t>(255, (d - r16 + 16) * 16);
            else
                continue;
            visit(i, j, v);
        }
}

// The n x n ring image as a texture, of which the first n - 1 columns and rows are drawn.
CGLDIB* RingTexture(GLenum format, int n, const void* pixels)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), n, n, 0, format, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    const int size[2] = {n - 1, n - 1}, texSize[2] = {n, n};
    return new CGLDIB(name, size, texSize);
}

void ReleaseTexture(CGLDIB*& texture)
{
    if (texture)
        texture->Release();
    texture = nullptr;
}

// An animated angle moved: the texture is rebuilt at the next draw.
void AngleChanged(CSurf& s)
{
    if (s.m_invalidateTarget)
        s.m_invalidateTarget->SetState(s.m_invalidateTarget->GetState() | SURF_CONTENT_CHANGED);
    s.m_state |= SURF_CONTENT_CHANGED;
    s.Invalidate();
}

// The ring's quad over the transition rectangle, its texture rebuilt (build(w, h), false when
// put off to a later frame) after a change; false when nothing is drawn, else the model matrix
// is set. A put-off rebuild draws the texture in hand.
template <class Build>
bool PrepareRingQuad(CSurf& s, CGLDIB*& texture, bool overBudget, const CBudgetCharge& charge,
                     std::unique_ptr<CVBO>& quad, bool haveShader, int alpha, const float* matrix, SurfDrawContext& dc,
                     Build build)
{
    const CKTRect t = s.GetTransitionRect(dc);
    if (t.dx <= 0 || alpha <= 0 || t.dy < 1 || !haveShader)
        return false;
    // A ring the budget refused is tried again after a change, or once the budget has more room.
    bool settled = true;
    if ((s.m_state & SURF_CONTENT_CHANGED) || (!texture && (!overBudget || charge.RetryDue(&s))))
        settled = build(t.dx, t.dy);
    if (settled)
        s.m_state &= ~uint32_t(SURF_CONTENT_CHANGED);
    if (!texture)
        return false;
    if (!quad)
        quad.reset(new CVBO());
    quad->SetRect(0, 0, t.dx, t.dy, texture, 0);
    s.BuildModelMatrix(matrix, dc);
    return true;
}

// A ring the budget cannot hold is drawn at half the resolution, and so on down to this side;
// below it, not at all.
enum { kMinBudgetRingSide = 64 };

// Builds the ring of a w x h rectangle (build(w, h, thickness) at the size it is given) at the
// largest resolution the budget holds: the full one, else halved until it fits. False when the
// frame's build work is spent: the old texture stays and the build waits for the next frame.
template <class Build>
bool BuildRingWithinBudget(CSurf& s, CGLDIB*& texture, CBudgetCharge& charge, bool& overBudget, int w, int h,
                           int thickness, int bytesPerPixel, Build build)
{
    RingSize full;
    const bool drawn = SizeRing(w, h, thickness, &full);
    if (drawn && !TakeBuildWork(&s, int64_t(full.N) * full.N))
        return false;
    ReleaseTexture(texture);
    charge.Clear();
    overBudget = false;
    if (!drawn)
        return true;
    for (int k = 0; k < 31; ++k) {
        RingSize ring;
        // A ring smaller than that at full size is drawn at it; only the halving stops there.
        if (!SizeRing(w >> k, h >> k, thickness >> k, &ring) || (k > 0 && ring.N < kMinBudgetRingSide))
            break;
        if (charge.Set(&s, int64_t(ring.N) * ring.N * bytesPerPixel)) {
            if (k > 0)
                LogMessage("surface %d: ring texture drawn at %d of %d pixels within the surface budget\n", s.m_id,
                           ring.N, full.N);
            build(w >> k, h >> k, thickness >> k);
            return true;
        }
    }
    if (CSurfaceBudget* budget = BudgetOf(&s))
        budget->TraceOverBudget(s.m_id, "ring texture", int64_t(full.N) * full.N * bytesPerPixel, "not drawn");
    overBudget = true;
    return true;
}

}  // namespace

int64_t ReduceArcStart(int64_t s)
{
    // Whole turns off, computed: 720 stays 360 as turning one turn at a time would leave it.
    if (s > 360)
        return (s - 1) % 360 + 1;
    if (s < 0) {
        const int64_t m = s % 360;
        return m < 0 ? m + 360 : m;
    }
    return s;
}

void FillCoverageDisc(uint8_t* buffer, int width, int height, float cx, float cy, float radius)
{
    const int y0 = std::max(int(cy - radius), 0), y1 = std::min(int(cy + radius + 0.5f), height - 1);
    const int x0 = std::max(int(cx - radius), 0), x1 = std::min(int(cx + radius + 0.5f), width - 1);
    const int64_t cx16 = int64_t(16 * cx), cy16 = int64_t(16 * cy), r16 = int64_t(16 * radius);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int64_t ex = 16 * int64_t(x) - cx16, ey = 16 * int64_t(y) - cy16;
            const int64_t d = isqrt64(ex * ex + ey * ey);
            uint8_t& p = buffer[size_t(y) * size_t(width) + size_t(x)];
            if (d < r16)
                p = 255;
            else if (d <= 31)
                p = uint8_t(std::max<int64_t>(p, std::min<int64_t>(255, (32 - d) * 255 / 16)));
        }
}

ArcCoverage BuildArcCoverage(int w, int h, int thickness, int start, int sweep)
{
    ArcCoverage cov;
    RingSize ring;
    if (!SizeRing(w, h, thickness, &ring))
        return cov;
    const int N = ring.N, R = ring.R, r = ring.r;
    cov.N = N;
    cov.R = R;
    cov.r = r;
    cov.alpha.assign(size_t(N) * size_t(N), 0);
    const int c = N / 2 - 1;
    const int64_t S = ReduceArcStart(start), E = S + sweep;
    ForEachRingPixel(ring, [&](int i, int j, int64_t v) {
        const int a = PixelAngle(i - c, c - j);
        const bool outside = E <= 359 ? (a < S || a > E) : (a > E - 360 && a < S);
        if (!outside)
            cov.alpha[size_t(j) * size_t(N) + size_t(i)] = uint8_t(v);
    });
    const float mid = float(R + r) / 2.0f, radius = float(R - r) / 2.0f;
    for (int64_t end : {S, S + int64_t(sweep)}) {
        const float theta = float(end % 360) * kPi / 180.0f;
        FillCoverageDisc(cov.alpha.data(), N, N, float(c) + std::cos(theta) * mid, float(c) - std::sin(theta) * mid,
                         radius);
    }
    return cov;
}

CSurfArc1::CSurfArc1(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 29)
{
}

CSurfArc1::~CSurfArc1()
{
    if ((m_style & 0x30000u) && m_host)
        m_host->RemoveTimers(this);
    ReleaseTextures();
}

void CSurfArc1::ReleaseTextures()
{
    ReleaseTexture(m_texture);
    m_charge.Clear();
    m_overBudget = false;
    m_quad.reset();
    CSurf::ReleaseTextures();
}

int CSurfArc1::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    // A record cut short leaves the missing values 0, as the controller's reader does.
    const int c0 = msg->GetColor24(), c1 = msg->GetColor24();
    const int thickness = msg->GetByte();
    const int start = msg->GetInt16(), sweep = msg->GetInt16();
    if (c0 == m_colour[0] && c1 == m_colour[1] && thickness == m_thickness && start == m_start && sweep == m_sweep)
        return 1;
    m_colour[0] = c0;
    m_colour[1] = c1;
    m_thickness = thickness;
    m_start = start;
    m_sweep = sweep;
    m_state |= SURF_CONTENT_CHANGED | SURF_REDRAW;
    if (m_state & SURF_DRAWN)
        Invalidate();
    return 1;
}

void CSurfArc1::SetProperty(int code, int value, int timeMs)
{
    const uint32_t duration = timeMs < 0 ? 0u : uint32_t(timeMs);
    if (code == PROP_ARC_START)
        StartAnimation(ANIM_ARC_START, m_start, value, duration, 0, CURVE_LINEAR, 1, 0, 0);
    else if (code == PROP_ARC_SWEEP)
        StartAnimation(ANIM_ARC_SWEEP, m_sweep, value, duration, 0, CURVE_LINEAR, 1, 0, 0);
    else
        CSurf::SetProperty(code, value, timeMs);
}

void CSurfArc1::ApplyAnimationStep(CSurfAnimation* a)
{
    if (a->m_key != ANIM_ARC_START && a->m_key != ANIM_ARC_SWEEP) {
        CSurf::ApplyAnimationStep(a);
        return;
    }
    (a->m_key == ANIM_ARC_START ? m_start : m_sweep) = a->m_value;
    AngleChanged(*this);
}

bool CSurfArc1::BuildTexture(int w, int h)
{
    auto build = [this](int bw, int bh, int bt) {
        const ArcCoverage cov = BuildArcCoverage(bw, bh, bt, m_start, m_sweep);
        if (cov.N == 0)
            return;
        m_texture = RingTexture(GL_ALPHA, cov.N, cov.alpha.data());
        m_texture->SetFlags(GLDIB_PREMULTIPLIED);
        ++m_builds;
    };
    return BuildRingWithinBudget(*this, m_texture, m_charge, m_overBudget, w, h, m_thickness, 1, build);
}

void CSurfArc1::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    if (!PrepareRingQuad(*this, m_texture, m_overBudget, m_charge, m_quad, g_pGlyphTintShader != nullptr, alpha, matrix, dc,
                         [this](int w, int h) { return BuildTexture(w, h); }))
        return;
    g_pGlyphTintShader->Draw(m_model, alpha, m_colour[dc.layout & 1], m_quad->GetBuffer(), int(m_texture->GetTexture()),
                             GL_ONE, (m_style & ARC_ADDITIVE) ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
}

// ---- CSurfArc2 ----

namespace {

// Whole turns off, computed; like the start angle, the top of the range is kept.
int ReduceTenths(int64_t a)
{
    if (a > 3600)
        return int((a - 1) % 3600 + 1);
    if (a < 0) {
        const int64_t m = a % 3600;
        return int(m < 0 ? m + 3600 : m);
    }
    return int(a);
}

int PixelTenths(int dx, int dy)
{
    int a = int(std::atan2(float(dy), float(dx)) * 1800.0f / kPi);
    if (a < 0)
        a += 3600;
    return a;
}

// The reader's flag set and its cursor at the end: nothing more of the message is read.
void EndRecord(CKTMSGReader* msg)
{
    msg->Skip(msg->GetRemaining());
    (void)msg->GetByte();
}

}  // namespace

bool ArcSegmentColour(const ArcSegment& seg, int a, int* colour)
{
    const int S = seg.normStart, E = seg.normEnd;
    int span;
    if (E >= S) {
        if (a < S || a > E)
            return false;
        span = E - S;
    } else {
        if (S > a && E < a)
            return false;
        span = 3600 - S + E;
        if (a < S)
            a += 3600;
    }
    const int t = span > 0 ? (a - S) * 255 / span : 0;
    int out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int c0 = (seg.colourStart >> shift) & 0xff, c1 = (seg.colourEnd >> shift) & 0xff;
        out |= ((c0 * (255 - t) + c1 * t) / 255) << shift;
    }
    *colour = out;
    return true;
}

ArcRingPixels BuildSegmentRing(int w, int h, int thickness, ArcSegment* segments, int count)
{
    ArcRingPixels ring;
    RingSize size;
    if (!SizeRing(w, h, thickness, &size))
        return ring;
    const int N = size.N;
    count = std::clamp(count, 0, int(kMaxArcSegments));
    for (int k = 0; k < count; ++k) {
        segments[k].normStart = ReduceTenths(segments[k].start);
        segments[k].normEnd = ReduceTenths(segments[k].end);
    }
    ring.N = N;
    ring.R = size.R;
    ring.r = size.r;
    ring.rgba.assign(size_t(N) * size_t(N), 0);
    const int c = N / 2 - 1;
    ForEachRingPixel(size, [&](int i, int j, int64_t v) {
        const int a = PixelTenths(i - c, c - j);
        for (int k = 0; k < count; ++k) {
            int colour;
            if (ArcSegmentColour(segments[k], a, &colour)) {
                ring.rgba[size_t(j) * size_t(N) + size_t(i)] = uint32_t(v) << 24 | uint32_t(colour);
                break;
            }
        }
    });
    return ring;
}

CSurfArc2::CSurfArc2(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 44)
{
}

CSurfArc2::~CSurfArc2()
{
    if ((m_style & 0x30000u) && m_host)
        m_host->RemoveTimers(this);
    ReleaseTextures();
}

void CSurfArc2::ReleaseTextures()
{
    ReleaseTexture(m_texture);
    m_charge.Clear();
    m_overBudget = false;
    m_quad.reset();
    CSurf::ReleaseTextures();
}

int CSurfArc2::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    // A record cut short leaves the missing values 0, as the controller's reader does.
    m_thickness = msg->GetInt32();
    const int n = msg->GetInt32();
    m_count = std::clamp(n, 0, int(kMaxArcSegments));
    for (int k = 0; k < m_count; ++k) {
        ArcSegment& seg = m_segments[k];
        seg.start = msg->GetInt32();
        seg.end = msg->GetInt32();
        seg.colourStart = msg->GetColor24();
        seg.colourEnd = msg->GetColor24();
    }
    // Segments past the 16th are not kept, but what follows them is read in its place.
    if (n > kMaxArcSegments) {
        const int64_t skip = (int64_t(n) - kMaxArcSegments) * kArcSegmentBytes;
        if (skip > msg->GetRemaining())
            EndRecord(msg);
        else
            msg->Skip(int(skip));
    }
    m_state |= SURF_CONTENT_CHANGED | SURF_REDRAW;
    if (m_state & SURF_DRAWN)
        Invalidate();
    return 1;
}

void CSurfArc2::SetProperty(int code, int value, int timeMs)
{
    if (code < PROP_ARC2_FIRST || code > PROP_ARC2_LAST || code % 0x1000000 != 0) {
        CSurf::SetProperty(code, value, timeMs);
        return;
    }
    const int k = code / 0x1000000 - 3;
    const ArcSegment& seg = m_segments[k / 2];
    const uint32_t duration = timeMs < 0 ? 0u : uint32_t(timeMs);
    StartAnimation(ANIM_ARC2_FIRST + k, (k & 1) ? seg.end : seg.start, value, duration, 0, CURVE_LINEAR, 1, 0, 0);
}

void CSurfArc2::ApplyAnimationStep(CSurfAnimation* a)
{
    if (a->m_key < ANIM_ARC2_FIRST || a->m_key > ANIM_ARC2_LAST) {
        CSurf::ApplyAnimationStep(a);
        return;
    }
    const int k = a->m_key - ANIM_ARC2_FIRST;
    ArcSegment& seg = m_segments[k / 2];
    ((k & 1) ? seg.end : seg.start) = a->m_value;
    AngleChanged(*this);
}

bool CSurfArc2::BuildTexture(int w, int h)
{
    auto build = [this](int bw, int bh, int bt) {
        const ArcRingPixels ring = BuildSegmentRing(bw, bh, bt, m_segments, m_count);
        if (ring.N == 0)
            return;
        m_texture = RingTexture(GL_RGBA, ring.N, ring.rgba.data());
        ++m_builds;
    };
    return BuildRingWithinBudget(*this, m_texture, m_charge, m_overBudget, w, h, m_thickness, 4, build);
}

void CSurfArc2::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    if (!PrepareRingQuad(*this, m_texture, m_overBudget, m_charge, m_quad, g_pTextureShader != nullptr, alpha, matrix, dc,
                         [this](int w, int h) { return BuildTexture(w, h); }))
        return;
    g_pTextureShader->DrawTexture(m_model, alpha, m_quad->GetBuffer(), int(m_texture->GetTexture()),
                                  GL_TRIANGLE_STRIP, 4, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}
