/*
 * Turns the byte stream of an RTSP connection into whole replies and interleaved media frames.
 * CRtspSocketSource waits for the socket or a wake signal; CRtspInput collects what arrives in
 * m_pending, where m_pos marks the first unread byte. The readers ask Need for a number of bytes,
 * and Need calls Fill until they are there. Bytes to be skipped are counted in m_drop and removed
 * as they arrive. A reply is bound by a deadline that Fill enforces, a frame by the timeout of its
 * own call.
 */
#include "media/RtspInput.h"

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/Sockets.h"
#include "media/RtspReply.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kReceiveChunk = 16384;

}  // namespace

int CRtspSocketSource::Receive(uint8_t* buffer, size_t size, unsigned waitMs)
{
    if (m_socket < 0)
        return kError;
    pollfd p[2] = {{m_socket, POLLIN, 0}, {m_wake ? m_wake->m_read : -1, POLLIN, 0}};
    if (m_wake && m_wake->IsSignalled())
        return kWoken;
    int n;
    do {
        // The cap matters because a larger value would turn negative as an int, and poll takes a
        // negative timeout as no limit.
        n = poll(p, m_wake ? 2 : 1, static_cast<int>(std::min<unsigned>(waitMs, 0x7fffffff)));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return kError;
    // Tested before the socket, so a wake wins even when data is waiting; the data stays in the
    // socket for the next call.
    if (m_wake && (p[1].revents & POLLIN))
        return kWoken;
    if (n == 0)
        return kTimedOut;
    ssize_t got = recv(m_socket, buffer, size, 0);
    if (got < 0)
        return errno == EAGAIN || errno == EINTR ? kTimedOut : kError;
    return got == 0 ? kClosed : static_cast<int>(got);
}

int CRtspInput::Fill(size_t want, unsigned waitMs)
{
    if (m_closed)
        return IRtspByteSource::kClosed;
    // Read bytes are cleared away when nothing is unread, or once more than 64 KiB of them have
    // piled up, which avoids moving the rest on each call. This and the resize below can move the
    // buffer, so Data() must be fetched again after Fill or Need.
    if (m_pos == m_pending.size()) {
        m_pending.clear();
        m_pos = 0;
    } else if (m_pos > 65536) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pos));
        m_pos = 0;
    }
    if (m_hasDeadline) {
        // The signed difference survives the clock's wrap: a deadline of 0x10 seen at 0xFFFFFFF0
        // leaves 32 ms.
        const int32_t left = static_cast<int32_t>(m_deadline - ClockNowMs());
        if (left <= 0)
            return kPastDeadline;
        waitMs = std::min(waitMs, static_cast<unsigned>(left));
    }
    const size_t chunk = std::max(want, kReceiveChunk);
    const size_t old = m_pending.size();
    m_pending.resize(old + chunk);
    int n = m_source.Receive(m_pending.data() + old, chunk, waitMs);
    // A wait cut short by the deadline must not look like a quiet peer, for which ReadReplyBy
    // hands out partial text.
    if (n == IRtspByteSource::kTimedOut && m_hasDeadline && static_cast<int32_t>(m_deadline - ClockNowMs()) <= 0)
        n = kPastDeadline;
    m_pending.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == IRtspByteSource::kClosed || n == IRtspByteSource::kError)
        m_closed = true;
    if (n > 0 && m_drop)
        Drop(0);
    return n;
}

void CRtspInput::Consume(size_t n) { m_pos += std::min(n, Pending()); }

// Skips n bytes, including ones not yet received: with 300 pending, Drop(1000) takes those and
// leaves 700 in m_drop for later Fill calls.
void CRtspInput::Drop(size_t n)
{
    m_drop += n;
    const size_t now = std::min(m_drop, Pending());
    m_pos += now;
    m_drop -= now;
}

bool CRtspInput::Need(size_t n, unsigned firstWaitMs)
{
    unsigned wait = firstWaitMs;
    // Pending bytes count only once the skip is finished, so Need(0) waits for just that.
    while (m_drop || Pending() < n) {
        if (Fill(n - std::min(n, Pending()), wait) <= 0)
            return false;
        wait = std::max(firstWaitMs, kRtspLaterWaitMs);
    }
    return true;
}

bool CRtspInput::ReadExact(uint8_t* buffer, size_t n, unsigned firstWaitMs)
{
    if (!Need(n, firstWaitMs))
        return false;
    if (n)
        std::memcpy(buffer, Data(), n);
    Consume(n);
    return true;
}

RtspReplyText CRtspInput::ReadReply(size_t room, unsigned firstWaitMs)
{
    return ReadReplyBy(ClockNowMs() + kRtspReplyDeadlineMs, room, firstWaitMs);
}

RtspReplyText CRtspInput::ReadReplyBy(uint32_t deadlineMs, size_t room, unsigned firstWaitMs)
{
    // One byte every second would otherwise hold the run for as long as the room lasts.
    struct Deadline {
        CRtspInput& in;
        Deadline(CRtspInput& i, uint32_t at) : in(i)
        {
            in.m_deadline = at;
            in.m_hasDeadline = true;
        }
        // Without this reset, a later ReadFrame would still be held to this reply's deadline.
        ~Deadline() { in.m_hasDeadline = false; }
    } deadline(*this, deadlineMs);
    RtspReplyText out;
    if (static_cast<int32_t>(deadlineMs - ClockNowMs()) <= 0) {
        LogDebug("RTSP: no reply within %u ms of the request", kRtspReplyDeadlineMs);
        return out;
    }
    if (!Need(0, firstWaitMs))  // the rest of an earlier body first
        return out;
    // Media the server interleaves before the reply (a TEARDOWN while playing).
    for (;;) {
        if (!Need(1, firstWaitMs))
            return out;
        if (Data()[0] != '$')
            break;
        if (!Need(kRtspInterleavedHeader, kRtspLaterWaitMs))
            return out;
        // The length is big-endian: bytes 0x05 and 0x78 give 1400.
        const size_t length = (static_cast<size_t>(Data()[2]) << 8) | Data()[3];
        Consume(kRtspInterleavedHeader);
        Drop(length);
    }
    unsigned wait = firstWaitMs;
    size_t headEnd = 0;
    // The search stops at room, so headEnd never exceeds it and the subtraction for the body below
    // cannot wrap.
    while ((headEnd = FindRtspHeadEnd(reinterpret_cast<const char*>(Data()), std::min(Pending(), room))) == 0) {
        if (Pending() >= room) {
            LogDebug("RTSP: reply head longer than %zu bytes", room);
            Consume(Pending());
            return out;
        }
        const int n = Fill(0, wait);
        wait = kRtspLaterWaitMs;
        if (n == kPastDeadline)
            LogDebug("RTSP: reply head not complete within %u ms", kRtspReplyDeadlineMs);
        if (n == IRtspByteSource::kTimedOut && Pending()) {
            out.result = RtspReplyText::kPartial;
            out.text.assign(reinterpret_cast<const char*>(Data()), std::min(Pending(), room));
            Consume(Pending());
            return out;
        }
        if (n <= 0)
            return out;
    }
    RtspReplyHead head;
    if (!ReadRtspReplyHead(reinterpret_cast<const char*>(Data()), headEnd, &head)) {
        LogDebug("RTSP: reply without a status line");
        Consume(headEnd);
        return out;
    }
    uint32_t length = 0;
    std::string_view value;
    if (FindRtspHeader(head, "Content-Length", &value) && !ParseRtspContentLength(value, &length)) {
        LogDebug("RTSP: reply with a bad Content-Length");
        Consume(headEnd);
        return out;
    }
    // With room for 4096, a head of 300 and a body of 5000, 3796 body bytes are kept and the other
    // 1204 dropped, so the next read starts behind the body.
    const size_t keep = std::min<size_t>(length, room - headEnd);
    if (!Need(headEnd + keep, kRtspLaterWaitMs)) {
        LogDebug("RTSP: reply body incomplete");
        return out;
    }
    out.text.assign(reinterpret_cast<const char*>(Data()), headEnd + keep);
    out.headSize = headEnd;
    out.result = RtspReplyText::kComplete;
    Consume(headEnd + keep);
    Drop(length - keep);
    return out;
}

// Returns the length of the next non-empty frame on the channel, or 0 when time runs out or the
// input fails. Frames of other channels, and ones larger than the buffer, are skipped whole.
int CRtspInput::ReadFrame(uint8_t* buffer, size_t size, uint8_t channel, unsigned timeoutMs)
{
    const uint32_t start = ClockNowMs();
    for (;;) {
        const uint32_t elapsed = ClockNowMs() - start;
        const unsigned left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        if (!Need(kRtspInterleavedHeader, left))
            return 0;
        const uint8_t* h = Data();
        if (h[0] != '$') {
            // Not at a frame: drop up to the next "$" (a reply to a keep-alive, or noise).
            const void* dollar = std::memchr(h + 1, '$', Pending() - 1);
            const size_t skip = dollar ? static_cast<size_t>(static_cast<const uint8_t*>(dollar) - h) : Pending();
            Consume(skip);
        } else {
            const uint8_t frameChannel = h[1];
            const size_t length = (static_cast<size_t>(h[2]) << 8) | h[3];
            if (frameChannel == channel && length <= size) {
                if (!Need(kRtspInterleavedHeader + length, left))
                    return 0;
                std::memcpy(buffer, Data() + kRtspInterleavedHeader, length);
                Consume(kRtspInterleavedHeader + length);
                // An empty frame is consumed but not returned, since 0 already means that no frame
                // came.
                if (length)
                    return static_cast<int>(length);
            } else {
                if (frameChannel == channel)
                    LogDebug("RTSP: interleaved frame of %zu bytes dropped (room %zu)", length, size);
                else
                    LogDebug("Skipping %zu bytes on index %d", length, frameChannel);
                Consume(kRtspInterleavedHeader);
                Drop(length);
            }
        }
        if (ClockNowMs() - start > timeoutMs)
            return 0;
    }
}
