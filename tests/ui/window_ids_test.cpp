// The controller ids that only the route table named, each sent through the window's message
// entry with its effect checked, and the ids the viewer sends that nothing else looked at,
// each made to happen through the window with its fields checked.
#include <gtest/gtest.h>

#include "TestController.h"
#include "foundation/Clock.h"
#include "media/AudioFormat.h"
#include "media/ClientAudioPlayer.h"
#include "media/RTSPServer.h"
#include "session_display.h"
#include "store_test_util.h"
#include "ui/AnimBatch.h"
#include "ui/SessionMessageIds.h"
#include "ui/camera/CameraOutput.h"
#include "ui/camera/SurfImageLocal.h"
#include "ui/periphery_test_util.h"

#include <cstdlib>
#include <functional>
#include <string>

// The clock starts at second 1000000, the same base Ms() takes off, so the starting value reads as
// 0 ms.
UiTime TestClock::now{1000000u, 0};

namespace {

constexpr int kRoot = 10, kChild = 11;

// Write is given only a pointer, so the buffer must already have the record's full kSize bytes.
std::vector<uint8_t> FormatBytes(const AudioFormatRecord& f)
{
    std::vector<uint8_t> b(AudioFormatRecord::kSize);
    f.Write(b.data());
    return b;
}

// A window on the test clock holding a full-size root and one child, 30 x 20 at (100, 40). Time
// moves only when a test calls At or StepTo, or when the wait hook runs, so every position half
// way through an animation can be worked out exactly.
class WindowIds : public HarnessWindowTest {
protected:
    void SetUp() override
    {
        // The player opens SDL's silent driver; nothing reaches a sound card.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Installed ahead of the base SetUp, so that nothing done there with the window reads the
        // real clock and mixes two time bases.
        SetUiClock(&TestClock::Get);
        TestClock::SetMs(0);
        HarnessWindowTest::SetUp();
        ASSERT_NE(nullptr, wnd);
        // A synchronous batch waits for its animations: the wait steps the clock through them.
        wnd->m_animationWaitHook = [](CMainWnd* w) {
            // At most 20 steps of 100 ms, two seconds of test time: an animation that never ends
            // fails its check instead of hanging the test.
            for (int i = 0; i < 20 && w->IsAnimating(); ++i) {
                At(Ms() + 100);
                w->RenderStep();
            }
            // 1 tells the waiting window that the animations are done, 0 that the steps ran out
            // first.
            return w->IsAnimating() ? 0 : 1;
        };
        // The root goes first, since the child's message names it as parent.
        wnd->OnMessage(CreateMessage(0, Rect(kRoot, CKTRect(0, 0, kSide, kSide), 0x202020)).get());
        wnd->OnMessage(CreateMessage(kRoot, Rect(kChild, CKTRect(100, 40, 30, 20), 0x0000ff)).get());
        ASSERT_NE(nullptr, Child());
    }
    void TearDown() override
    {
        // The base goes first, while the test clock is still in place. The clock and the shell
        // bridge are set through free functions and outlive the fixture, so both are put back for
        // the tests that follow; the camera case leaves its own bridge installed until here.
        HarnessWindowTest::TearDown();
        SetUiClock(nullptr);
        SetMainWndShellBridge(MainWndShellBridge());
    }
    // Milliseconds since the base second: sec 1000001 with usec 500000 gives 1500.
    static uint32_t Ms() { return (TestClock::now.sec - 1000000u) * 1000u + TestClock::now.usec / 1000u; }
    static void At(uint32_t ms) { TestClock::SetMs(ms); }
    // Time moves on to ms and the render step runs.
    void StepTo(uint32_t ms)
    {
        // The clock moves before the render step, because the step places animations by the time
        // it finds.
        At(ms);
        wnd->RenderStep();
    }
    CSurf* Child() { return wnd->FindById(kChild); }
    void Send(MsgBuilder& m) { wnd->OnMessage(m.Get()); }

    // Shared by all the cases of a test and never emptied by itself: a case that counts reports
    // clears it first, or counts on from what is there.
    SendCatcher sent;
};

// Each id with what the window does with it: the case acts (sending the id, with whatever
// it needs before or after) and checks the effect.
TEST_F(WindowIds, EachRoutedIdHasItsEffect)
{
    struct Case {
        int id;
        const char* effect;
        std::function<void()> run;
    };
    // The cases run in this order on one window and build on each other. The jog expects the child
    // still at x = 100, the acknowledgement case reads wherever the jog left it, and the audio
    // stop needs the output opened just before it. A new case that moves the child belongs after
    // the jog.
    const Case cases[] = {
        {SessionMsg::kSessionId, "the window takes the controller's session id",
         [&] {
             MsgBuilder m(SessionMsg::kSessionId);
             m.I32(1234);
             Send(m);
             EXPECT_EQ(1234, wnd->GetSessionId());
         }},
        {SessionMsg::kSetRect1, "the second layout's rectangle changes, the first stays",
         [&] {
             MsgBuilder m(SessionMsg::kSetRect1);
             m.I32(kChild).I32(7).I32(8).I32(90).I32(60);
             Send(m);
             EXPECT_EQ(CKTRect(7, 8, 90, 60), Child()->m_rect[1]);
             // Shows that the message wrote layout 1 only; the later cases also count on this
             // rectangle.
             EXPECT_EQ(CKTRect(100, 40, 30, 20), Child()->m_rect[0]);
         }},
        {SessionMsg::kInvalidate, "a known surf asks for a frame, an unknown one does not",
         [&] {
             // Both ids run through the same check: the redraw bit must be clear after 999 and set
             // after the child's id. Displaying before each send keeps a request left from earlier
             // from counting as this message's effect.
             for (const int surf : {999, kChild}) {
                 wnd->RequestDisplay();  // what was asked for so far is displayed
                 MsgBuilder m(SessionMsg::kInvalidate);
                 m.I32(surf);
                 Send(m);
                 EXPECT_EQ(surf == kChild, (wnd->GetState() & SURF_REDRAW) != 0) << "surf " << surf;
             }
         }},
        {SessionMsg::kVolume, "the volume is taken, held to 0..100",
         [&] {
             for (const auto& [given, kept] : {std::pair{40, 40}, {150, 100}, {-5, 0}}) {
                 MsgBuilder m(SessionMsg::kVolume);
                 m.I32(given);
                 Send(m);
                 EXPECT_EQ(kept, wnd->GetVolume()) << given;
             }
         }},
        {SessionMsg::kRotation, "the surf turns about the axis to the angle over the time",
         [&] {
             MsgBuilder m(SessionMsg::kRotation);
             // Surf, axis 1, 90 degrees, 200 ms. The turn is linear, so 100 ms gives 90 x 100 /
             // 200 = 45.
             m.I32(kChild).I32(1).I32(90).I32(200).I32(0);
             Send(m);
             // Times are taken from the current clock, as the cases before may have moved it on.
             StepTo(Ms() + 100);
             EXPECT_EQ(45, Child()->m_rotation[1]);
             StepTo(Ms() + 100);
             EXPECT_EQ(90, Child()->m_rotation[1]);
             EXPECT_EQ(0, Child()->m_rotation[0]);
         }},
        {SessionMsg::kJog, "the surf moves left at the speed, reports past the threshold and stops",
         [&] {
             sent.Clear();
             MsgBuilder m(SessionMsg::kJog);
             m.I32(kChild).I32(2).I32(0).I32(200).I32(100).I32(30);  // left to 0 at 100/s
             Send(m);
             const uint32_t t0 = Ms();
             StepTo(t0 + 200);
             // 200 ms at 100 a second is 20 to the left: 100 - 20 = 80.
             EXPECT_EQ(80, Child()->m_rect[0].x);
             EXPECT_TRUE(sent.Of(SessionMsg::kPosition).empty()) << "20 is within the threshold";
             StepTo(t0 + 400);
             EXPECT_EQ(60, Child()->m_rect[0].x);
             // By 400 ms the child has gone 40 from its start, past the threshold of 30, and
             // exactly one report is out.
             ASSERT_EQ(1u, sent.Of(SessionMsg::kPosition).size());
             // Parent, surf, x, y, and a last field that is 1 while the surf moves and 0 in the
             // report sent on stopping.
             EXPECT_EQ((std::vector<int>{kRoot, kChild, 60, 40, 1}), sent.Of(SessionMsg::kPosition)[0].ints);
             MsgBuilder stop(SessionMsg::kJog);
             // A direction of -1 ends the jog. The 400 ms stepped afterwards would have taken the
             // child on to x = 20 if it were still running.
             stop.I32(kChild).I32(-1).I32(0).I32(0).I32(0).I32(0);
             Send(stop);
             StepTo(t0 + 800);
             EXPECT_EQ(60, Child()->m_rect[0].x) << "stopped";
             // Stopping brings a second report although x is still 60: the controller learns that
             // the movement is over.
             ASSERT_EQ(2u, sent.Of(SessionMsg::kPosition).size());
             EXPECT_EQ((std::vector<int>{kRoot, kChild, 60, 40, 0}), sent.Of(SessionMsg::kPosition)[1].ints);
         }},
        {SessionMsg::kPositionAck, "a report held back for the answer goes out with it",
         [&] {
             sent.Clear();
             // Read here, not written as numbers, because the jog has moved the child.
             const CKTRect at = Child()->m_rect[0];
             // Sets up by hand a report that is unanswered while another is waiting. The first
             // acknowledgement sends the waiting one, which is then itself unanswered; the second
             // finds nothing waiting and only clears the bit. So no more than one report is in
             // flight for a surf.
             Child()->SetState(Child()->GetState() | SURF_REPORT_OUT | SURF_REPORT_DUE);
             MsgBuilder ack(SessionMsg::kPositionAck);
             ack.I32(kChild);
             Send(ack);
             ASSERT_EQ(1u, sent.Of(SessionMsg::kPosition).size());
             EXPECT_EQ((std::vector<int>{kRoot, kChild, at.x, at.y, 1}), sent.Of(SessionMsg::kPosition)[0].ints);
             EXPECT_NE(0u, Child()->GetState() & SURF_REPORT_OUT) << "the sent report is out";
             Send(ack);
             EXPECT_EQ(0u, Child()->GetState() & SURF_REPORT_OUT) << "answered";
             EXPECT_EQ(1u, sent.Of(SessionMsg::kPosition).size());
         }},
        {SessionMsg::kAnimateView, "the surf's view moves to the given one over the time",
         [&] {
             MsgBuilder m(SessionMsg::kAnimateView);
             m.I32(kChild).Rect16(100, 0, 2000, 1000).I32(400);
             Send(m);
             StepTo(Ms() + 200);
             // Half of the 400 ms: x is half of 100, and the width is midway between 1000 and
             // 2000.
             EXPECT_EQ(CKTRect(50, 0, 1500, 1000), Child()->m_viewTransform);
             StepTo(Ms() + 200);
             EXPECT_EQ(CKTRect(100, 0, 2000, 1000), Child()->m_viewTransform);
         }},
        {SessionMsg::kAnimateSync, "the batch has played when the message returns",
         [&] {
             MsgBuilder m(SessionMsg::kAnimateSync);
             m.I32(kRoot).I32(0).I32(1);  // flags: 250 ms; one entry
             m.I32(kBatchMoveRect).I32(0).I32(0).I32(kChild).I32(10).I32(12).I32(30).I32(20).I32(0).I32(0);
             // No StepTo here: the wait hook moves the clock while the message is being handled,
             // and three of its 100 ms steps cover the 250 ms. The checks below therefore see the
             // finished batch as soon as Send returns.
             Send(m);
             EXPECT_EQ(CKTRect(10, 12, 30, 20), Child()->m_rect[0]);
             EXPECT_FALSE(wnd->IsAnimating());
         }},
        {SessionMsg::kCameraGeometry, "the shell's camera opens with the given geometry",
         [&] {
             // Static, so that the callback can write to it without capturing anything, and so
             // that it stays valid while the bridge is installed, which is longer than this case
             // runs.
             static int got[3];
             MainWndShellBridge b;
             b.startCamera = [](void*, int size, int offset, int positions) {
                 got[0] = size;
                 got[1] = offset;
                 got[2] = positions;
             };
             SetMainWndShellBridge(b);
             MsgBuilder m(SessionMsg::kCameraGeometry);
             m.I32(96).I32(12).I32(3);
             Send(m);
             // The geometry reaches the shell's callback through this call, so both the bridge and
             // the message have to come before it.
             wnd->StartCamera();
             EXPECT_EQ(96, got[0]);
             EXPECT_EQ(12, got[1]);
             EXPECT_EQ(3, got[2]);
         }},
        {SessionMsg::kEchoCancelMode, "the stream server takes the echo-cancel mode",
         [&] {
             ASSERT_NE(nullptr, wnd->GetStreamServer());
             MsgBuilder m(SessionMsg::kEchoCancelMode);
             m.I32(2).I32(0);
             Send(m);
             EXPECT_EQ(2, wnd->GetStreamServer()->GetEchoCancelMode());
         }},
        {SessionMsg::kClearPrimitives, "every stored primitive goes",
         [&] {
             const std::vector<uint8_t> block = MakePrimitiveBlock(4, 4, {}, {});
             for (const int id : {5, 6}) {
                 MsgBuilder add(SessionMsg::kAddPrimitive);
                 add.I32(id).I32(0).I32(10).I32(int(block.size())).Bytes(block);
                 // The fields after the block have mixed widths, 16 and 32 bits, and are read by
                 // position: their order and sizes must stay as they are.
                 add.I16(1).I16(2).U16(0).I32(0).U16(0).U16(0).U16(0).U16(0).U16(0);
                 Send(add);
             }
             // Proves that both primitives were stored; otherwise a count of 0 after the clear
             // would show nothing.
             ASSERT_EQ(2, g_pGraphicStore->GetPrimitiveCount());
             MsgBuilder clear(SessionMsg::kClearPrimitives);
             Send(clear);
             EXPECT_EQ(0, g_pGraphicStore->GetPrimitiveCount());
             EXPECT_EQ(nullptr, g_pGraphicStore->FindPrimitive(5));
         }},
        {SessionMsg::kSnapshotTag, "the tag is kept for the snapshot; the strings are read and not used",
         [&] {
             MsgBuilder m(SessionMsg::kSnapshotTag);
             m.I32(77).Str("a").Str("b").Str("c").Str("d");
             Send(m);
             EXPECT_EQ(77, wnd->GetSnapshotTag());
         }},
        {SessionMsg::kOpenOutputSecond, "the output opens in the format given, without level display",
         [&] {
             MsgBuilder m(SessionMsg::kOpenOutputSecond);
             const std::vector<uint8_t> f = FormatBytes(AudioFormatRecord::Pcm(1, 8000, 16));
             m.Raw(f.data(), int(f.size())).I32(16000);
             Send(m);
             CClientAudioPlayer* p = wnd->GetPlayer();
             ASSERT_TRUE(p->IsOpen()) << "SDL's dummy driver did not open";
             EXPECT_EQ(8000u, p->GetFormat().samplesPerSec);
             EXPECT_EQ(16, p->GetFormat().bitsPerSample);
             EXPECT_EQ(0, p->GetLevelDisplay());
         }},
        {SessionMsg::kAudioStop, "the open output closes",
         [&] {
             // Relies on the case before. Without an open output, finding it closed afterwards
             // would prove nothing.
             ASSERT_TRUE(wnd->GetPlayer()->IsOpen());
             MsgBuilder m(SessionMsg::kAudioStop);
             Send(m);
             EXPECT_FALSE(wnd->GetPlayer()->IsOpen());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << ": " << c.effect);
        // A failed ASSERT returns from the case's lambda only, so the loop goes on, and a case
        // that builds on the failed one can fail too.
        c.run();
    }
}

// The sent ids: each made to happen through the window, its fields as the controller reads them.
// (20227, the plan overlay's position, is checked through the window by the plan view's tests.)
TEST_F(WindowIds, EachSentIdCarriesItsFields)
{
    // 20211: an image given data from elsewhere says so when its style asks (nothing in the
    // viewer gives it data yet; the call stands for the source).
    constexpr uint32_t kImageDataReport = 0x100000;
    // The tail of the creation record for an image surf, with both fields zero; the data comes
    // only from the OnImageData calls below.
    auto noSource = [](CKTMSG& m) {
        m.AddInt32(0);
        m.AddByte(0);
    };
    auto* image = Create<CSurfImageLocal>(30, 3, CKTRect(0, 0, 40, 40), CKTRect(0, 0, 40, 40), kImageDataReport,
                                          noSource, kRoot);
    ASSERT_NE(nullptr, image);
    // Not a decodable picture, and still reported: the report says that data arrived, not that it
    // could be shown.
    const uint8_t notJpeg[4] = {1, 2, 3, 4};
    image->OnImageData(notJpeg, 4);
    ASSERT_EQ(1u, sent.Of(SessionMsg::kImageDataShown).size());
    EXPECT_EQ((std::vector<int>{kRoot, 30}), sent.Of(SessionMsg::kImageDataShown)[0].ints);
    auto* quiet = Create<CSurfImageLocal>(31, 3, CKTRect(0, 0, 40, 40), CKTRect(0, 0, 40, 40), 0, noSource, kRoot);
    ASSERT_NE(nullptr, quiet);
    quiet->OnImageData(notJpeg, 4);
    // The total is still the one report of the first image, as the catcher was not cleared.
    EXPECT_EQ(1u, sent.Of(SessionMsg::kImageDataShown).size()) << "without the style bit nothing is sent";

    // 20218: a camera's received bytes over the report window, as kbit/s and frames x 100.
    CManualClock clock(5000);
    // A second clock, apart from the UI test clock, and a local: it must be taken out again before
    // this function ends.
    SetCurrentClock(&clock);
    {
        // The inner scope destroys the camera while the manual clock is still installed.
        CCameraOutput camera(wnd.get(), kRoot, 32);
        camera.CountBytes(1000);
        EXPECT_TRUE(sent.Of(SessionMsg::kStreamStatistics).empty()) << "inside the window";
        // One second past the window, so that the next count closes it.
        clock.AdvanceMs(CCameraOutput::kReportWindowMs + 1000);
        camera.CountBytes(1250);
        // The bytes that close the window are part of its report: 1000 + 1250 = 2250, and 2250 x 8
        // / 6000 = 3.
        ASSERT_EQ(1u, sent.Of(SessionMsg::kStreamStatistics).size());
        // 2250 bytes in 6000 ms: 3 kbit/s; no frame was uploaded.
        EXPECT_EQ((std::vector<int>{kRoot, 32, 3, 0}), sent.Of(SessionMsg::kStreamStatistics)[0].ints);
        camera.Detach();
    }
    SetCurrentClock(nullptr);
}

// 20002: the session start of kind 1 is the same query as 20000 under its own id.
TEST(WindowSessionStart, KindOneSendsTheSessionStartAs20002)
{
    const std::string dir = MakeScratchDir("ovix-ui-ids-");
    ASSERT_FALSE(dir.empty());
    CTestController controller;
    std::unique_ptr<CKTServer> server;
    NullListener listener;
    CTestController::Options o;
    // Only the kind 1 query is answered; for other messages the list goes back empty and no reply
    // is sent.
    o.answer = [](const TestCtlMessage& m) {
        std::vector<std::vector<uint8_t>> out;
        if (m.msgId == SessionMsg::kSessionStartKind1) {
            std::vector<uint8_t> id;
            CTestController::PutInt32(id, 52);
            // A query's answer carries the id after the question's.
            out.push_back(CTestController::Build(m.sinkId, m.msgId + 1, id));
        }
        return out;
    };
    ASSERT_TRUE(ConnectToTestController(controller, server, &listener, dir, o));
    // The 1 after the six values that WriteSessionStart also takes is the kind. The result is the
    // session id from the controller's answer, 52.
    EXPECT_EQ(52, CMainWnd::InitSession(3, 800, 480, 480, 800, 2, 1, 0.0f));
    std::vector<uint8_t> payload;
    // If no such message came, the payload stays empty and the size check below fails.
    for (const TestCtlMessage& r : controller.Received())
        if (r.msgId == SessionMsg::kSessionStartKind1)
            payload = r.payload;
    EXPECT_EQ(0, controller.CountReceived(SessionMsg::kSessionStart));
    // Built under the plain id, since only the payloads are compared and the id is the one thing
    // meant to differ.
    CKTMSG expected(0, SessionMsg::kSessionStart, 256);
    CMainWnd::WriteSessionStart(&expected, 3, 800, 480, 480, 800, 2);
    // Has to stop the test on a mismatch, or memcmp could read past the shorter payload.
    ASSERT_EQ(size_t(expected.GetLength()), payload.size());
    EXPECT_EQ(0, memcmp(expected.GetPayload(), payload.data(), payload.size()));
    // The reader takes a whole message, so the received payload is wrapped in a header again.
    const std::vector<uint8_t> wire = CTestController::Build(0, SessionMsg::kSessionStartKind1, payload);
    CKTMSG got(wire.data(), wire.size());
    // Literal values catch a change in WriteSessionStart, which the comparison above would miss if
    // both sides changed alike. The second one is not an argument of the call; the writer adds it.
    for (const int v : {3, 0x1F7FEEFF, 800, 480, 480, 800, 0})
        EXPECT_EQ(v, got.GetInt32());
    // The client's end is let go while the controller and the listener still exist. The directory
    // comes last, as rmdir removes only an empty one.
    server.reset();
    controller.Stop();
    rmdir(dir.c_str());
}

}  // namespace
