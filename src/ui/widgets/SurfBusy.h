// Busy indicators: a circle of soft dots that turns step by step, and rings that grow from
// the centre and fade, staggered in time. Each runs a repeating 20 ms timer of the session
// while it is not transparent.
#pragma once

#include "ui/Surf.h"
#include "ui/widgets/SurfArc.h"

#include <cstdint>
#include <memory>

class CGLDIB;
class CVBO;

// The repeating tick of a busy indicator; start and stop do nothing when already so.
class CBusyTimer {
public:
    enum { kPeriodMs = 20 };
    void Start(CSurf* s);
    void Stop(CSurf* s);
    bool Running() const { return m_running; }

private:
    bool m_running = false;
};

// The angle after one tick of step degrees, in 0..359 whatever the step.
int AdvanceBusyAngle(int angle, int step);

// The turning state of the dot circle and the spinning half ring, and the rules that start
// and stop their tick. Mode 0 starts turning at once; mode 1 stands still and reads a property
// record; other modes turn once their alpha becomes positive.
struct CBusyTurn {
    explicit CBusyTurn(CSurf* s, int mode);
    // Each returns what the surface then does itself (the base operation, a redraw).
    void OnSetAlpha(int alpha);
    void OnSetAlphaRaw(int alpha);
    // True when the code was the step's (it does not reach the base).
    bool OnSetProperty(int code, int value);
    void OnAnimationStep(const CSurfAnimation* a);
    // Advances the tick; true when the angle moved (something to redraw).
    bool Tick();
    // The mode-1 record: colour, dot count, first and last alpha, dot size.
    void ReadRecord(CKTMSGReader* msg);

    CSurf* surf;
    int tick = 0;
    int angle = 0;
    int step = 18;
    int mode;
    CBusyTimer timer;
    int colour = 0xFF6464;
    int dotCount = 10;
    int firstAlpha = 0;
    int lastAlpha = 255;
    int dotSize = 0;
};

// Largest side of a dot texture.
enum { kMaxBusyDotSide = 4096 };

class CSurfWaitGraphic1 : public CSurf {
public:
    CSurfWaitGraphic1(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int mode);
    ~CSurfWaitGraphic1() override;

    int SetAlpha(int alpha, int noInvalidate) override;
    void SetAlphaRaw(int alpha) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    void OnTimer() override;
    void ReleaseTextures() override;

    // Coverage (0..255) of the dot texture's pixel (x, y) for a dot of side d.
    static int DotAlpha(int d, int x, int y);
    // Centre of dot i in a w x h surface (without the draw origin).
    SurfPoint DotCentre(int i, int w, int h) const;

    CBusyTurn m_turn;
    int m_cos[360], m_sin[360];  // x 1000, for whole degrees
    CGLDIB* m_dot = nullptr;
    CBudgetCharge m_dotCharge;
    std::unique_ptr<CVBO> m_quad;
    bool m_textureMade = false;

private:
    void MakeDot();
};

// The spinning half ring (types 15 and 18, and the connecting overlay's): a half arc that
// turns by rotating the whole surface.
class CSurfWaitGraphic2 : public CSurfArc1 {
public:
    CSurfWaitGraphic2(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int mode);
    ~CSurfWaitGraphic2() override;

    int SetAlpha(int alpha, int noInvalidate) override;
    void SetAlphaRaw(int alpha) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    void OnTimer() override;

    CBusyTurn m_turn;
};

class CSurfWaitGraphic3 : public CSurf {
public:
    // The variant the factory passes is not used.
    CSurfWaitGraphic3(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int variant);
    ~CSurfWaitGraphic3() override;

    int SetAlpha(int alpha, int noInvalidate) override;
    void SetAlphaRaw(int alpha) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    // What the rings stroke.
    FrameCost ContentCost(const CKTRect& pixels, const SurfDrawContext& dc) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    void OnTimer() override;
    void ReleaseTextures() override;

    struct Ring {
        bool visible;
        int fade;     // 0..255
        float scale;  // 0.25..1
    };
    // Ring k at time nowMs.
    Ring RingAt(uint32_t nowMs, int k) const;
    // How many rings are drawn (the count, at most kMaxBusyRings).
    int RingsDrawn() const;
    // Whether any ring shows at time nowMs (between ring lives none does).
    bool AnyRingShows(uint32_t nowMs) const;
    // Points of the circle's line strip.
    int CirclePoints() const;
    // The line width and the ring count one frame may stroke on a screen of w x h: every ring
    // at full size, kRingFillScreens screens at most, thinner and then fewer rings past it.
    struct Stroke {
        int width;
        int rings;
        double pixels;  // perimeters times the width
    };
    Stroke BoundedStroke(int w, int h) const;

    int m_buffer = -1;
    int m_vertexCount = 0;
    int m_builtDiameter = -1;
    int m_colour = 0xFFFFFF;
    int m_rings = 3;
    int m_cycle = 1500;
    int m_life = 1000;
    int m_diameter = 0;
    int m_lineWidth = 1;
    CBusyTimer m_timer;
    // A ring showed at the last tick: the next frame without one must still be drawn.
    bool m_ringShown = false;
    // What the last frame stroked, and whether the bound cut it (traced once when it starts to).
    Stroke m_lastStroke{0, 0, 0.0};
    bool m_strokeCut = false;
    // Rings the last frame drew.
    int m_ringsStroked = 0;
};

enum { kMaxBusyRings = 256 };
// Pixels one frame of rings may stroke, in screens.
constexpr double kRingFillScreens = 16;
