/*
 * Keeps decoded images and primitives by id, within fixed table sizes and one byte budget, as
 * messages add, replace and delete them. A message finds its handler through kMessages; an added
 * image has its size checked against the budget from its header, is decoded, and then takes the
 * place of the images of its id in one step. The image table and the byte count of the primitives
 * are guarded by the draw lock, the primitive table by m_primitiveLock. Where both are needed,
 * m_primitiveLock is taken first, and new code must keep that order to avoid a deadlock. Drawing
 * code looks images up with FindImage, which may add scaled copies to the same table.
 */
#include "ui/GraphicStore.h"
#include "ui/RouteTable.h"
#include "ui/SessionMessageIds.h"

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/KTFile.h"
#include "foundation/KTString.h"
#include "graphics/AlphaDIB.h"
#include "graphics/DIBDC32.h"
#include "graphics/NPF.h"
#include "graphics/PictureLimits.h"
#include "graphics/PNGDecode.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "link/KTMSG.h"
#include "ui/Primitives.h"
#include "ui/ResourceManager.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

CGraphicStore* g_pGraphicStore = nullptr;

namespace {

// Holds a lock for a scope, so that early returns release it too. Copying is ruled out because a
// second object would unlock the same lock again.
class CLockHold {
public:
    explicit CLockHold(CKTCritical* c) : m_c(c) { m_c->Lock(); }
    ~CLockHold() { m_c->Unlock(); }
    CLockHold(const CLockHold&) = delete;
    CLockHold& operator=(const CLockHold&) = delete;

private:
    CKTCritical* m_c;
};

// The byte block of a length field: null (and a trace line) unless 0 < length <= bytes left.
const uint8_t* TakeBlock(CKTMSGReader* msg, int length, const char* what)
{
    if (msg->HasReadError() || length <= 0)
        return nullptr;
    if (length > msg->GetRemaining()) {
        LogMessage("%s: length %d, %d bytes left\n", what, length, msg->GetRemaining());
        return nullptr;
    }
    // The read position stays at the start of the block: the caller moves past it with Skip when
    // it is done with the bytes.
    return msg->GetReadPointer();
}

int32_t ReadInt32LE(const uint8_t* p) { return int32_t(GetLE32(p)); }

}  // namespace

CGraphicStore::CGraphicStore()
{
    std::memset(m_images, 0, sizeof m_images);
    std::memset(m_primitives, 0, sizeof m_primitives);
}

CGraphicStore::~CGraphicStore()
{
    // Images are released directly and no lock is taken, so frames and message handlers must have
    // stopped using the store by now.
    for (int i = 0; i < m_imageCount; ++i)
        m_images[i]->Release();
    for (int i = 0; i < m_primitiveCount; ++i)
        delete m_primitives[i];
    m_imageCount = m_primitiveCount = 0;
    m_primitiveBytes = 0;
}

// The lock that guards the image table: the host's when there is one, so that the table cannot
// change under a frame, otherwise the store's own.
CKTCritical* CGraphicStore::DrawLock()
{
    CGraphicStoreHost* host = GetHost();
    CKTCritical* c = host ? host->GetDrawLock() : nullptr;
    return c ? c : &m_ownLock;
}

// Gives up an image that was in the table. A frame may still be drawing it, so with a host it goes
// to the host's garbage instead of being released at once.
void CGraphicStore::Discard(CDIBDC32* image)
{
    if (CGraphicStoreHost* host = GetHost())
        host->AddDIBToGarbage(image);
    else
        image->Release();
}

// Takes out every image of the id, the scaled copies made by FindImage included, and closes the
// gaps in place with the order kept. Removing 5 from the ids 5, 7, 5, 9 leaves 7, 9 and two
// cleared slots. The caller holds the draw lock.
void CGraphicStore::RemoveImagesLocked(int id)
{
    int kept = 0;
    for (int i = 0; i < m_imageCount; ++i) {
        if (m_images[i]->m_id == id)
            Discard(m_images[i]);
        else
            m_images[kept++] = m_images[i];
    }
    for (int i = kept; i < m_imageCount; ++i)
        m_images[i] = nullptr;
    m_imageCount = kept;
}

int CGraphicStore::AppendImage(CDIBDC32* image)
{
    CLockHold hold(DrawLock());
    return AppendImageLocked(image);
}

// Takes over the image whatever the result: after a 0 it is already given up and the caller must
// not touch it. The caller holds the draw lock.
int CGraphicStore::AppendImageLocked(CDIBDC32* image)
{
    // The table may have filled while the image was decoded.
    if (m_imageCount >= kMaxImages) {
        LogMessage("GraphicStore is FULL!\n");
        Discard(image);
        return 0;
    }
    if (!FitsBudgetLocked(ImageBytes(image))) {
        TraceOverBudget(image->m_id, image->GetWidth(), image->GetHeight(), ImageBytes(image));
        // Never in the table, so no frame can be drawing it.
        image->Release();
        return 0;
    }
    m_images[m_imageCount++] = image;
    return 1;
}

int64_t CGraphicStore::GetStoredBytes()
{
    CLockHold hold(DrawLock());
    int64_t sum = 0;
    for (int i = 0; i < m_imageCount; ++i)
        sum += ImageBytes(m_images[i]);
    return sum;
}

// Read under the draw lock and not m_primitiveLock, because the budget check adds this count to
// the bytes of the images.
int64_t CGraphicStore::GetPrimitiveBytes()
{
    CLockHold hold(DrawLock());
    return m_primitiveBytes;
}

// Counts the images in the table, the primitives' maps and the images the host has yet to free,
// since all of them still take memory. The caller holds the draw lock and keeps it until the new
// bytes are counted, or another thread could use the same room.
bool CGraphicStore::FitsBudgetLocked(int64_t bytes)
{
    CGraphicStoreHost* host = GetHost();
    int64_t held = (host ? host->PendingImageBytes() : 0) + m_primitiveBytes;
    for (int i = 0; i < m_imageCount; ++i)
        held += ImageBytes(m_images[i]);
    // Subtracted rather than added, so that a huge request cannot overflow the sum. With a budget
    // of 100 and 60 held, 40 fits and 41 does not.
    return bytes <= m_byteBudget - held;
}

void CGraphicStore::TraceOverBudget(int id, int width, int height, int64_t bytes)
{
    LogMessage("GraphicStore: image 0x%08X of %d x %d (%lld bytes) would pass the budget of %lld bytes, refused\n",
               unsigned(id), width, height, static_cast<long long>(bytes), static_cast<long long>(m_byteBudget));
}

// Judges the decoded size from the header alone, before memory is taken for the pixels. It returns
// 0 only for an image over the budget; a header it cannot read gives 1, which leaves the refusal
// to the decoder. Formats other than 10 and 11 are read as PNG. For format 11 the caller holds
// m_primitiveLock, so that the primitive found here stays valid.
int CGraphicStore::PrecheckBudget(int id, int format, const uint8_t* data, int length)
{
    int64_t w = 0, h = 0;
    if (format == 10) {
        int nw = 0, nh = 0;
        if (!GetNPFSize(NPFData{data, length}, &nw, &nh))
            return 1;
        w = nw;
        h = nh;
    } else if (format == 11) {
        // The render's size: the primitive's width, and the record's height or its own.
        CDIBPrimitive* p = length >= 20 ? FindPrimitive(ReadInt32LE(data)) : nullptr;
        if (!p)
            return 1;
        const int rows = ReadInt32LE(data + 16);
        // Rows are padded to a multiple of 4 pixels: a width of 5 counts as 8, and 8 stays 8.
        w = (int64_t(p->m_width) + 3) & ~int64_t(3);
        h = rows >= 1 ? rows : p->m_height;
    } else if (!PNGHeaderSize(data, length, &w, &h)) {
        return 1;
    }
    // Past the decoder's limits: the decoder refuses it with its own line.
    if (!PictureFits(format == 10 ? PictureFormat::kNPF : PictureFormat::kPNG, w, h))
        return 1;
    // Only sizes within the picture limits get as far as this product. An image about to be
    // replaced is still in the table and counts as well.
    const int64_t bytes = w * h * 4;
    CLockHold hold(DrawLock());
    if (FitsBudgetLocked(bytes))
        return 1;
    TraceOverBudget(id, int(w), int(h), bytes);
    return 0;
}

// The one list of handled messages, used by both OnMessage and AddRoutes: a message added here is
// known to both.
const CGraphicStore::MessageRow CGraphicStore::kMessages[] = {
    {SessionMsg::kAddImage, &CGraphicStore::OnAddImage},
    {SessionMsg::kAddAndCacheImage, &CGraphicStore::OnAddAndCacheImage},
    {SessionMsg::kAddImageFromCache, &CGraphicStore::AddImageFromCache},
    {SessionMsg::kDeleteImage, &CGraphicStore::DeleteImages},
    {SessionMsg::kClearImages, &CGraphicStore::OnClearImages},
    {SessionMsg::kAddPrimitive, &CGraphicStore::AddPrimitiveMessage},
    {SessionMsg::kDeletePrimitive, &CGraphicStore::OnDeletePrimitive},
    {SessionMsg::kClearPrimitives, &CGraphicStore::OnClearPrimitives},
    {SessionMsg::kCacheRawResource, &CGraphicStore::CacheRawResource},
};

int CGraphicStore::OnMessage(CKTMSG* msg)
{
    CKTMSGReader view = msg->Reader();
    return OnMessage(&view);
}

// Returns 1 when the id has a handler, even if that handler refused the content, and 0 when the
// message is not for the store.
int CGraphicStore::OnMessage(CKTMSGReader* msg)
{
    for (const MessageRow& row : kMessages)
        if (row.id == msg->GetMsgId()) {
            (this->*row.handle)(msg);
            return 1;
        }
    return 0;
}

// The routes hold the host but look the store up on each message, so it may be created after them,
// and messages that come without a store are ignored. The host must outlive the routes.
void CGraphicStore::AddRoutes(CRouteTable& table, CGraphicStoreHost* host)
{
    for (const MessageRow& row : kMessages) {
        auto handle = row.handle;
        table.Add(row.id, "graphic store", [host, handle](CKTMSGReader* msg) {
            if (CGraphicStore* store = g_pGraphicStore) {
                // Set before the handler runs, as DrawLock and Discard both depend on the host.
                store->SetHost(host);
                (store->*handle)(msg);
                // Surfaces showing a removed image fetch again in the frame that frees it, and
                // on a still screen nothing else asks for that frame. Asked once the message is
                // done, so that the frame finds a replacement in the table.
                if (host && host->PendingImageBytes() > 0)
                    host->RequestRedraw();
            }
        });
    }
}

void CGraphicStore::OnDeletePrimitive(CKTMSGReader* msg)
{
    const int id = msg->GetInt32();
    if (msg->HasReadError())
        return;
    LogDebug("DeletePrimitiveStore(0x%08X)\n", unsigned(id));
    DeletePrimitives(id);
}

// Each deletion also returns the primitive's bytes to the budget, which is why the slots go
// through DeletePrimitiveLocked.
void CGraphicStore::OnClearPrimitives(CKTMSGReader*)
{
    LogDebug("ClearPrimitiveStore\n");
    CLockHold hold(&m_primitiveLock);
    for (int i = 0; i < m_primitiveCount; ++i) {
        DeletePrimitiveLocked(m_primitives[i]);
        m_primitives[i] = nullptr;
    }
    m_primitiveCount = 0;
}

int CGraphicStore::ReadImageHead(CKTMSGReader* msg, ImageHead* h)
{
    // Cut short, the fields after the id read as 0: with a length of 0 nothing is stored and
    // the old image goes. Without its whole id the message names no image.
    h->id = msg->GetInt32();
    if (msg->HasReadError()) {
        LogMessage("AddGraphicStore: message without its whole id\n");
        return 0;
    }
    h->flags = msg->GetInt32();
    // The two margins are in the message only when bit 0 is set. Reading them without it would
    // swallow the fields that follow the head.
    if (h->flags & 1) {
        h->x = msg->GetInt32();
        h->y = msg->GetInt32();
    }
    return 1;
}

void CGraphicStore::ReplaceImages(CDIBDC32* image, const ImageHead& h)
{
    if (image) {
        image->m_id = h.id;
        image->m_flags = h.flags;
        image->m_leftMargin = h.x;
        image->m_rightMargin = h.y;
    }
    // One hold: a frame between the removal and the append would find no image of the id, and
    // the surfs it had just told to fetch again would stay blank.
    CLockHold hold(DrawLock());
    // Removal comes first: the new image already bears the id and would be taken out with the old
    // ones.
    RemoveImagesLocked(h.id);
    if (image)
        AppendImageLocked(image);
}

// An early check that saves decoding an image there is no slot for. The lock is not kept, so
// AppendImageLocked checks again.
bool CGraphicStore::ImagesFull()
{
    CLockHold hold(DrawLock());
    return m_imageCount >= kMaxImages;
}

void CGraphicStore::AddImageMessage(CKTMSGReader* msg, int cached)
{
    // Checked before anything is read: on a full table the message is dropped, and an existing
    // image of its id stays.
    if (ImagesFull()) {
        LogMessage("*********************\n");
        LogMessage("GraphicStore is FULL!\n");
        LogMessage("*********************\n");
        return;
    }
    ImageHead head;
    if (!ReadImageHead(msg, &head))
        return;
    // A failed add leaves no image of the id either.
    ReplaceImages(DecodeAddedImage(msg, cached, head), head);
}

// Reads the rest of an add message: format, a 16-byte resource id when cached is set, length and
// data. Null means that nothing can be stored, and ReplaceImages then only removes the old images.
CDIBDC32* CGraphicStore::DecodeAddedImage(CKTMSGReader* msg, int cached, const ImageHead& head)
{
    int format = msg->GetInt32();
    uint8_t resourceId[16] = {};
    if (cached)
        msg->GetBytes(resourceId, 16);
    int length = msg->GetInt32();
    const uint8_t* data = TakeBlock(msg, length, "AddGraphicStore");
    if (!data)
        return nullptr;
    CDIBDC32* image = nullptr;
    int fits = 0;
    if (format == 11) {
        // An NPF2 image's primitive stays as it was checked while it renders.
        CLockHold primitives(&m_primitiveLock);
        fits = PrecheckBudget(head.id, format, data, length);
        if (fits)
            image = LoadNPF2(this, data, length);
    } else {
        fits = PrecheckBudget(head.id, format, data, length);
        if (fits)
            image = format == 10 ? LoadNPF1(data, length) : LoadPNGImage(data, length);
    }
    // Moves past the block whether or not it was decoded; data still points into the message and
    // is used below.
    msg->Skip(length);
    if (!fits)
        return nullptr;
    if (!image) {
        LogMessage("Load PNG failed: AddGraphcStore\n");
        return nullptr;
    }
    // Only data that passed the budget and was decoded gets into the cache.
    if (cached)
        GetResourceManager()->SaveResource(resourceId, kResourcePNG, data, length);
    return image;
}

void CGraphicStore::AddImageFromCache(CKTMSGReader* msg)
{
    if (ImagesFull())
        return;
    ImageHead head;
    if (!ReadImageHead(msg, &head))
        return;
    ReplaceImages(LoadCachedImage(msg, head), head);
}

// The counterpart of DecodeAddedImage for a message that names a cached resource instead of
// carrying the bytes. A resource that is missing, over the budget or not decodable gives null, and
// the old images of the id go all the same.
CDIBDC32* CGraphicStore::LoadCachedImage(CKTMSGReader* msg, const ImageHead& head)
{
    msg->GetInt32();
    uint8_t resourceId[16];
    if (!msg->GetBytes(resourceId, 16) || msg->HasReadError()) {
        LogMessage("AddGraphicStoreLoad: message cut short\n");
        return nullptr;
    }
    CResourceData res;
    if (!GetResourceManager()->LoadResource(resourceId, &res))
        return nullptr;
    // Format 0 takes the PNG branch of the check, matching the decoder used below.
    if (res.m_data && !PrecheckBudget(head.id, 0, res.m_data, res.m_length))
        return nullptr;
    CDIBDC32* image = res.m_data ? LoadPNGImage(res.m_data, res.m_length) : nullptr;
    if (!image)
        LogMessage("Load PNG failed: AddGraphicStoreLoad\n");
    return image;
}

void CGraphicStore::DeleteImages(CKTMSGReader* msg)
{
    int id = msg->GetInt32();
    if (msg->HasReadError())
        return;
    LogDebug("DeleteGraphicStore (0x%08X)\n", unsigned(id));
    CLockHold hold(DrawLock());
    RemoveImagesLocked(id);
}

// Empties the image table and has the host release its textures in the same hold. Primitives are
// left alone.
void CGraphicStore::ClearImages()
{
    LogDebug("ClearGraphicStore\n");
    CLockHold hold(DrawLock());
    // The table is empty before the lock is released, so no frame finds a discarded image.
    for (int i = 0; i < m_imageCount; ++i) {
        Discard(m_images[i]);
        m_images[i] = nullptr;
    }
    m_imageCount = 0;
    if (CGraphicStoreHost* host = GetHost())
        host->ReleaseAllTextures();
}

// The caller holds m_primitiveLock; the draw lock is taken here only for the byte count and is
// free again before the delete, so a frame need not wait for it.
void CGraphicStore::DeletePrimitiveLocked(CDIBPrimitive* p)
{
    if (!p)
        return;
    {
        CLockHold hold(DrawLock());
        // Returns exactly what LoadChargedPrimitive charged, so the count does not drift as
        // primitives come and go.
        m_primitiveBytes -= p->m_chargedBytes;
    }
    delete p;
}

// Takes m_primitiveLock itself although AddPrimitiveMessage calls it with that lock held, so the
// lock must allow a second hold by the same thread.
void CGraphicStore::DeletePrimitives(int id)
{
    CLockHold hold(&m_primitiveLock);
    int kept = 0;
    for (int i = 0; i < m_primitiveCount; ++i) {
        if (m_primitives[i]->m_id == id)
            DeletePrimitiveLocked(m_primitives[i]);
        else
            m_primitives[kept++] = m_primitives[i];
    }
    for (int i = kept; i < m_primitiveCount; ++i)
        m_primitives[i] = nullptr;
    m_primitiveCount = kept;
}

// Reserves the bytes of the maps first and loads afterwards. The check and the charge share one
// hold, so no other add can claim the same room, while the loading itself runs without the draw
// lock.
CDIBPrimitive* CGraphicStore::LoadChargedPrimitive(int id, const uint8_t* data, int length)
{
    // Charged before the maps are made, as an image is by its header.
    const int64_t bytes = CDIBPrimitive::MapBytes(data, length);
    {
        CLockHold hold(DrawLock());
        if (!FitsBudgetLocked(bytes)) {
            LogMessage("GraphicStore: primitive 0x%08X with maps of %lld bytes would pass the budget of %lld bytes, "
                       "refused\n",
                       unsigned(id), static_cast<long long>(bytes), static_cast<long long>(m_byteBudget));
            return nullptr;
        }
        m_primitiveBytes += bytes;
    }
    CDIBPrimitive* p = LoadPrimitive(data, length);
    if (p) {
        p->m_chargedBytes = bytes;
    } else {
        CLockHold hold(DrawLock());
        // A failed load gives its reservation back; without this the budget would shrink with each
        // bad primitive.
        m_primitiveBytes -= bytes;
    }
    return p;
}

void CGraphicStore::AddPrimitiveMessage(CKTMSGReader* msg)
{
    // Held to the end, so that a format 11 image cannot render from the primitive before its
    // parameters have been read.
    CLockHold primitives(&m_primitiveLock);
    if (m_primitiveCount >= kMaxPrimitives)
        return;
    // As for images: the old primitive goes, and one cut short is not loaded.
    int id = msg->GetInt32();
    if (msg->HasReadError())
        return;
    int flags = msg->GetInt32();
    DeletePrimitives(id);
    LogDebug("AddPrimitiveStore(0x%08X)\n", unsigned(id));
    int x = 0, y = 0;
    if (flags & 1) {
        x = msg->GetInt32();
        y = msg->GetInt32();
    }
    int format = msg->GetInt32();
    int length = msg->GetInt32();
    if (format != 10)
        KT_ASSERT_FAILED();
    const uint8_t* data = TakeBlock(msg, length, "AddPrimitiveStore");
    CDIBPrimitive* p = data ? LoadChargedPrimitive(id, data, length) : nullptr;
    if (!p) {
        LogMessage("Error in LoadPrimitive\n");
        std::printf("Load NPF1 failed\n");
        return;
    }
    p->m_id = id;
    p->m_flags = flags;
    p->m_x = x;
    p->m_y = y;
    m_primitives[m_primitiveCount++] = p;
    // The data is padded to 4 bytes in the message and the render parameters come after the
    // padding: a length of 5 skips 8 bytes. The sum is made in 64 bits so that adding 3 cannot
    // overflow.
    msg->Skip(int((int64_t(length) + 3) & ~int64_t(3)));
    p->ReadRenderParams(msg);
}

// Passes a resource to the resource manager without decoding it; neither table changes. A later
// add-from-cache message can name it by its 16-byte id.
void CGraphicStore::CacheRawResource(CKTMSGReader* msg)
{
    int kind = msg->GetInt32();
    msg->GetInt32();
    msg->GetInt32();
    int length = msg->GetInt32();
    uint8_t resourceId[16];
    // A length of 0 is let through here, unlike in TakeBlock.
    if (!msg->GetBytes(resourceId, 16) || msg->HasReadError() || length < 0)
        return;
    if (length > msg->GetRemaining()) {
        LogMessage("CacheResource: length %d, %d bytes left\n", length, msg->GetRemaining());
        return;
    }
    int type = kind == 2 ? kResourceJPEG : kind == 5 ? kResourcePNG : kResourceRaw;
    GetResourceManager()->SaveResource(resourceId, type, msg->GetReadPointer(), length);
    msg->Skip(length);
}

// With size 0, gives the first image of the id. With another size, gives a copy scaled to it, made
// on first use and kept in the table for later calls; the plain image stands in when no copy can
// be made. The image remains the store's, and the draw lock is released on return.
CDIBDC32* CGraphicStore::FindImage(int id, int size)
{
    CLockHold hold(DrawLock());
    if (size != 0) {
        for (int i = 0; i < m_imageCount; ++i)
            if (m_images[i]->m_id == id && m_images[i]->IsScaledTo(size))
                return m_images[i];
    }
    CDIBDC32* image = nullptr;
    // The first match is the full-size image, since copies are appended after it and removals keep
    // the order.
    for (int i = 0; i < m_imageCount && !image; ++i)
        if (m_images[i]->m_id == id)
            image = m_images[i];
    if (!image) {
        if (id != 0)
            LogDebug("Error no item ID (0x%08X)\n", unsigned(id));
        return nullptr;
    }
    if (size == 0 || m_imageCount >= kMaxImages)
        return image;
    // Drawn from its full size when a copy (its larger side size, rows padded to 4 pixels)
    // could pass the budget. A side asked for by a surface of any int32 size takes up to 62
    // bits of pixels, whose bytes int64 may not hold: no budget holds them either.
    const int64_t pixels = (int64_t(size) + 3) * size;
    // The bound is tested before multiplying by 4, which could overflow otherwise. A size of 100
    // is judged as 103 x 100 pixels, or 41200 bytes.
    if (pixels > INT64_MAX / 4 || !FitsBudgetLocked(pixels * 4))
        return image;
    CDIBDC32* copy = image->CreateScaledCopy(size);
    if (!copy)
        return image;
    copy->m_id = id;
    // Marks the copy so that the IsScaledTo search above finds it next time instead of making
    // another.
    copy->SetScaledSize(size);
    copy->m_flags = image->m_flags;
    copy->m_leftMargin = image->m_leftMargin;
    copy->m_rightMargin = image->m_rightMargin;
    // Stored directly, without AppendImageLocked: the free slot and the budget were checked above
    // under this same hold.
    m_images[m_imageCount++] = copy;
    return copy;
}

// The lock is released on return, so a caller that goes on using the primitive must hold
// m_primitiveLock around the call, as DecodeAddedImage does.
CDIBPrimitive* CGraphicStore::FindPrimitive(int id)
{
    CLockHold hold(&m_primitiveLock);
    for (int i = 0; i < m_primitiveCount; ++i)
        if (m_primitives[i]->m_id == id)
            return m_primitives[i];
    if (id != 0)
        LogDebug("Error can't find primitive (0x%08X)\n", unsigned(id));
    return nullptr;
}

void* CGraphicStore::FindResource(int id)
{
    if (id != 0)
        LogDebug("Resource Not found (%d)\n", id);
    return nullptr;
}

// Takes over the bitmap, which is deleted here if no image can be made around it. Images already
// stored under the id are not removed, and FindImage keeps returning the first of them.
void CGraphicStore::AddImage(CKTDibDC* bitmap, int id, int x, int y)
{
    if (!bitmap)
        return;
    CDIBDC32* image = new (std::nothrow) CDIBDC32(bitmap);
    if (!image) {
        delete bitmap;
        return;
    }
    image->m_id = id;
    image->m_flags = 1;
    image->m_leftMargin = x;
    image->m_rightMargin = y;
    AppendImage(image);
}

int CGraphicStore::AddImageFromFile(const char* path, int id)
{
    CKTFile file(path);
    int size = file.GetSize();
    // A file may be no larger than the payload of a message, which also bounds the buffer made
    // from its size.
    if (size <= 0 || size > int(CKTMSG::kMaxPayload) || !file.Open(1))
        return 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int ok = file.Read(bytes.data(), size);
    file.Close();
    CKTDibDC* bitmap = ok ? LoadPNGFromMemory(bytes.data(), size, 0) : nullptr;
    if (!bitmap)
        return 0;
    CDIBDC32* image = new (std::nothrow) CDIBDC32(bitmap);
    if (!image) {
        delete bitmap;
        return 0;
    }
    image->m_id = id;
    // The budget is checked only now, after decoding, and AppendImage disposes of the image if it
    // does not fit.
    return AppendImage(image);
}

// Gives up the images as ClearImages does, but does not ask the host to release its textures.
void CGraphicStore::ReleaseAll()
{
    LogDebug("Release All\n");
    CLockHold hold(DrawLock());
    for (int i = 0; i < m_imageCount; ++i) {
        Discard(m_images[i]);
        m_images[i] = nullptr;
    }
    m_imageCount = 0;
}

// GL objects can be deleted only where their context is current, so the name is queued and
// FlushDeletes is to be called from such a thread. The name 0xFFFFFFFF is passed over.
void CGraphicStore::QueueDeleteBuffer(uint32_t name)
{
    if (name != 0xFFFFFFFFu)
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(int(name));
}

void CGraphicStore::QueueDeleteTexture(uint32_t name)
{
    if (name != 0xFFFFFFFFu)
        CGLDeleteQueue::Instance()->QueueDeleteTexture(int(name));
}

void CGraphicStore::FlushDeletes() { CGLDeleteQueue::Instance()->FlushDeletes(); }

// Images stay in the table through the loss of the context; each one, scaled copies included, is
// told to deal with its own GL state.
void CGraphicStore::OnGLContextLost()
{
    LogDebug("OnGLContextLost()\n");
    CLockHold hold(DrawLock());
    for (int i = 0; i < m_imageCount; ++i)
        m_images[i]->OnGLContextLost();
}

void CGraphicStore::OnGLContextRestore()
{
    LogDebug("OnGLContextRestore()\n");
    CLockHold hold(DrawLock());
    for (int i = 0; i < m_imageCount; ++i)
        m_images[i]->OnGLContextRestore();
}

int64_t ImageBytes(const CDIBDC32* image)
{
    // Four bytes a pixel, widened before multiplying: 40000 x 40000 makes 6400000000 bytes, more
    // than 32 bits hold. A null image counts as 0.
    return image ? int64_t(image->GetWidth()) * image->GetHeight() * 4 : 0;
}

// Checks the size in the header against the picture limits before the bitmap is allocated, then
// decodes into it.
CDIBDC32* LoadNPF1(const uint8_t* data, int length)
{
    NPFData src{data, length};
    int w = 0, h = 0;
    if (!GetNPFSize(src, &w, &h) || !PictureFits(PictureFormat::kNPF, w, h)) {
        LogMessage("Error in LoadNPF1\n");
        return nullptr;
    }
    CAlphaDIB* bitmap = new (std::nothrow) CAlphaDIB(w, h, 0, 0, 0, 0);
    if (!bitmap || !bitmap->HasPixels() ||
        !DecodeNPF(bitmap->GetBits(), bitmap->GetRowPitch(), bitmap->GetHeight(), src)) {
        LogMessage("Error in LoadNPF1\n");
        delete bitmap;
        return nullptr;
    }
    bitmap->Premultiply();
    CDIBDC32* image = new (std::nothrow) CDIBDC32(bitmap);
    // The image owns the bitmap once it is made; only when that fails is the bitmap still to be
    // deleted here.
    if (!image)
        delete bitmap;
    return image;
}

// Renders an image from a primitive already in the store instead of decoding pixels. The caller
// holds m_primitiveLock, or the primitive could be deleted during the render.
CDIBDC32* LoadNPF2(CGraphicStore* store, const uint8_t* data, int length)
{
    // The record is five int32; a shorter one names no primitive.
    CDIBPrimitive* p = nullptr;
    if (length >= 20 && store && store->GetPrimitiveCount() > 0)
        p = store->FindPrimitive(ReadInt32LE(data));
    if (!p) {
        LogMessage("Error in LoadNPF2:1\n");
        return nullptr;
    }
    // The record's fields are little-endian at offsets 0, 4, 8, 12 and 16: the primitive's id,
    // then the four arguments of Render. The last is the row count that PrecheckBudget reads.
    CAlphaDIB* bitmap =
        p->Render(uint32_t(ReadInt32LE(data + 4)), uint32_t(ReadInt32LE(data + 8)), ReadInt32LE(data + 12), ReadInt32LE(data + 16));
    if (!bitmap) {
        LogMessage("Error in LoadNPF2:2\n");
        return nullptr;
    }
    bitmap->Premultiply();  // once only: a premultiplied render stays as it is
    CDIBDC32* image = new (std::nothrow) CDIBDC32(bitmap);
    if (!image)
        delete bitmap;
    return image;
}
