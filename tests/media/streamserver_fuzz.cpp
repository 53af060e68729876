// Feeds the local stream server what the controller's side may send it: datagrams to its
// peers (feedback, HELLO, anything) and the 20300 requests it takes. The first byte picks
// which. Nothing leaves the machine: ports become 0 and a connect-back goes to a closed
// loopback port.
#include "fuzz_bounds.h"

#include "foundation/Clock.h"
#include "link/BsdSockAddr.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/RTSPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Aborts itself instead of using assert, so the checks still hold when NDEBUG is defined.
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Claims to start without touching a device. The server drops a recorder whose start fails, and
// the code that depends on having one would then not run.
class NullRecorder : public CAudioRecorder {
public:
    using CAudioRecorder::CAudioRecorder;
    int Start() override { return 1; }
    int Stop() override { return 1; }
};

std::unique_ptr<CRTSPServer> MakeServer()
{
    auto s = std::make_unique<CRTSPServer>(nullptr);
    s->SetSendFn([](CKTMSG&) {});
    s->SetRecorderFactory([](CAudioRecorderServer* server, CClientAudioPlayer*) {
        return std::unique_ptr<CAudioRecorder>(new NullRecorder(server));
    });
    return s;
}

const char kName[] = "stream server fuzz";

// Holds after any input, so it runs after every step: a bad datagram may be ignored, but may not
// push the level or the rate out of range.
void CheckPeer(CRTSPClient& p)
{
    Check(p.GetLevel() >= 0 && p.GetLevel() <= CRTSPClient::kMaxLevel);
    const KbpsRecord& k = p.Kbps();
    Check(k.current >= k.minimum && k.current <= k.maximum);
    Check(p.GetLagSkip() >= 0);
}

// Datagrams of up to 255 bytes (a length byte each) to a video and an audio peer without
// sockets, the clock moving between them.
void FuzzDatagrams(const uint8_t* d, size_t n)
{
    CManualClock clock(1000);
    // Installed before the server exists and removed after the inner block has destroyed server
    // and peers, so none of them outlives the clock.
    SetCurrentClock(&clock);
    {
        auto server = MakeServer();
        KbpsRecord kbps{512, 64, 2048};
        server->StartService(CRTSPServer::kServiceVideo, &kbps);
        CRTSPClient video(server.get(), 1, nullptr, kPeerVideo, &kbps, 0, 320, 240);
        CRTSPClient audio(server.get(), 2, nullptr, kPeerAudio, nullptr, 0, 0, 0);
        size_t at = 0;
        while (at + 2 <= n) {
            const uint8_t ctl = d[at];
            const size_t len = d[at + 1];
            at += 2;
            // Cuts the length to what is left: with n = 10, at = 4 and len = 200, take is 6. The
            // loop condition keeps at <= n, so the subtraction cannot wrap.
            const size_t take = len < n - at ? len : n - at;
            CRTSPClient& p = (ctl & 1) ? audio : video;
            // One control byte sets the whole step. 133 picks the audio peer, uses up 66 sequence
            // numbers, requests rate 13 on the video peer and advances the clock 4921 ms.
            for (int i = 0; i < (ctl >> 1); ++i)
                p.NextSequence();
            video.SetRequestedRate(ctl % 40);
            clock.AdvanceMs(uint32_t(ctl) * 37u);
            p.OnPeerDatagram(d + at, int(take));
            CheckPeer(p);
            at += take;
            fuzz_bounds::Check(kName, "peer datagram", ctl & 1, at);
        }
    }
    SetCurrentClock(nullptr);
}

void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Each byte is widened before its shift; as a plain int, a top byte of 128 or more would reach the
// sign bit.
uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Requests back to back: a sub-type byte, a length byte, that many bytes.
void FuzzRequests(const uint8_t* d, size_t n)
{
    auto server = MakeServer();
    size_t at = 0;
    while (at + 2 <= n) {
        const int sub = d[at] % 12;
        const size_t len = d[at + 1];
        at += 2;
        const size_t take = len < n - at ? len : n - at;
        // A copy of exactly the request's size, so a sanitizer can catch a read past its end
        // instead of it landing in the next request.
        std::vector<uint8_t> body(d + at, d + at + take);
        at += take;
        if (sub == CRTSPServer::kAttachVideo && body.size() >= 52) {
            // Port 0 lets the system pick a free port, so no input can claim a particular one.
            PutLE32(&body[16], 0);
            // The connect-back case: the destination taken from the input is overwritten before
            // the server sees it.
            if (int32_t(LE32(&body[8])) == 3) {
                sockaddr_in closed{};
                closed.sin_family = AF_INET;
                closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                closed.sin_port = htons(1);
                SockAddrIPv4ToBsd(closed, &body[20]);
            }
        } else if (sub == CRTSPServer::kAttachAudio && body.size() >= 12) {
            PutLE32(&body[8], 0);
        }
        CKTMSGReader r(0, 20300, body.data(), uint32_t(body.size()));
        server->OnControlMessage(sub, r);
        fuzz_bounds::Check(kName, "message 20300 of sub-type", sub, at);
        Check(server->GetClientCount(0) <= CRTSPServer::kMaxPeers);
        for (int i = 0; i < server->GetClientCount(0); ++i)
            if (CRTSPClient* p = server->GetClient(i))
                CheckPeer(*p);
    }
    // Whatever mix of attaches and detaches came before, shutting down must leave no peer.
    server->Shutdown();
    Check(server->GetClientCount(0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_bounds::InputScope input;
    fuzz_bounds::Begin();
    // An empty input has no selector byte to read.
    if (size < 1)
        return 0;
    if (data[0] & 1)
        FuzzRequests(data + 1, size - 1);
    else
        FuzzDatagrams(data + 1, size - 1);
    return 0;
}
