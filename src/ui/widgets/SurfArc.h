// The arc gauges: part of a ring between a start angle and a sweep, with round ends, tinted
// with the layout's colour (type 29); and a ring of up to 16 segments whose colours grade from
// one end of each segment to the other (type 44). Both are rasterised once per change into a
// square texture.
#pragma once

#include "ui/Surf.h"
#include "ui/SurfaceBudget.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGLDIB;
class CVBO;

// Largest side of a ring texture.
enum { kMaxArcTextureSide = 4096 };

// Coverage bytes (0..255) of an N x N ring texture; N 0 when nothing is drawn.
struct ArcCoverage {
    int N = 0;
    int R = 0, r = 0;
    std::vector<uint8_t> alpha;  // row 0 at the top
    uint8_t At(int x, int y) const { return alpha[size_t(y) * size_t(N) + size_t(x)]; }
};

// The arc of a w x h rectangle: thickness in pixels, angles in degrees counter-clockwise
// from 3 o'clock.
ArcCoverage BuildArcCoverage(int w, int h, int thickness, int start, int sweep);
// A soft-edged disc painted into coverage bytes (the arc's round ends).
void FillCoverageDisc(uint8_t* buffer, int width, int height, float cx, float cy, float radius);
// A start angle brought into 0..360 by whole turns.
int64_t ReduceArcStart(int64_t start);

enum : uint32_t { ARC_ADDITIVE = 0x40000 };
enum { ANIM_ARC_START = 32, ANIM_ARC_SWEEP = 33 };
enum { PROP_ARC_START = 0x1000000, PROP_ARC_SWEEP = 0x2000000 };

class CSurfArc1 : public CSurf {
public:
    CSurfArc1(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
    ~CSurfArc1() override;

    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    // Missing trailing values are taken as 0 (the message then ends).
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    void ReleaseTextures() override;

    int m_colour[2] = {0, 0};
    int m_thickness = 0;
    CGLDIB* m_texture = nullptr;
    std::unique_ptr<CVBO> m_quad;
    int m_start = 0;
    int m_sweep = 0;
    int m_builds = 0;  // textures made, for the rebuild rule
    CBudgetCharge m_charge;  // the texture's bytes
    bool m_overBudget = false;  // the last build found no room

private:
    // False when put off to a later frame.
    bool BuildTexture(int w, int h);
};

// ---- the graded ring (type 44) ----

struct ArcSegment {
    int start = 0, end = 0;          // tenths of a degree, as received
    int normStart = 0, normEnd = 0;  // brought into 0..3600 by the texture build
    int colourStart = 0, colourEnd = 0;
};

enum { kMaxArcSegments = 16, kArcSegmentBytes = 14 };
enum { ANIM_ARC2_FIRST = 56, ANIM_ARC2_LAST = 61 };
enum { PROP_ARC2_FIRST = 0x3000000, PROP_ARC2_LAST = 0x8000000 };

// The colour of angle a (tenths of a degree, 0..3599) within a segment of normalised ends;
// false when the segment does not hold the angle.
bool ArcSegmentColour(const ArcSegment& seg, int a, int* colour);

// RGBA pixels (coverage in the alpha byte) of an N x N ring; N 0 when nothing is drawn.
struct ArcRingPixels {
    int N = 0;
    int R = 0, r = 0;
    std::vector<uint32_t> rgba;  // row 0 at the top; r | g << 8 | b << 16 | coverage << 24
    uint32_t At(int x, int y) const { return rgba[size_t(y) * size_t(N) + size_t(x)]; }
};
// Normalises the segments' ends in place.
ArcRingPixels BuildSegmentRing(int w, int h, int thickness, ArcSegment* segments, int count);

class CSurfArc2 : public CSurf {
public:
    CSurfArc2(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
    ~CSurfArc2() override;

    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    // Missing trailing values are taken as 0 (the message then ends); segments past the 16th
    // are skipped over.
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    void ReleaseTextures() override;

    ArcSegment m_segments[kMaxArcSegments];
    int m_count = 0;
    int m_thickness = 0;
    CGLDIB* m_texture = nullptr;
    std::unique_ptr<CVBO> m_quad;
    int m_builds = 0;
    CBudgetCharge m_charge;  // the texture's bytes
    bool m_overBudget = false;  // the last build found no room

private:
    // False when put off to a later frame.
    bool BuildTexture(int w, int h);
};
