// The recording state machine of a voice peer: 20 ms microphone frames with a voice-activity
// code each, a ring of the last two seconds, and the control datagrams that tell the
// controller where a recording starts and ends. Hot-word recordings replay the frames from
// shortly before the speech began; manual recordings start on the controller's request.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

class CKTMSGReader;

// What the state machine asks of the voice-activity and hot-word detector.
class CVoiceDetector {
public:
    virtual ~CVoiceDetector() = default;
    // 0 listen for the hot word, 2 manual recording.
    virtual void SetRecognitionMode(int mode) = 0;
    // Samples since the hot word began; 0 when the detector cannot tell.
    virtual int GetHotwordStart() = 0;
};

// The session's detector: the shared audio player's.
class CPlayerVoiceDetector : public CVoiceDetector {
public:
    void SetRecognitionMode(int mode) override;
    int GetHotwordStart() override;
};

class CVoiceRecognizer {
public:
    enum State : int32_t {
        VOICE_RECOG_STATE_INIT = 0,
        VOICE_RECOG_STATE_LISTEN = 1,
        VOICE_RECOG_STATE_VOICE = 2,
        VOICE_RECOG_STATE_RECORDING_1 = 3,
        VOICE_RECOG_STATE_RECORDING_2 = 4,
        VOICE_RECOG_STATE_MANUAL_1 = 5,
        VOICE_RECOG_STATE_MANUAL_2 = 6,
        VOICE_RECOG_STATE_MANUAL_3 = 7,
        VOICE_RECOG_STATE_END = 8,
    };
    // Voice-activity codes delivered with every block.
    enum Activity : int { kNoResult = 0, kSilence = 1, kVoice = 2, kHotword = 3 };
    // Control datagrams: {code, a, b}.
    enum ControlOut : int32_t { kHotwordBegins = 0, kManualBegins = 1, kReplayDone = 2, kRecordingEnded = 3 };
    // Controls from the controller (message 20300 sub-type 9).
    enum ControlIn : int32_t { kManualStart = 0, kStop = 1, kTermMode = 2 };

    static constexpr int kRingFrames = 100;
    static constexpr int kFrameSamples = 320;  // 20 ms at 16 kHz
    static constexpr int kPreRollFrames = 25;
    static constexpr int kPreRollSamples = kPreRollFrames * kFrameSamples;  // 8000
    static constexpr uint32_t kSilenceAfterHotwordMs = 2500;
    static constexpr uint32_t kSilenceAfterVoiceMs = 500;
    static constexpr uint32_t kLongSilenceMs = 30000;  // term mode 1
    static constexpr int kEndRepeats = 10;
    static constexpr int kEndRepeatFrom = 6;   // silence blocks before the first repeat
    static constexpr int kMaxSendBytes = 4079;  // a relay header beside it fills 4096

    // One datagram to the peer (data, length): 1 when it went out.
    using SendFn = std::function<int(const void*, int)>;
    // `detector` not owned; none: the session's.
    explicit CVoiceRecognizer(SendFn send, CVoiceDetector* detector = nullptr);
    CVoiceRecognizer(const CVoiceRecognizer&) = delete;
    CVoiceRecognizer& operator=(const CVoiceRecognizer&) = delete;

    // One microphone block (16 kHz, 16 bits): 1 when a frame was sent, 2 when sending it
    // failed, 0 when no frame was sent.
    int OnAudio(int code, const int16_t* samples, int count);
    // Control data after the peer id.
    void OnControl(CKTMSGReader& msg);

    State GetState() const;
    int FramesSent() const;
    int WriteIndex() const;
    int VoiceStartIndex() const;
    int TermMode() const;

private:
    int SendFrameLocked(const void* data, int bytes);
    void SendControlLocked(int32_t code, int32_t a, int32_t b);
    void HotwordStartLocked();
    void EndRecordingLocked();
    void DetectorToListenLocked();

    SendFn m_send;
    CPlayerVoiceDetector m_playerDetector;
    CVoiceDetector* m_detector;
    mutable std::mutex m_lock;  // the audio callback and the controls take turns

    State m_state = VOICE_RECOG_STATE_INIT;
    uint32_t m_lastActivity;
    uint32_t m_recordingStart;
    int m_framesSent = 0;
    int32_t m_startParameter = 0;
    int32_t m_maxTimeMs = 0;
    bool m_recognitionMode = false;  // the detector was switched to manual recording
    int m_voiceStart = 0;
    int m_write = 0;
    int16_t m_ring[kRingFrames][kFrameSamples] = {};
    int m_endRepeat = 0;
    int m_endsPending = 0;
    int m_manualFrames = 0;
    int32_t m_termMode = 0;
};
