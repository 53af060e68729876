// The local image surface (types 3 and 43): a picture the controller pushes as content: GIF,
// JPEG and PNG images, drawing primitives or an H.264 stream frame by frame, optionally kept
// in the resource cache. Type 43 also takes its content from a relayed stream.
//
// Threads: content arrives on the communication thread (20125, 20140) and, for type 43, on
// the relay stream's thread; updates of one surface are serialised by the update lock.
// Drawing runs on the render thread. Locks are taken in the order update lock, draw lock,
// surface lock; content work waits for the draw lock only while the surface stays (it polls,
// so a surface being deleted under the draw lock never waits for it).
#pragma once

#include "foundation/Budgets.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/KTThread.h"
#include "graphics/PictureLimits.h"
#include "link/TURNStream.h"
#include "media/RenderObjectOwner.h"
#include "ui/Surf.h"
#include "ui/SurfaceBudget.h"

class CGraphicEncoder;
class CKTMSG;
class CKTDibDC;
class CRGBBuf;
class CSurfText;
class CVideoDecoder;

class CSurfImageLocal : public CSurf, public CRenderObjectOwner, public CTURNStreamReceiver {
public:
    enum Encoding : int {
        kEncodingGIF = 1,
        kEncodingJPEG = 2,
        kEncodingPNG = 5,
        kEncodingPrimitives = 7,
        kEncodingJPEGHalfTurn = 8,
        kEncodingH264 = 9,
        kEncodingH264b = 12,
        kEncodingH264Small = 13,
        kEncodingH264Smallb = 14,
        kEncodingClear = 100,
    };
    // Content flags beside the encoding.
    enum : int {
        kFlagLoadCached = 0x80000,
        kFlagStoreCached = 0x100000,
    };
    static constexpr int kResourceIdSize = 16;
    static constexpr int kMinJPEGBytes = 1024;
    static constexpr int kMaxChunkedTotal = 32 * 1024 * 1024;
    static constexpr int kStatsRing = 75;
    static constexpr int kStatsChildType = 38;
    static constexpr int kAnimBlend = 27;
    static constexpr uint32_t kNewPixels = 0x20;
    // H.264 decoders of local images that may exist at once in the viewer (each holds FFmpeg's
    // tables and pool). A surface past it decodes nothing, with a trace line, until one goes
    // (a clear, another encoding, the surface's removal); its next picture then takes it.
    static constexpr int kMaxDecoders = budgets::kLocalImageDecoders;
    static int DecodersInUse();
    // A type 43 image whose relay stream thread was refused (CTURNStream::kMaxThreads run
    // already) tries again this often while it is in the tree.
    static constexpr int kRelayRetryMs = 250;

    CSurfImageLocal(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type);
    ~CSurfImageLocal() override;

    // CSurf.
    CSurf* CreateChild(int type, int id, const CKTRect& rect0, const CKTRect& rect1) override;
    CKTRect GetWindowRect(int layout, int flag) override;
    CRenderObject* GetRenderObject() override;
    int Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    // A primitives list's items, each by what it covers.
    FrameCost ContentCost(const CKTRect& pixels, const SurfDrawContext& dc) override;
    // Under m_lock, GL current: a primitives list that came, or its drop, takes effect.
    void TakePrimitivesLocked();
    void DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc) override;
    void ApplyZoom(int zoom, int centreX, int centreY, int panX, int panY, int layout) override;
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;
    void SetProperty(int code, int value, int timeMs) override;
    int UpdateContent(int flags, CKTMSGReader* msg) override;
    bool LocksOwnContent() const override { return true; }
    void ReceiveData(CKTMSGReader* msg) override;
    void ApplyAnimationStep(CSurfAnimation* a) override;
    int GetHeight(int layout, int width) override;
    int OnDisconnect() override;
    void OnDetachFromWindow() override;
    void OnTimer() override;

    // Image bytes from elsewhere (a JPEG); ignored while the property state bit is set.
    void OnImageData(const uint8_t* data, int length);
    // CTURNStreamReceiver: a relayed 20125 (relay stream's thread).
    void OnStreamMessage(CKTMSG& msg) override;

    // CRenderObjectOwner.
    void ReleaseRenderObject(CRenderObject* object) override;
    void SetRenderObject(CRenderObject* object) override;
    CRenderObject* AllocRenderObjectYUV() override;
    int GetKind() override { return 1; }

    // How the fps cap waits (tests step an injected clock instead); null restores sleeping.
    static void SetSleepHook(void (*sleep)(unsigned ms));

    // Tests.
    int Encoding() const { return m_encoding; }
    int Orientation() const { return m_orientation; }
    int Blend() const { return m_blend; }
    bool HasRelayStream() const { return m_relay != nullptr; }

private:
    int HandleImageData(int flags, CKTMSGReader* msg);
    int DecodeJPEG(const uint8_t* data, int length);
    int DecodeGIF(const uint8_t* data, int length);
    int DecodePNG(const uint8_t* data, int length);
    void SetPrimitives(CKTMSGReader* msg);
    int DecodeH264(const uint8_t* data, int length, int flags);
    // The H.264 decoder goes, and its slot (update lock).
    void DropH264Decoder();
    // Under the surface lock: the current object as an RGB object, made or replaced as needed.
    CRenderObject* RGBObjectLocked();
    // Under the surface lock: the size of the picture the current object shows.
    void PictureSizeLocked(int* w, int* h);
    // Under the surface lock: the picture's bytes charged in place of the last one's; past the
    // budget nothing is shown (the last picture goes too).
    bool ChargePictureLocked(int64_t bytes);
    // Before a still picture is decoded: room for the bytes of the sides its header gives (the
    // width rounded up to the bitmap's stride), in
    // place of the picture shown, held in room while it is decoded. False (one trace line) when
    // it would pass the budget: it is not decoded, and what is shown stays, as for a picture
    // that cannot be decoded. Sides the header does not give are left to the decoder.
    bool ReservePicture(CBudgetCharge& room, PictureFormat format, int64_t width, int64_t height);
    void ShowBitmap(CKTDibDC* bitmap);
    void ShowRGB(CRGBBuf* buffer);
    void ReleaseCurrent();
    void ReportVideoSize(int width, int height);
    void UpdateStatistics(int wireBytes);
    void WaitFrameInterval();
    int DrawVideo(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc);
    bool StatsChildPresent() const;
    // Runs f under the host's draw lock; false (f not run) once the surface is going.
    template <typename F>
    bool WithTreeLock(F f);
    void InvalidateAndRedraw();
    void SetFallback(CRenderObject* object);
    // Starts the relay stream's thread, or a timer to try again once one may have ended.
    void StartRelay();

    CKTCritical m_updateLock;
    mutable CKTCritical m_lock;  // objects, primitives, flags the render thread reads
    std::atomic<bool> m_gone{false};

    // Update lock.
    int m_encoding = -1;
    std::vector<uint8_t> m_chunk;
    int m_chunkTotal = 0;
    CBudgetCharge m_chunkCharge;  // the announced total, while it is gathered
    std::unique_ptr<CVideoDecoder> m_h264;
    bool m_decoderSlot = false;   // m_h264 counts against kMaxDecoders
    bool m_slotRefused = false;   // the last picture found no slot (traced once)
    std::unique_ptr<CVideoDecoder> m_jpeg;
    int m_reportedW = 0, m_reportedH = 0;
    uint32_t m_lastFrameTime = 0;
    bool m_haveFrameTime = false;
    struct RingEntry {
        uint32_t timeMs = 0, bytes = 0;
    } m_ring[kStatsRing];
    int m_ringIndex = 0;

    // Surface lock.
    CRenderObject* m_current = nullptr;
    CRenderObject* m_fallback = nullptr;
    int m_pictureW = 0, m_pictureH = 0;  // of the last bitmap or buffer
    CBudgetCharge m_pictureCharge;       // the still picture of m_current
    std::unique_ptr<CKTMSG> m_primitivesMsg;
    bool m_dropPrimitives = false;
    // What the primitives list holds or will hold once built (message thread).
    CBudgetCharge m_primitivesCharge;

    // Render thread.
    std::unique_ptr<CGraphicEncoder> m_primitives;

    std::atomic<uint32_t> m_flags{0};
    std::atomic<int> m_orientation{0};
    std::atomic<int> m_fpsCap{0};
    std::atomic<int> m_blend{0};
    int m_zoom = 1000, m_zoomCentreX = 500, m_zoomCentreY = 500;
    CSurfText* m_statsText = nullptr;
    std::unique_ptr<CTURNStream> m_relay;
    // Under the draw lock: the relay stream's thread was refused and is still wanted (traced
    // once), and a timer to try again is set.
    bool m_relayWaiting = false;
    bool m_relayTimer = false;
};
