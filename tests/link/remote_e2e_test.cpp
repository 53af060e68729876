// Remote login end to end: the comm server opens a link by system name through a fake connect
// server and logs in at the test controller, over reliable UDP through a lossy relay or over
// a TCP relay session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "link/FakeConnectServer.h"
#include "link/KTServer.h"
#include "link/LossyRelay.h"
#include "link/QuixConnection.h"
#include "link/RUDPClient.h"
#include "link_test_util.h"

namespace {

struct Texts : CConnectionListener {
    std::vector<std::string> texts;
    void OnStatus(const char* t) override { texts.push_back(t); }
    bool Saw(const std::string& t) const { return std::find(texts.begin(), texts.end(), t) != texts.end(); }
};

int ConnectTcp(const sockaddr_in& to)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The controller's end of a hole-punched link, carried on to the test controller over TCP.
struct UdpBridge {
    uint16_t port = 0;
    int sock = BindLoopbackUdp(&port);
    sockaddr_in controller;
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit UdpBridge(const sockaddr_in& ctl) : controller(ctl)
    {
        thread = std::thread([this] { Run(); });
    }
    ~UdpBridge()
    {
        stop = true;
        thread.join();
    }
    void Run()
    {
        sockaddr_in from{};
        while (!stop) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            uint8_t b[64];
            socklen_t fl = sizeof(from);
            if (recvfrom(sock, b, sizeof(b), 0, reinterpret_cast<sockaddr*>(&from), &fl) == 1 && b[0] == 6) {
                uint8_t ack = 7;
                sendto(sock, &ack, 1, 0, reinterpret_cast<sockaddr*>(&from), fl);
                break;
            }
        }
        if (stop) {
            close(sock);
            return;
        }
        CRUDPClient link(sock, from, 1);
        int tcp = ConnectTcp(controller);
        send(tcp, "CONNECTSERVERHOST\r\n\r\n", 21, MSG_NOSIGNAL);
        std::vector<uint8_t> buf(65536);
        while (!stop && link.IsUp()) {
            if (link.WaitReadable(5)) {
                int n = link.Receive(buf.data(), int(buf.size()));
                if (n > 0)
                    send(tcp, buf.data(), size_t(n), MSG_NOSIGNAL);
            }
            pollfd q{tcp, POLLIN, 0};
            if (poll(&q, 1, 0) > 0) {
                ssize_t n = recv(tcp, buf.data(), buf.size(), 0);
                if (n <= 0)
                    break;
                link.SendUDP(buf.data(), int(n), 0);
            }
        }
        close(tcp);
    }
};

// A TCP relay: takes the 4-byte session id, then splices the session to the test controller.
struct TcpRelay {
    uint16_t port = 0;
    int listener = ListenLoopbackTcp(&port);
    sockaddr_in controller;
    std::atomic<bool> stop{false};
    std::vector<uint8_t> sessionId;
    std::thread thread;
    explicit TcpRelay(const sockaddr_in& ctl) : controller(ctl)
    {
        thread = std::thread([this] { Run(); });
    }
    ~TcpRelay()
    {
        stop = true;
        thread.join();
        close(listener);
    }
    void Run()
    {
        pollfd p{listener, POLLIN, 0};
        while (!stop && poll(&p, 1, 10) <= 0) {
        }
        if (stop)
            return;
        int viewer = accept(listener, nullptr, nullptr);
        uint8_t sid[4];
        if (recv(viewer, sid, 4, MSG_WAITALL) != 4) {
            close(viewer);
            return;
        }
        sessionId.assign(sid, sid + 4);
        int ctl = ConnectTcp(controller);
        uint8_t buf[8192];
        while (!stop) {
            pollfd q[2] = {{viewer, POLLIN, 0}, {ctl, POLLIN, 0}};
            if (poll(q, 2, 10) <= 0)
                continue;
            bool done = false;
            for (int i = 0; i < 2; ++i) {
                if (!(q[i].revents & (POLLIN | POLLHUP)))
                    continue;
                ssize_t n = recv(q[i].fd, buf, sizeof(buf), 0);
                if (n <= 0 || send(q[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) != n)
                    done = true;
            }
            if (done)
                break;
        }
        close(viewer);
        close(ctl);
    }
};

struct RemoteLinkEndToEnd : ::testing::Test {
    ScopedTempDir dir;
    FakeConnectServer connectServer;
    CTestController controller;
    std::unique_ptr<CKTServer> comm;
    Texts texts;
    void Prepare(bool primer, std::vector<std::vector<uint8_t>> play = {})
    {
        std::ofstream(dir.File("servers.txt")) << "rs,127.0.0.1," << connectServer.Port() << "\n";
        CTestController::Options o;
        o.password = "pw";
        o.checkPrimer = primer;
        o.play = std::move(play);
        ASSERT_GT(controller.Start(o), 0);
        comm.reset(new CKTServer(dir.Dir().c_str()));
        comm->SetClientIdentity(CKTString("UUID-1"), CKTString("Machine"), CKTString("UUID-2"), CKTString("1.2.3"));
        comm->SetCredentials(CCredentials("", "pw"));
        comm->SetLoginTimeouts(15000, 15000);
        comm->GetConnection()->SetFlags(CQuixConnection::kFlagSkipProbe);
    }
    void TearDown() override
    {
        if (comm && comm->GetConnection())
            comm->GetConnection()->Close();
        comm.reset();
        connectServer.Stop();
    }
};

}  // namespace

TEST_F(RemoteLinkEndToEnd, OverReliableUdpThroughALossyPath)
{
    // After the login the controller sends 300 KB in 75 messages to every sink.
    std::vector<std::vector<uint8_t>> play;
    for (int i = 0; i < 75; ++i)
        play.push_back(Wire(0x7fff, 9000 + i % 3, std::vector<uint8_t>(4000, uint8_t(i))));
    Prepare(true, play);
    UdpBridge bridge(controller.GetAddress());
    LossyRelay path(0, bridge.port, {0.03, 0.03, 0.03}, 99);
    connectServer.findMode = FakeConnectServer::FIND_ACK;
    connectServer.target = LoopbackAddress(path.PortForA());
    connectServer.Start();
    ASSERT_EQ(comm->ConnectRemote(CKTString("home"), &texts), LinkResult::Up);
    EXPECT_TRUE(texts.Saw("UDP Connect OK"));
    EXPECT_TRUE(texts.Saw("Login OK"));
    EXPECT_TRUE(controller.WaitForLogin(2000));
    RecordingSink sink;
    comm->AddSink(&sink);
    auto t0 = std::chrono::steady_clock::now();
    while (sink.messages.size() < 75 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60))
        comm->Pump(50);
    EXPECT_EQ(sink.Count(9000) + sink.Count(9001) + sink.Count(9002), 75);
    comm->RemoveSink(&sink);
    EXPECT_EQ(comm->IsConnected(), 1);
    comm->GetConnection()->Close();  // while the far end still acknowledges
    EXPECT_EQ(comm->IsConnected(), 0);
}

TEST_F(RemoteLinkEndToEnd, OverATcpRelaySession)
{
    Prepare(false);  // a relay link carries no primer
    TcpRelay relay(controller.GetAddress());
    connectServer.findMode = FakeConnectServer::FIND_RELAY;
    connectServer.relayPort = relay.port;
    connectServer.sessionId = 77;
    connectServer.Start();
    comm->GetConnection()->SetFlags(CQuixConnection::kFlagSkipProbe);
    ASSERT_EQ(comm->ConnectRemote(CKTString("home"), &texts), LinkResult::Up);
    EXPECT_TRUE(texts.Saw("TURN: (sid:77)"));
    EXPECT_TRUE(texts.Saw("Login OK"));
    EXPECT_EQ(relay.sessionId, (std::vector<uint8_t>{77, 0, 0, 0}));
    EXPECT_TRUE(controller.WaitForLogin(2000));
}
