// The receiving session on a media socket (HELLO, then feedback) and on a relay stream.
#include "foundation/Clock.h"
#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "link/FakeRelay.h"
#include "link/LossyRelay.h"
#include "link/TURNStream.h"
#include "media/MediaDatagrams.h"
#include "media/RTSP.h"
#include "media/RTSPProfile.h"
#include "media/RtpHeader.h"
#include "media/Spawn.h"
#include "media/rtsp_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both addresses are the same, which stands for a host reached directly. A test that wants a relay
// in between overwrites final, so that the two differ.
AddressPair PairOf(uint16_t port)
{
    AddressPair p{};
    const sockaddr_in a = LoopbackAddress(port);
    SockAddrIPv4ToBsd(a, p.to);
    SockAddrIPv4ToBsd(a, p.final);
    return p;
}

bool IsHello(const std::vector<uint8_t>& d) { return IsStreamHello(d.data(), d.size()); }

// Three loopback sockets: the session's own, the peer's, and one whose datagrams the session must
// not take when a peer is named. The destructor closes them, so a session that uses the media
// socket is declared after this object and goes first.
struct Sockets {
    int media = -1, peer = -1, stranger = -1;
    uint16_t mediaPort = 0, peerPort = 0;
    Sockets()
    {
        media = BindLoopbackUdp(&mediaPort);
        peer = BindLoopbackUdp(&peerPort);
        stranger = BindLoopbackUdp();
    }
    ~Sockets()
    {
        for (int s : {media, peer, stranger})
            if (s >= 0)
                close(s);
    }
};

// The setup keeps the addresses of the two pairs, not copies. Callers therefore hold both in named
// locals declared ahead of the session; a temporary would leave the pointers dangling.
RtspSessionSetup OnMediaSocket(int socket, const AddressPair& own, const AddressPair& peer)
{
    RtspSessionSetup s;
    s.mediaSocket = socket;
    s.ownPair = &own;
    s.peerPair = &peer;
    return s;
}

// Puts a manual clock in place of the current one for as long as the object lives. It must be
// declared before the session, because locals are destroyed in reverse order and the session
// should not outlive the clock it reads.
struct ManualClock {
    CManualClock clock{50000};
    ManualClock() { SetCurrentClock(&clock); }
    ~ManualClock() { SetCurrentClock(nullptr); }
};

// ffmpeg sending G.711 as RTP from a set local port; stopped when the object goes.
class FfmpegRtpSender {
public:
    // The localrtpport option fixes the port ffmpeg sends from, which is what lets the session
    // recognise it as the named peer. With -re the packets are paced in real time instead of
    // arriving in one burst, and -t 30 bounds the run.
    FfmpegRtpSender(uint16_t toPort, uint16_t fromPort, std::string log)
        : m_log(std::move(log)),
          m_pid(SpawnWithOutput({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                                 "sine=frequency=1000:sample_rate=8000", "-t", "30", "-c:a", "pcm_mulaw", "-f", "rtp",
                                 "rtp://127.0.0.1:" + std::to_string(toPort) + "?localrtpport=" + std::to_string(fromPort)},
                                m_log))
    {
    }
    // The process is stopped before its log is removed. Output has to be called while the object
    // still lives, since the log is gone afterwards.
    ~FfmpegRtpSender()
    {
        StopProcess(m_pid);
        unlink(m_log.c_str());
    }
    bool Started() const { return m_pid > 0; }
    std::string Output() const
    {
        std::ifstream f(m_log);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    // Declared before m_pid because members are initialised in this order and the spawn call reads
    // m_log.
    std::string m_log;
    pid_t m_pid;
};

}  // namespace

TEST(RtspMediaSocket, HelloFirstAnsweredAndOnlyFromThePeer)
{
    Sockets s;
    const AddressPair own = PairOf(s.mediaPort), peer = PairOf(s.peerPort);
    CRTSP rtsp(OnMediaSocket(s.media, own, peer));
    EXPECT_EQ(rtsp.IsOpen(), 1);
    EXPECT_EQ(rtsp.Options(), 1);
    EXPECT_EQ(rtsp.Describe(), 1);
    EXPECT_EQ(rtsp.SetupAndPlay(), 1);
    uint8_t buf[2048];
    // Nothing has arrived, so the read runs out its 20 ms and returns 0, but it has sent a HELLO
    // first.
    EXPECT_EQ(rtsp.Read(buf, sizeof buf, 20), 0);
    EXPECT_TRUE(IsHello(ReceiveDatagram(s.peer, 1000))) << "a HELLO goes out before the first wait";

    // The peer's HELLO is answered, and yields nothing.
    SendToLoopback(s.peer, s.mediaPort, std::vector<uint8_t>(16, 0));
    // No media has come yet, so this read sends a HELLO before it waits and then another as the
    // answer. Both reach the peer, and with the one from the first read the count is 3.
    EXPECT_EQ(rtsp.Read(buf, sizeof buf, 1000), 0);
    EXPECT_TRUE(IsHello(ReceiveDatagram(s.peer, 1000)));
    EXPECT_TRUE(IsHello(ReceiveDatagram(s.peer, 1000)));
    EXPECT_EQ(rtsp.HelloCount(), 3);

    // Media from anyone else is dropped and the wait goes on to the peer's packet.
    SendToLoopback(s.stranger, s.mediaPort, RtpPacket(1, 96, 10));
    // The payload types differ so that buf[1] tells whose packet was returned: 96 would be the
    // stranger's, which was sent first.
    SendToLoopback(s.peer, s.mediaPort, RtpPacket(2, 97, 20));
    const int n = rtsp.Read(buf, sizeof buf, 2000);
    // 12 bytes of header and 20 of payload.
    ASSERT_EQ(n, 32);
    EXPECT_EQ(buf[1], 97);
    EXPECT_EQ(rtsp.ReceivedCount(), 1);
    // Once media came, no more HELLO before a wait.
    while (!ReceiveDatagram(s.peer, 50).empty()) {
    }
    // The loop above emptied the peer's socket of HELLOs sent before the media arrived. Without
    // that, an old one could be mistaken for a new one in the next check.
    EXPECT_EQ(rtsp.Read(buf, sizeof buf, 20), 0);
    EXPECT_TRUE(ReceiveDatagram(s.peer, 100).empty());
    EXPECT_EQ(rtsp.Teardown(), 0);
}

TEST(RtspMediaSocket, ZeroPeerTakesAnySenderAndOwnRelayIsThePeersWay)
{
    Sockets s;
    // A multicast intercom names no peer: any sender.
    {
        // The all-zero pair names no peer, which turns the sender check off. The inner scope ends
        // this session before the next one reads from the same media socket.
        const AddressPair own = PairOf(s.mediaPort), none{};
        CRTSP rtsp(OnMediaSocket(s.media, own, none));
        SendToLoopback(s.stranger, s.mediaPort, RtpPacket(5, 101, 8));
        uint8_t buf[256];
        EXPECT_EQ(rtsp.Read(buf, sizeof buf, 2000), 20);
    }
    // The own pair behind a relay: datagrams from that relay are the peer's, and ours go out
    // through it with the forward header.
    uint16_t relayPort = 0;
    // A plain socket plays the relay: it shows what the session sends there and can send datagrams
    // from the relay's address.
    int relay = BindLoopbackUdp(&relayPort);
    AddressPair own = PairOf(relayPort);
    // Only final becomes the media socket's address; to still names the relay. That difference
    // marks the own side as sitting behind a relay.
    SockAddrIPv4ToBsd(LoopbackAddress(s.mediaPort), own.final);
    const AddressPair peer = PairOf(s.peerPort);
    CRTSP rtsp(OnMediaSocket(s.media, own, peer));
    uint8_t buf[256];
    EXPECT_EQ(rtsp.Read(buf, sizeof buf, 20), 0);
    const std::vector<uint8_t> viaRelay = ReceiveDatagram(relay, 1000);
    // The forward header comes in front of the 16-byte HELLO: one type byte, then the peer's final
    // address, which tells the relay where to pass the datagram on.
    ASSERT_EQ(viaRelay.size(), static_cast<size_t>(kRelayHeaderSize) + 16);
    EXPECT_EQ(viaRelay[0], kRelayForwardType);
    EXPECT_EQ(std::memcmp(viaRelay.data() + 1, peer.final, 16), 0);
    SendToLoopback(relay, s.mediaPort, RtpPacket(9, 96, 4));
    // Coming back, the datagram has no forward header, so the length is just 12 + 4. It is
    // accepted because it comes from the own relay's address, though the peer's own address is
    // another.
    EXPECT_EQ(rtsp.Read(buf, sizeof buf, 2000), 16);
    close(relay);
}

TEST(RtspMediaSocket, FeedbackAfterDropsAtAFixedSeed)
{
    ManualClock clock;
    Sockets s;
    // sender <-> lossy relay <-> session; the sender also reads what the session sends back.
    LossyRelay lossy(s.peerPort, s.mediaPort, LossyRelayRates{}, 20261218);
    // The session sees datagrams come from the relay's port on its side, so that port is its peer
    // and not the sender's socket.
    const AddressPair own = PairOf(s.mediaPort), peer = PairOf(lossy.PortForB());
    CRTSP rtsp(OnMediaSocket(s.media, own, peer));
    uint8_t buf[2048];
    EXPECT_EQ(rtsp.Read(buf, sizeof buf, 20), 0);
    EXPECT_TRUE(IsHello(ReceiveDatagram(s.peer, 2000)));

    uint16_t seq = 1000;
    // One window of packets with drops; returns how many came, their bytes and the gaps.
    struct Window {
        int packets = 0;
        uint32_t bytes = 0;
        int gaps = 0;
        // -1 means no packet seen yet, so the first one to arrive cannot count as a gap.
        int last = -1;
    };
    // Sends all the packets first and reads them afterwards. The manual clock stands still
    // meanwhile, so no feedback falls due inside the window, however long the reads take in real
    // time.
    auto window = [&](int count, double drop, Window& w) {
        lossy.SetRates(LossyRelayRates{drop, 0, 0});
        for (int i = 0; i < count; ++i) {
            SendToLoopback(s.peer, lossy.PortForA(), RtpPacket(seq++, 96, 100 + i));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Drops end here, because the packet that feedbackAfter sends must get through for
        // certain.
        lossy.SetRates(LossyRelayRates{});
        for (;;) {
            // Generous: on a loaded machine the relay may hold packets back for a while.
            const int n = rtsp.Read(buf, sizeof buf, 1500);
            if (n <= 0)
                break;
            RtpHeader h;
            ASSERT_TRUE(ReadRtpHeader(buf, static_cast<size_t>(n), &h));
            // A gap is one break in the sequence, however many packets are missing: 5 followed by
            // 8 adds 1, not 2. The mask lets 65535 be followed by 0 without counting a gap.
            if (w.last >= 0 && h.sequence != ((w.last + 1) & 0xFFFF))
                ++w.gaps;
            w.last = h.sequence;
            ++w.packets;
            w.bytes += static_cast<uint32_t>(n);
        }
    };
    // Moves the clock on by 1501 ms and sends one more packet, whose arrival makes the session
    // send its feedback. That packet belongs to the window being reported, so its 12 + 10 = 22
    // bytes are added before the caller compares.
    auto feedbackAfter = [&](Window& w) {
        clock.clock.AdvanceMs(1501);
        SendToLoopback(s.peer, lossy.PortForA(), RtpPacket(seq, 96, 10));
        const int n = rtsp.Read(buf, sizeof buf, 2000);
        EXPECT_EQ(n, 22);
        // If the last packets of the window were dropped, the break shows only now, when this
        // packet arrives.
        if (w.last >= 0 && seq != ((w.last + 1) & 0xFFFF))
            ++w.gaps;
        ++w.packets;
        w.bytes += 22;
        w.last = seq++;
        StreamFeedback f;
        std::vector<uint8_t> d;
        do  // HELLOs sent while nothing had come yet are still on their way
            d = ReceiveDatagram(s.peer, 2000);
        while (IsHello(d));
        EXPECT_TRUE(ReadStreamFeedback(d.data(), d.size(), &f));
        return f;
    };

    Window first;
    window(40, 0.25, first);
    // Without a gap in the first window, the zero loss expected below would prove nothing.
    EXPECT_GT(first.gaps, 0);
    StreamFeedback f1 = feedbackAfter(first);
    EXPECT_EQ(f1.lossPerMille, 0u) << "the first feedback reports no loss";
    // The feedback names the packet that triggered it, which feedbackAfter has just stored as the
    // last.
    EXPECT_EQ(f1.lastSequence, static_cast<uint32_t>(first.last));
    // Bits per millisecond are kilobits per second, rounded down by the integer division: 24000
    // bytes would give 192000 / 1501 = 127.
    EXPECT_EQ(f1.kbps, first.bytes * 8 / 1501);

    Window second;
    // Carries the last sequence over, so packets dropped right at the start of this window count
    // as a gap, as they do for the session.
    second.last = first.last;
    window(40, 0.25, second);
    StreamFeedback f2 = feedbackAfter(second);
    ASSERT_GT(second.gaps, 0);
    // The rate counts gaps, not missing packets, against the packets that came: 8 gaps among 32
    // packets give 250.
    EXPECT_EQ(f2.lossPerMille, static_cast<uint32_t>(second.gaps * 1000 / second.packets));
    EXPECT_EQ(f2.kbps, second.bytes * 8 / 1501);
    EXPECT_EQ(rtsp.FeedbackCount(), 2);
    EXPECT_GT(lossy.Dropped(), 0u);

    // Silence after media: feedback again once 5000 ms passed since the last send.
    clock.clock.AdvanceMs(5001);
    // No packet is needed this time: the read finds the send overdue, sends the feedback and then
    // times out with 0.
    EXPECT_EQ(rtsp.Read(buf, sizeof buf, 20), 0);
    const std::vector<uint8_t> d = ReceiveDatagram(s.peer, 2000);
    ASSERT_EQ(d.size(), 16u);
    // A HELLO is 16 bytes long as well, so the size alone would not tell them apart; the first
    // byte does.
    EXPECT_EQ(d[0], kStreamFeedbackMark);
}

TEST(RtspMediaSocket, FfmpegAsThePeerAndASecondSenderIgnored)
{
    Sockets s;
    std::atomic<bool> stop{false};
    // The intruder sends all through the test with payload type 8, while ffmpeg's G.711 mu-law is
    // type 0. Any of its packets getting through would fail the type check in the read loop.
    std::thread second([&] {
        uint16_t n = 0;
        while (!stop) {
            SendToLoopback(s.stranger, s.mediaPort, RtpPacket(n++, 8, 160));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // ffmpeg sends from a port that was free a moment ago; should another program take it
    // first, ffmpeg fails and the next try picks another.
    int packets = 0;
    std::set<uint32_t> ssrcs;
    std::string failures;
    for (int attempt = 0; attempt < 3 && packets == 0; ++attempt) {
        uint16_t ffmpegPort = 0;
        // Binding gives a free port number and closing releases it, so that ffmpeg can bind the
        // same number.
        close(BindLoopbackUdp(&ffmpegPort));
        const AddressPair own = PairOf(s.mediaPort), peer = PairOf(ffmpegPort);
        CRTSP rtsp(OnMediaSocket(s.media, own, peer));
        uint8_t buf[2048];
        EXPECT_EQ(rtsp.Read(buf, sizeof buf, 10), 0);  // HELLO to where ffmpeg will send from
        const std::string log = ::testing::TempDir() + "ffmpeg-rtp-" + std::to_string(getpid()) + ".log";
        FfmpegRtpSender ffmpeg(s.mediaPort, ffmpegPort, log);
        ASSERT_TRUE(ffmpeg.Started());
        // Allows 20 s for ffmpeg to start and send; the first packet replaces this with a fresh 30
        // s for the remaining ones.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (packets < 25 && std::chrono::steady_clock::now() < until) {
            const int n = rtsp.Read(buf, sizeof buf, 1000);
            RtpHeader h;
            if (n > 0 && ReadRtpHeader(buf, static_cast<size_t>(n), &h)) {
                EXPECT_EQ(h.payloadType, 0);
                ssrcs.insert(h.ssrc);
                if (++packets == 1)
                    until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            }
        }
        if (packets)
            EXPECT_GE(rtsp.FeedbackCount(), 1);
        else
            failures += "ffmpeg from port " + std::to_string(ffmpegPort) + ": " + ffmpeg.Output() + "\n";
    }
    // The flag must be set before the join, since the thread leaves its loop only when it sees it.
    stop = true;
    second.join();
    EXPECT_EQ(packets, 25) << failures;
    // One source identifier over all the packets taken means they came from a single sender.
    EXPECT_EQ(ssrcs.size(), 1u);
}

TEST(RtspRelay, EachReadIsTheNextRelayedPayloadAndAWakeEndsIt)
{
    using namespace fake_relay;
    FakeRelay relay;
    uint8_t id[CTURNStream::kIdSize] = {7};
    CTURNStream stream("cam", id, 1);
    ASSERT_EQ(stream.Connect(), 1);
    // Takes the stream's 80 opening bytes off the connection, so the relay side is past the
    // opening before it sends data.
    ASSERT_EQ(relay.AcceptOpening().size(), 80u);
    CSockPair owner;
    RtspSessionSetup setup;
    setup.relayStream = &stream;
    setup.wake = &owner;
    CRTSP rtsp(std::move(setup));
    EXPECT_EQ(rtsp.IsOpen(), 1);
    EXPECT_EQ(rtsp.Options(), 1);
    EXPECT_EQ(rtsp.Describe(), 1);
    // There is no RTSP server behind a relay stream, so these steps have nobody to ask and just
    // report success.
    EXPECT_EQ(rtsp.OpenMediaSockets(CRTSPProfile()), 1);
    EXPECT_EQ(rtsp.SetupAndPlay(), 1);
    const std::vector<uint8_t> a = RtpPacket(1, 96, 30), b = RtpPacket(2, 96, 3);
    // Both messages go out in one send and may arrive together. Each read must still hand out a
    // single payload, 12 + 30 = 42 bytes and then 12 + 3 = 15, and keep the rest for the next
    // call.
    relay.Send(Concat({DataMessage(static_cast<int32_t>(a.size()), std::string(a.begin(), a.end())),
                       DataMessage(static_cast<int32_t>(b.size()), std::string(b.begin(), b.end()))}));
    uint8_t buf[2048];
    ASSERT_EQ(rtsp.Read(buf, sizeof buf, 2000), 42);
    EXPECT_EQ(buf[3], 1);
    ASSERT_EQ(rtsp.Read(buf, sizeof buf, 2000), 15);
    EXPECT_EQ(buf[3], 2);
    EXPECT_EQ(rtsp.Read(buf, sizeof buf, 50), 0);

    // The owner's wake-up ends a read and nothing else: the relay connection stays open.
    struct Case {
        const char* what;
        std::function<void()> wake;
        int result;
        int open;
    } cases[] = {
        {"owner", [&] { owner.Signal(); }, 0, 1},
        {"stream", [&] { stream.Wake(); }, -1, 0},
    };
    // The order of the cases matters: waking the stream closes it for good, so that case comes
    // last, and the read after the loop relies on it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            c.wake();
        });
        // The read may wait 20 s, so an end within 10 s can only come from the wake-up, not from
        // the timeout.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(rtsp.Read(buf, sizeof buf, 20000), c.result);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        waker.join();
        EXPECT_EQ(stream.IsOpen(), c.open);
        if (c.open) {
            // The signal stays set until it is cleared, and would end the next read before it took
            // the payload.
            owner.Clear();
            relay.Send(DataMessage(static_cast<int32_t>(a.size()), std::string(a.begin(), a.end())));
            EXPECT_EQ(rtsp.Read(buf, sizeof buf, 2000), 42);
        }
    }
    // Closed: every read says so at once.
    EXPECT_EQ(rtsp.Read(buf, sizeof buf, 20000), -1);
}
