// A bounded reader over bytes from outside: a pointer, the bytes left and a sticky error.
// A read that does not fit yields 0 (or null), consumes nothing and sets the error; every
// later read then fails too, so a parser may read a whole record and test once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class CByteReader {
public:
    CByteReader() = default;
    CByteReader(const void* data, size_t size)
        : m_p(static_cast<const uint8_t*>(data)), m_left(data ? size : 0)
    {
    }

    size_t Left() const { return m_error ? 0 : m_left; }
    bool Empty() const { return Left() == 0; }
    bool Failed() const { return m_error; }
    bool Ok() const { return !m_error; }
    // Marks the input bad for a reason the parser found (a field out of range).
    void Fail() { m_error = true; }
    // Where the next read starts; null after an error.
    const uint8_t* Position() const { return m_error ? nullptr : m_p; }
    bool Has(size_t n) const { return !m_error && m_left >= n; }
    // The byte i places ahead, without moving; -1 when there is none.
    int Peek(size_t i = 0) const { return Has(i + 1) ? m_p[i] : -1; }

    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t LE16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t LE32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t LE64() { return Take(8); }
    uint16_t BE16() { return static_cast<uint16_t>(TakeBE(2)); }
    uint32_t BE24() { return static_cast<uint32_t>(TakeBE(3)); }
    uint32_t BE32() { return static_cast<uint32_t>(TakeBE(4)); }
    int8_t S8() { return static_cast<int8_t>(U8()); }
    int16_t LES16() { return static_cast<int16_t>(LE16()); }
    int32_t LES32() { return static_cast<int32_t>(LE32()); }
    int16_t BES16() { return static_cast<int16_t>(BE16()); }
    int32_t BES32() { return static_cast<int32_t>(BE32()); }

    // The next n bytes, or null (and the error) when fewer are left.
    const uint8_t* Bytes(size_t n)
    {
        if (!Has(n)) {
            m_error = true;
            return nullptr;
        }
        const uint8_t* p = m_p;
        m_p += n;
        m_left -= n;
        return p;
    }
    bool Copy(void* dst, size_t n)
    {
        const uint8_t* p = Bytes(n);
        if (m_error)
            return false;
        if (n)
            std::memcpy(dst, p, n);
        return true;
    }
    bool Skip(size_t n)
    {
        Bytes(n);
        return !m_error;
    }
    // A reader of the next n bytes; this one moves past them. Short input: an empty,
    // failed sub-reader and the error here too.
    CByteReader Sub(size_t n)
    {
        const uint8_t* p = Bytes(n);
        CByteReader r(p, m_error ? 0 : n);
        r.m_error = m_error;
        return r;
    }
    // The rest, as a sub-reader; this one is left empty.
    CByteReader Rest() { return Sub(Left()); }

private:
    uint64_t Take(size_t n)
    {
        const uint8_t* p = Bytes(n);
        uint64_t v = 0;
        if (p)
            for (size_t i = 0; i < n; ++i)
                v |= static_cast<uint64_t>(p[i]) << (8 * i);
        return v;
    }
    uint64_t TakeBE(size_t n)
    {
        const uint8_t* p = Bytes(n);
        uint64_t v = 0;
        if (p)
            for (size_t i = 0; i < n; ++i)
                v = (v << 8) | p[i];
        return v;
    }

    const uint8_t* m_p = nullptr;
    size_t m_left = 0;
    bool m_error = false;
};
