// The session's one audio output, on SDL2: controller PCM, sound clips and intercom audio,
// fed from a ring of 512 buffers of 640 bytes. It also records the microphone on the
// controller's request and sends the recording back in messages.
//
// SDL's callbacks only copy bytes and count buffers; progress messages, the level, the
// disposal of a drained output and capture messages run on the player's own thread,
// which the callbacks wake.
#pragma once

#include "foundation/KTThread.h"
#include "media/AudioFormat.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CKTMSG;
class CAudioRecorderDelegate;
struct SDL_semaphore;

class CClientAudioPlayer {
public:
    static constexpr int kBuffers = 512;
    static constexpr int kBufferBytes = 640;
    static constexpr int kStartAfter = 8;        // queued buffers before playback starts
    static constexpr int kMinFree = 8;           // PlayData waits while fewer are free
    static constexpr uint32_t kStallMs = 1000;   // no buffer back for this long: PlayData gives up
    static constexpr int kCaptureBuffers = 32;
    static constexpr int kCaptureBytes = 1000;
    static constexpr int kRecorderCaptureBytes = 320;
    // A device that could not be opened is tried again only this long after (each try costs
    // the audio library's error lines); opens meanwhile fail at once.
    static constexpr uint32_t kDeviceRetryMs = 5000;
    // Every device is asked for a period of at most this long, whatever the rate: SDL's close
    // waits out the period under way and two more while the device drains. Below kMinRate a
    // single sample lasts longer, and no output opens.
    static constexpr int kMaxPeriodMs = 20;
    static constexpr int kMinRate = 1000 / kMaxPeriodMs;

    // Messages go through `send`; none given: the comm server's link.
    using SendFn = std::function<void(CKTMSG&)>;
    explicit CClientAudioPlayer(SendFn send = {});
    virtual ~CClientAudioPlayer();
    CClientAudioPlayer(const CClientAudioPlayer&) = delete;
    CClientAudioPlayer& operator=(const CClientAudioPlayer&) = delete;

    // Sends MediaMsg::kPlaybackProgress {total, played} when a total length is known.
    virtual void ReportProgress(int playedBytes);
    // The communication thread calls it after every pump step; the work runs on the
    // player's thread.
    virtual void Tick() {}

    // 1 when the output is open. Refuses what SDL cannot play: tag not 1, channels outside
    // 1..8, bits not 8, 16 or 32, a rate below kMinRate or above 384000; and, within
    // kDeviceRetryMs of a device that did not open, every open. `outputId` gets the new
    // output's id (see OutputId) before any other part can open the player.
    int Open(const AudioFormatRecord& format, int volume, int totalLength, int progressOffset, int levelDisplay,
             uint32_t* outputId = nullptr);
    // 1 when queued; 0 without an output, without a free buffer, or when nothing came back
    // from the device for kStallMs while waiting for room.
    int PlayData(const void* data, int length);
    void Close();
    // Which output is open: a new number for every Open, 0 while closed. A part that shares
    // the player closes only the output it opened.
    uint32_t OutputId();
    void CloseOutput(uint32_t id);
    // PlayData into output `id` only: 0 once another output replaced it, also mid-call.
    int PlayOutput(uint32_t id, const void* data, int length);
    // For a session that ends: from now on PlayData waits for no room. What fits is queued,
    // the rest refused (0), and a wait under way ends at once. What is queued plays on.
    void EndWaits();
    // Asked without the player lock while PlayData waits for room, at least every 20 ms:
    // false refuses the rest of that call, as EndWaits does, but for it alone. Set once,
    // before anything plays.
    void SetWaitCheck(std::function<bool()> keepWaiting);
    void Stop() { Close(); }
    // With an id: only while that output is the open one.
    void SetEndOfStream(int flag, uint32_t id = 0);
    // The open output closes itself once it has played what it holds.
    bool EndOfStream();
    void SetVolume(int percent) { (void)percent; }  // has no effect
    AudioFormatRecord GetFormat();
    int GetProgress();
    int GetLevel(int* level);
    int GetLevelDisplay();
    void SetStreaming(int flag) { m_streaming = flag; }
    int IsStreaming() const { return m_streaming; }

    int StartCapture(int captureId, int startMsgId, int dataMsgId, int endMsgId, int maxSeconds);
    void StopCapture();
    // The recorder's capture runs beside whatever the output plays.
    int StartRecorderCapture(int rate, CAudioRecorderDelegate* delegate);
    // Ends the recorder's capture; no message.
    void StopRecorderCapture();
    void SetRecognitionMode(int mode) { (void)mode; }
    int GetHotwordStart() { return 0; }

    bool IsPlaying();
    bool IsOpen();
    // The period SDL gave the open output or capture device, in samples; 0 while closed.
    int OutputPeriod();
    int CapturePeriod();
    bool IsCapturing();
    // Output playing or capture running: clip messages wait for neither.
    bool IsBusy();

private:
    struct Ring;
    struct CaptureRing;
    // When a device last failed to open; none failed since it last opened: not failed.
    struct DeviceRetry {
        bool failed = false;
        uint32_t at = 0;
    };

    static void OutputCallback(void* self, uint8_t* stream, int len);
    static void CaptureCallback(void* self, uint8_t* stream, int len);
    static void* WorkerMain(void* self);
    void Work();
    void ServiceOutput(std::unique_lock<std::mutex>& lock);
    void ServiceCapture(std::unique_lock<std::mutex>& lock);
    void StartOutputLocked();
    int PlayLocked(std::unique_lock<std::mutex>& lock, uint32_t id, const void* data, int length);
    void CloseOutputLocked();
    void CloseCaptureLocked();
    int OpenCaptureLocked(int rate, int bits, int bufferBytes);
    void SendEnd(int endMsgId, int captureId);
    void Send(CKTMSG& msg);

    SendFn m_send;
    bool SdlReadyLocked();
    // SDL is ready and the device may be tried now (see kDeviceRetryMs).
    bool MayOpenLocked(DeviceRetry& retry);
    static void NoteOpen(DeviceRetry& retry, bool opened);
    // The player's thread, made again when the system refused it; without it no buffer comes
    // back and nothing is sent, so nothing opens.
    bool WorkerReadyLocked();

    bool m_sdl = false;
    bool m_sdlFailed = false;
    DeviceRetry m_outRetry, m_inRetry;  // under m_lock
    SDL_semaphore* m_wake = nullptr;
    CKTThread m_worker;
    bool m_workerUp = false;  // under m_lock once constructed
    std::atomic<bool> m_quit{false};

    std::mutex m_lock;                // the player lock: output, ring, counters, capture
    std::mutex m_sendLock;            // keeps capture messages in order; taken before m_lock
    std::condition_variable m_returned;

    // Output.
    uint32_t m_out = 0;
    int m_outPeriod = 0;
    uint32_t m_outputId = 0, m_lastOutputId = 0;
    AudioFormatRecord m_format;
    int m_totalLength = 0, m_progressOffset = 0, m_levelDisplay = 0;
    bool m_playing = false;
    std::atomic<int> m_streaming{0};
    bool m_endOfStream = true;
    bool m_waitsEnded = false;
    std::function<bool()> m_keepWaiting;
    bool m_underrun = false;
    int m_played = 0, m_queued = 0, m_level = 0;
    int m_ringIndex = 0;
    std::unique_ptr<Ring> m_ring;

    // Capture.
    uint32_t m_in = 0;
    int m_inPeriod = 0;
    bool m_inStopped = false;
    int m_startMsg = 0, m_endMsg = 0, m_dataMsg = 0, m_captureId = 0, m_maxSeconds = 0;
    bool m_capturing = false;
    uint32_t m_captureStart = 0;
    AudioFormatRecord m_captureFormat;
    CAudioRecorderDelegate* m_delegate = nullptr;
    std::unique_ptr<CaptureRing> m_capture;
};

// The process-wide player of the session (null while none).
CClientAudioPlayer* GetAudioPlayer();
void SetAudioPlayer(CClientAudioPlayer* player);
