/*
 * Checks CSTUN_Query against a small UDP server that runs in its own thread on loopback. The
 * fixture writes a list file naming that server, lets CServerPool compute the file's checksum and
 * passes it to the server before the thread starts; the query object then reads the same file.
 * Tests steer the answers through atomics and compare the recorded requests byte for byte.
 */
#include "link/STUNQuery.h"

#include "link/ServerPool.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A connect server on loopback: answers probes with the pool's checksum, locate requests
// and relay requests as configured, and records the requests it saw.
class FakeConnectServer {
public:
    // Set by the test while the server thread runs.
    std::atomic<bool> online{true};
    std::atomic<bool> shortFirst{false}; // a truncated answer before the real one
    std::atomic<uint32_t> checksum{0};

    // Binds to port 0 and reads the address back, since the list file needs the port the system
    // chose.
    FakeConnectServer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
        socklen_t len = sizeof addr_;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len);
    }
    // Separate from construction because the checksum depends on a file that itself contains the
    // port.
    void Start() { thread_ = std::thread([this] { Run(); }); }
    ~FakeConnectServer()
    {
        // The thread sees the flag after at most one 10 ms poll. It is joined before the close so
        // that it never works on a closed descriptor.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(fd_);
    }
    int Port() const { return ntohs(addr_.sin_port); }
    std::vector<std::vector<uint8_t>> Requests()
    {
        // Hands out a copy under the lock, as the server thread may be appending meanwhile.
        std::lock_guard<std::mutex> lock(m_);
        return requests_;
    }

private:
    void Reply(const sockaddr_in& to, std::vector<uint8_t> r)
    {
        sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void Run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) != 1)
                continue;
            uint8_t buf[256];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(m_);
                // Recorded before any reply goes out, so a client that has its answer can rely on
                // finding its request here.
                requests_.emplace_back(buf, buf + n);
            }
            std::vector<uint8_t> r;
            if (buf[0] == 10) { // probe: mapped address, then the list checksum
                // Byte 0 is the type, bytes 1 to 16 the mapped address and bytes 17 to 20 the
                // checksum. Port and address are copied in network order, as they arrived.
                r.assign(21, 0);
                r[0] = 11;
                r[1] = 16;
                r[2] = 2;
                memcpy(&r[3], &from.sin_port, 2);
                memcpy(&r[5], &from.sin_addr, 4);
                const uint32_t sum = checksum;
                memcpy(&r[17], &sum, 4);
                Reply(from, r);
            } else if (buf[0] == 149) {
                if (!online) {
                    Reply(from, {151});
                    continue;
                }
                if (shortFirst)
                    Reply(from, {150, 1, 2});
                // Type byte, 16 address bytes and three 32-bit fields make 29 bytes.
                r.assign(29, 0);
                r[0] = 150;
                for (int i = 1; i < 17; ++i)
                    r[i] = uint8_t(i);
                int32_t fields[3] = {7, -8, 0x01020304};
                memcpy(&r[17], fields, 12);
                Reply(from, r);
            } else if (buf[0] == 12) {
                if (!online) {
                    Reply(from, {4, 'O', 'f', 'f', 'L', 'i', 'n', 'e'});
                    continue;
                }
                // The numbers are little-endian: 39 30 00 00 is 0x3039, session 12345, and D2 04
                // is 0x04D2, port 1234.
                r = {13, 0x39, 0x30, 0, 0, 0xD2, 0x04};
                Reply(from, r);
            }
        }
    }

    int fd_ = -1;
    sockaddr_in addr_{};
    std::mutex m_;
    std::vector<std::vector<uint8_t>> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class STUNQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/stunquery-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in
        // zero.
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
        path_ = dir_ + "/servers.txt";
        FILE* f = fopen(path_.c_str(), "w");
        fprintf(f, "Fake,127.0.0.1,%d\n", server_.Port());
        fclose(f);
        // The order matters: the file must be complete before Load, and the checksum set before
        // the server answers its first probe.
        CServerPool pool(path_.c_str(), 0);
        pool.Load();
        pool.ComputeChecksum();
        server_.checksum = pool.GetChecksum();
        server_.Start();
    }
    void TearDown() override
    {
        // rmdir only removes an empty directory, so the file goes first.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    FakeConnectServer server_;
    std::string dir_, path_;
};

TEST_F(STUNQueryTest, ProbesThenLocatesTheSystem)
{
    // The three-byte answer of type 150 arrives first and must be passed over for the full one.
    server_.shortFirst = true;
    CSTUN_Query q(path_.c_str(), 0);
    EXPECT_EQ(q.GetNetworkState(), 6); // one server cannot tell the NAT type
    ASSERT_EQ(q.Locate("Home"), 1);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(q.GetMappedAddress()[i], i + 1);
    EXPECT_EQ(q.GetField(0), 7);
    EXPECT_EQ(q.GetField(1), -8);
    EXPECT_EQ(q.GetField(2), 0x01020304);
    EXPECT_STREQ(q.GetServerName(), "Fake");
    EXPECT_STREQ(q.GetServerAddress(), "127.0.0.1");
    auto reqs = server_.Requests();
    ASSERT_FALSE(reqs.empty());
    // The request has a fixed 65 bytes: type 149, then the name padded with zeros to 64.
    std::vector<uint8_t> expect(65, 0);
    expect[0] = 149;
    memcpy(&expect[1], "Home", 4);
    EXPECT_EQ(reqs.back(), expect);
}

TEST_F(STUNQueryTest, RelayQueryKeepsSessionAndPort)
{
    CSTUN_Query q(path_.c_str(), 0);
    // The name is sent with one byte per character: U+00E9 fits as 0xE9, while U+4E2D does not and
    // becomes a question mark.
    ASSERT_EQ(q.QueryRelay(L"Home\u00e9\u4e2d"), 1);
    EXPECT_EQ(q.GetSessionId(), 12345);
    EXPECT_EQ(q.GetRelayPort(), 1234);
    auto reqs = server_.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back()[0], 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&reqs.back()[1])), "Home\xe9?");
}

TEST_F(STUNQueryTest, OfflineAnswers)
{
    // Probes are still answered while offline, so the zeros come from the refusals of the locate
    // and relay requests.
    server_.online = false;
    CSTUN_Query q(path_.c_str(), 0);
    EXPECT_EQ(q.Locate("Home"), 0);
    EXPECT_EQ(q.QueryRelay(L"Home"), 0);
}

TEST(STUNQueryTexts, NatTypesAndVersion)
{
    EXPECT_STREQ(CSTUN_Query::NatTypeText(4), "ASYM-NAT");
    EXPECT_STREQ(CSTUN_Query::NatTypeText(5), "SYM-NAT");
    EXPECT_STREQ(CSTUN_Query::NatTypeText(8), "PORT FORWARD");
    EXPECT_STREQ(CSTUN_Query::NatTypeText(6), "");
    // One byte, one byte and a 16-bit number: 0x0A is 10, 0x0B is 11 and 0x0102 is 258.
    EXPECT_EQ(CSTUN_Query::VersionText(int32_t(0x0A0B0102)), "10.11.258");
    // The value is negative as an int32_t, yet its top byte must read as 255.
    EXPECT_EQ(CSTUN_Query::VersionText(int32_t(0xFF000000)), "255.0.0");
}

} // namespace
