// Text measuring and rendering interface. One process-wide server measures and renders
// all text; its owner replaces it only under its draw lock.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/KTString.h"

class CGLDIB;
class CKTDibDC;
class CKTFile;
class CKTMSG;
class CKTMSGReader;

// Result of every measurement; a failed one is all zeros.
struct TextExtent {
    int width = 0;
    int height = 0;
    int anchor = 0;  // the vertical reference; each server states it
};

// A text widget's rendering request.
struct TextRenderParams {
    int size = 0;            // font size in pixels
    int flags = 0;           // bit 1: centre each line; bit 0: no centring (bitmap server)
    int colour = 0;          // r | g << 8 | b << 16
    int mode = 0;            // 1 wrap into lines; 0 one line cut with "..."; others: one line
    int maxLines = 0;        // limit on the lines in mode 1
    int width = 0;           // available width; the FreeType server returns the full text width here
    int height = 0;          // available height
    int outlineWidth = 0;    // radius of an outline around the glyphs; 0 none
    int outlineColour = 0;
    int outlineOpacity = 0;  // 0..255; 0 no outline
    int alpha = 255;         // RenderToDC: opacity of the text, 0..255
    int margin = 0;          // the text starts this far inside the box; images grow by it on every side
    int texture = -1;        // a GL texture name given up for reuse, or -1
    int textureWidth = 0;
    int textureHeight = 0;
    uint8_t memoryResult = 0;  // bit 0: pixels in memory instead of a texture
    uint8_t* buffer = nullptr; // when set: render into this 8-bit buffer (pitch = texture width)
    int textWidth = 0;         // out
    int textHeight = 0;        // out
    // Bytes the image may take (-1: only the image cap); an image past it is not drawn and
    // its bytes are given in imageRefused.
    int64_t imageAllowance = -1;
    int64_t imageRefused = 0;  // out
};

class CFontServer {
public:
    CFontServer();
    CFontServer(const CFontServer&) = delete;
    CFontServer& operator=(const CFontServer&) = delete;
    // Deletes an unfinished download file.
    virtual ~CFontServer();

    virtual int IsFont(const char* path);
    virtual int SetFont(const char* path);
    virtual int SizeToIndex(int size);
    virtual int IndexToSize(int index);
    virtual int NearestSize(int size);
    virtual int GetLineCount(int size, int width, int maxLines, const CKTString& text);
    // Converts the text to UTF-32 and measures it with GetCharsExtent.
    virtual TextExtent GetTextExtent(int size, const CKTString& text, int flags);
    virtual TextExtent GetCharsExtent(int size, const uint32_t* chars, int count, int flags);
    virtual int CharsInWidth(int size, const uint32_t* chars, int count, int width);
    // Caret positions: where the server's RenderText leaves the pen after each of the first
    // 0..count characters of a line drawn from the left (out gets count + 1 values); a text it
    // does not draw, where the server that the text surface then draws it with leaves the pen.
    // This is not a line's measure, which may add padding that is not drawn. The base takes each
    // prefix's GetCharsExtent, for a server whose extents are the pen's; servers whose widths
    // add up do it in one pass.
    virtual void GetPrefixWidths(int size, const uint32_t* chars, int count, int flags, std::vector<int>* out);
    virtual void ClearFonts();
    virtual int LoadFonts(int onlyIfChanged);
    // The caller owns the result; null when nothing was rendered.
    virtual CGLDIB* RenderText(const CKTString& text, TextRenderParams* params);
    virtual int RenderToDC(const CKTString& text, TextRenderParams* params, int x, int y, CKTDibDC* dc);
    virtual int IsSameFont(const char* path);

    // Font download from the controller (message 8398 out, chunks in 8301 for sink 3456).
    // The name must be a plain file name of the temporary directory. 1 when the request went out.
    int RequestFontDownload(const char* name);
    // One chunk: int32 total, int32 length, the bytes. 1 when the file is complete; a chunk
    // that does not fit the message or the total ends the download (0). Read from the cursor.
    int OnFontData(const CKTMSGReader* msg);
    int OnFontData(const CKTMSG* msg);
    const CKTString& GetDownloadPath() const;

    CKTFile* m_downloadFile = nullptr;  // the font file being received, owned
    CKTString m_downloadPath;           // full path of the file being (or last) downloaded
    int m_received = 0;                 // bytes of the current download written so far
    int m_kind = 0;                     // 1 for a server that renders a font file
};

// The global server (owned by the main window); null until one is set.
extern CFontServer* g_pFontServer;

// The text as UTF-32 code points (wide characters are 4 bytes here).
int TextToUTF32(const CKTString& text, uint32_t* out, int capacity);
// The same in one pass into a vector whose storage is never null, so that data() with
// size() can be handed on even for an empty text.
std::vector<uint32_t> TextToChars(const CKTString& text);

// The same without a vector: short texts (every label) are held in the object itself, so
// that a measurement allocates nothing. data() is never null.
class CTextChars {
public:
    explicit CTextChars(const CKTString& text);
    CTextChars(const CTextChars&) = delete;
    CTextChars& operator=(const CTextChars&) = delete;
    const uint32_t* data() const { return m_data; }
    int size() const { return m_count; }

private:
    static constexpr int kInline = 128;
    uint32_t m_inline[kInline];
    std::vector<uint32_t> m_heap;
    const uint32_t* m_data = m_inline;
    int m_count = 0;
};
