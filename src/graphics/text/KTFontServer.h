// Font server of the bitmap font set that the controller can send ("RODIVEVIVU.FONT"): one
// pre-rendered font per pixel size, glyph coverage copied into 8-bit alpha textures.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/KTList.h"
#include "graphics/FontServer.h"

class CKTFont : public CKTNode {
public:
    enum { kGlyphs = 65535, kHeaderBytes = 16 + kGlyphs * 4 };

    // Builds a font from one record of the set; IsValid() tells whether it was sound.
    CKTFont(const uint8_t* record, uint32_t length);
    ~CKTFont() override;

    int IsValid() const { return m_valid; }
    int GetSize() const { return m_size; }
    int GetEncoding() const { return m_encoding; }
    int GlyphWidth(uint32_t ch) const { return ch < uint32_t(kGlyphs) ? int(m_glyphs[ch] & 0xff) : 0; }

    // Width of the widest line and lines x size. A line ends at a line feed, a carriage
    // return, or the two together.
    void MeasureLines(const uint32_t* chars, int count, int* width, int* height) const;
    int FindBreak(const uint32_t* chars, int count, int width, int lookBack, int stopAtNewline) const;
    // Draws one line of glyphs at (x, y) of a pitch x rows buffer; nothing is written outside it.
    void DrawString(const uint32_t* chars, int count, uint8_t* buffer, int pitch, int rows, int x, int y) const;
    CGLDIB* RenderText(const CKTString& text, TextRenderParams* params) const;

    CKTFont(const CKTFont&) = delete;
    CKTFont& operator=(const CKTFont&) = delete;

private:
    void DrawGlyph(uint32_t ch, uint8_t* buffer, int pitch, int rows, int x, int y) const;

    int m_valid = 0;
    int m_size = 0;
    int m_encoding = 0;
    int m_bitmapWidth = 0;
    int m_bitmapHeight = 0;
    std::vector<uint32_t> m_glyphs;
    std::vector<uint8_t> m_data;
};

class CKTFontServer : public CFontServer {
public:
    CKTFontServer();
    ~CKTFontServer() override;

    int SizeToIndex(int size) override;
    int IndexToSize(int index) override;
    int NearestSize(int size) override;
    TextExtent GetTextExtent(int size, const CKTString& text, int flags) override;
    // The pen after each character of a line drawn from the left (bit 0 of the flags).
    void GetPrefixWidths(int size, const uint32_t* chars, int count, int flags, std::vector<int>* out) override;
    void ClearFonts() override;
    int LoadFonts(int onlyIfChanged) override;
    CGLDIB* RenderText(const CKTString& text, TextRenderParams* params) override;

    // The font of NearestSize(size), or null.
    CKTFont* FindFont(int size);
    int GetFontCount() const { return m_fonts.GetCount(); }
    // Loads a set from a file (LoadFonts reads the one in the temporary directory).
    int LoadFontFile(const char* path, int onlyIfChanged);

private:
    CKTObList m_unused;
    CKTLinkList m_fonts;
    CKTString m_empty;
    CKTString m_faceName;
    int m_fileSize = 0;
};

// One line of the set file's compressed data may not exceed these.
enum : uint32_t { kFontSetMaxCompressed = 20000000u, kFontSetMaxUncompressed = 40000000u };
