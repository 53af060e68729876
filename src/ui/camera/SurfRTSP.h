// The camera surface: one IP-camera stream played while visible and enabled, its frames drawn
// by the render thread.
#pragma once

#include "foundation/Budgets.h"
#include <memory>

#include "foundation/KTThread.h"
#include "link/StreamSockets.h"
#include "media/RTSPProfile.h"
#include "media/RenderObjectOwner.h"
#include "ui/Surf.h"

class CCameraOutput;
class CCameraSocket;
class CTURNStream;
class CCameraPlayback;
class CSurfText;

// Nothing here waits for the camera's threads: a run is asked to stop and ends on its own (what
// it uses outlives the surface), and the next run starts once it has ended.
class CSurfRTSP : public CSurf, public CRenderObjectOwner {
public:
    static constexpr int kFixedPortBase = 9500;
    static constexpr int kStatsChildType = 38;
    // Playback threads that may run at once in the viewer (a camera wall of 16 plays, and each
    // thread holds a decoder). A camera past it is not started, with a trace line; it shows its
    // fallback picture (or nothing) and starts within kSlotRetryMs once a thread has ended.
    static constexpr int kMaxPlaybackThreads = budgets::kPlaybackThreads;
    static constexpr int kSlotRetryMs = 250;
    // Playback threads counted against kMaxPlaybackThreads now (tests).
    static int PlaybackThreadsCounted();
    // STUN threads that may run at once in the viewer (each may try its stream servers for well
    // over a minute). A camera past it starts none, with a trace line, and asks again every
    // kSlotRetryMs while it is shown and enabled, else at its next show, enable or record.
    static constexpr int kMaxStunThreads = budgets::kStunThreads;
    static int StunThreadsCounted();
    // What a STUN thread shares with its camera.
    struct Stun;

    CSurfRTSP(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
    ~CSurfRTSP() override;

    // CSurf.
    CSurf* CreateChild(int type, int id, const CKTRect& rect0, const CKTRect& rect1) override;
    CRenderObject* GetRenderObject() override;
    int SetAlpha(int alpha, int noInvalidate) override;
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    void ApplyZoom(int zoom, int centreX, int centreY, int panX, int panY, int layout) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    void UpdateVisibility() override;
    int OnDisconnect() override;
    void HandleStreamMessage(CKTMSGReader* msg) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    void OnDetachFromWindow() override;
    void OnTimer() override;

    // CRenderObjectOwner.
    void ReleaseRenderObject(CRenderObject* object) override;
    void SetRenderObject(CRenderObject* object) override;
    CRenderObject* AllocRenderObjectYUV() override;
    int GetKind() override { return 2; }

    // Width and height of the last sequence parameter set in the profile's extra bytes (as
    // coded: whole macroblocks); 0 and 0 without one.
    void GetSizeFromParameterSets(int* width, int* height) const;

    // Tests.
    CCameraOutput* Output() { return m_out.get(); }
    std::shared_ptr<CCameraOutput> SharedOutput() const { return m_out; }
    // A playback thread runs (also one asked to stop that has not ended yet).
    bool PlaybackRunning() const;
    int MediaSocket() const;
    const CRTSPProfile* Profile() const { return m_profile.get(); }
    bool HasRelayStream() const { return m_relay != nullptr; }

private:
    // The STUN thread's socket once it has one.
    void TakeStunResult();
    void StartPlayback();
    // Asks the thread to stop and lets it end on its own. With style 0x40000 the socket and
    // both pairs go with the run: the next start obtains a fresh socket.
    void StopPlayback();
    bool Playing() const;  // a run goes on that was not asked to stop
    void StartStunThread();
    // A timer to try a refused thread again, unless one is set.
    void RetryLater();
    // Style 0x80000: the socket on the fixed port, bound again.
    void RebindFixedPort();
    bool StatsChildPresent() const;
    void SetFallback(CRenderObject* object);

    std::shared_ptr<CCameraOutput> m_out;
    std::unique_ptr<CRTSPProfile> m_profile;
    std::shared_ptr<CCameraPlayback> m_job;  // the last run, also once asked to stop
    CKTThread m_playbackThread;
    CKTThread m_stunThread;
    CRenderObject* m_fallback = nullptr;
    int m_zoomCentreX = 500, m_zoomCentreY = 500;
    int m_obscure = 0;
    int m_crop[4] = {0, 0, 0, 0};
    CSurfText* m_statsText = nullptr;
    bool m_hasRelay = false;
    std::shared_ptr<CTURNStream> m_relay;  // the first relay record's, kept for life
    mutable CKTCritical m_lock;  // socket and pairs (the STUN thread writes them)
    std::shared_ptr<CCameraSocket> m_socket;
    std::shared_ptr<Stun> m_stun;
    bool m_stunAgain = false;  // a stop closed the STUN socket: the next start asks for one
    bool m_waitingForSlot = false;  // refused a playback thread and still wanted (traced once)
    bool m_waitingForStun = false;  // refused a STUN thread, tried again while shown (traced once)
    bool m_slotTimer = false;       // a timer to try again is set
    AddressPair m_ownPair{}, m_peerPair{};
};
