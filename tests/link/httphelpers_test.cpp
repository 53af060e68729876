#include "link/HttpHelpers.h"

#include "foundation/KTString.h"
#include "foundation/Sockets.h"
#include "foundation/refused_starts.h"
#include "link/HeldLookup.h"
#include "link/SilentListener.h"
#include "trace_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Names the fake lookup knows; every other name fails, so no test query leaves the machine.
struct FakeHost {
    const char* name;
    const char* ip;
};
const FakeHost kHosts[] = {
    {"cam.test", "127.0.0.5"},
    {"abcdef", "127.0.0.6"},
    {"ab", "127.0.0.7"},
};
std::vector<std::string> g_lookups;

int FakeLookup(const char* host, int, int, sockaddr_in* out)
{
    g_lookups.push_back(host);
    for (const FakeHost& h : kHosts) {
        if (strcmp(h.name, host) == 0) {
            memset(out, 0, sizeof *out);
            out->sin_family = AF_INET;
            inet_pton(AF_INET, h.ip, &out->sin_addr);
            return 1;
        }
    }
    return 0;
}

class ResolveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lookups.clear();
        prev_ = SetHostLookup(FakeLookup);
    }
    void TearDown() override { SetHostLookup(prev_ == SystemHostLookup ? nullptr : prev_); }
    HostLookupFn prev_ = nullptr;
};

std::string Text(const sockaddr_in& a)
{
    char ip[32];
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

TEST_F(ResolveTest, Table)
{
    struct Case {
        const char* text;
        int defaultPort;
        const char* expect; // null: must fail
    } cases[] = {
        {"192.168.1.20", 1443, "192.168.1.20:1443"},
        {"192.168.1.20:8080", 1443, "192.168.1.20:8080"},
        {"192.168.1.20:0", 1443, "192.168.1.20:1443"},
        {"10.0.0.1\r\n", 80, "10.0.0.1:80"},
        {"cam.test", 554, "127.0.0.5:554"},
        {"cam.test:8080", 554, "127.0.0.5:8080"},  // colon at index 8
        {"abcdef:8080", 554, "127.0.0.6:8080"},    // colon at index 6: still split
        {"ab:8080", 554, nullptr},                 // colon at index 2: too early
        {"cam.test:0", 554, nullptr},
        {"cam.test:99999", 554, nullptr},
        {"cam.test:80x", 554, nullptr},
        {"unknown.test", 80, nullptr},
        {"10.0.0.300", 80, nullptr},               // a part above 255 names no host
        {"10.0.0.1:70000", 80, nullptr},
        {"", 80, nullptr},
    };
    for (const Case& c : cases) {
        sockaddr_in out;
        memset(&out, 0xAB, sizeof out);
        int r = ResolveHostPort(c.text, out, c.defaultPort);
        if (c.expect) {
            ASSERT_EQ(r, 1) << c.text;
            EXPECT_EQ(out.sin_family, AF_INET) << c.text;
            EXPECT_EQ(Text(out), c.expect) << c.text;
        } else {
            EXPECT_EQ(r, 0) << c.text;
        }
    }
}

TEST_F(ResolveTest, DottedQuadNeedsNoLookupAndNullOrHugeTextFails)
{
    sockaddr_in out;
    ASSERT_EQ(ResolveHostPort("127.0.0.1:2198", out, 1), 1);
    EXPECT_TRUE(g_lookups.empty());
    ASSERT_EQ(ResolveHostPort(CKTString(L"cam.test:8080"), out, 1), 1);
    EXPECT_EQ(Text(out), "127.0.0.5:8080");
    EXPECT_EQ(ResolveHostPort(nullptr, out, 1), 0);
    std::string huge(5000, 'a');
    huge += ":8080";
    EXPECT_EQ(ResolveHostPort(huge.c_str(), out, 1), 0);
}

TEST(ResolveSystem, LocalhostFromHostsFile)
{
    sockaddr_in out;
    ASSERT_EQ(ResolveHostPort("localhost", out, 1443), 1);
    EXPECT_EQ(Text(out), "127.0.0.1:1443");
}

// A name server that does not answer holds no caller past its stop or its bound; callers of
// the same name share one lookup, and the answer reaches a caller still waiting.
TEST(ResolveUntil, ANameServerThatDoesNotAnswerHoldsNoCallerPastItsStopOrBound)
{
    constexpr unsigned kForEver = 3600000;
    HeldLookup lookup;
    sockaddr_in out;
    // A dotted quad needs no lookup at all.
    ASSERT_EQ(ResolveHostPortUntil("127.0.0.1:2198", out, 1, -1, kForEver), 1);
    EXPECT_EQ(Text(out), "127.0.0.1:2198");
    EXPECT_EQ(ResolveHostPortUntil("", out, 1, -1, kForEver), 0);

    CSockPair stop;
    std::thread stopper([&] {
        if (lookup.WaitForCallers(1))
            stop.Signal();
    });
    EXPECT_EQ(ResolveHostPortUntil("cam.test", out, 554, stop.m_read, kForEver), 0);
    stopper.join();
    // More callers of the name than there are places for lookups: they all share the one out.
    const std::string trace = Traced([&] {
        for (size_t i = 0; i <= kMaxHostLookups; ++i)
            EXPECT_EQ(ResolveHostPortUntil("cam.test", out, 554, -1, 20), 0);
    });
    EXPECT_EQ(trace.find("refused"), std::string::npos) << trace;
    EXPECT_EQ(lookup.Callers(), 1);

    int answered = -1;
    sockaddr_in late{};
    std::thread waiter([&] { answered = ResolveHostPortUntil("cam.test", late, 554, -1, kForEver); });
    lookup.Answer("127.0.0.5");
    lookup.Release();
    waiter.join();
    ASSERT_EQ(answered, 1);
    EXPECT_EQ(Text(late), "127.0.0.5:554");
    // The answered lookup is no longer out: the name is looked up again.
    ASSERT_EQ(ResolveHostPortUntil("cam.test", out, 554, -1, kForEver), 1);
    EXPECT_EQ(Text(out), "127.0.0.5:554");
}

// Names whose lookups never return cost a thread each, up to kMaxHostLookups: a further name is
// refused at once, and looked up once one of them has returned.
TEST(ResolveUntil, AtMostAFewNamesAreLookedUpAtOnce)
{
    HeldLookup lookup;
    sockaddr_in out;
    for (size_t i = 0; i < kMaxHostLookups; ++i) {
        const std::string name = "held" + std::to_string(i) + ".test";
        EXPECT_EQ(ResolveHostPortUntil(name.c_str(), out, 554, -1, 0), 0);
    }
    ASSERT_TRUE(lookup.WaitForCallers(int(kMaxHostLookups)));
    std::string trace = Traced([&] { EXPECT_EQ(ResolveHostPortUntil("one.more.test", out, 554, -1, 0), 0); });
    EXPECT_NE(trace.find("host lookup of one.more.test refused"), std::string::npos) << trace;
    lookup.Answer("127.0.0.9");
    lookup.Release();
    ASSERT_TRUE(lookup.WaitForReturns(int(kMaxHostLookups)));
    // The returned lookups leave their places (each once its answer is stored).
    bool looked = false;
    for (int i = 0; i < 6000 && !looked; ++i) {
        looked = ResolveHostPortUntil("one.more.test", out, 554, -1, 30000) == 1;
        if (!looked)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(looked);
    EXPECT_EQ(Text(out), "127.0.0.9:554");
}

// The system refuses the lookup's thread: that call fails, and the name is looked up by the next.
TEST(ResolveUntil, ARefusedLookupThreadFailsOnlyThatCall)
{
    HeldLookup lookup;
    lookup.Answer("127.0.0.5");
    lookup.Release();
    sockaddr_in out;
    {
        RefusedStarts refuse("Host Lookup");
        EXPECT_EQ(ResolveHostPortUntil("cam.test", out, 554, -1, 3600000), 0);
        EXPECT_EQ(refuse.Refused(), 1);
    }
    EXPECT_EQ(lookup.Callers(), 0);
    ASSERT_EQ(ResolveHostPortUntil("cam.test", out, 554, -1, 3600000), 1);
    EXPECT_EQ(Text(out), "127.0.0.5:554");
}

// A loopback listener on an ephemeral port.
struct Listener {
    int fd = -1;
    sockaddr_in addr{};
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        listen(fd, 8);
    }
    ~Listener() { close(fd); }
};

long long MsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

TEST(ConnectWithTimeout, ConnectsInBlockingModeWithAndWithoutLimit)
{
    Listener l;
    for (int ms : {0, 2500}) {
        int s = ConnectWithTimeout(l.addr, ms);
        ASSERT_GE(s, 0) << ms;
        EXPECT_EQ(fcntl(s, F_GETFL, 0) & O_NONBLOCK, 0) << ms;
        int peer = accept(l.fd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        EXPECT_EQ(send(s, "x", 1, MSG_NOSIGNAL), 1);
        char c = 0;
        EXPECT_EQ(recv(peer, &c, 1, 0), 1);
        EXPECT_EQ(c, 'x');
        close(peer);
        close(s);
    }
}

TEST(ConnectWithTimeout, RefusedConnectIsAFailure)
{
    sockaddr_in addr;
    {
        Listener l;
        addr = l.addr;
    } // closed: the port now refuses
    for (int ms : {0, 2500}) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ConnectWithTimeout(addr, ms), -1) << ms;
        EXPECT_LT(MsSince(t0), 1000) << ms;
    }
}

TEST(ConnectWithTimeout, GivesUpWhenThePeerDoesNotAnswer)
{
    SilentListener l;
    auto t0 = std::chrono::steady_clock::now();
    int s = ConnectWithTimeout(l.addr, 300);
    long long elapsed = MsSince(t0);
    if (s >= 0)
        close(s);
    EXPECT_EQ(s, -1);
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 2000);
}

TEST(ConnectWithTimeout, AStopEndsTheWait)
{
    SilentListener l;
    CSockPair stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.Signal();
    });
    // Far below the 30 s the connect would otherwise wait, however slow the machine.
    auto t0 = std::chrono::steady_clock::now();
    int s = ConnectWithTimeout(l.addr, 30000, stop.m_read);
    long long elapsed = MsSince(t0);
    stopper.join();
    if (s >= 0)
        close(s);
    // Already signalled: no wait at all.
    t0 = std::chrono::steady_clock::now();
    int again = ConnectWithTimeout(l.addr, 30000, stop.m_read);
    long long second = MsSince(t0);
    EXPECT_EQ(s, -1);
    EXPECT_LT(elapsed, 10000);
    EXPECT_EQ(again, -1);
    EXPECT_LT(second, 10000);
}

TEST(GetLastErrorText, StoresErrno)
{
    int err = 0;
    errno = ECONNREFUSED;
    EXPECT_STREQ(GetLastErrorText(&err), "Unknown.");
    EXPECT_EQ(err, ECONNREFUSED);
    EXPECT_STREQ(GetLastErrorText(nullptr), "Unknown.");
}

} // namespace
