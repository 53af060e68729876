// A link opened by system name through a connect server of our own on loopback, then the
// login against the test controller that the server points to.
#include "link_test_util.h"

#include "link/DiscoveryServer.h"
#include "link/FakeConnectServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

class Texts : public CConnectionListener {
public:
    void OnStatus(const char* text) override { texts.push_back(text); }
    bool Saw(const std::string& t) const
    {
        for (const std::string& s : texts)
            if (s == t)
                return true;
        return false;
    }
    std::vector<std::string> texts;
};

TEST(RemoteLogin, ConnectRemoteOpensTheLinkAndLogsIn)
{
    // One row per outcome. `last` is the final status text the listener must have seen, so a row
    // checks both the returned result and what the user was told.
    struct Case {
        const char* what;
        FakeConnectServer::FindMode mode;
        const char* password;
        LinkResult result;
        const char* last;
    } cases[] = {
        {"direct address, good password", FakeConnectServer::FIND_DIRECT, "pw", LinkResult::Up, "Login OK"},
        {"direct address, wrong password", FakeConnectServer::FIND_DIRECT, "bad", LinkResult::LoginFailed, "Password Rejected"},
        {"system not known, no discovery server", FakeConnectServer::FIND_NACK, "pw", LinkResult::NoConnection,
         "Can't resolve server address"},
    };
    // Set before the first case because the third one expects the lookup to end with the connect
    // server's refusal.
    SetDiscoveryServer("", kDiscoveryServerPort);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Controller, connect server, directory and client are built anew for each case, so no
        // login or saved state carries over to the next.
        CTestController controller;
        CTestController::Options o;
        o.password = "pw";
        ASSERT_GT(controller.Start(o), 0);
        FakeConnectServer connectServer;
        connectServer.target = controller.GetAddress();
        connectServer.findMode = c.mode;
        connectServer.Start();

        ScopedTempDir dir;
        // The temporary stream closes at the end of the statement, so the list is on disk before
        // the constructor below gets the directory.
        std::ofstream(dir.File("servers.txt")) << "only,127.0.0.1," << connectServer.Port() << "\n";
        CKTServer server(dir.Dir().c_str());
        server.GetConnection()->SetFlags(CQuixConnection::kFlagSkipProbe);
        server.SetCredentials(CCredentials("", c.password));
        Texts listener;
        EXPECT_EQ(c.result, server.ConnectRemote(CKTString("home"), &listener));
        // front() and back() are undefined on an empty vector, hence a fatal check here.
        ASSERT_FALSE(listener.texts.empty());
        EXPECT_EQ("Starting Connection to 'home'", listener.texts.front());
        EXPECT_EQ(c.last, listener.texts.back());
        // Compares two truth values, so it fails both when a good login leaves no connection and
        // when a failed one leaves a connection behind.
        EXPECT_EQ(c.result == LinkResult::Up, server.IsConnected() == 1);
        // Holds in all three cases, including straight after a successful login.
        EXPECT_EQ(LinkResult::NoConnection, server.Reconnect(500)) << "a link by name saves no address";
        connectServer.Stop();
    }
}

} // namespace
