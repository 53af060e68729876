// Feeds datagrams to the RTP header reader, the RTCP and handshake readers, and a receiving
// session on a media socket; the first byte picks which.
#include "foundation/Clock.h"
#include "link/BsdSockAddr.h"
#include "media/MediaDatagrams.h"
#include "media/RTSP.h"
#include "media/RtpHeader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <cstdint>
#include <cstdlib>

namespace {

// Aborting makes the fuzzer report the input as a crash, and unlike assert it stays in builds that
// define NDEBUG.
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// A refused datagram is a fine result; an accepted one must describe a payload that lies inside
// the input. Extension length is in 32-bit words, so 3 words take 12 bytes and must end no later
// than the payload starts.
void FuzzRtpHeader(const uint8_t* d, size_t n)
{
    RtpHeader h;
    if (!ReadRtpHeader(d, n, &h))
        return;
    Check(h.version == 2);
    Check(h.payload >= d + kRtpFixedHeaderSize && h.payload + h.payloadSize <= d + n);
    if (h.extension)
        Check(h.extensionData + 4 * h.extensionWords <= h.payload);
}

void FuzzSmallDatagrams(const uint8_t* d, size_t n)
{
    uint32_t ssrc = 0;
    if (ReadRtcpSenderSsrc(d, n, &ssrc))
        Check(n >= 8 && (d[0] >> 6) == 2);
    StreamFeedback f;
    if (ReadStreamFeedback(d, n, &f)) {
        // Building the packet again from the parsed fields must give back its first 13 bytes, so
        // the reader cannot drop or alter what they carry.
        const StreamFeedbackPacket p = BuildStreamFeedback(f);
        Check(std::memcmp(p.bytes, d, 13) == 0);
    }
    if (IsStreamHello(d, n))
        Check(n == kStreamHandshakeSize);
}

// The port stays zero, so the system picks a free one, and getsockname then reads it back for the
// caller.
int LoopbackUdp(sockaddr_in* bound)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = a;
    return s;
}

// One session on a media socket for the whole run, its peer the sending socket.
struct MediaSocketRig {
    CManualClock clock;
    int media = -1, peer = -1;
    sockaddr_in mediaAddress{}, peerAddress{};
    std::unique_ptr<CRTSP> session;

    MediaSocketRig()
    {
        // The manual clock goes in before the session is made, so the session's time moves only
        // when an input advances it.
        SetCurrentClock(&clock);
        media = LoopbackUdp(&mediaAddress);
        peer = LoopbackUdp(&peerAddress);
        AddressPair own{}, other{};
        SockAddrIPv4ToBsd(mediaAddress, own.to);
        SockAddrIPv4ToBsd(mediaAddress, own.final);
        SockAddrIPv4ToBsd(peerAddress, other.to);
        SockAddrIPv4ToBsd(peerAddress, other.final);
        RtspSessionSetup setup;
        setup.mediaSocket = media;
        setup.ownPair = &own;
        setup.peerPair = &other;
        session = std::make_unique<CRTSP>(std::move(setup));
    }
};

void FuzzMediaSocket(const uint8_t* d, size_t n)
{
    // Built on the first call and kept, so session state carries over and a result can depend on
    // earlier inputs.
    static MediaSocketRig rig;
    if (n < 1)
        return;
    // The first byte moves time by up to 255 * 40 = 10200 ms without sleeping, which lets inputs
    // reach timed behaviour.
    rig.clock.AdvanceMs(d[0] * 40u);
    sendto(rig.peer, d + 1, n - 1, 0, reinterpret_cast<sockaddr*>(&rig.mediaAddress), sizeof rig.mediaAddress);
    uint8_t buf[2048];
    const int got = rig.session->Read(buf, sizeof buf, 2);
    Check(got >= 0 && got <= static_cast<int>(n - 1));
    // Drain what the session sent back (HELLO and feedback), so the socket never fills.
    uint8_t back[64];
    while (recv(rig.peer, back, sizeof back, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The selector byte must exist before it is read.
    if (size < 1 || size > 70000)
        return 0;
    const uint8_t* d = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 3) {
    case 0:
        FuzzRtpHeader(d, n);
        break;
    case 1:
        FuzzSmallDatagrams(d, n);
        break;
    case 2:
        // At most 1499 bytes are sent after the clock byte, which fits the 2048-byte read buffer.
        if (n <= 1500)
            FuzzMediaSocket(d, n);
        break;
    }
    return 0;
}
