// A whole session against the test controller on loopback: session start, the threads, a
// tree built and changed by the controller and drawn by the render thread, input reported back.
#include <gtest/gtest.h>

#include "TestController.h"
#include "session_display.h"
#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "graphics/gl/GLThread.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"
#include "media/RTSPServer.h"
#include "media/stream_peer_util.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfRect.h"
#include "ui/widgets/SurfButton.h"
#include "ui/widgets/SurfScroll.h"
#include "ui_test_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>

UiTime TestClock::now{1000000u, 0};

// The widths are measured with Debian's fonts through fontconfig, whose caches live for the
// process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr int kW = 256, kH = 256;

class SessionTest : public ControllerSessionTest {
protected:
    void SetUp() override
    {
        ControllerSessionTest::SetUp();
        if (!HasFatalFailure()) {
            ASSERT_TRUE(Connect());
        }
    }
};

TEST_F(SessionTest, SessionStartSendsTheScreenAndOffers)
{
    ASSERT_EQ(41, CMainWnd::InitSession(0, 1024, 576, 1024, 576, 1, 0, 0.0f));
    ASSERT_TRUE(controller.WaitForMessage(20000, kSessionHangGuardMs));
    TestCtlMessage m;
    for (const TestCtlMessage& r : controller.Received())
        if (r.msgId == 20000)
            m = r;
    std::vector<uint8_t> wire = CTestController::Build(m.sinkId, m.msgId, m.payload);
    CKTMSG msg(wire.data(), wire.size());
    const int head[] = {0, 0x1F7FEEFF, 1024, 576, 1024, 576, 0, 0, 135, 135, 0, 0, 0x447BFC};
    for (int v : head)
        EXPECT_EQ(v, msg.GetInt32());
    EXPECT_EQ(0, msg.GetInt32());
    const char* urls[] = {":1554/streamid=0", ":1554/streamid=1"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(1, msg.GetInt32());
        CKTString s;
        msg.ReadString(s);
        EXPECT_STREQ(urls[i], s.GetNarrow());
        msg.ReadString(s);
        EXPECT_STREQ(urls[i], s.GetNarrow());
        msg.ReadString(s);
        EXPECT_TRUE(s.IsEmpty());
        msg.ReadString(s);
        EXPECT_TRUE(s.IsEmpty());
        msg.ReadString(s);
        EXPECT_STREQ(urls[i], s.GetNarrow());
        const int ints[] = {i == 0 ? 3 : 4, 0, 0, i == 0 ? 320 : 0, i == 0 ? 240 : 0, 0, 0, 0, 0};
        for (int v : ints)
            EXPECT_EQ(v, msg.GetInt32());
    }
    // Cached resource ids: a count and 16 bytes each.
    const int ids = msg.GetInt32();
    ASSERT_GE(ids, 0);
    msg.Skip(16 * ids);
    uint32_t address = 0, netmask = 0;
    GetSessionInterface(&address, &netmask);
    EXPECT_EQ(address, msg.GetUInt32());
    EXPECT_EQ(netmask, msg.GetUInt32());
    EXPECT_FALSE(msg.HasReadError());
    EXPECT_EQ(0, msg.GetRemaining());
}

TEST_F(SessionTest, ControllerBuildsTheTreeAndInputGoesBack)
{
    ASSERT_TRUE(StartSession(kW, kH));
    wnd.reset(display.StartWindow(kW, kH));

    SurfRecord root = Rect(10, CKTRect(0, 0, kW, kH), 0x404040);
    root.children.push_back(Rect(11, CKTRect(20, 20, 60, 40), 0x0000ff, SURF_STYLE_CLICKABLE));
    root.children.push_back(Rect(12, CKTRect(120, 100, 80, 60), 0xff0000));
    SendToViewer(*CreateMessage(0, root));
    ASSERT_TRUE(display.WaitFor(160, 130, 0xff0000));
    EXPECT_EQ(0x0000ffu, display.Px(50, 40));
    EXPECT_EQ(0x404040u, display.Px(5, 5));

    // Press and release on the clickable child.
    wnd->OnMouseDown(30, kH - 25, 0);
    wnd->OnMouseUp(30, kH - 25);
    controller.WaitForReceived(
        [](const std::vector<TestCtlMessage>& r) {
            return std::count_if(r.begin(), r.end(), [](const TestCtlMessage& m) { return m.msgId == 20204; }) >= 2;
        },
        kSessionHangGuardMs);
    std::vector<std::vector<int>> reports;
    for (const TestCtlMessage& r : controller.Received())
        if (r.msgId == 20204) {
            std::vector<int> v;
            for (size_t k = 0; k + 4 <= r.payload.size(); k += 4)
                v.push_back(int(uint32_t(r.payload[k]) | uint32_t(r.payload[k + 1]) << 8 |
                                uint32_t(r.payload[k + 2]) << 16 | uint32_t(r.payload[k + 3]) << 24));
            reports.push_back(v);
        }
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ((std::vector<int>{10, 11, 1, 10, 5}), reports[0]);
    EXPECT_EQ((std::vector<int>{10, 11, 0, 10, 5}), reports[1]);

    // A drag of more than a fifth of the width on the background.
    wnd->OnMouseDown(100, 60, 0);
    wnd->OnMouseMove(100 + kW / 5 + 1, 60, 0);
    wnd->OnMouseUp(100 + kW / 5 + 1, 60);
    ASSERT_TRUE(controller.WaitForMessage(20220, kSessionHangGuardMs));

    // A property update redraws.
    auto p = RecordMessage(20117, 1);
    p->AddInt32(12);
    p->AddColor24(0x00ff00);
    p->AddColor24(0x00ff00);
    p->AddByte(0);
    SendToViewer(*p);
    ASSERT_TRUE(display.WaitFor(160, 130, 0x00ff00));

    // A removal frees the surf on the render thread.
    auto r = RecordMessage(20115, 1);
    r->AddInt32(10);
    r->AddInt32(12);
    SendToViewer(*r);
    ASSERT_TRUE(display.WaitFor(160, 130, 0x404040));
    EXPECT_EQ(nullptr, wnd->FindById(12));
    EXPECT_EQ(0, wnd->GetGarbageCount());

    // The link going away stops both loops.
    controller.DropClient();
    for (int i = 0; i < kSessionHangGuardMs / 10 && wnd->GetRunFlags(); ++i)
        SleepMs(10);
    EXPECT_EQ(0, wnd->GetRunFlags());
}

// The shell's camera preview as the stream server drives it. A start runs inside the dispatch
// of the message that attached a video peer: it holds the communication thread until the test
// lets it go. A stop notes how far the session had come by then.
struct CameraPreview {
    CMainWnd* wnd = nullptr;
    int surf = 0;
    std::mutex lock;
    std::condition_variable changed;
    bool started = false, released = false;
    int stops = 0;
    int colourAtStop = -1;

    static std::atomic<CameraPreview*> current;
    static void Start(void*, int, int, int)
    {
        CameraPreview* c = current.load();
        if (!c)
            return;
        std::unique_lock<std::mutex> l(c->lock);
        c->started = true;
        c->changed.notify_all();
        c->changed.wait_for(l, std::chrono::milliseconds(kSessionHangGuardMs), [c] { return c->released; });
    }
    static void Stop(void*)
    {
        CameraPreview* c = current.load();
        if (!c)
            return;
        const int colour = c->Colour();
        std::lock_guard<std::mutex> l(c->lock);
        c->stops++;
        c->colourAtStop = colour;
    }
    int Colour()
    {
        CScopedLock draw(wnd->m_drawLock);
        CSurfRect* s = dynamic_cast<CSurfRect*>(wnd->FindById(surf));
        return s ? s->m_colour[0] : -1;
    }
};
std::atomic<CameraPreview*> CameraPreview::current{nullptr};

// Whether the viewer's end of the link has the controller's close waiting, unread.
bool CloseArrived(CKTServer& server)
{
    pollfd p{server.GetConnection()->GetSocket(), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP));
}

// A red rectangle 12 over the whole window, and a window whose shell side is the display with
// the camera preview's hooks. A video peer attached next holds the thread that dispatches it.
class HeldDispatchTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(StartSession(kW, kH));
        MainWndShellBridge b = Display::Bridge();
        b.startCamera = &CameraPreview::Start;
        b.stopCamera = &CameraPreview::Stop;
        wnd.reset(display.StartWindow(kW, kH, b));
        camera.wnd = wnd.get();
        camera.surf = 12;
        CameraPreview::current = &camera;
        SendToViewer(*CreateMessage(0, Rect(12, CKTRect(0, 0, kW, kH), 0xff0000)));
        ASSERT_TRUE(display.WaitFor(100, 100, 0xff0000));
    }
    void TearDown() override
    {
        Release();
        CameraPreview::current = nullptr;
        SessionTest::TearDown();
    }
    // A video peer: the stream server starts the camera inside the dispatch of the message,
    // which waits there until Release.
    void HoldDispatch()
    {
        std::vector<uint8_t> attach;
        for (int v : {0, 4, 0, 21, 0, 0, 0})  // surface 0, attach video, camera, id, kind, rate, port
            CTestController::PutInt32(attach, v);
        receiver.PutPair(attach);
        for (int v : {1, 512, 256, 2048})
            CTestController::PutInt32(attach, v);
        ASSERT_TRUE(controller.SendMessage(0, SessionMsg::kStream, attach));
        std::unique_lock<std::mutex> l(camera.lock);
        ASSERT_TRUE(camera.changed.wait_for(l, std::chrono::milliseconds(kSessionHangGuardMs),
                                            [&] { return camera.started; }));
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> l(camera.lock);
            camera.released = true;
        }
        camera.changed.notify_all();
    }
    // A colour update of rectangle 12.
    void SendColour(int colour)
    {
        auto update = RecordMessage(20117, 1);
        update->AddInt32(12);
        update->AddColor24(colour);
        update->AddColor24(colour);
        update->AddByte(0);
        SendToViewer(*update);
    }
    int Stops()
    {
        std::lock_guard<std::mutex> l(camera.lock);
        return camera.stops;
    }

    CameraPreview camera;
    streampeer::StreamPeer receiver{[](const uint8_t*, size_t) {}, 20, 65536};
};

TEST_F(HeldDispatchTest, WhatTheControllerSentBeforeClosingTakesEffect)
{
    const int before = camera.Colour();
    // The communication thread is held.
    HoldDispatch();
    EXPECT_EQ(1, wnd->GetStreamServer()->GetClientCount(kPeerVideo));

    // Meanwhile the controller updates the screen, ends the session and closes: all of it waits
    // at the viewer's end of the link when the pump reads again.
    SendColour(0x00ff00);
    ASSERT_TRUE(controller.SendMessage(0, SessionMsg::kSessionEnd, {}));
    controller.DropClient();
    bool closeArrived = false;
    for (int i = 0; i < kSessionHangGuardMs / 10 && !closeArrived; ++i) {
        closeArrived = CloseArrived(*server);
        if (!closeArrived)
            SleepMs(10);
    }
    ASSERT_TRUE(closeArrived);
    Release();

    // The end of session, or a loss reported first, ends the communication loop.
    for (int i = 0; i < kSessionHangGuardMs / 10 && (wnd->GetRunFlags() & RUN_COMM); ++i)
        SleepMs(10);
    ASSERT_FALSE(wnd->GetRunFlags() & RUN_COMM);
    EXPECT_EQ(RUN_RENDER | RUN_ENDED_BY_CONTROLLER, wnd->GetRunFlags()) << "ended by the controller; the screen stays";
    EXPECT_FALSE(wnd->IsStopping()) << "no loss came before";
    const int after = camera.Colour();
    EXPECT_NE(before, after) << "the update took effect";
    {
        std::lock_guard<std::mutex> l(camera.lock);
        EXPECT_EQ(1, camera.stops) << "the end of session stopped the camera preview";
        EXPECT_EQ(after, camera.colourAtStop) << "after the update";
    }
    EXPECT_EQ(0, wnd->GetStreamServer()->GetClientCount(kPeerVideo)) << "the local stream server was shut";
}

// In queue mode the pump hands messages to the worker. Held by the camera preview's start, the
// worker has a colour update and a content update (moving rectangle 12 to the left half) queued
// when the controller closes: both take effect. A 20169 queued before the close ends the session
// there: the screen stays and the close is never read as a loss (which would have the shell close
// the viewer window). Without it the loss ends the session, and its backlog is handled first.
class QueuedBeforeTheCloseTest : public HeldDispatchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QueuedBeforeTheCloseTest, TakesEffect)
{
    const bool sessionEnds = GetParam();
    ASSERT_TRUE(controller.SendMessage(0, SessionMsg::kQueueMode, {1, 0, 0, 0}));
    HoldDispatch();
    SendColour(0x00ff00);
    auto content = RecordMessage(20125, 1);
    content->AddInt32(12);
    content->AddInt32(0x10000);
    content->AddRect(CKTRect(0, 0, kW / 2, kH));
    SendToViewer(*content);
    if (sessionEnds) {
        ASSERT_TRUE(controller.SendMessage(0, SessionMsg::kSessionEnd, {}));
    }
    controller.CloseSending();
    // The pump stops at the queued end of session, or once it has read the close.
    ASSERT_TRUE(WaitUntil([&] { return !(wnd->GetRunFlags() & RUN_COMM); }));
    EXPECT_EQ(!sessionEnds, wnd->IsStopping());
    EXPECT_GE(wnd->GetQueuedCount(), sessionEnds ? 3 : 2) << "queued before the close";
    Release();

    if (sessionEnds) {
        // The end of session comes last: it stops the camera preview.
        ASSERT_TRUE(WaitUntil([&] { return Stops() == 1; }));
        EXPECT_TRUE(display.WaitFor(kW / 4, 100, 0x00ff00)) << "the colour update is drawn";
        EXPECT_TRUE(display.WaitFor(3 * kW / 4, 100, 0)) << "the content update is drawn";
        EXPECT_TRUE(controller.WaitForMessage(SessionMsg::kUpdateAck, kSessionHangGuardMs))
            << "the content update is answered";
        EXPECT_EQ(RUN_RENDER | RUN_ENDED_BY_CONTROLLER, wnd->GetRunFlags()) << "the screen stays";
        EXPECT_TRUE(server->IsConnected()) << "no loss: the shell keeps the viewer window";
    } else {
        EXPECT_TRUE(WaitUntil([&] {
            CScopedLock draw(wnd->m_drawLock);
            CSurfRect* s = dynamic_cast<CSurfRect*>(wnd->FindById(12));
            return s && s->m_colour[0] == 0x00ff00 && s->GetRect(0) == CKTRect(0, 0, kW / 2, kH);
        })) << "the queued updates are applied after the loss";
        EXPECT_EQ(0, wnd->GetRunFlags());
        EXPECT_FALSE(server->IsConnected());
    }
}

INSTANTIATE_TEST_SUITE_P(Session, QueuedBeforeTheCloseTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "EndedByTheController" : "LinkLost";
                         });

// The trace lines the process writes, read on a thread of their own while the scope lasts (and
// passed on to standard error).
class TraceLines {
public:
    TraceLines()
    {
        m_was = TraceEnabled();
        if (pipe(m_pipe) != 0)
            return;
        fflush(stderr);
        m_saved = dup(2);
        dup2(m_pipe[1], 2);
        m_reader = std::thread([this] {
            char b[4096];
            ssize_t n;
            while ((n = read(m_pipe[0], b, sizeof b)) > 0) {
                if (write(m_saved, b, size_t(n)) < 0) {
                }
                std::lock_guard<std::mutex> l(m_lock);
                m_text.append(b, size_t(n));
                m_changed.notify_all();
            }
        });
        SetTraceEnabled(true);
    }
    ~TraceLines()
    {
        SetTraceEnabled(m_was);
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_pipe[1]);
        m_reader.join();
        close(m_pipe[0]);
        close(m_saved);
    }
    // Until the text has come `count` times.
    bool WaitFor(const std::string& text, int count, int ms)
    {
        std::unique_lock<std::mutex> l(m_lock);
        return m_changed.wait_for(l, std::chrono::milliseconds(ms), [&] {
            int n = 0;
            for (size_t at = m_text.find(text); at != std::string::npos; at = m_text.find(text, at + 1))
                ++n;
            return n >= count;
        });
    }

private:
    bool m_was = false;
    int m_pipe[2] = {-1, -1};
    int m_saved = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_text;
};

// A stop with the worker held in a message (the camera preview's start, in queue mode) waits
// for it however long it takes: the window is deleted next, under the worker otherwise. Its
// wait for the worker says so each second; it is still waiting after the second time.
TEST_F(HeldDispatchTest, AStopWaitsForTheWorkerHeldInAMessage)
{
    ASSERT_TRUE(controller.SendMessage(0, SessionMsg::kQueueMode, {1, 0, 0, 0}));
    HoldDispatch();
    std::atomic<bool> stopped{false};
    {
        TraceLines trace;
        std::thread stop([&] {
            wnd->StopRenderThread();
            wnd->StopCommThread();
            stopped = true;
        });
        const bool waited = trace.WaitFor("still waiting for the message worker", 2, kSessionHangGuardMs);
        EXPECT_TRUE(waited) << "the stop stopped waiting for the worker";
        EXPECT_FALSE(stopped.load());
        Release();
        stop.join();
    }
    EXPECT_FALSE(wnd->m_workerThread.IsRunning());
    EXPECT_EQ(1, wnd->GetStreamServer()->GetClientCount(kPeerVideo)) << "the message in hand was handled whole";
}

// A controller that stops reading while the viewer answers it, the link's clock standing still
// (no stall ever ends a wait). The link's thread answers in one of the two ways a send meets a
// full queue where the window's locks are taken:
//  - 20131s asking widths of 60,000 empty strings: their replies (240 kB each) fill the queue,
//    and the reply that finds no room waits for it, after the draw lock;
//  - with the queue full, a scroll container's acknowledged position (20120), reported inside
//    the draw lock: it never waits, and is queued into the window's reserve.
// Either way a press and its release are answered (their reports queued) while the link is up.
// Then either the controller reads again and gets every answer, in order; or the window's stop
// ends the wait, and returns.
enum class Answer { kWidths, kScrollAck };
enum class End { kReadAgain, kStop };
using HeldParam = std::tuple<Answer, End>;

class HeldLinkTest : public ControllerSessionTest, public ::testing::WithParamInterface<HeldParam> {
protected:
    static constexpr int kStrings = 60000;
    static constexpr int kWidthsAsked = 60;
    static constexpr size_t kReplyBytes = 8 + 12 + 4 * kStrings;
    static constexpr int kScroll = 20;
    static constexpr int kRepeater = 30;

    void SetUp() override
    {
        ControllerSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        CTestController::Options o;
        o.pingMs = 0;            // the link's only traffic is the test's
        o.receiveBuffer = 16384; // fills at once
        ASSERT_TRUE(Connect(o));
        ASSERT_TRUE(StartSession(kW, kH));
        wnd.reset(display.StartWindow(kW, kH));
        link = server->GetConnection();
        link->SetClock(&linkClock);
        server->SetClock(&serverClock);
        const int small = 16384;
        ASSERT_EQ(0, setsockopt(link->GetSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
        SurfRecord root = Rect(10, CKTRect(0, 0, kW, kH), 0x404040);
        root.children.push_back(Rect(11, CKTRect(20, 20, 60, 40), 0x0000ff, SURF_STYLE_CLICKABLE));
        // A list 100 x 100 with content 1000 high, its offset set twice: an acknowledgement
        // reports it.
        root.children.push_back(Widget(kScroll, kSurfScroll, CKTRect(150, 150, 100, 100), 0, [](CKTMSG& m) {
            for (int L = 0; L < 2; ++L) {
                m.AddInt32(100);
                m.AddInt32(1000);
            }
            for (int i = 0; i < 8; ++i)
                m.AddInt32(0);
        }));
        // A button that repeats its report every 250 ms while held, from the render thread's
        // timers.
        root.children.push_back(Widget(kRepeater, 4, CKTRect(150, 20, 60, 40), BUTTON_REPEAT, [](CKTMSG& m) {
            for (int i = 0; i < 6; ++i)
                m.AddInt32(0);
        }));
        SendToViewer(*CreateMessage(0, root));
        for (int y : {-100, -200})
            SetProperty(kScroll, SCROLL_PROP_Y0, y);
        ASSERT_TRUE(WaitUntil([&] {
            CScopedLock draw(wnd->m_drawLock);
            CSurfScroll* s = dynamic_cast<CSurfScroll*>(wnd->FindById(kScroll));
            return s && s->m_offsetY[0] == -200;
        }));
        ASSERT_TRUE(display.WaitFor(50, 40, 0x0000ff));
    }
    void TearDown() override
    {
        // Frees a thread a failed case left held.
        linkClock.AdvanceMs(1000000);
        if (burst.joinable()) {
            controller.ShutdownClient();
            burst.join();
        }
        ControllerSessionTest::TearDown();
    }
    void SetProperty(int id, int code, int value)
    {
        auto m = RecordMessage(SessionMsg::kSetProperty, 1);
        for (int v : {id, code, value, 0})
            m->AddInt32(v);
        SendToViewer(*m);
    }
    bool QueueFull(size_t next) { return link->GetQueuedBytes() + next > size_t(CQuixConnection::kSendQueueBytes); }
    // Fills the queue from a thread that may wait, up to its last bytes (without waiting).
    void FillQueue()
    {
        for (int size : {60000, 1000, 0}) {
            CKTMSG junk(0, 29999, size);
            for (int k = 0; k < size; ++k)
                junk.AddByte(0);
            const size_t bytes = 8 + size_t(size);
            while (!QueueFull(bytes))
                ASSERT_EQ(1, server->Send(&junk));
        }
    }

    // Stand still from the test's start on.
    CManualClock linkClock{GetTickMs()}, serverClock{ClockNowMs()};
    CQuixConnection* link = nullptr;
    std::thread burst;
};

TEST_P(HeldLinkTest, APressIsAnsweredAndTheLinkKeptOrStopped)
{
    const Answer answer = std::get<0>(GetParam());
    const End end = std::get<1>(GetParam());
    controller.StopReading();
    if (answer == Answer::kWidths) {
        // From a thread of their own: the controller's sends block once the viewer stops reading.
        burst = std::thread([this] {
            for (int i = 0; i < kWidthsAsked; ++i) {
                std::vector<uint8_t> ask;
                for (int v : {i, 0, 12, kStrings})
                    CTestController::PutInt32(ask, v);
                for (int k = 0; k < kStrings; ++k)
                    CTestController::PutString(ask, "");
                if (!controller.SendMessage(0, SessionMsg::kTextWidths, ask))
                    return;
            }
        });
        // The next reply finds no room: the link's thread waits for it.
        ASSERT_TRUE(WaitUntil([&] { return QueueFull(kReplyBytes); }));
    } else {
        ASSERT_NO_FATAL_FAILURE(FillQueue());
        const size_t before = link->GetQueuedBytes();
        auto ack = RecordMessage(SessionMsg::kSetProperty, 1);
        for (int v : {int(kScroll), int(SCROLL_PROP_ACK), 0, 0})
            ack->AddInt32(v);
        SendToViewer(*ack);
        // Reported inside the draw lock, into the reserve.
        EXPECT_TRUE(WaitUntil([&] { return link->GetQueuedBytes() >= before + 28; })) << "the report waited";
    }
    const size_t before = link->GetQueuedBytes();
    std::atomic<bool> pressed{false};
    std::thread gui([&] {
        CQuixConnection::CSendsNeverWait window;
        wnd->OnMouseDown(30, kH - 25, 0);
        wnd->OnMouseUp(30, kH - 25);
        pressed = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return pressed.load(); })) << "the press waited for the link";
    linkClock.AdvanceMs(pressed ? 0 : 1000000);
    gui.join();
    EXPECT_GE(link->GetQueuedBytes(), before + 2 * 28) << "the press and the release are queued";
    EXPECT_EQ(0, link->PeerGone()) << "the link is up";

    if (end == End::kReadAgain) {
        controller.ResumeReading();
        const int widths = answer == Answer::kWidths ? kWidthsAsked : 0;
        EXPECT_TRUE(controller.WaitForReceived(
            [&](const std::vector<TestCtlMessage>& r) {
                return std::count_if(r.begin(), r.end(), [](const TestCtlMessage& m) { return m.msgId == 20204; }) >=
                           2 &&
                       std::count_if(r.begin(), r.end(), [](const TestCtlMessage& m) {
                           return m.msgId == SessionMsg::kTextWidths;
                       }) >= widths;
            },
            kSessionHangGuardMs));
        // Every widths reply whole and in order; the acknowledged position (-200) reported
        // before the press.
        int next = 0, acknowledged = 0;
        bool pressSeen = false, beforePress = false;
        for (const TestCtlMessage& m : controller.Received()) {
            TestCtlReader r(m.payload);
            if (m.msgId == SessionMsg::kTextWidths) {
                ASSERT_EQ(kReplyBytes - 8, m.payload.size());
                EXPECT_EQ(next++, r.I32());
                EXPECT_EQ(0, r.I32());
                EXPECT_EQ(kStrings, r.I32());
            } else if (m.msgId == SessionMsg::kScrollPosition) {
                int v[5];
                for (int& x : v)
                    x = r.I32();
                if (v[1] == kScroll && v[4] == -200) {
                    ++acknowledged;
                    beforePress = !pressSeen;
                }
            } else if (m.msgId == 20204) {
                pressSeen = true;
            }
        }
        EXPECT_EQ(widths, next);
        if (answer == Answer::kScrollAck) {
            EXPECT_EQ(1, acknowledged);
            EXPECT_TRUE(beforePress);
        }
        EXPECT_TRUE(server->IsConnected());
        EXPECT_EQ(0, link->PeerGone());
    } else {
        std::atomic<bool> stopped{false};
        std::thread stop([&] {
            CQuixConnection::CSendsNeverWait window;
            wnd->StopRenderThread();
            wnd->StopCommThread();
            stopped = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return stopped.load(); })) << "the stop waited for the link";
        linkClock.AdvanceMs(stopped ? 0 : 1000000);
        stop.join();
    }
}

// With the controller reading nothing and the queue full, a held button's repeats go out from
// the render thread's timers: they never wait (into the window's reserve), and frames go on.
using HeldRenderTest = HeldLinkTest;

TEST_F(HeldRenderTest, TimersThatSendToAControllerThatReadsNothingHoldNoFrame)
{
    controller.StopReading();
    ASSERT_NO_FATAL_FAILURE(FillQueue());
    const size_t before = link->GetQueuedBytes();
    std::thread gui([&] {
        CQuixConnection::CSendsNeverWait window;
        wnd->OnMouseDown(180, kH - 40, 0);
    });
    gui.join();
    // Two repeats, each 20 bytes.
    EXPECT_TRUE(WaitUntil([&] { return link->GetQueuedBytes() >= before + 2 * 20; })) << "the timers' sends waited";
    // A frame after them: the background's new colour is drawn.
    auto update = RecordMessage(20117, 1);
    update->AddInt32(10);
    update->AddColor24(0x00ff00);
    update->AddColor24(0x00ff00);
    update->AddByte(0);
    SendToViewer(*update);
    EXPECT_TRUE(display.WaitFor(5, 5, 0x00ff00)) << "no frame came";
    EXPECT_EQ(0, link->PeerGone());
    wnd->OnMouseUp(180, kH - 40);
}

INSTANTIATE_TEST_SUITE_P(
    Session, HeldLinkTest,
    ::testing::Combine(::testing::Values(Answer::kWidths, Answer::kScrollAck),
                       ::testing::Values(End::kReadAgain, End::kStop)),
    [](const ::testing::TestParamInfo<HeldParam>& i) {
        return std::string(std::get<0>(i.param) == Answer::kWidths ? "Widths" : "ScrollAck") +
               (std::get<1>(i.param) == End::kReadAgain ? "ReadAgain" : "Stopped");
    });

}  // namespace
