// Untrusted text through the string operations that parse it.
#include "foundation/KTString.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input has no terminator, so it is copied first. The string then ends at the first zero
    // byte, though size still counts everything.
    std::string text(reinterpret_cast<const char*>(data), size);
    CKTString s(text.c_str());
    CKTString copy(s);
    // The size check keeps data[0] from being read on empty input.
    copy.UrlDecode(size > 0 && (data[0] & 1));
    copy.ReorderRightToLeft();
    copy.TrimLeft(L" %");
    copy.TrimRight(L"\u00e9+");
    // Start positions run from -3 to 3, covering negative ones.
    copy.Find('%', static_cast<int>(size % 7) - 3);
    copy.GetNarrow();
    copy.KeepAlphaNumeric();
    copy.MakeUpper();
    s.Find("%u", 0);
    s.IsNumeric();
    s.MakeUpperKeepFormat();
    CKTString w;
    w.Format(L"%s|%d", copy.GetWide(), copy.GetLength());
    CKTString mid = s.Mid(static_cast<int>(size / 3), static_cast<int>(size / 2));
    mid.Compare(copy);
    mid.CompareNoCase(copy);
    return 0;
}
