#include "image_fuzz.h"

#include <cstdlib>
#include <vector>

#include "graphics/GIFDecode.h"
#include "graphics/KTDibDC.h"

namespace {

const int kMaxInput = 1 << 22;

void Check(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace

int FuzzGIF(const uint8_t* data, size_t size)
{
    if (size > size_t(kMaxInput))
        return 0;
    for (int alpha = 0; alpha <= 1; alpha++) {
        CKTDibDC* dib = DecodeGIF(data, int(size), alpha);
        if (dib) {
            Check(dib->GetWidth() % 4 == 0 && dib->GetWidth() <= 8000);
            Check(dib->GetHeight() >= 1 && dib->GetHeight() <= 8000);
            delete dib;
        }
    }
    return 0;
}
