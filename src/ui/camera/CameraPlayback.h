// One "RTSP Playback" thread of a camera surface: RTSP runs of the surface's profile, one after
// another, until asked to stop. It holds its own copy of what it needs, so the surface can go
// without waiting for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/KTThread.h"
#include "foundation/Sockets.h"
#include "link/StreamSockets.h"
#include "media/RTSPProfile.h"

class CCameraOutput;
class CDownscaledShow;
class CRTSP;
class CTURNStream;
struct YUVFrame;

// A UDP socket the runs of a camera read (style 0x40000 or 0x80000), closed with its last
// holder. A fixed-port socket whose port the run before still held, or that something else
// holds, is bound by the runs once the port is free: the port is closed first, then bound again.
class CCameraSocket {
public:
    explicit CCameraSocket(int fd) : m_fd(fd) {}
    // A socket on the fixed port, bound now when it can be and not `taken` (the run before holds
    // the port); else left for the runs to bind.
    static std::shared_ptr<CCameraSocket> OnFixedPort(int port, bool taken);
    ~CCameraSocket();
    CCameraSocket(const CCameraSocket&) = delete;
    CCameraSocket& operator=(const CCameraSocket&) = delete;

    int Fd() const { return m_fd.load(); }
    int Port() const { return m_port; }
    // Binds a socket left to bind; false when it has none.
    bool Bind();

private:
    std::atomic<int> m_fd{-1};
    int m_port = 0;  // the fixed port; 0 for a STUN socket
    std::mutex m_bindLock;
};

struct CameraRunConfig {
    std::unique_ptr<CRTSPProfile> profile;
    uint32_t style = 0;
    int crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
    int hintWidth = 0, hintHeight = 0;
    int mediaSocket = -1;  // taken from socket once the thread has it bound
    std::shared_ptr<CCameraSocket> socket;
    AddressPair ownPair{}, peerPair{};
    // Kind 3: H.264 through the relay (shared with the surface, which keeps it and its one
    // connection for its life).
    std::shared_ptr<CTURNStream> relay;
};

class CCameraPlayback {
public:
    static constexpr int kPacketBuffer = 32000;
    static constexpr int kInterleavedJpegBuffer = 128000;
    static constexpr unsigned kH264ReadMs = 250;
    static constexpr unsigned kJpegReadMs = 500;
    static constexpr uint32_t kStallMs = 5000;
    static constexpr uint32_t kVP8StallMs = 2000;
    static constexpr unsigned kRunPauseMs = 100;
    // Runs in a row that showed nothing wait twice as long each time, up to this.
    static constexpr unsigned kMaxRunPauseMs = 10000;
    // How long a new thread waits for the one it replaces before it goes on regardless (a
    // fixed port that one still holds is then tried again after each pause).
    static constexpr unsigned kPreviousWaitMs = 20000;
    static constexpr int kVP8MinPacket = 24;  // RTP header and fragment header
    static constexpr int kBusyExtraReads = 5;

    // previous: the job whose runs may still go on (RunToWaitFor); this one starts its first
    // run once that one has ended, so two runs of a surface never overlap.
    CCameraPlayback(std::shared_ptr<CCameraOutput> out, CameraRunConfig config,
                    std::shared_ptr<CCameraPlayback> previous = nullptr);
    ~CCameraPlayback();

    // Any thread: the current wait ends at once and the thread ends after it. Never waits.
    // A thread still waiting for the job before it ends without a run.
    void Stop();
    bool Stopping() const { return m_stop.load(); }
    // The thread has ended (or was never made).
    bool Ended() const { return m_ended.load(); }

    // The job that the one replacing `replaced` (asked to stop here) must wait for: `replaced`
    // itself while its runs go on; what `replaced` waited for when it never ran. Whatever the
    // controller sends, a surface thus has one job that may still run and one that waits (a
    // job that gave up waiting after kPreviousWaitMs runs beside the one it waited for).
    static std::shared_ptr<CCameraPlayback> RunToWaitFor(const std::shared_ptr<CCameraPlayback>& replaced);
    // Starts the job's "RTSP Playback" thread on `thread`; false when the system made none:
    // the job has then ended without a run and holds nothing a later job needs.
    static bool StartThread(CKTThread& thread, const std::shared_ptr<CCameraPlayback>& job);

    // The pause before the next run after `failures` runs in a row that showed no picture.
    static unsigned PauseAfter(int failures);

    // One run of each kind (true when it showed a picture); public for tests that drive a run
    // on their own thread.
    void Loop();
    bool RunH264();
    bool RunMJPEG();
    bool RunVP8();

private:
    // The session set up to PLAY, or null (the run ends).
    std::unique_ptr<CRTSP> Open(bool stopChecks);
    bool UsesRelay() const;
    // The fixed port's socket bound for the runs (when the camera has one); false while the
    // port cannot be bound.
    bool TakeSocket();
    // A read gave no packet (0) or found the connection closed (negative): true when the run
    // ends here, at once for a closed connection, after stallMs without a packet where the
    // stall rule applies. The stream is reported off unless the run was asked to stop.
    bool QuietEndsRun(int n, uint32_t lastPacket, uint32_t stallMs, bool stallRule);
    // false: asked to stop before the runs began (the job before may still run).
    bool WaitForPrevious();
    // The thread's end, with or without runs.
    void End();
    static void* Main(void* arg);
    // A decoded H.264 picture to the surface, cut by the configured crop; one larger than the
    // textures through scaler (made at the first), so that the socket is read meanwhile.
    void ShowFrame(YUVFrame& frame, std::unique_ptr<CDownscaledShow>& scaler);

    std::shared_ptr<CCameraOutput> m_out;
    CameraRunConfig m_config;
    CSockPair m_wake;
    std::atomic<bool> m_stop{false};
    // Under m_phaseLock: what the thread waits for, kept when it never ran; whether it began
    // its runs; its end (also read without the lock). Waiters for this job wait on
    // m_phaseChanged.
    std::mutex m_phaseLock;
    std::condition_variable m_phaseChanged;
    std::shared_ptr<CCameraPlayback> m_previous;
    bool m_ran = false;
    std::atomic<bool> m_ended{false};
    int m_shown = 0;  // pictures shown by the current run
};
