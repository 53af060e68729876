#include "graphics/FontServer.h"

#include <algorithm>
#include <vector>

#include "foundation/KTFile.h"
#include "graphics/text/FontSelect.h"

CFontServer* g_pFontServer = nullptr;

int TextToUTF32(const CKTString& text, uint32_t* out, int capacity)
{
    CKTString wide(text);
    if (!wide.ToWide())
        return 0;
    const wchar_t* w = wide.GetWide();
    const int n = wide.GetLength();
    if (!out)
        return n;
    const int m = n < capacity ? n : capacity;
    for (int i = 0; i < m; ++i)
        out[i] = static_cast<uint32_t>(w[i]);
    return m;
}

std::vector<uint32_t> TextToChars(const CKTString& text)
{
    std::vector<uint32_t> chars;
    CKTString wide(text);
    if (!wide.ToWide()) {
        chars.reserve(1);
        return chars;
    }
    const wchar_t* w = wide.GetWide();
    const int n = wide.GetLength();
    chars.reserve(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i)
        chars.push_back(static_cast<uint32_t>(w[i]));
    return chars;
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
    const std::vector<uint32_t> chars = TextToChars(text);
    return GetCharsExtent(size, chars.data(), int(chars.size()), flags);
}

TextExtent CFontServer::GetCharsExtent(int, const uint32_t*, int, int) { return TextExtent(); }
int CFontServer::CharsInWidth(int, const uint32_t*, int, int) { return 0; }

void CFontServer::GetPrefixWidths(int size, const uint32_t* chars, int count, int flags, std::vector<int>* out)
{
    count = chars ? std::max(count, 0) : 0;
    out->assign(size_t(count) + 1, 0);
    for (int i = 1; i <= count; ++i)
        (*out)[size_t(i)] = GetCharsExtent(size, chars, i, flags).width;
}
void CFontServer::ClearFonts() {}
int CFontServer::LoadFonts(int) { return 0; }
CGLDIB* CFontServer::RenderText(const CKTString&, TextRenderParams*) { return nullptr; }
int CFontServer::RenderToDC(const CKTString&, TextRenderParams*, int, int, CKTDibDC*) { return 0; }
int CFontServer::IsSameFont(const char*) { return 0; }
