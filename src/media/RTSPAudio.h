// The intercom audio stream the controller points the viewer to (message 20158): RTP from an
// RTSP source, from a peer reached through NAT traversal, from a multicast group or plain
// unicast, decoded (Opus or G.711) to 16 kHz mono PCM and handed to an intercom output.
//
// Commands arrive on the communication thread; the stream runs on its own thread. A command
// never frees the profile, closes or replaces the socket, or starts a thread while the previous
// thread may still run: it clears the run bit, wakes the thread's waits, joins it, and only
// then changes what the thread used.
#pragma once

#include "foundation/KTThread.h"
#include "foundation/Sockets.h"
#include "link/StreamSockets.h"
#include "media/AudioDecoder.h"
#include "media/RTSPProfile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CKTMSG;
class CKTMSGReader;
class CIntercomOutput;
class CRTSP;
struct RtpHeader;

// The start command's fields after the profile.
struct IntercomStart {
    enum Context : int32_t { kRemote = 1, kMulticast = 2, kRtsp = 4 };  // anything else: unicast

    CRTSPProfile profile;
    int32_t context = 0;
    int32_t streamId = 0;
    int32_t localPort = 0;
    AddressPair peerPair{};
    uint32_t interfaceAddress = 0;  // network order
    uint32_t groupAddress = 0;      // network order
    int32_t volume = 0;
};

// Reads the start command after its int32 command; false (nothing usable) when it is cut short.
bool ReadIntercomStart(CKTMSGReader& msg, IntercomStart* out);

// Decodes RTP payloads into a PCM accumulator and hands the accumulator over in blocks of at
// least kHandOver samples. One per stream session; also what the fuzz target drives.
class CIntercomDecoder {
public:
    static constexpr int kAccumulator = 32000;  // samples
    static constexpr int kHandOver = 640;       // 40 ms at 16 kHz
    static constexpr int kALawPayloadType = 8;  // RFC 3551 PCMA

    // `codec` a StreamCodec; `rateCode` the G.711 rate code (16: 16 kHz input).
    CIntercomDecoder(int32_t codec, int32_t rateCode);
    ~CIntercomDecoder();
    CIntercomDecoder(const CIntercomDecoder&) = delete;
    CIntercomDecoder& operator=(const CIntercomDecoder&) = delete;

    bool HasDecoder() const { return m_codec == kCodecOpus || m_codec == kCodecG711; }
    // One packet's payload; calls handOver(samples, bytes) when the fill reached kHandOver.
    void Take(const RtpHeader& rtp, const std::function<void(const int16_t*, int)>& handOver);
    int Fill() const { return m_fill; }

private:
    CAudioDecoder* DecoderFor(int payloadType);

    int32_t m_codec;
    int32_t m_rateCode;
    std::unique_ptr<CAudioDecoder> m_main;
    std::unique_ptr<CAudioDecoder> m_alaw;  // G.711 payload type 8
    std::unique_ptr<int16_t[]> m_pcm;
    int m_fill = 0;
};

class CRTSPAudio {
public:
    static constexpr int kReadRoom = 4096;
    static constexpr unsigned kReadMs = 250;
    static constexpr uint32_t kSilenceMs = 10000;     // a session without packets this long ends
    static constexpr unsigned kCommandJoinMs = 1000;  // a stop or start waits this long, then reports
    static constexpr unsigned kStopJoinMs = 2000;
    static constexpr unsigned kRetryPauseMs = 100;    // after a session that could not set up
    static constexpr int kStunTries = 5;
    static constexpr int kReceiveTimeoutS = 1;
    static constexpr int kRunning = 0x1;

    enum DebugState {
        kReadTimedOut = -1,
        kReading = 0,
        kReadReturned = 1,
        kDecoding = 2,
        kHandingOver = 3,
        kHandedOver = 4,
        kTearingDown = 5,
        kAudioClosed = 6,
        kFinished = 7,
    };

    using SendFn = std::function<void(CKTMSG&)>;
    // Audio goes to `output` (not owned, outlives this); messages through `send`, none given:
    // the comm server's link.
    explicit CRTSPAudio(CIntercomOutput* output, SendFn send = {});
    virtual ~CRTSPAudio();
    CRTSPAudio(const CRTSPAudio&) = delete;
    CRTSPAudio& operator=(const CRTSPAudio&) = delete;

    // Message 20158, cursor after the message header: int32 1 start, 0 stop.
    void OnMessage(CKTMSGReader* msg);
    // Message 20300 sub-type 3 (cursor after the sub-type): the peer's address pair.
    void OnStreamAddress(int subType, CKTMSGReader* msg);
    // Message 20169 and teardown: the stream ends and everything it held goes.
    void Stop();

    // State tests look at.
    bool IsRunning() const { return (m_flags.load() & kRunning) != 0; }
    int GetDebugState() const { return m_debugState.load(); }
    int Sessions() const { return m_sessions.load(); }
    int Socket() const { return m_socket.load(); }
    // Samples handed to the output since construction.
    long HandedOver() const { return m_handedOver.load(); }
    // Datagrams read, and reads that found none (after the silence check), since construction.
    long Received() const { return m_received.load(); }
    long IdleReads() const { return m_idleReads.load(); }

private:
    static void* StreamMain(void* self);
    static void* StunInitMain(void* self);
    void StreamLoop();
    void StunInit();
    // One stream session: set-up, reads until the run bit clears or the stream goes silent.
    void Run();
    void Send(CKTMSG& msg);

    // Under the command lock: the running thread is stopped and joined (waiting `ms`, then
    // reporting and waiting on: nothing is touched before it ended).
    void JoinThreadLocked(unsigned ms);
    void CloseSocketLocked();
    // A thread the system refuses leaves the stream off (the run bit cleared).
    void StartThreadLocked(CKTThread::ThreadProc proc, const char* name);
    void OpenDatagramSocketLocked(const IntercomStart& start);

    CIntercomOutput* m_output;
    SendFn m_send;
    std::mutex m_commandLock;
    CKTThread m_thread;
    std::unique_ptr<CSockPair> m_wake;  // fresh for every thread
    std::atomic<int> m_flags{0};
    std::atomic<bool> m_cancel{false};  // ends the set-up thread between attempts
    std::atomic<int> m_debugState{-1};
    std::atomic<int> m_sessions{0};
    std::atomic<long> m_handedOver{0};
    std::atomic<long> m_received{0};
    std::atomic<long> m_idleReads{0};

    // Changed only by commands while no thread runs; read by the thread.
    std::unique_ptr<CRTSPProfile> m_profile;
    int32_t m_context = 0;
    int32_t m_volume = 0;
    int32_t m_streamId = 0;
    std::atomic<int> m_socket{-1};
    AddressPair m_localPair{};
    AddressPair m_peerPair{};
};
