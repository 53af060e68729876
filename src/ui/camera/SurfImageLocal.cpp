/*
 * Decodes GIF, JPEG, PNG and H.264 data, and primitives lists, for one surface and draws the
 * newest result. Data comes in through UpdateContent, OnStreamMessage, ReceiveData or OnImageData;
 * decoding runs on the calling thread under m_updateLock. The decoded pixels go into m_current
 * under m_lock with kNewPixels set, and the next DrawVideo uploads them once and draws them. Work
 * on the surface tree goes through WithTreeLock, which polls for the draw lock and gives up once
 * m_gone is set. Locks are taken in that order: m_updateLock first, then m_lock or the draw lock,
 * and m_lock is let go before WithTreeLock is called.
 */
#include "ui/camera/SurfImageLocal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/Budgets.h"
#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "graphics/AlphaDIB.h"
#include "graphics/GIFDecode.h"
#include "graphics/PNGDecode.h"
#include "graphics/PictureLimits.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/RenderObject.h"
#include "graphics/gl/Shaders.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/H264Decoder.h"
#include "media/JPEGDecode.h"
#include "ui/Primitives.h"
#include "ui/ResourceManager.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfText.h"
#include "ui/SurfaceHost.h"
#include "ui/UiClock.h"

namespace {
// The three turning bits are tested in this order and the first one set wins: they give
// m_orientation 3, 2 and 4. With none set, the orientation keeps its value, such as the one a JPEG
// encoding gave.
constexpr uint32_t kStyleQuarter = 0x40000000;
constexpr uint32_t kStyleHalfTurn = 0x1000000;
constexpr uint32_t kStyleThreeQuarter = 0x80000000u;
constexpr uint32_t kStyleFitAspect = 0x20000;
constexpr uint32_t kStyleReportJPEGSize = 0x800000;
constexpr uint32_t kStyleGlobalAlpha = 0x8000000;
constexpr uint32_t kStyleImageDataReport = 0x100000;
constexpr int kPropBlend = 0x40000;
constexpr int kPropStateBit = 0x200000;
constexpr int kPropStyleBit = 0x2000000;
constexpr int kPropFpsCap = 0x10000000;
constexpr uint32_t kStateIgnoreData = 0x8000;
constexpr uint32_t kTreeLockPollMs = 2;
constexpr unsigned kSleepSliceMs = 10;
constexpr int kRelayIdBytes = CTURNStream::kIdSize;
constexpr int kEncodingMask = 0xFFFF;

// When set, it takes the place of the sliced wait in WaitFrameInterval and gets the whole
// remaining time in one call.
void (*g_sleepHook)(unsigned) = nullptr;

std::atomic<int> g_decoders{0};  // local images' H.264 decoders in the viewer

bool IsH264(int e)
{
    return e == CSurfImageLocal::kEncodingH264 || e == CSurfImageLocal::kEncodingH264b ||
           e == CSurfImageLocal::kEncodingH264Small || e == CSurfImageLocal::kEncodingH264Smallb;
}

// What a primitives list holds once built, charged when it comes: its copy until the next
// frame reads it, each byte's vertices, their copy in the GL and the items' covers (a fill
// rectangle's 8 bytes become some 200 bytes), and each item's GL buffers and record as a drawn
// surface's are counted. The count the list gives is taken as far as the list could hold it.
int64_t PrimitiveListBytes(const uint8_t* data, int n)
{
    // For a 100-byte list that announces 10 items, the bytes cost 100 * 33 = 3300 and ten times
    // kSurfaceDrawBytes comes on top. If the same list announced a million items, at most 100 / 2
    // = 50 would be counted.
    constexpr int64_t kHeldPerByte = 32;
    constexpr int kMinItemBytes = 2;  // its type
    // The count sits in bytes 4 to 7, so a list under 8 bytes counts as having no items; a
    // negative count is clamped to 0 below.
    int64_t items = n >= 8 ? int64_t(int32_t(GetLE32(data + 4))) : 0;
    items = std::clamp<int64_t>(items, 0, std::min<int64_t>(CGraphicEncoder::kMaxItems, n / kMinItemBytes));
    return int64_t(n) * (1 + kHeldPerByte) + items * budgets::kSurfaceDrawBytes;
}

// A result of -1 means the encoding has no cache type: HandleImageData then does not save it, even
// when a store id came along. H.264 and primitives lists end up there.
int CacheTypeOf(int e)
{
    switch (e) {
    case CSurfImageLocal::kEncodingGIF:
        return kResourceLocalImage;
    case CSurfImageLocal::kEncodingJPEG:
    case CSurfImageLocal::kEncodingJPEGHalfTurn:
        return kResourceJPEG;
    case CSurfImageLocal::kEncodingPNG:
        return kResourcePNG;
    default:
        return -1;
    }
}

// Without a decoder the H.264 name carries no hw or sw suffix, since there is nothing to ask.
const char* EncodingName(int e, const CVideoDecoder* h264)
{
    switch (e) {
    case CSurfImageLocal::kEncodingGIF:
        return "GIF";
    case CSurfImageLocal::kEncodingJPEG:
    case CSurfImageLocal::kEncodingJPEGHalfTurn:
        return "JPEG";
    case CSurfImageLocal::kEncodingPNG:
        return "PNG";
    default:
        break;
    }
    if (!IsH264(e))
        return "";
    if (!h264)
        return "H.264";
    return const_cast<CVideoDecoder*>(h264)->IsAccelerated() ? "H.264 hw" : "H.264 sw";
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
int Padded4(int n) { return (n + 3) & ~3; }
}  // namespace

void CSurfImageLocal::SetSleepHook(void (*sleep)(unsigned ms)) { g_sleepHook = sleep; }

int CSurfImageLocal::DecodersInUse() { return g_decoders.load(); }

// The global count goes down only if this surface holds a slot, so a second call, or a call before
// any H.264 picture came, changes nothing.
void CSurfImageLocal::DropH264Decoder()
{
    m_h264.reset();
    if (m_decoderSlot)
        --g_decoders;
    m_decoderSlot = false;
}

// The ring times start at the creation time, so the first statistics measure their span from there
// and not from zero.
CSurfImageLocal::CSurfImageLocal(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1, int type)
    : CSurf(parent, id, rect0, rect1, type)
{
    const uint32_t now = UiNowMs();
    for (RingEntry& e : m_ring)
        e.timeMs = now;
}

CSurfImageLocal::~CSurfImageLocal()
{
    // The relay thread may be inside a call: it sees m_gone at its next wait for the draw lock,
    // and the stream's destructor waits for that call to end before anything here goes.
    m_gone = true;
    // This must come before m_updateLock is taken: the relay callbacks take that lock themselves,
    // and holding it while waiting for them to end would deadlock.
    m_relay.reset();
    CScopedLock u(m_updateLock);
    DropH264Decoder();
    CScopedLock l(m_lock);
    if (m_current)
        m_current->Release();
    if (m_fallback)
        m_fallback->Release();
    m_current = m_fallback = nullptr;
}

// No method here sets m_gone back: from now on tree work is skipped, frame waits end early, the
// relay is not started again and no reports are sent.
void CSurfImageLocal::OnDetachFromWindow()
{
    m_gone = true;
    if (m_relay)
        m_relay->Wake();
}

// Clearing m_relayWaiting makes a retry timer still under way do nothing. The stream object itself
// is kept, so that a later record can start it again.
int CSurfImageLocal::OnDisconnect()
{
    m_relayWaiting = false;
    if (m_relay)
        m_relay->Wake();
    return CSurf::OnDisconnect();
}

// Runs f under the draw lock and tells whether it ran. The lock is polled and not waited for,
// because its holder may be deleting this surface and waiting for this very thread; m_gone is what
// ends that circle. Without a host lock, f runs directly. Callers may hold m_updateLock, but not
// m_lock.
template <typename F>
bool CSurfImageLocal::WithTreeLock(F f)
{
    CKTCritical* draw = m_host ? m_host->GetDrawLock() : nullptr;
    if (!draw) {
        if (m_gone)
            return false;
        f();
        return true;
    }
    for (;;) {
        if (m_gone)
            return false;
        if (draw->TryLock())
            break;
        SleepMs(kTreeLockPollMs);
    }
    // Deleted only under the draw lock, so the flag cannot change from here on.
    const bool gone = m_gone;
    if (!gone)
        f();
    draw->Unlock();
    return !gone;
}

void CSurfImageLocal::InvalidateAndRedraw()
{
    WithTreeLock([this] {
        Invalidate();
        if (m_host)
            m_host->RequestRedraw();
    });
}

// ---- render objects

CRenderObject* CSurfImageLocal::GetRenderObject()
{
    // The pointer comes back without a reference of its own; a caller that keeps it must add one,
    // as UpdateFromMessage does for its fallback.
    CScopedLock l(m_lock);
    return m_current;
}

// Gives up the surface's reference to the object. The picture charge is cleared only when the
// object is still the current one; otherwise the charge already belongs to its successor and has
// to stay.
void CSurfImageLocal::ReleaseRenderObject(CRenderObject* object)
{
    if (!object)
        return;
    {
        CScopedLock l(m_lock);
        if (m_current == object) {
            m_current = nullptr;
            m_pictureCharge.Clear();
        }
    }
    // GL names go on the render thread.
    if (m_host)
        m_host->AddRenderObjectToGarbage(object);
    else
        object->Release();
}

// Takes over the caller's reference. The swap comes first, so that ReleaseRenderObject no longer
// finds the old object current and leaves the charge alone; setting the same object again releases
// nothing.
void CSurfImageLocal::SetRenderObject(CRenderObject* object)
{
    CRenderObject* old;
    {
        CScopedLock l(m_lock);
        old = m_current;
        m_current = object;
    }
    if (old && old != object)
        ReleaseRenderObject(old);
}

CRenderObject* CSurfImageLocal::AllocRenderObjectYUV()
{
    LogDebug("AllocRenderObjectYUV");
    ReleaseCurrent();
    CScopedLock l(m_lock);
    m_current = new CYUVDIB(0);
    m_current->SetZoom(m_zoom, m_zoomCentreX, m_zoomCentreY);
    return m_current;
}

void CSurfImageLocal::ReleaseCurrent() { ReleaseRenderObject(GetRenderObject()); }

// Takes over one reference to the object, which the caller must have added. The previous fallback
// goes the way of the host's garbage, as its GL names belong to the render thread.
void CSurfImageLocal::SetFallback(CRenderObject* object)
{
    CRenderObject* old;
    {
        CScopedLock l(m_lock);
        old = m_fallback;
        m_fallback = object;
    }
    if (old) {
        if (m_host)
            m_host->AddRenderObjectToGarbage(old);
        else
            old->Release();
    }
}

// The caller holds m_lock. Both sizes are 0 when there is no picture, which callers take as "size
// not known".
void CSurfImageLocal::PictureSizeLocked(int* w, int* h)
{
    *w = *h = 0;
    if (!m_current)
        return;
    if (dynamic_cast<CRGBDIB*>(m_current)) {
        // The object answers with its padded rows; the picture is narrower.
        *w = m_pictureW;
        *h = m_pictureH;
        return;
    }
    m_current->GetSize(*w, *h);
}

// The caller holds m_lock. An existing CRGBDIB is used again for the next bitmap, so only a change
// from YUV, or an empty surface, makes a new object; a new one has to be given the stored zoom.
CRenderObject* CSurfImageLocal::RGBObjectLocked()
{
    if (m_current && !dynamic_cast<CRGBDIB*>(m_current)) {
        // A YUV object cannot take a bitmap.
        CRenderObject* old = m_current;
        m_current = nullptr;
        if (m_host)
            m_host->AddRenderObjectToGarbage(old);
        else
            old->Release();
    }
    if (!m_current) {
        m_current = new CRGBDIB();
        m_current->SetZoom(m_zoom, m_zoomCentreX, m_zoomCentreY);
    }
    return m_current;
}

// The caller holds m_lock. On false the surface is left without a picture, and the caller still
// owns the new pixels and must delete them.
bool CSurfImageLocal::ChargePictureLocked(int64_t bytes)
{
    // The decoded pixels go once their texture is made: the picture is charged once.
    if (m_pictureCharge.SetOrTrace(this, bytes, "local image picture", "not drawn"))
        return true;
    // The picture before it is no longer charged: it goes too.
    if (CRenderObject* old = m_current) {
        m_current = nullptr;
        if (m_host)
            m_host->AddRenderObjectToGarbage(old);
        else
            old->Release();
    }
    return false;
}

// Owns the bitmap from here on: it is deleted when the budget refuses it, and handed to the render
// object otherwise.
void CSurfImageLocal::ShowBitmap(CKTDibDC* bitmap)
{
    CScopedLock l(m_lock);
    if (!ChargePictureLocked(int64_t(bitmap->GetWidth()) * bitmap->GetHeight() * 4)) {
        delete bitmap;
        return;
    }
    // The charge above counts the full row width, while the size kept for layout and reports is
    // the logical one. A picture 5 pixels wide in rows of 8 is charged for 8 and reported as 5.
    m_pictureW = bitmap->GetLogicalWidth();
    m_pictureH = bitmap->GetHeight();
    RGBObjectLocked()->SetDIB(bitmap);
    // Set under m_lock together with the pixels, so the render thread cannot see the flag before
    // the bitmap it stands for.
    m_flags.fetch_or(kNewPixels);
}

// Takes ownership as ShowBitmap does. The stride counts pixels here: 8 per row, 4 rows and 4 bytes
// per pixel charge 128 bytes.
void CSurfImageLocal::ShowRGB(CRGBBuf* buffer)
{
    CScopedLock l(m_lock);
    if (!ChargePictureLocked(int64_t(buffer->GetStride()) * buffer->GetHeight() * buffer->GetBytesPerPixel())) {
        delete buffer;
        return;
    }
    m_pictureW = buffer->GetWidth();
    m_pictureH = buffer->GetHeight();
    RGBObjectLocked()->SetRGBBuf(buffer);
    m_flags.fetch_or(kNewPixels);
}

// ---- tree and properties

CSurf* CSurfImageLocal::CreateChild(int type, int id, const CKTRect& rect0, const CKTRect& rect1)
{
    // The statistics text is the only child this surface makes; other types get null.
    if (type != kStatsChildType)
        return nullptr;
    m_statsText = new CSurfText(this, id, rect0, rect1, 6);
    return m_statsText;
}

// The stored pointer may outlive the child, so it is only compared with the children in the list
// and not followed until it has been found there.
bool CSurfImageLocal::StatsChildPresent() const
{
    if (!m_statsText)
        return false;
    for (const CSurf* c = m_firstChild; c; c = c->m_next)
        if (c == m_statsText)
            return true;
    return false;
}

// With the fit style the answer depends on the picture shown and can change with each new one;
// until a picture has a size, the whole rectangle is given.
CKTRect CSurfImageLocal::GetWindowRect(int layout, int flag)
{
    const CKTRect r = CSurf::GetWindowRect(layout, flag);
    if (!(m_style & kStyleFitAspect))
        return r;
    CScopedLock l(m_lock);
    int w = 0, h = 0;
    PictureSizeLocked(&w, &h);
    if (w <= 0 || h <= 0)
        return r;
    return CKTRect::FitAspect(r, w, h);
}

int CSurfImageLocal::GetHeight(int layout, int width)
{
    // A width below the surface's own scales the height with it: a 200 x 100 rectangle asked for
    // width 50 gives 100 * 50 / 200 = 25. The product is taken in 64 bits so that large rectangles
    // do not overflow.
    const CKTRect& r = m_rect[layout & 1];
    if (width < r.dx && r.dx > 0)
        return ClampToInt(int64_t(r.dy) * width / r.dx);
    return CSurf::GetHeight(layout, width);
}

int CSurfImageLocal::UpdateFromMessage(CKTMSGReader* msg, int)
{
    // A record cut short takes zeros, but a relay record cut short makes no stream: the first
    // one stays for the surface's life, and one with a zero id would never be replaced.
    std::unique_ptr<CTURNStream> relay;
    // Type 43 carries the relay fields ahead of the common ones. They are read even when a stream
    // exists already, because the fields after them are found by position alone.
    if (m_type == 43) {
        uint8_t id[kRelayIdBytes];
        CKTString name;
        msg->GetInt32();
        msg->GetInt32();
        msg->GetBytes(id, kRelayIdBytes);
        msg->ReadString(name);
        if (!msg->HasReadError() && !m_relay) {
            name.ToNarrow8();
            relay = std::make_unique<CTURNStream>(name.GetNarrow() ? name.GetNarrow() : "", id, 1);
        }
    }
    const int source = msg->GetInt32();
    // A nonzero byte announces 8 more bytes that are not used; they still have to be read to keep
    // the cursor right.
    if (msg->GetByte() != 0) {
        uint8_t skip[4];
        msg->GetBytes(skip, 4);
        msg->GetBytes(skip, 4);  // 2 bytes, padded
    }
    if (m_style & kStyleQuarter)
        m_orientation = 3;
    else if (m_style & kStyleHalfTurn)
        m_orientation = 2;
    else if (m_style & kStyleThreeQuarter)
        m_orientation = 4;
    // Another surface's picture can stand in until this one draws its own. The added reference
    // keeps it alive when that surface moves on to another picture; its own id is ruled out, as it
    // would gain nothing.
    if (source && m_host) {
        CSurf* s = m_host->FindSurf(source);
        CRenderObject* r = (s && s != this) ? s->GetRenderObject() : nullptr;
        if (r) {
            r->AddRef();
            SetFallback(r);
        }
    }
    // The first stream stays for the surface's life; every record starts it again when its
    // connection ended or is ending.
    if (relay)
        m_relay = std::move(relay);
    if (m_type == 43 && m_relay && !m_gone)
        StartRelay();
    return 1;
}

// Needs m_relay to be set. A refusal is logged once and not on every retry, since m_relayWaiting
// stays set until a start succeeds.
void CSurfImageLocal::StartRelay()
{
    if (m_relay->Start(this)) {
        m_relayWaiting = false;
        return;
    }
    if (!m_relayWaiting)
        LogMessage("image %d: relay stream not started (%d stream threads at most); tries again\n", m_id,
                   CTURNStream::kMaxThreads);
    m_relayWaiting = true;
    // m_relayTimer keeps it to one timer at a time, however many records ask for a start
    // meanwhile.
    if (!m_relayTimer && m_host) {
        m_host->AddTimer(this, kRelayRetryMs, 0);
        m_relayTimer = true;
    }
}

void CSurfImageLocal::OnTimer()
{
    CSurf::OnTimer();
    // Cleared before the retry: if StartRelay is refused again, it must be able to set the next
    // timer.
    m_relayTimer = false;
    // Render thread, under the draw lock as the records are.
    if (m_relayWaiting && m_relay && !m_gone)
        StartRelay();
}

// The blend runs as an animation from its present value, with a negative time taken as 0. The
// other properties handled here act at once: one makes OnImageData ignore its data, one sets or
// clears a style bit equal to its own code, and the frame cap counts as no cap below 1.
void CSurfImageLocal::SetProperty(int code, int value, int timeMs)
{
    switch (code) {
    case kPropBlend:
        StartAnimation(kAnimBlend, m_blend, value, uint32_t(std::max(0, timeMs)), 0, CURVE_LINEAR, 1, 0, 0);
        return;
    case kPropStateBit:
        if (value)
            m_state |= kStateIgnoreData;
        else
            m_state &= ~kStateIgnoreData;
        return;
    case kPropStyleBit:
        if (value)
            m_style |= kPropStyleBit;
        else
            m_style &= ~uint32_t(kPropStyleBit);
        return;
    case kPropFpsCap:
        m_fpsCap = value;
        return;
    default:
        CSurf::SetProperty(code, value, timeMs);
    }
}

void CSurfImageLocal::ApplyAnimationStep(CSurfAnimation* a)
{
    if (a->m_key != kAnimBlend) {
        CSurf::ApplyAnimationStep(a);
        return;
    }
    // The blend is held to 0..1000, thousandths of the way from the fitted size to the full width.
    // A redraw is asked for only when the value really changed.
    const int v = std::clamp(a->m_value, 0, 1000);
    if (m_blend.exchange(v) != v)
        Invalidate();
}

// The zoom is kept in the surface as well as passed on, because render objects are replaced and
// each new one is given the stored values.
void CSurfImageLocal::ApplyZoom(int zoom, int centreX, int centreY, int, int, int)
{
    CScopedLock l(m_lock);
    m_zoom = zoom;
    m_zoomCentreX = centreX;
    m_zoomCentreY = centreY;
    if (m_current)
        m_current->SetZoom(zoom, centreX, centreY);
}

// ---- content (communication or relay thread)

int CSurfImageLocal::UpdateContent(int flags, CKTMSGReader* msg)
{
    // OnStreamMessage calls this with m_updateLock held already, so the lock must allow the same
    // thread to enter twice.
    CScopedLock u(m_updateLock);
    const int wire = msg->GetLength() + 8;
    const int r = HandleImageData(flags, msg);
    if (!r)
        return 0;
    if (StatsChildPresent())
        UpdateStatistics(wire);
    CRenderObject* obj = GetRenderObject();
    // H.264 sizes are reported without being asked for; JPEG sizes only when the style wants them.
    const bool report = IsH264(m_encoding) || ((m_encoding == kEncodingJPEG || m_encoding == kEncodingJPEGHalfTurn) &&
                                               (m_style & kStyleReportJPEGSize));
    if (obj && report) {
        int w = 0, h = 0;
        {
            CScopedLock l(m_lock);
            PictureSizeLocked(&w, &h);
        }
        ReportVideoSize(w, h);
    }
    return 1;
}

// Returns 0 only when the stated length does not fit the message. A picture that is missing from
// the cache, over budget or not decodable still returns 1, since the record itself was read
// properly.
int CSurfImageLocal::HandleImageData(int flags, CKTMSGReader* msg)
{
    // A record cut before its length has an empty payload; one cut inside its payload is not
    // decoded.
    const int length = msg->GetInt32();
    if (length < 0 || length > msg->GetRemaining()) {
        LogMessage("image %d: content of %d bytes beyond the message, dropped\n", m_id, length);
        return 0;
    }
    const uint8_t* data = msg->GetReadPointer();
    int n = length;
    // The cursor always ends past the padded payload and a store id, so a later record of the
    // same message is read from its start.
    msg->Skip(std::min(Padded4(length), msg->GetRemaining()));
    uint8_t storeId[kResourceIdSize];
    bool haveStoreId = false;
    // The id lies behind the padded payload and is read before any decoding, so that every later
    // return leaves the cursor in the same place.
    if (flags & kFlagStoreCached) {
        haveStoreId = msg->GetBytes(storeId, kResourceIdSize) != 0 && !msg->HasReadError();
        if (!haveStoreId)
            LogMessage("image %d: no resource id to store under; not stored\n", m_id);
    }

    // Has to live to the end of the method: after a cache load, data points into it, and both the
    // decoders and SaveResource read from there.
    CResourceData loaded;
    if (flags & kFlagLoadCached) {
        // For a cached image the payload is the resource id itself, not picture data.
        if (n < kResourceIdSize) {
            LogMessage("image %d: cached image without its 16-byte id dropped\n", m_id);
            return 1;
        }
        if (!GetResourceManager()->LoadResource(data, &loaded)) {
            LogMessage("image %d: cached image not found\n", m_id);
            return 1;
        }
        data = loaded.m_data;
        n = loaded.m_length;
    }

    const int encoding = flags & kEncodingMask;
    if (encoding == kEncodingClear) {
        LogDebug("Internal ENCODE_CLEAR");
        ReleaseCurrent();
        m_jpeg.reset();
        DropH264Decoder();
        m_encoding = encoding;
        // The cleared picture must leave the screen too.
        InvalidateAndRedraw();
        return 1;
    }
    // The old picture goes before the new data is decoded, so a failed decode after a change of
    // encoding leaves no picture. With the encoding unchanged, a failed decode keeps the previous
    // picture.
    if (encoding != m_encoding) {
        LogDebug("SetEncoderMode old = %d new = %d", m_encoding, encoding);
        ReleaseCurrent();
        // A decoder is kept only while its pictures come: it holds a slot and its pool.
        if (!IsH264(encoding))
            DropH264Decoder();
    }
    m_encoding = encoding;
    // The built list is used by the render thread, so it is only marked here and dropped by
    // TakePrimitivesLocked at the next draw. A list not built yet can go at once.
    if (encoding != kEncodingPrimitives) {
        {
            CScopedLock l(m_lock);
            m_primitivesMsg.reset();
            m_dropPrimitives = true;
        }
        m_primitivesCharge.Clear();
    }
    int ok = 1;
    switch (encoding) {
    case kEncodingGIF:
        ok = DecodeGIF(data, n);
        break;
    case kEncodingJPEG:
    case kEncodingJPEGHalfTurn:
        ok = DecodeJPEG(data, n);
        // Set after a successful decode only, so a refused picture does not turn the one still
        // shown. The style's turning bits override it when drawing.
        if (ok)
            m_orientation = encoding == kEncodingJPEG ? 0 : 2;
        break;
    case kEncodingPNG:
        ok = DecodePNG(data, n);
        break;
    case kEncodingPrimitives: {
        // Beside the list shown, only what the new one needs more: past the budget it is not
        // taken, and the list shown stays.
        const int64_t bytes = PrimitiveListBytes(data, n);
        if (!m_primitivesCharge.Change(this, bytes)) {
            if (CSurfaceBudget* budget = BudgetOf(this))
                budget->TraceOverBudget(m_id, "primitives list", bytes, "not shown");
            ok = 0;
            break;
        }
        // The list is copied because it is read on a later frame, when msg and a loaded resource
        // are gone. If a second list comes before that frame, it replaces the first, which is then
        // never built.
        CKTMSG* copy = new CKTMSG(msg->GetSinkId(), msg->GetMsgId(), n);
        if (n)
            copy->AddBytes(data, n);
        CScopedLock l(m_lock);
        m_primitivesMsg.reset(copy);
        m_dropPrimitives = false;
        break;
    }
    default:
        if (IsH264(encoding))
            ok = DecodeH264(data, n, flags);
        break;
    }
    if (!ok)
        return 1;
    // Saved only after a successful decode, so data that cannot be shown does not enter the cache.
    if (haveStoreId && CacheTypeOf(encoding) >= 0)
        GetResourceManager()->SaveResource(storeId, CacheTypeOf(encoding), data, n);
    InvalidateAndRedraw();
    return 1;
}

// Asks for budget before decoding, so a picture that cannot be afforded costs no decoding memory.
// Only the excess over the picture shown is reserved: 200 x 100 is 80000 bytes, and beside a shown
// 100 x 100 picture of 40000 the room is 40000. Callers clear the room before showing the result,
// which is then charged in full.
bool CSurfImageLocal::ReservePicture(CBudgetCharge& room, PictureFormat format, int64_t width, int64_t height)
{
    // Past the decoder's limits: the decoder refuses it with its own line.
    if (!PictureFits(format, width, height))
        return true;
    const int64_t bytes = width * height * 4;
    int64_t shown;
    {
        CScopedLock l(m_lock);
        shown = m_pictureCharge.Bytes();
    }
    // A picture no larger than the one it replaces needs no room beside it.
    if (bytes <= shown || room.Set(this, bytes - shown))
        return true;
    if (CSurfaceBudget* budget = BudgetOf(this))
        budget->TraceOverBudget(m_id, "local image picture", bytes, "not decoded");
    return false;
}

// Needs m_updateLock, since the decoder object is kept from picture to picture.
int CSurfImageLocal::DecodeJPEG(const uint8_t* data, int length)
{
    if (length < kMinJPEGBytes)
        return 0;
    int width = 0, height = 0;
    CBudgetCharge room;
    // Widths are rounded up to 4 as the rows are padded: 5 counts as 8. When the size cannot be
    // read, nothing is reserved and the decoder has the last word.
    if (JPEGPictureSize(data, length, &width, &height) && !ReservePicture(room, PictureFormat::kJPEG, (width + 3) & ~3, height))
        return 0;
    if (!m_jpeg)
        m_jpeg = std::make_unique<CMacJPEGDecoder>();
    int hintW = 0, hintH = 0;
    // With both style bits set, the decoder is given the first layout's size as a hint; otherwise
    // the hint is 0 x 0.
    if ((m_style & 0x30000) == 0x30000) {
        hintW = m_rect[0].dx;
        hintH = m_rect[0].dy;
    }
    CRGBBuf* b = m_jpeg->DecodeRGB(data, length, hintW, hintH);
    if (!b) {
        LogMessage("image %d: JPEG not decoded\n", m_id);
        return 0;
    }
    // Given back before ShowRGB charges the whole picture; otherwise the excess would count twice
    // and could make a picture that fits be refused.
    room.Clear();
    ShowRGB(b);
    return 1;
}

int CSurfImageLocal::DecodeGIF(const uint8_t* data, int length)
{
    int width = 0, height = 0;
    CBudgetCharge room;
    if (GIFPictureSize(data, length, &width, &height) && !ReservePicture(room, PictureFormat::kGIF, width, height))
        return 0;
    // The global decoder function, not this method, which has the same name.
    CKTDibDC* d = ::DecodeGIF(data, length, 1);
    if (!d) {
        LogMessage("image %d: GIF not decoded\n", m_id);
        return 0;
    }
    room.Clear();
    ShowBitmap(d);
    return 1;
}

int CSurfImageLocal::DecodePNG(const uint8_t* data, int length)
{
    int64_t width = 0, height = 0;
    CBudgetCharge room;
    if (PNGHeaderSize(data, length, &width, &height) && !ReservePicture(room, PictureFormat::kPNG, (width + 3) & ~int64_t(3), height))
        return 0;
    CAlphaDIB* d = DecodePNGToAlphaDIB(data, length);
    if (!d) {
        LogMessage("image %d: PNG not decoded\n", m_id);
        return 0;
    }
    room.Clear();
    ShowBitmap(d);
    return 1;
}

// Delays the calling thread, and drops no frame, so that frames keep the cap. At a cap of 25 the
// interval is 40 ms; with 15 ms passed, the remaining 25 are slept as 10, 10 and 5. The first
// frame goes through at once, and so does everything at a cap above 1000, where the interval
// becomes 0.
void CSurfImageLocal::WaitFrameInterval()
{
    const int cap = m_fpsCap;
    if (cap < 1 || !m_haveFrameTime)
        return;
    const uint32_t interval = uint32_t(1000 / cap);
    // The unsigned difference stays right when the millisecond clock wraps around.
    const uint32_t passed = UiNowMs() - m_lastFrameTime;
    if (passed >= interval)
        return;
    unsigned rest = interval - passed;
    if (g_sleepHook) {
        g_sleepHook(rest);
        return;
    }
    // In slices, so that a surface being deleted never waits for a whole interval.
    while (rest > 0 && !m_gone) {
        const unsigned step = std::min(rest, kSleepSliceMs);
        SleepMs(step);
        rest -= step;
    }
}

// Returns 1 even when no picture came out: the previous one stays and later data may complete a
// frame.
int CSurfImageLocal::DecodeH264(const uint8_t* data, int length, int flags)
{
    const int encoding = flags & kEncodingMask;
    const int downscale = (encoding == kEncodingH264Small || encoding == kEncodingH264Smallb) ? 4 : 1;
    CH264Decoder* dec = static_cast<CH264Decoder*>(m_h264.get());
    // The slot is kept when only the downscale changes, so the surface cannot lose its place to
    // another one between the two decoders.
    if (dec && dec->GetDownscale() != downscale) {
        // The other downscale needs a decoder of its own.
        m_h264.reset();
        dec = nullptr;
    }
    if (!dec && !m_decoderSlot) {
        // The count is raised first and taken back on refusal, so two surfaces cannot both get the
        // last slot. With a limit of 4, fetch_add answers 3 to the fourth decoder, which passes,
        // and 4 to the fifth, which is refused.
        if (g_decoders.fetch_add(1) >= budgets::Scaled(kMaxDecoders)) {
            --g_decoders;
            if (!m_slotRefused)
                LogMessage("image %d: %d H.264 decoders in use already; picture not decoded\n", m_id,
                           int(budgets::Scaled(kMaxDecoders)));
            m_slotRefused = true;
            return 1;
        }
        m_decoderSlot = true;
        m_slotRefused = false;
    }
    if (!dec) {
        dec = new CH264Decoder(nullptr, 0, downscale);
        m_h264.reset(dec);
    }
    YUVFrame frame{};
    int r = dec->DecodeYUV(data, length, &frame, 1, this);
    // A busy decoder is asked once more for the frame; the data is not handed over again.
    if (r == kDecodeBusy)
        r = dec->DecodeYUVAgain(&frame);
    if (r != kDecodeFrame)
        return 1;
    // The wait comes before m_lock is taken, so drawing goes on meanwhile. The surface may be
    // marked as gone during it, which is why m_gone is checked again right after.
    WaitFrameInterval();
    if (m_gone)
        return 1;
    m_lastFrameTime = UiNowMs();
    m_haveFrameTime = true;
    {
        CScopedLock l(m_lock);
        // The object is kept while it is a YUV one that accepts the frame size; after a change of
        // either, a new one is made below.
        if (m_current && (!dynamic_cast<CYUVDIB*>(m_current) || !m_current->AcceptsFrameSize(frame.width, frame.height))) {
            LogDebug("H.264 Size has changed, new size = %d x %d", frame.width, frame.height);
            CRenderObject* old = m_current;
            m_current = nullptr;
            if (m_host)
                m_host->AddRenderObjectToGarbage(old);
            else
                old->Release();
        }
        if (!m_current) {
            m_current = new CYUVDIB(0);
            m_current->SetZoom(m_zoom, m_zoomCentreX, m_zoomCentreY);
        }
        // CYUVDIB takes no lock: the render thread uploads under this one.
        m_current->SetYUVFrame(&frame);
        m_flags.fetch_or(kNewPixels);
    }
    return 1;
}

void CSurfImageLocal::ReportVideoSize(int width, int height)
{
    const int o = m_orientation;
    // A turned picture is reported as it appears on screen: 640 x 480 at orientation 3 or 4
    // becomes 480 x 640.
    const bool turned = o == 3 || o == 4;
    if (turned)
        std::swap(width, height);
    else if (width == m_reportedW && height == m_reportedH)
        return;
    m_reportedW = width;
    m_reportedH = height;
    if (!m_host || m_gone)
        return;
    CKTMSG m(0, SessionMsg::kStreamSize, 16);
    m.AddInt32(m_parent ? m_parent->m_id : 0);
    m.AddInt32(m_id);
    m.AddInt32(width);
    m.AddInt32(height);
    m_host->Send(&m);
}

// Adds this record to the current slot and moves on; the slot then reached is the oldest, and its
// time starts the span. If the ring had 30 slots and the oldest were 2 s old, the rate would be 15
// FPS, and 500000 bytes in that time would give 2000 kbps.
void CSurfImageLocal::UpdateStatistics(int wireBytes)
{
    const uint32_t now = UiNowMs();
    m_ring[m_ringIndex].bytes += uint32_t(wireBytes);
    m_ring[m_ringIndex].timeMs = now;
    m_ringIndex = (m_ringIndex + 1) % kStatsRing;
    const uint32_t oldest = m_ring[m_ringIndex].timeMs;
    uint64_t bytes = 0;
    for (const RingEntry& e : m_ring)
        bytes += e.bytes;
    // A span of 0 occurs when all the records fall within one millisecond; both rates are then
    // given as 0 and nothing is divided.
    const double span = double(now - oldest) / 1000.0;
    const double fps = span > 0 ? kStatsRing / span : 0.0;
    const double kbps = span > 0 ? double(bytes) * 8.0 / span / 1000.0 : 0.0;
    // Emptied only after the sum was taken: the next record adds to this slot and must start from
    // zero.
    m_ring[m_ringIndex].bytes = 0;
    int w = 0, h = 0;
    {
        CScopedLock l(m_lock);
        PictureSizeLocked(&w, &h);
    }
    char text[160];
    snprintf(text, sizeof text, "FMT:%s %dx%d FPS %.1f BR %.0f kbps", EncodingName(m_encoding, m_h264.get()), w, h,
             fps, kbps);
    WithTreeLock([&] {
        // Looked up again under the draw lock, as the child may have been removed since
        // UpdateContent checked.
        if (!StatsChildPresent())
            return;
        m_statsText->SetTextContent(text);
        m_statsText->m_state |= SURF_CONTENT_CHANGED;
    });
}

// Collects a JPEG from chunks, each giving its offset, its length and the total size. The chunk
// that reaches the total starts the decoding, so it has to be the last to come.
void CSurfImageLocal::ReceiveData(CKTMSGReader* msg)
{
    CScopedLock u(m_updateLock);
    const int offset = msg->GetInt32();
    const int length = msg->GetInt32();
    const int total = msg->GetInt32();
    if (msg->HasReadError()) {
        LogMessage("image %d: short chunk header dropped\n", m_id);
        return;
    }
    // The end is summed in 64 bits, as two large ints could overflow and slip under the total.
    if (total < 1 || total > kMaxChunkedTotal || offset < 0 || length < 0 || length > msg->GetRemaining() ||
        int64_t(offset) + int64_t(length) > int64_t(total)) {
        LogMessage("image %d: chunk %d+%d of %d out of bounds, dropped\n", m_id, offset, length, total);
        return;
    }
    m_orientation = 0;
    // Another total means another picture: what was collected so far is dropped and its memory
    // freed before the new size is charged. If the charge is refused, m_chunkTotal stays 0, and
    // the next chunk tries again.
    if (total != m_chunkTotal) {
        std::vector<uint8_t>().swap(m_chunk);
        m_chunkTotal = 0;
        if (!m_chunkCharge.SetOrTrace(this, total, "chunked image", "dropped"))
            return;
        m_chunk.assign(size_t(total), 0);
        m_chunkTotal = total;
    } else if (m_chunk.empty()) {
        return;
    }
    if (length)
        memcpy(m_chunk.data() + offset, msg->GetReadPointer(), size_t(length));
    msg->Skip(length);
    // With a total of 1000, chunk 0+600 returns here and chunk 600+400 goes on to decode.
    if (offset + length < total)
        return;
    std::vector<uint8_t> whole;
    // Moving the bytes out leaves m_chunk empty, so a following picture of the same total starts
    // with a fresh buffer. The charge is held until the decoding is over, as the bytes still
    // exist.
    whole.swap(m_chunk);
    m_chunkTotal = 0;
    DecodeJPEG(whole.data(), int(whole.size()));
    m_chunkCharge.Clear();
    InvalidateAndRedraw();
}

// Takes one whole JPEG. The report and the redraw come after m_updateLock is let go, so neither
// keeps other content waiting.
void CSurfImageLocal::OnImageData(const uint8_t* data, int length)
{
    if (m_state & kStateIgnoreData)
        return;
    {
        CScopedLock u(m_updateLock);
        DecodeJPEG(data, length);
    }
    if ((m_style & kStyleImageDataReport) && m_host && !m_gone) {
        CKTMSG m(0, SessionMsg::kImageDataShown, 8);
        m.AddInt32(m_parent ? m_parent->m_id : 0);
        m.AddInt32(m_id);
        m_host->Send(&m);
    }
    InvalidateAndRedraw();
}

// Only content updates that name this surface's own id are taken; other relayed messages are
// dropped without a log line.
void CSurfImageLocal::OnStreamMessage(CKTMSG& relayed)
{
    if (m_gone)
        return;
    CKTMSGReader msg = relayed.Reader();
    if (msg.GetMsgId() != SessionMsg::kUpdateContent)
        return;
    const int sid = msg.GetInt32();
    if (msg.HasReadError() || sid != m_id)
        return;
    // As the dispatcher reads it: zeros where the message ends, and the rectangles are applied
    // whatever the content gave.
    const ContentHead head = ReadContentHead(&msg);
    // Held across both the content and its rectangles, so that content from another thread cannot
    // come between the two.
    CScopedLock u(m_updateLock);
    if (!UpdateContent(head.flags, &msg))
        LogMessage("image %d: relayed content refused\n", m_id);
    else if (msg.HasReadError())
        LogMessage("image %d: relayed content cut short, taken with zeros\n", m_id);
    if (head.has[0] || head.has[1])
        WithTreeLock([&] { head.Apply(this); });
}

// ---- drawing (render thread)

int CSurfImageLocal::Draw(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    // Both alphas run to 255, so 128 with an m_alpha of 128 gives 16384 / 255 = 64. It is set
    // before the base draw so that it holds for the content drawn there.
    if (m_style & kStyleGlobalAlpha)
        GlobalAlpha = ClampToInt(int64_t(alpha) * m_alpha / 255);
    return CSurf::Draw(alpha, clip, matrix, dc);
}

// Draws the surface's own content first and the fallback only while there is none. The style is
// looked at again on each frame, as it may have changed or a decode may have reset the
// orientation.
void CSurfImageLocal::DrawContent(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    if (m_style & kStyleQuarter)
        m_orientation = 3;
    else if (m_style & kStyleHalfTurn)
        m_orientation = 2;
    else if (m_style & kStyleThreeQuarter)
        m_orientation = 4;
    const int drew = DrawVideo(alpha, clip, matrix, dc);
    CScopedLock l(m_lock);
    if (!m_fallback)
        return;
    // The first picture of its own ends the fallback for good; later frames without a picture draw
    // nothing in its place until a record sets a new one.
    if (drew) {
        m_fallback->Release();
        m_fallback = nullptr;
        return;
    }
    const CKTRect dest = GetSizeRect(dc.layout);
    const int params[4] = {alpha, 0, 0, 0};
    BuildModelMatrix(matrix, dc);
    m_fallback->Draw(&dest, m_orientation, 0, m_model, params);
}

// Needs m_lock and the render thread, as it destroys and builds what is drawn. HandleImageData
// clears the drop mark when it stores a new list, so a waiting list is not lost to an older mark.
void CSurfImageLocal::TakePrimitivesLocked()
{
    if (m_dropPrimitives) {
        m_primitives.reset();
        m_dropPrimitives = false;
    }
    if (m_primitivesMsg) {
        auto enc = std::make_unique<CGraphicEncoder>();
        CKTMSGReader r = m_primitivesMsg->Reader();
        enc->ReadPrimitives(&r);
        m_primitives = std::move(enc);
        m_primitivesMsg.reset();
    }
}

FrameCost CSurfImageLocal::ContentCost(const CKTRect& pixels, const SurfDrawContext& dc)
{
    // Worked out in the draw pass (GL current): a list that came since is read first.
    CScopedLock l(m_lock);
    TakePrimitivesLocked();
    // Only primitives lists report a cost here; a surface showing a picture answers with an empty
    // one.
    if (!m_primitives)
        return FrameCost{};
    // The items are not clipped to the surface: they count where they can land.
    const CKTRect w = GetDrawRect(dc);
    return FrameCost{m_primitives->CoverWithin(pixels, w.x, w.y), 0, 0};
}

// Returns nonzero when something was drawn, which lets DrawContent drop the fallback. A primitives
// list goes before a picture. m_lock is held throughout, so no decode can replace the object in
// the middle of a draw.
int CSurfImageLocal::DrawVideo(int alpha, ClipStack& clip, const float* matrix, SurfDrawContext& dc)
{
    CScopedLock l(m_lock);
    TakePrimitivesLocked();
    if (m_primitives) {
        // Each item counts toward the frame's fill: past it the lowest are left out.
        if (dc.Bounded()) {
            const CKTRect w = GetDrawRect(dc);
            int leftOut = 0;
            dc.spent.pixels += m_primitives->DrawWithin(alpha, matrix, dc.x, dc.y, dc.pixelClip, w.x, w.y,
                                                        dc.FillRoom(), &leftOut);
            dc.fillSkipped += leftOut;
        } else {
            m_primitives->Draw(alpha, matrix, dc.x, dc.y);
        }
        return 1;
    }
    if (!m_current)
        return 0;
    int w = 0, h = 0;
    PictureSizeLocked(&w, &h);
    const int W = m_rect[dc.layout & 1].dx, H = m_rect[dc.layout & 1].dy;
    int fx = 0, fy = 0, fw = W, fh = H;
    float s = 1.0f;
    if (m_style & kStyleFitAspect) {
        // Sizes of 0 are raised to 1 to keep the aspect defined. A square picture in 200 x 100
        // gets 100 x 100, and fx = 100 - 50 = 50 centres it.
        const CKTRect f = CKTRect::FitAspect(CKTRect(0, 0, W, H), std::max(1, w), std::max(1, h));
        fw = f.dx;
        fh = f.dy;
        fx = W / 2 - fw / 2;
        fy = H / 2 - fh / 2;
        const int blend = m_blend;
        // Goes from 1 at blend 0 to W / fw at blend 1000, where the picture fills the width. With
        // W = 200 and fw = 100, blend 500 gives 2000 * 500 / 1000000 + 0.5 = 1.5.
        if (w >= 2 && blend > 0 && fw > 0)
            s = float(int64_t(W) * 1000 / fw) * float(blend) / 1000000.0f + float(1000 - blend) / 1000.0f;
    }
    // Reading and clearing in one step gives one upload per new picture, and it has to come before
    // the draw that uses the texture.
    if (m_flags.fetch_and(~kNewPixels) & kNewPixels)
        m_current->UpdateGL();
    // The draw origin is a saturated window position; the picture's offset adds to it.
    const int savedX = dc.x, savedY = dc.y;
    dc.x = ClampToInt(int64_t(dc.x) + fx);
    dc.y = ClampToInt(int64_t(dc.y) + fy);
    BuildModelMatrix(matrix, dc);
    if (s != 1.0f) {
        float scaled[16];
        MatrixScale(m_model, scaled, s, s, 1.0f);
        // Scaling works from the corner, so the picture is moved back to keep its centre; the
        // division by s is there because the move is itself scaled. With fw = 100 and s = 2 it is
        // -25, or -50 on screen: the picture covers -50 to 150, still centred on 50.
        MatrixTranslate(scaled, m_model, (fw - fw * s) / (2 * s), (fh - fh * s) / (2 * s), 0.0f);
    }
    const CKTRect dest(0, 0, fw, fh);
    // Read once, so the picture and its reflection are turned alike even if a decode changes the
    // orientation meanwhile.
    const int orientation = m_orientation;
    int params[4] = {alpha, 0, 0, 0};
    const int drew = m_current->Draw(&dest, orientation, 0, m_model, params);
    const int level = clip.originX;
    const int64_t reflected = int64_t(level) * alpha;
    // Below 255 the division would give alpha 0, so the second draw is saved. A level of 100 at
    // full alpha gives 25500 / 255 = 100 for the reflection.
    if (drew && level > 0 && reflected >= 255) {
        BuildMirrorMatrix(dc.layout, clip, 0);
        params[0] = ClampToInt(reflected / 255);
        m_current->Draw(&dest, orientation, 0, m_model, params);
    }
    // The draw context is the caller's, so the origin moved for this picture has to be put back.
    dc.x = savedX;
    dc.y = savedY;
    return drew;
}
