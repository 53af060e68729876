// The demo controller in a whole session: the window draws what the demo sends and answers
// pointer and key input the way the shell hands it over; the demo's pages keep where the user
// left them, and its presses click as a controller screen's do. SDL's disk driver is the
// sound device.
#include <gtest/gtest.h>

#include "DemoInterface.h"
#include "TestController.h"
#include "media/ClientAudioPlayer.h"
#include "session_display.h"
#include "ui/GraphicStore.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfText.h"
#include "ui/TextEntrySession.h"
#include "ui/widgets/Keyboard.h"
#include "ui/widgets/SurfScroll.h"
#include "ui/widgets/SurfTextEntry.h"
#include "ui_test_util.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kW = 256, kH = 256;
// The shell's Return key, as the text entry reads it.
constexpr int kReturnChar = 157;

bool Near(uint32_t px, int colour)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((px >> shift) & 0xff) - ((colour >> shift) & 0xff)) > 24)
            return false;
    return true;
}

size_t AudibleBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    size_t n = 0;
    for (std::istreambuf_iterator<char> i(f), end; i != end; ++i)
        n += *i != 0;
    return n;
}

class DemoSession : public ControllerSessionTest {
protected:
    void SetUp() override
    {
        // The shell's graphic store, which holds the demo's images.
        g_pGraphicStore = new CGraphicStore();
        ControllerSessionTest::SetUp();
        deviceFile = dir + "/device.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", deviceFile.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");  // the device plays in real time
        CTestController::Options o;
        o.answer = [this](const TestCtlMessage& m) {
            std::lock_guard<std::mutex> l(demoLock);
            return demo.Answer(m.msgId, m.payload);
        };
        ASSERT_TRUE(Connect(o));
        // The demo answers the session start with its screen, laid out for the size given.
        ASSERT_TRUE(StartSession(kW, kH));
        wnd.reset(display.StartWindow(kW, kH));
        // Home's tiles are up before the test presses anything.
        const DemoTile tile = DemoTiles(kW, kH)[3];
        ASSERT_TRUE(Shows(tile.x + tile.width / 2, tile.y + tile.height / 4, tile.colour));
    }

    void TearDown() override
    {
        ControllerSessionTest::TearDown();
        delete g_pGraphicStore;
        g_pGraphicStore = nullptr;
    }

    // The shell's pointer: y from the bottom.
    void Down(int x, int y) { wnd->OnMouseDown(x, kH - y, 0); }
    void Move(int x, int y) { wnd->OnMouseMove(x, kH - y, 0); }
    void Up(int x, int y) { wnd->OnMouseUp(x, kH - y); }
    void Tap(int x, int y)
    {
        Down(x, y);
        Up(x, y);
    }
    // A finger's drag: moves a frame apart, as the shell hands them over.
    void Drag(int x0, int y0, int x1, int y1)
    {
        Down(x0, y0);
        for (int i = 1; i <= 8; ++i) {
            SleepMs(20);
            Move(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
        }
        Up(x1, y1);
    }
    void OpenPage(int page)
    {
        const DemoRect tab = DemoTabRect(page, kW, kH);
        Tap(tab.CentreX(), tab.CentreY());
    }
    bool Shows(int x, int y, int colour)
    {
        return display.WaitForPixel(x, y, [colour](uint32_t px) { return Near(px, colour); });
    }
    // Once nothing moves, the scroll container's offset on one axis, after the controller has
    // had the report of it (20202) among the messages since `from`.
    bool Settled(int id, bool vertical, size_t from, int* offset)
    {
        if (!WaitUntil([&] { return !wnd->IsAnimating(); }))
            return false;
        {
            CScopedLock hold(wnd->m_drawLock);
            CSurfScroll* s = dynamic_cast<CSurfScroll*>(wnd->FindById(id));
            if (!s)
                return false;
            *offset = vertical ? s->m_offsetY[0] : s->m_offsetX[0];
        }
        return controller.WaitForReceived(
            [&](const std::vector<TestCtlMessage>& r) {
                for (size_t i = from; i < r.size(); ++i)
                    if (r[i].msgId == SessionMsg::kScrollPosition && demo::IntAt(r[i].payload, 1) == id &&
                        demo::IntAt(r[i].payload, vertical ? 4 : 3) == *offset)
                        return true;
                return false;
            },
            kSessionHangGuardMs);
    }
    // Waits for the player to have played everything and closed its output.
    bool Quiet()
    {
        return WaitUntil([&] { return !wnd->GetPlayer()->IsOpen(); }, kSessionHangGuardMs);
    }
    // Runs act, then waits for a click to have been played in full.
    ::testing::AssertionResult Clicks(const std::function<void()>& act)
    {
        if (!Quiet())
            return ::testing::AssertionFailure() << "the player stays open";
        // The disk driver writes its file anew each time the device opens.
        std::remove(deviceFile.c_str());
        act();
        // The click is 40 ms of a tone: far more than 100 audible bytes.
        if (!WaitUntil([&] { return AudibleBytes(deviceFile) > 100; }, kSessionHangGuardMs))
            return ::testing::AssertionFailure() << "no click was played";
        if (!Quiet())
            return ::testing::AssertionFailure() << "the player stays open";
        return ::testing::AssertionSuccess();
    }

    // Opens the text page (a tab's click) and presses its button (a click), then waits for the
    // text entry to be up: its header at the top, and with still, nothing moving either.
    ::testing::AssertionResult OpensTheTextEntry(bool still)
    {
        ::testing::AssertionResult clicked = Clicks([&] { OpenPage(kDemoText); });
        if (!clicked)
            return clicked << " a tab";
        const DemoPageView text = DemoPageLayout(kDemoText, kW, kH);
        if (!Shows(text.pixels[0].x, text.pixels[0].y, text.pixels[0].colour))
            return ::testing::AssertionFailure() << "the text page is not shown";
        clicked = Clicks([&] { Tap(text.press.CentreX(), text.press.CentreY()); });
        if (!clicked)
            return clicked << " the text button";
        const bool up = WaitUntil(
            [&] {
                CScopedLock hold(wnd->m_drawLock);
                CSurfTextEntry* e = wnd->GetTextEntrySession()->Entry();
                return e && e->Header()->GetRect(0).y == 0 && (!still || !wnd->IsAnimating());
            },
            kSessionHangGuardMs);
        if (!up)
            return ::testing::AssertionFailure() << "the text entry is not up";
        return ::testing::AssertionSuccess();
    }

    std::mutex demoLock;
    CDemoScreen demo;
    std::string deviceFile;
};

TEST_F(DemoSession, TheListsPageKeepsItsPositionsAcrossTabsAndResizes)
{
    const DemoListsView v = DemoListsLayout(kW, kH);
    OpenPage(kDemoLists);
    const int pagerX = v.pager.x + v.pager.width / 8, pagerY = v.pager.y + v.pager.height / 8;
    if (!Shows(pagerX, pagerY, v.pageColours[0])) {
        for (auto& m : controller.Received()) {
            fprintf(stderr, "got %d:", m.msgId);
            for (size_t k = 0; k < m.payload.size() / 4 && k < 6; ++k) fprintf(stderr, " %d", demo::IntAt(m.payload, k));
            fprintf(stderr, "\n");
        }
        const DemoRect tab = DemoTabRect(kDemoLists, kW, kH);
        fprintf(stderr, "tab %d %d %d %d\n", tab.x, tab.y, tab.width, tab.height);
        FAIL();
    }

    // The list scrolled by a few rows, and row 13 picked where it now shows.
    size_t from = controller.Received().size();
    const int listX = v.list.x + v.list.width / 4;
    Drag(listX, v.list.y + v.list.height * 3 / 4, listX, v.list.y + v.list.height / 4);
    int listOffset = 0;
    ASSERT_TRUE(Settled(300, true, from, &listOffset));
    ASSERT_LT(listOffset, 0);
    // The row shown nearest the list's middle (clear of the sticky header at its top).
    int picked = 0, rowY = 0;
    for (int r = 0; r < 50; ++r) {
        const DemoRect rr = DemoListRowRect(kW, kH, r);
        const int centre = v.list.y + rr.y + listOffset + rr.height / 2;
        if (r == 0 || std::abs(centre - v.list.CentreY()) < std::abs(rowY - v.list.CentreY()))
            picked = r, rowY = centre;
    }
    ASSERT_GT(picked, 0);
    Tap(listX, rowY);
    ASSERT_TRUE(Shows(listX, rowY, v.pickedColour)) << std::hex << display.Px(listX, rowY);

    // The pager swiped to its second page, the carousel to another card.
    from = controller.Received().size();
    const int pagerMidY = v.pager.CentreY();
    Drag(v.pager.x + v.pager.width * 7 / 8, pagerMidY, v.pager.x + v.pager.width / 8, pagerMidY);
    int pagerOffset = 0;
    ASSERT_TRUE(Settled(430, false, from, &pagerOffset));
    ASSERT_EQ(-v.pager.width, pagerOffset);
    ASSERT_TRUE(Shows(pagerX, pagerY, v.pageColours[1]));
    from = controller.Received().size();
    const int cardY = v.carousel.y + v.carousel.height / 4, card = v.carousel.height;
    Drag(v.carousel.CentreX() + card, v.carousel.CentreY(), v.carousel.CentreX() - card, v.carousel.CentreY());
    int carouselOffset = 0;
    ASSERT_TRUE(Settled(440, false, from, &carouselOffset));
    // A card is centred when the offset is a whole number of cards (to the pixel the halving
    // of the padding loses).
    const int shownCard = (-carouselOffset + card / 2) / card;
    ASSERT_GT(shownCard, 0);
    ASSERT_TRUE(Shows(v.carousel.CentreX(), cardY, v.cardColours[size_t(shownCard)])) << shownCard << " " << std::hex << display.Px(v.carousel.CentreX(), cardY);

    // Another page, and back: each is where it was.
    OpenPage(kDemoButtons);
    const DemoPageView buttons = DemoPageLayout(kDemoButtons, kW, kH);
    ASSERT_TRUE(Shows(buttons.pixels[0].x, buttons.pixels[0].y, buttons.pixels[0].colour));
    OpenPage(kDemoLists);
    EXPECT_TRUE(Shows(pagerX, pagerY, v.pageColours[1])) << std::hex << display.Px(pagerX, pagerY);
    EXPECT_TRUE(Shows(v.carousel.CentreX(), cardY, v.cardColours[size_t(shownCard)]));
    EXPECT_TRUE(Shows(listX, rowY, v.pickedColour)) << std::hex << display.Px(listX, rowY);

    // A new size lays the page out again, each container still where it was. The window keeps
    // the display's lower left corner, so its rows lie lower by what it lost in height.
    constexpr int kW2 = 240, kH2 = 224, kDown = kH - kH2;
    wnd->SetSize(kW2, kH2);
    const DemoListsView n = DemoListsLayout(kW2, kH2);
    const int pagerX2 = n.pager.x + n.pager.width / 8, pagerY2 = kDown + n.pager.y + n.pager.height / 8;
    EXPECT_TRUE(Shows(pagerX2, pagerY2, n.pageColours[1])) << std::hex << display.Px(pagerX2, pagerY2);
    const int cardY2 = kDown + n.carousel.y + n.carousel.height / 4;
    EXPECT_TRUE(Shows(n.carousel.CentreX(), cardY2, n.cardColours[size_t(shownCard)]))
        << std::hex << display.Px(n.carousel.CentreX(), cardY2);
    // The list's offset scales with its content.
    const DemoRect row2 = DemoListRowRect(kW2, kH2, picked);
    const DemoRect last = DemoListRowRect(kW, kH, 49), last2 = DemoListRowRect(kW2, kH2, 49);
    const int offset2 = int(int64_t(listOffset) * (last2.y + last2.height) / (last.y + last.height));
    const int listX2 = n.list.x + n.list.width / 4, rowY2 = kDown + n.list.y + row2.y + offset2 + row2.height / 2;
    EXPECT_TRUE(Shows(listX2, rowY2, n.pickedColour)) << std::hex << display.Px(listX2, rowY2);
}

// The Buttons page's column dragged to its end by the thumb stays at its end when a smaller
// size lays the page out again, and the thumb stays in its bar: the offset the viewer reported
// is past the end of the smaller column.
TEST_F(DemoSession, TheButtonsColumnAtItsEndStaysThereAcrossAResize)
{
    constexpr int kButtonsStatus = 240;  // the page's status line
    const DemoColumnView v = DemoButtonsColumn(kW, kH);
    OpenPage(kDemoButtons);
    const int barX = v.scrollBar.CentreX();
    ASSERT_TRUE(Shows(barX, v.scrollBar.y + 4, v.thumbColour)) << std::hex << display.Px(barX, v.scrollBar.y + 4);
    // The thumb from the bar's top to well below its end.
    Drag(barX, v.scrollBar.y + 4, barX, v.scrollBar.y + v.scrollBar.height + 30);
    const int end = v.viewport.height - v.columnHeight;
    ASSERT_TRUE(controller.WaitForReceived(
        [&](const std::vector<TestCtlMessage>& r) {
            for (const TestCtlMessage& m : r)
                if (m.msgId == SessionMsg::kPosition && demo::IntAt(m.payload, 3) == end)
                    return true;
            return false;
        },
        kSessionHangGuardMs));
    // The middle of stripe i on the left edge, clear of its label, with the column at offset.
    auto stripeMid = [](const DemoColumnView& c, int offset, int i) {
        const int stripe = c.columnHeight / int(c.stripeColours.size());
        return c.viewport.y + offset + i * stripe + stripe / 2;
    };
    const int x = v.viewport.x + 2;
    ASSERT_TRUE(Shows(x, stripeMid(v, end, 5), v.stripeColours[5])) << std::hex << display.Px(x, stripeMid(v, end, 5));

    // At 256 x 144 the column is 261 high, its end at -174 (the display is 256 square: the
    // window keeps its lower left corner).
    constexpr int kW2 = 256, kH2 = 144, kDown = kH - kH2;
    wnd->SetSize(kW2, kH2);
    const DemoColumnView n = DemoButtonsColumn(kW2, kH2);
    const int end2 = n.viewport.height - n.columnHeight;
    ASSERT_LE(end, -n.columnHeight) << "as reported, the smaller column would lie wholly above its viewport";
    const int x2 = n.viewport.x + 2;
    for (int i : {5, 4}) {
        const int y = kDown + stripeMid(n, end2, i);
        EXPECT_TRUE(Shows(x2, y, n.stripeColours[size_t(i)])) << "stripe " << i << " " << std::hex << display.Px(x2, y);
    }
    // The status line tells the offset the column is placed at, not the one reported.
    const std::string scrolled = "scrolled to " + std::to_string(end2);
    std::string status;
    EXPECT_TRUE(WaitUntil([&] {
        CScopedLock hold(wnd->m_drawLock);
        CSurfText* t = dynamic_cast<CSurfText*>(wnd->FindById(kButtonsStatus));
        CKTString text = t ? t->m_text : CKTString();
        status = text.GetNarrow();
        return status.size() >= scrolled.size() && status.compare(status.size() - scrolled.size(), scrolled.size(), scrolled) == 0;
    })) << status;
    // The thumb ends the bar; below it the page's background, down to the tabs.
    const int barX2 = n.scrollBar.CentreX(), barEnd2 = kDown + n.scrollBar.y + n.scrollBar.height;
    EXPECT_TRUE(Shows(barX2, barEnd2 - 3, n.thumbColour)) << std::hex << display.Px(barX2, barEnd2 - 3);
    const int tabs = kDown + DemoTabRect(0, kW2, kH2).y;
    for (int y = barEnd2; y < tabs; ++y)
        EXPECT_FALSE(Near(display.Px(barX2, y), n.thumbColour)) << "row " << y;
}

TEST_F(DemoSession, PressesTheDemoAnswersClickLikeButtons)
{
    // Home's "Press here" tile.
    const DemoTile tile = DemoTiles(kW, kH)[3];
    const int tx = tile.x + tile.width / 2, ty = tile.y + tile.height / 4;
    ASSERT_TRUE(Shows(tx, ty, tile.colour)) << std::hex << display.Px(tx, ty);
    EXPECT_TRUE(Clicks([&] { Tap(tx, ty); })) << "Press here";

    // A tab is a button: it clicks by itself.
    ASSERT_TRUE(Clicks([&] { OpenPage(kDemoLists); })) << "a tab";
    const DemoListsView v = DemoListsLayout(kW, kH);
    const int pagerX = v.pager.x + v.pager.width / 8, pagerY = v.pager.y + v.pager.height / 8;
    ASSERT_TRUE(Shows(pagerX, pagerY, v.pageColours[0]));
    const DemoRect row = DemoListRowRect(kW, kH, 0);
    const int listX = v.list.x + v.list.width / 4, rowY = v.list.y + row.y + row.height / 2;
    EXPECT_TRUE(Clicks([&] { Tap(listX, rowY); })) << "a list row";
    const int pagerMidY = v.pager.CentreY();
    EXPECT_TRUE(Clicks([&] { Drag(v.pager.x + v.pager.width * 7 / 8, pagerMidY, v.pager.x + v.pager.width / 8, pagerMidY); }))
        << "a pager swipe";
    ASSERT_TRUE(Shows(pagerX, pagerY, v.pageColours[1]));

    // The text entry's Return.
    ASSERT_TRUE(OpensTheTextEntry(false));
    wnd->OnChar('a');
    EXPECT_TRUE(Clicks([&] { wnd->OnChar(kReturnChar); })) << "Return";
}

// The demo's text entry shows its close key (the viewer places it at the header's top right),
// and a press on it ends the entry without its text: Return is not the only way out.
TEST_F(DemoSession, TheTextEntryShowsItsCloseKey)
{
    ASSERT_TRUE(OpensTheTextEntry(true));
    // The key is 48 x 48 at 10 from the top and right edges; its cross is in the middle.
    const int keyX = kW - 58, keyY = 10;
    const DemoCloseKeyView key = DemoTextEntryCloseKey();
    EXPECT_TRUE(Shows(keyX + 4, keyY + 24, key.upColour)) << std::hex << display.Px(keyX + 4, keyY + 24);
    EXPECT_TRUE(Shows(keyX + 24, keyY + 24, 0xffffff)) << std::hex << display.Px(keyX + 24, keyY + 24);
    const size_t from = controller.Received().size();
    Tap(keyX + 24, keyY + 24);
    EXPECT_TRUE(controller.WaitForReceived([&](const std::vector<TestCtlMessage>& r) {
        for (size_t i = from; i < r.size(); ++i)
            if (r[i].msgId == SessionMsg::kTextEntryDone)
                return demo::IntAt(r[i].payload, 1) == 0;
        return false;
    }, kSessionHangGuardMs)) << "ended without its text";
    EXPECT_TRUE(WaitUntil([&] {
        CScopedLock hold(wnd->m_drawLock);
        return wnd->GetTextEntrySession()->Entry() == nullptr;
    }));
}

// A new size lays the screen out again under an open text entry: the entry stays up, on top,
// with what was typed, and its Return hands the text over as before.
TEST_F(DemoSession, AnOpenTextEntryAndItsTextOutlastAResize)
{
    ASSERT_TRUE(OpensTheTextEntry(true));
    CSurf* entry = nullptr;
    {
        CScopedLock hold(wnd->m_drawLock);
        entry = wnd->GetTextEntrySession()->Entry();
    }
    wnd->OnChar('h');
    wnd->OnChar('i');
    const size_t from = controller.Received().size();
    constexpr int kW2 = 240, kH2 = 224;
    wnd->SetSize(kW2, kH2);
    // The demo has answered the new size once the new screen's background is in the tree.
    ASSERT_TRUE(WaitUntil([&] {
        CScopedLock hold(wnd->m_drawLock);
        CSurf* bg = wnd->FindById(kDemoBackgroundId);
        return bg && bg->GetRect(0).dx == kW2;
    }));
    {
        CScopedLock hold(wnd->m_drawLock);
        EXPECT_EQ(entry, wnd->GetTextEntrySession()->Entry()) << "the entry was dropped";
        // Drawn last, so over the new screen.
        EXPECT_EQ(entry, wnd->m_lastChild) << "the new screen covers the entry";
    }
    wnd->OnChar(kReturnChar);
    EXPECT_TRUE(controller.WaitForReceived([&](const std::vector<TestCtlMessage>& r) {
        for (size_t i = from; i < r.size(); ++i)
            if (r[i].msgId == SessionMsg::kTextEntryDone) {
                TestCtlReader rd(r[i].payload);
                rd.I32();
                const int result = rd.I32();
                const TestCtlReader::Text text = rd.Str();
                return result == 1 && (text.narrow == "hi" || text.wide == u"hi");
            }
        return false;
    }, kSessionHangGuardMs)) << "Return did not hand over the typed text";
}

}  // namespace
