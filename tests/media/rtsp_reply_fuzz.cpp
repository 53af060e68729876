// Feeds an RTSP connection's bytes to the client's reader: replies (and what the client takes
// from them) or, with the first byte odd, interleaved frames. The second byte sets how many
// bytes each receive hands out.
#include "media/RtspInput.h"
#include "media/RtspReply.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

class BytesSource : public IRtspByteSource {
public:
    BytesSource(const uint8_t* d, size_t n, size_t step) : m_d(d), m_n(n), m_step(step ? step : 1) {}
    int Receive(uint8_t* buffer, size_t size, unsigned) override
    {
        if (m_n == 0)
            return (m_calls++ & 1) ? kClosed : kTimedOut;
        size_t k = std::min({size, m_n, m_step});
        std::memcpy(buffer, m_d, k);
        m_d += k;
        m_n -= k;
        return static_cast<int>(k);
    }

private:
    const uint8_t* m_d;
    size_t m_n;
    size_t m_step;
    int m_calls = 0;
};

void Replies(CRtspInput& in)
{
    for (int i = 0; i < 64; ++i) {
        const size_t room = (i & 1) ? 1024 : 4096;
        RtspReplyText r = in.ReadReply(room, 0);
        Check(r.text.size() <= room);
        if (r.result == RtspReplyText::kFailed && in.Closed())
            return;
        if (r.result != RtspReplyText::kComplete)
            continue;
        RtspReplyHead head;
        Check(ReadRtspReplyHead(r.text.data(), r.headSize, &head));
        Check(head.headers.size() <= kMaxRtspHeaderLines);
        RtspChallenge c = ChooseRtspChallenge(head);
        Check(c.realm.size() <= kMaxRtspChallengeParam && c.nonce.size() <= kMaxRtspChallengeParam);
        std::string_view v;
        if (FindRtspHeader(head, "Transport", &v))
            ParseRtspTransport(v);
        std::string id;
        if (FindRtspHeader(head, "Session", &v) && ParseRtspSession(v, &id))
            Check(!id.empty() && id.size() <= kMaxRtspSessionId);
        const uint32_t interval = RtspReportInterval(head);
        Check(interval >= kMinRtcpIntervalMs && interval <= 65535);
    }
}

void Frames(CRtspInput& in)
{
    uint8_t buf[1500];
    for (int i = 0; i < 256; ++i) {
        const int n = in.ReadFrame(buf, (i & 1) ? sizeof buf : 64, static_cast<uint8_t>(i & 1), 0);
        Check(n >= 0 && n <= static_cast<int>(sizeof buf));
        if (n == 0 && in.Closed())
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 200000)
        return 0;
    BytesSource src(data + 2, size - 2, data[1]);
    CRtspInput in(src);
    if (data[0] & 1)
        Frames(in);
    else
        Replies(in);
    return 0;
}
