#include "graphics/text/PlatformFontServer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/Debug.h"
#include "graphics/TextFit.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/text/TextTexture.h"

namespace {

// The one face of the process: found once, shared by every platform server.
struct PlatformFace {
    std::mutex lock;
    bool tried = false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    float upem = 0;
    float ascender = 0, descender = 0, lineGap = 0;  // font units, descender positive
    std::string family, file;
    // Rendered glyphs by (glyph, size, quarter-pixel offset); emptied when it grows too big.
    struct Bitmap {
        int left = 0, top = 0, width = 0, rows = 0;
        std::vector<uint8_t> pixels;
    };
    std::unordered_map<uint64_t, Bitmap> glyphs;
    size_t glyphBytes = 0;  // what the cached glyphs hold, their pixels and entries
};

const size_t kMaxCachedGlyphs = 4096;
// Glyphs of the largest sizes are tens of kilobytes each: the count alone let the cache keep
// hundreds of megabytes after the texts had gone.
const size_t kMaxGlyphCacheBytes = size_t(8) << 20;

size_t GlyphEntryBytes(size_t pixels) { return pixels + sizeof(PlatformFace::Bitmap) + 2 * sizeof(uint64_t); }

// The coverage of a glyph at a size, shifted right by quarter / 4 pixel; the lock is held.
const PlatformFace::Bitmap* RenderGlyph(PlatformFace& f, unsigned glyph, int fontSize, int quarter)
{
    const uint64_t key = uint64_t(glyph) << 32 | uint64_t(fontSize) << 2 | uint64_t(quarter & 3);
    auto it = f.glyphs.find(key);
    if (it != f.glyphs.end())
        return &it->second;
    if (FT_Set_Char_Size(f.face, 0, FT_F26Dot6(fontSize) * 64, 72, 72) != 0)
        return nullptr;
    if (FT_Load_Glyph(f.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return nullptr;
    FT_GlyphSlot slot = f.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return nullptr;
    FT_Outline_Translate(&slot->outline, FT_Pos(quarter) * 16, 0);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0 || slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return nullptr;
    const FT_Bitmap& bm = slot->bitmap;
    const size_t bytes = GlyphEntryBytes(size_t(bm.width) * size_t(bm.rows));
    if (bytes > kMaxGlyphCacheBytes)
        return nullptr;
    if (f.glyphs.size() >= kMaxCachedGlyphs || f.glyphBytes + bytes > kMaxGlyphCacheBytes) {
        f.glyphs.clear();
        f.glyphBytes = 0;
    }
    f.glyphBytes += bytes;
    PlatformFace::Bitmap& b = f.glyphs[key];
    b.left = slot->bitmap_left;
    b.top = slot->bitmap_top;
    b.width = int(bm.width);
    b.rows = int(bm.rows);
    b.pixels.resize(size_t(b.width) * size_t(b.rows));
    for (int r = 0; r < b.rows; ++r)
        std::memcpy(&b.pixels[size_t(r) * size_t(b.width)], bm.buffer + long(r) * bm.pitch, size_t(b.width));
    return &b;
}

PlatformFace& Face()
{
    static PlatformFace f;
    return f;
}

// Opens the face fontconfig names for "Arial"; the caller holds the lock.
bool EnsureFace(PlatformFace& f)
{
    if (f.tried)
        return f.font != nullptr;
    f.tried = true;
    if (!FcInit()) {
        LogMessage("fontconfig failed to start");
        return false;
    }
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Arial"));
    if (!pattern)
        return false;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) {
        LogMessage("no font for Arial");
        return false;
    }
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        f.file = reinterpret_cast<const char*>(file);
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
        f.family = reinterpret_cast<const char*>(family);
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternDestroy(match);
    if (f.file.empty() || FT_Init_FreeType(&f.library) != 0) {
        f.library = nullptr;
        return false;
    }
    if (FT_New_Face(f.library, f.file.c_str(), index, &f.face) != 0 || !FT_IS_SCALABLE(f.face)) {
        LogMessage("cannot open %s", f.file.c_str());
        if (f.face)
            FT_Done_Face(f.face);
        f.face = nullptr;
        return false;
    }
    hb_blob_t* blob = hb_blob_create_from_file(f.file.c_str());
    hb_face_t* hbFace = hb_face_create(blob, unsigned(index));
    hb_blob_destroy(blob);
    f.font = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    f.upem = float(f.face->units_per_EM);
    hb_font_set_scale(f.font, int(f.upem), int(f.upem));
    f.ascender = float(f.face->ascender);
    f.descender = float(-f.face->descender);
    f.lineGap = std::max(0.0f, float(f.face->height) - f.ascender - f.descender);
    if (f.upem <= 0) {
        hb_font_destroy(f.font);
        f.font = nullptr;
        return false;
    }
    LogDebug("platform font for Arial: %s (%s)", f.family.c_str(), f.file.c_str());
    return true;
}

struct Shaped {
    std::vector<float> advance;  // per character, pixels
    std::vector<hb_glyph_info_t> info;
    std::vector<hb_glyph_position_t> pos;
    float width = 0;
    hb_script_t script = HB_SCRIPT_INVALID;  // the one the buffer guessed
};

// Characters handed to HarfBuzz, for the tests of what a wrap costs.
std::atomic<uint64_t> g_shapedChars{0};

// Shapes the characters at a font size; the caller holds the lock and the face exists.
void Shape(PlatformFace& f, int fontSize, const uint32_t* chars, int count, Shaped* out)
{
    out->advance.assign(size_t(std::max(count, 0)), 0.0f);
    out->info.clear();
    out->pos.clear();
    out->width = 0;
    out->script = HB_SCRIPT_INVALID;
    if (count < 1)
        return;
    g_shapedChars += uint64_t(count);
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf32(buf, chars, count, 0, count);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buf);
    out->script = hb_buffer_get_script(buf);
    hb_shape(f.font, buf, nullptr, 0);
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    const float scale = float(fontSize) / f.upem;
    for (unsigned i = 0; i < n; ++i) {
        const float a = float(pos[i].x_advance) * scale;
        if (info[i].cluster < unsigned(count))
            out->advance[info[i].cluster] += a;
        out->width += a;
    }
    out->info.assign(info, info + n);
    out->pos.assign(pos, pos + n);
    hb_buffer_destroy(buf);
}

int g_correctedSizes[256];
bool g_correctedCleared = false;
std::mutex g_correctedLock;

CKTString FromChars(const uint32_t* chars, int count)
{
    std::vector<wchar_t> w(size_t(std::max(count, 0)) + 1, 0);
    for (int i = 0; i < count; ++i)
        w[size_t(i)] = wchar_t(chars[i]);
    return CKTString(w.data());
}

bool IsSpace(uint32_t c) { return c == ' ' || c == '\t' || c == 0xa0 || c == 0x3000; }

// How many of the characters start a line of that width, given each one's advance: breaks
// after spaces and hyphens; spaces at a line's end hang outside the width; a word longer than
// the line is cut between characters; a line feed ends the line.
int BreakAfter(const uint32_t* chars, const float* advance, int count, int width)
{
    float sum = 0;
    int lastBreak = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t c = chars[i];
        if (c == 10 || c == 13 || c == 0x2028)
            return (c == 13 && i + 1 < count && chars[i + 1] == 10) ? i + 2 : i + 1;
        if (IsSpace(c)) {
            sum += advance[i];
            lastBreak = i + 1;
            continue;
        }
        if (sum + advance[i] > float(width) + 0.001f) {
            if (lastBreak > 0)
                return lastBreak;
            return std::max(i, 1);
        }
        sum += advance[i];
        if (c == '-' || c == 0x2010)
            lastBreak = i + 1;
    }
    return count;
}

// One shaping of chars[base, end), kept so that a later start inside it can take its glyphs
// where HarfBuzz says that shaping from there alone gives the same ones: a cluster's start
// without the unsafe-to-break flag, where the buffer would guess the same script.
struct ShapedRun {
    int base = -1, end = -1;
    Shaped s;
    bool nonNegative = true;         // no glyph advances backwards
    std::vector<int> clusterGlyph;   // per character from base: its cluster's first glyph, else -1
};

// The measures FitCount takes of what is left of a text at each line of a wrap, taken from as
// few shapings as give the same values: each used to shape the whole rest twice, so a long text
// cost as many shapings of itself as it had lines. The caller holds the face's lock; the face
// exists and the size is at least 1.
class WrapMeasure {
public:
    WrapMeasure(PlatformFace& f, int fontSize, const uint32_t* chars, int count)
        : m_face(f), m_size(fontSize), m_chars(chars), m_count(count), m_strong(size_t(count) + 1, count),
          m_lineFeed(size_t(count) + 1, count)
    {
        hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
        for (int i = count - 1; i >= 0; --i) {
            uint32_t c = chars[i];
            // As hb_buffer_add_utf32 takes it.
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                c = 0xFFFD;
            const hb_script_t sc = hb_unicode_script(uf, c);
            const bool strong = sc != HB_SCRIPT_COMMON && sc != HB_SCRIPT_INHERITED && sc != HB_SCRIPT_UNKNOWN;
            m_strong[size_t(i)] = strong ? i : m_strong[size_t(i) + 1];
            m_lineFeed[size_t(i)] = chars[i] == 10 ? i : m_lineFeed[size_t(i) + 1];
        }
    }

    // FitCount of chars[p, count): the whole rest when its widest line fits, else CharsInWidth.
    int FitCount(int p, int width)
    {
        if (WidestLine(p, width) < width)
            return m_count - p;
        const ShapedRun& r = Run(m_rest, p, m_count);
        return BreakAfter(m_chars + p, r.s.advance.data() + (p - r.base), m_count - p, width);
    }

private:
    // The script hb_buffer_guess_segment_properties gives chars[p, end).
    hb_script_t ScriptOf(int p, int end) const
    {
        const int k = m_strong[size_t(p)];
        if (k >= end)
            return HB_SCRIPT_INVALID;
        uint32_t c = m_chars[k];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        return hb_unicode_script(hb_unicode_funcs_get_default(), c);
    }

    // chars[p, end) as Shape gives it: from r when r holds it, else shaped into r.
    const ShapedRun& Run(ShapedRun& r, int p, int end)
    {
        if (r.end == end && p >= r.base && p < end && ScriptOf(p, end) == r.s.script &&
            (p == r.base || r.clusterGlyph[size_t(p - r.base)] >= 0))
            return r;
        r.base = p;
        r.end = end;
        Shape(m_face, m_size, m_chars + p, end - p, &r.s);
        r.clusterGlyph.assign(size_t(end - p), -1);
        r.nonNegative = true;
        // A start is taken only at a cluster's first glyph, every glyph of that cluster safe to
        // break before, the clusters rising as they do left to right.
        unsigned last = 0;
        bool rising = true;
        for (size_t g = 0; g < r.s.info.size(); ++g) {
            const hb_glyph_info_t& gi = r.s.info[g];
            if (gi.cluster < last || gi.cluster >= unsigned(end - p))
                rising = false;
            if (r.s.pos[g].x_advance < 0)
                r.nonNegative = false;
            if (!rising)
                continue;
            const bool unsafe = (hb_glyph_info_get_glyph_flags(&gi) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0;
            int& first = r.clusterGlyph[gi.cluster];
            if (g == 0 || gi.cluster != last)
                first = unsafe ? -1 : int(g);
            else if (unsafe)
                first = -1;
            last = gi.cluster;
        }
        if (!rising)
            std::fill(r.clusterGlyph.begin(), r.clusterGlyph.end(), -1);
        return r;
    }

    // The width of MeasureLine's line chars[p, end), or any value that rounds as GetCharsExtent
    // rounds it to width or more, when it is that wide.
    float LineWidth(ShapedRun& cache, int p, int end, int width)
    {
        const float pad = float(m_size / 10);
        if (p >= end)
            return pad;
        const ShapedRun& r = Run(end == m_count ? m_rest : cache, p, end);
        const float scale = float(m_size) / m_face.upem;
        float w = 0;
        for (size_t g = size_t(p == r.base ? 0 : r.clusterGlyph[size_t(p - r.base)]); g < r.s.info.size(); ++g) {
            w += float(r.s.pos[g].x_advance) * scale;
            // Advances that never go back only add to it.
            if (r.nonNegative && int(w + pad + 2.5f) >= width)
                return w + pad;
        }
        return w + pad;
    }

    // GetCharsExtent(chars[p, count)).width, or any value from width up when it is that wide.
    int WidestLine(int p, int width)
    {
        const int lf = m_lineFeed[size_t(p)];
        float widest = std::max(0.0f, LineWidth(m_line, p, lf, width));
        if (int(widest + 2.5f) < width && lf < m_count)
            widest = std::max(widest, LaterLines(lf));
        return int(widest + 2.5f);
    }

    // The widest of the lines after the line feed at lf, each measured once.
    float LaterLines(int lf)
    {
        if (m_later.empty()) {
            m_later.assign(size_t(m_count) + 1, 0.0f);
            std::vector<int> feeds;
            for (int i = 0; i < m_count; ++i)
                if (m_chars[i] == 10)
                    feeds.push_back(i);
            float widest = 0;
            for (size_t k = feeds.size(); k-- > 0;) {
                const int start = feeds[k] + 1;
                const int end = k + 1 < feeds.size() ? feeds[k + 1] : m_count;
                Shaped s;
                Shape(m_face, m_size, m_chars + start, end - start, &s);
                widest = std::max(widest, s.width + float(m_size / 10));
                m_later[size_t(feeds[k])] = widest;
            }
        }
        return m_later[size_t(lf)];
    }

    PlatformFace& m_face;
    const int m_size;
    const uint32_t* m_chars;
    const int m_count;
    std::vector<int> m_strong;    // the first character at or after each with a script of its own
    std::vector<int> m_lineFeed;  // the first line feed at or after each
    ShapedRun m_rest;             // shapings up to the text's end
    ShapedRun m_line;             // shapings up to a line feed
    std::vector<float> m_later;   // by line feed: the widest line after it
};

}  // namespace

CmacFontServer::CmacFontServer() { m_kind = 0; }
CmacFontServer::~CmacFontServer() = default;

std::string CmacFontServer::GetFontFamily()
{
    PlatformFace& f = Face();
    std::lock_guard<std::mutex> g(f.lock);
    EnsureFace(f);
    return f.family;
}

std::string CmacFontServer::GetFontFile()
{
    PlatformFace& f = Face();
    std::lock_guard<std::mutex> g(f.lock);
    EnsureFace(f);
    return f.file;
}

size_t CmacFontServer::GetGlyphCacheBytes()
{
    PlatformFace& f = Face();
    std::lock_guard<std::mutex> g(f.lock);
    return f.glyphBytes;
}

uint64_t CmacFontServer::GetShapedChars() { return g_shapedChars.load(); }

int CmacFontServer::GetLineHeight(int size)
{
    PlatformFace& f = Face();
    std::lock_guard<std::mutex> g(f.lock);
    if (!EnsureFace(f))
        return 0;
    const float ascent = f.ascender * float(size) / f.upem;
    const float descent = f.descender * float(size) / f.upem;
    return int(descent + ascent + 1.5f);
}

int CmacFontServer::GetCorrectedSize(int size)
{
    // In 64 bits, since the controller may ask for any size; above the table the result is kept
    // to its largest size, as the other font server keeps sizes to its size map.
    if (size < 1 || size > 255)
        return int(std::min<int64_t>(int64_t(size) * 8 / 10, 255));
    std::lock_guard<std::mutex> g(g_correctedLock);
    if (!g_correctedCleared) {
        std::memset(g_correctedSizes, 0, sizeof g_correctedSizes);
        g_correctedCleared = true;
    }
    if (g_correctedSizes[size])
        return g_correctedSizes[size];
    int result = size;
    if (GetLineHeight(size) > size) {
        result = 0;
        for (int s = size - 1; s > 0; --s) {
            if (GetLineHeight(s) <= size) {
                result = s;
                break;
            }
        }
    }
    LogDebug("Corrected font size for %d = %d", size, result);
    g_correctedSizes[size] = result;
    return result;
}

void CmacFontServer::MeasureLine(int fontSize, const uint32_t* chars, int count, float* width, float* height)
{
    *width = 0;
    *height = 0;
    PlatformFace& f = Face();
    std::lock_guard<std::mutex> g(f.lock);
    if (!EnsureFace(f) || fontSize < 1)
        return;
    Shaped s;
    Shape(f, fontSize, chars, count, &s);
    const float scale = float(fontSize) / f.upem;
    *width = s.width + float(fontSize / 10);
    *height = (f.ascender + f.descender + f.lineGap) * scale + float(fontSize / 10);
}

TextExtent CmacFontServer::GetTextExtent(int size, const CKTString& text, int flags)
{
    return CFontServer::GetTextExtent(size, text, flags);
}

TextExtent CmacFontServer::GetCharsExtent(int size, const uint32_t* chars, int count, int)
{
    TextExtent r;
    const int fontSize = GetCorrectedSize(size);
    if (fontSize < 1 || !chars || count < 0)
        return r;
    float leading = 0;
    {
        PlatformFace& f = Face();
        std::lock_guard<std::mutex> g(f.lock);
        if (!EnsureFace(f))
            return r;
        leading = f.lineGap * float(fontSize) / f.upem;
    }
    float width = 0, height = 0;
    int start = 0;
    for (int i = 0; i <= count; ++i) {
        if (i < count && chars[i] != 10)
            continue;
        float w = 0, h = 0;
        MeasureLine(fontSize, chars + start, i - start, &w, &h);
        width = std::max(width, w);
        height += h - leading;
        start = i + 1;
    }
    r.width = int(width + 2.5f);
    r.height = int(height + 2.5f);
    r.anchor = r.height / 2;
    return r;
}

void CmacFontServer::GetPrefixWidths(int size, const uint32_t* chars, int count, int, std::vector<int>* out)
{
    count = chars ? std::max(count, 0) : 0;
    out->assign(size_t(count) + 1, 0);
    const int fontSize = GetCorrectedSize(size);
    if (fontSize < 1 || count == 0)
        return;
    PlatformFace& f = Face();
    std::lock_guard<std::mutex> g(f.lock);
    if (!EnsureFace(f))
        return;
    // Where RenderText leaves the pen: each line shaped apart from the image's left edge, the
    // padding GetCharsExtent gives a line undrawn. A line feed starts the next line at 0.
    int start = 0;
    for (int i = 0; i <= count; ++i) {
        if (i < count && chars[i] != 10)
            continue;
        Shaped s;
        Shape(f, fontSize, chars + start, i - start, &s);
        float pen = 0;
        for (int k = start; k < i; ++k) {
            pen += s.advance[size_t(k - start)];
            (*out)[size_t(k) + 1] = int(std::floor(pen + 0.5f));
        }
        start = i + 1;
    }
}

int CmacFontServer::CharsInWidth(int size, const uint32_t* chars, int count, int width)
{
    const int fontSize = GetCorrectedSize(size);
    if (count < 1 || !chars)
        return 0;
    Shaped s;
    {
        PlatformFace& f = Face();
        std::lock_guard<std::mutex> g(f.lock);
        if (!EnsureFace(f) || fontSize < 1)
            return count;
        Shape(f, fontSize, chars, count, &s);
    }
    return BreakAfter(chars, s.advance.data(), count, width);
}

int CmacFontServer::FitCount(int size, const uint32_t* chars, int count, int width)
{
    if (count < 1 || !chars) {
        KT_ASSERT_FAILED();
        return 0;
    }
    // Whole when its widest line fits, line feeds and all.
    if (GetCharsExtent(size, chars, count, 0).width < width)
        return count;
    return CharsInWidth(size, chars, count, width);
}

CKTString CmacFontServer::WrapText(const CKTString& text, int size, int width, int* maxLines)
{
    const std::vector<uint32_t> wrapped = WrapChars(TextToChars(text), size, width, maxLines);
    return FromChars(wrapped.data(), int(wrapped.size()));
}

std::vector<uint32_t> CmacFontServer::WrapChars(const std::vector<uint32_t>& chars, int size, int width, int* maxLines)
{
    const int count = int(chars.size());
    const int fontSize = GetCorrectedSize(size);
    std::vector<uint32_t> result;
    int lines = 1;
    bool first = true;
    PlatformFace& f = Face();
    std::lock_guard<std::mutex> g(f.lock);
    // Without a face every rest fits whole, as FitCount measures it.
    const bool measured = EnsureFace(f) && fontSize >= 1;
    std::unique_ptr<WrapMeasure> measure(measured ? new WrapMeasure(f, fontSize, chars.data(), count) : nullptr);
    int pos = 0;
    while (pos < count) {
        const int n = std::min(measure ? measure->FitCount(pos, width) : count - pos, count - pos);
        if (n <= 0)
            break;
        // A line keeps its own line break; one that has none is joined to the next by one.
        if (!first && result.back() != 10)
            result.push_back(10);
        first = false;
        result.insert(result.end(), chars.begin() + pos, chars.begin() + pos + n);
        pos += n;
        if (pos < count && *maxLines > 0 && lines + 1 > *maxLines) {
            pos = count;
            lines = *maxLines;
        } else if (pos < count) {
            ++lines;
        }
        while (pos < count && chars[size_t(pos)] == ' ')
            ++pos;
    }
    *maxLines = lines;
    return result;
}

CKTString CmacFontServer::TruncateText(const CKTString& text, int size, int width)
{
    const std::vector<uint32_t> chars = TextToChars(text);
    const std::vector<uint32_t> cut = TruncateChars(chars, size, width);
    if (cut == chars)
        return text;
    return FromChars(cut.data(), int(cut.size()));
}

std::vector<uint32_t> CmacFontServer::TruncateChars(std::vector<uint32_t> chars, int size, int width)
{
    if (chars.size() < 4)
        return chars;
    const int count = int(chars.size());
    const int whole = GetCharsExtent(size, chars.data(), count, 0).width;
    if (whole <= width)
        return chars;
    const uint32_t dots[3] = {'.', '.', '.'};
    const int limit = width - GetCharsExtent(size, dots, 3, 0).width;
    // The longest prefix within the limit (none: nothing but the dots), found by bisection
    // from about the limit's share of the text: measuring after each dropped character made
    // a long text cost seconds.
    const int guess = whole > 0 ? int(int64_t(count) * std::max(limit, 0) / whole) : 0;
    const int keep = LastThatFits(1, count, guess, [&](int n) {
        return GetCharsExtent(size, chars.data(), n, 0).width <= limit;
    });
    chars.resize(size_t(std::max(keep, 0)));
    chars.insert(chars.end(), dots, dots + 3);
    return chars;
}

CGLDIB* CmacFontServer::RenderText(const CKTString& source, TextRenderParams* params)
{
    if (!params)
        return nullptr;
    // Laid out as code points: the line feeds of a wrap may take the text past what a string
    // holds (a wrapped text of 5,000 characters or more came out empty).
    std::vector<uint32_t> chars;
    // The text is laid out inside the margin; the image gets the margin on every side.
    const TextRenderParams inside = InsideMargin(*params);
    if (inside.mode == 1) {
        int maxLines = inside.maxLines ? inside.maxLines : 100;
        if (inside.size != 0)
            maxLines = std::min(maxLines, inside.height / inside.size);
        maxLines = std::max(maxLines, 1);
        chars = WrapChars(TextToChars(source), inside.size, inside.width, &maxLines);
    } else {
        chars = TruncateChars(TextToChars(source), inside.size, inside.width);
    }
    if (chars.empty())
        return nullptr;
    const TextExtent ext = GetCharsExtent(params->size, chars.data(), int(chars.size()), 0);
    if (ext.width < 1 || ext.height < 1)
        return nullptr;
    const int fontSize = GetCorrectedSize(params->size);
    int pitch = (ext.width + 3) & ~3;
    int rows = (ext.height + 3) & ~3;
    if (TextImageTooLarge(pitch, rows, 1, params))
        return nullptr;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(pitch) * size_t(rows)]());
    {
        PlatformFace& f = Face();
        std::lock_guard<std::mutex> g(f.lock);
        if (!EnsureFace(f) || fontSize < 1)
            return nullptr;
        const float scale = float(fontSize) / f.upem;
        const float ascent = f.ascender * scale;
        const float lineStep = (f.ascender + f.descender + f.lineGap) * scale;
        const bool centre = (params->flags & 2) != 0;
        int start = 0, line = 0;
        const int count = int(chars.size());
        for (int i = 0; i <= count; ++i) {
            if (i < count && chars[size_t(i)] != 10)
                continue;
            Shaped s;
            Shape(f, fontSize, chars.data() + start, i - start, &s);
            float lineWidth = s.width;
            for (int k = i - 1; k >= start && IsSpace(chars[size_t(k)]); --k)
                lineWidth -= s.advance[size_t(k - start)];
            float penX = centre ? (float(pitch) - lineWidth) / 2.0f : 0.0f;
            const float baseline = std::floor(ascent + float(line) * lineStep + 0.5f);
            for (size_t gi = 0; gi < s.info.size(); ++gi) {
                const float gx = penX + float(s.pos[gi].x_offset) * scale;
                const float gy = baseline - float(s.pos[gi].y_offset) * scale;
                penX += float(s.pos[gi].x_advance) * scale;
                // Glyphs sit at quarter-pixel positions, rendered once each.
                const float qx = std::floor(gx * 4.0f + 0.5f) / 4.0f;
                const int ix = int(std::floor(qx));
                const int iy = int(std::floor(gy + 0.5f));
                const PlatformFace::Bitmap* bm = RenderGlyph(f, s.info[gi].codepoint, fontSize, int((qx - float(ix)) * 4.0f));
                if (!bm)
                    continue;
                for (int r = 0; r < bm->rows; ++r) {
                    const int py = iy - bm->top + r;
                    if (py < 0 || py >= rows)
                        continue;
                    const uint8_t* src = &bm->pixels[size_t(r) * size_t(bm->width)];
                    uint8_t* dst = pixels.get() + size_t(py) * size_t(pitch);
                    for (int c = 0; c < bm->width; ++c) {
                        const int px = ix + bm->left + c;
                        if (px >= 0 && px < pitch && src[c] > dst[px])
                            dst[px] = src[c];
                    }
                }
            }
            ++line;
            start = i + 1;
        }
    }
    const int unpadded = pitch;
    pixels = PadTextPixels(std::move(pixels), 1, &pitch, &rows, TextMargin(*params));
    const int grown = pitch == unpadded ? 0 : TextMargin(*params);
    int tw = 0, th = 0;
    const GLuint tex = UploadTextPixels(params, pixels.get(), pitch, rows, GL_ALPHA, &tw, &th, false);
    const int sz[2] = {ext.width + 2 * grown, ext.height + 2 * grown};
    const int ts[2] = {tw, th};
    CGLDIB* result = new CGLDIB(tex, sz, ts);
    result->SetFlags(GLDIB_PREMULTIPLIED);
    result->SetTextAnchor(ext.height / 2 + grown);
    params->textWidth = ext.width;
    params->textHeight = ext.height;
    return result;
}
