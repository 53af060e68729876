// The default font server: the face that fontconfig gives for "Arial" (a metric-compatible
// family such as Liberation Sans), shaped with HarfBuzz and rendered with FreeType into 8-bit
// coverage that becomes an alpha texture. Metrics are taken unrounded from the font's own
// units, so that line heights and corrected sizes follow the face's design.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/FontServer.h"

class CmacFontServer : public CFontServer {
public:
    CmacFontServer();
    ~CmacFontServer() override;

    TextExtent GetTextExtent(int size, const CKTString& text, int flags) override;
    TextExtent GetCharsExtent(int size, const uint32_t* chars, int count, int flags) override;
    int CharsInWidth(int size, const uint32_t* chars, int count, int width) override;
    // One shaping of each line: a prefix's width is the advances of its characters, as shaped
    // in its line (kerning across the cut counts as there), rounded to the pixel.
    void GetPrefixWidths(int size, const uint32_t* chars, int count, int flags, std::vector<int>* out) override;
    CGLDIB* RenderText(const CKTString& text, TextRenderParams* params) override;

    // The largest size whose line height is not above the request (computed once per size);
    // sizes outside 1..255 give eight tenths of themselves, at most 255.
    static int GetCorrectedSize(int size);
    // (int)(ascent + descent + 1.5) of the face at that size; 0 without a face.
    static int GetLineHeight(int size);
    // Width and height of one line of text at a font size, each plus a tenth of the size.
    static void MeasureLine(int fontSize, const uint32_t* chars, int count, float* width, float* height);
    // Lines of at most width pixels joined with line feeds; *maxLines in: limit, out: lines.
    // Each line is what FitCount gives for the rest of the text, measured from one shaping of
    // the text where HarfBuzz says a shaping of the rest would be the same.
    CKTString WrapText(const CKTString& text, int size, int width, int* maxLines);
    // Cut with "..." to fit the width (texts of fewer than 4 characters stay).
    CKTString TruncateText(const CKTString& text, int size, int width);
    // The same on code points, whose count no string bounds.
    std::vector<uint32_t> WrapChars(const std::vector<uint32_t>& chars, int size, int width, int* maxLines);
    std::vector<uint32_t> TruncateChars(std::vector<uint32_t> chars, int size, int width);
    // How many characters of the text start a line of that width.
    int FitCount(int size, const uint32_t* chars, int count, int width);

    // The face that the platform gave for "Arial": its family name and file (empty when none).
    static std::string GetFontFamily();
    static std::string GetFontFile();
    // What the rendered glyphs kept for reuse hold, in bytes; never above 8 MiB.
    static size_t GetGlyphCacheBytes();
    // Characters shaped by every platform server of the process so far.
    static uint64_t GetShapedChars();

    CmacFontServer(const CmacFontServer&) = delete;
    CmacFontServer& operator=(const CmacFontServer&) = delete;
};
