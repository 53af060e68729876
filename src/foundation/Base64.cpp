/*
 * Converts bytes to Base64 text and back through two heap buffers that the object owns and reuses.
 * Both directions first store the input in one buffer (text without its whitespace) and then write
 * the result to the other, group by group: three bytes against four 6-bit values. After either
 * call the getters therefore return both forms. Pointers they gave earlier do not outlast the next
 * call, which clears or replaces both buffers.
 */
#include "foundation/Base64.h"

#include <cstring>
#include <string>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Indexed by an unsigned byte, so each possible input byte has an entry and lookups need no range
// check.
struct ReverseTable {
    uint8_t v[256];
};

// 254 for non-alphabet bytes, 0..63 for alphabet characters (also with bit 7 set),
// 255 for "=" (also with bit 7 set). Built at compile time, so no thread ever races on it.
constexpr ReverseTable MakeReverse()
{
    ReverseTable t{};
    for (int i = 0; i < 256; ++i)
        t.v[i] = 254;
    for (int i = 0; i < 64; ++i) {
        unsigned char c = static_cast<unsigned char>(kAlphabet[i]);
        t.v[c] = static_cast<uint8_t>(i);
        t.v[c | 0x80] = static_cast<uint8_t>(i);
    }
    const unsigned char pad = '=';
    t.v[pad] = 255;
    t.v[pad | 0x80] = 255;
    return t;
}

constexpr ReverseTable kReverse = MakeReverse();
constexpr char kEmpty[1] = {0};

// Largest input whose encoding size still fits comfortably in 32 bits.
constexpr unsigned kMaxInput = 0x3fffffffu;

// The result is above size, not just equal to it: 0 and 4095 give 4096, 4096 gives 8192.
unsigned RoundedCapacity(unsigned size) { return (size + 4096u) / 4096u * 4096u; }

}  // namespace

Base64Coder::Base64Coder() = default;

Base64Coder::~Base64Coder()
{
    delete[] m_decoded;
    delete[] m_encoded;
}

const uint8_t* Base64Coder::GetDecoded() const
{
    // Before the first allocation callers get a pointer to one zero byte, not null.
    return m_decoded ? m_decoded : reinterpret_cast<const uint8_t*>(kEmpty);
}

const char* Base64Coder::GetEncoded() const { return m_encoded ? m_encoded : kEmpty; }

namespace {
// Replaces a buffer too small for size by one of (size + 4096) rounded down to 4096 bytes;
// the whole buffer is zero-filled either way.
template <class T>
void Reserve(T*& buffer, unsigned& capacity, unsigned size)
{
    // The clamp keeps size + 4096 within 32 bits in RoundedCapacity.
    if (size > kMaxInput * 2u)
        size = kMaxInput * 2u;
    if (capacity < size || !buffer) {
        delete[] buffer;
        capacity = RoundedCapacity(size);
        buffer = new T[capacity];
    }
    std::memset(buffer, 0, capacity);
}
}  // namespace

void Base64Coder::AllocEncoded(unsigned size)
{
    Reserve(m_encoded, m_encodedCapacity, size);
    m_encodedLength = 0;
}

void Base64Coder::AllocDecoded(unsigned size)
{
    Reserve(m_decoded, m_decodedCapacity, size);
    m_decodedLength = 0;
}

// Codes 7 to 13 take in bell and backspace besides tab and the line breaks.
int Base64Coder::IsWhitespace(char c) { return (c >= 7 && c <= 13) || c == ' '; }

void Base64Coder::SetEncodedInput(const char* text, unsigned length)
{
    // length is an upper bound, as dropping whitespace only shortens the text.
    AllocEncoded(length);
    for (unsigned i = 0; i < length; ++i)
        if (!IsWhitespace(text[i]))
            m_encoded[m_encodedLength++] = text[i];
}

void Base64Coder::SetDecodedInput(const void* data, unsigned length)
{
    AllocDecoded(length);
    // Empty input may come with a null pointer, which memcpy must not get.
    if (length)
        std::memcpy(m_decoded, data, length);
    m_decodedLength = length;
}

// Regroups 24 bits as four values of 6 bits: 77, 0, 0 becomes 19, 16, 0, 0.
void Base64Coder::SplitGroup(Base64Group& out, const Base64Group& g)
{
    out.b[0] = static_cast<uint8_t>(g.b[0] >> 2);
    out.b[1] = static_cast<uint8_t>(((g.b[0] & 0x03) << 4) | (g.b[1] >> 4));
    out.b[2] = static_cast<uint8_t>(((g.b[1] & 0x0f) << 2) | (g.b[2] >> 6));
    out.b[3] = static_cast<uint8_t>(g.b[2] & 0x3f);
    out.count = g.count;
}

// The inverse of SplitGroup: 19, 22, 5, 46 becomes 77, 97, 110. The casts drop bits shifted past
// the eighth, and the masks keep high bits of one value out of the byte before it.
void Base64Coder::JoinGroup(Base64Group& out, const Base64Group& g)
{
    out.b[0] = static_cast<uint8_t>((g.b[0] << 2) | ((g.b[1] & 0x3f) >> 4));
    out.b[1] = static_cast<uint8_t>((g.b[1] << 4) | ((g.b[2] & 0x3f) >> 2));
    out.b[2] = static_cast<uint8_t>((g.b[2] << 6) | (g.b[3] & 0x3f));
    out.b[3] = 0;
    out.count = g.count;
}

void Base64Coder::EncodeGroup(const Base64Group& group, char* out)
{
    Base64Group v;
    SplitGroup(v, group);
    for (int i = 0; i < 4; ++i)
        out[i] = kAlphabet[v.b[i] & 0x3f];
    // Absent bytes were encoded as zeros, and their characters now become padding: 77 alone gives
    // TQ==, 77 and 97 give TWE=.
    if (group.count == 1)
        out[2] = out[3] = '=';
    else if (group.count == 2)
        out[3] = '=';
}

// Writes three bytes whatever group.count says. Decode advances its length by the real count, so
// the next group or the final clearing overwrites the surplus.
void Base64Coder::DecodeGroup(const Base64Group& group, uint8_t* out)
{
    Base64Group bytes;
    JoinGroup(bytes, group);
    out[0] = bytes.b[0];
    out[1] = bytes.b[1];
    out[2] = bytes.b[2];
}

// Tests against the whole capacity, so a pointer into the middle of a buffer counts too.
bool Base64Coder::IsOwnBuffer(const void* p) const
{
    const char* c = static_cast<const char*>(p);
    const char* e = m_encoded;
    const char* d = reinterpret_cast<const char*>(m_decoded);
    return (e && c >= e && c < e + m_encodedCapacity) || (d && c >= d && c < d + m_decodedCapacity);
}

void Base64Coder::Encode(const void* data, unsigned length)
{
    // Both cases count as empty input, which leaves the buffers zeroed and the lengths at 0.
    if (length > kMaxInput || (!data && length))
        length = 0;
    if (length && IsOwnBuffer(data)) {
        // our own buffers are about to be refilled: work on a copy
        std::string copy(static_cast<const char*>(data), length);
        // The copy lies outside both buffers, so this recurses only once.
        Encode(copy.data(), length);
        return;
    }
    SetDecodedInput(data, length);
    // Four characters for each started group of three bytes, plus the terminating zero: 4 bytes
    // need 2 * 4 + 1 = 9.
    unsigned need = (length + 2) / 3 * 4 + 1;
    AllocEncoded(2 * length > need ? 2 * length : need);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    unsigned i = 0;
    for (; i + 3 <= length; i += 3) {
        Base64Group g{{p[i], p[i + 1], p[i + 2], 0}, 3};
        EncodeGroup(g, m_encoded + m_encodedLength);
        m_encodedLength += 4;
    }
    if (i < length) {
        // One or two bytes are left; count tells EncodeGroup how much to pad.
        Base64Group g{{p[i], static_cast<uint8_t>(i + 1 < length ? p[i + 1] : 0), 0, 0},
                      static_cast<uint8_t>(length - i)};
        EncodeGroup(g, m_encoded + m_encodedLength);
        m_encodedLength += 4;
    }
}

void Base64Coder::Encode(const char* text)
{
    if (!text)
        return;
    // A text longer than kMaxInput is cut there, whereas the overload with a length takes it as
    // empty.
    Encode(text, static_cast<unsigned>(strnlen(text, kMaxInput)));
}

void Base64Coder::Decode(const char* text, unsigned length)
{
    if (length > kMaxInput || (!text && length))
        length = 0;
    if (length && IsOwnBuffer(text)) {
        std::string copy(text, length);
        Decode(copy.data(), length);
        return;
    }
    SetEncodedInput(text, length);
    AllocDecoded(length);
    const char* e = m_encoded;
    unsigned n = m_encodedLength;
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) {
        Base64Group g;
        int data = 3;
        for (int k = 0; k < 4; ++k) {
            uint8_t v = kReverse.v[static_cast<unsigned char>(e[i + k])];
            // Padding counts only in the third and fourth places. TQ== lowers data to 1 at k = 2,
            // and k = 3 cannot raise it again; TWE= gives 2.
            if (v == 255 && k >= 2) {
                v = 0;
                if (data > k - 1)
                    data = k - 1;  // padding: only the bytes before it are data
            }
            g.b[k] = v;
        }
        g.count = static_cast<uint8_t>(data);
        DecodeGroup(g, m_decoded + m_decodedLength);
        m_decodedLength += static_cast<unsigned>(data);
    }
    // Text without padding may end in a short group: 2 characters give 12 / 8 = 1 byte, 3 give 18
    // / 8 = 2, and a single one gives none.
    unsigned rest = n - i;
    if (rest > 0 && rest < 4) {
        Base64Group g{{0, 0, 0, 0}, 0};
        for (unsigned k = 0; k < rest; ++k) {
            uint8_t v = kReverse.v[static_cast<unsigned char>(e[i + k])];
            g.b[k] = v == 255 ? 0 : v;
        }
        g.count = static_cast<uint8_t>(rest);
        DecodeGroup(g, m_decoded + m_decodedLength);
        // rest characters carry rest * 6 bits: whole bytes only
        m_decodedLength += rest * 6 / 8;
    }
    // bytes beyond the counted length stay zero
    if (m_decodedLength < m_decodedCapacity)
        std::memset(m_decoded + m_decodedLength, 0, m_decodedCapacity - m_decodedLength);
}

void Base64Coder::Decode(const char* text)
{
    if (!text)
        return;
    Decode(text, static_cast<unsigned>(strnlen(text, kMaxInput)));
}
