/*
 * Animates three busy indicators: a circle of dots, a turning arc, and rings that grow and fade.
 * The first two share CBusyTurn, which steps an angle on each timer tick and starts or stops the
 * timer as alpha, properties and animation steps change; the third works out its rings from the
 * clock and keeps no angle. Each surface passes such changes to its timer logic before the base
 * class handles them. A tick asks for a frame only when the picture would differ, and textures or
 * vertex buffers are made on the first draw that needs them.
 */
#include "ui/widgets/SurfBusy.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "graphics/AlphaDIB.h"
#include "graphics/IntMath.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"
#include "ui/SurfAnimation.h"
#include "ui/widgets/WidgetUtil.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

enum { kPropStep = 0x10000 };

// A tick asks for a frame only when it changed what shows: a still or hidden indicator costs
// no frames.
void Redraw(CSurf* s)
{
    if (!ShownNow(s, s->CurrentLayout()))
        return;
    s->m_state |= SURF_REDRAW;
    s->Invalidate();
    if (s->Host())
        s->Host()->RequestRedraw();
}

}  // namespace

// The flag mirrors the host's timer, so repeated starts from alpha, property and animation changes
// add just one.
void CBusyTimer::Start(CSurf* s)
{
    // Without a session there is nothing to tick: the flag stays clear so a later start arms it.
    if (m_running || !s->Host())
        return;
    s->Host()->AddTimer(s, kPeriodMs, 1);
    m_running = true;
}

void CBusyTimer::Stop(CSurf* s)
{
    if (!m_running)
        return;
    if (s->Host())
        s->Host()->RemoveTimers(s);
    m_running = false;
}

// The sum is taken in 64 bits because it could overflow an int. The remainder keeps the sign of
// the sum, hence the correction: angle 10 with step -30 gives -20, then 340. The result is used
// directly as a table index.
int AdvanceBusyAngle(int angle, int step)
{
    // A step from a message is any int32: reduce, never let the angle leave 0..359.
    int64_t a = (int64_t(angle) + step) % 360;
    if (a < 0)
        a += 360;
    return int(a);
}

// ---- CBusyTurn ----

CBusyTurn::CBusyTurn(CSurf* s, int m) : surf(s), mode(m)
{
    dotSize = std::max(0, s->m_rect[s->CurrentLayout() & 1].dx / 4);
    if (mode == 1)
        step = 0;
    else if (mode == 0)
        timer.Start(s);
}

void CBusyTurn::OnSetAlpha(int alpha)
{
    if (alpha < 1)
        timer.Stop(surf);
    else if (step != 0)
        timer.Start(surf);
}

// Unlike OnSetAlpha this does not look at the step. With a step of 0 the timer then runs, but Tick
// reports no change and no frame is asked for.
void CBusyTurn::OnSetAlphaRaw(int alpha)
{
    if (alpha < 1)
        timer.Stop(surf);
    else
        timer.Start(surf);
}

// True means the code was consumed and the base class must not see it. Code 1 only starts the
// timer here and is still passed on.
bool CBusyTurn::OnSetProperty(int code, int value)
{
    if (code == kPropStep) {
        step = value;
        if (step != 0 && surf->m_alpha > 0)
            timer.Start(surf);
        else
            timer.Stop(surf);
        return true;
    }
    if (code == 1 && value > 0)
        timer.Start(surf);
    return false;
}

void CBusyTurn::OnAnimationStep(const CSurfAnimation* a)
{
    if (a->m_key != ANIM_ALPHA)
        return;
    if (a->m_value < 1)
        timer.Stop(surf);
    else if (step != 0)
        timer.Start(surf);
}

// Tells the caller whether to redraw. A step that is a multiple of 360 brings the angle back to
// where it was and so counts as no change.
bool CBusyTurn::Tick()
{
    if (!timer.Running()) {
        // A stray timer: nothing of ours asked for it.
        if (surf->Host())
            surf->Host()->RemoveTimers(surf);
        return false;
    }
    if (surf->m_alpha < 1)
        return false;
    if (++tick >= dotCount)
        tick = 0;
    const int before = angle;
    angle = AdvanceBusyAngle(angle, step);
    return angle != before;
}

void CBusyTurn::ReadRecord(CKTMSGReader* msg)
{
    const int c = msg->GetColor24();
    // Declarators are evaluated from left to right, so the bytes are read in the order written.
    // Passing the reads as arguments of one call would lose that guarantee.
    const int count = msg->GetByte(), first = msg->GetByte(), last = msg->GetByte(), size = msg->GetByte();
    colour = c;
    dotCount = count;
    firstAlpha = first;
    lastAlpha = last;
    dotSize = size;
}

// ---- CSurfWaitGraphic1 ----

CSurfWaitGraphic1::CSurfWaitGraphic1(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int mode)
    : CSurf(parent, id, rect0, rect1, 0), m_turn(this, mode)
{
    // Tables in thousandths, one entry per degree, so placing a dot takes integer arithmetic only.
    // Values are truncated toward zero.
    for (int i = 0; i < 360; ++i) {
        const double r = i * 6.28318 / 360.0;
        m_cos[i] = int(std::cos(r) * 1000);
        m_sin[i] = int(std::sin(r) * 1000);
    }
}

CSurfWaitGraphic1::~CSurfWaitGraphic1()
{
    if (m_host)
        m_host->RemoveTimers(this);
    ReleaseTextures();
}

void CSurfWaitGraphic1::ReleaseTextures()
{
    if (m_dot)
        m_dot->Release();
    m_dot = nullptr;
    m_dotCharge.Clear();
    m_quad.reset();
    // Lets the next draw make the dot again; without it the indicator would stay blank after a
    // release.
    m_textureMade = false;
    CSurf::ReleaseTextures();
}

int CSurfWaitGraphic1::SetAlpha(int alpha, int noInvalidate)
{
    m_turn.OnSetAlpha(alpha);
    return CSurf::SetAlpha(alpha, noInvalidate);
}

void CSurfWaitGraphic1::SetAlphaRaw(int alpha)
{
    m_turn.OnSetAlphaRaw(alpha);
    CSurf::SetAlphaRaw(alpha);
}

int CSurfWaitGraphic1::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    if (m_turn.mode != 1)
        return CSurf::UpdateFromMessage(msg, version);
    m_turn.ReadRecord(msg);
    // Colour and size are baked into the texture, so a new record needs a new dot. MakeDot drops
    // the old one itself.
    m_textureMade = false;
    return 1;
}

void CSurfWaitGraphic1::SetProperty(int code, int value, int timeMs)
{
    if (!m_turn.OnSetProperty(code, value))
        CSurf::SetProperty(code, value, timeMs);
}

void CSurfWaitGraphic1::ApplyAnimationStep(CSurfAnimation* a)
{
    m_turn.OnAnimationStep(a);
    CSurf::ApplyAnimationStep(a);
}

void CSurfWaitGraphic1::OnTimer()
{
    if (m_turn.Tick())
        Redraw(this);
}

// Full inside a quarter of the diameter, then a linear fall to 0 at the edge. For d = 16 the band
// is 4: r = 4 gives 255, r = 6 gives (8 - 6) * 255 / 4 = 127, r = 8 gives 0.
int CSurfWaitGraphic1::DotAlpha(int d, int x, int y)
{
    const int dx = x - d / 2, dy = y - d / 2;
    const int r = isqrt(dx * dx + dy * dy);
    const int band = d / 4;
    // Dots below 4 pixels have no falloff band: hard discs.
    if (band == 0)
        return r <= d / 2 ? 255 : 0;
    if (r <= band)
        return 255;
    return std::max(0, d / 2 - r) * 255 / band;
}

void CSurfWaitGraphic1::MakeDot()
{
    // Set before anything can fail, so a bad size or a refused budget is not tried again on every
    // frame, only after a release or a new record.
    m_textureMade = true;
    if (m_dot)
        m_dot->Release();
    m_dot = nullptr;
    m_dotCharge.Clear();
    m_quad.reset();
    const int d = m_turn.dotSize;
    if (d < 1 || d > kMaxBusyDotSide)
        return;
    // The bitmap's rows, and so its texture's, are a multiple of 4 pixels.
    if (!m_dotCharge.SetOrTrace(this, int64_t((d + 3) & ~3) * d * 4, "busy dot", "not drawn"))
        return;
    CAlphaDIB bmp(d, d);
    const uint32_t rgb = uint32_t(m_turn.colour) & 0xffffff;
    for (int y = 0; y < d; ++y) {
        uint32_t* row = bmp.GetBits() + int64_t(y) * bmp.GetRowPitch();
        for (int x = 0; x < d; ++x)
            row[x] = rgb | (uint32_t(DotAlpha(d, x, y)) << 24);
    }
    // The dot is drawn with GL_ONE, GL_ONE, which adds the colour as stored. Without this step the
    // transparent corners would add full colour and show as a square.
    bmp.Premultiply();
    m_dot = new CGLDIB(&bmp, GLDIB_PREMULTIPLIED);
    m_quad.reset(new CVBO());
    m_quad->SetRect(0, 0, d, d, m_dot, 0);
}

// Dot i sits (i + 1) steps of 360 / n degrees past the current angle, on an ellipse that keeps it
// about a pixel inside the box. With w = 100, d = 10 and a = 0, x is 50 + 44 = 94. The division
// drops its remainder: 7 dots stand 51 degrees apart, and the last gap is 3 degrees wider.
SurfPoint CSurfWaitGraphic1::DotCentre(int i, int w, int h) const
{
    const int n = std::max(1, m_turn.dotCount);
    const int a = AdvanceBusyAngle(m_turn.angle, int((int64_t(i) + 1) * (360 / n) % 360));
    const int d = m_turn.dotSize;
    return SurfPoint{ClampToInt(w / 2 + int64_t(w / 2 - d / 2 - 1) * m_cos[a] / 1000),
                     ClampToInt(h / 2 + int64_t(h / 2 - d / 2 - 1) * m_sin[a] / 1000)};
}

void CSurfWaitGraphic1::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    if (!m_textureMade)
        MakeDot();
    const int n = m_turn.dotCount;
    if (n == 0 || !m_dot || !g_pTextureShader)
        return;
    const int L = dc.layout & 1;
    const int w = m_rect[L].dx, h = m_rect[L].dy;
    for (int i = 0; i < n; ++i) {
        const SurfPoint c = DotCentre(i, w, h);
        float m[16];
        // Sizes and alphas from the controller: the sums and products run in 64 bits.
        MatrixTranslate(matrix, m, float(int64_t(c.x) + dc.x - m_dot->GetWidth() / 2),
                        float(int64_t(c.y) + dc.y - m_dot->GetHeight() / 2), 0.0f);
        // The ramp stops one step short of lastAlpha: from 0 to 240 over 8 dots, the last one gets
        // 7 * 240 / 8 = 210. The test for n == 0 above also guards this division.
        const int dotAlpha = m_turn.firstAlpha + i * (m_turn.lastAlpha - m_turn.firstAlpha) / n;
        g_pTextureShader->DrawTexture(m, ClampToInt(int64_t(alpha) * dotAlpha / 255), m_quad->GetBuffer(),
                                      int(m_dot->GetTexture()), GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ONE);
    }
}

// ---- CSurfWaitGraphic2 ----

CSurfWaitGraphic2::CSurfWaitGraphic2(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int mode)
    : CSurfArc1(parent, id, rect0, rect1), m_turn(this, mode)
{
    // A half circle, an eighth of the shorter side thick. Turning it later changes the surface's
    // rotation and not these angles.
    m_start = 0;
    m_sweep = 180;
    m_colour[0] = m_colour[1] = m_turn.colour;
    const CKTRect& r = m_rect[CurrentLayout() & 1];
    m_thickness = std::max(0, std::min(r.dx, r.dy) / 8);
}

CSurfWaitGraphic2::~CSurfWaitGraphic2()
{
    if (m_host)
        m_host->RemoveTimers(this);
}

int CSurfWaitGraphic2::SetAlpha(int alpha, int noInvalidate)
{
    m_turn.OnSetAlpha(alpha);
    return CSurfArc1::SetAlpha(alpha, noInvalidate);
}

void CSurfWaitGraphic2::SetAlphaRaw(int alpha)
{
    m_turn.OnSetAlphaRaw(alpha);
    CSurfArc1::SetAlphaRaw(alpha);
}

// Neither path reaches CSurfArc1's own reader, whose message has another layout. The record is
// read whole, though the arc takes only its colour.
int CSurfWaitGraphic2::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    if (m_turn.mode != 1)
        return CSurf::UpdateFromMessage(msg, version);
    m_turn.ReadRecord(msg);
    m_colour[0] = m_colour[1] = m_turn.colour;
    return 1;
}

void CSurfWaitGraphic2::SetProperty(int code, int value, int timeMs)
{
    // The arc's angle codes are not the indicator's: they go to the plain surface.
    if (!m_turn.OnSetProperty(code, value))
        CSurf::SetProperty(code, value, timeMs);
}

void CSurfWaitGraphic2::ApplyAnimationStep(CSurfAnimation* a)
{
    m_turn.OnAnimationStep(a);
    CSurf::ApplyAnimationStep(a);
}

void CSurfWaitGraphic2::OnTimer()
{
    if (!m_turn.Tick())
        return;
    // The angle becomes a rotation of the finished arc, so m_start and m_sweep stay as they were.
    SetRotation(2, m_turn.angle);
    Redraw(this);
}

void CSurfWaitGraphic2::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    // Set at each draw, so the bit is present whatever m_style was given in between.
    m_style |= ARC_ADDITIVE;
    CSurfArc1::DrawContent(alpha, clip, matrix, dc);
}

// ---- CSurfWaitGraphic3 ----

CSurfWaitGraphic3::CSurfWaitGraphic3(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int variant)
    : CSurf(parent, id, rect0, rect1, 0)
{
    (void)variant;
}

CSurfWaitGraphic3::~CSurfWaitGraphic3()
{
    if (m_host)
        m_host->RemoveTimers(this);
    ReleaseTextures();
}

// Also called from DrawContent when the diameter changes; a buffer name of -1 is the sign to build
// the circle again.
void CSurfWaitGraphic3::ReleaseTextures()
{
    if (m_buffer != -1)
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(m_buffer);
    m_buffer = -1;
    m_vertexCount = 0;
    CSurf::ReleaseTextures();
}

int CSurfWaitGraphic3::SetAlpha(int alpha, int noInvalidate)
{
    if (alpha < 1)
        m_timer.Stop(this);
    else
        m_timer.Start(this);
    return CSurf::SetAlpha(alpha, noInvalidate);
}

void CSurfWaitGraphic3::SetAlphaRaw(int alpha)
{
    if (alpha < 1)
        m_timer.Stop(this);
    else
        m_timer.Start(this);
    CSurf::SetAlphaRaw(alpha);
}

int CSurfWaitGraphic3::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    const int colour = msg->GetColor24();
    const int rings = msg->GetInt32(), cycle = msg->GetInt32(), life = msg->GetInt32(), diameter = msg->GetInt32(),
              width = msg->GetInt32();
    // Nothing is rebuilt here: ring timing is worked out afresh for each frame, and DrawContent
    // notices a new diameter by itself.
    m_colour = colour;
    m_rings = rings;
    m_cycle = cycle;
    m_life = life;
    m_diameter = diameter;
    m_lineWidth = std::max(1, width);
    return 1;
}

void CSurfWaitGraphic3::SetProperty(int code, int value, int timeMs)
{
    if (code == 1 && value > 0)
        m_timer.Start(this);
    CSurf::SetProperty(code, value, timeMs);
}

void CSurfWaitGraphic3::ApplyAnimationStep(CSurfAnimation* a)
{
    if (a->m_key == ANIM_ALPHA) {
        if (a->m_value < 1)
            m_timer.Stop(this);
        else
            m_timer.Start(this);
    }
    CSurf::ApplyAnimationStep(a);
}

void CSurfWaitGraphic3::OnTimer()
{
    if (!m_timer.Running()) {
        if (m_host)
            m_host->RemoveTimers(this);
        return;
    }
    if (m_alpha < 1 || RingsDrawn() == 0)
        return;
    // Between ring lives nothing moves: one frame takes the last ring away, then none is asked.
    const bool shows = AnyRingShows(UiNowMs());
    if (shows || m_ringShown)
        Redraw(this);
    m_ringShown = shows;
}

bool CSurfWaitGraphic3::AnyRingShows(uint32_t nowMs) const
{
    for (int k = 0; k < RingsDrawn(); ++k) {
        const Ring r = RingAt(nowMs, k);
        // A ring at the very start or end of its life is visible with a fade of 0, which puts
        // nothing on screen.
        if (r.visible && r.fade > 0)
            return true;
    }
    return false;
}

int CSurfWaitGraphic3::RingsDrawn() const
{
    // A cycle or life below 1 would divide by zero: no rings then.
    if (m_cycle < 1 || m_life < 1)
        return 0;
    return std::clamp(m_rings, 0, int(kMaxBusyRings));
}

// One point per pixel of diameter within 16..128, so small circles stay round and large ones stay
// cheap.
int CSurfWaitGraphic3::CirclePoints() const { return std::clamp(m_diameter, 16, 128); }

// Derives a ring's state from the clock alone; ring k runs k * spacing ahead of ring 0. With life
// 1000, cycle 2000 and 4 rings, ring 1 at time 0 has p = 250: fade 255 and scale (187 + 250) /
// 1000 = 0.437. At p = 750 the fade is 250 * 255 / 500 = 127. From the end of its life to the end
// of the cycle a ring is hidden.
CSurfWaitGraphic3::Ring CSurfWaitGraphic3::RingAt(uint32_t nowMs, int k) const
{
    Ring ring{false, 0, 0.25f};
    const int count = RingsDrawn();
    if (count == 0)
        return ring;
    const uint64_t life = uint64_t(m_life), spacing = life / uint64_t(count);
    const uint64_t t = uint64_t(nowMs) + uint64_t(k) * spacing;
    const uint64_t p = t % uint64_t(m_cycle);
    if (p > life)
        return ring;
    const uint64_t quarter = life * 25 / 100, half = life * 50 / 100;
    uint64_t fade;
    // A life below 4 makes quarter 0, but then this test fails and the division is not reached.
    // life - half is at least 1 for any life RingsDrawn accepts.
    if (p < quarter)
        fade = p * 255 / quarter;
    else if (p <= half)
        fade = 255;
    else
        fade = (life - p) * 255 / (life - half);
    ring.visible = true;
    ring.fade = int(std::min<uint64_t>(255, fade));
    ring.scale = float(p * 750 / life + 250) / 1000.0f;
    return ring;
}

// Uses the same bound and screen rectangle as DrawContent, so the announced cost agrees with the
// fill the draw asks for.
FrameCost CSurfWaitGraphic3::ContentCost(const CKTRect& pixels, const SurfDrawContext& dc)
{
    (void)pixels, (void)dc;
    if (RingsDrawn() == 0)
        return FrameCost{};
    const CKTRect screen = m_host ? m_host->RootRect(0) : m_rect[0];
    return FrameCost{int64_t(BoundedStroke(screen.dx, screen.dy).pixels), 0, 0};
}

CSurfWaitGraphic3::Stroke CSurfWaitGraphic3::BoundedStroke(int w, int h) const
{
    const int count = RingsDrawn();
    // A circle or a line wider than twice the screen's diagonal strokes no more of it.
    const double diag = std::hypot(double(std::max(w, 1)), double(std::max(h, 1)));
    const double perimeter = 3.14159 * std::min(std::fabs(double(m_diameter)), 2 * diag);
    const double width = std::min(double(m_lineWidth), 2 * diag);
    const double budget = kRingFillScreens * double(std::max(w, 1)) * double(std::max(h, 1));
    // A diameter of 0 or no rings ends here with a cost of 0, which keeps the divisions below from
    // dividing by zero.
    if (count * perimeter * width <= budget)
        return Stroke{m_lineWidth, count, count * perimeter * width};
    // Width gives way first. With a budget of 1000000 pixels, 10 rings of perimeter 3000 and width
    // 50 would cost 1500000, so the width becomes floor(1000000 / 30000) = 33.
    const double thinner = std::floor(budget / (count * perimeter));
    if (thinner >= 1)
        return Stroke{int(thinner), count, count * perimeter * thinner};
    // Even one-pixel lines are too many here, so the number of rings falls. At least one is kept,
    // even when it alone exceeds the budget.
    const int fewer = std::max(1, int(budget / perimeter));
    return Stroke{1, fewer, fewer * perimeter};
}

void CSurfWaitGraphic3::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)clip;
    if (!g_pFlatColorShader)
        return;
    if (m_buffer != -1 && m_builtDiameter != m_diameter)
        ReleaseTextures();
    if (m_buffer == -1) {
        const int n = CirclePoints();
        std::vector<float> pts(size_t(n) * 3);
        const float radius = float(m_diameter) / 2.0f;
        for (int i = 0; i < n; ++i) {
            // Dividing by n - 1 puts the last point back on the first, which closes the line
            // strip.
            const double a = i * 6.28318 / (n - 1);
            pts[size_t(i) * 3] = float(std::cos(a)) * radius;
            pts[size_t(i) * 3 + 1] = float(std::sin(a)) * radius;
            pts[size_t(i) * 3 + 2] = 0.0f;
        }
        GLuint name = 0;
        glGenBuffers(1, &name);
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(pts.size() * sizeof(float)), pts.data(), GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        m_buffer = int(name);
        m_vertexCount = n;
        m_builtDiameter = m_diameter;
    }
    if (RingsDrawn() == 0)
        return;
    // Hundreds of rings of a wide line fill the screen many times a frame: past the bound
    // they are drawn thinner, then fewer.
    const CKTRect screen = m_host ? m_host->RootRect(0) : m_rect[0];
    const Stroke stroke = BoundedStroke(screen.dx, screen.dy);
    const bool cut = stroke.width != m_lineWidth || stroke.rings != RingsDrawn();
    // Logged only when the limit starts to apply, not on each frame it lasts.
    if (cut && !m_strokeCut)
        LogMessage("rings %d: %d rings of width %d stroke more than %d screens a frame, %d of width %d drawn\n", m_id,
                   RingsDrawn(), m_lineWidth, int(kRingFillScreens), stroke.rings, stroke.width);
    m_strokeCut = cut;
    m_lastStroke = stroke;
    // What they stroke counts toward the frame's fill.
    if (!dc.TakeFill(int64_t(stroke.pixels)))
        return;
    const int count = stroke.rings;
    // Line width is global GL state. No path may leave between here and the reset at the end, or
    // later lines would inherit it.
    glLineWidth(float(stroke.width));
    // The draw origin already holds the surface's (transition) position.
    float ringMatrix[16];
    MatrixTranslate(matrix, ringMatrix, float(dc.x), float(dc.y), 0.0f);
    const CKTRect t = GetTransitionRect(dc);
    const uint32_t now = UiNowMs();
    m_ringsStroked = 0;
    for (int k = 0; k < count; ++k) {
        // RingAt spaces the rings by RingsDrawn(), not by the reduced count, so dropping some
        // leaves the others in their phase.
        const Ring ring = RingAt(now, k);
        if (!ring.visible)
            continue;
        ++m_ringsStroked;
        float m[16];
        MatrixScale(ringMatrix, m, ring.scale, ring.scale, 1.0f);
        // This shift is itself scaled, so dividing by the scale cancels that: 200 wide at scale
        // 0.5 moves by 200, which lands at 100, the centre. The scale starts at 0.25 and so is not
        // 0.
        MatrixTranslateInPlace(m, float(t.dx) / 2.0f / ring.scale, float(t.dy) / 2.0f / ring.scale, 0.0f);
        g_pFlatColorShader->Draw(m, ClampToInt(int64_t(alpha) * ring.fade / 255), m_colour, m_buffer, GL_LINE_STRIP,
                                 m_vertexCount, 12, 0, 0);
    }
    glLineWidth(1.0f);
}
