// Font server that renders one font file (normally one the controller announced and the
// viewer downloaded) with FreeType through its cache subsystem.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/FontServer.h"

struct FT_LibraryRec_;
struct FTC_ManagerRec_;
struct FTC_CMapCacheRec_;
struct FTC_SBitCacheRec_;
struct FTC_ImageCacheRec_;
struct FTC_ImageTypeRec_;

class CFT_FontServer : public CFontServer {
public:
    struct SizeMapEntry {
        int lineHeight = 0;
        int pixelsPerEm = 0;
        int descent = 0;
        // The row of a line's band just below the baseline: pixels per em + 1, or higher where
        // the face's descent at the drawn size would pass the band's size rows.
        int baseline = 0;
    };

    CFT_FontServer();
    ~CFT_FontServer() override;

    int IsFont(const char* path) override;
    int SetFont(const char* path) override;
    int GetLineCount(int size, int width, int maxLines, const CKTString& text) override;
    TextExtent GetTextExtent(int size, const CKTString& text, int flags) override;
    TextExtent GetCharsExtent(int size, const uint32_t* chars, int count, int flags) override;
    int CharsInWidth(int size, const uint32_t* chars, int count, int width) override;
    void GetPrefixWidths(int size, const uint32_t* chars, int count, int flags, std::vector<int>* out) override;
    CGLDIB* RenderText(const CKTString& text, TextRenderParams* params) override;
    int RenderToDC(const CKTString& text, TextRenderParams* params, int x, int y, CKTDibDC* dc) override;
    int IsSameFont(const char* path) override;

    virtual int GetCharsLineCount(int size, int width, int maxLines, const uint32_t* chars, int count);
    virtual CGLDIB* RenderChars(const uint32_t* chars, int count, TextRenderParams* params);
    int RenderCharsToDC(const uint32_t* chars, int count, TextRenderParams* params, int x, int y, CKTDibDC* dc);

    // Metrics of a size, computed once; null for sizes below 1 or a face that cannot be opened.
    const SizeMapEntry* GetSizeMap(int size);
    const char* GetFontPath() const { return m_fontPath; }
    // The caches exist (the library started).
    int IsReady() const { return m_cmapCache != nullptr; }
    // Blocks FreeType has allocated for this server so far: a warm glyph cache allocates none.
    size_t GetFreeTypeAllocations() const;
    // Bytes of what the server keeps of its glyphs' advances, over all sizes.
    int64_t GetKeptAdvanceBytes() const { return m_glyphTableBytes; }

    // The library's memory (its record first, as FreeType reads it) and what it counts.
    struct Memory;

    struct Glyph {
        uint32_t index;
        int advance;
        int cls;  // 2 line feed or carriage return, 1 space, 0 other; 1 and 2 are break points
    };
    struct Line {
        int first, count, width;
    };

    CFT_FontServer(const CFT_FontServer&) = delete;
    CFT_FontServer& operator=(const CFT_FontServer&) = delete;

private:
    friend struct FTServerAccess;
    // The glyph of the character; 0 when the font has none or one past the extent a glyph may claim.
    uint32_t GlyphIndex(uint32_t ch);
    bool GlyphWithinBounds(uint32_t glyph);
    // What is known of each glyph at one pixel size and load flags, by glyph index: 0 nothing
    // yet, else bit 0 set, bit 1 too large for the small-bitmap cache, bit 2 without an image,
    // and the advance in whole pixels from bit 3 on.
    struct GlyphTable {
        int lineHeight;
        int32_t loadFlags;
        std::vector<int32_t> facts;
    };
    // The table of a pixel size and load flags, the most recently used last; null when one
    // would not fit the bound.
    GlyphTable* Glyphs(int lineHeight, int32_t loadFlags);
    // A glyph's advance in whole pixels as FreeType gives it for the pixel size and load flags,
    // learnt once and kept in the table (null: not kept); *ok 0 when FreeType has no image.
    int Advance(GlyphTable* table, int lineHeight, int32_t loadFlags, uint32_t glyph, int* ok);
    int LoadAdvance(int lineHeight, int32_t loadFlags, uint32_t glyph, int* ok);
    // The load flags of a use: light hinting where FreeType hints with its own autohinter,
    // else none (a tricky face, whose own program FreeType runs otherwise).
    int32_t LightFlags(int32_t flags);
    // The glyph list of a rendering; 0 when a character cannot be shown.
    // Every advance is the list loads' (for sizes above 127 the outline's, which FreeType gives
    // alike).
    int BuildGlyphs(const uint32_t* chars, int count, const SizeMapEntry* map, std::vector<Glyph>* out);
    // Lays out the glyphs by the request's mode; 0 (and *failed 1) when nothing can be drawn.
    int Layout(std::vector<Glyph>& glyphs, int size, TextRenderParams* params, std::vector<Line>* lines,
               int* textWidth, int total);
    void DrawGlyphLine(const std::vector<Glyph>& glyphs, const Line& line, int size, const SizeMapEntry* map,
                       uint8_t* buffer, int pitch, int rows, int x, int bandTop);
    CGLDIB* RenderOutlined(const std::vector<Glyph>& glyphs, const std::vector<Line>& lines, int textWidth,
                           int size, const SizeMapEntry* map, TextRenderParams* params, int anchor);

    char m_fontPath[512];
    Memory* m_memory = nullptr;
    FT_LibraryRec_* m_library = nullptr;
    FTC_ManagerRec_* m_manager = nullptr;
    FTC_CMapCacheRec_* m_cmapCache = nullptr;
    FTC_SBitCacheRec_* m_sbitCache = nullptr;
    FTC_ImageCacheRec_* m_imageCache = nullptr;
    SizeMapEntry m_sizeMap[256];
    // Per glyph of the font: 0 not looked at yet, 1 usable, 2 claims more than a glyph may.
    std::vector<uint8_t> m_glyphChecked;
    std::vector<std::unique_ptr<GlyphTable>> m_glyphTables;
    int64_t m_glyphTableBytes = 0;
    // Glyphs of the face (-1 not known yet) and whether light loads hint (-1 not known yet).
    long m_numGlyphs = -1;
    int m_autohint = -1;
};

// Swaps the red and blue bytes of a colour.
int SwapRedBlue(int colour);
