// Client ports come from one counter for the whole process, shared by every session.
#include "media/RTSP.h"
#include "media/RTSPProfile.h"
#include "media/ScriptedRtspServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    // A session takes the counter's port; when another program holds it, the next one.
    for (int start = 0; start < 200; start += 2) {
        CRTSP::ResetClientPortCounter(start);
        const uint16_t first = CRTSP::NextClientPort();
        int blocker = BindUdp(first);
        int blockerRtcp = BindUdp(static_cast<uint16_t>(first + 1));
        int nextFree = BindUdp(static_cast<uint16_t>(first + 2));
        int nextFreeRtcp = BindUdp(static_cast<uint16_t>(first + 3));
        const bool usable = blocker >= 0 && nextFree >= 0 && nextFreeRtcp >= 0;
        for (int s : {blocker, blockerRtcp, nextFree, nextFreeRtcp})
            if (s >= 0 && s != blocker)
                close(s);
        if (!usable) {
            if (blocker >= 0)
                close(blocker);
            continue;  // another program uses these ports: try further up
        }
        ScriptedRtspServer server([](const std::string& req, int) { return Reply(req, "200 OK"); });
        RtspSessionSetup setup;
        setup.url = CKTString(server.Url("/c").c_str());
        setup.controlUrl = setup.url;
        CRTSP rtsp(std::move(setup));
        CRTSP::ResetClientPortCounter(start);
        EXPECT_EQ(rtsp.OpenMediaSockets(CRTSPProfile()), 1);
        EXPECT_EQ(rtsp.ClientPort(), first + 2);
        close(blocker);
        return;
    }
    GTEST_SKIP() << "no free client ports found";
}
