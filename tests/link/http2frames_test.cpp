/*
 * Checks how HTTP/2 frames are laid out as bytes, how the buffers behind them grow, and which
 * texts the tables give for error, frame, setting and flag numbers. Frames are filled first and
 * then written into a CHTTP2 buffer, whose content is either compared directly or flushed into a
 * connection that only records it. No socket is involved.
 */
#include "link/Http2Frames.h"
#include "link/HttpConnection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps what is sent and returns whatever result the test has set, so that a failing connection
// can be played too.
struct RecordingConnection : CHTTPConnection {
    std::string sent;
    int result = 1;
    int Send(const void* data, int length) override
    {
        sent.append(static_cast<const char*>(data), size_t(length));
        return result;
    }
    int Receive(void*, int, int) override { return -2; }
    int ReceiveSome(void*, int, int) override { return -2; }
    int GetSocket() const override { return -1; }
};

std::vector<uint8_t> Bytes(const CHTTP2& h)
{
    return std::vector<uint8_t>(h.GetData(), h.GetData() + h.GetLength());
}

TEST(Http2, SettingsAckFrameIsNineBytes)
{
    CHTTP2 out;
    CHTTP2Frame ack(4, 1, 0);
    ASSERT_EQ(out.WriteFrame(ack), 1);
    // Three bytes of payload length, one of type, one of flags and four of stream number; an
    // acknowledgement has no payload.
    EXPECT_EQ(Bytes(out), (std::vector<uint8_t>{0, 0, 0, 4, 1, 0, 0, 0, 0}));
}

TEST(Http2, PrefaceThenFrameWithPayloadOnTheWire)
{
    CHTTP2 out;
    ASSERT_EQ(out.WritePreface(), 1);
    CHTTP2Frame data(0, 1, 0x7fffff01);
    // 559 is 0x22F, hence the length bytes 00 02 2F below, and it needs two steps of 512, hence
    // the capacity of 1024.
    std::vector<uint8_t> payload(559, 0x5A); // more than one 512-byte growth step
    ASSERT_EQ(data.Append(payload.data(), int(payload.size())), 1);
    EXPECT_EQ(data.GetCapacity(), 1024);
    ASSERT_EQ(out.WriteFrame(data), 1);

    std::vector<uint8_t> b = Bytes(out);
    ASSERT_EQ(b.size(), 24u + 9u + payload.size());
    EXPECT_EQ(std::string(b.begin(), b.begin() + 24), "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 24, b.begin() + 33),
              (std::vector<uint8_t>{0x00, 0x02, 0x2F, 0, 1, 0x7f, 0xff, 0xff, 0x01}));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 33, b.end()), payload);
}

TEST(Http2, BuffersGrowInWholeSteps)
{
    CHTTP2 out;
    EXPECT_EQ(out.GetCapacity(), 0);
    uint8_t byte = 7;
    ASSERT_EQ(out.Append(&byte, 1), 1);
    EXPECT_EQ(out.GetCapacity(), 32000);
    std::vector<uint8_t> block(32000, 1);
    // 1 + 31999 bytes fill the first step exactly, and no room is kept for a terminator; only the
    // next byte brings the second step.
    ASSERT_EQ(out.Append(block.data(), 31999), 1);
    EXPECT_EQ(out.GetCapacity(), 32000);
    ASSERT_EQ(out.Append(&byte, 1), 1);
    EXPECT_EQ(out.GetCapacity(), 64000);
    EXPECT_EQ(out.GetLength(), 32001);
    EXPECT_EQ(out.Append(nullptr, 5), 0);
    EXPECT_EQ(out.Append(&byte, -1), 0);
    EXPECT_EQ(out.GetLength(), 32001);
}

TEST(Http2, FramePayloadBeyondTheLengthFieldIsRefused)
{
    CHTTP2Frame f(0, 0, 1);
    // The length field has 24 bits. A payload of the largest size is accepted, one byte more is
    // refused and leaves the length unchanged.
    std::vector<uint8_t> big(CHTTP2Frame::kMaxPayload, 0);
    ASSERT_EQ(f.Append(big.data(), int(big.size())), 1);
    uint8_t one = 1;
    EXPECT_EQ(f.Append(&one, 1), 0);
    EXPECT_EQ(f.GetLength(), CHTTP2Frame::kMaxPayload);
}

TEST(Http2, FlushSendsTheUsedPartAndKeepsIt)
{
    CHTTP2 out;
    out.WritePreface();
    RecordingConnection c;
    EXPECT_EQ(out.Flush(c), 1);
    EXPECT_EQ(c.sent, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    EXPECT_EQ(out.GetLength(), 24);
    // The buffer still holds its 24 bytes after the first flush, so this one has something to send
    // and passes the connection's failure on.
    c.result = 0;
    EXPECT_EQ(out.Flush(c), 0);
}

TEST(Http2, NameTables)
{
    // The texts are compared letter for letter. The numbers just outside each table give the
    // fallback text. For frame types only the low byte of 0x104 counts, which is 4, while -1 still
    // gives the error text.
    struct Case {
        const char* (*fn)(int);
        int arg;
        const char* expect;
    } cases[] = {
        {HTTP2ErrorText, 0, "No Error"},
        {HTTP2ErrorText, 11, "Enhance your calm!"},
        {HTTP2ErrorText, 13, "HTTP 1.1 Required"},
        {HTTP2ErrorText, 14, "Unknown Error"},
        {HTTP2ErrorText, -1, "Unknown Error"},
        {HTTP2ErrorName, 10, "CONNECT ERRROR"},
        {HTTP2ErrorName, 13, "HTTP 1.1 REEQUIRED"},
        {HTTP2ErrorName, 99, "UNKNOWN"},
        {HTTP2FrameTypeName, 0, "HTTP2_FRAME_DATA"},
        {HTTP2FrameTypeName, 9, "HTTP2_FRAME_CONTINUATION"},
        {HTTP2FrameTypeName, 10, "ERROR!"},
        {HTTP2FrameTypeName, 0x104, "HTTP2_FRAME_SETTINGS"},
        {HTTP2FrameTypeName, -1, "ERROR!"},
        {HTTP2SettingName, 1, "HEADER TABLE SIZE"},
        {HTTP2SettingName, 6, "MAX HEADER LIST SIZE"},
        {HTTP2SettingName, 0, "UNKNOWN"},
        {HTTP2SettingName, 7, "UNKNOWN"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.fn(c.arg), c.expect) << c.arg << " " << c.expect;
}

TEST(Http2, FlagsText)
{
    // Each name ends with a space, also the last. 0x25 is 0x01 + 0x04 + 0x20 and gives three
    // names; a bit without a meaning for the frame type, such as 0x04 on type 0, is left out.
    struct Case {
        int type, flags;
        const char* expect;
    } cases[] = {
        {1, 0x25, "END_STREAM END_HEADERS PRIORITY "},
        {1, 0xFF, "END_STREAM END_HEADERS PADDED PRIORITY "},
        {0, 0x09, "END_STREAM PADDED "},
        {0, 0x04, ""},
        {4, 0x01, "ACK "},
        {6, 0x01, "ACK "},
        {5, 0x0C, "END_HEADERS PADDED "},
        {9, 0x05, "END_HEADERS "},
        {3, 0xFF, ""},
        {1, 0x00, ""},
    };
    for (const Case& c : cases) {
        char out[kHTTP2FlagsTextSize];
        // Filling with 'x' shows that the function writes the terminating zero itself, also when
        // no flag applies.
        memset(out, 'x', sizeof out);
        HTTP2FlagsText(c.type, c.flags, out);
        EXPECT_STREQ(out, c.expect) << c.type << "/" << c.flags;
    }
}

} // namespace
