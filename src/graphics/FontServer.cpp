/*
 * Converts strings to UTF-32 and supplies the neutral base of a font server, which renders nothing
 * and gives zero extents. Text goes through CopyCodes into a caller's buffer, a vector or a
 * CTextChars. GetTextExtent takes the last of these and hands the codes to the virtual
 * GetCharsExtent, so a derived server that overrides only that method gets string measuring and
 * prefix widths as well.
 */
#include "graphics/FontServer.h"

#include <algorithm>
#include <vector>

#include "foundation/KTFile.h"
#include "graphics/text/FontSelect.h"

CFontServer* g_pFontServer = nullptr;

namespace {

// Writes the text's code points to out (its length of them), read in place: 8-bit text maps
// each byte to the same code, as the string's own widening does.
void CopyCodes(const CKTString& text, uint32_t* out, int n)
{
    if (text.IsNarrow()) {
        // Unsigned, so that byte 0xE9 becomes code 233 and is not sign-extended.
        const unsigned char* p = static_cast<const unsigned char*>(text.GetData());
        for (int i = 0; i < n; ++i)
            out[i] = p[i];
    } else {
        const wchar_t* p = static_cast<const wchar_t*>(text.GetData());
        for (int i = 0; i < n; ++i)
            out[i] = static_cast<uint32_t>(p[i]);
    }
}

}  // namespace

// A null out asks for the full length. Otherwise the result is the number of codes written,
// without a terminator: 5 characters into a capacity of 3 give 3.
int TextToUTF32(const CKTString& text, uint32_t* out, int capacity)
{
    const int n = text.GetLength();
    if (!out)
        return n;
    const int m = n < capacity ? n : capacity;
    if (m > 0)
        CopyCodes(text, out, m);
    return m;
}

std::vector<uint32_t> TextToChars(const CKTString& text)
{
    const int n = text.GetLength();
    std::vector<uint32_t> chars;
    // The extra element forces an allocation even when n is 0, which keeps data() non-null.
    chars.reserve(static_cast<size_t>(n) + 1);
    chars.resize(static_cast<size_t>(n));
    CopyCodes(text, chars.data(), n);
    return chars;
}

CTextChars::CTextChars(const CKTString& text) : m_count(text.GetLength())
{
    // Up to 128 codes stay in m_inline, where m_data already points; 129 move to the heap.
    if (m_count > kInline) {
        m_heap.resize(static_cast<size_t>(m_count));
        m_data = m_heap.data();
    }
    CopyCodes(text, const_cast<uint32_t*>(m_data), m_count);
}

CFontServer::CFontServer() = default;

CFontServer::~CFontServer()
{
    // An unfinished download leaves nothing behind.
    AbandonFontDownload(this);
}

int CFontServer::IsFont(const char*) { return 0; }
int CFontServer::SetFont(const char*) { return 0; }
int CFontServer::SizeToIndex(int size) { return size; }
int CFontServer::IndexToSize(int index) { return index; }
int CFontServer::NearestSize(int size) { return size; }
int CFontServer::GetLineCount(int, int, int, const CKTString&) { return 1; }

TextExtent CFontServer::GetTextExtent(int size, const CKTString& text, int flags)
{
    const CTextChars chars(text);
    return GetCharsExtent(size, chars.data(), chars.size(), flags);
}

TextExtent CFontServer::GetCharsExtent(int, const uint32_t*, int, int) { return TextExtent(); }
int CFontServer::CharsInWidth(int, const uint32_t*, int, int) { return 0; }

void CFontServer::GetPrefixWidths(int size, const uint32_t* chars, int count, int flags, std::vector<int>* out)
{
    // Null chars or a negative count leave the single entry 0.
    count = chars ? std::max(count, 0) : 0;
    out->assign(size_t(count) + 1, 0);
    // Each prefix is measured afresh from the first character, so count 3 makes three calls, of
    // lengths 1, 2 and 3.
    for (int i = 1; i <= count; ++i)
        (*out)[size_t(i)] = GetCharsExtent(size, chars, i, flags).width;
}
void CFontServer::ClearFonts() {}
int CFontServer::LoadFonts(int) { return 0; }
CGLDIB* CFontServer::RenderText(const CKTString&, TextRenderParams*) { return nullptr; }
int CFontServer::RenderToDC(const CKTString&, TextRenderParams*, int, int, CKTDibDC*) { return 0; }
int CFontServer::IsSameFont(const char*) { return 0; }
