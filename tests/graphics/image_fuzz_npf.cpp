#include "image_fuzz.h"

#include <vector>

#include "graphics/NPF.h"

int FuzzNPF(const uint8_t* data, size_t size)
{
    if (size > kFuzzMaxInput)
        return 0;
    NPFData src{data, int(size)};
    int w = 0, h = 0;
    // Sizes up to the format's 4096 a side; more than a megapixel only slows the fuzzer down.
    if (!GetNPFSize(src, &w, &h) || w < 1 || h < 1 || w > 4096 || h > 4096 || w * h > (1 << 20))
        return 0;
    // A buffer one row short now and then, so that the row bound is exercised too.
    const int pitch = (w + 3) & ~3;
    const int rows = (size & 1) && h > 1 ? h - 1 : h;
    std::vector<uint32_t> pixels(size_t(pitch) * size_t(rows + 1), 0xA5A5A5A5u);
    const int ok = DecodeNPF(pixels.data(), pitch, rows, src);
    for (int x = 0; x < pitch; x++)
        FuzzCheck(pixels[size_t(pitch) * size_t(rows) + size_t(x)] == 0xA5A5A5A5u);
    for (int y = 0; y < rows; y++)
        for (int x = w; x < pitch; x++)
            FuzzCheck(pixels[size_t(y) * size_t(pitch) + size_t(x)] == 0xA5A5A5A5u);
    // What decodes must survive a round trip through the encoder.
    if (ok && rows == h && size_t(w) * size_t(h) <= 65536) {
        NPFBuffer out;
        if (EncodeNPF(pixels.data(), w, h, pitch, 0, &out)) {
            std::vector<uint32_t> again(size_t(pitch) * size_t(h), 0);
            FuzzCheck(DecodeNPF(again.data(), pitch, h, NPFData{out.data, out.length}) == 1);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    FuzzCheck(again[size_t(y) * size_t(pitch) + size_t(x)] == pixels[size_t(y) * size_t(pitch) + size_t(x)]);
            delete[] out.data;
        }
    }
    return 0;
}
