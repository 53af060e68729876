// The surf tree on a main window without its threads: the test thread has the GL context,
// dispatches messages itself and renders frames itself.
#include <gtest/gtest.h>

#include "graphics/gl/GLDeleteQueue.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "foundation/refused_starts.h"
#include "graphics/gl/GLThread.h"

#include <functional>
#include <string>
#include <thread>
#include "graphics/KTDibDC.h"
#include "ui/SurfCursor.h"
#include "ui/camera/SurfImageLocal.h"
#include "ui_test_util.h"
#include "limit_hit_test_util.h"

UiTime TestClock::now{1000000u, 0};

namespace {

constexpr int kW = 256, kH = 256;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness = CGLHarness::Get(kW, kH);
        ASSERT_NE(nullptr, harness) << CGLHarness::Error();
        harness->MakeCurrent();
        g_currentLayout = 0;
        wnd.reset(new CMainWnd(nullptr, 7, kW, kH, kW, kH, 1));
    }
    void TearDown() override
    {
        wnd.reset();
        SetUiClock(nullptr);
    }
    void Frame()
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        wnd->Render();
        glFinish();
    }
    void Dispatch(std::unique_ptr<CKTMSG> m) { wnd->OnMessage(m.get()); }
    // Message 20151: queue mode on (1) or off (0).
    void QueueMode(int on)
    {
        auto mode = std::unique_ptr<CKTMSG>(new CKTMSG(0, 20151, 4));
        mode->AddInt32(on);
        Dispatch(std::move(mode));
    }
    // A content update of surf id without content.
    static std::unique_ptr<CKTMSG> Content(int id)
    {
        auto c = RecordMessage(20125, 1);
        c->AddInt32(id);
        c->AddInt32(0);
        return c;
    }
    // A background rectangle 10 with two children: 11 red (clickable) and 12 blue.
    void BuildThree()
    {
        SurfRecord root = Rect(10, CKTRect(0, 0, kW, kH), 0x404040);
        root.children.push_back(Rect(11, CKTRect(20, 20, 60, 40), 0x0000ff, SURF_STYLE_CLICKABLE));
        root.children.push_back(Rect(12, CKTRect(120, 100, 80, 60), 0xff0000));
        Dispatch(CreateMessage(0, root));
    }
    uint32_t Px(int x, int y) { return harness->Pixel(x, y) & 0xffffff; }

    CGLHarness* harness = nullptr;
    SendCatcher sent;
    std::unique_ptr<CMainWnd> wnd;
};

TEST_F(WindowTest, CreationMessageDrawsTheRectangles)
{
    BuildThree();
    CSurf* root = wnd->FindById(10);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(2, root->GetChildCount());
    Frame();
    // Colours are r | g<<8 | b<<16, read back as R, G, B bytes.
    EXPECT_EQ(0x404040u, Px(5, 5));
    EXPECT_EQ(0x0000ffu, Px(50, 40));     // red child
    EXPECT_EQ(0xff0000u, Px(160, 130));   // blue child
    EXPECT_EQ(0x404040u, Px(100, 80));    // between them
}

TEST_F(WindowTest, RoundedAndAlphaRectangles)
{
    SurfRecord root = Rect(10, CKTRect(0, 0, kW, kH), 0x000000);
    SurfRecord round = Rect(11, CKTRect(20, 20, 100, 40), 0x00ff00);
    round.radius = 50;  // fits as 20: semicircle ends
    root.children.push_back(round);
    SurfRecord half = Rect(12, CKTRect(140, 140, 60, 60), 0xffffff);
    half.alpha = 128;
    root.children.push_back(half);
    // Root colour 0 draws black as a flat rectangle.
    Dispatch(CreateMessage(0, root));
    Frame();
    EXPECT_EQ(0x00ff00u, Px(70, 40));   // middle of the rounded bar
    EXPECT_EQ(0x000000u, Px(21, 21));   // outside the rounded corner
    const uint32_t p = Px(170, 170);
    EXPECT_NEAR(128, int(p & 0xff), 3);
}

TEST_F(WindowTest, PropertyUpdateRedrawsAndRemovalFreesOnTheFrame)
{
    BuildThree();
    Frame();
    wnd->SetState(wnd->GetState() & ~SURF_REDRAW);
    auto m = RecordMessage(20117, 1);
    m->AddInt32(12);
    m->AddColor24(0x00ff00);
    m->AddColor24(0x00ff00);
    m->AddByte(0);
    Dispatch(std::move(m));
    EXPECT_TRUE(wnd->GetState() & SURF_REDRAW);
    Frame();
    EXPECT_EQ(0x00ff00u, Px(160, 130));

    auto r = RecordMessage(20115, 1);
    r->AddInt32(10);
    r->AddInt32(12);
    Dispatch(std::move(r));
    EXPECT_EQ(nullptr, wnd->FindById(12));
    EXPECT_EQ(1, wnd->GetGarbageCount());
    Frame();
    EXPECT_EQ(0, wnd->GetGarbageCount());
    EXPECT_EQ(0x404040u, Px(160, 130));
}

TEST_F(WindowTest, PressAndReleaseOnClickableChildSendPointerReports)
{
    BuildThree();
    // View coordinates: origin bottom left, y up.
    wnd->OnMouseDown(30, kH - 25, 0);
    wnd->OnMouseMove(31, kH - 25, 0);
    wnd->OnMouseUp(32, kH - 26);
    auto p = sent.Of(20204);
    ASSERT_EQ(3u, p.size());
    EXPECT_EQ((std::vector<int>{10, 11, 1, 10, 5}), p[0].ints);
    EXPECT_EQ((std::vector<int>{10, 11, 1, 11, 5}), p[1].ints);
    EXPECT_EQ((std::vector<int>{10, 11, 0, 12, 6}), p[2].ints);
    EXPECT_TRUE(sent.Of(20220).empty());
}

TEST_F(WindowTest, SwipeThresholdIsAFifthOfTheWidth)
{
    BuildThree();
    struct Case {
        int travel;
        int expected;  // 0: nothing
    } cases[] = {{kW / 5, 0}, {kW / 5 + 1, 5}, {-(kW / 5) - 1, 4}, {-(kW / 5), 0}};
    for (const Case& c : cases) {
        sent.Clear();
        const int x0 = 128;
        wnd->OnMouseDown(x0, 60, 0);  // on the background
        wnd->OnMouseMove(x0 + c.travel, 60, 0);
        if (c.expected)
            wnd->OnMouseMove(x0 + c.travel * 2, 60, 0);  // one report per press at most
        wnd->OnMouseUp(x0 + c.travel, 60);
        auto s = sent.Of(20220);
        if (c.expected == 0) {
            EXPECT_TRUE(s.empty()) << c.travel;
        } else {
            ASSERT_EQ(1u, s.size()) << c.travel;
            EXPECT_EQ(std::vector<int>{c.expected}, s[0].ints) << c.travel;
        }
    }
    // A press that a surf takes never starts a swipe.
    sent.Clear();
    wnd->OnMouseDown(30, kH - 25, 0);
    wnd->OnMouseMove(250, kH - 25, 0);
    EXPECT_TRUE(sent.Of(20220).empty());
    wnd->OnMouseUp(250, kH - 25);
}

TEST_F(WindowTest, ViewCornersMapToSurfaceCorners)
{
    SurfRecord tl = Rect(1, CKTRect(0, 0, 2, 2), 0, SURF_STYLE_CLICKABLE);
    SurfRecord bl = Rect(2, CKTRect(0, kH - 2, 2, 2), 0, SURF_STYLE_CLICKABLE);
    Dispatch(CreateMessage(0, tl));
    Dispatch(CreateMessage(0, bl));
    wnd->OnMouseDown(0, kH, 0);
    wnd->OnMouseUp(0, kH);
    wnd->OnMouseDown(0, 1, 0);
    wnd->OnMouseUp(0, 1);
    auto p = sent.Of(20204);
    ASSERT_EQ(4u, p.size());
    EXPECT_EQ((std::vector<int>{0, 1, 1, 0, 0}), p[0].ints);
    EXPECT_EQ((std::vector<int>{0, 2, 1, 0, 1}), p[2].ints);
}

TEST_F(WindowTest, HitTestAnswersOfOverlappingSiblings)
{
    struct Case {
        uint32_t lower, upper;
        int expected;
    } cases[] = {
        {SURF_STYLE_CLICKABLE, SURF_STYLE_CLICKABLE, HIT_CLICK},
        {SURF_STYLE_CLICKABLE | SURF_STYLE_DRAGGABLE, SURF_STYLE_CLICKABLE, HIT_DRAG},
        {SURF_STYLE_CLICKABLE, SURF_STYLE_CLICKABLE | SURF_STYLE_EXCLUSIVE, HIT_EXCLUSIVE},
        {0, 0, HIT_NONE},
    };
    int id = 100;
    for (const Case& c : cases) {
        SurfRecord box = Rect(id, CKTRect(0, 0, 100, 100), 0);
        box.children.push_back(Rect(id + 1, CKTRect(10, 10, 50, 50), 0, c.lower));
        box.children.push_back(Rect(id + 2, CKTRect(20, 20, 50, 50), 0, c.upper));
        Dispatch(CreateMessage(0, box));
        CSurf* s = wnd->FindById(id);
        ASSERT_NE(nullptr, s);
        ClipStack clip;
        clip.Reset(CKTRect(0, 0, kW, kH));
        EXPECT_EQ(c.expected, s->HitTest(0, SurfPoint{30, 30}, clip)) << id;
        EXPECT_EQ(1, clip.GetCount());
        id += 10;
    }
}

// Placed at the int limits (the controller may send any position), a surf still answers for
// the point, both to a hit test and to the start of a pinch, and pops what it pushed.
TEST_F(WindowTest, HitTestAndPinchStartAtTheIntLimits)
{
    int id = 300;
    for (const LimitHitCase& c : LimitHitCases()) {
        Dispatch(CreateMessage(0, Rect(++id, c.rect, 0, SURF_STYLE_CLICKABLE | SURF_STYLE_ZOOMABLE)));
        CSurf* s = wnd->FindById(id);
        ASSERT_NE(nullptr, s);
        ClipStack clip;
        clip.Reset(c.clipBase);
        const std::string where = std::to_string(c.rect.x) + "," + std::to_string(c.rect.y) + " at " +
                                  std::to_string(c.point.x) + "," + std::to_string(c.point.y);
        EXPECT_EQ(c.inside ? HIT_CLICK : HIT_NONE, s->HitTest(0, c.point, clip)) << where;
        s->OnPinchStart(0, c.point, c.point, 0, clip);
        EXPECT_EQ(c.inside, (s->GetState() & SURF_PINCHING) != 0) << where;
        EXPECT_EQ(1, clip.GetCount());
    }
}

// Cut short at every length: every record whose id is there is made, with zeros for what is
// missing, and linked with what was built before the end; a record without its id is not made.
TEST_F(WindowTest, CreationMessagesCutShortKeepWhatTheyHold)
{
    SurfRecord root = Rect(10, CKTRect(0, 0, 100, 100), 0x10);
    root.children.push_back(Rect(11, CKTRect(0, 0, 10, 10), 0x20));
    root.children.push_back(Rect(12, CKTRect(0, 0, 10, 10), 0x30));
    auto whole = CreateMessage(0, root);
    // Parent id, then three records of 51 bytes: id, flags, two wide rectangles, style, colours
    // and radius.
    constexpr int kRecord = 4 + 4 + 16 + 16 + 4 + 3 + 3 + 1;
    ASSERT_EQ(4 + 3 * kRecord, whole->GetLength());
    const int ids[3] = {10, 11, 12}, colours[3] = {0x10, 0x20, 0x30};
    for (int cut = 0; cut < whole->GetLength(); ++cut) {
        CKTMSG m(0, 20114, cut);
        m.AddBytes(whole->GetPayload(), cut);
        wnd->OnMessage(&m);
        for (int k = 0; k < 3; ++k) {
            const int start = 4 + k * kRecord;
            CSurf* s = wnd->FindById(ids[k]);
            ASSERT_EQ(cut >= start + 4, s != nullptr) << "cut " << cut << " surf " << ids[k];
            if (!s)
                continue;
            EXPECT_EQ(k > 0 ? wnd->FindById(10) : wnd.get(), s->m_parent) << "cut " << cut;
            // Without its flags the record makes a plain surf (type 0).
            auto* rect = dynamic_cast<CSurfRect*>(s);
            ASSERT_EQ(cut >= start + 8, rect != nullptr) << "cut " << cut << " surf " << ids[k];
            if (!rect)
                continue;
            // The colours are red bytes only: the layout-1 colour's first byte is 4 from the end.
            const bool colour = cut >= start + kRecord - 3;
            EXPECT_EQ(colour ? colours[k] : 0, rect->m_colour[1]) << "cut " << cut << " surf " << ids[k];
        }
        auto clear = RecordMessage(20116, 1);
        clear->AddInt32(0);
        Dispatch(std::move(clear));
        Frame();
    }
    // The whole message still works.
    wnd->OnMessage(whole.get());
    EXPECT_NE(nullptr, wnd->FindById(12));
}

TEST_F(WindowTest, FailedRecordsKeepWhatWasBuiltBeforeThem)
{
    SurfRecord root = Rect(10, CKTRect(0, 0, 100, 100), 0x10);
    root.children.push_back(Rect(11, CKTRect(0, 0, 10, 10), 0x20));
    root.children.push_back(Rect(12, CKTRect(0, 0, 10, 10), 0x30));
    root.children.push_back(Rect(13, CKTRect(0, 0, 10, 10), 0x40));
    // A type nobody creates ends the message: the parent and the sibling before it stay, the
    // sibling after it and the next top-level record are not read.
    SurfRecord odd = root;
    odd.children[1].type = 11;
    auto m = RecordMessage(20114, 2);
    m->AddInt32(0);
    WriteRecord(*m, odd);
    m->AddInt32(0);
    WriteRecord(*m, Rect(20, CKTRect(0, 0, 10, 10), 0x50));
    Dispatch(std::move(m));
    ASSERT_NE(nullptr, wnd->FindById(10));
    EXPECT_EQ(1, wnd->FindById(10)->GetChildCount());
    EXPECT_NE(nullptr, wnd->FindById(11));
    EXPECT_EQ(nullptr, wnd->FindById(12));
    EXPECT_EQ(nullptr, wnd->FindById(13));
    EXPECT_EQ(nullptr, wnd->FindById(20));
    // Nesting beyond the cap: the surfs up to it stay, the deeper ones are not made.
    SurfRecord deep = Rect(1000, CKTRect(0, 0, 10, 10), 0);
    for (int i = 1; i <= kMaxSurfDepth + 1; ++i) {
        SurfRecord outer = Rect(1000 + i, CKTRect(0, 0, 10, 10), 0);
        outer.children.push_back(deep);
        deep = outer;
    }
    Dispatch(CreateMessage(0, deep));
    EXPECT_EQ(nullptr, wnd->FindById(1000));
    EXPECT_EQ(nullptr, wnd->FindById(1001));
    ASSERT_NE(nullptr, wnd->FindById(1002));
    EXPECT_EQ(0, wnd->FindById(1002)->GetChildCount());
    EXPECT_EQ(wnd.get(), wnd->FindById(1000 + kMaxSurfDepth + 1)->m_parent);
}

TEST_F(WindowTest, InsertFirstReversesAndAppendKeepsOrder)
{
    auto first = RecordMessage(20113, 2);
    first->AddInt32(0);
    WriteRecord(*first, Rect(1, CKTRect(0, 0, 1, 1), 0));
    first->AddInt32(0);
    WriteRecord(*first, Rect(2, CKTRect(0, 0, 1, 1), 0));
    Dispatch(std::move(first));
    EXPECT_EQ(2, wnd->m_firstChild->m_id);
    EXPECT_EQ(1, wnd->m_lastChild->m_id);
    auto last = RecordMessage(20114, 2);
    last->AddInt32(0);
    WriteRecord(*last, Rect(3, CKTRect(0, 0, 1, 1), 0));
    last->AddInt32(0);
    WriteRecord(*last, Rect(4, CKTRect(0, 0, 1, 1), 0));
    Dispatch(std::move(last));
    EXPECT_EQ(4, wnd->m_lastChild->m_id);
    EXPECT_EQ(3, wnd->m_lastChild->m_prev->m_id);
}

TEST_F(WindowTest, RecordLoopsStopAtMissingSurfsAndShortRecords)
{
    BuildThree();
    // 20117: a missing surf ends the message, so 12 is not read from the wrong offset.
    auto m = RecordMessage(20117, 2);
    m->AddInt32(999);
    m->AddInt32(12);
    m->AddColor24(0x00ff00);
    m->AddColor24(0x00ff00);
    m->AddByte(0);
    Dispatch(std::move(m));
    EXPECT_EQ(0xff0000, static_cast<CSurfRect*>(wnd->FindById(12))->m_colour[0]);

    // 20125: the missing record is still answered, then the loop stops; the record it did not
    // read is answered with the id where it stopped.
    auto c = RecordMessage(20125, 2);
    c->AddInt32(999);
    c->AddInt32(0);
    c->AddInt32(12);
    c->AddInt32(0);
    Dispatch(std::move(c));
    auto acks = sent.Of(20203);
    ASSERT_EQ(2u, acks.size());
    EXPECT_EQ(std::vector<int>{999}, acks[0].ints);
    EXPECT_EQ(std::vector<int>{999}, acks[1].ints);

    // A sink id of -1 carries no records.
    sent.Clear();
    auto none = RecordMessage(20125, 0);
    none->AddInt32(12);
    none->AddInt32(0);
    Dispatch(std::move(none));
    EXPECT_TRUE(sent.Of(20203).empty());

    // 20118 with a short rectangle takes zeros for the rest of it.
    auto r = RecordMessage(20118, 1);
    r->AddInt32(11);
    r->AddInt32(5);
    Dispatch(std::move(r));
    EXPECT_EQ(CKTRect(5, 0, 0, 0), wnd->FindById(11)->GetRect(0));

    // 20115 for a child the parent lacks hands null to the garbage, which ignores it.
    auto g = RecordMessage(20115, 1);
    g->AddInt32(10);
    g->AddInt32(77);
    Dispatch(std::move(g));
    EXPECT_EQ(0, wnd->GetGarbageCount());
}

// A content update that stops reading (a missing surf, content refused or cut short, an id cut
// short) still answers every record the header announced: those it could not read with the id
// where it stopped, and never more than the payload could hold (8 bytes a record at least).
TEST_F(WindowTest, EveryAnnouncedContentRecordIsAnswered)
{
    BuildThree();
    // A local image (30) whose content names a length beyond the message refuses it.
    SurfRecord image;
    image.id = 30;
    image.type = 3;
    image.r0 = image.r1 = CKTRect(0, 0, 20, 20);
    image.props = [](CKTMSG& m) {
        m.AddInt32(0);
        m.AddByte(1);
        m.AddInt32(0);
        m.AddInt32(0);
    };
    Dispatch(CreateMessage(0, image));
    ASSERT_NE(nullptr, wnd->FindById(30));
    // Surf 11's record with both rectangles: 40 bytes.
    auto wide = [](CKTMSG& m) {
        m.AddInt32(11);
        m.AddInt32(0x30000);
        m.AddRect(CKTRect(20, 20, 60, 40));
        m.AddRect(CKTRect(20, 20, 60, 40));
    };
    auto plain = [](CKTMSG& m, int id) {
        m.AddInt32(id);
        m.AddInt32(0);
    };
    const struct Case {
        const char* name;
        int announced;
        std::function<void(CKTMSG&)> body;
        std::vector<int> acks;
    } cases[] = {
        {"a missing surf", 4, [&](CKTMSG& m) { plain(m, 11); plain(m, 999); plain(m, 12); plain(m, 12); },
         {11, 999, 999, 999}},
        {"content refused", 4,
         [&](CKTMSG& m) {
             plain(m, 11);
             m.AddInt32(30);
             m.AddInt32(CSurfImageLocal::kEncodingPNG);
             m.AddInt32(1000);
             plain(m, 12);
             plain(m, 12);
         },
         {11, 30, 30, 30}},
        {"content cut short", 4,
         [&](CKTMSG& m) {
             wide(m);
             m.AddInt32(12);
             m.AddInt32(0x10000);
             m.AddInt32(5);
         },
         {11, 12, 12, 12}},
        {"an id cut short", 3,
         [&](CKTMSG& m) {
             wide(m);
             m.AddInt16(12);
         },
         {11, 0, 0}},
        // 32768 announced, 24 bytes: three records at most.
        {"a count beyond the payload", 32768, [&](CKTMSG& m) { plain(m, 11); plain(m, 999); plain(m, 12); },
         {11, 999, 999}},
        {"every record read", 3, [&](CKTMSG& m) { plain(m, 11); plain(m, 12); plain(m, 10); }, {11, 12, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = RecordMessage(20125, c.announced);
        c.body(*m);
        sent.Clear();
        Dispatch(std::move(m));
        std::vector<int> acks;
        for (const auto& a : sent.Of(20203)) {
            ASSERT_EQ(1u, a.ints.size());
            acks.push_back(a.ints[0]);
        }
        EXPECT_EQ(c.acks, acks);
    }
}

// A cursor record naming a missing surf neither moves nor reshapes the cursor; the next
// record still acts.
TEST_F(WindowTest, CursorRecordForAMissingSurfChangesNothing)
{
    BuildThree();
    CSurfCursor* c = wnd->GetCursor();
    // Records told apart by their corner masks.
    auto record = [](CKTMSG& m, int id, int mask) {
        m.AddInt32(id);
        m.AddByte(10);
        m.AddByte(4);
        m.AddByte(6);
        m.AddByte(mask);
    };
    auto two = RecordMessage(20145, 2);
    record(*two, 999, 2);
    record(*two, 12, 3);
    Dispatch(std::move(two));
    EXPECT_EQ(12, c->m_targetId);
    EXPECT_EQ(3, c->m_cornerMask);
    auto missing = RecordMessage(20145, 1);
    record(*missing, 998, 4);
    Dispatch(std::move(missing));
    EXPECT_EQ(12, c->m_targetId);
    EXPECT_EQ(3, c->m_cornerMask);
}

TEST_F(WindowTest, QueuedContentUpdatesPurgeTheirPredecessors)
{
    BuildThree();
    // Hold the draw lock so that the worker cannot dispatch the queued messages yet.
    wnd->m_drawLock.Lock();
    QueueMode(1);
    EXPECT_EQ(1, wnd->GetQueueMode());
    Dispatch(Content(12));
    // The worker takes the first and waits for the draw lock.
    for (int i = 0; i < 200 && wnd->GetQueuedCount(); ++i)
        SleepMs(5);
    ASSERT_EQ(0, wnd->GetQueuedCount());
    Dispatch(Content(12));
    EXPECT_EQ(1, wnd->GetQueuedCount());
    EXPECT_TRUE(sent.Of(20203).empty());
    // The third replaces the second and answers for it at once.
    Dispatch(Content(12));
    EXPECT_EQ(1, wnd->GetQueuedCount());
    auto early = sent.Of(20203);
    ASSERT_EQ(1u, early.size());
    EXPECT_EQ(std::vector<int>{12}, early[0].ints);
    wnd->m_drawLock.Unlock();
    for (int i = 0; i < 200 && (wnd->GetQueuedCount() || sent.Of(20203).size() < 3); ++i)
        SleepMs(10);
    // One 20203 per message sent, whether dispatched or purged.
    EXPECT_EQ(3u, sent.Of(20203).size());
    QueueMode(0);
}

// The system refuses the message worker: a message queued for it is handled on the link's
// thread at once, and the next queued message starts a worker again.
TEST_F(WindowTest, AQueuedMessageWithoutAWorkerIsHandledAtOnce)
{
    BuildThree();
    {
        RefusedStarts refuse("MainWnd Worker");
        // Queue mode's own message is the first one queued.
        QueueMode(1);
        EXPECT_EQ(1, wnd->GetQueueMode());
        Dispatch(Content(12));
        EXPECT_EQ(2, refuse.Refused());
        EXPECT_EQ(0, wnd->GetQueuedCount());
        EXPECT_EQ(1u, sent.Of(20203).size()) << "the message waits for a worker that never comes";
    }
    Dispatch(Content(12));
    for (int i = 0; i < 3000 && sent.Of(20203).size() < 2; ++i)
        SleepMs(10);
    EXPECT_EQ(2u, sent.Of(20203).size());
    QueueMode(0);
}

// The system refuses the communication or the render thread: the start says so and the run
// flag of the thread is cleared, so that nothing waits for it.
TEST_F(WindowTest, ARefusedSessionThreadIsReported)
{
    struct Case {
        const char* name;
        int (CMainWnd::*start)();
        int flag;
    };
    for (const Case& c : {Case{"MainWnd Comm", &CMainWnd::StartCommThread, RUN_COMM},
                          Case{"MainWnd Render", &CMainWnd::StartRenderThread, RUN_RENDER}}) {
        SCOPED_TRACE(c.name);
        RefusedStarts refuse(c.name);
        EXPECT_EQ(0, (wnd.get()->*c.start)());
        EXPECT_EQ(1, refuse.Refused());
        EXPECT_EQ(0, wnd->GetRunFlags() & c.flag);
    }
}

TEST_F(WindowTest, FullGarbageListWaitsForTheFrame)
{
    for (int i = 0; i < CMainWnd::kGarbageMax + 1; ++i)
        wnd->AddSurfToGarbage(new CSurfRect(nullptr, 5000 + i, CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1), 0, 1));
    EXPECT_EQ(CMainWnd::kGarbageMax, wnd->GetGarbageCount());
    EXPECT_EQ(1u, wnd->m_surfOverflow.size());
    wnd->AddSurfToGarbage(nullptr);
    Frame();
    EXPECT_EQ(0, wnd->GetGarbageCount());
    EXPECT_TRUE(wnd->m_surfOverflow.empty());
}

TEST_F(WindowTest, NamesQueuedOffTheRenderThreadWaitForTheFlush)
{
    CGLDeleteQueue* q = CGLDeleteQueue::Instance();
    q->FlushDeletes();
    std::thread other([q] {
        for (int i = 0; i < CGLDeleteQueue::kBatch + 10; ++i)
            q->QueueDeleteBuffer(100000 + i);
    });
    other.join();
    EXPECT_EQ(CGLDeleteQueue::kBatch + 10, q->PendingBuffers());
    q->FlushDeletes();
    EXPECT_EQ(0, q->PendingBuffers());
}

TEST_F(WindowTest, CallbacksAndTimersRunOnTheRenderStep)
{
    struct Count : CMainWndCallback {
        int runs = 0;
        void Run() override { ++runs; }
    } cb[CMainWnd::kCallbacksMax + 1];
    for (int i = 0; i < CMainWnd::kCallbacksMax; ++i)
        EXPECT_EQ(1, wnd->PostCallback(&cb[i]));
    EXPECT_EQ(0, wnd->PostCallback(&cb[CMainWnd::kCallbacksMax]));
    wnd->RenderStep();
    EXPECT_EQ(1, cb[0].runs);
    EXPECT_EQ(0, cb[CMainWnd::kCallbacksMax].runs);

    // A one-shot timer that removes itself in its own callback leaves the list consistent.
    struct SelfRemoving : CSurf {
        SelfRemoving() : CSurf(nullptr, 1, CKTRect(), CKTRect(), 0) {}
        int fired = 0;
        void OnTimer() override
        {
            ++fired;
            Host()->RemoveTimers(this);
        }
    } s;
    s.SetHost(wnd.get());
    SetUiClock(&TestClock::Get);
    TestClock::SetMs(0);
    wnd->AddTimer(&s, 100, 1);
    wnd->RenderStep();  // starts the clock
    TestClock::SetMs(99);
    wnd->RenderStep();
    EXPECT_EQ(0, s.fired);
    TestClock::SetMs(100);
    wnd->RenderStep();
    EXPECT_EQ(1, s.fired);
    EXPECT_EQ(0, wnd->GetTimerCount());
}

TEST_F(WindowTest, PressPendingLastsFiveSeconds)
{
    SetUiClock(&TestClock::Get);
    TestClock::SetMs(0);
    wnd->SetPressPending();
    TestClock::SetMs(5000);
    EXPECT_EQ(1, wnd->IsPressPending());
    TestClock::SetMs(5001);
    EXPECT_EQ(0, wnd->IsPressPending());
}

TEST_F(WindowTest, AnimatedMoveLandsOnTheCurve)
{
    SetUiClock(&TestClock::Get);
    TestClock::SetMs(0);
    BuildThree();
    CSurf* s = wnd->FindById(12);
    s->AnimateRect(0, ANIM_RECT, s->GetRect(0), CKTRect(20, 100, 80, 60), 0, 1000, 0, CURVE_LINEAR, 0);
    EXPECT_TRUE(wnd->IsAnimating());
    TestClock::SetMs(500);
    wnd->RenderStep();
    // Linear: u = 500 * 1024 / 1000 = 512, x = (120 * 512 + 20 * 512) >> 10.
    EXPECT_EQ(70, s->GetRect(0).x);
    TestClock::SetMs(1000);
    wnd->RenderStep();
    EXPECT_EQ(CKTRect(20, 100, 80, 60), s->GetRect(0));
    wnd->RenderStep();
    EXPECT_FALSE(s->HasAnimations());
    Frame();
    EXPECT_EQ(0xff0000u, Px(60, 130));
}

TEST_F(WindowTest, CursorFramesItsTarget)
{
    BuildThree();
    Frame();
    CSurfCursor* c = wnd->GetCursor();
    // 20145: radius 10, ring 4, margin 6, all corners.
    auto m = RecordMessage(20145, 1);
    m->AddInt32(11);
    m->AddByte(10);
    m->AddByte(4);
    m->AddByte(6);
    m->AddByte(15);
    Dispatch(std::move(m));
    EXPECT_EQ(11, c->m_targetId);
    EXPECT_EQ(2, c->m_deflate);
    EXPECT_EQ(15, c->m_cornerMask);
    // The shape and the move run as animations.
    SetUiClock(&TestClock::Get);
    int w = 0, h = 0;
    c->GetTextureSize(&w, &h);
    EXPECT_EQ(120, w);
    EXPECT_EQ(120, h);
    c->m_ringWidth = 2;
    c->m_radius = 3;
    c->GetTextureSize(&w, &h);
    EXPECT_EQ(32, w);
    EXPECT_EQ(32, h);
    // An immediate move lands on the target's window rectangle.
    c->StopAnimations(18, LAYOUT_ANY);
    c->MoveToSurf(0, 12, 0, 0);
    EXPECT_EQ(CKTRect(120, 100, 80, 60), c->GetRect(0));
    // The cursor draws additively over the target.
    ClipStack clip;
    clip.Reset(CKTRect(0, 0, kW, kH));
    SurfDrawContext dc;
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(1, c->Draw(255, clip, wnd->GetBaseMatrix(), dc));
    glFinish();
}

TEST_F(WindowTest, StencilClipsChildrenToTheirParent)
{
    // A clipping box 0x2000 with a child sticking out of it to the right and below.
    SurfRecord box = Rect(10, CKTRect(40, 40, 80, 80), 0x202020, 0x2000);
    box.children.push_back(Rect(11, CKTRect(40, 40, 120, 120), 0x00ffff));
    Dispatch(CreateMessage(0, box));
    // Without the clip style the same child draws outside.
    SurfRecord open = Rect(20, CKTRect(140, 0, 40, 40), 0x202020);
    open.children.push_back(Rect(21, CKTRect(20, 20, 60, 60), 0x00ffff));
    Dispatch(CreateMessage(0, open));
    Frame();
    EXPECT_EQ(0x00ffffu, Px(100, 100));  // child inside the box
    EXPECT_EQ(0x000000u, Px(140, 140));  // child outside the box: clipped
    EXPECT_EQ(0x00ffffu, Px(190, 50));   // unclipped child beyond its parent
}

TEST_F(WindowTest, ViewTransformScalesAboutTheCentreAndRotationTurns)
{
    // A 40 x 40 square at (100, 100) scaled to 2000 covers (80..160).
    SurfRecord sq = Rect(10, CKTRect(100, 100, 40, 40), 0xffff00);
    sq.hasView = true;
    sq.view = CKTRect(0, 0, 2000, 2000);
    Dispatch(CreateMessage(0, sq));
    Frame();
    EXPECT_EQ(0xffff00u, Px(85, 85));
    EXPECT_EQ(0xffff00u, Px(155, 155));
    EXPECT_EQ(0x000000u, Px(75, 120));
    // 20168 sets it back to the identity at once.
    auto vt = RecordMessage(20168, 1);
    vt->AddInt32(10);
    vt->AddInt16(0);
    vt->AddInt16(0);
    vt->AddInt16(1000);
    vt->AddInt16(1000);
    Dispatch(std::move(vt));
    EXPECT_EQ(0u, wnd->FindById(10)->m_state & SURF_VIEW_TRANSFORM);
    Frame();
    EXPECT_EQ(0x000000u, Px(85, 85));
    // A quarter turn about z keeps a square centred where it was.
    wnd->FindById(10)->SetRotation(2, 90);
    Frame();
    EXPECT_EQ(0xffff00u, Px(120, 120));
    EXPECT_EQ(0x000000u, Px(85, 85));
}

TEST_F(WindowTest, LayoutTransitionFadesLayoutOnlySurfs)
{
    SurfRecord only1 = Rect(10, CKTRect(0, 0, 100, 100), 0xffffff, SURF_STYLE_LAYOUT1_ONLY);
    SurfRecord only0 = Rect(11, CKTRect(120, 0, 100, 100), 0xffffff, SURF_STYLE_LAYOUT0_ONLY);
    Dispatch(CreateMessage(0, only1));
    Dispatch(CreateMessage(0, only0));
    // Toward layout 1 at a quarter of the way.
    wnd->m_switchKey = 2;
    wnd->m_switchFraction = 250;
    Frame();
    EXPECT_NEAR(255 / 4, int(Px(50, 50) & 0xff), 3);
    EXPECT_NEAR(255 * 3 / 4, int(Px(170, 50) & 0xff), 3);
    wnd->m_switchKey = 0;
    wnd->m_switchFraction = 0;
    Frame();
    EXPECT_EQ(0u, Px(50, 50));
    EXPECT_EQ(0xffffffu, Px(170, 50));
}

TEST_F(WindowTest, RelayoutReportsTheSizeAndRebuildsTheProjection)
{
    const float before = wnd->GetProjection()[0];
    wnd->Relayout(0, 200, 100);
    auto r = sent.Of(20200);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ((std::vector<int>{0, 200, 100}), r[0].ints);
    EXPECT_EQ(CKTRect(0, 0, 200, 100), wnd->GetRect(0));
    EXPECT_NE(before, wnd->GetProjection()[0]);
    // The switch of duration 0 ends at the first step.
    wnd->RenderStep();
    EXPECT_EQ(0, wnd->m_switchKey);
    EXPECT_EQ(0, g_currentLayout);
    wnd->Relayout(0, kW, kH);
    glViewport(0, 0, kW, kH);
}

TEST_F(WindowTest, ZoomablePressIsDeferredAndPinchReportsZoom)
{
    SetUiClock(&TestClock::Get);
    TestClock::SetMs(0);
    SurfRecord z = Rect(10, CKTRect(0, 0, kW, kH), 0x101010, SURF_STYLE_CLICKABLE);
    Dispatch(CreateMessage(0, z));
    auto lim = RecordMessage(20172, 1);
    lim->AddInt32(10);
    for (int v : {500, 4000, 500, 4000, -1000, 1000, -1000, 1000})
        lim->AddInt32(v);
    Dispatch(std::move(lim));
    CSurf* s = wnd->FindById(10);
    ASSERT_TRUE(s->m_style & SURF_STYLE_ZOOMABLE);
    // A press released within 100 ms sends press and release together at the release.
    wnd->OnMouseDown(100, kH - 100, 0);
    EXPECT_TRUE(sent.Of(20204).empty());
    wnd->OnMouseUp(100, kH - 100);
    EXPECT_EQ(2u, sent.Of(20204).size());
    sent.Clear();
    // A press followed by a second finger sends no 20204 at all.
    wnd->OnMouseDown(100, kH - 100, 0);
    wnd->OnPinchDown(100, kH - 100, 140, kH - 100);
    TestClock::SetMs(1000);
    wnd->OnPinchMove(80, kH - 100, 160, kH - 100);  // distance 40 -> 80: zoom 2000
    EXPECT_EQ(2000, s->m_viewTransform.dx);
    auto zr = sent.Of(20223);
    ASSERT_EQ(1u, zr.size());
    EXPECT_EQ(1, zr[0].ints[2]);
    EXPECT_EQ(2000, zr[0].ints[3]);
    // A second change soon after waits for the 250 ms timer.
    TestClock::SetMs(1100);
    wnd->OnPinchMove(60, kH - 100, 180, kH - 100);
    EXPECT_EQ(1u, sent.Of(20223).size());
    EXPECT_EQ(3000, s->m_viewTransform.dx);
    wnd->OnMouseUp(60, kH - 100);
    auto end = sent.Of(20223);
    ASSERT_EQ(2u, end.size());
    EXPECT_EQ(0, end[1].ints[2]);
    EXPECT_TRUE(sent.Of(20204).empty());
}

TEST_F(WindowTest, TextPassDrawsTheAtlasOfATextRoot)
{
    // A stand-in for a text widget: its text is a filled 40 x 20 box.
    struct Texty : CSurf {
        Texty(CSurf* p) : CSurf(p, 50, CKTRect(10, 10, 40, 20), CKTRect(10, 10, 40, 20), 0) {}
        int prepared = 0;
        void PrepareText(int, SurfPoint o, SurfTextExtent* e) override
        {
            ++prepared;
            e->present = 1;
            e->right = std::max(e->right, o.x + 39);
            e->bottom = std::max(e->bottom, o.y + 19);
        }
        void DrawText(int, SurfPoint o, int, CKTDibDC* bmp) override
        {
            bmp->FillRect(0xff00ff00u, CKTRect(o.x, o.y, 40, 20));
        }
    };
    SurfRecord root = Rect(40, CKTRect(100, 100, 100, 100), 0x000000);
    root.type = 0;
    Dispatch(CreateMessage(0, root));
    CSurf* r = wnd->FindById(40);
    Texty* t = new Texty(r);
    {
        CScopedLock lock(wnd->m_drawLock);
        r->AddChild(t);
        r->CreateTextAtlas();
    }
    Frame();
    EXPECT_EQ(0x00ff00u, Px(130, 120));
    EXPECT_EQ(0x000000u, Px(160, 140));
    Frame();
    EXPECT_EQ(1, t->prepared);  // clean atlas: not prepared again
    r->InvalidateTextAtlas();
    Frame();
    EXPECT_EQ(2, t->prepared);
}

TEST_F(WindowTest, SmallRepliesAndIdleTimeoutMessages)
{
    auto ask = std::unique_ptr<CKTMSG>(new CKTMSG(0, 5500, 4));
    ask->AddInt32(77);
    Dispatch(std::move(ask));
    auto ping = std::unique_ptr<CKTMSG>(new CKTMSG(0, 20155, 8));
    ping->AddInt32(3);
    ping->AddInt32(4);
    Dispatch(std::move(ping));
    // A value that cannot be read is not answered; a ping cut short echoes zeros.
    auto shortAsk = std::unique_ptr<CKTMSG>(new CKTMSG(0, 5500, 2));
    shortAsk->AddInt16(1);
    Dispatch(std::move(shortAsk));
    auto shortPing = std::unique_ptr<CKTMSG>(new CKTMSG(0, 20155, 4));
    shortPing->AddInt32(3);
    Dispatch(std::move(shortPing));
    ASSERT_EQ(1u, sent.Of(5510).size());
    EXPECT_EQ((std::vector<int>{77, 0}), sent.Of(5510)[0].ints);
    ASSERT_EQ(2u, sent.Of(20155).size());
    EXPECT_EQ((std::vector<int>{3, 4}), sent.Of(20155)[0].ints);
    EXPECT_EQ((std::vector<int>{3, 0}), sent.Of(20155)[1].ints);
    // A connect-server list shorter than its 2184 bytes is ignored.
    auto list = std::unique_ptr<CKTMSG>(new CKTMSG(0, 20300, 108));
    list->AddInt32(0);
    list->AddInt32(8);
    std::vector<uint8_t> bytes(100, 0x41);
    list->AddBytes(bytes.data(), int(bytes.size()));
    Dispatch(std::move(list));
    // The idle time-out is announced once and cancelled once.
    wnd->StartIdleTimeout(30);
    wnd->StartIdleTimeout(30);
    wnd->CancelIdleTimeout();
    wnd->CancelIdleTimeout();
    EXPECT_EQ(1u, sent.Of(20205).size());
    EXPECT_EQ(1u, sent.Of(20206).size());
    EXPECT_EQ(0, wnd->GetRunFlags() & RUN_IDLE_TIMEOUT);
}

}  // namespace
