#include "ui/camera/SurfRTSP.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Debug.h"
#include "graphics/gl/RenderObject.h"
#include "link/MsgReader.h"
#include "link/TURNStream.h"
#include "media/H264ParameterSets.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfText.h"
#include "ui/SurfaceHost.h"
#include "ui/camera/CameraOutput.h"
#include "ui/camera/CameraPlayback.h"

namespace {
constexpr uint32_t kStyleHalfTurn = 0x10000;
constexpr uint32_t kStyleQuarter = 0x100000;
constexpr uint32_t kStyleThreeQuarter = 0x800000;
constexpr uint32_t kStyleStun = 0x40000;
constexpr uint32_t kStyleFixedPort = 0x80000;
constexpr uint32_t kStyleOwnSocket = kStyleStun | kStyleFixedPort;
constexpr int kPropObscure = 0x4000000;
constexpr int kPropStateBit = 0x200000;
constexpr int kPropEnabled = 0x20000;
constexpr uint32_t kStateProperty = 0x8000;
constexpr int kAnimObscure = 29;
constexpr int kStunAttempts = 5;
constexpr int kRelayIdSize = 64;

bool PairSet(const AddressPair& p)
{
    static const uint8_t zero[16] = {};
    return memcmp(p.to, zero, sizeof zero) != 0;
}

// Jobs whose threads may still run, of any camera of any session: a job counts from its start
// until its thread has ended, also once asked to stop or its surface has gone.
template <class Job>
struct ThreadSlots {
    std::mutex lock;
    std::vector<std::weak_ptr<Job>> jobs;

    // Under lock.
    void Prune()
    {
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                                  [](const std::weak_ptr<Job>& w) {
                                      const std::shared_ptr<Job> j = w.lock();
                                      return !j || j->Ended();
                                  }),
                   jobs.end());
    }
    // The job is counted when fewer than bound are.
    bool Take(const std::shared_ptr<Job>& job, int bound)
    {
        std::lock_guard<std::mutex> l(lock);
        Prune();
        if (int64_t(jobs.size()) >= budgets::Scaled(bound))
            return false;
        jobs.push_back(job);
        return true;
    }
    int Count()
    {
        std::lock_guard<std::mutex> l(lock);
        Prune();
        return int(jobs.size());
    }
};

// Never destroyed: threads may end after the statics go.
ThreadSlots<CCameraPlayback>& Slots()
{
    static ThreadSlots<CCameraPlayback>* const slots = new ThreadSlots<CCameraPlayback>();
    return *slots;
}
}  // namespace

int CSurfRTSP::PlaybackThreadsCounted() { return Slots().Count(); }

// What the STUN thread hands back; it outlives the surface when the thread does.
struct CSurfRTSP::Stun {
    std::shared_ptr<CCameraOutput> out;
    CKTCritical lock;
    std::shared_ptr<CCameraSocket> socket;
    AddressPair own{};
    bool kept = false;  // the surface holds the socket: own is its pair, reported again
    std::atomic<bool> done{false};  // set under lock; read without it to see the thread is over
    std::atomic<bool> ended{false};  // the thread has nothing left to do (or was never made)

    bool Ended() const { return ended.load(); }

    static void* Main(void* arg)
    {
        std::shared_ptr<Stun> self = *static_cast<std::shared_ptr<Stun>*>(arg);
        delete static_cast<std::shared_ptr<Stun>*>(arg);
        AddressPair own = self->own;
        int fd = -1;
        for (int i = 0; !self->kept && i < kStunAttempts && fd < 0; ++i)
            fd = OpenStreamSocket(own);
        {
            CScopedLock l(self->lock);
            if (fd >= 0)
                self->socket = std::make_shared<CCameraSocket>(fd);
            self->own = own;
            self->done = true;
        }
        self->out->SendStreamAddress(&own, sizeof own);
        self->ended = true;
        return nullptr;
    }
};

namespace {
ThreadSlots<CSurfRTSP::Stun>& StunSlots()
{
    static ThreadSlots<CSurfRTSP::Stun>* const slots = new ThreadSlots<CSurfRTSP::Stun>();
    return *slots;
}
}  // namespace

int CSurfRTSP::StunThreadsCounted() { return StunSlots().Count(); }

CSurfRTSP::CSurfRTSP(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, 19),
      m_out(std::make_shared<CCameraOutput>(Host(), parent ? parent->m_id : 0, id))
{
    KHRImageDescriptor khr;
    QueryKHRImageSupport(&khr);
}

CSurfRTSP::~CSurfRTSP()
{
    // Render thread: nothing here waits for a thread; they hold what they use.
    m_out->flags = 0;
    StopPlayback();
    m_out->Detach();
    m_out->ReleaseAll();
    if (m_fallback)
        m_fallback->Release();
}

void CSurfRTSP::OnDetachFromWindow()
{
    m_out->flags.fetch_and(~kCamRunning);
    StopPlayback();
    m_out->Detach();
}

bool CSurfRTSP::PlaybackRunning() const { return m_job && !m_job->Ended(); }

bool CSurfRTSP::Playing() const { return m_job && !m_job->Stopping() && !m_job->Ended(); }

int CSurfRTSP::MediaSocket() const
{
    CScopedLock l(m_lock);
    return m_socket ? m_socket->Fd() : -1;
}

// ---- render objects

CRenderObject* CSurfRTSP::GetRenderObject() { return m_out->GetRenderObject(); }
void CSurfRTSP::ReleaseRenderObject(CRenderObject* object) { m_out->ReleaseRenderObject(object); }
void CSurfRTSP::SetRenderObject(CRenderObject* object) { m_out->SetRenderObject(object); }
CRenderObject* CSurfRTSP::AllocRenderObjectYUV() { return m_out->AllocRenderObjectYUV(); }

void CSurfRTSP::SetFallback(CRenderObject* object)
{
    CRenderObject* old = m_fallback;
    m_fallback = object;
    if (!old)
        return;
    if (m_host)
        m_host->AddRenderObjectToGarbage(old);
    else
        old->Release();
}

// ---- tree

CSurf* CSurfRTSP::CreateChild(int type, int id, const CKTRect& rect0, const CKTRect& rect1)
{
    if (type != kStatsChildType)
        return nullptr;
    m_statsText = new CSurfText(this, id, rect0, rect1, 6);
    m_out->SetStatsShown(true);
    return m_statsText;
}

bool CSurfRTSP::StatsChildPresent() const
{
    for (const CSurf* c = m_firstChild; c; c = c->m_next)
        if (c == m_statsText)
            return true;
    return false;
}

int CSurfRTSP::SetAlpha(int alpha, int noInvalidate)
{
    const int r = CSurf::SetAlpha(alpha, noInvalidate);
    UpdateVisibility();
    return r;
}

void CSurfRTSP::ApplyAnimationStep(CSurfAnimation* a)
{
    CSurf::ApplyAnimationStep(a);
    if (a->m_key == ANIM_ALPHA) {
        UpdateVisibility();
    } else if (a->m_key == kAnimObscure) {
        m_obscure = a->m_value;
        Invalidate();
    }
}

void CSurfRTSP::ApplyZoom(int zoom, int centreX, int centreY, int, int, int)
{
    m_zoomCentreX = centreX;
    m_zoomCentreY = centreY;
    m_out->SetZoom(zoom, centreX, centreY);
}

// ---- drawing (render thread)

void CSurfRTSP::DrawContent(int alpha, ClipStack&, const float* matrix, SurfDrawContext& dc)
{
    if (m_style & kStyleQuarter)
        m_out->orientation = 3;
    else if (m_style & kStyleHalfTurn)
        m_out->orientation = 2;
    else if (m_style & kStyleThreeQuarter)
        m_out->orientation = 4;
    const int orientation = m_out->orientation.load();
    const CKTRect dest = GetSizeRect(dc.layout);
    const int params[4] = {alpha, m_obscure, 0, 0};
    BuildModelMatrix(matrix, dc);
    const int drew = m_out->Draw(dest, orientation, m_model, params);
    if (drew && m_fallback) {
        m_fallback->Release();
        m_fallback = nullptr;
    } else if (!drew && m_fallback) {
        m_fallback->Draw(&dest, orientation, 0, m_model, params);
    }
    std::string line;
    if (m_out->TakeStatsLine(&line)) {
        if (StatsChildPresent())
            m_statsText->SetTextContent(line.c_str());
        else
            m_out->SetStatsShown(false);
    }
}

// ---- property record and properties (communication thread)

int CSurfRTSP::UpdateFromMessage(CKTMSGReader* msg, int)
{
    const int source = msg->GetInt32();
    if (source && m_host) {
        CSurf* s = m_host->FindSurf(source);
        CRenderObject* r = (s && s != this) ? s->GetRenderObject() : nullptr;
        if (r) {
            r->AddRef();
            SetFallback(r);
        }
    }
    if (m_out->flags & kCamConfigured) {
        m_out->SetStreaming(false);
        m_out->flags.fetch_and(~kCamRunning);
        StopPlayback();
        m_profile.reset();
    }
    // A record cut short takes zeros: a missing kind is no stream, a missing codec no playback.
    const int kind = msg->GetByte();
    if (kind != 0) {
        auto profile = std::make_unique<CRTSPProfile>();
        profile->Read(*msg);
        if (kind == 2 || kind == 3)
            for (int& c : m_crop)
                c = msg->GetByte();
        uint8_t id[kRelayIdSize];
        CKTString name;
        if (kind == 3) {
            msg->GetInt32();
            msg->GetInt32();
            msg->GetBytes(id, kRelayIdSize);
            msg->ReadString(name);
        }
        // The first relay stream stays for the surface's life, later records are read past:
        // one made from a record cut short would keep its zero id for good.
        if (kind == 3 && !m_relay && !msg->HasReadError()) {
            name.ToNarrow8();
            m_relay = std::make_shared<CTURNStream>(name.GetNarrow() ? name.GetNarrow() : "", id, 1);
            m_hasRelay = true;
        }
        m_profile = std::move(profile);
    }
    // The fixed port before the run starts, so that the run reads the new socket.
    if (m_style & kStyleFixedPort)
        RebindFixedPort();
    const bool wasConfigured = (m_out->flags & kCamConfigured) != 0;
    if (wasConfigured || m_hasRelay)
        UpdateVisibility();
    if (!m_hasRelay && (m_style & kStyleStun))
        StartStunThread();
    m_out->flags.fetch_or(kCamConfigured);
    return 1;
}

void CSurfRTSP::RebindFixedPort()
{
    const int port = kFixedPortBase + int(int8_t(m_style >> 24));
    std::shared_ptr<CCameraSocket> old;
    {
        CScopedLock l(m_lock);
        old = std::move(m_socket);
    }
    // Closed first. A run that was just asked to stop may hold it a moment longer: then the
    // next run binds the port once that one has ended.
    const bool taken = old && old->Port() == port && old.use_count() > 1;
    old.reset();
    std::shared_ptr<CCameraSocket> s = CCameraSocket::OnFixedPort(port, taken);
    CScopedLock l(m_lock);
    m_socket = std::move(s);
}

void CSurfRTSP::SetProperty(int code, int value, int timeMs)
{
    switch (code) {
    case kPropObscure:
        StartAnimation(kAnimObscure, m_obscure, value, uint32_t(std::max(0, timeMs)), 0, CURVE_LINEAR, 1, 0, 0);
        return;
    case kPropStateBit:
        if (value)
            m_state |= kStateProperty;
        else
            m_state &= ~kStateProperty;
        return;
    case kPropEnabled:
        if (value) {
            m_out->flags.fetch_or(kCamEnabled);
            if ((m_style & kStyleStun) && !m_hasRelay) {
                TakeStunResult();
                if (MediaSocket() < 0)
                    StartStunThread();
            }
        } else {
            m_out->flags.fetch_and(~(kCamEnabled | kCamRunning));
        }
        UpdateVisibility();
        return;
    default:
        CSurf::SetProperty(code, value, timeMs);
    }
}

void CSurfRTSP::StartStunThread()
{
    m_stunAgain = false;
    if (m_stun && !m_stun->done)
        return;
    // A socket the last thread obtained stays (its pair went to the controller, which may be
    // naming the peer for it): the new thread reports that pair again instead of opening another.
    TakeStunResult();
    auto stun = std::make_shared<Stun>();
    stun->out = m_out;
    {
        CScopedLock l(m_lock);
        stun->kept = m_socket && m_socket->Port() == 0;
        if (stun->kept)
            stun->own = m_ownPair;
    }
    if (!StunSlots().Take(stun, kMaxStunThreads)) {
        if (!m_waitingForStun)
            LogMessage("camera %d: %d STUN threads run already; asks again when one ends\n", m_id,
                       kMaxStunThreads);
        m_waitingForStun = true;
        m_stunAgain = true;
        RetryLater();
        return;
    }
    m_waitingForStun = false;
    m_stun = stun;
    // A thread that has reported may not have returned yet; it holds only its own record.
    if (!m_stunThread.StartShared(&Stun::Main, m_stun, "STUN Thread")) {
        LogMessage("camera %d: no STUN thread; the next show, enable or record asks again\n", m_id);
        m_stun->ended = true;
        m_stun.reset();
        m_stunAgain = true;
    }
}

void CSurfRTSP::RetryLater()
{
    if (!m_slotTimer && m_host) {
        m_host->AddTimer(this, kSlotRetryMs, 0);
        m_slotTimer = true;
    }
}

void CSurfRTSP::TakeStunResult()
{
    if (!m_stun)
        return;
    CScopedLock s(m_stun->lock);
    if (!m_stun->done)
        return;
    CScopedLock l(m_lock);
    if (m_stun->socket) {
        m_socket = std::move(m_stun->socket);
        m_ownPair = m_stun->own;
    }
}

void CSurfRTSP::HandleStreamMessage(CKTMSGReader* msg)
{
    const int subType = msg->GetInt32();
    if (subType != 2)
        return;
    AddressPair peer;
    if (!msg->GetBytes(&peer, sizeof peer) || msg->HasReadError()) {
        LogMessage("camera %d: short source address dropped\n", m_id);
        return;
    }
    LogMessage("Got source address information\n");
    {
        CScopedLock l(m_lock);
        m_peerPair = peer;
    }
    UpdateVisibility();
}

void CSurfRTSP::UpdateVisibility()
{
    const bool visible = IsVisible(CurrentLayout()) != 0;
    const bool enabled = (m_out->flags & kCamEnabled) != 0;
    if (visible && enabled) {
        LogDebug("We're visible and enabled");
        m_out->flags.fetch_or(kCamRunning);
        if (!Playing()) {
            TakeStunResult();
            bool ready = true;
            bool socket = true;
            if (!m_hasRelay && (m_style & kStyleOwnSocket)) {
                CScopedLock l(m_lock);
                socket = m_socket != nullptr;
                ready = PairSet(m_peerPair) && socket;
            }
            // Shown again after a stop that closed the STUN socket: a fresh one is asked for.
            if (!socket && m_stunAgain && (m_style & kStyleStun))
                StartStunThread();
            if (!ready)
                return;
            StartPlayback();
        }
    } else {
        LogDebug("Not starting video state = %d IsVisible() returns %d", int(m_out->flags.load()), int(visible));
        m_out->flags.fetch_and(~kCamRunning);
        StopPlayback();
    }
    CSurf::UpdateVisibility();
}

int CSurfRTSP::OnDisconnect()
{
    // Every camera of the session is asked before any has ended: none waits for another.
    m_out->flags = 0;
    StopPlayback();
    return CSurf::OnDisconnect();
}

// ---- playback thread

void CSurfRTSP::StartPlayback()
{
    if (!m_profile)
        return;
    const bool waited = m_waitingForSlot;
    StopPlayback();
    CameraRunConfig c;
    c.profile = m_profile->Clone();
    c.style = m_style;
    std::copy(std::begin(m_crop), std::end(m_crop), c.crop);
    c.hintWidth = m_rect[0].dx;
    c.hintHeight = m_rect[0].dy;
    c.relay = m_relay;
    {
        CScopedLock l(m_lock);
        if (m_socket && (m_style & kStyleOwnSocket)) {
            c.socket = m_socket;
            c.ownPair = m_ownPair;
            c.peerPair = m_peerPair;
        }
    }
    // The thread before this one may still be ending: the new one waits for it, the surface
    // does not.
    std::shared_ptr<CCameraPlayback> previous = CCameraPlayback::RunToWaitFor(m_job);
    auto job = std::make_shared<CCameraPlayback>(m_out, std::move(c), std::move(previous));
    if (!Slots().Take(job, kMaxPlaybackThreads)) {
        // The job is dropped unstarted; the one before stays asked to stop.
        if (!waited)
            LogMessage("camera %d: %d playback threads run already; starts when one ends\n", m_id,
                       int(budgets::Scaled(kMaxPlaybackThreads)));
        m_waitingForSlot = true;
        RetryLater();
        return;
    }
    m_waitingForSlot = false;
    m_job = std::move(job);
    // Without a thread the job counts as ended: the next show, enable or record starts again.
    if (!CCameraPlayback::StartThread(m_playbackThread, m_job))
        LogMessage("camera %d: no playback thread\n", m_id);
}

void CSurfRTSP::OnTimer()
{
    CSurf::OnTimer();
    m_slotTimer = false;
    // Render thread, with the draw lock held as the communication thread's calls are: started
    // if still visible and enabled, else refused again with a new timer.
    if (m_waitingForStun) {
        if (!m_hasRelay && IsVisible(CurrentLayout()) && (m_out->flags & kCamEnabled) && MediaSocket() < 0)
            StartStunThread();
        else
            m_waitingForStun = false;  // m_stunAgain stays: the next show, enable or record asks
    }
    if (m_waitingForSlot)
        UpdateVisibility();
}

void CSurfRTSP::StopPlayback()
{
    m_waitingForSlot = false;
    if (!m_job || m_job->Stopping())
        return;
    m_job->Stop();
    if (m_style & kStyleStun) {
        // The run keeps the socket open until it ends; the next start obtains a fresh one.
        CScopedLock l(m_lock);
        m_stunAgain = m_stunAgain || m_socket != nullptr;
        m_socket.reset();
        m_ownPair = AddressPair{};
        m_peerPair = AddressPair{};
    }
}

void CSurfRTSP::GetSizeFromParameterSets(int* width, int* height) const
{
    *width = *height = 0;
    if (!m_profile || !m_profile->ExtraData())
        return;
    const uint8_t* d = m_profile->ExtraData();
    const size_t n = size_t(m_profile->ExtraLength());
    for (size_t i = 0; i + 3 < n; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1 || (d[i + 3] & 0x1F) != 7)
            continue;
        CH264_SPS sps(d + i, n - i, 3);
        if (sps.IsValid()) {
            *width = sps.width;
            *height = sps.height;
        }
    }
}
