/*
 * Implements a string that holds its text as single bytes or as 4-byte wide characters and
 * converts itself between the two kinds on demand. Its state is a buffer, the kind and a size in
 * bytes with the terminator included; the length is derived from that size. An empty string may
 * point at a static shared buffer. SetNarrowText and SetWideText build new text in a fresh block
 * before Take swaps it in and frees the old one, so their source may lie inside the string's own
 * buffer. Direct writing goes through GetBuffer or GetBufferW, then ReleaseBuffer to settle the
 * length.
 */
#include "foundation/KTString.h"

#include "foundation/Debug.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Shared, never written and never freed: four zero bytes per kind.
alignas(wchar_t) char g_emptyNarrow[4];
// The alignment lets these bytes be read as one wide zero, so an empty wide string has a proper
// terminator for wcscmp and the like without an allocation.
alignas(wchar_t) char g_emptyWide[4];

// Compares addresses, not contents: a heap buffer that holds an empty text, such as the one ToWide
// makes from an empty narrow string, is not shared and has to be freed.
bool IsSharedBuffer(const void* p)
{
    return p == g_emptyNarrow || p == g_emptyWide;
}

size_t Round16(size_t n)
{
    // Adding 15 and clearing the low four bits rounds up: 17 becomes 32, while 0 and 16 stay as
    // they are.
    return (n + 15) & ~static_cast<size_t>(15);
}

size_t BoundedWideLen(const wchar_t* s, size_t limit)
{
    size_t n = 0;
    // The limit is tested before s[n] is read, so text without a terminator stops the scan at
    // limit, which is then the result.
    while (n < limit && s[n] != 0)
        ++n;
    return n;
}

// Converts wide text to bytes when every character is in 0..limit.
bool NarrowCopy(const wchar_t* w, size_t len, int limit, std::string& out)
{
    out.resize(len);
    for (size_t i = 0; i < len; ++i) {
        // A refusal leaves out partly filled, so its content counts only after a true result. Wide
        // characters are signed here, hence the test below zero.
        if (w[i] < 0 || w[i] > limit)
            return false;
        out[i] = static_cast<char>(static_cast<unsigned char>(w[i]));
    }
    return true;
}

// Going through unsigned char keeps bytes from 128 up positive: the byte 0xE9 becomes 233, not a
// negative character that NarrowCopy would refuse.
std::wstring WideCopy(const char* s, size_t len)
{
    std::wstring out(len, L'\0');
    for (size_t i = 0; i < len; ++i)
        out[i] = static_cast<wchar_t>(static_cast<unsigned char>(s[i]));
    return out;
}

// The heap retry of both Format kinds: buffers of 512 units growing by 256 while they stay
// within the byte ceiling, each formatting at most its size - 1 units. The first attempt
// that fits gives its terminated buffer and length; an empty result counts as refused.
template <typename Ch, typename FormatInto>
Ch* FormatOnHeap(int* length, FormatInto formatInto)
{
    const int unit = static_cast<int>(sizeof(Ch));
    for (int units = 512; units * unit <= CKTString::kMaxBytes; units += 256) {
        Ch* buf = static_cast<Ch*>(CKTString::AllocBytes(units * unit));
        int r = formatInto(buf, static_cast<size_t>(units - 1));
        // When the room is too small, vsnprintf returns the longer length it needed and vswprintf
        // a negative value. Both fail this test and lead to a larger buffer. In the first round
        // the room is 511 units, so the longest result accepted is 510 characters.
        if (r >= 0 && r < units - 1) {
            buf[r] = 0;
            if (r > 0) {
                *length = r;
                return buf;
            }
            free(buf);
            return nullptr;
        }
        free(buf);
    }
    return nullptr;
}

// Whether c is one of the characters of set (never the terminator).
bool InSet(const char* set, char c) { return c != '\0' && strchr(set, c); }
bool InSet(const wchar_t* set, wchar_t c) { return c != 0 && wcschr(set, c); }

// How many of the first len characters of s, from the front, are in set.
template <typename Ch>
int LeadingInSet(const Ch* s, int len, const Ch* set)
{
    int i = 0;
    while (i < len && InSet(set, s[i]))
        ++i;
    return i;
}

// The length of s[0..len) without its trailing characters that are in set.
template <typename Ch>
int LengthBeforeTrailingInSet(const Ch* s, int len, const Ch* set)
{
    // For "ab" followed by two blanks, with a blank in set, end goes from 4 to 2. A text made up
    // of set characters alone ends at 0.
    int end = len;
    while (end > 0 && InSet(set, s[end - 1]))
        --end;
    return end;
}

} // namespace

// Judges a single character, so IsNumeric, which calls it for each position, accepts "12.5K" and
// also "--": neither the order nor the number of signs is checked.
int IsNumberChar(int ch)
{
    if (ch >= '0' && ch <= '9')
        return 1;
    switch (ch) {
    case '%': case '-': case '.':
    case 'A': case 'F': case 'H': case 'K': case 'M': case 'Z':
    case 'a': case 'f': case 'h': case 'k': case 'm': case 'z':
    case 176:
        return 1;
    default:
        return 0;
    }
}

// Letters count in both cases, so 'c' and 'C' give 12. Zero is a valid digit value, which is why a
// character that is no hex digit gives -1.
int HexDigitValue(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// ---------------------------------------------------------------------------------------
// Buffers

void* CKTString::AllocBytes(int n)
{
    // A zero or negative request still yields a 16-byte block. calloc zeroes it, so the bytes past
    // a copied text already read as terminators.
    size_t bytes = n > 0 ? static_cast<size_t>(n) : 0;
    size_t size = Round16(bytes);
    if (size == 0)
        size = 16;
    return calloc(1, size);
}

void* CKTString::AllocChars(int n)
{
    // The bound keeps n * 4 within the range of int; a count outside it gets the 16-byte minimum
    // block.
    if (n < 0 || n > INT_MAX / 4)
        return AllocBytes(0);
    return AllocBytes(n * 4);
}

// Null and the shared buffers are accepted and left alone. Anything else must be a block from the
// malloc family that no string still owns, because it goes to free.
void CKTString::FreeBuffer(void* buffer)
{
    if (!buffer || IsSharedBuffer(buffer))
        return;
    free(buffer);
}

int CKTString::UsesSharedEmpty() const
{
    return IsSharedBuffer(m_buffer);
}

// Leaves m_buffer pointing at freed memory, so a caller other than the destructor must set all
// three members right afterwards, as SetEmpty and the move assignment do.
void CKTString::FreeOwn()
{
    if (IsSharedBuffer(m_buffer))
        return;
    if (m_size <= 0)
        KT_ASSERT_FAILED();
    free(m_buffer);
}

// Frees the current text first, so pointers into it are dead afterwards. Any kind other than
// KT_NARROW counts as wide. The sizes 1 and 4 cover just the terminator, which makes GetLength
// give 0 for either kind.
void CKTString::SetEmpty(int kind)
{
    FreeOwn();
    m_kind = kind == KT_NARROW ? KT_NARROW : KT_WIDE;
    m_buffer = m_kind == KT_NARROW ? g_emptyNarrow : g_emptyWide;
    m_size = m_kind == KT_NARROW ? 1 : 4;
}

void CKTString::Take(int kind, void* buffer, int size)
{
    // The old buffer is freed last, once the new one is in place. The new one must be a heap block
    // other than the current buffer, because the string owns it from here on, and size must count
    // the terminator.
    void* old = m_buffer;
    int oldSize = m_size;
    m_kind = kind;
    m_buffer = buffer;
    m_size = size;
    if (!IsSharedBuffer(old)) {
        if (oldSize <= 0)
            KT_ASSERT_FAILED();
        free(old);
    }
}

// Returns false with the old text untouched when len is over the ceiling, which leaves it to the
// caller to keep that text or empty the string. The source needs no terminator, as len alone
// decides how much is copied.
bool CKTString::SetNarrowText(const char* text, size_t len)
{
    if (len > static_cast<size_t>(kMaxNarrow))
        return false;
    if (len == 0) {
        SetEmpty(KT_NARROW);
        return true;
    }
    char* buf = static_cast<char*>(AllocBytes(static_cast<int>(len + 1)));
    if (!buf)
        return false;
    memcpy(buf, text, len);
    buf[len] = '\0';
    Take(KT_NARROW, buf, static_cast<int>(len + 1));
    return true;
}

bool CKTString::SetWideText(const wchar_t* text, size_t len)
{
    if (len > static_cast<size_t>(kMaxWide))
        return false;
    if (len == 0) {
        SetEmpty(KT_WIDE);
        return true;
    }
    wchar_t* buf = static_cast<wchar_t*>(AllocChars(static_cast<int>(len + 1)));
    if (!buf)
        return false;
    memcpy(buf, text, len * sizeof(wchar_t));
    buf[len] = 0;
    // The size is in bytes, four per character: three characters and the terminator give 16, from
    // which GetLength gets back 16 / 4 - 1 = 3.
    Take(KT_WIDE, buf, static_cast<int>((len + 1) * 4));
    return true;
}

// ---------------------------------------------------------------------------------------
// Construction and assignment

CKTString::CKTString() : m_kind(KT_WIDE), m_buffer(g_emptyWide), m_size(4) {}

// Delegating to the default constructor first gives the members a valid shared buffer. SetEmpty
// and Take inspect the old buffer to decide whether to free it and would otherwise read
// uninitialized members.
CKTString::CKTString(KTStringKind kind) : CKTString()
{
    if (kind == KT_NARROW)
        SetEmpty(KT_NARROW);
}

CKTString::CKTString(const CKTString& other) : CKTString()
{
    *this = other;
}

CKTString::CKTString(CKTString&& other) noexcept
    : m_kind(other.m_kind), m_buffer(other.m_buffer), m_size(other.m_size)
{
    // The source falls back to the shared wide buffer whatever its kind was, so its destructor
    // frees nothing and it can be used again as an empty string.
    other.m_kind = KT_WIDE;
    other.m_buffer = g_emptyWide;
    other.m_size = 4;
}

CKTString::CKTString(const char* text) : CKTString()
{
    // Done before the text is looked at, so that a null or overlong argument leaves an empty
    // narrow string instead of the wide one from the default constructor.
    SetEmpty(KT_NARROW);
    if (text)
        SetNarrowText(text, strlen(text));
}

CKTString::CKTString(const wchar_t* text) : CKTString()
{
    if (!text) {
        KT_ASSERT_FAILED();
        return;
    }
    SetWideText(text, wcslen(text));
}

CKTString::CKTString(const char* a, const char* b) : CKTString()
{
    SetEmpty(KT_NARROW);
    if (!a || !b)
        KT_ASSERT_FAILED();
    // A null part counts as empty. Joining in a temporary lets SetNarrowText judge the total
    // length; a total over the ceiling leaves the string empty.
    std::string joined = std::string(a ? a : "") + (b ? b : "");
    SetNarrowText(joined.data(), joined.size());
}

CKTString::CKTString(const wchar_t* a, const wchar_t* b) : CKTString()
{
    if (!a || !b)
        KT_ASSERT_FAILED();
    std::wstring joined = std::wstring(a ? a : L"") + (b ? b : L"");
    SetWideText(joined.data(), joined.size());
}

CKTString::CKTString(int value) : CKTString()
{
    Format("%d", value);
}

// Like the int constructor, this goes through the narrow Format, so the result is narrow. %f
// prints six decimals: 2.5 becomes "2.500000" in the C locale.
CKTString::CKTString(double value) : CKTString()
{
    Format("%f", value);
}

CKTString::~CKTString()
{
    FreeOwn();
}

CKTString& CKTString::operator=(const CKTString& other)
{
    if (this == &other)
        return *this;
    // Sharing is carried over by kind alone, without an allocation. Otherwise all m_size bytes are
    // copied, terminator included, so kind and length match the source.
    if (other.UsesSharedEmpty() || other.m_size <= 0) {
        SetEmpty(other.m_kind);
        return *this;
    }
    void* buf = AllocBytes(other.m_size);
    memcpy(buf, other.m_buffer, static_cast<size_t>(other.m_size));
    Take(other.m_kind, buf, other.m_size);
    return *this;
}

CKTString& CKTString::operator=(CKTString&& other) noexcept
{
    if (this == &other)
        return *this;
    // The self test above has to come first: FreeOwn would otherwise release the very buffer that
    // is about to be taken over.
    FreeOwn();
    m_kind = other.m_kind;
    m_buffer = other.m_buffer;
    m_size = other.m_size;
    other.m_kind = KT_WIDE;
    other.m_buffer = g_emptyWide;
    other.m_size = 4;
    return *this;
}

// The target keeps its own kind: bytes assigned to a wide string are widened first. Text over the
// ceiling empties the string instead of leaving the old value, and null empties it too.
CKTString& CKTString::operator=(const char* text)
{
    if (!text) {
        SetEmpty(m_kind);
        return *this;
    }
    size_t len = strlen(text);
    if (m_kind == KT_NARROW) {
        if (!SetNarrowText(text, len))
            SetEmpty(KT_NARROW);
    } else {
        std::wstring w = WideCopy(text, len);
        if (!SetWideText(w.data(), w.size()))
            SetEmpty(KT_WIDE);
    }
    return *this;
}

CKTString& CKTString::operator=(const wchar_t* text)
{
    if (!text) {
        KT_ASSERT_FAILED();
        SetEmpty(m_kind);
        return *this;
    }
    size_t len = wcslen(text);
    if (m_kind == KT_WIDE) {
        if (!SetWideText(text, len))
            SetEmpty(KT_WIDE);
    } else {
        std::string n;
        // One character above 254 is enough to empty a narrow target; the text is neither cut nor
        // given substitute characters.
        if (!NarrowCopy(text, len, 254, n) || !SetNarrowText(n.data(), n.size()))
            SetEmpty(KT_NARROW);
    }
    return *this;
}

int CKTString::SetRaw(int kind, int size, const void* bytes)
{
    if (kind > 1 || kind < 0) {
        KT_ASSERT_FAILED();
        kind = KT_NARROW;
    }
    if (size <= 0 || size > kMaxBytes) {
        SetEmpty(kind);
        return 0;
    }
    // Clearing the low two bits rounds down to a multiple of 4: a size of 10 becomes 8, one
    // character and the terminator. Sizes 1 to 3 become 0 and end as an empty text with the
    // success result 1.
    if (kind == KT_WIDE)
        size &= ~3;  // whole characters only
    if ((kind == KT_NARROW && size == 1) || (kind == KT_WIDE && size <= 4)) {
        SetEmpty(kind);
        return 1;
    }
    if (!bytes) {
        KT_ASSERT_FAILED();
        SetEmpty(kind);
        return 0;
    }
    char* buf = static_cast<char*>(AllocBytes(size));
    memcpy(buf, bytes, static_cast<size_t>(size));
    // The terminator is part of the contract; never trust the caller's last unit.
    if (kind == KT_NARROW)
        buf[size - 1] = '\0';
    else
        reinterpret_cast<wchar_t*>(buf)[size / 4 - 1] = 0;
    Take(kind, buf, size);
    return 1;
}

// Ownership of a heap buffer passes in either case: on refusal it is freed here, so the caller
// must not use or free it after the call. On success its last unit is overwritten with the
// terminator, so size must include room for that.
int CKTString::AdoptBuffer(int kind, void* buffer, int size)
{
    if (!buffer || IsSharedBuffer(buffer) || (kind != KT_NARROW && kind != KT_WIDE) || size <= 0 ||
        (kind == KT_WIDE && (size % 4) != 0)) {
        KT_ASSERT_FAILED();
        FreeBuffer(buffer);
        SetEmpty(kind == KT_NARROW ? KT_NARROW : KT_WIDE);
        return 0;
    }
    if (kind == KT_NARROW)
        static_cast<char*>(buffer)[size - 1] = '\0';
    else
        static_cast<wchar_t*>(buffer)[size / 4 - 1] = 0;
    Take(kind, buffer, size);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Kinds and length

int CKTString::ToWide()
{
    if (m_kind == KT_WIDE)
        return 1;
    // The narrow size counts one terminator byte: "ab" has size 3, so len is 2 and the wide buffer
    // takes (2 + 1) * 4 = 12 bytes.
    int len = m_size - 1;
    // Always succeeds, even for 8-bit text longer than a wide string may be built from.
    wchar_t* buf = static_cast<wchar_t*>(AllocChars(len + 1));
    const unsigned char* src = reinterpret_cast<const unsigned char*>(NarrowBuf());
    for (int i = 0; i < len; ++i)
        buf[i] = static_cast<wchar_t>(src[i]);
    buf[len] = 0;
    Take(KT_WIDE, buf, (len + 1) * 4);
    return 1;
}

int CKTString::ToNarrow()
{
    return NarrowIn(254);
}

int CKTString::ToNarrow8()
{
    return NarrowIn(255);
}

// All characters are checked before anything is allocated, so a refusal leaves the wide text as it
// was. The value 255 passes for ToNarrow8 but not for ToNarrow.
int CKTString::NarrowIn(int limit)
{
    if (m_kind == KT_NARROW)
        return 1;
    int len = m_size / 4 - 1;
    const wchar_t* w = WideBuf();
    for (int i = 0; i < len; ++i)
        if (w[i] < 0 || w[i] > limit)
            return 0;
    char* buf = static_cast<char*>(AllocBytes(len + 1));
    for (int i = 0; i < len; ++i)
        buf[i] = static_cast<char>(static_cast<unsigned char>(w[i]));
    buf[len] = '\0';
    Take(KT_NARROW, buf, len + 1);
    return 1;
}

// Converts the string itself, and the pointer is good until the text next changes. Text that
// cannot be narrowed gives "" while the string stays wide, so an empty result does not prove an
// empty string.
const char* CKTString::GetNarrow()
{
    if (!ToNarrow())
        return "";
    return NarrowBuf();
}

const wchar_t* CKTString::GetWide()
{
    ToWide();
    return WideBuf();
}

int CKTString::GetLength() const
{
    if (!m_buffer || m_size <= 0) {
        KT_ASSERT_FAILED();
        return 0;
    }
    return m_kind == KT_NARROW ? m_size - 1 : m_size / 4 - 1;
}

wchar_t* CKTString::GetWideAt(int i)
{
    // An index equal to the length is allowed and addresses the terminator.
    if (m_kind != KT_WIDE || i < 0 || i > GetLength()) {
        KT_ASSERT_FAILED();
        return nullptr;
    }
    // The caller may write there: never into the shared empty buffer.
    if (UsesSharedEmpty())
        Take(KT_WIDE, AllocChars(1), 4);
    return WideBuf() + i;
}

// ---------------------------------------------------------------------------------------
// Direct buffer access

void* CKTString::Reserve(int n)
{
    if (n < 0) {
        KT_ASSERT_FAILED();
        return nullptr;
    }
    // extentChars includes the terminator, so n < extentChars means that n characters and a
    // terminator already fit in the present buffer.
    bool narrow = m_kind == KT_NARROW;
    int extentChars = narrow ? m_size : m_size / 4;
    // A shared empty buffer is never handed out for writing.
    if (n < extentChars && !UsesSharedEmpty())
        return m_buffer;
    int64_t extent = narrow ? static_cast<int64_t>(n) + 1 : 4 * static_cast<int64_t>(n) + 4;
    if (extent > kMaxBytes)
        return nullptr;
    char* buf = static_cast<char*>(AllocBytes(static_cast<int>(extent)));  // zero-filled
    size_t keep = static_cast<size_t>(m_size) < static_cast<size_t>(extent) ? static_cast<size_t>(m_size)
                                                                               : static_cast<size_t>(extent);
    memcpy(buf, m_buffer, keep);
    // m_size now describes the reserved room, not the text: Reserve(10) on the narrow text "abc"
    // sets it to 11, and GetLength gives 10 until ReleaseBuffer sets the real length.
    Take(m_kind, buf, static_cast<int>(extent));
    return buf;
}

char* CKTString::GetBuffer(int n)
{
    if (!ToNarrow())
        return nullptr;
    return static_cast<char*>(Reserve(n));
}

wchar_t* CKTString::GetBufferW(int n)
{
    ToWide();
    return static_cast<wchar_t*>(Reserve(n));
}

// Ends direct writing by fixing the length and placing the terminator. It relies on m_size still
// describing the room that Reserve left, so other changes to the string should not come in
// between.
void CKTString::ReleaseBuffer(int len)
{
    bool narrow = m_kind == KT_NARROW;
    int extentChars = narrow ? m_size : m_size / 4;
    if (len < -1) {
        KT_ASSERT_FAILED();
        len = -1;
    }
    if (len == 0 || extentChars <= 1 || UsesSharedEmpty()) {
        SetEmpty(m_kind);
        return;
    }
    // -1 asks for the length up to the first zero. If "hey" was written into a narrow buffer of 11
    // bytes, len becomes 3 and m_size 4; the block itself is not shrunk.
    if (len == -1) {
        len = narrow ? static_cast<int>(strnlen(NarrowBuf(), static_cast<size_t>(extentChars)))
                     : static_cast<int>(BoundedWideLen(WideBuf(), static_cast<size_t>(extentChars)));
    }
    // This also catches a measured length when no zero was found, since the search then returns
    // extentChars. The last unit is given up for the terminator.
    if (len >= extentChars) {
        KT_ASSERT_FAILED();
        len = extentChars - 1;
    }
    if (len == 0) {
        SetEmpty(m_kind);
        return;
    }
    if (narrow) {
        NarrowBuf()[len] = '\0';
        m_size = len + 1;
    } else {
        WideBuf()[len] = 0;
        m_size = 4 * (len + 1);
    }
}

// ---------------------------------------------------------------------------------------
// Appending

int CKTString::Append(const char* text)
{
    if (!text) {
        KT_ASSERT_FAILED();
        return 0;
    }
    // Conversion comes before the empty check, so appending "" turns a wide string narrow. If the
    // text cannot be narrowed, nothing changes and the result is 0.
    if (!ToNarrow())
        return 0;
    size_t add = strlen(text);
    if (add == 0)
        return 1;
    size_t oldLen = static_cast<size_t>(m_size - 1);
    if (oldLen + add + 1 > static_cast<size_t>(kMaxBytes))
        return 0;
    char* buf = static_cast<char*>(AllocBytes(static_cast<int>(oldLen + add + 1)));
    memcpy(buf, m_buffer, oldLen);
    memcpy(buf + oldLen, text, add);
    buf[oldLen + add] = '\0';
    Take(KT_NARROW, buf, static_cast<int>(oldLen + add + 1));
    return 1;
}

int CKTString::Append(const wchar_t* text)
{
    if (!text) {
        KT_ASSERT_FAILED();
        return 0;
    }
    // A narrow string becomes wide here and stays so, even when the text to add is empty or the
    // sum is over the byte ceiling.
    ToWide();
    size_t add = wcslen(text);
    if (add == 0)
        return 1;
    size_t oldLen = static_cast<size_t>(m_size / 4 - 1);
    if ((oldLen + add + 1) * 4 > static_cast<size_t>(kMaxBytes))
        return 0;
    wchar_t* buf = static_cast<wchar_t*>(AllocChars(static_cast<int>(oldLen + add + 1)));
    memcpy(buf, m_buffer, oldLen * 4);
    memcpy(buf + oldLen, text, add * 4);
    buf[oldLen + add] = 0;
    Take(KT_WIDE, buf, static_cast<int>((oldLen + add + 1) * 4));
    return 1;
}

// ---------------------------------------------------------------------------------------
// Formatting

int CKTString::Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = FormatV(fmt, args);
    va_end(args);
    return n;
}

int CKTString::FormatV(const char* fmt, va_list args)
{
    // The old text is released before the arguments are read, so neither fmt nor a %s argument may
    // point into this string. It also means that a failure leaves an empty narrow string.
    SetEmpty(KT_NARROW);
    if (!fmt) {
        KT_ASSERT_FAILED();
        return 0;
    }
    char stackBuf[255];
    va_list copy;
    // A print call uses up the list it is given, so each attempt works on a fresh copy and args
    // stays usable for the next one.
    va_copy(copy, args);
    int n = vsnprintf(stackBuf, sizeof stackBuf, fmt, copy);
    va_end(copy);
    // vsnprintf returns the full length even when it cut the output. A length of 254 fits with its
    // terminator into the 255 bytes; 255 does not and is printed again into a block of n + 1
    // bytes.
    if (n >= 255) {
        if (n > kMaxNarrow)
            return 0;
        char* buf = static_cast<char*>(AllocBytes(n + 1));
        va_copy(copy, args);
        vsnprintf(buf, static_cast<size_t>(n) + 1, fmt, copy);
        va_end(copy);
        Take(KT_NARROW, buf, n + 1);
        return n;
    }
    if (n >= 0)
        return SetRaw(KT_NARROW, n + 1, stackBuf) ? n : 0;
    // A formatting error: retry into growing heap buffers.
    int r = 0;
    char* buf = FormatOnHeap<char>(&r, [&](char* out, size_t room) {
        va_copy(copy, args);
        int written = vsnprintf(out, room, fmt, copy);
        va_end(copy);
        return written;
    });
    if (!buf)
        return 0;
    Take(KT_NARROW, buf, r + 1);
    return r;
}

int CKTString::Format(const wchar_t* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = FormatV(fmt, args);
    va_end(args);
    return n;
}

int CKTString::FormatV(const wchar_t* fmt, va_list args)
{
    SetEmpty(KT_WIDE);
    if (!fmt) {
        KT_ASSERT_FAILED();
        return 0;
    }
    // Every plain "%s" takes wide text; flags or widths before the s are left alone.
    std::wstring rewritten;
    const wchar_t* useFmt = fmt;
    size_t fmtLen = wcslen(fmt);
    if (fmtLen >= 2) {
        rewritten.reserve(fmtLen + 8);
        for (size_t i = 0; i < fmtLen; ++i) {
            // In a wide format the standard %s stands for narrow text and %ls for wide. "%d: %s"
            // becomes "%d: %ls", and the extra ++i skips the s already written.
            if (fmt[i] == L'%' && i + 1 < fmtLen && fmt[i + 1] == L's') {
                rewritten += L"%ls";
                ++i;
            } else {
                rewritten += fmt[i];
            }
        }
        // rewritten is declared outside this block because useFmt points into it during all the
        // attempts below.
        useFmt = rewritten.c_str();
    }
    wchar_t stackBuf[255];
    va_list copy;
    va_copy(copy, args);
    int n = vswprintf(stackBuf, 255, useFmt, copy);
    va_end(copy);
    // Unlike vsnprintf, vswprintf returns a negative value when the output does not fit, so a
    // result of 0 to 254 is complete.
    if (n >= 0)
        return SetRaw(KT_WIDE, 4 * (n + 1), stackBuf) ? n : 0;
    // Too long for the stack (or an error): retry into growing heap buffers.
    int r = 0;
    wchar_t* buf = FormatOnHeap<wchar_t>(&r, [&](wchar_t* out, size_t room) {
        va_copy(copy, args);
        int written = vswprintf(out, room, useFmt, copy);
        va_end(copy);
        return written;
    });
    if (!buf)
        return 0;
    Take(KT_WIDE, buf, 4 * (r + 1));
    return r;
}

// ---------------------------------------------------------------------------------------
// Searching and testing

int CKTString::Find(int ch, int start) const
{
    int len = GetLength();
    if (start < 0)
        start = 0;
    // A start equal to the length is valid and simply finds nothing.
    if (start > len) {
        KT_ASSERT_FAILED();
        return -1;
    }
    if (m_kind == KT_NARROW) {
        // Both readings of a byte count as a match: 233 and -23 each find the byte 0xE9.
        const char* s = NarrowBuf();
        for (int i = start; i < len; ++i) {
            // A caller may pass a character as a signed or an unsigned byte value.
            if (static_cast<unsigned char>(s[i]) == ch || static_cast<signed char>(s[i]) == ch)
                return i;
        }
    } else {
        const wchar_t* s = WideBuf();
        for (int i = start; i < len; ++i)
            if (s[i] == ch)
                return i;
    }
    return -1;
}

int CKTString::Find(const char* sub, int start)
{
    if (!sub) {
        KT_ASSERT_FAILED();
        return -1;
    }
    if (!ToNarrow())
        return -1;
    int len = GetLength();
    // An empty string finds nothing, not even an empty sub; in other strings strstr reports an
    // empty sub at start itself. The result counts from the beginning of the text, not from start.
    if (len == 0)
        return -1;
    if (start < 0)
        start = 0;
    if (start > len) {
        KT_ASSERT_FAILED();
        return -1;
    }
    const char* s = NarrowBuf();
    const char* hit = strstr(s + start, sub);
    return hit ? static_cast<int>(hit - s) : -1;
}

int CKTString::ReverseFind(int ch) const
{
    int len = GetLength();
    if (m_kind == KT_NARROW) {
        const char* s = NarrowBuf();
        for (int i = len - 1; i >= 0; --i)
            if (static_cast<unsigned char>(s[i]) == ch || static_cast<signed char>(s[i]) == ch)
                return i;
    } else {
        const wchar_t* s = WideBuf();
        for (int i = len - 1; i >= 0; --i)
            if (s[i] == ch)
                return i;
    }
    return -1;
}

int CKTString::IsNumeric() const
{
    // An empty string gives 1, because the loop meets no character to refuse.
    int len = GetLength();
    for (int i = 0; i < len; ++i) {
        int ch = m_kind == KT_NARROW ? static_cast<int>(static_cast<signed char>(NarrowBuf()[i]))
                                     : static_cast<int>(WideBuf()[i]);
        if (!IsNumberChar(ch))
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Substrings

// count characters from pos, in this string's kind; the caller has bounded both.
CKTString CKTString::Sub(int pos, int count) const
{
    CKTString out(m_kind == KT_NARROW ? KT_NARROW : KT_WIDE);
    if (m_kind == KT_NARROW)
        out.SetNarrowText(NarrowBuf() + pos, static_cast<size_t>(count));
    else
        out.SetWideText(WideBuf() + pos, static_cast<size_t>(count));
    return out;
}

CKTString CKTString::Left(int count) const
{
    if (count < 0) {
        KT_ASSERT_FAILED();
        count = 0;
    }
    int len = GetLength();
    return Sub(0, count > len ? len : count);
}

CKTString CKTString::Right(int count) const
{
    if (count < 0) {
        KT_ASSERT_FAILED();
        count = 0;
    }
    int len = GetLength();
    if (count > len)
        count = len;
    // For "hello" and a count of 2, copying starts at 5 - 2 = 3 and gives "lo".
    return Sub(len - count, count);
}

CKTString CKTString::Mid(int pos, int len) const
{
    if (pos < 0 || len < 0) {
        KT_ASSERT_FAILED();
        return CKTString();
    }
    int length = GetLength();
    // The empty result is a default string and therefore wide, even when this string is narrow.
    if (len == 0 || pos >= length)
        return CKTString();
    // Comparing with length - pos avoids the sum pos + len, which could overflow. Mid(3, 10) on
    // "hello" has 2 characters left and gives "lo".
    return Sub(pos, len > length - pos ? length - pos : len);
}

// ---------------------------------------------------------------------------------------
// Changing the text in place

void CKTString::TrimLeft(const char* set)
{
    if (!set) {
        KT_ASSERT_FAILED();
        return;
    }
    if (!ToNarrow())
        return;
    int len = GetLength();
    const char* s = NarrowBuf();
    // By now a wide string has become narrow, even if nothing is trimmed. With no leading match
    // the buffer stays; if every character matches, SetNarrowText receives length 0 and empties
    // the string.
    int i = LeadingInSet(s, len, set);
    if (i > 0)
        SetNarrowText(s + i, static_cast<size_t>(len - i));
}

void CKTString::TrimRight(const char* set)
{
    if (!set) {
        KT_ASSERT_FAILED();
        return;
    }
    if (!ToNarrow())
        return;
    int len = GetLength();
    const char* s = NarrowBuf();
    int end = LengthBeforeTrailingInSet(s, len, set);
    if (end < len)
        SetNarrowText(s, static_cast<size_t>(end));
}

void CKTString::TrimLeft(const wchar_t* set)
{
    if (!set) {
        KT_ASSERT_FAILED();
        return;
    }
    ToWide();
    int len = GetLength();
    const wchar_t* s = WideBuf();
    int i = LeadingInSet(s, len, set);
    if (i > 0)
        SetWideText(s + i, static_cast<size_t>(len - i));
}

void CKTString::TrimRight(const wchar_t* set)
{
    if (!set) {
        KT_ASSERT_FAILED();
        return;
    }
    ToWide();
    int len = GetLength();
    const wchar_t* s = WideBuf();
    int end = LengthBeforeTrailingInSet(s, len, set);
    if (end < len)
        SetWideText(s, static_cast<size_t>(end));
}

void CKTString::Replace(char from, char to)
{
    if (!ToNarrow() || UsesSharedEmpty())
        return;
    char* s = NarrowBuf();
    int len = GetLength();
    for (int i = 0; i < len; ++i)
        if (s[i] == from)
            s[i] = to;
}

void CKTString::CaseMap(bool upper, bool keepFormat)
{
    if (UsesSharedEmpty())
        return;
    int len = GetLength();
    bool afterPercent = false;
    if (m_kind == KT_NARROW) {
        char* s = NarrowBuf();
        for (int i = 0; i < len; ++i) {
            // Bytes go to the case mapping as unsigned char: a negative value is undefined there.
            unsigned char c = static_cast<unsigned char>(s[i]);
            // With keepFormat, the one character right after a % keeps its case, so upper-casing
            // "%d items" gives "%d ITEMS".
            if (!(keepFormat && afterPercent))
                s[i] = static_cast<char>(upper ? toupper(c) : tolower(c));
            afterPercent = c == '%';
        }
    } else {
        wchar_t* s = WideBuf();
        for (int i = 0; i < len; ++i) {
            wchar_t c = s[i];
            // Negative characters are left alone, since the cast to wint_t would turn them into
            // huge values outside what the case functions accept.
            if (!(keepFormat && afterPercent) && c >= 0)
                s[i] = static_cast<wchar_t>(upper ? towupper(static_cast<wint_t>(c)) : towlower(static_cast<wint_t>(c)));
            afterPercent = c == L'%';
        }
    }
}

void CKTString::MakeUpper()
{
    CaseMap(true, false);
}

void CKTString::MakeLower()
{
    CaseMap(false, false);
}

void CKTString::MakeUpperKeepFormat()
{
    CaseMap(true, true);
}

void CKTString::KeepAlphaNumeric()
{
    int len = GetLength();
    if (m_kind == KT_NARROW) {
        std::string kept;
        const char* s = NarrowBuf();
        for (int i = 0; i < len; ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            // The test against 128 limits the narrow kind to ASCII letters and digits in any
            // locale: "a-1 b" becomes "a1b". The wide branch leaves the choice to iswalnum, which
            // depends on the current locale.
            if (c < 128 && isalnum(c))
                kept.push_back(static_cast<char>(c));
        }
        SetNarrowText(kept.data(), kept.size());
    } else {
        std::wstring kept;
        const wchar_t* s = WideBuf();
        for (int i = 0; i < len; ++i)
            if (s[i] >= 0 && iswalnum(static_cast<wint_t>(s[i])))
                kept.push_back(s[i]);
        SetWideText(kept.data(), kept.size());
    }
}

void CKTString::UrlDecode(bool keepPlus)
{
    if (!ToNarrow())
        return;
    int len = GetLength();
    const char* s = NarrowBuf();
    // A wide result can hold the values of %uXXXX that bytes cannot, so a successful decode turns
    // the string wide. "a%20b+c" gives "a b c", or "a b+c" with keepPlus.
    std::wstring out;
    out.reserve(static_cast<size_t>(len));
    int i = 0;
    while (i < len) {
        char c = s[i];
        // The form with u takes six characters, and i + 6 <= len keeps all four digits inside the
        // text: "%u0416" gives the single character 0x416.
        if (c == '%' && i + 1 < len && (s[i + 1] == 'u' || s[i + 1] == 'U') && i + 6 <= len) {
            char hex[5] = {s[i + 2], s[i + 3], s[i + 4], s[i + 5], 0};
            out.push_back(static_cast<wchar_t>(strtoul(hex, nullptr, 16)));
            i += 6;
        } else if (c == '%' && i + 3 <= len) {
            // A % with fewer than two characters after it does not reach this branch and is copied
            // as it stands: "5%" stays "5%".
            char hex[3] = {s[i + 1], s[i + 2], 0};
            out.push_back(static_cast<wchar_t>(strtoul(hex, nullptr, 16)));
            i += 3;
        } else if (c == '+' && !keepPlus) {
            out.push_back(L' ');
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
            ++i;
        }
    }
    // A result beyond the wide ceiling leaves the text as it was.
    if (out.size() <= static_cast<size_t>(kMaxWide))
        SetWideText(out.data(), out.size());
}

void CKTString::SetFromRange(const char* begin, const char* end)
{
    if (!ToNarrow())
        return;
    // The range is half open: the character at end is not copied, and equal pointers give an empty
    // text. A null or reversed range keeps the present text, though it is already narrow by now.
    if (!begin || !end || end < begin)
        return;
    SetNarrowText(begin, static_cast<size_t>(end - begin));
}

void CKTString::SetFromRangeW(const wchar_t* begin, const wchar_t* end)
{
    ToWide();
    if (!begin || !end || end < begin)
        return;
    SetWideText(begin, static_cast<size_t>(end - begin));
}

void CKTString::ReorderRightToLeft()
{
    if (m_kind != KT_WIDE)
        return;
    int len = GetLength();
    const wchar_t* s = WideBuf();
    std::vector<std::wstring> units;
    int i = 0;
    while (i < len) {
        // A run of characters below 256 forms one unit and keeps its inner order; any other
        // character is a unit of its own. With X, Y and Z standing for characters from 256 up,
        // "XY12Z" splits into X, Y, 12, Z and comes out as "Z12YX".
        int j = i + 1;
        if (s[i] >= 0 && s[i] < 256)
            while (j < len && s[j] >= 0 && s[j] < 256)
                ++j;
        units.emplace_back(s + i, s + j);
        i = j;
    }
    std::wstring out;
    out.reserve(static_cast<size_t>(len));
    for (auto it = units.rbegin(); it != units.rend(); ++it)
        out += *it;
    SetWideText(out.data(), out.size());
}

void CKTString::Reverse()
{
    if (m_kind != KT_NARROW) {
        KT_ASSERT_FAILED();
        return;
    }
    if (UsesSharedEmpty())
        return;
    char* s = NarrowBuf();
    int len = GetLength();
    // The indices move toward each other and stop when they meet, so the middle character of an
    // odd length stays in place.
    for (int a = 0, b = len - 1; a < b; ++a, --b) {
        char t = s[a];
        s[a] = s[b];
        s[b] = t;
    }
}

// ---------------------------------------------------------------------------------------
// Comparing

int CKTString::Compare(const CKTString& other) const
{
    if (m_kind == other.m_kind) {
        if (m_kind == KT_NARROW)
            return strcmp(NarrowBuf(), other.NarrowBuf());
        return wcscmp(WideBuf(), other.WideBuf());
    }
    // For mixed kinds the other text is converted into a temporary, so neither string changes. If
    // its wide text has a character outside 0 to 254, the result is -1 without any comparison.
    if (m_kind == KT_NARROW) {
        std::string n;
        if (!NarrowCopy(other.WideBuf(), static_cast<size_t>(other.GetLength()), 254, n))
            return -1;
        return strcmp(NarrowBuf(), n.c_str());
    }
    std::wstring w = WideCopy(other.NarrowBuf(), static_cast<size_t>(other.GetLength()));
    return wcscmp(WideBuf(), w.c_str());
}

int CKTString::Compare(const char* text) const
{
    if (!text) {
        KT_ASSERT_FAILED();
        return -1;
    }
    if (m_kind == KT_NARROW)
        return strcmp(NarrowBuf(), text);
    std::wstring w = WideCopy(text, strlen(text));
    return wcscmp(WideBuf(), w.c_str());
}

int CKTString::Compare(const wchar_t* text) const
{
    if (!text) {
        KT_ASSERT_FAILED();
        return -1;
    }
    if (m_kind == KT_WIDE)
        return wcscmp(WideBuf(), text);
    // Widening the own bytes cannot fail, so this direction needs no refusal case, unlike a narrow
    // string compared with a wide CKTString.
    std::wstring w = WideCopy(NarrowBuf(), static_cast<size_t>(GetLength()));
    return wcscmp(w.c_str(), text);
}

int CKTString::CompareNoCase(const CKTString& other)
{
    if (&other == this)
        return ToNarrow() ? 0 : -1;
    // Narrows this string for good, not just for the comparison, while other is read as it is or
    // through a temporary copy. A result of -1 can mean "less" or that one side could not be
    // narrowed.
    if (!ToNarrow())
        return -1;
    if (other.m_kind == KT_NARROW)
        return strcasecmp(NarrowBuf(), other.NarrowBuf());
    std::string n;
    if (!NarrowCopy(other.WideBuf(), static_cast<size_t>(other.GetLength()), 254, n))
        return -1;
    return strcasecmp(NarrowBuf(), n.c_str());
}

int CKTString::CompareNoCase(const char* text)
{
    if (!text) {
        KT_ASSERT_FAILED();
        return -1;
    }
    if (!ToNarrow())
        return -1;
    return strcasecmp(NarrowBuf(), text);
}

int CKTString::CompareNoCase(const wchar_t* text)
{
    if (!text) {
        KT_ASSERT_FAILED();
        return -1;
    }
    if (!ToNarrow())
        return -1;
    std::string n;
    // Wide text with a character outside 0 to 254 gives -1 here, after this string has already
    // been made narrow.
    if (!NarrowCopy(text, wcslen(text), 254, n))
        return -1;
    return strcasecmp(NarrowBuf(), n.c_str());
}
