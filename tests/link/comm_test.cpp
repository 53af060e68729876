// Comm server: routing by sink id, framing of the byte stream, link supervision.
#include "link_test_util.h"

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "link/KTQuery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {


// A server joined to a test peer by a socket, with three registered sinks. The main one is also
// set as the main window's sink, which gets messages that no other sink claims.
class CommTest : public ::testing::Test {
protected:
    // The order of registration matters: the sinks get ids 1, 2 and 3, and HandsOutUniqueSinkIds
    // counts on that.
    void SetUp() override
    {
        ASSERT_GE(link.peer, 0);
        ASSERT_EQ(1, link.server->AddSink(&main));
        SetMainWindowSink(&main);
        ASSERT_EQ(1, link.server->AddSink(&a));
        ASSERT_EQ(1, link.server->AddSink(&b));
    }
    // The main window's sink is set outside the fixture, so it must be cleared before main is
    // destroyed.
    void TearDown() override { SetMainWindowSink(nullptr); }

    // Pumps until nothing more arrives.
    void Drain()
    {
        // Stops at the first step that makes no progress; the limit of 20 steps keeps a faulty
        // pump from hanging the test.
        for (int i = 0; i < 20 && link.server->Pump(10) == PumpResult::Progress; i++) {
        }
    }

    // Declared before the sinks, so it is destroyed after them.
    PairedServer link;
    RecordingSink main, a, b;
};

TEST(CommAdopt, AnAdoptedSocketIsAnUpLinkAndNoSocketIsNone)
{
    ScopedTempDir dir;
    CKTServer server(dir.Dir().c_str());
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    // From here the server holds sv[0], which is why the test closes only sv[1].
    EXPECT_EQ(LinkResult::Up, server.AdoptSocket(sv[0]));
    EXPECT_TRUE(server.IsConnected());
    // Adopting no socket also ends the link that was up, so IsConnected turns false.
    EXPECT_EQ(LinkResult::NoConnection, server.AdoptSocket(-1));
    EXPECT_FALSE(server.IsConnected());
    close(sv[1]);
}

// Each row sends one message and counts it at all three sinks. The ids of main and a are given out
// at registration, so the table uses -1 and -2 in their place and the loop looks them up.
TEST_F(CommTest, RoutesBySinkId)
{
    struct Case {
        const char* what;
        int sinkId; // -1: main's id, -2: a's id
        int msgId;
        int mainCount, aCount, bCount;
    } cases[] = {
        {"sink 0 reaches the main window only", 0, 5000, 1, 0, 0},
        {"main window's own id reaches it once", -1, 5001, 1, 0, 0},
        {"a sink's id reaches main and that sink", -2, 5002, 1, 1, 0},
        {"broadcast reaches every sink once", 0x7fff, 5003, 1, 1, 1},
        {"unknown id reaches the main window only", 999, 5004, 1, 0, 0},
        {"the version message reaches nobody", -2, 8121, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int sink = c.sinkId == -1 ? main.GetSinkId() : c.sinkId == -2 ? a.GetSinkId() : c.sinkId;
        // Cleared for each row, so that the counts cover this row's message alone.
        main.messages.clear();
        a.messages.clear();
        b.messages.clear();
        ASSERT_TRUE(link.Write(Wire(sink, c.msgId)));
        Drain();
        EXPECT_EQ(c.mainCount, main.Count(c.msgId));
        EXPECT_EQ(c.aCount, a.Count(c.msgId));
        EXPECT_EQ(c.bCount, b.Count(c.msgId));
    }
}

TEST_F(CommTest, ReportsLinkUpAndDownOncePerChange)
{
    EXPECT_EQ(PumpResult::Quiet, link.server->Pump(0));
    // A second quiet step must not report the link again; the single 1 in a.states shows it.
    EXPECT_EQ(PumpResult::Quiet, link.server->Pump(0));
    EXPECT_EQ(std::vector<int>({1}), a.states);
    close(link.peer);
    // The closed number must not stay in the field, since a later descriptor could get the same
    // one.
    link.peer = -1;
    EXPECT_EQ(PumpResult::LinkDown, link.server->Pump(50)); // reads the end of the stream
    // The result stays LinkDown on later steps, while the sinks hear of the loss just once.
    EXPECT_EQ(PumpResult::LinkDown, link.server->Pump(0));
    EXPECT_EQ(PumpResult::LinkDown, link.server->Pump(0));
    EXPECT_EQ(std::vector<int>({1, 0}), a.states);
    EXPECT_EQ(std::vector<int>({1, 0}), main.states);
}

// Records the order of what one sink is told.
class OrderSink : public CSocketSink {
public:
    void OnMessage(const CKTMSG* m) override { events.push_back(m->GetMsgId()); }
    // States are stored as -1 for up and -2 for down, so they cannot be mistaken for the positive
    // message ids in the same list.
    void OnConnectionState(int state) override { events.push_back(state ? -1 : -2); }
    std::vector<int> events;
};

TEST(CommClose, WhatAPeerSentBeforeClosingIsHandedOutBeforeTheLoss)
{
    // Two broadcasts, then the end, all there before the pump reads: either read by the pump
    // itself, or left complete in the buffer by a query's wait that took the message before
    // them (the pump then cuts them in the step that finds the end).
    for (bool leftByAQuery : {false, true}) {
        SCOPED_TRACE(leftByAQuery ? "left in the buffer by a query's wait" : "read by the pump");
        PairedServer peer;
        ASSERT_GE(peer.peer, 0);
        OrderSink order;
        ASSERT_EQ(1, peer.server->AddSink(&order));
        EXPECT_EQ(PumpResult::Quiet, peer.server->Pump(0));
        // For the query case a message for this sink goes in front, so that WaitFor has something
        // to find while the two broadcasts are read along with it.
        std::vector<uint8_t> bytes = leftByAQuery ? Wire(order.GetSinkId(), 5000) : std::vector<uint8_t>();
        for (int id : {5001, 5002}) {
            const std::vector<uint8_t> m = Wire(0x7fff, id);
            bytes.insert(bytes.end(), m.begin(), m.end());
        }
        ASSERT_TRUE(peer.Write(bytes));
        close(peer.peer);
        peer.peer = -1;
        if (leftByAQuery) {
            // Returns as soon as the first message is there, without dispatching it; that is left
            // to the pump, which is why 5000 is expected among the events below.
            ASSERT_EQ(1, peer.server->WaitFor(order.GetSinkId(), 1000));
        }
        PumpResult r = PumpResult::Progress;
        for (int i = 0; i < 20 && r != PumpResult::LinkDown; ++i)
            r = peer.server->Pump(50);
        EXPECT_EQ(PumpResult::LinkDown, r);
        EXPECT_EQ(PumpResult::LinkDown, peer.server->Pump(0));
        // Up, both broadcasts in order, then down. In the query case 5000 is put in after the up
        // notice, giving -1, 5000, 5001, 5002, -2.
        std::vector<int> expected = {-1, 5001, 5002, -2};
        if (leftByAQuery)
            expected.insert(expected.begin() + 1, 5000);
        EXPECT_EQ(expected, order.events) << "down is reported once, after the messages";
        // The sink is destroyed before the server, so it has to leave the table first.
        peer.server->RemoveSink(&order);
    }
}

TEST_F(CommTest, KeepsTheControllerVersion)
{
    std::vector<uint8_t> p;
    CTestController::PutString(p, "x");
    // After the text come five numbers, and the second to fourth make up the version: 8, 3 and
    // 123.
    for (int v : {0, 8, 3, 123, 0})
        CTestController::PutInt32(p, v);
    ASSERT_TRUE(link.Write(Wire(0, 8121, p)));
    Drain();
    // Major goes in the top byte, minor in the next and the build in the low 16 bits, so that
    // versions compare as plain numbers.
    EXPECT_EQ(8u << 24 | 3u << 16 | 123u, link.server->GetServerVersion());
    EXPECT_EQ(1, link.server->CompareVersion(8, 2));
    // An equal version also gives 1: the result says whether the controller is at least that
    // version, not which of the two is larger.
    EXPECT_EQ(1, link.server->CompareVersion(8, 3));
    EXPECT_EQ(-1, link.server->CompareVersion(8, 4));
    // The server keeps the version message for itself; not even the main window sees it.
    EXPECT_TRUE(main.messages.empty());

    // A version message without its text leaves the version as it was.
    ASSERT_TRUE(link.Write(Wire(0, 8121, {1, 2})));
    Drain();
    EXPECT_EQ(8u << 24 | 3u << 16 | 123u, link.server->GetServerVersion());
    EXPECT_TRUE(link.server->IsConnected());
}

TEST_F(CommTest, CutsMessagesAtEveryByteBoundary)
{
    // Many small messages of varied sizes, written one byte at a time with a pump step
    // between bytes, so that every cut position of the stream occurs.
    std::vector<uint8_t> stream;
    const int kCount = 60;
    for (int i = 0; i < kCount; i++) {
        // Lengths run through 0, 3, 6 and so on up to 18 bytes; message 9, for example, carries 6.
        // The empty ones test a header with nothing behind it.
        std::vector<uint8_t> payload(static_cast<size_t>(i % 7) * 3, static_cast<uint8_t>(i));
        std::vector<uint8_t> m = Wire(a.GetSinkId(), 6000 + i, payload);
        stream.insert(stream.end(), m.begin(), m.end());
    }
    for (uint8_t byte : stream) {
        ASSERT_TRUE(link.Write({byte}));
        // One step per byte makes the server resume from each possible partial header and partial
        // payload.
        link.server->Pump(20);
    }
    Drain();
    ASSERT_EQ(static_cast<size_t>(kCount), a.messages.size());
    for (int i = 0; i < kCount; i++)
        EXPECT_EQ(6000 + i, a.messages[static_cast<size_t>(i)].msgId);
}

TEST_F(CommTest, DispatchesWholeMessagesOfOneReadInOrderAndKeepsAHalfOne)
{
    std::vector<uint8_t> bytes = Wire(a.GetSinkId(), 7001, {1, 2, 3, 4});
    std::vector<uint8_t> second = Wire(a.GetSinkId(), 7002);
    std::vector<uint8_t> third = Wire(a.GetSinkId(), 7003, std::vector<uint8_t>(100, 9));
    bytes.insert(bytes.end(), second.begin(), second.end());
    // The third message is 108 bytes with its header, and only the first 50 are sent here.
    bytes.insert(bytes.end(), third.begin(), third.begin() + 50);
    ASSERT_TRUE(link.Write(bytes));
    // A single step must hand out both whole messages, not one per step, and keep the 50 bytes of
    // the third.
    EXPECT_EQ(PumpResult::Progress, link.server->Pump(200));
    ASSERT_EQ(2u, a.messages.size());
    EXPECT_EQ(7001, a.messages[0].msgId);
    EXPECT_EQ(7002, a.messages[1].msgId);
    // The remaining 58 bytes must join those already kept; had the server thrown them away, these
    // would be read as a header.
    ASSERT_TRUE(link.Write(std::vector<uint8_t>(third.begin() + 50, third.end())));
    Drain();
    ASSERT_EQ(3u, a.messages.size());
    EXPECT_EQ(7003, a.messages[2].msgId);
}

TEST_F(CommTest, OversizeHeadersCloseTheLink)
{
    struct Case {
        const char* what;
        uint32_t length;
    } cases[] = {
        {"one byte above the limit", 999993},
        {"a length that would wrap when the header is added", 0xFFFFFFF9u},
        {"the largest length", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PairedServer l;
        RecordingSink s;
        l.server->AddSink(&s);
        std::vector<uint8_t> h = Wire(s.GetSinkId(), 100);
        // Writes the false length over bytes 4 to 7 of the header, lowest byte first.
        for (int i = 0; i < 4; i++)
            h[4 + i] = static_cast<uint8_t>(c.length >> (8 * i));
        ASSERT_TRUE(l.Write(h));
        // No payload was sent, so the server has to refuse on the header alone instead of waiting
        // for the rest. With 0xFFFFFFF9 a 32-bit sum with the 8 header bytes would come to 1 and
        // pass a careless check.
        EXPECT_EQ(PumpResult::LinkDown, l.server->Pump(200));
        EXPECT_FALSE(l.server->IsConnected());
        EXPECT_TRUE(s.messages.empty());
    }
}

TEST_F(CommTest, TakesTheLargestMessage)
{
    // With the 8 header bytes this makes 1000000 in all, the most that is accepted; one byte more
    // is the first case of the test above.
    std::vector<uint8_t> payload(999992, 0x5a);
    std::vector<uint8_t> m = Wire(a.GetSinkId(), 7100, payload);
    // The message may not fit into the socket's buffer, so writing it on this thread could block
    // before the pump ever reads.
    std::thread writer([&] { link.Write(m); });
    PumpUntil(link.server.get(), [&](PumpResult) { return !a.messages.empty(); });
    writer.join();
    ASSERT_EQ(1u, a.messages.size());
    EXPECT_TRUE(link.server->IsConnected());
}

// The link closes only when both waits are too long: the one since the last whole message and the
// one since the last bytes. The second row passes the first limit alone and stays up.
TEST_F(CommTest, ClosesASilentLink)
{
    struct Case {
        const char* what;
        uint32_t sinceMessage, sinceBytes;
        bool closes;
    } cases[] = {
        {"10.5 s without a message and 6 s without bytes", 10500, 6000, true},
        {"10.5 s without a message but bytes 3 s ago", 10500, 3000, false},
        {"9 s without a message", 9000, 9000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock moves only when the test sets it, so waits of ten seconds pass at once.
        CManualClock clock(1000000);
        PairedServer l;
        l.server->SetClock(&clock);
        // Bytes of a message that never completes record only the bytes time.
        clock.SetMs(1000000 + c.sinceMessage - c.sinceBytes);
        // Two bytes are less than a header, so they count as traffic but not as a message. In the
        // first row they arrive at 1004500 and the check runs at 1010500, which gives 6 s without
        // bytes and 10.5 s without a message.
        ASSERT_TRUE(l.Write({1, 0}));
        EXPECT_EQ(PumpResult::Progress, l.server->Pump(100));
        clock.SetMs(1000000 + c.sinceMessage);
        EXPECT_EQ(c.closes ? PumpResult::LinkDown : PumpResult::Quiet, l.server->Pump(0));
        EXPECT_EQ(c.closes ? 0 : 1, l.server->IsConnected());
    }
}

// A dead path with messages still queued (the peer reads nothing): the silence rule closes the
// link, and the close does not wait for the queue. The link's own clock stands still, so a
// close that waited for the queue to go or to stall would never end.
TEST(CommClose, ASilentLinkWithMessagesQueuedClosesAtOnce)
{
    // Two clocks, because the server judges the silence by the first, while the connection times
    // its own close by the second.
    CManualClock clock(1000000), linkClock;
    PairedServer l;
    l.server->SetClock(&clock);
    CQuixConnection* c = l.server->GetConnection();
    c->SetClock(&linkClock);
    ASSERT_EQ(PumpResult::Quiet, l.server->Pump(0)); // reports the link up
    // The socket is full: the messages stay queued.
    char fill[4096] = {};
    // Fills the socket until the kernel refuses more; MSG_DONTWAIT makes that refusal an error
    // instead of a block.
    while (send(c->GetSocket(), fill, sizeof fill, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    CKTMSG m(0, 5000, 10000);
    m.AddBytes(std::vector<uint8_t>(10000, 7).data(), 10000);
    // With the socket full, what is sent stays in the connection's queue, which grows until it
    // holds at least 100000 bytes.
    while (c->GetQueuedBytes() < 100000)
        ASSERT_TRUE(l.server->Send(&m));
    clock.SetMs(1000000 + 10500);
    std::atomic<int> result{-1};
    // Runs on its own thread, so that a close that hangs fails the check below instead of stopping
    // the test for good.
    std::thread pump([&] { result = int(l.server->Pump(0)); });
    // Waits about 30 seconds of real time at the least before giving up, and ends as soon as the
    // pump returns.
    for (int i = 0; i < 30000 && result.load() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(int(PumpResult::LinkDown), result.load()) << "the close waited for the queue";
    // Only on failure: moving the link's clock far ahead lets the stuck close run out, so that the
    // join can return.
    if (result.load() < 0)
        linkClock.AdvanceMs(1000000);
    pump.join();
    EXPECT_FALSE(l.server->IsConnected());
}

TEST_F(CommTest, HandsOutUniqueSinkIds)
{
    ScopedTempDir dir;
    CKTServer* server = link.server.get();
    // The fixture's sinks hold 1, 2 and 3; the counter stands at 4.
    EXPECT_EQ(4, server->NewSinkId());
    RecordingSink s1, s2;
    // These ids are chosen by the sinks before they register, ahead of the counter, so the server
    // must notice them and step over to 7.
    s1.SetSinkId(5);
    s2.SetSinkId(6);
    server->AddSink(&s1);
    server->AddSink(&s2);
    EXPECT_EQ(7, server->NewSinkId()); // 5 and 6 are held
    server->RemoveSink(&s1);
    server->RemoveSink(&s2);
}

TEST_F(CommTest, SinkTableRules)
{
    CKTServer* server = link.server.get();
    EXPECT_EQ(0, server->AddSink(&a)); // already registered, without a report
    std::vector<std::unique_ptr<RecordingSink>> more;
    // Taken after the repeated registration above, so the counts below concern only the filling of
    // the table and the one sink too many.
    unsigned long before = AssertionCount();
    while (server->GetSinkCount() < CKTServer::kMaxSinks) {
        more.emplace_back(new RecordingSink);
        ASSERT_EQ(1, server->AddSink(more.back().get()));
    }
    // Filling the table to its limit is allowed and raises no assertion.
    EXPECT_EQ(before, AssertionCount());
    RecordingSink extra;
    EXPECT_EQ(0, server->AddSink(&extra));
    // A full table refuses the sink and also reports it, once.
    EXPECT_EQ(before + 1, AssertionCount());
    // The extra sinks are destroyed at the end of the test, before the fixture's server.
    for (auto& s : more)
        server->RemoveSink(s.get());
}

// A sink that leaves (and is destroyed) while the server walks its sinks.
class LeavingSink : public RecordingSink {
public:
    // Points at the owner's pointer, not at the sink, so that Leave can destroy the victim and the
    // test can see that it is gone.
    std::unique_ptr<RecordingSink>* victim = nullptr;
    void OnMessage(const CKTMSG* m) override
    {
        // Recorded first, then left, so the sink's own message still counts.
        RecordingSink::OnMessage(m);
        Leave();
    }
    void OnConnectionState(int state) override
    {
        RecordingSink::OnConnectionState(state);
        Leave();
    }
    void Leave()
    {
        GetKTServer()->RemoveSink(this);
        // The victim is empty after the first call, so a second one skips this part.
        if (victim && *victim) {
            GetKTServer()->RemoveSink(victim->get());
            // Removed from the table first, then destroyed; the other way round the server would
            // hold a dangling pointer.
            victim->reset();
        }
    }
};

TEST_F(CommTest, SinksMayLeaveDuringABroadcastOrANotice)
{
    for (bool broadcast : {true, false}) {
        SCOPED_TRACE(broadcast ? "broadcast" : "link notice");
        PairedServer l;
        if (broadcast)
            l.server->Pump(0); // the link-up notice goes by before the sinks register
        LeavingSink leaving;
        auto victim = std::make_unique<RecordingSink>();
        RecordingSink last;
        leaving.victim = &victim;
        // The order is the point: the first sink removes itself and the one after it. A walk over
        // saved pointers would touch the destroyed victim, and a walk by plain index could skip
        // the last sink.
        l.server->AddSink(&leaving);
        l.server->AddSink(victim.get());
        l.server->AddSink(&last);
        if (broadcast) {
            ASSERT_TRUE(l.Write(Wire(0x7fff, 5100)));
            l.server->Pump(100);
            EXPECT_EQ(1, last.Count(5100));
        } else {
            // The first step reports the link up, and that notice is what the sinks leave during
            // in this round.
            l.server->Pump(0);
            EXPECT_EQ(std::vector<int>({1}), last.states);
        }
        EXPECT_FALSE(victim);
        // The other two have already left by themselves.
        l.server->RemoveSink(&last);
    }
}

TEST_F(CommTest, PendingMessagesOfAQueryReachTheMainWindowAtTheNextPump)
{
    link.server->Pump(0);
    // Plays the controller on a second thread, since the query below blocks this one until its
    // reply comes.
    std::thread peer([&] {
        TestCtlMessage req;
        if (!link.ReadMessage(&req))
            return;
        std::vector<uint8_t> both = Wire(0, 5200);
        // A reply goes to the sink id of the request and carries the request's message id plus
        // one, here 5301. The four bytes are 42, lowest byte first.
        std::vector<uint8_t> reply = Wire(req.sinkId, req.msgId + 1, {42, 0, 0, 0});
        // The message for sink 0 goes in front of the reply, so the query's wait must read past it
        // to reach its answer.
        both.insert(both.end(), reply.begin(), reply.end());
        link.Write(both);
    });
    CKTQuery q;
    q.SetTimeout(2000);
    int v = 0;
    EXPECT_EQ(1, q.QueryInt(&v, 5300));
    peer.join();
    EXPECT_EQ(42, v);
    EXPECT_EQ(0, main.Count(5200)) << "read by the query's wait, kept for the pump";
    EXPECT_EQ(1, link.server->GetPendingCount());
    // The kept message is handed out without any new bytes from the peer.
    link.server->Pump(0);
    EXPECT_EQ(1, main.Count(5200));
    EXPECT_EQ(0, link.server->GetPendingCount());
}

TEST_F(CommTest, HandlerMayRunAQueryInsideADispatch)
{
    // A handler that queries while its own message is being dispatched from the buffer
    // must not see that message again nor lose the bytes behind it.
    class QueryingSink : public RecordingSink {
    public:
        int answer = 0;
        void OnMessage(const CKTMSG* m) override
        {
            RecordingSink::OnMessage(m);
            // Only this message starts a query; the thread below answers just one request.
            if (m->GetMsgId() == 5400) {
                CKTQuery q;
                q.SetTimeout(2000);
                q.QueryInt(&answer, 5500);
            }
        }
    } querying;
    link.server->AddSink(&querying);
    link.server->Pump(0);
    std::thread peer([&] {
        TestCtlMessage req;
        if (!link.ReadMessage(&req))
            return;
        // Written ahead of the reply, so it arrives during the nested wait while 5401 is still
        // undispatched from the same read as 5400.
        std::vector<uint8_t> bytes = Wire(querying.GetSinkId(), 5402);
        std::vector<uint8_t> reply = Wire(req.sinkId, req.msgId + 1, {9, 0, 0, 0});
        bytes.insert(bytes.end(), reply.begin(), reply.end());
        link.Write(bytes);
    });
    std::vector<uint8_t> bytes = Wire(querying.GetSinkId(), 5400, std::vector<uint8_t>(64, 1));
    std::vector<uint8_t> next = Wire(querying.GetSinkId(), 5401);
    // Both messages go out in one write, so that 5401 normally lies behind 5400 in the buffer
    // while the handler runs.
    bytes.insert(bytes.end(), next.begin(), next.end());
    ASSERT_TRUE(link.Write(bytes));
    link.server->Pump(200);
    peer.join();
    Drain();
    EXPECT_EQ(9, querying.answer);
    // Exactly three: none was lost and 5400 was not seen twice. Their order is the order of
    // sending, although 5402 came in the middle of the handler.
    ASSERT_EQ(3u, querying.messages.size());
    EXPECT_EQ(5400, querying.messages[0].msgId);
    EXPECT_EQ(5401, querying.messages[1].msgId);
    EXPECT_EQ(5402, querying.messages[2].msgId);
    // The sink is local to this test and goes before the fixture's server does.
    link.server->RemoveSink(&querying);
}

TEST_F(CommTest, WaitForMessageTakesTheFirstForItsSink)
{
    std::vector<uint8_t> bytes = Wire(b.GetSinkId(), 7300);
    std::vector<uint8_t> mine = Wire(a.GetSinkId(), 7301, {5, 0, 0, 0});
    bytes.insert(bytes.end(), mine.begin(), mine.end());
    ASSERT_TRUE(link.Write(bytes));
    // The caller owns the message it gets, hence the unique_ptr.
    std::unique_ptr<CKTMSG> got(link.server->WaitForMessage(a.GetSinkId(), 1000));
    ASSERT_TRUE(got);
    EXPECT_EQ(7301, got->GetMsgId());
    EXPECT_EQ(5, got->GetInt32());
    EXPECT_TRUE(a.messages.empty()) << "handed to the caller, not dispatched";
    // The message for b was read on the way and is kept, neither dropped nor dispatched.
    EXPECT_EQ(1, link.server->GetPendingCount());
    // Served from the kept messages, since the peer has written nothing more.
    std::unique_ptr<CKTMSG> other(link.server->WaitForMessage(b.GetSinkId(), 1000));
    ASSERT_TRUE(other);
    EXPECT_EQ(7300, other->GetMsgId());
    // Nothing is left for a, so the wait runs out and gives a null pointer.
    EXPECT_EQ(nullptr, link.server->WaitForMessage(a.GetSinkId(), 50));
}

TEST_F(CommTest, SendWritesTheWholeMessage)
{
    CKTMSG m(a.GetSinkId(), 5600, 0);
    m.AddInt32(0x01020304);
    ASSERT_EQ(1, link.server->Send(&m));
    TestCtlMessage got;
    ASSERT_TRUE(link.ReadMessage(&got));
    EXPECT_EQ(a.GetSinkId(), got.sinkId);
    EXPECT_EQ(5600, got.msgId);
    // Numbers travel lowest byte first, so 0x01020304 arrives as 4, 3, 2, 1.
    EXPECT_EQ(std::vector<uint8_t>({4, 3, 2, 1}), got.payload);
    // A null message is refused with 0.
    EXPECT_EQ(0, link.server->Send(nullptr));
}

} // namespace
