// Login, link opening and reconnection against the test controller over loopback TCP.
#include "link_test_util.h"

#include "foundation/KTTime.h"
#include "link/KTQuery.h"
#include "link/SysLocator.h"
#include "netns_util.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <poll.h>
#include <thread>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Keeps the status texts in order and across connects, so a test that compares them after a second
// connect must clear them first.
class TextListener : public CConnectionListener {
public:
    void OnStatus(const char* text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// Gives each test a server with its own temporary directory, a controller to play against and a
// listener. Nothing is connected until Connect runs, so a test can set time-outs or add sinks
// before that.
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.reset(new CKTServer(dir.Dir().c_str()));
        server->SetClientIdentity(CKTString("UUID-1"), CKTString(L"Machine \u00e9"), CKTString("UUID-2"),
                                  CKTString("13.4.1"));
    }
    // Releases the server first: listener and controller are declared after it, so without this
    // they would be destroyed while it still exists.
    void TearDown() override { server.reset(); }

    // Starts the controller with the options and connects with the given password.
    LinkResult Connect(const CTestController::Options& options, const std::string& password,
                       ClientType type = ClientType::Viewer)
    {
        if (controller.Start(options) < 0)
            return LinkResult::NoConnection;
        server->SetClientType(type);
        server->SetCredentials(CCredentials("", password.c_str()));
        return server->Connect(controller.GetAddress(), &listener, 2000);
    }

    ScopedTempDir dir;
    std::unique_ptr<CKTServer> server;
    CTestController controller;
    TextListener listener;
};

TEST_F(LoginTest, GoodPasswordLogsInAndAnnouncesTheClient)
{
    CTestController::Options o;
    o.password = "secret";
    ASSERT_EQ(LinkResult::Up, Connect(o, "secret"));
    EXPECT_TRUE(controller.PrimerSeen());
    EXPECT_EQ(std::vector<std::string>({"Get Challenge", "Challenge OK", "Login OK"}), listener.texts);
    EXPECT_TRUE(server->IsConnected());

    TestCtlLogin login = controller.GetLogin();
    ASSERT_TRUE(login.parsed);
    EXPECT_EQ(1493, login.version);
    EXPECT_EQ(0, login.clientCode);
    EXPECT_EQ("Vir Evoduz 8.3 Build 945.123 Rel", login.product);
    EXPECT_EQ(16, login.responseLength);
    EXPECT_EQ(22, login.loginValue);
    EXPECT_EQ("UUID-1", login.uuid);
    EXPECT_EQ("UUID-2", login.uuid2);
    EXPECT_EQ("13.4.1", login.osVersion);
    EXPECT_TRUE(login.machineNameWide);
    // The name was set as a wide string and must come back as UTF-16, with the accented letter
    // intact.
    EXPECT_EQ(std::u16string(u"Machine \u00e9"), login.machineName);

    // 8120 follows the acceptance; the version reply is kept by the pump.
    ASSERT_TRUE(controller.WaitForMessage(8120, 2000));
    PumpUntil(server.get(), [&](PumpResult) { return server->GetServerVersion() != 0; });
    // 8 goes in the top byte, 3 in the next and 123 at the bottom: 0x0803007B.
    EXPECT_EQ(8u << 24 | 3u << 16 | 123u, server->GetServerVersion());
}

TEST_F(LoginTest, WrongPasswordIsRejectedAndTheLinkClosed)
{
    // Any reply but 28 is a rejection: 29 is the controller's own, 5000 a stray one.
    for (int rejectId : {29, 5000}) {
        SCOPED_TRACE(rejectId);
        CTestController::Options o;
        o.password = "secret";
        o.rejectId = rejectId;
        listener.texts.clear();
        EXPECT_EQ(LinkResult::LoginFailed, Connect(o, "Secret"));
        EXPECT_EQ(std::vector<std::string>({"Get Challenge", "Challenge OK", "Password Rejected"}), listener.texts);
        EXPECT_FALSE(server->IsConnected());
        EXPECT_EQ(0, controller.CountReceived(8120));
        controller.Stop();
    }
}

TEST_F(LoginTest, KeysFromPasswordsOfEveryLength)
{
    // The controller checks the response with an independent AES: 16 zero bytes of key for
    // an empty password, AES-128 up to 16 bytes, AES-256 from 17 to 32.
    const char* passwords[] = {"", "a", "0123456789abcdef", "0123456789abcdefg",
                               "0123456789abcdef0123456789abcdef"};
    // The lengths 0, 1, 16, 17 and 32 cover both sides of the change from AES-128 to AES-256 and
    // the longest usable password. Login succeeds only if both sides derive the same key.
    for (const char* pw : passwords) {
        SCOPED_TRACE(pw);
        CTestController::Options o;
        o.password = pw;
        listener.texts.clear();
        EXPECT_EQ(LinkResult::Up, Connect(o, pw));
        controller.Stop();
    }
}

TEST_F(LoginTest, ChallengeShorterThanABlockIsZeroPadded)
{
    CTestController::Options o;
    o.password = "pw";
    o.challenge = "abcde";
    EXPECT_EQ(LinkResult::Up, Connect(o, "pw"));
    uint8_t expected[16];
    // Five characters and eleven zero bytes make the 16-byte block. The length has to be given to
    // the string, since a plain literal would end at its first zero.
    ASSERT_TRUE(CTestController::ExpectedResponse("pw", std::string("abcde") + std::string(11, '\0'), expected));
    EXPECT_EQ(0, memcmp(expected, controller.GetLogin().response, 16));
}

// 33 characters are one more than the longest key takes. The challenge exchange still runs, so
// message 14 arrives, but message 27 is not sent, and the listener sees the same texts as for a
// wrong password.
TEST_F(LoginTest, PasswordTooLongForAKeyIsRefusedWithoutSending)
{
    CTestController::Options o;
    o.password = std::string(33, 'p');
    EXPECT_EQ(LinkResult::LoginFailed, Connect(o, o.password));
    EXPECT_EQ(std::vector<std::string>({"Get Challenge", "Challenge OK", "Password Rejected"}), listener.texts);
    EXPECT_TRUE(controller.WaitForMessage(14, 1000));
    EXPECT_EQ(0, controller.CountReceived(27));
    EXPECT_FALSE(server->IsConnected());
}

// Codes do not rise with the types: 7 gives 5, between 6 with 13 and 8 with 18, and types 0 and 10
// both give 0. A change to the mapping needs a change here.
TEST_F(LoginTest, ClientTypeSelectsTheClientCode)
{
    struct Case {
        int type, code;
    } cases[] = {{0, 0}, {1, 3}, {2, 4}, {3, 9}, {6, 13}, {7, 5}, {8, 18}, {9, 19}, {10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CTestController::Options o;
        o.password = "pw";
        // A new server for each case keeps settings from the previous type out. It lacks the
        // identity given in SetUp, and the login still succeeds.
        server.reset(new CKTServer(dir.Dir().c_str()));
        // The system name of the LAN types is a setting of its own: the login uses the password.
        server->SetSystemName(CKTString("System"));
        EXPECT_EQ(LinkResult::Up, Connect(o, "pw", static_cast<ClientType>(c.type)));
        EXPECT_EQ(c.code, controller.GetLogin().clientCode);
        server.reset();
        controller.Stop();
    }
}

TEST_F(LoginTest, ControllerThatNeverAnswers)
{
    // Both waits are cut to 300 ms, so each case ends well below the 3000 ms bound.
    server->SetLoginTimeouts(300, 300);
    // Silence is reported by the step it hits: without a challenge the text is "No Response From
    // Server", while silence after the login counts as a rejected password.
    struct Case {
        const char* what;
        bool answerChallenge;
        const char* last;
    } cases[] = {
        {"no challenge", false, "No Response From Server"},
        {"no reply to the login", true, "Password Rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestController::Options o;
        o.answerChallenge = c.answerChallenge;
        o.answerLogin = false;
        listener.texts.clear();
        uint32_t start = GetTickMs();
        EXPECT_EQ(LinkResult::LoginFailed, Connect(o, ""));
        EXPECT_LT(ElapsedMs(start), 3000u);
        EXPECT_EQ(c.last, listener.texts.back());
        EXPECT_FALSE(server->IsConnected());
        controller.Stop();
    }
}

TEST_F(LoginTest, ViewerRequestsAreAnswered)
{
    CTestController::Options o;
    o.systemName = "Casa Test";
    o.sessionId = 31;
    ASSERT_EQ(LinkResult::Up, Connect(o, ""));
    CKTQuery name;
    name.SetTimeout(2000);
    CKTMSG request(0, 8058, 0);
    CKTMSG* reply = nullptr;
    ASSERT_EQ(1, name.Query(&reply, &request));
    // Two integers stand before the text in the payload and have to be read to reach it.
    reply->GetInt32();
    reply->GetInt32();
    CKTString text = reply->GetString();
    EXPECT_FALSE(reply->HasReadError());
    EXPECT_STREQ("Casa Test", text.GetNarrow());
    CKTQuery session;
    session.SetTimeout(2000);
    // Starts at -1, so a query that left it unset would not pass as 31.
    int id = -1;
    ASSERT_EQ(1, session.QueryInt(&id, 20000, 1024, 576));
    EXPECT_EQ(31, id);
}

// Payloads run from 0 to 60 bytes (i % 13 times 5) and the stream is cut into single bytes, so
// headers and payloads alike reach the reader in pieces.
TEST_F(LoginTest, PlayedStreamArrivesWholeWhateverTheCuts)
{
    RecordingSink sink;
    CTestController::Options o;
    std::vector<std::vector<uint8_t>> messages;
    for (int i = 0; i < 200; i++) {
        std::vector<uint8_t> payload(static_cast<size_t>(i % 13) * 5, static_cast<uint8_t>(i));
        o.play.push_back(Wire(0x7fff, 9000 + i, payload));
    }
    o.playChunk = 1;
    ASSERT_EQ(LinkResult::Up, Connect(o, ""));
    server->AddSink(&sink);
    PumpUntil(server.get(), [&](PumpResult) { return sink.messages.size() >= 200; });
    ASSERT_EQ(200u, sink.messages.size());
    for (int i = 0; i < 200; i++)
        EXPECT_EQ(9000 + i, sink.messages[static_cast<size_t>(i)].msgId);
    // The sink is a local and the server lives until TearDown, so the server must let go of it
    // here.
    server->RemoveSink(&sink);
}

TEST_F(LoginTest, LinkDroppedMidMessageIsReportedOnce)
{
    RecordingSink sink;
    CTestController::Options o;
    o.play.push_back(Wire(0x7fff, 9100, {1, 2, 3, 4}));
    o.play.push_back(Wire(0x7fff, 9101, std::vector<uint8_t>(1000, 7)));
    // 8 + 4 bytes of the first message, then the 8-byte header and 500 of 1000 payload bytes: 520
    // in all.
    o.dropAfterBytes = 12 + 8 + 500; // the first message whole, half of the second
    server->AddSink(&sink);
    ASSERT_EQ(LinkResult::Up, Connect(o, ""));
    PumpResult result = PumpUntil(server.get(), [](PumpResult r) { return r == PumpResult::LinkDown; });
    EXPECT_EQ(PumpResult::LinkDown, result);
    EXPECT_EQ(PumpResult::LinkDown, server->Pump(0)); // the sinks learn it at the next step
    EXPECT_EQ(1, sink.Count(9100));
    EXPECT_EQ(0, sink.Count(9101));
    // One 1 for the link coming up and one 0 for its loss, although the pump returned LinkDown
    // twice.
    EXPECT_EQ(std::vector<int>({1, 0}), sink.states);
    EXPECT_FALSE(server->IsConnected());
    server->RemoveSink(&sink);
}

// Only a header is sent, with no payload behind it, so the link has to close on the announced
// length alone, without waiting for the data.
TEST_F(LoginTest, MessageLongerThanTheLimitClosesTheLink)
{
    CTestController::Options o;
    std::vector<uint8_t> header = Wire(0, 9200);
    // Written low byte first over the zero length at bytes 4 to 7: 1000000 is 0x000F4240, so 40 42
    // 0F 00.
    uint32_t len = 1000000; // 1,000,008 bytes with the header
    for (int i = 0; i < 4; i++)
        header[4 + i] = static_cast<uint8_t>(len >> (8 * i));
    o.play.push_back(header);
    ASSERT_EQ(LinkResult::Up, Connect(o, ""));
    PumpResult result = PumpUntil(server.get(), [](PumpResult r) { return r == PumpResult::LinkDown; });
    EXPECT_EQ(PumpResult::LinkDown, result);
    EXPECT_FALSE(server->IsConnected());
}

TEST_F(LoginTest, ReconnectUsesTheSavedAddress)
{
    EXPECT_EQ(LinkResult::NoConnection, server->Reconnect(500)); // nothing saved yet
    CTestController::Options o;
    ASSERT_EQ(LinkResult::Up, Connect(o, ""));
    server->GetConnection()->Close();
    EXPECT_EQ(LinkResult::Up, server->Reconnect(500));
    EXPECT_EQ(2, controller.GetConnections());
}

TEST_F(LoginTest, AdoptedConnectionLogsIn)
{
    CTestController::Options o;
    o.password = "pw";
    ASSERT_GT(controller.Start(o), 0);
    for (const char* pw : {"pw", "wrong"}) {
        SCOPED_TRACE(pw);
        server->SetCredentials(CCredentials("", pw));
        CQuixConnection* conn = new CQuixConnection(0, GetServerListPath());
        ASSERT_EQ(kConnectOK, conn->ConnectDirect(controller.GetAddress(), 1000));
        listener.texts.clear();
        bool good = std::string(pw) == "pw";
        EXPECT_EQ(good ? LinkResult::Up : LinkResult::LoginFailed, server->AdoptConnection(conn, &listener)); // the server owns it now
        // Even after a failed login the server keeps the adopted object, so the test must neither
        // delete it nor count on its being connected.
        EXPECT_EQ(conn, server->GetConnection());
        EXPECT_EQ(good ? 1 : 0, server->IsConnected());
        EXPECT_EQ(good ? "Login OK" : "Password Rejected", listener.texts.back());
    }
    EXPECT_EQ(LinkResult::NoConnection, server->AdoptConnection(nullptr, &listener));
}

TEST_F(LoginTest, LoopbackClientRetriesEveryPumpStep)
{
    // Type 10 reconnects through 127.0.0.1:2198; with nothing listening each step tries
    // once and then pauses 250 ms.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(CKTServer::kLoopbackPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connect is refused at once if nothing listens. If it succeeds, the pump would
    // connect too and the test would prove nothing.
    bool busy = connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(probe);
    if (busy)
        GTEST_SKIP() << "something listens on 127.0.0.1:2198";
    server->SetClientType(ClientType::Loopback);
    uint32_t start = GetTickMs();
    EXPECT_EQ(PumpResult::LinkDown, server->Pump(0));
    // Ten milliseconds less than the pause allow for a coarse clock.
    EXPECT_GE(ElapsedMs(start), 240u);
    EXPECT_FALSE(server->IsConnected());
}

// A lost link of a self-reconnecting client type is found again through LAN discovery:
// the server runs in one namespace, a responder and two controllers in the other.
TEST(AutoReconnectTest, FindsTheControllerOnTheLan)
{
    // In each case the reply to be skipped is sent first and the one to be taken second, with a
    // controller behind each. A client that took the first answer would connect to the wrong one
    // and show up in the counts.
    struct Case {
        const char* what;
        const char* wanted;     // stored system name
        uint8_t skipType, skipSubtype;
        const char* skipName;
        uint8_t takeType, takeSubtype;
        const char* takeName;
    } cases[] = {
        {"no name: type 3 skipped, type 1 with subtype 0x80 taken", "", 3, 0, "Any", 1, 0x80, "Any"},
        {"no name: subtype 0x10 skipped", "", 1, 0x10, "Any", 0, 0, "Any"},
        {"by name, case-sensitive", "Casa", 1, 0, "casa", 1, 0, "Casa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NamespacePair ns;
        if (!ns.ok)
            GTEST_SKIP() << ns.why;
        uint32_t controllerIp;
        inet_pton(AF_INET, "192.0.2.2", &controllerIp);
        // Declared outside the thread, so that the counts can be read after it ends, but started
        // inside it, as their sockets belong to the namespace of the thread that makes them.
        CTestController skip, take;
        std::atomic<bool> stop{false}, ready{false};
        std::thread lan([&] {
            if (!NamespacePair::Enter(ns.b))
                return;
            CTestController::Options o;
            // On failure ready stays false: the viewer is not started, and the check below fails
            // instead of the test hanging.
            if (skip.Start(o, 0, controllerIp) < 0 || take.Start(o, 0, controllerIp) < 0)
                return;
            RunLanResponder(ns.b, stop, ready, [&](int fd, const sockaddr_in& from, socklen_t len) {
                auto reply = [&](int port, uint8_t type, uint8_t subtype, const char* name) {
                    SysLocatorReply r{};
                    r.code = 2;
                    r.address = controllerIp;
                    r.port = static_cast<uint16_t>(port);
                    r.type = type;
                    r.subtype = subtype;
                    memcpy(r.name, name, std::min(strlen(name), sizeof(r.name)));
                    sendto(fd, &r, sizeof(r), 0, reinterpret_cast<const sockaddr*>(&from), len);
                };
                reply(skip.GetPort(), c.skipType, c.skipSubtype, c.skipName);
                reply(take.GetPort(), c.takeType, c.takeSubtype, c.takeName);
            });
        });
        for (int i = 0; i < 200 && !ready; i++)
            SleepMs(10);
        int connected = 0;
        if (ready) {
            std::thread viewer([&] {
                if (!NamespacePair::Enter(ns.a))
                    return;
                ScopedTempDir dir;
                CKTServer server(dir.Dir().c_str());
                server.SetClientType(ClientType::LanPanel5);
                server.SetSystemName(CKTString(c.wanted));
                // Each step pumps up to 50 ms until the link is up; a client that finds nothing
                // gives up after 60 steps.
                for (int i = 0; i < 60 && !server.IsConnected(); i++)
                    server.Pump(50);
                connected = server.IsConnected();
            });
            viewer.join();
        }
        // The thread is joined before any ASSERT can return, since destroying a joinable one would
        // terminate the process.
        stop = true;
        lan.join();
        ASSERT_TRUE(ready.load());
        EXPECT_EQ(1, connected);
        EXPECT_EQ(0, skip.GetConnections());
        EXPECT_EQ(1, take.GetConnections());
        skip.Stop();
        take.Stop();
    }
}

} // namespace
