/*
 * Unpacks a compressed font set into CKTFont objects and turns strings into alpha textures with
 * them. The server inflates the set file, hands length-prefixed records to CKTFont and keeps the
 * sound ones in m_fonts; size lookups, measuring and drawing then go through that list, so a set
 * must be loaded before text gives anything. A request picks a font with FindFont, and the font
 * wraps or shortens the text, measures it, draws glyphs into a byte buffer and uploads that
 * buffer. Measuring and drawing share GlyphWidth as the advance, which keeps the buffer's size in
 * step with what is drawn into it.
 */
#include "graphics/text/KTFontServer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/ByteOrder.h"
#include "foundation/Compress.h"
#include "foundation/Debug.h"
#include "foundation/KTFile.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/text/FontSelect.h"
#include "graphics/text/TextTexture.h"

namespace {

// Length of the line break at i (a line feed, a carriage return, or the pair): 0 when none.
int BreakLength(const uint32_t* chars, int count, int i)
{
    // A pair counts as one break of length 2, so callers advance by the length less one and let
    // their loop step over the last character.
    if (chars[i] == 13)
        return (i + 1 < count && chars[i + 1] == 10) ? 2 : 1;
    return chars[i] == 10 ? 1 : 0;
}

// Characters that CKTFont::RenderText swallows at a wrap point instead of carrying them to the
// next line.
bool IsWrapBlank(uint32_t c) { return c == 10 || c == 13 || c == 32; }

// Also keeps size times glyph width (at most 1024 x 255) well inside an int when DrawGlyph counts
// pixels.
const int kMaxFontSize = 1024;
const int kMaxFonts = 1024;

}  // namespace

// ---- CKTFont

CKTFont::CKTFont(const uint8_t* record, uint32_t length)
{
    // The fixed header is 16 + 65535 x 4 = 262156 bytes. An early return leaves m_valid at 0, and
    // LoadFontFile then deletes the font. Past this check the subtraction of the header size below
    // cannot wrap.
    if (!record || length < uint32_t(kHeaderBytes)) {
        LogMessage("KTFont: record of %u bytes is too short", unsigned(length));
        return;
    }
    m_size = int(GetLE32(record));
    m_encoding = int(GetLE32(record + 4));
    m_bitmapWidth = int(GetLE32(record + 8));
    m_bitmapHeight = int(GetLE32(record + 12));
    // Multiplied in 64 bits, where two 32-bit factors cannot overflow; negative dimensions become
    // huge here and are refused by their own tests as well.
    const uint64_t dataBytes = uint64_t(uint32_t(m_bitmapWidth)) * uint64_t(uint32_t(m_bitmapHeight));
    if (m_size < 1 || m_size > kMaxFontSize || m_bitmapWidth < 0 || m_bitmapHeight < 0 ||
        dataBytes > uint64_t(length - uint32_t(kHeaderBytes))) {
        LogMessage("KTFont: bad record (size %d, bitmap %d x %d, %u bytes)", m_size, m_bitmapWidth,
                   m_bitmapHeight, unsigned(length));
        return;
    }
    m_glyphs.resize(kGlyphs);
    // An entry holds the glyph's width in its low 8 bits and the byte offset of its pixels in
    // m_data in the upper 24: 0x00012C0A is 10 pixels wide at offset 300.
    for (int c = 0; c < kGlyphs; ++c)
        m_glyphs[size_t(c)] = GetLE32(record + 16 + 4 * c);
    m_data.assign(record + kHeaderBytes, record + kHeaderBytes + dataBytes);
    // A 2-bit glyph whose rows lie beyond the glyph data would be read outside it: drop it.
    if (m_encoding != 1) {
        // The end is that of the last row: with size 12, bitmap width 100, offset 10 and glyph
        // width 9 it is 10 + 11 x 100 + 3 = 1113. Clearing the entry also clears the width, so a
        // dropped character takes no room in a line. Encoding 1 needs no such pass, since
        // DrawGlyph checks the position before each run it reads.
        for (uint32_t& g : m_glyphs) {
            const uint64_t w = g & 0xff;
            if (w == 0)
                continue;
            const uint64_t end = uint64_t(g >> 8) + uint64_t(m_size - 1) * uint64_t(m_bitmapWidth) + (w + 3) / 4;
            if (end > m_data.size())
                g = 0;
        }
    }
    m_valid = 1;
}

CKTFont::~CKTFont() = default;

// Empty text still counts as one line, and a trailing break adds another. With glyphs 5 wide and a
// line feed of width 0, "ab", a line feed and "cd" measure 10 by two font sizes.
void CKTFont::MeasureLines(const uint32_t* chars, int count, int* width, int* height) const
{
    int widest = 0, line = 0, lines = 1;
    for (int i = 0; i < count; ++i) {
        const int br = BreakLength(chars, count, i);
        if (br) {
            widest = std::max(widest, line);
            i += br - 1;
            line = GlyphWidth(chars[i]);  // the new line begins with the break's own glyph
            ++lines;
            continue;
        }
        line += GlyphWidth(chars[i]);
    }
    widest = std::max(widest, line);
    *width = widest;
    *height = lines * m_size;
}

// Gives how many characters fit in the width, or count when they all do. Past the width it looks
// back up to lookBack characters for a separator and returns its index, so the separator itself is
// left for the next line. With glyphs 10 wide and width 50, "ab cdefgh" overflows at index 5; a
// lookBack of 8 gives 2 (the space), a lookBack of 0 gives 5. The result is 0 when the first glyph
// alone is too wide or the width is negative.
int CKTFont::FindBreak(const uint32_t* chars, int count, int width, int lookBack, int stopAtNewline) const
{
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        if (stopAtNewline && (chars[i] == 10 || chars[i] == 13))
            return i;
        sum += GlyphWidth(chars[i]);
        if (sum > width) {
            for (int j = i - 1; j > 0 && j >= i - lookBack; --j) {
                const uint32_t c = chars[j];
                if (c == ' ' || c == ',' || c == '-' || c == '/')
                    return j;
            }
            return i;
        }
    }
    return count;
}

void CKTFont::DrawGlyph(uint32_t ch, uint8_t* buffer, int pitch, int rows, int x, int y) const
{
    if (ch >= uint32_t(kGlyphs))
        return;
    const uint32_t entry = m_glyphs[ch];
    const int w = int(entry & 0xff);
    if (w == 0)
        return;
    const size_t offset = entry >> 8;
    // Clips pixel by pixel, so a run-length glyph may hang over any edge while its data is still
    // consumed in step.
    auto put = [&](int c, int r, uint8_t v) {
        const int px = x + c, py = y + r;
        if (px >= 0 && px < pitch && py >= 0 && py < rows)
            buffer[size_t(py) * size_t(pitch) + size_t(px)] = v;
    };
    // Run-length data: the high four bits hold the run's length less one, the low four its level,
    // where 8 is full coverage. Byte 0x34 is four pixels of 4 x 255 >> 3 = 127. Runs continue
    // across row ends, since n counts pixels through the whole glyph.
    if (m_encoding == 1) {
        const int pixels = m_size * w;
        size_t at = offset;
        int n = 0;
        while (n < pixels && at < m_data.size()) {
            const uint8_t run = m_data[at++];
            const int len = (run >> 4) + 1;
            const uint8_t level = uint8_t(((run & 0x0f) * 255) >> 3);
            for (int k = 0; k < len && n < pixels; ++k, ++n)
                put(n % w, n / w, level);
        }
        return;
    }
    // Two bits a pixel, four pixels a byte, lowest bits first: column 5 is in byte 1, bits 2 and
    // 3. Rows are m_bitmapWidth bytes apart.
    static const uint8_t kLevels[4] = {0, 85, 170, 255};
    // Columns inside the buffer, decided once for the glyph.
    const int c0 = std::max(0, -x), c1 = std::min(w, pitch - x);
    for (int r = 0; r < m_size; ++r) {
        const int py = y + r;
        if (py < 0 || py >= rows || c0 >= c1)
            continue;
        const size_t row = offset + size_t(r) * size_t(m_bitmapWidth);
        // Later rows lie further on still, so the glyph ends here.
        if (row + size_t((w + 3) / 4) > m_data.size())
            return;
        const uint8_t* src = m_data.data() + row;
        // With a negative x the first column written is c0 = -x, which lands on column 0 of the
        // row: x = -3, width 10 and pitch 8 write glyph columns 3 to 9 to buffer columns 0 to 6.
        uint8_t* dst = buffer + size_t(py) * size_t(pitch) + size_t(x);
        for (int c = c0; c < c1; ++c)
            dst[c] = kLevels[(src[c >> 2] >> ((c & 3) * 2)) & 3];
    }
}

// Breaks are not interpreted here; the caller passes one line at a time. Glyph boxes touch without
// overlapping, because the advance is the box's width, so overwriting pixels loses nothing of the
// neighbour.
void CKTFont::DrawString(const uint32_t* chars, int count, uint8_t* buffer, int pitch, int rows, int x, int y) const
{
    for (int i = 0; i < count; ++i) {
        DrawGlyph(chars[i], buffer, pitch, rows, x, y);
        x += GlyphWidth(chars[i]);
    }
}

// Returns a new image, or null for null params, text without width or an image over the size
// limit. On success it also writes the text's size, margin excluded, back to params.
CGLDIB* CKTFont::RenderText(const CKTString& source, TextRenderParams* params) const
{
    if (!params)
        return nullptr;
    // The text is laid out inside the margin; the image gets the margin on every side.
    const TextRenderParams inside = InsideMargin(*params);
    std::vector<uint32_t> text = TextToChars(source);
    int width = 0, height = 0;
    MeasureLines(text.data(), int(text.size()), &width, &height);
    // Text whose widest line fits is left as it is, its own breaks included; maxLines matters only
    // past this point.
    if (width > inside.width) {
        const int ellipsis = 3 * GlyphWidth('.');
        const std::vector<uint32_t> dots(3, uint32_t('.'));
        std::vector<uint32_t> out;
        if (inside.mode == 1 && inside.maxLines > 1) {
            std::vector<uint32_t> rest = text;
            // Each pass moves one line from the front of rest to out, until rest fits, runs empty
            // or reaches the last permitted line.
            for (int line = 1; !rest.empty(); ++line) {
                int restWidth = 0, restHeight = 0;
                MeasureLines(rest.data(), int(rest.size()), &restWidth, &restHeight);
                // The last permitted line takes what is left, shortened to make room for the dots
                // only when it is too wide.
                if (line >= inside.maxLines) {
                    if (restWidth > inside.width) {
                        const int cut = FindBreak(rest.data(), int(rest.size()), inside.width - ellipsis, 0, 0);
                        rest.resize(size_t(cut));
                        rest.insert(rest.end(), dots.begin(), dots.end());
                    }
                    out.insert(out.end(), rest.begin(), rest.end());
                    break;
                }
                int b = FindBreak(rest.data(), int(rest.size()), inside.width, 8, 1);
                if (b >= int(rest.size())) {
                    out.insert(out.end(), rest.begin(), rest.end());
                    break;
                }
                size_t next;
                // The blanks at a wrap point vanish, successive line feeds included, and one line
                // feed replaces them. A comma, hyphen or slash is not blank and opens the next
                // line.
                if (IsWrapBlank(rest[size_t(b)])) {
                    next = size_t(b) + 1;
                    while (next < rest.size() && IsWrapBlank(rest[next]))
                        ++next;
                } else {
                    if (b == 0)
                        b = 1;  // a glyph wider than the request still takes its own line
                    next = size_t(b);
                }
                out.insert(out.end(), rest.begin(), rest.begin() + b);
                rest.erase(rest.begin(), rest.begin() + long(next));
                // A feed after the last line would make MeasureLines count an extra empty one.
                if (!rest.empty())
                    out.push_back(10);
            }
        } else {
            // Widths are summed straight through any line breaks here. When the dots alone exceed
            // the width the cut is 0 and only the dots remain.
            const int cut = FindBreak(text.data(), int(text.size()), inside.width - ellipsis, 0, 0);
            out.assign(text.begin(), text.begin() + cut);
            out.insert(out.end(), dots.begin(), dots.end());
        }
        text.swap(out);
        // The dots and new breaks change both dimensions, and the buffer below is sized from them.
        MeasureLines(text.data(), int(text.size()), &width, &height);
    }
    if (width < 1 || height == 0)
        return nullptr;
    // Two spare columns, then rounded up to a multiple of 4: width 29 gives 32, width 31 gives 36.
    int pitch = ((width + 2) + 3) & ~3;
    int rows = height + 1;
    if (TextImageTooLarge(pitch, rows, 1, params))
        return nullptr;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(pitch) * size_t(rows)]());
    // The height is a multiple of m_size, so this quotient is the line count. A single line is
    // drawn from the left edge whatever the flags say.
    if (height / m_size > 1) {
        const int count = int(text.size());
        int start = 0, line = 0;
        // Runs one past the end, where a pretended break of length 1 flushes the last line.
        for (int i = 0; i <= count; ++i) {
            const int br = i < count ? BreakLength(text.data(), count, i) : 1;
            if (!br)
                continue;
            const int len = i - start;
            if (len > 0) {
                int lw = 0, lh = 0;
                MeasureLines(text.data() + start, len, &lw, &lh);
                const int y = line * m_size;
                // Bit 0 of the flags aligns left; otherwise the line is centred in the pitch:
                // pitch 32 and line width 20 give x = 6.
                const int x = (params->flags & 1) ? 0 : pitch / 2 - lw / 2;
                if (y >= rows)
                    KT_ASSERT_FAILED();
                else if (x >= pitch)
                    KT_ASSERT_FAILED();
                else
                    DrawString(text.data() + start, len, pixels.get(), pitch, rows, x, y);
            }
            ++line;
            i += br - 1;
            start = i + 1;
        }
    } else {
        DrawString(text.data(), int(text.size()), pixels.get(), pitch, rows, 0, 0);
    }
    const int unpadded = pitch;
    pixels = PadTextPixels(std::move(pixels), 1, &pitch, &rows, TextMargin(*params));
    // An unchanged pitch means no margin was added, so the reported size and anchor must not
    // include one.
    const int grown = pitch == unpadded ? 0 : TextMargin(*params);
    int tw = 0, th = 0;
    const GLuint tex = UploadTextPixels(params, pixels.get(), pitch, rows, GL_ALPHA, &tw, &th, false);
    // The image's size leaves out the columns and row that only pad the buffer.
    const int sz[2] = {width + 2 * grown, height + 2 * grown};
    const int ts[2] = {tw, th};
    CGLDIB* result = new CGLDIB(tex, sz, ts);
    result->SetFlags(GLDIB_PREMULTIPLIED);
    result->SetTextAnchor(height / 2 + grown);
    params->textWidth = width;
    params->textHeight = height;
    return result;
}

// ---- CKTFontServer

CKTFontServer::CKTFontServer() : m_empty(KT_NARROW), m_faceName(L"Arial") { m_kind = 0; }

CKTFontServer::~CKTFontServer() { ClearFonts(); }

void CKTFontServer::ClearFonts() { m_fonts.RemoveAll(); }

// The largest size not above the request, else the smallest there is, or 0 without fonts. With
// sizes 12, 16 and 24, a request for 20 gives 16 and one for 8 gives 12.
int CKTFontServer::NearestSize(int size)
{
    int best = 0, smallest = 0;
    bool any = false;
    for (CKTNode* n = m_fonts.GetHead(); n; n = n->GetNext()) {
        const int s = static_cast<CKTFont*>(n)->GetSize();
        if (!any || s < smallest)
            smallest = s;
        if (s <= size && s > best)
            best = s;
        any = true;
    }
    if (!any)
        return 0;
    return best ? best : smallest;
}

// Relies on the list rising in size, which is the order of the records in the set, as loading does
// not sort them. With 12, 16 and 24, size 20 stops at 24 and gives index 1; size 8 gives 0.
int CKTFontServer::SizeToIndex(int size)
{
    int index = 0, i = 0;
    for (CKTNode* n = m_fonts.GetHead(); n; n = n->GetNext(), ++i) {
        if (static_cast<CKTFont*>(n)->GetSize() > size)
            return std::max(0, i - 1);
        index = i;
    }
    return index;
}

int CKTFontServer::IndexToSize(int index)
{
    CKTNode* n = (index >= 0 && index < m_fonts.GetCount()) ? m_fonts.GetAt(index) : nullptr;
    return n ? static_cast<CKTFont*>(n)->GetSize() : 0;
}

CKTFont* CKTFontServer::FindFont(int size)
{
    // Without fonts this is 0, which matches nothing, since a valid font's size is at least 1.
    // Among fonts of equal size the first loaded wins.
    const int want = NearestSize(size);
    for (CKTNode* n = m_fonts.GetHead(); n; n = n->GetNext())
        if (static_cast<CKTFont*>(n)->GetSize() == want)
            return static_cast<CKTFont*>(n);
    return nullptr;
}

TextExtent CKTFontServer::GetTextExtent(int size, const CKTString& text, int)
{
    TextExtent r;
    // The size is held to 11..199 for measuring; RenderText and GetPrefixWidths look up the size
    // as given.
    CKTFont* font = FindFont(std::min(199, std::max(11, size)));
    if (!font)
        return r;
    const std::vector<uint32_t> chars = TextToChars(text);
    font->MeasureLines(chars.data(), int(chars.size()), &r.width, &r.height);
    r.anchor = r.height / 2;
    return r;
}

void CKTFontServer::GetPrefixWidths(int size, const uint32_t* chars, int count, int, std::vector<int>* out)
{
    count = chars ? std::max(count, 0) : 0;
    // One entry more than characters, the first being 0: glyph widths 5 and 6 give 0, 5, 11.
    // Without a font the entries stay 0.
    out->assign(size_t(count) + 1, 0);
    // The font RenderText draws with, its glyphs side by side from the left edge; a line
    // break starts the next line at 0.
    const CKTFont* font = FindFont(size);
    if (!font)
        return;
    int pen = 0;
    for (int i = 0; i < count; ++i) {
        const int br = BreakLength(chars, count, i);
        pen = br ? 0 : pen + font->GlyphWidth(chars[i]);
        (*out)[size_t(i) + 1] = pen;
    }
}

CGLDIB* CKTFontServer::RenderText(const CKTString& text, TextRenderParams* params)
{
    if (!params)
        return nullptr;
    CKTFont* font = FindFont(params->size);
    return font ? font->RenderText(text, params) : nullptr;
}

int CKTFontServer::LoadFonts(int onlyIfChanged)
{
    const CKTString path = GetBitmapFontPath();
    if (path.IsEmpty())
        return 0;
    CKTString p(path);
    return LoadFontFile(p.GetNarrow(), onlyIfChanged);
}

// Reads the face name, two integers, the record count, the uncompressed and compressed sizes, then
// the packed records. New fonts join those already listed, and FindFont takes the first of a size,
// so replacing a set needs ClearFonts beforehand.
int CKTFontServer::LoadFontFile(const char* path, int onlyIfChanged)
{
    CKTFile file(path);
    if (!file.Open(CKTFile::kRead))
        return 0;
    CKTString face;
    int32_t unused1 = 0, unused2 = 0, count = 0;
    uint32_t uncompressed = 0, compressed = 0;
    if (!file.ReadString(&face) || !file.ReadInt(&unused1))
        return 0;
    if (onlyIfChanged && !(file.GetSize() == m_fileSize && face.CompareNoCase(m_faceName) == 0))
        return 0;
    if (!file.ReadInt(&unused2) || !file.ReadInt(&count) || !file.ReadInt(&uncompressed) ||
        !file.ReadInt(&compressed))
        return 0;
    // Both sizes come from the file and are bounded before they decide an allocation.
    if (compressed > kFontSetMaxCompressed || uncompressed > kFontSetMaxUncompressed) {
        LogMessage("KTFontServer: refused set of %u compressed, %u uncompressed bytes", unsigned(compressed),
                   unsigned(uncompressed));
        return 0;
    }
    if (long(compressed) > long(file.GetSize()) - long(file.GetPosition())) {
        LogMessage("KTFontServer: set claims %u compressed bytes beyond the file", unsigned(compressed));
        return 0;
    }
    // The extra byte keeps the buffer non-empty when the claimed size is 0.
    std::vector<uint8_t> packed(size_t(compressed) + 1);
    if (compressed && !file.Read(packed.data(), int(compressed)))
        return 0;
    std::vector<uint8_t> data(size_t(uncompressed) + 1);
    // Goes in as the buffer's capacity and comes back as the number of bytes produced.
    unsigned long got = uncompressed;
    const int z = ezUncompress(data.data(), &got, packed.data(), compressed);
    std::printf("ezUncompress:%d\n", z);
    if (z != 0)
        return 0;
    // Records are checked against the bytes that really came out of the inflater.
    size_t at = 0;
    int loaded = 0;
    if (count > kMaxFonts)
        count = kMaxFonts;
    for (int i = 0; i < count; ++i) {
        // Testing got first keeps the unsigned got - 4 from wrapping; passing both tests likewise
        // keeps got - at - 4 from wrapping below.
        if (got < 4 || at > got - 4) {
            LogMessage("KTFontServer: record %d lies beyond the %lu bytes of data", i, got);
            break;
        }
        const uint32_t length = GetLE32(data.data() + at);
        if (uint64_t(length) > uint64_t(got - at - 4)) {
            LogMessage("KTFontServer: record %d of %u bytes runs past the data", i, unsigned(length));
            break;
        }
        // The font copies its glyph table and pixels, so it does not depend on data after this
        // call. An unsound record is skipped and the following ones are still read.
        CKTFont* font = new CKTFont(data.data() + at + 4, length);
        if (font->IsValid()) {
            m_fonts.AddTail(font);
            ++loaded;
        } else {
            delete font;
        }
        at += size_t(length) + 4;
    }
    return loaded > 0 ? 1 : 0;
}
