// The byte stream of an RTSP connection as the client reads it: replies to its requests and,
// after PLAY in interleaved transport, "$"-framed RTP and RTCP. Bytes read past one reply stay
// for the next read, so media that follows a reply in the same segment is not lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSockPair;

// Where the bytes come from. Receive returns the count (> 0), or one of the results below.
class IRtspByteSource {
public:
    enum { kClosed = 0, kError = -1, kTimedOut = -2, kWoken = -3 };
    virtual int Receive(uint8_t* buffer, size_t size, unsigned waitMs) = 0;

protected:
    ~IRtspByteSource() = default;
};

// A connected stream socket; every wait also watches the owner's wake-up (may be null).
class CRtspSocketSource : public IRtspByteSource {
public:
    CRtspSocketSource(int socket, CSockPair* wake) : m_socket(socket), m_wake(wake) {}
    void SetSocket(int socket) { m_socket = socket; }
    int Receive(uint8_t* buffer, size_t size, unsigned waitMs) override;

private:
    int m_socket;
    CSockPair* m_wake;
};

constexpr unsigned kRtspFirstReplyWaitMs = 5000;
constexpr unsigned kRtspLaterWaitMs = 1000;
// A whole reply, however it trickles in; past it the reply fails.
constexpr unsigned kRtspReplyDeadlineMs = 10000;
constexpr size_t kRtspInterleavedHeader = 4;

struct RtspReplyText {
    enum Result { kComplete, kPartial, kFailed } result = kFailed;
    std::string text;     // the head and as much of the body as the reply's room holds
    size_t headSize = 0;  // 0 unless complete
};

class CRtspInput {
public:
    explicit CRtspInput(IRtspByteSource& source) : m_source(source) {}

    // One reply of at most `room` bytes of head and kept body. A head that does not fit, a
    // malformed Content-Length, a closed connection, an error or a reply still incomplete
    // kRtspReplyDeadlineMs after the call began fail; a time-out after some bytes gives what
    // came (kPartial), as servers that never end their head are answered.
    // Body bytes beyond the room are read and dropped by the Content-Length; interleaved
    // frames before the reply are skipped.
    RtspReplyText ReadReply(size_t room, unsigned firstWaitMs = kRtspFirstReplyWaitMs);
    // The same with the deadline given (a ClockNowMs time), so that the replies one request
    // reads (stale ones first) share one deadline; past it the call fails at once.
    RtspReplyText ReadReplyBy(uint32_t deadlineMs, size_t room, unsigned firstWaitMs = kRtspFirstReplyWaitMs);

    // n bytes: the first within firstWaitMs, each further part within kRtspLaterWaitMs or more.
    bool ReadExact(uint8_t* buffer, size_t n, unsigned firstWaitMs);

    // The next interleaved frame on `channel` into buffer: its length, or 0 on time-out, a
    // closed connection or a wake-up. Frames of other channels are skipped; a frame longer than
    // size is dropped by its length; bytes before a "$" are dropped to find the next frame.
    int ReadFrame(uint8_t* buffer, size_t size, uint8_t channel, unsigned timeoutMs);

    // Forgets what was read (a new connection).
    void Reset()
    {
        m_pending.clear();
        m_pos = m_drop = 0;
        m_closed = false;
    }

    // Bytes read but not used yet.
    size_t Pending() const { return m_pending.size() - m_pos; }
    bool Closed() const { return m_closed; }

private:
    static constexpr int kPastDeadline = -4;  // a Fill result beside the source's
    // Appends what one receive gives; the source's result, or kPastDeadline once a reply's
    // deadline has passed.
    int Fill(size_t want, unsigned waitMs);
    bool Need(size_t n, unsigned firstWaitMs);
    void Drop(size_t n);  // n bytes from here on, whether read yet or not
    void Consume(size_t n);
    const uint8_t* Data() const { return m_pending.data() + m_pos; }

    IRtspByteSource& m_source;
    std::vector<uint8_t> m_pending;
    size_t m_pos = 0;
    size_t m_drop = 0;  // bytes still to drop as they arrive
    bool m_closed = false;
    bool m_hasDeadline = false;  // while ReadReply runs
    uint32_t m_deadline = 0;
};
