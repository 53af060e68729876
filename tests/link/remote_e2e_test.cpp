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
#include "link/RemoteBridges.h"
#include "link/QuixConnection.h"
#include "link/RUDPClient.h"
#include "link_test_util.h"

namespace {

struct Texts : CConnectionListener {
    std::vector<std::string> texts;
    void OnStatus(const char* t) override { texts.push_back(t); }
    bool Saw(const std::string& t) const { return std::find(texts.begin(), texts.end(), t) != texts.end(); }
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
        // `comm` is null if Prepare stopped at its assertion. The link is closed before its owner
        // goes, and the connect server is stopped last.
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
    // The second number cycles through 9000, 9001 and 9002, 25 messages of each, which is why the
    // test adds up three counts to reach 75.
    for (int i = 0; i < 75; ++i)
        play.push_back(Wire(0x7fff, 9000 + i % 3, std::vector<uint8_t>(4000, uint8_t(i))));
    Prepare(true, play);
    UdpBridge bridge(controller.GetAddress());
    LossyRelay path(0, bridge.port, {0.03, 0.03, 0.03}, 99);
    connectServer.findMode = FakeConnectServer::FIND_ACK;
    // The address handed out is the relay's port for end A, not the bridge, so the link's
    // datagrams have to cross the lossy path to reach the controller.
    connectServer.target = LoopbackAddress(path.PortForA());
    connectServer.Start();
    ASSERT_EQ(comm->ConnectRemote(CKTString("home"), &texts), LinkResult::Up);
    EXPECT_TRUE(texts.Saw("UDP Connect OK"));
    EXPECT_TRUE(texts.Saw("Login OK"));
    EXPECT_TRUE(controller.WaitForLogin(2000));
    RecordingSink sink;
    comm->AddSink(&sink);
    auto t0 = std::chrono::steady_clock::now();
    // Pump is called until 75 messages are in; the 60 seconds only bound a run that would fail.
    while (sink.messages.size() < 75 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60))
        comm->Pump(50);
    EXPECT_EQ(sink.Count(9000) + sink.Count(9001) + sink.Count(9002), 75);
    // `comm` lives until TearDown but the sink is a local, so it has to be taken off the list
    // before it goes out of scope.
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
    // The session id crosses the wire as four bytes, lowest first: 77 becomes 77, 0, 0, 0.
    EXPECT_EQ(relay.sessionId, (std::vector<uint8_t>{77, 0, 0, 0}));
    EXPECT_TRUE(controller.WaitForLogin(2000));
}
