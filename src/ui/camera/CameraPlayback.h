// One "RTSP Playback" thread of a camera surface: RTSP runs of the surface's profile, one after
// another, until asked to stop. It holds its own copy of what it needs, so the surface can go
// without waiting for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/Sockets.h"
#include "link/StreamSockets.h"
#include "media/RTSPProfile.h"

class CCameraOutput;
class CRTSP;
class CTURNStream;
struct YUVFrame;

struct CameraRunConfig {
    std::unique_ptr<CRTSPProfile> profile;
    uint32_t style = 0;
    int crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
    int hintWidth = 0, hintHeight = 0;
    int mediaSocket = -1;
    std::shared_ptr<void> socketHolder;  // keeps mediaSocket open while the run reads it
    AddressPair ownPair{}, peerPair{};
    // Kind 3: H.264 through the relay (shared with the surface, which keeps it for its life).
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
    static constexpr int kVP8MinPacket = 24;  // RTP header and fragment header
    static constexpr int kBusyExtraReads = 5;

    CCameraPlayback(std::shared_ptr<CCameraOutput> out, CameraRunConfig config);
    ~CCameraPlayback();

    // Any thread: the current wait ends at once and the thread ends after it.
    void Stop();
    bool Stopping() const { return m_stop.load(); }

    // The thread's entry: arg is a new std::shared_ptr<CCameraPlayback>, deleted here.
    static void* Main(void* arg);

    // One run of each kind; public for tests that drive a run on their own thread.
    void Loop();
    void RunH264();
    void RunMJPEG();
    void RunVP8();

private:
    // The session set up to PLAY, or null (the run ends).
    std::unique_ptr<CRTSP> Open(bool stopChecks);
    // A decoded H.264 picture to the surface, cut by the configured crop.
    void ShowFrame(YUVFrame& frame);

    std::shared_ptr<CCameraOutput> m_out;
    CameraRunConfig m_config;
    CSockPair m_wake;
    std::atomic<bool> m_stop{false};
};
