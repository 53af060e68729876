// The drawing surface: coverage of its strokes as mask bytes, the stroke report, clamping,
// clearing, resizing, children taking the press, the report's bound, and strokes drawn by the
// main window on the headless harness.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <cstring>
#include <vector>

#include "ui/SessionMessageIds.h"
#include "ui/fake_surface_host.h"
#include "ui/periphery_test_util.h"
#include "ui/store_test_util.h"
#include "ui/widgets/SurfDrawing.h"

namespace {

struct Stroke {
    int parent = 0, id = 0;
    std::vector<std::pair<int, int>> points;
    size_t bytes = 0;
};

// A pad of w x h at (0, 0) under the root of a fake host.
struct Pad {
    explicit Pad(int w = 100, int h = 100, uint32_t style = 0)
    {
        pad = host.Adopt(new CSurfDraw(host.Root(), 17, CKTRect(0, 0, w, h), CKTRect(0, 0, w, h)));
        pad->SetStyle(style);
    }
    int Down(int x, int y)
    {
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, 6000, 6000));
        return host.Root()->OnPointerDown(0, SurfPoint{x, y}, 0, clip);
    }
    void Move(int x, int y) { pad->OnPointerMove(0, SurfPoint{x, y}, 0); }
    void Up(int x, int y) { host.Root()->OnPointerUp(0, SurfPoint{x, y}, 0); }
    void Line(int x0, int y0, int x1, int y1)
    {
        Down(x0, y0);
        Move(x1, y1);
        Up(x1, y1);
    }
    int At(int x, int y) { return *pad->m_mask->PixelAt(x, y); }
    int Covered()
    {
        int n = 0;
        for (int y = 0; y < pad->m_mask->Height(); ++y)
            for (int x = 0; x < pad->m_mask->Width(); ++x)
                n += At(x, y) != 0;
        return n;
    }
    std::vector<Stroke> Strokes()
    {
        std::vector<Stroke> out;
        for (const auto& s : host.SentOf(SessionMsg::kDrawingStroke)) {
            Stroke k;
            k.bytes = s.bytes.size();
            int32_t head[3];
            std::memcpy(head, s.bytes.data(), sizeof head);
            k.parent = head[0];
            k.id = head[1];
            for (int i = 0; i < head[2]; ++i) {
                int16_t xy[2];
                std::memcpy(xy, s.bytes.data() + 12 + 4 * i, sizeof xy);
                k.points.push_back({xy[0], xy[1]});
            }
            out.push_back(k);
        }
        return out;
    }

    CFakeSurfaceHost host{6000, 6000};
    CSurfDraw* pad;
};

using Points = std::vector<std::pair<int, int>>;

TEST(DrawingStroke, PressAndReleaseLeaveADot)
{
    Pad p;
    ASSERT_EQ(SURF_HANDLED, p.Down(50, 50));
    EXPECT_TRUE(p.pad->m_state & SURF_PRESSED);
    p.Up(50, 50);
    const auto strokes = p.Strokes();
    ASSERT_EQ(1u, strokes.size());
    EXPECT_EQ(0, strokes[0].parent);
    EXPECT_EQ(17, strokes[0].id);
    EXPECT_EQ((Points{{1001, 1001}}), strokes[0].points);
    EXPECT_FALSE(p.pad->m_state & SURF_PRESSED);
    EXPECT_TRUE(p.pad->m_points.empty());
    // Two rows one pixel up and left, full in the middle, a third at each side.
    ASSERT_NE(nullptr, p.pad->m_mask);
    EXPECT_EQ(100, p.pad->m_mask->Width());
    EXPECT_EQ(255, p.At(49, 49));
    EXPECT_EQ(255, p.At(49, 50));
    EXPECT_EQ(85, p.At(48, 49));
    EXPECT_EQ(85, p.At(50, 50));
    EXPECT_EQ(6, p.Covered());
}

TEST(DrawingStroke, VerticalLineReportedPerMille)
{
    Pad p(100, 100, SURF_STYLE_CLICKABLE);
    p.Line(10, 10, 10, 50);
    const auto strokes = p.Strokes();
    ASSERT_EQ(1u, strokes.size());
    EXPECT_EQ((Points{{201, 201}, {201, 1001}}), strokes[0].points);
    EXPECT_EQ(12u + 2 * 4, strokes[0].bytes);
    // y-major: a full column with a third on each side, nothing further out or past the ends.
    for (int y = 9; y <= 49; ++y) {
        EXPECT_EQ(255, p.At(9, y)) << y;
        EXPECT_EQ(85, p.At(8, y)) << y;
        EXPECT_EQ(85, p.At(10, y)) << y;
    }
    EXPECT_EQ(3 * 41, p.Covered());
    // A clickable pad reports the pointer once per move while drawing.
    const auto moves = p.host.SentOf(SessionMsg::kPointer);
    ASSERT_EQ(1u, moves.size());
    EXPECT_EQ((std::vector<int>{0, 17, 1, 10, 50}), moves[0].ints);
}

TEST(DrawingStroke, SlopedLineIsThreePixelsAcross)
{
    Pad p;
    p.Line(10, 10, 50, 30);  // x-major, one row every two columns
    for (int x = 9; x <= 49; ++x) {
        int full = 0, sum = 0;
        for (int y = 0; y < 100; ++y) {
            const int ideal2 = 2 * 9 + (x - 9);  // twice the ideal row
            if (std::abs(2 * y - ideal2) > 4) {
                EXPECT_EQ(0, p.At(x, y)) << x << "," << y;
            }
            full = std::max(full, p.At(x, y));
            sum += p.At(x, y);
        }
        EXPECT_GE(full, 170) << x;
        EXPECT_GE(sum, 255) << x;
    }
    EXPECT_EQ(0, p.At(51, 30));
    EXPECT_EQ(0, p.At(7, 9));
}

TEST(DrawingStroke, PointsClampedToTheSurfaceAndLinesToTheMargin)
{
    Pad p;
    p.Down(50, 50);
    p.Move(500, -300);
    p.Move(-20, 50);
    p.Up(-20, 50);
    ASSERT_EQ(1u, p.Strokes().size());
    EXPECT_EQ((Points{{1001, 1001}, {1981, 1}, {1, 1001}}), p.Strokes()[0].points);
    // Three pixels kept free along the edges (the side pixels of a line reach one further).
    for (int i = 0; i < 100; ++i)
        for (int e : {0, 1, 99})
            EXPECT_TRUE(p.At(e, i) == 0 && p.At(i, e) == 0) << e << "," << i;
    EXPECT_EQ(255, p.At(97, 3));
    // With no margin the lines reach the last column and never write past the mask.
    Pad bare;
    MsgBuilder m(20117);
    m.Colour(0xFF).Byte(0);
    ASSERT_EQ(1, bare.pad->UpdateFromMessage(m.View(), 0));
    EXPECT_EQ(0, bare.pad->m_margin);
    bare.Line(50, 50, 5000, 50);
    EXPECT_GT(bare.At(99, 49), 0);
    // A surface that lost its width before the release still reports, dividing by 1.
    Pad thin;
    thin.Down(50, 50);
    thin.pad->SetRect(0, CKTRect(0, 0, 0, 100), 1);
    thin.Up(50, 50);
    ASSERT_EQ(1u, thin.Strokes().size());
    EXPECT_EQ(1001, thin.Strokes()[0].points[0].second);
}

TEST(DrawingClear, IdleErasesAllAndMidStrokeKeepsTheStroke)
{
    Pad p;
    p.Line(10, 10, 10, 50);
    p.pad->m_maskChanged = 0;
    p.pad->SetProperty(PROP_DRAW_CLEAR, 0, 0);
    EXPECT_EQ(0, p.Covered());
    EXPECT_EQ(1, p.pad->m_maskChanged);
    // During a stroke: the earlier one goes, the current one is drawn again.
    p.Line(20, 10, 20, 50);
    p.Down(60, 10);
    p.Move(60, 50);
    p.pad->SetProperty(PROP_DRAW_CLEAR, 0, 0);
    EXPECT_EQ(0, p.At(19, 30));
    EXPECT_EQ(255, p.At(59, 30));
    EXPECT_EQ(255, p.At(59, 9));
    p.Up(60, 50);
    EXPECT_EQ((Points{{1201, 201}, {1201, 1001}}), p.Strokes().back().points);
    // Without a mask the code only reaches the base.
    Pad fresh;
    fresh.pad->SetProperty(PROP_DRAW_CLEAR, 0, 0);
    EXPECT_EQ(nullptr, fresh.pad->m_mask);
}

TEST(DrawingMask, KeptOnRoundedSizesAndRemadeAfterAResize)
{
    // 102 x 102 has a 104 x 104 mask: the next press keeps what was drawn.
    Pad p(102, 102);
    p.Line(10, 10, 10, 50);
    ASSERT_EQ(104, p.pad->m_mask->Width());
    ASSERT_EQ(104, p.pad->m_mask->Height());
    p.Line(60, 10, 60, 50);
    EXPECT_EQ(255, p.At(9, 30));
    EXPECT_EQ(255, p.At(59, 30));
    // Resized between strokes: drawn as before until the next press, which starts afresh.
    Pad r;
    r.Line(10, 10, 10, 50);
    r.pad->SetRect(0, CKTRect(0, 0, 120, 80), 0);
    EXPECT_EQ(255, r.At(9, 30));
    r.Down(5, 5);
    EXPECT_EQ(120, r.pad->m_mask->Width());
    EXPECT_EQ(80, r.pad->m_mask->Height());
    EXPECT_EQ(0, r.At(9, 30));
    EXPECT_EQ(255, r.At(4, 4));
    r.Up(5, 5);
    // Beyond the largest texture nothing is drawn, the stroke is still reported and the
    // earlier drawing stays.
    r.pad->SetRect(0, CKTRect(0, 0, 5000, 20), 0);
    r.Line(30, 10, 4000, 10);
    EXPECT_EQ(120, r.pad->m_mask->Width());
    EXPECT_EQ(255, r.At(4, 4));
    EXPECT_EQ(0, r.At(40, 9));
    ASSERT_EQ(3u, r.Strokes().size());
    EXPECT_EQ((Points{{13, 1001}, {1601, 1001}}), r.Strokes()[2].points);
    Pad huge(5000, 5000);
    huge.Line(10, 10, 20, 20);
    EXPECT_EQ(nullptr, huge.pad->m_mask);
    EXPECT_EQ(1u, huge.Strokes().size());
    // A negative size makes an empty map.
    CAlphaMAP none(-5, 7);
    EXPECT_EQ(0, none.Width());
    EXPECT_EQ(8, none.Height());
}

TEST(DrawingInput, AChildThatTakesThePressStopsTheStroke)
{
    Pad p;
    CSurf* button = new CSurf(p.pad, 5, CKTRect(0, 0, 30, 30), CKTRect(0, 0, 30, 30), 0);
    button->SetStyle(SURF_STYLE_CLICKABLE);
    p.pad->AddChild(button);
    p.Down(10, 10);
    p.Move(60, 60);
    p.Move(70, 20);
    p.Up(70, 20);
    EXPECT_TRUE(p.Strokes().empty());
    EXPECT_EQ(nullptr, p.pad->m_mask);
    EXPECT_FALSE(p.pad->m_state & SURF_PRESSED);
    // A press beside it draws; a hidden pad takes nothing.
    p.Line(60, 60, 70, 70);
    EXPECT_EQ(1u, p.Strokes().size());
    p.pad->m_alpha = 0;
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, 6000, 6000));
    EXPECT_EQ(SURF_NOT_HANDLED, p.pad->OnPointerDown(0, SurfPoint{60, 60}, 0, clip));
}

TEST(DrawingInput, HitTestAnswers)
{
    const struct {
        uint32_t style;
        int alpha, x, y, hit;
    } rows[] = {
        {0, 255, 50, 50, HIT_NONE},
        {SURF_STYLE_CLICKABLE, 255, 50, 50, HIT_CLICK},
        {SURF_STYLE_CLICKABLE | SURF_STYLE_DRAGGABLE, 255, 50, 50, HIT_DRAG},
        {SURF_STYLE_CLICKABLE, 0, 50, 50, HIT_NONE},
        {SURF_STYLE_CLICKABLE, 255, 150, 50, HIT_NONE},
    };
    for (const auto& r : rows) {
        Pad p(100, 100, r.style);
        p.pad->m_alpha = r.alpha;
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, 6000, 6000));
        EXPECT_EQ(r.hit, p.pad->HitTest(0, SurfPoint{r.x, r.y}, clip)) << r.style << " " << r.alpha;
        EXPECT_EQ(1, clip.GetCount());
    }
}

TEST(DrawingInput, CancelReportsLikeARelease)
{
    Pad p;
    p.Down(10, 10);
    p.Move(10, 50);
    p.pad->OnPointerCancel(0, SurfPoint{10, 90});
    ASSERT_EQ(1u, p.Strokes().size());
    EXPECT_EQ((Points{{201, 201}, {201, 1001}}), p.Strokes()[0].points);
    EXPECT_FALSE(p.pad->m_state & SURF_PRESSED);
}

TEST(DrawingLimits, LongStrokeReportsItsFirstPointsAndDrawsAll)
{
    Pad p;
    p.Down(10, 10);
    // 250,000 moves; the last few go somewhere no earlier point went.
    for (int i = 0; i < 249994; ++i)
        p.Move(10 + i % 40, 10 + (i / 40) % 2);
    for (int i = 0; i < 6; ++i)
        p.Move(70 + 2 * i, 80);
    p.Up(80, 80);
    const auto strokes = p.Strokes();
    ASSERT_EQ(1u, strokes.size());
    ASSERT_EQ(size_t(kMaxStrokePoints), strokes[0].points.size());
    EXPECT_EQ(12u + 4u * kMaxStrokePoints, strokes[0].bytes);
    for (const auto& pt : strokes[0].points)
        ASSERT_LT(pt.second, 1000);  // none of the late points was stored
    EXPECT_EQ(255, p.At(75, 79));
    EXPECT_EQ(255, p.At(79, 79));
}

TEST(DrawingRecord, ColourAndMarginOrZeros)
{
    Pad p;
    MsgBuilder m(20117);
    m.Colour(0x102030).Byte(7);
    ASSERT_EQ(1, p.pad->UpdateFromMessage(m.View(), 0));
    EXPECT_EQ(0x102030, p.pad->m_colour);
    EXPECT_EQ(7, p.pad->m_margin);
    MsgBuilder cut(20117);
    cut.Colour(0x405060);
    EXPECT_EQ(1, p.pad->UpdateFromMessage(cut.View(), 0));
    EXPECT_EQ(0x405060, p.pad->m_colour);
    EXPECT_EQ(0, p.pad->m_margin);  // cut short: 0
}

// ---- drawn by the main window ----

class DrawingDrawTest : public HarnessWindowTest {
protected:
    // The shell's mouse coordinates count up from the bottom.
    void Down(int x, int y) { wnd->OnMouseDown(x, kSide - y, 0); }
    void Move(int x, int y) { wnd->OnMouseMove(x, kSide - y, 0); }
    void Up(int x, int y) { wnd->OnMouseUp(x, kSide - y); }
};

// A clickable pad reports the pointer (20204, code 1, pad coordinates) at every move while it
// draws; not before the press, not after the release, and never without the style.
TEST_F(DrawingDrawTest, ClickablePadReportsThePointerWhileDrawing)
{
    SendCatcher sent;
    for (const uint32_t style : {uint32_t(SURF_STYLE_CLICKABLE), 0u}) {
        const CKTRect r(20, 30, 100, 100);
        ASSERT_NE(nullptr, Create<CSurfDraw>(92, 17, r, r, style, [](CKTMSG& m) {
            m.AddColor24(0xFFFFFF);
            m.AddByte(0);
        }));
        sent.Clear();
        Move(40, 40);
        Down(30, 40);
        Move(40, 50);
        Move(60, 80);
        Up(60, 80);
        Move(70, 90);
        std::vector<std::vector<int>> reports;
        for (const SentMessage& m : sent.Of(20204))
            reports.push_back(m.ints);
        if (style)
            EXPECT_EQ((std::vector<std::vector<int>>{{0, 92, 1, 20, 20}, {0, 92, 1, 40, 50}}), reports);
        else
            EXPECT_TRUE(reports.empty());
        EXPECT_EQ(1u, sent.Of(20216).size()) << "the stroke";
        delete wnd->RemoveChildById(92);
    }
}

TEST_F(DrawingDrawTest, StrokesTintedUnderThePointer)
{
    const CKTRect r(20, 20, 102, 102);
    auto* pad = Create<CSurfDraw>(90, 17, r, r, 0, [](CKTMSG& m) {
        m.AddColor24(0x0000FF);
        m.AddByte(0);
    });
    ASSERT_NE(nullptr, pad);
    Frame();
    EXPECT_EQ(0u, Px(60, 60));
    // (10, 10) to (10, 90) and a dot at the right edge, in pad coordinates.
    Down(30, 30);
    Move(30, 110);
    Up(30, 110);
    Down(121, 60);
    Up(121, 60);
    Frame();
    // The projection samples the mask a little off texel centres: a stroke pixel is mostly
    // full, two pixels beside it empty.
    auto red = [this](int x, int y) { return Px(x, y) <= 0xFF && Px(x, y) >= 0xC0; };
    EXPECT_TRUE(red(29, 60)) << std::hex << Px(29, 60);
    EXPECT_EQ(0u, Px(33, 60));
    EXPECT_EQ(0u, Px(26, 60));
    EXPECT_TRUE(red(120, 59)) << std::hex << Px(120, 59);  // not stretched by the rounded mask
    EXPECT_EQ(0u, Px(123, 59));
    const int first = pad->m_texture;
    ASSERT_NE(-1, first);
    // A larger pad: the next press makes a new mask and texture; the old name is deleted.
    pad->SetRect(0, CKTRect(20, 20, 150, 150), 0);
    Down(100, 100);
    Up(100, 100);
    Frame();
    EXPECT_NE(-1, pad->m_texture);
    EXPECT_EQ(152, pad->m_textureFor.width);
    EXPECT_EQ(0u, Px(29, 60));
    EXPECT_TRUE(red(99, 99)) << std::hex << Px(99, 99);
    if (pad->m_texture != first) {
        EXPECT_FALSE(glIsTexture(GLuint(first)));
    }
}

}  // namespace
