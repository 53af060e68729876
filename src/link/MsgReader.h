// A read view of one controller message: the ids, the payload and a cursor of its own, so a
// const message can be read without touching it. It borrows the payload: it is valid only
// while the message it came from lives and is not written.
//
// Readers never read past the payload. A number reader needs its whole width: with fewer
// bytes it yields 0, sets the read-error flag and leaves the cursor (it does not look at the
// flag first). The string, colour and corner readers refuse while the flag is set and clear
// it when they succeed.
#pragma once

#include "foundation/ByteReader.h"
#include "foundation/KTRect.h"
#include "foundation/KTString.h"

#include <cstddef>
#include <cstdint>

class CKTMSG;

class CKTMSGReader {
public:
    static constexpr int kMaxStringBytes = 10000;  // longer string fields read as empty

    CKTMSGReader() = default;
    // A payload of `length` bytes (null reads as empty); the cursor and flag to start from.
    CKTMSGReader(int sinkId, int msgId, const uint8_t* payload, uint32_t length, uint32_t cursor = 0,
                 int readError = 0);

    int GetSinkId() const { return m_sinkId; }
    int GetMsgId() const { return m_msgId; }
    int GetLength() const { return static_cast<int>(m_length); }
    const uint8_t* GetPayload() const { return m_payload; }
    // The payload byte at the cursor; check GetRemaining before reading there.
    const uint8_t* GetReadPointer() const;
    int GetRemaining() const { return static_cast<int>(Avail()); }
    int GetCursor() const { return static_cast<int>(m_cursor); }
    void Rewind() { m_cursor = 0; }
    void Skip(int n);
    int HasReadError() const { return m_readError; }
    void ClearReadError() { m_readError = 0; }
    // The unread bytes as a bounded reader, for bulk fields parsed in place.
    CByteReader Rest() const { return CByteReader(GetReadPointer(), Avail()); }
    // Owned messages with the same ids: the whole payload, or the unread rest of it.
    CKTMSG* Clone() const;
    CKTMSG* CloneRest() const;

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
    // A padded byte block: n bytes copied, the cursor moved by n rounded up to 4.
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
    // What a string word asks for, once checked.
    enum class StringField { Failed, Text, Skipped };

    uint32_t Avail() const { return m_payload && m_cursor < m_length ? m_length - m_cursor : 0; }
    const uint8_t* At() const { return m_payload + m_cursor; }
    bool Take(void* dst, uint32_t n);
    template <typename T>
    bool ReadValue(T* out);
    template <typename T>
    T GetValue();
    StringField StringWord(uint32_t* byteCount, bool* wide, uint32_t* padded);

    const uint8_t* m_payload = nullptr;
    uint32_t m_length = 0;
    uint32_t m_cursor = 0;
    int m_readError = 0;
    int16_t m_sinkId = -1;
    int16_t m_msgId = -1;
};
