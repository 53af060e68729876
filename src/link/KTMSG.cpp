/*
 * Keeps one message in a single block, header first and payload behind it. Writers ask WriteSpace
 * for room at the cursor, which lets Grow enlarge the block, fill that room and then move cursor
 * and length with Advance; the header in the block may lag behind until GetRawBuffer brings it up
 * to date. Readers go through AtCursor, which lends cursor and error flag to a CKTMSGReader and
 * takes them back. A block is either owned and freed here, or borrowed and replaced by an owned
 * copy before a change is written.
 */
#include "link/KTMSG.h"

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Growth beyond this is refused so that lengths and sizes always fit an int.
constexpr uint64_t kGrowLimit = 0x7fff0000u;

// Rounds up to a multiple of four: 5 becomes 8, while 8 stays 8.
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

// Even a reserve of 0 allocates a first block. The cursor stays at 0, so the first write replaces
// the reserved length: after a reserve of 100, one AddInt32 leaves a length of 4. A refused
// reserve still keeps the ids.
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
    // The sum is made in 64 bits so that a huge claimed length cannot wrap round. A claim of 20
    // with 27 bytes available fails, because 28 are needed.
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

// The copy owns its block even when the source borrows one, and starts with cursor 0 and a clear
// read error.
CKTMSG::CKTMSG(const CKTMSG& other)
{
    InitEmpty();
    CopyPayloadFrom(other.m_sinkId, other.m_msgId, other.GetPayload(), other.m_buf ? other.m_length : 0);
}

CKTMSG& CKTMSG::operator=(const CKTMSG& other)
{
    if (this != &other) {
        // The source is copied before the old block is freed, because it may be a wrapper that
        // borrows this message's own block.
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
    // Zero until the bytes are in place, so a failed Grow leaves an empty message and not one that
    // claims a payload.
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

// Copies the ids and the payload from the cursor on: with 20 bytes and the cursor at 8, the new
// message holds the last 12. The caller owns it.
CKTMSG* CKTMSG::CloneRest() const
{
    CKTMSG* m = new CKTMSG(0);
    uint32_t rest = Avail();
    m->CopyPayloadFrom(m_sinkId, m_msgId, rest ? GetReadPointer() : nullptr, rest);
    return m;
}

// Copies the payload and appends n zero bytes, so 12 bytes extended by 4 give a length of 16. A
// total of 0 or above kMaxPayload gives the ids alone. The result's cursor is at 0, so a writer
// called on it starts at the front.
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

// The padding counts in the length: a raw payload of 5 bytes gives a message of 8. An oversize
// length keeps the ids and drops the payload. raw may point into this message, as the copy is
// complete before the old block is freed.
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
    // Only an owned block counts as big enough; a borrowed one goes on to the copy below even when
    // the bytes would fit.
    if (m_owns && m_buf && m_capacity >= payloadBytes + kHeaderSize)
        return true;
    if (payloadBytes > kGrowLimit) {
        LogDebug("CKTMSG: refused to grow message %d to %llu bytes", m_msgId,
                 static_cast<unsigned long long>(payloadBytes));
        return false;
    }
    // Whole 4096-byte steps, always above the need: 100 payload bytes give 4096, while 4088, which
    // fill 4096 exactly with the header, give 8192. The limit above keeps the result within 32
    // bits.
    uint64_t capacity = (payloadBytes + kHeaderSize + 4096) / 4096 * 4096;
    if (!m_owns && m_buf) {
        // A borrowed block is never resized: write on an owned copy instead.
        KT_ASSERT_FAILED();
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
    // On failure realloc leaves the old block alone, and the message stays as it was. On success
    // the block may have moved, so earlier payload pointers are dead.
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

// Makes room behind the larger of length and cursor, so the old payload and a cursor skipped past
// its end both lie in the block. With length 100 and cursor 4, a request for 4 grows to 104 and
// returns the place of byte 4.
uint8_t* CKTMSG::WriteSpace(uint32_t n)
{
    uint64_t end = static_cast<uint64_t>(m_length > m_cursor ? m_length : m_cursor) + n;
    if (!Grow(end))
        return nullptr;
    return m_buf + kHeaderSize + m_cursor;
}

// The length follows the cursor, also downwards: after a Rewind on a 20-byte payload, one AddInt32
// leaves a length of 4.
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

// Leaves the cursor alone. Bytes gained this way keep what the block held, which is 0xFF where
// nothing was written yet.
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

// Must be called after the last change, since the writers do not update the header. The caller
// must not free the result, which holds until the block grows or the message goes.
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
        // Ids or length were changed since wrapping. The new header may not go into the caller's
        // memory, so the message moves to its own copy.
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

// Moves either way and stops at 0: Skip(-10) from 4 ends at 0. The cursor may pass the length; a
// write there takes the gap into the payload.
void CKTMSG::Skip(int n)
{
    int64_t c = static_cast<int64_t>(m_cursor) + n;
    if (c < 0)
        c = 0;
    if (c > static_cast<int64_t>(kGrowLimit))
        c = kGrowLimit;
    m_cursor = static_cast<uint32_t>(c);
}

// Sink ids are not compared, so the query cache matches the same question asked through different
// sinks.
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
    // Shifting gives the low byte first on any host: 0x0102 in two bytes becomes 02 01. n is at
    // most 8, the width of v.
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

// Writes a byte count, the characters and zero padding. The count leaves out the padding, and its
// top bit marks two-byte characters. Five narrow characters give 5, five bytes and three zeros;
// three wide ones give 0x80000006, six bytes and two zeros. Room is taken for the whole field at
// once, so a failure leaves no partial string.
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
        // wchar_t may be four bytes wide, so the low 16 bits of each character are written one by
        // one.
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

// Each channel takes a full int32, lowest byte first: 0x102030 writes 0x30, 0x20, 0x10. After a
// failure the parts already written stay.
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

// The corners are inclusive, hence the + 1: x1 = 10 and x2 = 19 give a width of 10.
int CKTMSG::AddRectCorners(int x1, int y1, int x2, int y2)
{
    return AddInt32(x1) && AddInt32(y1) && AddInt32(x2 - x1 + 1) && AddInt32(y2 - y1 + 1);
}

// Four int16 values, lowest byte first: 0x04030201 writes 1, 2, 3, 4.
int CKTMSG::AddIPv4(uint32_t a)
{
    return AddInt16(a & 0xFF) && AddInt16((a >> 8) & 0xFF) && AddInt16((a >> 16) & 0xFF) &&
           AddInt16((a >> 24) & 0xFF);
}

// ---------------------------------------------------------------------------------------
// Readers: the message's own cursor and flag, read through a view

const uint8_t* CKTMSG::ReadablePayload() const
{
    if (!m_buf || static_cast<uint64_t>(m_length) + kHeaderSize > m_capacity)
        return nullptr;
    return m_buf + kHeaderSize;
}

CKTMSGReader CKTMSG::Reader() const
{
    return CKTMSGReader(m_sinkId, m_msgId, ReadablePayload(), m_length);
}

// Has to stand before the readers below, since its return type is deduced from the body. Cursor
// and flag are copied back after a failed read too, and bounds checks are left to CKTMSGReader.
template <typename Read>
auto CKTMSG::AtCursor(Read read)
{
    CKTMSGReader r(m_sinkId, m_msgId, ReadablePayload(), m_length, m_cursor, m_readError);
    auto v = read(r);
    m_cursor = static_cast<uint32_t>(r.GetCursor());
    m_readError = r.HasReadError();
    return v;
}

int CKTMSG::GetByte()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetByte(); });
}

int CKTMSG::ReadByte(uint8_t* out)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadByte(out); });
}

int CKTMSG::ReadByte(int8_t* out)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadByte(out); });
}

// char is a type of its own in C++, distinct from int8_t and uint8_t, so it needs this overload.
int CKTMSG::ReadByte(char* out)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadByte(out); });
}

bool CKTMSG::GetBool()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetBool(); });
}

int CKTMSG::GetInt16()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetInt16(); });
}

int CKTMSG::GetUInt16()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetUInt16(); });
}

int CKTMSG::ReadInt16(int16_t* out)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadInt16(out); });
}

int CKTMSG::ReadUInt16(uint16_t* out)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadUInt16(out); });
}

int CKTMSG::GetInt32()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetInt32(); });
}

uint32_t CKTMSG::GetUInt32()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetUInt32(); });
}

int CKTMSG::ReadInt32(int32_t* out)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadInt32(out); });
}

int CKTMSG::ReadUInt32(uint32_t* out)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadUInt32(out); });
}

int64_t CKTMSG::GetInt64()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetInt64(); });
}

int CKTMSG::ReadInt64(int64_t* out)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadInt64(out); });
}

int CKTMSG::ReadUInt64(uint64_t* out)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadUInt64(out); });
}

double CKTMSG::GetDouble()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetDouble(); });
}

int CKTMSG::GetBytes(void* dst, int n)
{
    return AtCursor([&](CKTMSGReader& r) { return r.GetBytes(dst, n); });
}

int CKTMSG::ReadString(CKTString& target)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadString(target); });
}

CKTString CKTMSG::GetString()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetString(); });
}

int CKTMSG::ReadStringW(wchar_t** array, int* count)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadStringW(array, count); });
}

int CKTMSG::GetColor24()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetColor24(); });
}

int CKTMSG::ReadColor(int* out)
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadColor(out); });
}

CKTRect CKTMSG::GetRect()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetRect(); });
}

CKTRect CKTMSG::GetRect16()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetRect16(); });
}

int CKTMSG::ReadRectCorners(int out[4])
{
    return AtCursor([&](CKTMSGReader& r) { return r.ReadRectCorners(out); });
}

uint32_t CKTMSG::GetIPv4()
{
    return AtCursor([](CKTMSGReader& r) { return r.GetIPv4(); });
}
