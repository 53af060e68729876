#include "graphics/GIFDecode.h"

#include <cstring>
#include <new>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "graphics/AlphaDIB.h"
#include "graphics/KTDibDC.h"

namespace {


// Largest side we allocate for, as for PNG.
const int kMaxSide = 8000;
// Sides the controller's images are expected to stay within; larger ones are reported.
const int kUsualSide = 1999;

const int kTableSize = 8192;
const int kMaxCodes = 4096;  // 12-bit codes


// Colour table of count entries at data[pos..], 3 bytes each; bytes past the end read as 0.
void ReadColorTable(const uint8_t* data, int length, int pos, int count, uint32_t* table)
{
    for (int i = 0; i < 256; i++)
        table[i] = 0;
    for (int i = 0; i < count; i++) {
        uint32_t c = 0;
        for (int k = 0; k < 3; k++) {
            long at = long(pos) + 3L * i + k;
            if (at < length)
                c |= uint32_t(data[at]) << (8 * k);
        }
        table[i] = c;
    }
}

// Walks the rows of an image, in the four passes of an interlaced one.
struct RowWalker {
    uint8_t* out;
    int width;
    int height;
    int stride;
    bool interlaced;
    int pass = 0;
    int row = 0;
    int x = 0;
    bool done = false;

    void Start()
    {
        row = 0;
        pass = 0;
        done = height <= 0 || width <= 0;
    }

    void NextRow()
    {
        x = 0;
        if (!interlaced) {
            if (++row >= height)
                done = true;
            return;
        }
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        row += kStep[pass];
        while (row >= height) {
            if (++pass >= 4) {
                done = true;
                return;
            }
            row = kStart[pass];
        }
    }

    void Put(uint8_t v)
    {
        if (done)
            return;
        out[size_t(row) * size_t(stride) + size_t(x)] = v;
        if (++x >= width)
            NextRow();
    }
};

}  // namespace

CGIFDecoder::~CGIFDecoder()
{
    delete[] m_indices;
    delete[] m_colors;
}

int CGIFDecoder::DecodeLZW(const uint8_t* data, int length, int minCodeSize, uint8_t* out, int width,
                           int height, int stride, int interlaced)
{
    if (minCodeSize < 1 || minCodeSize > 8) {
        LogMessage("GIF: LZW minimum code size %d\n", minCodeSize);
        return 0;
    }
    if (!out || width < 1 || height < 1 || stride < width)
        return 0;

    std::vector<uint16_t> prefix(kTableSize);
    std::vector<uint8_t> suffix(kTableSize);
    std::vector<uint8_t> first(kTableSize);
    std::vector<uint8_t> stack(kTableSize);

    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    for (int i = 0; i < clear; i++) {
        prefix[size_t(i)] = 0;
        suffix[size_t(i)] = uint8_t(i);
        first[size_t(i)] = uint8_t(i);
    }
    int next = clear + 2;
    int codeSize = minCodeSize + 1;
    int previous = clear;

    RowWalker rows{out, width, height, stride, interlaced != 0};
    rows.Start();
    const long total = long(width) * long(height);
    long written = 0;

    uint32_t bits = 0;
    int bitCount = 0;
    int pos = 0;

    while (written < total) {
        while (bitCount < codeSize && pos < length) {
            bits |= uint32_t(data[pos++]) << bitCount;
            bitCount += 8;
        }
        if (bitCount < codeSize) {
            LogMessage("GIF: LZW data ends after %ld of %ld pixels\n", written, total);
            return 0;
        }
        int code = int(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        bitCount -= codeSize;

        if (code == end)
            return 1;
        if (code == clear) {
            next = clear + 2;
            codeSize = minCodeSize + 1;
            previous = clear;
            continue;
        }

        // The string of the code, last byte first, on the stack.
        int depth = 0;
        // Pushes the string of code c; false when it would pass the stack.
        auto pushString = [&](int c) {
            while (c >= clear + 2) {
                if (depth >= kTableSize)
                    return false;
                stack[size_t(depth++)] = suffix[size_t(c)];
                c = prefix[size_t(c)];
            }
            if (depth >= kTableSize)
                return false;
            stack[size_t(depth++)] = suffix[size_t(c)];
            return true;
        };
        uint8_t firstByte;
        bool fits;
        if (code < next) {
            fits = pushString(code);
            firstByte = first[size_t(code)];
        } else if (code == next && previous != clear) {
            // The code being defined: the previous string and its own first byte.
            firstByte = first[size_t(previous)];
            stack[size_t(depth++)] = firstByte;
            fits = pushString(previous);
        } else {
            LogMessage("GIF: LZW code %d with %d codes defined\n", code, next);
            return 0;
        }
        if (!fits) {
            LogMessage("GIF: LZW string too long\n");
            return 0;
        }

        while (depth > 0 && written < total) {
            rows.Put(stack[size_t(--depth)]);
            written++;
        }

        // A full table stays as it is until the encoder sends a clear code.
        if (previous != clear && next < kMaxCodes) {
            prefix[size_t(next)] = uint16_t(previous);
            suffix[size_t(next)] = firstByte;
            first[size_t(next)] = first[size_t(previous)];
            next++;
            if (next == (1 << codeSize) && codeSize < 12)
                codeSize++;
        }
        previous = code;
    }
    return 1;
}

CGIFDecoder* CGIFDecoder::Parse(const uint8_t* data, int length, int alphaFlag)
{
    if (!data || length < 7 || data[0] != 'G' || data[1] != 'I')
        return nullptr;

    uint32_t global[256];
    int packed = length > 10 ? data[10] : 0;
    int globalBits = (packed & 7) + 1;
    int globalCount;
    int pos = 13;
    if (packed & 0x80) {
        globalCount = 1 << globalBits;
        ReadColorTable(data, length, pos, globalCount, global);
        pos += 3 * globalCount;
    } else {
        // No global table: index i shows grey level i.
        for (int i = 0; i < 256; i++)
            global[i] = uint32_t(i) * 0x010101u;
        globalCount = 256;
        globalBits = 8;
    }

    CGIFDecoder* image = nullptr;
    int controlCount = 0;
    int controlPacked = 0;
    int controlIndex = 0;

    while (pos < length && data[pos] != 0x3B) {
        int introducer = data[pos];
        if (introducer == 0x21) {
            if (pos + 1 < length && data[pos + 1] == 0xF9) {
                if (pos + 6 < length) {
                    controlPacked = data[pos + 3];
                    controlIndex = data[pos + 6];
                    controlCount++;
                }
                pos += 8;
            } else {
                // Any other extension: skip its sub-blocks after the label.
                pos += 2;
                while (pos < length && data[pos] != 0)
                    pos += 1 + data[pos];
                pos++;
            }
            continue;
        }
        if (introducer != 0x2C) {
            pos++;
            continue;
        }

        // Image descriptor.
        delete image;
        image = nullptr;
        int width = 0, height = 0, imagePacked = 0;
        if (pos + 9 < length) {
            width = int(GetLE16(data + pos + 5));
            height = int(GetLE16(data + pos + 7));
            imagePacked = data[pos + 9];
        }
        pos += 10;

        bool usable = true;
        if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
            LogMessage("GIF: image of %d x %d refused\n", width, height);
            usable = false;
        } else {
            if (width > kUsualSide)
                KT_ASSERT_FAILED();
            if (height > kUsualSide)
                KT_ASSERT_FAILED();
        }

        CGIFDecoder* dec = nullptr;
        if (usable) {
            dec = new (std::nothrow) CGIFDecoder;
            uint32_t* colors = new (std::nothrow) uint32_t[256];
            int stride = (width + 3) & ~3;
            uint8_t* indices = new (std::nothrow) uint8_t[size_t(stride) * size_t(height)];
            if (!dec || !colors || !indices) {
                LogMessage("GIF: no memory for %d x %d\n", width, height);
                delete dec;
                delete[] colors;
                delete[] indices;
                dec = nullptr;
                usable = false;
            } else {
                dec->m_width = width;
                dec->m_height = height;
                dec->m_stride = stride;
                dec->m_colors = colors;
                dec->m_indices = indices;
                std::memset(indices, 0, size_t(stride) * size_t(height));
            }
        }

        if (imagePacked & 0x80) {
            int bits = (imagePacked & 7) + 1;
            int count = 1 << bits;
            if (dec) {
                dec->m_bits = bits;
                ReadColorTable(data, length, pos, count, dec->m_colors);
            }
            pos += 3 * count;
        } else if (dec) {
            dec->m_bits = globalBits;
            std::memcpy(dec->m_colors, global, sizeof global);
            for (int i = globalCount; i < 256; i++)
                dec->m_colors[i] = 0;
        }

        if (dec) {
            if (controlCount > 0)
                dec->m_transparent = (controlPacked & 1) ? controlIndex : -1;
            if (alphaFlag && dec->m_transparent >= 0 && dec->m_transparent < (1 << dec->m_bits))
                dec->m_colors[dec->m_transparent] = 0;
        }
        controlCount = 0;

        // LZW minimum code size, then the data sub-blocks joined into one buffer.
        int minCodeSize = pos < length ? data[pos] : 0;
        pos++;
        std::vector<uint8_t> codes;
        while (pos < length && data[pos] != 0) {
            int n = data[pos];
            if (pos + 1 + n > length) {
                pos = length;
                break;
            }
            codes.insert(codes.end(), data + pos + 1, data + pos + 1 + n);
            pos += 1 + n;
        }
        pos++;

        if (dec) {
            if (DecodeLZW(codes.data(), int(codes.size()), minCodeSize, dec->m_indices, dec->m_width,
                          dec->m_height, dec->m_stride, imagePacked & 0x40)) {
                image = dec;
            } else {
                delete dec;
            }
        }
    }

    if (!image)
        return nullptr;

    // The columns between the width and the stride.
    uint8_t fill = (alphaFlag && image->m_transparent >= 1) ? uint8_t(image->m_transparent) : 0;
    if (image->m_stride > image->m_width) {
        for (int y = 0; y < image->m_height; y++) {
            uint8_t* row = image->m_indices + size_t(y) * size_t(image->m_stride);
            std::memset(row + image->m_width, fill, size_t(image->m_stride - image->m_width));
        }
    }
    image->m_width = image->m_stride;
    return image;
}
CKTDibDC* DecodeGIF(const uint8_t* data, int length, int alphaFlag)
{
    CGIFDecoder* gif = CGIFDecoder::Parse(data, length, alphaFlag);
    if (!gif)
        return nullptr;
    const int width = gif->GetStride();
    const int height = gif->GetHeight();
    const int transparent = gif->GetTransparentIndex();
    const uint32_t* colors = gif->GetColors();

    CKTDibDC* dib;
    if (alphaFlag)
        dib = new (std::nothrow) CAlphaDIB(width, height, 0, 0, 0, kAlphaPremultiplied);
    else
        dib = new (std::nothrow) CKTDibDC(width, height);
    if (!dib || !dib->GetBits()) {
        LogMessage("GIF: no memory for a %d x %d bitmap\n", width, height);
        delete dib;
        delete gif;
        return nullptr;
    }
    const int pitch = dib->GetRowPitch();
    uint32_t* bits = dib->GetBits();
    for (int y = 0; y < height; y++) {
        const uint8_t* src = gif->GetIndices() + size_t(y) * size_t(width);
        uint32_t* dst = bits + size_t(y) * size_t(pitch);
        if (alphaFlag) {
            for (int x = 0; x < width; x++)
                dst[x] = src[x] == transparent ? 0u : colors[src[x]] | 0xFF000000u;
        } else {
            for (int x = 0; x < width; x++)
                dst[x] = colors[src[x]];
        }
    }
    delete gif;
    return dib;
}
