/*
 * Decodes the same bytes once per alpha setting and aborts when a returned bitmap breaks the size
 * bounds; no bitmap at all is accepted.
 */
#include "image_fuzz.h"

#include <vector>

#include "graphics/GIFDecode.h"
#include "graphics/KTDibDC.h"

int FuzzGIF(const uint8_t* data, size_t size)
{
    if (size > kFuzzMaxInput)
        return 0;
    for (int alpha = 0; alpha <= 1; alpha++) {
        CKTDibDC* dib = DecodeGIF(data, int(size), alpha);
        if (dib) {
            FuzzCheck(dib->GetWidth() % 4 == 0 && dib->GetWidth() <= 8000);
            FuzzCheck(dib->GetHeight() >= 1 && dib->GetHeight() <= 8000);
            delete dib;
        }
    }
    return 0;
}
