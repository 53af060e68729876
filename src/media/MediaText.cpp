/*
 * Turns the program's strings into bytes for a protocol, copying narrow text unchanged and
 * encoding wide text as UTF-8.
 */
#include "media/MediaText.h"

namespace {

void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

void AppendMediaText(const CKTString& s, std::string& out)
{
    const int n = s.GetLength();
    if (s.IsNarrow()) {
        out.append(static_cast<const char*>(s.GetData()), static_cast<size_t>(n));
        return;
    }
    // A 16-bit unit needs at most three bytes, as U+20AC does (E2 82 AC), so the loop never has to
    // reallocate the string.
    out.reserve(out.size() + static_cast<size_t>(n) * 3);
    const wchar_t* w = static_cast<const wchar_t*>(s.GetData());
    for (int i = 0; i < n; ++i)
        AppendUtf8(out, static_cast<uint32_t>(w[i]) & 0xFFFFu);
}

std::string MediaTextOf(const CKTString& s)
{
    std::string out;
    AppendMediaText(s, out);
    return out;
}
