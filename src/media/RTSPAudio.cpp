/*
 * Receives one intercom audio stream, decodes it and hands mono 16 kHz, 16-bit PCM to the output
 * object. Messages are handled under m_commandLock, and each start, stop or peer address first
 * joins the running thread, so that thread can read the profile, address pairs and wake-up without
 * the lock. A remote start takes two steps: a set-up thread opens a socket and sends its address
 * pair, then the peer's pair arrives and starts the stream thread on that socket. The stream
 * thread runs one CRTSP session after another until kRunning is cleared.
 */
#include "media/RTSPAudio.h"

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "link/BsdSockAddr.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "link/MsgReader.h"
#include "media/ClientAudioPlayer.h"
#include "media/G711.h"
#include "media/IntercomOutput.h"
#include "media/MediaMessageIds.h"
#include "media/MediaText.h"
#include "media/OpusDecoder.h"
#include "media/RTSP.h"
#include "media/RtpHeader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <string>

namespace {

constexpr int kCommandStop = 0;
constexpr int kCommandStart = 1;
constexpr int kAddressSubType = 3;

// Shows only the pair's "to" half, for the log; "(none)" stands for an address that does not
// convert to IPv4.
std::string PairText(const AddressPair& pair)
{
    sockaddr_in a{};
    if (!BsdToSockAddrIPv4(pair.to, a))
        return "(none)";
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

AudioFormatRecord IntercomFormat() { return AudioFormatRecord::Pcm(1, 16000, 16); }

}  // namespace

// The reads follow the order of the fields in the message and must not be rearranged. On false,
// out may be partly filled, so callers read into a scratch object first.
bool ReadIntercomStart(CKTMSGReader& msg, IntercomStart* out)
{
    out->profile.Read(msg);
    out->context = msg.GetInt32();
    out->streamId = msg.GetInt32();
    out->localPort = msg.GetInt32();
    msg.GetBytes(&out->peerPair, sizeof out->peerPair);
    // Both addresses are copied as raw bytes and later go into s_addr without conversion, so they
    // must arrive in network order.
    msg.GetBytes(&out->interfaceAddress, 4);
    msg.GetBytes(&out->groupAddress, 4);
    out->volume = msg.GetInt32();
    return !msg.HasReadError();
}

// ---- decoding

CIntercomDecoder::CIntercomDecoder(int32_t codec, int32_t rateCode)
    : m_codec(codec), m_rateCode(rateCode), m_pcm(new int16_t[kAccumulator])
{
    // Any other codec leaves m_main null, and Take then drops every packet.
    if (codec == kCodecOpus)
        m_main = std::make_unique<COpusDecoder>();
    else if (codec == kCodecG711)
        m_main = std::make_unique<CG711Decoder>(rateCode, G711Law::MuLaw);
}

CIntercomDecoder::~CIntercomDecoder() = default;

// G.711 law is chosen per packet by payload type, so a stream may change between the two. The
// A-law decoder is made on its first packet and kept; every other type goes to m_main.
CAudioDecoder* CIntercomDecoder::DecoderFor(int payloadType)
{
    if (m_codec == kCodecG711 && payloadType == kALawPayloadType) {
        if (!m_alaw)
            m_alaw = std::make_unique<CG711Decoder>(m_rateCode, G711Law::ALaw);
        return m_alaw.get();
    }
    return m_main.get();
}

// Gathers decoded samples over several packets and hands them over once at least kHandOver are
// there. A smaller rest waits for the next packet and is lost with the decoder when the session
// ends.
void CIntercomDecoder::Take(const RtpHeader& rtp, const std::function<void(const int16_t*, int)>& handOver)
{
    CAudioDecoder* decoder = DecoderFor(rtp.payloadType);
    if (!decoder || rtp.payloadSize == 0)
        return;
    // The fill is below kHandOver here, so the room left always holds the largest decode.
    const int room = kAccumulator - m_fill;
    const int n = decoder->Decode(rtp.payload, static_cast<int>(rtp.payloadSize), m_pcm.get() + m_fill, room);
    // The clamp keeps m_fill within the buffer even if the decoder reports more than the room it
    // was given; zero or a negative result adds nothing.
    if (n > 0)
        m_fill += n < room ? n : room;
    if (m_fill >= kHandOver) {
        // m_fill counts samples and the callback takes bytes: 960 samples are passed on as 1920.
        handOver(m_pcm.get(), m_fill * 2);
        m_fill = 0;
    }
}

// ---- the stream object

CRTSPAudio::CRTSPAudio(CIntercomOutput* output, SendFn send) : m_output(output), m_send(std::move(send)) {}

// The thread must end first, since Run holds a reference into m_profile and uses the socket.
CRTSPAudio::~CRTSPAudio()
{
    std::lock_guard<std::mutex> hold(m_commandLock);
    JoinThreadLocked(kCommandJoinMs);
    m_profile.reset();
    CloseSocketLocked();
}

// A send function given at construction takes precedence over the server; with neither, the
// message is dropped.
void CRTSPAudio::Send(CKTMSG& msg)
{
    if (m_send)
        m_send(msg);
    else if (CKTServer* server = GetKTServer())
        server->Send(&msg);
}

// Returns only once the thread has ended. The caller holds m_commandLock throughout, so neither
// thread body may ever take that lock, or both would wait for ever. Clearing kRunning ends the
// stream loop; m_cancel is for the set-up thread, which runs without kRunning. Both change before
// the signal, so a woken thread sees them.
void CRTSPAudio::JoinThreadLocked(unsigned ms)
{
    m_flags &= ~kRunning;
    m_cancel = true;
    if (m_wake)
        m_wake->Signal();
    if (!m_thread.WaitForExit(ms)) {
        LogMessage("RTSP Audio: stream thread still running after %u ms", ms);
        KT_ASSERT_FAILED();
        // Nothing it uses may go before it ended; every wait of its own is bounded.
        while (!m_thread.WaitForExit(1000)) {
        }
    }
    // Reset only after the exit; otherwise the old set-up thread could miss it, or the next one
    // would start cancelled.
    m_cancel = false;
}

// Call after the join: a descriptor closed under a reading thread could be reused for something
// else. The exchange leaves -1 behind, so a second call does nothing.
void CRTSPAudio::CloseSocketLocked()
{
    const int s = m_socket.exchange(-1);
    if (s >= 0)
        CloseSocket(s);
}

void CRTSPAudio::StartThreadLocked(CKTThread::ThreadProc proc, const char* name)
{
    // A new pair for each thread, so that a signal left over from the last join cannot wake this
    // one. The old thread must be joined already, as it may be waiting on the pair replaced here.
    m_wake = std::make_unique<CSockPair>();
    if (m_thread.Start(proc, this, CKTThread::kStackSize, name))
        return;
    // Nothing runs: the next start command or peer address starts again.
    m_flags &= ~kRunning;
    LogMessage("RTSPAudio: no %s thread; the stream is off", name);
}

// Without a socket m_socket stays -1, which Run detects and waits on instead of reading.
void CRTSPAudio::OpenDatagramSocketLocked(const IntercomStart& start)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        LogMessage("Error Initializing STUN Socket, cannot bind");
        return;
    }
    m_socket = s;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(start.localPort));
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        LogMessage("Error Initializing STUN Socket, cannot bind");
    if (start.context == IntercomStart::kMulticast) {
        ip_mreq join{};
        join.imr_multiaddr.s_addr = start.groupAddress;
        join.imr_interface.s_addr = start.interfaceAddress;
        if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
            LogMessage("Error Binding MCAST Socket, cannot bind");
    }
    // Bounds a blocking receive on this socket, so a silent peer cannot hold the thread in it.
    timeval t{kReceiveTimeoutS, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

void CRTSPAudio::OnMessage(CKTMSGReader* msg)
{
    const int command = msg->GetInt32();
    if (msg->HasReadError()) {
        LogMessage("intercom: message %d without a command; dropped", MediaMsg::kIntercomAudio);
        return;
    }
    std::lock_guard<std::mutex> hold(m_commandLock);
    if (command == kCommandStop) {
        LogMessage("RTSP Audio Stop Debug State = %d", m_debugState.load());
        JoinThreadLocked(kCommandJoinMs);
        CloseSocketLocked();
        return;
    }
    if (command != kCommandStart)
        return;
    LogMessage("RTSP Audio Start");
    // A start that cannot be read leaves the running stream alone.
    auto start = std::make_unique<IntercomStart>();
    if (!ReadIntercomStart(*msg, start.get())) {
        LogMessage("intercom: start command cut short; dropped");
        return;
    }
    // From here the old stream is given up; its thread must be gone before the profile, pairs and
    // socket it uses are replaced.
    JoinThreadLocked(kCommandJoinMs);
    m_profile.reset();
    CloseSocketLocked();
    m_profile = std::make_unique<CRTSPProfile>(start->profile);
    m_context = start->context;
    m_streamId = start->streamId;
    m_volume = start->volume;
    m_peerPair = start->peerPair;
    m_localPair = AddressPair{};
    LogMessage("Begin Audio Stream From %s", PairText(m_peerPair).c_str());
    if (m_context == IntercomStart::kRtsp) {
        LogMessage("ctx = RTSP");
    } else if (m_context == IntercomStart::kRemote) {
        LogMessage("ctx = REMOTE");
        // kRunning stays clear here: this thread only obtains and reports an address, and
        // OnStreamAddress sets the flag once the peer's pair is known.
        StartThreadLocked(StunInitMain, "RTSPAudio STUN Init");
        return;
    } else {
        LogMessage("ctx = UNICAST");
        OpenDatagramSocketLocked(*start);
    }
    LogMessage("Starting RTSP Stream from %s", MediaTextOf(m_profile->url).c_str());
    // Set before the thread starts, because StreamLoop tests it first and would end at once.
    m_flags |= kRunning;
    StartThreadLocked(StreamMain, "RTSPAudio");
}

// Second step of a remote start. The message is read in full before the join, so a short one
// leaves a running stream alone. m_socket is kept, since the pair sent to the other side belongs
// to it. With no profile, the thread started here ends immediately.
void CRTSPAudio::OnStreamAddress(int subType, CKTMSGReader* msg)
{
    if (subType != kAddressSubType)
        return;
    AddressPair peer{};
    msg->GetBytes(&peer, sizeof peer);
    if (msg->HasReadError()) {
        LogMessage("intercom: address pair of message %d cut short; dropped", MediaMsg::kStream);
        return;
    }
    std::lock_guard<std::mutex> hold(m_commandLock);
    // The set-up thread has sent its pair and ended; a running stream is replaced.
    JoinThreadLocked(kCommandJoinMs);
    m_peerPair = peer;
    m_flags |= kRunning;
    StartThreadLocked(StreamMain, "RTSPAudio");
}

// Unlike the stop command, this also drops the profile and pairs, so a late peer address cannot
// revive the stream.
void CRTSPAudio::Stop()
{
    std::lock_guard<std::mutex> hold(m_commandLock);
    JoinThreadLocked(kStopJoinMs);
    CloseSocketLocked();
    m_profile.reset();
    m_flags = 0;
    m_streamId = 0;
    m_localPair = AddressPair{};
    m_peerPair = AddressPair{};
}

// ---- threads

void* CRTSPAudio::StunInitMain(void* self)
{
    static_cast<CRTSPAudio*>(self)->StunInit();
    return nullptr;
}

void CRTSPAudio::StunInit()
{
    for (int i = 0; i < kStunTries && m_socket < 0 && !m_cancel.load(); ++i) {
        AddressPair pair{};
        const int s = OpenStreamSocket(pair);
        if (s >= 0) {
            m_localPair = pair;
            m_socket = s;
        }
    }
    // A cancelled set-up sends no answer; a socket it had already opened stays in m_socket for the
    // command that joined it.
    if (m_cancel.load())
        return;
    // Without a socket the controller still gets its answer (an all-zero pair) and can give up.
    if (m_socket < 0)
        LogMessage("RTSPAudio: no media socket after %d attempts", kStunTries);
    CKTMSG msg(0, MediaMsg::kStream, 48);
    msg.AddInt32(0);
    msg.AddInt32(0);
    msg.AddInt32(1);
    msg.AddInt32(m_streamId);
    msg.AddBytes(&m_localPair, sizeof m_localPair);
    Send(msg);
}

void* CRTSPAudio::StreamMain(void* self)
{
    static_cast<CRTSPAudio*>(self)->StreamLoop();
    return nullptr;
}

// Run returns with kRunning still set after a failed set-up or a long silence, and the loop then
// begins a new session.
void CRTSPAudio::StreamLoop()
{
    while (m_flags.load() & kRunning) {
        if (!m_profile) {
            LogMessage("RTSPAudio Error no profile");
            break;
        }
        Run();
    }
    m_debugState = kFinished;
    LogMessage("RTSP Audio Thread Complete");
}

void CRTSPAudio::Run()
{
    m_sessions.fetch_add(1);
    const bool rtsp = m_context == IntercomStart::kRtsp;
    if (!rtsp && m_socket < 0) {
        // Only the set-up thread could have made one: nothing to read.
        LogMessage("RTSPAudio: no socket to read");
        // Keeps StreamLoop from spinning, yet ends at once when a command signals.
        m_wake->Wait(static_cast<int>(kReadMs));
        return;
    }
    const CRTSPProfile& profile = *m_profile;
    RtspSessionSetup setup;
    setup.url = profile.url;
    setup.controlUrl = profile.controlUrl;
    setup.transportMode = profile.transportMode;
    setup.credentials = profile.credentials;
    // -1 makes the session open its own connection from the URL. Otherwise it borrows m_socket,
    // which outlives the session and serves the next one too.
    setup.mediaSocket = rtsp ? -1 : m_socket.load();
    setup.ownPair = &m_localPair;
    setup.peerPair = &m_peerPair;
    setup.wake = m_wake.get();
    auto session = std::make_unique<CRTSP>(std::move(setup));
    // The steps depend on each other in this order, and the first to return 0 skips the rest.
    if (!session->IsOpen() || !session->Options() || !session->Describe() || !session->OpenMediaSockets(profile) ||
        !session->SetupAndPlay()) {
        LogMessage("RTSPAudio: stream set-up failed");
        session->EndSession();
        if (m_flags.load() & kRunning)
            m_wake->Wait(static_cast<int>(kRetryPauseMs));
        return;
    }
    CIntercomDecoder decoder(profile.codec, profile.law);
    const AudioFormatRecord format = IntercomFormat();
    // Only the first session set up after a start command applies the volume; zeroing it keeps
    // later reconnects from setting it again. Zero or less leaves the player's volume as it is.
    if (m_volume > 0) {
        if (CClientAudioPlayer* player = GetAudioPlayer())
            player->SetVolume(m_volume);
        m_volume = 0;
    }
    std::unique_ptr<uint8_t[]> packet(new uint8_t[kReadRoom]);
    // Starting from now gives the first packet the full kSilenceMs to arrive.
    uint32_t lastData = ClockNowMs();
    const auto handOver = [this](const int16_t* samples, int bytes) {
        m_debugState = kHandingOver;
        m_output->OnReceivedAudio(samples, bytes);
        m_handedOver.fetch_add(bytes / 2);
        m_debugState = kHandedOver;
    };
    while (m_flags.load() & kRunning) {
        m_output->OpenIntercomAudio(format);
        m_debugState = kReading;
        const int n = session->Read(packet.get(), kReadRoom, kReadMs);
        m_debugState = kReadReturned;
        if (n > 0) {
            // Anything the stream's sender sends keeps the session, keep-alives too short to
            // be RTP among them; only RTP is decoded.
            lastData = ClockNowMs();
            m_received.fetch_add(1);
            RtpHeader rtp;
            if (!ReadRtpHeader(packet.get(), static_cast<size_t>(n), &rtp)) {
                LogDebug("RTSPAudio: datagram of %d bytes not decoded: not RTP", n);
                continue;
            }
            // Without a decoder for the codec, packets still count as received and hold off the
            // silence time-out, but nothing is played.
            if (decoder.HasDecoder()) {
                m_debugState = kDecoding;
                decoder.Take(rtp, handOver);
            }
            continue;
        }
        if (n < 0 && (m_flags.load() & kRunning))
            m_wake->Wait(static_cast<int>(kReadMs));  // a failed socket: no busy loop
        // Reads that return 0 or an error both end up here, so a failing socket also leads to a
        // new session after kSilenceMs.
        if (ClockNowMs() - lastData > kSilenceMs) {
            m_output->CloseIntercomAudio();
            LogMessage("Audio Read Timeout Failed");
            m_debugState = kReadTimedOut;
            return;
        }
        m_idleReads.fetch_add(1);
    }
    // Reached only when kRunning was cleared. A borrowed m_socket stays open for the joining
    // command to close.
    m_debugState = kTearingDown;
    session->Teardown();
    m_output->CloseIntercomAudio();
    m_debugState = kAudioClosed;
}
