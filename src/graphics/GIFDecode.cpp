#include "graphics/GIFDecode.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/ByteReader.h"
#include "foundation/Debug.h"
#include "graphics/AlphaDIB.h"
#include "graphics/KTDibDC.h"
#include "graphics/PictureLimits.h"

namespace {


// Sides the controller's images are expected to stay within; larger ones are reported.
const int kUsualSide = 1999;

const int kTableSize = 8192;
const int kMaxCodes = 4096;  // 12-bit codes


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

namespace {

// The LZW decoder's state: its code table, the bits not yet used and where the pixels go.
class CLZWReader {
public:
    CLZWReader(const uint8_t* data, int length, int minCodeSize, RowWalker rows, long total)
        : m_in(data, length > 0 ? size_t(length) : 0), m_minCodeSize(minCodeSize), m_clear(1 << minCodeSize),
          m_rows(rows), m_total(total), m_prefix(kTableSize), m_suffix(kTableSize), m_first(kTableSize),
          m_stack(kTableSize)
    {
        for (int i = 0; i < m_clear; i++) {
            m_suffix[size_t(i)] = uint8_t(i);
            m_first[size_t(i)] = uint8_t(i);
        }
        Reset();
        m_rows.Start();
    }

    int Run()
    {
        const int end = m_clear + 1;
        while (m_written < m_total) {
            int code;
            if (!ReadCode(&code)) {
                LogMessage("GIF: LZW data ends after %ld of %ld pixels\n", m_written, m_total);
                return 0;
            }
            if (code == end)
                return 1;
            if (code == m_clear) {
                Reset();
                continue;
            }
            uint8_t firstByte;
            if (!PushStringOf(code, &firstByte))
                return 0;
            Emit();
            AddEntry(firstByte);
            m_previous = code;
        }
        return 1;
    }

private:
    void Reset()
    {
        m_next = m_clear + 2;
        m_codeSize = m_minCodeSize + 1;
        m_previous = m_clear;
    }

    // The next code, least significant bit first; false when the data end before it.
    bool ReadCode(int* code)
    {
        while (m_bitCount < m_codeSize && !m_in.Empty()) {
            m_bits |= uint32_t(m_in.U8()) << m_bitCount;
            m_bitCount += 8;
        }
        if (m_bitCount < m_codeSize)
            return false;
        *code = int(m_bits & ((1u << m_codeSize) - 1));
        m_bits >>= m_codeSize;
        m_bitCount -= m_codeSize;
        return true;
    }

    // Pushes the string of code c, last byte first; false when it would pass the stack.
    bool Push(int c)
    {
        while (c >= m_clear + 2) {
            if (m_depth >= kTableSize)
                return false;
            m_stack[size_t(m_depth++)] = m_suffix[size_t(c)];
            c = m_prefix[size_t(c)];
        }
        if (m_depth >= kTableSize)
            return false;
        m_stack[size_t(m_depth++)] = m_suffix[size_t(c)];
        return true;
    }

    // The string a code stands for on the stack, and its first byte.
    bool PushStringOf(int code, uint8_t* firstByte)
    {
        m_depth = 0;
        bool fits;
        if (code < m_next) {
            fits = Push(code);
            *firstByte = m_first[size_t(code)];
        } else if (code == m_next && m_previous != m_clear) {
            // The code being defined: the previous string and its own first byte.
            *firstByte = m_first[size_t(m_previous)];
            m_stack[size_t(m_depth++)] = *firstByte;
            fits = Push(m_previous);
        } else {
            LogMessage("GIF: LZW code %d with %d codes defined\n", code, m_next);
            return false;
        }
        if (!fits)
            LogMessage("GIF: LZW string too long\n");
        return fits;
    }

    void Emit()
    {
        while (m_depth > 0 && m_written < m_total) {
            m_rows.Put(m_stack[size_t(--m_depth)]);
            m_written++;
        }
    }

    // A full table stays as it is until the encoder sends a clear code.
    void AddEntry(uint8_t firstByte)
    {
        if (m_previous == m_clear || m_next >= kMaxCodes)
            return;
        m_prefix[size_t(m_next)] = uint16_t(m_previous);
        m_suffix[size_t(m_next)] = firstByte;
        m_first[size_t(m_next)] = m_first[size_t(m_previous)];
        m_next++;
        if (m_next == (1 << m_codeSize) && m_codeSize < 12)
            m_codeSize++;
    }

    CByteReader m_in;
    const int m_minCodeSize;
    const int m_clear;
    RowWalker m_rows;
    const long m_total;
    long m_written = 0;
    uint32_t m_bits = 0;
    int m_bitCount = 0;
    int m_next = 0;
    int m_codeSize = 0;
    int m_previous = 0;
    int m_depth = 0;
    std::vector<uint16_t> m_prefix;
    std::vector<uint8_t> m_suffix;
    std::vector<uint8_t> m_first;
    std::vector<uint8_t> m_stack;
};

// Colour table of count entries, 3 bytes each, taken from the reader; entries past the end of
// the bytes read as 0 (the reader then fails, so no image follows).
void ReadColorTable(CByteReader& in, int count, uint32_t* table)
{
    const size_t have = in.Left();
    const uint8_t* p = in.Position();
    for (int i = 0; i < 256; i++)
        table[i] = 0;
    for (int i = 0; i < count; i++) {
        uint32_t c = 0;
        for (int k = 0; k < 3; k++) {
            size_t at = 3 * size_t(i) + size_t(k);
            if (at < have)
                c |= uint32_t(p[at]) << (8 * k);
        }
        table[i] = c;
    }
    in.Skip(3 * size_t(count));
}

constexpr size_t kHeaderSize = 13;      // signature, version, logical screen descriptor
constexpr size_t kDescriptorSize = 10;  // image separator, position, size, flags
constexpr size_t kControlSize = 8;      // graphic control extension with its terminator
constexpr uint8_t kExtension = 0x21, kControlLabel = 0xF9, kImage = 0x2C, kTrailer = 0x3B;

} // namespace

// One parse of a file: the reader and what the blocks read so far set, block by block.
class CGIFReader {
public:
    // decode: the ordinal of the one image to decode; the others are only skipped. -1 decodes
    // none (a probe of the images' count and sizes).
    CGIFReader(const uint8_t* data, int length, int alphaFlag, int decode)
        : m_in(data, length > 0 ? size_t(length) : 0), m_alphaFlag(alphaFlag), m_decode(decode)
    {
    }

    int Images() const { return m_images; }
    int LastWidth() const { return m_lastWidth; }
    int LastHeight() const { return m_lastHeight; }

    CGIFDecoder* Parse()
    {
        if (!ReadHeader())
            return nullptr;
        while (!m_in.Empty() && m_in.Peek() != kTrailer) {
            switch (m_in.Peek()) {
            case kExtension:
                ReadExtension();
                break;
            case kImage:
                ReadImage();
                break;
            default:
                m_in.Skip(1);  // stray bytes between blocks
                break;
            }
        }
        return Finish();
    }

private:
    bool ReadHeader()
    {
        CByteReader h = m_in.Sub(kHeaderSize);
        if (h.Failed())
            return false;  // too short for any image
        h.Skip(10);
        const int packed = h.U8();
        m_globalBits = (packed & 7) + 1;
        if (packed & 0x80) {
            m_globalCount = 1 << m_globalBits;
            ReadColorTable(m_in, m_globalCount, m_global);
        } else {
            // No global table: index i shows grey level i.
            for (int i = 0; i < 256; i++)
                m_global[i] = uint32_t(i) * 0x010101u;
            m_globalCount = 256;
            m_globalBits = 8;
        }
        return true;
    }

    void ReadExtension()
    {
        if (m_in.Peek(1) == kControlLabel) {
            // A cut control block still counts when its index byte is there.
            if (m_in.Has(7)) {
                m_controlPacked = m_in.Peek(3);
                m_controlIndex = m_in.Peek(6);
                m_controlCount++;
            }
            m_in.Skip(kControlSize);
            return;
        }
        // Any other extension: its sub-blocks after the label.
        m_in.Skip(2);
        while (!m_in.Empty() && m_in.Peek() != 0)
            m_in.Skip(1 + size_t(m_in.Peek()));
        m_in.Skip(1);
    }

    void ReadImage()
    {
        m_image.reset();  // only the last image of the file counts
        CByteReader d = m_in.Sub(kDescriptorSize);
        d.Skip(5);
        const int width = d.LE16();
        const int height = d.LE16();
        const int packed = d.U8();
        m_lastWidth = width;
        m_lastHeight = height;
        if (m_images++ != m_decode) {
            // Only the last image shows: the others are not allocated nor decoded.
            if (packed & 0x80)
                m_in.Skip(3 * (size_t(1) << ((packed & 7) + 1)));
            m_controlCount = 0;
            m_in.Skip(1);  // minimum code size
            SkipSubBlocks();
            return;
        }

        std::unique_ptr<CGIFDecoder> dec = NewImage(width, height);
        if (packed & 0x80) {
            const int bits = (packed & 7) + 1;
            if (dec) {
                dec->m_bits = bits;
                ReadColorTable(m_in, 1 << bits, dec->m_colors);
            } else {
                m_in.Skip(3 * (size_t(1) << bits));
            }
        } else if (dec) {
            dec->m_bits = m_globalBits;
            std::memcpy(dec->m_colors, m_global, sizeof m_global);
            for (int i = m_globalCount; i < 256; i++)
                dec->m_colors[i] = 0;
        }
        if (dec) {
            if (m_controlCount > 0)
                dec->m_transparent = (m_controlPacked & 1) ? m_controlIndex : -1;
            if (m_alphaFlag && dec->m_transparent >= 0 && dec->m_transparent < (1 << dec->m_bits))
                dec->m_colors[dec->m_transparent] = 0;
        }
        m_controlCount = 0;

        const int minCodeSize = m_in.U8();
        std::vector<uint8_t> codes = ReadSubBlocks();
        if (dec && CGIFDecoder::DecodeLZW(codes.data(), int(codes.size()), minCodeSize, dec->m_indices, dec->m_width,
                                          dec->m_height, dec->m_stride, packed & 0x40))
            m_image = std::move(dec);
    }

    // An image of the size, or null when it is refused or does not fit in memory.
    std::unique_ptr<CGIFDecoder> NewImage(int width, int height)
    {
        if (!PictureFits(PictureFormat::kGIF, width, height)) {
            LogMessage("GIF: image of %d x %d refused\n", width, height);
            return nullptr;
        }
        if (width > kUsualSide)
            KT_ASSERT_FAILED();
        if (height > kUsualSide)
            KT_ASSERT_FAILED();
        std::unique_ptr<CGIFDecoder> dec(new (std::nothrow) CGIFDecoder);
        uint32_t* colors = new (std::nothrow) uint32_t[256];
        const int stride = (width + 3) & ~3;
        uint8_t* indices = new (std::nothrow) uint8_t[size_t(stride) * size_t(height)];
        if (!dec || !colors || !indices) {
            LogMessage("GIF: no memory for %d x %d\n", width, height);
            delete[] colors;
            delete[] indices;
            return nullptr;
        }
        dec->m_width = width;
        dec->m_height = height;
        dec->m_stride = stride;
        dec->m_colors = colors;
        dec->m_indices = indices;
        std::memset(indices, 0, size_t(stride) * size_t(height));
        return dec;
    }

    void SkipSubBlocks()
    {
        while (!m_in.Empty() && m_in.Peek() != 0)
            m_in.Skip(1 + size_t(m_in.Peek()));
        m_in.Skip(1);
    }

    // The image's data sub-blocks joined; a cut block is left out.
    std::vector<uint8_t> ReadSubBlocks()
    {
        std::vector<uint8_t> codes;
        while (!m_in.Empty() && m_in.Peek() != 0) {
            const size_t n = m_in.U8();
            const uint8_t* block = m_in.Bytes(n);
            if (!block)
                break;
            codes.insert(codes.end(), block, block + n);
        }
        m_in.Skip(1);
        return codes;
    }

    CGIFDecoder* Finish()
    {
        if (!m_image)
            return nullptr;
        CGIFDecoder& image = *m_image;
        // The columns between the width and the stride.
        uint8_t fill = (m_alphaFlag && image.m_transparent >= 1) ? uint8_t(image.m_transparent) : 0;
        if (image.m_stride > image.m_width) {
            for (int y = 0; y < image.m_height; y++) {
                uint8_t* row = image.m_indices + size_t(y) * size_t(image.m_stride);
                std::memset(row + image.m_width, fill, size_t(image.m_stride - image.m_width));
            }
        }
        image.m_width = image.m_stride;
        return m_image.release();
    }

    CByteReader m_in;
    const int m_alphaFlag;
    uint32_t m_global[256];
    int m_globalBits = 8;
    int m_globalCount = 256;
    int m_controlCount = 0;
    int m_controlPacked = 0;
    int m_controlIndex = 0;
    const int m_decode;
    int m_images = 0;
    int m_lastWidth = 0, m_lastHeight = 0;
    std::unique_ptr<CGIFDecoder> m_image;
};

int CGIFDecoder::DecodeLZW(const uint8_t* data, int length, int minCodeSize, uint8_t* out, int width,
                           int height, int stride, int interlaced)
{
    if (minCodeSize < 1 || minCodeSize > 8) {
        LogMessage("GIF: LZW minimum code size %d\n", minCodeSize);
        return 0;
    }
    if (!out || width < 1 || height < 1 || stride < width)
        return 0;
    RowWalker rows{out, width, height, stride, interlaced != 0};
    return CLZWReader(data, length, minCodeSize, rows, long(width) * long(height)).Run();
}

CGIFDecoder* CGIFDecoder::Parse(const uint8_t* data, int length, int alphaFlag)
{
    if (!data || length < 7 || data[0] != 'G' || data[1] != 'I')
        return nullptr;
    // One pass finds the last image, a second decodes it alone: a file of many large frames
    // costs one frame's memory and work, not each frame's.
    CGIFReader probe(data, length, alphaFlag, -1);
    probe.Parse();
    if (probe.Images() == 0)
        return nullptr;
    return CGIFReader(data, length, alphaFlag, probe.Images() - 1).Parse();
}

int GIFPictureSize(const uint8_t* data, int length, int* width, int* height)
{
    if (!data || length < 7 || data[0] != 'G' || data[1] != 'I')
        return 0;
    CGIFReader probe(data, length, 0, -1);
    probe.Parse();
    const int w = probe.LastWidth(), h = probe.LastHeight();
    if (probe.Images() == 0 || w < 1 || h < 1)
        return 0;
    *width = (w + 3) & ~3;
    *height = h;
    return 1;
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
