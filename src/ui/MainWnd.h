// The session's main window: root of the surf tree and first receiver of every controller
// message. It owns the communication, render and message-worker threads, the locks and events
// between them, the garbage lists through which removed objects reach the render thread, the
// timer and animating lists, the on-screen cursor and the frame's matrices.
#pragma once

#include "foundation/Budgets.h"
#include "foundation/KTThread.h"
#include "graphics/gl/FrameTime.h"
#include "link/KTServer.h"
#include "ui/GraphicStore.h"
#include "ui/RouteTable.h"
#include "ui/SurfRect.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <cstdint>
#include <vector>

class CKTMSG;
class CKTMSGReader;
class CDIBDC32;
class CRenderObject;
class CSurfCursor;
class CSurfConnect;
struct SurfTimer;
class CFontMessages;
class CFileTransfer;
class CTextEntrySession;

// Work posted to the render thread.
class CMainWndCallback {
public:
    virtual ~CMainWndCallback() = default;
    virtual void Run() = 0;
};

// What the main window asks of the shell; the shell installs its functions. Display draws the
// frame at once on the calling (render) thread: take the GL context lock, clear, call
// CMainWnd::Render, swap, release the lock.
struct MainWndShellBridge {
    void (*invalidateDisplay)(void* bridge) = nullptr;
    void (*startCamera)(void* bridge, int size, int offset, int positions) = nullptr;
    void (*stopCamera)(void* bridge) = nullptr;
    // The render loop ends on its thread (a context made current there is released here).
    void (*renderThreadEnd)(void* bridge) = nullptr;
};
void SetMainWndShellBridge(const MainWndShellBridge& b);

// Layout in force (0 or 1), the main window's.
extern int g_currentLayout;

// Run flags.
enum {
    RUN_COMM = 0x1,
    RUN_RENDER = 0x2,
    RUN_ENDED_BY_CONTROLLER = 0x10,
    RUN_IDLE_TIMEOUT = 0x20,
};

class CClientAudioPlayer;
class CKTWAV;
class CIntercomOutput;
class CRTSPAudio;
class CRTSPServer;
struct StreamServerHolder;

class CMainWnd : public CSurfRect, public CSocketSink, public CGraphicStoreHost, public CSurfaceHost {
public:
    enum { kGarbageMax = 256, kQueueMax = budgets::kQueuedMessages, kCallbacksMax = 8 };

    CMainWnd(void* shellBridge, int sessionId, int width0, int height0, int width1, int height1, int scale);
    ~CMainWnd() override;

    // Session start: query 20000 (kind 1: 20002); the reply's first int32, or -1.
    static int InitSession(int sessionId, int width0, int height0, int width1, int height1, int scale, int kind,
                           float floatScale);
    // The payload of the session-start message (exposed for the shell's diagnostics and tests).
    static void WriteSessionStart(CKTMSG* msg, int sessionId, int width0, int height0, int width1, int height1,
                                  int scale);

    // Starts the session again with the stored sizes, after the connecting overlay (when one
    // is held) has faded out and gone to the garbage list; 1 when the controller answered.
    int RestartSession();
    // The connecting overlay, a child of this window; nothing in the session fills it.
    CSurfConnect* m_connectOverlay = nullptr;

    // The redraw bit also shows a RequestRedraw the render thread has not taken in yet.
    uint32_t GetState() override { return m_state | (m_redrawWanted ? uint32_t(SURF_REDRAW) : 0u); }
    void SetState(uint32_t state) override;
    int OnPointerMove(int layout, SurfPoint p, int flags) override;
    int OnPinch(int layout, SurfPoint p1, SurfPoint p2, int flags) override;
    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;
    int OnPinchStart(int layout, SurfPoint p1, SurfPoint p2, int flags, ClipStack& clip) override;
    int OnPointerUp(int layout, SurfPoint p, int flags) override;
    int OnDisconnect() override;
    void ApplyAnimationStep(CSurfAnimation* a) override;

    virtual void OnConnectionState(int state) override;
    // Intake: the message stays the caller's (a queued one is a copy).
    virtual void OnMessage(const CKTMSG* msg) override;
    // One message through its row of the route table.
    void Dispatch(CKTMSGReader* msg);
    const CRouteTable& GetRoutes() const { return m_routes; }

    // Threads: 1 when the thread runs (also when it already did); 0 (traced) when the system
    // made none, its run flag cleared.
    int StartCommThread();
    int StartRenderThread();
    // Ends the session's messages: the comm thread, and the worker once its message is handled,
    // however long that takes (the stop has ended its waits), so that the window may go.
    void StopCommThread();
    void StopRenderThread();
    int GetRunFlags() const { return m_runFlags; }
    // The session ends (quit, window closed, link lost): every wait a dispatch is in ends at once,
    // the player's included, so that the threads stop promptly. Never undone. The queued
    // messages are dropped, unless the link was lost first: what it handed out before the loss
    // is still handled, its waits ending at once, as when the pump dispatches it, for at most
    // kStopBacklogMs after the loss; the worker drops what is left then.
    void BeginStop(bool linkLost = false);
    bool IsStopping() const { return m_stopping.load() != 0; }
    static constexpr uint32_t kStopBacklogMs = 5000;
    // The player's wait for room in the middle of a message: false once the link is gone while
    // the thread that reads it is the one waiting, which would read the loss only after the
    // message. The worker's waits end with the stop, once the link's thread reads the loss.
    // Always false under a NoWaitForRoom.
    bool KeepWaitingForRoom();
    // While one lives, this thread's sounds queue what fits in the player and drop the rest
    // instead of waiting for room: a click sound plays on the GUI thread.
    struct NoWaitForRoom {
        NoWaitForRoom();
        ~NoWaitForRoom();
    };
    // Sleeps ms, or less once the session ends.
    void SleepUnlessStopping(uint32_t ms);

    // Drawing. RequestRedraw asks for a frame from any thread without a lock (camera threads
    // that hold locks of their own ask): the next render step draws one.
    void RequestRedraw() override;
    // paced (the render loop): a redraw asked for less than kFrameMs after the last display
    // waits for the next tick, and that frame then shows all that came meanwhile (cameras ask
    // once per picture each). A display that took more than its share of time
    // (budgets::kFrameTimePerMille) holds the next one back in proportion.
    int RequestDisplay(bool paced = false);
    static constexpr uint32_t kFrameMs = 20;
    // The least time from one paced display to the next, after the last frame drawn.
    uint32_t FrameIntervalMs() const { return m_frameIntervalMs.load(std::memory_order_relaxed); }
    void Render();
    void Relayout(int layout, int width, int height, const int* insets = nullptr);
    SurfSize GetWindowSize() const { return SurfSize{m_rect[0].dx, m_rect[0].dy}; }
    void SetSize(int width, int height);
    void SetOrientation(int o);
    // One pass of the render loop: callbacks, timers, animations and the display request.
    // Timer callbacks and animation steps run under the draw lock, then the tree lock (so they
    // never meet a message changing the tree) and take no lock of their own; both locks are
    // released before the display request. The loop waits before it and paces the display;
    // tests call it directly, unpaced.
    void RenderStep(bool paced = false);

    // Garbage.
    void AddSurfToGarbage(CSurf* s) override;
    void AddDIBToGarbage(CDIBDC32* d) override;
    void AddRenderObjectToGarbage(CRenderObject* r) override;
    void EmptyGarbage();
    bool HasGarbage();
    // Decoded bytes of the images in the garbage lists (the graphic store's budget counts them).
    int64_t PendingImageBytes() override;

    // Timers and animations.
    void AddTimer(CSurf* s, int periodMs, int repeat) override;
    void RemoveTimers(CSurf* s) override;
    void AddAnimatingSurf(CSurf* s) override;
    void RemoveAnimatingSurf(CSurf* s) override;
    void ResetAnimationsDone();
    int WaitAnimationsDone() override;
    void SyncAnimationStart(UiTime t);
    void DelayAnimations(uint32_t ms);
    bool IsAnimating();
    int GetTimerCount();

    // Callbacks.
    int PostCallback(CMainWndCallback* cb);
    void ClearCallbacks();
    int WaitCallbacks();
    int WaitCallbacksFor(unsigned ms);

    // Text size groups.
    void ClearTextGroup(uint32_t key) override;
    void AddToTextGroup(uint32_t key, CSurf* s) override;
    TextSizeGroup* GetTextGroup(uint32_t key) override;
    void ResolveTextGroup(uint32_t key) override;

    // The rest of what surfaces ask of their host.
    CKTCritical& TreeLock() override { return m_treeLock; }
    CSurf* FindSurf(int id) override { return FindById(id); }
    int GetCurrentLayout() override { return g_currentLayout; }
    CKTRect RootRect(int layout) override { return m_rect[layout & 1]; }
    int Send(CKTMSG* msg) override;
    // Sound: the click sound plays once when the player is neither busy nor streaming; the
    // volume is the main volume (0..100), passed to the player (which does not apply it).
    void PlayClickSound() override;
    void SetVolume(int percent) override;
    int GetVolume() override;

    // Press pacing.
    void SetPressPending() override;
    int IsPressPending() override;
    void ClearPressPending() { m_pressPending = 0; }

    // Idle time-out.
    void StartIdleTimeout(int seconds);
    void CancelIdleTimeout();

    void StartCamera();
    void StopCamera();
    // Ends the received intercom audio stream (20169, disconnect).
    void StopAudioStream();
    void MoveCursorToSurf(int id, int a, int b, int c, int d, int timeMs);

    // The graphic store's host.
    CKTCritical* GetDrawLock() override { return &m_drawLock; }
    void ReleaseAllTextures() override { ReleaseTextures(); }

    // Asks the user where an offered file goes (message 20134); 1 when a transfer is open.
    int SaveFileOffer(int transferId, const CKTString& ext);
    void MoveCursorToRect(const CKTRect& r, int timeMs) override;
    CSurf* GetCursorSurf() override;

    // Input from the view (origin bottom left, y up).
    void OnMouseDown(int x, int y, int flags);
    void OnMouseMove(int x, int y, int flags);
    void OnMouseUp(int x, int y);
    void OnPinchDown(int x1, int y1, int x2, int y2);
    void OnPinchMove(int x1, int y1, int x2, int y2);
    // Typing into the shown text entry (dropped without one).
    void OnChar(int ch);
    void OnKey(int key);

    // Ends the shown text entry (hidden, discarded) and sends 20208 {tag, result, text};
    // nothing without one. Never called holding the draw lock.
    void OnTextEntryDone(int tag, int result, const CKTString& text);
    void RequestTextEntryEnd(CSurf* entry, int result, const CKTString& text) override;
    CTextEntrySession* GetTextEntrySession() { return m_textEntry.get(); }
    // Runs in place of the wait for the end of animations when set (the fuzzer's, which
    // steps no render thread).
    int (*m_animationWaitHook)(CMainWnd*) = nullptr;
    // Runs in place of a synchronous batch's sleep when set (the fuzzer's, which moves its
    // clock on instead of sleeping).
    void (*m_animationSleepHook)(CMainWnd*, uint32_t ms) = nullptr;

    int GetSessionId() const { return m_sessionId; }
    // The tag of message 21205, kept for the snapshot.
    int GetSnapshotTag() const { return m_snapshotTag; }
    int GetQueueMode() const { return m_queueMode; }
    int GetQueuedCount();
    CSurfCursor* GetCursor() { return m_cursor; }
    int GetGarbageCount();
    const float* GetBaseMatrix() const { return m_baseMatrix; }
    const float* GetProjection() const { return m_projection; }
    int GetAppliedClearColor() const { return m_appliedClearColor; }
    int GetScale() const { return m_scale; }

    // Locks, in the order they are taken.
    CKTCritical m_glContextLock;
    CKTCritical m_drawLock;
    CKTCritical m_treeLock;
    CKTCritical m_timerLock;
    CKTCritical m_queueLock;

    int m_appliedClearColor = 0;
    // Of the last frame: what it cost (the pixels its surfaces covered among it) and how many
    // were left out past the frame's bounds.
    FrameCost m_lastFrameCost;
    int m_lastFrameSkipped = 0;
    // Set by each display, read by the render loop.
    std::atomic<uint32_t> m_frameIntervalMs{kFrameMs};
    // The time frames take: the CPU's around each display, the GPU's as its results come.
    CFrameCpuTime m_frameCpu;
    CGPUFrameTimer m_gpuTimer;
    std::atomic<int64_t> m_lastGpuNs{0};
    uint32_t m_frameNumber = 0;
    int m_scale;
    int m_switchKey = 0;
    int m_switchFraction = 0;
    void* m_shellBridge;
    int m_fontServerKind = 1;
    CKTAutoSemaphore m_redrawEvent, m_animationsDoneEvent, m_queueEvent, m_callbacksDoneEvent;
    CKTManualSemaphore m_stopEvent;  // signalled by BeginStop, for good
    CKTThread m_commThread, m_renderThread, m_workerThread;
    // Changed by the shell's, the communication and the render thread.
    std::atomic<int> m_runFlags{RUN_COMM | RUN_RENDER};
    std::atomic<int> m_stopping{0};
    int m_sessionId;
    CSurf* m_animating = nullptr;
    SurfTimer* m_timers = nullptr;
    std::atomic<int> m_animationStep{0};
    std::atomic<bool> m_redrawWanted{false};  // RequestRedraw's bit, taken into the state by the render thread
    CMainWndCallback* m_callbacks[kCallbacksMax];
    int m_callbackCount = 0;
    float m_lookAt[16], m_view[16], m_projection[16], m_baseMatrix[16];
    int m_mainVolume = 50, m_secondVolume = 50;
    // The click sound (GUI thread) and the PCM messages (dispatch) both set it.
    std::atomic<int> m_appliedVolume{0};
    static constexpr int kClipSlots = budgets::kSoundClipSlots;
    // The session's audio output (made with the window, deleted with it), click sound and clips.
    std::unique_ptr<CClientAudioPlayer> m_player;
    // The player output the controller's PCM opened (5067, 5511, 20129); its blocks play into
    // that one only, never into one another sound opened since. 0: none opened yet.
    std::atomic<uint32_t> m_pcmOutput{0};
    std::unique_ptr<CKTWAV> m_clickSound;  // under m_clickLock: the GUI thread plays it
    std::mutex m_clickLock;
    std::unique_ptr<CKTWAV> m_clips[kClipSlots];
    CClientAudioPlayer* GetPlayer() { return m_player.get(); }
    // The intercom stream (made with the window, deleted before the player) and its output.
    std::unique_ptr<CIntercomOutput> m_intercomOutput;
    std::unique_ptr<CRTSPAudio> m_intercom;
    CRTSPAudio* GetIntercom() { return m_intercom.get(); }
    // The local stream server (made with the window, deleted with it).
    std::unique_ptr<StreamServerHolder> m_stream;
    CRTSPServer* GetStreamServer();
    int m_pressPending = 0;
    uint32_t m_pressPendingStamp;
    uint32_t m_lastTreeChange;
    int m_idleTimeout = 0;
    uint32_t m_idleStart;
    CSurfCursor* m_cursor = nullptr;
    int m_queueMode = 0;
    CKTMSG* m_queue[kQueueMax];
    int m_queueCount = 0;
    CSurf* m_surfGarbage[kGarbageMax];
    CDIBDC32* m_dibGarbage[kGarbageMax];
    CRenderObject* m_roGarbage[kGarbageMax];
    int m_surfGarbageCount = 0, m_dibGarbageCount = 0, m_roGarbageCount = 0;
    // What did not fit the lists waits here for the render thread (never freed elsewhere).
    std::vector<CSurf*> m_surfOverflow;
    std::vector<CDIBDC32*> m_dibOverflow;
    std::vector<CRenderObject*> m_roOverflow;
    TextSizeGroup m_textGroups[4];
    int m_cameraSize = 128, m_cameraOffset = 0, m_cameraPositions = 0;
    SurfPoint m_swipeStart;
    int m_insets[4] = {0, 0, 0, 0};  // left, right, top, bottom
    int m_snapshotTag = 0;
    int m_timerStepping = 0;
    // The worker runs (set and cleared under the queue lock); stop asks it to end.
    int m_workerActive = 0;
    volatile int m_workerStop = 0;
    // Under the queue lock: the link was lost before the stop, so the queue plays out, until
    // kStopBacklogMs after the loss (stamped on the UI clock).
    int m_keepQueued = 0;
    uint32_t m_keepQueuedSince = 0;
    uint32_t m_lastFrameStep = 0;
    // The render thread's: when it last displayed (once it has), and whether a redraw waits
    // for the next tick.
    uint32_t m_lastDisplay = 0;
    bool m_displayedOnce = false;
    bool m_displayDeferred = false;

private:
    // The route table, built with the window: every owner adds its rows.
    void BuildRoutes();
    void AddSessionRoutes();
    void AddSurfaceTreeRoutes();
    void AddCursorRoutes();
    void AddAudioRoutes();
    void AddIntercomRoutes();
    void CreateIntercom();
    void DestroyIntercom();
    void CreateAudio();
    void DestroyAudio();
    void TickAudio();
    void ApplyMainVolume();
    void OnPcmBytes(CKTMSGReader* msg);
    void OnOpenOutput(CKTMSGReader* msg);
    void OnPcmBlock(CKTMSGReader* msg);
    void OnMuLawBlock(CKTMSGReader* msg);
    void OnStreamedOutputOpen(CKTMSGReader* msg);
    void OnCaptureStart(CKTMSGReader* msg);
    void OnClickSound(CKTMSGReader* msg);
    void OnClipStore(CKTMSGReader* msg);
    void OnClipFromCache(CKTMSGReader* msg);
    void OnClipPlay(CKTMSGReader* msg);
    // Drops queued messages that msg supersedes (same id and first int32), sending reply with
    // that int32 for each one dropped when reply is not 0.
    void PurgeQueued(CKTMSGReader* msg, int reply);
    // Deletes every queued message; the queue lock is held.
    void DropQueuedLocked();
    // FindById under the draw lock (released on return).
    CSurf* FindLocked(int id);

    CRouteTable m_routes;
    // Owners of rows that keep state of their own.
    std::unique_ptr<CFontMessages> m_fonts;
    std::unique_ptr<CFileTransfer> m_files;
    std::unique_ptr<CTextEntrySession> m_textEntry;

    static void* CommThreadProc(void* arg);
    static void* RenderThreadProc(void* arg);
    static void* MessageWorkerProc(void* arg);
    void CommLoop();
    void RenderLoop();
    void WorkerLoop();
    void StepTimers();
    bool StepAnimations();
    // Animations or timers exist: frames are paced.
    bool Moving();
    void ComposeFrame();
    void SetupProjection(int width, int height, float near, float far, float depth);
    // Per-record messages: int32 surf id, then what read() takes, then act(surf); the caller
    // holds the draw lock. A short record ends the message, and so does a missing surf when
    // stopAtMissing.
    template <typename Read, typename Act>
    void EachRecord(CKTMSGReader* msg, const char* what, bool stopAtMissing, Read read, Act act);

    // Dispatch handlers.
    void OnCreate(CKTMSGReader* msg, int first);
    void OnRemove(CKTMSGReader* msg);
    void OnRemoveAll(CKTMSGReader* msg);
    void OnProperties(CKTMSGReader* msg);
    void OnSetRect(CKTMSGReader* msg, int layout);
    void OnSetProperty(CKTMSGReader* msg);
    void OnUpdateContent(CKTMSGReader* msg);
    void OnClassProperty(CKTMSGReader* msg);
    void OnCursorToSurf(CKTMSGReader* msg);
    void OnCursorAppearance(CKTMSGReader* msg);
    void OnScrollPage(CKTMSGReader* msg);
    void OnSlideToEdge(CKTMSGReader* msg);
    void OnRotation(CKTMSGReader* msg);
    void OnJog(CKTMSGReader* msg);
    void OnPositionAckMsg(CKTMSGReader* msg);
    void OnViewTransform(CKTMSGReader* msg);
    void OnZoomLimits(CKTMSGReader* msg);
    void OnAnimateView(CKTMSGReader* msg);
    void OnViewState(CKTMSGReader* msg);
    void OnStream(CKTMSGReader* msg);
    void SendReply(int id, const int* values, int n);
};

extern float g_sessionFloatScale;

// Records in a per-record message: the header's sink id as int16 plus 1 (none when negative).
int RecordCount(const CKTMSGReader* msg);

// The IPv4 address and netmask (network order) of the interface that routes to the
// controller (else the first non-loopback one); 0 and 0 when none.
void GetSessionInterface(uint32_t* address, uint32_t* netmask);
