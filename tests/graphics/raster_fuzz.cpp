// Drives the raster operations with arbitrary geometry: every write must stay inside the
// bitmaps and no arithmetic may overflow (the fuzz build runs with the sanitizers).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/ColorMap.h"
#include "graphics/EdgeList.h"
#include "graphics/KTDibDC.h"

namespace {

// Decodes the input into bitmap sizes and at most 64 drawing calls. Reader takes values from the
// front and yields fixed ones once nothing is left, so decoding never runs past the end. Each step
// uses one opcode and five integers. The clip stack, origin and span list persist between steps,
// so earlier calls shape later ones.
struct Reader {
    const uint8_t* p;
    size_t n;
    int Int()
    {
        // Starting from zero defines the bytes that a short tail leaves unset; with no input left,
        // Int returns 0 % 80 - 20 = -20.
        int32_t v = 0;
        const size_t k = n < 4 ? n : 4;
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        // Mostly small values near the bitmap, sometimes anything.
        return (v & 0x40000000) ? v : (v % 80) - 20;
    }
    uint8_t Byte()
    {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    const int w = 1 + in.Byte() % 40, h = 1 + in.Byte() % 40;
    CKTDibDC d(w, h, 0, 0, 0, (in.Byte() & 1) ? kDibSpareRowColumn : 0u);
    CKTDibDC src(1 + in.Byte() % 20, 1 + in.Byte() % 20, 0, 0, 0, 0);
    CEdgeList spans;
    CGradient2D g;
    g.SetTwoColors(0x102030, 0xF0E0D0, 1 + in.Byte() % 64);
    int steps = 0;
    while (in.n > 0 && steps++ < 64) {
        const uint8_t op = in.Byte();
        const int a = in.Int(), b = in.Int(), c = in.Int(), e = in.Int(), f = in.Int();
        // Unsigned multiplication wraps, so every value of a is allowed here without signed
        // overflow.
        const uint32_t colour = static_cast<uint32_t>(a) * 2654435761u;
        // Bits of op not used up by the remainder still vary the arguments: op 99 selects case 3
        // with op >> 5 = 3 and op >> 4 = 6.
        switch (op % 24) {
        case 0: d.FillRect(colour, a, b, c, e); break;
        case 1: d.DrawLine(colour, a, b, a, c, e); break;
        case 2: d.DrawLine(colour, a, b, c, b, 1); break;
        case 3: d.FillRoundRect(colour, a, b, c, e, f, op >> 5, op >> 4); break;
        case 4: d.CKTDC::FillRoundRect(colour, a, b, c, e, f, op >> 5); break;
        case 5: d.DrawRoundRect(colour, a, b, c, e, f); break;
        case 6: d.FillOutsideCorners(colour, a, b, c, e, f, op >> 3); break;
        case 7: d.DrawAALine(colour, a, b, c, e); break;
        case 8: d.Blit(a, b, &src, c, e, f, f, 0); break;
        // Source and destination are the same bitmap, so overlapping copies can occur.
        case 9: d.Blit(a, b, &d, c, e, f, f, 0); break;
        case 10: spans.AddSpan(a, b, c); break;
        case 11: d.FillSpans(colour, a, b, spans); break;
        case 12: d.BlitSpans(&src, a, b, c, e, spans); break;
        case 13: d.BlendSpans(a, b, colour, c, spans); break;
        case 14: d.FillRectAlpha(CDXYRect(a, b, c, e), colour, f); break;
        case 15: d.FillAlphaGradient(CDXYRect(a, b, c, e), colour, f, op >> 6); break;
        case 16: d.FillGradient(g, a, b, c, e, f, f, op); break;
        case 17: d.BevelBar(a, b, c, e, 10, f, a, op); break;
        // The braces keep r local; without them, later case labels would jump past its
        // initialisation and not compile.
        case 18: {
            CKTRect r = CDXYRect(a, b, c, e);
            d.AddColourRect(f, f, f, r);
            d.AddColourRoundRect(f, 1, 1, r, e);
            break;
        }
        case 19: d.PushClip(a, b, c, e); break;
        // A pop needs a clip depth above zero, so pushes and pops in the input need not balance.
        case 20: if (d.GetClipDepth() > 0) d.PopClip(); break;
        case 21: d.SetOrigin(a, b); break;
        case 22: d.BlendBlit(&src, a, b, c, e, f, f, op); break;
        default: StretchRectClipped(CDXYRect(a, b, c, e), CDXYRect(e, f, a, c), &src, &d); break;
        }
    }
    return 0;
}
