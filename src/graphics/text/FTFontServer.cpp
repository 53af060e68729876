/*
 * Measures and draws text from a single font file through FreeType and its caches; the result is a
 * GL texture, a memory image, a caller's 8-bit buffer or pixels in a device bitmap. Characters
 * become glyph indices and whole-pixel advances, Layout splits these into lines, and the drawing
 * methods step the pen by the same advances, so drawn text matches its layout. Size metrics, glyph
 * checks and advance tables are filled on first use and shared by measuring and drawing. None of
 * them is keyed by the path, so SetFont has to clear them along with the FreeType caches. A
 * printable character without a usable glyph makes the drawing calls give up instead of leaving a
 * gap.
 */
#include "graphics/text/FTFontServer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_GLYPH_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/Budgets.h"
#include "foundation/Debug.h"
#include "graphics/IntMath.h"
#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/text/PlatformFontServer.h"
#include "graphics/text/TextTexture.h"

// The allocator record handed to FreeType, with a counter beside it. The record's user pointer
// leads back to this struct, so it must stay at one address for as long as the library lives. The
// counter goes up with each alloc and realloc and does not go down on a free.
struct CFT_FontServer::Memory {
    FT_MemoryRec_ rec{};
    size_t allocations = 0;
};

namespace {

// An opaque key that is never dereferenced here. It stays the same when the font changes, which is
// why SetFont has to reset the cache manager.
const FTC_FaceID kFaceId = reinterpret_cast<FTC_FaceID>(1);

// Load flags of the lookups. The font is the controller's (downloaded): its own hinting program
// never runs, since FreeType bounds a program only by its count of instructions, and each may
// cost as much as the glyph has points (a crafted font held a thread for seconds a glyph). The
// light loads get FreeType's autohinter (LightFlags); the others no hinting, which FreeType
// grants a face it counts as tricky only with the autohinter refused too.
const FT_Int32 kMeasureFlags = FT_LOAD_TARGET_LIGHT;
// Differs from kMeasureFlags by FT_LOAD_NO_BITMAP, so layout and plain measuring keep separate
// advance tables: Glyphs compares the load flags as well as the line height.
const FT_Int32 kListFlags = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;
const FT_Int32 kSmallDrawFlags = FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER;
const FT_Int32 kUnhinted = FT_LOAD_NO_HINTING | FT_LOAD_NO_AUTOHINT;
const FT_Int32 kLargeDrawFlags = FT_LOAD_NO_BITMAP | kUnhinted;
// A size maps to a line of at most twice itself, and a glyph's box and advance span at most
// 8 ems: the widest glyphs of ordinary fonts span about 4. Fonts that claim more (a tiny head
// box, glyphs dozens of ems wide) cost seconds and gigabytes per glyph otherwise.
const int kMaxLinePerSize = 2;
const FT_Pos kMaxGlyphEms = 8;

// Sizes face in whole pixels (0 for a side FreeType derives); false when FreeType refuses.
bool RequestSize(FT_Face face, FT_Size_Request_Type type, int width, int height)
{
    // With both resolutions zero FreeType reads the sides as 26.6 fixed-point pixels, hence the
    // factor 64: 12 pixels go in as 768.
    FT_Size_RequestRec req;
    req.type = type;
    req.width = FT_Long(width) * 64;
    req.height = FT_Long(height) * 64;
    req.horiResolution = 0;
    req.vertResolution = 0;
    return FT_Request_Size(face, &req) == 0;
}

// Called back by the cache manager whenever it has to open the face. data is the server's own
// m_fontPath buffer, read at that moment, so the file opened is the one SetFont wrote last.
FT_Error RequestFace(FTC_FaceID, FT_Library library, FT_Pointer data, FT_Face* face)
{
    // Whatever face id is asked for, the one font file answers.
    const char* path = static_cast<const char*>(data);
    return FT_New_Face(library, path, 0, face);
}

// FreeType 2.12's cache manager leaves its running weight uninitialised: on a heap in use the
// caches can believe themselves full and flush on every lookup. The library's memory is
// therefore handed out zeroed.
void* ZeroedAlloc(FT_Memory memory, long size)
{
    ++static_cast<CFT_FontServer::Memory*>(memory->user)->allocations;
    return std::calloc(1, size_t(size));
}

void ZeroedFree(FT_Memory, void* block) { std::free(block); }

// realloc leaves the added tail undefined, so the bytes from curSize to newSize are cleared here
// to keep the zeroed-memory rule. When realloc fails the old block stays valid and null goes back
// to FreeType.
void* ZeroedRealloc(FT_Memory memory, long curSize, long newSize, void* block)
{
    ++static_cast<CFT_FontServer::Memory*>(memory->user)->allocations;
    void* p = std::realloc(block, size_t(newSize));
    if (p && newSize > curSize)
        std::memset(static_cast<char*>(p) + curSize, 0, size_t(newSize - curSize));
    return p;
}

// Returns 2 for a line feed or carriage return, 1 for a space and 0 for everything else. A nonzero
// class marks a place where a line may break and a character that may lack a glyph without
// spoiling the text. A line break does not force a new line: the wrapping code treats classes 1
// and 2 alike.
int ClassOf(uint32_t ch) { return (ch == 10 || ch == 13) ? 2 : ch == 32 ? 1 : 0; }

// Span targets of the rasteriser.
struct GraySpanTarget {
    // Coverage buffer of one byte a pixel. baseline is the row that receives the spans of y 0, and
    // originX the column of the glyph's pen position; width cuts spans on the right.
    uint8_t* buffer;
    int pitch, rows, width;
    int originX, baseline;
};

// FreeType counts y upwards while rows run downwards, so the row is baseline - y: with baseline
// 14, y 3 lands in row 11 and y -2 in row 16. Rows and columns outside the buffer are cut here,
// because the rasteriser is given no clip box.
void GraySpans(int y, int count, const FT_Span* spans, void* user)
{
    const GraySpanTarget* t = static_cast<const GraySpanTarget*>(user);
    const int row = t->baseline - y;
    if (row < 0 || row >= t->rows)
        return;
    uint8_t* line = t->buffer + size_t(row) * size_t(t->pitch);
    for (int i = 0; i < count; ++i) {
        int x0 = t->originX + spans[i].x;
        int x1 = x0 + spans[i].len;
        x0 = std::max(x0, 0);
        x1 = std::min(x1, t->width);
        if (x0 < x1)
            std::memset(line + x0, spans[i].coverage, size_t(x1 - x0));
    }
}

struct RGBASpanTarget {
    uint8_t* buffer;  // R, G, B, A bytes
    int pitch, rows;  // pitch in pixels
    int originX, baseline;
    int colour, outline, opacity;
    bool border;
};

// Draws one of two passes, chosen by border: first the stroked outline, then the glyph's fill over
// it. The fill pass does not read what the border pass left; it works out the mix of both colours
// itself and stores it.
void RGBASpans(int y, int count, const FT_Span* spans, void* user)
{
    const RGBASpanTarget* t = static_cast<const RGBASpanTarget*>(user);
    const int row = t->baseline - y;
    if (row < 0 || row >= t->rows)
        return;
    uint8_t* line = t->buffer + size_t(row) * size_t(t->pitch) * 4;
    for (int i = 0; i < count; ++i) {
        const int x0 = std::max(t->originX + spans[i].x, 0);
        const int x1 = std::min(t->originX + spans[i].x + spans[i].len, t->pitch);
        const int cov = spans[i].coverage;
        for (int x = x0; x < x1; ++x) {
            uint8_t* p = line + size_t(x) * 4;
            if (t->border) {
                // Strokes of neighbouring glyphs overlap, so the larger alpha wins; storing a
                // plainly would let a faint edge cut into a solid stroke drawn before it.
                const int a = cov * t->opacity / 255;
                p[0] = uint8_t(t->outline & 0xff);
                p[1] = uint8_t((t->outline >> 8) & 0xff);
                p[2] = uint8_t((t->outline >> 16) & 0xff);
                p[3] = uint8_t(std::max<int>(p[3], a));
            } else {
                const int f = cov;
                // The outline takes the share that the fill leaves open. With coverage 128 and
                // opacity 255, o is 127; white text on a black outline then gives 255 * 128 / 255
                // + 0 = 128 in each channel and an alpha of 128 + 127 = 255.
                const int o = (255 - f) * t->opacity / 255;
                for (int c = 0; c < 3; ++c) {
                    const int text = (t->colour >> (8 * c)) & 0xff;
                    const int out = (t->outline >> (8 * c)) & 0xff;
                    p[c] = uint8_t(std::min(255, text * f / 255 + out * o / 255));
                }
                p[3] = uint8_t(std::min(255, f + o));
            }
        }
    }
}

// Target of 32-bit pixels. pitch counts pixels, not bytes, and may exceed width, the last column
// that may be written plus one. colour holds red in its lowest byte, and alpha is expected within
// 0 to 255.
struct DCSpanTarget {
    uint32_t* bits;
    int pitch, width, rows;
    int originX, baseline;
    int colour;
    int alpha;
};

// Stores premultiplied pixels that replace the ones below instead of blending with them. Full
// coverage at alpha 128 gives cov 128, and pure red (0x0000ff) becomes 255 * 128 / 255 = 128, so
// the pixel stored is 0x80000080.
void DCSpans(int y, int count, const FT_Span* spans, void* user)
{
    const DCSpanTarget* t = static_cast<const DCSpanTarget*>(user);
    const int row = t->baseline - y;
    if (row < 0 || row >= t->rows)
        return;
    uint32_t* line = t->bits + size_t(row) * size_t(t->pitch);
    for (int i = 0; i < count; ++i) {
        // The origin may lie anywhere an int reaches (a text far off its bitmap).
        const int64_t x0 = std::max<int64_t>(int64_t(t->originX) + spans[i].x, 0);
        const int64_t x1 = std::min<int64_t>(int64_t(t->originX) + spans[i].x + spans[i].len, t->width);
        const uint32_t cov = uint32_t(spans[i].coverage) * uint32_t(t->alpha) / 255;
        const uint32_t r = (uint32_t(t->colour) & 0xff) * cov / 255;
        const uint32_t g = ((uint32_t(t->colour) >> 8) & 0xff) * cov / 255;
        const uint32_t b = ((uint32_t(t->colour) >> 16) & 0xff) * cov / 255;
        const uint32_t px = r | g << 8 | b << 16 | cov << 24;
        for (int64_t x = x0; x < x1; ++x)
            line[x] = px;
    }
}

// The direct flag makes FreeType hand each run of pixels to the span function instead of filling a
// bitmap, so no target bitmap is set. Clipping is therefore left entirely to the span functions
// above.
void RenderOutline(FT_Library library, FT_Outline* outline, FT_SpanFunc spans, void* user)
{
    FT_Raster_Params params;
    std::memset(&params, 0, sizeof params);
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
    params.gray_spans = spans;
    params.user = user;
    FT_Outline_Render(library, outline, &params);
}

// Gives null for a glyph held as a bitmap as well as for a null glyph; callers then draw nothing
// for it.
FT_Outline* OutlineOf(FT_Glyph glyph)
{
    if (!glyph || glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return nullptr;
    return &reinterpret_cast<FT_OutlineGlyph>(glyph)->outline;
}

// Merges a cached glyph bitmap (8-bit or 1-bit) into an 8-bit coverage buffer of pitch
// columns and rows rows, its top-left at (gx, gy); rows outside the buffer are cut.
void MergeSBit(const FTC_SBitRec& sbit, int gx, int gy, uint8_t* buffer, int pitch, int rows)
{
    const bool mono = sbit.format == FT_PIXEL_MODE_MONO;
    for (int r = 0; r < sbit.height; ++r) {
        const int row = gy + r;
        if (row < 0)
            continue;
        if (row >= rows)
            break;
        const uint8_t* src = sbit.buffer + r * sbit.pitch;
        uint8_t* dst = buffer + size_t(row) * size_t(pitch);
        for (int c = 0; c < sbit.width; ++c) {
            // Only the right edge is tested, so gx must not be negative; DrawGlyphLine clamps it
            // to 0 before the call.
            const int col = gx + c;
            if (col >= pitch)
                break;
            // One-bit rows store the leftmost pixel in the highest bit: column 10 sits in byte 1
            // under the mask 0x80 >> 2 = 0x20. A set bit counts as full coverage, 255.
            const uint8_t v = mono ? ((src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0) : src[c];
            // Neighbouring glyph boxes may overlap; keep the stronger coverage.
            if (v > dst[col])
                dst[col] = v;
        }
    }
}

// The cache key of the face at a square pixel size with the given load flags.
FTC_ImageTypeRec ImageType(int lineHeight, int loadFlags)
{
    // Both sides are the mapped line height, not the size asked for, so drawing and LoadAdvance
    // work at the same scale. Load flags are part of the key: the same glyph with other flags is a
    // separate cache entry.
    FTC_ImageTypeRec type;
    type.face_id = kFaceId;
    type.width = FT_UInt(lineHeight);
    type.height = FT_UInt(lineHeight);
    type.flags = loadFlags;
    return type;
}

}  // namespace

// Exchanges the lowest byte with the third and keeps the other two in place: 0x11223344 becomes
// 0x11443322. Applying it twice gives back the input.
int SwapRedBlue(int colour)
{
    return (colour & int(0xff00ff00u)) | ((colour & 0xff) << 16) | ((colour >> 16) & 0xff);
}

// The memory record has to be complete before FT_New_Library, which allocates through it at once.
// If the library or the manager cannot be made, the members stay null and later calls return early
// on them.
CFT_FontServer::CFT_FontServer()
{
    m_kind = 1;
    std::memset(m_fontPath, 0, sizeof m_fontPath);
    m_memory = new Memory();
    m_memory->rec.user = m_memory;
    m_memory->rec.alloc = ZeroedAlloc;
    m_memory->rec.free = ZeroedFree;
    m_memory->rec.realloc = ZeroedRealloc;
    if (FT_New_Library(&m_memory->rec, &m_library) != 0) {
        m_library = nullptr;
        LogMessage("ERROR Initializing FT Library");
        return;
    }
    FT_Add_Default_Modules(m_library);
    FT_Set_Default_Properties(m_library);
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(m_library, &major, &minor, &patch);
    LogDebug("FT_Init_FreeType() OK");
    LogDebug("======================\n");
    LogDebug("FT_VERSION %d.%d.%d\n", major, minor, patch);
    LogDebug("======================\n");
    // Keeps at most one face, four sizes and 1 MiB (0x100000) of cached glyph data. The address of
    // m_fontPath is handed over for the manager's lifetime, so the path must be changed in place.
    if (FTC_Manager_New(m_library, 1, 4, 0x100000, RequestFace, m_fontPath, &m_manager) != 0) {
        LogMessage("FTC_Manager_New failed");
        m_manager = nullptr;
        return;
    }
    // The three caches stand or fall together: if one cannot be created all the pointers are
    // cleared, so the drawing methods need to test only m_cmapCache. Caches already made belong to
    // the manager and go with it.
    if (FTC_CMapCache_New(m_manager, &m_cmapCache) != 0 || FTC_SBitCache_New(m_manager, &m_sbitCache) != 0 ||
        FTC_ImageCache_New(m_manager, &m_imageCache) != 0) {
        LogMessage("FreeType cache creation failed");
        m_cmapCache = nullptr;
        m_sbitCache = nullptr;
        m_imageCache = nullptr;
    }
}

// The order matters: the manager holds faces of the library, and the library frees its blocks
// through m_memory. FT_Done_Library is the counterpart of FT_New_Library; it leaves the memory
// record alone, so that is deleted last.
CFT_FontServer::~CFT_FontServer()
{
    if (m_manager)
        FTC_Manager_Done(m_manager);
    if (m_library)
        FT_Done_Library(m_library);
    delete m_memory;
}

size_t CFT_FontServer::GetFreeTypeAllocations() const { return m_memory ? m_memory->allocations : 0; }

int CFT_FontServer::IsFont(const char* path) { return path && std::strcmp(path, m_fontPath) == 0; }
int CFT_FontServer::IsSameFont(const char* path) { return IsFont(path); }

// Only stores the path and forgets what was known of the old font. The file is not opened here and
// the result is always 1; a file that cannot be read shows up later, when GetSizeMap returns null.
int CFT_FontServer::SetFont(const char* path)
{
    std::memset(m_fontPath, 0, sizeof m_fontPath);
    if (path)
        std::strncpy(m_fontPath, path, sizeof m_fontPath - 1);
    // A new file invalidates the metrics and every cached face of the old one.
    for (SizeMapEntry& e : m_sizeMap)
        e = SizeMapEntry();
    m_glyphChecked.clear();
    m_glyphTables.clear();
    m_glyphTableBytes = 0;
    // In m_numGlyphs and m_autohint, -1 stands for not yet known; both are read from the new face
    // at the next use.
    m_numGlyphs = -1;
    m_autohint = -1;
    // The new font gets the same kFaceId as the old one, so without this reset the caches would go
    // on answering with the old file's glyphs.
    if (m_manager)
        FTC_Manager_Reset(m_manager);
    return 1;
}

// Returns the metrics for a size, worked out once and kept until SetFont. A lineHeight of 0 marks
// an entry not yet filled, and a failure is not stored, so it is tried again at each call. Sizes
// above 255 share the entry of 255. The pointer leads into m_sizeMap and must not be freed.
const CFT_FontServer::SizeMapEntry* CFT_FontServer::GetSizeMap(int size)
{
    if (size < 1 || !m_library)
        return nullptr;
    if (size > 255)
        size = 255;
    SizeMapEntry& e = m_sizeMap[size];
    if (e.lineHeight != 0)
        return &e;
    FT_Face face = nullptr;
    if (FT_New_Face(m_library, m_fontPath, 0, &face) != 0)
        return nullptr;
    if (!RequestSize(face, FT_SIZE_REQUEST_TYPE_BBOX, size, size)) {
        FT_Done_Face(face);
        return nullptr;
    }
    int lineHeight = int(face->size->metrics.height >> 6);
    int ppem = face->size->metrics.y_ppem;
    // FreeType's descender is negative below the baseline. The shift rounds down before the sign
    // is turned, so a part of a pixel counts as a whole one: -224 (3.5 pixels) gives -4 and a
    // descent of 4.
    int descent = -int(face->size->metrics.descender >> 6);
    const int most = kMaxLinePerSize * size;
    // For size 20 the bound is 40: a box request that yields a line of 55 is dropped and the em is
    // set to 20 pixels instead. The results are clamped as well, since the font's own metrics can
    // still pass the bound at that em.
    if (lineHeight > most || ppem > most) {
        // A box far smaller than the glyphs: size the font by its em, and never past the bound.
        if (!RequestSize(face, FT_SIZE_REQUEST_TYPE_NOMINAL, 0, size)) {
            FT_Done_Face(face);
            return nullptr;
        }
        LogMessage("FT_FontServer: size %d would map to a line of %d, bounded", size, lineHeight);
        lineHeight = std::clamp(int(face->size->metrics.height >> 6), 1, most);
        ppem = std::min(int(face->size->metrics.y_ppem), most);
        descent = std::clamp(-int(face->size->metrics.descender >> 6), -most, most);
    }
    // A height of 0 must not be stored, as it would read as an entry not yet filled.
    if (lineHeight < 1 || lineHeight > 4096) {
        FT_Done_Face(face);
        LogMessage("FT_FontServer: no usable line height for size %d", size);
        return nullptr;
    }
    // Glyphs are drawn at the line height, where the face's descent (rounded outwards) may pass
    // the rows a line's band has below pixels per em + 1: the baseline then rises so that it
    // fits, as the image keeps its size rows a line.
    int drawnDescent = 0;
    if (RequestSize(face, FT_SIZE_REQUEST_TYPE_NOMINAL, lineHeight, lineHeight))
        drawnDescent = std::clamp(-int(face->size->metrics.descender >> 6), 0, size);
    FT_Done_Face(face);
    e.lineHeight = lineHeight;
    e.pixelsPerEm = ppem;
    e.descent = descent;
    // With size 20, 16 pixels per em and a drawn descent of 2, the baseline is min(17, 18) = 17;
    // with a descent of 5 it rises to min(17, 15) = 15, which leaves five rows below it. It is at
    // least 1, so the row just above it lies in the line's band.
    e.baseline = std::max(1, std::min(ppem + 1, size - drawnDescent));
    return &e;
}

// Returns 0 both for a character the font lacks and for a glyph refused by GlyphWithinBounds, so
// callers treat an oversized glyph like an absent one. In m_glyphChecked 0 means undecided, 1
// accepted and 2 refused.
inline uint32_t CFT_FontServer::GlyphIndex(uint32_t ch)
{
    if (!m_cmapCache)
        return 0;
    // A charmap index of -1 selects the face's default charmap.
    const uint32_t glyph = FTC_CMapCache_Lookup(m_cmapCache, kFaceId, -1, ch);
    // The bound is decided once per glyph; every later measure only reads the decision.
    if (glyph < m_glyphChecked.size() && m_glyphChecked[glyph] != 0)
        return m_glyphChecked[glyph] == 1 ? glyph : 0;
    return glyph != 0 && GlyphWithinBounds(glyph) ? glyph : 0;
}

// Compares a glyph's extents with its em and records the verdict. When no size can be looked up it
// returns false without recording, so that the glyph gets another chance at the next call.
bool CFT_FontServer::GlyphWithinBounds(uint32_t glyph)
{
    // A loaded glyph needs an active size, even unscaled.
    FTC_ScalerRec scaler;
    scaler.face_id = kFaceId;
    scaler.width = 16;
    scaler.height = 16;
    scaler.pixel = 1;
    scaler.x_res = 0;
    scaler.y_res = 0;
    FT_Size size = nullptr;
    if (!m_manager || FTC_Manager_LookupSize(m_manager, &scaler, &size) != 0 || !size || !size->face)
        return false;
    FT_Face face = size->face;
    // Rejects an index past the face's glyph count, which also keeps the write to m_glyphChecked
    // below within the vector.
    if (glyph >= FT_ULong(face->num_glyphs))
        return false;
    if (m_glyphChecked.size() < size_t(face->num_glyphs))
        m_glyphChecked.resize(size_t(face->num_glyphs), 0);
    // Unscaled, so that nothing is rasterised: the font units against its em.
    bool ok = !FT_IS_SCALABLE(face);  // strikes are drawn at their own size
    // A glyph that fails to load leaves ok false and is recorded as refused. For a font of 1000
    // units per em the bound is 8000 units on the box's width, its height and the advance in
    // either direction.
    if (!ok && FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | kUnhinted) == 0) {
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        const FT_Pos most = kMaxGlyphEms * std::max<FT_Pos>(face->units_per_EM, 1);
        ok = m.width <= most && m.height <= most && std::abs(m.horiAdvance) <= most;
        if (!ok)
            LogMessage("FT_FontServer: glyph %u spans more than %d ems, left out", glyph, int(kMaxGlyphEms));
    }
    m_glyphChecked[glyph] = ok ? 1 : 2;
    return ok;
}

// Adds the light target and then either the forced autohinter or no hinting at all. The choice is
// made once per font and kept in m_autohint; if the face cannot be opened, the unhinted flags are
// returned and nothing is kept. Tables and cache keys compare these flags, so measuring and
// drawing must both get them here.
int32_t CFT_FontServer::LightFlags(int32_t flags)
{
    if (m_autohint < 0) {
        FT_Face face = nullptr;
        if (!m_manager || FTC_Manager_LookupFace(m_manager, kFaceId, &face) != 0 || !face)
            return flags | FT_LOAD_TARGET_LIGHT | kUnhinted;
        // Forced, so that no driver's own light hinting takes the face's program instead.
        m_autohint = FT_IS_SCALABLE(face) && !FT_IS_TRICKY(face) && FT_Get_Module(m_library, "autofitter");
    }
    return flags | FT_LOAD_TARGET_LIGHT | (m_autohint ? FT_LOAD_FORCE_AUTOHINT : kUnhinted);
}

// Finds or creates the advance table for one line height and set of load flags. The vector runs
// from least to most recently used. Null means that no table can be kept, and Advance then loads
// the glyph each time. The pointer holds only until a later call here evicts the table or SetFont
// clears them, so it should not be stored.
CFT_FontServer::GlyphTable* CFT_FontServer::Glyphs(int lineHeight, int32_t loadFlags)
{
    auto same = [&](const std::unique_ptr<GlyphTable>& t) {
        return t->lineHeight == lineHeight && t->loadFlags == loadFlags;
    };
    if (!m_glyphTables.empty() && same(m_glyphTables.back()))
        return m_glyphTables.back().get();
    auto it = std::find_if(m_glyphTables.begin(), m_glyphTables.end(), same);
    if (it != m_glyphTables.end()) {
        // Moves the table found to the back and keeps the order of the rest: a hit on A in A, B, C
        // gives B, C, A. The tables themselves stay where they are, as only their owning pointers
        // move.
        std::rotate(it, it + 1, m_glyphTables.end());
        return m_glyphTables.back().get();
    }
    if (m_numGlyphs < 0) {
        FT_Face face = nullptr;
        if (!m_manager || FTC_Manager_LookupFace(m_manager, kFaceId, &face) != 0 || !face)
            return nullptr;
        m_numGlyphs = std::max<long>(face->num_glyphs, 0);
    }
    // Four bytes a glyph, so a font of 10000 glyphs takes 40000 bytes per table. A table that
    // would pass the bound on its own is never made, which also ensures that the eviction loop
    // below ends with enough room.
    const int64_t bytes = int64_t(m_numGlyphs) * int64_t(sizeof(int32_t));
    const int64_t bound = budgets::Scaled(budgets::kGlyphAdvanceBytes);
    if (m_numGlyphs == 0 || bytes > bound)
        return nullptr;
    while (!m_glyphTables.empty() && m_glyphTableBytes + bytes > bound) {
        m_glyphTableBytes -= int64_t(m_glyphTables.front()->facts.size() * sizeof(int32_t));
        m_glyphTables.erase(m_glyphTables.begin());
    }
    m_glyphTables.emplace_back(new GlyphTable{lineHeight, loadFlags, std::vector<int32_t>(size_t(m_numGlyphs), 0)});
    m_glyphTableBytes += bytes;
    return m_glyphTables.back().get();
}

// Answers from the table where it can and fills the entry on first use. An entry of 0 means not
// loaded yet; bit 0 marks it as known, bit 2 as failed, and the advance sits from bit 3 up. ok is
// set to 0 for a glyph that could not be loaded.
inline int CFT_FontServer::Advance(GlyphTable* table, int lineHeight, int32_t loadFlags, uint32_t glyph, int* ok)
{
    if (!table || glyph >= table->facts.size())
        return LoadAdvance(lineHeight, loadFlags, glyph, ok);
    int32_t& fact = table->facts[glyph];
    if (__builtin_expect(fact == 0, 0)) {
        int loaded = 0;
        const int advance = LoadAdvance(lineHeight, loadFlags, glyph, &loaded);
        // An advance of 10 is kept as 10 * 8 + 1 = 81, and 81 >> 3 gives 10 again; -3 is kept as
        // -23, which shifts back to -3. A failed load has advance 0 and is kept as 5, so it is not
        // tried again.
        fact = advance * 8 + (loaded ? 1 : 5);
    }
    *ok = (fact & 4) == 0;
    return fact >> 3;
}

int CFT_FontServer::LoadAdvance(int lineHeight, int32_t loadFlags, uint32_t glyph, int* ok)
{
    *ok = 0;
    FTC_ScalerRec scaler;
    scaler.face_id = kFaceId;
    scaler.width = FT_UInt(lineHeight);
    scaler.height = FT_UInt(lineHeight);
    scaler.pixel = 1;
    scaler.x_res = 0;
    scaler.y_res = 0;
    FT_Size size = nullptr;
    if (!m_manager || FTC_Manager_LookupSize(m_manager, &scaler, &size) != 0 || !size || !size->face)
        return 0;
    // The glyph as the caches would load it, without its bitmap: measuring needs the advance
    // alone, which the small-bitmap cache cannot keep for a large glyph (it loads that one again
    // at every lookup), and which rounds as the caches round.
    if (FT_Load_Glyph(size->face, glyph, loadFlags & ~FT_LOAD_RENDER) != 0)
        return 0;
    *ok = 1;
    // The limit of 1 << 26 in 26.6 units is 1 << 20 pixels, so the packed value in Advance fits 32
    // bits. Adding 32 before the shift rounds to the nearest pixel: 672 (10.5 pixels) becomes 704
    // >> 6 = 11.
    const FT_Pos most = FT_Pos(1) << 26;
    return int((std::clamp(size->face->glyph->advance.x, -most, most) + 32) >> 6);
}

TextExtent CFT_FontServer::GetTextExtent(int size, const CKTString& text, int flags)
{
    return CFontServer::GetTextExtent(size, text, flags);
}

int CFT_FontServer::GetLineCount(int size, int width, int maxLines, const CKTString& text)
{
    if (maxLines <= 1)
        return 1;
    const CTextChars chars(text);
    return GetCharsLineCount(size, width, maxLines, chars.data(), chars.size());
}

// Sums the advances of a single line. Spaces and line breaks without a glyph add nothing, while
// one other character without a glyph makes the whole result a default extent. The height is the
// size asked for, not the mapped line height.
TextExtent CFT_FontServer::GetCharsExtent(int size, const uint32_t* chars, int count, int)
{
    TextExtent r;
    const SizeMapEntry* map = GetSizeMap(size);
    if (!map || !chars)
        return r;
    const int32_t flags = LightFlags(kMeasureFlags);
    GlyphTable* table = Glyphs(map->lineHeight, flags);
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t gi = GlyphIndex(chars[i]);
        if (gi == 0) {
            if (ClassOf(chars[i]) != 0)
                continue;
            return TextExtent();
        }
        int ok = 0;
        sum += Advance(table, map->lineHeight, flags, gi, &ok);
    }
    r.width = sum;
    r.height = size;
    // For size 20 and 16 pixels per em this is (8 + 10) / 2 = 9, the value RenderChars computes
    // for a single line without margin or outline.
    r.anchor = (map->pixelsPerEm / 2 + size / 2) / 2;
    return r;
}

// out gets count + 1 running sums, where entry n is the width of the first n characters: advances
// 5, 7 and 6 give 0, 5, 12, 18. Without metrics for the size all entries stay 0. One character
// that this font cannot draw hands the whole text to the default server, because sums from two
// fonts must not mix.
void CFT_FontServer::GetPrefixWidths(int size, const uint32_t* chars, int count, int flags, std::vector<int>* out)
{
    count = chars ? std::max(count, 0) : 0;
    out->assign(size_t(count) + 1, 0);
    const SizeMapEntry* map = GetSizeMap(size);
    if (!map)
        return;
    // A character without a glyph (other than a space or line break) leaves the text undrawn
    // here; the text surface draws it with the default server, so that one measures it.
    const int32_t loadFlags = LightFlags(kMeasureFlags);
    GlyphTable* table = Glyphs(map->lineHeight, loadFlags);
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t gi = GlyphIndex(chars[i]);
        if (gi == 0 && ClassOf(chars[i]) == 0) {
            CmacFontServer().GetPrefixWidths(size, chars, count, flags, out);
            return;
        }
        if (gi != 0) {
            int ok = 0;
            sum += Advance(table, map->lineHeight, loadFlags, gi, &ok);
        }
        (*out)[size_t(i) + 1] = sum;
    }
}

// Adds up advances until the sum reaches width and then returns i - 1, at least 0; a text that
// stays below width returns count. With advances of 10 and a width of 35 the sum reaches 40 at i =
// 3, and the result is 2. Characters without a glyph add no width but still count as positions.
int CFT_FontServer::CharsInWidth(int size, const uint32_t* chars, int count, int width)
{
    const SizeMapEntry* map = GetSizeMap(size);
    if (!map)
        return 0;
    if (count < 1 || !chars)
        return count < 1 ? count : 0;
    const int32_t flags = LightFlags(kListFlags);
    GlyphTable* table = Glyphs(map->lineHeight, flags);
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t gi = GlyphIndex(chars[i]);
        if (gi == 0)
            continue;
        int ok = 0;
        sum += Advance(table, map->lineHeight, flags, gi, &ok);
        if (sum >= width)
            return std::max(i - 1, 0);
    }
    return count;
}

// Counts wrapped lines without building them, and stops once maxLines is reached. It skips
// characters that have no glyph or fail to load, where BuildGlyphs would give up, unless they are
// spaces or line breaks.
int CFT_FontServer::GetCharsLineCount(int size, int width, int maxLines, const uint32_t* chars, int count)
{
    if (maxLines <= 1)
        return 1;
    const SizeMapEntry* map = GetSizeMap(size);
    if (!map || !chars)
        return 1;
    std::vector<Glyph> glyphs;
    glyphs.reserve(size_t(std::max(count, 0)));
    const int32_t flags = LightFlags(kListFlags);
    GlyphTable* table = Glyphs(map->lineHeight, flags);
    for (int i = 0; i < count; ++i) {
        const uint32_t gi = GlyphIndex(chars[i]);
        if (gi == 0)
            continue;
        int ok = 0;
        const int adv = Advance(table, map->lineHeight, flags, gi, &ok);
        if (!ok)
            continue;
        glyphs.push_back(Glyph{gi, adv, ClassOf(chars[i])});
    }
    const int n = int(glyphs.size());
    int lines = 1, sum = 0, lineCount = 0;
    int k = 0;
    while (k < n) {
        sum += glyphs[size_t(k)].advance;
        if (sum <= width) {
            ++lineCount;
            ++k;
            continue;
        }
        int next = k;
        // Looks back at most 20 glyphs for a space or line break, beginning with the glyph that
        // overflowed. With advances of 10 and a width of 45, "ab cdef" overflows at d (k = 4),
        // finds the space at index 2 and starts the next line at c. If there is none, the word is
        // split at k.
        const int look = std::min(lineCount, 20);
        for (int j = 0; j < look; ++j) {
            if (glyphs[size_t(k - j)].cls != 0) {
                next = k - j + 1;
                break;
            }
        }
        // Spaces and line breaks at the start of the next line are dropped; if nothing else
        // follows, no further line is counted.
        while (next < n && glyphs[size_t(next)].cls != 0)
            ++next;
        if (next >= n)
            break;
        if (++lines >= maxLines)
            return maxLines;
        // The first glyph of a new line is taken without a width test, so that the loop moves on
        // even when one glyph is wider than the line.
        sum = glyphs[size_t(next)].advance;
        lineCount = 1;
        k = next + 1;
    }
    return lines;
}

// Turns characters into glyphs, all or nothing: 0 means that one could not be drawn and the caller
// must not use out. Spaces and line breaks without a glyph are left out, so positions in out need
// not match those in chars. count must not be negative; the extra three places are for the dots
// that Layout may add.
int CFT_FontServer::BuildGlyphs(const uint32_t* chars, int count, const SizeMapEntry* map, std::vector<Glyph>* out)
{
    out->clear();
    out->reserve(size_t(count) + 3);
    const int32_t flags = LightFlags(kListFlags);
    GlyphTable* table = Glyphs(map->lineHeight, flags);
    for (int i = 0; i < count; ++i) {
        const uint32_t gi = GlyphIndex(chars[i]);
        const int cls = ClassOf(chars[i]);
        if (gi == 0) {
            if (cls != 0)
                continue;
            LogMessage("FT_FontServer don't have character for 0x%04X bailing", unsigned(chars[i]));
            return 0;
        }
        int ok = 0;
        const int adv = Advance(table, map->lineHeight, flags, gi, &ok);
        if (!ok) {
            LogMessage("FT_FontServer don't have character for 0x%04X bailing", unsigned(chars[i]));
            return 0;
        }
        out->push_back(Glyph{gi, adv, cls});
    }
    return 1;
}

// Splits glyphs into lines and gives the widest one in textWidth. Text that fits becomes one line
// whatever the mode; otherwise mode 1 wraps, mode 0 cuts and adds dots, and other modes keep one
// overlong line. It may change glyphs, params->mode and params->width, so callers pass a copy of
// the request. size must be at least 1, as it divides the height.
int CFT_FontServer::Layout(std::vector<Glyph>& glyphs, int size, TextRenderParams* params,
                           std::vector<Line>* lines, int* textWidth, int total)
{
    lines->clear();
    const int reqWidth = params->width;
    if (total <= reqWidth) {
        lines->push_back(Line{0, int(glyphs.size()), total});
        *textWidth = total;
        return 1;
    }
    // Wrapping needs room for two lines: a height of 30 at size 20 gives 1, so the text is cut
    // with dots instead.
    if (params->mode == 1 && params->height / size < 2)
        params->mode = 0;
    // The ellipsis is three "." glyphs.
    Glyph dot{0, 1, 0};
    if (const uint32_t gi = GlyphIndex('.')) {
        // Not null here, since the callers have already obtained this size's entry and it stays
        // filled until SetFont.
        const SizeMapEntry* map = GetSizeMap(size);
        int ok = 0;
        const int32_t flags = LightFlags(kListFlags);
        const int adv = Advance(Glyphs(map->lineHeight, flags), map->lineHeight, flags, gi, &ok);
        dot = Glyph{gi, ok ? adv : 1, 0};
    }
    const int g = dot.advance;
    if (params->mode == 1) {
        const int maxLines = std::max(1, std::min(params->maxLines, params->height / size));
        const int n = int(glyphs.size());
        lines->push_back(Line{0, 0, 0});
        int k = 0;
        while (k < n) {
            // Taken anew on each pass, because the push_back below may move the lines and leave an
            // old reference dangling.
            Line& cur = lines->back();
            if (cur.width + glyphs[size_t(k)].advance <= reqWidth) {
                cur.width += glyphs[size_t(k)].advance;
                ++cur.count;
                ++k;
                continue;
            }
            if (int(lines->size()) >= maxLines) {
                // Glyphs leave the last line until three dots fit. With a width of 100, dots of 4
                // and a line of 95 made of tens, one glyph goes: 85 is within 100 - 12 = 88, and
                // the line ends at 97. Only glyphs past the remaining text are overwritten by the
                // dots.
                while (reqWidth - 3 * g < cur.width && cur.count > 0) {
                    --cur.count;
                    cur.width -= glyphs[size_t(cur.first + cur.count)].advance;
                }
                // The dots take the places after what remains (the list has room for three more).
                const size_t at = size_t(cur.first + cur.count);
                if (glyphs.size() < at + 3)
                    glyphs.resize(at + 3);
                for (size_t d = 0; d < 3; ++d)
                    glyphs[at + d] = dot;
                cur.width += 3 * g;
                cur.count += 3;
                break;
            }
            int next = k;
            // The search stops short of the line's first glyph, so a break never leaves the line
            // empty. In "ab cdef" with advances of 10 and a width of 45, j = 2 finds the space:
            // the count falls from 4 to 2, the width from 40 to 20, and c starts the next line.
            // The space itself belongs to neither line.
            if (cur.count >= 2) {
                const int look = std::min(cur.count - 1, 20);
                for (int j = 0; j < look; ++j) {
                    if (glyphs[size_t(k - j)].cls != 0) {
                        cur.count -= j;
                        for (int d = 0; d < j; ++d)
                            cur.width -= glyphs[size_t(k - 1 - d)].advance;
                        next = k - j + 1;
                        break;
                    }
                }
            }
            while (next < n && glyphs[size_t(next)].cls != 0)
                ++next;
            if (next >= n)
                break;
            lines->push_back(Line{next, 1, glyphs[size_t(next)].advance});
            k = next + 1;
        }
        int widest = 0;
        for (const Line& l : *lines)
            widest = std::max(widest, l.width);
        *textWidth = widest;
        return 1;
    }
    if (params->mode == 0) {
        // Not even the dots fit, so nothing is drawn; the full width is reported through
        // params->width for the caller to pass on.
        if (reqWidth < 3 * g) {
            params->width = total;
            return 0;
        }
        int count = int(glyphs.size());
        int width = total;
        // With a total of 100 made of tens, a width of 60 and dots of 4, glyphs go until 40 + 12
        // fits, which leaves four glyphs and a line of 52.
        while (count > 0 && width + 3 * g > reqWidth) {
            --count;
            width -= glyphs[size_t(count)].advance;
        }
        glyphs.resize(size_t(count));
        for (int d = 0; d < 3; ++d)
            glyphs.push_back(dot);
        lines->push_back(Line{0, count + 3, width + 3 * g});
        *textWidth = width + 3 * g;
        return 1;
    }
    lines->push_back(Line{0, int(glyphs.size()), total});
    *textWidth = total;
    return 1;
}

// Draws one laid-out line into an 8-bit coverage buffer, where bandTop is the first row of the
// line's band. Below size 129 it merges cached bitmaps and turns to outlines for glyphs the bitmap
// cache does not hold; from 129 up it uses outlines throughout. The buffer should start zeroed,
// since bitmaps are merged by the stronger coverage.
void CFT_FontServer::DrawGlyphLine(const std::vector<Glyph>& glyphs, const Line& line, int size,
                                   const SizeMapEntry* map, uint8_t* buffer, int pitch, int rows, int x,
                                   int bandTop)
{
    // A bitmap's rows above the baseline end just above it; so do an outline's spans of y 0.
    const int baseline = bandTop + map->baseline;
    // Every glyph advances the pen by what was measured for it.
    int pen = x;
    // Small sizes draw FreeType's cached bitmaps, and the outlines of glyphs too large for them
    // (which the small-bitmap cache would load again at each lookup: they are remembered).
    FTC_ImageTypeRec bitmaps = ImageType(map->lineHeight, LightFlags(kSmallDrawFlags));
    FTC_ImageTypeRec outlines =
        ImageType(map->lineHeight, size < 129 ? LightFlags(kSmallDrawFlags & ~FT_LOAD_RENDER) : kLargeDrawFlags);
    GlyphTable* large = size < 129 ? Glyphs(map->lineHeight, int32_t(bitmaps.flags)) : nullptr;
    for (int i = line.first; i < line.first + line.count; ++i) {
        const Glyph& glyph = glyphs[size_t(i)];
        const int at = pen;
        pen += glyph.advance;
        if (glyph.index == 0)  // a stand-in dot of a font without "."
            continue;
        int32_t* fact = large && glyph.index < large->facts.size() ? &large->facts[glyph.index] : nullptr;
        if (size < 129 && !(fact && (*fact & 2))) {
            FTC_SBit sbit = nullptr;
            if (FTC_SBitCache_Lookup(m_sbitCache, &bitmaps, glyph.index, &sbit, nullptr) != 0 || !sbit)
                continue;
            // FreeType marks a glyph that its small-bitmap cache did not keep by a null buffer and
            // a width of 255; any other null buffer is an empty glyph such as a space. The
            // bitmap's top is counted up from the baseline: with baseline 15 and top 12 it starts
            // at row 3, and twelve rows end at 14.
            if (sbit->buffer || sbit->width != 255) {
                if (sbit->buffer)
                    // A glyph taller than the room above the baseline is cut at the image's top,
                    // as an outline is, not moved off the baseline.
                    MergeSBit(*sbit, std::max(0, at + sbit->left), baseline - sbit->top, buffer, pitch, rows);
                continue;
            }
            // Bit 1 sends later draws of this glyph straight to its outline. Storing 3 leaves no
            // advance in the entry, which does no harm because this table is keyed by flags with
            // FT_LOAD_RENDER, and no measuring method asks for those.
            if (fact)
                *fact = 3;
        }
        FT_Glyph g = nullptr;
        if (FTC_ImageCache_Lookup(m_imageCache, &outlines, glyph.index, &g, nullptr) != 0 || !g)
            continue;
        if (FT_Outline* outline = OutlineOf(g)) {
            // Spans of y 0 belong in the row just above the baseline, hence the minus 1: baseline
            // 15 puts them in row 14, where a bitmap's last row above the baseline ends too.
            GraySpanTarget t{buffer, pitch, rows, pitch, at, baseline - 1};
            RenderOutline(m_library, outline, GraySpans, &t);
        }
    }
}

CGLDIB* CFT_FontServer::RenderText(const CKTString& text, TextRenderParams* params)
{
    const CTextChars chars(text);
    return RenderChars(chars.data(), chars.size(), params);
}

// Lays the text out and draws it to one of three places: an outlined texture, the caller's buffer,
// or a new image. Null therefore does not always mean failure, as the buffer path returns it after
// drawing. Once layout has succeeded params->width carries the full unwrapped width back, so the
// requested width must be read before that.
CGLDIB* CFT_FontServer::RenderChars(const uint32_t* chars, int count, TextRenderParams* params)
{
    if (!params)
        return nullptr;
    const int size = params->size;
    const SizeMapEntry* map = GetSizeMap(size);
    if (!map || !m_cmapCache) {
        LogMessage("Sizemap NULL for size %d", size);
        return nullptr;
    }
    if (count < 1 || !chars) {
        params->width = 0;
        return nullptr;
    }
    // Bit 0 of memoryResult asks for an image in memory instead of a texture; it is not given
    // above size 127, nor for outlined text further down.
    if (size > 127 && (params->memoryResult & 1))
        return nullptr;
    std::vector<Glyph> glyphs;
    if (!BuildGlyphs(chars, count, map, &glyphs))
        return nullptr;
    int total = 0;
    for (const Glyph& g : glyphs)
        total += g.advance;
    std::vector<Line> lines;
    int textWidth = 0;
    // The text is laid out inside the margin; the image gets the margin on every side.
    const int margin = TextMargin(*params);
    TextRenderParams inside = InsideMargin(*params);
    const bool laidOut = Layout(glyphs, size, &inside, &lines, &textWidth, total) != 0;
    // What the layout tells the request (its mode, the full width) goes back to it.
    params->mode = inside.mode;
    // Compared with a fresh InsideMargin result, so that only a width changed by Layout reaches
    // the request. Copying it every time would shrink the caller's width by the margin.
    if (inside.width != InsideMargin(*params).width)
        params->width = inside.width;
    if (!laidOut)
        return nullptr;
    if (textWidth == 0) {
        params->width = total;
        return nullptr;
    }
    const int nLines = int(lines.size());
    // For size 20 and 16 pixels per em, one line gives (8 + 0 + 10) >> 1 = 9 and two lines give (8
    // + 20 + 20) >> 1 = 24.
    const int anchor = (map->pixelsPerEm / 2 + (nLines - 1) * size + nLines * size / 2) >> 1;
    const bool centre = (params->flags & 2) != 0;

    if (params->outlineWidth > 0 && params->outlineOpacity > 0) {
        if (params->memoryResult & 1) {
            params->width = total;
            return nullptr;
        }
        CGLDIB* r = RenderOutlined(glyphs, lines, textWidth, size, map, params, anchor + params->outlineWidth);
        params->width = total;
        return r;
    }

    const int height = nLines * size;
    params->textWidth = textWidth;
    params->textHeight = height;
    auto lineX = [&](const Line& l) { return (centre && nLines > 1) ? std::max(0, textWidth / 2 - l.width / 2) : 0; };

    if (params->buffer) {
        // The caller's buffer: textureWidth bytes a row, height rows.
        const int pitch = params->textureWidth;
        const int rows = params->height;
        if (pitch > 0 && rows > 0) {
            // params->width still holds the requested width at this point. Only that many bytes of
            // each row are cleared, at most a full row, and the rest of the row keeps its content.
            const int clear = std::min(std::max(params->width, 0), pitch);
            for (int r = 0; r < rows; ++r)
                std::memset(params->buffer + size_t(r) * size_t(pitch), 0, size_t(clear));
            for (int j = 0; j < nLines; ++j)
                DrawGlyphLine(glyphs, lines[size_t(j)], size, map, params->buffer, pitch, rows,
                              lineX(lines[size_t(j)]), j * size);
        }
        params->width = total;
        return nullptr;
    }

    // Rounds the row up to a multiple of four bytes: a width of 97 gives a pitch of 100. The image
    // size reported below keeps the true text width.
    int pitch = (textWidth + 3) & ~3;
    int rows = height + 2;
    if (TextImageTooLarge(pitch, rows, 1, params)) {
        params->width = total;
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(pitch) * size_t(rows)]());
    for (int j = 0; j < nLines; ++j)
        DrawGlyphLine(glyphs, lines[size_t(j)], size, map, pixels.get(), pitch, rows, lineX(lines[size_t(j)]),
                      j * size);
    int padded = pitch, paddedRows = rows;
    pixels = PadTextPixels(std::move(pixels), 1, &padded, &paddedRows, margin);
    // An unchanged pitch is read as no margin added; size and anchor then stay as they were, so
    // that they always describe the pixels really made.
    const int grown = padded == pitch ? 0 : margin;
    pitch = padded;
    rows = paddedRows;
    const int sz[2] = {textWidth + 2 * grown, height + 2 * grown};
    CGLDIB* result = nullptr;
    if (params->memoryResult & 1) {
        DropHandedOverTexture(params);
        const int ts[2] = {pitch, rows};
        // release hands the pixel array over to the image, so the unique_ptr must not free it as
        // well.
        result = new CGLDIBMem(sz, ts, pixels.release());
        result->SetFlags(result->GetFlags() | GLDIB_PREMULTIPLIED);
    } else {
        int tw = 0, th = 0;
        const GLuint tex = UploadTextPixels(params, pixels.get(), pitch, rows, GL_ALPHA, &tw, &th);
        const int ts[2] = {tw, th};
        result = new CGLDIB(tex, sz, ts);
        result->SetFlags(GLDIB_PREMULTIPLIED);
    }
    result->SetTextAnchor(anchor + grown);
    params->width = total;
    return result;
}

// Draws stroke and fill into an RGBA image that is larger than the text by the outline width on
// each side plus one: text 100 wide with an outline of 2 gives an image of 105 and a pitch of 108.
// Null means that the image would be too large or that no stroker could be made; the caller sets
// params->width either way.
CGLDIB* CFT_FontServer::RenderOutlined(const std::vector<Glyph>& glyphs, const std::vector<Line>& lines,
                                       int textWidth, int size, const SizeMapEntry* map,
                                       TextRenderParams* params, int anchor)
{
    const int ow = params->outlineWidth;
    const int nLines = int(lines.size());
    const int imageWidth = textWidth + 2 * ow + 1;
    int pitch = (imageWidth + 3) & ~3;
    int rows = nLines * size + 2 * ow + 1;
    if (ow > 1024 || TextImageTooLarge(pitch, rows, 4, params))
        return nullptr;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(pitch) * size_t(rows) * 4]());
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(m_library, &stroker) != 0)
        return nullptr;
    // The radius is in 26.6 units, so an outline of 2 pixels is passed as 128 and reaches 2 pixels
    // out from the glyph's edge.
    FT_Stroker_Set(stroker, FT_Fixed(ow) * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    FTC_ImageTypeRec type =
        ImageType(map->lineHeight, size <= 63 ? LightFlags(FT_LOAD_NO_BITMAP) : kLargeDrawFlags);
    const int opacity = std::min(255, params->outlineOpacity);
    for (int i = 0; i < nLines; ++i) {
        const Line& l = lines[size_t(i)];
        const int baseline = ow + map->pixelsPerEm + i * size;
        const int startX = ((params->flags & 2) && nLines > 1) ? imageWidth / 2 - l.width / 2 : ow;
        // All strokes of a line come before its fills; glyph by glyph, the stroke of one letter
        // would cover the edge of the letter before it.
        for (int pass = 0; pass < 2; ++pass) {
            int pen = startX;
            for (int k = l.first; k < l.first + l.count; ++k) {
                const int at = pen;
                pen += glyphs[size_t(k)].advance;
                FT_Glyph g = nullptr;
                if (glyphs[size_t(k)].index == 0)  // a stand-in dot of a font without "."
                    continue;
                if (FTC_ImageCache_Lookup(m_imageCache, &type, glyphs[size_t(k)].index, &g, nullptr) != 0 || !g) {
                    KT_ASSERT_FAILED();
                    continue;
                }
                RGBASpanTarget t{pixels.get(), pitch, rows, at, baseline, params->colour, params->outlineColour,
                                 opacity, pass == 0};
                if (pass == 0) {
                    // The cached glyph belongs to the image cache and must not be altered, so a
                    // copy is stroked. On success StrokeBorder frees the copy and puts the stroked
                    // glyph in its place; on failure the copy stays. In both cases exactly one
                    // glyph is left to release.
                    FT_Glyph copy = nullptr;
                    if (FT_Glyph_Copy(g, &copy) == 0) {
                        if (FT_Glyph_StrokeBorder(&copy, stroker, 0, 1) == 0)
                            if (FT_Outline* o = OutlineOf(copy))
                                RenderOutline(m_library, o, RGBASpans, &t);
                        FT_Done_Glyph(copy);
                    }
                } else if (FT_Outline* o = OutlineOf(g)) {
                    RenderOutline(m_library, o, RGBASpans, &t);
                }
            }
        }
    }
    FT_Stroker_Done(stroker);
    const int margin = TextMargin(*params);
    const int unpaddedPitch = pitch, unpaddedRows = rows;
    pixels = PadTextPixels(std::move(pixels), 4, &pitch, &rows, margin);
    const int grown = pitch == unpaddedPitch ? 0 : margin;
    int tw = 0, th = 0;
    const GLuint tex = UploadTextPixels(params, pixels.get(), pitch, rows, GL_RGBA, &tw, &th);
    const int sz[2] = {imageWidth + 2 * grown, unpaddedRows + 2 * grown};
    const int ts[2] = {tw, th};
    CGLDIB* result = new CGLDIB(tex, sz, ts);
    result->SetFlags(GLDIB_PREMULTIPLIED);
    result->SetTextAnchor(anchor + grown);
    params->textWidth = imageWidth;
    params->textHeight = unpaddedRows;
    return result;
}

int CFT_FontServer::RenderToDC(const CKTString& text, TextRenderParams* params, int x, int y, CKTDibDC* dc)
{
    const CTextChars chars(text);
    return RenderCharsToDC(chars.data(), chars.size(), params, x, y, dc);
}

// Draws straight into a device bitmap, using unhinted outlines at every size. It returns 1 once
// the text is laid out, even when all lines fall outside the bitmap, and 0 when it gave up before
// drawing. As in RenderChars, params->width ends up as the full unwrapped width.
int CFT_FontServer::RenderCharsToDC(const uint32_t* chars, int count, TextRenderParams* params, int x, int y,
                                    CKTDibDC* dc)
{
    if (!params || !dc)
        return 0;
    const int size = params->size;
    const SizeMapEntry* map = GetSizeMap(size);
    if (!map || !m_cmapCache) {
        LogMessage("Sizemap NULL for size %d", size);
        return 0;
    }
    if (count < 1 || !chars) {
        params->width = 0;
        return 0;
    }
    std::vector<Glyph> glyphs;
    if (!BuildGlyphs(chars, count, map, &glyphs))
        return 0;
    int total = 0;
    for (const Glyph& g : glyphs)
        total += g.advance;
    std::vector<Line> lines;
    int textWidth = 0;
    TextRenderParams inside = InsideMargin(*params);
    const bool laidOut = Layout(glyphs, size, &inside, &lines, &textWidth, total) != 0;
    params->mode = inside.mode;
    if (inside.width != InsideMargin(*params).width)
        params->width = inside.width;
    if (!laidOut)
        return 0;
    // The box may start anywhere an int reaches: positions are summed in 64 bits.
    const int64_t left = int64_t(x) + TextMargin(*params), top = int64_t(y) + TextMargin(*params);
    params->width = total;
    const int nLines = int(lines.size());
    FTC_ImageTypeRec type = ImageType(map->lineHeight, kLargeDrawFlags);
    for (int j = 0; j < nLines; ++j) {
        const Line& l = lines[size_t(j)];
        const int64_t ly = top + int64_t(j) * size;
        // The row of the spans of y 0, the last above the baseline, which lies within the band.
        const int64_t baseline = ly + map->baseline - 1;
        // A line is drawn when it starts inside the bitmap and so does that row: what falls below
        // the bitmap is cut.
        if (ly < 0 || baseline >= dc->GetHeight())
            continue;
        // The pen stays in 64 bits, as the box may start near the end of the int range and the
        // advances are added to that. A single line gets no shift, since its width is textWidth
        // itself.
        int64_t pen = left + (((params->flags & 2) != 0) ? std::max(0, textWidth / 2 - l.width / 2) : 0);
        for (int k = l.first; k < l.first + l.count; ++k) {
            const int64_t at = pen;
            pen += glyphs[size_t(k)].advance;
            FT_Glyph g = nullptr;
            if (glyphs[size_t(k)].index == 0)  // a stand-in dot of a font without "."
                continue;
            if (FTC_ImageCache_Lookup(m_imageCache, &type, glyphs[size_t(k)].index, &g, nullptr) != 0 || !g)
                continue;
            if (FT_Outline* o = OutlineOf(g)) {
                // The width is the smaller of the logical width and the row pitch, so a span
                // cannot run into the next row. The baseline fits an int because the test above
                // keeps it between 0 and the bitmap's height, while the pen has no such limit and
                // is clamped.
                DCSpanTarget t{dc->GetBits(), dc->GetRowPitch(), std::min(dc->GetLogicalWidth(), dc->GetRowPitch()),
                               dc->GetHeight(), ClampToInt(at), int(baseline), params->colour,
                               std::max(0, std::min(255, params->alpha))};
                RenderOutline(m_library, o, DCSpans, &t);
            }
        }
    }
    return 1;
}
