// Panels and mirrors drawn by a main window on the headless GL harness.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "graphics/KTDibDC.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/RenderObject.h"
#include "ui/widgets/SurfButton.h"
#include "ui/widgets/SurfPanel.h"
#include "ui/widgets_test_util.h"

namespace {

// A surface with a render object, as a camera surface has.
class CSourceSurf : public CSurf {
public:
    CSourceSurf(CSurf* parent, int id) : CSurf(parent, id, CKTRect(200, 200, 10, 10), CKTRect(200, 200, 10, 10), 0)
    {
        CKTDibDC* bitmap = new CKTDibDC(64, 64);
        bitmap->FillRect(0xFFFFFFFFu, 0, 0, 64, 64);
        m_object.SetDIB(bitmap);
        m_object.UpdateGL();
    }
    CRenderObject* GetRenderObject() override { return &m_object; }
    CRGBDIB m_object;
};

class PanelTest : public WidgetWindowTest {
protected:
    int Grey(int x, int y) { return PixG(harness->Pixel(x, y)); }
    // Style 0x10000: drawn at full global alpha (the local image surface sets it otherwise).
    SurfRecord Panel(int id, int type, CKTRect r, int source, int fadeMode = 0, int fadeSize = 0,
                     uint32_t style = PANEL_FULL_GLOBAL_ALPHA)
    {
        return Widget(id, type, r, style, [=](CKTMSG& m) {
            m.AddInt32(source);
            if (type == 36) {
                m.AddInt32(fadeMode);
                m.AddInt32(fadeSize);
            }
        });
    }
    SurfRecord Mirror(int id, CKTRect r, int level, int offset, int alpha = 255, int level1 = -1)
    {
        SurfRecord s = Widget(id, 9, r, 0, [=](CKTMSG& m) {
            m.AddByte(level);
            m.AddByte(level1 < 0 ? level : level1);
            m.AddInt16(offset);
            m.AddInt16(offset);
            m.AddColor24(0);
        });
        s.alpha = alpha;
        return s;
    }
};

TEST_F(PanelTest, FadeRowsOfType36)
{
    const std::vector<float> rows = CSurfPanel::Vertices(PANEL_FADE_BOTTOM, 50, 100, 200);
    EXPECT_EQ(rows, (std::vector<float>{0, 0, 0, 1, 100, 0, 0, 1, 0, 150, 0, 1, 100, 150, 0, 1, 0, 200, 0, 0, 100,
                                        200, 0, 0}));
    EXPECT_EQ(CSurfPanel::Vertices(PANEL_FADE_TOP, 50, 100, 200)[11], 1.0f);
    EXPECT_TRUE(CSurfPanel::Vertices(7, 50, 100, 200).empty()) << "an unknown mode builds nothing";
    wnd->AddChild(new CSourceSurf(wnd.get(), 80));
    Create(Panel(60, 36, CKTRect(0, 0, 100, 200), 80, PANEL_FADE_BOTTOM, 50));
    Frame();
    EXPECT_NEAR(255, Grey(50, 100), 3) << "opaque down to y = 150";
    EXPECT_NEAR(128, Grey(50, 175), 8) << "half way through the fade";
    EXPECT_LT(Grey(50, 199), 12);
    EXPECT_EQ(0, GlobalAlpha) << "restored after the draw";
    // Without the style the panel takes the global alpha, 0 while no local image has set it.
    delete wnd->RemoveChildById(60);
    Create(Panel(62, 36, CKTRect(0, 0, 100, 200), 80, PANEL_FADE_BOTTOM, 50, 0));
    Frame();
    EXPECT_EQ(0, Grey(50, 100));
}

TEST_F(PanelTest, Type28LooksItsSourceUpAtEveryDraw)
{
    Create(Panel(61, 28, CKTRect(0, 0, 100, 100), 81));
    auto* panel = dynamic_cast<CSurfPanel*>(wnd->FindById(61));
    ASSERT_NE(nullptr, panel);
    Frame();
    EXPECT_EQ(-1, panel->SourceTexture());
    EXPECT_EQ(0, Grey(50, 50)) << "nothing without a source";
    auto* source = new CSourceSurf(wnd.get(), 81);
    wnd->AddChild(source);
    Frame();
    EXPECT_EQ(source->m_object.GetTexture(), panel->SourceTexture());
    EXPECT_NEAR(255, Grey(50, 50), 3);
    delete wnd->RemoveChildById(81);
    Frame();
    EXPECT_EQ(-1, panel->SourceTexture());
    EXPECT_EQ(0, Grey(50, 50)) << "nothing once the source is gone";
}

TEST_F(PanelTest, MirrorReflectsItsChildrenBelowTheLine)
{
    // A white rectangle 20..40 high above a line at y = 100: its reflection lies at 160..180.
    SurfRecord mirror = Mirror(70, CKTRect(0, 0, 256, 100), 128, 100);
    mirror.children.push_back(Rect(71, CKTRect(20, 20, 40, 20), 0xFFFFFF));
    Create(mirror);
    Frame();
    EXPECT_NEAR(255, Grey(40, 30), 3);
    EXPECT_NEAR(128, Grey(40, 170), 3) << "the reflection at the mirror's level";
    EXPECT_EQ(0, Grey(40, 150));
    // Level 0 draws the children without reflections.
    wnd->RemoveAllChildren();
    SurfRecord flat = Mirror(72, CKTRect(0, 0, 256, 100), 0, 100);
    flat.children.push_back(Rect(73, CKTRect(20, 20, 40, 20), 0xFFFFFF));
    Create(flat);
    Frame();
    EXPECT_NEAR(255, Grey(40, 30), 3);
    EXPECT_EQ(0, Grey(40, 170));
    // A transparent mirror draws nothing, children included.
    wnd->RemoveAllChildren();
    SurfRecord clear = Mirror(74, CKTRect(0, 0, 256, 100), 128, 100, 0);
    clear.children.push_back(Rect(75, CKTRect(20, 20, 40, 20), 0xFFFFFF));
    Create(clear);
    Frame();
    EXPECT_EQ(0, Grey(40, 30));
}

// Type 36 with fade mode 2 fades in over its top rows; type 25 shows its store image.
TEST_F(PanelTest, TopFadeOfType36AndTheImageOfType25)
{
    wnd->AddChild(new CSourceSurf(wnd.get(), 80));
    Create(Panel(63, 36, CKTRect(0, 0, 100, 200), 80, PANEL_FADE_TOP, 50));
    StoreImage(31, MakeNPF(40, 40, 0xFF00FF00u));
    Create(Panel(64, 25, CKTRect(150, 0, 100, 100), 31));
    Frame();
    EXPECT_LT(Grey(50, 1), 12) << "transparent at the top";
    EXPECT_NEAR(128, Grey(50, 25), 8) << "half way through the fade";
    EXPECT_NEAR(255, Grey(50, 60), 3) << "opaque from y = 50";
    EXPECT_NEAR(255, Grey(50, 199), 3);
    EXPECT_NEAR(255, Grey(200, 50), 3) << "the green image";
    EXPECT_EQ(0, PixR(harness->Pixel(200, 50)));
}

// The reflection line is the mirror's offset below its own top in the window; each layout has
// its own level.
TEST_F(PanelTest, MirrorLineFollowsTheMirrorsWindowPosition)
{
    // The mirror at y 40, line 60 below its top: window y 100. A rectangle at window y 60..79
    // is reflected to 121..140.
    SurfRecord mirror = Mirror(78, CKTRect(0, 40, 256, 100), 128, 60, 255, 0);
    mirror.children.push_back(Rect(79, CKTRect(20, 20, 40, 20), 0xFFFFFF));
    Create(mirror);
    Frame();
    EXPECT_NEAR(255, Grey(40, 70), 3);
    EXPECT_NEAR(128, Grey(40, 130), 3) << "reflected about window y 100";
    EXPECT_EQ(0, Grey(40, 50));
    EXPECT_EQ(0, Grey(40, 110));
    g_currentLayout = 1;
    Frame();
    g_currentLayout = 0;
    EXPECT_NEAR(255, Grey(40, 70), 3);
    EXPECT_EQ(0, Grey(40, 130)) << "level 0 in layout 1";
}

TEST_F(PanelTest, MirrorReflectsAButton)
{
    MsgBuilder image(20110);
    const std::vector<uint8_t> white = MakeNPF(40, 20, 0xFFFFFFFFu);
    image.I32(30).I32(0).I32(10).I32(int(white.size())).Bytes(white);
    wnd->OnMessage(image.Get());
    SurfRecord mirror = Mirror(76, CKTRect(0, 0, 256, 100), 128, 100);
    mirror.children.push_back(Widget(77, 4, CKTRect(20, 20, 40, 20), 0, [](CKTMSG& m) {
        for (int i = 0; i < 6; ++i)
            m.AddInt32(i % 3 == 0 ? 30 : 0);
    }));
    Create(mirror);
    Frame();
    EXPECT_NEAR(255, Grey(40, 30), 3);
    EXPECT_NEAR(128, Grey(40, 170), 3);
}

}  // namespace
