/*
 * Runs the same bytes through two PNG loaders: the first result has its size checked, the second
 * is just deleted, which null allows.
 */
#include "image_fuzz.h"

#include <vector>

#include "graphics/AlphaDIB.h"
#include "graphics/PNGDecode.h"

int FuzzPNG(const uint8_t* data, size_t size)
{
    if (size > kFuzzMaxInput)
        return 0;
    CAlphaDIB* dib = DecodePNGToAlphaDIB(data, int(size));
    if (dib) {
        FuzzCheck(dib->GetLogicalWidth() >= 1 && dib->GetLogicalWidth() <= 8000);
        FuzzCheck(dib->GetHeight() >= 1 && dib->GetHeight() <= 8000);
        delete dib;
    }
    delete LoadPNGFromMemory(data, int(size), 0);
    return 0;
}
