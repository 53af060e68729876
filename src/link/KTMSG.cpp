#include "link/KTMSG.h"

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Growth beyond this is refused so that lengths and sizes always fit an int.
constexpr uint64_t kGrowLimit = 0x7fff0000u;

uint32_t Pad4(uint32_t n)
{
    return (n + 3u) & ~3u;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction and lifetime

void CKTMSG::InitEmpty()
{
    m_sinkId = -1;
    m_msgId = -1;
    m_length = 0;
    m_buf = nullptr;
    m_capacity = 0;
    m_cursor = 0;
    m_owns = 1;
    m_readError = 0;
    memset(m_headerOnly, 0, sizeof m_headerOnly);
}

CKTMSG::CKTMSG(int sinkId, int msgId, int reserve, int owns)
{
    InitEmpty();
    (void)owns;
    m_sinkId = static_cast<int16_t>(sinkId);
    m_msgId = static_cast<int16_t>(msgId);
    if (reserve < 0 || static_cast<uint32_t>(reserve) > kMaxPayload)
        return;
    if (!Grow(static_cast<uint32_t>(reserve)))
        return;
    m_length = static_cast<uint32_t>(reserve);
    WriteHeader();
}

CKTMSG::CKTMSG(const void* raw)
{
    InitEmpty();
    Wrap(raw);
}

CKTMSG::CKTMSG(const void* raw, size_t available)
{
    InitEmpty();
    int sink = 0, msg = 0;
    uint32_t len = 0;
    if (!PeekHeader(raw, available, &sink, &msg, &len) || len > kMaxPayload ||
        static_cast<uint64_t>(len) + kHeaderSize > available) {
        LogDebug("CKTMSG: raw block of %zu bytes does not hold its message", available);
        return;
    }
    Wrap(raw);
}

void CKTMSG::Wrap(const void* raw)
{
    if (!raw)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(raw);
    uint32_t len = GetLE32(p + 4);
    if (len > kMaxPayload)
        return;
    m_sinkId = static_cast<int16_t>(GetLE16(p));
    m_msgId = static_cast<int16_t>(GetLE16(p + 2));
    m_length = len;
    m_buf = const_cast<uint8_t*>(p);  // borrowed: never written through
    m_capacity = len + kHeaderSize;
    m_owns = 0;
}

CKTMSG::CKTMSG(int owns)
{
    InitEmpty();
    // A block allocated later by the writers is freed by the destructor whatever `owns` says.
    (void)owns;
}

CKTMSG::CKTMSG(const CKTMSG& other)
{
    InitEmpty();
    CopyPayloadFrom(other.m_sinkId, other.m_msgId, other.GetPayload(), other.m_buf ? other.m_length : 0);
}

CKTMSG& CKTMSG::operator=(const CKTMSG& other)
{
    if (this != &other) {
        CKTMSG copy(other);
        FreeBlock();
        InitEmpty();
        CopyPayloadFrom(copy.m_sinkId, copy.m_msgId, copy.GetPayload(), copy.m_buf ? copy.m_length : 0);
    }
    return *this;
}

CKTMSG::~CKTMSG()
{
    FreeBlock();
}

void CKTMSG::FreeBlock()
{
    if (m_owns && m_buf)
        free(m_buf);
    m_buf = nullptr;
    m_capacity = 0;
    m_owns = 1;
}

// Fresh owned contents: the given ids and a copy of the payload; cursor 0, no read error.
void CKTMSG::CopyPayloadFrom(int sinkId, int msgId, const uint8_t* payload, uint32_t length)
{
    m_sinkId = static_cast<int16_t>(sinkId);
    m_msgId = static_cast<int16_t>(msgId);
    m_cursor = 0;
    m_readError = 0;
    m_length = 0;
    if (length == 0 || !payload || length > kMaxPayload)
        return;  // an oversize payload leaves a header-only message
    if (!Grow(length))
        return;
    memcpy(m_buf + kHeaderSize, payload, length);
    m_length = length;
    WriteHeader();
}

CKTMSG* CKTMSG::Clone() const
{
    return new CKTMSG(*this);
}

CKTMSG* CKTMSG::CloneRest() const
{
    CKTMSG* m = new CKTMSG(0);
    uint32_t rest = Avail();
    m->CopyPayloadFrom(m_sinkId, m_msgId, rest ? GetReadPointer() : nullptr, rest);
    return m;
}

CKTMSG* CKTMSG::CloneExtended(uint32_t n) const
{
    CKTMSG* m = new CKTMSG(0);
    m->m_sinkId = m_sinkId;
    m->m_msgId = m_msgId;
    uint32_t have = m_buf ? m_length : 0;
    uint64_t total = static_cast<uint64_t>(have) + n;
    if (total == 0 || total > kMaxPayload)
        return m;
    if (!m->Grow(total))
        return m;
    if (have)
        memcpy(m->m_buf + kHeaderSize, GetPayload(), have);
    memset(m->m_buf + kHeaderSize + have, 0, n);
    m->m_length = static_cast<uint32_t>(total);
    m->WriteHeader();
    return m;
}

void CKTMSG::CopyFromRaw(const void* raw)
{
    if (!raw)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(raw);
    uint32_t len = GetLE32(p + 4);
    int sink = static_cast<int16_t>(GetLE16(p));
    int msg = static_cast<int16_t>(GetLE16(p + 2));
    CKTMSG fresh(sink, msg, 0);
    if (len <= kMaxPayload)
        fresh.AddBytesPadded(p + kHeaderSize, static_cast<int>(len));
    fresh.m_cursor = 0;
    *this = fresh;
}

void CKTMSG::SetFromRaw(const void* raw)
{
    if (!raw)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(raw);
    uint32_t len = GetLE32(p + 4);
    CKTMSG fresh(0);
    fresh.CopyPayloadFrom(static_cast<int16_t>(GetLE16(p)), static_cast<int16_t>(GetLE16(p + 2)), p + kHeaderSize,
                          len <= kMaxPayload ? len : 0);
    *this = fresh;
}

void CKTMSG::Reset(int msgId, int reserve)
{
    m_msgId = static_cast<int16_t>(msgId);
    m_length = 0;
    m_cursor = 0;
    m_readError = 0;
    if (reserve > 0 && static_cast<uint32_t>(reserve) <= kMaxPayload)
        Grow(static_cast<uint32_t>(reserve));
    if (m_buf && m_owns)
        WriteHeader();
}

int CKTMSG::PeekHeader(const void* raw, size_t available, int* sinkId, int* msgId, uint32_t* length)
{
    if (!raw || available < static_cast<size_t>(kHeaderSize))
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(raw);
    if (sinkId)
        *sinkId = static_cast<int16_t>(GetLE16(p));
    if (msgId)
        *msgId = static_cast<int16_t>(GetLE16(p + 2));
    if (length)
        *length = GetLE32(p + 4);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Block management

bool CKTMSG::Grow(uint64_t payloadBytes)
{
    if (m_owns && m_buf && m_capacity >= payloadBytes + kHeaderSize)
        return true;
    if (payloadBytes > kGrowLimit) {
        LogDebug("CKTMSG: refused to grow message %d to %llu bytes", m_msgId,
                 static_cast<unsigned long long>(payloadBytes));
        return false;
    }
    uint64_t capacity = (payloadBytes + kHeaderSize + 4096) / 4096 * 4096;
    if (!m_owns && m_buf) {
        // A borrowed block is never resized: write on an owned copy instead.
        ReportAssertion("link/KTMSG.cpp", __LINE__, 1);
        uint64_t want = capacity < m_capacity ? m_capacity : capacity;
        uint8_t* copy = static_cast<uint8_t*>(malloc(want));
        if (!copy)
            return false;
        memset(copy, 0xFF, want);
        memcpy(copy, m_buf, m_capacity);
        m_buf = copy;
        m_capacity = static_cast<uint32_t>(want);
        m_owns = 1;
        WriteHeader();
        return true;
    }
    if (!m_buf) {
        uint8_t* block = static_cast<uint8_t*>(malloc(capacity));
        if (!block)
            return false;
        memset(block, 0xFF, capacity);
        m_buf = block;
        m_capacity = static_cast<uint32_t>(capacity);
        m_owns = 1;
        WriteHeader();
        return true;
    }
    uint8_t* block = static_cast<uint8_t*>(realloc(m_buf, capacity));
    if (!block)
        return false;
    memset(block + m_capacity, 0xFF, capacity - m_capacity);
    m_buf = block;
    m_capacity = static_cast<uint32_t>(capacity);
    return true;
}

void CKTMSG::PutHeader(uint8_t* h) const
{
    PutLE16(h, static_cast<uint16_t>(m_sinkId));
    PutLE16(h + 2, static_cast<uint16_t>(m_msgId));
    PutLE32(h + 4, m_length);
}

void CKTMSG::WriteHeader()
{
    PutHeader(m_buf && m_owns ? m_buf : m_headerOnly);
}

uint8_t* CKTMSG::WriteSpace(uint32_t n)
{
    uint64_t end = static_cast<uint64_t>(m_length > m_cursor ? m_length : m_cursor) + n;
    if (!Grow(end))
        return nullptr;
    return m_buf + kHeaderSize + m_cursor;
}

void CKTMSG::Advance(uint32_t n)
{
    m_cursor += n;
    m_length = m_cursor;
}

void CKTMSG::SetSinkId(int id)
{
    m_sinkId = static_cast<int16_t>(id);
    if (m_buf && m_owns)
        WriteHeader();
}

void CKTMSG::SetMsgId(int id)
{
    m_msgId = static_cast<int16_t>(id);
    if (m_buf && m_owns)
        WriteHeader();
}

void CKTMSG::SetLength(int n)
{
    if (n < 0) {
        KT_ASSERT_FAILED();
        return;
    }
    // The length never claims more bytes than the block holds.
    if (n > 0 && !Grow(static_cast<uint32_t>(n)))
        return;
    m_length = static_cast<uint32_t>(n);
    if (m_buf && m_owns)
        WriteHeader();
}

const uint8_t* CKTMSG::GetRawBuffer()
{
    if (!m_buf) {
        m_length = 0;
        WriteHeader();
        return m_headerOnly;
    }
    if (m_owns) {
        WriteHeader();
        return m_buf;
    }
    // Borrowed: its header already holds the ids and length, unless they were changed.
    uint8_t h[kHeaderSize];
    PutHeader(h);
    if (memcmp(h, m_buf, kHeaderSize) != 0) {
        uint8_t* copy = static_cast<uint8_t*>(malloc(m_capacity));
        if (!copy)
            return m_buf;
        memcpy(copy, m_buf, m_capacity);
        m_buf = copy;
        m_owns = 1;
        WriteHeader();
    }
    return m_buf;
}

uint8_t* CKTMSG::GetPayload()
{
    if (!m_buf)
        return nullptr;
    return m_buf + kHeaderSize;
}

const uint8_t* CKTMSG::GetPayload() const
{
    return m_buf ? m_buf + kHeaderSize : nullptr;
}

const uint8_t* CKTMSG::GetReadPointer() const
{
    if (!m_buf)
        return nullptr;
    uint32_t at = m_cursor < m_length ? m_cursor : m_length;
    return m_buf + kHeaderSize + at;
}

void CKTMSG::Skip(int n)
{
    int64_t c = static_cast<int64_t>(m_cursor) + n;
    if (c < 0)
        c = 0;
    if (c > static_cast<int64_t>(kGrowLimit))
        c = kGrowLimit;
    m_cursor = static_cast<uint32_t>(c);
}

int CKTMSG::Equals(const CKTMSG& other) const
{
    if (m_msgId != other.m_msgId || m_length != other.m_length)
        return 0;
    if (m_length == 0)
        return 1;
    const uint8_t* a = GetPayload();
    const uint8_t* b = other.GetPayload();
    if (!a || !b)
        return a == b;
    return memcmp(a, b, m_length) == 0;
}

// ---------------------------------------------------------------------------------------
// Writers

int CKTMSG::AddLE(uint64_t v, uint32_t n)
{
    uint8_t* p = WriteSpace(n);
    if (!p)
        return 0;
    for (uint32_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    Advance(n);
    return 1;
}

int CKTMSG::AddByte(int v)
{
    return AddLE(static_cast<uint8_t>(v), 1);
}

int CKTMSG::AddBool(int v)
{
    return AddByte(v);
}

int CKTMSG::AddInt16(int v)
{
    return AddLE(static_cast<uint16_t>(v), 2);
}

int CKTMSG::AddUInt16(unsigned v)
{
    return AddInt16(static_cast<int>(v & 0xFFFFu));
}

int CKTMSG::AddInt32(int v)
{
    return AddUInt32(static_cast<uint32_t>(v));
}

int CKTMSG::AddUInt32(uint32_t v)
{
    return AddLE(v, 4);
}

int CKTMSG::AddInt64(int64_t v)
{
    return AddLE(static_cast<uint64_t>(v), 8);
}

int CKTMSG::AddDouble(double v)
{
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    return AddInt64(static_cast<int64_t>(bits));
}

int CKTMSG::AddString(const CKTString& s)
{
    uint32_t count = static_cast<uint32_t>(s.GetLength());
    bool wide = s.IsWide();
    uint32_t bytes = wide ? count * 2 : count;
    uint32_t padded = Pad4(bytes);
    uint8_t* p = WriteSpace(4 + padded);
    if (!p)
        return 0;
    PutLE32(p, wide ? (bytes | 0x80000000u) : bytes);
    uint8_t* t = p + 4;
    if (wide) {
        const wchar_t* w = static_cast<const wchar_t*>(s.GetData());
        for (uint32_t i = 0; i < count; ++i)
            PutLE16(t + 2 * i, static_cast<uint32_t>(w[i]) & 0xFFFFu);
    } else if (bytes) {
        memcpy(t, s.GetData(), bytes);
    }
    memset(t + bytes, 0, padded - bytes);
    Advance(4 + padded);
    return 1;
}

int CKTMSG::AddString(const char* s)
{
    CKTString text(s ? s : "");
    return AddString(text);
}

// n bytes of data (zeros for null data), then zeros up to the next multiple of four
// when pad is set.
int CKTMSG::AddRaw(const void* data, int n, bool pad)
{
    if (n < 0) {
        KT_ASSERT_FAILED();
        return 0;
    }
    uint32_t room = pad ? Pad4(static_cast<uint32_t>(n)) : static_cast<uint32_t>(n);
    uint8_t* p = WriteSpace(room);
    if (!p)
        return 0;
    if (data)
        memcpy(p, data, static_cast<size_t>(n));
    else
        memset(p, 0, static_cast<size_t>(n));
    memset(p + n, 0, room - static_cast<uint32_t>(n));
    Advance(room);
    return 1;
}

int CKTMSG::AddBytesPadded(const void* data, int n)
{
    return AddRaw(data, n, true);
}

int CKTMSG::AddBytes(const void* data, int n)
{
    return AddRaw(data, n, false);
}

int CKTMSG::AddColor24(int colour)
{
    return AddLE(static_cast<uint32_t>(colour), 3);
}

int CKTMSG::AddColor(int colour)
{
    return AddInt32(colour & 0xFF) && AddInt32((colour >> 8) & 0xFF) && AddInt32((colour >> 16) & 0xFF);
}

int CKTMSG::AddRect(const CKTRect& r)
{
    return AddInt32(r.x) && AddInt32(r.y) && AddInt32(r.dx) && AddInt32(r.dy);
}

int CKTMSG::AddRect16(const CKTRect& r)
{
    return AddInt16(r.x) && AddInt16(r.y) && AddInt16(r.dx) && AddInt16(r.dy);
}

int CKTMSG::AddRectCorners(int x1, int y1, int x2, int y2)
{
    return AddInt32(x1) && AddInt32(y1) && AddInt32(x2 - x1 + 1) && AddInt32(y2 - y1 + 1);
}

int CKTMSG::AddIPv4(uint32_t a)
{
    return AddInt16(a & 0xFF) && AddInt16((a >> 8) & 0xFF) && AddInt16((a >> 16) & 0xFF) &&
           AddInt16((a >> 24) & 0xFF);
}

// ---------------------------------------------------------------------------------------
// Readers

// One little-endian number of sizeof(T) bytes; stored only when out is not null.
template <typename T>
bool CKTMSG::ReadValue(T* out)
{
    uint8_t b[sizeof(T)];
    if (!Take(b, sizeof(T)))
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<uint64_t>(b[i]) << (8 * i);
    if (out)
        *out = static_cast<T>(v);
    return true;
}

// The value, or 0 when too few bytes are left (the read-error flag is then set).
template <typename T>
T CKTMSG::GetValue()
{
    T v = 0;
    ReadValue(&v);
    return v;
}

int CKTMSG::GetByte()
{
    return GetValue<uint8_t>();
}

int CKTMSG::ReadByte(uint8_t* out)
{
    return ReadValue(out);
}

int CKTMSG::ReadByte(int8_t* out)
{
    return ReadValue(out);
}

int CKTMSG::ReadByte(char* out)
{
    return ReadValue(out);
}

bool CKTMSG::GetBool()
{
    return (GetByte() & 1) != 0;
}

int CKTMSG::GetInt16()
{
    return GetValue<int16_t>();
}

int CKTMSG::GetUInt16()
{
    return GetValue<uint16_t>();
}

int CKTMSG::ReadInt16(int16_t* out)
{
    return ReadValue(out);
}

int CKTMSG::ReadUInt16(uint16_t* out)
{
    return ReadValue(out);
}

int CKTMSG::GetInt32()
{
    return GetValue<int32_t>();
}

uint32_t CKTMSG::GetUInt32()
{
    return GetValue<uint32_t>();
}

int CKTMSG::ReadInt32(int32_t* out)
{
    return ReadValue(out);
}

int CKTMSG::ReadUInt32(uint32_t* out)
{
    return ReadValue(out);
}

int64_t CKTMSG::GetInt64()
{
    return GetValue<int64_t>();
}

int CKTMSG::ReadInt64(int64_t* out)
{
    return ReadValue(out);
}

int CKTMSG::ReadUInt64(uint64_t* out)
{
    return ReadValue(out);
}

double CKTMSG::GetDouble()
{
    uint64_t bits = 0;
    if (!ReadValue(&bits))
        return 0.0;
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

int CKTMSG::GetBytes(void* dst, int n)
{
    if (n < 0 || Avail() < static_cast<uint32_t>(n)) {
        m_readError = 1;
        return 0;
    }
    if (n > 0) {
        if (dst)
            memcpy(dst, m_buf + kHeaderSize + m_cursor, static_cast<size_t>(n));
        else
            KT_ASSERT_FAILED();
    }
    m_cursor += Pad4(static_cast<uint32_t>(n));
    return 1;
}

// Steps shared by the two string readers: the word and its checks. 1 to go on with the
// text, 0 on failure (flag set), 2 for a text that reads as empty (already skipped).
int CKTMSG::StringWord(uint32_t* byteCount, bool* wide, uint32_t* padded)
{
    if (m_readError)
        return 0;
    m_readError = 1;
    if (Avail() < 4)
        return 0;
    uint32_t word = GetLE32(m_buf + kHeaderSize + m_cursor);
    m_cursor += 4;
    uint32_t count = word & 0x7fffffffu;
    *wide = (word & 0x80000000u) != 0;
    if (count > m_length || count > Avail()) {
        LogDebug("CKTMSG %d: string of %u bytes with %u left", m_msgId, count, Avail());
        return 0;
    }
    *byteCount = count;
    *padded = Pad4(count);
    // A wide text of 5000 characters would pass the string ceiling.
    if (count == 0 || count > static_cast<uint32_t>(kMaxStringBytes) ||
        (*wide && count / 2 > static_cast<uint32_t>(CKTString::kMaxWide))) {
        m_cursor += *padded;
        m_readError = 0;
        return 2;
    }
    return 1;
}

int CKTMSG::ReadString(CKTString& target)
{
    uint32_t count = 0, padded = 0;
    bool wide = false;
    int r = StringWord(&count, &wide, &padded);
    if (r == 0)
        return 0;
    if (r == 2) {
        target.SetRaw(target.GetKind(), target.IsNarrow() ? 1 : 4, nullptr);
        return 1;
    }
    const uint8_t* t = m_buf + kHeaderSize + m_cursor;
    if (wide) {
        uint32_t chars = count / 2;
        wchar_t* w = static_cast<wchar_t*>(CKTString::AllocChars(static_cast<int>(chars + 1)));
        for (uint32_t i = 0; i < chars; ++i)
            w[i] = static_cast<wchar_t>(GetLE16(t + 2 * i));
        w[chars] = 0;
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

CKTString CKTMSG::GetString()
{
    CKTString s;
    if (!ReadString(s))
        return CKTString();
    return s;
}

int CKTMSG::ReadStringW(wchar_t** array, int* count)
{
    if (count)
        *count = 0;
    uint32_t bytes = 0, padded = 0;
    bool wide = false;
    int r = StringWord(&bytes, &wide, &padded);
    if (r == 0)
        return 0;
    const uint8_t* t = r == 1 ? m_buf + kHeaderSize + m_cursor : nullptr;
    uint32_t chars = r == 2 ? 0 : (wide ? bytes / 2 : bytes);
    wchar_t* out = static_cast<wchar_t*>(malloc((static_cast<size_t>(chars) + 1) * sizeof(wchar_t)));
    if (!out) {
        m_readError = 1;
        return 0;
    }
    uint32_t n = 0;
    if (r == 1 && wide) {
        for (uint32_t i = 0; i < chars; ++i)
            out[n++] = static_cast<wchar_t>(GetLE16(t + 2 * i));
    } else if (r == 1) {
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
                st = mbstate_t{};
                ++i;
            } else {
                out[n++] = wc;
                i += static_cast<uint32_t>(k);
            }
        }
    }
    out[n] = 0;
    if (r == 1)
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

int CKTMSG::GetColor24()
{
    if (m_readError)
        return 0;
    int r = GetByte();
    int g = GetByte();
    int b = GetByte();
    return r + g * 256 + b * 65536;
}

int CKTMSG::ReadColor(int* out)
{
    if (m_readError)
        return 0;
    int32_t r = 0, g = 0, b = 0;
    if (!ReadInt32(&r) || !ReadInt32(&g) || !ReadInt32(&b)) {
        m_readError = 1;
        return 0;
    }
    m_readError = 0;
    if (out)
        *out = static_cast<int>(static_cast<uint32_t>(r) + static_cast<uint32_t>(g) * 256u +
                                static_cast<uint32_t>(b) * 65536u);
    return 1;
}

CKTRect CKTMSG::GetRect()
{
    CKTRect r;
    r.x = GetInt32();
    r.y = GetInt32();
    r.dx = GetInt32();
    r.dy = GetInt32();
    return r;
}

CKTRect CKTMSG::GetRect16()
{
    CKTRect r;
    r.x = GetInt16();
    r.y = GetInt16();
    r.dx = GetInt16();
    r.dy = GetInt16();
    return r;
}

int CKTMSG::ReadRectCorners(int out[4])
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
        out[2] = static_cast<int>(static_cast<int64_t>(x) + w - 1);
        out[3] = static_cast<int>(static_cast<int64_t>(y) + h - 1);
    }
    return 1;
}

uint32_t CKTMSG::GetIPv4()
{
    short a = static_cast<short>(GetInt16());
    short b = static_cast<short>(GetInt16());
    short c = static_cast<short>(GetInt16());
    short d = static_cast<short>(GetInt16());
    char text[32];
    snprintf(text, sizeof text, "%hd.%hd.%hd.%hd", a, b, c, d);
    return inet_addr(text);
}
