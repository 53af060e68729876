// A plan view in a whole session against the test controller on loopback: the controller
// creates and updates it, the render thread draws it and runs its tap timer, and the tap
// reaches the controller.
#include <gtest/gtest.h>

#include "DemoInterface.h"
#include "DemoPlan.h"
#include "TestController.h"
#include "planview_test_util.h"
#include "session_display.h"
#include "ui/SessionMessageIds.h"
#include "ui/planview/SurfPlanView.h"
#include "ui_test_util.h"

#include <unistd.h>

namespace {

constexpr int kW = 256, kH = 256;
constexpr int kViewId = 20;
const CKTRect kViewRect(16, 24, 200, 200);

// One square of plan units 300..700, in the colour given (r | g << 8 | b << 16).
PlanLayouts ColouredSquare(int colour, int x)
{
    auto p = PlanSquare(CKTRect(x, 300, 400, 400));
    p->m_fillColour = p->m_lineColour = colour;
    auto l = std::make_unique<CPlanLayout>();
    l->AddEntity(p.release());
    return One(std::move(l));
}

std::vector<int> Ints(const TestCtlMessage& m)
{
    std::vector<int> v;
    for (size_t k = 0; k + 4 <= m.payload.size(); k += 4)
        v.push_back(int(uint32_t(m.payload[k]) | uint32_t(m.payload[k + 1]) << 8 | uint32_t(m.payload[k + 2]) << 16 |
                        uint32_t(m.payload[k + 3]) << 24));
    return v;
}

class PlanSession : public ControllerSessionTest {
protected:
    // The view's code 4 records after the surface id and the code.
    static std::vector<std::vector<int>> TapsOf(const std::vector<TestCtlMessage>& received, int viewId)
    {
        std::vector<std::vector<int>> out;
        for (const TestCtlMessage& m : received) {
            const std::vector<int> v = Ints(m);
            if (m.msgId == SessionMsg::kViewState && v.size() == 8 && v[0] == viewId && v[1] == 4)
                out.push_back(std::vector<int>(v.begin() + 2, v.end()));
        }
        return out;
    }
    std::vector<std::vector<int>> Taps(int viewId = kViewId) { return TapsOf(controller.Received(), viewId); }
    bool WaitForTaps(size_t n, int viewId = kViewId)
    {
        return controller.WaitForReceived(
            [&](const std::vector<TestCtlMessage>& r) { return TapsOf(r, viewId).size() >= n; }, kSessionHangGuardMs);
    }
};

TEST_F(PlanSession, CreateUpdateTapAndTheControllerHearsIt)
{
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(StartSession(kW, kH));
    wnd.reset(display.StartWindow(kW, kH));
    const int red = 0x0000ff, green = 0x00ff00;

    // Created with a red square left of the middle: plan 100..500 shows at view x 20..100.
    SurfRecord root = Rect(10, CKTRect(0, 0, kW, kH), 0x202020);
    SurfRecord view;
    view.id = kViewId;
    view.type = kSurfPlanView;
    view.r0 = view.r1 = kViewRect;
    view.style = SURF_STYLE_ZOOMABLE;
    view.props = [red](CKTMSG& m) {
        PlanLayouts plan = ColouredSquare(red, 100);
        AddUpdate(m, plan, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
    };
    root.children.push_back(view);
    SendToViewer(*CreateMessage(0, root));
    const int y = kViewRect.y + 100;
    ASSERT_TRUE(display.WaitFor(kViewRect.x + 60, y, uint32_t(red))) << std::hex << display.Px(kViewRect.x + 60, y);
    EXPECT_EQ(0x202020u, display.Px(kViewRect.x + 140, y));

    // Updated: a green square right of the middle (view x 100..180) replaces it.
    auto update = RecordMessage(SessionMsg::kProperties, 1);
    update->AddInt32(kViewId);
    PlanLayouts plan = ColouredSquare(green, 500);
    AddUpdate(*update, plan, 1, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
    SendToViewer(*update);
    ASSERT_TRUE(display.WaitFor(kViewRect.x + 140, y, uint32_t(green))) << std::hex << display.Px(kViewRect.x + 140, y);
    EXPECT_EQ(0x202020u, display.Px(kViewRect.x + 60, y));

    // A tap on it, held past the 50 ms the render thread's timer waits: pressed, then
    // released inside, with the view-local point and the square's indexes.
    const int lx = 140, ly = 100;
    wnd->OnMouseDown(kViewRect.x + lx, kH - (kViewRect.y + ly), 0);
    ASSERT_TRUE(WaitForTaps(1));
    wnd->OnMouseUp(kViewRect.x + lx, kH - (kViewRect.y + ly));
    ASSERT_TRUE(WaitForTaps(2));
    EXPECT_EQ(Taps(), (std::vector<std::vector<int>>{{1, 0, lx, ly, 0, 0}, {0, 0, lx, ly, 0, 0}}));
}

// Near a colour given as sent (r | g << 8 | b << 16), allowing for blending.
bool Near(uint32_t px, int colour)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((px >> shift) & 0xff) - ((colour >> shift) & 0xff)) > 24)
            return false;
    return true;
}

TEST_F(PlanSession, TheDemoPlanLightsARoomWhenTapped)
{
    CDemoScreen demo(kW, kH);
    CTestController::Options o;
    o.answer = [&demo](const TestCtlMessage& m) { return demo.Answer(m.msgId, m.payload); };
    ASSERT_TRUE(Connect(o));
    wnd.reset(display.StartWindow(kW, kH));
    for (const std::vector<uint8_t>& m : demo.Screen())
        ASSERT_TRUE(controller.SendRaw(m.data(), m.size()));
    // The world centre stays in the view's middle at any tilt and turn: the middle room.
    const DemoTile lights = DemoTiles(kW, kH)[2];
    const DemoPlanRect r = DemoPlanViewRect(lights.width, lights.height);
    const int cx = lights.x + r.x + r.width / 2, cy = lights.y + r.y + r.height / 2;
    ASSERT_TRUE(display.WaitForPixel(cx, cy, [](uint32_t px) { return Near(px, kDemoRoomOff); }))
        << std::hex << display.Px(cx, cy);
    CSurfPlanView1* view = dynamic_cast<CSurfPlanView1*>(wnd->FindById(kDemoPlanViewId));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(1, view->GetLayoutCount());
    wnd->OnMouseDown(cx, kH - cy, 0);
    wnd->OnMouseUp(cx, kH - cy);
    ASSERT_TRUE(WaitForTaps(2, kDemoPlanViewId));
    const std::vector<int> press = Taps(kDemoPlanViewId)[0];
    EXPECT_EQ(1, press[0]);
    EXPECT_EQ(0, press[4]);
    EXPECT_EQ(1, press[5]) << "the middle room";
    EXPECT_TRUE(display.WaitForPixel(cx, cy, [](uint32_t px) { return Near(px, kDemoRoomOn); }))
        << std::hex << display.Px(cx, cy);
}

}  // namespace
