// Stream peers against loopback receivers on a hand-stepped clock: the HELLO handshake and its
// 10 s and 30 s rules, feedback turned into bit-rate and frame-rate steps, datagrams from
// strangers ignored, the set-up thread, and the microphone path to Opus RTP.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/refused_starts.h"
#include "link/NetworkState.h"
#include "link/StreamSockets.h"
#include "media/RTSPServer.h"
#include "stream_server_util.h"

using namespace streamtest;

namespace {

bool IsHello(const std::vector<uint8_t>& d) { return IsStreamHello(d.data(), d.size()); }

int CountHellos(const std::vector<std::vector<uint8_t>>& ds)
{
    int n = 0;
    for (auto& d : ds)
        n += IsHello(d) ? 1 : 0;
    return n;
}

}  // namespace

class StreamPeerTest : public StreamServerTest {
protected:
    // A video peer whose receiver has answered, its counter at `counter`.
    CRTSPClient* Answered(int id, Receiver& r, uint32_t start, uint32_t minimum, uint32_t maximum, int counter = 100)
    {
        AttachVideo(id, 0, 15, start, minimum, maximum, &r);
        CRTSPClient* p = PeerById(id);
        if (!p)
            return nullptr;
        StreamHelloPacket hello;
        r.SendTo(PeerAddress(id), hello.bytes, sizeof hello.bytes);
        EXPECT_EQ(1, p->PollFeedback());
        for (int i = 0; i < counter; ++i)
            p->NextSequence();
        r.DrainFrom(PeerAddress(id), 20);
        return p;
    }
};

// HELLO every 200 ms until the receiver speaks, one more HELLO for its first datagram, media
// while it was heard within 10 s, HELLO again after that, stopped after 30 s of silence.
TEST_F(StreamPeerTest, HandshakeAndTimeOuts)
{
    Receiver r;
    AttachVideo(1, 0, 15, 256, 256, 1024, &r);
    CRTSPClient* p = PeerById(1);
    ASSERT_NE(nullptr, p);
    const sockaddr_in from = PeerAddress(1);

    EXPECT_EQ(0, p->PollFeedback());
    clock.AdvanceMs(200);
    EXPECT_EQ(0, p->PollFeedback());
    clock.AdvanceMs(1);
    EXPECT_EQ(0, p->PollFeedback());
    EXPECT_EQ(2, CountHellos(r.DrainFrom(from, 50)));

    StreamHelloPacket hello;
    r.SendTo(from, hello.bytes, sizeof hello.bytes);
    EXPECT_EQ(1, p->PollFeedback());
    EXPECT_EQ(1, CountHellos(r.DrainFrom(from, 50)));
    // Heard: the frame is due at 15 frames/s once 51 ms passed since the last send.
    p->SendPayload("x", 1);
    clock.AdvanceMs(50);
    EXPECT_FALSE(server->IsFrameDue(p));
    clock.AdvanceMs(1);
    EXPECT_TRUE(server->IsFrameDue(p));

    clock.AdvanceMs(10000 - 51);
    EXPECT_EQ(1, p->PollFeedback());
    EXPECT_EQ(0, CountHellos(r.DrainFrom(from, 50)));
    clock.AdvanceMs(1);
    EXPECT_EQ(0, p->PollFeedback());
    EXPECT_EQ(1, CountHellos(r.DrainFrom(from, 50)));

    clock.AdvanceMs(20000 - 1);
    EXPECT_EQ(0, p->PollFeedback());
    EXPECT_EQ(CRTSPClient::kRunning, p->GetState());
    clock.AdvanceMs(1);
    EXPECT_EQ(0, p->PollFeedback());
    EXPECT_EQ(CRTSPClient::kStopped, p->GetState());
    EXPECT_EQ(-1, p->GetSocket());
    EXPECT_EQ(0, p->SendPayload("x", 1));
    EXPECT_EQ(0, p->PollFeedback());
}

TEST_F(StreamPeerTest, VoicePeerNeverSaysHelloNorTimesOut)
{
    Receiver r;
    AddressPair pair = r.Pair();
    CRTSPClient voice(server.get(), 5, &pair, kPeerVoice, nullptr, 0, 0, 0);
    ASSERT_EQ(1, voice.BindPort(0));
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(voice.GetSocket(), reinterpret_cast<sockaddr*>(&a), &len);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(1, voice.PollFeedback());
        clock.AdvanceMs(20000);
    }
    EXPECT_EQ(CRTSPClient::kRunning, voice.GetState());
    EXPECT_TRUE(r.DrainFrom(Loopback(ntohs(a.sin_port)), 50).empty());
}

// One feedback datagram each, counter 100, 15 frames/s requested (E = 20).
TEST_F(StreamPeerTest, FeedbackAdaptsBitRateThenFrameRate)
{
    struct Case {
        const char* what;
        uint32_t start, minimum, maximum;
        int level;
        uint32_t lag, loss, receiverKbps;
        uint32_t sentBytesPerSecond;  // sent in the 1000 ms before the feedback
        uint32_t kbpsAfter;
        int levelAfter;
    } cases[] = {
        {"lag 40: moderate, an eighth of the range", 1024, 256, 1024, 0, 40, 0, 0, 0, 928, 0},
        {"lag 41: severe, 1000 kbit/s", 1024, 256, 1024, 0, 41, 0, 0, 0, 256, 0},
        {"loss 33: severe whatever the lag", 1024, 256, 1024, 0, 1, 33, 0, 0, 256, 0},
        {"loss 6: moderate", 1024, 256, 1024, 0, 1, 6, 0, 0, 928, 0},
        {"loss 2, lag 20: congested, neither step", 1024, 256, 1024, 0, 20, 2, 0, 0, 1024, 0},
        {"lag 26: moderate", 1024, 256, 1024, 0, 26, 0, 0, 0, 928, 0},
        {"moderate by the measured excess", 1024, 100, 1024, 0, 40, 0, 200, 125000, 224, 0},
        {"at the minimum: frame rate", 256, 256, 1024, 0, 40, 0, 0, 0, 256, 1},
        {"at the minimum, severe: frame rate", 256, 256, 1024, 3, 41, 0, 0, 0, 256, 4},
        {"level 8 at the minimum stays", 256, 256, 1024, 8, 1, 33, 0, 0, 256, 8},
        {"lag 0: nothing", 1024, 256, 1024, 0, 0, 50, 0, 0, 1024, 0},
    };
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver r;
        CRTSPClient* p = Answered(id, r, c.start, c.minimum, c.maximum);
        ASSERT_NE(nullptr, p);
        p->SetLevel(c.level);
        // The send window restarts with every feedback: this one opens it.
        r.SendFeedback(PeerAddress(id), 0, 100, 0);
        EXPECT_EQ(1, p->PollFeedback());
        clock.AdvanceMs(1000);
        if (c.sentBytesPerSecond) {
            std::vector<uint8_t> chunk(1000, 1);
            for (uint32_t n = 0; n < c.sentBytesPerSecond; n += 1000)
                p->SendPayload(chunk.data(), int(chunk.size()));
        }
        r.SendFeedback(PeerAddress(id), c.receiverKbps, 100 - c.lag, c.loss);
        EXPECT_EQ(1, p->PollFeedback());
        EXPECT_EQ(c.kbpsAfter, p->Kbps().current);
        EXPECT_EQ(int(c.kbpsAfter), server->GetEncoderKbps());
        EXPECT_EQ(c.levelAfter, p->GetLevel());
        Detach(true, id);
        ++id;
    }
}

// No speed-up within 3500 ms of a cut; after 3501 ms a clean feedback lowers the level, and
// at level 0 raises the bit rate by an eighth of the range. The cut comes well after the peer
// was made, so only the cut's own time holds the speed-up back.
TEST_F(StreamPeerTest, RecoveryWaitsAfterACut)
{
    Receiver r;
    CRTSPClient* p = Answered(1, r, 1024, 256, 1024);
    ASSERT_NE(nullptr, p);
    const sockaddr_in at = PeerAddress(1);
    p->SetLevel(1);
    clock.AdvanceMs(5000);
    r.SendFeedback(at, 0, 60, 0);  // lag 40 at level 1 (cap 15): moderate
    p->PollFeedback();
    EXPECT_EQ(928u, p->Kbps().current);
    clock.AdvanceMs(3500);
    r.SendFeedback(at, 0, 99, 0);  // lag 1: Q = 2000
    p->PollFeedback();
    EXPECT_EQ(1, p->GetLevel());
    clock.AdvanceMs(1);
    r.SendFeedback(at, 0, 99, 0);
    p->PollFeedback();
    EXPECT_EQ(0, p->GetLevel());
    EXPECT_EQ(928u, p->Kbps().current);
    r.SendFeedback(at, 0, 99, 0);
    p->PollFeedback();
    EXPECT_EQ(1024u, p->Kbps().current);
    EXPECT_EQ(1024, server->GetEncoderKbps());
    // Loss, however small, holds the rate.
    p->Kbps().current = 928;
    r.SendFeedback(at, 0, 99, 1);
    p->PollFeedback();
    EXPECT_EQ(928u, p->Kbps().current);
}

// The send window restarts only with feedback: ten hours at about 1 Mbit/s without any count
// past 4 GiB, and a moderate cut then steps by the whole measured excess (to the minimum).
TEST_F(StreamPeerTest, SendWindowCountsPastFourGigabytes)
{
    Receiver r;
    CRTSPClient* p = Answered(1, r, 1024, 32, 1024);
    ASSERT_NE(nullptr, p);
    const sockaddr_in at = PeerAddress(1);
    r.SendFeedback(at, 0, 100, 0);  // opens the window
    EXPECT_EQ(1, p->PollFeedback());
    const std::vector<uint8_t> chunk(CRTSPClient::kMaxPayload, 1);
    const uint64_t total = (uint64_t(1) << 32) + (uint64_t(1) << 28);
    for (uint64_t sent = 0; sent < total; sent += chunk.size())
        p->SendPayload(chunk.data(), int(chunk.size()));
    clock.AdvanceMs(10 * 3600 * 1000);
    // Measured 1014 kbit/s, the receiver says 0, lag 40: moderate, a step of 1014. Counted
    // modulo 4 GiB it would measure 59 and step by an eighth of the range (124) only.
    r.SendFeedback(at, 0, 60, 0);
    EXPECT_EQ(1, p->PollFeedback());
    EXPECT_EQ(32u, p->Kbps().current);
}

// Only the peer's own pair may steer it: a stranger's feedback changes no rate, and a
// stranger's datagrams keep no silent peer alive.
TEST_F(StreamPeerTest, DatagramsFromStrangersAreIgnored)
{
    Receiver r, stranger;
    CRTSPClient* p = Answered(1, r, 1024, 256, 1024);
    ASSERT_NE(nullptr, p);
    const sockaddr_in at = PeerAddress(1);
    for (int i = 0; i < 6; ++i) {
        stranger.SendFeedback(at, 0, 1, 500);
        clock.AdvanceMs(5000);
        p->PollFeedback();
        EXPECT_EQ(1024u, p->Kbps().current);
        EXPECT_EQ(0, p->GetLevel());
    }
    clock.AdvanceMs(1);
    stranger.SendFeedback(at, 0, 1, 500);
    p->PollFeedback();
    EXPECT_EQ(CRTSPClient::kStopped, p->GetState());
}

// Audio peers: a receiver more than 10 blocks behind is skipped for the excess.
TEST_F(StreamPeerTest, AudioLagSkipsBlocks)
{
    Receiver r;
    AttachAudio(1, 0, &r);
    CRTSPClient* p = PeerById(1);
    ASSERT_NE(nullptr, p);
    const sockaddr_in at = PeerAddress(1);
    for (int i = 0; i < 100; ++i)
        p->NextSequence();
    r.SendFeedback(at, 0, 90, 0);
    p->PollFeedback();
    EXPECT_EQ(0, p->GetLagSkip());
    r.SendFeedback(at, 0, 75, 0);
    p->PollFeedback();
    EXPECT_EQ(15, p->GetLagSkip());
    r.SendFeedback(at, 0, 50, 0);
    p->PollFeedback();
    EXPECT_EQ(15, p->GetLagSkip());
}

// Microphone blocks of 400 then 240 samples with one audio peer: one Opus frame each, 80
// samples kept in between; RTP 101 with the peer's numbering and millisecond timestamps.
TEST_F(StreamPeerTest, MicrophoneBecomesOpusRtp)
{
    Receiver r;
    AttachAudio(1, 0, &r);
    const sockaddr_in at = PeerAddress(1);
    StreamHelloPacket hello;
    r.SendTo(at, hello.bytes, sizeof hello.bytes);
    std::vector<int16_t> tone(5000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t((i % 40 < 20) ? 8000 : -8000);
    clock.SetMs(123456789);
    server->OnRecordedAudio(0, tone.data(), 400 * 2);
    EXPECT_EQ(80, server->GetAccumulated());
    server->OnRecordedAudio(0, tone.data(), 240 * 2);
    EXPECT_EQ(0, server->GetAccumulated());
    // Longer than the accumulator can take at once: split, nothing lost.
    server->OnRecordedAudio(0, tone.data(), 5000 * 2);
    EXPECT_EQ(5000 % 320, server->GetAccumulated());

    std::vector<std::vector<uint8_t>> got;
    for (auto& d : r.DrainFrom(at, 100))
        if (!IsHello(d))
            got.push_back(d);
    ASSERT_EQ(2u + 5000 / 320, got.size());
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
    ASSERT_NE(nullptr, dec);
    for (size_t i = 0; i < got.size(); ++i) {
        const std::vector<uint8_t>& d = got[i];
        ASSERT_GT(d.size(), 12u);
        EXPECT_EQ(0x80, d[0]);
        EXPECT_EQ(101, d[1]);
        EXPECT_EQ(i, size_t(d[2] << 8 | d[3]));
        EXPECT_EQ(123456789u, BE32(&d[4]));
        EXPECT_EQ(0xFFFF0000u, BE32(&d[8]));
        int16_t pcm[960];
        EXPECT_EQ(320, opus_decode(dec, &d[12], int(d.size() - 12), pcm, 960, 0));
    }
    opus_decoder_destroy(dec);
}

namespace {

struct CountingProcessor : CAudioProcessor {
    int blocks = 0, samples = 0, rate = 0;
    void OnSamples(const int16_t*, int count, int r, int) override
    {
        ++blocks;
        samples += count;
        rate = r;
    }
};

}  // namespace

// Without an audio peer the processors, the level meter and nothing else see the microphone.
TEST_F(StreamPeerTest, LevelsAndProcessorsWithoutPeers)
{
    CountingProcessor a, b;
    EXPECT_EQ(1, server->AddRecordProcessor(&a));
    EXPECT_EQ(1, server->AddRecordProcessor(&a));
    EXPECT_EQ(2, server->AddRecordProcessor(&b));
    struct {
        int16_t peak;
        int level;
    } peaks[] = {{32767, 100}, {-32768, 100}, {326, 0}, {327, 1}, {-16350, 50}};
    for (auto& c : peaks) {
        std::vector<int16_t> block(320, 0);
        block[100] = c.peak;
        server->OnRecordedAudio(0, block.data(), 640);
        int level = -1;
        EXPECT_EQ(1, server->GetRecordLevel(&level));
        EXPECT_EQ(c.level, level);
        EXPECT_EQ(0, server->GetRecordLevel(&level));
    }
    EXPECT_EQ(5, a.blocks);
    EXPECT_EQ(5 * 320, a.samples);
    EXPECT_EQ(16000, a.rate);
    EXPECT_FALSE(server->HasOpusEncoder());
    EXPECT_EQ(1, server->RemoveRecordProcessor(&a));
    std::vector<int16_t> block(320, 0);
    server->OnRecordedAudio(0, block.data(), 640);
    EXPECT_EQ(5, a.blocks);
    EXPECT_EQ(6, b.blocks);
    EXPECT_EQ(0, server->RemoveRecordProcessor(&b));
}

TEST_F(StreamPeerTest, FarEndKeepsTheNewestAndPadsWithSilence)
{
    std::vector<int16_t> block(5000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = int16_t(i + 1);
    server->PushFarEnd(block.data(), 100);
    EXPECT_EQ(0, server->GetFarEndFill());  // no recorder plays it
    AttachAudio(1, 0);
    ASSERT_TRUE(server->HasRecorder());
    server->PushFarEnd(block.data(), 5000);
    EXPECT_EQ(8192, server->GetFarEndFill());
    std::vector<int16_t> out(4096);
    EXPECT_EQ(8192, server->PullFarEndBytes(out.data(), 8192));
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(int16_t(i + 1), out[size_t(i)]);
    server->PushFarEnd(block.data(), 500);
    std::vector<int16_t> pulled(1500, 7);
    EXPECT_EQ(3000, server->PullFarEndBytes(pulled.data(), 3000));
    for (int i = 0; i < 1500; ++i)
        ASSERT_EQ(i < 500 ? int16_t(i + 1) : 0, pulled[size_t(i)]);
    EXPECT_EQ(0, server->GetFarEndFill());
}

namespace {

// Asks the server for work from another thread while the server calls in, and notes whether
// that work could finish: it cannot when the server holds its peer-table lock.
struct LockProbe {
    CRTSPServer* server = nullptr;
    int finished = 0, blocked = 0;
    std::vector<std::future<void>> pending;
    void Probe()
    {
        CRTSPServer* s = server;
        pending.push_back(std::async(std::launch::async, [s] {
            std::vector<int16_t> block(320, 100);
            s->OnRecordedAudio(0, block.data(), 640);
            s->OnCameraFrame(static_cast<const CameraFrame*>(nullptr));
        }));
        if (pending.back().wait_for(std::chrono::seconds(3)) == std::future_status::ready)
            ++finished;
        else
            ++blocked;
    }
};

struct ProbingCamera : CStreamCameraControl {
    LockProbe* probe;
    explicit ProbingCamera(LockProbe* p) : probe(p) {}
    void StartCamera(int) override { probe->Probe(); }
    void StopCamera() override { probe->Probe(); }
};

class ProbingRecorder : public CAudioRecorder {
public:
    ProbingRecorder(CAudioRecorderServer* s, LockProbe* p) : CAudioRecorder(s), m_probe(p) {}
    int Start() override { return 1; }
    int Stop() override
    {
        m_probe->Probe();
        return 1;
    }

private:
    LockProbe* m_probe;
};

}  // namespace

// The camera start and stop wait for the GUI thread, and stopping the recorder joins its audio
// thread; both of those threads call into the server, so no server lock may be held.
TEST_F(StreamPeerTest, CameraAndRecorderAreCalledWithNoLockHeld)
{
    LockProbe probe;
    probe.server = server.get();
    ProbingCamera cam(&probe);
    server->SetCameraControl(&cam);
    server->SetRecorderFactory([&probe](CAudioRecorderServer* s, CClientAudioPlayer*) {
        return std::unique_ptr<CAudioRecorder>(new ProbingRecorder(s, &probe));
    });
    AttachVideo(1, 0, 15);
    Detach(true, 1);
    AttachAudio(2, 0);
    Detach(false, 2);
    AttachAudio(3, 0);
    server->Shutdown();
    EXPECT_EQ(4, probe.finished);
    EXPECT_EQ(0, probe.blocked);
}

// A peer behind NAT traversal reports its local pair from its set-up thread; without a stream
// server list it has no socket, reports a zero pair, counts as active and sends nothing.
TEST_F(StreamPeerTest, SetupThreadReportsTheLocalPair)
{
    ClearStreamServerList();
    AttachVideo(1, 1, 15);
    AttachAudio(2, 1);
    CRTSPClient* v = PeerById(1);
    CRTSPClient* a = PeerById(2);
    ASSERT_TRUE(v && a);
    for (int i = 0; i < 500 && !(v->SetupEnded() && a->SetupEnded()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(v->SetupEnded() && a->SetupEnded());
    std::lock_guard<std::mutex> hold(sentLock);
    ASSERT_EQ(2u, sent.size());
    for (CKTMSG* m : sent) {
        EXPECT_EQ(20300, m->GetMsgId());
        m->Rewind();
        EXPECT_EQ(0, m->GetInt32());
        EXPECT_EQ(0, m->GetInt32());
        const int sub = m->GetInt32(), id = m->GetInt32();
        EXPECT_TRUE((sub == 2 && id == 1) || (sub == 3 && id == 2)) << sub << " " << id;
        uint8_t pair[32];
        m->GetBytes(pair, 32);
        EXPECT_EQ(std::vector<uint8_t>(32, 0), std::vector<uint8_t>(pair, pair + 32));
        EXPECT_EQ(0, m->GetRemaining());
        EXPECT_FALSE(m->HasReadError());
    }
    EXPECT_EQ(1, v->PollFeedback());
    EXPECT_EQ(0, v->SendPayload("x", 1));
    EXPECT_EQ(0, v->IsAlive());
}

// The system refuses a peer's set-up thread: the peer reports a zero pair at once, as a set-up
// that found no socket does, and has ended, so the next detach purges it.
TEST_F(StreamPeerTest, ARefusedSetupThreadReportsNoSocketAndEnds)
{
    RefusedStarts refuse("RTSPClient STUN");
    AttachVideo(1, 1, 15);
    CRTSPClient* v = PeerById(1);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(1, refuse.Refused());
    EXPECT_TRUE(v->SetupEnded());
    EXPECT_EQ(0, v->IsAlive());
    {
        std::lock_guard<std::mutex> hold(sentLock);
        ASSERT_EQ(1u, sent.size());
        CKTMSG* m = sent[0];
        EXPECT_EQ(20300, m->GetMsgId());
        m->Rewind();
        EXPECT_EQ(0, m->GetInt32());
        EXPECT_EQ(0, m->GetInt32());
        EXPECT_EQ(2, m->GetInt32());
        EXPECT_EQ(1, m->GetInt32());
        uint8_t pair[32];
        m->GetBytes(pair, 32);
        EXPECT_EQ(std::vector<uint8_t>(32, 0), std::vector<uint8_t>(pair, pair + 32));
    }
    Detach(true, 99);  // any detach purges what has ended
    EXPECT_EQ(0, server->GetClientCount(0));
}

// A detach while the set-up thread still tries its stream servers: the thread stops after its
// current attempt and reports nothing, and the peer is deleted only once the thread ended.
TEST_F(StreamPeerTest, DetachStopsTheSetupThreadBeforeThePeerGoes)
{
    Receiver silent;  // a stream server that never answers
    StreamServerList list;
    std::memset(&list, 0, sizeof list);
    list.count = 1;
    list.active = 0;
    ASSERT_TRUE(SetAddressRecord(list.servers[0], reinterpret_cast<const sockaddr*>(&silent.Address()),
                                 sizeof(sockaddr_in)));
    ASSERT_EQ(1, SetStreamServerList(&list, int(sizeof list)));
    SetNetworkState(NETSTATE_PUNCH);
    SetStreamProbeWaitMs(100);  // one attempt: 10 probes of 100 ms

    AttachVideo(1, 1, 15);
    CRTSPClient* p = PeerById(1);
    ASSERT_NE(nullptr, p);
    // Its first attempt is under way once the silent server hears a probe.
    ASSERT_EQ(1, WaitReadable(silent.Fd(), 5000));
    Detach(true, 1);
    // Stopped, but still in the table while its thread may write into it.
    EXPECT_EQ(CRTSPClient::kStopped, p->GetState());
    EXPECT_EQ(1, server->GetClientCount(0));
    for (int i = 0; i < 1000 && !p->SetupEnded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(p->SetupEnded());
    EXPECT_LE(silent.CountAll(), 20u);  // the attempt under way and perhaps one more, not five
    {
        std::lock_guard<std::mutex> hold(sentLock);
        EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(-1, p->GetSocket());
    Detach(true, 99);  // any detach purges what has ended
    EXPECT_EQ(0, server->GetClientCount(0));

    ClearStreamServerList();
    SetNetworkState(NETSTATE_NOT_PROBED);
    SetStreamProbeWaitMs(1000);
}
