// Toolbar buttons and button bars on a main window on the headless GL harness: their vertex
// data read back from GL, their pixels, their hit tests.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <climits>
#include <cmath>

#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/VBO.h"
#include "ui/widgets/SurfButtonBar.h"
#include "ui/widgets/SurfToolBarButton.h"
#include "ui/widgets_test_util.h"
#include "ui/limit_hit_test_util.h"

namespace {

struct Textured {
    float x, y, z, u, v;
};
struct Coloured {
    float x, y, z;
    uint8_t r, g, b, a;
};

// The distinct x positions of a textured strip.
std::vector<float> Columns(const CVBO* quad)
{
    std::vector<float> xs;
    for (const Textured& t : ReadBuffer<Textured>(quad->GetBuffer(), quad->GetVertexCount()))
        xs.push_back(t.x);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    return xs;
}

class BarTest : public ClockedWidgetWindowTest {};

// Toolbar looks in the order normal, highlighted, pressed: fill top, fill bottom, edge top,
// edge bottom each; kind 23 adds fill and edge alpha per look.
std::function<void(CKTMSG&)> Looks(int kind, const int (&fill)[3], int fillAlpha = 255, int additive = 0)
{
    return [=](CKTMSG& m) {
        for (int look = 0; look < 3; ++look) {
            m.AddColor24(fill[look]);
            m.AddColor24(fill[look]);
            m.AddColor24(0xFFFFFF);
            m.AddColor24(0x808080);
            if (kind == 23) {
                m.AddByte(fillAlpha);
                m.AddByte(255);
            }
        }
        if (kind == 31) {
            m.AddInt32(additive);
            m.AddInt32(0);
        }
    };
}

TEST_F(BarTest, ToolbarButtonIsAFramedGradient)
{
    const int fill[3] = {0x0000FF, 0xFF0000, 0x00FF00};
    Create(Widget(40, 8, CKTRect(10, 10, 100, 40), 0, Looks(8, fill)));
    Frame();
    auto* b = Find<CSurfToolBarButton>(40);
    ASSERT_TRUE(b && b->Look(TOOLBAR_NORMAL));
    std::vector<Coloured> v = ReadBuffer<Coloured>(b->Look(TOOLBAR_NORMAL)->GetBuffer(), CToolBarImage::kVertices);
    // Each quad's bounding box: interior, top, bottom, left, right.
    const CKTRect expected[5] = {{1, 1, 98, 38}, {0, 0, 100, 1}, {0, 39, 100, 1}, {0, 1, 1, 38}, {99, 1, 1, 38}};
    for (int q = 0; q < 5; ++q) {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (int i = 0; i < 6; ++i) {
            const Coloured& c = v[size_t(q * 6 + i)];
            x0 = std::min(x0, c.x), y0 = std::min(y0, c.y), x1 = std::max(x1, c.x), y1 = std::max(y1, c.y);
        }
        EXPECT_EQ(CKTRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0)), expected[q]) << "quad " << q;
    }
    EXPECT_EQ(v[0].r, 255) << "interior in the fill colour";
    EXPECT_EQ(v[6].r, 255) << "top edge in the edge top colour";
    EXPECT_EQ(v[6].g, 255);
    EXPECT_EQ(v[12].r, 128) << "bottom edge in the edge bottom colour";
    for (int side : {18, 24}) {
        EXPECT_EQ(v[size_t(side)].r, 255) << "a side strip starts in the edge top colour";
        EXPECT_EQ(v[size_t(side + 1)].r, 128) << "and ends in the edge bottom colour";
    }
    EXPECT_FALSE(b->Look(TOOLBAR_NORMAL)->Blends(0)) << "kind 8 is opaque";
    EXPECT_NEAR(255, PixR(harness->Pixel(60, 30)), 3);
    // Half pressed: the pressed look at half alpha over the normal one.
    b->m_pressLevel = 16;
    Frame();
    const uint32_t p = harness->Pixel(60, 30);
    EXPECT_NEAR(PixR(p), 128, 3);
    EXPECT_NEAR(PixG(p), 127, 3);
}

TEST_F(BarTest, ToolbarKindsReadTheirExtras)
{
    const int fill[3] = {0x0000FF, 0xFF0000, 0x00FF00};
    Create(Widget(41, 23, CKTRect(0, 0, 50, 20), 0, Looks(23, fill, 128)));
    Create(Widget(42, 31, CKTRect(0, 30, 50, 20), 0, Looks(31, fill)));
    ASSERT_NE(nullptr, Find<CSurfToolBarButton>(41));
    ASSERT_NE(nullptr, Find<CSurfToolBarButton>(42)) << "both records read to their end";
    Frame();
    EXPECT_TRUE(Find<CSurfToolBarButton>(41)->Look(TOOLBAR_NORMAL)->Blends(0));
    EXPECT_FALSE(Find<CSurfToolBarButton>(42)->Look(TOOLBAR_NORMAL)->Blends(0));
    EXPECT_NEAR(PixR(harness->Pixel(25, 10)), 128, 3) << "fill alpha 128";
}

TEST_F(BarTest, ToolbarHitTestAnswersWhenTransparent)
{
    const int fill[3] = {0, 0, 0};
    Create(Widget(43, 8, CKTRect(10, 10, 100, 40), BUTTON_DRAG_HIT2, Looks(8, fill)));
    auto* b = Find<CSurfToolBarButton>(43);
    ASSERT_NE(nullptr, b);
    b->m_alpha = 0;
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, kSide, kSide));
    EXPECT_EQ(3, b->HitTest(0, SurfPoint{5, 5}, clip));
    EXPECT_EQ(0, b->HitTest(0, SurfPoint{150, 5}, clip));
    EXPECT_EQ(1, clip.GetCount()) << "the clip entry is popped";
}

TEST_F(BarTest, ToolbarHitTestAtTheIntLimits)
{
    const int fill[3] = {0, 0, 0};
    for (const LimitHitCase& c : LimitHitCases()) {
        Create(Widget(43, 8, c.rect, 0, Looks(8, fill)));
        auto* b = Find<CSurfToolBarButton>(43);
        ASSERT_NE(nullptr, b);
        ExpectLimitHit(b, c);
        delete wnd->RemoveChildById(43);
    }
}

// Kind 31's additive bits: 1 the normal look, 2 the pressed one, 4 the highlighted one, each
// added to what lies below (green here) instead of covering it.
TEST_F(BarTest, ToolbarAdditiveBitsAddEachLook)
{
    const int fill[3] = {0x0000FF, 0xFF0000, 0xFF0000};  // red normal; blue highlighted and pressed
    const struct {
        int mask, press, state;
        int r, g, b;
    } cases[] = {
        {0, 0, 0, 255, 0, 0},     {1, 0, 0, 255, 255, 0},
        {0, 32, 0, 0, 0, 255},    {2, 32, 0, 255, 0, 255},  {4, 32, 0, 0, 0, 255},
        {0, 0, 32, 0, 0, 255},    {4, 0, 32, 255, 0, 255},  {2, 0, 32, 0, 0, 255},
    };
    for (const auto& c : cases) {
        Create(Rect(39, CKTRect(0, 0, 100, 100), 0x00FF00));
        Create(Widget(40, 31, CKTRect(10, 10, 60, 40), 0, Looks(31, fill, 255, c.mask)));
        auto* b = Find<CSurfToolBarButton>(40);
        ASSERT_NE(nullptr, b);
        b->m_pressLevel = c.press;
        b->m_stateLevel = c.state;
        Frame();
        const uint32_t p = harness->Pixel(40, 30);
        EXPECT_NEAR(c.r, PixR(p), 3) << "mask " << c.mask << " press " << c.press << " state " << c.state;
        EXPECT_NEAR(c.g, PixG(p), 3) << "mask " << c.mask << " press " << c.press << " state " << c.state;
        EXPECT_NEAR(c.b, PixB(p), 3) << "mask " << c.mask << " press " << c.press << " state " << c.state;
        wnd->RemoveAllChildren();
    }
}

// Style 0x40000 hides the normal look: nothing at rest, and the pressed and highlighted looks
// fade in and out over black.
TEST_F(BarTest, ToolbarWithoutItsNormalLookShowsOnlyThePressedAndHighlightedLooks)
{
    const int fill[3] = {0x0000FF, 0xFF0000, 0x00FF00};  // red normal, blue highlighted, green pressed
    Create(Widget(40, 8, CKTRect(10, 10, 100, 40), BUTTON_NO_UP_IMAGE, Looks(8, fill)));
    ASSERT_NE(nullptr, Find<CSurfToolBarButton>(40));
    auto expect = [this](int r, int g, int b, const char* what) {
        Frame();
        const uint32_t p = harness->Pixel(60, 30);
        EXPECT_NEAR(r, PixR(p), 4) << what;
        EXPECT_NEAR(g, PixG(p), 4) << what;
        EXPECT_NEAR(b, PixB(p), 4) << what;
    };
    expect(0, 0, 0, "at rest");
    wnd->OnMouseDown(60, kSide - 30, 0);
    expect(0, 255, 0, "pressed");
    At(0);
    wnd->OnMouseUp(60, kSide - 30);
    At(125);
    expect(0, 127, 0, "half way through the release's fade");
    At(260);
    expect(0, 0, 0, "faded");
    MsgBuilder m(20120);
    m.I32(40).I32(2).I32(1).I32(0);  // the state level to 32 at once
    wnd->OnMessage(m.Get());
    At(270);
    expect(0, 0, 255, "highlighted");
}

SurfRecord Bar(int id, CKTRect r, int imageId, std::vector<CKTRect> buttons)
{
    SurfRecord bar = Widget(id, 12, r, 0, [imageId](CKTMSG& m) {
        for (int L = 0; L < 2; ++L) {
            m.AddInt32(imageId);
            m.AddInt32(imageId);
            m.AddInt32(imageId);
        }
    });
    int n = 0;
    for (const CKTRect& b : buttons)
        bar.children.push_back(Widget(id + 1 + n++, 13, b, 0, nullptr));
    return bar;
}

TEST_F(BarTest, BarButtonsTakeTheirSliceOfTheImage)
{
    StoreImage(60, MakeNPF(40, 20, 0xFF0000FFu), 10, 10);
    Create(Bar(70, CKTRect(0, 0, 300, 40), 60, {{0, 0, 100, 40}, {100, 0, 100, 40}, {200, 0, 100, 40}}));
    Create(Bar(80, CKTRect(0, 100, 300, 40), 60, {{0, 0, 300, 40}}));
    Frame();
    auto* first = Find<CSurfButtonBarButton>(71);
    auto* middle = Find<CSurfButtonBarButton>(72);
    auto* last = Find<CSurfButtonBarButton>(73);
    auto* whole = Find<CSurfButtonBarButton>(81);
    ASSERT_TRUE(first && middle && last && whole);
    ASSERT_TRUE(first->m_quad && middle->m_quad && last->m_quad && whole->m_quad);
    EXPECT_EQ(Columns(first->m_quad.get()), (std::vector<float>{0, 10, 100}));
    EXPECT_EQ(4, middle->m_quad->GetVertexCount());
    EXPECT_EQ(Columns(last->m_quad.get()), (std::vector<float>{0, 90, 100}));
    EXPECT_EQ(Columns(whole->m_quad.get()), (std::vector<float>{0, 10, 290, 300})) << "the plain three-slice";
    // u runs on across the buttons: the middle one starts where the first one ends.
    auto firstV = ReadBuffer<Textured>(first->m_quad->GetBuffer(), 6);
    auto middleV = ReadBuffer<Textured>(middle->m_quad->GetBuffer(), 4);
    EXPECT_FLOAT_EQ(firstV[4].u, middleV[0].u);
    EXPECT_NEAR(255, PixR(harness->Pixel(150, 20)), 3);
}

// The last button's right cap runs to the image's right end; end buttons narrower than the caps
// split no further than their own width (no strip folded back over the neighbour).
TEST_F(BarTest, BarButtonCapsAtBothEnds)
{
    StoreImage(60, MakeNPF(40, 20, 0xFF0000FFu), 10, 10);
    Create(Bar(70, CKTRect(0, 0, 300, 40), 60, {{0, 0, 100, 40}, {100, 0, 100, 40}, {200, 0, 100, 40}}));
    Create(Bar(80, CKTRect(0, 100, 100, 40), 60, {{0, 0, 5, 40}, {5, 0, 90, 40}, {95, 0, 5, 40}}));
    Frame();
    const CGLDIB* texture = g_pGraphicStore->FindImage(60, 0)->GetGLDIB();
    ASSERT_NE(nullptr, texture);
    const float U = texture->GetUScale();
    auto* last = Find<CSurfButtonBarButton>(73);
    ASSERT_TRUE(last && last->m_quad);
    const auto v = ReadBuffer<Textured>(last->m_quad->GetBuffer(), 6);
    // Columns at 0, 90 (the cap's start: 30 of 40 texels) and 100 (the image's end).
    EXPECT_FLOAT_EQ(90.0f, v[2].x);
    EXPECT_FLOAT_EQ(U * 30 / 40, v[2].u);
    EXPECT_FLOAT_EQ(100.0f, v[4].x);
    EXPECT_FLOAT_EQ(U, v[4].u);
    for (int id : {81, 83}) {
        auto* narrow = Find<CSurfButtonBarButton>(id);
        ASSERT_TRUE(narrow && narrow->m_quad);
        const int n = narrow->m_quad->GetVertexCount();
        for (const Textured& t : ReadBuffer<Textured>(narrow->m_quad->GetBuffer(), n)) {
            EXPECT_GE(t.x, 0.0f) << "button " << id;
            EXPECT_LE(t.x, 5.0f) << "button " << id;
        }
        EXPECT_EQ(Columns(narrow->m_quad.get()), (std::vector<float>{0, 5})) << "button " << id;
    }
}

// An image without caps over a bar of two rows: each button takes the part of the image under
// it, vertically too.
TEST_F(BarTest, TwoRowBarSplitsTheImageVertically)
{
    std::vector<uint32_t> px(40 * 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            px[size_t(y) * 40 + x] = y < 10 ? 0xFF0000FFu : 0xFFFF0000u;  // red over blue
    StoreImage(61, MakeNPF(40, 20, px));
    Create(Bar(90, CKTRect(0, 0, 100, 80), 61, {{0, 0, 100, 40}, {0, 40, 100, 40}}));
    Frame();
    EXPECT_GT(PixR(harness->Pixel(50, 30)), 200) << "the upper row holds the image's upper half";
    EXPECT_LT(PixB(harness->Pixel(50, 30)), 50);
    EXPECT_GT(PixB(harness->Pixel(50, 50)), 200) << "the lower row its lower half";
    EXPECT_LT(PixR(harness->Pixel(50, 50)), 50);
}

TEST_F(BarTest, ZeroSpansMapToTheirStart)
{
    struct Case {
        int X, bw, lc, rc, E;
        float u;
    } cases[] = {
        {5, 0, 0, 0, 40, 1.0f},    // no caps, no middle: the right end
        {10, 20, 10, 10, 40, 0.25f},  // a bar no wider than its caps
        {10, 100, 10, 10, 0, 0.0f},  // an image of no width
        // Caps and bars of any int32: nothing wraps, at the left cap or in the middle.
        {10, INT_MAX, 10, INT_MIN, 40, 0.25f},
        {1000, INT_MAX, 0, INT_MIN, 40, 12.5f},
    };
    for (const Case& c : cases) {
        const float u = CSurfButtonBarButton::BarToTextureU(c.X, c.bw, c.lc, c.rc, c.E, 1.0f);
        EXPECT_TRUE(std::isfinite(u));
        EXPECT_FLOAT_EQ(c.u, u) << c.X << " " << c.bw;
    }
}

TEST_F(BarTest, OtherChildTypesEndTheMessageAndTheBarStays)
{
    SurfRecord bar = Bar(90, CKTRect(0, 0, 300, 40), 60, {{0, 0, 100, 40}});
    bar.children.push_back(Widget(95, 4, CKTRect(100, 0, 100, 40), 0, [](CKTMSG& m) {
        for (int i = 0; i < 6; ++i)
            m.AddInt32(0);
    }));
    Create(bar);
    ASSERT_NE(nullptr, wnd->FindById(90));
    EXPECT_NE(nullptr, wnd->FindById(91));
    EXPECT_EQ(nullptr, wnd->FindById(95));
    EXPECT_EQ(1, wnd->FindById(90)->GetChildCount());
    // A type-13 record outside a bar has no class either.
    Create(Widget(96, 13, CKTRect(0, 0, 10, 10), 0, nullptr));
    EXPECT_EQ(nullptr, wnd->FindById(96));
}

}  // namespace
