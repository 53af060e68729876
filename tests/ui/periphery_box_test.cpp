// Colour box, border box and alignment row: vertex data and child rectangles as data, then
// what the main window draws on the headless harness.
#include <gtest/gtest.h>

#include <climits>

#include "ui/fake_surface_host.h"
#include "ui/periphery_test_util.h"
#include "ui/store_test_util.h"
#include "ui/widgets/SurfBoxes.h"
#include "ui/widgets/SurfXAlign.h"

// Tests the two box surfaces and the alignment row twice: first alone on a fake host, where
// computed vertices and child rectangles are compared as numbers, then in the main window, where
// pixels are read back. Corners and Border write the bodies of the records, which the drawn tests
// hand to Create or send as a message. Drawn tests change something, call Frame and only then
// look, because child layout and vertex buffers are brought up to date by the draw. Each surface
// has one rectangle per layout, and g_currentLayout picks the one that a frame uses.
UiTime TestClock::now{1000000u, 0};

namespace {

// Colours hold red in the low byte and blue in the third, the same order in which the tests take
// pixels apart, so one constant serves for records, vertices and pixels.
constexpr int kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

// Packs a vertex's colour back into that form; alpha is left out and compared separately.
int Colour(const BoxVertex& v) { return v.r | (v.g << 8) | (v.b << 16); }

// Four corners {colour, alpha}.
std::function<void(CKTMSG&)> Corners(const int (&c)[4], int alpha = 255)
{
    // The capture copies the whole array, not a pointer to it, so the function stays valid after a
    // caller's temporary list is gone.
    return [=](CKTMSG& m) {
        for (int i = 0; i < 4; ++i) {
            m.AddColor24(c[i]);
            m.AddByte(alpha);
        }
    };
}

// Six {colour, alpha} in the border box's order, then the border width.
std::function<void(CKTMSG&)> Border(const int (&c)[6], int width)
{
    return [=](CKTMSG& m) {
        for (int i = 0; i < 6; ++i) {
            m.AddColor24(c[i]);
            // Alphas run from 200 to 205, one per colour, so an alpha paired with the wrong colour
            // would show.
            m.AddByte(200 + i);
        }
        m.AddByte(width);
    };
}

// Corners are stored as top left, top right, bottom left, bottom right. The box is two triangles,
// (top left, bottom left, top right) and (top right, bottom left, bottom right), so the colours at
// indices 1 and 2 each appear twice.
TEST(ColorBoxVertices, CornersAndMirror)
{
    CFakeSurfaceHost host;
    auto* box = host.Adopt(new CSurfColorBox(nullptr, 5, CKTRect(0, 0, 30, 20), CKTRect(0, 0, 30, 20)));
    const int c[4] = {kRed, kGreen, kBlue, kWhite};
    std::copy(c, c + 4, box->m_colour);
    const int a[4] = {10, 20, 30, 40};
    std::copy(a, a + 4, box->m_cornerAlpha);
    struct Row {
        uint32_t style;
        // Expected (x, y, colour, alpha) of the six vertices.
        int v[6][4];
    };
    // Mirroring replaces x by width - x and leaves y, colour and vertex order alone: with width
    // 30, the red corner moves from (0, 0) to (30, 0).
    const Row rows[] = {
        {0, {{0, 0, kRed, 10}, {0, 20, kBlue, 30}, {30, 0, kGreen, 20},
             {30, 0, kGreen, 20}, {0, 20, kBlue, 30}, {30, 20, kWhite, 40}}},
        {COLORBOX_MIRROR, {{30, 0, kRed, 10}, {30, 20, kBlue, 30}, {0, 0, kGreen, 20},
                           {0, 0, kGreen, 20}, {30, 20, kBlue, 30}, {0, 20, kWhite, 40}}},
    };
    for (const Row& row : rows) {
        box->m_style = row.style;
        const std::vector<BoxVertex> v = box->BuildVertices(0);
        // The size is asserted before the loop, which would otherwise index past a shorter result.
        ASSERT_EQ(6u, v.size());
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << "style " << row.style << " vertex " << i);
            EXPECT_EQ(row.v[i][0], v[i].x);
            EXPECT_EQ(row.v[i][1], v[i].y);
            EXPECT_EQ(0.0f, v[i].z);
            EXPECT_EQ(row.v[i][2], Colour(v[i]));
            EXPECT_EQ(row.v[i][3], v[i].a);
        }
    }
}

// The frame is at most half the shorter side less 1, and at least 0. Layout 0 is 12 x 100, so the
// limit is 5; layout 1 is 100 x 1, where 1 / 2 - 1 gives -1 and the result is held at 0.
TEST(BorderBoxVertices, BorderLimitedBySize)
{
    CFakeSurfaceHost host;
    auto* box = host.Adopt(new CSurfBorderBox(nullptr, 5, CKTRect(0, 0, 12, 100), CKTRect(0, 0, 100, 1)));
    struct Row {
        int border, layout, expected;
    } rows[] = {
        {10, 0, 5},    // 12 / 2 - 1
        {3, 0, 3},     // fits
        {255, 0, 5},
        {10, 1, 0},    // a box 1 pixel high has no room for a frame, and never a negative one
        {0, 0, 0},
    };
    for (const Row& r : rows) {
        box->m_border = r.border;
        EXPECT_EQ(r.expected, box->BorderFor(r.layout)) << "border " << r.border << " layout " << r.layout;
    }
}

// Checks each vertex by its position instead of against a fixed list, so the order of the eight
// frame cells may change. The centre cell must stay last, since its corners coincide with inner
// frame corners and only the index tells them apart.
TEST(BorderBoxVertices, ColoursFollowTheGrid)
{
    CFakeSurfaceHost host;
    // With these sizes the grid lines lie at x = 0, 6, 34, 40 and y = 0, 6, 54, 60, all distinct,
    // so a position names exactly one line.
    const int w = 40, h = 60, t = 6;
    auto* box = host.Adopt(new CSurfBorderBox(nullptr, 5, CKTRect(0, 0, w, h), CKTRect(0, 0, w, h)));
    // Distinct colours: outer top, outer bottom, inner top, inner bottom, fill top, fill bottom.
    const int c[6] = {0x000001, 0x000002, 0x000003, 0x000004, 0x000005, 0x000006};
    std::copy(c, c + 6, box->m_colour);
    for (int i = 0; i < 6; ++i)
        box->m_colourAlpha[i] = 200 + i;
    box->m_border = t;
    const std::vector<BoxVertex> v = box->BuildVertices(0);
    ASSERT_EQ(size_t(CSurfBorderBox::kVertexCount), v.size());
    double area = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const int x = int(v[i].x), y = int(v[i].y);
        ASSERT_TRUE(x == 0 || x == t || x == w - t || x == w) << i;
        ASSERT_TRUE(y == 0 || y == t || y == h - t || y == h) << i;
        // The upper two grid lines take the top colour of a pair, the lower two the bottom one.
        const bool top = y == 0 || y == t;
        int expected;
        // Eight frame cells of six vertices come first, so index 48 starts the fill.
        if (i >= 48)  // the centre cell
            expected = top ? 5 : 6;
        else if (x == 0 || x == w || y == 0 || y == h)
            expected = top ? 1 : 2;
        else
            expected = top ? 3 : 4;
        EXPECT_EQ(expected, Colour(v[i])) << "vertex " << i << " at " << x << "," << y;
        // Colour n sits at index n - 1 and was given alpha 200 + n - 1; colour 5, for example,
        // must come with alpha 204.
        EXPECT_EQ(200 + expected - 1, v[i].a) << "vertex " << i;
        // Every third vertex completes a triangle. Half the absolute cross product is its area,
        // whatever the winding, and the sum must come to 40 * 60 = 2400.
        if (i % 3 == 2) {
            const BoxVertex &p = v[i - 2], &q = v[i - 1], &r = v[i];
            const double cross = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
            EXPECT_NE(0.0, cross) << "triangle " << i / 3 << " is degenerate";
            area += std::abs(cross) / 2;
        }
    }
    // The nine cells tile the box without overlap.
    EXPECT_EQ(double(w) * h, area);
    // Pairs of a cell share their first two corners (the diagonal).
    for (size_t i = 0; i < v.size(); i += 6) {
        EXPECT_EQ(v[i].x, v[i + 3].x);
        EXPECT_EQ(v[i + 1].y, v[i + 4].y);
    }
}

// The row's layout: container width, anchor, style, children (width, shrinkable), expected x
// and width of each child.
struct AlignCase {
    const char* what;
    int W, anchor;
    uint32_t style;
    std::vector<std::pair<int, bool>> children;
    std::vector<std::pair<int, int>> expected;
};

// Runs each case in layout 0 on a new row, so no position carries over from the case before.
TEST(XAlignLayout, Examples)
{
    // A row that fits is centred on its anchor: widths 100 + 60 around 150 start at 150 - 80 = 70.
    // If that would cross an edge, it is centred in the container instead, (300 - 160) / 2 = 70
    // again. A row too wide starts at 0 and its shrinkable children share what the fixed ones
    // leave: with 100 - 20 = 80 left, widths 40 and 120 become 80 * 40 / 160 = 20 and 60. In the
    // last case the running position goes below INT_MIN and is clamped only when stored, so the
    // sixth child still lands at -2147482315.
    const AlignCase cases[] = {
        {"around the anchor", 300, 150, 0, {{100, false}, {60, false}}, {{70, 100}, {170, 60}}},
        {"anchor too near the edge: centred", 300, 40, 0, {{100, false}, {60, false}}, {{70, 100}, {170, 60}}},
        {"anchor too near the right edge", 300, 280, 0, {{100, false}, {60, false}}, {{70, 100}, {170, 60}}},
        {"too wide, nothing shrinkable: overflow", 100, 0, 0, {{80, false}, {60, false}}, {{0, 80}, {80, 60}}},
        {"too wide, second shrinkable", 100, 0, 0, {{80, false}, {60, true}}, {{0, 80}, {80, 20}}},
        {"fixed part wider than the container", 100, 0, 0, {{120, false}, {60, true}}, {{0, 120}, {120, 0}}},
        {"shrinkable shared by width", 100, 50, 0, {{40, true}, {20, false}, {120, true}},
         {{0, 20}, {20, 20}, {40, 60}}},
        {"left edge", 300, 150, XALIGN_LEFT, {{100, false}, {60, false}}, {{0, 100}, {100, 60}}},
        {"left never squeezes", 100, 50, XALIGN_LEFT, {{80, false}, {60, true}}, {{0, 80}, {80, 60}}},
        {"right edge", 300, 150, XALIGN_RIGHT, {{100, false}, {60, false}}, {{140, 100}, {240, 60}}},
        {"right edge, too wide", 100, 50, XALIGN_RIGHT, {{80, false}, {60, true}}, {{0, 80}, {80, 20}}},
        // Widths whose sum and products pass 32 bits.
        {"huge widths", 1000, 500, 0, {{2000000000, true}, {2000000000, true}}, {{0, 500}, {500, 500}}},
        // Fixed widths of INT_MIN leave a room of 33 bits for shrinkable ones of INT_MAX: each
        // share's product passes 64 bits.
        {"room past 32 bits", 1000, 500, 0,
         {{INT_MIN, false}, {INT_MIN, false}, {INT_MIN + 2003, false}, {INT_MAX, true}, {INT_MAX, true}, {INT_MAX, true}},
         {{0, INT_MIN},
          {INT_MIN, INT_MIN},
          {INT_MIN, INT_MIN + 2003},
          {INT_MIN, 2147483313},
          {INT_MIN, 2147483313},
          {-2147482315, 2147483313}}},
    };
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeSurfaceHost host(1000, 1000);
        auto* row = host.Adopt(new CSurfXAlign(nullptr, 5, CKTRect(0, 0, c.W, 40), CKTRect(0, 0, c.W, 40)));
        row->m_anchor[0] = c.anchor;
        row->m_style = c.style;
        int id = 10;
        for (const auto& ch : c.children) {
            // The y of 7 and height of 20 are there to be found unchanged afterwards: without the
            // full-height style, only x and width may be altered.
            CSurf* s = new CSurf(nullptr, id++, CKTRect(0, 7, ch.first, 20), CKTRect(0, 7, ch.first, 20), 0);
            if (ch.second)
                s->m_state |= XALIGN_SHRINKABLE;
            row->AddChild(s);
        }
        row->LayoutChildren(0);
        int i = 0;
        // Children are walked in the order they were added, which is what lets i index the
        // expected list.
        for (CSurf* s = row->m_firstChild; s; s = s->m_next, ++i) {
            EXPECT_EQ(c.expected[i].first, s->m_rect[0].x) << "child " << i;
            EXPECT_EQ(c.expected[i].second, s->m_rect[0].dx) << "child " << i;
            EXPECT_EQ(7, s->m_rect[0].y);
            EXPECT_EQ(20, s->m_rect[0].dy);
        }
    }
}

// Covers the full-height style and the anchor record, with the change flag cleared by hand before
// each step so that what sets it again is certain.
TEST(XAlignLayout, FullHeightAndAnchorRecord)
{
    CFakeSurfaceHost host;
    auto* row = host.Adopt(new CSurfXAlign(nullptr, 5, CKTRect(0, 0, 200, 50), CKTRect(0, 0, 200, 50)));
    row->m_style = XALIGN_FULL_HEIGHT;
    row->AddChild(new CSurf(nullptr, 6, CKTRect(0, 7, 40, 20), CKTRect(0, 7, 40, 20), 0));
    EXPECT_TRUE(row->m_state & SURF_ALIGN_CHANGED);  // a child was added
    row->m_state &= ~uint32_t(SURF_ALIGN_CHANGED);
    // The record is one int16 anchor per layout.
    MsgBuilder m(20125);
    m.I16(100).I16(-3);
    ASSERT_EQ(1, row->UpdateFromMessage(m.View(), 0));
    EXPECT_EQ(100, row->m_anchor[0]);
    EXPECT_EQ(-3, row->m_anchor[1]);  // sign-extended
    EXPECT_TRUE(row->m_state & SURF_ALIGN_CHANGED);
    row->m_state &= ~uint32_t(SURF_ALIGN_CHANGED);
    MsgBuilder same(20125);
    same.I16(100).I16(-3);
    ASSERT_EQ(1, row->UpdateFromMessage(same.View(), 0));
    // Equal anchors leave the flag clear, so a repeated record costs no new layout.
    EXPECT_FALSE(row->m_state & SURF_ALIGN_CHANGED);
    row->LayoutChildren(0);
    // The child is 40 wide around anchor 100, so x is 100 - 20 = 80; its y of 7 and height of 20
    // give way to the row's 0 and 50.
    EXPECT_TRUE(CKTRect(80, 0, 40, 50) == row->m_firstChild->m_rect[0]);
    // A record cut short takes 0 for what is missing.
    MsgBuilder shortRec(20125);
    // Only the first anchor is present. The second must become 0, not keep the -3 from the record
    // before.
    shortRec.I16(9);
    EXPECT_EQ(1, row->UpdateFromMessage(shortRec.View(), 0));
    EXPECT_EQ(9, row->m_anchor[0]);
    EXPECT_EQ(0, row->m_anchor[1]);
}

// ---- drawn by the main window ----

class BoxDrawTest : public HarnessWindowTest {};

TEST_F(BoxDrawTest, ColorBoxCorners)
{
    const int c[4] = {kRed, kGreen, kBlue, kWhite};
    const CKTRect r(20, 20, 100, 100);
    auto* box = Create<CSurfColorBox>(50, 22, r, r, 0, Corners(c));
    ASSERT_NE(nullptr, box);
    Frame();
    // Samples lie a pixel inside the corner, where the neighbouring corners already mix in
    // slightly. Comparing only the high four bits of each channel allows for that: red there is
    // about 247, still 0xF.
    EXPECT_EQ(uint32_t(kRed) & 0xF0F0F0, Px(21, 21) & 0xF0F0F0);
    EXPECT_EQ(uint32_t(kWhite) & 0xF0F0F0, Px(118, 118) & 0xF0F0F0);
    EXPECT_EQ(0u, Px(10, 10));  // outside
    // Mirrored: red at the top right.
    wnd->OnMessage(PropsRecord(0, 51, 22, CKTRect(130, 20, 100, 100), CKTRect(130, 20, 100, 100),
                               COLORBOX_MIRROR, Corners(c)).get());
    Frame();
    // The box covers x from 130 to 230, so 228 is near its right edge and 131 near its left.
    EXPECT_EQ(uint32_t(kRed) & 0xF0F0F0, Px(228, 21) & 0xF0F0F0);
    EXPECT_EQ(uint32_t(kGreen) & 0xF0F0F0, Px(131, 21) & 0xF0F0F0);
}

// Both blend modes are checked over known backgrounds: grey added to opaque red, and
// half-transparent white over the cleared frame.
TEST_F(BoxDrawTest, ColorBoxHalfAlphaAndAdditive)
{
    const int grey[4] = {0x808080, 0x808080, 0x808080, 0x808080};
    const CKTRect under(10, 10, 60, 60);
    const int red[4] = {kRed, kRed, kRed, kRed};
    Create<CSurfColorBox>(50, 22, under, under, 0, Corners(red));
    // Same rectangle as the red box, so the sum is exact: red saturates at 255, while green rises
    // from 0 to 128. Ordinary blending of opaque grey would bring red down to 128.
    Create<CSurfColorBox>(51, 22, under, under, COLORBOX_ADDITIVE, Corners(grey));
    Frame();
    const uint32_t p = Px(40, 40);
    EXPECT_GE(int(p & 0xff), 0xF0);        // red stays
    EXPECT_NEAR(int((p >> 8) & 0xff), 0x80, 2);  // grey added on top
    const int half[4] = {kWhite, kWhite, kWhite, kWhite};
    Create<CSurfColorBox>(52, 22, CKTRect(100, 10, 60, 60), CKTRect(100, 10, 60, 60), 0, Corners(half, 128));
    Frame();
    EXPECT_NEAR(int(Px(130, 40) & 0xff), 128, 2);
}

TEST_F(BoxDrawTest, BorderBoxFrameAndFill)
{
    const int c[6] = {kRed, kRed, kGreen, kGreen, kBlue, kWhite};
    const CKTRect r(20, 20, 120, 100);
    auto* box = Create<CSurfBorderBox>(50, 20, r, r, 0, [&](CKTMSG& m) {
        for (int i = 0; i < 6; ++i) {
            m.AddColor24(c[i]);
            m.AddByte(255);
        }
        m.AddByte(10);
    });
    ASSERT_NE(nullptr, box);
    Frame();
    EXPECT_EQ(uint32_t(kRed) & 0xF0F0F0, Px(20, 70) & 0xF0F0F0);    // outer edge
    // The left frame runs from x = 20 to 30, fading from red to green. The centre of pixel 25 is
    // 55 % of the way, giving about 115 red and 140 green, hence the tolerance of 20.
    const uint32_t mid = Px(25, 70);                       // half way through the frame
    EXPECT_NEAR(int(mid & 0xff), 128, 20);
    EXPECT_NEAR(int((mid >> 8) & 0xff), 128, 20);
    // The fill starts at y = 30 with its own colour, so blue is expected right beside the green
    // inner edge, with no fade between them.
    EXPECT_EQ(uint32_t(kBlue) & 0xF0F0F0, Px(80, 31) & 0xF0F0F0);    // fill at the top
    EXPECT_EQ(uint32_t(kWhite) & 0xF0F0F0, Px(80, 108) & 0xF0F0F0);  // fill at the bottom
    EXPECT_EQ(0u, Px(150, 70));
}

// Compares the GL buffer's bytes with freshly built vertices after each change, which shows that
// the draw uploaded them again and did not keep old ones.
TEST_F(BoxDrawTest, RebuildsOnLayoutAndSizeButNotWhenEmpty)
{
    const int c[6] = {kRed, kRed, kGreen, kGreen, kBlue, kWhite};
    auto* box = Create<CSurfBorderBox>(50, 20, CKTRect(0, 0, 50, 40), CKTRect(0, 0, 80, 30), 0, Border(c, 4));
    ASSERT_NE(nullptr, box);
    auto readBack = [&](int count) {
        std::vector<BoxVertex> v(static_cast<size_t>(count));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(box->m_buffer.Name()));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(v.size() * sizeof(BoxVertex)), v.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return v;
    };
    auto same = [](const std::vector<BoxVertex>& a, const std::vector<BoxVertex>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(BoxVertex)) == 0;
    };
    Frame();
    ASSERT_FALSE(box->m_buffer.Empty());
    EXPECT_TRUE(same(box->BuildVertices(0), readBack(CSurfBorderBox::kVertexCount)));
    g_currentLayout = 1;
    Frame();
    EXPECT_TRUE(same(box->BuildVertices(1), readBack(CSurfBorderBox::kVertexCount)));
    // 80 is the box's width in layout 1. In layout 0 it is only 50 wide, so a buffer left from
    // there could not hold this value.
    EXPECT_EQ(80.0f, readBack(CSurfBorderBox::kVertexCount)[2 * 6 + 0].x);  // top-right cell at w
    // Resizes the layout in use; the next frame has to notice the new size without any new record.
    box->SetRect(1, CKTRect(0, 0, 60, 30), 0);
    Frame();
    EXPECT_TRUE(same(box->BuildVertices(1), readBack(CSurfBorderBox::kVertexCount)));
    // An identical update still rebuilds.
    CKTMSG update(0, 20125, 0);
    Border(c, 4)(update);
    CKTMSGReader reader = update.Reader();
    // The record is applied directly, without the window, so the flag can be seen set before the
    // frame that clears it.
    ASSERT_EQ(1, box->UpdateFromMessage(&reader, 0));
    EXPECT_TRUE(box->m_state & SURF_CONTENT_CHANGED);
    Frame();
    EXPECT_FALSE(box->m_state & SURF_CONTENT_CHANGED);
    // Zero height: nothing drawn, no buffer.
    auto* flat = Create<CSurfColorBox>(51, 22, CKTRect(0, 100, 50, 0), CKTRect(0, 100, 0, 50), 0,
                                       Corners({kRed, kRed, kRed, kRed}));
    ASSERT_NE(nullptr, flat);
    // Layout 1 is still current here, where the box is 0 wide and 50 high; the switch back to
    // layout 0 below then tries 50 wide and 0 high.
    Frame();
    EXPECT_TRUE(flat->m_buffer.Empty());
    g_currentLayout = 0;
    Frame();
    EXPECT_TRUE(flat->m_buffer.Empty());
}

// Each record stops at a different point. The surface is still created, keeps what was read before
// the cut and has 0 for the rest.
TEST_F(BoxDrawTest, CutShortRecordsTakeZeros)
{
    const int c[6] = {kRed, kRed, kGreen, kGreen, kBlue, kWhite};
    const CKTRect r(0, 0, 40, 40);
    auto* box = Create<CSurfColorBox>(60, 22, r, r, 0, [](CKTMSG& m) {
        m.AddColor24(kRed);
        m.AddByte(255);
        m.AddColor24(kRed);
    });
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(kRed, box->m_colour[1]);
    // The second corner's colour arrived but its alpha did not, so the two halves of one pair can
    // differ in this way.
    EXPECT_EQ(0, box->m_cornerAlpha[1]);
    EXPECT_EQ(0, box->m_colour[3]);
    auto* border = Create<CSurfBorderBox>(61, 20, r, r, 0, [&](CKTMSG& m) {
        for (int i = 0; i < 6; ++i) {
            m.AddColor24(c[i]);
            m.AddByte(255);
        }
    });
    ASSERT_NE(nullptr, border);
    EXPECT_EQ(kWhite, border->m_colour[5]);
    // All six colours are complete and only the width is missing, which leaves a box without a
    // frame.
    EXPECT_EQ(0, border->m_border);
    auto* row = Create<CSurfXAlign>(62, 10, r, r, 0, [](CKTMSG& m) { m.AddInt16(5); });
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(5, row->m_anchor[0]);
    EXPECT_EQ(0, row->m_anchor[1]);
}

TEST_F(BoxDrawTest, AlignmentRowLaysOutAtDrawAndPerLayout)
{
    auto* row = Create<CSurfXAlign>(50, 10, CKTRect(0, 0, 256, 40), CKTRect(0, 0, 128, 40), 0,
                                    [](CKTMSG& m) { m.AddInt16(128); m.AddInt16(64); });
    ASSERT_NE(nullptr, row);
    const int red[4] = {kRed, kRed, kRed, kRed}, green[4] = {kGreen, kGreen, kGreen, kGreen};
    // Both children go into the row with id 50 and start at x = 0, so any other position comes
    // from the row's layout.
    Create<CSurfColorBox>(51, 22, CKTRect(0, 0, 40, 40), CKTRect(0, 0, 40, 40), 0, Corners(red), 50);
    Create<CSurfColorBox>(52, 22, CKTRect(0, 0, 20, 40), CKTRect(0, 0, 20, 40), 0, Corners(green), 50);
    // Not laid out before the draw.
    EXPECT_EQ(0, wnd->FindById(52)->m_rect[0].x);
    Frame();
    // The children are 60 wide together, so around anchor 128 they start at 128 - 30 = 98, and the
    // second follows at 98 + 40 = 138.
    EXPECT_EQ(98, wnd->FindById(51)->m_rect[0].x);
    EXPECT_EQ(138, wnd->FindById(52)->m_rect[0].x);
    EXPECT_EQ(uint32_t(kRed) & 0xF0F0F0, Px(100, 20) & 0xF0F0F0);
    EXPECT_EQ(uint32_t(kGreen) & 0xF0F0F0, Px(140, 20) & 0xF0F0F0);
    EXPECT_EQ(0u, Px(90, 20));
    g_currentLayout = 1;
    Frame();
    // Layout 1 has its own anchor of 64: 64 - 30 = 34, then 34 + 40 = 74. The results go into the
    // second rectangle of each child.
    EXPECT_EQ(34, wnd->FindById(51)->m_rect[1].x);
    EXPECT_EQ(74, wnd->FindById(52)->m_rect[1].x);
}

}  // namespace
