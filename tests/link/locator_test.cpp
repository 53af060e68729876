// LAN discovery. The query rules are checked against a loopback responder; the broadcast
// itself runs only between two network namespaces that the test makes (a veth pair), so
// that no datagram leaves the machine.
#include "link/SysLocator.h"

#include "foundation/Clock.h"
#include "foundation/KTTime.h"
#include "netns_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Binds a UDP socket to a free loopback port and plays the controller's side. A test must call
// ReadQuery before Reply: reading a query is what stores its sender in peer, and Reply sends
// there.
struct Responder {
    int fd = -1;
    sockaddr_in addr{};
    sockaddr_in peer{};
    Responder()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        // sin_port is still zero here, so bind picks a free port; getsockname then writes the real
        // one into addr, which the tests pass to SetDestination.
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Responder()
    {
        if (fd >= 0)
            close(fd);
    }
    // One query datagram; its bytes, empty on time-out.
    std::vector<uint8_t> ReadQuery(int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        uint8_t b[64];
        socklen_t len = sizeof(peer);
        ssize_t n = recvfrom(fd, b, sizeof(b), 0, reinterpret_cast<sockaddr*>(&peer), &len);
        // An error or an empty datagram gives the same empty vector as a time-out.
        return n > 0 ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
    }
    void Reply(const std::vector<uint8_t>& d)
    {
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    }
};

// Lays out the 40-byte reply: code at 0, address at 4, port at 8, type and subtype at 10 and 11,
// and 28 name bytes from 12. Numbers are copied in host order, and a name of 28 characters leaves
// no terminator.
std::vector<uint8_t> MakeReply(int code, uint32_t ip, uint16_t port, uint8_t type, uint8_t subtype, const std::string& name)
{
    std::vector<uint8_t> r(40, 0);
    memcpy(&r[0], &code, 4);
    memcpy(&r[4], &ip, 4);
    memcpy(&r[8], &port, 2);
    r[10] = type;
    r[11] = subtype;
    memcpy(&r[12], name.data(), std::min<size_t>(28, name.size()));
    return r;
}

TEST(LocatorTest, FirstCallQueriesAtOnce)
{
    Responder r;
    ASSERT_GE(r.fd, 0);
    CSysLocator loc(300);
    loc.SetDestination(r.addr);
    SysLocatorReply out;
    EXPECT_EQ(0, loc.GetNextReply(&out, 0));
    std::vector<uint8_t> q = r.ReadQuery(500);
    // Code 1 as a little-endian 32-bit number, then four zero bytes.
    EXPECT_EQ(std::vector<uint8_t>({1, 0, 0, 0, 0, 0, 0, 0}), q);
    EXPECT_EQ(0, loc.GetSendError());
}

// On the viewer's clock, stepped 50 ms per call for 1400 ms: a query at once, then one each
// time more than the interval has passed since the last (at 350, 700, 1050 and 1400 ms).
TEST(LocatorTest, QueriesOncePerInterval)
{
    Responder r;
    ASSERT_GE(r.fd, 0);
    CManualClock clock(10000);
    SetCurrentClock(&clock);
    {
        CSysLocator loc(300);
        loc.SetDestination(r.addr);
        SysLocatorReply out;
        // At 300 ms the elapsed time only equals the interval, so nothing is sent until 350.
        for (int t = 0; t <= 1400; t += 50) {
            loc.GetNextReply(&out, 0);
            clock.AdvanceMs(50);
        }
    }
    // The locator is gone by now, and the clock, a local, must be uninstalled before it goes out
    // of scope.
    SetCurrentClock(nullptr);
    int queries = 0;
    // Stops at the fifth query without reading on, so that a sixth would still be queued for the
    // check below.
    while (!r.ReadQuery(5000).empty() && ++queries < 5) {
    }
    EXPECT_EQ(5, queries);
    // Any further query was sent before the calls ended: it would be waiting already.
    EXPECT_TRUE(r.ReadQuery(100).empty());
}

TEST(LocatorTest, RepliesAreCheckedBySizeAndCode)
{
    Responder r;
    CSysLocator loc(300);
    loc.SetDestination(r.addr);
    SysLocatorReply out;
    // Replies can be sent only once a query has been read, so one is provoked first.
    loc.GetNextReply(&out, 0);
    ASSERT_FALSE(r.ReadQuery(500).empty());

    std::vector<uint8_t> longer = MakeReply(2, 0x0100007f, 2198, 1, 0, "Long");
    longer.push_back(0);
    r.Reply(longer);
    r.Reply(MakeReply(2, 0x0200000a, 2199, 1, 0x80, "Second"));
    EXPECT_EQ(0, loc.GetNextReply(&out, 500)) << "41 bytes are dropped";
    EXPECT_EQ(1, loc.GetNextReply(&out, 500));
    EXPECT_EQ(0x0200000au, out.address);
    EXPECT_EQ(2199, out.port);
    EXPECT_EQ(0x80, out.subtype);
    EXPECT_STREQ("Second", out.name);

    // A code other than 2 also returns 0, yet out has already been overwritten: the return value
    // decides, not the record.
    r.Reply(MakeReply(3, 0x0300000a, 1, 1, 0, "Three"));
    EXPECT_EQ(0, loc.GetNextReply(&out, 500));
    EXPECT_EQ(3, out.code);
    EXPECT_EQ(0, memcmp(out.name, "Three", 5));

    // The name fills its field, so it must be read with a length limit.
    r.Reply(MakeReply(2, 1, 1, 1, 0, std::string(28, 'N')));
    EXPECT_EQ(1, loc.GetNextReply(&out, 500));
    EXPECT_EQ(std::string(28, 'N'), std::string(out.name, strnlen(out.name, sizeof(out.name))));
}

TEST(LocatorTest, SystemInfoQuery)
{
    Responder r;
    CSysLocator loc(300);
    loc.SetDestination(r.addr);
    SysInfoRecord info;
    EXPECT_EQ(0, loc.GetSystemInfo(&info, 0));
    EXPECT_EQ(std::vector<uint8_t>({0x47, 0x48, 0, 0, 0, 0, 0, 0}), r.ReadQuery(500)); // 18503
    // The filler lets the last of the 180 bytes show that the whole record was copied.
    std::vector<uint8_t> reply(180, 0xab);
    int32_t code = 18504;
    memcpy(reply.data(), &code, 4);
    r.Reply(std::vector<uint8_t>(40, 0)); // a LAN reply is not a system record
    r.Reply(reply);
    EXPECT_EQ(0, loc.GetSystemInfo(&info, 500));
    EXPECT_EQ(1, loc.GetSystemInfo(&info, 500));
    EXPECT_EQ(0xab, info.bytes[179]);
}

// ---- broadcast between two namespaces

TEST(LocatorTest, BroadcastFindsAControllerOnTheLink)
{
    NamespacePair ns;
    if (!ns.ok)
        GTEST_SKIP() << ns.why;

    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    std::atomic<bool> ready{false};
    std::thread responder([&] {
        RunLanResponder(ns.b, stop, ready, [&](int fd, const sockaddr_in& from, socklen_t len) {
            queries++;
            uint32_t ip;
            inet_pton(AF_INET, "192.0.2.2", &ip);
            std::vector<uint8_t> r = MakeReply(2, ip, 2198, 1, 0, "Namespace Controller");
            sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&from), len);
        });
    });
    for (int i = 0; i < 100 && !ready; i++)
        SleepMs(10);

    int found = 0;
    SysLocatorReply reply{};
    std::thread viewer([&] {
        // A network namespace belongs to the thread on Linux, so the viewer has its own, and the
        // locator is made after Enter to get its socket there.
        if (!NamespacePair::Enter(ns.a))
            return;
        CSysLocator loc(300);
        for (int i = 0; i < 40 && !found; i++)
            found = loc.GetNextReply(&reply, 50);
    });
    viewer.join();
    // Stopped only after the viewer is done, as the responder must answer during the search.
    stop = true;
    responder.join();
    // Checked after both joins: an early return past a joinable thread would terminate the
    // process.
    ASSERT_TRUE(ready.load()) << "responder could not bind port 444";
    EXPECT_EQ(1, found);
    EXPECT_GE(queries.load(), 1);
    EXPECT_STREQ("Namespace Controller", reply.name);
    char text[32];
    inet_ntop(AF_INET, &reply.address, text, sizeof(text));
    EXPECT_STREQ("192.0.2.2", text);
    EXPECT_EQ(2198, reply.port);
}

} // namespace
