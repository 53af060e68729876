// Procedural shade maps (bevelled rounded rectangles, corners, slanted bevels), renders that
// draw maps directly in colour, and utilities that combine, cut, mirror and measure maps.
// The controller sends its maps ready-made; these build the same pixel encoding
// (byte 0 coverage, byte 2 light selector, byte 3 intensity) for tools and tests.
#pragma once

#include <cstdint>

#include "foundation/KTRect.h"

class CEdgeList;
class CKTDibDC;
class CShadeDIB;

// Bevel types 0..4 (direction of the light); {0, 2, 4} and {1, 3} form the two groups.
int BevelDepthPercent(int index, int type);
// The pixel operators of the two halves of a corner, and whether the type is raised.
void BevelOperators(int type, int* first, int* second, int* raised);

enum ShadeOperator {
    kOpPlainA,
    kOpPlainB,
    kOpSignedA,
    kOpSignedB,
    kOpColouredA,
    kOpColouredB,
    kOpTwoToneLight,
    kOpTwoToneDark,
};
// Operator index 1..4 for a bevel type and map style; others report and give plain A.
ShadeOperator SelectShadeOperator(int index, int type, int style);

// 256 colours around one base colour: entry i < 128 darkened by 128 - i, from 128 up
// lightened by i - 128, each channel clamped, alpha 255. Rebuilt only for a new base.
class CShadeColourTable {
public:
    void Build(uint32_t base);
    uint32_t operator[](int i) const { return m_entries[i & 255]; }
    uint32_t Flat() const { return m_flat; }

private:
    bool m_valid = false;
    uint32_t m_base = 0;
    uint32_t m_flat = 0;
    uint32_t m_entries[256] = {};
};

// The light value 0..255 of a pixel d sixteenths inside the edge of a bevel depth sixteenths
// deep, at base level 0..255 (128 is neutral).
int ShadeLightValue(int d, int depth, int level);
// A shade-map pixel for distance d (sixteenths) with light value v: coverage d (< 16) or
// 16 + d / 16 (at most 254); lit above 128, shaded below.
uint32_t EncodeShadePixel(int d, int v);

// Context of the generators: colours of the coloured and two-tone operators.
struct ShadeStyle {
    int level = 128;       // base light level
    uint32_t colour = 0;   // base colour of the coloured operators and the two-tone light colour
    int flags = 0;         // bit 1 (value 2): two-tone edges blend over the map
};

// Generators.
void ShadeCorner(CShadeDIB* map, int cornerSize, int radius, int bevelIndex, int x, int y, int type,
                 const ShadeStyle& style);
void ShadeRoundRect(CShadeDIB* map, const CKTRect& r, int radius, int type, int bevelIndex,
                    const ShadeStyle& style);
// Needs a map with kShadeSubMap; stores the colours and fills the inside with their ramp.
void ShadeTwoColourRect(CShadeDIB* map, int radius, int bevelIndex, uint32_t colour0, uint32_t colour1,
                        const ShadeStyle& style);
// An edge whose height runs from a (left) to b (right); pixels below it are inside.
void ShadeSlantedBevel(CShadeDIB* map, int a, int b, int bevelIndex, int raised, const ShadeStyle& style);
// Index ramps: direction 0/1 over the rows (marked 0x4000), 2/3 over the columns (0x8000).
void WriteIndexRamp(CShadeDIB* map, const CKTRect& r, int direction, int from, int to, int raiseOnly);

// Renders straight into a colour bitmap.
void RenderTwoTone(const CShadeDIB* map, CKTDibDC* target, int x, int y, int threshold, uint32_t from,
                   uint32_t to, uint32_t border, int alpha, int edgeAlpha);
void RenderIndexed(CShadeDIB* map, CKTDibDC* target, int x, int y, uint32_t colour0, uint32_t colour1, int n);
void AddRoundTopHighlight(CKTDibDC* target, const CKTRect& r, int radius, int fromLevel, int toLevel);
void AddBandHighlight(CKTDibDC* target, const CKTRect& r, int rampLeft, int rampRight, int level);

// Utilities (positions place the source's (0, 0) on the map).
void MinCombine(CShadeDIB* map, const CShadeDIB* source, int x, int y);
// orientation: 0 as is, 1 mirrored left-right, 2 top-bottom, 3 both.
void MaxCombine(CShadeDIB* map, const CShadeDIB* source, int x, int y, int orientation);
void CutMap(CShadeDIB* map, const CShadeDIB* other, int x, int y);
void TransferCoverage(CShadeDIB* map, const CShadeDIB* other);
void FillHoles(CShadeDIB* map, const CShadeDIB* other);
CKTRect CoveredBounds(const CShadeDIB* map, int whole);
CKTRect NotFullBounds(const CShadeDIB* map);
CKTRect CoveredBoundsOverPitch(const CShadeDIB* map);
CKTRect EdgeListBounds(const CShadeDIB* map, const CEdgeList& spans);
void MirrorRectX(CShadeDIB* map, const CKTRect& r);
void MirrorMapX(CShadeDIB* map);
void MirrorMapY(CShadeDIB* map);
void FillMapRect(CShadeDIB* map, const CKTRect& r, uint32_t word);
void FillMapRamp(CShadeDIB* map, const CKTRect& r);
void CopyShadowByPieces(const CShadeDIB* map, CKTDibDC* target, int x, int y);
void ExtractSpans(const CShadeDIB* map, CEdgeList& spans);
// from + (p - a) * (to - from) / (b - a), with the remainder of the division.
int Interpolate(int from, int to, int p, int a, int b, int* remainder);
