/*
 * Checks reliable UDP at three levels: the ring buffer called directly with times passed in as
 * numbers, one client facing a raw loopback socket that plays the far end frame by frame, and two
 * clients joined through a relay that loses datagrams. The raw socket, the frame builder and the
 * byte pattern are shared by these levels. Clients read time from an injected clock, which most
 * tests run faster than real time, so a clock has to outlive the client threads that use it. A
 * client takes over the socket it is given and closes it itself. The last test holds a receive
 * thread inside the clock to see what closing does then.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "link/LossyRelay.h"
#include "link/RUDPClient.h"

namespace {

const RUDPParams kPunched = kRUDPPunchedParams;

// Clock that runs `factor` times faster than real time, so that half-second retransmission
// time-outs pass in a few real milliseconds.
struct FastClock : CClock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Atomic because the client's thread reads it. Set it before the client starts: the whole
    // elapsed time is multiplied, so a change midway makes the clock jump. After 100 real ms,
    // going from 20 to 1 would turn 3000 ms back into 1100.
    std::atomic<uint32_t> factor{20};
    ClockTime Now() override
    {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        // Real microseconds times the factor, divided by 1000, give milliseconds on top of a start
        // of 1000. At factor 20, 25 real ms read as 1000 + 25000 * 20 / 1000 = 1500 ms, returned
        // as 1 s and 500000 us.
        uint64_t ms = 1000 + uint64_t(us.count()) * factor.load() / 1000;
        return ClockTime{uint32_t(ms / 1000), uint32_t(ms % 1000 * 1000)};
    }
};

// Hands out queued acknowledgements oldest first, and 0 once the queue is empty. Tests that leave
// the queue alone get plain data frames; a test that fills it gets one acknowledgement carried
// along.
struct NoAcks : RUDPAckSource {
    std::vector<uint16_t> queue;
    int PopAck(uint16_t* s) override
    {
        if (queue.empty())
            return 0;
        *s = queue.front();
        queue.erase(queue.begin());
        return 1;
    }
};

// A plain loopback socket standing in for the far end: collects what the ring or client sends.
struct Sink {
    // Has to be declared before `sock`: members are initialised in this order, and BindLoopbackUdp
    // writes the chosen port here. The other way round, the 0 would overwrite it.
    uint16_t port = 0;
    int sock = BindLoopbackUdp(&port);
    ~Sink() { close(sock); }
    sockaddr_in Addr() const { return LoopbackAddress(port); }
    // Next datagram within ms, empty when none.
    std::vector<uint8_t> Next(int ms = 200)
    {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        uint8_t buf[4096];
        ssize_t n = recv(sock, buf, sizeof(buf), 0);
        // A datagram of no bytes comes back like a time-out, so loops that read until empty would
        // end on it too.
        return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
    }
    // Counts datagrams until none has come for `ms`, so a call lasts at least that long.
    int Drain(int ms = 50)
    {
        int n = 0;
        while (!Next(ms).empty())
            ++n;
        return n;
    }
    // All datagrams in one system call, so that the receiver sees them as one burst.
    void SendBurst(uint16_t toPort, std::vector<std::vector<uint8_t>>& ds)
    {
        sockaddr_in to = LoopbackAddress(toPort);
        // Both vectors get their full size first, because the message headers keep pointers to the
        // iovec entries and to `to`, which must stay put until sendmmsg returns.
        std::vector<mmsghdr> msgs(ds.size());
        std::vector<iovec> iov(ds.size());
        for (size_t i = 0; i < ds.size(); ++i) {
            iov[i] = {ds[i].data(), ds[i].size()};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &to;
            msgs[i].msg_hdr.msg_namelen = sizeof(to);
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        sendmmsg(sock, msgs.data(), unsigned(msgs.size()), 0);
    }
    void SendTo(uint16_t toPort, std::vector<uint8_t> d)
    {
        sockaddr_in to = LoopbackAddress(toPort);
        sendto(sock, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
};

// Builds a data frame as it is on the wire: type, sequence number with the low byte first, then
// the payload. Number 0x1234 gives the bytes 34 12, and "abc" makes a frame of 6 bytes.
std::vector<uint8_t> DataFrame(uint16_t seq, const std::string& payload)
{
    std::vector<uint8_t> d(3 + payload.size());
    d[0] = RUDP_TX_PACKET;
    d[1] = uint8_t(seq);
    d[2] = uint8_t(seq >> 8);
    memcpy(d.data() + 3, payload.data(), payload.size());
    return d;
}

// Bytes from a generator with a fixed start, the same on every run. Unlike a constant fill, lost,
// repeated or swapped pieces show up when the result is compared.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (uint8_t& c : v) {
        x = x * 1103515245u + 12345u;
        c = uint8_t(x >> 16);
    }
    return v;
}

// A single Read of at most 8192 bytes, which is more than the small rings tested with it can hold
// (8 slots of 9 bytes at the most).
std::string ReadAll(CRingBuffer& r)
{
    char buf[8192];
    int n = r.Read(buf, sizeof(buf));
    return std::string(buf, size_t(n));
}

}  // namespace

TEST(RingBuffer, SequenceModulusFollowsSlotCount)
{
    // The expected modulus is the largest multiple of the slot count that does not exceed 32767:
    // for 384 slots, 32767 / 384 is 85.3, so 85 * 384 = 32640.
    struct Case {
        int slots;
        int modulus;
    } cases[] = {{512, 63 * 512}, {384, 85 * 384}, {256, 127 * 256}};
    for (const Case& c : cases) {
        RUDPParams p = kPunched;
        p.slotCount = c.slots;
        CRingBuffer r(p);
        EXPECT_EQ(r.Modulus(), c.modulus) << c.slots;
    }
    // The number after M - 1 is 0, and slots stay aligned across the wrap.
    RUDPParams p = {16, 24, 8, 24, 4, 8};
    CRingBuffer r(p);
    ASSERT_EQ(r.Modulus(), 8 * 4095);
    Sink sink;
    NoAcks none;
    int total = 0;
    // Each frame is acknowledged at once, so the ring never fills. Nobody reads the sink, and what
    // its socket buffer cannot take is dropped, which does not matter as only the ring is checked.
    // The last three writes use numbers 0, 1 and 2 again, hence the next number 3.
    for (int i = 0; i < r.Modulus() + 3; ++i) {
        ASSERT_EQ(r.Write("x", 1, sink.sock, sink.Addr(), &none, 0, 0), 1);
        uint16_t s = uint16_t(i % r.Modulus());
        r.ProcessACK(&s, 1, sink.sock, sink.Addr(), 0);
        ++total;
    }
    EXPECT_EQ(r.NextSequence(), 3);
    EXPECT_TRUE(r.IsEmpty());
    EXPECT_EQ(total, r.Modulus() + 3);
}

TEST(RingBuffer, WriteSplitsIntoFramesAndCarriesOneAck)
{
    Sink sink;
    struct Case {
        bool ackWaiting;
        // A carried acknowledgement takes its two bytes out of the first frame's payload: 1390 - 2
        // = 1388, which leaves 2000 - 1388 = 612 for the second frame.
        int first, second;
    } cases[] = {{false, 1390, 610}, {true, 1388, 612}};
    for (const Case& c : cases) {
        CRingBuffer r(kPunched);
        NoAcks acks;
        if (c.ackWaiting)
            acks.queue.push_back(77);
        std::vector<uint8_t> data(2000, 0x5a);
        ASSERT_EQ(r.Write(data.data(), 2000, sink.sock, sink.Addr(), &acks, 0, 0), 2000);
        std::vector<uint8_t> a = sink.Next(), b = sink.Next();
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        if (c.ackWaiting) {
            EXPECT_EQ(a[0], RUDP_TX_PACKET_ACK);
            EXPECT_EQ(a.size(), size_t(3 + 1388 + 2));
            // The acknowledged number sits behind the payload, low byte first.
            EXPECT_EQ(a[a.size() - 2] | (a[a.size() - 1] << 8), 77);
        } else {
            EXPECT_EQ(a[0], RUDP_TX_PACKET);
            EXPECT_EQ(a.size(), size_t(3 + 1390));
        }
        EXPECT_EQ(r.Frame(0).length, c.first);
        EXPECT_EQ(r.Frame(1).length, c.second);
        EXPECT_EQ(b[0], RUDP_TX_PACKET);
        EXPECT_EQ(b[1] | (b[2] << 8), 1);
        // A retransmission never repeats the acknowledgement.
        ASSERT_EQ(r.TransmitRetries(sink.sock, sink.Addr(), 100000), 1);
        std::vector<uint8_t> again = sink.Next();
        // The frame keeps the length it was cut to, so after a carried acknowledgement the repeat
        // has 3 + 1388 bytes and is not topped up to 1390.
        ASSERT_EQ(again.size(), size_t(3 + c.first));
        EXPECT_EQ(again[0], RUDP_TX_PACKET);
    }
}

TEST(RingBuffer, WriteStopsAtTheHighMarksAndKeepsOneSlotFree)
{
    Sink sink;
    NoAcks none;
    // Unacknowledged high mark 24: the 25th frame fills the ring for sending.
    CRingBuffer r(kRUDPStartParams);
    std::vector<uint8_t> data(509 * 40, 1);
    // Write returns the bytes it took, not an error, when it stops early: 25 frames of 509 bytes,
    // 12725 of the 20360 offered.
    EXPECT_EQ(r.Write(data.data(), int(data.size()), sink.sock, sink.Addr(), &none, 0, 0), 509 * 25);
    EXPECT_TRUE(r.IsFull());
    // Marks as large as the ring itself still leave the one empty slot between tail and head.
    RUDPParams wide = {16, 8, 0, 8, 0, 8};
    CRingBuffer w(wide);
    // Seven of the eight slots take 16 bytes each, so 112 of the 320 offered bytes go in.
    EXPECT_EQ(w.Write(data.data(), 16 * 20, sink.sock, sink.Addr(), &none, 0, 0), 16 * 7);
    EXPECT_EQ(w.Used(), 7);
}

TEST(RingBuffer, AckOfAMiddleFrameSetsFastRetransmitDeadlines)
{
    Sink sink;
    NoAcks none;
    CRingBuffer r(kPunched);
    // Frames 0 to 4 go out at 1000, 1010, 1020, 1030 and 1040; the deadlines below depend on these
    // times.
    for (uint32_t t = 0; t < 5; ++t)
        ASSERT_EQ(r.Write("abc", 3, sink.sock, sink.Addr(), &none, 0, 1000 + 10 * t), 3);
    uint16_t third = 2;
    // Frame 2 is acknowledged at 1100. The frames before it get 1100 + 100 = 1200. Those after it
    // get as much more as they were sent later than frame 2: frame 3 went out 10 ms later and gets
    // 1210, frame 4 20 ms later and gets 1220.
    r.ProcessACK(&third, 1, sink.sock, sink.Addr(), 1100);
    EXPECT_EQ(r.Frame(0).deadline, 1200u);
    EXPECT_EQ(r.Frame(1).deadline, 1200u);
    EXPECT_EQ(r.Frame(2).state, FRAME_STATE_ACKED);
    EXPECT_EQ(r.Frame(3).deadline, 1210u);
    EXPECT_EQ(r.Frame(4).deadline, 1220u);
    // A later acknowledgement keeps the earlier deadline of a frame that is still missing.
    uint16_t fourth = 3;
    r.ProcessACK(&fourth, 1, sink.sock, sink.Addr(), 1150);
    EXPECT_EQ(r.Frame(0).deadline, 1200u);
    // The head is retransmitted once its deadline has passed, long before its time-out.
    sink.Drain(20);
    // A deadline has to be passed, not just reached: nothing goes out at 1200, and the head does
    // at 1201.
    EXPECT_EQ(r.TransmitRetries(sink.sock, sink.Addr(), 1200), 1);
    EXPECT_TRUE(sink.Next(20).empty());
    EXPECT_EQ(r.TransmitRetries(sink.sock, sink.Addr(), 1201), 1);
    EXPECT_EQ(sink.Next().size(), 6u);
    EXPECT_EQ(r.Frame(0).state, FRAME_STATE_RETRY);
    // Acknowledging the head moves it over the frames acknowledged before.
    uint16_t first = 0, second = 1;
    // Frames 2 and 3 are acknowledged already. Taking 1 before 0 leaves the head at 0 until the
    // last call, which then moves it over four frames at once to 4.
    r.ProcessACK(&second, 1, sink.sock, sink.Addr(), 1300);
    r.ProcessACK(&first, 1, sink.sock, sink.Addr(), 1300);
    EXPECT_EQ(r.Head(), 4);
    EXPECT_EQ(r.Used(), 1);
    // Duplicate and stale acknowledgements change nothing.
    uint16_t junk[] = {0, 2, uint16_t(512 + 4), 40000};
    r.ProcessACK(junk, 4, sink.sock, sink.Addr(), 1400);
    EXPECT_EQ(r.Head(), 4);
    EXPECT_EQ(r.Frame(4).state, FRAME_STATE_INFLIGHT);
    EXPECT_GE(r.duplicateAcks, 2u);
}

TEST(RingBuffer, UnacknowledgedFrameGoesOutElevenTimesThenFails)
{
    Sink sink;
    NoAcks none;
    CRingBuffer r(kPunched);
    ASSERT_EQ(r.Write("z", 1, sink.sock, sink.Addr(), &none, 0, 0), 1);
    // With the starting round-trip samples of 1000 ms the time-outs are 1500, 2000, ... 5000.
    std::vector<uint32_t> gaps;
    uint32_t now = 0, last = 0;
    int result = 1;
    // The limit only stops a ring that never gives up; the tenth retransmission is expected at
    // 36100.
    while (result == 1 && now < 200000) {
        now += 10;
        uint32_t before = r.retransmissions;
        result = r.TransmitRetries(sink.sock, sink.Addr(), now);
        if (r.retransmissions != before) {
            gaps.push_back(now - last);
            last = now;
        }
    }
    EXPECT_EQ(result, 0);
    ASSERT_EQ(gaps.size(), 10u);  // 11 transmissions in all
    // Each gap is the time-out plus one 10 ms step, because a deadline must be passed: 1500 is
    // first seen as passed at 1510. The time-out grows by 500 for each transmission and stays at
    // 5000 from the eighth gap on.
    const uint32_t expected[10] = {1510, 2010, 2510, 3010, 3510, 4010, 4510, 5010, 5010, 5010};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(gaps[size_t(i)], expected[i]) << i;
    EXPECT_EQ(sink.Drain(20), 11);
}

TEST(RingBuffer, StoreTakesFramesInOrderAndRefusesWhatDoesNotBelong)
{
    RUDPParams p = {8, 24, 8, 24, 4, 8};
    CRingBuffer r(p);
    const uint8_t* d = reinterpret_cast<const uint8_t*>("abcdefghi");
    // Out of order: nothing is ready until the gap is filled.
    EXPECT_EQ(r.Store(1, d + 1, 1), CRingBuffer::STORE_NEW);
    EXPECT_FALSE(r.FrameReady());
    EXPECT_EQ(r.Store(0, d, 1), CRingBuffer::STORE_NEW);
    EXPECT_TRUE(r.FrameReady());
    char two[2];
    ASSERT_EQ(r.Read(two, 1), 1);  // head frame 0 read
    ASSERT_EQ(r.Store(2, d + 2, 4), CRingBuffer::STORE_NEW);
    char part[2];
    ASSERT_EQ(r.Read(part, 1), 1);  // frame 1 whole
    ASSERT_EQ(r.Read(part, 2), 2);  // frame 2 partly read: "cd"
    // The head is now frame 2, with two of its four bytes read. 59 falls on free slot 3 (59 % 8)
    // but is far outside the window, and 10 would fall on slot 2, still held by the head. Length
    // 10 is one more than the payload size plus the tolerated byte; the literal's closing zero
    // keeps those 10 bytes inside the array.
    struct Case {
        const char* what;
        uint16_t seq;
        int length;
        CRingBuffer::StoreResult result;
    } cases[] = {
        {"duplicate of the partly read head", 2, 4, CRingBuffer::STORE_DUPLICATE},
        {"duplicate of a frame read whole", 0, 1, CRingBuffer::STORE_DUPLICATE},
        {"stale number equal modulo the slot count", uint16_t(3 + 8 * 7), 1, CRingBuffer::STORE_REJECTED},
        {"number far behind", uint16_t(r.Modulus() - 20), 1, CRingBuffer::STORE_REJECTED},
        {"oversized frame", 3, 10, CRingBuffer::STORE_REJECTED},
        {"beyond the free slots", 3 + 7, 1, CRingBuffer::STORE_REJECTED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.Store(c.seq, d, c.length), c.result) << c.what;
    // Getting "ef" shows that the refused duplicate, which carried other bytes, did not overwrite
    // the partly read frame or move its read position.
    EXPECT_EQ(ReadAll(r), "ef");
    // A payload size + 1 byte frame still fits its slot.
    ASSERT_EQ(r.Store(3, d, 9), CRingBuffer::STORE_NEW);
    EXPECT_EQ(ReadAll(r), "abcdefghi");
    // An empty frame is taken and does not block the ones behind it.
    ASSERT_EQ(r.Store(4, d, 0), CRingBuffer::STORE_NEW);
    ASSERT_EQ(r.Store(5, d + 5, 1), CRingBuffer::STORE_NEW);
    EXPECT_TRUE(r.FrameReady());
    EXPECT_EQ(ReadAll(r), "f");
}

TEST(RingBuffer, ReceiveRingWrapsThroughTheModulus)
{
    RUDPParams p = {4, 24, 8, 24, 4, 4};
    CRingBuffer r(p);
    std::string got, want;
    // Goes round the whole number range twice and a little further, reading after each store so
    // that the four slots never fill. The letters repeat every 26 frames and a slot every 4, so a
    // stale byte left in a slot would differ from the wanted one.
    for (int i = 0; i < r.Modulus() * 2 + 5; ++i) {
        uint16_t s = uint16_t(i % r.Modulus());
        char c = char('a' + i % 26);
        ASSERT_EQ(r.Store(s, reinterpret_cast<const uint8_t*>(&c), 1), CRingBuffer::STORE_NEW) << i;
        want += c;
        got += ReadAll(r);
    }
    EXPECT_EQ(got, want);
}

TEST(RUDPParams, Validation)
{
    // The refused records have, in turn, no slots, no payload, a payload that is too large, too
    // many slots, a negative mark, and a low mark (24) above its high mark (8).
    struct Case {
        RUDPParams p;
        bool ok;
    } cases[] = {
        {kRUDPStartParams, true},
        {kRUDPPunchedParams, true},
        {{1390, 24, 8, 128, 127, 0}, false},
        {{0, 24, 8, 24, 4, 384}, false},
        {{2044, 24, 8, 24, 4, 384}, false},
        {{509, 24, 8, 24, 4, 1 << 20}, false},
        {{509, -1, 8, 24, 4, 384}, false},
        {{509, 8, 24, 24, 4, 384}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RUDPParamsValid(c.p), c.ok) << c.p.payloadSize << " " << c.p.slotCount;
}

// ---------------------------------------------------------------- the client on loopback

namespace {

struct RawPeerFixture : ::testing::Test {
    Sink peer;  // the far end, driven by hand
    // Declared before `sock`, whose initialiser stores the bound port here.
    uint16_t port = 0;
    int sock = BindLoopbackUdp(&port);
    FastClock clock;
    std::unique_ptr<CRUDPClient> client;
    // Without the receive thread nobody else reads the socket, which the SetParams tests need
    // because that call takes in the answers itself.
    void Start(bool thread = true)
    {
        client.reset(new CRUDPClient(sock, peer.Addr(), thread ? 1 : 0, &clock));
    }
    // Ends the client while the clock and the peer socket still exist. The socket is not closed
    // here, as it belongs to the client.
    ~RawPeerFixture() override { client.reset(); }
};

}  // namespace

TEST_F(RawPeerFixture, AcknowledgementsAreBatched)
{
    Start();
    std::vector<std::vector<uint8_t>> burst;
    for (uint16_t s = 0; s < 8; ++s)
        burst.push_back(DataFrame(s, "x"));
    peer.SendBurst(port, burst);
    std::vector<uint8_t> ack = peer.Next(500);
    // One type byte and eight numbers of two bytes: 1 + 2 * 8 = 17, so the whole burst is answered
    // by a single datagram.
    ASSERT_EQ(ack.size(), 17u);
    EXPECT_EQ(ack[0], RUDP_RX_ACK);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ack[size_t(1 + 2 * i)], i);
    burst.clear();
    for (uint16_t s = 8; s < 11; ++s)
        burst.push_back(DataFrame(s, "y"));
    peer.SendBurst(port, burst);
    auto t0 = std::chrono::steady_clock::now();
    ack = peer.Next(500);
    auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(ack.size(), 7u);
    // Three frames are acknowledged together too (1 + 2 * 3 = 7 bytes), but only after being held
    // back for at least 20 ms of real time.
    EXPECT_GE(waited, std::chrono::milliseconds(20));
    char buf[32];
    ASSERT_EQ(client->WaitReadable(100), 1);
    EXPECT_EQ(client->Receive(buf, sizeof(buf)), 11);
    EXPECT_EQ(std::string(buf, 11), "xxxxxxxxyyy");
}

TEST_F(RawPeerFixture, ModeOneSendsEveryFrameThreeTimes)
{
    // At real speed the first time-out lies well beyond the 100 ms pauses of the reading loop, so
    // the copies counted are those sent on purpose: three of the first frame and one of the
    // second.
    clock.factor = 1;
    Start();
    ASSERT_EQ(client->SendUDP("abc", 3, 1), 1);
    ASSERT_EQ(client->SendUDP("de", 2, 0), 1);
    std::vector<std::vector<uint8_t>> got;
    for (std::vector<uint8_t> d = peer.Next(100); !d.empty(); d = peer.Next(100))
        got.push_back(d);
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(got[size_t(i)], DataFrame(0, "abc"));
    EXPECT_EQ(got[3], DataFrame(1, "de"));
}

TEST_F(RawPeerFixture, StrangersAndMalformedDatagramsAreDropped)
{
    Start();
    Sink stranger;
    stranger.SendTo(port, {RUDP_BYE});
    // Carries number 0 on purpose. Had it been stored, the peer's own frame 0 further down would
    // be taken for a duplicate and its two bytes would not arrive.
    stranger.SendTo(port, DataFrame(0, "evil"));
    std::vector<uint8_t> badParams(25, 0);
    badParams[0] = RUDP_PARAMS;  // zero slot count
    peer.SendTo(port, badParams);
    peer.SendTo(port, {RUDP_PARAMS, 1, 2});
    peer.SendTo(port, {});
    peer.SendTo(port, {RUDP_TX_PACKET, 0});
    peer.SendTo(port, {RUDP_TX_PACKET_ACK, 0, 0, 1});
    peer.SendTo(port, {RUDP_RX_ACK, 5});
    peer.SendTo(port, std::vector<uint8_t>(3 + 510 + 1, RUDP_TX_PACKET));  // payload 509 + 2
    // Sent last, as datagrams on loopback are read in order: when its answer is the first thing
    // the peer receives, the bad ones before it have been dealt with and drew no reply.
    peer.SendTo(port, {RUDP_HELLO});
    EXPECT_EQ(peer.Next(500), std::vector<uint8_t>{RUDP_HELLO_ACK});
    EXPECT_TRUE(stranger.Next(50).empty());
    EXPECT_EQ(client->IsUp(), 1);
    EXPECT_EQ(client->Params().slotCount, kRUDPStartParams.slotCount);
    EXPECT_EQ(client->WaitReadable(50), 0);
    peer.SendTo(port, DataFrame(0, "ok"));
    ASSERT_EQ(client->WaitReadable(500), 1);
    char buf[8];
    EXPECT_EQ(client->Receive(buf, sizeof(buf)), 2);
}

TEST_F(RawPeerFixture, FullReceiveRingStillTakesAcknowledgementsAndBye)
{
    clock.factor = 1;
    Start();
    ASSERT_EQ(client->SendUDP("mine", 4, 0), 1);
    std::vector<uint8_t> sent = peer.Next(500);
    ASSERT_EQ(sent.size(), 7u);
    // Nobody reads: 400 frames overflow the 384 slots.
    for (uint16_t s = 0; s < 400; ++s) {
        peer.SendTo(port, DataFrame(s, "0123456789"));
        // A pause after every 25 frames lets the receive thread empty the socket, so that frames
        // are turned away by the full ring and not lost before it.
        if (s % 25 == 24)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // stay within the socket buffer
    }
    std::set<int> acked;
    for (std::vector<uint8_t> d = peer.Next(200); !d.empty(); d = peer.Next(200))
        for (size_t i = 1; d[0] == RUDP_RX_ACK && i + 1 < d.size(); i += 2)
            acked.insert(d[i] | (d[i + 1] << 8));
    // Frames that found no slot were not acknowledged, so the sender will send them again.
    EXPECT_EQ(acked.size(), 383u);
    EXPECT_EQ(*acked.rbegin(), 382);
    EXPECT_EQ(client->IsAlive(), 1);
    // The acknowledgement of our frame and the BYE are still processed.
    peer.SendTo(port, {RUDP_RX_ACK, sent[1], sent[2]});
    peer.SendTo(port, {RUDP_BYE});
    // The state changes on the client's thread, so it is polled, for about a second at most.
    for (int i = 0; i < 100 && client->State() == RUDP_STATE_CONNECTED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(client->State(), RUDP_STATE_CLOSED);
}

TEST_F(RawPeerFixture, ParamsMidLinkDiscardBothRings)
{
    clock.factor = 1;
    Start();
    ASSERT_EQ(client->SendUDP("unacked", 7, 0), 1);
    EXPECT_EQ(peer.Next(500).size(), 10u);
    peer.SendTo(port, DataFrame(0, "unread"));
    ASSERT_EQ(client->WaitReadable(500), 1);
    std::vector<uint8_t> params(25);
    params[0] = RUDP_PARAMS;
    // Six 32-bit values in the order of the record, payload size first and slot count last; with
    // the type byte they make the 25 bytes.
    const int32_t v[6] = {700, 16, 4, 64, 32, 128};
    memcpy(params.data() + 1, v, sizeof(v));  // little-endian host
    peer.SendTo(port, params);
    bool paramsAck = false;
    // The acknowledgement of the unread frame may come first, so other datagrams are passed over
    // until the answer is found.
    for (std::vector<uint8_t> d = peer.Next(300); !d.empty() && !paramsAck; d = peer.Next(300))
        paramsAck = d == std::vector<uint8_t>{RUDP_PARAMS_ACK};
    EXPECT_TRUE(paramsAck);
    RUDPParams now = client->Params();
    EXPECT_EQ(now.payloadSize, 700);
    EXPECT_EQ(now.slotCount, 128);
    EXPECT_EQ(client->WaitReadable(0), 0);  // the unread frame went with the old ring
    // The unacknowledged frame is never sent again, and numbering starts afresh.
    std::this_thread::sleep_for(std::chrono::milliseconds(1700));
    ASSERT_EQ(client->SendUDP("new", 3, 0), 1);
    std::vector<uint8_t> d = peer.Next(300);
    EXPECT_EQ(d, DataFrame(0, "new"));
}

TEST_F(RawPeerFixture, ByeFromThePeerEndsTheLink)
{
    Start();
    peer.SendTo(port, {RUDP_BYE});
    auto t0 = std::chrono::steady_clock::now();
    client->WaitReadable(2000);  // woken by the state change (or already ended: then 1 at once)
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    // An ended link counts as readable, so that a waiting reader wakes up and learns of the end
    // from the 0 that Receive returns.
    EXPECT_EQ(client->WaitReadable(0), 1);
    char buf[4];
    EXPECT_EQ(client->Receive(buf, 4), 0);
    EXPECT_EQ(client->IsUp(), 0);
    EXPECT_EQ(client->State(), RUDP_STATE_CLOSED);
    EXPECT_EQ(client->SendUDP("a", 1, 0), 0);
    // Sending no bytes succeeds even on a closed link, while a single byte fails.
    EXPECT_EQ(client->SendUDP("", 0, 0), 1);
}

TEST_F(RawPeerFixture, DeadPeerFailsTheSenderAfterElevenTransmissions)
{
    // Running through all the time-outs takes some 40 s of link time, which at this factor pass in
    // about 0.2 s. The 10 s below only bound a failure.
    clock.factor = 200;
    Start();
    ASSERT_EQ(client->SendUDP("hello", 5, 0), 1);
    auto t0 = std::chrono::steady_clock::now();
    while (client->State() == RUDP_STATE_CONNECTED && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        client->WaitReadable(50);
    EXPECT_EQ(client->State(), RUDP_STATE_TX_FAILED);
    EXPECT_EQ(client->WaitReadable(0), 1);
    int frames = 0;
    // Counts data frames only, as other kinds may be among the datagrams.
    for (std::vector<uint8_t> d = peer.Next(50); !d.empty(); d = peer.Next(50))
        frames += d[0] == RUDP_TX_PACKET;
    EXPECT_EQ(frames, 11);
}

// A peer that acknowledges nothing: a send larger than the ring waits for room, until a stop
// ends the wait; the send fails and the link reads as failed, so that it counts as gone.
TEST_F(RawPeerFixture, AStopEndsASendWaitingForRoom)
{
    clock.factor = 1;
    Start();
    // 40 frames, more than the 24 that may be unacknowledged, so the send cannot finish without an
    // answer from the peer.
    std::vector<uint8_t> data = Pattern(40 * 509);
    // -1 means that the send has not returned yet, as distinct from its results 0 for failure and
    // 1 for success.
    std::atomic<int> result{-1};
    std::thread sender([&] { result = client->SendUDP(data.data(), int(data.size()), 0); });
    int frames = 0;
    for (std::vector<uint8_t> d = peer.Next(5000); !d.empty() && frames < 24; d = peer.Next(5000))
        frames += d[0] == RUDP_TX_PACKET;
    ASSERT_EQ(frames, 24) << "the ring's unacknowledged frames went out";
    EXPECT_EQ(result.load(), -1) << "the send waits for room";
    client->EndWaits();
    // Well inside the 30 s after which a send without acknowledgements gives up by itself.
    for (int i = 0; i < 10000 && result.load() == -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(result.load(), 0) << "the send still waits";
    // Reached only when the check above has failed: ending the link lets the sender return, so
    // that join() does not hang the run.
    if (result.load() == -1)
        client->Disconnect(RUDP_STATE_CLOSED);
    sender.join();
    EXPECT_EQ(client->State(), RUDP_STATE_TX_FAILED);
    EXPECT_EQ(client->IsUp(), 0);
}

// After a stop a send that comes to a full ring fails there, without waiting.
TEST_F(RawPeerFixture, AfterAStopASendNeverWaitsForRoom)
{
    clock.factor = 1;
    Start();
    // Called before there is a send to wake: the stop stays in force for later sends and is not a
    // one-time wake-up.
    client->EndWaits();
    std::vector<uint8_t> data = Pattern(40 * 509);
    std::atomic<int> result{-1};
    std::thread sender([&] { result = client->SendUDP(data.data(), int(data.size()), 0); });
    // Well inside the 30 s after which a send without acknowledgements gives up by itself.
    for (int i = 0; i < 10000 && result.load() == -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(result.load(), 0) << "the send waits";
    if (result.load() == -1)
        client->Disconnect(RUDP_STATE_CLOSED);
    sender.join();
    EXPECT_EQ(client->State(), RUDP_STATE_TX_FAILED);
}

TEST_F(RawPeerFixture, CloseWaitsForAcknowledgementsBeforeBye)
{
    clock.factor = 1;
    Start();
    std::vector<uint8_t> data = Pattern(1200);
    ASSERT_EQ(client->SendUDP(data.data(), int(data.size()), 0), 1);
    // Close waits for the three frames to be acknowledged, so it needs a thread of its own while
    // the test plays the peer.
    std::thread closer([&] { client->Close(1); });
    std::vector<uint16_t> seqs;
    // 1200 bytes at 509 per frame make 509 + 509 + 182, each with a header of 3 bytes.
    const size_t sizes[3] = {3 + 509, 3 + 509, 3 + 182};
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> d = peer.Next(500);
        EXPECT_EQ(d.size(), sizes[i]);
        seqs.push_back(d.size() >= 3 ? uint16_t(d[1] | (d[2] << 8)) : 0);
    }
    EXPECT_TRUE(peer.Next(100).empty());  // still draining: no BYE while frames are unacknowledged
    // The high bytes can be written as 0 because a new link numbers these frames 0, 1 and 2.
    peer.SendTo(port, {RUDP_RX_ACK, uint8_t(seqs[0]), 0, uint8_t(seqs[1]), 0, uint8_t(seqs[2]), 0});
    std::vector<uint8_t> bye;
    for (std::vector<uint8_t> d = peer.Next(1000); !d.empty(); d = peer.Next(1000)) {
        if (d[0] == RUDP_BYE) {
            bye = d;
            break;
        }
    }
    closer.join();
    EXPECT_EQ(bye, std::vector<uint8_t>{RUDP_BYE});
    EXPECT_EQ(client->IsUp(), 0);
}

TEST_F(RawPeerFixture, SetParamsWithoutAnswerStillTakesTheRecord)
{
    Start(false);
    auto t0 = std::chrono::steady_clock::now();
    std::thread answer([&] {
        // Acknowledge the third PARAMS only: the client keeps repeating until then.
        int seen = 0;
        for (std::vector<uint8_t> d = peer.Next(1500); !d.empty(); d = peer.Next(1500)) {
            if (d[0] == RUDP_PARAMS && ++seen == 3) {
                // The HELLO goes first so that the client meets another kind of datagram during
                // the exchange and still has to find the answer behind it.
                peer.SendTo(port, {RUDP_HELLO});
                peer.SendTo(port, {RUDP_PARAMS_ACK});
                break;
            }
        }
    });
    EXPECT_EQ(client->SetParams(kPunched), 1);
    answer.join();
    // The answer waits for the third PARAMS, so two repeat intervals must have passed. They are
    // measured in real time, although the link's clock runs 20 times faster.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(client->Params().slotCount, 512);
    RUDPParams bad = kPunched;
    bad.slotCount = 0;
    // A record that fails validation is refused, and the parameters in force stay as they were.
    EXPECT_EQ(client->SetParams(bad), 0);
    EXPECT_EQ(client->Params().slotCount, 512);
}

TEST_F(RawPeerFixture, SetParamsIsNotHeldByAFlood)
{
    Start(false);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        Sink stranger;
        // Something arrives about every 200 us, so a wait that started over with each datagram
        // would never end. The call has to give up on a limit of its own, within 4 s.
        while (!stop) {
            stranger.SendTo(port, {RUDP_PARAMS_ACK});
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(client->SetParams(kPunched), 0);  // a stranger's PARAMS ACK does not count
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    stop = true;
    flood.join();
}

namespace {

// Two clients joined through the lossy relay, set up as after hole punching.
struct LinkPair {
    // Declared first and so destroyed last, after the relay and both clients whose threads read
    // it.
    FastClock clock;
    uint16_t portA = 0, portB = 0;
    int sockA = BindLoopbackUdp(&portA);
    int sockB = BindLoopbackUdp(&portB);
    LossyRelay relay;
    std::unique_ptr<CRUDPClient> a, b;
    LinkPair(LossyRelayRates rates, uint32_t seed, uint32_t factor) : relay(portA, portB, rates, seed)
    {
        clock.factor = factor;
        // End `b` starts first with its receive thread, so that it can answer the PARAMS from `a`.
        // End `a` has no such thread until SetParams is done reading the socket for its answer.
        // Each client sends to the relay's port for its own side and not to the other's socket.
        b.reset(new CRUDPClient(sockB, LoopbackAddress(relay.PortForB()), 1, &clock));
        a.reset(new CRUDPClient(sockA, LoopbackAddress(relay.PortForA()), 0, &clock));
        a->SetParams(kPunched);
        a->StartReceiver();
    }
};

// Sends `data` from one end in pieces while the other reads; true when it arrived whole.
bool Transfer(CRUDPClient& from, CRUDPClient& to, const std::vector<uint8_t>& data, int seconds)
{
    std::thread sender([&] {
        size_t off = 0;
        while (off < data.size()) {
            // Pieces of 3000 bytes against a read buffer of 5000: sends and reads do not line up,
            // so the link is checked as a stream of bytes and not as separate messages.
            size_t n = std::min<size_t>(3000, data.size() - off);
            if (!from.SendUDP(data.data() + off, int(n), 0))
                return;
            off += n;
        }
    });
    std::vector<uint8_t> got;
    got.reserve(data.size());
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> buf(5000);
    // Ends when enough bytes are in, the receiving end is down or the time is up. Bytes beyond the
    // expected length still fail the final comparison.
    while (got.size() < data.size() && to.IsUp() &&
           std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        if (!to.WaitReadable(50))
            continue;
        int n = to.Receive(buf.data(), int(buf.size()));
        got.insert(got.end(), buf.begin(), buf.begin() + std::max(0, n));
    }
    if (got.size() < data.size())
        from.Disconnect(RUDP_STATE_CLOSED);  // let a blocked sender go
    sender.join();
    return got == data;
}

}  // namespace

TEST(RUDPLink, ParamsExchangeRebuildsBothEnds)
{
    LinkPair link({}, 1, 1);
    EXPECT_EQ(link.a->Params().slotCount, 512);
    // `b` never calls SetParams; its change from 509 to 1390 came over the wire.
    EXPECT_EQ(link.b->Params().payloadSize, 1390);
    EXPECT_TRUE(Transfer(*link.a, *link.b, Pattern(20000), 10));
}

TEST(RUDPLink, MegabyteArrivesWholeThroughLossyRelay)
{
    struct Case {
        LossyRelayRates rates;
        uint32_t seed;
    } cases[] = {
        {{0.10, 0.02, 0.02}, 7},
        {{0.02, 0.05, 0.05}, 11},
    };
    for (const Case& c : cases) {
        LinkPair link(c.rates, c.seed, 20);
        std::vector<uint8_t> data = Pattern(1 << 20);
        EXPECT_TRUE(Transfer(*link.a, *link.b, data, 60)) << c.rates.drop;
        char stats[160];
        link.a->StatsText(stats, sizeof(stats));
        RecordProperty("stats", stats);
    }
}

TEST(RUDPLink, BothDirectionsAtOnce)
{
    LinkPair link({0.05, 0.01, 0.01}, 3, 20);
    std::vector<uint8_t> ab = Pattern(200000), ba = Pattern(150000);
    bool okBA = false;
    // Each Transfer starts a sender as well, so both clients send and receive at the same time
    // from different threads. `okBA` is a plain bool and is read only after the join.
    std::thread reverse([&] { okBA = Transfer(*link.b, *link.a, ba, 60); });
    bool okAB = Transfer(*link.a, *link.b, ab, 60);
    reverse.join();
    EXPECT_TRUE(okAB);
    EXPECT_TRUE(okBA);
}

TEST(RUDPLink, ClosingWhileAnotherThreadSends)
{
    for (int round = 0; round < 3; ++round) {
        LinkPair link({0.05, 0, 0}, uint32_t(round), 20);
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            std::vector<uint8_t> d(4000, 1);
            // The third round sends every frame three times (mode 1). The loop normally ends
            // through the 0 that a send returns once the link is closed.
            while (!stop && link.a->SendUDP(d.data(), int(d.size()), round == 2 ? 1 : 0)) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        link.a->Close(0);
        // Set only after Close, so that the other thread is still sending while the link is being
        // closed.
        stop = true;
        sender.join();
        EXPECT_EQ(link.a->IsUp(), 0);
        EXPECT_EQ(link.a->SendUDP("x", 1, 0), 0);
    }
}

namespace {

// A clock that, once told to, holds any thread but the test's inside Now() until released:
// the receive thread then sticks in its retransmission step, holding the link's lock.
struct StickyClock : CClock {
    std::mutex m;
    std::condition_variable cv;
    bool stick = false, held = false, released = false;
    int inside = 0;  // other threads in Now()
    // The thread that builds the clock is never held. If it were, Close or the destructor would
    // stop in Now() and not in the wait the test measures.
    const std::thread::id owner = std::this_thread::get_id();
    ClockTime Now() override
    {
        if (std::this_thread::get_id() != owner) {
            std::unique_lock<std::mutex> l(m);
            ++inside;
            if (stick && !released) {
                // Set under the mutex before waiting, so WaitHeld sees it even when it is called
                // later. The wait gives the mutex up, which lets Release take it.
                held = true;
                cv.notify_all();
                cv.wait(l, [&] { return released; });
            }
            --inside;
        }
        return SystemClock().Now();
    }
    // Waits until no other thread is in Now(): after that the clock may go.
    bool WaitLeft()
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> l(m);
                if (inside == 0)
                    return true;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }
};

// Only EBADF means that the descriptor is closed; another error still counts as open.
bool SocketOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

TEST(RUDPShutdown, StuckReceiveThreadNeverHoldsUpCloseOrDestruction)
{
    // Closing waits a bounded time for the thread, then leaves it the link to finish with:
    // once it comes unstuck it ends, and the socket is closed then, not before.
    for (bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "destructor" : "Close");
        StickyClock clock;  // outlives the thread: it is waited for below
        Sink peer;
        uint16_t port = 0;
        int sock = BindLoopbackUdp(&port);
        std::unique_ptr<CRUDPClient> client(new CRUDPClient(sock, peer.Addr(), 1, &clock));
        {
            // Sticking is turned on once the client is built, under the mutex the other threads
            // take in Now(), so the next call from its thread is held.
            std::lock_guard<std::mutex> l(clock.m);
            clock.stick = true;
        }
        ASSERT_TRUE(clock.WaitHeld());
        auto t0 = std::chrono::steady_clock::now();
        if (destroy)
            client.reset();
        else
            client->Close(1);
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, std::chrono::seconds(6));  // about one thread wait, generously bounded
        // The lower bound shows that closing really waited for the thread; the 50 ms allow for
        // timing differences.
        EXPECT_GE(took, std::chrono::milliseconds(CRUDPClient::kThreadWaitMs - 50));
        if (client) {
            EXPECT_EQ(client->IsUp(), 0);
        }
        EXPECT_TRUE(SocketOpen(sock));  // the stuck thread still holds the link's lock
        clock.Release();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The released thread finishes the link and closes the socket at a time of its own, so
        // this is polled.
        while (SocketOpen(sock) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(SocketOpen(sock));
        // Does nothing in the destructor case. After Close it destroys the object once the thread
        // has let go of the link.
        client.reset();
        // The thread may still be reading the clock, which goes out of scope at the end of this
        // round.
        EXPECT_TRUE(clock.WaitLeft());
    }
}
