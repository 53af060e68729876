#pragma once

#include <string>

// A received HTTP response: a zero-terminated byte buffer with its header and
// content bookkeeping.
class CHTMLPage {
public:
    enum {
        kGrowStep = 128000,
        kMaxCapacity = 128000000,
        kHeaderParsed = 1,
        kLengthKnown = 2,
        kChunked = 4,
        kDecodedOrEmpty = 8, // the body is final (chunks decoded, or a 204)
    };

    CHTMLPage();
    virtual ~CHTMLPage();
    CHTMLPage(const CHTMLPage&) = delete;
    CHTMLPage& operator=(const CHTMLPage&) = delete;

    // 1 when appended; 0 when the page would exceed kMaxCapacity ("Buffer not large enough").
    int Append(const void* data, int n);

    int GetLength() const { return m_length; }
    const char* GetText() const { return m_buffer; }
    int GetCapacity() const { return m_capacity; }
    int GetFlags() const { return m_flags; }
    int GetHeaderLength() const { return m_headerLength; }
    int GetContentLength() const { return m_contentLength; }

    // The line at *cursor without its CR LF; advances *cursor past it. 0 at the end.
    int NextLine(int* cursor, std::string& line) const;
    // The first line at or after *cursor (the start when cursor is null) holding key;
    // *cursor is left after that line. 0 when none holds it.
    int FindLine(const char* key, std::string& line, int* cursor = nullptr) const;

    // Complete by end pattern (ending within the last `window` positions) or by a
    // Content-Length that has fully arrived; a "404 Not Found" page is complete too.
    int IsCompleteByPattern(const char* pattern, int window) const;
    // The same with the end of a chunked body: LF, CR, LF, '0', CR, LF.
    int IsCompleteChunkEnd(int window) const;
    // Bytes after the blank line ending the header; -1 before it arrived.
    int GetBodyLength() const;

    // Parses the header once it arrived and decodes a chunked body in place once it
    // is whole. 1 complete, 0 more bytes needed, -1 malformed (the page can never complete).
    int ParseResponse();

    // For a 301 or 307 response: host and path of its Location. 1 when found.
    int GetRedirectTarget(std::string& host, std::string& path, int* https) const;

    void MakeUpper();

private:
    int Reserve(long long need);
    int DecodeChunks(); // 1 decoded, 0 incomplete, -1 malformed

    char* m_buffer = nullptr;
    int m_capacity = 0;
    int m_length = 0;
    int m_headerLength = 0;
    int m_contentLength = 0;
    int m_flags = 0;
};

// Offset of pattern when it ends within the last `window` positions of data, else -1.
int FindNearEnd(const char* data, int length, const char* pattern, int patternLength, int window);
