#pragma once
#include <cstdint>

// Four bytes (three data bytes or four 6-bit values) and how many of them are used.
struct Base64Group {
    uint8_t b[4];
    uint8_t count;
};

// Base64 with the standard alphabet and "=" padding, one line, no line breaks.
class Base64Coder {
public:
    Base64Coder();
    virtual ~Base64Coder();

    virtual void Encode(const void* data, unsigned length);
    virtual void Decode(const char* text, unsigned length);
    virtual void Encode(const char* text);  // terminated text; null changes nothing
    virtual void Decode(const char* text);  // terminated text; null changes nothing
    virtual const uint8_t* GetDecoded() const;
    virtual const char* GetEncoded() const;
    virtual void AllocEncoded(unsigned size);
    virtual void AllocDecoded(unsigned size);
    virtual void SetEncodedInput(const char* text, unsigned length);
    virtual void SetDecodedInput(const void* data, unsigned length);
    virtual void EncodeGroup(const Base64Group& group, char* out);
    virtual void DecodeGroup(const Base64Group& group, uint8_t* out);
    virtual void SplitGroup(Base64Group& out, const Base64Group& group);
    virtual void JoinGroup(Base64Group& out, const Base64Group& group);
    virtual int IsWhitespace(char c);

    unsigned GetEncodedLength() const { return m_encodedLength; }
    unsigned GetDecodedLength() const { return m_decodedLength; }

private:
    Base64Coder(const Base64Coder&) = delete;
    Base64Coder& operator=(const Base64Coder&) = delete;
    bool IsOwnBuffer(const void* p) const;

    uint8_t* m_decoded = nullptr;
    unsigned m_decodedCapacity = 0;
    unsigned m_decodedLength = 0;
    char* m_encoded = nullptr;
    unsigned m_encodedCapacity = 0;
    unsigned m_encodedLength = 0;
};
