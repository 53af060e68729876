#include "link/TURNStream.h"

#include "foundation/KTString.h"
#include "foundation/Sockets.h"
#include "link/KTMSG.h"
#include "link/FakeRelay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace fake_relay;

struct Recorder : CTURNStreamReceiver {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, Bytes>> got;
    std::function<void(CKTMSG&)> hook;

    void OnStreamMessage(CKTMSG& msg) override
    {
        if (hook)
            hook(msg);
        Bytes payload(msg.GetPayload(), msg.GetPayload() + msg.GetLength());
        std::lock_guard<std::mutex> lock(m);
        got.emplace_back(msg.GetMsgId(), payload);
        cv.notify_all();
    }
    bool WaitFor(size_t n, int ms = 2000)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m);
        return got.size();
    }
};

Bytes Id(uint8_t seed)
{
    Bytes id(64);
    for (int i = 0; i < 64; ++i)
        id[i] = uint8_t(seed + i);
    return id;
}

TEST(TURNStream, OpensWithItsIdAndHandsOnMessagesInOrder)
{
    FakeRelay relay;
    Bytes id = Id(3);
    CTURNStream stream("cam", id.data(), 7);
    Recorder rec;
    stream.Start(&rec);

    Bytes opening = relay.AcceptOpening();
    Bytes mode7(4), zero(4, 0);
    memcpy(mode7.data(), "\x07\0\0\0", 4);
    EXPECT_EQ(opening, Message(10003, Concat({mode7, zero, id})));

    // Two messages in one write; then an empty message, which waits for more bytes.
    relay.Send(Concat({Message(20125, {1, 2, 3, 4}), Message(30, {9})}));
    ASSERT_TRUE(rec.WaitFor(2));
    relay.Send(Message(31, {}));
    EXPECT_FALSE(rec.WaitFor(3, 150));
    // A following message split byte by byte completes both.
    Bytes last = Message(32, {5, 6});
    for (uint8_t b : last)
        relay.Send({b});
    ASSERT_TRUE(rec.WaitFor(4));
    std::lock_guard<std::mutex> lock(rec.m);
    ASSERT_EQ(rec.got.size(), 4u);
    EXPECT_EQ(rec.got[0], (std::pair<int, Bytes>{20125, {1, 2, 3, 4}}));
    EXPECT_EQ(rec.got[1], (std::pair<int, Bytes>{30, {9}}));
    EXPECT_EQ(rec.got[2], (std::pair<int, Bytes>{31, {}}));
    EXPECT_EQ(rec.got[3], (std::pair<int, Bytes>{32, {5, 6}}));
}

TEST(TURNStream, LengthWordOutOfRangeClosesTheStream)
{
    for (uint32_t bad : {0x80000000u, 0xFFFFFFF8u, uint32_t(CTURNStream::kThreadBufferSize)}) {
        FakeRelay relay;
        CTURNStream stream("cam", Id(1).data(), 1);
        Recorder rec;
        stream.Start(&rec);
        ASSERT_EQ(relay.AcceptOpening().size(), 80u);
        Bytes m = Message(40, {1, 2, 3, 4});
        memcpy(m.data() + 4, &bad, 4);
        relay.Send(m);
        EXPECT_TRUE(relay.PeerClosed(2000)) << bad;
        EXPECT_EQ(rec.Count(), 0u);
    }
}

TEST(TURNStream, DestructorWaitsForAReceiverCallInProgress)
{
    FakeRelay relay;
    Recorder rec;
    std::atomic<bool> inCall{false}, callDone{false};
    rec.hook = [&](CKTMSG&) {
        if (callDone)
            return;
        inCall = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1300)); // beyond the 1000 ms stop wait
        callDone = true;
    };
    auto* stream = new CTURNStream("cam", Id(2).data(), 1);
    stream->Start(&rec);
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    relay.Send(Message(50, {1}));
    while (!inCall)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    relay.Send(Message(51, {2}));
    delete stream;
    EXPECT_TRUE(callDone); // the receiver may go away now
    size_t n = rec.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rec.Count(), n);
    EXPECT_LE(n, 1u);
}

TEST(TURNStream, CloseWhileTheThreadWaitsEndsTheThread)
{
    FakeRelay relay;
    Recorder rec;
    CTURNStream stream("cam", Id(10).data(), 1);
    stream.Start(&rec);
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    stream.Close();
    EXPECT_TRUE(relay.PeerClosed(2000));
    EXPECT_EQ(stream.IsConnected(), 0);
    EXPECT_EQ(stream.Send("x", 1), 1); // kept for a later connection
}

TEST(TURNStream, ReceiverMayDeleteItsStream)
{
    FakeRelay relay;
    Recorder rec;
    CTURNStream* stream = new CTURNStream("cam", Id(4).data(), 1);
    std::atomic<bool> deleted{false};
    rec.hook = [&](CKTMSG&) {
        if (!deleted.exchange(true))
            delete stream;
    };
    stream->Start(&rec);
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    relay.Send(Concat({Message(60, {}), Message(61, {1})}));
    ASSERT_TRUE(rec.WaitFor(1));
    EXPECT_TRUE(relay.PeerClosed(2000));
    EXPECT_EQ(rec.Count(), 1u);
}

TEST(TURNStream, ReadReplyTakesTheFirstNonEmptyDataMessage)
{
    FakeRelay relay;
    CTURNStream stream("cam", Id(5).data(), 1);
    ASSERT_EQ(stream.Connect(), 1);
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    EXPECT_EQ(stream.Connect(), 1); // already connected
    EXPECT_EQ(stream.IsConnected(), 1);

    relay.Send(Concat({
        Message(77, {1, 2, 3, 4}),          // not a data message
        DataMessage(0, ""),                 // empty data
        DataMessage(9, "abc", 12),          // count beyond its own payload
        DataMessage(20, std::string(20, 'x')), // beyond the caller's buffer
        DataMessage(5, "hello", 12),
    }));
    char buf[16] = {};
    ASSERT_EQ(stream.ReadReply(buf, 8, 2000), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    // Time-out, then a message arriving in two parts.
    EXPECT_EQ(stream.ReadReply(buf, 8, 50), 0);
    Bytes m = DataMessage(3, "xyz", 8);
    relay.Send(Bytes(m.begin(), m.begin() + 6));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        relay.Send(Bytes(m.begin() + 6, m.end()));
    });
    EXPECT_EQ(stream.ReadReply(buf, 8, 1000), 3);
    later.join();
    EXPECT_EQ(std::string(buf, 3), "xyz");

    // A length word that cannot fit the reply buffer closes the stream.
    Bytes huge = Message(CTURNStream::kDataMsgId, {1, 0, 0, 0, 1});
    uint32_t len = CTURNStream::kReplyBufferSize;
    memcpy(huge.data() + 4, &len, 4);
    relay.Send(huge);
    EXPECT_EQ(stream.ReadReply(buf, 8, 1000), 0);
    EXPECT_TRUE(relay.PeerClosed(1000));
    EXPECT_EQ(stream.IsConnected(), 0);
}

TEST(TURNStream, ReadReplyEndsOnWakeAndOnPeerClose)
{
    {
        FakeRelay relay;
        CTURNStream stream("cam", Id(6).data(), 1);
        ASSERT_EQ(stream.Connect(), 1);
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stream.Wake();
        });
        auto t0 = std::chrono::steady_clock::now();
        char buf[8];
        EXPECT_EQ(stream.ReadReply(buf, 8, 5000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
        waker.join();
    }
    auto relay = std::make_unique<FakeRelay>();
    CTURNStream stream("cam", Id(7).data(), 1);
    ASSERT_EQ(stream.Connect(), 1);
    ASSERT_EQ(relay->AcceptOpening().size(), 80u);
    relay->Send(Bytes(5, 0)); // part of a header, then the relay goes away
    relay.reset();
    char buf[8];
    EXPECT_EQ(stream.ReadReply(buf, 8, 2000), 0);
    EXPECT_EQ(stream.IsConnected(), 0);
}

TEST(TURNStream, ACallersStopEndsAReadAndLeavesTheConnection)
{
    FakeRelay relay;
    CTURNStream stream("cam", Id(8).data(), 1);
    ASSERT_EQ(stream.Connect(), 1);
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    CSockPair stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.Signal();
    });
    char buf[8];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(stream.ReadReply(buf, 8, 20000, &stop), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    stopper.join();
    EXPECT_EQ(stream.IsOpen(), 1);
    EXPECT_FALSE(relay.PeerClosed(100));
    // Still signalled: ends at once. Another caller (no stop of its own) reads on.
    EXPECT_EQ(stream.ReadReply(buf, 8, 20000, &stop), 0);
    relay.Send(DataMessage(2, "ok"));
    EXPECT_EQ(stream.ReadReply(buf, 8, 2000), 2);
}

// A reader that stops leaves messages read but not taken, and perhaps part of the next; a new
// reader on the same connection gets none of them, and the framing holds: the first message
// after the begun one is its first. Nor is a message begun on a connection the relay closed read
// as the start of the next connection's first.
TEST(TURNStream, ReadReplyTakesNothingLeftByAnEarlierReaderOrConnection)
{
    FakeRelay relay;
    CTURNStream stream("cam", Id(13).data(), 1);
    ASSERT_EQ(stream.Connect(), 1);
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    const Bytes begun = DataMessage(5, "stale");
    struct Case {
        const char* what;
        size_t begunBytes;  // of the message the last reader had begun; 0: none
    } cases[] = {{"whole messages only", 0}, {"part of a header", 5}, {"a header and part of its payload", 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes part(begun.begin(), begun.begin() + long(c.begunBytes));
        const Bytes sent = Concat({DataMessage(1, "a"), DataMessage(1, "b"), part});
        relay.Send(sent);
        // All of it waits at the viewer, so that one read takes it in.
        for (int i = 0; i < 500 && relay.ViewerUnread() != long(sent.size()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(relay.ViewerUnread(), long(sent.size()));
        char buf[16] = {};
        ASSERT_EQ(stream.ReadReply(buf, sizeof buf, 2000), 1);
        EXPECT_EQ(buf[0], 'a');
        stream.DropReplies();
        relay.Send(Concat({Bytes(begun.begin() + long(c.begunBytes), begun.end()), DataMessage(5, "fresh")}));
        // Without a begun message the one sent now is the new reader's first.
        ASSERT_EQ(stream.ReadReply(buf, sizeof buf, 2000), 5);
        EXPECT_EQ(std::string(buf, 5), c.begunBytes ? "fresh" : "stale");
        if (!c.begunBytes) {
            ASSERT_EQ(stream.ReadReply(buf, sizeof buf, 2000), 5);
        }
        EXPECT_EQ(stream.IsOpen(), 1);
    }

    relay.Send(Bytes(begun.begin(), begun.begin() + 11));
    relay.Drop();
    char buf[16] = {};
    EXPECT_EQ(stream.ReadReply(buf, sizeof buf, 2000), 0);
    ASSERT_EQ(stream.IsOpen(), 0);
    ASSERT_EQ(stream.Connect(), 1);
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    relay.Send(DataMessage(5, "fresh"));
    ASSERT_EQ(stream.ReadReply(buf, sizeof buf, 2000), 5);
    EXPECT_EQ(std::string(buf, 5), "fresh");
}

// A stream whose thread ended with its connection starts again with the next Start, also when
// a wake-up ended the last one.
TEST(TURNStream, StartsAgainOnceItsConnectionEnded)
{
    FakeRelay relay;
    Recorder rec;
    CTURNStream stream("cam", Id(9).data(), 1);
    stream.Start(&rec);
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    relay.Send(Message(61, {1}));
    ASSERT_TRUE(rec.WaitFor(1));
    struct End {
        const char* what;
        std::function<void()> end;
    } ends[] = {{"the relay drops", [&] { relay.Drop(); }}, {"closed by its owner", [&] { stream.Close(); }}};
    size_t n = 1;
    for (const End& e : ends) {
        SCOPED_TRACE(e.what);
        e.end();
        for (int i = 0; i < 200 && stream.IsOpen(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(stream.IsOpen(), 0);
        // One Start, also while the old thread takes its last steps.
        stream.Start(&rec);
        ASSERT_EQ(relay.AcceptOpening().size(), 80u);
        EXPECT_FALSE(relay.PeerClosed(300)) << "the new connection stays";
        relay.Send(Message(62, {2}));
        ASSERT_TRUE(rec.WaitFor(++n));
        EXPECT_EQ(stream.IsOpen(), 1);
    }
}

// The owner closes the stream while its thread is inside a receiver call, then starts it
// before the thread has seen the close: once the call returns, the run ends and the thread
// opens a new connection.
TEST(TURNStream, AStartWhileTheRunEndsRunsItAgain)
{
    FakeRelay relay;
    Recorder rec;
    std::atomic<bool> inCall{false};
    std::promise<void> leave;
    std::shared_future<void> left = leave.get_future().share();
    rec.hook = [&](CKTMSG& msg) {
        if (msg.GetMsgId() == 70) {
            inCall = true;
            left.wait();
        }
    };
    CTURNStream stream("cam", Id(11).data(), 1);
    stream.Start(&rec);
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    relay.Send(Message(70, {1}));
    while (!inCall)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stream.Close();
    stream.Start(&rec);
    leave.set_value();
    EXPECT_TRUE(relay.PeerClosed(2000)) << "the old connection closes";
    ASSERT_EQ(relay.AcceptOpening().size(), 80u) << "the Start is not lost";
    relay.Send(Message(71, {2}));
    ASSERT_TRUE(rec.WaitFor(2));
    EXPECT_EQ(stream.IsOpen(), 1);
}

TEST(TURNStream, ConnectFailsWithoutHostOrService)
{
    SetRelayAuthHost("");
    CTURNStream stream;
    EXPECT_EQ(stream.GetMode(), -1);
    EXPECT_EQ(stream.Connect(), 0);
    int port;
    {
        FakeRelay gone;
        port = gone.Port();
    }
    SetRelayAuthHost(("127.0.0.1:" + std::to_string(port)).c_str());
    EXPECT_EQ(stream.Connect(), 0);
    SetRelayAuthHost("");
}

TEST(TURNStream, EarlySendsGoOutAfterTheOpening)
{
    FakeRelay relay;
    CTURNStream stream("cam", Id(8).data(), 1);
    EXPECT_EQ(stream.Send("early", 5), 1);
    std::vector<char> big(CTURNStream::kEarlyBufferSize);
    EXPECT_EQ(stream.Send(big.data(), unsigned(big.size())), 0); // would exceed the buffer
    stream.Start(nullptr); // no receiver: the thread connects, flushes and leaves the link open
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    Bytes early = relay.Read(5);
    EXPECT_EQ(std::string(early.begin(), early.end()), "early");
    EXPECT_EQ(stream.Send("later", 5), 1);
    Bytes later = relay.Read(5);
    EXPECT_EQ(std::string(later.begin(), later.end()), "later");
}

TEST(TURNStream, DescriptionFromMessageAndSameness)
{
    CKTMSG desc(0, 20300, 0);
    desc.AddInt32(11);
    desc.AddInt32(22);
    Bytes id = Id(9);
    desc.AddBytes(id.data(), 64);
    std::string longName(300, 'n');
    longName[0] = 'A';
    desc.AddString(longName.c_str());
    desc.Rewind();

    CTURNStream a, b;
    ASSERT_EQ(a.SetFromMessage(desc), 1);
    EXPECT_EQ(a.GetMode(), 1);
    EXPECT_EQ(std::string(a.GetName()), longName.substr(0, 255));
    EXPECT_EQ(memcmp(a.GetId(), id.data(), 64), 0);
    desc.Rewind();
    ASSERT_EQ(b.SetFromMessage(desc), 1);
    EXPECT_EQ(a.IsSame(b), 1);

    Bytes other = id;
    other[63] ^= 1;
    CTURNStream c(a.GetName(), other.data(), 1);
    EXPECT_EQ(a.IsSame(c), 0);
    CTURNStream d("other", id.data(), 1);
    EXPECT_EQ(a.IsSame(d), 0);

    CKTMSG shortDesc(0, 20300, 0);
    shortDesc.AddInt32(1);
    shortDesc.AddInt32(2);
    shortDesc.AddBytes(id.data(), 10);
    shortDesc.Rewind();
    CTURNStream e;
    EXPECT_EQ(e.SetFromMessage(shortDesc), 0);
    EXPECT_EQ(e.GetMode(), -1);
}

} // namespace
