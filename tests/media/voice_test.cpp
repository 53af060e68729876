// The voice peer's state machine with voice-activity codes handed in block by block and the
// clock driven by the test: hot-word replay, end repeats, silence limits, manual recordings.
#include "foundation/Clock.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "link/BsdSockAddr.h"
#include "media/AudioRecorder.h"
#include "media/RTSPServer.h"
#include "media/VoiceClient.h"
#include "media/VoiceRecognizer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using R = CVoiceRecognizer;

struct Datagram {
    std::vector<uint8_t> bytes;
    bool IsControl(int32_t code) const { return bytes.size() == 12 && Int(0) == code; }
    int32_t Int(int i) const
    {
        int32_t v;
        std::memcpy(&v, bytes.data() + 4 * i, 4);
        return v;
    }
    int16_t FirstSample() const { return int16_t(bytes[0] | (bytes[1] << 8)); }
};

class FakeDetector : public CVoiceDetector {
public:
    void SetRecognitionMode(int mode) override { modes.push_back(mode); }
    int GetHotwordStart() override { return hotwordStart; }
    std::vector<int> modes;
    int hotwordStart = 0;
};

class VoiceTest : public ::testing::Test {
protected:
    VoiceTest()
    {
        SetCurrentClock(&clock);
        voice = std::make_unique<R>(
            [this](const void* d, int n) {
                const uint8_t* p = static_cast<const uint8_t*>(d);
                sent.push_back(Datagram{std::vector<uint8_t>(p, p + n)});
                return sendResult;
            },
            &detector);
    }
    ~VoiceTest() override
    {
        voice.reset();
        SetCurrentClock(nullptr);
    }
    // One 320-sample block whose samples all hold `value`.
    int Block(int code, int16_t value = 1, int count = 320)
    {
        std::vector<int16_t> b(size_t(count), value);
        return voice->OnAudio(code, b.data(), count);
    }
    void Control(std::initializer_list<int32_t> ints)
    {
        CKTMSG m(0, 20300, 16);
        for (int32_t v : ints)
            m.AddInt32(v);
        CKTMSGReader r = m.Reader();
        voice->OnControl(r);
    }
    std::vector<Datagram> Take()
    {
        std::vector<Datagram> out;
        out.swap(sent);
        return out;
    }

    CManualClock clock{5000};
    FakeDetector detector;
    std::vector<Datagram> sent;
    int sendResult = 1;
    std::unique_ptr<R> voice;
};

}  // namespace

// Without a detector (code 0 always) nothing is sent; a manual start waits in MANUAL_1; a stop
// ends it with the next block.
TEST_F(VoiceTest, WithoutADetectorNothingStartsByItself)
{
    EXPECT_EQ(0, Block(0));
    EXPECT_EQ(R::VOICE_RECOG_STATE_LISTEN, voice->GetState());
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(0, Block(0));
    Control({0, 1, 5000});
    EXPECT_EQ((std::vector<int>{2}), detector.modes);
    EXPECT_EQ(0, Block(0));
    EXPECT_EQ(R::VOICE_RECOG_STATE_MANUAL_1, voice->GetState());
    EXPECT_TRUE(Take().empty());
    Control({1});
    EXPECT_EQ(R::VOICE_RECOG_STATE_END, voice->GetState());
    EXPECT_EQ(0, Block(0));
    const std::vector<Datagram> d = Take();
    ASSERT_EQ(1u, d.size());
    EXPECT_TRUE(d[0].IsControl(3));
    EXPECT_EQ(R::VOICE_RECOG_STATE_LISTEN, voice->GetState());
    EXPECT_EQ((std::vector<int>{2, 0}), detector.modes) << "the detector goes back to listening";
}

// Code 2 at ring position 10, code 3 two blocks later (write index 13): {0, 8000, 8640}, the 27
// frames of positions 86..99 and 0..12 in ring order, {2, 0, 0}, then position 12 once more.
TEST_F(VoiceTest, HotwordReplaysTheRingFromBeforeTheSpeech)
{
    for (int b = 0; b < 210; ++b)
        Block(0, int16_t(b));  // ring position b % 100 holds block b
    EXPECT_EQ(0, Block(2, 210));
    EXPECT_EQ(R::VOICE_RECOG_STATE_VOICE, voice->GetState());
    EXPECT_EQ(11, voice->VoiceStartIndex());
    EXPECT_EQ(0, Block(0, 211));
    Control({2, 1});  // a hot-word start clears the term mode
    EXPECT_EQ(1, Block(3, 212));
    EXPECT_EQ(13, voice->WriteIndex());
    EXPECT_EQ(0, voice->TermMode());
    const std::vector<Datagram> d = Take();
    ASSERT_EQ(30u, d.size());
    EXPECT_TRUE(d[0].IsControl(0));
    EXPECT_EQ(8000, d[0].Int(1));
    EXPECT_EQ(8640, d[0].Int(2));
    for (int i = 0; i < 27; ++i) {
        ASSERT_EQ(640u, d[size_t(1 + i)].bytes.size()) << i;
        EXPECT_EQ(186 + i, d[size_t(1 + i)].FirstSample()) << i;
    }
    EXPECT_TRUE(d[28].IsControl(2));
    EXPECT_EQ(212, d[29].FirstSample());
    EXPECT_EQ(R::VOICE_RECOG_STATE_RECORDING_1, voice->GetState());
    EXPECT_EQ(28, voice->FramesSent());
}

// A detector that can tell when the hot word began moves the replay's start with it.
TEST_F(VoiceTest, HotwordStartFromTheDetector)
{
    for (int b = 0; b < 40; ++b)
        Block(0, int16_t(b));
    detector.hotwordStart = 3200;  // ten frames ago
    Block(3, 40);                   // write index 41: start 31
    EXPECT_EQ(31, voice->VoiceStartIndex());
    const std::vector<Datagram> d = Take();
    EXPECT_EQ(10 * 320 + 8000, d[0].Int(2));
    EXPECT_EQ(35u, d.size() - 3) << "frames 6..40";
    EXPECT_EQ(6, d[1].FirstSample());
}

// After an end, silence blocks 1..5 send nothing, 6..15 one {3, 0, 0} each, then nothing.
TEST_F(VoiceTest, EndRepeatsFromTheSixthSilenceBlock)
{
    Block(0);
    Block(3);
    clock.AdvanceMs(2501);
    EXPECT_EQ(0, Block(1));
    std::vector<Datagram> d = Take();
    ASSERT_FALSE(d.empty());
    EXPECT_TRUE(d.back().IsControl(3));
    EXPECT_EQ(R::VOICE_RECOG_STATE_LISTEN, voice->GetState());
    std::vector<int> repeats;
    for (int b = 1; b <= 20; ++b) {
        Block(1);
        for (const Datagram& g : Take())
            if (g.IsControl(3))
                repeats.push_back(b);
    }
    EXPECT_EQ((std::vector<int>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), repeats);
}

// Silence limits after a hot word: 2500 ms (RECORDING_1) and 500 ms (RECORDING_2) are not
// more than the limit; term mode 1 allows 30000 ms in both.
TEST_F(VoiceTest, SilenceLimits)
{
    struct Row {
        bool voiceFirst;  // a voiced block moves RECORDING_1 to RECORDING_2
        int termMode;
        uint32_t silentMs;
        bool ends;
    } rows[] = {
        {false, 0, 2500, false}, {false, 0, 2501, true},   {true, 0, 500, false},   {true, 0, 501, true},
        {false, 1, 29000, false}, {false, 1, 30000, false}, {false, 1, 30001, true}, {true, 1, 30001, true},
        {true, 1, 29999, false},
    };
    for (const Row& r : rows) {
        Block(0);
        Block(3);
        if (r.voiceFirst)
            Block(2);
        Control({2, r.termMode});
        Take();
        clock.AdvanceMs(r.silentMs);
        const int result = Block(1);
        const std::vector<Datagram> d = Take();
        if (r.ends) {
            EXPECT_EQ(0, result) << r.silentMs;
            ASSERT_EQ(1u, d.size());
            EXPECT_TRUE(d[0].IsControl(3));
            EXPECT_EQ(R::VOICE_RECOG_STATE_LISTEN, voice->GetState());
        } else {
            EXPECT_EQ(1, result) << r.silentMs;
            ASSERT_EQ(1u, d.size());
            EXPECT_EQ(640u, d[0].bytes.size());
            EXPECT_EQ(r.voiceFirst ? R::VOICE_RECOG_STATE_RECORDING_2 : R::VOICE_RECOG_STATE_RECORDING_1,
                      voice->GetState());
        }
        Control({1});
        Block(0);  // ends whatever runs
        Take();
        clock.AdvanceMs(1000);
    }
}

// A manual start records after the second silence block ({1, 0, 0}, then the frame), into
// RECORDING_2 in term mode 1, MANUAL_2 with a maximum time, else RECORDING_1; a nonzero term
// mode starts on the first silence block.
TEST_F(VoiceTest, ManualStartTakesItsStateFromTermModeAndMaximum)
{
    struct Row {
        int termMode, maxMs, silenceBlocks;
        R::State state;
    } rows[] = {
        {0, 0, 2, R::VOICE_RECOG_STATE_RECORDING_1},
        {0, 4000, 2, R::VOICE_RECOG_STATE_MANUAL_2},
        {1, 4000, 1, R::VOICE_RECOG_STATE_RECORDING_2},
        {2, 4000, 1, R::VOICE_RECOG_STATE_MANUAL_2},
    };
    for (const Row& r : rows) {
        Block(0);
        Control({2, r.termMode});
        Control({0, 0, r.maxMs});
        EXPECT_EQ(0, Block(2));  // voice resets the count
        for (int i = 1; i < r.silenceBlocks; ++i)
            EXPECT_EQ(0, Block(1));
        EXPECT_EQ(1, Block(1));
        EXPECT_EQ(r.state, voice->GetState()) << r.termMode << " " << r.maxMs;
        const std::vector<Datagram> d = Take();
        ASSERT_EQ(2u, d.size());
        EXPECT_TRUE(d[0].IsControl(1));
        EXPECT_EQ(640u, d[1].bytes.size());
        Control({1});
        Block(0);
        Take();
    }
}

// MANUAL_2 and MANUAL_3 with a start parameter: voice moves on, 500 ms of silence after it or
// the maximum time end the recording in the same block.
TEST_F(VoiceTest, ManualRecordingEndsOnSilenceOrTime)
{
    Block(0);
    Control({0, 1, 3000});
    Block(1);
    Block(1);
    ASSERT_EQ(R::VOICE_RECOG_STATE_MANUAL_2, voice->GetState());
    EXPECT_EQ(1, Block(2));
    EXPECT_EQ(R::VOICE_RECOG_STATE_MANUAL_3, voice->GetState());
    clock.AdvanceMs(500);
    EXPECT_EQ(1, Block(1));
    clock.AdvanceMs(1);
    Take();
    EXPECT_EQ(0, Block(1));
    EXPECT_EQ(R::VOICE_RECOG_STATE_LISTEN, voice->GetState());
    EXPECT_TRUE(Take().at(0).IsControl(3));

    Control({0, 1, 3000});
    Block(1);
    Block(1);
    clock.AdvanceMs(3000);
    EXPECT_EQ(1, Block(0)) << "3000 ms is not more than the maximum";
    clock.AdvanceMs(1);
    EXPECT_EQ(0, Block(0));
    EXPECT_EQ(R::VOICE_RECOG_STATE_LISTEN, voice->GetState());
}

// Blocks of another size are traced and sent, not stored; a frame above 4079 bytes or a
// failed send gives 2; cut-short controls are dropped.
TEST_F(VoiceTest, OddBlocksFailedSendsAndShortControls)
{
    Block(0);
    Block(3);
    Take();
    const int write = voice->WriteIndex();
    EXPECT_EQ(1, Block(2, 7, 400));
    EXPECT_EQ(write, voice->WriteIndex());
    EXPECT_EQ(800u, Take().at(0).bytes.size());
    EXPECT_EQ(1, Block(2, 7, 2039));
    EXPECT_EQ(2, Block(2, 7, 2040));
    sendResult = 0;
    EXPECT_EQ(2, Block(2));
    sendResult = 1;
    Take();
    const R::State before = voice->GetState();
    CKTMSG cut(0, 20300, 8);
    cut.AddInt32(0);
    cut.AddInt32(1);  // the maximum time is missing
    CKTMSGReader r = cut.Reader();
    voice->OnControl(r);
    EXPECT_EQ(before, voice->GetState());
    Control({7, 1, 2});
    EXPECT_EQ(before, voice->GetState());
}

namespace {

class QuietRecorder : public CAudioRecorder {
public:
    using CAudioRecorder::CAudioRecorder;
    int Start() override { return 1; }
};

std::vector<uint8_t> Receive(int s, int ms)
{
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return {};
    std::vector<uint8_t> b(4096);
    const ssize_t n = recv(s, b.data(), b.size(), 0);
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
}

}  // namespace

// A voice peer attached through the server (20300 sub-type 6, kind 6): codes handed to
// OnRecordedAudio drive it, its datagrams reach the peer's address, sub-type 9 steers it.
TEST(VoicePeer, AttachedThroughTheServer)
{
    CManualClock clock(5000);
    SetCurrentClock(&clock);
    CRTSPServer::SetVoicePeerMaker(&CVoiceClient::Make);
    {
        CRTSPServer server(nullptr);
        server.SetRecorderFactory(
            [](CAudioRecorderServer* s, CClientAudioPlayer*) { return std::unique_ptr<CAudioRecorder>(new QuietRecorder(s)); });
        int receiver = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a));
        socklen_t n = sizeof a;
        getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &n);
        AddressPair pair{};
        SockAddrIPv4ToBsd(a, pair.to);
        SockAddrIPv4ToBsd(a, pair.final);
        CKTMSG attach(0, 20300, 64);
        attach.AddInt32(9);  // peer id
        attach.AddInt32(6);  // voice
        attach.AddInt32(0);  // any port
        attach.AddBytes(&pair, 32);
        attach.AddInt32(0);
        CKTMSGReader r = attach.Reader();
        server.OnControlMessage(6, r);
        ASSERT_NE(nullptr, server.GetClient(0));
        EXPECT_EQ(kPeerVoice, server.GetClient(0)->GetKind());
        EXPECT_NE(nullptr, dynamic_cast<CVoiceClient*>(server.GetClient(0)));

        auto block = [&](int code, int16_t value) {
            std::vector<int16_t> b(320, value);
            server.OnRecordedAudio(code, b.data(), 640);
        };
        for (int b = 0; b < 210; ++b)
            block(0, int16_t(b));
        block(2, 210);
        block(0, 211);
        block(3, 212);
        std::vector<std::vector<uint8_t>> got;
        for (std::vector<uint8_t> d; got.size() < 30 && !(d = Receive(receiver, 2000)).empty();)
            got.push_back(d);
        ASSERT_EQ(30u, got.size());
        const int32_t hello[3] = {0, 8000, 8640};
        ASSERT_EQ(12u, got[0].size());
        EXPECT_EQ(0, std::memcmp(got[0].data(), hello, 12));
        EXPECT_EQ(186, int16_t(got[1][0] | (got[1][1] << 8)));
        EXPECT_EQ(12u, got[28].size());
        EXPECT_EQ(640u, got[29].size());

        CKTMSG stop(0, 20300, 8);
        stop.AddInt32(9);
        stop.AddInt32(1);
        CKTMSGReader s = stop.Reader();
        server.OnControlMessage(9, s);
        block(0, 0);
        const std::vector<uint8_t> end = Receive(receiver, 2000);
        const int32_t ended[3] = {3, 0, 0};
        ASSERT_EQ(12u, end.size());
        EXPECT_EQ(0, std::memcmp(end.data(), ended, 12));
        close(receiver);
    }
    CRTSPServer::SetVoicePeerMaker(nullptr);
    SetCurrentClock(nullptr);
}
