// The session's route table: one row per controller message id, the rules the intake and the
// dispatch apply from it, and the purge of superseded queued messages.
#include <gtest/gtest.h>

#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "ui/RouteTable.h"
#include "ui/SessionMessageIds.h"
#include "ui_test_util.h"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

UiTime TestClock::now{1000000u, 0};

namespace {

TEST(RouteTable, RowsAreFoundByIdAndASecondRowForAnIdIsRefused)
{
    CRouteTable t;
    int ran = 0;
    EXPECT_TRUE(t.Add(20120, "first", [&](CKTMSGReader*) { ran = 1; }));
    EXPECT_TRUE(t.Add(5013, "audio output", [](CKTMSGReader*) {}));
    EXPECT_TRUE(t.Add(20001, "session", nullptr));
    ASSERT_NE(nullptr, t.Find(20120));
    EXPECT_EQ(nullptr, t.Find(20121));
    EXPECT_EQ("audio output", std::string(t.Find(5013)->owner));
    EXPECT_FALSE(t.Find(20001)->handler);
    // Kept in id order.
    ASSERT_EQ(3u, t.Rows().size());
    EXPECT_EQ(5013, t.Rows()[0].id);
    EXPECT_EQ(20120, t.Rows()[2].id);
#ifdef NDEBUG
    const unsigned long before = AssertionCount();
    EXPECT_FALSE(t.Add(20120, "second", [&](CKTMSGReader*) { ran = 2; }));
    EXPECT_FALSE(t.Add(20120, "later", nullptr));
    EXPECT_EQ(before + 2, AssertionCount());
    t.Find(20120)->handler(nullptr);
    EXPECT_EQ(1, ran);
#else
    EXPECT_DEATH(
        {
            SetTraceEnabled(true);
            t.Add(20120, "second", nullptr);
        },
        "20120 routed twice");
#endif
}

constexpr int kW = 128, kH = 128;

class RoutesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wnd = StartTestWindow(&harness, kW, kH);
        ASSERT_NE(nullptr, wnd) << CGLHarness::Error();
    }
    void TearDown() override { wnd.reset(); }
    void Dispatch(std::unique_ptr<CKTMSG> m) { wnd->OnMessage(m.get()); }
    void QueueMode(int on)
    {
        auto m = std::unique_ptr<CKTMSG>(new CKTMSG(0, 20151, 4));
        m->AddInt32(on);
        Dispatch(std::move(m));
    }
    // A background rectangle 10 with children 11 and 12.
    void BuildThree()
    {
        SurfRecord root = Rect(10, CKTRect(0, 0, kW, kH), 0x404040);
        root.children.push_back(Rect(11, CKTRect(20, 20, 60, 40), 0x0000ff));
        root.children.push_back(Rect(12, CKTRect(70, 70, 40, 40), 0xff0000));
        Dispatch(CreateMessage(0, root));
    }
    void WaitQueueEmpty()
    {
        for (int i = 0; i < 400 && wnd->GetQueuedCount(); ++i)
            SleepMs(5);
    }
    // In queue mode over BuildThree (on a new window if the last one went): the worker holds a
    // colour update for 11, waiting for the draw lock this returns holding, and a content
    // update for 12 is dispatched behind it.
    void HoldAColourUpdateWithContentQueued()
    {
        if (!wnd) {
            wnd = StartTestWindow(&harness, kW, kH);
            ASSERT_NE(nullptr, wnd);
        }
        BuildThree();
        QueueMode(1);
        auto colour = RecordMessage(20117, 1);
        colour->AddInt32(11);
        colour->AddColor24(0x00ff00);
        colour->AddColor24(0x00ff00);
        colour->AddByte(0);
        auto content = RecordMessage(20125, 1);
        content->AddInt32(12);
        content->AddInt32(0);
        wnd->m_drawLock.Lock();
        Dispatch(std::move(colour));
        WaitQueueEmpty();
        ASSERT_EQ(0, wnd->GetQueuedCount());
        Dispatch(std::move(content));
    }

    CGLHarness* harness = nullptr;
    SendCatcher sent;
    std::unique_ptr<CMainWnd> wnd;
};

// Every id the controller's dispatch table names, with the lock its handler runs under:
// 'd' draw lock, 't' draw lock then tree lock, '-' none held by the dispatch (the handler
// takes what it needs).
const std::map<int, char> kDispatchTable = {
    {5013, '-'},  {5014, '-'},  {5067, '-'},  {5071, '-'},  {5500, '-'},  {5511, '-'},  {6004, '-'},
    {6006, '-'},  {8301, '-'},  {20001, '-'}, {20110, '-'}, {20111, '-'}, {20112, '-'}, {20166, '-'},
    {20167, '-'}, {20173, '-'}, {20174, '-'}, {20175, '-'}, {20186, '-'}, {20113, 'd'}, {20114, 'd'},
    {20115, 't'}, {20116, 'd'}, {20117, 'd'}, {20118, 'd'}, {20119, 'd'}, {20120, 'd'}, {20121, '-'},
    {20122, '-'}, {20123, '-'}, {20124, 'd'}, {20125, '-'}, {20128, '-'}, {20129, '-'}, {20130, '-'},
    {20131, '-'}, {20132, '-'}, {20133, '-'}, {20134, '-'}, {20135, '-'}, {20136, 'd'}, {20139, '-'},
    {20140, '-'}, {20141, '-'}, {20142, '-'}, {20145, 'd'}, {20146, 'd'}, {20147, 'd'}, {20148, 'd'},
    {20149, 'd'}, {20152, 'd'}, {20153, 'd'}, {20154, 'd'}, {20155, '-'}, {20156, '-'}, {20158, '-'},
    {20159, '-'}, {20160, '-'}, {20161, '-'}, {20162, '-'}, {20163, '-'}, {20164, '-'}, {20168, 'd'},
    {20169, '-'}, {20172, '-'}, {20184, 'd'}, {20185, '-'}, {20300, '-'}, {21205, '-'},
};

char LockCode(RouteLock l)
{
    switch (l) {
    case RouteLock::kDraw: return 'd';
    case RouteLock::kDrawThenTree: return 't';
    default: return '-';
    }
}

TEST_F(RoutesTest, EveryDispatchedIdHasOneRowWithItsLock)
{
    const CRouteTable& t = wnd->GetRoutes();
    for (const auto& [id, lock] : kDispatchTable) {
        const Route* r = t.Find(id);
        ASSERT_NE(nullptr, r) << id << " has no row";
        EXPECT_EQ(lock, LockCode(r->lock)) << id;
        EXPECT_NE(std::string(), r->owner) << id;
        EXPECT_TRUE(r->handler) << id << " has no handler";
    }
    // Nothing else has a row but the queue-mode switch the intake reads.
    for (const Route& r : t.Rows())
        EXPECT_TRUE(kDispatchTable.count(r.id) || r.id == 20151) << r.id << " " << r.owner;
    // Rows are unique by construction; ids are sorted.
    for (size_t i = 1; i < t.Rows().size(); ++i)
        EXPECT_LT(t.Rows()[i - 1].id, t.Rows()[i].id);
    // Only property and content updates purge their predecessors; content answers for each.
    std::set<int> purging;
    for (const Route& r : t.Rows())
        if (r.purgeQueued)
            purging.insert(r.id);
    EXPECT_EQ((std::set<int>{20120, 20125}), purging);
    EXPECT_EQ(20203, t.Find(20125)->purgeReply);
    EXPECT_EQ(0, t.Find(20120)->purgeReply);
}

TEST_F(RoutesTest, UnhandledIdsReadNothingAndChangeNothing)
{
    BuildThree();
    for (int id : {20126, 20151, 20158, 30000}) {
        auto m = RecordMessage(id, 1);
        m->AddInt32(0);
        m->AddInt32(1);
        Dispatch(std::move(m));
    }
    EXPECT_EQ(0, wnd->GetQueueMode());
    EXPECT_NE(nullptr, wnd->FindById(12));
}

// A property update that arrives after queue mode ended still replaces its queued
// predecessor, so the older one is not applied after it.
TEST_F(RoutesTest, QueuedPredecessorsArePurgedOnceQueueModeEnds)
{
    BuildThree();
    auto style = [](int surf, int on) {
        auto m = RecordMessage(20120, 1);
        m->AddInt32(surf);
        m->AddInt32(1024);
        m->AddInt32(on);
        m->AddInt32(0);
        return m;
    };
    auto content = [](int surf) {
        auto c = RecordMessage(20125, 1);
        c->AddInt32(surf);
        c->AddInt32(0);
        return c;
    };
    QueueMode(1);
    // The worker takes the first message and waits for the draw lock.
    wnd->m_drawLock.Lock();
    Dispatch(style(12, 1));
    WaitQueueEmpty();
    ASSERT_EQ(0, wnd->GetQueuedCount());
    Dispatch(style(11, 1));
    Dispatch(content(12));
    ASSERT_EQ(2, wnd->GetQueuedCount());
    QueueMode(0);
    // Handled at once on this thread (it holds the draw lock already), after the purge.
    Dispatch(style(11, 0));
    EXPECT_EQ(1, wnd->GetQueuedCount());
    EXPECT_EQ(0u, wnd->FindById(11)->m_style & 1024u);
    Dispatch(content(12));
    EXPECT_EQ(0, wnd->GetQueuedCount());
    // One answer for the purged update, one for the one handled at once.
    EXPECT_EQ(2u, sent.Of(20203).size());
    wnd->m_drawLock.Unlock();
    WaitQueueEmpty();
    SleepMs(100);
    CScopedLock hold(wnd->m_drawLock);
    EXPECT_EQ(0u, wnd->FindById(11)->m_style & 1024u);
    EXPECT_NE(0u, wnd->FindById(12)->m_style & 1024u);
    EXPECT_EQ(2u, sent.Of(20203).size());
}

// The shell closes a session by stopping its messages, then walking the surfaces: a message
// the worker already holds is handled before the stop returns, not while the walk runs.
TEST_F(RoutesTest, StoppingTheMessagesWaitsForTheOneTheWorkerHolds)
{
    BuildThree();
    QueueMode(1);
    // The worker takes the creation of a subtree and waits for the draw lock.
    constexpr int kChildren = 300;
    SurfRecord subtree = Rect(13, CKTRect(0, 0, 8, 8), 0x00ff00);
    for (int k = 0; k < kChildren; ++k)
        subtree.children.push_back(Rect(100 + k, CKTRect(0, 0, 2, 2), 0xff00ff));
    wnd->m_drawLock.Lock();
    Dispatch(CreateMessage(10, subtree));
    WaitQueueEmpty();
    ASSERT_EQ(0, wnd->GetQueuedCount());
    bool linked = false;
    std::promise<void> closing;
    std::thread shell([&] {
        closing.set_value();
        wnd->StopCommThread();
        linked = wnd->FindById(100 + kChildren - 1) != nullptr;
        wnd->OnDisconnect();
    });
    // Let go only once the shell is on its way: a stop that did not wait is well ahead.
    closing.get_future().wait();
    wnd->m_drawLock.Unlock();
    shell.join();
    EXPECT_TRUE(linked);
}

// A stop while the worker holds a message and has another queued: the one in hand is finished
// either way. What is queued was handed out before a lost link went, so it is still handled; a
// close with the link up (the window's deletion stops the render thread first) drops it, as it
// drops what the link still holds.
TEST_F(RoutesTest, AStopDropsTheQueuedMessagesUnlessTheLinkWasLost)
{
    for (bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "link lost" : "window closed");
        ASSERT_NO_FATAL_FAILURE(HoldAColourUpdateWithContentQueued());
        ASSERT_EQ(1, wnd->GetQueuedCount());
        if (lost)
            wnd->OnConnectionState(0);
        else
            wnd->StopRenderThread();
        wnd->m_drawLock.Unlock();
        wnd->StopCommThread();
        EXPECT_EQ(0x00ff00, static_cast<CSurfRect*>(wnd->FindById(11))->m_colour[0]);
        EXPECT_EQ(lost ? 1u : 0u, sent.Of(20203).size());
        wnd.reset();
        sent.Clear();
    }
}

// A UI clock the test steps while the worker reads it.
std::atomic<uint32_t> g_uiMs{1000000};
UiTime SteppedClock()
{
    const uint32_t ms = g_uiMs.load();
    return UiTime{ms / 1000u, (ms % 1000u) * 1000u};
}

// After a lost link the worker goes on with what was queued for 5 s from the loss (the
// README's figure), however long the message in hand takes; what is left then is dropped, so
// that the shutdown waits for the message in hand alone.
TEST_F(RoutesTest, ALostLinksBacklogIsDroppedOnceItsTimeIsUp)
{
    SetUiClock(&SteppedClock);
    for (uint32_t held : {4999u, 5000u}) {
        SCOPED_TRACE(testing::Message() << "message in hand held " << held << " ms");
        ASSERT_NO_FATAL_FAILURE(HoldAColourUpdateWithContentQueued());
        wnd->OnConnectionState(0);
        g_uiMs += held;
        wnd->m_drawLock.Unlock();
        wnd->StopCommThread();
        EXPECT_EQ(0x00ff00, static_cast<CSurfRect*>(wnd->FindById(11))->m_colour[0]) << "the message in hand";
        EXPECT_EQ(held < 5000u ? 1u : 0u, sent.Of(20203).size()) << "the one queued behind it";
        wnd.reset();
        sent.Clear();
    }
    SetUiClock(nullptr);
}

// A synchronous batch sleeps out its duration on the dispatching thread; a stop ends that sleep,
// as it ends the dispatch's other waits, also on a thread that sleeps already.
TEST_F(RoutesTest, AStopEndsTheSleepOfABatch)
{
    std::promise<void> woke;
    std::thread worker([&] {
        wnd->SleepUnlessStopping(60000);
        woke.set_value();
    });
    wnd->BeginStop();
    EXPECT_EQ(std::future_status::ready, woke.get_future().wait_for(std::chrono::seconds(30)));
    worker.join();
}

struct VisibilityProbe : CSurfRect {
    VisibilityProbe(CSurf* parent, int id) : CSurfRect(parent, id, CKTRect(0, 0, 8, 8), CKTRect(0, 0, 8, 8), 0, 1) {}
    void UpdateVisibility() override { ++updates; }
    int updates = 0;
};

// Both batch kinds answer a pending press; the synchronous one then updates the visibility of
// the whole tree. A batch for a missing root does neither.
TEST_F(RoutesTest, AnimationBatchesClearThePendingPress)
{
    auto* probe = new VisibilityProbe(wnd.get(), 40);
    wnd->AddChild(probe);
    auto batch = [](int id, int root) {
        auto m = std::unique_ptr<CKTMSG>(new CKTMSG(0, id, 12));
        m->AddInt32(root);
        m->AddInt32(0);  // flags
        m->AddInt32(0);  // no entries
        return m;
    };
    const struct {
        int id, root;
        bool clears;
        int updates;
    } cases[] = {
        {20122, 0, true, 0},
        {20121, 0, true, 1},
        {20121, 40, true, 1},
        {20121, 999, false, 0},
        {20122, 999, false, 0},
    };
    for (const auto& c : cases) {
        probe->updates = 0;
        wnd->SetPressPending();
        Dispatch(batch(c.id, c.root));
        EXPECT_EQ(c.clears ? 0 : 1, wnd->IsPressPending()) << c.id << " root " << c.root;
        EXPECT_EQ(c.updates, probe->updates) << c.id << " root " << c.root;
    }
}


// A lost link's backlog of synchronous batches is worked through without their sleeps, since
// the stop has ended its waits: twenty of the longest (800 ms slept each) queued behind a held
// message all take effect, where slept out the backlog's 5 s would drop the most of them.
TEST_F(RoutesTest, ABacklogOfSynchronousBatchesDoesNotSleepAfterAStop)
{
    ASSERT_NO_FATAL_FAILURE(HoldAColourUpdateWithContentQueued());
    auto* probe = new VisibilityProbe(wnd.get(), 40);
    wnd->AddChild(probe);
    for (int i = 0; i < 20; ++i) {
        auto m = std::unique_ptr<CKTMSG>(new CKTMSG(0, SessionMsg::kAnimateSync, 12));
        m->AddInt32(0);
        m->AddInt32(0x50000);  // the longest duration
        m->AddInt32(0);
        Dispatch(std::move(m));
    }
    wnd->OnConnectionState(0);
    wnd->m_drawLock.Unlock();
    wnd->StopCommThread();
    EXPECT_EQ(0, wnd->GetQueuedCount());
    EXPECT_EQ(20, probe->updates) << "each batch updates the tree's visibility once";
}

}  // namespace
