// The receivers of the local stream server: one peer per controller-side endpoint that takes
// the desktop's camera as VP8 over RTP, its microphone as Opus over RTP, or voice recordings.
// A peer owns its UDP socket, answers the receiver's handshake (HELLO every 200 ms until it
// hears something), reads the 16-byte feedback and turns it into frame-rate and bit-rate steps.
#pragma once

#include "foundation/KTThread.h"
#include "link/StreamSockets.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CRTSPServer;
class CKTMSGReader;
struct CameraFrame;
struct StreamFeedback;
struct sockaddr_in;

// Bit rates of one peer in kbit/s: what it runs at and the range it may move in.
struct KbpsRecord {
    uint32_t current = 256;
    uint32_t minimum = 256;
    uint32_t maximum = 1024;
};

enum PeerKind : int32_t {
    kPeerVideo = 1,
    kPeerAudio = 2,
    kPeerVoice = 3,
};

class CRTSPClient {
public:
    static constexpr int kScratchBytes = 4096;
    // The relay header takes 17 of the scratch bytes.
    static constexpr int kMaxPayload = kScratchBytes - kRelayHeaderSize;
    static constexpr int kReceiveBytes = 256;
    static constexpr uint32_t kHelloMs = 200;
    static constexpr uint32_t kQuietMs = 10000;    // heard within this: media flows
    static constexpr uint32_t kTimeoutMs = 30000;  // heard nothing for longer: the peer stops
    static constexpr int kSetupTries = 5;
    static constexpr int kVideoTos = 0x28;
    static constexpr int kAudioTos = 0xB8;
    static constexpr int kMaxLevel = 8;
    static constexpr uint32_t kRecoveryMs = 3500;  // no speed-up within this of a cut
    static constexpr int kFlagAttach = 1;          // the attach request's flag
    static constexpr int kFlagVoice = 2;

    enum State : int32_t { kRunning = 0, kStopped = 1, kPaused = 2 };

    // `peer` and `kbps` may be null (zero pair, 256/256/1024).
    CRTSPClient(CRTSPServer* server, int peerId, const AddressPair* peer, int kind, const KbpsRecord* kbps, int flag,
                int width, int height);
    // Asks a running set-up thread to stop and waits until it has ended, then closes the socket.
    virtual ~CRTSPClient();
    CRTSPClient(const CRTSPClient&) = delete;
    CRTSPClient& operator=(const CRTSPClient&) = delete;

    // 1 when the whole datagram went out; 0 when stopped, without a socket, for a payload
    // above kMaxPayload bytes, or on a send error.
    virtual int SendPayload(const void* data, int length);
    virtual int OnCameraFrame(const CameraFrame* frame);
    virtual int OnAudio(int voiceCode, const int16_t* samples, int count, int rate, int bits);
    virtual void OnControl(CKTMSGReader& msg);
    virtual int IsFlagClear();
    virtual int TakesRtpVideo();
    virtual int IsServerOwned();
    virtual int Reserved();
    // 1 when media should go to this peer now; never waits, reads at most one datagram.
    virtual int PollFeedback();

    // A UDP socket bound to INADDR_ANY and `port`, with the type of service set. A failed
    // bind is traced and the socket kept; 0 only when no socket could be made.
    int BindPort(int port);
    // The "RTSPClient STUN" thread: opens a NAT-traversal socket and reports the local pair.
    // A thread the system refuses counts as a set-up that found no socket.
    void StartStunThread();
    // Closes the socket and marks the peer stopped; a running set-up thread is told to stop.
    void Close();
    // Set-up thread running or socket open.
    int IsAlive();
    // The set-up thread has ended (or never ran).
    bool SetupEnded();
    int Pause();
    int Resume();
    int IsRunning() const { return m_state.load() == kRunning; }

    // Called by the server for every packet it hands to this peer: the counter's value, then
    // it advances (0..65534, then 0).
    uint16_t NextSequence();

    int GetKind() const { return m_kind; }
    int GetPeerId() const { return m_peerId; }
    int GetSocket() const { return m_socket.load(); }
    int GetState() const { return m_state.load(); }
    AddressPair GetLocalPair();
    const AddressPair& GetPeerPair() const { return m_peerPair; }
    KbpsRecord& Kbps() { return m_kbps; }
    uint32_t GetCurrentKbps() const { return m_kbps.current; }
    int GetLevel() const { return m_level; }
    void SetLevel(int level) { m_level = level; }
    int GetRequestedRate() const { return m_requestedRate; }
    void SetRequestedRate(int fps) { m_requestedRate = fps; }
    int GetLagSkip() const { return m_lagSkip; }
    void SetLagSkip(int n) { m_lagSkip = n; }
    uint32_t GetLastVideoSend() const { return m_lastSend; }
    int GetFlags() const { return m_flags; }
    int GetAudioOptions() const { return m_audioOptions; }
    void SetAudioOptions(int options) { m_audioOptions = options; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetHelloCount() const { return m_helloCount; }
    int32_t GetBytesReceived() const { return m_bytesReceived; }

    // Frame-rate cap of a level: 0 (none), 15, 10, 6, 5, 3, 2, then 1.
    static int LevelCap(int level);
    // A datagram from the peer (at most kReceiveBytes): feedback adapts, the first ones are
    // answered with HELLO, the time is noted. 1 when taken.
    int OnPeerDatagram(const uint8_t* data, int length);
    // Feedback as the adaptation reads it (bytes 1..12 of the datagram).
    void Adapt(const StreamFeedback& feedback);

    // JPEG hold: set to 4 by a feedback whose byte 9 is 26 or more, lowered by one by one
    // whose byte 9 is 0.
    void PollJpegHold();
    int IsJpegHeld() const { return m_jpegHold != 0; }

protected:
    // A datagram from the peer's address pair, or its relay or ours (m_socketLock held).
    bool FromPeerLocked(const sockaddr_in& from);
    // Sends 16 zero bytes, counts them and notes the time.
    void SendHello();
    void SetTypeOfService(int socket);
    int RelaySend(const void* data, int length);

    static void* StunThreadMain(void* self);
    void RunStunSetup();
    // 20300 with the set-up's pair (zero when it found no socket).
    void SendLocalPair(const AddressPair& local);

    CRTSPServer* m_server;
    CKTThread m_thread;
    int32_t m_kind;
    uint16_t m_sequence = 0;
    int32_t m_peerId;
    // Socket and local pair change together under m_socketLock, which also covers every use
    // of the socket and the scratch buffer.
    std::mutex m_socketLock;
    std::atomic<int> m_socket{-1};
    AddressPair m_localPair{};
    AddressPair m_peerPair{};
    uint8_t m_scratch[kScratchBytes] = {};
    std::atomic<bool> m_stopSetup{false};
    std::atomic<bool> m_setupRunning{false};

    int32_t m_bytesReceived = 0;
    int32_t m_helloCount = 0;
    uint32_t m_lastReceive;
    uint32_t m_lastHello;
    bool m_helloSent = false;
    std::atomic<int32_t> m_state{kRunning};
    int32_t m_requestedRate = 0;
    int32_t m_level = 0;
    int32_t m_lagSkip = 0;
    uint32_t m_windowStart;
    // Restarts only with feedback: a receiver that never sends any lets it grow for good.
    uint64_t m_windowBytes = 0;
    int32_t m_flags = 0;
    int32_t m_width;
    int32_t m_height;
    int32_t m_jpegHold = 0;
    int32_t m_audioOptions = 0;
    KbpsRecord m_kbps;
    uint32_t m_lastCut;
    uint32_t m_lastSend;
};

// A video peer the server connected back to over TCP: it keeps the connection open until it
// is detached and takes no encoded frames.
class CMJPGClient : public CRTSPClient {
public:
    CMJPGClient(CRTSPServer* server, int peerId, const AddressPair* peer, int connectedSocket);
    int SendPayload(const void* data, int length) override;
    int OnCameraFrame(const CameraFrame* frame) override;
    int TakesRtpVideo() override { return 0; }
    int PollFeedback() override { return 0; }
};

// A still-picture peer (nothing in the viewer creates one).
class CJPGClient : public CRTSPClient {
public:
    CJPGClient(CRTSPServer* server, const char* name);
    int SendPayload(const void*, int) override { return 1; }
    int OnCameraFrame(const CameraFrame*) override { return 1; }
    int TakesRtpVideo() override { return 0; }
    int PollFeedback() override { return 0; }

private:
    char m_name[64] = {};
};
