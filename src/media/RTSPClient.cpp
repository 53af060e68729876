/*
 * Sends media datagrams to one receiver, listens for its answers and adapts frame rate and bit
 * rate to its reports. The socket comes from BindPort, from the set-up thread or, for the TCP
 * peer, through the constructor. PollFeedback tells whether media should go out now and passes
 * what it reads through OnPeerDatagram to Adapt, while payloads and HELLOs both leave through
 * RelaySend. Socket, local pair and scratch buffer share m_socketLock, a non-recursive mutex, so
 * it must be released before a send or Close.
 */
#include "media/RTSPClient.h"

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "link/KTMSG.h"
#include "media/MediaDatagrams.h"
#include "media/MediaMessageIds.h"
#include "media/RTSPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kLevelCaps[] = {0, 15, 10, 6, 5, 3, 2, 1};
constexpr int kDefaultCap = 30;   // no requested rate, or one above 29
constexpr int kCapSlack = 5;      // lag the receiver may be behind before it counts as congested
constexpr uint32_t kSevereLoss = 32;
constexpr uint32_t kModerateLoss = 5;
constexpr uint32_t kCongestedLoss = 1;
constexpr uint32_t kSevereLagPct = 201;
constexpr uint32_t kModerateLagPct = 126;
constexpr uint32_t kQuietLagPct = 151;
constexpr uint32_t kSevereStep = 1000;
constexpr uint32_t kAudioLagFree = 10;  // microphone blocks a receiver may be behind
constexpr int kHelloAnswerBelow = 10;    // bytes received before: the first datagram is answered
constexpr int kJpegHoldOn = 26;
constexpr int kJpegHold = 4;
constexpr int kVideoPictureWidth = 320, kVideoPictureHeight = 240;
constexpr int kJpegWidth = 640, kJpegHeight = 480;
constexpr int kAddressVideo = 2, kAddressAudio = 3;

// Both values are compared in network order, and the port must match as well as the address. An
// address that does not convert to IPv4 matches nothing.
bool SameAddress(const uint8_t bsd[16], const sockaddr_in& from)
{
    sockaddr_in a{};
    return BsdToSockAddrIPv4(bsd, a) && a.sin_addr.s_addr == from.sin_addr.s_addr && a.sin_port == from.sin_port;
}

}  // namespace

CRTSPClient::CRTSPClient(CRTSPServer* server, int peerId, const AddressPair* peer, int kind, const KbpsRecord* kbps,
                         int flag, int width, int height)
    : m_server(server), m_kind(kind), m_peerId(peerId), m_flags(flag ? kFlagAttach : 0), m_width(width),
      m_height(height)
{
    if (peer)
        m_peerPair = *peer;
    if (kbps)
        m_kbps = *kbps;
    if (kind == kPeerVoice)
        m_flags |= kFlagVoice;
    // Every timer starts at creation, so a receiver that never answers is timed out 30 s after the
    // peer was made, not at the first poll.
    const uint32_t now = ClockNowMs();
    m_lastReceive = m_lastHello = m_windowStart = m_lastCut = m_lastSend = now;
}

CRTSPClient::~CRTSPClient()
{
    // The set-up thread looks at this flag only between attempts and before publishing its socket,
    // so the wait below can last as long as one attempt.
    m_stopSetup = true;
    // The set-up thread writes into this peer: it must have ended before the peer goes.
    while (!m_thread.WaitForExit(1000))
        LogDebug("RTSPClient: waiting for the set-up thread of peer %d", m_peerId);
    Close();
}

int CRTSPClient::OnCameraFrame(const CameraFrame*) { return 0; }
int CRTSPClient::OnAudio(int, const int16_t*, int, int, int) { return 0; }
void CRTSPClient::OnControl(CKTMSGReader&) {}
int CRTSPClient::IsFlagClear() { return (m_flags & kFlagAttach) ? 0 : 1; }
int CRTSPClient::TakesRtpVideo() { return m_kind == kPeerVideo ? 1 : 0; }
int CRTSPClient::IsServerOwned() { return 1; }
int CRTSPClient::Reserved() { return 1; }

uint16_t CRTSPClient::NextSequence()
{
    // 65534 is the last value handed out before 0, so 65535 never appears. Adapt measures a
    // receiver's lag against this counter.
    const uint16_t s = m_sequence;
    m_sequence = m_sequence >= 65534 ? 0 : uint16_t(m_sequence + 1);
    return s;
}

int CRTSPClient::LevelCap(int level)
{
    // The bounds keep the index within 1 to 6. Level 8, the highest Adapt reaches, therefore still
    // gives 1 frame per second.
    if (level <= 0)
        return 0;
    return level >= 7 ? 1 : kLevelCaps[level];
}

AddressPair CRTSPClient::GetLocalPair()
{
    std::lock_guard<std::mutex> hold(m_socketLock);
    return m_localPair;
}

void CRTSPClient::SetTypeOfService(int socket)
{
    const int tos = m_kind == kPeerVideo ? kVideoTos : kAudioTos;
    if (setsockopt(socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0)
        LogDebug("Error setting type of service (0x%02X)", tos);
}

int CRTSPClient::BindPort(int port)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        LogDebug("RTSPClient: no UDP socket for peer %d", m_peerId);
        return 0;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        LogDebug("RTSPClient: bind to port %d failed", port);
    // The socket is configured before it is published, and the exchange under the lock means no
    // send can be using the old one when it is closed.
    SetTypeOfService(s);
    std::lock_guard<std::mutex> hold(m_socketLock);
    const int old = m_socket.exchange(s);
    if (old >= 0)
        CloseSocket(old);
    return 1;
}

void CRTSPClient::StartStunThread()
{
    if (m_thread.IsRunning())
        return;
    m_stopSetup = false;
    // Raised before the thread starts, so IsAlive does not report a dead peer in the gap before
    // the thread runs.
    m_setupRunning = true;
    if (m_thread.Start(StunThreadMain, this, CKTThread::kStackSize, "RTSPClient STUN"))
        return;
    // As a set-up whose every attempt failed: the zero pair is reported and the peer has ended.
    m_setupRunning = false;
    SendLocalPair(AddressPair{});
}

void* CRTSPClient::StunThreadMain(void* self)
{
    auto* peer = static_cast<CRTSPClient*>(self);
    peer->RunStunSetup();
    peer->m_setupRunning = false;
    return nullptr;
}

void CRTSPClient::RunStunSetup()
{
    AddressPair local{};
    int s = -1;
    // Stops at the first socket, after kSetupTries failures, or as soon as a stop is requested. If
    // all attempts fail, the pair is still reported so that the controller gets an answer; after a
    // stop nothing is reported.
    for (int i = 0; i < kSetupTries && s < 0 && !m_stopSetup.load(); ++i)
        s = OpenStreamSocket(local);
    if (s >= 0)
        SetTypeOfService(s);
    {
        // Published together, and not at all once the peer was told to stop.
        std::lock_guard<std::mutex> hold(m_socketLock);
        if (m_stopSetup.load()) {
            if (s >= 0)
                CloseSocket(s);
            return;
        }
        if (s >= 0) {
            m_localPair = local;
            m_socket.store(s);
        }
    }
    SendLocalPair(local);
}

void CRTSPClient::SendLocalPair(const AddressPair& local)
{
    CKTMSG msg(0, MediaMsg::kStream, 56);
    msg.AddInt32(0);
    msg.AddInt32(0);
    // Voice peers are reported with the audio sub-type, since only video has its own.
    msg.AddInt32(m_kind == kPeerVideo ? kAddressVideo : kAddressAudio);
    msg.AddInt32(m_peerId);
    msg.AddBytes(&local, sizeof local);
    if (m_server)
        m_server->SendToController(msg);
}

void CRTSPClient::Close()
{
    // Set before the lock is taken: either the set-up thread sees the flag under the lock and
    // closes its own socket, or it has already published the socket and the exchange below
    // collects it. Neither order leaks it.
    m_stopSetup = true;
    int old;
    {
        std::lock_guard<std::mutex> hold(m_socketLock);
        old = m_socket.exchange(-1);
        m_state = kStopped;
    }
    if (old >= 0)
        CloseSocket(old);
}

// Both tests are needed: the flag drops shortly before the thread function returns, while the
// thread may still count as running.
bool CRTSPClient::SetupEnded() { return !m_setupRunning.load() && !m_thread.IsRunning(); }

int CRTSPClient::IsAlive() { return (!SetupEnded() || m_socket.load() >= 0) ? 1 : 0; }

int CRTSPClient::Pause()
{
    // Without a socket the state stays as it is, so pausing or resuming a closed peer does not
    // overwrite kStopped.
    if (m_socket.load() < 0)
        return 0;
    m_state = kPaused;
    return 1;
}

int CRTSPClient::Resume()
{
    if (m_socket.load() < 0)
        return 0;
    m_state = kRunning;
    return 1;
}

int CRTSPClient::RelaySend(const void* data, int length)
{
    // Held through the send because the scratch buffer is shared and Close or BindPort could
    // otherwise close the descriptor in mid-use.
    std::lock_guard<std::mutex> hold(m_socketLock);
    const int s = m_socket.load();
    if (s < 0)
        return 0;
    return RelaySendTo(s, data, length, m_scratch, m_localPair, m_peerPair);
}

int CRTSPClient::SendPayload(const void* data, int length)
{
    // Only kStopped refuses here; a paused peer still sends what it is given.
    if (m_state.load() == kStopped || m_socket.load() < 0)
        return 0;
    if (!data || length <= 0 || length > kMaxPayload) {
        LogDebug("RTSPClient: payload of %d bytes refused (at most %d)", length, kMaxPayload);
        return 0;
    }
    if (m_kind == kPeerVideo)
        m_lastSend = ClockNowMs();
    // Counted before the send and without any relay header, so Adapt's rate also includes payloads
    // whose send failed.
    m_windowBytes += uint64_t(length);
    return RelaySend(data, length);
}

void CRTSPClient::SendHello()
{
    LogDebug("SENDING HELLO PACKET FROM TRANSMIT SIDE");
    StreamHelloPacket hello;
    RelaySend(hello.bytes, sizeof hello.bytes);
    ++m_helloCount;
    m_lastHello = ClockNowMs();
    m_helloSent = true;
}

bool CRTSPClient::FromPeerLocked(const sockaddr_in& from)
{
    // A peer created without an address pair accepts no datagrams at all. Otherwise the sender
    // must be one of the peer's two addresses or, when our own side is relayed, our relay.
    if (IsZeroPair(m_peerPair))
        return false;
    if (SameAddress(m_peerPair.to, from) || SameAddress(m_peerPair.final, from))
        return true;
    return IsRelayedPair(m_localPair) && SameAddress(m_localPair.to, from);
}

// Returns 1 while the peer was heard within the last 10 s. After that it returns 0 and repeats
// HELLO whenever more than 200 ms have passed, and after more than 30 s of silence it closes the
// peer. Each call takes at most one datagram off the socket.
int CRTSPClient::PollFeedback()
{
    if (m_state.load() == kStopped)
        return 0;
    if (m_socket.load() < 0 || m_kind == kPeerVoice)
        return 1;
    uint8_t buf[kReceiveBytes];
    int n = -1;
    bool heard = false;
    {
        // The lock ends with this block because SendHello and Close below take it again and would
        // deadlock.
        std::lock_guard<std::mutex> hold(m_socketLock);
        const int s = m_socket.load();
        if (s >= 0 && IsReadableNow(s)) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            n = int(recvfrom(s, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength));
            heard = true;
            if (n > 0 && !FromPeerLocked(from)) {
                LogDebug("RTSPClient: datagram from %s:%d dropped: not peer %d", inet_ntoa(from.sin_addr),
                         ntohs(from.sin_port), m_peerId);
                heard = false;
            }
        }
    }
    const uint32_t now = ClockNowMs();
    if (!heard) {
        // Nothing from the peer: a foreign datagram counts as nothing.
        if (m_bytesReceived > 0 && now - m_lastReceive <= kQuietMs)
            return 1;
        if (m_bytesReceived == 0)
            LogDebug(" Waiting for start signal from receiver");
        if (!m_helloSent || now - m_lastHello > kHelloMs)
            SendHello();
        if (now - m_lastReceive > kTimeoutMs) {
            LogDebug("Safety Timeout Shutting down client");
            Close();
        }
        return 0;
    }
    // An empty datagram or a failed read does not refresh m_lastReceive, so it cannot keep a
    // silent peer alive.
    if (n <= 0)
        return 0;
    return OnPeerDatagram(buf, n);
}

int CRTSPClient::OnPeerDatagram(const uint8_t* data, int n)
{
    if (!data || n <= 0)
        return 0;
    StreamFeedback f;
    if (ReadStreamFeedback(data, size_t(n), &f) && f.lastSequence != 0)
        Adapt(f);
    // Tested before this datagram is added: a first datagram of 16 bytes is answered and the next
    // one is not, whereas 4-byte datagrams are answered three times (0, 4 and 8 bytes before).
    if (m_bytesReceived < kHelloAnswerBelow)
        SendHello();
    m_lastReceive = ClockNowMs();
    // Counted only as far as "heard before" needs: the sum never wraps.
    if (m_bytesReceived < INT32_MAX - kReceiveBytes)
        m_bytesReceived += n;
    return 1;
}

// Compares the packets handed out with the last one the receiver reports. With a requested rate of
// 15 at level 0, the allowance e is 15 + 5 = 20. A lag of 30 gives p = 150, a moderate cut; 41
// gives 205, a severe one; 21 gives 105, which only restarts the recovery time. Speeding up needs
// no loss and q of at least 151, here a lag of 13 or less.
void CRTSPClient::Adapt(const StreamFeedback& f)
{
    const uint32_t now = ClockNowMs();
    const uint32_t counter = m_sequence;
    // Once the counter has wrapped below the reported sequence, the lag reads as 0 and this report
    // changes neither level nor bit rate.
    const uint32_t lag = counter > f.lastSequence ? counter - f.lastSequence : 0;
    const uint32_t windowMs = now - m_windowStart;
    // Bits per millisecond equal kbit/s: 40000 bytes in 1000 ms give 320. A window of 0 ms counts
    // as nothing sent, which avoids a division by zero.
    const uint32_t sent = windowMs ? uint32_t(std::min<uint64_t>(m_windowBytes * 8 / windowMs, UINT32_MAX)) : 0;
    m_windowBytes = 0;
    m_windowStart = now;
    if (lag == 0)
        return;
    if (m_kind != kPeerVideo) {
        // A lag of 25 blocks asks for 15 to be skipped. A skip still pending is not replaced, so
        // repeated reports of the same lag do not add up.
        if (lag > kAudioLagFree && m_lagSkip == 0)
            m_lagSkip = int32_t(lag - kAudioLagFree);
        return;
    }
    uint32_t cap = (m_requestedRate <= 0 || m_requestedRate > 29) ? uint32_t(kDefaultCap) : uint32_t(m_requestedRate);
    if (m_level > 0)
        cap = std::min(cap, uint32_t(LevelCap(m_level)));
    const uint32_t e = cap + kCapSlack;
    const uint32_t loss = f.lossPerMille;
    if (loss > kCongestedLoss || lag > e) {
        m_lastCut = now;
        const uint32_t p = lag * 100 / e;
        const bool severe = loss > kSevereLoss || p >= kSevereLagPct;
        const bool moderate = loss > kModerateLoss || p >= kModerateLagPct;
        if (!severe && !moderate)
            return;
        const uint32_t amount = severe ? kSevereStep : (sent > f.kbps ? sent - f.kbps : 0);
        // The bit rate is lowered first, and the frame-rate level rises only when the server
        // declines. Recovery runs the other way: the level returns to 0 before the bit rate may
        // grow.
        if (m_server && m_server->DecreaseBitrate(m_kbps, amount)) {
            LogDebug("-------- Decrease Encoder Bitrate->%d", int(m_kbps.current));
            return;
        }
        m_level = std::min(m_level + 1, kMaxLevel);
        if (!severe && m_server)
            m_server->OnFrameRateLevelChanged(this);
        LogDebug("Slowing down frame rate QoS now = %d", m_level);
        return;
    }
    const uint32_t q = e * 100 / lag;
    if (loss != 0 || q < kQuietLagPct || now - m_lastCut <= kRecoveryMs)
        return;
    if (m_level > 0) {
        --m_level;
        if (m_server)
            m_server->OnFrameRateLevelChanged(this);
        LogDebug("Speeding up frame rate QoS now = %d", m_level);
    } else if (m_server && m_server->IncreaseBitrate(m_kbps)) {
        LogDebug("++++++++ Increase Encoder Bitrate->%d", int(m_kbps.current));
    }
}

// Takes one datagram off the socket, which PollFeedback will then not see. Byte 9 values from 1 to
// 25 leave the hold alone, so after a 26 it takes four datagrams with 0 to release it.
void CRTSPClient::PollJpegHold()
{
    if (m_kind != kPeerVideo || m_state.load() != kRunning)
        return;
    uint8_t buf[kStreamHandshakeSize];
    std::lock_guard<std::mutex> hold(m_socketLock);
    const int s = m_socket.load();
    if (s < 0 || !IsReadableNow(s))
        return;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(s, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n != ssize_t(sizeof buf) || buf[0] != kStreamFeedbackMark || !FromPeerLocked(from))
        return;
    if (buf[9] >= kJpegHoldOn)
        m_jpegHold = kJpegHold;
    else if (buf[9] == 0 && m_jpegHold)
        --m_jpegHold;
}

CMJPGClient::CMJPGClient(CRTSPServer* server, int peerId, const AddressPair* peer, int connectedSocket)
    : CRTSPClient(server, peerId, peer, kPeerVideo, nullptr, 0, kVideoPictureWidth, kVideoPictureHeight)
{
    // The peer now owns this descriptor; the base destructor closes it through Close.
    m_socket.store(connectedSocket);
    LogDebug("CMJPGClient Created OK");
}

// Reports success without sending, so the caller does not treat the peer as failed.
int CMJPGClient::SendPayload(const void*, int) { return 1; }

int CMJPGClient::OnCameraFrame(const CameraFrame*) { return m_socket.load() >= 0 ? 1 : 0; }

CJPGClient::CJPGClient(CRTSPServer* server, const char* name)
    : CRTSPClient(server, -1, nullptr, kPeerVideo, nullptr, 1, kJpegWidth, kJpegHeight)
{
    // Names longer than 63 characters are cut, and the result stays terminated.
    if (name)
        std::snprintf(m_name, sizeof m_name, "%s", name);
    LogDebug("CJPGClient Created OK");
}
