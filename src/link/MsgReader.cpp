/*
 * Decodes the fields of one message payload in sequence, each read starting where the last one
 * left the cursor. Numbers pass through one bounded copy and are put together from little-endian
 * bytes; strings share a check of their length word before either text form is built. Running
 * short sets a sticky error flag, so a caller can read a run of fields and test the flag once at
 * the end, provided no string, colour or corner read that clears it comes between. The payload is
 * borrowed, while clones and string results are separate objects.
 */
#include "link/MsgReader.h"

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "link/KTMSG.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Skips beyond this are clamped, so cursors always fit an int.
constexpr int64_t kCursorLimit = 0x7fff0000;

// Rounds up to a multiple of 4, the step of padded fields: 5 becomes 8, and 8 stays 8.
uint32_t Pad4(uint32_t n)
{
    return (n + 3u) & ~3u;
}

} // namespace

// A null payload forces the length to 0, so the bounds checks hold without a separate null test.
// The starting cursor is not clamped; one beyond the length just leaves nothing to read.
CKTMSGReader::CKTMSGReader(int sinkId, int msgId, const uint8_t* payload, uint32_t length, uint32_t cursor,
                           int readError)
    : m_payload(payload),
      m_length(payload ? length : 0),
      m_cursor(cursor),
      m_readError(readError),
      m_sinkId(static_cast<int16_t>(sinkId)),
      m_msgId(static_cast<int16_t>(msgId))
{
}

// The cursor may lie past the end after a Skip or a padded last field, so the pointer is held at
// the end of the payload.
const uint8_t* CKTMSGReader::GetReadPointer() const
{
    if (!m_payload)
        return nullptr;
    return m_payload + (m_cursor < m_length ? m_cursor : m_length);
}

// Moves either way and leaves the error flag alone. The sum is made in 64 bits so it cannot wrap:
// from cursor 4, a skip of -10 ends at 0. Going beyond the payload is allowed, and the next read
// then fails.
void CKTMSGReader::Skip(int n)
{
    int64_t c = static_cast<int64_t>(m_cursor) + n;
    if (c < 0)
        c = 0;
    if (c > kCursorLimit)
        c = kCursorLimit;
    m_cursor = static_cast<uint32_t>(c);
}

// The caller owns the new message. The whole payload is copied, wherever the cursor stands.
CKTMSG* CKTMSGReader::Clone() const
{
    CKTMSG* m = new CKTMSG(0);
    m->CopyPayloadFrom(m_sinkId, m_msgId, m_payload, m_length);
    return m;
}

CKTMSG* CKTMSGReader::CloneRest() const
{
    CKTMSG* m = new CKTMSG(0);
    uint32_t rest = Avail();
    // With nothing left the cursor may be past the end, so no pointer is formed from it.
    m->CopyPayloadFrom(m_sinkId, m_msgId, rest ? At() : nullptr, rest);
    return m;
}

// ---------------------------------------------------------------------------------------
// Numbers

bool CKTMSGReader::Take(void* dst, uint32_t n)
{
    // All or nothing: on a shortage neither the destination nor the cursor changes. No padding is
    // applied, unlike GetBytes.
    if (Avail() < n) {
        m_readError = 1;
        return false;
    }
    memcpy(dst, At(), n);
    m_cursor += n;
    return true;
}

// One little-endian number of sizeof(T) bytes; stored only when out is not null.
template <typename T>
bool CKTMSGReader::ReadValue(T* out)
{
    uint8_t b[sizeof(T)];
    if (!Take(b, sizeof(T)))
        return false;
    uint64_t v = 0;
    // Building the value by shifts makes it independent of host byte order and alignment: bytes 34
    // 12 give 0x1234.
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<uint64_t>(b[i]) << (8 * i);
    if (out)
        *out = static_cast<T>(v);
    return true;
}

// The value, or 0 when too few bytes are left (the read-error flag is then set).
template <typename T>
T CKTMSGReader::GetValue()
{
    // ReadValue leaves v alone when it fails, so this zero is what the caller then gets.
    T v = 0;
    ReadValue(&v);
    return v;
}

int CKTMSGReader::GetByte()
{
    return GetValue<uint8_t>();
}

int CKTMSGReader::ReadByte(uint8_t* out)
{
    return ReadValue(out);
}

int CKTMSGReader::ReadByte(int8_t* out)
{
    return ReadValue(out);
}

int CKTMSGReader::ReadByte(char* out)
{
    return ReadValue(out);
}

bool CKTMSGReader::GetBool()
{
    // Only the lowest bit counts: 3 reads as true, 2 as false.
    return (GetByte() & 1) != 0;
}

int CKTMSGReader::GetInt16()
{
    // The signed type widens with its sign: bytes FE FF give -2 here and 65534 from GetUInt16.
    return GetValue<int16_t>();
}

int CKTMSGReader::GetUInt16()
{
    return GetValue<uint16_t>();
}

int CKTMSGReader::ReadInt16(int16_t* out)
{
    return ReadValue(out);
}

int CKTMSGReader::ReadUInt16(uint16_t* out)
{
    return ReadValue(out);
}

int CKTMSGReader::GetInt32()
{
    return GetValue<int32_t>();
}

uint32_t CKTMSGReader::GetUInt32()
{
    return GetValue<uint32_t>();
}

int CKTMSGReader::ReadInt32(int32_t* out)
{
    return ReadValue(out);
}

int CKTMSGReader::ReadUInt32(uint32_t* out)
{
    return ReadValue(out);
}

int64_t CKTMSGReader::GetInt64()
{
    return GetValue<int64_t>();
}

int CKTMSGReader::ReadInt64(int64_t* out)
{
    return ReadValue(out);
}

int CKTMSGReader::ReadUInt64(uint64_t* out)
{
    return ReadValue(out);
}

double CKTMSGReader::GetDouble()
{
    // The eight bytes are read as an integer first, which settles the byte order, and memcpy then
    // moves the bits without breaking aliasing rules.
    uint64_t bits = 0;
    if (!ReadValue(&bits))
        return 0.0;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

int CKTMSGReader::GetBytes(void* dst, int n)
{
    // A negative count is refused before the cast, which would turn it into a huge one.
    if (n < 0 || Avail() < static_cast<uint32_t>(n)) {
        m_readError = 1;
        return 0;
    }
    if (n > 0) {
        if (dst)
            memcpy(dst, At(), static_cast<size_t>(n));
        else
            KT_ASSERT_FAILED();
    }
    // Only n bytes must be present, but the cursor moves by the padded size: 5 bytes move it by 8.
    // It can so end up to 3 past the payload, which Avail treats as empty.
    m_cursor += Pad4(static_cast<uint32_t>(n));
    return 1;
}

// ---------------------------------------------------------------------------------------
// Strings

// The steps the two string readers share: the word and its checks. The flag stays set
// when the field fails; a skipped text is already stepped over.
CKTMSGReader::StringField CKTMSGReader::StringWord(uint32_t* byteCount, bool* wide, uint32_t* padded)
{
    if (m_readError)
        return StringField::Failed;
    // Set ahead of the checks so that every failing return leaves it set; the paths that succeed
    // clear it.
    m_readError = 1;
    if (Avail() < 4)
        return StringField::Failed;
    // The top bit marks 16-bit text and the rest is a byte count: 0x80000006 is a wide text of 6
    // bytes, 3 characters, padded to 8.
    uint32_t word = GetLE32(At());
    m_cursor += 4;
    uint32_t count = word & 0x7fffffffu;
    *wide = (word & 0x80000000u) != 0;
    if (count > m_length || count > Avail()) {
        LogDebug("CKTMSG %d: string of %u bytes with %u left", m_msgId, count, Avail());
        return StringField::Failed;
    }
    *byteCount = count;
    *padded = Pad4(count);
    // A wide text of 5000 characters would pass the string ceiling.
    if (count == 0 || count > static_cast<uint32_t>(kMaxStringBytes) ||
        (*wide && count / 2 > static_cast<uint32_t>(CKTString::kMaxWide))) {
        // An empty or overlong text counts as read, so the fields after it stay in step: a count
        // of 10001 moves the cursor by 10004.
        m_cursor += *padded;
        m_readError = 0;
        return StringField::Skipped;
    }
    return StringField::Text;
}

int CKTMSGReader::ReadString(CKTString& target)
{
    uint32_t count = 0, padded = 0;
    bool wide = false;
    StringField r = StringWord(&count, &wide, &padded);
    if (r == StringField::Failed)
        return 0;
    if (r == StringField::Skipped) {
        // The target becomes empty but keeps its kind, with a size of one terminator: 1 byte
        // narrow, 4 wide. After a failed field it is not touched at all.
        target.SetRaw(target.GetKind(), target.IsNarrow() ? 1 : 4, nullptr);
        return 1;
    }
    const uint8_t* t = At();
    if (wide) {
        // An odd byte count loses its last byte here, yet the cursor still moves by the padded
        // size: 7 bytes give 3 characters and a step of 8.
        uint32_t chars = count / 2;
        wchar_t* w = static_cast<wchar_t*>(CKTString::AllocChars(static_cast<int>(chars + 1)));
        for (uint32_t i = 0; i < chars; ++i)
            w[i] = static_cast<wchar_t>(GetLE16(t + 2 * i));
        w[chars] = 0;
        // The target takes over the buffer, so it is not freed here. The size is in bytes, at 4
        // per character, terminator included.
        target.AdoptBuffer(KT_WIDE, w, static_cast<int>((chars + 1) * 4));
    } else {
        char* n = static_cast<char*>(CKTString::AllocBytes(static_cast<int>(count + 1)));
        memcpy(n, t, count);
        n[count] = '\0';
        target.AdoptBuffer(KT_NARROW, n, static_cast<int>(count + 1));
    }
    m_cursor += padded;
    m_readError = 0;
    return 1;
}

// Failure and empty text look the same in the result; HasReadError tells them apart.
CKTString CKTMSGReader::GetString()
{
    CKTString s;
    if (!ReadString(s))
        return CKTString();
    return s;
}

// On failure *count is 0 and *array keeps its old value. On success that old value is freed, so it
// must be null or come from malloc.
int CKTMSGReader::ReadStringW(wchar_t** array, int* count)
{
    if (count)
        *count = 0;
    uint32_t bytes = 0, padded = 0;
    bool wide = false;
    StringField r = StringWord(&bytes, &wide, &padded);
    if (r == StringField::Failed)
        return 0;
    const bool text = r == StringField::Text;
    const uint8_t* t = text ? At() : nullptr;
    // For narrow text the byte count is an upper limit, since each decoded character uses at least
    // one byte; n therefore stays within the buffer.
    uint32_t chars = !text ? 0 : (wide ? bytes / 2 : bytes);
    wchar_t* out = static_cast<wchar_t*>(malloc((static_cast<size_t>(chars) + 1) * sizeof(wchar_t)));
    if (!out) {
        m_readError = 1;
        return 0;
    }
    uint32_t n = 0;
    if (text && wide) {
        for (uint32_t i = 0; i < chars; ++i)
            out[n++] = static_cast<wchar_t>(GetLE16(t + 2 * i));
    } else if (text) {
        mbstate_t st{};
        uint32_t i = 0;
        while (i < bytes) {
            wchar_t wc = 0;
            size_t k = mbrtowc(&wc, reinterpret_cast<const char*>(t + i), bytes - i, &st);
            if (k == 0) {  // an embedded zero byte
                out[n++] = 0;
                ++i;
            } else if (k == static_cast<size_t>(-1) || k == static_cast<size_t>(-2)) {
                // Not valid in the locale's encoding: take the byte as its own code.
                out[n++] = static_cast<wchar_t>(t[i]);
                // The conversion state is unspecified after an invalid sequence, so it starts
                // afresh for the next byte.
                st = mbstate_t{};
                ++i;
            } else {
                out[n++] = wc;
                i += static_cast<uint32_t>(k);
            }
        }
    }
    out[n] = 0;
    // StringWord has already stepped over a skipped text; moving again would lose the next field.
    if (text)
        m_cursor += padded;
    m_readError = 0;
    if (array) {
        free(*array);
        *array = out;
    } else {
        free(out);
    }
    if (count)
        *count = static_cast<int>(n);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Colours, rectangles, addresses

int CKTMSGReader::GetColor24()
{
    if (m_readError)
        return 0;
    int r = GetByte();
    int g = GetByte();
    int b = GetByte();
    // Red is the lowest byte: 1, 2, 3 give 1 + 512 + 196608 = 197121. The three bytes are not
    // padded.
    return r + g * 256 + b * 65536;
}

int CKTMSGReader::ReadColor(int* out)
{
    if (m_readError)
        return 0;
    int32_t r = 0, g = 0, b = 0;
    if (!ReadInt32(&r) || !ReadInt32(&g) || !ReadInt32(&b)) {
        m_readError = 1;
        return 0;
    }
    m_readError = 0;
    // Unsigned arithmetic wraps where signed would overflow. Channels are not masked, so a green
    // of 256 carries into blue.
    if (out)
        *out = static_cast<int>(static_cast<uint32_t>(r) + static_cast<uint32_t>(g) * 256u +
                                static_cast<uint32_t>(b) * 65536u);
    return 1;
}

CKTRect CKTMSGReader::GetRect()
{
    CKTRect r;
    r.x = GetInt32();
    r.y = GetInt32();
    r.dx = GetInt32();
    r.dy = GetInt32();
    return r;
}

CKTRect CKTMSGReader::GetRect16()
{
    CKTRect r;
    r.x = GetInt16();
    r.y = GetInt16();
    r.dx = GetInt16();
    r.dy = GetInt16();
    return r;
}

int CKTMSGReader::ReadRectCorners(int out[4])
{
    if (m_readError)
        return 0;
    int32_t x = 0, y = 0, w = 0, h = 0;
    if (!ReadInt32(&x) || !ReadInt32(&y) || !ReadInt32(&w) || !ReadInt32(&h)) {
        m_readError = 1;
        return 0;
    }
    m_readError = 0;
    if (out) {
        out[0] = x;
        out[1] = y;
        // Corners are inclusive: x 10 with width 5 gives 14, and width 0 gives x - 1. The sum is
        // made in 64 bits to avoid signed overflow.
        out[2] = static_cast<int>(static_cast<int64_t>(x) + w - 1);
        out[3] = static_cast<int>(static_cast<int64_t>(y) + h - 1);
    }
    return 1;
}

uint32_t CKTMSGReader::GetIPv4()
{
    short a = static_cast<short>(GetInt16());
    short b = static_cast<short>(GetInt16());
    short c = static_cast<short>(GetInt16());
    short d = static_cast<short>(GetInt16());
    char text[32];
    snprintf(text, sizeof text, "%hd.%hd.%hd.%hd", a, b, c, d);
    // The four words become dotted text, so the result is in network order. A word outside 0 to
    // 255, such as 300, makes inet_addr return INADDR_NONE.
    return inet_addr(text);
}
