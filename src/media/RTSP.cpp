/*
 * Receives a media stream in one of three modes, fixed at construction: a ready media socket
 * shared with a peer, a relay stream, or an RTSP session of its own with media over UDP or
 * interleaved in the RTSP connection. Every RTSP command goes through Request, which adds
 * credentials, matches replies and answers one challenge. For UDP, OpenMediaSockets must run
 * before SetupAndPlay, because SETUP announces the chosen ports. After that Read delivers packets
 * and also sends keep-alives, reports and feedback, so the session depends on Read being called
 * regularly.
 */
#include "media/RTSP.h"

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "link/HttpHelpers.h"
#include "link/TURNStream.h"
#include "media/MediaDatagrams.h"
#include "media/MediaText.h"
#include "media/RTSPProfile.h"
#include "media/RtpHeader.h"
#include "media/RtspAuth.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

// Shared by all sessions of the process, so that sessions opened at the same time start from
// different ports.
std::atomic<unsigned> g_clientPortCounter{0};

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool SameAddress(const uint8_t bsd[16], const sockaddr_in& from)
{
    sockaddr_in a{};
    return BsdToSockAddrIPv4(bsd, a) && SameAddress(a, from);
}

uint32_t RandomSsrc()
{
    std::random_device rd;
    return static_cast<uint32_t>(rd());
}

// A request text that holds an Authorization line; wiped when it goes.
struct WipedString {
    std::string text;
    // Clears the characters the string holds when it is destroyed, whichever return path leaves
    // the scope.
    ~WipedString() { WipeBytes(text.data(), text.size()); }
};

}  // namespace

uint16_t CRTSP::NextClientPort()
{
    // Steps by two because each session takes a pair, RTP on the port and RTCP on the next one.
    // Counter values 0 and 2 give kFirstClientPort and kFirstClientPort + 2; the remainder brings
    // the counter back to the start of the span.
    const unsigned c = g_clientPortCounter.fetch_add(2);
    return static_cast<uint16_t>((c % 65536u) % static_cast<unsigned>(kClientPortSpan) + kFirstClientPort);
}

void CRTSP::ResetClientPortCounter(int value) { g_clientPortCounter.store(static_cast<unsigned>(value)); }

CRTSP::CRTSP(RtspSessionSetup setup)
    : m_url(MediaTextOf(setup.url)),
      m_controlUrl(MediaTextOf(setup.controlUrl)),
      m_transportMode(setup.transportMode),
      m_credentials(std::move(setup.credentials)),
      m_mediaSocket(setup.mediaSocket),
      m_relayStream(setup.relayStream),
      m_wake(setup.wake),
      m_senderSsrc(RandomSsrc()),
      m_byteSource(-1, setup.wake),
      m_input(m_byteSource)
{
    const uint32_t now = ClockNowMs();
    // All intervals run from construction, so the first keep-alive or report is not due at once.
    m_lastKeepAlive = m_lastReport = m_lastSend = m_lastFeedback = now;
    if (setup.ownPair)
        m_ownPair = *setup.ownPair;
    if (setup.peerPair)
        m_peerPair = *setup.peerPair;
    // A media socket wins over a relay stream, and only without either is a connection made. A
    // failed Connect is not reported here; IsOpen shows it.
    if (m_mediaSocket >= 0)
        m_mode = Mode::kMediaSocket;
    else if (m_relayStream)
        m_mode = Mode::kRelay;
    else {
        m_mode = Mode::kRtsp;
        Connect();
    }
}

CRTSP::~CRTSP()
{
    // The media socket and the relay stream came from the caller and are not closed here. No
    // TEARDOWN goes out either; EndSession sends that and needs the connection still open.
    CloseRtsp();
    CloseUdp();
}

bool CRTSP::Connect()
{
    std::string rest = m_url;
    if (rest.size() >= 7 && strncasecmp(rest.c_str(), "rtsp://", 7) == 0)
        rest.erase(0, 7);
    const std::string host = rest.substr(0, rest.find('/'));
    // A name server that does not answer holds the run no longer than its stop or the bound.
    const int stop = m_wake ? m_wake->m_read : -1;
    if (host.empty() || !ResolveHostPortUntil(host.c_str(), m_serverAddress, kDefaultPort, stop, kHostLookupMs)) {
        LogDebug("RTSP: no server address in the stream URL");
        return false;
    }
    m_rtspSocket = ConnectWithTimeout(m_serverAddress, static_cast<int>(kConnectMs), stop);
    m_byteSource.SetSocket(m_rtspSocket);
    if (m_rtspSocket < 0)
        LogDebug("RTSP: cannot connect to %s:%d", inet_ntoa(m_serverAddress.sin_addr), ntohs(m_serverAddress.sin_port));
    return m_rtspSocket >= 0;
}

void CRTSP::CloseRtsp()
{
    if (m_rtspSocket >= 0)
        CloseSocket(m_rtspSocket);
    m_rtspSocket = -1;
    m_byteSource.SetSocket(-1);
}

int CRTSP::IsOpen() const { return m_mediaSocket != -1 || m_relayStream || m_rtspSocket != -1; }

bool CRTSP::AuthorizationLine(const char* method, const std::string& uri, std::string* line)
{
    if (m_authMode == RtspAuthScheme::kBasic)
        return BasicAuthorization(m_credentials, line);
    // The digest is computed over the content base once a reply has named one, and over the
    // request's own URI until then. It also covers the method, so the line is formed anew for each
    // request.
    const std::string& digestUri = m_contentBase.empty() ? uri : m_contentBase;
    return DigestAuthorization(m_credentials, m_realm, m_nonce, method, digestUri, line);
}

// Sends one request and, unless replyRoom is 0, waits for its reply. Returns 0 when nothing could
// be sent, no reply came or authentication failed. Any status other than 400 or 401 returns 1, so
// a caller that cares must look at reply->head.status. The extra text holds header lines separated
// by CRLF, without one at the end.
int CRTSP::Request(const std::string& uri, const char* method, const std::string& extra, size_t replyRoom,
                   Reply* reply)
{
    if (m_rtspSocket < 0)
        return 0;
    WipedString block;
    block.text = extra;
    if (m_authMode != RtspAuthScheme::kNone) {
        WipedString auth;
        if (!AuthorizationLine(method, uri, &auth.text)) {
            LogDebug("RTSP: %s refused: credentials or challenge too long", method);
            return 0;
        }
        if (!block.text.empty())
            block.text += "\r\n";
        block.text += auth.text;
    }
    WipedString request;
    request.text.reserve(kRequestRoom + 1);
    request.text = std::string(method) + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(m_cseq) + "\r\n" + kUserAgent + "\r\n";
    if (!block.text.empty())
        request.text += block.text + "\r\n";
    request.text += "\r\n";
    if (request.text.size() > kRequestRoom) {
        LogDebug("RTSP: %s refused: %zu bytes is longer than a request may be", method, request.text.size());
        return 0;
    }
    // The reply has one deadline from here, stale replies skipped on the way included.
    const uint32_t deadline = ClockNowMs() + kRtspReplyDeadlineMs;
    const ssize_t sent = send(m_rtspSocket, request.text.data(), request.text.size(), MSG_NOSIGNAL);
    // After a partial send the server would take the next request for the rest of this one, so the
    // connection cannot be used any further.
    if (sent != static_cast<ssize_t>(request.text.size())) {
        LogDebug("RTSP: %s not sent, connection closed", method);
        CloseRtsp();
        return 0;
    }
    LogDebug("RTSP: %s CSeq %d%s", method, m_cseq, m_authMode == RtspAuthScheme::kNone ? "" : " with credentials");
    // Counted up only once the request is out; the number just sent is therefore m_cseq - 1 below.
    ++m_cseq;
    // Keep-alives end here. Their replies stay unread in the connection, and the loop below skips
    // them during a later request.
    if (replyRoom == 0)
        return 1;

    Reply local;
    Reply& r = reply ? *reply : local;
    const int sentCSeq = m_cseq - 1;
    for (int stale = 0;; ++stale) {
        r.text = m_input.ReadReplyBy(deadline, replyRoom);
        r.head = RtspReplyHead();
        if (r.text.result == RtspReplyText::kFailed)
            return 0;
        // A partial reply still counts as an answer, but its head stays empty: no status,
        // challenge or content base is read from it.
        if (r.text.result == RtspReplyText::kPartial)
            return 1;
        ReadRtspReplyHead(r.text.text.data(), r.text.headSize, &r.head);
        // Replies to keep-alives, which are not waited for, come before this one.
        std::string_view cseq;
        uint32_t n = 0;
        // If a keep-alive went out as CSeq 7 and this request as 8, the reply to 7 is dropped and
        // the next one read. A reply without a readable CSeq is accepted as it is, as is any reply
        // once kMaxStaleReplies have been skipped.
        if (stale < kMaxStaleReplies && FindRtspHeader(r.head, "CSeq", &cseq) && ParseRtspContentLength(cseq, &n) &&
            static_cast<int64_t>(n) < sentCSeq) {
            LogDebug("RTSP: reply to CSeq %u skipped", n);
            continue;
        }
        break;
    }
    LogDebug("RTSP: %s answered %d", method, r.head.status);
    // 400 is handled like 401: if the reply carries a usable challenge, the request is tried again
    // with credentials.
    if (r.head.status == 401 || r.head.status == 400) {
        if (m_authMode != RtspAuthScheme::kNone) {
            LogDebug("RTSP: %s refused again after credentials", method);
            return 0;
        }
        RtspChallenge c = ChooseRtspChallenge(r.head);
        if (c.scheme == RtspAuthScheme::kNone) {
            LogDebug("RTSP: %s: no challenge this client can answer", method);
            return 0;
        }
        // Kept for the whole session, so later requests carry credentials from the start. It also
        // ends the recursion: the repeated request finds a scheme set and gives up if it is
        // refused again.
        m_authMode = c.scheme;
        m_realm = std::move(c.realm);
        m_nonce = std::move(c.nonce);
        return Request(uri, method, extra, replyRoom, reply);
    }
    std::string base;
    if (ReadRtspContentBase(r.head, &base))
        m_contentBase = std::move(base);
    return 1;
}

int CRTSP::Options()
{
    if (m_mode != Mode::kRtsp)
        return 1;
    return Request(m_url, "OPTIONS", "", kOptionsReplyRoom);
}

int CRTSP::Describe()
{
    if (m_mode != Mode::kRtsp)
        return 1;
    // No Reply is passed, so the session description itself is not handed on. What lasts from this
    // exchange is the challenge and the content base that Request stores.
    return Request(m_url, "DESCRIBE", "Accept: application/sdp", kDescribeReplyRoom);
}

void CRTSP::CloseUdp()
{
    if (m_rtpSocket >= 0)
        CloseSocket(m_rtpSocket);
    if (m_rtcpSocket >= 0)
        CloseSocket(m_rtcpSocket);
    m_rtpSocket = m_rtcpSocket = -1;
}

// Opens RTP on port and RTCP on port + 1, closing any earlier pair first. Only a failed bind of
// the RTP socket gives kTaken, which tells the caller that another port may work; kFailed means
// that no socket could be created.
CRTSP::PortResult CRTSP::OpenUdpPair(uint16_t port, bool receiveBuffer)
{
    CloseUdp();
    auto bindTo = [](int s, uint16_t p) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(p);
        return bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    };
    m_clientPort = port;
    m_rtpSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_rtpSocket < 0) {
        m_clientPort = 0;
        return PortResult::kFailed;
    }
    if (!bindTo(m_rtpSocket, port)) {
        CloseUdp();
        m_clientPort = 0;
        return PortResult::kTaken;
    }
    if (receiveBuffer) {
        int size = kRtpReceiveBuffer;
        setsockopt(m_rtpSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    m_rtcpSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_rtcpSocket < 0) {
        CloseUdp();
        m_clientPort = 0;
        return PortResult::kFailed;
    }
    if (!bindTo(m_rtcpSocket, static_cast<uint16_t>(port + 1)))
        LogDebug("RTSP: RTCP port %d is taken; reports go out from another", port + 1);
    return PortResult::kOpen;
}

int CRTSP::OpenMediaSockets(const CRTSPProfile&)
{
    if (m_mode != Mode::kRtsp || m_transportMode != kTransportUdp)
        return 1;
    for (int i = 0; i < kClientPortTries; ++i) {
        const uint16_t port = NextClientPort();
        const PortResult r = OpenUdpPair(port, true);
        // Only a taken port is worth another try; success and a failed socket call both end the
        // search.
        if (r != PortResult::kTaken)
            return r == PortResult::kOpen;
        LogDebug("RTSP: client port %d is taken", port);
    }
    return 0;
}

// Stores what SETUP settled: server port, channel, sender address and session id. Interleaved
// transport is strict and fails on status 503, a malformed Transport or a missing session, while
// UDP goes on without them. A session header that is present but unusable fails both.
bool CRTSP::TakeSetupReply(const Reply& reply, bool tcp, bool backChannel)
{
    if (tcp && reply.head.status == 503) {
        LogDebug("RTSP: SETUP: service unavailable");
        return false;
    }
    std::string_view value;
    if (FindRtspHeader(reply.head, "Transport", &value)) {
        const RtspTransport t = ParseRtspTransport(value);
        if (t.malformed)
            LogDebug("RTSP: SETUP: Transport parameter out of range");
        if (tcp && t.malformed)
            return false;
        m_serverPort = t.serverPort;
        // SendMedia sends to this address, so the back channel needs the server's RTP port here.
        if (backChannel && t.serverPort)
            m_serverRtpAddress.sin_port = htons(t.serverPort);
        if (tcp)
            m_channel = t.hasChannel ? t.channel : 0;
        // Taken over even when no source is named, which sends FromServer back to the address of
        // the RTSP server.
        m_hasSenderAddress = t.hasSource;
        m_senderAddress = t.source;
    } else if (tcp) {
        m_channel = 0;
    }
    const bool hasSession = FindRtspHeader(reply.head, "Session", &value);
    if (hasSession && !ParseRtspSession(value, &m_session)) {
        LogDebug("RTSP: SETUP: session id empty or too long");
        return false;
    }
    if (tcp && !hasSession) {
        LogDebug("RTSP: SETUP: no session");
        return false;
    }
    return true;
}

int CRTSP::SetupAndPlay()
{
    if (m_mode != Mode::kRtsp)
        return 1;
    Reply reply;
    if (m_transportMode == kTransportUdp) {
        char transport[96];
        std::snprintf(transport, sizeof transport, "Transport: RTP/AVP;unicast;client_port=%d-%d", m_clientPort,
                      m_clientPort + 1);
        if (!Request(m_controlUrl, "SETUP", transport, kSetupReplyRoom, &reply) || !TakeSetupReply(reply, false, false))
            return 0;
        // SETUP went to the control URL of one track, while PLAY goes to the stream URL. It has to
        // come second because m_session is filled in from the SETUP reply.
        if (!Request(m_url, "PLAY", "Session: " + m_session + "\r\nRange: npt=0.000-", kPlayReplyRoom, &reply))
            return 0;
    } else if (m_transportMode == kTransportInterleaved) {
        if (!Request(m_controlUrl, "SETUP", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1", kSetupReplyRoom, &reply) ||
            !TakeSetupReply(reply, true, false))
            return 0;
        if (!Request(m_url, "PLAY", "Session: " + m_session, kPlayReplyRoom, &reply))
            return 0;
    } else {
        m_rtcpInterval = kDefaultRtcpIntervalMs;
        return 1;
    }
    m_rtcpInterval = RtspReportInterval(reply.head);
    return 1;
}

// Returns 1 when the socket has something to report, 0 on timeout, and -1 for a stop signal, a
// failed poll or no socket. The stop signal is polled along with the socket, so it ends a wait
// already under way.
int CRTSP::WaitSocket(int socket, unsigned timeoutMs)
{
    if (socket < 0)
        return -1;
    if (m_wake && m_wake->IsSignalled())
        return -1;
    pollfd p[2] = {{socket, POLLIN, 0}, {m_wake ? m_wake->m_read : -1, POLLIN, 0}};
    int n;
    do {
        // poll takes a signed timeout and treats a negative one as endless, so large values are
        // held to the int maximum.
        n = poll(p, m_wake ? 2 : 1, static_cast<int>(timeoutMs > 0x7fffffffu ? 0x7fffffffu : timeoutMs));
    } while (n < 0 && errno == EINTR);
    if (n < 0 || (m_wake && (p[1].revents & POLLIN)))
        return -1;
    return n > 0 ? 1 : 0;
}

bool CRTSP::FromServer(const sockaddr_in& from) const
{
    // A source named in the Transport header replaces the server's own address. Only the IP
    // address is compared, not the port.
    const uint32_t want = m_hasSenderAddress ? m_senderAddress : m_serverAddress.sin_addr.s_addr;
    return from.sin_addr.s_addr == want;
}

bool CRTSP::FromPeer(const sockaddr_in& from) const
{
    if (IsZeroPair(m_peerPair))
        return true;  // no peer named (a multicast intercom): any sender
    if (SameAddress(m_peerPair.to, from) || SameAddress(m_peerPair.final, from))
        return true;
    // Over a relay, datagrams arrive from the relay's address, not from the peer's.
    return IsRelayedPair(m_ownPair) && SameAddress(m_ownPair.to, from);
}

void CRTSP::ReceiveRtcp()
{
    // Sender reports come seconds apart and matter only for the next report: looking a few
    // times a second spares a system call per packet.
    const uint32_t now = ClockNowMs();
    if (m_rtcpSocket < 0 || now - m_lastRtcpCheck < kRtcpCheckMs)
        return;
    m_lastRtcpCheck = now;
    uint8_t packet[kRtcpReceiveRoom];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // Takes at most one datagram per check and never waits, so it cannot hold up the media read
    // that follows.
    const ssize_t n = recvfrom(m_rtcpSocket, packet, sizeof packet, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0)
        return;
    if (!FromServer(from)) {
        LogDebug("RTSP: RTCP from %s:%d dropped: not the server", inet_ntoa(from.sin_addr), ntohs(from.sin_port));
        return;
    }
    uint32_t ssrc = 0;
    if (ReadRtcpSenderSsrc(packet, static_cast<size_t>(n), &ssrc))
        m_reportSsrc = ssrc;
    else
        LogDebug("RTSP: malformed RTCP datagram of %zd bytes dropped", n);
}

void CRTSP::SendReceiverReport()
{
    if (m_rtcpSocket < 0 || m_serverPort == 0)
        return;  // interleaved, or the server named no port to report to
    uint8_t report[kReceiverReportSize];
    BuildReceiverReport(m_senderSsrc, m_reportSsrc, static_cast<uint32_t>(m_highestSeq), report);
    sockaddr_in to = m_serverAddress;
    // RTCP uses the port after the server's RTP port: 6970 for media means 6971 for reports.
    to.sin_port = htons(static_cast<uint16_t>(m_serverPort + 1));
    sendto(m_rtcpSocket, report, sizeof report, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void CRTSP::SetReportInfo(uint32_t ssrc, int32_t highestSeq)
{
    m_reportSsrc = ssrc;
    m_highestSeq = highestSeq;
}

void CRTSP::TakeSenderReport(const uint8_t* report, size_t size)
{
    uint32_t ssrc = 0;
    if (ReadRtcpSenderSsrc(report, size, &ssrc))
        m_reportSsrc = ssrc;
}

bool CRTSP::SendToPeer(const void* data, int length)
{
    // Has room for one handshake datagram plus the relay header, so length must not exceed
    // kStreamHandshakeSize.
    uint8_t scratch[kStreamHandshakeSize + kRelayHeaderSize];
    if (!RelaySendTo(m_mediaSocket, data, length, scratch, m_ownPair, m_peerPair))
        return false;
    ++m_helloCount;
    // Set only after a successful send, so a failed feedback is due again at the next check.
    m_lastSend = ClockNowMs();
    return true;
}

void CRTSP::SendHello()
{
    StreamHelloPacket hello;
    SendToPeer(hello.bytes, sizeof hello.bytes);
}

void CRTSP::SendFeedback()
{
    const uint32_t now = ClockNowMs();
    StreamFeedback f;
    const uint32_t interval = now - m_lastFeedback;
    // Bytes times 8 over milliseconds is kbps: 250000 bytes in 1000 ms make 2000. If no time has
    // passed, the division is skipped and the bytes stay for the next feedback.
    if (interval) {
        f.kbps = static_cast<uint32_t>(static_cast<uint64_t>(m_feedbackBytes) * 8 / interval);
        m_lastFeedback = now;
        m_feedbackBytes = 0;
    }
    // The counts start over only when they give a usable ratio. One packet received right after a
    // gap is 1 lost of 1, so it is carried into the next feedback.
    if (m_packetCount > 0 && m_lostCount < m_packetCount) {
        f.lossPerMille = FeedbackLossPerMille(m_lostCount, m_packetCount);
        m_lostCount = m_packetCount = 0;
    }
    // The first feedback reports no loss, whatever was counted until then.
    if (m_feedbackCount == 0)
        f.lossPerMille = 0;
    f.lastSequence = static_cast<uint32_t>(m_lastSeq < 0 ? 0 : m_lastSeq);
    ++m_feedbackCount;
    const StreamFeedbackPacket p = BuildStreamFeedback(f);
    SendToPeer(p.bytes, sizeof p.bytes);
}

// Returns the next datagram from the peer, or 0 on timeout, stop, error or a HELLO; unlike the
// other modes it never returns -1. Until something arrives each pass sends a HELLO; afterwards
// feedback takes its place.
int CRTSP::ReadMediaSocket(uint8_t* buffer, int size, unsigned timeoutMs)
{
    const uint32_t start = ClockNowMs();
    for (;;) {
        if (m_receivedCount == 0)
            SendHello();
        else if (ClockNowMs() - m_lastSend > kHelloFeedbackMs)
            SendFeedback();
        const uint32_t elapsed = ClockNowMs() - start;
        // The first test must come before the subtraction, which is unsigned and would turn an
        // overrun into a very long wait.
        if (elapsed > timeoutMs || WaitSocket(m_mediaSocket, timeoutMs - elapsed) != 1)
            return 0;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(m_mediaSocket, buffer, static_cast<size_t>(size), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0)
            return 0;
        if (!FromPeer(from)) {
            LogDebug("RTSP: datagram from %s:%d dropped: not the peer", inet_ntoa(from.sin_addr), ntohs(from.sin_port));
            continue;
        }
        if (IsStreamHello(buffer, static_cast<size_t>(n))) {
            // Answered only while no data has come in, and not counted as received, so the next
            // call sends a HELLO again.
            if (m_receivedCount == 0)
                SendHello();
            return 0;
        }
        RtpHeader rtp;
        if (!ReadRtpHeader(buffer, static_cast<size_t>(n), &rtp)) {
            // The peer's keep-alive: received data, with no sequence number to count.
            LogDebug("RTSP: datagram of %zd bytes from the peer is not RTP", n);
            ++m_receivedCount;
            return static_cast<int>(n);
        }
        ++m_receivedCount;
        // The mask handles the 16-bit wrap, where 0 follows 65535. A break in the sequence adds
        // one however wide it is: 10 followed by 14 counts as one.
        if (m_lastSeq >= 0 && rtp.sequence != ((m_lastSeq + 1) & 0xFFFF))
            ++m_lostCount;
        m_lastSeq = rtp.sequence;
        ++m_packetCount;
        m_feedbackBytes += static_cast<uint32_t>(n);
        if (ClockNowMs() - m_lastSend > kFeedbackMs)
            SendFeedback();
        return static_cast<int>(n);
    }
}

int CRTSP::ReadUdp(uint8_t* buffer, int size, unsigned timeoutMs)
{
    const uint32_t start = ClockNowMs();
    for (;;) {
        const uint32_t elapsed = ClockNowMs() - start;
        if (elapsed > timeoutMs)
            return 0;
        if (WaitSocket(m_rtpSocket, timeoutMs - elapsed) != 1)
            return 0;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(m_rtpSocket, buffer, static_cast<size_t>(size), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        // A socket reported readable can still have nothing to deliver, which is no error; other
        // failures return -1 so that the caller can end the stream.
        if (n < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        if (!FromServer(from)) {
            LogDebug("RTSP: RTP from %s:%d dropped: not the server", inet_ntoa(from.sin_addr), ntohs(from.sin_port));
            continue;
        }
        return static_cast<int>(n);
    }
}

// Returns the number of bytes, 0 when nothing came in time, or -1 when the stream has ended. In
// RTSP mode the periodic work comes before the wait, so a long timeout also delays reports and
// keep-alives.
int CRTSP::Read(uint8_t* buffer, int size, unsigned timeoutMs)
{
    if (!buffer || size <= 0)
        return 0;
    if (m_mode == Mode::kMediaSocket)
        return ReadMediaSocket(buffer, size, timeoutMs);
    if (m_mode == Mode::kRelay) {
        const int n = m_relayStream->ReadReply(buffer, size, static_cast<int>(timeoutMs), m_wake);
        // A read of 0 can mean a timeout or a closed stream; asking the stream tells them apart.
        // The interleaved branch below does the same with Closed().
        return n == 0 && !m_relayStream->IsOpen() ? -1 : n;
    }

    ReceiveRtcp();
    const uint32_t now = ClockNowMs();
    // An interval of 0 turns reports off.
    if (m_rtcpInterval && now - m_lastReport > m_rtcpInterval) {
        SendReceiverReport();
        m_lastReport = now;
    }
    if (now - m_lastKeepAlive > kKeepAliveMs) {
        // A reply room of 0 sends without waiting, so media reading does not stall for a round
        // trip.
        Request(m_url, "OPTIONS", "Session: " + m_session, 0);
        m_lastKeepAlive = now;
    }
    if (m_transportMode == kTransportUdp)
        return ReadUdp(buffer, size, timeoutMs);
    if (m_transportMode == kTransportInterleaved) {
        const int n = m_input.ReadFrame(buffer, static_cast<size_t>(size), m_channel, timeoutMs);
        return n == 0 && m_input.Closed() ? -1 : n;
    }
    return 0;
}

int CRTSP::Teardown() { return SendTeardown(kTeardownReplyRoom); }

void CRTSP::EndSession()
{
    // Without a session id SETUP never succeeded and there is nothing to end. Unlike Teardown,
    // this does not wait for the reply.
    if (!m_session.empty())
        SendTeardown(0);
}

int CRTSP::SendTeardown(size_t replyRoom)
{
    if (m_mode == Mode::kMediaSocket)
        return 0;
    std::string extra = "Session: " + m_session;
    if (m_backChannel)
        extra += std::string("\r\n") + kBackChannelRequire;
    return Request(m_url, "TEARDOWN", extra, replyRoom);
}

int CRTSP::OpenBackChannel(uint16_t port)
{
    if (m_mode == Mode::kMediaSocket)
        return 1;
    // From here on PLAY, keep-alives and TEARDOWN address the back channel's own track.
    m_url = m_controlUrl;
    // The caller chooses the port and no other is tried. This socket sends audio, so it keeps the
    // default receive buffer.
    if (m_transportMode == kTransportUdp && OpenUdpPair(port, false) != PortResult::kOpen)
        return 0;
    return SetupBackChannel();
}

int CRTSP::SetupBackChannel()
{
    // Must be set before the SETUP reply is read, because TakeSetupReply then replaces only the
    // port.
    m_serverRtpAddress = m_serverAddress;
    Reply reply;
    const std::string require = std::string("\r\n") + kBackChannelRequire;
    if (m_transportMode == kTransportUdp) {
        const std::string transport = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(m_clientPort) + "-" +
                                      std::to_string(m_clientPort + 1);
        if (!Request(m_controlUrl, "SETUP", transport + require, kSetupReplyRoom, &reply) ||
            !TakeSetupReply(reply, false, true))
            return 0;
    } else if (m_transportMode == kTransportInterleaved) {
        if (!Request(m_controlUrl, "SETUP", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1" + require, kSetupReplyRoom,
                     &reply) ||
            !TakeSetupReply(reply, true, true))
            return 0;
    } else {
        m_rtcpInterval = 0;
        return 1;
    }
    if (!Request(m_url, "PLAY", "Session: " + m_session + require, kPlayReplyRoom, &reply))
        return 0;
    uint32_t ms = 0;
    // Without an interval in the PLAY reply this stays 0 and Read sends no receiver reports.
    m_rtcpInterval = ReadRtspRtcpInterval(reply.head, &ms) ? ms : 0;
    return 1;
}

int CRTSP::SendMedia(const void* data, int length)
{
    if (m_rtpSocket < 0 || !data || length <= 0)
        return 0;
    // Counts as sent only if the whole datagram was accepted.
    return sendto(m_rtpSocket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&m_serverRtpAddress), sizeof m_serverRtpAddress) == length;
}

// Uses the address resolved by Connect, so no name lookup is repeated. Session id, credentials
// state and CSeq carry over to the new connection.
int CRTSP::Reconnect()
{
    CloseRtsp();
    m_rtspSocket = ConnectWithTimeout(m_serverAddress, static_cast<int>(kConnectMs), m_wake ? m_wake->m_read : -1);
    m_byteSource.SetSocket(m_rtspSocket);
    // Whatever was buffered belongs to the old connection and must not be read as the start of a
    // new reply.
    m_input.Reset();
    return m_rtspSocket >= 0;
}
