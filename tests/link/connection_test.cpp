// Direct TCP link and the connect-server list file.
#include "link/QuixConnection.h"
#include "link/ServerPool.h"
#include "foundation/Clock.h"
#include "foundation/KTThread.h"
#include "foundation/KTTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string MakeTempDir()
{
    const char* base = getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/ovix-conn-test-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// A loopback listener on a free port.
struct Listener {
    int fd = -1;
    sockaddr_in addr{};
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
    }
    int Accept()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return -1;
        return accept(fd, nullptr, nullptr);
    }
};

// A loopback address on which nothing listens.
sockaddr_in ClosedPort()
{
    Listener l;
    sockaddr_in a = l.addr;
    return a; // the listener closes here
}

std::string ReadExactly(int fd, size_t n)
{
    std::string out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) // a guard against a hang, not a margin
            break;
        char b[4096];
        ssize_t got = read(fd, b, std::min(sizeof(b), n - out.size()));
        if (got <= 0)
            break;
        out.append(b, static_cast<size_t>(got));
    }
    return out;
}

// What the peer end reads until the link's end is closed; the peer end is closed then.
std::string ReadToEnd(int fd)
{
    std::string got;
    char b[65536];
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0)
        got.append(b, size_t(n));
    close(fd);
    return got;
}

// Fills a socket's send buffer (its peer reads nothing) until it takes no more, so that what
// is sent after it stays queued; the bytes written.
size_t FillSocket(int fd)
{
    size_t filled = 0;
    char b[4096] = {};
    for (size_t chunk : {sizeof b, size_t(1)}) {
        ssize_t n;
        while ((n = send(fd, b, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)) > 0)
            filled += size_t(n);
    }
    return filled;
}

// The stall rule's figure: a link that took nothing for 5 s is lost.
constexpr uint32_t kStallMs = 5000;
// Far past any stall: frees a send a failed test left held.
constexpr uint32_t kPastAnyStallMs = 1000000;

// Asks done() every millisecond until it holds or 30 s have passed (a guard against a hang,
// not a margin); its last answer.
bool PollFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 30000 && !done(); ++i)
        SleepMs(1);
    return done();
}

// A clock that, once armed, holds every thread but the test's in its next reading until the
// test lets that thread go (from then on it reads freely); it tells the time of `time`.
// Readings of a time before `fromMs`, and the first `pass` readings at or past it, go by.
struct HoldingClock : CClock {
    CManualClock time;
    std::mutex m;
    std::condition_variable changed;
    bool armed = false;
    uint32_t fromMs = 0;
    int pass = 0;
    std::set<std::thread::id> free{std::this_thread::get_id()};
    std::vector<std::thread::id> held;
    ClockTime Now() override
    {
        std::unique_lock<std::mutex> l(m);
        const std::thread::id self = std::this_thread::get_id();
        if (armed && !free.count(self) && int32_t(time.NowMs() - fromMs) >= 0 && pass-- <= 0) {
            held.push_back(self);
            changed.notify_all();
            changed.wait(l, [&] { return free.count(self) != 0; });
        }
        return time.Now();
    }
    // Until `count` threads are held; false after the guard.
    bool WaitHeld(size_t count)
    {
        std::unique_lock<std::mutex> l(m);
        return changed.wait_for(l, std::chrono::seconds(30), [&] { return held.size() >= count; });
    }
    // The calling thread reads freely.
    void Free()
    {
        std::lock_guard<std::mutex> l(m);
        free.insert(std::this_thread::get_id());
    }
    void Let(size_t index)
    {
        std::lock_guard<std::mutex> l(m);
        free.insert(held.at(index));
        changed.notify_all();
    }
    void LetAll()
    {
        std::lock_guard<std::mutex> l(m);
        armed = false;
        free.insert(held.begin(), held.end());
        changed.notify_all();
    }
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempDir();
        ASSERT_FALSE(dir.empty());
        conn.reset(new CQuixConnection(0, (dir + "/servers.txt").c_str()));
        // The link's time moves only when a test moves it: a stall is a step of the clock,
        // never a wait on the wall clock.
        conn->SetClock(&clock);
    }
    void TearDown() override
    {
        conn.reset();
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    // A holding clock in the link's place until the guard goes, which lets every held thread go
    // and gives the link the test's clock back.
    struct HoldingClockInPlace {
        HoldingClock& hc;
        CQuixConnection& conn;
        CClock& clock;
        ~HoldingClockInPlace()
        {
            hc.LetAll();
            conn.SetClock(&clock);
        }
    };
    // A clock that holds threads, for one case: it lives until the connection and its sender
    // are gone, since a sender let go may still be on its way out of it.
    HoldingClockInPlace UseHoldingClock()
    {
        holding.emplace_back(new HoldingClock);
        conn->SetClock(holding.back().get());
        return HoldingClockInPlace{*holding.back(), *conn, clock};
    }

    std::string dir;
    CManualClock clock;
    std::vector<std::unique_ptr<HoldingClock>> holding;
    std::unique_ptr<CQuixConnection> conn;
};

TEST_F(ConnectionTest, DirectLinkSendsThePrimerFirst)
{
    for (int timeout : {0, 1000}) {
        SCOPED_TRACE(timeout);
        Listener l;
        ASSERT_GE(l.fd, 0);
        ASSERT_EQ(kConnectOK, conn->ConnectDirect(l.addr, timeout));
        int peer = l.Accept();
        ASSERT_GE(peer, 0);
        EXPECT_TRUE(conn->IsConnected());
        ASSERT_EQ(1, conn->Send("abc", 3, 0));
        EXPECT_EQ(std::string("CONNECTSERVERHOST\r\n\r\nabc"), ReadExactly(peer, 24));
        // The socket is blocking again after a timed connect.
        int flags = fcntl(conn->GetSocket(), F_GETFL);
        EXPECT_EQ(0, flags & O_NONBLOCK);
        ASSERT_EQ(3, write(peer, "xyz", 3));
        EXPECT_EQ(1, conn->WaitReadable(1000));
        char buf[8];
        EXPECT_EQ(3, conn->Receive(buf, sizeof(buf)));
        // The peer ends the stream: the link is gone and reported so.
        close(peer);
        EXPECT_EQ(1, conn->WaitReadable(1000));
        EXPECT_EQ(0, conn->Receive(buf, sizeof(buf)));
        EXPECT_EQ(-1, conn->GetSocket());
        EXPECT_FALSE(conn->IsConnected());
    }
}

TEST_F(ConnectionTest, RefusedConnectionsFail)
{
    for (int timeout : {0, 500}) {
        SCOPED_TRACE(timeout);
        EXPECT_EQ(kConnectTcpFailed, conn->ConnectDirect(ClosedPort(), timeout));
        EXPECT_FALSE(conn->IsConnected());
    }
}

TEST_F(ConnectionTest, CancelStopsBeforeActing)
{
    Listener l;
    conn->Cancel();
    EXPECT_EQ(kConnectInternalError, conn->ConnectDirect(l.addr, 0));
    EXPECT_FALSE(conn->IsConnected());
}

TEST_F(ConnectionTest, WithoutTransport)
{
    EXPECT_EQ(1, conn->WaitReadable(5000)); // at once
    char b[4];
    EXPECT_EQ(0, conn->Receive(b, 4));
    EXPECT_EQ(0, conn->Send("a", 1, 0));
    EXPECT_EQ(3, conn->AdoptSocket(-1));
    EXPECT_FALSE(conn->IsConnected());
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    EXPECT_EQ(0, conn->AdoptSocket(sv[0]));
    EXPECT_TRUE(conn->IsConnected());
    EXPECT_TRUE(conn->IsAlive());
    conn->Close();
    EXPECT_FALSE(conn->IsConnected());
    close(sv[1]);
}

// Whether the far end has gone, asked by a thread that cannot read now: a TCP peer's end
// shows while the bytes it sent before are still unread, and asking reads none of them.
struct PeerEnd {
    const char* name;
    int end;  // 0: stays, 1: ends its sending (FIN), 2: resets (RST), 3: closed here
};

void PrintTo(const PeerEnd& c, std::ostream* os) { *os << c.name; }

class PeerGoneTest : public ConnectionTest, public ::testing::WithParamInterface<PeerEnd> {};

TEST_P(PeerGoneTest, ShowsWithoutReading)
{
    const PeerEnd& c = GetParam();
    Listener l;
    ASSERT_GE(l.fd, 0);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, connect(s, reinterpret_cast<const sockaddr*>(&l.addr), sizeof(l.addr)));
    const int peer = l.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(0, conn->AdoptSocket(s));
    EXPECT_EQ(0, conn->PeerGone());
    ASSERT_EQ(5, send(peer, "hello", 5, 0));
    ASSERT_EQ(1, conn->WaitReadable(5000));
    if (c.end == 1) {
        shutdown(peer, SHUT_WR);
    } else if (c.end == 2) {
        linger hard{1, 0};
        ASSERT_EQ(0, setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)));
    }
    if (c.end == 2)
        close(peer);
    if (c.end == 3)
        conn->Close();
    // The end reaches the socket on the system's time: waited for, with a guard.
    int gone = conn->PeerGone();
    for (int i = 0; c.end != 0 && !gone && i < 1000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gone = conn->PeerGone();
    }
    EXPECT_EQ(c.end != 0 ? 1 : 0, gone);
    if (c.end == 0 || c.end == 1) {
        // Nothing was consumed: the bytes come whole, then (FIN) the end.
        char b[16];
        EXPECT_EQ(5, conn->Receive(b, sizeof b));
        EXPECT_EQ(0, memcmp(b, "hello", 5));
        if (c.end == 1) {
            EXPECT_EQ(0, conn->Receive(b, sizeof b));
            EXPECT_FALSE(conn->IsConnected());
        }
    }
    if (c.end != 2)
        close(peer);
}

INSTANTIATE_TEST_SUITE_P(Ends, PeerGoneTest,
                         ::testing::Values(PeerEnd{"Stays", 0}, PeerEnd{"EndsItsSending", 1}, PeerEnd{"Resets", 2},
                                           PeerEnd{"ClosedHere", 3}),
                         [](const ::testing::TestParamInfo<PeerEnd>& i) { return std::string(i.param.name); });

TEST_F(ConnectionTest, CloseFromAnotherThreadWakesTheReaderAndClosesAfterIt)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    ASSERT_EQ(0, conn->AdoptSocket(sv[0]));
    std::atomic<bool> waiting{false};
    int woke = -1, got = -1;
    uint32_t waited = 0;
    std::thread reader([&] {
        waiting = true;
        const uint32_t start = GetTickMs();
        woke = conn->WaitReadable(30000);
        char b[4];
        got = conn->Receive(b, sizeof b);
        waited = ElapsedMs(start);
    });
    while (!waiting)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    conn->Close();
    reader.join();
    EXPECT_EQ(1, woke);
    EXPECT_EQ(0, got);          // the link is gone, not an error
    EXPECT_LT(waited, 20000u);  // woken, not timed out
    EXPECT_FALSE(conn->IsConnected());
    // The descriptor is closed once the reader is out: the peer sees the end of the stream.
    char c;
    EXPECT_EQ(0, read(sv[1], &c, 1));
    EXPECT_EQ(-1, fcntl(sv[0], F_GETFD));
    close(sv[1]);
}

TEST_F(ConnectionTest, ConcurrentSendsNeverInterleaveAndCloseIsSafe)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    ASSERT_EQ(0, conn->AdoptSocket(sv[0]));
    const int kThreads = 4, kPerThread = 200, kSize = 3000;
    std::string received;
    // Reads until the close shows as the end of the stream, so nothing sent is left unread.
    std::thread reader([&] {
        char b[65536];
        uint32_t start = GetTickMs();
        while (ElapsedMs(start) < 60000) {
            pollfd p{sv[1], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = read(sv[1], b, sizeof(b));
            if (n <= 0)
                break;
            received.append(b, static_cast<size_t>(n));
        }
    });
    std::atomic<int> delivered{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++)
        senders.emplace_back([&, t] {
            std::string block(kSize, static_cast<char>('A' + t));
            for (int i = 0; i < kPerThread; i++)
                delivered += conn->Send(block.data(), kSize, 0);
        });
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(kThreads * kPerThread, delivered.load());
    // Sends racing a close fail cleanly; none reaches a reused descriptor.
    std::thread late([&] {
        std::string block(kSize, 'Z');
        for (int i = 0; i < 200; i++)
            delivered += conn->Send(block.data(), kSize, 0);
    });
    conn->Close();
    late.join();
    reader.join();
    close(sv[1]);
    // Every send that reported success arrived whole, and nothing else did.
    ASSERT_EQ(static_cast<size_t>(delivered.load()) * kSize, received.size());
    for (size_t off = 0; off < received.size(); off += kSize) {
        size_t other = received.find_first_not_of(received[off], off);
        ASSERT_TRUE(other == std::string::npos || other >= off + kSize) << "interleaved block at " << off;
    }
}

// A peer that reads nothing: once its buffers and the send queue are full, a thread whose
// sends wait is held. The link is lost once it took nothing for kSendStallMs of the link's
// clock (the clock stands still otherwise); at once when a thread whose sends never wait finds
// even the reserve full; at once at a stop, by itself: the stop finds the sender busy (held at
// the clock), so it is the held send that gives up.
// Each time the held send returns 0, the loss shows as the peer gone, and what the peer then
// reads is the accepted messages from the first, in order, whole, and nothing else.
TEST_F(ConnectionTest, AFullSendQueueLosesTheLinkAndAStopEndsTheWaitForRoom)
{
    enum { kStall, kNeverWait, kStop };
    for (int end : {kStall, kNeverWait, kStop}) {
        SCOPED_TRACE(end == kStall ? "stalled" : end == kNeverWait ? "a thread that never waits" : "a stop");
        const HoldingClockInPlace inPlace = UseHoldingClock();
        HoldingClock& hc = inPlace.hc;
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        // The socket is full from the start, so the queue's room is all there is: the sender
        // takes nothing while the window sends into the reserve.
        const size_t prefilled = FillSocket(sv[0]);
        ASSERT_GT(prefilled, 0u);
        ASSERT_EQ(0, conn->AdoptSocket(sv[0]));
        constexpr int kBlock = 1000;
        auto block = [](uint32_t n) {
            std::string b(kBlock, char('a' + n % 26));
            memcpy(&b[0], &n, sizeof n);
            return b;
        };
        std::atomic<uint32_t> accepted{0};
        std::atomic<bool> refused{false};
        std::thread filler([&] {
            hc.Free();
            for (uint32_t n = 0;; ++n) {
                const std::string b = block(n);
                if (!conn->Send(b.data(), kBlock, 0))
                    break;
                accepted = n + 1;
            }
            refused = true;
        });
        // Held: the next block does not fit.
        auto held = [&] { return conn->GetQueuedBytes() + kBlock > size_t(CQuixConnection::kSendQueueBytes); };
        ASSERT_TRUE(PollFor(held));
        EXPECT_FALSE(refused.load());
        EXPECT_EQ(0, conn->PeerGone());
        int windowAccepted = 0;
        if (end == kNeverWait) {
            CQuixConnection::CSendsNeverWait window;
            std::string b(kBlock, 'W');
            // Bounded, so that a reserve without an end fails here.
            while (windowAccepted <= CQuixConnection::kSendQueueReserve / kBlock + 1 && conn->Send(b.data(), kBlock, 0))
                ++windowAccepted;
            EXPECT_LE(windowAccepted, CQuixConnection::kSendQueueReserve / kBlock + 1);
            EXPECT_GE(windowAccepted, CQuixConnection::kSendQueueReserve / kBlock - 1);
        } else if (end == kStop) {
            {
                std::lock_guard<std::mutex> l(hc.m);
                hc.armed = true;
            }
            EXPECT_TRUE(hc.WaitHeld(1)) << "the sender looked at the clock";
            conn->EndWaits();
        } else {
            hc.time.AdvanceMs(kStallMs);
        }
        EXPECT_TRUE(PollFor([&] { return refused.load(); })) << "the held send returned";
        hc.LetAll();
        if (!refused.load()) {
            conn->EndWaits();
            hc.time.AdvanceMs(kPastAnyStallMs);
        }
        filler.join();
        EXPECT_EQ(1, conn->PeerGone());
        EXPECT_EQ(0, conn->Send("x", 1, 0)) << "a lost link takes nothing more";
        std::string got = ReadToEnd(sv[1]);
        ASSERT_GE(got.size(), prefilled);
        got.erase(0, prefilled);
        EXPECT_EQ(0u, got.size() % kBlock);
        EXPECT_LE(got.size() / kBlock, size_t(accepted.load()) + size_t(windowAccepted));
        for (uint32_t i = 0; i * kBlock < got.size() && i < accepted.load(); ++i)
            ASSERT_EQ(block(i), got.substr(size_t(i) * kBlock, kBlock)) << "block " << i;
        conn->Close();
    }
}

// A link replaced while the sender is held on it (its peer reads nothing): the sender's send
// on the old socket fails once that socket goes, and that failure must not take down the new
// link. The one sender thread gives up the old message before it takes the new one, so the
// new link's message arrives only if the late failure left it alone. Whether the failure
// comes before or after the new link begins is the threads' race, hence the rounds.
TEST_F(ConnectionTest, ALateFailureOfAReplacedLinkLeavesTheNextAlone)
{
    constexpr int kBlock = 1000;
    const std::string b(kBlock, 'o');
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int old[2], next[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, old));
        ASSERT_EQ(0, conn->AdoptSocket(old[0]));
        // Fills the socket and the queue without waiting, so the sender is held in a send.
        while (conn->GetQueuedBytes() + kBlock <= size_t(CQuixConnection::kSendQueueBytes))
            ASSERT_EQ(1, conn->Send(b.data(), kBlock, 0));
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, next));
        ASSERT_EQ(0, conn->AdoptSocket(next[0]));
        EXPECT_EQ(1, conn->Send("next", 4, 0));
        EXPECT_EQ("next", ReadExactly(next[1], 4));
        EXPECT_EQ(0, conn->PeerGone());
        EXPECT_EQ(1, conn->Send("more", 4, 0));
        EXPECT_EQ("more", ReadExactly(next[1], 4));
        // The old peer got only whole old blocks, then the end.
        const std::string got = ReadToEnd(old[1]);
        EXPECT_EQ(0u, got.size() % kBlock);
        EXPECT_EQ(std::string::npos, got.find_first_not_of('o'));
        conn->Close();
        EXPECT_EQ("", ReadToEnd(next[1]));
        if (HasFailure())
            break;
    }
}

// A close of a link whose peer reads nothing, with a full queue and the sender held on the
// socket: the window's close (Ctrl+W, on a thread that never waits), and a stop followed by a
// close on a thread that may wait. Each ends the waits and wakes the sender, so it returns
// while the link's clock stands still (no stall ever comes); the link is closed and the peer
// has what the link took, in order.
TEST_F(ConnectionTest, ACloseAfterAStopOrOnTheWindowsThreadReturnsFromALinkThatTakesNothing)
{
    enum { kWindow, kStopThenClose };
    for (int how : {kWindow, kStopThenClose}) {
        SCOPED_TRACE(how == kWindow ? "the window's close" : "a stop, then a close");
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        ASSERT_EQ(0, conn->AdoptSocket(sv[0]));
        constexpr int kBlock = 1000;
        std::string sent;
        for (int c = 0; conn->GetQueuedBytes() + kBlock <= size_t(CQuixConnection::kSendQueueBytes); ++c) {
            std::string b(kBlock, char('a' + c % 26));
            ASSERT_EQ(1, conn->Send(b.data(), kBlock, 0));
            sent += b;
        }
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            if (how == kWindow) {
                CQuixConnection::CSendsNeverWait window;
                conn->Close();
            } else {
                conn->EndWaits();
                conn->Close();
            }
            closed = true;
        });
        EXPECT_TRUE(PollFor([&] { return closed.load(); })) << "the close waits on the link";
        // Read only now: reading earlier would give the link room.
        const std::string got = ReadToEnd(sv[1]);
        closer.join();
        EXPECT_FALSE(conn->IsConnected());
        EXPECT_LT(got.size(), sent.size());
        EXPECT_EQ(sent.substr(0, got.size()), got);
    }
}

// A peer that reads slowly but all along, through a send that waits longer than kSendStallMs:
// the link's clock moves a second at each step, and at each step the peer reads a little. The
// link is never lost, the long send goes through, and the peer gets every message whole and in
// order: a link that took bytes within the last kSendStallMs is not stalled, however long the
// send has waited.
TEST_F(ConnectionTest, ALinkThatTakesBytesAllAlongKeepsALongWait)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    // Full from the start: the queue's messages go out only as the peer reads.
    const size_t prefilled = FillSocket(sv[0]);
    ASSERT_EQ(0, conn->AdoptSocket(sv[0]));
    constexpr int kBlock = 10000;
    auto block = [](uint32_t n, size_t size) {
        std::string b(size, char('a' + n % 26));
        memcpy(&b[0], &n, sizeof n);
        return b;
    };
    std::string sent;
    uint32_t n = 0;
    for (; conn->GetQueuedBytes() + kBlock <= size_t(CQuixConnection::kSendQueueBytes); ++n) {
        const std::string b = block(n, kBlock);
        ASSERT_EQ(1, conn->Send(b.data(), kBlock, 0));
        sent += b;
    }
    // Fits once 24 of the queued messages have gone out.
    const size_t queued = conn->GetQueuedBytes();
    const std::string large = block(n, CQuixConnection::kSendQueueBytes - queued + 24 * kBlock);
    sent += large;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = conn->Send(large.data(), int(large.size()), 0); });
    std::string got;
    int steps = 0;
    bool lost = false, stuck = false;
    while (result.load() < 0 && steps < 1000 && !lost && !stuck) {
        const size_t before = conn->GetQueuedBytes();
        // The read before the step: the sender tries again once the step is taken, and a try
        // between the step and the read would find no room and wait for the next step.
        char b[2 * kBlock];
        const ssize_t r = recv(sv[1], b, sizeof b, MSG_DONTWAIT);
        if (r > 0)
            got.append(b, size_t(r));
        clock.AdvanceMs(1000);
        ++steps;
        // The link takes what the peer made room for: a message leaves the queue.
        stuck = !PollFor([&] { return conn->GetQueuedBytes() < before || result.load() >= 0; });
        lost = conn->PeerGone() != 0;
    }
    EXPECT_FALSE(stuck) << "no progress at step " << steps;
    EXPECT_FALSE(lost) << "lost at step " << steps;
    if (result.load() < 0) {
        conn->EndWaits();
        clock.AdvanceMs(kPastAnyStallMs);
    }
    waiter.join();
    EXPECT_EQ(1, result.load());
    EXPECT_GT(steps, int(kStallMs / 1000) + 1) << "the send waited longer than a stall";
    std::thread closer([&] { conn->Close(); });
    got += ReadToEnd(sv[1]);
    closer.join();
    ASSERT_EQ(prefilled + sent.size(), got.size());
    EXPECT_TRUE(got.compare(prefilled, std::string::npos, sent) == 0) << "whole and in order";
}

// A try that finds no room just before the peer reads and the link's clock steps. The sender
// waits for room; the clock steps the retry period, so it tries again, and it is held at its
// next look at the clock (the one that times that try) while the peer reads a little and the
// clock steps a second. Let go, it tries again within the retry period of the step and the
// message goes out with no further step. A retry timed from a look after the step waits for a
// step that never comes.
TEST_F(ConnectionTest, ATryThatFindsNoRoomAsTheClockStepsIsMadeAgainAfterTheStep)
{
    const HoldingClockInPlace inPlace = UseHoldingClock();
    HoldingClock& hc = inPlace.hc;
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    const size_t prefilled = FillSocket(sv[0]);
    ASSERT_EQ(0, conn->AdoptSocket(sv[0]));
    {
        // The sender's looks before the step go by, and the one after it that starts the try.
        std::lock_guard<std::mutex> l(hc.m);
        hc.fromMs = hc.time.NowMs() + CQuixConnection::kSendRetryMs;
        hc.pass = 1;
        hc.armed = true;
    }
    const std::string m(10000, 'm');
    ASSERT_EQ(1, conn->Send(m.data(), int(m.size()), 0));
    hc.time.AdvanceMs(CQuixConnection::kSendRetryMs);
    ASSERT_TRUE(hc.WaitHeld(1)) << "the sender looked at the clock";
    // Room for the message, yet not enough for the socket to show room.
    char b[20000];
    ASSERT_EQ(ssize_t(sizeof b), recv(sv[1], b, sizeof b, MSG_DONTWAIT));
    hc.time.AdvanceMs(1000);
    hc.LetAll();
    EXPECT_TRUE(PollFor([&] { return conn->GetQueuedBytes() == 0; })) << "the message went out after the step";
    EXPECT_EQ(0, conn->PeerGone());
    std::thread closer([&] { conn->Close(); });
    const std::string got = ReadToEnd(sv[1]);
    closer.join();
    EXPECT_EQ(prefilled - sizeof b + m.size(), got.size());
    EXPECT_EQ(m, got.substr(got.size() - m.size()));
}

// A TCP peer that reads slowly (a controller reading a little each second) while the viewer
// answers more than the link holds: the viewer's socket shows room only once much of its buffer
// is free, yet takes bytes at every read. Each step of the link's clock a second, the peer
// reads a little, and the link takes some of the queue; it is never lost although nothing
// shows room for longer than kSendStallMs, and the peer gets every answer in order.
TEST_F(ConnectionTest, ATcpLinkThatTakesBytesBeforeItShowsRoomIsNotStalled)
{
    Listener l;
    ASSERT_GE(l.fd, 0);
    const int small = 32768;
    ASSERT_EQ(0, setsockopt(l.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // Fixed and large (the system doubles it): it shows room only after a third of it has gone,
    // far more than the steps below read.
    const int large = 2 << 20;
    if (setsockopt(s, SOL_SOCKET, SO_SNDBUFFORCE, &large, sizeof large) != 0) {
        ASSERT_EQ(0, setsockopt(s, SOL_SOCKET, SO_SNDBUF, &large, sizeof large));
    }
    int actual = 0;
    socklen_t length = sizeof actual;
    ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_SNDBUF, &actual, &length));
    constexpr int kSteps = int(kStallMs / 1000) + 2;
    constexpr size_t kStepRead = 128 * 1024;
    if (size_t(actual) / 3 < kSteps * kStepRead * 5 / 4)
        GTEST_SKIP() << "the system keeps the send buffer at " << actual << " bytes";
    ASSERT_EQ(0, connect(s, reinterpret_cast<const sockaddr*>(&l.addr), sizeof(l.addr)));
    const int peer = l.Accept();
    ASSERT_GE(peer, 0);
    // Full from the start, so that what the queue's messages get is only what the peer reads.
    const size_t prefilled = FillSocket(s);
    ASSERT_EQ(0, conn->AdoptSocket(s));
    constexpr int kBlock = 1000;
    auto block = [](uint32_t n) {
        std::string b(kBlock, char('a' + n % 26));
        memcpy(&b[0], &n, sizeof n);
        return b;
    };
    std::atomic<uint32_t> accepted{0};
    std::atomic<bool> stop{false}, refused{false};
    std::thread answers([&] {
        for (uint32_t n = 0; !stop; ++n) {
            const std::string b = block(n);
            if (!conn->Send(b.data(), kBlock, 0)) {
                refused = true;
                return;
            }
            accepted = n + 1;
        }
    });
    auto held = [&] { return conn->GetQueuedBytes() + kBlock > size_t(CQuixConnection::kSendQueueBytes); };
    bool full = PollFor(held);
    EXPECT_TRUE(full);
    std::string got;
    bool stuck = false;
    for (int step = 0; full && step < kSteps && !stuck && !refused; ++step) {
        const uint32_t before = accepted.load();
        // The read before the step: the sender tries again once the step is taken, and a try
        // between the step and the read would find no room and wait for the next step.
        got += ReadExactly(peer, kStepRead);
        clock.AdvanceMs(1000);
        stuck = !PollFor([&] { return accepted.load() > before || refused.load(); });
    }
    EXPECT_FALSE(stuck) << "the link took nothing after a read";
    EXPECT_FALSE(refused.load()) << "the link was lost";
    EXPECT_EQ(0, conn->PeerGone());
    // The rest is read at once; then the close.
    stop = true;
    std::thread reader([&] { got += ReadToEnd(peer); });
    if (refused.load() || stuck) {
        conn->EndWaits();
        clock.AdvanceMs(kPastAnyStallMs);
    }
    answers.join();
    conn->Close();
    reader.join();
    ASSERT_GE(got.size(), prefilled);
    got.erase(0, prefilled);
    ASSERT_EQ(0u, got.size() % kBlock);
    EXPECT_EQ(size_t(accepted.load()) * kBlock, got.size()) << "every answer arrived";
    for (uint32_t i = 0; size_t(i) * kBlock < got.size(); ++i)
        ASSERT_EQ(block(i), got.substr(size_t(i) * kBlock, kBlock)) << "answer " << i;
}

// A message larger than the queue goes out whole on a link with nothing queued, from a thread
// that may wait and from one that never waits; nothing else could ever make room for it.
TEST_F(ConnectionTest, AMessageLargerThanTheQueueGoesOutWhole)
{
    const std::string large(CQuixConnection::kSendQueueBytes + CQuixConnection::kSendQueueReserve + 1000, 'L');
    for (bool window : {false, true}) {
        SCOPED_TRACE(window ? "a thread that never waits" : "a thread that may wait");
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        ASSERT_EQ(0, conn->AdoptSocket(sv[0]));
        std::atomic<int> result{-1};
        std::thread sender([&] {
            if (window) {
                CQuixConnection::CSendsNeverWait never;
                result = conn->Send(large.data(), int(large.size()), 0);
            } else {
                result = conn->Send(large.data(), int(large.size()), 0);
            }
        });
        const std::string got = ReadExactly(sv[1], large.size());
        EXPECT_TRUE(PollFor([&] { return result.load() >= 0; }));
        if (result.load() < 0)
            clock.AdvanceMs(kPastAnyStallMs);
        sender.join();
        EXPECT_EQ(1, result.load());
        EXPECT_TRUE(got == large);
        conn->Close();
        close(sv[1]);
    }
}

// Counts the link's sender threads as they start.
std::atomic<int> g_senderStarts{0};
int CountSenders(const char* name)
{
    if (strcmp(name, "Link Sender") == 0)
        ++g_senderStarts;
    return 0;
}

// A link's one sender thread stays through quiet spells (a keep-alive at a time must not make
// a thread each) and ends with the link: when it is closed, lost or replaced, even while the
// connection stays.
TEST_F(ConnectionTest, ALinksSenderStaysWhileItIsUpAndEndsWithIt)
{
    const CKTThread::StartHook was = CKTThread::SetStartHook(&CountSenders);
    enum { kClosed, kLost, kReplaced };
    for (int end : {kClosed, kLost, kReplaced}) {
        SCOPED_TRACE(end == kClosed ? "closed" : end == kLost ? "lost" : "replaced");
        g_senderStarts = 0;
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        ASSERT_EQ(0, conn->AdoptSocket(sv[0]));
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(1, conn->Send("ping", 4, 0));
            // Each arrives before the next is sent: the sender has nothing to do between them.
            ASSERT_EQ("ping", ReadExactly(sv[1], 4));
            ASSERT_TRUE(PollFor([&] { return conn->GetQueuedBytes() == 0; }));
        }
        EXPECT_EQ(1, g_senderStarts.load());
        int next[2] = {-1, -1};
        if (end == kClosed) {
            conn->Close();
        } else if (end == kLost) {
            close(sv[1]);
            sv[1] = -1;
            // The next message finds the peer gone.
            conn->Send("ping", 4, 0);
        } else {
            ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, next));
            ASSERT_EQ(0, conn->AdoptSocket(next[0]));
        }
        EXPECT_TRUE(CKTThread::WaitUntilNoneRuns(30000)) << "the sender outlived its link";
        if (end == kReplaced) {
            // The next link's first message starts its own.
            ASSERT_EQ(1, conn->Send("next", 4, 0));
            EXPECT_EQ("next", ReadExactly(next[1], 4));
            EXPECT_EQ(2, g_senderStarts.load());
            close(next[1]);
        }
        conn->Close();
        if (sv[1] >= 0)
            close(sv[1]);
    }
    CKTThread::SetStartHook(was);
}

// The old link's failure lands between the new socket taking its place and the new link's
// start: the sender, held on the old socket, fails on it just then. The failure is of a link
// already over, so it leaves the new one alone: its messages arrive.
TEST_F(ConnectionTest, AFailureOfTheOldLinkWhileTheNewOneBeginsLeavesTheNewOneAlone)
{
    const HoldingClockInPlace inPlace = UseHoldingClock();
    HoldingClock& held = inPlace.hc;
    int old[2], next[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, old));
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, next));
    FillSocket(old[0]);
    ASSERT_EQ(0, conn->AdoptSocket(old[0]));
    ASSERT_EQ(1, conn->Send("old", 3, 0));
    // The sender waits on the old socket; it is held at its next look at the clock.
    {
        std::lock_guard<std::mutex> l(held.m);
        held.armed = true;
    }
    ASSERT_TRUE(held.WaitHeld(1));
    // The new socket takes the old one's place; its link begins at the clock, and waits there.
    std::thread adopter([&] { conn->AdoptSocket(next[0]); });
    EXPECT_TRUE(held.WaitHeld(2));
    // The sender goes on: the old socket was shut down, its send fails.
    held.Let(0);
    EXPECT_TRUE(PollFor([&] { return conn->GetQueuedBytes() == 0; })) << "the sender let the old message go";
    held.LetAll();
    adopter.join();
    EXPECT_EQ(0, conn->PeerGone());
    EXPECT_EQ(1, conn->Send("next", 4, 0));
    EXPECT_EQ("next", ReadExactly(next[1], 4));
    conn->Close();
    EXPECT_EQ("", ReadToEnd(next[1]));
    close(old[1]);
}

TEST(ConnectResultTexts, AreThoseOfTheTable)
{
    EXPECT_STREQ("OK", ConnectResultText(0));
    EXPECT_STREQ("Can't resolve server address", ConnectResultText(1));
    EXPECT_STREQ("Can't connect to Controller", ConnectResultText(6));
    EXPECT_STREQ("OK", ConnectResultText(7));
    EXPECT_STREQ("Asymm NAT Detected", NetworkStateText(4));
    EXPECT_STREQ("-", NetworkStateText(9));
}

// ---- the server list file

class PoolFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempDir();
        ASSERT_FALSE(dir.empty());
        path = dir + "/servers.txt";
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    void Write(const std::string& text)
    {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    std::string dir, path;
};

TEST_F(PoolFileTest, ReadsLines)
{
    struct Case {
        const char* what;
        std::string text;
        int count;
        const char* name0;
        const char* host0;
        int port0;
    } cases[] = {
        {"one line without a final LF", "North,stun.example.test,8500", 1, "North", "stun.example.test", 8500},
        {"LF line ends", "A,10.0.0.1,1\nB,10.0.0.2,2\n", 2, "A", "10.0.0.1", 1},
        {"CR LF line ends", "A,10.0.0.1,1\r\nB,10.0.0.2,2\r\n", 2, "A", "10.0.0.1", 1},
        {"a line with too few separators is skipped", "A,10.0.0.1\nB,10.0.0.2,2\n", 1, "B", "10.0.0.2", 2},
        {"a bad port is skipped", "A,h,80x\nB,h,99999\nC,h,7\n", 1, "C", "h", 7},
        {"blanks after the port", "A,h,80  \t\nB,h,9 \r\n", 2, "A", "h", 80},
        {"a last line ending in CR without LF", "A,h,8500\r", 1, "A", "h", 8500},
        {"no digits, or something after them", "A,h,\nB,h, \t\nC,h,80 x\nD,h,7\n", 1, "D", "h", 7},
        {"nothing valid", "\n\nnothing here\n", 0, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.text);
        CServerPool pool(path.c_str(), 0);
        EXPECT_EQ(c.count > 0, pool.Load());
        EXPECT_EQ(c.count, pool.GetCount());
        if (c.count > 0) {
            ServerRecord* r = pool.GetServer(0);
            ASSERT_NE(nullptr, r);
            EXPECT_STREQ(c.name0, r->name);
            EXPECT_STREQ(c.host0, r->host);
            EXPECT_EQ(c.port0, r->port);
        }
        EXPECT_EQ(nullptr, pool.GetServer(c.count));
        EXPECT_EQ(nullptr, pool.GetServer(-1));
    }
}

TEST_F(PoolFileTest, CrLfReadsLikeLf)
{
    Write("A,10.0.0.1,1\nB,host.test,2\n");
    CServerPool lf(path.c_str(), 0);
    lf.Load();
    lf.ComputeChecksum();
    Write("A,10.0.0.1,1\r\nB,host.test,2\r\n");
    CServerPool crlf(path.c_str(), 0);
    crlf.Load();
    crlf.ComputeChecksum();
    EXPECT_EQ(lf.GetChecksum(), crlf.GetChecksum());
    EXPECT_NE(0u, lf.GetChecksum());
}

TEST_F(PoolFileTest, KeepsAtMost32AndCutsLongFields)
{
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "S" + std::to_string(i) + "," + std::string(200, 'h') + "," + std::to_string(1000 + i) + "\n";
    Write(text);
    CServerPool pool(path.c_str(), 0);
    EXPECT_EQ(1, pool.Load());
    ASSERT_EQ(32, pool.GetCount());
    EXPECT_EQ(127u, strlen(pool.GetServer(0)->host));
    EXPECT_STREQ("S31", pool.GetServer(31)->name);
}

TEST_F(PoolFileTest, SaveWritesWhatLoadReads)
{
    Write("A,10.0.0.1,1\nB,host.test,2\n");
    CServerPool pool(path.c_str(), 0);
    ASSERT_EQ(1, pool.Load());
    ASSERT_EQ(1, pool.Save());
    std::ifstream f(path, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ("A,10.0.0.1,1\nB,host.test,2\n", back);
}

TEST_F(PoolFileTest, DefaultWithoutAFile)
{
    SetBuiltInServerHost(0, "connect.example.test");
    CServerPool pool(path.c_str(), 0);
    EXPECT_EQ(0, pool.Load());
    ASSERT_EQ(1, pool.GetCount());
    EXPECT_STREQ("QuixConnect", pool.GetServer(0)->name);
    EXPECT_STREQ("connect.example.test", pool.GetServer(0)->host);
    EXPECT_EQ(8500, pool.GetServer(0)->port);
    CServerPool other(path.c_str(), 3);
    EXPECT_STREQ("velmar_stun_1", other.GetServer(0)->name);
    EXPECT_STREQ("", other.GetServer(0)->host); // no built-in host
    SetBuiltInServerHost(0, "");

    // The connection falls back to the default when the file gives no server.
    Write("garbage\n");
    CQuixConnection conn(0, path.c_str());
    ASSERT_EQ(1, conn.GetServerPool()->GetCount());
    EXPECT_STREQ("QuixConnect", conn.GetServerPool()->GetServer(0)->name);
}

} // namespace
