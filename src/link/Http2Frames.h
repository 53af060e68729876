#pragma once

#include <cstdint>

class CHTTPConnection;

// One HTTP/2 frame being assembled: type, flags, stream id and payload.
class CHTTP2Frame {
public:
    enum { kMaxPayload = 0xFFFFFF }; // the 24-bit length field
    CHTTP2Frame(uint8_t type, uint8_t flags, int32_t streamId);
    virtual ~CHTTP2Frame();
    CHTTP2Frame(const CHTTP2Frame&) = delete;
    CHTTP2Frame& operator=(const CHTTP2Frame&) = delete;

    // 1 when appended; 0 when the payload would outgrow the length field.
    int Append(const void* data, int n);

    const uint8_t* GetPayload() const { return m_payload; }
    int GetLength() const { return m_length; }
    int GetCapacity() const { return m_capacity; }
    uint8_t GetType() const { return m_type; }
    uint8_t GetFlags() const { return m_flags; }
    int32_t GetStreamId() const { return m_streamId; }

private:
    uint8_t* m_payload = nullptr;
    int m_capacity = 0;
    int m_length = 0;
    uint8_t m_type;
    uint8_t m_flags;
    int32_t m_streamId;
};

// Output buffer of an HTTP/2 connection: the preface and frames, sent on Flush.
class CHTTP2 {
public:
    CHTTP2() {}
    virtual ~CHTTP2();
    CHTTP2(const CHTTP2&) = delete;
    CHTTP2& operator=(const CHTTP2&) = delete;

    int Append(const void* data, int n);
    int WritePreface();
    int WriteFrame(const CHTTP2Frame& frame);
    // Sends the used part through the connection; the buffer keeps its contents.
    int Flush(CHTTPConnection& connection);

    const uint8_t* GetData() const { return m_buffer; }
    int GetLength() const { return m_length; }
    int GetCapacity() const { return m_capacity; }

private:
    uint8_t* m_buffer = nullptr;
    int m_capacity = 0;
    int m_length = 0;
};

const char* HTTP2ErrorText(int code);
const char* HTTP2ErrorName(int code);
const char* HTTP2FrameTypeName(int type);
const char* HTTP2SettingName(int id);
// Writes the names of the flags the frame type defines, each followed by a blank,
// then a zero byte; out must hold kHTTP2FlagsTextSize bytes.
enum { kHTTP2FlagsTextSize = 64 };
void HTTP2FlagsText(int type, int flags, char* out);
