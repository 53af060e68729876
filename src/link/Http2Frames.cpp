/*
 * Assembles HTTP/2 output in memory, sends it over a connection, and turns protocol codes into
 * text for display. A CHTTP2Frame gathers one payload; CHTTP2 then serialises the preface and the
 * frames into a single buffer in call order, and Flush hands that buffer to the connection. Both
 * classes grow their memory through Reserve, which enforces a maximum. The protocol requires the
 * preface ahead of a client's first frame, so WritePreface has to be called before WriteFrame on a
 * new connection. The text functions at the end use none of this state.
 */
#include "link/Http2Frames.h"

#include "foundation/Debug.h"
#include "link/HttpConnection.h"

#include <cstdlib>
#include <cstring>

namespace {

// Grows *buf so that it holds need bytes, in steps of `step`; false when refused.
bool Reserve(uint8_t** buf, int* capacity, int64_t need, int64_t step, int64_t max)
{
    // The sizes are 64-bit, so a caller can add a length and a count without overflow before they
    // are compared here.
    if (need <= *capacity)
        return true;
    if (need > max)
        return false;
    // Rounds up to a multiple of step: with 512, a need of 513 gives 1024.
    int64_t cap = (need + step - 1) / step * step;
    // The maximum need not be a multiple of step, so rounding can pass it: 2^30 is not a multiple
    // of 32000.
    if (cap > max)
        cap = max;
    void* p = realloc(*buf, size_t(cap));
    // On failure *buf and *capacity are untouched, so the data gathered so far stays usable.
    if (!p)
        return false;
    *buf = static_cast<uint8_t*>(p);
    *capacity = int(cap);
    return true;
}

// The limit also keeps lengths and capacities within an int.
const int64_t kMaxOutput = int64_t(1) << 30;

} // namespace

CHTTP2Frame::CHTTP2Frame(uint8_t type, uint8_t flags, int32_t streamId)
    : m_type(type), m_flags(flags), m_streamId(streamId)
{
}

CHTTP2Frame::~CHTTP2Frame()
{
    free(m_payload);
}

int CHTTP2Frame::Append(const void* data, int n)
{
    if (n <= 0)
        return n == 0;
    if (!data || !Reserve(&m_payload, &m_capacity, int64_t(m_length) + n, 512, kMaxPayload)) {
        LogDebug("HTTP2 frame payload refused: %d + %d bytes", m_length, n);
        return 0;
    }
    memcpy(m_payload + m_length, data, size_t(n));
    m_length += n;
    return 1;
}

CHTTP2::~CHTTP2()
{
    free(m_buffer);
}

int CHTTP2::Append(const void* data, int n)
{
    // Adding zero bytes succeeds without looking at data. WriteFrame relies on this for frames
    // with an empty payload.
    if (n <= 0)
        return n == 0;
    if (!data || !Reserve(&m_buffer, &m_capacity, int64_t(m_length) + n, 32000, kMaxOutput)) {
        LogDebug("HTTP2 output refused: %d + %d bytes", m_length, n);
        return 0;
    }
    memcpy(m_buffer + m_length, data, size_t(n));
    m_length += n;
    return 1;
}

int CHTTP2::WritePreface()
{
    static const char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    // The preface is 24 bytes; the literal's terminating zero must not be sent.
    return Append(kPreface, 24);
}

int CHTTP2::WriteFrame(const CHTTP2Frame& frame)
{
    uint32_t len = uint32_t(frame.GetLength());
    uint32_t id = uint32_t(frame.GetStreamId());
    // The frame header is big-endian: 24 bits of length, type, flags, 32 bits of stream id. A
    // length of 300 becomes the bytes 0, 1, 44.
    uint8_t header[9] = {
        uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len),
        frame.GetType(), frame.GetFlags(),
        uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id),
    };
    // Checks header and payload together, so that reaching the limit does not leave a header in
    // the buffer without its payload.
    if (int64_t(m_length) + 9 + len > kMaxOutput)
        return 0;
    return Append(header, 9) && Append(frame.GetPayload(), int(len));
}

int CHTTP2::Flush(CHTTPConnection& connection)
{
    // Sends everything written so far. The buffer and its length are not reset here, so another
    // call passes the same bytes again.
    return connection.Send(m_buffer, m_length);
}

const char* HTTP2ErrorText(int code)
{
    static const char* const kTexts[] = {
        "No Error", "Protocol Error", "Internal Error", "Flow Control Error", "Settings Timeout",
        "Stream Closed", "Frame Size Error", "Refused Stream", "Cancel", "Compression Error",
        "Connect Error", "Enhance your calm!", "Inadequate Security", "HTTP 1.1 Required",
    };
    // The bound equals the number of entries; a new text has to change both.
    return code >= 0 && code < 14 ? kTexts[code] : "Unknown Error";
}

const char* HTTP2ErrorName(int code)
{
    // Indexed by the same codes as the table in HTTP2ErrorText, so the order of the entries must
    // stay the same.
    static const char* const kNames[] = {
        "NO ERROR", "PROTOCOL ERROR", "INTERNAL ERROR", "FLOW CONTROL ERROR", "SETTINGS TIMEOUT",
        "STREAM CLOSED", "FRAME SIZE ERROR", "REFUSED STREAM", "CANCEL", "COMPRESSION ERROR",
        "CONNECT ERRROR", "ENHANCE YOUR CALM", "INADEQUATE SECURITY", "HTTP 1.1 REEQUIRED",
    };
    return code >= 0 && code < 14 ? kNames[code] : "UNKNOWN";
}

const char* HTTP2FrameTypeName(int type)
{
    static const char* const kNames[] = {
        "HTTP2_FRAME_DATA", "HTTP2_FRAME_HEADER", "HTTP2_FRAME_PRIORITY", "HTTP2_FRAME_RST",
        "HTTP2_FRAME_SETTINGS", "HTTP2_FRAME_PUSH_PROMISE", "HTTP2_FRAME_PING",
        "HTTP2_FRAME_GOAWAY", "HTTP2_FRAME_WINDOW_UPDATE", "HTTP2_FRAME_CONTINUATION",
    };
    // Keeps the low byte, so a type that was sign-extended from a char still falls in 0 to 255.
    int t = type & 0xFF;
    return t <= 9 ? kNames[t] : "ERROR!";
}

const char* HTTP2SettingName(int id)
{
    static const char* const kNames[] = {
        "HEADER TABLE SIZE", "ENABLE PUSH", "MAX CONCURRENT STREAMS",
        "INITIAL WINDOW SIZE", "MAX FRAME SIZE", "MAX HEADER LIST SIZE",
    };
    // Setting ids start at 1, so id 4 reads entry 3, "INITIAL WINDOW SIZE".
    return id >= 1 && id <= 6 ? kNames[id - 1] : "UNKNOWN";
}

// Writes the names of the set flags, each followed by a space. The buffer's size is not passed in:
// the longest result, a header frame with all four flags, takes 39 characters and the terminator,
// so out needs at least 40 bytes.
void HTTP2FlagsText(int type, int flags, char* out)
{
    if (!out)
        return;
    struct Flag {
        int bit;
        const char* name;
    };
    static const Flag kData[] = {{0x1, "END_STREAM"}, {0x8, "PADDED"}, {0, nullptr}};
    static const Flag kHeaders[] = {{0x1, "END_STREAM"}, {0x4, "END_HEADERS"}, {0x8, "PADDED"},
                                    {0x20, "PRIORITY"}, {0, nullptr}};
    static const Flag kAck[] = {{0x1, "ACK"}, {0, nullptr}};
    static const Flag kPush[] = {{0x4, "END_HEADERS"}, {0x8, "PADDED"}, {0, nullptr}};
    static const Flag kContinuation[] = {{0x4, "END_HEADERS"}, {0, nullptr}};
    const Flag* table = nullptr;
    // The table depends on the type because a bit changes meaning with it: 0x1 is END_STREAM on
    // data and ACK on settings or ping. Types without a table give an empty string.
    switch (type & 0xFF) {
    case 0: table = kData; break;
    case 1: table = kHeaders; break;
    case 4:
    case 6: table = kAck; break;
    case 5: table = kPush; break;
    case 9: table = kContinuation; break;
    default: break;
    }
    size_t pos = 0;
    // The entry with a null name ends each table. For type 1 and flags 0x5 the result is
    // "END_STREAM END_HEADERS ".
    for (; table && table->name; ++table) {
        if (!(flags & table->bit))
            continue;
        size_t n = strlen(table->name);
        memcpy(out + pos, table->name, n);
        pos += n;
        out[pos++] = ' ';
    }
    out[pos] = 0;
}
