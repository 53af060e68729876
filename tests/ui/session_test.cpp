// A whole session against the test controller on loopback: session start, the threads, a
// tree built and changed by the controller and drawn by the render thread, input reported back.
#include <gtest/gtest.h>

#include "TestController.h"
#include "session_display.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "graphics/gl/GLThread.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"
#include "media/RTSPServer.h"
#include "media/stream_peer_util.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfRect.h"
#include "ui_test_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

UiTime TestClock::now{1000000u, 0};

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

}  // namespace
