// A whole session against the test controller on loopback: session start, the threads, a
// tree built and changed by the controller and drawn by the render thread, input reported back.
#include <gtest/gtest.h>

#include "TestController.h"
#include "session_display.h"
#include "foundation/KTTime.h"
#include "graphics/gl/GLThread.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"
#include "ui_test_util.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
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

}  // namespace
