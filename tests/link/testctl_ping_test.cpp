// The test controller keeps a session's link alive as a controller does: 20155 pings once
// the session started, which the viewer echoes. A raw client plays the viewer here, so that
// the test relies on nothing but the wire.
#include "TestController.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Speaks the wire format by hand over one blocking TCP socket that it owns. Each message has an
// 8-byte header, with a 16-bit sink id, a 16-bit message id and a 32-bit payload length, all
// little-endian. Received bytes gather in m_in until a whole message is there.
class RawViewer {
public:
    explicit RawViewer(const CTestController& ctl)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = ctl.GetAddress();
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            close(m_fd);
            // Marks the viewer as unusable for Ok and keeps the destructor from closing the
            // descriptor twice.
            m_fd = -1;
            return;
        }
        const char primer[] = "CONNECTSERVERHOST\r\n\r\n";
        // 17 letters and two line ends make 21 bytes; the terminating zero is not sent.
        Send(primer, 21);
    }
    ~RawViewer()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    // MSG_NOSIGNAL turns a closed connection into a failed assertion instead of a signal that ends
    // the process.
    void Send(const void* data, size_t n) { ASSERT_EQ(static_cast<ssize_t>(n), send(m_fd, data, n, MSG_NOSIGNAL)); }
    void Send(int msgId, const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> wire = CTestController::Build(0, msgId, payload);
        Send(wire.data(), wire.size());
    }
    // The next message within the time; msgId -1 on time-out or end.
    TestCtlMessage Next(int ms)
    {
        TestCtlMessage m;
        m.msgId = -1;
        // The deadline is fixed once, so data trickling in cannot stretch the wait.
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            // Buffered bytes are tried before the socket, because one recv may bring several
            // messages or only part of one. A ping with an 8-byte payload needs 16 bytes here;
            // bytes after it stay for the next call.
            if (m_in.size() >= 8) {
                uint32_t len;
                memcpy(&len, &m_in[4], 4);
                if (m_in.size() >= 8 + len) {
                    m.sinkId = m_in[0] | m_in[1] << 8;
                    m.msgId = m_in[2] | m_in[3] << 8;
                    m.payload.assign(m_in.begin() + 8, m_in.begin() + 8 + len);
                    m_in.erase(m_in.begin(), m_in.begin() + 8 + len);
                    return m;
                }
            }
            long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd p{m_fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                return m;
            uint8_t buf[4096];
            ssize_t got = recv(m_fd, buf, sizeof(buf), 0);
            if (got <= 0)
                return m;
            m_in.insert(m_in.end(), buf, buf + got);
        }
    }
    // The login with the empty password, as a local viewer logs in.
    bool LogIn()
    {
        // The order is fixed: 14 asks for the challenge, 15 brings it, 27 carries the response
        // computed from its text, and 28 confirms the login.
        Send(14, {});
        TestCtlMessage challenge = Next(5000);
        if (challenge.msgId != 15 || challenge.payload.size() < 4)
            return false;
        uint32_t n;
        memcpy(&n, challenge.payload.data(), 4);
        // The announced length is capped at the bytes that really follow it, so the copy stays
        // inside the payload.
        std::string text(challenge.payload.begin() + 4, challenge.payload.begin() + 4 + std::min<size_t>(n, challenge.payload.size() - 4));
        uint8_t response[16];
        if (!CTestController::ExpectedResponse("", text, response))
            return false;
        std::vector<uint8_t> login;
        CTestController::PutInt32(login, 1);
        CTestController::PutInt32(login, 0);
        CTestController::PutString(login, "viewer");
        // The length of the response goes ahead of its 16 raw bytes.
        CTestController::PutInt32(login, 16);
        login.insert(login.end(), response, response + 16);
        CTestController::PutInt32(login, 22);
        for (const char* s : {"uuid", "uuid", "os"})
            CTestController::PutString(login, s);
        CTestController::PutString(login, "machine");
        Send(27, login);
        return Next(5000).msgId == 28;
    }

private:
    int m_fd = -1;
    std::vector<uint8_t> m_in;
};

int32_t Int(const std::vector<uint8_t>& p, size_t at)
{
    int32_t v = 0;
    // A payload too short for the value gives 0 instead of a read past its end.
    if (p.size() >= at + 4)
        memcpy(&v, &p[at], 4);
    return v;
}

TEST(TestControllerPing, PingsOnlyOnceTheSessionStartedAndRecordsTheEchoes)
{
    CTestController ctl;
    CTestController::Options o;
    // At this interval the 400 ms of silence checked after the login would have room for several
    // pings, so the silence shows that login alone does not start them.
    o.pingMs = 100;
    ASSERT_GT(ctl.Start(o), 0);
    RawViewer v(ctl);
    ASSERT_TRUE(v.Ok());
    ASSERT_TRUE(v.LogIn());
    // Logged in but no session: quiet.
    EXPECT_EQ(-1, v.Next(400).msgId);
    EXPECT_EQ(0, ctl.GetPingsSent());

    v.Send(20000, {});
    ASSERT_EQ(20001, v.Next(5000).msgId);
    // The first ping must have number 1, and its time may be 0, which is why lastMs starts below
    // that.
    int32_t lastSeq = 0, lastMs = -1;
    for (int i = 0; i < 3; i++) {
        TestCtlMessage ping = v.Next(10000);
        ASSERT_EQ(20155, ping.msgId);
        ASSERT_EQ(8u, ping.payload.size());
        EXPECT_EQ(lastSeq + 1, Int(ping.payload, 0));
        EXPECT_GE(Int(ping.payload, 4), lastMs);
        lastSeq = Int(ping.payload, 0);
        lastMs = Int(ping.payload, 4);
        v.Send(20155, ping.payload); // the echo
    }
    auto end = Clock::now() + std::chrono::seconds(10);
    // Sending an echo returns before the controller has counted it, so the test waits for the
    // count, but for no more than ten seconds.
    while (ctl.CountReceived(20155) < 3 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(3, ctl.CountReceived(20155));
    ctl.Stop();
}

TEST(TestControllerPing, AQuietControllerNeverPings)
{
    CTestController ctl;
    CTestController::Options o;
    o.pingMs = 0; // for tests of the viewer's silent-link close
    ASSERT_GT(ctl.Start(o), 0);
    RawViewer v(ctl);
    ASSERT_TRUE(v.Ok());
    ASSERT_TRUE(v.LogIn());
    // The session is started as in the other test, so the missing pings can only be due to the
    // interval of 0.
    v.Send(20000, {});
    ASSERT_EQ(20001, v.Next(5000).msgId);
    // Any message at all within half a second would fail this, not just a ping.
    EXPECT_EQ(-1, v.Next(500).msgId);
    EXPECT_EQ(0, ctl.GetPingsSent());
    ctl.Stop();
}

} // namespace
