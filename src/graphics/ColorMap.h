// Position-to-colour functions: two-colour ramps with straight, circular or elliptic
// profiles, colour maps and precomputed vertical gradients.
#pragma once

#include <cstdint>

#include "graphics/IntMath.h"

class CKTDibDC;

// Two-colour ramp, evaluated once per row. Channels mix as (c0 * (255 - w) + c1 * w) >> 8.
struct ColorRamp {
    int32_t r0 = 0, g0 = 0, b0 = 0;
    int32_t r1 = 0, g1 = 0, b1 = 0;
    int32_t mode = 0;  // 0 linear, 1 steep circle, 2 flat circle, 3 arc; curved: 3/4 elliptic

    void Init(uint32_t from, uint32_t to);
    // Modes 0..3; alpha byte 255.
    uint32_t GetColor(int p, int n) const;
    // Modes 0..4; alpha byte 0.
    uint32_t GetColorCurved(int p, int n) const;
    uint32_t Mix(int w) const;
};

class CColorMap {
public:
    virtual uint32_t GetColor(int p) const;

protected:
    // Not deleted through the base.
    ~CColorMap() = default;
};

// Colour A at 0, colour B at the split, A again at the length, each half circular.
class CNonLinearColorMap : public CColorMap {
public:
    CNonLinearColorMap(int length, int split, uint32_t a, uint32_t b);
    virtual ~CNonLinearColorMap() = default;
    uint32_t GetColor(int p) const override;

private:
    int32_t m_length, m_split;
    int32_t m_ra, m_ga, m_ba;
    int32_t m_rb, m_gb, m_bb;
};

// Start to middle below the split, middle to end above it.
class C3PosColorMap : public CColorMap {
public:
    C3PosColorMap(int length, uint32_t colour);
    C3PosColorMap(int length, int split, uint32_t start, uint32_t middle, uint32_t end);
    virtual ~C3PosColorMap() = default;
    uint32_t GetColor(int p) const override;

    int GetSplit() const { return m_split; }
    uint32_t GetStart() const { return m_start; }
    uint32_t GetMiddle() const { return m_middle; }
    uint32_t GetEnd() const { return m_end; }

private:
    int32_t m_length, m_split;
    uint32_t m_start, m_middle, m_end;
};

// RGB565 dither pattern of one 8-bit colour.
struct CRGB565Pattern {
    enum { kMaxWords = 32 };
    uint16_t pattern[kMaxWords] = {};
    int32_t count = 0;
    int32_t position = 0;
    int32_t flag = 0;
    int32_t cr = -1, cg = -1, cb = -1;

    void Reset();
    void SetColour(int r, int g, int b);
    void Init(uint32_t colour);
    void Fill(uint16_t* pixels, int n, int start);
    // Adds the cached colour to 32-bit pixels, saturating; alpha kept.
    void AddToPixels(uint32_t* pixels, int count, int ignored) const;
};

uint16_t ToRGB565(int r, int g, int b);

class CGradient2D {
public:
    enum { kUnset = 0, kTwoColours = 2, kThreeColours = 3 };

    CGradient2D() = default;
    CGradient2D(const CGradient2D&) = delete;
    CGradient2D& operator=(const CGradient2D&) = delete;
    virtual ~CGradient2D();

    void SetTwoColors(uint32_t c0, uint32_t c1, int length);
    void SetThreeColors(uint32_t c0, uint32_t c1, uint32_t c2, int length);
    uint32_t GetColor(int p) const;
    void FillRow(uint32_t* pixels, int ignored, int start, int count, int n, int step, int percent) const;
    bool IsFlat() const;
    CKTDibDC* GetStrip();
    void ReleaseStrip();
    void Build(int length);

    int GetLength() const { return m_length; }
    int GetKind() const { return m_kind; }
    uint32_t GetColour(int i) const { return i == 0 ? m_c0 : (i == 1 ? m_c1 : m_c2); }
    // The RGB565 pattern word stored for position i (0 when out of range).
    uint16_t GetPatternWord(int i) const;
    int GetPatternLength(int i) const;

private:
    void FreeArrays();

    int32_t m_length = 0;
    int32_t* m_patternLengths = nullptr;
    int32_t m_kind = kUnset;
    uint16_t* m_patterns = nullptr;
    uint32_t m_c0 = 0, m_c1 = 0, m_c2 = 0;
    CKTDibDC* m_strip = nullptr;
};
