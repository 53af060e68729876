// Feeds an RTSP connection's bytes to the client: by the first byte, to its reader as replies
// (and what the client takes from them) or as interleaved frames, the second byte setting how
// many bytes each receive hands out; or to a whole session over UDP or interleaved transport.
#include "foundation/Clock.h"
#include "media/RTSP.h"
#include "media/RTSPProfile.h"
#include "media/RtspInput.h"
#include "media/RtspReply.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Aborts instead of using assert, so a broken rule stops the fuzzer in builds with NDEBUG too.
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Hands out the input in pieces of at most m_step bytes, so replies and frames get split at
// arbitrary places. It only points into the fuzzer's buffer, which must outlive it.
class BytesSource : public IRtspByteSource {
public:
    // A step of 0 becomes 1, since a receive that hands out no bytes would never use up the input.
    BytesSource(const uint8_t* d, size_t n, size_t step) : m_d(d), m_n(n), m_step(step ? step : 1) {}
    int Receive(uint8_t* buffer, size_t size, unsigned) override
    {
        // Once the input is used up, the first call reports a timeout and the second a close, so
        // the reader meets both ends.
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
        // Alternates between a large and a small limit, so long replies also run into the smaller
        // one.
        const size_t room = (i & 1) ? 1024 : 4096;
        RtspReplyText r = in.ReadReply(room, 0);
        Check(r.text.size() <= room);
        if (r.result == RtspReplyText::kFailed && in.Closed())
            return;
        // A reply that failed or is incomplete does not end the loop while the connection is open:
        // reading on tests how the reader recovers.
        if (r.result != RtspReplyText::kComplete)
            continue;
        RtspReplyHead head;
        // Whatever the reader calls complete must also parse; a refusal here means the two
        // disagree.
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
        // Even rounds ask for channel 0 with only 64 bytes of room, odd ones for channel 1 with
        // the whole buffer. Frames that are too long or on the other channel are met this way.
        const int n = in.ReadFrame(buf, (i & 1) ? sizeof buf : 64, static_cast<uint8_t>(i & 1), 0);
        Check(n >= 0 && n <= static_cast<int>(sizeof buf));
        if (n == 0 && in.Closed())
            return;
    }
}

// A whole session whose server says the fuzzer's bytes: the client's requests go to a loopback
// listener that answers each connection with the input and then closes its sending side.
struct SessionRig {
    CManualClock clock;
    int listener = -1;
    uint16_t port = 0;
    SessionRig()
    {
        SetCurrentClock(&clock);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is 0, so the system picks one, which getsockname then reads
        // back.
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 8);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
};

void Session(const uint8_t* d, size_t n, int transport)
{
    // Built once and shared by all inputs, so the listener and the manual clock last for the whole
    // process.
    static SessionRig rig;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(rig.port) + "/cam";
    RtspSessionSetup setup;
    setup.url = CKTString(url.c_str());
    setup.controlUrl = CKTString((url + "/t").c_str());
    setup.transportMode = transport;
    setup.credentials = CCredentials("user", "secret");
    CRTSP rtsp(std::move(setup));
    // One thread is enough: the kernel completes the client's connection from the listen backlog
    // before accept is called.
    const int peer = accept(rig.listener, nullptr, nullptr);
    if (peer < 0)
        return;
    size_t sent = 0;
    while (sent < n) {
        const ssize_t k = send(peer, d + sent, n - sent, MSG_NOSIGNAL);
        if (k <= 0)
            break;
        sent += static_cast<size_t>(k);
    }
    // Closing only the sending side lets the client see the end of the replies, while its requests
    // can still be written.
    shutdown(peer, SHUT_WR);
    CRTSPProfile profile;
    if (rtsp.Options() && rtsp.Describe() && rtsp.OpenMediaSockets(profile) && rtsp.SetupAndPlay()) {
        uint8_t buf[2048];
        for (int i = 0; i < 8; ++i)
            Check(rtsp.Read(buf, sizeof buf, 0) <= static_cast<int>(sizeof buf));
    }
    Check(rtsp.Session().size() <= kMaxRtspSessionId);
    rtsp.Teardown();
    close(peer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 200000)
        return 0;
    const int mode = data[0] % 4;
    if (mode >= 2) {
        // The input is sent before the client reads any of it, so its size is capped to keep the
        // send from blocking. Here the second byte is not a step but part of what the server says.
        if (size <= 16384)
            Session(data + 1, size - 1, mode == 2 ? kTransportUdp : kTransportInterleaved);
        return 0;
    }
    BytesSource src(data + 2, size - 2, data[1]);
    CRtspInput in(src);
    if (mode == 1)
        Frames(in);
    else
        Replies(in);
    return 0;
}
