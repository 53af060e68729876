// Client ports come from one counter for the whole process, shared by every session.
#include "media/RTSP.h"
#include "media/RTSPProfile.h"
#include "media/ScriptedRtspServer.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

int BindUdp(uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// This thread, and the threads it starts, into a network namespace of its own with only
// loopback up: no other program can take the ports the test counts on.
bool OwnLoopbackOnly()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    if (up) {
        lo.ifr_flags = short(lo.ifr_flags | IFF_UP);
        up = ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    }
    if (s >= 0)
        close(s);
    return up;
}

}  // namespace

TEST(RtspClientPorts, CountFromThe4232InAFreshProcessAndWrapAfter5000)
{
    // The first two sessions of the process, then the 5001st.
    EXPECT_EQ(CRTSP::NextClientPort(), 4232);
    EXPECT_EQ(CRTSP::NextClientPort(), 4234);
    for (int i = 3; i <= 5000; ++i) {
        const uint16_t p = CRTSP::NextClientPort();
        ASSERT_GE(p, 4232);
        ASSERT_LE(p, 14231);
    }
    EXPECT_EQ(CRTSP::NextClientPort(), 4232);

    // Threads taking ports at once never get the same one.
    CRTSP::ResetClientPortCounter();
    std::vector<std::thread> threads;
    std::vector<uint16_t> got(8 * 100);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                got[static_cast<size_t>(t * 100 + i)] = CRTSP::NextClientPort();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(std::set<uint16_t>(got.begin(), got.end()).size(), got.size());
}

TEST(RtspClientPorts, ATakenPortMovesOnToTheNext)
{
    // A session takes the counter's port; when another program holds it, the next one. In a
    // namespace of its own the next one stays free until the session takes it.
    if (!OwnLoopbackOnly())
        GTEST_SKIP() << "needs a network namespace of its own (root)";
    CRTSP::ResetClientPortCounter(0);
    const uint16_t first = CRTSP::NextClientPort();
    const int blocker = BindUdp(first);
    ASSERT_GE(blocker, 0);
    ScriptedRtspServer server([](const std::string& req, int) { return Reply(req, "200 OK"); });
    RtspSessionSetup setup;
    setup.url = CKTString(server.Url("/c").c_str());
    setup.controlUrl = setup.url;
    CRTSP rtsp(std::move(setup));
    CRTSP::ResetClientPortCounter(0);
    EXPECT_EQ(rtsp.OpenMediaSockets(CRTSPProfile()), 1);
    EXPECT_EQ(rtsp.ClientPort(), first + 2);
    close(blocker);
}
