/*
 * Fills a coloured rectangle, either as a flat strip or, with a radius, as a frame stretched from
 * a small rounded bitmap. BuildCorner paints that bitmap on the CPU within a memory budget,
 * DrawContent decides when it has to be rebuilt, and DeleteCorner resets all that belongs to it.
 * With a level meter or progress style the surf is also a bar: SetStyle adds a timer, and OnTimer
 * turns the audio level or play progress into an animated width. The surf with id 0 only sets the
 * GL clear colour.
 */
#include "ui/SurfRect.h"

#include <epoxy/gl.h>

#include "graphics/AlphaDIB.h"
#include "graphics/IntMath.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "link/KTMSG.h"
#include "media/ClientAudioPlayer.h"
#include "media/RTSPServer.h"

#include <algorithm>

namespace {

enum : uint32_t {
    RECT_LEVEL_METER = 0x10000,
    RECT_PROGRESS = 0x20000,
    RECT_ADDITIVE = 0x40000,
    RECT_DARKEN = 0x200000,
    RECT_GLOSS = 0x80000,
    RECT_GLOSS_MILD = 0x100000,
};

// The live bar grows in 50 ms; a falling level meter takes 125 ms, a progress bar 50.
constexpr uint32_t kBarMoveMs = 50;
constexpr uint32_t kLevelFallMs = 125;

uint32_t Premultiplied(int colour, int alpha)
{
    const uint32_t r = (colour & 0xff) * alpha / 255, g = ((colour >> 8) & 0xff) * alpha / 255,
                   b = ((colour >> 16) & 0xff) * alpha / 255;
    return r | (g << 8) | (b << 16) | (uint32_t(alpha) << 24);
}

}  // namespace

CSurfRect::CSurfRect(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int colour, int type)
    : CSurf(parent, id, rect0, rect1, type)
{
    m_colour[0] = m_colour[1] = colour;
}

CSurfRect::~CSurfRect()
{
    // The timer was added with this surf's pointer, so it must go before the surf does.
    if ((m_style & (RECT_LEVEL_METER | RECT_PROGRESS)) && m_host)
        m_host->RemoveTimers(this);
    DeleteCorner();
    delete m_frame;
    delete m_flat;
}

void CSurfRect::DeleteCorner()
{
    if (m_corner)
        m_corner->Release();
    m_corner = nullptr;
    m_cornerCharge.Clear();
    m_cornerRefused = false;
    // No rounded rectangle is drawn with radius -1, so DrawContent finds a mismatch and builds the
    // corner anew.
    m_cornerRadius = -1;
}

void CSurfRect::ReleaseTextures()
{
    DeleteCorner();
    CSurf::ReleaseTextures();
}

void CSurfRect::SetStyle(uint32_t style)
{
    CSurf::SetStyle(style);
    if ((style & (RECT_LEVEL_METER | RECT_PROGRESS)) && m_host)
        m_host->AddTimer(this, 125, 1);
}

int CSurfRect::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    const int c0 = msg->GetColor24();
    const int c1 = msg->GetColor24();
    int radius = msg->GetByte();
    int feather = m_feather;
    int mask = m_cornerMask;
    if (m_type == 41)
        feather = msg->GetInt32();
    else if (m_type == 47)
        mask = msg->GetInt32();
    // BuildCorner sizes its bitmap from the feather, so an unbounded value could overflow that sum
    // or ask for a huge bitmap.
    feather = std::max(0, std::min<int>(feather, kMaxSurfRectRadius));
    m_cornerMask = mask;
    if (c0 != m_colour[0] || c1 != m_colour[1] || radius != m_radius || feather != m_feather) {
        m_colour[0] = c0;
        m_colour[1] = c1;
        m_radius = radius;
        m_feather = feather;
        // DrawContent compares only radius and colour with the built corner, so this flag is what
        // makes a new feather take effect.
        m_state |= SURF_CONTENT_CHANGED | SURF_REDRAW;
    }
    return 1;
}

void CSurfRect::OnTimer()
{
    if (!(m_style & (RECT_LEVEL_METER | RECT_PROGRESS)) || !m_host || !m_parent)
        return;
    CClientAudioPlayer* player = GetAudioPlayer();
    const bool playerBusy = player && (player->IsPlaying() || player->IsCapturing());
    CRTSPServer* server = GetRTSPServer();
    const bool microphone = server && server->HasRecorder();
    if (!playerBusy && !microphone)
        return;
    const int L = m_host->GetCurrentLayout() & 1;
    int p = 0;
    uint32_t falling = 0;
    if (m_style & RECT_LEVEL_METER) {
        if (microphone) {
            if (!server->GetRecordLevel(&p))
                p = 0;  // no new level
        } else {
            player->GetLevel(&p);
        }
        falling = kLevelFallMs;
    } else {
        p = player ? player->GetProgress() : 0;
        falling = kBarMoveMs;
    }
    const CKTRect parent = m_parent->GetRect(L);
    CKTRect r = m_rect[L];
    // No height means the bar is not placed. Its right edge stays put while the left moves to 1: x
    // 10 and width 20 end at 30, so the new width is 29.
    if (r.dy <= 0) {
        // A bar not placed yet starts at the parent's left edge, its ends rounded.
        r = CKTRect(1, r.y, ClampToInt(int64_t(r.x) + r.dx - 1), r.dy);
        m_radius = int((int64_t(parent.dy) - 2) / 2);
    }
    p = std::max(0, std::min(100, p));
    const int w = int(int64_t(p) * parent.dx / 100);
    if (w == r.dx)
        return;
    // The target spans the parent's height from y 0, so the first move also gives an unplaced bar
    // its height.
    AnimateRect(L, 6, r, CKTRect(r.x, 0, w, parent.dy), 0, w > r.dx ? kBarMoveMs : falling, 0, 0, 0);
}

void CSurfRect::BuildCorner(int R, int colour)
{
    DeleteCorner();
    const int m = std::max(R, m_feather);
    // Rounds 2 * m + 32 up to a multiple of 32, so at least 32 pixels stay between opposite
    // corners for the frame to stretch: m 10 gives 64, m 20 gives 96.
    const int S = (2 * m + 63) & ~31;
    // A refused corner records the radius and colour it failed for. DeleteCorner has just reset
    // them, and without them DrawContent would try again on each frame.
    if (!m_cornerCharge.SetOrTrace(this, int64_t(S) * S * 4, "rounded corner", "not drawn")) {
        m_cornerRefused = true;
        m_cornerRadius = R;
        m_cornerColour = colour;
        return;
    }
    CAlphaDIB bmp(S, S);
    bmp.FillRoundRect(uint32_t(colour & 0xffffff) | 0xff000000u, 0, 0, S, S, R, 0, m_cornerMask);
    const int P = bmp.GetWidth(), N = bmp.GetHeight();
    uint32_t* bits = reinterpret_cast<uint32_t*>(bmp.GetBits());
    const int pitch = bmp.GetRowPitch() / 4;
    auto px = [&](int x, int y) -> uint32_t* {
        if (x < 0 || y < 0 || x >= P || y >= N)
            return nullptr;
        return bits + size_t(y) * pitch + x;
    };
    auto put = [&](int x, int y, uint32_t v) {
        if (uint32_t* p = px(x, y))
            *p = v;
    };
    const int W = m_feather;
    if (W > 0) {
        // Fades the straight edges from the outside in, all four at once: with W 4 the alphas are
        // 0, 63, 127 and 191, and the fill further in stays opaque.
        for (int i = 0; i < W; ++i) {
            const uint32_t v = Premultiplied(colour, i * 255 / W);
            for (int x = R; x <= P - R - 1; ++x) {
                put(x, i, v);
                put(x, N - 1 - i, v);
            }
            for (int y = R; y <= N - R - 1; ++y) {
                put(i, y, v);
                put(P - 1 - i, y, v);
            }
        }
        // One corner is computed and mirrored to the other three. d is the depth inside the arc
        // round (R, R): with R 10 and W 10, pixel (7, 6) is 5 from the centre, so d is 5 and the
        // alpha 127.
        for (int y = 0; y < R; ++y)
            for (int x = 0; x < R; ++x) {
                const int dist = isqrt((R - y) * (R - y) + (R - x) * (R - x));
                const int d = R - dist;
                if (d >= 0 && d < W) {
                    const uint32_t v = Premultiplied(colour, d * 255 / W);
                    put(x, y, v);
                    put(P - 1 - x, y, v);
                    put(x, N - 1 - y, v);
                    put(P - 1 - x, N - 1 - y, v);
                }
            }
    }
    if (m_style & (RECT_GLOSS | RECT_GLOSS_MILD)) {
        // D is half the bitmap's side, as S equals 32 * C. E is 0 along both centre lines and
        // grows to D at the top left pixel, so the full gloss scales pixels by 0 to 1; the mild
        // one adds D / 2 to half of E and scales by 0.5 to 1.
        const uint32_t C = uint32_t(2 * m + 63) / 32, D = 16 * C;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < P; ++x) {
                const uint32_t E = uint32_t(std::abs(x - int(D))) * uint32_t(std::abs(y - int(D))) / D;
                const uint32_t f = (m_style & RECT_GLOSS_MILD) ? E / 2 + 8 * C : E;
                uint32_t* p = px(x, y);
                uint32_t v = *p, out = 0;
                for (int ch = 0; ch < 4; ++ch) {
                    const uint32_t c = std::min<uint32_t>(255, ((v >> (8 * ch)) & 0xff) * f / D);
                    out |= c << (8 * ch);
                }
                *p = out;
            }
    }
    m_corner = new CGLDIB(&bmp, GLDIB_PREMULTIPLIED);
    m_cornerRadius = R;
    m_cornerColour = colour;
}

void CSurfRect::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    const int L = dc.layout & 1;
    if (m_id == 0) {
        // The main window: its colour is the frame's clear colour.
        if (m_state & SURF_CONTENT_CHANGED) {
            const int c = m_colour[0];
            glClearColor((c & 0xff) / 255.0f, ((c >> 8) & 0xff) / 255.0f, ((c >> 16) & 0xff) / 255.0f, 1.0f);
            m_state &= ~SURF_CONTENT_CHANGED;
        }
        return;
    }
    const CKTRect t = GetTransitionRect(dc);
    if (t.dx <= 0 || t.dy <= 0 || alpha <= 0)
        return;
    // Follows the rectangle of a running transition: radius 20 in 30 x 100 becomes 15, so the
    // corner may be rebuilt as the surf changes size.
    const int R = std::min(m_radius, std::min(t.dx, t.dy) / 2);
    int src, dst;
    const int w = m_rect[L].dx, h = m_rect[L].dy;
    if (m_radius <= 0 || R <= 0) {
        DeleteCorner();
        if (!m_flat)
            m_flat = new CFillRectVBO();
        m_flat->SetRect(CKTRect(0, 0, w, h));
        BuildModelMatrix(matrix, dc);
        src = GL_SRC_ALPHA;
        dst = GL_ONE_MINUS_SRC_ALPHA;
        if (m_style & RECT_ADDITIVE)
            src = dst = GL_ONE;
        else if (m_style & RECT_DARKEN) {
            src = GL_ZERO;
            dst = GL_ONE_MINUS_SRC_COLOR;
        }
        if (!g_pFlatColorShader)
            return;
        g_pFlatColorShader->DrawStrip(m_model, alpha, m_colour[L], m_flat->GetBuffer(), 12, src, dst, 4);
        const int64_t reflected = int64_t(clip.originX) * alpha;
        if (clip.originX > 0 && reflected >= 255) {
            BuildMirrorMatrix(L, clip, 0);
            g_pFlatColorShader->DrawStrip(m_model, ClampToInt(reflected / 255), m_colour[L], m_flat->GetBuffer(), 12,
                                          GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 4);
        }
        return;
    }
    delete m_flat;
    m_flat = nullptr;
    if (m_state & SURF_CONTENT_CHANGED) {
        DeleteCorner();
        m_state &= ~SURF_CONTENT_CHANGED;
    }
    // A refused corner matches in radius and colour, so only RetryDue lets it be built again.
    if (m_cornerRadius != R || m_cornerColour != m_colour[L] ||
        (!m_corner && (!m_cornerRefused || m_cornerCharge.RetryDue(this))))
        BuildCorner(R, m_colour[L]);
    if (!m_corner)
        return;
    if (!m_frame)
        m_frame = new CROIVBO();
    int size[2] = {w, h};
    const int tex[2] = {m_corner->GetWidth(), m_corner->GetHeight()};
    int border = std::max(m_feather, R);
    const int savedY = dc.y;
    // R comes from the transition rectangle, so w can be below 2 * R. The shape is then drawn as a
    // w x w disc in the middle of the height: w 10 and h 40 move it down by 15.
    if (w < 2 * R) {
        size[1] = w;
        dc.y = ClampToInt(int64_t(dc.y) + h / 2 - w / 2);
        border = std::max(m_feather, w / 2);
    }
    m_frame->Set(size, tex, border, border);
    BuildModelMatrix(matrix, dc);
    // dc is the caller's; the shift serves only the matrix just built.
    dc.y = savedY;
    src = GL_SRC_ALPHA;
    dst = GL_ONE_MINUS_SRC_ALPHA;
    if (m_style & RECT_ADDITIVE)
        dst = GL_ONE;
    else if (m_style & RECT_DARKEN) {
        src = GL_ZERO;
        dst = GL_ONE_MINUS_SRC_COLOR;
    }
    if (!g_pTextureShader)
        return;
    g_pTextureShader->DrawTexture(m_model, alpha, m_frame->GetBuffer(), int(m_corner->GetTexture()),
                                  GL_TRIANGLE_STRIP, 22, src, dst);
    const int64_t reflected = int64_t(clip.originX) * alpha;
    if (clip.originX > 0 && reflected >= 255) {
        BuildMirrorMatrix(L, clip, 0);
        g_pTextureShader->DrawTexture(m_model, ClampToInt(reflected / 255), m_frame->GetBuffer(),
                                      int(m_corner->GetTexture()), GL_TRIANGLE_STRIP, 22, GL_SRC_ALPHA,
                                      GL_ONE_MINUS_SRC_ALPHA);
    }
}
