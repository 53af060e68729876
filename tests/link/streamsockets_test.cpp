/*
 * Runs stream socket opening, server probing and relay sending against real UDP sockets on
 * loopback. The server list and the network state are shared by the process: a test installs both,
 * then OpenStreamSocket takes the direct or the relayed path from them and fills an AddressPair.
 * In that pair, "to" is where others send and "final" is the socket's own mapped address, so equal
 * halves mean direct and different halves mean relayed. RelaySendTo is then checked with hand-made
 * pairs, which need neither list nor state.
 */
#include "link/NetworkState.h"
#include "link/StreamSockets.h"
#include "link/FakeStreamServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace fake_stream;

// Resets the probe wait, the list and the state both before and after each test, because they are
// process-wide and would otherwise leak into the next test.
class StreamSocketsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Answers on loopback come at once; only tests with silent servers shorten the wait.
        SetStreamProbeWaitMs(1000);
        ClearStreamServerList();
        SetNetworkState(NETSTATE_NOT_PROBED);
    }
    void TearDown() override
    {
        SetStreamProbeWaitMs(1000);
        ClearStreamServerList();
        SetNetworkState(NETSTATE_NOT_PROBED);
    }
    // A failed ASSERT here only leaves this helper; the test is marked failed but carries on.
    static void Use(const std::vector<uint8_t>& block) { ASSERT_EQ(SetStreamServerList(block.data(), int(block.size())), 1); }
    // Gives the port the system assigned. Tests replace the address with loopback before
    // comparing, since that is the source address the fake servers see.
    static sockaddr_in Local(int s)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        return a;
    }
};

TEST_F(StreamSocketsTest, ListIsRefusedWhenMissingShortOrOutOfRange)
{
    FakeStreamServer a;
    // The size is right here, so the refusal is due to the null pointer alone.
    EXPECT_EQ(SetStreamServerList(nullptr, kStreamServerListSize), 0);
    std::vector<uint8_t> block = ListBlock({&a}, 1, 0);
    EXPECT_EQ(SetStreamServerList(block.data(), kStreamServerListSize - 1), 0);

    AddressPair pair;
    SetNetworkState(NETSTATE_PUNCH);
    // The setter takes these blocks, as Use demands a 1; the count is only judged when a socket is
    // opened.
    for (int32_t count : {0, 16, -1}) {
        Use(ListBlock({&a}, count, 0));
        EXPECT_EQ(OpenStreamSocket(pair), -1) << count;
    }
    // A bad count is refused before a single datagram leaves, even though the first record is
    // usable.
    EXPECT_EQ(a.Probes(), 0);
}

TEST_F(StreamSocketsTest, DirectPathStartsWithFirstServerWhenActiveIndexIsOutside)
{
    FakeStreamServer a, b, c;
    // Index 7 lies beyond the three entries, so the direct path begins at entry 0 and stops at its
    // first answer.
    Use(ListBlock({&a, &b, &c}, 3, 7));
    SetNetworkState(NETSTATE_PUNCH);
    AddressPair pair;
    int s = OpenStreamSocket(pair);
    ASSERT_GE(s, 0);
    EXPECT_EQ(a.Probes(), 1);
    EXPECT_EQ(b.Probes() + c.Probes(), 0);
    // The server saw the socket at the loopback address with the socket's own port.
    sockaddr_in self = Local(s);
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t wire[16];
    ToWire(self, wire);
    EXPECT_EQ(memcmp(pair.to, wire, 16), 0);
    EXPECT_EQ(memcmp(pair.final, wire, 16), 0);
    EXPECT_EQ(IsRelayedPair(pair), 0);
    close(s);
}

TEST_F(StreamSocketsTest, DirectPathFallsBackWhenTheActiveServerIsSilent)
{
    FakeStreamServer::Options silent;
    silent.silent = true;
    FakeStreamServer quiet(silent), b;
    // The silent server costs a full wait per unanswered probe, so the wait is cut from 1000 ms to
    // keep the test short.
    SetStreamProbeWaitMs(30);
    Use(ListBlock({&quiet, &b}, 2, 0));
    SetNetworkState(NETSTATE_PUNCH);
    AddressPair pair;
    int s = OpenStreamSocket(pair);
    ASSERT_GE(s, 0);
    // Every attempt at the active one, then again from the first; the silent server may not
    // have read the last ones yet.
    EXPECT_GE(quiet.WaitProbes(10), 10);
    EXPECT_GE(b.Probes(), 1);
    close(s);

    // Nobody answers: no socket.
    Use(ListBlock({&quiet}, 1, 0));
    EXPECT_EQ(OpenStreamSocket(pair), -1);
}

TEST_F(StreamSocketsTest, RelayedPathUsesOnlyTheActiveServer)
{
    FakeStreamServer a, b;
    SetNetworkState(NETSTATE_RELAY);
    AddressPair pair;
    // Index 2 is one past the two entries. Unlike the direct path, the relayed one does not start
    // over at the first server: it fails without probing.
    Use(ListBlock({&a, &b}, 2, 2));
    EXPECT_EQ(OpenStreamSocket(pair), -1);
    EXPECT_EQ(a.Probes() + b.Probes(), 0);

    // The index counts from zero, so 1 selects b.
    Use(ListBlock({&a, &b}, 2, 1));
    int s = OpenStreamSocket(pair);
    ASSERT_GE(s, 0);
    uint8_t relay[16], self[16];
    ToWire(b.Address(), relay);
    sockaddr_in seen = Local(s);
    seen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ToWire(seen, self);
    // Others must send to the relay, while the second half still names this socket; the differing
    // halves are what IsRelayedPair reports.
    EXPECT_EQ(memcmp(pair.to, relay, 16), 0);
    EXPECT_EQ(memcmp(pair.final, self, 16), 0);
    EXPECT_EQ(IsRelayedPair(pair), 1);
    close(s);
}

TEST_F(StreamSocketsTest, RelayedPairCopiesTheRelaysBytesFromTheList)
{
    // The first half is the list entry's 16 bytes as they came, length byte and padding
    // included; the second half the mapped address of the reply.
    FakeStreamServer relay;
    SetNetworkState(NETSTATE_RELAY);
    std::vector<uint8_t> block = ListBlock({&relay}, 1, 0);
    uint8_t* entry = block.data() + 8;  // count, active, then the first record
    entry[0] = 16;
    // Bytes 8 to 15 become 0xA8 to 0xAF. With nonzero padding, an entry rebuilt from family, port
    // and address would not match a straight copy.
    for (int i = 8; i < 16; ++i)
        entry[i] = uint8_t(0xA0 + i);
    Use(block);
    AddressPair pair;
    // The fill makes a byte that OpenStreamSocket leaves unwritten show up in the comparison of
    // all 32 bytes.
    memset(&pair, 0xEE, sizeof pair);
    int s = OpenStreamSocket(pair);
    ASSERT_GE(s, 0);
    uint8_t expected[32];
    memcpy(expected, entry, 16);
    sockaddr_in seen = Local(s);
    seen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ToWire(seen, expected + 16);
    static_assert(sizeof(AddressPair) == 32, "two halves");
    EXPECT_EQ(0, memcmp(&pair, expected, 32));
    close(s);
}

TEST_F(StreamSocketsTest, UnprobedStateIsSetFromTheProbe)
{
    struct Case {
        int shift;
        int servers;
        // Two servers reporting the same mapped port give PUNCH. A second server reporting a port
        // shifted by 1 gives RELAY. A single server offers nothing to compare, which gives FAILED.
        int expect;
    } cases[] = {{0, 2, NETSTATE_PUNCH}, {1, 2, NETSTATE_RELAY}, {0, 1, NETSTATE_FAILED}};
    for (const Case& c : cases) {
        FakeStreamServer::Options o;
        o.portShift = c.shift;
        FakeStreamServer a, b(o);
        std::vector<FakeStreamServer*> list = {&a, &b};
        // For the one-server case b keeps running but drops out of the list.
        list.resize(size_t(c.servers));
        Use(ListBlock(list, c.servers, 0));
        // The previous case left its result in the shared state; without this reset the next open
        // would not probe again.
        SetNetworkState(NETSTATE_NOT_PROBED);
        AddressPair pair;
        int s = OpenStreamSocket(pair);
        EXPECT_EQ(GetNetworkState(), c.expect) << c.shift << "/" << c.servers;
        // Probed state 6 takes the relayed path through the active server, which answers.
        EXPECT_GE(s, 0);
        if (s >= 0)
            close(s);
        // Probing directly with a copy of the installed list must agree with the state that
        // OpenStreamSocket stored.
        EXPECT_EQ(ProbeStreamNetworkState([&] {
                      StreamServerList l;
                      GetStreamServerList(l);
                      return l;
                  }()),
                  c.expect);
    }
}

TEST_F(StreamSocketsTest, ProbeSkipsForeignAndMalformedDatagrams)
{
    FakeStreamServer::Options o;
    o.noiseFirst = true;
    FakeStreamServer noisy(o);
    sockaddr_in stranger;
    int strangerFd = BoundUdp(&stranger);

    int s = BoundUdp(nullptr);
    sockaddr_in self = Local(s);
    // A datagram that looks like a reply but comes from someone else is waiting first.
    uint8_t forged[21] = {11};
    sockaddr_in fake = self;
    fake.sin_port = htons(1);
    ToWire(fake, forged + 1);
    sendto(strangerFd, forged, sizeof forged, 0, reinterpret_cast<sockaddr*>(&self), sizeof self);
    // Gives the forged datagram time to be queued ahead of the genuine answer.
    usleep(10000);

    uint8_t mapped[16];
    ASSERT_EQ(ProbeStreamServer(s, Record(noisy.Address()), mapped), 0);
    EXPECT_EQ(FromWire(mapped).sin_port, self.sin_port);

    AddressRecord bad = Record(noisy.Address());
    bad.family = 7;
    // The probe returns 0 for success and 1 for failure, so a wrong family or a length out of
    // range must give 1.
    EXPECT_EQ(ProbeStreamServer(s, bad, mapped), 1);
    for (int32_t length : {0, 4, 129}) {
        bad = Record(noisy.Address());
        bad.length = length;
        EXPECT_EQ(ProbeStreamServer(s, bad, mapped), 1) << length;
    }
    close(s);
    close(strangerFd);
}

TEST_F(StreamSocketsTest, ConcurrentListUpdatesAreSeenWhole)
{
    FakeStreamServer a, b;
    // The two blocks differ in count, active index and second record, so a mixture of them matches
    // neither check in the loop.
    std::vector<uint8_t> one = ListBlock({&a}, 1, 0);
    std::vector<uint8_t> two = ListBlock({&a, &b}, 2, 1);
    // Installed before the writer starts, so the reader cannot meet the empty list left by SetUp.
    Use(one);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            SetStreamServerList((i & 1 ? one : two).data(), kStreamServerListSize);
    });
    for (int i = 0; i < 20000; ++i) {
        StreamServerList l;
        GetStreamServerList(l);
        bool isOne = l.count == 1 && l.active == 0 && l.servers[1].length == 0;
        bool isTwo = l.count == 2 && l.active == 1 && l.servers[1].length == 16;
        ASSERT_TRUE(isOne || isTwo) << i;
    }
    stop = true;
    writer.join();
}

// Owns a bound UDP socket that plays a peer or a relay and closes it at the end.
struct Receiver {
    int fd;
    sockaddr_in addr;
    Receiver() { fd = BoundUdp(&addr); }
    ~Receiver() { close(fd); }
    std::string Take()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 500) != 1)
            return "<none>";
        char buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return std::string(buf, size_t(n > 0 ? n : 0));
    }
    bool Empty()
    {
        // Only looks for 20 ms and takes nothing out of the queue.
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 20) == 0;
    }
};

AddressPair Pair(const sockaddr_in& to, const sockaddr_in& final)
{
    AddressPair p;
    ToWire(to, p.to);
    ToWire(final, p.final);
    return p;
}

TEST(RelaySendTo, PathsAndForwardHeader)
{
    Receiver peer, localRelay, peerRelay;
    sockaddr_in peerSeen = peer.addr;
    // The peer's mapped port differs from its real one, so a header built from "final" can be told
    // from one built from another address.
    peerSeen.sin_port = htons(40000);
    int s = BoundUdp(nullptr);
    sockaddr_in self;
    socklen_t len = sizeof self;
    getsockname(s, reinterpret_cast<sockaddr*>(&self), &len);

    const std::string payload = "media-bytes";
    // A forwarded datagram is assembled here, so the buffer needs room for the header as well as
    // the payload.
    std::vector<uint8_t> scratch(payload.size() + kRelayHeaderSize);
    AddressPair localDirect = Pair(self, self);
    AddressPair localRelayed = Pair(localRelay.addr, self);
    AddressPair peerDirect = Pair(peer.addr, peer.addr);
    AddressPair peerRelayed = Pair(peerRelay.addr, peerSeen);

    // The expected header is the forward type byte followed by the 16 bytes of the receiver's
    // "final" half, 17 bytes in all.
    auto header = [](const AddressPair& p) {
        std::string h(1, char(kRelayForwardType));
        h.append(reinterpret_cast<const char*>(p.final), 16);
        return h;
    };

    // With both sides direct no header is added, so a null scratch buffer is accepted.
    ASSERT_EQ(RelaySendTo(s, payload.data(), int(payload.size()), nullptr, localDirect, peerDirect), 1);
    EXPECT_EQ(peer.Take(), payload);

    // Only the sender is relayed: the datagram goes to its own relay, with the peer's address in
    // the header.
    ASSERT_EQ(RelaySendTo(s, payload.data(), int(payload.size()), scratch.data(), localRelayed, peerDirect), 1);
    EXPECT_EQ(localRelay.Take(), header(peerDirect) + payload);

    ASSERT_EQ(RelaySendTo(s, payload.data(), int(payload.size()), scratch.data(), localDirect, peerRelayed), 1);
    EXPECT_EQ(peerRelay.Take(), header(peerRelayed) + payload);

    // When both sides are relayed the peer's relay is used and the sender's own is left out.
    ASSERT_EQ(RelaySendTo(s, payload.data(), int(payload.size()), scratch.data(), localRelayed, peerRelayed), 1);
    EXPECT_EQ(peerRelay.Take(), header(peerRelayed) + payload);

    // Refused: nothing to send, or no room for the header.
    EXPECT_EQ(RelaySendTo(s, payload.data(), 0, scratch.data(), localDirect, peerDirect), 0);
    EXPECT_EQ(RelaySendTo(s, payload.data(), int(payload.size()), nullptr, localRelayed, peerDirect), 0);
    AddressPair garbage;
    memset(&garbage, 0x77, sizeof garbage);
    EXPECT_EQ(RelaySendTo(s, payload.data(), int(payload.size()), scratch.data(), localDirect, garbage), 0);
    // Shows that the refused calls sent nothing and that no earlier send reached a second
    // receiver.
    EXPECT_TRUE(peer.Empty() && localRelay.Empty() && peerRelay.Empty());
    close(s);
}

TEST(AddressPair, HalvesCompareByFamilyPortAndAddress)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressPair p = Pair(a, a);
    p.final[0] = 0; // length byte left out by the sender
    EXPECT_EQ(IsRelayedPair(p), 0);
    // Byte 3 is the low byte of the port in network order: 5000 is 0x1388, so flipping its last
    // bit gives 5001 and the halves differ.
    p.final[3] ^= 1;
    EXPECT_EQ(IsRelayedPair(p), 1);
}

} // namespace
