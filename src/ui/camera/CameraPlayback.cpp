/*
 * Runs a camera's RTSP sessions on a thread of their own, one after another with a pause between,
 * until told to stop. Packets go from the session's Read through the codec's assembler and decoder
 * to the shared CCameraOutput; H.264 pictures too large for a texture go there through a second
 * thread that scales them. Jobs are chained through m_previous: a new one holds back its first run
 * until the job before has ended, or until the wait for it times out. Stop sets its flag first and
 * then signals m_wake, which the session and the pauses wait on.
 */
#include "ui/camera/CameraPlayback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLThread.h"
#include "graphics/gl/RenderObject.h"
#include "media/H264Decoder.h"
#include "media/H264Depacketizer.h"
#include "media/JPEGDecode.h"
#include "media/RTSP.h"
#include "media/RtpJpeg.h"
#include "media/VP8Decoder.h"
#include "media/VPXBuffer.h"
#include "link/TURNStream.h"
#include "ui/camera/CameraOutput.h"
#include "ui/camera/CameraPackets.h"

namespace {
constexpr uint32_t kStyleKeyFramesOnly = 0x400000;
constexpr uint32_t kStyleSizeHint = 0x30000;

// In H.264 these are the IDR slice and the sequence and picture parameter sets, the units from
// which decoding can start afresh.
bool IsKeyUnit(int type) { return type == 5 || type == 7 || type == 8; }
}  // namespace

// Pictures larger than the textures are scaled down on a thread of their own, and the calls
// that take the output's lock, which the scale-down holds, are made there too: a 4K picture's
// scale-down takes tens of milliseconds, in which the camera's socket, read by the playback
// thread, fills. The picture waits in one copy, which a camera's next picture finds free
// unless the scale-down takes longer than the pictures' interval.
class CDownscaledShow {
public:
    explicit CDownscaledShow(CCameraOutput* out) : m_out(out) {}
    // The thread uses this object's lock, frame and planes, so the destructor keeps waiting, a
    // second at a time, until it has exited. Setting m_quit under the lock means the thread cannot
    // miss it between testing and sleeping.
    ~CDownscaledShow()
    {
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        // It ends once the picture it has is shown.
        while (m_started && !m_thread.WaitForExit(1000)) {
        }
    }
    // The thread holds a plain pointer to this object, which therefore has to stay where it is.
    CDownscaledShow(const CDownscaledShow&) = delete;
    CDownscaledShow& operator=(const CDownscaledShow&) = delete;

    bool Started() const { return m_started; }
    bool Start()
    {
        m_started = m_thread.Start(&CDownscaledShow::Main, this, CKTThread::kStackSize, "Camera Scale") != 0;
        return m_started;
    }
    // Waits only while the picture before is still being scaled, as happens when pictures come
    // faster than one a scale-down.
    void Show(const YUVFrame& f)
    {
        {
            // Once m_pending is false the thread leaves m_frame and the planes alone until Show
            // sets it again, so they can be filled below without the lock. This relies on a single
            // thread calling Show.
            std::unique_lock<std::mutex> l(m_lock);
            m_wake.wait(l, [this] { return !m_pending; });
        }
        // Chroma has half the rows, rounded up: 1081 rows of luma go with 541 of chroma.
        const size_t ch = size_t(f.height + 1) / 2;
        auto copy = [](std::vector<uint8_t>& to, const uint8_t* from, size_t bytes) -> uint8_t* {
            if (!from)
                return nullptr;
            // Resizing to the same size allocates nothing, so pictures of one format reuse the
            // same memory.
            to.resize(bytes);
            std::memcpy(to.data(), from, bytes);
            return to.data();
        };
        // Takes over sizes, strides and crop; the plane pointers are then turned to the copies, so
        // the caller's planes need not outlive the call.
        m_frame = f;
        m_frame.y = copy(m_y, f.y, size_t(f.yStride) * size_t(f.height));
        m_frame.u = copy(m_u, f.u, size_t(f.uStride) * ch);
        m_frame.v = copy(m_v, f.v, size_t(f.vStride) * ch);
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_pending = true;
        }
        m_wake.notify_all();
    }

private:
    static void* Main(void* arg)
    {
        auto* self = static_cast<CDownscaledShow*>(arg);
        std::unique_lock<std::mutex> l(self->m_lock);
        for (;;) {
            // When a picture is pending and the end is asked for as well, the picture is shown
            // first and the next pass returns.
            self->m_wake.wait(l, [self] { return self->m_pending || self->m_quit; });
            if (!self->m_pending)
                return nullptr;  // asked to end, with no picture left
            // The slow part runs unlocked, so the destructor can set m_quit meanwhile. m_pending
            // stays true, which keeps Show from overwriting the picture in use.
            l.unlock();
            const YUVFrame& f = self->m_frame;
            self->m_out->ShowYUVFrame(f);
            self->m_out->ReportVideoSize(f.width - f.cropLeft - f.cropRight, f.height - f.cropTop - f.cropBottom);
            self->m_out->CountFrame();
            l.lock();
            self->m_pending = false;
            // One condition variable serves both sides, Show waiting for the copy to be free and
            // this loop for work; each tests its own condition again on waking.
            self->m_wake.notify_all();
        }
    }

    CCameraOutput* m_out;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_pending = false;  // m_frame is the thread's until it is shown
    bool m_quit = false;
    bool m_started = false;
    YUVFrame m_frame{};
    std::vector<uint8_t> m_y, m_u, m_v;
    CKTThread m_thread;
};

// The socket is returned whether or not it could be bound; Fd() stays -1 until a Bind succeeds.
std::shared_ptr<CCameraSocket> CCameraSocket::OnFixedPort(int port, bool taken)
{
    auto s = std::make_shared<CCameraSocket>(-1);
    s->m_port = port;
    // A port held elsewhere (another camera, another program) is bound by the runs once free.
    if (!taken)
        s->Bind();
    return s;
}

CCameraSocket::~CCameraSocket()
{
    const int fd = m_fd.exchange(-1);
    if (fd >= 0)
        close(fd);
}

bool CCameraSocket::Bind()
{
    // Makes the test and the bind one step: a second caller finds the first one's descriptor
    // instead of failing on a port this object already holds.
    std::lock_guard<std::mutex> l(m_bindLock);
    if (m_fd.load() >= 0)
        return true;
    if (!m_port)
        return false;
    // Close-on-exec keeps the descriptor out of programs started later, which would otherwise hold
    // the port after it is closed here.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(m_port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        LogMessage("camera: UDP port %d cannot be bound\n", m_port);
        if (fd >= 0)
            close(fd);
        return false;
    }
    // Stored only after the bind has succeeded, so Fd(), which takes no lock, does not give out a
    // descriptor that is still unbound.
    m_fd = fd;
    return true;
}

CCameraPlayback::CCameraPlayback(std::shared_ptr<CCameraOutput> out, CameraRunConfig config,
                                 std::shared_ptr<CCameraPlayback> previous)
    : m_out(std::move(out)), m_config(std::move(config)), m_previous(std::move(previous))
{
}

CCameraPlayback::~CCameraPlayback() = default;

void CCameraPlayback::Stop()
{
    // Only this run's waits watch m_wake: a relay stream or socket it shares stays usable.
    m_stop = true;
    m_wake.Signal();
    std::shared_ptr<CCameraPlayback> previous;
    {
        // The job's own thread clears m_previous when its runs begin, so it is copied under the
        // lock; the copy also keeps that job alive for the notification.
        std::lock_guard<std::mutex> l(m_phaseLock);
        previous = m_previous;
    }
    if (previous) {
        // Taken once, so that a wait between its test and its sleep sees the stop.
        { std::lock_guard<std::mutex> l(previous->m_phaseLock); }
        // A job that has not begun sleeps on the condition variable of the job before it, not on
        // its own, so that is the one to notify.
        previous->m_phaseChanged.notify_all();
    }
}

// Example: A runs, B waits for A, and C now replaces B. B never ran, so C is given A, or null if A
// has ended. Had B begun its runs, C would be given B itself.
std::shared_ptr<CCameraPlayback> CCameraPlayback::RunToWaitFor(const std::shared_ptr<CCameraPlayback>& replaced)
{
    if (!replaced)
        return nullptr;
    if (!replaced->Stopping())
        replaced->Stop();
    // WaitForPrevious tests the stop flag and sets m_ran under this same lock. As the stop was set
    // before, either m_ran is already true here or the job will never run.
    std::lock_guard<std::mutex> l(replaced->m_phaseLock);
    if (!replaced->m_ran) {
        const std::shared_ptr<CCameraPlayback>& p = replaced->m_previous;
        return p && !p->Ended() ? p : nullptr;
    }
    return replaced->Ended() ? nullptr : replaced;
}

bool CCameraPlayback::StartThread(CKTThread& thread, const std::shared_ptr<CCameraPlayback>& job)
{
    if (thread.StartShared(&CCameraPlayback::Main, job, "RTSP Playback"))
        return true;
    // Marks the job as stopped and ended, so that a job waiting for it does not sit out the whole
    // wait. m_previous is kept, and RunToWaitFor can still pass it on.
    job->m_stop = true;
    job->End();
    return false;
}

void* CCameraPlayback::Main(void* arg)
{
    // The argument is a shared_ptr on the heap that this thread must free. The copy keeps the job
    // alive until the thread returns, even if the surface has dropped it.
    std::shared_ptr<CCameraPlayback> self = *static_cast<std::shared_ptr<CCameraPlayback>*>(arg);
    delete static_cast<std::shared_ptr<CCameraPlayback>*>(arg);
    if (self->WaitForPrevious()) {
        self->m_out->RunsBegin();
        self->Loop();
        // The socket is closed (when nothing else holds it) before the next thread goes on.
        self->m_config.socket.reset();
        self->m_out->RunsEnd();
    }
    // Also reached when no run was made, since others may be waiting for this job to end.
    self->End();
    return nullptr;
}

void CCameraPlayback::End()
{
    // Let go before m_ended is set, so that whoever sees the end no longer finds the port held by
    // this job.
    m_config.socket.reset();
    {
        // Without the lock, a waiter between its test and its sleep could miss the notification.
        std::lock_guard<std::mutex> l(m_phaseLock);
        m_ended = true;
    }
    m_phaseChanged.notify_all();
}

bool CCameraPlayback::WaitForPrevious()
{
    std::shared_ptr<CCameraPlayback> previous;
    {
        std::lock_guard<std::mutex> l(m_phaseLock);
        previous = m_previous;
    }
    if (previous) {
        // This is the earlier job's lock. Holding this job's own during the wait would block Stop
        // and RunToWaitFor on it for up to 20 seconds.
        std::unique_lock<std::mutex> l(previous->m_phaseLock);
        if (!previous->m_phaseChanged.wait_for(l, std::chrono::milliseconds(kPreviousWaitMs),
                                               [&] { return previous->Ended() || Stopping(); }))
            LogMessage("camera: earlier playback thread still running; going on\n");
    }
    // The stop test and m_ran go together under the lock, so RunToWaitFor can tell for certain
    // whether runs will happen.
    std::lock_guard<std::mutex> l(m_phaseLock);
    // Asked to stop first: no run. The job after this one waits for `previous` in its place.
    if (Stopping())
        return false;
    m_ran = true;
    // Dropping the link lets the earlier job be freed, so a chain of replaced jobs does not grow.
    m_previous.reset();
    return true;
}

// 0 or 1 failures give 100 ms, 2 give 200, 3 give 400 and 7 give 6400; 8 would give 12800 and are
// cut to 10000. The loop stops at the limit, so a large count cannot overflow the pause.
unsigned CCameraPlayback::PauseAfter(int failures)
{
    unsigned pause = kRunPauseMs;
    for (int i = 1; i < failures && pause < kMaxRunPauseMs; ++i)
        pause *= 2;
    return pause < kMaxRunPauseMs ? pause : kMaxRunPauseMs;
}

bool CCameraPlayback::TakeSocket()
{
    CameraRunConfig& c = m_config;
    if (!c.socket || c.mediaSocket >= 0)
        return true;
    if (!c.socket->Bind())
        return false;
    // Only the number is copied; m_config.socket still owns the descriptor and has to be held
    // while runs use it.
    c.mediaSocket = c.socket->Fd();
    return true;
}

void CCameraPlayback::Loop()
{
    if (!m_config.profile)
        return;
    // A camera that answers without ever giving a picture is not asked again at once.
    int failures = 0;
    while (!Stopping()) {
        // The port is free once the run before has ended. A run that stopped waiting for that
        // one, or found the port held elsewhere, tries again after the pause.
        if (!TakeSocket()) {
            // Waiting on m_wake instead of sleeping lets Stop cut the pause short. A failed bind
            // counts as a failed run, so these pauses grow too.
            m_wake.Wait(int(PauseAfter(++failures)));
            continue;
        }
        bool shown = false;
        switch (m_config.profile->codec) {
        case kCodecNone:
            return;
        case kCodecMJPEG:
            m_out->SetCodecName("MJPEG");
            shown = RunMJPEG();
            break;
        case kCodecH264:
            m_out->SetCodecName("H.264");
            shown = RunH264();
            break;
        case kCodecVP8:
            m_out->SetCodecName("VP8");
            shown = RunVP8();
            break;
        default:
            m_wake.Wait(50);
            break;
        }
        // One picture is enough to clear the count: a stream that worked and then broke off is
        // tried again after 100 ms.
        failures = shown ? 0 : failures + 1;
        if (!Stopping())
            m_wake.Wait(int(PauseAfter(failures)));
    }
}

bool CCameraPlayback::UsesRelay() const { return m_config.relay && m_config.profile->codec == kCodecH264; }

std::unique_ptr<CRTSP> CCameraPlayback::Open(bool stopChecks)
{
    const CRTSPProfile& p = *m_config.profile;
    RtspSessionSetup s;
    s.url = p.url;
    s.controlUrl = p.controlUrl;
    s.transportMode = p.transportMode;
    s.credentials = p.credentials;
    s.mediaSocket = m_config.mediaSocket;
    if (m_config.mediaSocket >= 0) {
        // The session gets pointers into m_config, which lives as long as the job and so outlasts
        // each run's session.
        s.ownPair = &m_config.ownPair;
        s.peerPair = &m_config.peerPair;
    }
    s.wake = &m_wake;
    if (UsesRelay()) {
        // The connection stays from run to run, until the relay closes it or the surface goes.
        if (!m_config.relay->Connect(&m_wake)) {
            LogMessage("camera: relay connection failed\n");
            return nullptr;
        }
        m_config.relay->DropReplies();
        // The relay carries the media in place of the camera's own socket, so the socket and its
        // address pairs are taken out of the setup.
        s.mediaSocket = -1;
        s.ownPair = s.peerPair = nullptr;
        s.relayStream = m_config.relay.get();
    }
    auto rtsp = std::make_unique<CRTSP>(std::move(s));
    // A step counts as failed when a stop was asked for during it, so the chain below breaks off
    // before the next request.
    auto go = [&](int r) { return r && !(stopChecks && Stopping()); };
    if (!go(rtsp->IsOpen()) || !go(rtsp->Options()) || !go(rtsp->Describe()) ||
        !go(rtsp->OpenMediaSockets(p)) || !go(rtsp->SetupAndPlay())) {
        rtsp->EndSession();
        return nullptr;
    }
    return rtsp;
}

bool CCameraPlayback::QuietEndsRun(int n, uint32_t lastPacket, uint32_t stallMs, bool stallRule)
{
    if (n < 0) {
        // A closed connection ends the run even while stopping. A stall is not judged then; the
        // caller's own loop sees the stop.
        LogMessage("camera connection closed\n");
    } else if (stallRule && !Stopping() && ClockNowMs() - lastPacket > stallMs) {
        LogMessage("camera stream stalled\n");
    } else {
        return false;
    }
    if (!Stopping())
        m_out->SetStreaming(false);
    return true;
}

bool CCameraPlayback::RunH264()
{
    m_shown = 0;
    m_out->TrashCurrent();
    std::unique_ptr<CRTSP> rtsp = Open(true);
    if (!rtsp)
        return false;
    CH264Decoder decoder(m_config.profile.get(), 1);
    if (!m_out->HasObject())
        m_out->AllocRenderObjectYUV();
    std::vector<uint8_t> buffer(kPacketBuffer);
    CH264Depacketizer depacketizer(m_config.profile->payloadType);
    CH264AccessUnits units;
    // A media socket is greeted until media comes; a relay or an RTSP server that sends
    // nothing ends the run.
    const bool stallRule = UsesRelay() || m_config.mediaSocket < 0;
    // Counted from here, so a session that never sends a packet can stall as well.
    uint32_t lastPacket = ClockNowMs();
    int lastResult = kDecodeNoFrame;
    int extraReads = 0;
    // Declared after the decoder and so destroyed before it: leaving the run waits until the last
    // large picture has been shown.
    std::unique_ptr<CDownscaledShow> scaler;
    for (;;) {
        if (Stopping()) {
            // After a stop the loop goes on only while the decoder's last answer was busy, and for
            // at most five more passes.
            if (lastResult != kDecodeBusy || extraReads++ >= kBusyExtraReads)
                break;
            LogMessage("WARN: Waiting for VPU to recover state\n");
        }
        const int n = rtsp->Read(buffer.data(), kPacketBuffer, kH264ReadMs);
        if (n <= 0) {
            if (QuietEndsRun(n, lastPacket, kStallMs, stallRule)) {
                m_out->flags.fetch_and(~kCamNewFrame);
                return m_shown > 0;
            }
            continue;
        }
        m_out->CountBytes(n);
        lastPacket = ClockNowMs();
        depacketizer.AddPacket(buffer.data(), size_t(n));
        rtsp->SetReportInfo(htonl(depacketizer.GetSSRC()), depacketizer.GetNextSequence());
        // A packet may complete no unit, one or several, so the queue is emptied before the next
        // read.
        while (std::unique_ptr<CDataPacket> unit = depacketizer.GetNext()) {
            if (unit->length < 4)
                continue;
            // The type is the low five bits of the byte after a three-byte prefix: 0x65 gives 5,
            // an IDR slice. Shorter units have no such byte and were passed over above.
            const int type = unit->data[3] & 0x1F;
            // Only a key unit clears the error state; other units still go on to the decoder
            // meanwhile.
            if (depacketizer.IsErrorState() && IsKeyUnit(type)) {
                LogMessage("Depacketizer recovered error state\n");
                depacketizer.ClearErrorState();
            }
            const bool skip = (m_config.style & kStyleKeyFramesOnly) && !IsKeyUnit(type);
            // A skipped unit that ends its access unit still ends it.
            units.Add(unit->data, skip ? 0 : size_t(unit->length), depacketizer.GetUnitTimestamp(),
                      depacketizer.UnitEndsAccessUnit());
            const uint8_t* au = nullptr;
            size_t auLength = 0;
            while (units.Next(&au, &auLength)) {
                YUVFrame frame{};
                lastResult = decoder.DecodeYUV(au, int(auLength), &frame, 0, m_out.get());
                if (lastResult == kDecodeFrame)
                    ShowFrame(frame, scaler);
            }
        }
    }
    rtsp->Teardown();
    m_out->flags.fetch_and(~kCamNewFrame);
    return m_shown > 0;
}

void CCameraPlayback::ShowFrame(YUVFrame& frame, std::unique_ptr<CDownscaledShow>& scaler)
{
    // The larger of the stream's crop and the configured one counts, not their sum: 8 and 0 give
    // 8, 8 and 12 give 12.
    frame.cropLeft = std::max(frame.cropLeft, m_config.crop[0]);
    frame.cropRight = std::max(frame.cropRight, m_config.crop[1]);
    frame.cropTop = std::max(frame.cropTop, m_config.crop[2]);
    frame.cropBottom = std::max(frame.cropBottom, m_config.crop[3]);
    const int side = GLMaxTextureSide();
    // With a limit of 0 or less the test is off and the picture is shown directly.
    if (side > 0 && (frame.width > side || frame.height > side)) {
        // Kept for the rest of the run even when its thread could not start, so that a start is
        // not tried again for each picture.
        if (!scaler) {
            scaler = std::make_unique<CDownscaledShow>(m_out.get());
            if (!scaler->Start())
                LogMessage("camera: no thread to scale pictures down; scaled on the reading one\n");
        }
        if (scaler->Started()) {
            scaler->Show(frame);
            // Counted when handed over, on this thread, so m_shown needs no lock. The scaling
            // thread reports the size and counts the frame.
            ++m_shown;
            m_out->SetStreaming(true);
            return;
        }
    }
    m_out->ShowYUVFrame(frame);
    ++m_shown;
    m_out->SetStreaming(true);
    m_out->ReportVideoSize(frame.width - frame.cropLeft - frame.cropRight,
                           frame.height - frame.cropTop - frame.cropBottom);
    m_out->CountFrame();
}

bool CCameraPlayback::RunMJPEG()
{
    m_shown = 0;
    m_out->TrashCurrent();
    std::unique_ptr<CRTSP> rtsp = Open(true);
    if (!rtsp)
        return false;
    CMJPEGPacketPath path;
    const int size = m_config.profile->transportMode == kTransportInterleaved ? kInterleavedJpegBuffer : kPacketBuffer;
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    // Both bits must be set: a style with 0x10000 alone passes a hint of 0 by 0.
    const bool hint = (m_config.style & kStyleSizeHint) == kStyleSizeHint;
    uint32_t lastPacket = ClockNowMs();
    while (!Stopping()) {
        const int n = rtsp->Read(buffer.data(), size, kJpegReadMs);
        if (n <= 0) {
            if (QuietEndsRun(n, lastPacket, kStallMs, true))
                return m_shown > 0;
            continue;
        }
        m_out->CountBytes(n);
        lastPacket = ClockNowMs();
        CRGBBuf* rgb = path.OnPacket(buffer.data(), n, hint ? m_config.hintWidth : 0, hint ? m_config.hintHeight : 0);
        if (!rgb)
            continue;
        // ShowRGB takes ownership, so the buffer must not be used or freed after this.
        m_out->ShowRGB(rgb);
        ++m_shown;
        m_out->CountFrame();
        m_out->SetStreaming(true);
    }
    rtsp->Teardown();
    return m_shown > 0;
}

bool CCameraPlayback::RunVP8()
{
    m_shown = 0;
    m_out->TrashCurrent();
    std::unique_ptr<CRTSP> rtsp = Open(true);
    if (!rtsp)
        return false;
    CVP8PacketPath path;
    if (!path.IsOpen()) {
        LogMessage("Failed to init vpx codec!\n");
        return false;
    }
    std::vector<uint8_t> buffer(kPacketBuffer);
    if (!m_out->HasObject())
        m_out->AllocRenderObjectYUV();
    uint32_t lastPacket = ClockNowMs();
    while (!Stopping()) {
        const int n = rtsp->Read(buffer.data(), kPacketBuffer, kH264ReadMs);
        if (n <= 0) {
            if (QuietEndsRun(n, lastPacket, kVP8StallMs, true)) {
                m_out->flags.fetch_and(~kCamNewFrame);
                return m_shown > 0;
            }
            continue;
        }
        m_out->CountBytes(n);
        lastPacket = ClockNowMs();
        // Starts from the current value, so a malformed packet leaves the orientation as it was.
        int orientation = m_out->orientation;
        path.OnPacket(buffer.data(), n, &orientation, [&](const YUVFrame& image) {
            // OnPacket has set the packet's orientation before it decodes, so the output has it
            // before the picture is shown.
            m_out->orientation = orientation;
            m_out->CountFrame();
            YUVFrame f = image;
            // The configured crop replaces the picture's own here, with negative values taken as
            // 0.
            f.cropLeft = std::max(0, m_config.crop[0]);
            f.cropRight = std::max(0, m_config.crop[1]);
            f.cropTop = std::max(0, m_config.crop[2]);
            f.cropBottom = std::max(0, m_config.crop[3]);
            m_out->ShowYUVFrame(f);
            ++m_shown;
            m_out->SetStreaming(true);
            m_out->ReportVideoSize(image.width, image.height);
        });
        // Also stored for packets that completed no picture.
        m_out->orientation = orientation;
    }
    rtsp->Teardown();
    m_out->flags.fetch_and(~kCamNewFrame);
    return m_shown > 0;
}
