// Plan views drawn on the headless harness and read back.
#include <gtest/gtest.h>

#include "../plan/plan_shapes.h"
#include "../plan/plan_test_util.h"
#include "fake_surface_host.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Matrix.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "plan/PlanEntities.h"
#include "ui/SessionMessageIds.h"
#include "ui/planview/SurfPlanView.h"
#include "ui/planview/SurfPlanViewChildren.h"

#include <cmath>
#include <epoxy/gl.h>

namespace {

constexpr int kSide = 256;

uint32_t Rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

class PlanViewGL : public testing::Test {
protected:
    void SetUp() override
    {
        gl = CGLHarness::Get(kSide, kSide);
        if (!gl)
            GTEST_SKIP() << CGLHarness::Error();
        if (!g_pFlatColorShader)
            CreateShaderPrograms();
        gl->Clear(0xFF000000);
        glClear(GL_DEPTH_BUFFER_BIT);
        gl->PixelMatrix(P);
        view = new CSurfPlanView1(nullptr, 7, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200));
        host.Adopt(view);
    }
    void TearDown() override
    {
        if (gl)
            CGLDeleteQueue::Instance()->FlushDeletes();
    }
    void Load(std::unique_ptr<CPlanLayout> l)
    {
        CKTMSG m(0, SessionMsg::kProperties, 0);
        m.AddByte(1);
        l->WriteToMessage(m, 0);
        for (int i = 0; i < 8; ++i)
            m.AddInt32(i < 4 ? (i < 2 ? 0 : 200) : 0);
        CKTMSGReader r = m.Reader();
        ASSERT_TRUE(view->UpdateFromMessage(&r, 0));
    }
    void Draw()
    {
        gl->Clear(0xFF000000);
        ClipStack clip;
        clip.Push(CKTRect(0, 0, kSide, kSide));
        SurfDrawContext dc;
        view->DrawContent(255, clip, P, dc);
    }
    uint32_t At(int x, int y) { return gl->Pixel(x, y) & 0xFFFFFF; }

    CGLHarness* gl = nullptr;
    float P[16];
    CFakeSurfaceHost host{kSide, kSide};
    CSurfPlanView1* view = nullptr;
};

std::unique_ptr<CPlanLayout> Rectangle(int x0, int y0, int x1, int y1, int colour)
{
    auto l = std::make_unique<CPlanLayout>();
    auto p = MakePolygon(Pts({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}));
    p->m_kind = 1;
    p->m_fillColour = colour;
    p->m_lineColour = colour;
    l->AddEntity(p.release());
    return l;
}

}  // namespace

TEST_F(PlanViewGL, RectangleWhereTheScaleSaysAtRotation0And90)
{
    // 200 x 200 at zoom 1000: 0.2 pixel per unit, the world centre (500, 500) at (100, 100).
    // 400..600 x 450..550 covers 80..120 x 90..110.
    Load(Rectangle(400, 450, 600, 550, int(Rgb(255, 0, 0))));
    Draw();
    EXPECT_EQ(At(100, 100), Rgb(255, 0, 0));
    EXPECT_EQ(At(85, 100), Rgb(255, 0, 0));
    EXPECT_EQ(At(100, 85), 0u);
    EXPECT_EQ(At(75, 100), 0u);
    view->m_planRotation = 90;
    Draw();
    EXPECT_EQ(At(100, 100), Rgb(255, 0, 0));
    EXPECT_EQ(At(85, 100), 0u);
    EXPECT_EQ(At(100, 85), Rgb(255, 0, 0));
    // Zoom 2000 doubles it: 60..140 x 80..120 at rotation 0.
    view->m_planRotation = 0;
    view->m_zoom = 2000;
    Draw();
    EXPECT_EQ(At(65, 100), Rgb(255, 0, 0));
    EXPECT_EQ(At(55, 100), 0u);
}

// The pan is in screen pixels at any turn: the 40 x 20 rectangle in the middle moves by the
// pan. At 90 degrees the pan's x reaches ty through -sin r x pan x.
TEST_F(PlanViewGL, PanMovesThePlanOnTheScreenAtAnyRotation)
{
    Load(Rectangle(400, 450, 600, 550, int(Rgb(255, 0, 0))));
    const struct {
        float rotation, panX, panY;
        int dx, dy;  // where the middle of the rectangle went
    } cases[] = {{0, 30, 0, 30, 0}, {0, 0, 30, 0, 30}, {90, 30, 0, 30, 0}, {90, 0, 30, 0, 30}, {90, -30, 20, -30, 20},
                 {270, 30, 0, 30, 0}, {180, 0, -30, 0, -30}};
    for (const auto& c : cases) {
        view->m_planRotation = c.rotation;
        view->m_panX = c.panX;
        view->m_panY = c.panY;
        Draw();
        // The rectangle is 40 wide and 20 high at rotations 0 and 180, 20 x 40 at 90 and 270.
        const bool upright = int(c.rotation) % 180 != 0;
        const int hw = upright ? 10 : 20, hh = upright ? 20 : 10;
        const int x = 100 + c.dx, y = 100 + c.dy;
        EXPECT_EQ(At(x, y), Rgb(255, 0, 0)) << c.rotation << " " << c.panX << "," << c.panY;
        EXPECT_EQ(At(x - hw + 3, y - hh + 3), Rgb(255, 0, 0)) << c.rotation << " " << c.panX << "," << c.panY;
        EXPECT_EQ(At(x + hw - 3, y + hh - 3), Rgb(255, 0, 0)) << c.rotation << " " << c.panX << "," << c.panY;
        EXPECT_EQ(At(x - hw - 3, y), 0u) << c.rotation << " " << c.panX << "," << c.panY;
        EXPECT_EQ(At(x + hw + 3, y), 0u) << c.rotation << " " << c.panX << "," << c.panY;
        EXPECT_EQ(At(x, y - hh - 3), 0u) << c.rotation << " " << c.panX << "," << c.panY;
    }
}

// The light record moves with the camera: above the plan's middle at tilt 0, and back along
// the tilted view, less the pan's share in depth.
TEST_F(PlanViewGL, LightRecordFollowsTiltTurnAndPan)
{
    Load(Rectangle(400, 450, 600, 550, int(Rgb(255, 0, 0))));
    const double k = 0.017453292519943295;
    const struct {
        float tilt, rotation, panY;
    } cases[] = {{0, 0, 0}, {60, 0, 0}, {60, 0, 50}, {30, 90, -40}, {45, 200, 10}};
    for (const auto& c : cases) {
        view->m_tilt = c.tilt;
        view->m_planRotation = c.rotation;
        view->m_panY = c.panY;
        Draw();
        const double st = std::sin(c.tilt * k), ct = std::cos(c.tilt * k);
        const double sr = std::sin(c.rotation * k), cr = std::cos(c.rotation * k);
        const float* l = view->m_light;
        EXPECT_NEAR(l[0], 500 + 1000 * st * sr, 0.05) << c.tilt << " " << c.rotation;
        EXPECT_NEAR(l[1], 500 - 1000 * st * cr, 0.05) << c.tilt << " " << c.rotation;
        EXPECT_NEAR(l[2], -2000 * ct - c.panY * st, 0.05) << c.tilt << " " << c.rotation << " " << c.panY;
        EXPECT_EQ(l[3], 6000.0f);
        const double dx = -0.5 * st * sr, dy = 0.5 * st * cr, dz = ct, n = std::sqrt(dx * dx + dy * dy + dz * dz);
        EXPECT_NEAR(l[4], dx / n, 1e-5);
        EXPECT_NEAR(l[5], dy / n, 1e-5);
        EXPECT_NEAR(l[6], dz / n, 1e-5);
        EXPECT_EQ(l[7], 1.0f);
    }
}

// One triangulation budget for the update: two spirals that would need far more spend it
// (each what one triangulation may), so the square drawn after them shows its outline only;
// the next update fills the square.
TEST_F(PlanViewGL, AFillLeftUntriangulatedDrawsItsOutline)
{
    const uint32_t green = Rgb(0, 255, 0), red = Rgb(255, 0, 0);
    auto plan = [&](bool hostile) {
        auto l = std::make_unique<CPlanLayout>();
        for (int i = 0; hostile && i < 2; ++i) {
            // Far off the view, and sorted first (their bottoms lie above the square's).
            auto spiral = MakePolygon(SpiralShape(1022));
            spiral->Offset(-100000, -100000 - 100000 * i);
            l->AddEntity(spiral.release());
        }
        auto p = MakePolygon(Pts({{400, 400}, {600, 400}, {600, 600}, {400, 600}}));
        p->m_kind = 1;
        p->m_lineColour = int(green);
        p->m_fillColour = int(red);
        l->AddEntity(p.release());
        return l;
    };
    Load(plan(true));
    Draw();
    EXPECT_EQ(0u, view->m_testBudget.Left());
    EXPECT_EQ(0u, At(100, 100)) << "no fill";
    EXPECT_EQ(green, At(80, 100)) << "the outline";
    EXPECT_EQ(green, At(100, 120));
    Draw();
    EXPECT_EQ(0u, At(100, 100)) << "and not at later frames";
    Load(plan(false));
    Draw();
    EXPECT_EQ(red, At(100, 100));
}

TEST_F(PlanViewGL, ZeroHeightAndZoomDrawSafely)
{
    Load(Rectangle(400, 450, 600, 550, int(Rgb(255, 0, 0))));
    // Zoom 0 draws nothing visible, a negative zoom mirrors about the centre, extreme ones
    // cover the view: none may crash or hang.
    for (int zoom : {0, -1000, INT32_MIN, INT32_MAX}) {
        view->m_zoom = zoom;
        Draw();
        if (zoom == 0 || zoom == -1000) {
            EXPECT_EQ(At(10, 10), 0u) << zoom;
        }
    }
    view->m_zoom = -1000;
    Draw();
    EXPECT_EQ(At(100, 100), Rgb(255, 0, 0));
    view->m_zoom = 1000;
    view->SetRect(0, CKTRect(0, 0, 200, 0), 1);
    Draw();
    EXPECT_EQ(At(100, 100), 0u) << "no plan in a view without height";
}

TEST_F(PlanViewGL, OverlayLeaderAndRing)
{
    auto l = std::make_unique<CPlanLayout>();
    auto* pt = static_cast<CPlanLayoutPoint*>(l->CreateEntity(kPlanPoint));
    ASSERT_NE(pt, nullptr);
    pt->m_anchor = PlanPoint{500, 300};  // (100, 60) on the screen
    Load(std::move(l));
    auto* o = static_cast<CSurfPlanViewOverlay*>(
        view->CreateChild(kSurfPlanOverlay, 11, CKTRect(150, 10, 30, 20), CKTRect(150, 10, 30, 20)));
    view->AddChild(o);
    o->SetStyle(9u << 16);  // not placed by the view: stays where it is
    CKTMSG m(0, SessionMsg::kProperties, 0);
    m.AddInt32(0);
    m.AddInt32(0);
    CKTMSGReader r = m.Reader();
    ASSERT_TRUE(o->UpdateFromMessage(&r, 0));
    Draw();
    o->UpdateAnchorPoint();
    const SurfPoint a = o->m_anchor;
    ASSERT_GT(a.x, 5);
    ASSERT_LT(a.x, 140);
    // The marker around the anchor.
    EXPECT_NE(At(a.x, a.y), 0u);
    EXPECT_EQ(At(a.x + 8, a.y + 8), 0u);
    // The marker: opaque white to radius 3, fading out by 4, at the layout's full alpha.
    EXPECT_EQ(At(a.x - 2, a.y + 1), 0xFFFFFFu);
    EXPECT_EQ(At(a.x - 6, a.y), 0u);
    EXPECT_EQ(a.x, 100);
    EXPECT_EQ(a.y, 60);
    // A leader between the anchor and the overlay's nearest edge: a lit pixel on the way.
    const int mx = (a.x + 150) / 2, my = (a.y + 20) / 2;
    bool lit = false;
    for (int dy = -3; dy <= 3 && !lit; ++dy)
        for (int dx = -3; dx <= 3 && !lit; ++dx)
            lit = (At(mx + dx, my + dy) & 0xFF) >= 0xC0;  // white along its middle
    EXPECT_TRUE(lit);
    // Mode 0: centred on the anchor, no leader.
    o->SetStyle(0);
    Draw();
    EXPECT_EQ(o->GetRect(0).x, a.x - 15);
    EXPECT_EQ(o->GetRect(0).y, a.y - 10);
    EXPECT_EQ(At(mx, my), 0u);
}
