// Cameras in a whole session: a main window on the harness with its communication and render
// threads, the controller's messages over the link from the test controller, the streams from
// the RTSP test server or through the relay fake. What the controller sends to a playing camera (property records,
// disable and enable, fades, removal) is answered at once and the pictures keep coming; closing
// the session does not wait for cameras that are still connecting.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../link/FakeRelay.h"
#include "../link/SilentListener.h"
#include "../media/RtspTestServer.h"
#include "../thread_stacks.h"
#include "TestController.h"
#include "camera_feed.h"
#include "camera_test_util.h"
#include "foundation/scratch_dir.h"
#include "media/RTSP.h"
#include "media/RTSPProfile.h"
#include "session_display.h"
#include "ui/SessionMessageIds.h"
#include "ui/UiClock.h"
#include "ui/camera/CameraOutput.h"
#include "ui/camera/SurfRTSP.h"
#include "ui_test_util.h"

namespace {

using camera_test::WaitFor;
using Clock = std::chrono::steady_clock;

constexpr int kSide = Display::kSide;
constexpr int kRootId = 10;
constexpr int kPropEnabled = 0x20000;
constexpr int kPropAlpha = 1;
// A dispatch that waited for a camera thread took 20 s or more, and a deadlock never returns.
// Far above what a loaded machine needs, far below both.
constexpr int kAnswerMs = 5000;
// With many rectangles every frame holds the draw lock for seconds on the software rasteriser
// in the sanitizer tree on a loaded machine (up to 6 s seen), and a message waits for the frame
// being drawn, its probe perhaps for the next: a hang guard above two such frames. A deadlock
// never answers, and a removal that waited out a camera thread's 60 s stop answers later still.
constexpr int kSlowFramesAnswerMs = 30000;

int32_t Int(const std::vector<uint8_t>& p, size_t at)
{
    return at + 4 <= p.size() ? int32_t(uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
                                        uint32_t(p[at + 3]) << 24)
                              : 0;
}

void WriteProfile(CKTMSG& m, const std::string& url, int transport)
{
    camera_test::AddCameraProfile(m, url, kCodecH264, 96, transport);
}

class CameraSession : public ControllerSessionTest {
protected:
    void SetUp() override
    {
        ControllerSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Connect());
        // A camera may take longer than the link's silence limit to show again.
        ASSERT_TRUE(StartSession(kSide, kSide));
        wnd.reset(display.StartWindow(kSide, kSide));
        // Client ports away from those other camera tests run through in parallel.
        CRTSP::ResetClientPortCounter(7000);
        Send(*CreateMessage(0, Rect(kRootId, CKTRect(0, 0, kSide, kSide), 0x202020)));
    }
    void TearDown() override
    {
        // As the shell's shut-down: the cameras are asked to stop first.
        if (wnd)
            DisconnectWindow();
        ControllerSessionTest::TearDown();
    }

    void Send(const CKTMSG& m) { SendToViewer(m); }

    // A 20125 for a surface that does not exist, answered by 20203 once the communication
    // thread has dealt with everything sent before it (under the draw lock, as any tree
    // change): true when the answer came within m_answerMs. *ms: how long it took.
    bool Answered(long long* ms = nullptr)
    {
        const int tag = 900000 + ++m_probes;
        auto m = RecordMessage(SessionMsg::kUpdateContent, 1);
        m->AddInt32(tag);
        m->AddInt32(0);
        const auto t0 = Clock::now();
        Send(*m);
        const bool got = WaitFor(
            [&] {
                for (const TestCtlMessage& r : controller.Received())
                    if (r.msgId == SessionMsg::kUpdateAck && Int(r.payload, 0) == tag)
                        return true;
                return false;
            },
            m_answerMs / 1000, 5);
        const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        m_slowest = std::max(m_slowest, took);
        if (ms)
            *ms = took;
        return got;
    }

    void CreateCamera(int id, const CKTRect& r, const std::string& url, int transport = kTransportUdp)
    {
        SurfRecord cam = Widget(id, 19, r, 0, [=](CKTMSG& m) { WriteProfile(m, url, transport); });
        Send(*CreateMessage(kRootId, cam));
    }
    // A property record for camera id: once made, the camera plays; playing, it starts again.
    void Record(int id, const std::string& url, int transport = kTransportUdp)
    {
        auto m = RecordMessage(SessionMsg::kProperties, 1);
        m->AddInt32(id);
        WriteProfile(*m, url, transport);
        Send(*m);
    }
    void Property(int id, int code, int value, int timeMs = 0)
    {
        auto m = RecordMessage(SessionMsg::kSetProperty, 1);
        m->AddInt32(id);
        m->AddInt32(code);
        m->AddInt32(value);
        m->AddInt32(timeMs);
        Send(*m);
    }
    // What camera id shares with its threads: it stays valid while the test holds it.
    std::shared_ptr<CCameraOutput> Output(int id)
    {
        std::shared_ptr<CCameraOutput> out;
        WaitFor(
            [&] {
                CScopedLock lock(wnd->m_drawLock);
                if (auto* s = dynamic_cast<CSurfRTSP*>(wnd->FindById(id)))
                    out = s->SharedOutput();
                return out != nullptr;
            },
            m_answerMs / 1000);
        return out;
    }
    bool PlaybackRunning(int id)
    {
        CScopedLock lock(wnd->m_drawLock);
        auto* s = dynamic_cast<CSurfRTSP*>(wnd->FindById(id));
        return s && s->PlaybackRunning();
    }
    int Alpha(int id)
    {
        CScopedLock lock(wnd->m_drawLock);
        CSurf* s = wnd->FindById(id);
        return s ? s->m_alpha : -1;
    }
    // Frames uploaded for the camera after `after`: the playback thread is delivering.
    static bool FramesAfter(const std::shared_ptr<CCameraOutput>& out, int after, int seconds = 60)
    {
        return WaitFor([&] { return out->Uploads() > after; }, seconds);
    }

    int m_probes = 0;
    long long m_slowest = 0;
    int m_answerMs = kAnswerMs;  // the hang guard of Answered and Output
};

// A camera thread asks for a frame while a message holds the draw lock (and the thread may hold
// locks of its own): the request takes no lock, so it returns, and the frame follows.
TEST_F(CameraSession, ARedrawRequestTakesNoLock)
{
    const int frames = display.frames;
    std::atomic<bool> done{false};
    wnd->m_drawLock.Lock();
    std::thread camera([&] {
        wnd->RequestRedraw();
        done = true;
    });
    const bool returned = WaitFor([&] { return done.load(); }, kAnswerMs / 1000, 5);
    wnd->m_drawLock.Unlock();
    camera.join();
    EXPECT_TRUE(returned) << "the request waited for the draw lock";
    EXPECT_TRUE(WaitFor([&] { return display.frames > frames; }, kAnswerMs / 1000, 5));
}

// The session outlives a wait longer than the link's silence limit (10 s without a message),
// as the longest waits for a picture are: the controller's pings keep it.
TEST_F(CameraSession, TheLinkOutlivesAWaitPastItsSilenceLimit)
{
    ASSERT_TRUE(WaitFor([&] { return controller.GetPingsSent() >= 6; }, 60, 20));
    EXPECT_TRUE(Answered());
    EXPECT_EQ(wnd->GetRunFlags() & (RUN_COMM | RUN_RENDER), RUN_COMM | RUN_RENDER);
}

// The messages a playing 720p camera gets, a hundred times over: each is answered at once (a
// property record, an enable after a disable and a fade-in used to wait for the old playback
// thread while it waited for the draw lock) and the picture comes back after each.
TEST_F(CameraSession, MessagesToAPlayingCameraAreAnsweredAndFramesKeepComing)
{
    RtspTestServer rtsp({"--size", "1280x720", "--seconds", "1200"});
    ASSERT_TRUE(rtsp.Ready()) << rtsp.Log();
    const std::string url = rtsp.Url() + "/h264";
    constexpr int kCam = 50;
    CreateCamera(kCam, CKTRect(0, 0, 256, 144), url);
    Record(kCam, url);
    std::shared_ptr<CCameraOutput> out = Output(kCam);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(FramesAfter(out, 0)) << rtsp.Log();

    // Which side stopped when no picture comes: the playback threads (frames), the render
    // thread (uploads, displays) or the server.
    const auto state = [&] {
        const std::string log = rtsp.Log();
        // Read without the draw lock: the render thread may be the one that stopped.
        const std::string render = "window state " + std::to_string(wnd->m_state) + ", redraw wanted " +
                                   std::to_string(int(wnd->m_redrawWanted.load())) + ", deferred " +
                                   std::to_string(int(wnd->m_displayDeferred)) + ", ms since the last display " +
                                   std::to_string(UiNowMs() - wnd->m_lastDisplay) + ", run flags " +
                                   std::to_string(wnd->GetRunFlags());
        return "frames " + std::to_string(out->Frames()) + ", uploads " + std::to_string(out->Uploads()) +
               ", displays " + std::to_string(display.frames) + ", flags " + std::to_string(out->flags.load()) +
               "; " + render + "; threads:\n" + ThreadStacks() + "alpha " + std::to_string(Alpha(kCam)) +
               "; the server's log ends:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    };
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        Record(kCam, url);
        ASSERT_TRUE(Answered()) << "property record";
        ASSERT_TRUE(FramesAfter(out, out->Uploads())) << state();

        Property(kCam, kPropEnabled, 0);
        Property(kCam, kPropEnabled, 1);
        ASSERT_TRUE(Answered()) << "disable, enable";
        ASSERT_TRUE(FramesAfter(out, out->Uploads())) << state();

        // The fade's steps run on the render thread: the last one of the fade-out stops the
        // run, the first one of the fade-in starts the next.
        Property(kCam, kPropAlpha, 0, 40);
        ASSERT_TRUE(WaitFor([&] { return Alpha(kCam) == 0; }, kAnswerMs / 1000, 2)) << "fade-out";
        Property(kCam, kPropAlpha, 255, 40);
        ASSERT_TRUE(WaitFor([&] { return Alpha(kCam) == 255; }, kAnswerMs / 1000, 2)) << "fade-in";
        ASSERT_TRUE(Answered()) << "after the fades";
        ASSERT_TRUE(FramesAfter(out, out->Uploads())) << state();
    }
    RecordProperty("slowest_answer_ms", int(m_slowest));
}

// Disable and enable, then two property records, as fast as the controller sends them to a
// playing camera, over UDP and interleaved: each new playback thread starts its runs only once
// the one before has ended (two would share the camera's picture, socket and sessions).
TEST_F(CameraSession, ACamerasPlaybackThreadsNeverOverlap)
{
    RtspTestServer rtsp({"--seconds", "1200"});
    ASSERT_TRUE(rtsp.Ready()) << rtsp.Log();
    const std::string url = rtsp.Url() + "/h264";
    constexpr int kCam = 55;
    CreateCamera(kCam, CKTRect(0, 0, 64, 48), url);
    Record(kCam, url);
    std::shared_ptr<CCameraOutput> out = Output(kCam);
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(FramesAfter(out, 0)) << rtsp.Log();
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        const int transport = i % 2 ? kTransportInterleaved : kTransportUdp;
        Property(kCam, kPropEnabled, 0);
        Property(kCam, kPropEnabled, 1);
        Record(kCam, url, transport);
        Record(kCam, url, transport);
        ASSERT_TRUE(Answered());
        // The next round stops a thread in the middle of its run.
        ASSERT_TRUE(FramesAfter(out, out->Uploads())) << rtsp.Log();
    }
    EXPECT_EQ(out->MostRunningAtOnce(), 1);
}

// "RTSP Playback" threads of this process.
int PlaybackThreads()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (e->d_name[0] != '.' && std::getline(comm, name) && name == "RTSP Playback")
                ++n;
        }
        closedir(d);
    }
    return n;
}

// At most kMaxPlaybackThreads cameras play at once: more cameras naming a closed port, all
// enabled, start that many playback threads and the rest wait (showing nothing); disabling
// playing ones frees their slots, and the waiting cameras start by themselves.
TEST_F(CameraSession, CamerasPastThePlaybackBoundStartWhenSlotsFree)
{
    const int kMax = CSurfRTSP::kMaxPlaybackThreads, kMore = 8, kFirst = 300;
    ASSERT_TRUE(WaitFor([] { return CSurfRTSP::PlaybackThreadsCounted() == 0; }, m_answerMs / 1000));
    // Nothing listens there: each run fails at once and the next comes after its pause.
    const std::string url = "rtsp://127.0.0.1:9/none";
    for (int i = 0; i < kMax + kMore; ++i)
        CreateCamera(kFirst + i, CKTRect((i % 10) * 8, (i / 10) * 8, 8, 8), url);
    for (int i = 0; i < kMax + kMore; ++i)
        Property(kFirst + i, kPropEnabled, 1);
    ASSERT_TRUE(Answered());
    std::vector<int> playing, waiting;
    for (int i = 0; i < kMax + kMore; ++i)
        (PlaybackRunning(kFirst + i) ? playing : waiting).push_back(kFirst + i);
    EXPECT_EQ(int(playing.size()), kMax);
    EXPECT_EQ(CSurfRTSP::PlaybackThreadsCounted(), kMax);
    EXPECT_LE(PlaybackThreads(), kMax);

    for (int i = 0; i < kMore && i < int(playing.size()); ++i)
        Property(playing[size_t(i)], kPropEnabled, 0);
    ASSERT_TRUE(Answered());
    EXPECT_TRUE(WaitFor(
        [&] {
            for (int id : waiting)
                if (!PlaybackRunning(id))
                    return false;
            return true;
        },
        m_answerMs / 1000))
        << "the waiting cameras did not start";
    EXPECT_LE(CSurfRTSP::PlaybackThreadsCounted(), kMax);
    EXPECT_LE(PlaybackThreads(), kMax);
}

// One RTP packet (payload type 96) in a relay data message.
fake_relay::Bytes Relayed(const camera_feed::Bytes& rtp)
{
    return fake_relay::DataMessage(int32_t(rtp.size()), std::string(rtp.begin(), rtp.end()));
}

// The units in one STAP-A packet, the marker set.
camera_feed::Bytes StapA(const std::vector<camera_feed::Unit>& units, uint16_t seq, uint32_t ts)
{
    camera_feed::Bytes payload = {0x78};
    for (const camera_feed::Unit& u : units) {
        payload.push_back(uint8_t(u.nal.size() >> 8));
        payload.push_back(uint8_t(u.nal.size()));
        payload.insert(payload.end(), u.nal.begin(), u.nal.end());
    }
    return camera_feed::Rtp(payload, seq, ts, true);
}

// A relayed camera (profile kind 3) hidden and shown again plays on, on the one relay connection
// its surface opened and with the one opening message for its stream id (a relay that pairs a
// stream id only once would leave it dark). The hidden run had read part of a message, a 32 x 32
// picture: that message never reaches the next run, and the framing holds.
TEST_F(CameraSession, AHiddenAndShownRelayedCameraKeepsItsOneRelayConnection)
{
    ScratchDir dir;
    const std::vector<camera_feed::Unit> feed =
        camera_feed::Units(camera_feed::Encode(dir.File("feed.h264"), {"red", "green"}));
    std::vector<camera_feed::Unit> small;
    for (const camera_feed::Unit& u : camera_feed::Units(camera_feed::Encode(dir.File("small.h264"), {"blue"}, "", "32x32")))
        if (u.picture == 0)
            small.push_back(u);
    ASSERT_FALSE(feed.empty());
    ASSERT_FALSE(small.empty());
    fake_relay::FakeRelay relay;
    constexpr int kCam = 80;
    fake_relay::Bytes id(64, 0);
    id[0] = 8;
    id[63] = 80;
    SurfRecord cam = Widget(kCam, 19, CKTRect(0, 0, 64, 48), 0, [&](CKTMSG& m) {
        camera_test::AddCameraProfile(m, "rtsp://relayed.invalid/cam", kCodecH264, 96, kTransportInterleaved, 3);
        for (int i = 0; i < 4; ++i)
            m.AddByte(0);
        m.AddInt32(0);
        m.AddInt32(0);
        m.AddBytes(id.data(), 64);
        m.AddString(CKTString("camera-relay"));
    });
    Send(*CreateMessage(kRootId, cam));
    const fake_relay::Bytes mode1 = {1, 0, 0, 0}, zero(4, 0);
    ASSERT_EQ(relay.AcceptOpening(30000), fake_relay::Message(CTURNStream::kOpenMsgId, fake_relay::Concat({mode1, zero, id})));
    std::shared_ptr<CCameraOutput> out = Output(kCam);
    ASSERT_NE(out, nullptr);
    uint16_t seq = 1;
    uint32_t ts = 0;
    const auto sendFeed = [&] {
        for (size_t i = 0; i < feed.size(); ++i) {
            const bool last = i + 1 == feed.size() || feed[i + 1].picture != feed[i].picture;
            relay.Send(Relayed(camera_feed::Rtp(feed[i].nal, seq++, ts + 3600 * uint32_t(feed[i].picture + 1), last)));
        }
        ts += 3600 * uint32_t(feed.back().picture + 2);
    };
    sendFeed();
    ASSERT_TRUE(FramesAfter(out, 0));

    // The playing run reads the first half of the small picture's message; then it is hidden.
    const fake_relay::Bytes stale = Relayed(StapA(small, seq++, ts));
    ts += 3600;
    const size_t half = stale.size() / 2;
    relay.Send(fake_relay::Bytes(stale.begin(), stale.begin() + long(half)));
    ASSERT_TRUE(WaitFor([&] { return relay.ViewerUnread() == 0; }, kAnswerMs / 1000)) << "the run reads it";
    Property(kCam, kPropAlpha, 0, 40);
    ASSERT_TRUE(WaitFor([&] { return Alpha(kCam) == 0; }, kAnswerMs / 1000, 2)) << "fade-out";
    ASSERT_TRUE(WaitFor([&] { return !PlaybackRunning(kCam); }, kAnswerMs / 1000)) << "the hidden camera's run ends";
    ASSERT_FALSE(relay.PeerClosed(0)) << "the run's end closed the relay connection";
    relay.Send(fake_relay::Bytes(stale.begin() + long(half), stale.end()));

    const int uploads = out->Uploads();
    Property(kCam, kPropAlpha, 255, 40);
    ASSERT_TRUE(WaitFor([&] { return Alpha(kCam) == 255; }, kAnswerMs / 1000, 2)) << "fade-in";
    sendFeed();
    ASSERT_TRUE(FramesAfter(out, uploads)) << "the shown camera plays";
    EXPECT_FALSE(relay.Pending(0)) << "a second relay connection";
    EXPECT_TRUE(relay.Read(1, 0).empty()) << "more than the one opening message";
    EXPECT_FALSE(relay.PeerClosed(0));
    bool fullSize = false, smallSize = false;
    for (const TestCtlMessage& r : controller.Received()) {
        if (r.msgId != SessionMsg::kStreamSize || Int(r.payload, 4) != kCam)
            continue;
        fullSize |= Int(r.payload, 8) == 64 && Int(r.payload, 12) == 48;
        smallSize |= Int(r.payload, 8) == 32;
    }
    EXPECT_TRUE(fullSize);
    EXPECT_FALSE(smallSize) << "the hidden run's message reached the next run";
}

// Many rectangles (slow frames on the software rasteriser) and four playing cameras, removed
// by one message and made again, fifty times: removing a camera whose thread was asking for a
// frame deadlocked the session, which then answered nothing.
TEST_F(CameraSession, RemovingPlayingCamerasNeverStopsTheSession)
{
    m_answerMs = kSlowFramesAnswerMs;
    RtspTestServer rtsp({"--seconds", "1200"});
    ASSERT_TRUE(rtsp.Ready()) << rtsp.Log();
    const std::string url = rtsp.Url() + "/h264";
    constexpr int kRects = 1500;
    for (int first = 0; first < kRects; first += 250) {
        auto m = RecordMessage(SessionMsg::kCreateLast, 250);
        for (int k = first; k < first + 250; ++k) {
            m->AddInt32(kRootId);
            WriteRecord(*m, Rect(1000 + k, CKTRect((k * 7) % (kSide - 4), (k * 13) % (kSide - 4), 4, 4),
                                 0x10 * (k % 16) | 0x4000));
        }
        Send(*m);
    }
    ASSERT_TRUE(Answered());
    constexpr int kCams = 4;
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::vector<std::shared_ptr<CCameraOutput>> outs;
        for (int c = 0; c < kCams; ++c) {
            CreateCamera(60 + c, CKTRect(64 * c, 0, 64, 48), url, c % 2 ? kTransportInterleaved : kTransportUdp);
            Record(60 + c, url, c % 2 ? kTransportInterleaved : kTransportUdp);
        }
        for (int c = 0; c < kCams; ++c) {
            outs.push_back(Output(60 + c));
            ASSERT_NE(outs.back(), nullptr);
        }
        // Every camera is delivering frames when the removal comes.
        for (const auto& o : outs)
            ASSERT_TRUE(FramesAfter(o, 0)) << rtsp.Log();
        auto remove = RecordMessage(SessionMsg::kRemove, kCams);
        for (int c = 0; c < kCams; ++c) {
            remove->AddInt32(kRootId);
            remove->AddInt32(60 + c);
        }
        Send(*remove);
        ASSERT_TRUE(Answered()) << "after the removal";
    }
    RecordProperty("slowest_answer_ms", int(m_slowest));
}

// Closing the session (the shell's shut-down disconnects every surface) while four cameras
// wait for hosts that never answer: every camera is asked to stop at once and each connect
// wait ends with its stop, where it used to hold the close for its 5 s connect time.
TEST_F(CameraSession, ClosingDoesNotWaitForCamerasStillConnecting)
{
    SilentListener silent;
    constexpr int kCams = 4;
    for (int c = 0; c < kCams; ++c) {
        CreateCamera(70 + c, CKTRect(64 * c, 0, 64, 48), silent.RtspUrl("/cam"), kTransportInterleaved);
        Record(70 + c, silent.RtspUrl("/cam"), kTransportInterleaved);
    }
    ASSERT_TRUE(Answered());
    std::vector<CSurfRTSP*> cams;
    {
        CScopedLock lock(wnd->m_drawLock);
        for (int c = 0; c < kCams; ++c)
            cams.push_back(dynamic_cast<CSurfRTSP*>(wnd->FindById(70 + c)));
    }
    for (CSurfRTSP* s : cams) {
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->PlaybackRunning());
    }
    // Each thread is in its connect now (its first step); the shell's thread closes.
    const auto t0 = Clock::now();
    DisconnectWindow();
    const auto closed = Clock::now() - t0;
    EXPECT_TRUE(WaitFor(
        [&] {
            CScopedLock lock(wnd->m_drawLock);
            return std::none_of(cams.begin(), cams.end(), [](CSurfRTSP* s) { return s->PlaybackRunning(); });
        },
        60));
    const auto ended = Clock::now() - t0;
    // Both far below the 5 s a connect waits for, however slow the machine.
    EXPECT_LT(closed, std::chrono::milliseconds(2500));
    EXPECT_LT(ended, std::chrono::milliseconds(2500));
    RecordProperty("close_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(closed).count()));
    RecordProperty("threads_ended_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()));
}

}  // namespace
