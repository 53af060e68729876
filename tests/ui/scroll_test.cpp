// The scrolling container (types 5, 30, 37): built by a main window on the headless GL harness
// from creation records, pressed through the window's pointer entries with rows of buttons,
// timed by a test clock that drives the render step directly (no threads run).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <climits>

#include "ui/GraphicStore.h"
#include "ui/SurfCursor.h"
#include "ui/widgets/SurfButton.h"
#include "ui/widgets/SurfScroll.h"
#include "ui/store_test_util.h"
#include "ui/ui_test_util.h"

UiTime TestClock::now{1000000u, 0};

namespace {

constexpr int kW = 256, kH = 256;
constexpr int kList = 10;
constexpr uint32_t kRowStyle = BUTTON_REPORT_PRESS | BUTTON_REPORT_RELEASE;
// NPF pixels and rectangle colours are r | g << 8 | b << 16 (| a << 24).
constexpr uint32_t kRed = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;
enum { kRowImage = 30, kBarImage = 31 };

struct BarWords {
    int thickness = 0, edge = 0, start = 0, end = 0, image = 0, threshold = 0;
};

struct ScrollProps {
    int cdx[2] = {0, 0}, cdy[2] = {0, 0};
    BarWords v, h;
    bool offsets = false;
    int ox[2] = {0, 0}, oy[2] = {0, 0};
    int insetTop = 0, insetBottom = 0;
    // Type 30: carousel half-width, ramp, shift, alpha, rotation, scale per layout; edge-fade
    // sizes a and b per layout.
    int carousel[2][6] = {};
    int fade[2][2] = {};
    int lock = 0;
    int links[4] = {0, 0, 0, 0};
    int dim = 0;
    // Bytes of the record written (all when negative).
    int cut = -1;
};

void WriteBar(CKTMSG& m, const BarWords& b)
{
    m.AddUInt32(uint32_t(b.thickness) << 24 | uint32_t(b.edge) << 16 | uint32_t(b.start) << 8 | uint32_t(b.end));
    m.AddInt32(b.image);
    m.AddInt32(0);
    m.AddInt32(b.threshold);
}

std::function<void(CKTMSG&)> Props(const ScrollProps& p, int type)
{
    return [=](CKTMSG& out) {
        CKTMSG m(0, 0, 64);
        for (int L = 0; L < 2; ++L) {
            m.AddInt32(p.cdx[L]);
            m.AddInt32(p.cdy[L]);
        }
        WriteBar(m, p.v);
        WriteBar(m, p.h);
        if (p.offsets)
            for (int L = 0; L < 2; ++L) {
                m.AddInt32(p.ox[L]);
                m.AddInt32(p.oy[L]);
            }
        if (type == kSurfScrollInset) {
            m.AddInt16(p.insetTop);
            m.AddInt16(p.insetBottom);
        }
        if (type == kSurfScrollCarousel) {
            for (int L = 0; L < 2; ++L) {
                const int* c = p.carousel[L];
                m.AddUInt16(unsigned(c[0]));
                m.AddUInt16(unsigned(c[1]));
                m.AddUInt16(unsigned(c[2]));
                m.AddByte(c[3]);
                m.AddByte(c[4]);
                m.AddUInt16(unsigned(c[5]));
                m.AddUInt16(unsigned(p.fade[L][0]));
                m.AddUInt16(unsigned(p.fade[L][1]));
                m.AddInt32(0);
            }
            m.AddByte(p.lock);
            for (int id : p.links)
                m.AddInt32(id);
            m.AddByte(p.dim);
        }
        m.Rewind();
        const int n = p.cut < 0 ? m.GetRemaining() : std::min(p.cut, m.GetRemaining());
        out.AddBytes(m.GetReadPointer(), n);
    };
}

// The property record of a button: the same image in every slot of both layouts.
void ButtonIds(CKTMSG& m)
{
    for (int i = 0; i < 6; ++i)
        m.AddInt32(kRowImage);
}

SurfRecord Row(int id, CKTRect r, uint32_t style = kRowStyle) { return Widget(id, 4, r, style, ButtonIds); }

class ScrollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUiClock(&TestClock::Get);
        TestClock::SetMs(0);
        wnd = StartTestWindow(&harness, kW, kH);
        ASSERT_NE(nullptr, wnd) << CGLHarness::Error();
        savedStore = g_pGraphicStore;
        g_pGraphicStore = new CGraphicStore();
        StoreImage(kRowImage, MakeNPF(8, 8, kRed));
        StoreImage(kBarImage, MakeNPF(8, 8, kWhite));
    }
    void TearDown() override
    {
        wnd.reset();
        delete g_pGraphicStore;
        g_pGraphicStore = savedStore;
        SetUiClock(nullptr);
    }
    void StoreImage(int id, const std::vector<uint8_t>& data)
    {
        MsgBuilder m(20110);
        m.I32(id).I32(0).I32(10).I32(int(data.size())).Bytes(data);
        wnd->OnMessage(m.Get());
    }
    void Create(const SurfRecord& r, int parent = 0) { wnd->OnMessage(CreateMessage(parent, r).get()); }
    CSurfScroll* List(const ScrollProps& p, CKTRect r, uint32_t style = SCROLL_STYLE_VBAR | SCROLL_STYLE_HBAR,
                      int type = kSurfScroll, std::vector<SurfRecord> children = {}, int version = 0)
    {
        SurfRecord s = Widget(kList, type, r, style, Props(p, type));
        s.children = std::move(children);
        s.version = version;
        Create(s);
        return dynamic_cast<CSurfScroll*>(wnd->FindById(kList));
    }
    // A 200 x 200 list at the origin, content 1000 high, with a vertical bar 10 wide at its
    // right edge (the thumb 40 long, 160 of travel).
    CSurfScroll* BarList(std::vector<SurfRecord> rows = {}, int threshold = 0)
    {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 200;
        p.cdy[0] = p.cdy[1] = 1000;
        p.v = BarWords{10, 0, 0, 0, kBarImage, threshold};
        return List(p, CKTRect(0, 0, 200, 200), SCROLL_STYLE_VBAR, kSurfScroll, std::move(rows));
    }
    // Rows of buttons 40 high across the left 100 pixels, ids 100 and up.
    static std::vector<SurfRecord> Rows(int n, int height = 40, int width = 100)
    {
        std::vector<SurfRecord> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back(Row(100 + i, CKTRect(0, i * height, width, height)));
        return rows;
    }
    void Frame()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        wnd->Render();
        glFinish();
    }
    void At(uint32_t ms)
    {
        TestClock::SetMs(ms);
        wnd->RenderStep();
    }
    // Pointer entries take points from the bottom left; these take them from the top left.
    void Down(int x, int y) { wnd->OnMouseDown(x, kH - y, 0); }
    void Move(int x, int y) { wnd->OnMouseMove(x, kH - y, 0); }
    void Up(int x, int y) { wnd->OnMouseUp(x, kH - y); }
    std::vector<std::vector<int>> Of(int id)
    {
        std::vector<std::vector<int>> out;
        for (const SentMessage& m : sent.Of(id))
            out.push_back(m.ints);
        return out;
    }
    // The button codes of 20201 sent for one row.
    std::vector<int> RowCodes(int id)
    {
        std::vector<int> out;
        for (const auto& m : Of(20201))
            if (m.size() == 3 && m[1] == id)
                out.push_back(m[2]);
        return out;
    }
    void Send(MsgBuilder& m) { wnd->OnMessage(m.Get()); }
    // Removes the list (20115), so that a table's next case makes its own.
    void RemoveList()
    {
        MsgBuilder m(20115);
        m.I32(0).I32(kList);
        Send(m);
    }
    void SetProperty(int id, int code, int value, int time)
    {
        MsgBuilder m(20120);
        m.I32(id).I32(code).I32(value).I32(time);
        Send(m);
    }

    CGLHarness* harness = nullptr;
    CGraphicStore* savedStore = nullptr;
    SendCatcher sent;
    std::unique_ptr<CMainWnd> wnd;
};

// ---- layout

TEST_F(ScrollTest, StackingPlacesRowsAndReportsTheContentOncePerChange)
{
    std::vector<SurfRecord> rows;
    const int heights[] = {40, 60, 50};
    for (int i = 0; i < 3; ++i)
        rows.push_back(Row(100 + i, CKTRect(0, 0, 20, heights[i])));
    CSurfScroll* s = List(ScrollProps{}, CKTRect(0, 0, 300, 100), SCROLL_STYLE_STACK, kSurfScroll, rows);
    ASSERT_NE(nullptr, s);
    Frame();
    const int tops[] = {0, 40, 100};
    for (int i = 0; i < 3; ++i) {
        const CKTRect r = wnd->FindById(100 + i)->GetRect(0);
        // A row keeps its width when its height for the width is its own.
        EXPECT_EQ(CKTRect(0, tops[i], 20, heights[i]), r) << "row " << i;
    }
    EXPECT_EQ(300, s->m_contentDx[0]);
    EXPECT_EQ(150, s->m_contentDy[0]);
    ASSERT_EQ(1u, Of(20235).size());
    EXPECT_EQ((std::vector<int>{0, kList, 0, 300, 150}), Of(20235)[0]);
    Frame();
    EXPECT_EQ(1u, Of(20235).size()) << "nothing changed: no second report";
    Create(Row(103, CKTRect(0, 0, 20, 30)), kList);
    Frame();
    ASSERT_EQ(2u, Of(20235).size());
    EXPECT_EQ(180, Of(20235)[1][4]);
    EXPECT_EQ(CKTRect(0, 150, 20, 30), wnd->FindById(103)->GetRect(0));
}

TEST_F(ScrollTest, StickyHeadersStayAtTheTopAndPushEachOtherUp)
{
    std::vector<SurfRecord> kids;
    kids.push_back(Rect(200, CKTRect(0, 0, 100, 40), 0x00ff00, SURF_STYLE_SCROLLED));
    kids.push_back(Rect(201, CKTRect(0, 200, 100, 40), 0x0000ff, SURF_STYLE_SCROLLED));
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 100;
    p.cdy[0] = p.cdy[1] = 1000;
    CSurfScroll* s = List(p, CKTRect(0, 0, 100, 200), 0, kSurfScroll, kids);
    ASSERT_NE(nullptr, s);
    const struct {
        int offset, first, second;
    } cases[] = {
        {-180, -20, 20},
        {-250, -140, 0},
        {0, 0, 200},
    };
    for (const auto& c : cases) {
        SetProperty(kList, SCROLL_PROP_Y0, c.offset, 0);
        Frame();
        EXPECT_EQ(c.first, wnd->FindById(200)->GetWindowRect(0, 0).y) << "offset " << c.offset;
        EXPECT_EQ(c.second, wnd->FindById(201)->GetWindowRect(0, 0).y) << "offset " << c.offset;
    }
}

TEST_F(ScrollTest, HeaderIdKeepsASectionHeaderAtTheWindowTop)
{
    // A section at content top 100 holding its header at its own top 0.
    SurfRecord section = Rect(300, CKTRect(0, 100, 200, 300), 0x202020);
    section.children = {Rect(301, CKTRect(0, 0, 200, 30), 0x00ff00)};
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 200;
    p.cdy[0] = p.cdy[1] = 1000;
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {section});
    ASSERT_NE(nullptr, s);
    SetProperty(kList, SCROLL_PROP_HEADER, 301, 0);
    CSurf* header = wnd->FindById(301);
    const struct {
        int offset, top, windowY;
    } cases[] = {
        {-150, 50, 0},   // the section's top is 50 above the window: the header stays at 0
        {-120, 20, 0},
        {-50, 0, 50},    // back inside: at its place in the section
        {-260, 160, 0},
    };
    for (const auto& c : cases) {
        SetProperty(kList, SCROLL_PROP_Y0, c.offset, 0);
        EXPECT_EQ(c.top, header->GetRect(0).y) << "offset " << c.offset;
        EXPECT_EQ(c.windowY, header->GetWindowRect(0, 0).y) << "offset " << c.offset;
    }
    // Another header: the old one slides back to its place.
    SetProperty(kList, SCROLL_PROP_HEADER, 0, 0);
    At(0);
    At(300);
    EXPECT_EQ(0, header->GetRect(0).y);
}

TEST_F(ScrollTest, ThumbsFollowTheOffsetAndKeepTheirMinimum)
{
    const struct {
        int content, offset, thickness, length, pos;
    } cases[] = {
        {400, 0, 6, 90, 0},       // track 180: half of it
        {400, -100, 6, 90, 45},   // halfway down
        {400, -200, 6, 90, 90},   // at the end
        {20000, 0, 12, 12, 0},    // 200 x 180 / 20000 = 1: the thickness instead
        {200, 0, 6, 0, 0},        // no larger than the container: no bar
    };
    for (const auto& c : cases) {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 100;
        p.cdy[0] = p.cdy[1] = c.content;
        p.v = BarWords{c.thickness, 2, 10, 10, kBarImage, 0};
        p.offsets = true;
        p.oy[0] = p.oy[1] = c.offset;
        CSurfScroll* s = List(p, CKTRect(0, 0, 100, 200), SCROLL_STYLE_VBAR, kSurfScroll, {}, 2);
        ASSERT_NE(nullptr, s);
        if (c.length) {
            EXPECT_EQ(CKTRect(100 - 2 - c.thickness, 10, c.thickness, 180), s->m_vbar.track);
            EXPECT_EQ(c.length, s->m_vbar.thumbLength) << "content " << c.content;
            EXPECT_NE(nullptr, s->m_vbar.image);
        } else {
            EXPECT_EQ(nullptr, s->m_vbar.image) << "a bar that cannot scroll holds no image";
        }
        EXPECT_EQ(c.pos, s->m_vbar.thumbPos) << "content " << c.content << " offset " << c.offset;
        RemoveList();
    }
}

TEST_F(ScrollTest, OffsetsComeOnlyWithVersionBitTwoAndUnclamped)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 100;
    p.cdy[0] = p.cdy[1] = 400;
    p.offsets = true;
    p.ox[0] = 500;  // beyond the content: taken as it comes
    p.oy[0] = -30;
    p.ox[1] = -50;
    p.oy[1] = -60;
    CSurfScroll* s = List(p, CKTRect(0, 0, 100, 200), 0, kSurfScroll, {}, 2);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(500, s->m_offsetX[0]);
    EXPECT_EQ(-30, s->m_offsetY[0]);
    EXPECT_EQ(-50, s->m_offsetX[1]);
    EXPECT_EQ(-60, s->m_offsetY[1]);
    EXPECT_EQ(-30, s->m_targetY[0]);
    EXPECT_EQ(500, s->m_targetX[0]);
    // 20117 carries no version bits: a record with offsets keeps the current ones, and the
    // offsets it holds are simply not read.
    ScrollProps q = p;
    q.offsets = false;
    q.cdy[0] = 800;
    auto m = RecordMessage(20117, 1);
    m->AddInt32(kList);
    Props(q, kSurfScroll)(*m);
    wnd->OnMessage(m.get());
    EXPECT_EQ(800, s->m_contentDy[0]);
    EXPECT_EQ(-30, s->m_offsetY[0]);
    EXPECT_EQ(500, s->m_offsetX[0]);
}

TEST_F(ScrollTest, RecordsCutShortTakeZerosAndEndTheMessage)
{
    // A type 37 with offsets and a child, its message ending after the two bars: offsets and
    // insets are zeros, the container is linked, and its child cannot be read.
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 100;
    p.cdy[0] = p.cdy[1] = 400;
    p.v = BarWords{6, 0, 0, 0, kBarImage, 5};
    p.offsets = true;
    p.oy[0] = -70;
    p.insetTop = 9;
    SurfRecord s = Widget(kList, kSurfScrollInset, CKTRect(0, 0, 100, 200), SCROLL_STYLE_VBAR,
                          Props(p, kSurfScrollInset));
    s.version = 2;
    s.children = {Rect(11, CKTRect(0, 0, 10, 10), 0xff0000)};
    auto whole = CreateMessage(0, s);
    // Parent id, then the record: id, flags, two wide rectangles, style; then content and bars.
    const int cut = 4 + 4 + 4 + 32 + 4 + 16 + 32;
    CKTMSG m(0, 20114, cut);
    m.AddBytes(whole->GetPayload(), cut);
    wnd->OnMessage(&m);
    CSurfScroll* list = dynamic_cast<CSurfScroll*>(wnd->FindById(kList));
    ASSERT_NE(nullptr, list) << "the container is linked with zeros";
    EXPECT_EQ(400, list->m_contentDy[0]);
    EXPECT_EQ(6, list->m_vbar.thickness);
    EXPECT_EQ(5, list->m_vbar.reportThreshold);
    EXPECT_EQ(0, list->m_offsetY[0]);
    EXPECT_EQ(0, list->m_insetTop);
    EXPECT_EQ(nullptr, wnd->FindById(11)) << "nothing more of the message is read";

    // The same through 20117: what was read is applied, the rest is zero.
    ScrollProps q;
    q.cdx[0] = 300;
    q.cut = 4;
    auto u = RecordMessage(20117, 1);
    u->AddInt32(kList);
    Props(q, kSurfScrollInset)(*u);
    wnd->OnMessage(u.get());
    EXPECT_EQ(300, list->m_contentDx[0]);
    EXPECT_EQ(0, list->m_contentDy[0]);
    EXPECT_EQ(0, list->m_vbar.thickness);
}

// Scrolled rows are drawn moved by the offset; the stencil clips them to the container when the
// style asks for it in the layout drawn. The bar's thumb is drawn over them at its track.
TEST_F(ScrollTest, StencilStylesClipRowsToTheWindowAndTheThumbIsDrawnOnTop)
{
    const struct {
        uint32_t style;
        bool clipped;
    } cases[] = {
        {0x2000, true},
        {0x100, true},   // layout 0 only
        {0x200, false},  // layout 1 only
        {0x300, true},
        {0, false},
    };
    for (const auto& c : cases) {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 100;
        p.cdy[0] = p.cdy[1] = 400;
        p.v = BarWords{10, 0, 0, 0, kBarImage, 0};
        p.offsets = true;
        p.oy[0] = p.oy[1] = -30;
        std::vector<SurfRecord> kids;
        for (int i = 0; i < 10; ++i)
            kids.push_back(Rect(200 + i, CKTRect(0, i * 40, 100, 40), i % 2 ? 0x00ff00 : 0x0000ff));
        CSurfScroll* s = List(p, CKTRect(20, 50, 100, 100), SCROLL_STYLE_VBAR | c.style, kSurfScroll, kids, 2);
        ASSERT_NE(nullptr, s);
        Frame();
        auto lit = [&](int x, int y) {
            const uint32_t v = harness->Pixel(x, y);
            return PixR(v) + PixG(v) + PixB(v) > 200;
        };
        EXPECT_EQ(!c.clipped, lit(50, 45)) << "row 0 above the window, style " << c.style;
        EXPECT_EQ(!c.clipped, lit(50, 155)) << "row 3 below the window, style " << c.style;
        EXPECT_GT(PixR(harness->Pixel(50, 55)), 200) << "row 0's last 10 pixels";
        EXPECT_GT(PixG(harness->Pixel(50, 65)), 200) << "row 1 from y 10";
        // Thumb: 100 x 100 / 400 = 25 long, at 30 x 75 / 300 = 7 of the track at x 110..119;
        // at rest the bars show at 64 of 255.
        EXPECT_GT(PixB(harness->Pixel(115, 50 + 7 + 12)), 40) << "the white thumb over a row";
        EXPECT_LT(PixB(harness->Pixel(115, 50 + 60)), 10) << "no thumb further down the track";
        RemoveList();
    }
}

// Insets widen the clip above and below; without them the same row is clipped away.
TEST_F(ScrollTest, InsetsLetRowsBeDrawnAboveAndBelow)
{
    for (const int inset : {0, 20}) {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 100;
        p.cdy[0] = p.cdy[1] = 400;
        p.insetTop = p.insetBottom = inset;
        std::vector<SurfRecord> kids = {Rect(200, CKTRect(0, -15, 100, 10), 0x0000ff),
                                        Rect(201, CKTRect(0, 55, 100, 10), 0x00ff00)};
        CSurfScroll* s = List(p, CKTRect(0, 100, 100, 50), 0, kSurfScrollInset, kids);
        ASSERT_NE(nullptr, s);
        Frame();
        const uint32_t above = harness->Pixel(50, 90), below = harness->Pixel(50, 160), inside = harness->Pixel(50, 125);
        if (inset) {
            EXPECT_GT(PixR(above), 200) << "drawn within the top inset";
            EXPECT_GT(PixG(below), 200) << "drawn within the bottom inset";
        } else {
            EXPECT_LT(PixR(above), 50) << "clipped at the top";
            EXPECT_LT(PixG(below), 50) << "clipped at the bottom";
        }
        EXPECT_LT(PixR(inside) + PixG(inside), 50);
        RemoveList();
    }
}

TEST_F(ScrollTest, CarouselFadesSideChildrenUnlessItsHalfWidthIsZero)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 600;
    p.cdy[0] = p.cdy[1] = 100;
    // Layout 0: centre band 20, ramp 60, alpha 0 at the band's end; layout 1: off.
    p.carousel[0][0] = 20;
    p.carousel[0][1] = 60;
    p.carousel[0][3] = 0;
    p.carousel[0][5] = 1000;
    std::vector<SurfRecord> kids = {Rect(200, CKTRect(70, 0, 60, 100), 0x0000ff),
                                    Rect(201, CKTRect(150, 0, 60, 100), 0x00ff00)};
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 100), 0, kSurfScrollCarousel, kids);
    ASSERT_NE(nullptr, s);
    Frame();
    // Centre 100: the first child's centre is there, the second's (180) 60 beyond the band.
    EXPECT_GT(PixR(harness->Pixel(100, 50)), 200);
    EXPECT_LT(PixG(harness->Pixel(190, 50)), 40) << "faded out at the end of the ramp";
    EXPECT_EQ(0u, wnd->FindById(200)->m_state & SCROLL_TRANSFORMED_CHILD);
    EXPECT_NE(0u, wnd->FindById(201)->m_state & SCROLL_TRANSFORMED_CHILD);

    s->m_carousel[0].halfWidth = 0;
    Frame();
    EXPECT_GT(PixG(harness->Pixel(190, 50)), 200) << "half-width 0: drawn plainly";
}

TEST_F(ScrollTest, AcknowledgementRearmsOrReportsAtOnce)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 100;
    p.cdy[0] = p.cdy[1] = 1000;
    p.v.threshold = 10;
    CSurfScroll* s = List(p, CKTRect(0, 0, 100, 200), 0, kSurfScroll, Rows(5));
    ASSERT_NE(nullptr, s);
    SetProperty(kList, SCROLL_PROP_Y0, -100, 100);
    At(0);
    At(50);
    ASSERT_EQ(1u, Of(20202).size()) << "one unprompted report, then disarmed";
    EXPECT_EQ(0, s->m_reportArmed);
    At(100);
    At(120);
    EXPECT_EQ(1u, Of(20202).size()) << "not armed: no report at the end either";
    // Acknowledged: the offset moved beyond the report, so it reports again at once.
    SetProperty(kList, SCROLL_PROP_ACK, 0, 0);
    ASSERT_EQ(2u, Of(20202).size());
    EXPECT_EQ((std::vector<int>{0, kList, 0, 0, -100}), Of(20202)[1]);
    EXPECT_EQ(0, s->m_reportArmed);
    // Acknowledged again with nothing moved: armed, nothing sent.
    SetProperty(kList, SCROLL_PROP_ACK, 0, 0);
    EXPECT_EQ(2u, Of(20202).size());
    EXPECT_EQ(1, s->m_reportArmed);
}

TEST_F(ScrollTest, BarsShowWhileScrollingAndFadeBackToRest)
{
    CSurfScroll* s = BarList();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(kScrollBarRest, s->m_barAlpha);
    MsgBuilder m(20148);
    m.I32(kList).I32(1);
    Send(m);
    At(0);
    At(300);
    EXPECT_EQ(255, s->m_barAlpha) << "shown while the page runs";
    At(600);  // the page ended: a 500 ms timer is armed, counted from the next step
    EXPECT_NE(0u, s->m_state & SCROLL_TIMER);
    At(620);
    At(1100);
    EXPECT_EQ(255, s->m_barAlpha);
    At(1120);  // the timer fires: a 250 ms fade
    At(1400);
    EXPECT_EQ(kScrollBarRest, s->m_barAlpha) << "faded back to rest";
    EXPECT_EQ(0u, s->m_state & SCROLL_TIMER);
}

TEST_F(ScrollTest, TheOtherLayoutFollowsVerticallyWhenAsked)
{
    const struct {
        uint32_t style;
        int v, other;
    } cases[] = {
        {SCROLL_STYLE_FOLLOW_Y | SCROLL_STYLE_FOLLOW_PROPORTIONAL, -400, -200},  // 400 x -400 / 800
        {SCROLL_STYLE_FOLLOW_Y, -300, -300},
        {SCROLL_STYLE_FOLLOW_Y, -700, -400},  // no further than its own end
        {0, -700, 0},
    };
    for (const auto& c : cases) {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 200;
        p.cdy[0] = 1000;
        p.cdy[1] = 500;
        SurfRecord r = Widget(kList, kSurfScroll, CKTRect(0, 0, 200, 200), c.style, Props(p, kSurfScroll));
        r.r1 = CKTRect(0, 0, 200, 100);
        Create(r);
        CSurfScroll* s = dynamic_cast<CSurfScroll*>(wnd->FindById(kList));
        ASSERT_NE(nullptr, s);
        TestClock::SetMs(0);
        SetProperty(kList, SCROLL_PROP_Y0, c.v, 100);
        At(0);
        At(200);
        EXPECT_EQ(c.v, s->m_offsetY[0]);
        EXPECT_EQ(c.other, s->m_offsetY[1]) << "style " << c.style << " at " << c.v;
        RemoveList();
    }
}

// ---- gestures

class ScrollGestureTest : public ScrollTest {
protected:
    // A 200 x 200 list at the window's origin with ten rows 40 high (content 400).
    CSurfScroll* MakeList(int lock = 0, uint32_t style = 0)
    {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 200;
        p.cdy[0] = p.cdy[1] = 400;
        CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), style, kSurfScroll, Rows(10));
        if (s)
            SetProperty(kList, SCROLL_PROP_LOCK, lock, 0);
        At(0);
        return s;
    }
    // A 200 x 200 list whose content is too tall for a fling to reach its end.
    CSurfScroll* TallList()
    {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 200;
        p.cdy[0] = p.cdy[1] = 200000;
        return List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {});
    }
    // A 200 x 100 carousel of ten children 100 wide side by side: a centre band of 10 and a
    // ramp of 50 on each side.
    CSurfScroll* CarouselList()
    {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 1000;
        p.cdy[0] = p.cdy[1] = 100;
        p.carousel[0][0] = p.carousel[1][0] = 10;
        p.carousel[0][1] = p.carousel[1][1] = 50;
        p.carousel[0][3] = p.carousel[1][3] = 255;
        std::vector<SurfRecord> kids;
        for (int i = 0; i < 10; ++i)
            kids.push_back(Rect(200 + i, CKTRect(i * 100, 0, 100, 100), 0x0000ff));
        return List(p, CKTRect(0, 0, 200, 100), 0, kSurfScrollCarousel, kids);
    }
    // Four pages of 320 side by side.
    CSurfScroll* PagingList()
    {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 1280;
        p.cdy[0] = p.cdy[1] = 100;
        return List(p, CKTRect(0, 0, 320, 100), SCROLL_STYLE_PAGING, kSurfScroll, {});
    }
};

TEST_F(ScrollGestureTest, DeferredPressDecidesBetweenRowAndList)
{
    const struct {
        const char* name;
        int holdMs;      // time before moving or releasing
        int moveY;       // movement after the hold
        std::vector<int> codes;  // the row's 20201 codes at the end
        int offset;      // the list's offset at the end
    } cases[] = {
        {"tap within 100 ms", 50, 0, {1, 0}, 0},
        {"held 100 ms, then moved", 100, -30, {1, 2}, 0},  // released outside the row
        {"moved 11 px first", 20, -11, {}, -11},
        {"moved 10 px: not yet", 20, -10, {1, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSurfScroll* s = MakeList();
        ASSERT_NE(nullptr, s);
        sent.Clear();
        TestClock::SetMs(1000);
        Down(50, 50);
        At(1000);
        EXPECT_EQ(SCROLL_DEFERRED, s->m_drag);
        At(1000 + c.holdMs);
        if (c.moveY) {
            Move(50, 50 + c.moveY);
            At(1000 + c.holdMs + 5);
        }
        TestClock::SetMs(1300);
        Up(50, 50 + c.moveY);
        At(1300);
        EXPECT_EQ(c.codes, RowCodes(101)) << "row 1 lies under the press";
        EXPECT_EQ(c.offset, s->m_offsetY[0]);
        EXPECT_EQ(SCROLL_IDLE, s->m_drag);
        RemoveList();
    }
}

TEST_F(ScrollGestureTest, AnAxisThatDoesNotScrollNeedsOneHundredPixels)
{
    CSurfScroll* s = MakeList();
    ASSERT_NE(nullptr, s);
    Down(150, 50);  // beside the rows: the list takes the press at once
    EXPECT_EQ(SCROLL_PRESSED, s->m_drag);
    Move(249, 50);
    EXPECT_EQ(SCROLL_PRESSED, s->m_drag) << "99 px across";
    EXPECT_EQ(0u, s->m_state & SCROLL_MOVED);
    Move(251, 50);
    EXPECT_EQ(SCROLL_DRAGGING, s->m_drag) << "101 px across";
    At(10);
    EXPECT_EQ(0, s->m_offsetX[0]) << "the axis without scrolling keeps its offset";
    Up(251, 50);
}

TEST_F(ScrollGestureTest, DragsStopAtTheEndsAndOldSamplesDoNotFling)
{
    CSurfScroll* s = MakeList();
    ASSERT_NE(nullptr, s);
    Down(150, 50);
    TestClock::SetMs(10);
    Move(150, 150);
    At(10);
    EXPECT_EQ(0, s->m_offsetY[0]) << "no rubber band at the top";
    TestClock::SetMs(20);
    Move(150, -400);
    At(20);
    EXPECT_EQ(-200, s->m_offsetY[0]) << "stopped at the bottom end";
    // Held for 150 ms before the release: no velocity, nothing moves on.
    TestClock::SetMs(170);
    Up(150, -400);
    EXPECT_EQ(nullptr, s->FindAnimationByKey(ANIM_SCROLL_Y0));
    At(200);
    EXPECT_EQ(-200, s->m_offsetY[0]);
}

TEST_F(ScrollGestureTest, FastFlingsAreLimitedTo7500)
{
    CSurfScroll* s = TallList();
    ASSERT_NE(nullptr, s);
    Down(100, 190);
    for (int i = 1; i <= 4; ++i) {
        TestClock::SetMs(uint32_t(10 * i));
        Move(100, 190 - 90 * i);  // 90 px in 10 ms: 9000 px/s
    }
    Up(100, 190 - 360);
    CSurfAnimation* a = s->FindAnimationByKey(ANIM_SCROLL_Y0);
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(CURVE_DECEL, a->m_curve);
    const CSurfDecelAnimation* d = static_cast<CSurfDecelAnimation*>(a);
    EXPECT_EQ(-7500, d->m_velocity);
    EXPECT_EQ(600, d->m_deceleration);
    EXPECT_EQ(12500u, a->m_duration);
    EXPECT_EQ(-100, s->m_reportBias.y) << "the report leads by half the height, in the fling's direction";
}

// A list of a height far below zero, pressed by its columns alone (lock mode 4): the fling's
// far end (own height less content) lies below INT_MIN and saturates there.
TEST_F(ScrollGestureTest, FlingEndOfANegativeHeightSaturates)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 200;
    p.cdy[0] = p.cdy[1] = 400;
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, INT_MIN + 100), 0, kSurfScroll, {});
    ASSERT_NE(nullptr, s);
    SetProperty(kList, SCROLL_PROP_LOCK, 4, 0);
    At(0);
    Down(100, 190);
    for (int i = 1; i <= 4; ++i) {
        TestClock::SetMs(uint32_t(10 * i));
        Move(100, 190 - 20 * i);
    }
    Up(100, 190 - 80);
    const auto* d = dynamic_cast<const CSurfDecelAnimation*>(s->FindAnimationByKey(ANIM_SCROLL_Y0));
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(INT_MIN, d->m_minimum);
    EXPECT_EQ(0, d->m_maximum);
}

// Moves closer than 6 ms to the last sample are not sampled: the fling takes the speed of the
// sampled moves only.
TEST_F(ScrollGestureTest, MovesCloserThanSixMillisecondsAreNotSampled)
{
    CSurfScroll* s = TallList();
    ASSERT_NE(nullptr, s);
    TestClock::SetMs(0);
    Down(100, 190);
    TestClock::SetMs(3);
    Move(100, 160);  // 3 ms after the press: no sample
    TestClock::SetMs(10);
    Move(100, 130);  // 60 px in 10 ms
    Up(100, 130);
    CSurfAnimation* a = s->FindAnimationByKey(ANIM_SCROLL_Y0);
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(CURVE_DECEL, a->m_curve);
    EXPECT_EQ(-6000, static_cast<CSurfDecelAnimation*>(a)->m_velocity);
}

TEST_F(ScrollGestureTest, PagingSnapsToTheNearestOrTheNextPage)
{
    const struct {
        int start;     // offset before the press
        int dx;        // travel
        int ms;        // time of the travel (the release follows at once)
        int end;
    } cases[] = {
        {0, -170, 200, -320},  // slow: the nearest page
        {0, -150, 200, 0},
        {-320, -1, 20, -640},  // a flick of -50 px/s from page 1: page 2
        {-320, 1, 20, 0},      // and back
        {-1280 + 320, -30, 10, -960},  // no page beyond the last
    };
    for (const auto& c : cases) {
        CSurfScroll* s = PagingList();
        ASSERT_NE(nullptr, s);
        SetProperty(kList, SCROLL_PROP_X0, c.start, 0);
        TestClock::SetMs(0);
        Down(160, 50);
        if (c.ms > 100) {
            // There early, then held: the release has no speed.
            TestClock::SetMs(10);
            Move(160 + c.dx, 50);
            At(10);
        }
        TestClock::SetMs(uint32_t(c.ms));
        Move(160 + c.dx, 50);
        At(uint32_t(c.ms));
        Up(160 + c.dx, 50);
        EXPECT_EQ(c.end, s->m_targetX[0]) << "from " << c.start << " by " << c.dx;
        At(uint32_t(c.ms + 300));
        EXPECT_EQ(c.end, s->m_offsetX[0]);
        RemoveList();
    }
}

// Up to 49 px/s a release is slow: it snaps to the nearest page, not the next one.
TEST_F(ScrollGestureTest, PagingTakesFortyPixelsASecondAsSlow)
{
    CSurfScroll* s = PagingList();
    ASSERT_NE(nullptr, s);
    SetProperty(kList, SCROLL_PROP_X0, -320, 0);
    TestClock::SetMs(0);
    Down(160, 50);
    TestClock::SetMs(25);
    Move(159, 50);  // -1 px in 25 ms: -40 px/s
    At(25);
    Up(159, 50);
    EXPECT_EQ(-320, s->m_targetX[0]);
    At(400);
    EXPECT_EQ(-320, s->m_offsetX[0]);
}

TEST_F(ScrollGestureTest, CarouselSnapsAtOnceWhenSlowAndAfterTheFlingWhenFast)
{
    for (const int speed : {199, 200}) {
        SCOPED_TRACE(speed);
        CSurfScroll* s = CarouselList();
        ASSERT_NE(nullptr, s);
        // speed px in one second: speed px/s, the offset ends at -speed.
        TestClock::SetMs(0);
        Down(180, 50);
        TestClock::SetMs(1000);
        Move(180 - speed, 50);
        At(1000);
        Up(180 - speed, 50);
        CSurfAnimation* a = s->FindAnimationByKey(ANIM_SCROLL_X0);
        ASSERT_NE(nullptr, a);
        if (speed == 199) {
            // Centres at -199: the third child's at 51, nearest to 100; centred at -150.
            EXPECT_EQ(CURVE_THIRDS, a->m_curve);
            EXPECT_EQ(-150, s->m_targetX[0]);
            EXPECT_EQ(-150, s->m_targetX[1]) << "both layouts are centred";
            At(1300);
            EXPECT_EQ(-150, s->m_offsetX[0]);
            EXPECT_EQ(-150, s->m_offsetX[1]);
        } else {
            EXPECT_EQ(CURVE_DECEL, a->m_curve) << "a fling first";
            At(1400);  // 200 px/s against 600 px/s2 ends after 333 ms, 33 px on
            CSurfAnimation* f = s->FindAnimationByKey(ANIM_SCROLL_X0);
            ASSERT_NE(nullptr, f) << "the snap follows the fling";
            EXPECT_EQ(CURVE_THIRDS, f->m_curve);
            EXPECT_EQ(-250, f->m_to) << "the fourth child, centre 117 at -233";
            EXPECT_EQ(-250, s->m_offsetX[1]) << "the other layout at once";
            At(1700);
            EXPECT_EQ(-250, s->m_offsetX[0]);
        }
        RemoveList();
    }
}

// Ties between two children equally far from the centre: the snap centres the first in list
// order; the drawing draws the later one first, so the earlier one lies on top.
TEST_F(ScrollGestureTest, CarouselTiesGoToTheEarlierChild)
{
    CSurfScroll* s = CarouselList();
    ASSERT_NE(nullptr, s);
    // Dragged by 100 and held still: the second and third children's centres, 50 and 150, lie
    // 50 either side of the centre 100.
    TestClock::SetMs(0);
    Down(150, 50);
    TestClock::SetMs(10);
    Move(50, 50);
    for (uint32_t t = 10; t <= 400; t += 20)
        At(t);
    ASSERT_EQ(-100, s->m_offsetX[0]);
    TestClock::SetMs(400);
    Up(50, 50);
    EXPECT_EQ(-50, s->m_targetX[0]) << "the second child centred";
    EXPECT_EQ(-50, s->m_targetX[1]);
    RemoveList();

    // Two overlapping children: red (the first) and green; a wide centre band draws both plainly.
    const struct {
        int redX, greenX;
        bool redOnTop;
    } cases[] = {
        {30, 70, true},   // centres 80 and 120: a tie
        {20, 60, false},  // 70 and 110: green is nearer, drawn last
        {40, 80, true},   // 90 and 130: red is nearer
    };
    for (const auto& c : cases) {
        ScrollProps q;
        q.cdx[0] = q.cdx[1] = 200;
        q.cdy[0] = q.cdy[1] = 100;
        q.carousel[0][0] = q.carousel[1][0] = 100;
        q.carousel[0][1] = q.carousel[1][1] = 50;
        q.carousel[0][3] = q.carousel[1][3] = 255;
        q.carousel[0][5] = q.carousel[1][5] = 1000;
        std::vector<SurfRecord> two = {Rect(200, CKTRect(c.redX, 0, 100, 100), 0x0000ff),
                                       Rect(201, CKTRect(c.greenX, 0, 100, 100), 0x00ff00)};
        ASSERT_NE(nullptr, List(q, CKTRect(0, 0, 200, 100), 0, kSurfScrollCarousel, two));
        Frame();
        const uint32_t px = harness->Pixel(100, 50);
        EXPECT_EQ(c.redOnTop, PixR(px) > 200 && PixG(px) < 50) << "red at " << c.redX << ", green at " << c.greenX;
        RemoveList();
    }
}

TEST_F(ScrollGestureTest, TrackTapsPageAndBiasTheReports)
{
    CSurfScroll* s = BarList({}, 1);
    ASSERT_NE(nullptr, s);
    Frame();
    ASSERT_NE(nullptr, s->m_vbar.image);
    ASSERT_EQ(40, s->m_vbar.thumbLength);
    // Below the thumb: one page down, reports lead by a page.
    TestClock::SetMs(0);
    Down(195, 150);
    Up(195, 150);
    EXPECT_EQ(-200, s->m_targetY[0]);
    EXPECT_EQ(-200, s->m_reportBias.y);
    At(0);
    At(100);
    ASSERT_FALSE(Of(20202).empty());
    const auto r = Of(20202).back();
    EXPECT_EQ(s->m_offsetY[0] - 200, r[4]) << "the bias is added while the page runs";
    At(300);
    EXPECT_EQ(-200, s->m_offsetY[0]);
    EXPECT_EQ(0, s->m_reportBias.y) << "cleared at the end";
    // Above the thumb (now at 40): a page up.
    Down(195, 10);
    Up(195, 10);
    EXPECT_EQ(0, s->m_targetY[0]);
    EXPECT_EQ(200, s->m_reportBias.y);
    At(600);
    // On the thumb: it drags the content the other way, proportionally.
    Down(195, 20);
    EXPECT_EQ(SCROLL_THUMB_V, s->m_drag);
    Move(195, 60);  // 40 px of 200 of track: a fifth of 1000
    At(610);
    EXPECT_EQ(-200, s->m_offsetY[0]);
    Up(195, 60);
    EXPECT_EQ(SCROLL_IDLE, s->m_drag);
    // Style 0x2000000 ignores bar taps.
    s->m_style |= SCROLL_STYLE_NO_BAR_TAPS;
    Down(195, 150);
    EXPECT_NE(SCROLL_THUMB_V, s->m_drag);
    Up(195, 150);
}

TEST_F(ScrollGestureTest, LockModesDecideWhoGetsThePressAndWhetherTapsAreReported)
{
    const struct {
        int lock;
        std::vector<int> rowCodes;  // a tap on a row
        size_t rowTapReports;       // 20204 after the tap on the row
        size_t besideTapReports;    // 20204 after a tap beside the rows
    } cases[] = {
        {0, {1, 0}, 0, 0},
        {1, {}, 1, 1},
        {2, {1, 0}, 0, 0},
        {3, {1, 0}, 0, 1},
        {4, {1, 0}, 0, 1},
        {5, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lock);
        CSurfScroll* s = MakeList(c.lock);
        ASSERT_NE(nullptr, s);
        sent.Clear();
        TestClock::SetMs(1000);
        Down(50, 50);
        if (c.lock == 2) {
            EXPECT_EQ((std::vector<int>{1}), RowCodes(101)) << "at once, as in a list that does not scroll";
        }
        TestClock::SetMs(1020);
        Up(50, 50);
        EXPECT_EQ(c.rowCodes, RowCodes(101));
        EXPECT_EQ(c.rowTapReports, Of(20204).size());
        TestClock::SetMs(1100);
        Down(150, 50);
        Up(150, 50);
        const auto taps = Of(20204);
        ASSERT_EQ(c.rowTapReports + c.besideTapReports, taps.size());
        if (c.besideTapReports) {
            EXPECT_EQ((std::vector<int>{0, kList, 0, 150, 50}), taps.back());
            EXPECT_FALSE(Of(20202).empty()) << "the position goes with the tap";
        }
        RemoveList();
    }
}

// Children that were shown a press the list kept are cancelled as soon as it starts to
// follow the pointer, not only at the release.
TEST_F(ScrollGestureTest, ChildrenShownThePressAreCancelledWhenTheDragStarts)
{
    const struct {
        const char* name;
        SurfRecord child;
        int pressY;
        uint32_t holdMs;
        std::vector<int> codes;  // the child's 20201 once the list follows
    } cases[] = {
        // A row that answers the deferred press with 2: nobody takes it, the list keeps it.
        {"row that does not take the deferred press", Row(101, CKTRect(0, 40, 100, 40), 0), 50, 120, {2}},
        // A sticky header takes the press at once, and the list follows all the same.
        {"sticky header", Row(101, CKTRect(0, 0, 100, 40), kRowStyle | SURF_STYLE_SCROLLED), 30, 0, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 200;
        p.cdy[0] = p.cdy[1] = 400;
        CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {c.child});
        ASSERT_NE(nullptr, s);
        At(0);
        sent.Clear();
        TestClock::SetMs(1000);
        Down(50, c.pressY);
        for (uint32_t t = 1000; t <= 1000 + c.holdMs; t += 20)
            At(t);
        EXPECT_EQ(SCROLL_PRESSED, s->m_drag) << "the list holds the press";
        TestClock::SetMs(1000 + c.holdMs + 10);
        Move(50, c.pressY - 30);
        EXPECT_EQ(c.codes, RowCodes(101)) << "cancelled by the move";
        At(1000 + c.holdMs + 10);
        EXPECT_EQ(-30, s->m_offsetY[0]);
        TestClock::SetMs(1000 + c.holdMs + 20);
        Up(50, c.pressY - 30);
        EXPECT_EQ(c.codes, RowCodes(101)) << "once";
        RemoveList();
    }
}

TEST_F(ScrollGestureTest, LockModeThreeHandsTheRowAVerticalMove)
{
    CSurfScroll* s = MakeList(3);
    ASSERT_NE(nullptr, s);
    Down(50, 50);
    Move(50, 70);
    EXPECT_EQ(SCROLL_IDLE, s->m_drag) << "the row holds the gesture";
    EXPECT_EQ((std::vector<int>{1}), RowCodes(101));
    At(10);
    EXPECT_EQ(0, s->m_offsetY[0]);
    Up(50, 70);
}

// ---- the end of every scroll

// Gestures and the controller's scroll orders: each shows the bars while it runs and ends
// with its position reported (20202; no report threshold) and the bars back at rest (64),
// drawn where the thumb now is.
TEST_F(ScrollTest, EveryScrollEndsReportedWithTheBarsBackAtRest)
{
    enum { kV, kH };
    struct Case {
        const char* name;
        int axis, type;
        uint32_t style;
        std::function<void()> scroll;  // from 0 ms
        int end;                       // the offset on the axis afterwards
        int thumbCentre;               // along the track: 40 long, 160 of travel over 800
        std::vector<int> rowCodes;     // of row 106
    };
    auto drag = [this](int x0, int y0, int x1, int y1, uint32_t moveMs, uint32_t upMs) {
        TestClock::SetMs(0);
        Down(x0, y0);
        TestClock::SetMs(moveMs);
        Move(x1, y1);
        At(moveMs);
        TestClock::SetMs(upMs);
        Up(x1, y1);
    };
    // The same with the clock running while the finger rests: the bars' fade-in is over by the
    // release, so nothing animates when it comes and the release itself ends the gesture.
    auto dragAndRest = [this](int x0, int y0, int x1, int y1) {
        TestClock::SetMs(0);
        Down(x0, y0);
        TestClock::SetMs(10);
        Move(x1, y1);
        for (uint32_t t = 10; t <= 400; t += 20)
            At(t);
        TestClock::SetMs(400);
        Up(x1, y1);
    };
    auto order = [this](int id, std::vector<int> ints) {
        MsgBuilder m(id);
        for (int v : ints)
            m.I32(v);
        Send(m);
    };
    // A page down ordered at 0 ms, over by 600 ms; the bars' fade timer runs from 620 ms. Then
    // a press on row 106 at 700 ms.
    auto pageThenPress = [&] {
        order(20148, {kList, 1});
        for (uint32_t t : {0u, 300u, 600u, 620u})
            At(t);
        TestClock::SetMs(700);
        Down(50, 50);
    };
    const Case cases[] = {
        {"drag, stop, lift", kV, kSurfScroll, 0, [&] { drag(150, 150, 150, 50, 10, 400); }, -100, 40, {}},
        {"fling", kV, kSurfScroll, 0,
         [&] {
             TestClock::SetMs(0);
             Down(150, 190);
             for (int i = 1; i <= 2; ++i) {
                 TestClock::SetMs(uint32_t(10 * i));
                 Move(150, 190 - 90 * i);
                 At(uint32_t(10 * i));
             }
             Up(150, 10);
         },
         -800, 180, {}},
        {"drag, rest, lift", kV, kSurfScroll, 0, [&] { dragAndRest(150, 150, 150, 50); }, -100, 40, {}},
        {"thumb drag", kV, kSurfScroll, 0, [&] { drag(195, 10, 195, 50, 10, 400); }, -200, 60, {}},
        {"thumb drag, rest, lift", kV, kSurfScroll, 0, [&] { dragAndRest(195, 10, 195, 50); }, -200, 60, {}},
        {"horizontal thumb drag", kH, kSurfScroll, 0, [&] { drag(10, 195, 50, 195, 10, 400); }, -200, 60, {}},
        {"horizontal thumb drag, rest, lift", kH, kSurfScroll, 0, [&] { dragAndRest(10, 195, 50, 195); }, -200, 60,
         {}},
        {"track tap", kV, kSurfScroll, 0,
         [&] {
             Down(195, 150);
             Up(195, 150);
         },
         -200, 60, {}},
        {"track tap by the end", kH, kSurfScroll, 0,
         [&] {
             SetProperty(kList, SCROLL_PROP_X0, -700, 0);
             Down(190, 195);  // right of the thumb at 140..179
             Up(190, 195);
         },
         -800, 180, {}},
        {"quick tap on a row soon after a page order", kV, kSurfScroll, 0,
         [&] {
             pageThenPress();
             TestClock::SetMs(720);
             Up(50, 50);
         },
         -200, 60, {1, 0}},
        {"row held past the deferred press soon after a page order", kV, kSurfScroll, 0,
         [&] {
             pageThenPress();
             for (uint32_t t : {720u, 740u, 840u})
                 At(t);
             TestClock::SetMs(860);
             Up(50, 50);
         },
         -200, 60, {1, 0}},
        {"page snap", kH, kSurfScroll, SCROLL_STYLE_PAGING, [&] { drag(150, 100, 30, 100, 10, 200); }, -200, 60, {}},
        {"carousel snap", kH, kSurfScrollCarousel, 0, [&] { drag(180, 50, 70, 50, 1000, 1000); }, -150, 50, {}},
        {"report only", kV, kSurfScroll, SCROLL_STYLE_REPORT_ONLY, [&] { drag(150, 150, 150, 50, 10, 400); }, -100, 40, {}},
        {"report only, rest, lift", kV, kSurfScroll, SCROLL_STYLE_REPORT_ONLY, [&] { dragAndRest(150, 150, 150, 50); },
         -100, 40, {}},
        {"offset order with a time", kV, kSurfScroll, 0, [&] { SetProperty(kList, SCROLL_PROP_Y0, -400, 300); }, -400,
         100, {}},
        {"slide to the end", kV, kSurfScroll, 0, [&] { order(20149, {kList, 1, 40, 0, 0}); }, -800, 180, {}},
        {"cursor placement", kV, kSurfScroll, 0,
         [&] {
             MsgBuilder m(20145);
             m.I32(110).Byte(0).Byte(0).Byte(0).Byte(0);  // row 10: 400..439
             Send(m);
         },
         -239, 67, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock::SetMs(0);
        ScrollProps p;
        const bool v = c.axis == kV;
        p.cdx[0] = p.cdx[1] = v ? 200 : 1000;
        p.cdy[0] = p.cdy[1] = v ? 1000 : 200;
        (v ? p.v : p.h) = BarWords{10, 0, 0, 0, kBarImage, 0};
        std::vector<SurfRecord> kids;
        if (c.type == kSurfScrollCarousel) {
            for (int i = 0; i < 2; ++i) {
                p.carousel[i][0] = 10;
                p.carousel[i][1] = 50;
                p.carousel[i][3] = 255;
            }
            for (int i = 0; i < 10; ++i)
                kids.push_back(Rect(200 + i, CKTRect(i * 100, 0, 100, 100), 0x0000ff));
        } else {
            kids = Rows(25);
        }
        CSurfScroll* s =
            List(p, CKTRect(0, 0, 200, 200), (v ? SCROLL_STYLE_VBAR : SCROLL_STYLE_HBAR) | c.style, c.type, kids);
        ASSERT_NE(nullptr, s);
        At(0);
        sent.Clear();
        c.scroll();
        // The bars fade 500 ms after the scroll and their own showing ended.
        int shown = 0;
        uint32_t stopped = TestClock::Ms(), fading = 0;
        SurfPoint last{s->m_offsetX[0], s->m_offsetY[0]};
        for (uint32_t t = stopped + 20; t <= stopped + 4000; t += 20) {
            At(t);
            if (s->m_offsetX[0] != last.x || s->m_offsetY[0] != last.y || (shown < 255 && s->m_barAlpha == 255))
                stopped = t;
            last = SurfPoint{s->m_offsetX[0], s->m_offsetY[0]};
            shown = std::max(shown, s->m_barAlpha);
            if (!fading && shown == 255 && s->m_barAlpha < 255)
                fading = t;
        }
        EXPECT_EQ(255, shown) << "the bars show while it scrolls";
        EXPECT_GE(fading, stopped + 500);
        EXPECT_LE(fading, stopped + 580);
        ASSERT_FALSE(Of(20202).empty()) << "the end is reported";
        EXPECT_EQ((std::vector<int>{0, kList, 0, v ? 0 : c.end, v ? c.end : 0}), Of(20202).back());
        EXPECT_EQ(kScrollBarRest, s->m_barAlpha);
        EXPECT_EQ(0u, s->m_state & SCROLL_TIMER);
        EXPECT_EQ(c.rowCodes, RowCodes(106));
        // The white thumb at rest: 255 x 64 x 255 >> 16 = 63; nothing 35 pixels further on.
        Frame();
        const int away = c.thumbCentre < 100 ? c.thumbCentre + 35 : c.thumbCentre - 35;
        auto px = [&](int along) { return PixB(v ? harness->Pixel(195, along) : harness->Pixel(along, 195)); };
        EXPECT_NEAR(63, px(c.thumbCentre), 8);
        EXPECT_LT(px(away), 8);
        RemoveList();
    }
}

// A press soon after a scroll waits for its own 100 ms: the bars' pending fade does not hand
// it to the row early, so a 30 pixel move still scrolls.
TEST_F(ScrollTest, APressSoonAfterAScrollWaitsForItsOwnTimer)
{
    CSurfScroll* s = BarList(Rows(25));
    ASSERT_NE(nullptr, s);
    MsgBuilder page(20148);
    page.I32(kList).I32(1);
    Send(page);
    for (uint32_t t : {0u, 300u, 600u, 620u})
        At(t);
    ASSERT_EQ(-200, s->m_offsetY[0]);
    ASSERT_NE(0u, s->m_state & SCROLL_TIMER) << "the bars fade 500 ms after the page";
    // The fade would fire at 1120, 45 ms into the press.
    TestClock::SetMs(1080);
    Down(50, 50);
    At(1100);
    At(1125);
    TestClock::SetMs(1130);
    Move(50, 20);
    At(1135);
    TestClock::SetMs(1140);
    Up(50, 20);
    EXPECT_EQ((std::vector<int>{}), RowCodes(106)) << "the row under the press got nothing";
    EXPECT_EQ(-230, s->m_offsetY[0]) << "the list followed the move";
}

// The acknowledgement re-arms when the position moved no further than the threshold of an
// axis that is animating (0 for an axis that is not), else it reports at once.
TEST_F(ScrollTest, AcknowledgementThresholdsWhileAnAnimationRuns)
{
    const struct {
        const char* name;
        int hThreshold, vThreshold;
        int animate;   // SCROLL_PROP_X0 or SCROLL_PROP_Y0, over 1000 ms
        int setY;      // y set at once before the acknowledgement (0: not)
        size_t reports;  // sent by the acknowledgement
    } cases[] = {
        {"y moving within its threshold", 0, 1000, SCROLL_PROP_Y0, 0, 0},
        {"y moving beyond its threshold", 0, 1, SCROLL_PROP_Y0, 0, 1},
        {"x moving within its threshold", 1000, 1, SCROLL_PROP_X0, 0, 0},
        {"x moving beyond its threshold", 1, 1000, SCROLL_PROP_X0, 0, 1},
        {"x moving, y set at once: no threshold for y", 1000, 1000, SCROLL_PROP_X0, -5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 1000;
        p.cdy[0] = p.cdy[1] = 1000;
        p.h.threshold = c.hThreshold;
        p.v.threshold = c.vThreshold;
        CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {});
        ASSERT_NE(nullptr, s);
        TestClock::SetMs(0);
        SetProperty(kList, c.animate, -500, 1000);
        for (uint32_t t : {0u, 100u, 200u})
            At(t);
        if (c.setY)
            SetProperty(kList, SCROLL_PROP_Y0, c.setY, 0);
        ASSERT_NE(nullptr, s->FindAnimationByKey(c.animate == SCROLL_PROP_X0 ? ANIM_SCROLL_X0 : ANIM_SCROLL_Y0));
        const size_t before = Of(20202).size();
        SetProperty(kList, SCROLL_PROP_ACK, 0, 0);
        EXPECT_EQ(c.reports, Of(20202).size() - before);
        EXPECT_EQ(c.reports ? 0 : 1, s->m_reportArmed);
        RemoveList();
        sent.Clear();
    }
    // An axis that ends while the other still moves reports its end, whatever its threshold.
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 1000;
    p.cdy[0] = p.cdy[1] = 1000;
    p.h.threshold = 30;
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {});
    ASSERT_NE(nullptr, s);
    TestClock::SetMs(0);
    SetProperty(kList, SCROLL_PROP_X0, -20, 100);
    SetProperty(kList, SCROLL_PROP_Y0, -500, 1000);
    for (uint32_t t : {0u, 50u, 100u, 150u})
        At(t);
    ASSERT_NE(nullptr, s->FindAnimationByKey(ANIM_SCROLL_Y0));
    ASSERT_FALSE(Of(20202).empty());
    EXPECT_EQ(-20, Of(20202).back()[3]);
}

// The horizontal half of scrolling a descendant into view: half a column of margin, never
// beyond the content.
TEST_F(ScrollTest, CursorPlacementScrollsAColumnIntoView)
{
    const struct {
        int start, column, target;
    } cases[] = {
        {0, 5, 300 - 599 - 50},  // 500..599: its right edge half a column inside
        {0, 9, 300 - 1000},      // the last: no further than the content's end
        {-700, 1, 50 - 100},     // 100..199 from the right: its left edge half a column in
        {-700, 0, 0},
        {-300, 4, -300},         // 400..499 shows already
    };
    for (const auto& c : cases) {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 1000;
        p.cdy[0] = p.cdy[1] = 200;
        std::vector<SurfRecord> columns;
        for (int i = 0; i < 10; ++i)
            columns.push_back(Row(100 + i, CKTRect(i * 100, 0, 100, 200)));
        CSurfScroll* s = List(p, CKTRect(0, 0, 300, 200), 0, kSurfScroll, columns);
        ASSERT_NE(nullptr, s);
        SetProperty(kList, SCROLL_PROP_X0, c.start, 0);
        TestClock::SetMs(0);
        MsgBuilder m(20145);
        m.I32(100 + c.column).Byte(0).Byte(0).Byte(0).Byte(0);
        Send(m);
        EXPECT_EQ(c.target, s->m_targetX[0]) << "column " << c.column << " from " << c.start;
        At(0);
        At(300);
        EXPECT_EQ(c.target, s->m_offsetX[0]) << "column " << c.column << " from " << c.start;
        EXPECT_EQ(0, s->m_offsetY[0]);
        RemoveList();
    }
}

// The content-size order lays the bar out again for the layout drawn last.
TEST_F(ScrollTest, ContentSizeOrderLaysTheBarOutAgain)
{
    CSurfScroll* s = BarList();
    ASSERT_NE(nullptr, s);
    Frame();
    ASSERT_EQ(40, s->m_vbar.thumbLength);
    MsgBuilder m(20136);
    m.I32(kList).I32(SCROLL_CLASS_CONTENT0).I32(200).I32(400).I32(0);
    Send(m);
    EXPECT_EQ(100, s->m_vbar.thumbLength) << "200 x 200 / 400";
    MsgBuilder other(20136);
    other.I32(kList).I32(SCROLL_CLASS_CONTENT1).I32(200).I32(2000).I32(0);
    Send(other);
    EXPECT_EQ(100, s->m_vbar.thumbLength) << "layout 1 is not drawn: its bar waits for its draw";
}

// A carousel with an edge fade is its own invalidate target and carries the own-target bit
// (0x8), not the stencil bit 0x100: a child past its edge is drawn alike in both layouts.
TEST_F(ScrollTest, EdgeFadeMakesTheCarouselItsOwnTargetWithoutClipping)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 1000;
    p.cdy[0] = p.cdy[1] = 100;
    for (int L = 0; L < 2; ++L) {
        p.carousel[L][0] = 1000;  // every child drawn plainly
        p.carousel[L][1] = 10;
        p.fade[L][0] = 20;
    }
    std::vector<SurfRecord> kids = {Rect(200, CKTRect(0, 0, 100, 100), 0x0000ff),
                                    Rect(201, CKTRect(150, 0, 100, 100), 0x00ff00)};
    CSurfScroll* s = List(p, CKTRect(20, 50, 200, 100), 0, kSurfScrollCarousel, kids);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(s, s->m_invalidateTarget);
    EXPECT_EQ(SURF_STYLE_OWN_TARGET, s->m_style & 0x2308);
    for (int L = 0; L < 2; ++L) {
        g_currentLayout = L;
        Frame();
        EXPECT_GT(PixG(harness->Pixel(20 + 230, 100)), 200) << "past the right edge, layout " << L;
        EXPECT_GT(PixG(harness->Pixel(20 + 180, 100)), 200) << "inside, layout " << L;
    }
    g_currentLayout = 0;
}

// ---- hit tests and routing

// The container's hit test: children first, then its own clickable styles as the base gives
// them, then 1 for a list that scrolls.
TEST_F(ScrollTest, HitTestGivesTheBaseAnswerOfAClickableContainer)
{
    const struct {
        uint32_t style;
        int content;  // height of the content of a 100 x 100 container
        int hit;
    } cases[] = {
        {0, 0, HIT_NONE},
        {SURF_STYLE_CLICKABLE, 0, HIT_CLICK},
        {SURF_STYLE_CLICKABLE | SURF_STYLE_DRAGGABLE, 0, HIT_DRAG},
        {SURF_STYLE_CLICKABLE | SURF_STYLE_EXCLUSIVE, 0, HIT_EXCLUSIVE},
        {SURF_STYLE_CLICKABLE | SURF_STYLE_DRAGGABLE, 1000, HIT_DRAG},
        {0, 1000, HIT_CLICK},
    };
    for (const auto& c : cases) {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 100;
        p.cdy[0] = p.cdy[1] = c.content;
        CSurfScroll* s = List(p, CKTRect(0, 0, 100, 100), c.style, kSurfScroll, {});
        ASSERT_NE(nullptr, s);
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, kW, kH));
        EXPECT_EQ(c.hit, s->HitTest(0, SurfPoint{50, 50}, clip)) << "style " << c.style << " content " << c.content;
        EXPECT_EQ(HIT_NONE, s->HitTest(0, SurfPoint{150, 50}, clip));
        EXPECT_EQ(1, clip.GetCount());
        RemoveList();
    }
    // Inside a list, a clickable container that does not scroll defers the press like a
    // button: a 5 pixel move does not scroll yet.
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 200;
    p.cdy[0] = p.cdy[1] = 1000;
    ScrollProps inner;
    SurfRecord row = Widget(300, kSurfScroll, CKTRect(0, 0, 100, 100), SURF_STYLE_CLICKABLE, Props(inner, kSurfScroll));
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {row});
    ASSERT_NE(nullptr, s);
    TestClock::SetMs(0);
    Down(50, 50);
    EXPECT_EQ(SCROLL_DEFERRED, s->m_drag);
    Move(50, 45);
    At(10);
    EXPECT_EQ(0, s->m_offsetY[0]);
    Up(50, 45);
}

// Press pass 2 runs after pass 1 remembered an answer: a row under an exclusive sticky header
// still asks for the deferred press, and a quick tap reaches it.
TEST_F(ScrollTest, RowsUnderAStickyHeaderAreStillOfferedThePress)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 200;
    p.cdy[0] = p.cdy[1] = 1000;
    std::vector<SurfRecord> kids = {
        Row(100, CKTRect(0, 0, 100, 40)),
        Rect(200, CKTRect(0, 0, 200, 40), 0x00ff00, SURF_STYLE_SCROLLED | SURF_STYLE_CLICKABLE | SURF_STYLE_EXCLUSIVE)};
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, kids);
    ASSERT_NE(nullptr, s);
    Frame();
    TestClock::SetMs(0);
    Down(50, 20);
    EXPECT_EQ(SCROLL_DEFERRED, s->m_drag);
    TestClock::SetMs(20);
    Up(50, 20);
    EXPECT_EQ((std::vector<int>{1, 0}), RowCodes(100));
}

// Moves over an idle list reach its rows with flags 0, whatever the pointer's flags.
TEST_F(ScrollTest, MovesOverAnIdleListReachTheRowsWithFlagsZero)
{
    struct Probe : CSurf {
        Probe(CSurf* parent) : CSurf(parent, 300, CKTRect(0, 0, 200, 200), CKTRect(0, 0, 200, 200), 0) {}
        int OnPointerMove(int, SurfPoint, int f) override
        {
            flags.push_back(f);
            return SURF_NOT_HANDLED;
        }
        std::vector<int> flags;
    };
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 200;
    p.cdy[0] = p.cdy[1] = 1000;
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {});
    ASSERT_NE(nullptr, s);
    Probe* probe = new Probe(s);
    s->AddChild(probe);
    wnd->OnMouseMove(50, kH - 50, 2);
    wnd->OnMouseMove(60, kH - 50, 1);
    EXPECT_EQ((std::vector<int>{0, 0}), probe->flags);
}

// ---- the controller's orders

TEST_F(ScrollTest, SlideToEdgeTakesTimeByDistance)
{
    const struct {
        int edge, start;
        uint32_t ms;
    } cases[] = {
        {3, 0, 3000},
        {3, -1500, 1500},
        {2, -2000, 3000},
        {1, 0, 2500},  // vertical: 2000 of 400 x 500
        {1, -1900, 500},
    };
    for (const auto& c : cases) {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 3000;
        p.cdy[0] = p.cdy[1] = 2400;
        CSurfScroll* s = List(p, CKTRect(0, 0, 1000, 400), 0, kSurfScroll, {});
        ASSERT_NE(nullptr, s);
        SetProperty(kList, c.edge >= 2 ? SCROLL_PROP_X0 : SCROLL_PROP_Y0, c.start, 0);
        MsgBuilder m(20149);
        m.I32(kList).I32(c.edge).I32(40).Rect16(0, 0, 100, 40);
        Send(m);
        CSurfAnimation* a = s->FindAnimationByKey(c.edge >= 2 ? ANIM_SCROLL_X0 : ANIM_SCROLL_Y0);
        ASSERT_NE(nullptr, a) << "edge " << c.edge << " from " << c.start;
        EXPECT_EQ(c.ms, a->m_duration) << "edge " << c.edge << " from " << c.start;
        const int end = c.edge == 3 ? -2000 : c.edge == 1 ? -2000 : 0;
        EXPECT_EQ(end, a->m_to);
        RemoveList();
    }
}

TEST_F(ScrollTest, JogReleaseLandsWhereTheSixtyFourBitDistanceSays)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 200;
    p.cdy[0] = p.cdy[1] = 100000000;
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {});
    ASSERT_NE(nullptr, s);
    // A running move whose velocity reads 7500 (downwards through the content: negative).
    s->StartAnimation(ANIM_SCROLL_Y0, 0, -7500000, 1000, 0, CURVE_LINEAR, 1, 0, 0);
    wnd->GetCursor()->m_rect[0] = CKTRect(0, 100, 200, 40);
    MsgBuilder m(20149);
    m.I32(kList).I32(4).I32(40).Rect16(0, 0, 200, 40);
    Send(m);
    // t = 1000 ms; distance = 1000 x 1000 x 7500 / 2000000 = 3750.
    EXPECT_EQ(-3750, s->m_targetY[0]);
    CSurfAnimation* a = s->FindAnimationByKey(ANIM_SCROLL_Y0);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(CURVE_DECEL, a->m_curve);
    EXPECT_EQ(-7500, static_cast<CSurfDecelAnimation*>(a)->m_velocity);
    // Row under the cursor's centre (120) at the final offset: (120 + 3750) / 40 = 96.
    ASSERT_EQ(1u, Of(20214).size());
    EXPECT_EQ((std::vector<int>{kList, 96, 0, 0}), Of(20214)[0]);
    EXPECT_EQ(CKTRect(0, -3750 + 96 * 40, 200, 40), wnd->GetCursor()->m_to);
    EXPECT_EQ(1u, Of(20202).size());

    // The largest velocity an animation reports: nothing overflows, the end is the content's.
    s->StartAnimation(ANIM_SCROLL_Y0, 0, -2000000000, 1, 0, CURVE_LINEAR, 1, 0, 0);
    Send(m);
    EXPECT_EQ(200 - 100000000, s->m_targetY[0]);
    ASSERT_EQ(2u, Of(20214).size());
}

TEST_F(ScrollTest, ZeroSpansDivideNothing)
{
    // A jog with a row height of 0: row 0, the cursor stays.
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 200;
    p.cdy[0] = p.cdy[1] = 4000;
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {});
    ASSERT_NE(nullptr, s);
    s->StartAnimation(ANIM_SCROLL_Y0, 0, -75000, 10, 0, CURVE_LINEAR, 1, 0, 0);
    const CKTRect before = wnd->GetCursor()->m_to;
    MsgBuilder m(20149);
    m.I32(kList).I32(5).I32(0).Rect16(0, 0, 200, 40);
    Send(m);
    ASSERT_EQ(1u, Of(20214).size());
    EXPECT_EQ(0, Of(20214)[0][1]);
    EXPECT_EQ(before, wnd->GetCursor()->m_to);
    RemoveList();

    // Own size 0 with content: the shortest slide, no division; content of 0 or less never
    // scrolls.
    ScrollProps z;
    z.cdx[0] = z.cdx[1] = 500;
    z.cdy[0] = z.cdy[1] = 500;
    s = List(z, CKTRect(0, 0, 0, 0), SCROLL_STYLE_PAGING, kSurfScroll, {});
    ASSERT_NE(nullptr, s);
    MsgBuilder e(20149);
    e.I32(kList).I32(3).I32(40).Rect16(0, 0, 10, 10);
    Send(e);
    ASSERT_NE(nullptr, s->FindAnimationByKey(ANIM_SCROLL_X0));
    EXPECT_EQ(1500u, s->FindAnimationByKey(ANIM_SCROLL_X0)->m_duration);
    MsgBuilder e2(20149);
    e2.I32(kList).I32(1).I32(40).Rect16(0, 0, 10, 10);
    Send(e2);
    ASSERT_NE(nullptr, s->FindAnimationByKey(ANIM_SCROLL_Y0));
    EXPECT_EQ(500u, s->FindAnimationByKey(ANIM_SCROLL_Y0)->m_duration);
    s->SetClassProperty(SCROLL_CLASS_CONTENT0, -5, 0, 0);
    EXPECT_FALSE(s->Scrollable(0));
    // A thumb drag on a track of 0 moves nothing.
    ScrollProps t;
    t.cdx[0] = t.cdx[1] = 100;
    t.cdy[0] = t.cdy[1] = 1000;
    t.v = BarWords{10, 0, 100, 100, kBarImage, 0};  // margins eat the track
    RemoveList();
    s = List(t, CKTRect(0, 0, 100, 200), SCROLL_STYLE_VBAR, kSurfScroll, {});
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, s->m_vbar.track.dy);
    s->m_drag = SCROLL_THUMB_V;
    s->m_press = SurfPoint{95, 100};
    s->OnPointerMove(0, SurfPoint{95, 150}, 0);
    At(10);
    EXPECT_EQ(0, s->m_offsetY[0]);
}

TEST_F(ScrollTest, PageOrdersMoveByOneViewWithinTheContent)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 500;
    p.cdy[0] = p.cdy[1] = 500;
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {});
    ASSERT_NE(nullptr, s);
    const struct {
        int direction, x, y;
    } steps[] = {{1, 0, -200}, {1, 0, -300}, {0, 0, -100}, {3, -200, -100}, {3, -300, -100}, {2, -100, -100}, {7, -100, -100}};
    uint32_t t = 0;
    for (const auto& st : steps) {
        MsgBuilder m(20148);
        m.I32(kList).I32(st.direction);
        Send(m);
        t += 600;
        At(t);
        At(t + 1);
        EXPECT_EQ(st.x, s->m_offsetX[0]) << "direction " << st.direction;
        EXPECT_EQ(st.y, s->m_offsetY[0]) << "direction " << st.direction;
    }
}

// A page across runs 250 ms linearly; a page up or down 500 ms, easing out (three quarters of
// the way at half time).
TEST_F(ScrollTest, PageOrdersTakeAQuarterSecondAcrossAndHalfASecondUpOrDown)
{
    const struct {
        int direction;
        bool vertical;
        int start, half, end;
        uint32_t ms;
    } cases[] = {
        {3, false, -200, -300, -400, 250},
        {2, false, -200, -100, 0, 250},
        {1, true, -200, -350, -400, 500},
        {0, true, -200, -50, 0, 500},
    };
    for (const auto& c : cases) {
        ScrollProps p;
        p.cdx[0] = p.cdx[1] = 1000;
        p.cdy[0] = p.cdy[1] = 1000;
        p.offsets = true;
        p.ox[0] = p.ox[1] = p.oy[0] = p.oy[1] = -200;
        CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {}, 2);
        ASSERT_NE(nullptr, s);
        const int& offset = c.vertical ? s->m_offsetY[0] : s->m_offsetX[0];
        ASSERT_EQ(c.start, offset);
        TestClock::SetMs(0);
        MsgBuilder m(20148);
        m.I32(kList).I32(c.direction);
        Send(m);
        At(0);
        At(c.ms / 2);
        EXPECT_EQ(c.half, offset) << "direction " << c.direction << " at half time";
        At(c.ms);
        EXPECT_EQ(c.end, offset) << "direction " << c.direction;
        RemoveList();
    }
}

TEST_F(ScrollTest, CursorPlacementScrollsTheRowIntoView)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 200;
    p.cdy[0] = p.cdy[1] = 400;
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, Rows(10));
    ASSERT_NE(nullptr, s);
    MsgBuilder m(20145);
    m.I32(107).Byte(0).Byte(0).Byte(0).Byte(0);  // row 7: 280..319
    Send(m);
    EXPECT_EQ(200 - 319, s->m_targetY[0]);
    At(0);
    At(300);
    EXPECT_EQ(-119, s->m_offsetY[0]);
    // Already visible: nothing moves, and lock mode 1 never scrolls for the cursor.
    EXPECT_EQ(0, s->EnsureVisible(wnd->FindById(106)));
    SetProperty(kList, SCROLL_PROP_LOCK, 1, 0);
    EXPECT_EQ(0, s->EnsureVisible(wnd->FindById(100)));
}

TEST_F(ScrollTest, ClassPropertiesClampSizeAndLink)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 1000;
    p.cdy[0] = p.cdy[1] = 1000;
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, {});
    ASSERT_NE(nullptr, s);
    auto cls = [&](int code, int a, int b, int time) {
        MsgBuilder m(20136);
        m.I32(kList).I32(code).I32(a).I32(b).I32(time);
        Send(m);
    };
    SetProperty(kList, SCROLL_PROP_X0, -600, 0);
    cls(SCROLL_CLASS_CLAMP_X0, 100, 400, 0);
    EXPECT_EQ(-400, s->m_offsetX[0]);
    cls(SCROLL_CLASS_CLAMP_X0, 500, 800, 100);
    EXPECT_EQ(-500, s->m_targetX[0]);
    At(0);
    At(200);
    EXPECT_EQ(-500, s->m_offsetX[0]);
    cls(SCROLL_CLASS_CONTENT0, 150, 700, 0);
    EXPECT_EQ(150, s->m_contentDx[0]);
    EXPECT_EQ(700, s->m_contentDy[0]);
    EXPECT_FALSE(s->Larger(0, 0));
    cls(SCROLL_CLASS_LINK, 2, 77, 0);
    EXPECT_EQ(77, s->m_linkIds[2]);
    cls(SCROLL_CLASS_LINK, 4, 78, 0);  // only four links
    EXPECT_EQ(0, s->m_linkIds[3]);
}

// ---- linked surfaces and removal

TEST_F(ScrollTest, LinkedSurfacesFollowTheHorizontalOffset)
{
    ScrollProps q;
    q.cdx[0] = q.cdx[1] = 400;  // 200 of range
    q.cdy[0] = q.cdy[1] = 100;
    SurfRecord follower = Widget(20, kSurfScroll, CKTRect(0, 150, 200, 100), 0, Props(q, kSurfScroll));
    Create(follower);
    Create(Rect(21, CKTRect(0, 0, 50, 20), 0xff0000), 0);
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 1000;  // 800 of range
    p.cdy[0] = p.cdy[1] = 100;
    p.links[0] = 20;
    p.links[1] = 21;
    p.links[2] = 999;  // not there: skipped
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 100), 0, kSurfScrollCarousel, {});
    ASSERT_NE(nullptr, s);
    SetProperty(kList, SCROLL_PROP_X0, -400, 100);
    At(0);
    At(200);
    EXPECT_EQ(-400, s->m_offsetX[0]);
    EXPECT_EQ(-100, dynamic_cast<CSurfScroll*>(wnd->FindById(20))->m_offsetX[0]) << "the same fraction";
    // The base surf: -(-400) x (256 - 50) / 800.
    EXPECT_EQ(103, wnd->FindById(21)->GetRect(0).x);
}

TEST_F(ScrollTest, LinkedSurfaceAndHeaderRemovedDuringAFling)
{
    Create(Rect(21, CKTRect(0, 0, 50, 20), 0xff0000), 0);
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 100000;
    p.cdy[0] = p.cdy[1] = 100000;
    p.links[0] = 21;
    std::vector<SurfRecord> kids = {Rect(30, CKTRect(0, 0, 200, 30), 0x00ff00, SURF_STYLE_SCROLLED)};
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScrollCarousel, kids);
    ASSERT_NE(nullptr, s);
    SetProperty(kList, SCROLL_PROP_HEADER, 30, 0);
    TestClock::SetMs(0);
    Down(100, 100);
    TestClock::SetMs(10);
    Move(50, 50);
    At(10);
    Up(50, 50);
    ASSERT_NE(nullptr, s->FindAnimationByKey(ANIM_SCROLL_X0));
    At(50);
    Frame();
    MsgBuilder rm(20115, 1);
    rm.I32(0).I32(21).I32(kList).I32(30);
    Send(rm);
    for (uint32_t t = 60; t < 600; t += 20) {
        At(t);
        Frame();
    }
    EXPECT_NE(nullptr, s->FindAnimationByKey(ANIM_SCROLL_X0)) << "the fling goes on";
    EXPECT_EQ(nullptr, wnd->FindById(21));
    EXPECT_EQ(nullptr, wnd->FindById(30));
}

// The hit test of a moving list pushes the window rectangle: it is popped on every path.
TEST_F(ScrollTest, HitTestOfAMovingListLeavesTheClipStackAsItFoundIt)
{
    ScrollProps p;
    p.cdx[0] = p.cdx[1] = 200;
    p.cdy[0] = p.cdy[1] = 1000;
    CSurfScroll* s = List(p, CKTRect(0, 0, 200, 200), 0, kSurfScroll, Rows(5));
    ASSERT_NE(nullptr, s);
    SetProperty(kList, SCROLL_PROP_Y0, -500, 1000);
    ASSERT_NE(nullptr, s->FindAnimationByKey(ANIM_SCROLL_Y0));
    for (const SurfPoint pt : {SurfPoint{50, 50}, SurfPoint{500, 500}, SurfPoint{150, 10}}) {
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, kW, kH));
        const int before = clip.GetCount();
        const int h = s->HitTest(0, pt, clip);
        EXPECT_EQ(before, clip.GetCount()) << pt.x << "," << pt.y;
        EXPECT_EQ(pt.x < 200 ? HIT_DRAG : HIT_NONE, h);
    }
}

}  // namespace
