/*
 * Keeps the picture a camera surface shows and reports its stream to the controller. Frames are
 * put into the current render object under m_lock and marked with kCamNewFrame; Draw, on the
 * render thread, uploads and paints them. Replaced objects wait in a small trash list that Draw
 * empties, with the host's garbage as overflow. Host calls go through a gate that Detach drops,
 * and are made after m_lock and m_countLock are released. ReleaseAll ends the life of the objects:
 * from then on no new one becomes current.
 */
#include "ui/camera/CameraOutput.h"

#include <cstdio>

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "graphics/gl/GLDIB.h"
#include "link/KTMSG.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfaceHost.h"

namespace {
// Together these bound the wait for a free trash slot to about one second, 10 waits of 100 ms.
constexpr int kTrashWaits = 10;
constexpr unsigned kTrashWaitMs = 100;
}  // namespace

CCameraOutput::CCameraOutput(CSurfaceHost* host, int parentId, int ownId)
    : m_gate(host ? host->ThreadGate() : nullptr), m_parentId(parentId), m_ownId(ownId)
{
    const uint32_t now = ClockNowMs();
    m_byteWindowStart = m_uploadWindowStart = now;
}

CCameraOutput::~CCameraOutput()
{
    // ReleaseAll ran on the render thread when the surface went; a surface never drawn in a
    // session (tests) may leave objects that were never uploaded.
    ReleaseAll();
}

// Calls through its own reference to the gate, outside m_hostLock, so a Detach meanwhile neither
// waits for the call nor frees the gate under it. After Detach, f does not run.
template <typename F>
void CCameraOutput::WithHost(F&& f)
{
    std::shared_ptr<CSurfaceHostGate> gate;
    {
        CScopedLock lock(m_hostLock);
        gate = m_gate;
    }
    if (gate)
        gate->Call(f);
}

void CCameraOutput::SendInts(int msgId, std::initializer_list<int> values)
{
    // Two ids take 8 bytes and each value 4, so a width and a height make 16.
    CKTMSG m(0, msgId, 8 + 4 * int(values.size()));
    m.AddInt32(m_parentId);
    m.AddInt32(m_ownId);
    for (int v : values)
        m.AddInt32(v);
    WithHost([&](CSurfaceHost& h) { h.Send(&m); });
}

void CCameraOutput::SendStreamAddress(const void* ownPair, int size)
{
    CKTMSG m(0, SessionMsg::kStream, 12 + size);
    m.AddInt32(m_parentId);
    m.AddInt32(m_ownId);
    m.AddInt32(0);
    m.AddBytes(ownPair, size);
    WithHost([&](CSurfaceHost& h) { h.Send(&m); });
}

// Keeps the highest number running at once. A failed exchange reloads most, so the loop ends when
// this count is stored or another thread has recorded one at least as high.
void CCameraOutput::RunsBegin()
{
    const int now = ++m_running;
    int most = m_mostRunning.load();
    while (now > most && !m_mostRunning.compare_exchange_weak(most, now)) {
    }
}

void CCameraOutput::RunsEnd() { --m_running; }

void CCameraOutput::RequestRedraw()
{
    WithHost([](CSurfaceHost& h) { h.RequestRedraw(); });
}

void CCameraOutput::Detach()
{
    CScopedLock lock(m_hostLock);
    m_gate.reset();
}

// ---- render objects

CRenderObject* CCameraOutput::GetRenderObject()
{
    CScopedLock lock(m_lock);
    return m_current;
}

bool CCameraOutput::HasObject()
{
    CScopedLock lock(m_lock);
    return m_current != nullptr;
}

// Only swaps the pointer: the former object is not trashed here. Once ReleaseAll has run, the new
// object is trashed instead of shown.
void CCameraOutput::SetRenderObject(CRenderObject* object)
{
    CRenderObject* overflow = nullptr;
    {
        CScopedLock lock(m_lock);
        if (!m_gone) {
            m_current = object;
            return;
        }
        if (object)
            overflow = Trash(object);
    }
    ToGarbage(overflow);
}

// The render thread empties the list; when it stays full the object goes to the host's
// garbage, which is emptied on the render thread too.
CRenderObject* CCameraOutput::Trash(CRenderObject* object)
{
    // Needs m_lock held. A returned object still has no owner, and the caller passes it to
    // ToGarbage after unlocking.
    if (m_trashCount < kTrashMax) {
        m_trash[m_trashCount++] = object;
        return nullptr;
    }
    return object;
}

void CCameraOutput::ToGarbage(CRenderObject* object)
{
    if (!object)
        return;
    bool given = false;
    WithHost([&](CSurfaceHost& h) {
        h.AddRenderObjectToGarbage(object);
        given = true;
    });
    // No session, so no render thread either.
    if (!given)
        object->Release();
}

// May block its caller for the whole wait. The lock is released during each sleep so that Draw can
// empty the list, and another thread may fill the freed slot first, hence the overflow path.
void CCameraOutput::ReleaseRenderObject(CRenderObject* object)
{
    if (!object)
        return;
    for (int i = 0; i < kTrashWaits; ++i) {
        {
            CScopedLock lock(m_lock);
            if (m_trashCount < kTrashMax || m_gone)
                break;
        }
        LogMessage("Waiting for trash to be taken out\n");
        SleepMs(kTrashWaitMs);
    }
    CRenderObject* overflow;
    {
        CScopedLock lock(m_lock);
        // Another object may have become current during the wait; that one stays.
        if (m_current == object)
            m_current = nullptr;
        overflow = Trash(object);
    }
    ToGarbage(overflow);
}

void CCameraOutput::TrashCurrent()
{
    CRenderObject* old;
    {
        CScopedLock lock(m_lock);
        old = m_current;
    }
    ReleaseRenderObject(old);
    // The trash is emptied in Draw, so a redraw is needed even though there is nothing new to
    // show.
    RequestRedraw();
}

CRenderObject* CCameraOutput::AllocRenderObjectYUV()
{
    // Done before m_lock is taken, because it locks and may sleep for Draw to make room.
    ReleaseRenderObject(GetRenderObject());
    CScopedLock lock(m_lock);
    if (m_gone)
        return nullptr;
    m_current = new CYUVDIB(0);
    m_current->SetZoom(m_zoom, m_zoomX, m_zoomY);
    return m_current;
}

// The values are kept even without an object, so that one created later starts with the same zoom.
void CCameraOutput::SetZoom(int zoom, int x, int y)
{
    CScopedLock lock(m_lock);
    m_zoom = zoom;
    m_zoomX = x;
    m_zoomY = y;
    if (m_current)
        m_current->SetZoom(zoom, x, y);
}

// Drops the frame when there is no object, whereas ShowRGB creates one.
void CCameraOutput::ShowYUVFrame(const YUVFrame& frame)
{
    {
        CScopedLock lock(m_lock);
        if (!m_current)
            return;
        m_current->SetYUVFrame(&frame);
        // Set under the lock together with the frame, so Draw cannot see one without the other.
        flags.fetch_or(kCamNewFrame);
        ++m_frames;
    }
    RequestRedraw();
}

void CCameraOutput::ShowRGB(CRGBBuf* buffer)
{
    if (!buffer)
        return;
    {
        CScopedLock lock(m_lock);
        if (m_gone) {
            delete buffer;
            return;
        }
        if (!m_current) {
            m_current = new CRGBDIB();
            m_current->SetZoom(m_zoom, m_zoomX, m_zoomY);
        }
        m_current->SetRGBBuf(buffer);
        flags.fetch_or(kCamNewFrame);
        ++m_frames;
    }
    RequestRedraw();
}

// The current object may also be in the trash; skipping it in the loop avoids releasing it twice.
// The destructor's later call picks up what was trashed after the first.
void CCameraOutput::ReleaseAll()
{
    CScopedLock lock(m_lock);
    m_gone = true;
    for (int i = 0; i < m_trashCount; ++i)
        if (m_trash[i] != m_current)
            m_trash[i]->Release();
    m_trashCount = 0;
    if (m_current)
        m_current->Release();
    m_current = nullptr;
}

int CCameraOutput::Draw(const CKTRect& dest, int orient, const float* mvp, const int* params)
{
    CScopedLock lock(m_lock);
    for (int i = 0; i < m_trashCount; ++i) {
        if (m_trash[i] == m_current)
            m_current = nullptr;
        m_trash[i]->Release();
    }
    m_trashCount = 0;
    if (!m_current)
        return 0;
    // Tests and clears the flag in one step. Several frames arriving between two draws count as
    // one upload, so the rate below is that of pictures shown.
    if (flags.fetch_and(~kCamNewFrame) & kCamNewFrame) {
        m_current->UpdateGL();
        ++m_uploadedFrames;
        ++m_uploads;
        const uint32_t now = ClockNowMs();
        const uint32_t elapsed = now - m_uploadWindowStart;
        if (elapsed > kReportWindowMs) {
            // Hundredths of a frame per second: 60 uploads in 2000 ms give 3000, or 30.00. The
            // 64-bit product keeps large counts from overflowing.
            m_fps100 = int(int64_t(m_uploadedFrames) * 100000 / elapsed);
            m_uploadedFrames = 0;
            m_uploadWindowStart = now;
        }
    }
    return m_current->Draw(&dest, orient, 0, mvp, params);
}

// ---- reports

void CCameraOutput::ReportedSize(int* w, int* h)
{
    CScopedLock lock(m_lock);
    *w = m_reportedW;
    *h = m_reportedH;
}

void CCameraOutput::ReportVideoSize(int width, int height)
{
    const int o = orientation.load();
    {
        CScopedLock lock(m_lock);
        // Orientations 3 and 4 report the sides swapped, so 1280x720 goes out as 720x1280.
        if (o == 3 || o == 4) {
            std::swap(width, height);
        } else if (width == m_reportedW && height == m_reportedH) {
            return;
        }
        m_reportedW = width;
        m_reportedH = height;
    }
    SendInts(SessionMsg::kStreamSize, {width, height});
}

void CCameraOutput::SetStreaming(bool on)
{
    // The previous flags tell whether this call made the change, so of two threads setting the
    // same state only one reports it.
    const uint32_t before = on ? flags.fetch_or(kCamStreaming) : flags.fetch_and(~kCamStreaming);
    if (bool(before & kCamStreaming) == on)
        return;
    if (before & kCamEnabled)
        SendInts(SessionMsg::kStreamOnOff, {on ? 1 : 0});
}

void CCameraOutput::SetCodecName(const char* name)
{
    CScopedLock lock(m_lock);
    m_codecName = name;
}

void CCameraOutput::CountBytes(int n)
{
    int kbps, fps100;
    {
        CScopedLock lock(m_countLock);
        if (m_statsShown)
            m_ring[m_ringIndex].bytes += uint32_t(n);
        m_windowBytes += uint32_t(n);
        const uint32_t now = ClockNowMs();
        const uint32_t elapsed = now - m_byteWindowStart;
        if (elapsed <= kReportWindowMs)
            return;
        // Bits per millisecond equal kilobits per second: 250000 bytes in 2000 ms give 1000.
        m_kbps = int(uint64_t(m_windowBytes) * 8 / elapsed);
        m_windowBytes = 0;
        m_byteWindowStart = now;
        kbps = m_kbps;
        fps100 = m_fps100;
    }
    SendInts(SessionMsg::kStreamStatistics, {kbps, fps100});
}

void CCameraOutput::CountFrame()
{
    if (!m_statsShown)
        return;
    // m_lock guards the codec name, size and text, m_countLock the ring. Code needing both must
    // take them in this order to avoid a deadlock.
    CScopedLock lock(m_lock);
    CScopedLock counts(m_countLock);
    const uint32_t now = ClockNowMs();
    m_ring[m_ringIndex].timeMs = now;
    // After the step the index is at the oldest entry, whose time starts the span.
    m_ringIndex = (m_ringIndex + 1) % kStatsRing;
    const double span = double(now - m_ring[m_ringIndex].timeMs) / 1000.0;
    uint64_t bytes = 0;
    for (const RingEntry& e : m_ring)
        bytes += e.bytes;
    const double fps = span > 0 ? kStatsRing / span : 0.0;
    const double kbps = span > 0 ? double(bytes) * 8 / span / 1000 : 0.0;
    char line[160];
    snprintf(line, sizeof line, "%s %dx%d FPS %.1f BR %.0f kbps", m_codecName.c_str(), m_reportedW, m_reportedH,
             fps, kbps);
    m_statsLine = line;
    m_statsChanged = true;
    // The slot is about to collect the next frame's bytes, so its old count goes once it has been
    // summed.
    m_ring[m_ringIndex].bytes = 0;
}

// Hands out each new line once; without one, *line is left untouched.
bool CCameraOutput::TakeStatsLine(std::string* line)
{
    CScopedLock lock(m_lock);
    if (!m_statsChanged)
        return false;
    m_statsChanged = false;
    *line = m_statsLine;
    return true;
}
