#include "ui/widgets/SurfLiveBackground.h"

#include <epoxy/gl.h>

#include "foundation/Debug.h"
#include "graphics/AlphaDIB.h"
#include "graphics/IntMath.h"
#include "graphics/PNGDecode.h"
#include "graphics/PictureLimits.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfaceHost.h"
#include "ui/UiClock.h"
#include "ui/widgets/WidgetUtil.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr float kBubbleAngleDivisor = 3.1415f;
constexpr float kPiForward = 3.14159f;

// Six corners of a sprite quad: top-left, top-right, bottom-left, bottom-left, top-right,
// bottom-right.
constexpr int kCornerX[6] = {0, 1, 0, 0, 1, 1};
constexpr int kCornerY[6] = {0, 0, 1, 1, 0, 1};

const char* AfterComma(const char* p)
{
    const char* c = p ? std::strchr(p, ',') : nullptr;
    return c ? c + 1 : nullptr;
}

}  // namespace

int LiveAtoi(const char* p, bool* digits)
{
    if (digits)
        *digits = false;
    if (!p)
        return 0;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (digits)
        *digits = *p >= '0' && *p <= '9';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = std::min<int64_t>(v * 10 + (*p - '0'), int64_t(INT_MAX) + 1);
    v = negative ? -v : std::min<int64_t>(v, INT_MAX);
    return int(v);
}

int ParseColorTriple(const char* text)
{
    const char* g = AfterComma(text);
    if (!g)
        return 0;
    const char* b = AfterComma(g);
    const uint32_t r = uint32_t(LiveAtoi(text)), gv = uint32_t(LiveAtoi(g)), bv = b ? uint32_t(LiveAtoi(b)) : 0u;
    return int(r | gv << 8 | bv << 16);
}

SurfPoint ParsePoint(const char* text)
{
    const char* y = AfterComma(text);
    return SurfPoint{LiveAtoi(text), y ? LiveAtoi(y) : 0};
}

// ---- the common model ----

namespace {

// Each model's own sequence: fixed from run to run (as an unseeded rand() is), so a field that
// misbehaves can be seen again, and different from one model to the next.
uint32_t NextModelSeed()
{
    static std::atomic<uint32_t> models{0};
    return 0x9E3779B9u * (models.fetch_add(1) + 1u);
}

}  // namespace

CBackgroundModel::CBackgroundModel() : m_rand(NextModelSeed()) {}

CBackgroundModel::~CBackgroundModel() { ReleaseGL(); }

void CBackgroundModel::ReleaseGL()
{
    // The model may go on the message thread: both names wait in the deletion queue there.
    if (texture)
        texture->Release();
    texture = nullptr;
    spriteCharge.Clear();
    CGLDeleteQueue::Instance()->QueueDeleteBuffer(buffer);
    buffer = -1;
    ready = false;
}

void CBackgroundModel::SetParameter(const std::string& key, const std::string& value)
{
    const char* v = value.c_str();
    const int n = LiveAtoi(v);
    if (key == "SpriteCount")
        spriteCount = n;
    else if (key == "Color1")
        colour[0] = ParseColorTriple(v);
    else if (key == "Color2")
        colour[1] = ParseColorTriple(v);
    else if (key == "Origin1")
        origin[0] = ParsePoint(v);
    else if (key == "Origin2")
        origin[1] = ParsePoint(v);
    else if (key == "OriginSpread1")
        spread[0] = ParsePoint(v);
    else if (key == "OriginSpread2")
        spread[1] = ParsePoint(v);
    else if (key == "OriginDistribution")
        originDistribution = n;
    else if (key == "OriginDistributionWeight")
        originDistributionWeight = n;
    else if (key == "Size1")
        size[0] = n;
    else if (key == "Size2")
        size[1] = n;
    else if (key == "TTL1")
        ttl[0] = n;
    else if (key == "TTL2")
        ttl[1] = n;
    else if (key == "Move1")
        move[0] = n;
    else if (key == "Move2")
        move[1] = n;
    else if (key == "AlphaRampT1") {
        rampIn = float(n) / 100.0f;
        rampOutStart = float(100 - int64_t(n)) / 100.0f;
    } else if (key == "AlphaFactL")
        factorLeft = float(n) / 100.0f;
    else if (key == "AlphaFactR")
        factorRight = float(n) / 100.0f;
    else if (key == "AlphaMax")
        alphaMax = float(n) / 255.0f;
    else if (key == "EdgeSoftness")
        edgeSoftness = n;
}

int CBackgroundModel::BlendInt(int t, int a, int b) const
{
    return int((int64_t(t) * a + int64_t(1000 - t) * b) / 1000);
}

SurfPoint CBackgroundModel::Pixels(SurfPoint percent) const
{
    return SurfPoint{ClampToInt(int64_t(percent.x) * W / 100), ClampToInt(int64_t(percent.y) * H / 100)};
}

float CBackgroundModel::Fade(float f) const
{
    // Both divisions are reached only with a non-zero divisor (f lies in 0..1).
    if (f < rampIn)
        return f / rampIn;
    if (f > rampOutStart)
        return 1.0f - (f - rampOutStart) / (1.0f - rampOutStart);
    return 1.0f;
}

float CBackgroundModel::EdgeFactor(float left) const
{
    const float h = W > 0 ? left / float(W) : 0.0f;
    return (1.0f - h) * factorLeft + h * factorRight;
}

bool CBackgroundModel::SpawnAll(uint32_t nowMs)
{
    particles.clear();
    vertices.clear();
    if (spriteCount < 1 || spriteCount > kMaxLiveSprites) {
        if (spriteCount != 0)
            LogMessage("live background: %d sprites asked for, none made\n", spriteCount);
        return false;
    }
    // The quads of one frame are filled for every sprite: sprites of a screen's size by the
    // thousand would take seconds a frame. Past the fill a frame may take, fewer are made.
    const int64_t screen = std::max<int64_t>(1, std::min<int64_t>(int64_t(W) * H, int64_t(1) << 40));
    const int64_t quad = std::max<int64_t>(1, LargestQuadArea());
    const int64_t fits = std::max<int64_t>(1, kLiveFillScreens * screen / quad);
    const int count = int(std::min<int64_t>(spriteCount, fits));
    if (count < spriteCount)
        LogMessage("live background: %d sprites of up to %lld px would fill more than %d screens a frame, %d made\n",
                   spriteCount, static_cast<long long>(quad), int(kLiveFillScreens), count);
    particles.assign(size_t(count), LiveParticle());
    vertices.assign(size_t(count) * size_t(FloatsPerSprite()), 0.0f);
    for (size_t i = 0; i < particles.size(); ++i) {
        Spawn(particles[i], nowMs);
        Vertices(particles[i], 0.0f, &vertices[i * size_t(FloatsPerSprite())]);
    }
    return true;
}

void CBackgroundModel::Init(uint32_t nowMs, int w, int h, const CSurf* owner)
{
    ReleaseGL();
    if (!Prepare(nowMs, w, h))
        return;
    const int64_t bytes = SpriteTextureBytes() + PreparedBytes();
    if (!spriteCharge.SetOrTrace(owner, bytes, "live background sprite", "not drawn")) {
        particles.clear();
        return;
    }
    texture = MakeTexture();
    if (!texture)
        return;
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    buffer = int(name);
    ready = true;
}

void CBackgroundModel::Update(uint32_t nowMs)
{
    const size_t F = size_t(FloatsPerSprite());
    for (size_t i = 0; i < particles.size(); ++i) {
        LiveParticle& p = particles[i];
        uint32_t age = nowMs - p.birth;
        if (int64_t(age) > int64_t(p.ttl)) {
            Spawn(p, nowMs);
            age = 0;
        }
        // A life of 0 (the default) is born again at every draw: fraction 0.
        const float f = p.ttl > 0 ? float(age) / float(p.ttl) : 0.0f;
        Vertices(p, f, &vertices[i * F]);
    }
}

void CBackgroundModel::Draw(uint32_t nowMs, const float* matrix)
{
    if (!ready || particles.empty())
        return;
    Update(nowMs);
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data());
    DrawBuffer(matrix);
}

int64_t CBackgroundModel::OnScreen(double extent, int side)
{
    const double e = std::fabs(extent);
    return e < double(side) ? int64_t(std::ceil(e)) : int64_t(std::max(side, 0));
}

std::unique_ptr<CBackgroundModel> CreateBackgroundModel(const std::string& name)
{
    if (name == "Bubbles")
        return std::unique_ptr<CBackgroundModel>(new CBubbleModel());
    if (name == "MoveForward")
        return std::unique_ptr<CBackgroundModel>(new CMoveForwardModel());
    return nullptr;
}

// ---- bubbles ----

int CBubbleModel::SpriteSide(int m, int size2)
{
    const int64_t ms = int64_t(m) * size2;
    const int64_t s = ms < 3200 ? 32 : (ms / 100) / 32 * 32;
    return s > kMaxLiveTextureSide ? 0 : int(s);
}

std::vector<uint8_t> CBubbleModel::SpriteAlpha(int S, int softness)
{
    std::vector<uint8_t> a(size_t(S) * size_t(S), 0);
    const int c = S / 2;
    if (softness > 0) {
        const int64_t s = (100 - int64_t(softness)) * c / 100;
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                const int64_t d = isqrt64(int64_t(x - c) * (x - c) + int64_t(y - c) * (y - c));
                uint8_t v = 0;
                if (d < s)
                    v = 255;
                else if (d < c)
                    v = uint8_t(255 - (d - s) * 255 / (c - s));
                a[size_t(y) * size_t(S) + size_t(x)] = v;
            }
    } else {
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x)
                if (int64_t(x - c) * (x - c) + int64_t(y - c) * (y - c) < int64_t(c) * c)
                    a[size_t(y) * size_t(S) + size_t(x)] = 255;
    }
    return a;
}

bool CBubbleModel::Prepare(uint32_t nowMs, int w, int h)
{
    W = w;
    H = h;
    M = std::max(w, h);
    const int S = SpriteSide(M, size[1]);
    if (S == 0) {
        LogMessage("live background: bubble sprite larger than %d, nothing drawn\n", int(kMaxLiveTextureSide));
        particles.clear();
        return false;
    }
    spriteAlpha = SpriteAlpha(S, edgeSoftness);
    spriteW = spriteH = S;
    return SpawnAll(nowMs);
}

int64_t CBubbleModel::LargestQuadArea() const
{
    // A square of the particle's size; the size blends between the two sizes.
    const double side = std::max(std::fabs(double(size[0])), std::fabs(double(size[1]))) * double(M) / 100.0;
    return OnScreen(side, W) * OnScreen(side, H);
}

CGLDIB* CBubbleModel::MakeTexture()
{
    CAlphaDIB dib(spriteW, spriteH, 0, 0, 0, kAlphaPremultiplied);
    for (int y = 0; y < spriteH; ++y) {
        uint32_t* row = dib.GetBits() + int64_t(y) * dib.GetRowPitch();
        for (int x = 0; x < spriteW; ++x) {
            const uint32_t v = spriteAlpha[size_t(y) * size_t(spriteW) + size_t(x)];
            row[x] = v | v << 8 | v << 16 | v << 24;  // premultiplied white
        }
    }
    return new CGLDIB(&dib, GLDIB_PREMULTIPLIED);
}

void CBubbleModel::Spawn(LiveParticle& p, uint32_t nowMs)
{
    const int t = Rand() % 1000;
    const SurfPoint o0 = Pixels(origin[0]), o1 = Pixels(origin[1]);
    const SurfPoint s0 = Pixels(spread[0]), s1 = Pixels(spread[1]);
    const float ox = float(BlendInt(t, o0.x, o1.x)), oy = float(BlendInt(t, o0.y, o1.y));
    const float sx = float(BlendInt(t, s0.x, s1.x)), sy = float(BlendInt(t, s0.y, s1.y));
    const int64_t speed = int64_t(BlendInt(t, move[0], move[1])) * M / 100;
    const float angle = float(Rand() % 180) / kBubbleAngleDivisor;
    const float r = float(Rand() % 1000) / 1000.0f;
    p.x = ox + sx * std::cos(angle) * r;
    p.y = oy + sy * std::sin(angle) * r;
    // A speed from the parameters times a window side from the controller takes 56 bits; times
    // the direction's -500..499, more than 64.
    p.dx = float(static_cast<__int128>(int64_t(Rand() % 1000) - 500) * speed) / 500.0f;
    p.dy = float(static_cast<__int128>(int64_t(Rand() % 1000) - 500) * speed) / 500.0f;
    p.birth = nowMs;
    p.ttl = BlendInt(Rand() % 1000, ttl[0], ttl[1]);
    p.size = float(int64_t(BlendInt(Rand() % 1000, size[0], size[1])) * M / 100);
    const int tc = Rand() % 1000;
    for (int ch = 0; ch < 3; ++ch)
        p.extra[ch] = float(BlendInt(tc, (colour[0] >> (8 * ch)) & 0xff, (colour[1] >> (8 * ch)) & 0xff)) / 255.0f;
}

void CBubbleModel::Vertices(const LiveParticle& p, float f, float* out) const
{
    const float left = p.x + p.dx * f, top = p.y + p.dy * f;
    const float k = EdgeFactor(left) * Fade(f);
    for (int v = 0; v < 6; ++v) {
        float* o = out + v * 9;
        o[0] = left + float(kCornerX[v]) * p.size;
        o[1] = top + float(kCornerY[v]) * p.size;
        o[2] = 0.0f;
        o[3] = float(kCornerX[v]);
        o[4] = float(kCornerY[v]);
        o[5] = p.extra[0] * k;
        o[6] = p.extra[1] * k;
        o[7] = p.extra[2] * k;
        o[8] = 1.0f;
    }
}

void CBubbleModel::DrawBuffer(const float* matrix)
{
    if (g_pGlyphColorShader)
        g_pGlyphColorShader->Draw(matrix, buffer, int(texture->GetTexture()), GL_ONE, GL_ONE, GL_TRIANGLES,
                                  6 * int(particles.size()));
}

// ---- moving forward ----

CMoveForwardModel::~CMoveForwardModel() = default;

void CMoveForwardModel::ReadData(CKTMSGReader* msg)
{
    if (msg->GetRemaining() == 0)
        return;  // no image sent
    const int length = msg->GetInt32();
    if (length <= 0 || msg->HasReadError())
        return;
    if (length > msg->GetRemaining()) {
        // Never read past the record: no image, and nothing after it can be found.
        LogMessage("live background: image of %d bytes past the record's end\n", length);
        msg->Skip(msg->GetRemaining());
        (void)msg->GetByte();
        return;
    }
    // Decoded by ChargeData, once its header's size is charged; the record outlives that call.
    m_png = msg->GetReadPointer();
    m_pngLength = length;
    msg->Skip(int((int64_t(length) + 3) & ~int64_t(3)));
}

bool CMoveForwardModel::ChargeData(const CSurf* owner)
{
    const uint8_t* png = m_png;
    const int length = m_pngLength;
    m_png = nullptr;
    m_pngLength = 0;
    if (!png)
        return true;
    int64_t w = 0, h = 0;
    if (!PNGHeaderSize(png, length, &w, &h)) {
        LogMessage("live background: image of %d bytes is no PNG\n", length);
        return true;
    }
    // The image and a texture of its size, charged before the decode; a released texture is
    // made again from the image, which stays. Sides past the decoder's limits are left to the
    // decoder, which refuses them with its own line.
    const bool sane = PictureFits(PictureFormat::kPNG, w, h);
    if (sane && !imageCharge.SetOrTrace(owner, w * h * 4 * 2, "live background image", "not decoded"))
        return false;
    image.reset(DecodePNGToAlphaDIB(png, length));
    if (!image) {
        imageCharge.Clear();
        LogMessage("live background: image of %d bytes is no PNG\n", length);
    }
    return true;
}

bool CMoveForwardModel::Prepare(uint32_t nowMs, int w, int h)
{
    W = w;
    H = h;
    M = std::max(w, h);
    particles.clear();
    // Without an image there is nothing to size the quads by.
    if (!image)
        return false;
    spriteW = image->GetLogicalWidth();
    spriteH = image->GetLogicalHeight();
    if (spriteW > kMaxLiveTextureSide || spriteH > kMaxLiveTextureSide) {
        LogMessage("live background: image %dx%d larger than %d, nothing drawn\n", spriteW, spriteH,
                   int(kMaxLiveTextureSide));
        return false;
    }
    return SpawnAll(nowMs);
}

int64_t CMoveForwardModel::LargestQuadArea() const
{
    // The image's size times a scale between the two moves (per mille).
    const double k = std::max(std::fabs(double(move[0])), std::fabs(double(move[1]))) / 1000.0;
    return OnScreen(k * spriteW, W) * OnScreen(k * spriteH, H);
}

CGLDIB* CMoveForwardModel::MakeTexture()
{
    // The image stays: textures released with the context are made again from it.
    return image ? new CGLDIB(image.get(), GLDIB_PREMULTIPLIED) : nullptr;
}

void CMoveForwardModel::Spawn(LiveParticle& p, uint32_t nowMs)
{
    const int n = spriteCount;
    float angle;
    if (n < 2) {
        angle = float(Rand() % 360);
    } else {
        const int jitter = ((1000 - 2 * (Rand() % 1000)) * (180 / n)) / 1000;
        angle = 360.0f / float(n) + lastAngle + float(jitter);
        // At most a step and a half past the last angle, which lies in 0..360.
        while (angle > 360.0f)
            angle -= 360.0f;
    }
    lastAngle = angle;
    const float rad = angle * kPiForward / 180.0f, c = std::cos(rad), s = std::sin(rad);
    const int ta = BlendInt(Rand() % 1000, move[0], move[1]), tb = BlendInt(Rand() % 1000, move[0], move[1]);
    const float ss = float(std::min(ta, tb)) / 1000.0f, es = float(std::max(ta, tb)) / 1000.0f;
    const SurfPoint o = Pixels(origin[0]), sp = Pixels(spread[0]);
    p.x = float(o.x) + c * ss * float(sp.x);
    p.y = float(o.y) + s * ss * float(sp.y);
    p.dx = c * (es - ss) * float(sp.x);
    p.dy = s * (es - ss) * float(sp.y);
    p.birth = nowMs;
    p.ttl = BlendInt(Rand() % 1000, ttl[0], ttl[1]);
    (void)Rand();  // the size blend of the other model, not used here
    p.size = 0.0f;
    p.extra[0] = ss;
    p.extra[1] = es;
}

void CMoveForwardModel::Vertices(const LiveParticle& p, float f, float* out) const
{
    const float cx = p.x + p.dx * f, cy = p.y + p.dy * f;
    const float k = p.extra[0] + (p.extra[1] - p.extra[0]) * f;
    const float w = k * float(spriteW), h = k * float(spriteH);
    const float left = cx - w / 2.0f, top = cy - h / 2.0f;
    const float alpha = EdgeFactor(left) * Fade(f) * alphaMax;
    const float us = texture ? texture->GetUScale() : 1.0f, vs = texture ? texture->GetVScale() : 1.0f;
    for (int v = 0; v < 6; ++v) {
        float* o = out + v * 6;
        o[0] = left + float(kCornerX[v]) * w;
        o[1] = top + float(kCornerY[v]) * h;
        o[2] = 0.0f;
        o[3] = float(kCornerX[v]) * us;
        o[4] = float(kCornerY[v]) * vs;
        o[5] = alpha;
    }
}

void CMoveForwardModel::DrawBuffer(const float* matrix)
{
    if (g_pTextureShader)
        g_pTextureShader->DrawTextureFade(matrix, 255, buffer, int(texture->GetTexture()), GL_TRIANGLES,
                                          6 * int(particles.size()), GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

// ---- the surface ----

CSurfLiveBackground::CSurfLiveBackground(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 49)
{
}

CSurfLiveBackground::~CSurfLiveBackground()
{
    // Also for a surf the factory drops before linking it: no timer may outlive it.
    if (m_host)
        m_host->RemoveTimers(this);
}

void CSurfLiveBackground::ReleaseTextures()
{
    if (m_model) {
        m_model->ReleaseGL();
        m_flags |= LIVEBG_INIT_MODEL;
    }
    CSurf::ReleaseTextures();
}

void CSurfLiveBackground::StartTimer()
{
    if (m_flags & LIVEBG_TIMER)
        return;
    m_flags |= LIVEBG_TIMER;
    // A dwell of 0 or less ticks with every render step.
    m_timerPeriod = std::max(m_frameDwell, 1);
    if (m_host)
        m_host->AddTimer(this, m_timerPeriod, 1);
}

void CSurfLiveBackground::StopTimer()
{
    if (!(m_flags & LIVEBG_TIMER))
        return;
    m_flags &= ~LIVEBG_TIMER;
    if (m_host)
        m_host->RemoveTimers(this);
}

int CSurfLiveBackground::SetAlpha(int alpha, int noInvalidate)
{
    if (m_flags & LIVEBG_CONFIGURED)
        alpha > 0 ? StartTimer() : StopTimer();
    return CSurf::SetAlpha(alpha, noInvalidate);
}

void CSurfLiveBackground::SetAlphaRaw(int alpha)
{
    if (m_flags & LIVEBG_CONFIGURED)
        alpha > 0 ? StartTimer() : StopTimer();
    CSurf::SetAlphaRaw(alpha);
}

void CSurfLiveBackground::SetProperty(int code, int value, int timeMs)
{
    if (code == 1 && value > 0 && (m_flags & LIVEBG_CONFIGURED))
        StartTimer();
    CSurf::SetProperty(code, value, timeMs);
}

void CSurfLiveBackground::ApplyAnimationStep(CSurfAnimation* a)
{
    if (a->m_key == ANIM_ALPHA)
        a->m_value >= 1 ? StartTimer() : StopTimer();
    CSurf::ApplyAnimationStep(a);
}

void CSurfLiveBackground::OnTimer()
{
    if (!(m_flags & LIVEBG_TIMER)) {
        if (m_host)
            m_host->RemoveTimers(this);
        return;
    }
    if (m_alpha < 1)
        return;
    // A frame only when particles show: none for a missing or empty model, none under a
    // hidden or transparent parent.
    const bool drawn =
        m_model && ((m_flags & LIVEBG_INIT_MODEL) || (m_model->ready && !m_model->particles.empty()));
    if (!drawn || !ShownNow(this, CurrentLayout()))
        return;
    m_state |= SURF_REDRAW;
    Invalidate();
    if (m_host)
        m_host->RequestRedraw();
}

int CSurfLiveBackground::UpdateFromMessage(CKTMSGReader* msg, int version)
{
    (void)version;
    const int n = msg->GetInt32();
    int dwell = m_frameDwell;
    std::unique_ptr<CBackgroundModel> model;
    // Pairs past the end of the record would be empty and change nothing: the loop ends there.
    for (int i = 0; i < n; ++i) {
        CKTString k = msg->GetString(), v = msg->GetString();
        const bool cutShort = msg->HasReadError() != 0;
        if (cutShort)
            LogMessage("live background %d: pair %d cut short, taken with empty strings\n", m_id, i);
        const std::string key = k.GetNarrow(), value = v.GetNarrow();
        if (key == "FrameDwell") {
            // An empty or unreadable dwell keeps the one in force: as 0 it would redraw at
            // every loop step.
            bool digits = false;
            const int d = LiveAtoi(value.c_str(), &digits);
            if (digits)
                dwell = d;
        }
        if (model)
            model->SetParameter(key, value);
        else if (key == "Model")
            model = CreateBackgroundModel(value);
        if (cutShort)
            break;
    }
    // The old model's texture and buffer go through the deletion queue from this thread, and
    // its charges go back before the new model's are taken.
    m_model.reset();
    if (model) {
        model->ReadData(msg);
        model->ChargeData(this);
    }
    m_model = std::move(model);
    m_frameDwell = dwell;
    m_flags |= LIVEBG_CHECK_VISIBLE | LIVEBG_INIT_MODEL | LIVEBG_CONFIGURED;
    m_state |= SURF_REDRAW;
    return 1;
}

void CSurfLiveBackground::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    (void)alpha;
    (void)clip;
    if (m_flags & LIVEBG_CHECK_VISIBLE) {
        IsVisible(dc.layout) ? StartTimer() : StopTimer();
        m_flags &= ~LIVEBG_CHECK_VISIBLE;
    }
    if (!m_model)
        return;
    // Particles live in the main window's layout-0 pixels.
    const CKTRect screen = m_host ? m_host->RootRect(0) : m_rect[0];
    const uint32_t now = UiNowMs();
    // Sprites the budget refused are made again once the budget has more room.
    if ((m_flags & LIVEBG_INIT_MODEL) || (!m_model->ready && m_model->spriteCharge.RetryDue(this))) {
        m_model->Init(now, screen.dx, screen.dy, this);
        m_flags &= ~LIVEBG_INIT_MODEL;
    }
    // Its sprites count toward the frame's fill.
    if (!dc.TakeFill(m_model->FillPerFrame()))
        return;
    m_model->Draw(now, matrix);
}

FrameCost CSurfLiveBackground::ContentCost(const CKTRect& pixels, const SurfDrawContext& dc)
{
    (void)pixels, (void)dc;
    return FrameCost{m_model && !(m_flags & LIVEBG_INIT_MODEL) ? m_model->FillPerFrame() : 0, 0, 0};
}
