// The controller message: an 8-byte header {int16 sink id, int16 message id, int32 payload
// length}, little-endian, followed by a payload of typed fields written and read front to
// back through one cursor. Writers grow the buffer; readers never read past the payload
// (a failed read yields 0 and sets the read-error flag). `Reader` gives a read view with a
// cursor of its own, for receivers that get the message as const.
#pragma once

#include "foundation/KTRect.h"
#include "foundation/KTString.h"
#include "link/MsgReader.h"

#include <cstddef>
#include <cstdint>

class CKTMSG {
public:
    static constexpr int kHeaderSize = 8;
    static constexpr uint32_t kMaxPayload = 1000000;  // refused by the reserve, wrapping and clones
    static constexpr int kMaxStringBytes = CKTMSGReader::kMaxStringBytes;
    static constexpr int kSinkAll = 0x7fff;

    // A new message with room for `reserve` payload bytes (the length reads as `reserve` until
    // the first write). A reserve above kMaxPayload leaves the message without a block.
    // `owns` is kept for the callers' habit of passing 1: a block the message allocates
    // itself is always freed by it.
    CKTMSG(int sinkId, int msgId, int reserve, int owns = 1);
    // Wraps a header-and-payload block without copying it; the block is borrowed, never
    // written, resized or freed. The caller guarantees header length + 8 readable bytes.
    explicit CKTMSG(const void* raw);
    // The same, checked against the bytes available: a header claiming more gives an empty message.
    CKTMSG(const void* raw, size_t available);
    // An empty message (ids 0xFFFF, length 0, no block).
    explicit CKTMSG(int owns);
    CKTMSG(const CKTMSG& other);
    CKTMSG& operator=(const CKTMSG& other);
    virtual ~CKTMSG();

    CKTMSG* Clone() const;
    CKTMSG* CloneRest() const;
    CKTMSG* CloneExtended(uint32_t n) const;
    void CopyFromRaw(const void* raw);  // payload as a padded block
    void SetFromRaw(const void* raw);   // exact length
    void Reset(int msgId, int reserve);

    // Reads the header of a raw block; 0 when fewer than 8 bytes are available.
    static int PeekHeader(const void* raw, size_t available, int* sinkId, int* msgId, uint32_t* length);

    // A read view of the payload with its own cursor (at 0) and flag (clear); this
    // message's cursor is left alone. Valid while the message lives and is not written.
    CKTMSGReader Reader() const;

    // Header and cursor.
    int GetSinkId() const { return m_sinkId; }
    int GetMsgId() const { return m_msgId; }
    int GetLength() const { return static_cast<int>(m_length); }
    void SetSinkId(int id);
    void SetMsgId(int id);
    void SetLength(int n);
    const uint8_t* GetRawBuffer();
    int GetRawSize() const { return static_cast<int>(m_length) + kHeaderSize; }
    uint8_t* GetPayload();
    const uint8_t* GetPayload() const;
    // The payload byte at the cursor; check GetRemaining before reading there.
    const uint8_t* GetReadPointer() const;
    int GetRemaining() const { return static_cast<int>(Avail()); }
    int GetCursor() const { return static_cast<int>(m_cursor); }
    void Rewind() { m_cursor = 0; }
    void Skip(int n);
    int Equals(const CKTMSG& other) const;
    int HasReadError() const { return m_readError; }
    void ClearReadError() { m_readError = 0; }
    int OwnsBuffer() const { return m_owns; }

    // Writers: write at the cursor, advance it and set the length to it. 1, or 0 only when
    // the buffer cannot grow to the size asked for.
    int AddByte(int v);
    int AddByte(unsigned char v) { return AddByte(static_cast<int>(v)); }
    int AddBool(int v);
    int AddInt16(int v);
    int AddUInt16(unsigned v);
    int AddInt32(int v);
    int AddUInt32(uint32_t v);
    int AddInt64(int64_t v);
    int AddDouble(double v);
    int AddString(const CKTString& s);
    int AddString(const char* s);
    int AddBytesPadded(const void* data, int n);
    int AddBytes(const void* data, int n);
    int AddColor24(int colour);
    int AddColor(int colour);
    int AddRect(const CKTRect& r);
    int AddRect16(const CKTRect& r);
    int AddRectCorners(int x1, int y1, int x2, int y2);
    int AddIPv4(uint32_t addressNetworkOrder);

    // Readers of numbers.
    int GetByte();
    int ReadByte(uint8_t* out);
    int ReadByte(int8_t* out);
    int ReadByte(char* out);
    bool GetBool();
    int GetInt16();
    int GetUInt16();
    int ReadInt16(int16_t* out);
    int ReadUInt16(uint16_t* out);
    int GetInt32();
    uint32_t GetUInt32();
    int ReadInt32(int32_t* out);
    int ReadUInt32(uint32_t* out);
    int64_t GetInt64();
    int ReadInt64(int64_t* out);
    int ReadUInt64(uint64_t* out);
    double GetDouble();
    int GetBytes(void* dst, int n);

    // Readers of composite fields.
    int ReadString(CKTString& target);
    CKTString GetString();
    // A new zero-terminated wchar_t array (allocated with malloc) replaces *array, whose old
    // value is freed with free(); *count receives the character count.
    int ReadStringW(wchar_t** array, int* count);
    int GetColor24();
    int ReadColor(int* out);
    CKTRect GetRect();
    CKTRect GetRect16();
    int ReadRectCorners(int out[4]);  // x1, y1, x2, y2 inclusive
    uint32_t GetIPv4();

private:
    friend class CKTMSGReader;

    uint32_t Avail() const
    {
        if (!m_buf || m_cursor >= m_length || static_cast<uint64_t>(m_length) + kHeaderSize > m_capacity)
            return 0;
        return m_length - m_cursor;
    }
    const uint8_t* ReadablePayload() const;  // null when the block does not hold the length
    template <typename Read>
    auto AtCursor(Read read);  // a reader at this message's cursor, its moves kept
    int AddLE(uint64_t v, uint32_t n);  // n little-endian bytes of v
    int AddRaw(const void* data, int n, bool pad);
    bool Grow(uint64_t payloadBytes);
    uint8_t* WriteSpace(uint32_t n);   // room for n bytes at the cursor
    void Advance(uint32_t n);
    void PutHeader(uint8_t* h) const;
    void WriteHeader();
    void FreeBlock();
    void InitEmpty();
    void Wrap(const void* raw);
    void CopyPayloadFrom(int sinkId, int msgId, const uint8_t* payload, uint32_t length);

    int16_t m_sinkId;
    int16_t m_msgId;
    uint32_t m_length;
    uint8_t* m_buf;
    uint32_t m_capacity;
    uint32_t m_cursor;
    int m_owns;
    int m_readError;
    uint8_t m_headerOnly[kHeaderSize];
};
