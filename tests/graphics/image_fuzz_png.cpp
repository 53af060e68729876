#include "image_fuzz.h"

#include <cstdlib>
#include <vector>

#include "graphics/AlphaDIB.h"
#include "graphics/PNGDecode.h"

namespace {

const int kMaxInput = 1 << 22;

void Check(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace

int FuzzPNG(const uint8_t* data, size_t size)
{
    if (size > size_t(kMaxInput))
        return 0;
    CAlphaDIB* dib = DecodePNGToAlphaDIB(data, int(size));
    if (dib) {
        Check(dib->GetLogicalWidth() >= 1 && dib->GetLogicalWidth() <= 8000);
        Check(dib->GetHeight() >= 1 && dib->GetHeight() <= 8000);
        delete dib;
    }
    delete LoadPNGFromMemory(data, int(size), 0);
    return 0;
}
