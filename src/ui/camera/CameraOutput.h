// What a camera surface shares with its playback threads and the render thread: the render
// object frames go to, the objects waiting to be released, the reports to the controller and
// the statistics. It outlives the surface while a thread still holds it, so the surface never
// waits for a thread when it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/KTThread.h"
#include "graphics/gl/RenderObject.h"
#include "media/RenderObjectOwner.h"

class CRGBBuf;
class CSurfaceHost;
class CSurfaceHostGate;

// Bits of CCameraOutput::flags.
enum : uint32_t {
    kCamRunning = 0x1,
    kCamEnabled = 0x4,
    kCamStreaming = 0x8,
    kCamConfigured = 0x10,
    kCamNewFrame = 0x20,
};

class CCameraOutput : public CRenderObjectOwner {
public:
    static constexpr int kTrashMax = 8;
    static constexpr int kStatsRing = 75;
    static constexpr uint32_t kReportWindowMs = 5000;

    CCameraOutput(CSurfaceHost* host, int parentId, int ownId);
    ~CCameraOutput() override;

    // CRenderObjectOwner. The playback thread calls these; nothing is made once the surface
    // has gone.
    CRenderObject* GetRenderObject() override;
    void ReleaseRenderObject(CRenderObject* object) override;
    void SetRenderObject(CRenderObject* object) override;
    CRenderObject* AllocRenderObjectYUV() override;
    int GetKind() override { return 2; }

    // Playback thread.
    void TrashCurrent();
    bool HasObject();
    void ShowYUVFrame(const YUVFrame& frame);
    void ShowRGB(CRGBBuf* buffer);  // takes the buffer
    void ReportVideoSize(int width, int height);
    void SetStreaming(bool on);
    void CountBytes(int n);
    void CountFrame();
    void SetCodecName(const char* name);
    // 20300 {0, own pair}: the stream socket's addresses for the controller.
    void SendStreamAddress(const void* ownPair, int size);
    // A playback thread's runs begin (once the thread before it has ended) and end.
    void RunsBegin();
    void RunsEnd();

    // Render thread: releases the trash, uploads a new frame and draws. 1 when drawn.
    int Draw(const CKTRect& dest, int orientation, const float* mvp, const int* params);
    // The statistics line when it changed since the last call.
    bool TakeStatsLine(std::string* line);

    // Surface side.
    void SetStatsShown(bool shown) { m_statsShown = shown; }
    void SetZoom(int zoom, int x, int y);
    // The surface leaves the tree: no more messages or redraw requests. Never waits: a call
    // already on its way reaches a host that is still there (its gate sees to that).
    void Detach();
    // The surface is deleted (render thread): every object is released, none made again.
    void ReleaseAll();
    void ReportedSize(int* w, int* h);
    // Frames the playback threads handed over, and those the render thread uploaded, since
    // the surface was made.
    int Frames() const { return m_frames.load(); }
    int Uploads() const { return m_uploads.load(); }
    // The most playback threads that were between RunsBegin and RunsEnd at once.
    int MostRunningAtOnce() const { return m_mostRunning.load(); }

    std::atomic<uint32_t> flags{kCamEnabled};
    std::atomic<int> orientation{0};

private:
    // f(host) outside every lock of this object, unless detached.
    template <typename F>
    void WithHost(F&& f);
    void SendInts(int msgId, std::initializer_list<int> values);
    void RequestRedraw();
    // Under m_lock: the object joins the trash; when that is full it is handed back for the
    // host's garbage, to be given there once m_lock is released.
    CRenderObject* Trash(CRenderObject* object);
    void ToGarbage(CRenderObject* object);

    CKTCritical m_lock;      // current object, trash, statistics, reported size
    // The byte counts (m_ring's bytes, m_ringIndex's changes, the byte window), taken after
    // m_lock where both are: the thread reading a camera's socket counts every packet, and
    // must not wait for a picture being scaled or uploaded under m_lock.
    CKTCritical m_countLock;
    CKTCritical m_hostLock;  // m_gate only: nothing is called under it
    std::shared_ptr<CSurfaceHostGate> m_gate;  // null once detached
    const int m_parentId, m_ownId;
    bool m_gone = false;
    CRenderObject* m_current = nullptr;
    CRenderObject* m_trash[kTrashMax] = {};
    int m_trashCount = 0;
    int m_reportedW = 320, m_reportedH = 240;
    int m_zoom = 1000, m_zoomX = 500, m_zoomY = 500;

    // Statistics.
    std::atomic<bool> m_statsShown{false};
    struct RingEntry {
        uint32_t timeMs = 0, bytes = 0;
    } m_ring[kStatsRing];
    int m_ringIndex = 0;
    uint32_t m_windowBytes = 0, m_byteWindowStart = 0;
    int m_uploadedFrames = 0;
    std::atomic<int> m_frames{0}, m_uploads{0};
    std::atomic<int> m_running{0}, m_mostRunning{0};
    uint32_t m_uploadWindowStart = 0;
    int m_kbps = 0;
    std::atomic<int> m_fps100{0};
    std::string m_codecName = "UNKNOWN";
    std::string m_statsLine;
    bool m_statsChanged = false;
};
