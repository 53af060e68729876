// One RTSP/RTP receiving session, used by one playback thread for one run. Media comes in one
// of three ways, fixed at construction:
//  - RTSP: the session connects to the stream URL's host, runs OPTIONS, DESCRIBE, SETUP and PLAY
//    (Basic or Digest when challenged), receives RTP over UDP or interleaved in the connection,
//    sends RTCP receiver reports and OPTIONS keep-alives, and ends with TEARDOWN;
//  - media socket: a UDP socket the caller opened through the NAT, with the own and peer address
//    pairs; the session greets the peer with HELLO until media comes, then sends feedback;
//  - relay: a connected relay stream; every read is the next relayed payload.
// Every wait also watches the owner's wake-up: signalling it ends a reply wait or a read at
// once (in relay mode the relay stream's read, whose connection stays open). The owner then
// joins its thread.
#pragma once

#include "foundation/Credentials.h"
#include "foundation/KTString.h"
#include "link/StreamSockets.h"
#include "media/RtspInput.h"
#include "media/RtspReply.h"

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

class CRTSPProfile;
class CSockPair;
class CTURNStream;

struct RtspSessionSetup {
    CKTString url;         // request URI of OPTIONS, DESCRIBE, PLAY and TEARDOWN; "rtsp://host[:port]/..."
    CKTString controlUrl;  // request URI of SETUP
    int32_t transportMode = 0;
    CCredentials credentials;
    int mediaSocket = -1;                 // media-socket mode; not owned
    const AddressPair* ownPair = nullptr;  // null: zero
    const AddressPair* peerPair = nullptr;
    CTURNStream* relayStream = nullptr;   // relay mode (without a media socket); not owned
    CSockPair* wake = nullptr;            // the owner's wake-up; not owned
};

class CRTSP {
public:
    static constexpr int kDefaultPort = 554;
    static constexpr unsigned kConnectMs = 5000;
    static constexpr size_t kRequestRoom = 1023;  // a request and its terminator fit 1024 bytes
    static constexpr size_t kOptionsReplyRoom = 4096;
    static constexpr size_t kDescribeReplyRoom = 2048;
    static constexpr size_t kSetupReplyRoom = 1024;
    static constexpr size_t kPlayReplyRoom = 1024;
    static constexpr size_t kTeardownReplyRoom = 2048;
    static constexpr int kFirstCSeq = 2;
    static constexpr int kMaxStaleReplies = 8;  // unread keep-alive replies skipped before a reply
    static constexpr uint16_t kFirstClientPort = 4232;
    static constexpr int kClientPortSpan = 10000;
    static constexpr int kClientPortTries = 16;  // further ports when one is taken
    // Asked for a camera's RTP socket: about 0.4 s of a 4K camera at 20 Mbit/s as the kernel
    // counts its datagrams, for the decoding of a large picture (the system's
    // net.core.rmem_max may hold it lower).
    static constexpr int kRtpReceiveBuffer = 1 << 20;
    static constexpr size_t kRtcpReceiveRoom = 2048;
    static constexpr uint32_t kRtcpCheckMs = 50;
    static constexpr uint32_t kKeepAliveMs = 30000;
    static constexpr uint32_t kHelloFeedbackMs = 5000;  // feedback while waiting, once media came
    static constexpr uint32_t kFeedbackMs = 1500;       // feedback after a packet
    static constexpr const char* kUserAgent = "User-Agent: OVIX RTP Client";
    static constexpr const char* kBackChannelRequire = "Require: www.onvif.org/ver20/backchannel";

    explicit CRTSP(RtspSessionSetup setup);
    virtual ~CRTSP();
    CRTSP(const CRTSP&) = delete;
    CRTSP& operator=(const CRTSP&) = delete;

    // Each 1 to go on, 0 to end the run.
    int IsOpen() const;
    int Options();
    int Describe();
    int OpenMediaSockets(const CRTSPProfile& profile);
    int SetupAndPlay();

    // One media packet into buffer: its length; 0 when none came in time, on a HELLO, a
    // wake-up or a dropped datagram; negative on a socket error (UDP) or once the connection
    // the media comes on has closed (interleaved, relay).
    int Read(uint8_t* buffer, int size, unsigned timeoutMs);
    void SetReportInfo(uint32_t ssrcNetworkOrder, int32_t highestSeq);
    int Teardown();
    // A set-up given up after the server made its session: ends that session without waiting
    // for the answer, or the server goes on streaming to the port until its own time-out.
    void EndSession();

    // Back-channel forms (sending audio to a camera).
    int OpenBackChannel(uint16_t port);
    int SetupBackChannel();
    int SendMedia(const void* data, int length);
    int Reconnect();
    void TakeSenderReport(const uint8_t* report, size_t size);

    // The next client port from the process-wide counter: 4232 + (counter mod 65536) mod 10000,
    // the counter then moving on by 2.
    static uint16_t NextClientPort();
    // Tests start the counter again.
    static void ResetClientPortCounter(int value = 0);

    // State a caller or test may look at.
    int RtspSocket() const { return m_rtspSocket; }
    int RtpSocket() const { return m_rtpSocket; }
    uint16_t ClientPort() const { return m_clientPort; }
    int CSeq() const { return m_cseq; }
    const std::string& Session() const { return m_session; }
    uint16_t ServerPort() const { return m_serverPort; }
    uint32_t RtcpIntervalMs() const { return m_rtcpInterval; }
    uint8_t InterleavedChannel() const { return m_channel; }
    int AuthMode() const { return static_cast<int>(m_authMode); }
    const std::string& ContentBase() const { return m_contentBase; }
    int HelloCount() const { return m_helloCount; }
    int ReceivedCount() const { return m_receivedCount; }
    int FeedbackCount() const { return m_feedbackCount; }
    uint32_t SenderSsrc() const { return m_senderSsrc; }
    uint32_t ReportSsrc() const { return m_reportSsrc; }

private:
    int SendTeardown(size_t replyRoom);
    enum class Mode { kRtsp, kMediaSocket, kRelay };

    bool Connect();
    void CloseRtsp();
    // One request; with replyRoom 0 no reply is read. 1 when sent (and a reply read).
    struct Reply {
        RtspReplyText text;
        RtspReplyHead head;  // views into text; empty for a partial reply
    };
    int Request(const std::string& uri, const char* method, const std::string& extra, size_t replyRoom,
                Reply* reply = nullptr);
    bool AuthorizationLine(const char* method, const std::string& uri, std::string* line);
    enum class PortResult { kOpen, kTaken, kFailed };
    PortResult OpenUdpPair(uint16_t port, bool receiveBuffer);
    void CloseUdp();
    // Session and Transport of a SETUP reply; false when the reply cannot be used.
    bool TakeSetupReply(const Reply& reply, bool tcp, bool backChannel);
    bool FromServer(const sockaddr_in& from) const;
    bool FromPeer(const sockaddr_in& from) const;

    int ReadMediaSocket(uint8_t* buffer, int size, unsigned timeoutMs);
    int ReadUdp(uint8_t* buffer, int size, unsigned timeoutMs);
    void ReceiveRtcp();
    void SendReceiverReport();
    void SendHello();
    void SendFeedback();
    bool SendToPeer(const void* data, int length);
    // 1 readable, 0 time-out, -1 woken or failed.
    int WaitSocket(int socket, unsigned timeoutMs);

    Mode m_mode;
    sockaddr_in m_serverAddress{};
    int m_rtspSocket = -1;
    int m_rtpSocket = -1;
    int m_rtcpSocket = -1;
    uint16_t m_clientPort = 0;
    std::string m_url;
    std::string m_controlUrl;
    int m_cseq = kFirstCSeq;
    int32_t m_lastSeq = -1;
    int32_t m_lostCount = 0;
    int32_t m_packetCount = 0;
    int32_t m_transportMode;
    std::string m_session;
    uint32_t m_lastKeepAlive;
    uint16_t m_serverPort = 0;
    uint32_t m_rtcpInterval = 0;
    uint32_t m_lastReport;
    uint32_t m_lastRtcpCheck = 0;
    uint32_t m_reportSsrc = 0;
    int32_t m_highestSeq = 0;
    uint8_t m_channel = 0;
    CCredentials m_credentials;
    std::string m_contentBase;
    int m_mediaSocket;
    AddressPair m_ownPair{};
    AddressPair m_peerPair{};
    int m_helloCount = 0;
    int m_receivedCount = 0;
    uint32_t m_lastSend;
    sockaddr_in m_serverRtpAddress{};
    int m_backChannel = 0;
    int m_feedbackCount = 0;
    uint32_t m_feedbackBytes = 0;
    uint32_t m_lastFeedback;
    RtspAuthScheme m_authMode = RtspAuthScheme::kNone;
    std::string m_realm;
    std::string m_nonce;
    CTURNStream* m_relayStream;
    CSockPair* m_wake;
    uint32_t m_senderSsrc;
    bool m_hasSenderAddress = false;
    uint32_t m_senderAddress = 0;  // Transport source=, network order
    CRtspSocketSource m_byteSource;
    CRtspInput m_input;
};
