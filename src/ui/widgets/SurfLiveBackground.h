// The live background (type 49): a field of sprites that drift, fade in and out and are born
// again, drawn in one call from a dynamic vertex buffer. The controller picks a particle model
// by name ("Bubbles", "MoveForward") and configures it with text key/value pairs; the surface
// redraws on a repeating timer of the frame dwell while it is visible and not transparent.
#pragma once

#include "ui/Surf.h"
#include "ui/SurfaceBudget.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

class CAlphaDIB;
class CGLDIB;

// Sprites a model makes at most (a larger count makes none); largest sprite texture side.
enum { kMaxLiveSprites = 10000, kMaxLiveTextureSide = 4096 };
// Pixels one frame of a field may fill, in screens: past it fewer sprites are made.
constexpr int64_t kLiveFillScreens = 16;

// Integers read the way atoi does (white space, a sign, digits), saturated to 32 bits; digits
// (when given) says whether there was any digit to read.
int LiveAtoi(const char* text, bool* digits = nullptr);
// "r,g,b" as r | g << 8 | b << 16; 0 without a comma, a missing part 0.
int ParseColorTriple(const char* text);
// "x,y"; y 0 without a comma.
SurfPoint ParsePoint(const char* text);

struct LiveParticle {
    float x = 0, y = 0, dx = 0, dy = 0;
    uint32_t birth = 0;
    int32_t ttl = 0;
    float size = 0;
    // Bubbles: red, green, blue (0..1); MoveForward: start and end scale.
    float extra[3] = {0, 0, 0};
};

class CBackgroundModel {
public:
    CBackgroundModel();
    virtual ~CBackgroundModel();

    // Keys are compared exactly; unknown keys are ignored.
    virtual void SetParameter(const std::string& key, const std::string& value);
    // The model's own data after the pairs; may end the record (sets the reader's flag).
    virtual void ReadData(CKTMSGReader* msg) { (void)msg; }
    // CPU side: sprite image, particles and vertices for a screen of w x h. False when the
    // model has nothing to draw.
    virtual bool Prepare(uint32_t nowMs, int w, int h) = 0;
    // Prepare, then the texture and the vertex buffer (render thread), charged to the owner's
    // budget: past it nothing is drawn.
    void Init(uint32_t nowMs, int w, int h, const CSurf* owner = nullptr);
    // The model's data read from a message, charged to the owner's budget; past it the data
    // goes. False when it went.
    virtual bool ChargeData(const CSurf* owner) { (void)owner; return true; }
    // Particles for the current time, then vertices.
    void Update(uint32_t nowMs);
    // Update, buffer refill and one draw call (render thread).
    void Draw(uint32_t nowMs, const float* matrix);
    // The texture and the buffer go (through the deletion queue off the render thread).
    void ReleaseGL();

    // Models start from a fixed sequence of seeds; tests set their own.
    void Seed(uint32_t seed) { m_rand.seed(seed); }
    // Fade of a life fraction, and the horizontal factor at a left edge.
    float Fade(float f) const;
    float EdgeFactor(float left) const;
    // Vertex floats per sprite.
    virtual int FloatsPerSprite() const = 0;
    // Pixels the largest quad the parameters allow covers on the screen of the last Prepare.
    virtual int64_t LargestQuadArea() const = 0;
    // Pixels one frame of the particles made may fill at most (for each sprite its largest quad).
    int64_t FillPerFrame() const { return int64_t(particles.size()) * std::max<int64_t>(1, LargestQuadArea()); }

    int spriteCount = 1;
    int colour[2] = {0, 0};
    SurfPoint origin[2] = {{0, 0}, {0, 0}};
    SurfPoint spread[2] = {{0, 0}, {0, 0}};
    int originDistribution = 0, originDistributionWeight = 0;
    int size[2] = {0, 0};
    int ttl[2] = {0, 0};
    int move[2] = {0, 0};
    float rampIn = 0.0f, rampOutStart = 1.0f;
    float factorLeft = 1.0f, factorRight = 1.0f;
    float alphaMax = 1.0f;
    int edgeSoftness = 0;

    // Screen of the last Prepare (main-window pixels) and M = max(W, H).
    int W = 0, H = 0, M = 0;
    std::vector<LiveParticle> particles;
    std::vector<float> vertices;
    // Size of the sprite image the quads are made from.
    int spriteW = 0, spriteH = 0;
    CGLDIB* texture = nullptr;
    int buffer = -1;
    bool ready = false;
    // The sprite texture and the sprite image made for it.
    CBudgetCharge spriteCharge;

protected:
    int Rand() { return int(m_rand() & 0x7fffffff); }
    int BlendInt(int t, int a, int b) const;
    SurfPoint Pixels(SurfPoint percent) const;
    virtual void Spawn(LiveParticle& p, uint32_t nowMs) = 0;
    virtual void Vertices(const LiveParticle& p, float f, float* out) const = 0;
    virtual void DrawBuffer(const float* matrix) = 0;
    // The sprite texture from what Prepare made; null when none.
    virtual CGLDIB* MakeTexture() = 0;
    // Bytes of what Prepare made for the texture and keeps beside it.
    virtual int64_t PreparedBytes() const { return 0; }
    // Bytes of the sprite texture Init makes, unless they were charged with the model's data.
    virtual int64_t SpriteTextureBytes() const { return int64_t(spriteW) * spriteH * 4; }
    // Sizes the arrays and spawns every particle; false for a count out of range. A count
    // whose quads would fill more than kLiveFillScreens screens a frame makes fewer.
    bool SpawnAll(uint32_t nowMs);
    // The side a quad may take on a screen of the given side: its extent, at most the screen.
    static int64_t OnScreen(double extent, int side);

    std::minstd_rand m_rand;
};

class CBubbleModel : public CBackgroundModel {
public:
    bool Prepare(uint32_t nowMs, int w, int h) override;
    int FloatsPerSprite() const override { return 6 * 9; }
    int64_t LargestQuadArea() const override;
    // Sprite side for a screen's larger side m; 0 when larger than a texture may be.
    static int SpriteSide(int m, int size2);
    // Alpha of the round sprite of side s with an edge softness (percent).
    static std::vector<uint8_t> SpriteAlpha(int s, int softness);

    std::vector<uint8_t> spriteAlpha;

protected:
    CGLDIB* MakeTexture() override;
    int64_t PreparedBytes() const override { return int64_t(spriteAlpha.size()); }
    void Spawn(LiveParticle& p, uint32_t nowMs) override;
    void Vertices(const LiveParticle& p, float f, float* out) const override;
    void DrawBuffer(const float* matrix) override;
};

class CMoveForwardModel : public CBackgroundModel {
public:
    ~CMoveForwardModel() override;
    // int32 length, then that many PNG bytes (padded to 4). A length past the record gives
    // no image and ends the record.
    void ReadData(CKTMSGReader* msg) override;
    bool Prepare(uint32_t nowMs, int w, int h) override;
    int FloatsPerSprite() const override { return 6 * 6; }
    int64_t LargestQuadArea() const override;

    // The image and the texture made from it, charged at once: a background keeps both or
    // neither, so that as many draw as fit.
    bool ChargeData(const CSurf* owner) override;

    std::unique_ptr<CAlphaDIB> image;  // kept beside its texture
    CBudgetCharge imageCharge;
    float lastAngle = 0.0f;

private:
    // The PNG that ReadData found, inside the record being read.
    const uint8_t* m_png = nullptr;
    int m_pngLength = 0;

protected:

protected:
    CGLDIB* MakeTexture() override;
    int64_t SpriteTextureBytes() const override { return 0; }
    void Spawn(LiveParticle& p, uint32_t nowMs) override;
    void Vertices(const LiveParticle& p, float f, float* out) const override;
    void DrawBuffer(const float* matrix) override;
};

// "Bubbles" or "MoveForward"; null for other names.
std::unique_ptr<CBackgroundModel> CreateBackgroundModel(const std::string& name);

enum : int {
    LIVEBG_TIMER = 0x1,
    LIVEBG_CHECK_VISIBLE = 0x2,
    LIVEBG_INIT_MODEL = 0x4,
    LIVEBG_CONFIGURED = 0x8,
};

class CSurfLiveBackground : public CSurf {
public:
    CSurfLiveBackground(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
    ~CSurfLiveBackground() override;

    int SetAlpha(int alpha, int noInvalidate) override;
    void SetAlphaRaw(int alpha) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    // What its sprites cover.
    FrameCost ContentCost(const CKTRect& pixels, const SurfDrawContext& dc) override;
    // A record cut short takes empty strings for what is missing; the pairs end with it.
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    void OnTimer() override;
    void ReleaseTextures() override;

    void StartTimer();
    void StopTimer();

    std::unique_ptr<CBackgroundModel> m_model;
    int m_flags = 0;
    int m_frameDwell = 1000;
    // The period the running timer was started with.
    int m_timerPeriod = 0;
};
