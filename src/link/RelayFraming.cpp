/*
 * Cuts length-prefixed messages off the front of a receive buffer and finds the bytes inside a
 * data message. A caller reserves room, receives into Space, reports the bytes with Added, then
 * repeats Cut and Drop until Cut no longer gives Message.
 */
#include "link/RelayFraming.h"

#include "foundation/ByteReader.h"

#include <cstring>
#include <new>

bool CRelayBuffer::Reserve(int capacity)
{
    // The first capacity stays, whatever a later call asks for.
    if (m_bytes)
        return true;
    m_bytes.reset(new (std::nothrow) uint8_t[size_t(capacity)]);
    if (!m_bytes)
        return false;
    m_capacity = capacity;
    m_count = 0;
    return true;
}

RelayFront CRelayBuffer::Cut() const
{
    RelayFront f;
    if (m_count <= kHeaderSize)
        return f;
    CByteReader r(m_bytes.get(), size_t(m_count));
    r.Skip(4);  // sink id, message id
    f.claimed = r.LES32();
    // With a capacity of 100, a claim above 92 could never be buffered whole, so waiting for more
    // bytes would stall.
    if (f.claimed < 0 || f.claimed > m_capacity - kHeaderSize) {
        f.cut = RelayCut::Bad;
        return f;
    }
    if (!r.Has(size_t(f.claimed)))
        return f;
    f.cut = RelayCut::Message;
    f.whole = f.claimed + kHeaderSize;
    return f;
}

void CRelayBuffer::Drop(int whole)
{
    // The ranges may overlap, hence memmove; whole must not exceed m_count.
    memmove(m_bytes.get(), m_bytes.get() + whole, size_t(m_count - whole));
    m_count -= whole;
}

RelayData ReadRelayData(const uint8_t* msg, int whole, int dataMsgId, const uint8_t** data, int32_t* count)
{
    CByteReader r(msg, whole > 0 ? size_t(whole) : 0);
    r.Skip(2);
    const int id = r.LES16();
    r.Skip(4);
    CByteReader payload = r.Rest();
    if (id != dataMsgId || payload.Left() < 4)
        return RelayData::NotData;
    *count = payload.LES32();
    // The sign is tested before the cast, which would turn a negative count into a huge one. On
    // BadCount the count is already stored but data is not.
    if (*count < 0 || size_t(*count) > payload.Left())
        return RelayData::BadCount;
    *data = payload.Bytes(size_t(*count));
    return RelayData::Data;
}
