// Queries: synchronous request and reply over a socket-pair link with a scripted peer.
#include "link_test_util.h"

#include "foundation/Clock.h"
#include "foundation/KTTime.h"
#include "link/KTQuery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Answers each request the server sends with what `answer` returns (nothing when empty).
class ScriptedPeer {
public:
    using Answer = std::function<std::vector<uint8_t>(const TestCtlMessage&)>;
    // The thread starts in the body, not the initialiser list, so the flag and the counter it uses
    // are already set up.
    ScriptedPeer(PairedServer& link, Answer answer) : m_link(link), m_answer(std::move(answer))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                TestCtlMessage m;
                // The short wait brings the loop back to m_stop even when no request comes, so the
                // destructor's join ends soon.
                if (!m_link.ReadMessage(&m, 50))
                    continue;
                // Counted before the answer is written, so a test that has its reply already finds
                // that request in Requests().
                m_requests++;
                std::vector<uint8_t> bytes = m_answer(m);
                if (!bytes.empty())
                    m_link.Write(bytes);
            }
        });
    }
    ~ScriptedPeer()
    {
        // The flag has to be set before the join, or the loop would never end. Each test declares
        // its link before the peer, so the link outlives this thread.
        m_stop = true;
        m_thread.join();
    }
    int Requests() const { return m_requests.load(); }

private:
    PairedServer& m_link;
    Answer m_answer;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

std::vector<uint8_t> Int32(int v)
{
    std::vector<uint8_t> p;
    CTestController::PutInt32(p, v);
    return p;
}

TEST(QueryTest, TimeoutZeroFailsWithoutReadingTheLink)
{
    PairedServer link;
    // The peer offers a proper reply (id 101 to request 100), so the failure below comes from the
    // zero timeout and not from a missing answer.
    ScriptedPeer peer(link, [](const TestCtlMessage& m) { return Wire(m.sinkId, m.msgId + 1, Int32(5)); });
    CKTQuery q;
    q.SetTimeout(0);
    CKTMSG req(0, 100, 0);
    CKTMSG* reply = nullptr;
    EXPECT_EQ(0, q.Query(&reply, &req));
    EXPECT_EQ(1, link.server->GetSinkCount()); // the query left the table
}

TEST(QueryTest, ReplyComesBackToItsSink)
{
    PairedServer link;
    // The value depends on the request id: 300 gives 600 and 400 gives 800, so the first reply
    // cannot pass for the second when one query object is used twice.
    ScriptedPeer peer(link, [](const TestCtlMessage& m) { return Wire(m.sinkId, m.msgId + 1, Int32(m.msgId * 2)); });
    CKTQuery q;
    q.SetTimeout(2000);
    int v = 0;
    EXPECT_EQ(1, q.QueryInt(&v, 300, 1, 2));
    EXPECT_EQ(600, v);
    EXPECT_EQ(1, q.QueryInt(&v, 400));
    EXPECT_EQ(800, v);
}

TEST(QueryTest, ReplyFailures)
{
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>(const TestCtlMessage&)> answer;
    } cases[] = {
        {"no reply", [](const TestCtlMessage&) { return std::vector<uint8_t>(); }},
        {"reply with an empty payload", [](const TestCtlMessage& m) { return Wire(m.sinkId, m.msgId + 1); }},
        {"another message id for the sink",
         [](const TestCtlMessage& m) { return Wire(m.sinkId, m.msgId + 2, Int32(1)); }},
        {"the reply sent to every sink", [](const TestCtlMessage& m) { return Wire(0x7fff, m.msgId + 1, Int32(1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh link for each case keeps a late answer from reaching the next one.
        PairedServer link;
        ScriptedPeer peer(link, c.answer);
        CKTQuery q;
        q.SetTimeout(300);
        // No case sends -77, so finding it afterwards shows that a failed query leaves the
        // caller's variable alone.
        int v = -77;
        EXPECT_EQ(0, q.QueryInt(&v, 500, 1));
        EXPECT_EQ(-77, v);
    }
}

TEST(QueryTest, BroadcastDoesNotEndTheWait)
{
    PairedServer link;
    ScriptedPeer peer(link, [](const TestCtlMessage& m) {
        // The broadcast has the reply's id but the value 1, and goes out ahead of the real reply
        // with the value 2. Reading 2 proves that the query passed over the first and went on
        // waiting.
        std::vector<uint8_t> b = Wire(0x7fff, m.msgId + 1, Int32(1));
        std::vector<uint8_t> r = Wire(m.sinkId, m.msgId + 1, Int32(2));
        b.insert(b.end(), r.begin(), r.end());
        return b;
    });
    CKTQuery q;
    q.SetTimeout(2000);
    int v = 0;
    EXPECT_EQ(1, q.QueryInt(&v, 600));
    EXPECT_EQ(2, v);
}

TEST(QueryTest, LinkDownEndsTheWait)
{
    PairedServer link;
    CKTQuery q;
    q.SetTimeout(5000);
    std::thread closer([&] {
        TestCtlMessage m;
        // Reading the request first means the link is closed only after the query has sent it.
        link.ReadMessage(&m);
        close(link.peer);
        // The system may hand the closed number out again, so the link must not keep it.
        link.peer = -1;
    });
    uint32_t start = GetTickMs();
    int v = 0;
    EXPECT_EQ(0, q.QueryInt(&v, 700));
    closer.join();
    // Well under the 5000 timeout, so it was the closed link that ended the wait.
    EXPECT_LT(ElapsedMs(start), 2000u);
    CKTQuery after;
    EXPECT_EQ(0, after.QueryInt(&v, 700)); // link down: fails at once
}

TEST(QueryTest, TwoThreadsEachGetTheirOwnReply)
{
    PairedServer link;
    // Replies come late and in reverse order, so each waiter reads the other's reply.
    std::mutex held;
    // Declared before the peer, so that it still exists until the peer's destructor has joined the
    // thread that fills it.
    std::vector<TestCtlMessage> requests;
    ScriptedPeer peer(link, [&](const TestCtlMessage& m) {
        std::lock_guard<std::mutex> lock(held);
        requests.push_back(m);
        // The first request gets nothing; the second releases both replies. If 800 came first,
        // reply 901 is written before 801.
        if (requests.size() < 2)
            return std::vector<uint8_t>();
        std::vector<uint8_t> out;
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            std::vector<uint8_t> r = Wire(it->sinkId, it->msgId + 1, Int32(it->msgId));
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    });
    int v1 = 0, v2 = 0, r1 = 0, r2 = 0;
    std::thread t1([&] {
        CKTQuery q;
        q.SetTimeout(3000);
        r1 = q.QueryInt(&v1, 800);
    });
    std::thread t2([&] {
        CKTQuery q;
        q.SetTimeout(3000);
        r2 = q.QueryInt(&v2, 900);
    });
    t1.join();
    t2.join();
    // Results are read only after both joins, as the threads write them without a lock.
    EXPECT_EQ(1, r1);
    EXPECT_EQ(1, r2);
    EXPECT_EQ(800, v1);
    EXPECT_EQ(900, v2);
}


TEST(QueryTest, CacheAnswersRepeatedQuestionsForAnHour)
{
    PairedServer link;
    ScriptedPeer peer(link, [](const TestCtlMessage& m) { return Wire(m.sinkId, m.msgId + 1, Int32(11)); });
    CManualClock clock(5000);
    CQACache::SetClock(&clock);
    CQACache::CreateCache();
    // Each call uses a new query object with the same id and argument, so an answer that needs no
    // request can only come from the shared cache.
    auto ask = [&]() {
        CKTQuery q;
        q.SetTimeout(2000);
        q.SetCache(1);
        int v = 0;
        EXPECT_EQ(1, q.QueryInt(&v, 1000, 3));
        EXPECT_EQ(11, v);
    };
    ask();
    for (int i = 0; i < 50 && peer.Requests() < 1; i++)
        SleepMs(10);
    EXPECT_EQ(1, peer.Requests());
    // The clock goes from 5000 to 3605000, an age of exactly 3600000 ms, which still counts as
    // fresh. One more millisecond makes the next call send a second request.
    clock.AdvanceMs(3600000);
    ask(); // exactly one hour old: still answered
    EXPECT_EQ(1, peer.Requests());
    clock.AdvanceMs(1);
    ask();
    EXPECT_EQ(2, peer.Requests());
    CQACache::DestroyCache();
    // The clock is a local of this test, so the cache must let go of the pointer before the test
    // returns.
    CQACache::SetClock(nullptr);
}

} // namespace
