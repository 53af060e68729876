// The graphic store: every image and shaded-shape primitive the controller sends, looked up
// by the controller's 32-bit id, and the one place where GL buffer and texture names die.
// One instance lives for the whole process (g_pGraphicStore); images survive sessions.
#pragma once

#include "foundation/Budgets.h"
#include "foundation/KTThread.h"

#include <atomic>
#include <cstdint>

class CKTMSG;
class CKTMSGReader;
class CKTDibDC;
class CDIBDC32;
class CDIBPrimitive;
class CRouteTable;

// What the store needs of the main window: its draw lock, the render thread's garbage list
// and a frame to empty it, and the tree-wide ReleaseTextures. Without a host the store locks
// itself and releases removed images at once.
class CGraphicStoreHost {
public:
    virtual ~CGraphicStoreHost() = default;
    virtual CKTCritical* GetDrawLock() = 0;
    virtual void AddDIBToGarbage(CDIBDC32* image) = 0;
    // A frame, asked for from any thread without a lock.
    virtual void RequestRedraw() {}
    virtual void ReleaseAllTextures() = 0;
    // Decoded bytes of the images handed to the garbage list and not yet freed; they count
    // against the store's budget until the render thread frees them.
    virtual int64_t PendingImageBytes() { return 0; }
};

class CGraphicStore {
public:
    enum { kMaxImages = budgets::kStoreImages, kMaxPrimitives = budgets::kStorePrimitives, kDeleteBatch = 64 };
    // Decoded bytes the store may hold in all (images and their scaled copies, with those
    // removed but not yet freed, and the primitives' shade maps): an image or primitive that
    // would pass it is refused.
    static constexpr int64_t kByteBudget = budgets::kGraphicStoreBytes;

    CGraphicStore();
    virtual ~CGraphicStore();

    // One of the store's messages (kMessages); the message cursor is at the payload. Other
    // ids are ignored (0).
    virtual int OnMessage(CKTMSGReader* msg);
    int OnMessage(CKTMSG* msg);
    // The session's rows for the store's messages: each runs on the process-wide store of the
    // moment (nothing when there is none), with host installed.
    static void AddRoutes(CRouteTable& table, CGraphicStoreHost* host);

    // The image of an id; with size, the copy scaled so that its larger side is size (made
    // once and kept). Null when none. The caller does not own the result.
    CDIBDC32* FindImage(int id, int size);
    CDIBPrimitive* FindPrimitive(int id);
    void* FindResource(int id);

    void AddImage(CKTDibDC* bitmap, int id, int x, int y);
    int AddImageFromFile(const char* path, int id);
    void ReleaseAll();

    // Deferred deletion of GL names; -1 is ignored. FlushDeletes runs after every frame on
    // the render thread.
    void QueueDeleteBuffer(uint32_t name);
    void QueueDeleteTexture(uint32_t name);
    void FlushDeletes();

    void OnGLContextLost();
    void OnGLContextRestore();

    int GetImageCount() const { return m_imageCount; }
    // Decoded bytes of the images in the table.
    int64_t GetStoredBytes();
    // Decoded bytes of the primitives' shade maps (charged before they are decoded).
    int64_t GetPrimitiveBytes();
    void SetByteBudget(int64_t bytes) { m_byteBudget = bytes; }
    int64_t GetByteBudget() const { return m_byteBudget; }
    int GetPrimitiveCount() const { return m_primitiveCount; }
    CDIBDC32* GetImageAt(int i) const { return i >= 0 && i < m_imageCount ? m_images[i] : nullptr; }

    // The main window installs itself while it exists. Every store message installs it on
    // the thread that handles messages while the render thread reads it.
    void SetHost(CGraphicStoreHost* host) { m_host.store(host); }
    CGraphicStoreHost* GetHost() const { return m_host.load(); }

    CGraphicStore(const CGraphicStore&) = delete;
    CGraphicStore& operator=(const CGraphicStore&) = delete;

private:
    struct MessageRow {
        int id;
        void (CGraphicStore::*handle)(CKTMSGReader* msg);
    };
    static const MessageRow kMessages[];
    void OnAddImage(CKTMSGReader* msg) { AddImageMessage(msg, 0); }
    void OnAddAndCacheImage(CKTMSGReader* msg) { AddImageMessage(msg, 1); }
    void OnClearImages(CKTMSGReader*) { ClearImages(); }
    void OnDeletePrimitive(CKTMSGReader* msg);
    void OnClearPrimitives(CKTMSGReader* msg);

    struct ImageHead {
        int id = 0, flags = 0, x = 0, y = 0;
    };
    // Reads id, flags and the optional point.
    int ReadImageHead(CKTMSGReader* msg, ImageHead* h);
    // Under one hold of the draw lock: removes the older images of the id (to the garbage list)
    // and appends image in their place when it is not null.
    void ReplaceImages(CDIBDC32* image, const ImageHead& h);
    void AddImageMessage(CKTMSGReader* msg, int cached);
    // The rest of an add after its head, decoded without the draw lock: the new image, or null.
    CDIBDC32* DecodeAddedImage(CKTMSGReader* msg, int cached, const ImageHead& head);
    void AddImageFromCache(CKTMSGReader* msg);
    CDIBDC32* LoadCachedImage(CKTMSGReader* msg, const ImageHead& head);
    void DeleteImages(CKTMSGReader* msg);
    void ClearImages();
    void AddPrimitiveMessage(CKTMSGReader* msg);
    // Primitive lock held: deletes every primitive of the id and gives back their charge.
    void DeletePrimitives(int id);
    void DeletePrimitiveLocked(CDIBPrimitive* p);
    // Primitive lock held: the primitive of a data block, its maps charged before they are
    // decoded; null (and a trace line) when it would pass the budget or does not load.
    CDIBPrimitive* LoadChargedPrimitive(int id, const uint8_t* data, int length);
    void CacheRawResource(CKTMSGReader* msg);

    CKTCritical* DrawLock();
    // Under the draw lock: the render thread appends scaled copies meanwhile.
    bool ImagesFull();
    void Discard(CDIBDC32* image);
    // Removes every image of an id (to the garbage list); draw lock held.
    void RemoveImagesLocked(int id);
    // Appends under the draw lock; 0 (image released) when the table is full or the image
    // would pass the byte budget.
    int AppendImage(CDIBDC32* image);
    int AppendImageLocked(CDIBDC32* image);
    // Draw lock held: whether bytes more fit the budget.
    bool FitsBudgetLocked(int64_t bytes);
    // Before decoding: 0 (and the one trace line) when the size the header gives would pass
    // the budget (for an NPF2 image, the size its primitive renders; primitive lock held);
    // 1 when it fits or the header gives none.
    int PrecheckBudget(int id, int format, const uint8_t* data, int length);
    void TraceOverBudget(int id, int width, int height, int64_t bytes);

    CDIBDC32* m_images[kMaxImages];
    // The primitive table is changed and read (NPF2 renders) by the message threads only, and
    // in queue mode by two at once: under m_primitiveLock, which no window thread takes.
    CDIBPrimitive* m_primitives[kMaxPrimitives];
    int m_imageCount = 0;
    int m_primitiveCount = 0;
    // Charged for the primitives' maps; under the draw lock, as the images' bytes are read.
    int64_t m_primitiveBytes = 0;
    int64_t m_byteBudget = budgets::Scaled(kByteBudget);
    std::atomic<CGraphicStoreHost*> m_host{nullptr};
    CKTCritical m_ownLock;
    CKTCritical m_primitiveLock;
};

extern CGraphicStore* g_pGraphicStore;

// Decoded bytes of an image (its rows at the bitmap's pitch), kept after the bitmap has become a
// texture.
int64_t ImageBytes(const CDIBDC32* image);

// Loaders: a new image (reference count 1), or null.
CDIBDC32* LoadNPF1(const uint8_t* data, int length);
CDIBDC32* LoadNPF2(CGraphicStore* store, const uint8_t* data, int length);
