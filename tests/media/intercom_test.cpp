// The intercom stream: decoding against real encoders, the four ways audio comes in, the
// sender filter and commands that replace a running stream.
#include "foundation/Clock.h"
#include "foundation/refused_starts.h"
#include "link/NetworkState.h"
#include "link/StreamSockets.h"
#include "media/ClientAudioPlayer.h"
#include "media/G711.h"
#include "media/KTWAV.h"
#include "media/RTSPAudio.h"
#include "media/RTSPServer.h"
#include "media/RtpHeader.h"
#include "media/RtspTestServer.h"
#include "media/ScriptedRtspServer.h"
#include "media/MediaDatagrams.h"
#include "media/Spawn.h"
#include "media/audio_device_util.h"
#include "media/intercom_test_util.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

using namespace intercomtest;

namespace {

RtpHeader Packet(std::vector<uint8_t>& bytes, int payloadType, const std::vector<uint8_t>& payload)
{
    bytes = {0x80, uint8_t(payloadType), 0, 1, 0, 0, 0, 0, 1, 2, 3, 4};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    RtpHeader h;
    EXPECT_TRUE(ReadRtpHeader(bytes.data(), bytes.size(), &h));
    return h;
}

std::vector<int> Handed(CIntercomDecoder& d, int payloadType, const std::vector<std::vector<uint8_t>>& payloads,
                        std::vector<int16_t>* samples = nullptr)
{
    std::vector<int> blocks;
    for (const auto& p : payloads) {
        std::vector<uint8_t> bytes;
        RtpHeader h = Packet(bytes, payloadType, p);
        d.Take(h, [&](const int16_t* s, int n) {
            blocks.push_back(n / 2);
            if (samples)
                samples->insert(samples->end(), s, s + n / 2);
        });
    }
    return blocks;
}

// The first HELLO among the datagrams waiting on the socket, or nothing.
std::vector<uint8_t> ReceiveHello(int s)
{
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 0) != 1)
            return {};
        std::vector<uint8_t> b(2048);
        const ssize_t n = recv(s, b.data(), b.size(), 0);
        if (n <= 0)
            return {};
        b.resize(size_t(n));
        if (IsStreamHello(b.data(), b.size()))
            return b;
    }
}

std::vector<uint8_t> OpusFrame(OpusEncoder* enc, int frame)
{
    int16_t pcm[320];
    for (int i = 0; i < 320; ++i)
        pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 1000 * (frame * 320 + i) / 16000.0));
    uint8_t out[1500];
    const int n = opus_encode(enc, pcm, 320, out, sizeof out);
    return std::vector<uint8_t>(out, out + std::max(n, 0));
}

}  // namespace

// Two 20 ms Opus frames make one hand-over of 640 samples; the first waits.
TEST(IntercomDecoder, OpusFramesAreHandedOverInPairs)
{
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    ASSERT_TRUE(enc);
    CIntercomDecoder d(kCodecOpus, 0);
    EXPECT_TRUE(Handed(d, 96, {OpusFrame(enc, 0)}).empty());
    EXPECT_EQ(d.Fill(), 320);
    EXPECT_EQ(Handed(d, 96, {OpusFrame(enc, 1)}), std::vector<int>{640});
    EXPECT_EQ(d.Fill(), 0);
    // A corrupt frame yields nothing and keeps what was held.
    EXPECT_TRUE(Handed(d, 96, {OpusFrame(enc, 2), {0xFF, 0xFF, 0xFF}}).empty());
    EXPECT_EQ(d.Fill(), 320);
    opus_encoder_destroy(enc);
}

// G.711 by payload type: 8 is A-law (RFC 3551), anything else mu-law; values are the
// G.711 tables' (A-law 0xD5 = +8, 0x55 = -8, 0x2A = -32256; mu-law 0xFF = 0, 0x00 = -32124).
TEST(IntercomDecoder, PayloadTypeEightIsALaw)
{
    struct Case {
        int payloadType;
        std::vector<uint8_t> bytes;
        std::vector<int16_t> first;
    } cases[] = {
        {8, {0xD5, 0x55, 0x2A}, {8, -8, -32256}},
        {0, {0xFF, 0x00, 0x80}, {0, -32124, 32124}},
        {96, {0xFF, 0x00, 0x80}, {0, -32124, 32124}},
    };
    for (const Case& c : cases) {
        CIntercomDecoder d(kCodecG711, 16);  // 16 kHz input: one sample a byte
        std::vector<uint8_t> payload;
        for (int i = 0; i < 214; ++i)
            payload.insert(payload.end(), c.bytes.begin(), c.bytes.end());  // 642 bytes
        std::vector<int16_t> out;
        EXPECT_EQ(Handed(d, c.payloadType, {payload}, &out), std::vector<int>{642}) << c.payloadType;
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 3), c.first) << c.payloadType;
    }
}

// The largest payload a read can hold (4084 bytes of 8 kHz G.711) fits beside what is held;
// an empty payload and a codec without decoder hand over nothing.
TEST(IntercomDecoder, LargestPayloadFitsAndEmptyOnesAreSkipped)
{
    CIntercomDecoder d(kCodecG711, 0);
    EXPECT_TRUE(Handed(d, 0, {std::vector<uint8_t>(160, 0xFF)}).empty());
    EXPECT_TRUE(Handed(d, 0, {{}}).empty());
    EXPECT_EQ(d.Fill(), 320);
    const int biggest = CRTSPAudio::kReadRoom - int(kRtpFixedHeaderSize);
    EXPECT_EQ(Handed(d, 0, {std::vector<uint8_t>(size_t(biggest), 0x80)}), std::vector<int>{320 + 2 * biggest});

    CIntercomDecoder none(kCodecVP8, 0);
    EXPECT_FALSE(none.HasDecoder());
    EXPECT_TRUE(Handed(none, 0, {std::vector<uint8_t>(400, 0x80)}).empty());
}

TEST(IntercomStart, CutShortAnywhereIsRefused)
{
    IntercomStart s;
    s.profile.url = CKTString("rtsp://127.0.0.1:1/opus");
    s.profile.codec = kCodecOpus;
    s.context = IntercomStart::kMulticast;
    s.streamId = 77;
    s.localPort = 5004;
    s.peerPair = LoopbackPair(6000);
    s.interfaceAddress = htonl(INADDR_LOOPBACK);
    s.groupAddress = inet_addr("239.1.2.3");
    s.volume = 40;
    CKTMSG full = StartMessage(s);
    CKTMSGReader r = full.Reader();
    ASSERT_EQ(r.GetInt32(), 1);
    IntercomStart read;
    ASSERT_TRUE(ReadIntercomStart(r, &read));
    EXPECT_EQ(read.context, 2);
    EXPECT_EQ(read.streamId, 77);
    EXPECT_EQ(read.localPort, 5004);
    EXPECT_EQ(memcmp(&read.peerPair, &s.peerPair, 32), 0);
    EXPECT_EQ(read.groupAddress, s.groupAddress);
    EXPECT_EQ(read.interfaceAddress, s.interfaceAddress);
    EXPECT_EQ(read.volume, 40);
    EXPECT_EQ(read.profile.codec, kCodecOpus);
    for (int cut = 4; cut < full.GetLength(); cut += 4) {
        CKTMSGReader shortened(0, 20158, r.GetPayload(), uint32_t(cut), 4);
        IntercomStart partial;
        EXPECT_FALSE(ReadIntercomStart(shortened, &partial)) << cut;
    }
}

namespace {

class IntercomTest : public ::testing::Test {
protected:
    static IntercomStart Unicast(uint16_t port, int32_t codec, const AddressPair& peer = {})
    {
        IntercomStart s;
        s.profile.codec = codec;
        s.profile.transportMode = 2;  // no SETUP: the socket is given
        s.context = 0;
        s.localPort = port;
        s.peerPair = peer;
        return s;
    }
    // A G.711 sender on loopback feeding a free port every 5 ms, and the start command of a
    // unicast stream from it to that port.
    struct UnicastFeed {
        explicit UnicastFeed(std::vector<uint8_t> payload)
            : port(FreeUdpPort()), feed(sender.Fd(), LoopbackTo(port), 0, std::move(payload), 160, 5),
              start(StartMessage(Unicast(port, kCodecG711, sender.Pair())))
        {
        }
        BoundSocket sender;
        const uint16_t port;
        RtpSender feed;
        const CKTMSG start;
    };
    CaptureOutput out;
};

// A mu-law tone as ffmpeg encodes it, 8 kHz.
std::vector<uint8_t> FfmpegMuLawTone(const ScratchDir& dir, int hz)
{
    const std::string file = dir.File("tone.ul");
    if (!audiotest::RunTool("ffmpeg -nostdin -y -f lavfi -i sine=frequency=" + std::to_string(hz) +
                            ":sample_rate=8000 -t 2 -f mulaw " + file))
        return {};
    return audiotest::ReadFile(file);
}

}  // namespace

// The test server's three audio mounts over RTSP: what reaches the output is the 1 kHz sine.
TEST_F(IntercomTest, RtspMountsPlayTheirTone)
{
    RtspTestServer server({});
    if (!server.Ready())
        GTEST_SKIP() << "the RTSP test server did not start";
    struct Case {
        const char* path;
        int32_t codec;
    } cases[] = {{"/opus", kCodecOpus}, {"/pcmu", kCodecG711}, {"/pcma", kCodecG711}};
    for (const Case& c : cases) {
        CaptureOutput capture;
        CRTSPAudio audio(&capture);
        IntercomStart s;
        s.context = IntercomStart::kRtsp;
        s.profile.url = CKTString((server.Url() + c.path).c_str());
        s.profile.controlUrl = CKTString((server.Url() + c.path + "/stream=0").c_str());
        s.profile.codec = c.codec;
        Command(audio, StartMessage(s));
        ASSERT_TRUE(capture.WaitSamples(16000 + 3200)) << c.path;
        StopCommand(audio);
        EXPECT_FALSE(audio.IsRunning());
        const std::vector<int16_t> got = capture.Samples();
        EXPECT_GT(TonePurity(got, 1000, 16000), 0.95) << c.path;
        EXPECT_NEAR(ZeroCrossingHz(got, 16000), 1000, 15) << c.path;
        EXPECT_EQ(capture.Format().samplesPerSec, 16000u);
        for (int b : capture.Blocks())
            EXPECT_GE(b, CIntercomDecoder::kHandOver);
        EXPECT_EQ(capture.Closes(), capture.Opens()) << "the teardown closes the audio path";
    }
}

// Through the session's player on SDL's disk driver: the device plays 1 kHz.
TEST_F(IntercomTest, PlayerOutputPlaysTheTone)
{
    RtspTestServer server({});
    if (!server.Ready())
        GTEST_SKIP() << "the RTSP test server did not start";
    ScratchDir dir;
    audiotest::DiskAudio disk(dir, 5);
    {
        CClientAudioPlayer player([](CKTMSG&) {});
        CPlayerIntercomOutput output(&player);
        CRTSPAudio audio(&output);
        IntercomStart s;
        s.context = IntercomStart::kRtsp;
        s.profile.url = CKTString((server.Url() + "/opus").c_str());
        s.profile.controlUrl = CKTString((server.Url() + "/opus/stream=0").c_str());
        s.profile.codec = kCodecOpus;
        Command(audio, StartMessage(s));
        ASSERT_TRUE(audiotest::WaitUntil([&] { return audio.HandedOver() >= 24000; }, 30000));
        EXPECT_TRUE(output.IsOpen());
        audio.Stop();
        EXPECT_FALSE(output.IsOpen());
    }
    const std::vector<int16_t> played = audiotest::AudibleSamples(audiotest::ReadFile(disk.out));
    ASSERT_GT(played.size(), 16000u);
    EXPECT_GT(TonePurity(played, 1000, 16000), 0.95);
    EXPECT_NEAR(ZeroCrossingHz(played, 16000), 1000, 15);
}

// Another sound that opens the player while the intercom plays through it (the controller's
// PCM, 8 kHz) keeps its output: no intercom block reaches its device, the intercom does not
// take the player back, and once the player is free again the intercom's next read opens it.
// The intercom's end leaves a sound that opened the player since alone.
TEST_F(IntercomTest, PlayerOutputLeavesAnotherSoundsOutputAlone)
{
    BoundSocket sender;
    ScratchDir dir;
    audiotest::DiskAudio disk(dir, 5);
    const std::string otherFile = dir.File("other.raw");
    const std::vector<int16_t> pcm(1600, 1000);
    {
        CClientAudioPlayer player([](CKTMSG&) {});
        CPlayerIntercomOutput output(&player);
        CRTSPAudio audio(&output);
        const uint16_t port = FreeUdpPort();
        Command(audio, StartMessage(Unicast(port, kCodecG711, sender.Pair())));
        RtpSender feed(sender.Fd(), LoopbackTo(port), 0, MuLawTone(0.25), 160, 5);
        ASSERT_TRUE(audiotest::WaitUntil([&] { return audio.HandedOver() >= 3200; }));
        const uint32_t intercomId = player.OutputId();
        ASSERT_NE(intercomId, 0u);

        // While the player is open the stream opens no device: the device files can change.
        setenv("SDL_DISKAUDIOFILE", otherFile.c_str(), 1);
        uint32_t otherId = 0;
        ASSERT_EQ(player.Open(AudioFormatRecord::Pcm(1, 8000, 16), 100, 0, 0, 0, &otherId), 1);
        setenv("SDL_DISKAUDIOFILE", dir.File("again.raw").c_str(), 1);
        ASSERT_NE(otherId, intercomId);
        const long before = audio.HandedOver();
        ASSERT_TRUE(audiotest::WaitUntil([&] { return audio.HandedOver() >= before + 3200; }));
        EXPECT_EQ(player.OutputId(), otherId) << "the intercom took the player back";
        ASSERT_EQ(player.PlayData(pcm.data(), int(pcm.size() * 2)), 1);
        player.SetEndOfStream(1);
        ASSERT_TRUE(audiotest::WaitUntil([&] { return player.OutputId() != otherId && player.OutputId() != 0; }))
            << "the intercom did not open the player again once it was free";
        EXPECT_EQ(player.GetFormat().samplesPerSec, 16000u);

        setenv("SDL_DISKAUDIOFILE", dir.File("third.raw").c_str(), 1);
        uint32_t thirdId = 0;
        ASSERT_EQ(player.Open(AudioFormatRecord::Pcm(1, 8000, 16), 100, 0, 0, 0, &thirdId), 1);
        audio.Stop();
        EXPECT_FALSE(output.IsOpen());
        EXPECT_EQ(player.OutputId(), thirdId) << "the intercom's end closed another sound's output";
    }
    EXPECT_EQ(audiotest::AudibleSamples(audiotest::ReadFile(otherFile)), pcm);
}

// ffmpeg sends a 1 kHz tone to the local port from a known port; a second sender's loud
// packets to the same port are dropped by the sender filter.
TEST_F(IntercomTest, UnicastFromFfmpegIgnoresASecondSender)
{
    OVIX_NEED_TOOL("ffmpeg");
    const uint16_t port = FreeUdpPort(), ffmpegPort = FreeUdpPort();
    CRTSPAudio audio(&out);
    Command(audio, StartMessage(Unicast(port, kCodecG711, LoopbackPair(ffmpegPort))));
    ASSERT_GE(audio.Socket(), 0);
    ScratchDir dir;
    const pid_t ffmpeg = SpawnWithOutput({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi",
                                          "-i", "sine=frequency=1000:sample_rate=8000", "-t", "20", "-c:a", "pcm_mulaw",
                                          "-f", "rtp",
                                          "rtp://127.0.0.1:" + std::to_string(port) +
                                              "?localrtpport=" + std::to_string(ffmpegPort)},
                                         dir.File("ffmpeg.log"));
    ASSERT_GT(ffmpeg, 0);
    BoundSocket stranger;
    {
        RtpSender loud(stranger.Fd(), LoopbackTo(port), 0, std::vector<uint8_t>(160, 0x00), 160, 10);  // full-scale mu-law
        const bool enough = out.WaitSamples(16000 + 3200);
        StopProcess(ffmpeg);
        ASSERT_TRUE(enough);
        EXPECT_GT(loud.Sent(), 20);
    }
    const std::vector<int16_t> got = out.Samples();
    EXPECT_GT(TonePurity(got, 1000, 16000), 0.95);
    EXPECT_NEAR(ZeroCrossingHz(got, 16000), 1000, 15);
}

// A stop followed at once by a start (and starts over a running stream) never lets two
// threads share the socket; each new stream plays.
TEST_F(IntercomTest, StopThenStartAtOnceReplacesTheStream)
{
    UnicastFeed feed(MuLawTone());
    CRTSPAudio audio(&out);
    const CKTMSG& start = feed.start;
    for (int round = 0; round < 4; ++round) {
        out.Clear();
        if (round % 2)
            StopCommand(audio);
        Command(audio, start);
        EXPECT_TRUE(audio.IsRunning());
        EXPECT_TRUE(out.WaitSamples(1280)) << round;
    }
    EXPECT_EQ(audio.Sessions(), 4);
    StopCommand(audio);
    EXPECT_FALSE(audio.IsRunning());
    EXPECT_EQ(audio.Socket(), -1);
    EXPECT_EQ(audio.GetDebugState(), CRTSPAudio::kFinished);
    // The profile stays after a stop command: only Stop forgets it.
    audio.Stop();
}

namespace {

// Waits until the stream thread has looked at the silence rule twice since now.
bool TwoIdleReads(const CRTSPAudio& audio)
{
    const long before = audio.IdleReads();
    return audiotest::WaitUntil([&] { return audio.IdleReads() >= before + 2; });
}

}  // namespace

// A PLAY refused (without a challenge to answer) after the SETUP made a session: the session
// is ended (it could stream to the intercom's port until the server's own time-out), and the
// stream is tried again.
TEST_F(IntercomTest, ASetUpThatFailsAfterTheSetupEndsTheServersSession)
{
    ScriptedRtspServer server([](const std::string& req, int) {
        const std::string method = MethodOf(req);
        if (method == "SETUP")
            return Reply(req, "200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 51C0\r\n");
        return Reply(req, method == "PLAY" ? "401 Unauthorized" : "200 OK");
    });
    const auto teardowns = [&] {
        int n = 0;
        for (const std::string& r : server.Requests())
            n += MethodOf(r) == "TEARDOWN" && r.find("Session: 51C0") != std::string::npos;
        return n;
    };
    CRTSPAudio audio(&out);
    IntercomStart s;
    s.context = IntercomStart::kRtsp;
    s.profile.url = CKTString(server.Url("/pcmu").c_str());
    s.profile.controlUrl = CKTString(server.Url("/pcmu/stream=0").c_str());
    s.profile.codec = kCodecG711;
    s.profile.transportMode = kTransportInterleaved;
    Command(audio, StartMessage(s));
    EXPECT_TRUE(audiotest::WaitUntil([&] { return teardowns() >= 2; })) << "each refused set-up ends its session";
    StopCommand(audio);
    EXPECT_EQ(out.Opens(), 0);
}

// A stream that goes silent for more than 10 s closes the audio path and starts a new session.
TEST_F(IntercomTest, SilenceEndsTheSessionAndANewOneStarts)
{
    CManualClock clock(1000);
    SetCurrentClock(&clock);
    {
        CRTSPAudio audio(&out);
        Command(audio, StartMessage(Unicast(FreeUdpPort(), kCodecG711)));
        ASSERT_TRUE(audiotest::WaitUntil([&] { return out.Opens() == 1; }));
        clock.AdvanceMs(10000);
        ASSERT_TRUE(TwoIdleReads(audio));
        EXPECT_EQ(audio.Sessions(), 1) << "10000 ms is not more than 10000";
        clock.AdvanceMs(1);
        ASSERT_TRUE(audiotest::WaitUntil([&] { return audio.Sessions() == 2; }));
        EXPECT_EQ(out.Closes(), 1);
        EXPECT_TRUE(audio.IsRunning());
    }
    SetCurrentClock(nullptr);
}

// Datagrams from the stream's sender too short to be RTP (keep-alives) count as received
// data: fifteen seconds of nothing else keep the session; nothing is decoded.
TEST_F(IntercomTest, ShortKeepAlivesKeepTheSession)
{
    CManualClock clock(1000);
    SetCurrentClock(&clock);
    {
        BoundSocket sender;
        const uint16_t port = FreeUdpPort();
        CRTSPAudio audio(&out);
        Command(audio, StartMessage(Unicast(port, kCodecG711, sender.Pair())));
        ASSERT_TRUE(audiotest::WaitUntil([&] { return out.Opens() == 1; }));
        const sockaddr_in to = LoopbackTo(port);
        for (int i = 1; i <= 3; ++i) {
            clock.AdvanceMs(5000);
            const uint8_t keepAlive[4] = {0x80, 0, 0, uint8_t(i)};
            sendto(sender.Fd(), keepAlive, sizeof keepAlive, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ASSERT_TRUE(audiotest::WaitUntil([&] { return audio.Received() == i; })) << i;
            ASSERT_TRUE(TwoIdleReads(audio));
            EXPECT_EQ(audio.Sessions(), 1) << "keep-alive " << i << " did not count";
        }
        EXPECT_EQ(out.Closes(), 0);
        EXPECT_EQ(audio.HandedOver(), 0);
        clock.AdvanceMs(10001);
        ASSERT_TRUE(audiotest::WaitUntil([&] { return audio.Sessions() == 2; }));
        EXPECT_EQ(out.Closes(), 1);
    }
    SetCurrentClock(nullptr);
}

namespace {

// Answers stream-socket probes with the requester's own address, as a stream server does.
class ProbeAnswerer {
public:
    ProbeAnswerer()
    {
        m_thread = std::thread([this] {
            const int fd = m_socket.Fd();
            while (!m_stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 10) != 1)
                    continue;
                uint8_t buf[64];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t got = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (got != 5 || buf[0] != 10)
                    continue;
                uint8_t reply[21] = {11};
                SockAddrIPv4ToBsd(from, reply + 1);
                sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    ~ProbeAnswerer()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<uint8_t> List() const
    {
        StreamServerList list;
        memset(&list, 0, sizeof list);
        list.count = 1;
        SockAddrIPv4ToBsd(LoopbackTo(m_socket.Port()), list.servers[0].addr);
        list.servers[0].length = 16;
        list.servers[0].family = 2;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&list);
        return std::vector<uint8_t>(p, p + sizeof list);
    }

private:
    BoundSocket m_socket;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

// The remote context: the set-up thread opens a media socket and reports its pair in 20300;
// sub-type 3 names the peer, whose packets play while a stranger's are dropped.
TEST_F(IntercomTest, RemoteContextReportsItsPairAndPlaysThePeer)
{
    ProbeAnswerer stun;
    const std::vector<uint8_t> list = stun.List();
    ASSERT_EQ(SetStreamServerList(list.data(), int(list.size())), 1);
    SetNetworkState(NETSTATE_PUNCH);
    audiotest::SentMessages sent;
    CRTSPAudio audio(&out, sent.Sender());
    IntercomStart s = Unicast(0, kCodecG711);
    s.context = IntercomStart::kRemote;
    s.streamId = 4242;
    Command(audio, StartMessage(s));
    ASSERT_TRUE(sent.WaitFor([](std::vector<CKTMSG>& m) { return !m.empty(); }, 10000));
    CKTMSG report = sent.Take()[0];
    EXPECT_EQ(report.GetMsgId(), 20300);
    CKTMSGReader r = report.Reader();
    EXPECT_EQ(r.GetInt32(), 0);
    EXPECT_EQ(r.GetInt32(), 0);
    EXPECT_EQ(r.GetInt32(), 1);
    EXPECT_EQ(r.GetInt32(), 4242);
    AddressPair local{};
    r.GetBytes(&local, 32);
    ASSERT_FALSE(r.HasReadError());
    sockaddr_in mapped{};
    ASSERT_TRUE(BsdToSockAddrIPv4(local.to, mapped));
    EXPECT_FALSE(audio.IsRunning()) << "the stream waits for the peer's address";

    BoundSocket peer, stranger;
    AddressMessage(audio, peer.Pair());
    EXPECT_TRUE(audio.IsRunning());
    {
        RtpSender loud(stranger.Fd(), mapped, 0, std::vector<uint8_t>(160, 0x00), 160, 5);
        RtpSender good(peer.Fd(), mapped, 0, MuLawTone(), 160, 5);
        ASSERT_TRUE(out.WaitSamples(16000));
    }
    EXPECT_GT(TonePurity(out.Samples(), 1000, 16000, 640), 0.95);
    // The stream greeted its peer with HELLO on the media socket.
    EXPECT_FALSE(ReceiveHello(peer.Fd()).empty());
    audio.Stop();
    ClearStreamServerList();
    SetNetworkState(NETSTATE_NOT_PROBED);
}

// Multicast: the socket joins the group given in the second address field on the interface
// given in the first. Runs in a network namespace of its own, where 239.0.0.0/8 goes to lo.
TEST_F(IntercomTest, MulticastJoinsTheGroupOnTheInterface)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "multicast needs a network namespace of its own: run as root";
    OVIX_NEED_TOOL("ip");
    ScratchDir dir;
    const std::vector<uint8_t> tone = FfmpegMuLawTone(dir, 1000);
    if (tone.empty())
        GTEST_SKIP() << "ffmpeg could not make the tone";
    const uint32_t group = inet_addr("239.5.6.7");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's exit status is the verdict: 0 played, 2 set-up failed, 3 silent, 4 not the tone.
        if (unshare(CLONE_NEWNET) != 0 ||
            std::system("ip link set lo up && ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo") != 0)
            _exit(2);
        CaptureOutput capture;
        int result = 3;
        {
            const uint16_t port = FreeUdpPort();
            CRTSPAudio audio(&capture);
            IntercomStart s;
            s.profile.codec = kCodecG711;
            s.profile.transportMode = 2;
            s.context = IntercomStart::kMulticast;
            s.localPort = port;
            s.interfaceAddress = htonl(INADDR_LOOPBACK);
            s.groupAddress = group;
            Command(audio, StartMessage(s));
            int sender = socket(AF_INET, SOCK_DGRAM, 0);
            in_addr via{};
            via.s_addr = htonl(INADDR_LOOPBACK);
            setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = group;
            to.sin_port = htons(port);
            {
                RtpSender feed(sender, to, 0, tone, 160, 5);
                if (capture.WaitSamples(16000, 20000))
                    result = TonePurity(capture.Samples(), 1000, 16000) > 0.95 ? 0 : 4;
            }
            close(sender);
            audio.Stop();
        }
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no network namespace with multicast on lo could be made";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: nothing arrived from the group, 4: not the tone";
}

namespace {

// A recorder that only exists: the test pulls the far end itself.
class IdleRecorder : public CAudioRecorder {
public:
    using CAudioRecorder::CAudioRecorder;
    int Start() override { return 1; }
};

}  // namespace

// Through the stream server: while a recorder runs the recorder's far end gets the audio (and
// the player nothing); without one the player plays it.
TEST_F(IntercomTest, ServerOutputUsesTheRecorderElseThePlayer)
{
    BoundSocket sender;
    const std::vector<uint8_t> tone = MuLawTone(0.25);
    ScratchDir dir;
    audiotest::DiskAudio disk(dir, 5);
    for (const bool withRecorder : {true, false}) {
        CClientAudioPlayer player([](CKTMSG&) {});
        CRTSPServer server(&player);
        server.SetRecorderFactory([withRecorder](CAudioRecorderServer* s, CClientAudioPlayer*) {
            return withRecorder ? std::unique_ptr<CAudioRecorder>(new IdleRecorder(s)) : nullptr;
        });
        CServerIntercomOutput output(&server, &player);
        CRTSPAudio audio(&output);
        const uint16_t port = FreeUdpPort();
        Command(audio, StartMessage(Unicast(port, kCodecG711, sender.Pair())));
        std::vector<int16_t> farEnd;
        {
            RtpSender feed(sender.Fd(), LoopbackTo(port), 0, tone, 160, 5);
            ASSERT_TRUE(audiotest::WaitUntil([&] {
                // Drained whole at each look: the feed runs at four times the real rate, and a
                // late look on a busy machine must not let the far end's buffer overflow.
                int16_t pulled[320];
                while (server.GetFarEndFill() > 0) {
                    const int n = std::min<int>(320, server.GetFarEndFill() / 2);
                    if (n <= 0)
                        break;
                    server.PullFarEnd(pulled, n);
                    for (int i = 0; i < n; ++i)
                        if (pulled[i])
                            farEnd.push_back(pulled[i]);
                }
                return audio.HandedOver() >= 16000 && (!withRecorder || farEnd.size() > 8000u);
            }));
        }
        EXPECT_EQ(withRecorder, server.HasRecorder());
        EXPECT_EQ(!withRecorder, player.IsOpen()) << withRecorder;
        audio.Stop();
        EXPECT_FALSE(server.IsIntercomOpen());
        if (withRecorder) {
            ASSERT_GT(farEnd.size(), 8000u);
            EXPECT_GT(TonePurity(farEnd, 1000, 16000, 640), 0.95);
        } else {
            EXPECT_TRUE(farEnd.empty());
        }
    }
    const std::vector<int16_t> played = audiotest::AudibleSamples(audiotest::ReadFile(disk.out));
    ASSERT_GT(played.size(), 8000u) << "the player played the run without recorder";
    EXPECT_GT(TonePurity(played, 1000, 16000, 640), 0.95);
}

// The stream server's own recorder on SDL's disk driver with no capture device (no input
// file): its playback device plays the far end. A clip the player plays meanwhile (on a device
// of its own, slowed to last the whole test) is cut neither by the session's start nor by its
// end, and no message goes out.
TEST_F(IntercomTest, WithoutAMicrophoneTheFarEndPlaysBesideAClip)
{
    OVIX_NEED_TOOL("sox");
    ScratchDir dir;
    audiotest::DiskAudio disk(dir, 5);
    setenv("SDL_DISKAUDIOFILEIN", dir.File("no-microphone.raw").c_str(), 1);
    ASSERT_TRUE(audiotest::RunTool("sox -n -r 16000 -c 1 -e signed -b 16 " + dir.File("clip.wav") + " synth 1 sine 300"));
    const std::vector<uint8_t> image = audiotest::ReadFile(dir.File("clip.wav"));
    audiotest::SentMessages sent;
    BoundSocket sender;
    {
        CClientAudioPlayer player(sent.Sender());
        // 320 frames every 500 ms: the one-second clip plays for 25 s.
        setenv("SDL_DISKAUDIOFILE", dir.File("clip.raw").c_str(), 1);
        audiotest::DiskAudio::SetDelay(500);
        CKTWAV clip(100, image.data(), int(image.size()));
        ASSERT_EQ(clip.Play(&player), 1);
        setenv("SDL_DISKAUDIOFILE", disk.out.c_str(), 1);
        audiotest::DiskAudio::SetDelay(5);

        CRTSPServer server(&player);
        server.SetSendFn(sent.Sender());
        CServerIntercomOutput output(&server, &player);
        CRTSPAudio audio(&output, sent.Sender());
        const uint16_t port = FreeUdpPort();
        Command(audio, StartMessage(Unicast(port, kCodecG711, sender.Pair())));
        {
            RtpSender feed(sender.Fd(), LoopbackTo(port), 0, MuLawTone(0.25), 160, 5);
            ASSERT_TRUE(audiotest::WaitUntil([&] { return audio.HandedOver() >= 16000; }));
        }
        EXPECT_TRUE(server.PlaysFarEnd()) << "the recorder plays without a microphone";
        EXPECT_TRUE(player.IsPlaying()) << "the session's start cut the clip";
        audio.Stop();
        EXPECT_FALSE(server.IsIntercomOpen());
        EXPECT_FALSE(server.HasRecorder()) << "no audio peer holds it";
        EXPECT_TRUE(player.IsPlaying()) << "the session's end cut the clip";
    }
    EXPECT_TRUE(sent.Take().empty());
    const std::vector<int16_t> played = audiotest::AudibleSamples(audiotest::ReadFile(disk.out));
    ASSERT_GT(played.size(), 8000u) << "the far end was not heard";
    EXPECT_GT(TonePurity(played, 1000, 16000, 640), 0.95);
}

// The system refuses the stream's thread: the stream is off, and the next start plays.
TEST_F(IntercomTest, ARefusedStreamThreadLeavesTheStreamOffUntilTheNextStart)
{
    UnicastFeed feed(MuLawTone());
    CRTSPAudio audio(&out);
    const CKTMSG& start = feed.start;
    {
        RefusedStarts refuse("RTSPAudio");
        Command(audio, start);
        EXPECT_EQ(1, refuse.Refused());
        EXPECT_FALSE(audio.IsRunning());
    }
    Command(audio, start);
    EXPECT_TRUE(audio.IsRunning());
    EXPECT_TRUE(out.WaitSamples(1280));
    audio.Stop();
}

// A start command cut short is dropped: the running stream goes on playing.
TEST_F(IntercomTest, CutShortStartLeavesTheStreamRunning)
{
    UnicastFeed feed(std::vector<uint8_t>(160, 0x90));
    CRTSPAudio audio(&out);
    const CKTMSG& start = feed.start;
    Command(audio, start);
    ASSERT_TRUE(out.WaitSamples(1280));
    const CKTMSGReader whole = start.Reader();
    CKTMSGReader cut(0, 20158, whole.GetPayload(), uint32_t(whole.GetLength() - 4));
    audio.OnMessage(&cut);
    EXPECT_TRUE(audio.IsRunning());
    EXPECT_EQ(1, audio.Sessions());
    out.Clear();
    EXPECT_TRUE(out.WaitSamples(1280));
    audio.Stop();
}
