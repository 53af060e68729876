// The local stream server: serves the desktop's camera (VP8) and microphone (Opus) to the
// controller. It writes the two stream offers of the session start, makes and removes stream
// peers for message 20300, takes every camera frame and microphone block, encodes them and
// hands the RTP packets to the peers. It also owns the audio plumbing intercom playback
// shares: the recorder, the far-end queue the recorder plays, the level meter and the lists of
// audio processors waveform surfaces register with.
#pragma once

#include "foundation/Budgets.h"
#include "foundation/KTThread.h"
#include "link/StreamSockets.h"
#include "media/AudioFormat.h"
#include "media/AudioRecorder.h"
#include "media/CameraFrame.h"
#include "media/RTSPClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CKTMSG;
class CKTMSGReader;
class CClientAudioPlayer;
class COpusEncoder;
class CVideoEncoderVPX;

// Fed with every block of 16-bit mono PCM of the stream it is registered for. A processor
// unregisters itself before it goes away.
class CAudioProcessor {
public:
    virtual void OnSamples(const int16_t* samples, int count, int rate, int bitsPerSample) = 0;

protected:
    ~CAudioProcessor() = default;
};

// How the server reaches the main window's camera: the UI installs it (the start waits for
// the GUI thread, so the server never calls it with a lock of its own held).
class CStreamCameraControl {
public:
    virtual ~CStreamCameraControl() = default;
    virtual void StartCamera(int cameraNumber) = 0;
    virtual void StopCamera() = 0;
};

class CRTSPServer : public CAudioRecorderServer, public CCameraFrameSink {
public:
    static constexpr int kMaxPeers = budgets::kStreamPeers;
    static constexpr int kAccumulatorSamples = 2048;
    static constexpr int kOpusFrame = 320;
    static constexpr int kOpusOutput = 6400;
    // The accumulator keeps at most 319 samples between blocks: longer blocks are split.
    static constexpr int kMaxMicBlock = kAccumulatorSamples - (kOpusFrame - 1);
    static constexpr int kFarEndBytes = 8192;
    static constexpr int kLevelRing = 32;
    static constexpr int kMaxProcessors = 8;
    static constexpr int kConnectBackMs = 1500;
    static constexpr int kMicRate = 16000;
    static constexpr int kAudioPayloadType = 101;
    static constexpr int kVideoPayloadType = 110;
    static constexpr uint32_t kSsrc = 0xFFFF0000u;
    static constexpr int kRtpHeader = 12;
    static constexpr int kOfferWidth = 320, kOfferHeight = 240;
    static constexpr uint32_t kMinKbps = 32, kMaxKbps = 10000;
    static constexpr uint32_t kConnectBackKbps = 512;

    // Sub-types of message 20300 the server takes.
    enum ControlSubType {
        kAttachVideo = 4,
        kDetachVideo = 5,
        kAttachAudio = 6,
        kDetachAudio = 7,
        kPeerControl = 9,
    };
    enum Service { kServiceVideo = 1, kServiceAudio = 2 };

    // `player` is the shared audio player (closed when the audio service starts the
    // recorder); may be null.
    explicit CRTSPServer(CClientAudioPlayer* player = nullptr);
    ~CRTSPServer() override;
    CRTSPServer(const CRTSPServer&) = delete;
    CRTSPServer& operator=(const CRTSPServer&) = delete;

    virtual void Reserved() {}
    // A peer changed its frame-rate level.
    virtual void OnFrameRateLevelChanged(CRTSPClient* peer);
    // 1 when the encoder was given a new rate.
    virtual int DecreaseBitrate(KbpsRecord& kbps, uint32_t amount);
    virtual int IncreaseBitrate(KbpsRecord& kbps);
    // Every RTP video packet: each RTP video peer's own sequence number goes in at `position`.
    virtual void SendToVideoClients(uint8_t* packet, int length, uint32_t timestamp, int position);
    virtual void SendToVideoClientsRaw(const uint8_t* packet, int length);

    // The session start's offers: int32 0, then int32 1 and a profile, twice (VP8, Opus).
    static void WriteLocalStreamProfiles(CKTMSG& msg);

    // Message 20300 with a surface id of 0, the cursor after the sub-type.
    void OnControlMessage(int subType, CKTMSGReader& msg);
    // Message 20162.
    void SetEchoCancelMode(int mode, int parameter);
    int GetEchoCancelMode() const { return m_echoMode; }
    int GetEchoCancelParameter() const { return m_echoParameter; }

    // The capture's frames: 0 when an encoder exists but no video peer, the encoder's result
    // when a frame was encoded, else 1.
    int OnCameraFrame(const CameraFrame* frame);
    void OnCameraFrame(const CameraFrame& frame) override { (void)OnCameraFrame(&frame); }

    // The recorder's microphone blocks (16 kHz mono).
    void OnRecordedAudio(int voiceCode, const int16_t* samples, int bytes) override;
    // The recorder's far end: `samples` samples, silence where none are queued.
    void PullFarEnd(int16_t* out, int samples) override;
    // The same in bytes; always returns `length`.
    int PullFarEndBytes(void* buffer, int length);
    void PushFarEnd(const int16_t* samples, int count);
    int GetFarEndFill();

    // 1 with the average of the levels written since the last call, 0 when none were.
    int GetRecordLevel(int* level);

    // Intercom playback: the open holds (or starts) the recorder, which plays the far end;
    // the server never opens or closes the shared player for it.
    int OpenIntercomAudio(const AudioFormatRecord& format);
    void CloseIntercomAudio();
    void OnReceivedAudio(const int16_t* samples, int bytes);
    bool IsIntercomOpen() const { return m_intercomOpen.load(); }
    // A started recorder plays the far end (else the intercom goes to the player).
    bool PlaysFarEnd();

    // Processor lists (at most 8 each, no duplicates).
    int AddRecordProcessor(CAudioProcessor* p);
    int AddPlaybackProcessor(CAudioProcessor* p);
    int RemoveRecordProcessor(CAudioProcessor* p);
    int RemovePlaybackProcessor(CAudioProcessor* p);

    // 1 video (encoder, camera), 2 audio (recorder); 1 for audio, else 0.
    int StartService(int service, const KbpsRecord* kbps);
    // Message 20169 and teardown: every peer deleted, recorder retired, encoders deleted.
    // The server stays usable.
    void Shutdown();

    // Peers of a kind (0: all), and the peer at an index (null outside the table).
    int GetClientCount(int kind);
    CRTSPClient* GetClient(int index);
    // Adds a made peer (the table's owner from then on) and starts the video service; false
    // when the table is full (the peer is deleted).
    bool AddClient(std::unique_ptr<CRTSPClient> peer);
    // Removes and deletes one peer; camera and encoder handled as for a detach.
    void RemoveClient(CRTSPClient* peer);
    bool IsAnyFrameDue();
    bool AnyVideoFlagClear();
    int GetAudioOptions();
    void GetMaxPictureSize(int* width, int* height);
    void GetOfferPictureSize(int* width, int* height) const;
    int GetVideoStatus();
    bool IsFrameDue(CRTSPClient* peer);
    // Sends the Opus packet to every audio peer behind a 12-byte RTP header.
    void SendAudioFrame(const uint8_t* packet, int length, uint32_t timestamp);

    int GetCameraNumber() const { return m_cameraNumber; }
    bool HasVideoEncoder();
    bool HasOpusEncoder();
    bool HasRecorder();
    int GetAccumulated();
    // The current VP8 target (0 without an encoder).
    int GetEncoderKbps();

    // What the server needs from outside; all optional.
    void SetCameraControl(CStreamCameraControl* control) { m_camera.store(control); }
    using RecorderFactory = std::function<std::unique_ptr<CAudioRecorder>(CAudioRecorderServer*, CClientAudioPlayer*)>;
    void SetRecorderFactory(RecorderFactory factory);
    // Messages to the controller (a peer's local address); none given: the comm server's link.
    using SendFn = std::function<void(CKTMSG&)>;
    void SetSendFn(SendFn send) { m_send = std::move(send); }
    void SendToController(CKTMSG& msg);
    // Voice peers (kind 6 of sub-type 6): the voice-capture code installs its maker.
    using VoicePeerMaker = std::function<std::unique_ptr<CRTSPClient>(CRTSPServer*, int peerId, const AddressPair&,
                                                                      int audioOptions)>;
    static void SetVoicePeerMaker(VoicePeerMaker maker);

private:
    void AttachVideo(CKTMSGReader& msg);
    void AttachAudio(CKTMSGReader& msg);
    void Detach(CKTMSGReader& msg, bool video);
    void Control(CKTMSGReader& msg);
    // Under the peer-table lock: closes every peer with the id.
    void ClosePeer(int peerId);
    // Under the peer-table lock: deletes every peer whose socket is closed and whose set-up
    // thread has ended; the deleted ones go to `out` to be freed with no lock held.
    void PurgeClients(std::vector<std::unique_ptr<CRTSPClient>>& out);
    bool AddPeerLocked(std::unique_ptr<CRTSPClient>& peer);
    void AfterVideoDetach(bool* stopCamera);
    void StopRecorderIfIdle();
    // One microphone block of at most kMaxMicBlock samples.
    void OnMicBlock(int voiceCode, const int16_t* samples, int n);
    void EncodeAccumulated(uint32_t timestamp);
    void StoreLevel(const int16_t* samples, int n);
    std::unique_ptr<CAudioRecorder> MakeRecorder();
    // Under the recorder lock: makes and starts a recorder, kept only when it started.
    bool StartRecorderLocked();

    CClientAudioPlayer* m_player;
    std::atomic<CStreamCameraControl*> m_camera{nullptr};
    RecorderFactory m_recorderFactory;
    SendFn m_send;

    CKTCritical m_peerLock;      // the peer table and the VP8 encoder
    CKTCritical m_encoderLock;   // Opus encoder and accumulator
    CKTCritical m_recorderLock;  // the recorder pointers
    CKTCritical m_farEndLock;
    CKTCritical m_processorLock;

    std::vector<std::unique_ptr<CRTSPClient>> m_peers;
    std::unique_ptr<CAudioRecorder> m_recorder;
    std::unique_ptr<CAudioRecorder> m_retiredRecorder;
    std::atomic<bool> m_recorderRunning{false};
    std::unique_ptr<COpusEncoder> m_opus;
    std::unique_ptr<CVideoEncoderVPX> m_vp8;

    int16_t m_accumulator[kAccumulatorSamples] = {};
    int m_accumulated = 0;
    std::atomic<int> m_cameraNumber{0};

    uint8_t m_levels[kLevelRing] = {};
    std::atomic<int> m_levelRead{0};
    std::atomic<int> m_levelWrite{0};

    int m_echoMode = 1;
    int m_echoParameter = 20;
    std::atomic<bool> m_intercomOpen{false};

    uint8_t m_farEnd[kFarEndBytes] = {};
    int m_farEndFill = 0;

    CAudioProcessor* m_recordProcessors[kMaxProcessors] = {};
    CAudioProcessor* m_playbackProcessors[kMaxProcessors] = {};
    int m_recordProcessorCount = 0;
    int m_playbackProcessorCount = 0;
};

// The session's one server (null when none); the main window sets it.
CRTSPServer* GetRTSPServer();
void SetRTSPServer(CRTSPServer* server);
