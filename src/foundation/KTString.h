// The viewer's string: 8-bit text or wide text (4-byte wchar_t, one code value per character).
//
// Most operations first convert the string in place to the kind they work in, so a string's
// kind follows the last operation applied to it. Every string is bounded by 20000 bytes
// including its terminator; an operation whose result would pass it is refused.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cwchar>

// Kind argument of the empty-string constructor. A distinct type, so that CKTString(1)
// stays the decimal text "1".
enum KTStringKind { KT_WIDE = 0, KT_NARROW = 1 };

class CKTString {
public:
    static constexpr int kMaxBytes = 20000;   // ceiling, terminator included
    static constexpr int kMaxNarrow = 19999;  // characters
    static constexpr int kMaxWide = 4999;     // characters

    CKTString();                               // empty, wide
    explicit CKTString(KTStringKind kind);     // empty, of that kind
    CKTString(const CKTString& other);
    CKTString(CKTString&& other) noexcept;
    CKTString(const char* text);               // 8-bit copy; null or too long gives empty 8-bit
    CKTString(const wchar_t* text);            // wide copy; too long gives empty wide
    CKTString(const char* a, const char* b);
    CKTString(const wchar_t* a, const wchar_t* b);
    explicit CKTString(int value);             // 8-bit "%d"
    explicit CKTString(double value);          // 8-bit "%f"
    virtual ~CKTString();

    CKTString& operator=(const CKTString& other);
    CKTString& operator=(CKTString&& other) noexcept;
    CKTString& operator=(const char* text);
    CKTString& operator=(const wchar_t* text);

    // Replaces the contents by `size` bytes of `kind`, terminator included. 0 when refused.
    int SetRaw(int kind, int size, const void* bytes);
    // Takes over a buffer from AllocBytes/AllocChars holding `size` bytes, terminator included.
    int AdoptBuffer(int kind, void* buffer, int size);

    int Append(const char* text);
    int Append(const wchar_t* text);

    const char* GetNarrow();                   // "" when the text cannot be 8-bit
    const wchar_t* GetWide();
    int ToNarrow();                            // fails when a character is above 254
    int ToNarrow8();                           // the same with the limit 255
    int ToWide();

    int GetLength() const;
    int IsEmpty() const { return GetLength() == 0; }
    int GetKind() const { return m_kind; }
    int IsNarrow() const { return m_kind == KT_NARROW; }
    int IsWide() const { return m_kind == KT_WIDE; }
    int GetSize() const { return m_size; }
    const void* GetData() const { return m_buffer; }
    int UsesSharedEmpty() const;

    wchar_t* GetWideAt(int i);
    void* Reserve(int n);
    virtual char* GetBuffer(int n);
    wchar_t* GetBufferW(int n);
    void ReleaseBuffer(int len = -1);

    static void* AllocBytes(int n);
    static void* AllocChars(int n);
    static void FreeBuffer(void* buffer);

    int Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int Format(const wchar_t* fmt, ...);
    int FormatV(const char* fmt, va_list args);
    int FormatV(const wchar_t* fmt, va_list args);

    int Find(int ch, int start = 0) const;
    int Find(const char* sub, int start = 0);
    int ReverseFind(int ch) const;
    int IsNumeric() const;

    CKTString Left(int count) const;
    CKTString Mid(int pos, int len) const;
    CKTString Right(int count) const;

    void TrimLeft(const char* set);
    void TrimRight(const char* set);
    void TrimLeft(const wchar_t* set);
    void TrimRight(const wchar_t* set);
    void Replace(char from, char to);
    void MakeUpper();
    void MakeLower();
    void MakeUpperKeepFormat();
    void KeepAlphaNumeric();
    void UrlDecode(bool keepPlus);
    void SetFromRange(const char* begin, const char* end);
    void SetFromRangeW(const wchar_t* begin, const wchar_t* end);
    void ReorderRightToLeft();
    void Reverse();

    int Compare(const CKTString& other) const;
    int Compare(const char* text) const;
    int Compare(const wchar_t* text) const;
    int CompareNoCase(const CKTString& other);
    int CompareNoCase(const char* text);
    int CompareNoCase(const wchar_t* text);

private:
    char* NarrowBuf() const { return static_cast<char*>(m_buffer); }
    wchar_t* WideBuf() const { return static_cast<wchar_t*>(m_buffer); }
    void FreeOwn();
    void SetEmpty(int kind);
    void Take(int kind, void* buffer, int size);  // frees the old buffer after taking the new
    bool SetNarrowText(const char* text, size_t len);
    bool SetWideText(const wchar_t* text, size_t len);
    void CaseMap(bool upper, bool keepFormat);
    int NarrowIn(int limit);
    CKTString Sub(int pos, int count) const;

    int m_kind;
    void* m_buffer;
    int m_size;
};

// A string built from an 8-bit literal.
class CKTXString : public CKTString {
public:
    CKTXString(const char* text) : CKTString(text) {}
    ~CKTXString() override = default;
};

// Digits, "%", "-", ".", A F H K M Z a f h k m z and 176 (the degree sign).
int IsNumberChar(int ch);

// The value of one hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(int ch);
