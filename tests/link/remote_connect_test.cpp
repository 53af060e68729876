/*
 * Tests a viewer's connection set-up and link handling end to end over loopback sockets, with fake
 * peers running on their own threads. A test fills in what a fake should answer, starts it, calls
 * the connection, then checks the result code, the progress texts and what the fakes recorded. The
 * fixture owns a rendezvous server, a temporary server list naming it and a connection that skips
 * the network probe; the fake controllers play the far end of a punched or direct link. Fakes
 * record on their own threads, so a test waits on a count or joins the thread before it reads. The
 * network state and the discovery server are set through free functions, so their values outlast a
 * single connection.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DirList.h"
#include "foundation/refused_starts.h"
#include "link/BsdSockAddr.h"
#include "link/DiscoveryServer.h"
#include "link/FakeConnectServer.h"
#include "wait_count.h"
#include "link/NetworkState.h"
#include "link/QuixConnection.h"
#include "link/RUDPClient.h"
#include "link/ServerPool.h"
#include "trace_capture.h"

namespace {

// Keeps the progress texts in order of arrival. There is no lock, so the tests look at them after
// the connecting call has returned.
struct Listener : CConnectionListener {
    std::vector<std::string> texts;
    void OnStatus(const char* text) override { texts.push_back(text); }
    // Compares the whole text, so "Creating Connection." and "Creating Connection.." count as
    // different texts.
    bool Saw(const std::string& t) const { return std::find(texts.begin(), texts.end(), t) != texts.end(); }
    int Count(const std::string& prefix) const
    {
        return int(std::count_if(texts.begin(), texts.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
};

// One datagram for a fake peer's thread, waited for at most 10 ms: its length, or -1.
ssize_t ReceiveSoon(int sock, uint8_t* buf, size_t size, sockaddr_in& from, socklen_t& fromLength)
{
    // The short wait lets the peers' loops come back to their stop flag; a plain blocking receive
    // would keep their destructors waiting in join.
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0)
        return -1;
    // recvfrom takes this as the room available and overwrites it with the length used, so it has
    // to be set before each call; the callers start it at 0.
    fromLength = sizeof(from);
    return recvfrom(sock, buf, size, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
}

// The controller's end of a hole-punched link: answers HELLO, then runs a reliable-UDP client.
struct FakeController {
    // Must stay declared above sock: members are initialised in order, and the bind writes the
    // chosen port here. Below it, the "= 0" would wipe the port out.
    uint16_t port = 0;
    int sock = BindLoopbackUdp(&port);
    // While false, HELLOs are still counted but get no reply, which makes a silent target. It may
    // be switched while the thread runs.
    std::atomic<bool> answer{true};
    CWaitableCount hellos;
    std::atomic<uint16_t> viewerPort{0};
    std::unique_ptr<CRUDPClient> client;  // read once ready is set
    std::atomic<bool> ready{false};
    std::thread thread;
    std::atomic<bool> stop{false};
    FakeController()
    {
        // Started in the constructor body, when the members declared after the thread, such as
        // stop, are already initialised.
        thread = std::thread([this] {
            while (!stop) {
                uint8_t b[64];
                sockaddr_in from{};
                socklen_t fl = 0;
                ssize_t n = ReceiveSoon(sock, b, sizeof(b), from, fl);
                // A HELLO is a single byte 6 and its acknowledgement a single byte 7; other
                // datagrams are dropped.
                if (n == 1 && b[0] == 6) {
                    // Stored before the count goes up, so that a thread woken by the count finds
                    // the port.
                    viewerPort = ntohs(from.sin_port);
                    hellos.Add();
                    if (!answer)
                        continue;
                    uint8_t ack = 7;
                    sendto(sock, &ack, 1, 0, reinterpret_cast<sockaddr*>(&from), fl);
                    // The client takes over the socket, and this thread returns soon after, so
                    // that two readers never compete for the link's datagrams.
                    client.reset(new CRUDPClient(sock, from, 1));
                    sock = -1;  // owned by the client now
                    // Set last: client is a plain pointer, and this atomic store is what makes it
                    // visible to the test's thread. Setting it earlier would let WaitClient return
                    // before the pointer is there.
                    ready = true;
                    return;
                }
            }
        });
    }
    ~FakeController()
    {
        stop = true;
        // The thread may be creating the client at this moment, so it is joined before client and
        // sock are touched. The socket is closed here if no client was made.
        thread.join();
        client.reset();
        if (sock >= 0)
            close(sock);
    }
    sockaddr_in Addr() const { return LoopbackAddress(port); }
    bool WaitClient(int ms = 3000)
    {
        // Polls in steps of 10 ms, so the default 3000 ms gives at most 300 turns. Call it before
        // using client.
        for (int i = 0; i < ms / 10 && !ready; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ready && client != nullptr;
    }
};

// The controller's end of a hole punch that answers HELLO but holds back its answer to the
// link's parameters until released, so that the viewer's set-up is known to be waiting in
// the parameter exchange.
struct HeldParamsController {
    uint16_t port = 0;
    int sock = BindLoopbackUdp(&port);
    std::mutex lock;
    std::condition_variable changed;
    // All three flags are guarded by lock; a change is followed by notify_all, since both the test
    // and the peer's thread wait on the same condition.
    bool paramsSeen = false, released = false, stop = false;
    std::thread thread;
    HeldParamsController()
    {
        thread = std::thread([this] {
            for (;;) {
                {
                    // The lock is held for the check alone. Kept through the receive, it would
                    // hold up the test in WaitParams or Release.
                    std::lock_guard<std::mutex> g(lock);
                    if (stop)
                        return;
                }
                uint8_t b[64];
                sockaddr_in from{};
                socklen_t fl = 0;
                ssize_t n = ReceiveSoon(sock, b, sizeof(b), from, fl);
                uint8_t answer = 0;
                if (n == 1 && b[0] == 6) {
                    answer = 7;
                } else if (n == 25 && b[0] == 22) {
                    // The link's parameters are a 25-byte datagram starting with 22, and 23 is the
                    // answer. While it is held back this thread reads nothing, so repeated
                    // datagrams wait in the socket.
                    std::unique_lock<std::mutex> g(lock);
                    paramsSeen = true;
                    changed.notify_all();
                    // Waiting for stop as well lets the destructor end a peer that was never
                    // released. The answer then still goes out once, on a socket that stays open
                    // until after the join.
                    changed.wait(g, [this] { return released || stop; });
                    answer = 23;
                }
                if (answer)
                    sendto(sock, &answer, 1, 0, reinterpret_cast<sockaddr*>(&from), fl);
            }
        });
    }
    ~HeldParamsController()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
        }
        changed.notify_all();
        thread.join();
        close(sock);
    }
    sockaddr_in Addr() const { return LoopbackAddress(port); }
    bool WaitParams()
    {
        std::unique_lock<std::mutex> g(lock);
        // False after 10 s without parameters, so a broken set-up fails the test instead of
        // hanging it.
        return changed.wait_for(g, std::chrono::seconds(10), [this] { return paramsSeen; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            released = true;
        }
        changed.notify_all();
    }
};

// A TCP listener standing in for a controller reached directly: collects what arrives.
struct TcpSink {
    uint16_t port = 0;
    int listener = ListenLoopbackTcp(&port);
    std::thread thread;
    // Written by the thread without a lock; Wait joins the thread before handing it out.
    std::string received;
    std::atomic<bool> done{false};
    TcpSink()
    {
        thread = std::thread([this] {
            pollfd p{listener, POLLIN, 0};
            // The 5 s run from construction, so a test has to connect within that time.
            if (poll(&p, 1, 5000) <= 0)
                return;
            int s = accept(listener, nullptr, nullptr);
            char buf[256];
            for (;;) {
                pollfd q{s, POLLIN, 0};
                // Reading ends when the sender closes or after 500 ms of silence, whichever comes
                // first.
                if (poll(&q, 1, 500) <= 0)
                    break;
                ssize_t n = recv(s, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                received.append(buf, size_t(n));
            }
            close(s);
            done = true;
        });
    }
    ~TcpSink()
    {
        // On Linux this wakes a thread still polling the listener, so the join need not sit out
        // the 5 s when nobody connected.
        shutdown(listener, SHUT_RDWR);
        thread.join();
        close(listener);
    }
    std::string Wait()
    {
        thread.join();
        // Leaves a joinable thread behind for the destructor, as joining one that was already
        // joined throws.
        thread = std::thread([] {});
        return received;
    }
};

std::string TempServerList(const std::string& text)
{
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/ovix-remote-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy of the
    // template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    std::string dir = mkdtemp(buf.data()) ? buf.data() : "/nonexistent";
    std::string path = dir + "/servers.txt";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before a connection reads it.
    std::ofstream(path) << text;
    return path;
}

// Removes a list made by TempServerList together with its directory.
void RemoveServerList(const std::string& path)
{
    // Cuts off the file name and removes the whole directory, so the path must be one that
    // TempServerList made: "/tmp/d/servers.txt" removes "/tmp/d".
    RemoveTree(path.substr(0, path.rfind('/')).c_str());
}

// A server list that goes away with its directory at the end of the scope.
struct ScopedServerList {
    explicit ScopedServerList(const std::string& text) : path(TempServerList(text)) {}
    ~ScopedServerList() { RemoveServerList(path); }
    std::string path;
};

// SetUp does not start the server: a test first sets the answers it wants and then calls Start,
// directly or through the Serve helpers.
struct RemoteFixture : ::testing::Test {
    FakeConnectServer server;
    std::string path;
    std::unique_ptr<CQuixConnection> conn;
    Listener listener;
    void SetUp() override
    {
        // A list line is name, host and port; the name comes back in the text "Using STUN Server:
        // only".
        path = TempServerList("only," + std::string("127.0.0.1,") + std::to_string(server.Port()) + "\n");
        conn.reset(new CQuixConnection(0, path.c_str()));
        // Without the probe a test chooses the network state itself, or takes what Connect
        // assumes. ProbeDecidesTheRequestType builds a connection without this flag.
        conn->SetFlags(CQuixConnection::kFlagSkipProbe);
        SetDiscoveryServer("", kDiscoveryServerPort);
    }
    // The server answers FIND with the controller's address and starts.
    void ServeFindAck(FakeController& controller, bool answers)
    {
        // Set before the server starts, thus before a viewer can be told the controller's address.
        controller.answer = answers;
        server.findMode = FakeConnectServer::FIND_ACK;
        server.target = controller.Addr();
        server.Start();
    }
    // The same, and it answers the relay request with a relay session.
    void ServeFindAckThenRelay(FakeController& controller, bool answers)
    {
        // The relay answers are set first because ServeFindAck starts the server.
        server.relayFindMode = FakeConnectServer::FIND_RELAY;
        // Each byte differs so that the tests can check the byte order: the text shows it as
        // decimal 168496141, and on the wire it starts with 0x0d.
        server.sessionId = 0x0a0b0c0d;
        ServeFindAck(controller, answers);
    }
    void TearDown() override
    {
        // The connection goes first, while the server that may carry its relay link is still
        // running; its list file goes last.
        conn.reset();
        server.Stop();
        RemoveServerList(path);
    }
};

}  // namespace

TEST_F(RemoteFixture, HolePunchingOpensAReliableUdpLink)
{
    FakeController controller;
    ServeFindAck(controller, true);
    ASSERT_EQ(conn->Connect(&listener, "home"), 1);
    // Checks that each text appeared; their order is not checked.
    const char* expected[] = {"Starting Connection to 'home'", "Discovering Network...", "Asymm NAT Detected",
                              "Using STUN Server: only", "Found Target System", "Creating Connection.",
                              "UDP Connect OK"};
    for (const char* t : expected)
        EXPECT_TRUE(listener.Saw(t)) << t;
    EXPECT_EQ(GetNetworkState(), 4);
    // The FIND request names the system in a 64-byte field.
    std::vector<uint8_t> find = server.Requests().back();
    // One type byte plus the 64-byte name field. A short name leaves zeros behind it, which the
    // string comparison below relies on.
    ASSERT_EQ(find.size(), 65u);
    EXPECT_EQ(find[0], 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(find.data() + 1), "home");

    // The viewer can be connected before the controller's thread has built its client, so the
    // pointer must not be used until this returns.
    ASSERT_TRUE(controller.WaitClient());
    EXPECT_EQ(conn->IsConnected(), 1);
    EXPECT_EQ(controller.client->Params().slotCount, 512);
    ASSERT_EQ(conn->Send("ping", 4, 0), 1);
    char buf[16];
    ASSERT_EQ(controller.client->WaitReadable(2000), 1);
    EXPECT_EQ(controller.client->Receive(buf, sizeof(buf)), 4);
    ASSERT_EQ(controller.client->SendUDP("pong!", 5, 0), 1);
    ASSERT_EQ(conn->WaitReadable(2000), 1);
    EXPECT_EQ(conn->Receive(buf, sizeof(buf)), 5);
    EXPECT_EQ(std::string(buf, 5), "pong!");
    conn->Close();
    EXPECT_EQ(conn->IsConnected(), 0);
    EXPECT_EQ(conn->WaitReadable(0), 1);  // no transport
}

TEST_F(RemoteFixture, SilentTargetFallsBackToRelay)
{
    FakeController controller;
    ServeFindAckThenRelay(controller, false);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(conn->ConnectViaServer(4, "home", &listener), kConnectOK);
    // Ten waits, one for each dot checked below, have to pass before the relay is tried: 2400 ms
    // means 240 ms for each on average. A shorter time would mean that the punch was given up
    // early.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2400));
    // The silent controller may not have read the last HELLOs yet.
    EXPECT_EQ(controller.hellos.WaitAtLeast(10, kCountWaitMs), 10);
    EXPECT_TRUE(listener.Saw("FAILED: Trying TURN"));
    EXPECT_TRUE(listener.Saw("TURN: (sid:168496141)"));
    // The progress line grows by a dot per wait.
    for (int dots = 1; dots <= 10; ++dots)
        EXPECT_TRUE(listener.Saw("Creating Connection" + std::string(size_t(dots), '.'))) << dots;
    // One plain FIND (type 2) and then one relay request (type 12), so the fallback asks the
    // server a second time instead of reusing the first answer.
    EXPECT_EQ(server.CountType(2), 1);
    EXPECT_EQ(server.CountType(12), 1);
    EXPECT_EQ(conn->IsConnected(), 1);
    ASSERT_EQ(conn->Send("relayed", 7, 0), 1);
    std::vector<uint8_t> got;
    // Up to 2 s for 11 bytes: the 4 of the session id, low byte first, and the 7 of "relayed".
    for (int i = 0; i < 200 && got.size() < 11; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = server.RelayBytes();
    }
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0], 0x0d);
    EXPECT_EQ(got[3], 0x0a);
    EXPECT_EQ(std::string(got.begin() + 4, got.end()), "relayed");
}

// The system refuses the punched link's receive thread: the link, which would carry nothing,
// is given up and the set-up goes on through the relay.
TEST_F(RemoteFixture, ARefusedReceiveThreadFallsBackToTheRelay)
{
    FakeController controller;
    ServeFindAckThenRelay(controller, true);
    // In force to the end of the test. The controller does answer HELLO here, so the punch itself
    // succeeds and the viewer's own thread is what fails.
    RefusedStarts refuse("RXThread");
    EXPECT_EQ(conn->ConnectViaServer(4, "home", &listener), kConnectOK);
    // Shows that a start really was refused; without it the test could pass for another reason.
    EXPECT_GE(refuse.Refused(), 1);
    EXPECT_FALSE(listener.Saw("UDP Connect OK"));
    EXPECT_TRUE(listener.Saw("FAILED: Trying TURN"));
    EXPECT_TRUE(listener.Saw("TURN: (sid:168496141)"));
    EXPECT_EQ(conn->IsConnected(), 1);
}

// State 5 asks for a relay session at once (type 12), but the server answers with an address to
// punch. When that punch fails there is no relay request left to fall back on, so the set-up ends
// instead of asking again.
TEST_F(RemoteFixture, RelayRequestAnsweredWithFindAckIsPunchedOnce)
{
    FakeController controller;
    ServeFindAck(controller, false);
    EXPECT_EQ(conn->ConnectViaServer(5, "home", &listener), kConnectNoControllerResponse);
    EXPECT_EQ(server.CountType(2), 0);
    EXPECT_EQ(server.CountType(12), 1);
    EXPECT_TRUE(listener.Saw("STUN connection timeout, no response from controller"));
    EXPECT_EQ(conn->IsConnected(), 0);
}

TEST_F(RemoteFixture, ServerAnswers)
{
    TcpSink direct;
    // A bound TCP socket that does not listen: connecting to it is refused.
    int refusing = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in ra = LoopbackAddress(0);
    socklen_t rl = sizeof(ra);
    bind(refusing, reinterpret_cast<sockaddr*>(&ra), sizeof(ra));
    // The bind asked for port 0; this reads back the port the system picked, which the table below
    // uses.
    getsockname(refusing, reinterpret_cast<sockaddr*>(&ra), &rl);
    // finds is the number of FIND requests the case should cost: 1 when the server gives a usable
    // answer, 5 when its replies hold nothing the viewer knows.
    struct Case {
        const char* what;
        FakeConnectServer::FindMode mode;
        uint16_t relayPort;
        int result;
        const char* text;
        int finds;
    } cases[] = {
        {"not known", FakeConnectServer::FIND_NACK, 0, kConnectNotLocated, "Controller is not active with STUN server", 1},
        {"unknown types only", FakeConnectServer::FIND_UNKNOWN_TYPES, 0, kConnectNoServerResponse,
         "No response from STUN server", 5},
        {"relay port refused", FakeConnectServer::FIND_RELAY, ntohs(ra.sin_port), kConnectNoServerResponse,
         "Cannot connect to STUN server for TURN session", 1},
        {"direct address", FakeConnectServer::FIND_DIRECT, 0, kConnectOK, nullptr, 1},
    };
    server.target = LoopbackAddress(direct.port);
    server.Start();
    // The case that connects has to be last, since the checks after the loop look at its link. The
    // sink waits 5 s from its construction, and three failing cases of under 1.5 s each take less
    // than 4.5 s.
    for (const Case& c : cases) {
        server.findMode = c.mode;
        server.relayPort = c.relayPort;
        // The server's count runs on over the cases, so each case is measured from here. If one
        // FIND came before, the second case waits for a total of 6, and 6 - 1 gives 5.
        int before = server.CountType(2);
        Listener l;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(conn->ConnectViaServer(4, "home", &l), c.result) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500)) << c.what;
        if (c.text) {
            EXPECT_TRUE(l.Saw(c.text)) << c.what;
        }
        // The server records on its own thread: the last FIND may still be queued.
        EXPECT_EQ(server.WaitCountType(2, before + c.finds) - before, c.finds) << c.what;
    }
    EXPECT_EQ(conn->IsConnected(), 1);
    conn->Close();
    // The link is closed first, which ends the sink's reading. A direct link is expected to have
    // sent just this line.
    EXPECT_EQ(direct.Wait(), "CONNECTSERVERHOST\r\n\r\n");
    close(refusing);
}

TEST_F(RemoteFixture, RelayToAnIPv6Server)
{
    uint16_t port = 0;
    int l = ListenLoopbackTcp(&port, true);
    if (l < 0)
        GTEST_SKIP() << "no IPv6 loopback";
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(9);  // the relay reply's port replaces the record's
    AddressRecord rec;
    ASSERT_TRUE(SetAddressRecord(rec, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    // The session id -2 is 0xfffffffe as 32 bits, so its bytes arrive as fe ff ff ff.
    ASSERT_EQ(conn->ConnectRelay(reinterpret_cast<const sockaddr*>(rec.addr), rec.length, rec.family, port, -2,
                                 &listener),
              kConnectOK);
    // Accepting after ConnectRelay has returned works because the system completes the connection
    // in the listener's queue.
    int s = accept(l, nullptr, nullptr);
    uint8_t sid[4] = {};
    EXPECT_EQ(recv(s, sid, 4, MSG_WAITALL), 4);
    EXPECT_EQ(sid[0], 0xfe);
    EXPECT_EQ(sid[3], 0xff);
    close(s);
    close(l);
    // Lengths outside the address storage are refused before anything is made.
    EXPECT_EQ(conn->ConnectRelay(reinterpret_cast<const sockaddr*>(rec.addr), 0, 30, port, 1, nullptr),
              kConnectInternalError);
    EXPECT_EQ(conn->ConnectRelay(reinterpret_cast<const sockaddr*>(rec.addr), 129, 30, port, 1, nullptr),
              kConnectInternalError);
}

TEST_F(RemoteFixture, LongNameIsCutToSixtyFourBytes)
{
    server.findMode = FakeConnectServer::FIND_NACK;
    server.Start();
    std::string name(70, 'x');
    // Changing letters reveal a shifted or misplaced cut, which 70 equal ones would hide. The
    // first letter cut off is name[64], 'A' + 64 % 26 = 'M'.
    for (int i = 0; i < 70; ++i)
        name[size_t(i)] = char('A' + i % 26);
    EXPECT_EQ(conn->ConnectViaServer(4, name.c_str(), nullptr), kConnectNotLocated);
    std::vector<uint8_t> find = server.Requests().back();
    ASSERT_EQ(find.size(), 65u);
    // The name fills the whole field, so there is no terminating zero and the comparison goes by
    // length.
    EXPECT_EQ(std::string(find.begin() + 1, find.end()), name.substr(0, 64));
}

TEST_F(RemoteFixture, RepliesFromStrangersAreIgnored)
{
    FakeController controller;
    server.findMode = FakeConnectServer::FIND_ACK;
    server.target = controller.Addr();
    // The reply holds a usable address but comes from another socket than the one asked, so it
    // must be treated as no answer.
    server.replyFromStranger = true;
    server.Start();
    EXPECT_EQ(conn->ConnectViaServer(4, "home", &listener), kConnectNoServerResponse);
    // Answered only by a stranger: the last FIND may still be queued.
    EXPECT_EQ(server.WaitCountType(2, 5), 5);
    // No HELLO at all: the address in the stranger's reply was not followed.
    EXPECT_EQ(controller.hellos.Get(), 0);
}

TEST_F(RemoteFixture, HelloAckFromAStrangerDoesNotOpenTheLink)
{
    // The target stays silent for its first HELLOs while a stranger answers them.
    FakeController controller;
    ServeFindAck(controller, false);
    std::atomic<bool> stop{false};
    std::thread stranger([&] {
        uint16_t p;
        int s = BindLoopbackUdp(&p);
        int answered = 0;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // One acknowledgement for each rise in the count. It goes to the port the HELLO came
            // from, so it does reach the viewer's socket and can be refused for its sender alone.
            if (controller.hellos.Get() > answered && controller.viewerPort) {
                answered = controller.hellos.Get();
                sockaddr_in to = LoopbackAddress(controller.viewerPort);
                uint8_t ack = 7;
                sendto(s, &ack, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            }
            // From the third HELLO on the real target may answer, so the link can open in the end
            // and the test need not run into the relay fallback.
            if (controller.hellos.Get() >= 3)
                controller.answer = true;
        }
        close(s);
    });
    EXPECT_EQ(conn->ConnectViaServer(4, "home", &listener), kConnectOK);
    stop = true;
    stranger.join();
    // Had a stranger's acknowledgement been accepted, the viewer would have stopped sending HELLOs
    // before the third.
    EXPECT_GE(controller.hellos.Get(), 3);
    ASSERT_TRUE(controller.WaitClient());
    // Data arriving at the controller's client shows that the link leads to the target and not to
    // the stranger.
    ASSERT_EQ(conn->Send("x", 1, 0), 1);
    EXPECT_EQ(controller.client->WaitReadable(2000), 1);
}

TEST_F(RemoteFixture, SilentAndCancelBits)
{
    server.findMode = FakeConnectServer::FIND_NACK;
    server.Start();
    conn->SetFlags(CQuixConnection::kFlagSkipProbe | CQuixConnection::kFlagSilent);
    EXPECT_EQ(conn->Connect(&listener, "home"), 0);
    // The silent bit still lets the first text through and holds back those that follow.
    ASSERT_EQ(listener.texts.size(), 1u);
    EXPECT_EQ(listener.texts[0], "Starting Connection to 'home'");

    // A recognisable value, set so that a cancelled Connect that touches the state is noticed.
    SetNetworkState(6);
    conn->SetFlags(CQuixConnection::kFlagSkipProbe | CQuixConnection::kFlagCancel);
    int finds = server.CountType(2) + server.CountType(12);
    Listener l;
    EXPECT_EQ(conn->Connect(&l, "home"), 0);
    EXPECT_EQ(GetNetworkState(), 6);  // left as it was
    EXPECT_EQ(server.CountType(2) + server.CountType(12), finds);
    // The calls run in the order written while the array is being built. They rely on the cancel
    // bit still being set after the Connect above.
    struct Step {
        const char* what;
        int result;
    } steps[] = {
        {"server", conn->ConnectViaServer(4, "home", &l)},
        {"relay", conn->ConnectRelay(reinterpret_cast<const sockaddr*>("\x10\x02\0\0\x7f\0\0\x01"), 16, 2, 1, 1, &l)},
        {"discovery", [&] {
             // Gives a host that resolves, so that the refusal comes from the cancel bit and not
             // from a missing server.
             SetDiscoveryServer("127.0.0.1", 1);
             return conn->ConnectViaDiscovery(&l, "home");
         }()},
    };
    for (const Step& s : steps)
        EXPECT_EQ(s.result, kConnectInternalError) << s.what;
}

namespace {

// Sets the cancel bit when a given progress text appears, as a user pressing Cancel would.
struct CancellingListener : Listener {
    // Not owned; the connection has to outlive the listener.
    CQuixConnection* conn;
    std::string trigger;
    CancellingListener(CQuixConnection* c, std::string t) : conn(c), trigger(std::move(t)) {}
    void OnStatus(const char* text) override
    {
        // Recorded before the cancel, so the trigger text itself can be found afterwards.
        Listener::OnStatus(text);
        // Cancels from inside the set-up's own progress call. The whole text is compared, so a
        // trigger with three dots does not fire at one or two.
        if (trigger == text)
            conn->Cancel();
    }
};

}  // namespace

TEST_F(RemoteFixture, CancelDuringSetUp)
{
    FakeController controller;
    ServeFindAck(controller, false);
    // The first case cancels before a server is asked, the second in the middle of the HELLO
    // waits, where the next text would have four dots.
    struct Case {
        const char* trigger;
        const char* never;  // a text that must not follow
    } cases[] = {
        {"Discovering Network...", "Using STUN Server: only"},
        {"Creating Connection...", "Creating Connection...."},
    };
    for (const Case& c : cases) {
        // Replaces the whole set of flags and so clears the cancel bit left by the round before.
        conn->SetFlags(CQuixConnection::kFlagSkipProbe);
        CancellingListener l(conn.get(), c.trigger);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(conn->Connect(&l, "home"), 0) << c.trigger;
        // Well below the 2400 ms that the full run of HELLO waits takes, so a cancel has to cut
        // the waiting short.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000)) << c.trigger;
        EXPECT_TRUE(l.Saw(c.trigger));
        EXPECT_FALSE(l.Saw(c.never)) << c.trigger;
        EXPECT_FALSE(l.Saw("Connecting through discover server")) << c.trigger;
        EXPECT_EQ(conn->IsConnected(), 0);
    }
    // Three dots mean three HELLOs at most, and the first case adds none. Fewer is allowed because
    // the controller may not have read the last one yet.
    EXPECT_LE(controller.hellos.Get(), 3);
}

TEST_F(RemoteFixture, FallbackToTheDiscoveryServerNeedsItsHost)
{
    server.findMode = FakeConnectServer::FIND_NACK;
    server.Start();
    EXPECT_EQ(conn->Connect(&listener, "home"), 0);
    // The set-up fails twice in a row: the rendezvous server does not know the system, then the
    // discovery server's host cannot be resolved.
    const char* expected[] = {"Could not locate Controller", "Connecting through discover server",
                              "Cannot resolve D.SERVER address", "Can't resolve server address"};
    for (const char* t : expected)
        EXPECT_TRUE(listener.Saw(t)) << t;
    // Another product never asks the legacy server.
    CQuixConnection other(1, path.c_str());
    other.SetFlags(CQuixConnection::kFlagSkipProbe);
    Listener l;
    EXPECT_EQ(other.Connect(&l, "home"), 0);
    EXPECT_FALSE(l.Saw("Connecting through discover server"));
}

// Runs without the fixture, whose list always names a server. Finding no server must not end the
// set-up before the discovery server was tried, as the last text shows.
TEST(RemoteSetup, NoServerHostMeansNoServer)
{
    SetBuiltInServerHost(0, "");
    ScopedServerList list("");
    const std::string& path = list.path;
    CQuixConnection conn(0, path.c_str());
    conn.SetFlags(CQuixConnection::kFlagSkipProbe);
    SetDiscoveryServer("");
    Listener l;
    EXPECT_EQ(conn.Connect(&l, "home"), 0);
    EXPECT_TRUE(l.Saw("Error: Cannot find STUN server for system"));
    EXPECT_TRUE(l.Saw("Cannot resolve D.SERVER address"));
}

TEST_F(RemoteFixture, ProbeDecidesTheRequestType)
{
    // Two servers that see different ports: a relay session is asked for at once.
    FakeConnectServer second;
    // The old connection goes before its list is removed. path then takes the new list, so that
    // TearDown removes that one.
    conn.reset();
    RemoveServerList(path);
    path = TempServerList("a,127.0.0.1," + std::to_string(server.Port()) + "\nb,127.0.0.1," +
                          std::to_string(second.Port()) + "\n");
    conn.reset(new CQuixConnection(0, path.c_str()));
    // The checksum comes from the pool the connection loaded, so both servers can be given it only
    // after the connection was made, and they need it before they start.
    server.checksum = conn->GetServerPool()->GetChecksum();
    second.checksum = conn->GetServerPool()->GetChecksum();
    // The second server reports a port 3 away from the real one. Two servers seeing different
    // ports for one socket is the sign of a symmetric NAT, where punching a hole is not tried
    // first.
    second.mappedPortShift = 3;
    server.findMode = FakeConnectServer::FIND_NACK;
    second.findMode = FakeConnectServer::FIND_NACK;
    server.Start();
    second.Start();
    // 195 is odd, so with two servers the name picks index 1, the entry "b", which is the one
    // expected to get the request.
    EXPECT_EQ(conn->Connect(&listener, "ab"), 0);  // "ab": 97 + 98 = 195, server 1
    EXPECT_TRUE(listener.Saw("Client Network State = 5"));
    EXPECT_TRUE(listener.Saw("Symm NAT Detected"));
    EXPECT_EQ(GetNetworkState(), 5);
    EXPECT_EQ(second.CountType(12), 1);
    EXPECT_EQ(server.CountType(12) + server.CountType(2) + second.CountType(2), 0);
}

TEST_F(RemoteFixture, ClosingWhileOtherThreadsSend)
{
    // Senders as the session has them (input, render and media threads), the close from the
    // communication thread; each round a link of its own, so that the close meets the senders
    // at many different points of their sends.
    const int kRounds = 8, kSenders = 3;
    for (int round = 0; round < kRounds; ++round) {
        FakeController controller;
        // PunchHole takes the address in the 16-byte BSD layout, not in the system's own, hence
        // the conversion.
        uint8_t target[16];
        SockAddrIPv4ToBsd(controller.Addr(), target);
        // The same connection is used in each round, so Close must leave it fit for another punch.
        ASSERT_EQ(conn->PunchHole(reinterpret_cast<const sockaddr*>(target), BindLoopbackUdp(), nullptr), kConnectOK)
            << round;
        CWaitableCount sends;
        std::vector<std::thread> senders;
        for (int i = 0; i < kSenders; ++i)
            senders.emplace_back([&] {
                std::vector<char> d(3000, 'q');
                // A send that returns 0 is the only way out of this loop. If Close left sends
                // succeeding or waiting, the join below would hang.
                while (conn->Send(d.data(), int(d.size()), 0))
                    sends.Add();
            });
        // The close comes while they send: once a first send went through.
        EXPECT_GT(sends.WaitAtLeast(1, kCountWaitMs), 0) << round;
        conn->Close();
        for (std::thread& t : senders)
            t.join();
        EXPECT_EQ(conn->IsConnected(), 0) << round;
        EXPECT_EQ(conn->Send("late", 4, 0), 0) << round;
    }
}

// Over reliable UDP, a controller that stops reading: its receive ring fills and it takes no
// more frames, the viewer's ring fills and the send queue behind it. The link is lost once the
// queue stayed full for kSendStallMs, or at once at a stop, and either way counts as gone; the
// window's close of it, with no send under way, returns well inside the 30 s after which the
// link's own send would give up.
TEST_F(RemoteFixture, AReliableUdpLinkThatTakesNothingIsLostAndGone)
{
    {
        SCOPED_TRACE("the window's close");
        FakeController controller;
        uint8_t target[16];
        SockAddrIPv4ToBsd(controller.Addr(), target);
        ASSERT_EQ(conn->PunchHole(reinterpret_cast<const sockaddr*>(target), BindLoopbackUdp(), nullptr), kConnectOK);
        // The controller's client is running from here on, but the test never calls its Receive,
        // so what arrives piles up.
        ASSERT_TRUE(controller.WaitClient());
        std::vector<char> d(1000, 'q');
        // Stops when another 1000 bytes would go over the limit, so none of these sends has to
        // wait and none is under way when the close comes.
        while (conn->GetQueuedBytes() + 1000 <= size_t(CQuixConnection::kSendQueueBytes))
            ASSERT_EQ(1, conn->Send(d.data(), int(d.size()), 0));
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            // Applies to the thread that creates it while it is in scope, so it has to be made on
            // the closing thread and before Close.
            CQuixConnection::CSendsNeverWait window;
            conn->Close();
            closed = true;
        });
        // At least 10 s, still far below the link's own 30 s. The result is checked before the
        // join, which would otherwise hide a slow close.
        for (int i = 0; i < 10000 && !closed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(closed.load()) << "the close waits on the link";
        closer.join();
        EXPECT_EQ(0, conn->IsConnected());
    }
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "a stop" : "stalled");
        FakeController controller;
        uint8_t target[16];
        SockAddrIPv4ToBsd(controller.Addr(), target);
        ASSERT_EQ(conn->PunchHole(reinterpret_cast<const sockaddr*>(target), BindLoopbackUdp(), nullptr), kConnectOK);
        ASSERT_TRUE(controller.WaitClient());
        std::atomic<bool> refused{false};
        std::thread filler([&] {
            std::vector<char> d(1000, 'q');
            // Once the queue is full a send waits in here, and it returns 0 when the link is lost
            // or the waits are ended.
            while (conn->Send(d.data(), int(d.size()), 0)) {
            }
            refused = true;
        });
        // Full once: while the ring still takes frames, the sender's next message can leave
        // room for a moment, until the filler's next send takes it.
        auto held = [&] { return conn->GetQueuedBytes() + 1000 > size_t(CQuixConnection::kSendQueueBytes); };
        bool wasHeld = false;
        // The assignment inside the condition keeps the first moment the queue was seen full. The
        // loop also ends if the sender was refused before that.
        for (int i = 0; i < 30000 && !(wasHeld = held()) && !refused; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(wasHeld) << "refused before the queue was full";
        // A full queue alone does not count as a lost link; that takes the stall time or a stop.
        EXPECT_EQ(0, conn->PeerGone());
        if (stop)
            conn->EndWaits();
        for (int i = 0; i < 30000 && !refused; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(refused.load()) << "the held send returned";
        // Frees a sender that is still held, so that a failed check ends in a report and not in a
        // join that never returns.
        if (!refused)
            conn->EndWaits();
        filler.join();
        // Checked before Close: the link counts as gone because of the failed send, not because it
        // was closed.
        EXPECT_EQ(1, conn->PeerGone());
        EXPECT_EQ(0, conn->IsConnected());
        conn->Close();
    }
}

// A hole-punched link whose peer went silent with bytes it never acknowledged. The goodbye of
// a close waits for the retransmissions to drain, but not that of the window's close (on a
// thread that never waits) nor that of a close after a stop: they say goodbye at once.
TEST_F(RemoteFixture, AStopsCloseDoesNotWaitForASilentPeerToAcknowledge)
{
    for (bool window : {true, false}) {
        SCOPED_TRACE(window ? "the window's close" : "a stop, then a close");
        // Answers the hole punch and the parameters, then nothing.
        HeldParamsController controller;
        // Released before the punch, so the parameters are answered at once. The peer's thread has
        // no reply to data frames, so what is sent later is never acknowledged.
        controller.Release();
        uint8_t target[16];
        SockAddrIPv4ToBsd(controller.Addr(), target);
        ASSERT_EQ(conn->PunchHole(reinterpret_cast<const sockaddr*>(target), BindLoopbackUdp(), nullptr), kConnectOK);
        std::vector<char> d(1000, 'q');
        ASSERT_EQ(1, conn->Send(d.data(), int(d.size()), 0));
        // Handed to the link, which sent it and waits for the acknowledgement.
        for (int i = 0; i < 30000 && conn->GetQueuedBytes() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(0u, conn->GetQueuedBytes());
        const std::string trace = Traced([&] {
            // The close gets a thread of its own, so the never-wait mark stays off the test's
            // thread. It is joined inside Traced, so the whole close falls within the captured
            // trace.
            std::thread closer([&] {
                if (window) {
                    CQuixConnection::CSendsNeverWait never;
                    conn->Close();
                } else {
                    conn->EndWaits();
                    conn->Close();
                }
            });
            closer.join();
        });
        // The drain writes this line when it waits, so its absence shows that the goodbye went out
        // at once.
        EXPECT_EQ(std::string::npos, trace.find("Waiting for TX line to drain")) << trace;
        EXPECT_EQ(0, conn->IsConnected());
    }
}

TEST_F(RemoteFixture, CancelDuringTheParameterExchange)
{
    // The connect window's cancel: the cancel bit, then a close from its own thread, while the
    // set-up thread waits for the controller to take the new link's parameters.
    HeldParamsController controller;
    server.findMode = FakeConnectServer::FIND_ACK;
    server.target = controller.Addr();
    server.Start();
    // -1 stands for a Connect that has not returned yet, so it cannot be mistaken for the expected
    // 0.
    std::atomic<int> result{-1};
    std::thread setup([&] { result = conn->Connect(nullptr, "home"); });
    // Kept and asserted after the join: leaving the test here would destroy a running thread,
    // which ends the program.
    const bool waiting = controller.WaitParams();
    conn->Cancel();
    conn->Close();
    // Comes after the close, so the controller's answer reaches a link that was already given up
    // and must not revive it.
    controller.Release();
    setup.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(conn->IsConnected(), 0);
}

// ---------------------------------------------------------------- legacy discovery server

namespace {

// Answers one 18003 request with the reply the test builds.
struct FakeDiscoveryServer {
    uint16_t port = 0;
    int listener = ListenLoopbackTcp(&port);
    // Has to be filled before Start, since the thread reads it without a lock. For the same reason
    // request may be read once the thread is joined.
    std::vector<uint8_t> reply;
    std::vector<uint8_t> request;
    std::thread thread;
    void Start()
    {
        thread = std::thread([this] {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return;
            int s = accept(listener, nullptr, nullptr);
            uint8_t buf[2048];
            pollfd q{s, POLLIN, 0};
            if (poll(&q, 1, 2000) > 0) {
                ssize_t n = recv(s, buf, sizeof(buf), 0);
                if (n > 0)
                    request.assign(buf, buf + n);
            }
            // Sent even if no request came within 2 s. MSG_NOSIGNAL turns a viewer that has
            // already gone into a failed send instead of a signal that ends the test program.
            send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            close(s);
        });
    }
    ~FakeDiscoveryServer()
    {
        // A server that was never started has no thread to join, as in the test of the overlong
        // name.
        if (thread.joinable())
            thread.join();
        close(listener);
    }
};

// Appends the number low byte first, whatever the machine's own order: 16 becomes 10 00 00 00. The
// cast to unsigned gives negative numbers a defined shift.
void Add32(std::vector<uint8_t>& v, int32_t x)
{
    size_t at = v.size();
    v.resize(at + 4);
    for (size_t i = 0; i < 4; ++i)
        v[at + i] = uint8_t(uint32_t(x) >> (8 * i));
}

std::vector<uint8_t> DiscoveryReply(int id, const std::string& address, uint16_t port, int addressCount = -1)
{
    std::vector<uint8_t> p = {1, 0};
    // Normally the length without padding. A count of 0 or more replaces it, so that a test can
    // claim more characters than the payload holds.
    Add32(p, addressCount >= 0 ? addressCount : int32_t(address.size()));
    std::string padded = address;
    padded.resize((address.size() + 3) & ~size_t(3), '\0');
    p.insert(p.end(), padded.begin(), padded.end());
    p.push_back(uint8_t(port));
    p.push_back(uint8_t(port >> 8));
    p.push_back(1);
    p.push_back(0);
    std::vector<uint8_t> m = {0, 0, uint8_t(id), uint8_t(id >> 8)};
    // The length in the header covers the payload alone, which therefore has to be complete before
    // the header is written.
    Add32(m, int32_t(p.size()));
    m.insert(m.end(), p.begin(), p.end());
    return m;
}

}  // namespace

TEST(DiscoveryServer, Replies)
{
    // countField goes to DiscoveryReply, where -1 keeps the true length. text is matched as a
    // prefix, because the first case's text goes on with a port that differs from run to run.
    struct Case {
        const char* what;
        int id;
        std::string address;
        int countField;
        int result;
        const char* text;
    } cases[] = {
        {"found", 18004, "127.0.0.1", -1, kConnectOK, "TCP direct -> 127.0.0.1:"},
        {"64-byte address field", 18004, std::string(64, '1'), -1, kConnectNotLocated,
         "Error: Controller too new for disco server"},
        {"address count beyond the payload", 18004, "127.0.0.1", 900, kConnectNotLocated,
         "Error: Controller too new for disco server"},
        {"zero address", 18004, "0.0.0.0", -1, kConnectNotLocated, "Error: Controller too new for disco server"},
        {"other message", 18010, "127.0.0.1", -1, kConnectNotLocated, "System Not Found at D.SERVER"},
    };
    for (const Case& c : cases) {
        TcpSink controller;
        FakeDiscoveryServer disco;
        disco.reply = DiscoveryReply(c.id, c.address, controller.port, c.countField);
        // The reply carries the port of this round's sink, so both fakes are made first and the
        // reply is in place before the thread starts.
        disco.Start();
        SetDiscoveryServer("127.0.0.1", disco.port);
        ScopedServerList list("");
    const std::string& path = list.path;
        CQuixConnection conn(0, path.c_str());
        Listener l;
        EXPECT_EQ(conn.ConnectViaDiscovery(&l, "home"), c.result) << c.what;
        EXPECT_GE(l.Count(c.text), 1) << c.what;
        EXPECT_TRUE(l.Saw("Querying D.SERVER")) << c.what;
        // The thread writes request, so it is joined before the comparison below.
        disco.thread.join();
        // The request: message 18003 with the name twice as counted, padded strings.
        std::vector<uint8_t> want = {0, 0, 0x53, 0x46};
        // Two strings of 4 bytes count and 4 bytes text make 16. "home" is already a multiple of
        // four long and needs no padding. 0x53 0x46 above is 18003, low byte first.
        Add32(want, 16);
        for (int i = 0; i < 2; ++i) {
            Add32(want, 4);
            want.insert(want.end(), {'h', 'o', 'm', 'e'});
        }
        EXPECT_EQ(disco.request, want) << c.what;
        conn.Close();
    }
    // The setting does not belong to a connection, so it is put back for the tests that follow.
    SetDiscoveryServer("");
}

TEST(DiscoveryServer, OverlongNameIsRefusedBeforeConnecting)
{
    // Never started: it listens but would not answer, so the refusal has to come from the name
    // itself.
    FakeDiscoveryServer disco;
    SetDiscoveryServer("127.0.0.1", disco.port);
    ScopedServerList list("");
    const std::string& path = list.path;
    CQuixConnection conn(0, path.c_str());
    // 505 letters are padded to 508, so the request would take 8 + 2 * (4 + 508) = 1032 bytes,
    // while 504 letters would make exactly 1024.
    std::string name(505, 'n');
    EXPECT_EQ(conn.ConnectViaDiscovery(nullptr, name.c_str()), kConnectNotLocated);
    SetDiscoveryServer("");
}
