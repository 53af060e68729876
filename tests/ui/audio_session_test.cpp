// The main window's sound against the test controller on loopback, with SDL's disk audio
// driver as the device: PCM and G.711 from the controller reach the device exactly, progress
// goes back per buffer, clips are stored, cached and played, capture is started and stopped.
#include <gtest/gtest.h>

#include "TestController.h"
#include "link/FakeConnectServer.h"
#include "link/RemoteBridges.h"
#include "foundation/DirList.h"
#include "link/StreamSockets.h"
#include "media/ClientAudioPlayer.h"
#include "media/AudioRecorder.h"
#include "media/G711.h"
#include "media/KTWAV.h"
#include "media/RTSPServer.h"
#include "media/intercom_test_util.h"
#include "session_display.h"
#include "ui/SessionMessageIds.h"
#include "ui_test_util.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

UiTime TestClock::now{1000000u, 0};

namespace {

constexpr int kW = 256, kH = 256;

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<uint8_t> NonSilent(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> v;
    for (uint8_t b : bytes)
        if (b)
            v.push_back(b);
    return v;
}

// Bytes none of which is 0.
std::vector<uint8_t> Noise(size_t n, unsigned seed)
{
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16) | 1;
    }
    return v;
}

void Put16(std::vector<uint8_t>& v, int x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

std::vector<uint8_t> Record(int tag, int channels, int rate, int bits)
{
    std::vector<uint8_t> v;
    Put16(v, tag);
    Put16(v, channels);
    CTestController::PutInt32(v, rate);
    CTestController::PutInt32(v, rate * channels * bits / 8);
    Put16(v, channels * bits / 8);
    Put16(v, bits);
    Put16(v, 0);
    Put16(v, 0);
    return v;
}

void Append(std::vector<uint8_t>& v, const std::vector<uint8_t>& more) { v.insert(v.end(), more.begin(), more.end()); }

void Pad4(std::vector<uint8_t>& v)
{
    while (v.size() % 4)
        v.push_back(0);
}

// A canonical 16 kHz mono 16-bit WAV image.
std::vector<uint8_t> Wav(const std::vector<uint8_t>& samples)
{
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    CTestController::PutInt32(v, int(36 + samples.size()));
    for (char c : std::string("WAVEfmt "))
        v.push_back(uint8_t(c));
    CTestController::PutInt32(v, 16);
    std::vector<uint8_t> rec = Record(1, 1, 16000, 16);
    v.insert(v.end(), rec.begin(), rec.begin() + 16);
    for (char c : std::string("data"))
        v.push_back(uint8_t(c));
    CTestController::PutInt32(v, int(samples.size()));
    Append(v, samples);
    return v;
}

// A stop while a long PCM message (30 s) plays: the message in hand is refused the rest at
// once, with and without queue mode. The shell's quit and close (the render thread, then the
// messages, then the window deleted) return with no thread left in the window; a lost link
// ends the message in hand too, the link's own thread's without queue mode, the worker's in
// it, and what the link handed out behind it is still applied.
// Told by the player: a stop that waited for the message would come only once all but the
// ring's 10 s had played, two thirds of it. The controller drops the link (its close, which
// the viewer's next progress message meets with a reset) or only ends what it sends (a FIN
// behind the bytes still unread, and nothing more).
enum PcmStopLoss { kNoLoss, kDropped, kHalfClosed };
struct PcmStop {
    int msgId;
    bool queueMode;
    PcmStopLoss loss;
    const char* name;
};

void PrintTo(const PcmStop& c, std::ostream* os) { *os << c.name; }

class AudioSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeScratchDir("ovix-ui-audio-");
        ASSERT_FALSE(dir.empty());
        const char* base = getenv("TMPDIR");
        savedTmp = base ? base : "";
        hadTmp = base != nullptr;
        setenv("TMPDIR", dir.c_str(), 1);
        deviceFile = dir + "/device.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", deviceFile.c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", (dir + "/mic.raw").c_str(), 1);
        std::ofstream(dir + "/mic.raw").put('\x80');
        unsetenv("SDL_DISKAUDIODELAY");  // the device plays in real time
        ASSERT_TRUE(ConnectLink());
        display.harness = CGLHarness::Get(kW, kH);
        ASSERT_NE(nullptr, display.harness) << CGLHarness::Error();
        Start();
    }
    // The link the comm server logs in over: direct TCP to the test controller.
    virtual ::testing::AssertionResult ConnectLink()
    {
        return ConnectToTestController(controller, server, &listener, dir);
    }
    void Start() { wnd.reset(display.StartWindow(kW, kH)); }
    void StopWindow()
    {
        if (!wnd)
            return;
        wnd->StopRenderThread();
        wnd->StopCommThread();
        EXPECT_TRUE(display.harness->MakeCurrent());
        wnd.reset();
        display.harness->ReleaseCurrent();
    }
    void TearDown() override
    {
        StopWindow();
        SetMainWndShellBridge(MainWndShellBridge());
        server.reset();
        controller.Stop();
        RemoveTree(dir.c_str());
        if (hadTmp)
            setenv("TMPDIR", savedTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    void Send(int id, const std::vector<uint8_t>& payload) { ASSERT_TRUE(controller.SendMessage(0, id, payload)); }
    void OpenOutput(int total)
    {
        std::vector<uint8_t> p = Record(1, 1, 16000, 16);
        CTestController::PutInt32(p, total);
        CTestController::PutInt32(p, 0);
        Send(SessionMsg::kOpenOutput, p);
    }
    std::vector<int> Progress()
    {
        std::vector<int> played;
        for (const TestCtlMessage& m : controller.Received())
            if (m.msgId == SessionMsg::kPlaybackProgress && m.payload.size() == 8)
                played.push_back(int(m.payload[4] | (m.payload[5] << 8) | (m.payload[6] << 16) | (m.payload[7] << 24)));
        return played;
    }
    // The clip slots change on the link's thread under the draw lock.
    bool HasClip(int slot)
    {
        CScopedLock lock(wnd->m_drawLock);
        return wnd->m_clips[slot] != nullptr;
    }
    bool WaitUntil(const std::function<bool()>& done, int ms = kSessionHangGuardMs)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (done())
                return true;
            SleepMs(10);
        }
        return done();
    }
    // 20128 with a canonical WAV of the bytes, waited for until the window keeps it.
    void StoreClickSound(int volume, const std::vector<uint8_t>& bytes)
    {
        const std::vector<uint8_t> image = Wav(bytes);
        std::vector<uint8_t> p;
        CTestController::PutInt32(p, volume);
        CTestController::PutInt32(p, int(image.size()));
        Append(p, image);
        Pad4(p);
        Send(SessionMsg::kClickSound, p);
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> l(wnd->m_clickLock);
            return wnd->m_clickSound != nullptr;
        }));
    }
    // The controller's PCM messages: 5013 with the bytes, 6004 with the block, 6006 with the
    // mu-law bytes.
    void SendPcm(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& block, const std::vector<uint8_t>& mu)
    {
        Send(SessionMsg::kPcmBytes, bytes);
        std::vector<uint8_t> p;
        CTestController::PutInt32(p, int(block.size()));
        Append(p, block);
        Send(SessionMsg::kPcmBlock, p);
        p.clear();
        CTestController::PutInt32(p, int(mu.size()));
        Append(p, mu);
        Pad4(p);
        Send(SessionMsg::kMuLawBlock, p);
    }
    // The intercom's peer: its socket and the tone it sends.
    struct IntercomPeer {
        intercomtest::BoundSocket socket;
        std::unique_ptr<intercomtest::RtpSender> tone;
    };
    // The controller's 8 kHz output, then the intercom takes the player for its 16 kHz stream
    // (a desktop where the stream server has no recorder to play it). `peer` is set once the
    // intercom plays.
    void IntercomAfterControllerOutput(std::unique_ptr<IntercomPeer>* peer)
    {
        using namespace intercomtest;
        wnd->GetStreamServer()->SetRecorderFactory([](CAudioRecorderServer*, CClientAudioPlayer*) { return nullptr; });
        std::vector<uint8_t> p = Record(1, 1, 8000, 16);
        CTestController::PutInt32(p, 0);
        CTestController::PutInt32(p, 0);
        Send(SessionMsg::kOpenOutput, p);
        ASSERT_TRUE(
            WaitUntil([&] { return wnd->GetPlayer()->IsOpen() && wnd->GetPlayer()->GetFormat().samplesPerSec == 8000; }));

        auto made = std::make_unique<IntercomPeer>();
        const uint16_t port = FreeUdpPort();
        StartIntercom(UnicastG711(port, made->socket.Pair()));
        made->tone = std::make_unique<RtpSender>(made->socket.Fd(), LoopbackTo(port), 0, MuLawTone(0.25), 160, 20);
        ASSERT_TRUE(WaitUntil([&] {
            return wnd->GetIntercom()->HandedOver() >= 3200 && wnd->GetPlayer()->GetFormat().samplesPerSec == 16000;
        }));
        *peer = std::move(made);
    }
    // 20158 starting the intercom, as the controller sends it.
    void StartIntercom(const IntercomStart& s)
    {
        const CKTMSG start = intercomtest::StartMessage(s);
        const CKTMSGReader view = start.Reader();
        Send(SessionMsg::kIntercomAudio, std::vector<uint8_t>(view.GetPayload(), view.GetPayload() + view.GetLength()));
    }
    // Unicast G.711 on the local port, from the peer named.
    static IntercomStart UnicastG711(uint16_t port, const AddressPair& peer)
    {
        IntercomStart s;
        s.profile.codec = 5;
        s.profile.transportMode = 2;
        s.localPort = port;
        s.peerPair = peer;
        return s;
    }
    // A 5500 query, waited for until its answer (5510) comes: the window handles messages in
    // order, so everything sent before it was handled.
    void Handled()
    {
        const int answers = controller.CountReceived(5510);
        std::vector<uint8_t> p;
        CTestController::PutInt32(p, 5);
        Send(5500, p);
        ASSERT_TRUE(controller.WaitForReceived(
            [&](const std::vector<TestCtlMessage>& got) {
                return std::count_if(got.begin(), got.end(), [](const TestCtlMessage& m) { return m.msgId == 5510; }) >
                       answers;
            },
            kSessionHangGuardMs));
    }
    void StopDuringPcm(const PcmStop& c);
    bool Drained()
    {
        return WaitUntil([&] { return wnd->GetPlayer() && !wnd->GetPlayer()->IsOpen(); });
    }

    std::string dir, savedTmp, deviceFile;
    bool hadTmp = false;
    std::unique_ptr<CKTServer> server;
    CTestController controller;
    NullListener listener;
    Display display;
    std::unique_ptr<CMainWnd> wnd;
};

}  // namespace

// After 5067, the bytes of 5013 (in eighths of a second), 6004 and 6006 (decoded) reach the
// device exactly, with one progress message per 640-byte buffer.
TEST_F(AudioSessionTest, ControllerPcmReachesTheDeviceExactly)
{
    std::vector<uint8_t> pcm = Noise(5000, 1), block = Noise(1300, 2);
    std::vector<uint8_t> mu;
    for (int c = 0; c < 256 && mu.size() < 100; ++c) {
        int16_t s = MuLawDecodeSample(uint8_t(c));
        if ((s & 0xFF) && (uint16_t(s) >> 8))
            mu.push_back(uint8_t(c));
    }
    std::vector<uint8_t> decoded;
    for (uint8_t c : mu) {
        int16_t s = MuLawDecodeSample(c);
        decoded.push_back(uint8_t(s));
        decoded.push_back(uint8_t(uint16_t(s) >> 8));
    }
    const int total = int(pcm.size() + block.size() + decoded.size());
    OpenOutput(total);
    SendPcm(pcm, block, mu);
    Send(SessionMsg::kAudioEndOfStream, {});
    ASSERT_TRUE(WaitUntil([&] { return !Progress().empty() && Progress().back() == total; }));
    // 5013 went in calls of 4000 and 1000 bytes: 7 + 2 buffers; 6004 3; 6006 1.
    std::vector<int> expect;
    int played = 0;
    for (int n : {640, 640, 640, 640, 640, 640, 160, 640, 360, 640, 640, 20, 200}) {
        played += n;
        expect.push_back(played);
    }
    EXPECT_EQ(Progress(), expect);
    ASSERT_TRUE(Drained());
    std::vector<uint8_t> all = pcm;
    Append(all, block);
    Append(all, decoded);
    EXPECT_EQ(NonSilent(ReadAll(deviceFile)), all);
}

// Messages that cannot play leave the output as it was and drop only themselves.
TEST_F(AudioSessionTest, RefusedAndCutShortMessages)
{
    // No output yet: 5013 has no format, its payload is dropped.
    Send(SessionMsg::kPcmBytes, Noise(100, 3));
    // Not PCM: nothing opens.
    std::vector<uint8_t> p = Record(3, 1, 16000, 16);
    CTestController::PutInt32(p, 0);
    CTestController::PutInt32(p, 0);
    Send(SessionMsg::kOpenOutput, p);
    // A length past the payload, and a clip slot out of range.
    p.clear();
    CTestController::PutInt32(p, 5000);
    Append(p, Noise(16, 4));
    Send(SessionMsg::kPcmBlock, p);
    p.clear();
    CTestController::PutInt32(p, 32);
    CTestController::PutInt32(p, 4);
    CTestController::PutInt32(p, 0);
    Send(SessionMsg::kClipStore, p);
    // Streamed output: stereo 16-bit at 8 kHz; its block align is the whole frame.
    p = {2, 16};
    CTestController::PutInt32(p, 8000);
    CTestController::PutInt32(p, 32000);
    Send(SessionMsg::kStreamedOutputOpen, p);
    // The output opens before it is marked as streamed: wait for both.
    ASSERT_TRUE(WaitUntil([&] { return wnd->GetPlayer()->IsOpen() && wnd->GetPlayer()->IsStreaming(); }));
    AudioFormatRecord f = wnd->GetPlayer()->GetFormat();
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.blockAlign, 4);
    EXPECT_EQ(f.extraSize, 20);
    EXPECT_TRUE(wnd->GetPlayer()->IsStreaming());
    Send(SessionMsg::kStreamedOutputClose, {});
    ASSERT_TRUE(WaitUntil([&] { return !wnd->GetPlayer()->IsOpen() && !wnd->GetPlayer()->IsStreaming(); }));
    EXPECT_TRUE(Progress().empty());
}

// Messages cut short act on zeros for what they lack: an output opens without its value or its
// bytes per second, a capture starts without the last int32, a clip whose resource id is cut
// is kept but not cached, and one played without its volume gets volume 0.
TEST_F(AudioSessionTest, CutShortMessagesActOnZeros)
{
    std::vector<uint8_t> p = Record(1, 1, 16000, 16);
    CTestController::PutInt32(p, 0);
    Put16(p, 0);
    Send(SessionMsg::kOpenOutput, p);
    ASSERT_TRUE(WaitUntil([&] { return wnd->GetPlayer()->IsOpen(); }));
    Send(SessionMsg::kStreamedOutputClose, {});
    ASSERT_TRUE(WaitUntil([&] { return !wnd->GetPlayer()->IsOpen(); }));

    p = {1, 16};
    CTestController::PutInt32(p, 16000);
    Put16(p, 0);
    Send(SessionMsg::kStreamedOutputOpen, p);
    ASSERT_TRUE(WaitUntil([&] { return wnd->GetPlayer()->IsOpen() && wnd->GetPlayer()->IsStreaming(); }));
    EXPECT_EQ(wnd->GetPlayer()->GetFormat().avgBytesPerSec, 0u);
    Send(SessionMsg::kStreamedOutputClose, {});
    ASSERT_TRUE(WaitUntil([&] { return !wnd->GetPlayer()->IsOpen() && !wnd->GetPlayer()->IsStreaming(); }));

    p.clear();
    CTestController::PutInt32(p, 43);
    Put16(p, 9201);
    Put16(p, 9202);
    Put16(p, 9203);
    CTestController::PutInt32(p, 1);
    Put16(p, 0);
    Send(SessionMsg::kCaptureStart, p);
    ASSERT_TRUE(controller.WaitForMessage(9201, kSessionHangGuardMs));
    Send(SessionMsg::kCaptureStop, {});
    ASSERT_TRUE(controller.WaitForMessage(9203, kSessionHangGuardMs));

    const std::vector<uint8_t> image = Wav(Noise(64, 6));
    p.clear();
    CTestController::PutInt32(p, 6);
    CTestController::PutInt32(p, int(image.size()));
    Append(p, image);
    Pad4(p);
    Append(p, {1, 2, 3, 4, 5, 6, 7, 8});
    Send(SessionMsg::kClipStoreAndCache, p);
    ASSERT_TRUE(WaitUntil([&] { return HasClip(6); }));
    int cached = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        cached += e.path().extension() == ".res";
    EXPECT_EQ(cached, 0);

    p.clear();
    CTestController::PutInt32(p, 6);
    Put16(p, 100);
    Send(SessionMsg::kClipPlay, p);
    // At volume 0 nothing sounds; the clip keeps the volume. Messages are handled in order, so
    // once a later request is answered the play was handled; the clip belongs to the link's
    // thread and is read once that thread has ended.
    p.clear();
    CTestController::PutInt32(p, 5);
    Send(5500, p);
    ASSERT_TRUE(controller.WaitForMessage(5510, kSessionHangGuardMs));
    wnd->StopCommThread();
    ASSERT_TRUE(HasClip(6));
    EXPECT_EQ(wnd->m_clips[6]->GetVolume(), 0);
}

// A clip stored with 20164 lands in the resource cache; after a restart 20163 rebuilds it
// from there and 20160 plays it at the volume given.
TEST_F(AudioSessionTest, CachedClipSurvivesARestart)
{
    std::vector<int16_t> samples = {1000, -1000, 3000, -3001, 12345, -12345, 2, 4};
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(uint8_t(s));
        bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
    std::vector<uint8_t> image = Wav(bytes);
    const std::vector<uint8_t> id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<uint8_t> p;
    CTestController::PutInt32(p, 5);
    CTestController::PutInt32(p, int(image.size()));
    Append(p, image);
    Pad4(p);
    Append(p, id);
    Send(SessionMsg::kClipStoreAndCache, p);
    ASSERT_TRUE(WaitUntil([&] { return HasClip(5); }));

    StopWindow();
    Start();
    EXPECT_FALSE(HasClip(5));
    p.clear();
    CTestController::PutInt32(p, 5);
    Append(p, id);
    Send(SessionMsg::kClipFromCache, p);
    ASSERT_TRUE(WaitUntil([&] { return HasClip(5); }));
    p.clear();
    CTestController::PutInt32(p, 5);
    CTestController::PutInt32(p, 50);
    std::vector<uint8_t> half;
    for (int16_t s : samples) {
        int16_t h = int16_t(s / 2);
        half.push_back(uint8_t(h));
        half.push_back(uint8_t(uint16_t(h) >> 8));
    }
    Send(SessionMsg::kClipPlay, p);
    // The clip is short: played out, the output is gone and the device file complete.
    EXPECT_TRUE(WaitUntil([&] { return NonSilent(ReadAll(deviceFile)) == NonSilent(half) && !wnd->GetPlayer()->IsOpen(); }));
}

// While the player plays, clip messages are ignored.
TEST_F(AudioSessionTest, ClipMessagesWaitForNoBusyPlayer)
{
    OpenOutput(0);
    std::vector<uint8_t> p;
    CTestController::PutInt32(p, 16000);  // half a second
    Append(p, Noise(16000, 9));
    Send(SessionMsg::kPcmBlock, p);
    ASSERT_TRUE(WaitUntil([&] { return wnd->GetPlayer()->IsPlaying(); }));
    std::vector<uint8_t> image = Wav(Noise(64, 5));
    p.clear();
    CTestController::PutInt32(p, 3);
    CTestController::PutInt32(p, int(image.size()));
    Append(p, image);
    Send(SessionMsg::kClipStore, p);
    SleepMs(100);
    EXPECT_FALSE(HasClip(3));
    ASSERT_TRUE(Drained());
    Send(SessionMsg::kClipStore, p);
    EXPECT_TRUE(WaitUntil([&] { return HasClip(3); }));
}

// The last slot (31) takes a clip and plays; slots 32 and -1 are refused by every clip
// message without touching what lies past the slot array (the intercom's output; the ASan
// tree sees any write there).
TEST_F(AudioSessionTest, ClipSlotsPastTheLastAreRefused)
{
    std::vector<int16_t> samples = {1500, -1500, 2500, -2500, 3500, -3500};
    std::vector<uint8_t> bytes;
    for (int16_t v : samples)
        Put16(bytes, v);
    const std::vector<uint8_t> image = Wav(bytes);
    const std::vector<uint8_t> id = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    const CIntercomOutput* intercomOutput = wnd->m_intercomOutput.get();
    auto store = [&](int msgId, int slot) {
        std::vector<uint8_t> p;
        CTestController::PutInt32(p, slot);
        CTestController::PutInt32(p, int(image.size()));
        Append(p, image);
        Pad4(p);
        if (msgId == SessionMsg::kClipStoreAndCache)
            Append(p, id);
        Send(msgId, p);
    };
    auto slotMessage = [&](int msgId, int slot, const std::vector<uint8_t>& rest) {
        std::vector<uint8_t> p;
        CTestController::PutInt32(p, slot);
        Append(p, rest);
        Send(msgId, p);
    };
    store(SessionMsg::kClipStoreAndCache, 31);
    ASSERT_TRUE(WaitUntil([&] { return HasClip(31); }));
    for (int slot : {32, -1}) {
        store(SessionMsg::kClipStore, slot);
        store(SessionMsg::kClipStoreAndCache, slot);
        slotMessage(SessionMsg::kClipFromCache, slot, id);
        slotMessage(SessionMsg::kClipPlay, slot, {100, 0, 0, 0});
    }
    // Messages are handled in order: once slot 31 played, all the refused ones were handled.
    slotMessage(SessionMsg::kClipPlay, 31, {100, 0, 0, 0});
    EXPECT_TRUE(WaitUntil([&] { return NonSilent(ReadAll(deviceFile)) == NonSilent(bytes) && !wnd->GetPlayer()->IsOpen(); }));
    EXPECT_TRUE(HasClip(31));
    EXPECT_EQ(intercomOutput, wnd->m_intercomOutput.get());
}

// The click sound (GUI thread) and the PCM messages (link thread) both note the volume they
// applied; under the thread sanitizer the two may not race. A click sound of volume 0 plays
// nothing, so the player never gets busy.
TEST_F(AudioSessionTest, ClickSoundAndPcmMessagesShareTheAppliedVolume)
{
    std::vector<uint8_t> bytes;
    for (int16_t v : {100, -100, 200, -200})
        Put16(bytes, v);
    StoreClickSound(0, bytes);
    std::vector<uint8_t> empty;
    CTestController::PutInt32(empty, 0);  // a PCM block of no bytes
    for (int i = 0; i < 50; ++i) {
        Send(SessionMsg::kPcmBlock, empty);
        wnd->PlayClickSound();
        EXPECT_EQ(0, wnd->m_appliedVolume.load() % 50);
    }
    Send(SessionMsg::kPcmBlock, empty);
    EXPECT_TRUE(WaitUntil([&] { return wnd->m_appliedVolume.load() == wnd->GetVolume(); }));
    EXPECT_FALSE(wnd->GetPlayer()->IsOpen());
}

// Whatever rate 5067 opens, the device is asked for a period of at most 20 ms: the next open,
// 20130 and the window's end close it on the link's thread, and SDL's close waits out up to
// three periods (asked for 320 samples, an 8 Hz output held the session for minutes). Below
// 50 Hz one sample lasts longer: nothing opens. From 16 kHz on the request is 640 bytes.
TEST_F(AudioSessionTest, EveryOutputPeriodLastsAtMostTwentyMilliseconds)
{
    struct Case {
        int rate, channels, bits, period;
    } cases[] = {
        {16000, 1, 16, 320}, {8, 1, 16, 0},      {49, 1, 16, 0},     {50, 1, 16, 1},     {128, 1, 16, 2},
        {128, 2, 32, 2},     {8000, 1, 8, 160}, {8000, 1, 16, 160}, {11025, 1, 16, 220}, {44100, 2, 16, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " x " << c.bits);
        std::vector<uint8_t> p = Record(1, c.channels, c.rate, c.bits);
        CTestController::PutInt32(p, 0);
        CTestController::PutInt32(p, 0);
        Send(SessionMsg::kOpenOutput, p);
        Handled();
        EXPECT_EQ(wnd->GetPlayer()->IsOpen(), c.period > 0);
        EXPECT_EQ(wnd->GetPlayer()->OutputPeriod(), c.period);
    }
    Send(SessionMsg::kStreamedOutputClose, {});
    Handled();
    EXPECT_FALSE(wnd->GetPlayer()->IsOpen());
}

// 20141 answers with the start message and the capture format; 20142 with the end message.
// The capture device's period is 20 ms too (1000-byte blocks still go out).
TEST_F(AudioSessionTest, CaptureStartsAndStops)
{
    std::vector<uint8_t> p;
    CTestController::PutInt32(p, 42);
    Put16(p, 9101);
    Put16(p, 9102);
    Put16(p, 9103);
    CTestController::PutInt32(p, 100000000);  // far beyond what the total length can count

    CTestController::PutInt32(p, 0);
    Send(SessionMsg::kCaptureStart, p);
    ASSERT_TRUE(controller.WaitForMessage(9101, kSessionHangGuardMs));
    EXPECT_EQ(wnd->GetPlayer()->CapturePeriod(), 220);
    ASSERT_TRUE(controller.WaitForMessage(9102, kSessionHangGuardMs));
    Send(SessionMsg::kCaptureStop, {});
    ASSERT_TRUE(controller.WaitForMessage(9103, kSessionHangGuardMs));
    for (const TestCtlMessage& m : controller.Received()) {
        if (m.msgId == 9101) {
            ASSERT_EQ(m.payload.size(), 24u);
            EXPECT_EQ(m.payload[0], 42);
            EXPECT_EQ(m.payload[8], 0x11);  // 11025 Hz
            EXPECT_EQ(m.payload[9], 0x2B);
        }
        if (m.msgId == 9102) {
            ASSERT_EQ(m.payload.size(), 1008u);  // id, length, 1000 bytes
            EXPECT_EQ(m.payload[4] | (m.payload[5] << 8), 1000);
        }
    }
    EXPECT_FALSE(wnd->GetPlayer()->IsCapturing());
}

// 20128 keeps the click sound; the host's PlayClickSound plays it at its own volume, and not
// while the player is busy.
TEST_F(AudioSessionTest, ClickSoundPlaysWhenThePlayerIsFree)
{
    std::vector<int16_t> samples = {2000, -2000, 4000, -4000, 6000, -6000};
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(uint8_t(s));
        bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
    StoreClickSound(70, bytes);
    wnd->PlayClickSound();
    EXPECT_TRUE(WaitUntil([&] { return NonSilent(ReadAll(deviceFile)) == NonSilent(bytes) && !wnd->GetPlayer()->IsOpen(); }));
    EXPECT_EQ(wnd->GetVolume(), 50);

    OpenOutput(0);
    std::vector<uint8_t> p;
    CTestController::PutInt32(p, 16000);
    Append(p, Noise(16000, 11));
    Send(SessionMsg::kPcmBlock, p);
    ASSERT_TRUE(WaitUntil([&] { return wnd->GetPlayer()->IsPlaying(); }));
    wnd->PlayClickSound();  // busy: nothing
    ASSERT_TRUE(Drained());
    EXPECT_EQ(NonSilent(ReadAll(deviceFile)).size(), Noise(16000, 11).size());
}

// A click sound longer than the player's buffers (25 s here) plays what fits and drops the
// rest: the GUI thread that plays it must not wait while it plays.
TEST_F(AudioSessionTest, ALongClickSoundDoesNotHoldThePress)
{
    const std::vector<uint8_t> bytes = Noise(25 * 32000, 12);
    StoreClickSound(100, bytes);
    wnd->PlayClickSound();
    // Waiting, the press would return once all but what the buffers hold had played.
    EXPECT_LT(NonSilent(ReadAll(deviceFile)).size(), bytes.size() / 4) << "the press waited while it played";
    EXPECT_TRUE(wnd->GetPlayer()->IsPlaying());
}

// The controller's 20158 starts the intercom (unicast G.711 from a named peer): the device
// plays the peer's 1 kHz; 20300 sub-type 3 names a new peer, whose stream replaces the first;
// 20169 ends the stream.
TEST_F(AudioSessionTest, IntercomPlaysThePeerUntilTheSessionEnds)
{
    using namespace intercomtest;
    BoundSocket first, second;
    const uint16_t port = FreeUdpPort();
    StartIntercom(UnicastG711(port, first.Pair()));
    ASSERT_TRUE(WaitUntil([&] { return wnd->GetIntercom()->IsRunning(); }));
    const std::vector<uint8_t> tone = MuLawTone(0.25);
    const sockaddr_in to = LoopbackTo(port);
    {
        RtpSender a(first.Fd(), to, 0, tone, 160, 20);
        ASSERT_TRUE(WaitUntil([&] { return wnd->GetIntercom()->HandedOver() >= 8000; }));
        std::vector<uint8_t> address(8, 0);  // surface id 0, sub-type 3
        address[4] = 3;
        const AddressPair next = second.Pair();
        address.insert(address.end(), reinterpret_cast<const uint8_t*>(&next),
                       reinterpret_cast<const uint8_t*>(&next) + 32);
        Send(SessionMsg::kStream, address);
        ASSERT_TRUE(WaitUntil([&] { return wnd->GetIntercom()->Sessions() == 2; }));
    }
    const long before = wnd->GetIntercom()->HandedOver();
    {
        RtpSender b(second.Fd(), to, 0, tone, 160, 20);
        ASSERT_TRUE(WaitUntil([&] { return wnd->GetIntercom()->HandedOver() >= before + 8000; }));
        Send(SessionMsg::kSessionEnd, {});
        ASSERT_TRUE(WaitUntil([&] { return wnd->GetIntercom()->Socket() == -1; }));
    }
    EXPECT_FALSE(wnd->GetIntercom()->IsRunning());
    const std::vector<uint8_t> device = ReadAll(deviceFile);
    std::vector<int16_t> played;
    for (size_t i = 0; i + 1 < device.size(); i += 2)
        if (int16_t v = int16_t(device[i] | (device[i + 1] << 8)))
            played.push_back(v);
    ASSERT_GT(played.size(), 3200u);  // the device plays in real time: part is still queued
    EXPECT_GT(TonePurity(played, 1000, 16000, 640), 0.95);
}

// A remote-context intercom whose media socket cannot be opened (no stream server list) still
// answers with 20300: no socket, no thread left behind, the stream id and an all-zero pair.
TEST_F(AudioSessionTest, IntercomWithoutAMediaSocketStillAnswers)
{
    using namespace intercomtest;
    ClearStreamServerList();
    IntercomStart s;
    s.profile.codec = 5;
    s.context = IntercomStart::kRemote;
    s.streamId = 4711;
    StartIntercom(s);
    ASSERT_TRUE(controller.WaitForMessage(SessionMsg::kStream, kSessionHangGuardMs));
    std::vector<std::vector<uint8_t>> reports;
    for (const TestCtlMessage& m : controller.Received())
        if (m.msgId == SessionMsg::kStream)
            reports.push_back(m.payload);
    ASSERT_EQ(reports.size(), 1u);
    std::vector<uint8_t> want;
    for (int v : {0, 0, 1, 4711})
        CTestController::PutInt32(want, v);
    want.resize(want.size() + sizeof(AddressPair), 0);
    EXPECT_EQ(reports[0], want);
    EXPECT_EQ(wnd->GetIntercom()->Socket(), -1);
    EXPECT_FALSE(wnd->GetIntercom()->IsRunning());
}

// The controller's 8 kHz output, then the intercom takes the player for its 16 kHz stream (a
// desktop where the stream server has no recorder to play it): the controller's PCM blocks
// (5013, 6004, 6006) that follow are its own output's, and none of their samples reach the
// intercom's device.
TEST_F(AudioSessionTest, ControllerPcmNeverPlaysIntoTheIntercomsOutput)
{
    using namespace intercomtest;
    std::unique_ptr<IntercomPeer> peer;
    IntercomAfterControllerOutput(&peer);
    ASSERT_TRUE(peer);

    const std::vector<uint8_t> bytes = Noise(1000, 21), block = Noise(1600, 22);  // block: 800 samples
    std::vector<uint8_t> mu, decoded;
    for (int i = 0; i < 400; ++i) {
        mu.push_back(uint8_t(0x11 + i % 64));
        Put16(decoded, MuLawDecodeSample(mu.back()));
    }
    SendPcm(bytes, block, mu);
    std::vector<uint8_t> ping;
    CTestController::PutInt32(ping, 424242);
    CTestController::PutInt32(ping, 0);
    Send(SessionMsg::kPing, ping);
    ASSERT_TRUE(controller.WaitForReceived(
        [&](const std::vector<TestCtlMessage>& got) {
            for (const TestCtlMessage& m : got)
                if (m.msgId == SessionMsg::kPing && std::equal(ping.begin(), ping.begin() + 4, m.payload.begin(),
                                                               m.payload.begin() + std::min<size_t>(4, m.payload.size())))
                    return true;
            return false;
        },
        kSessionHangGuardMs));
    // The three were handled: whatever they queued has played once the device holds more
    // samples than the intercom had handed over by then (the device plays its ring in order).
    const size_t played = size_t(wnd->GetIntercom()->HandedOver()) + 2 * 640;
    auto audible = [&] {
        size_t n = 0;
        const std::vector<uint8_t> d = ReadAll(deviceFile);
        for (size_t i = 0; i + 1 < d.size(); i += 2)
            n += (d[i] | d[i + 1]) != 0;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return audible() >= played; }));
    const std::vector<uint8_t> device = ReadAll(deviceFile);
    for (const std::vector<uint8_t>* part : std::vector<const std::vector<uint8_t>*>{&bytes, &block, &decoded})
        EXPECT_EQ(std::search(device.begin(), device.end(), part->begin(), part->begin() + 64), device.end())
            << "controller PCM of " << part->size() << " bytes reached the intercom's device";
    EXPECT_EQ(wnd->GetPlayer()->GetFormat().samplesPerSec, 16000u);
}

// The controller's end of stream (5014) belongs to its own output as well: with the intercom
// holding the player since, it leaves the intercom's output as it was (open, not ending once
// drained), and the intercom plays on into it.
TEST_F(AudioSessionTest, ControllerEndOfStreamLeavesTheIntercomsOutputAlone)
{
    using namespace intercomtest;
    std::unique_ptr<IntercomPeer> peer;
    IntercomAfterControllerOutput(&peer);
    ASSERT_TRUE(peer);
    CClientAudioPlayer* player = wnd->GetPlayer();
    const uint32_t intercomOutput = player->OutputId();
    ASSERT_FALSE(player->EndOfStream());

    Send(SessionMsg::kAudioEndOfStream, {});
    Handled();
    EXPECT_FALSE(player->EndOfStream()) << "the intercom's output would close at its next gap";
    const long before = wnd->GetIntercom()->HandedOver();
    ASSERT_TRUE(WaitUntil([&] { return wnd->GetIntercom()->HandedOver() >= before + 8000; }));
    EXPECT_TRUE(player->IsOpen());
    EXPECT_EQ(player->OutputId(), intercomOutput);
}

void AudioSessionTest::StopDuringPcm(const PcmStop& c)
{
    constexpr int kBytes = 30 * 32000;
    if (c.queueMode)
        Send(SessionMsg::kQueueMode, {1, 0, 0, 0});
    OpenOutput(kBytes);
    std::vector<uint8_t> p;
    if (c.msgId == SessionMsg::kPcmBlock)
        CTestController::PutInt32(p, kBytes);
    Append(p, Noise(kBytes, 5));
    Send(c.msgId, p);
    if (c.loss != kNoLoss) {
        const std::unique_ptr<CKTMSG> rect = CreateMessage(0, Rect(20, CKTRect(0, 0, 8, 8), 0xff0000));
        ASSERT_TRUE(controller.SendMessage(0, rect->GetMsgId(),
                                           std::vector<uint8_t>(rect->GetPayload(), rect->GetPayload() + rect->GetLength())));
    }
    CClientAudioPlayer* player = wnd->GetPlayer();
    ASSERT_TRUE(WaitUntil([&] { return player->IsPlaying(); }));
    const auto asked = std::chrono::steady_clock::now();
    const auto since = [&] {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                        .count());
    };
    if (c.loss != kNoLoss) {
        if (c.loss == kDropped)
            controller.DropClient();
        else
            controller.CloseSending();
        // Without queue mode the link's own thread is in the message: it must see the loss
        // there, not once the message is queued whole.
        ASSERT_TRUE(WaitUntil([&] {
            CScopedLock lock(wnd->m_queueLock);
            return wnd->IsStopping() && !wnd->m_workerActive && !wnd->m_commThread.IsRunning() &&
                   !wnd->m_renderThread.IsRunning();
        }));
        EXPECT_LT(player->GetProgress(), 50) << "the threads left once the message had played";
        printf("%s: the window's threads left %ld ms after the loss\n", c.name, since());
        CScopedLock draw(wnd->m_drawLock);
        EXPECT_NE(nullptr, wnd->FindById(20)) << "what was queued behind it is applied";
    }
    const auto stopping = std::chrono::steady_clock::now();
    wnd->StopRenderThread();
    wnd->StopCommThread();
    const long stopMs =
        long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping).count());
    EXPECT_LT(player->GetProgress(), 50) << "the stop returned once the message had played";
    EXPECT_FALSE(wnd->m_commThread.IsRunning());
    EXPECT_FALSE(wnd->m_workerThread.IsRunning());
    printf("%s: stopped in %ld ms (%ld ms after it was asked)\n", c.name, stopMs, since());
    // Deleted under the sanitizers: nothing may still run in the window or its player.
    StopWindow();
}

class PcmStopTest : public AudioSessionTest, public ::testing::WithParamInterface<PcmStop> {};

TEST_P(PcmStopTest, EndsTheMessageInHandAtOnce) { StopDuringPcm(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Session, PcmStopTest,
    ::testing::Values(PcmStop{SessionMsg::kPcmBytes, false, kNoLoss, "PcmBytesQuit"},
                      PcmStop{SessionMsg::kPcmBlock, false, kNoLoss, "PcmBlockQuit"},
                      PcmStop{SessionMsg::kPcmBytes, false, kDropped, "PcmBytesLinkLost"},
                      PcmStop{SessionMsg::kPcmBlock, false, kDropped, "PcmBlockLinkLost"},
                      PcmStop{SessionMsg::kPcmBytes, false, kHalfClosed, "PcmBytesSendingEnded"},
                      PcmStop{SessionMsg::kPcmBytes, true, kNoLoss, "QueuedPcmBytesQuit"},
                      PcmStop{SessionMsg::kPcmBlock, true, kNoLoss, "QueuedPcmBlockQuit"},
                      PcmStop{SessionMsg::kPcmBytes, true, kDropped, "QueuedPcmBytesLinkLost"},
                      PcmStop{SessionMsg::kPcmBlock, true, kDropped, "QueuedPcmBlockLinkLost"},
                      PcmStop{SessionMsg::kPcmBytes, true, kHalfClosed, "QueuedPcmBytesSendingEnded"}),
    [](const ::testing::TestParamInfo<PcmStop>& i) { return std::string(i.param.name); });

// The same loss over the remote links, the controller's drop carried to the viewer by the TCP
// relay's close or by the reliable-UDP link's goodbye, without queue mode.
class RemotePcmStopTest : public AudioSessionTest, public ::testing::WithParamInterface<bool> {
protected:
    ::testing::AssertionResult ConnectLink() override
    {
        const bool relayed = GetParam();
        std::ofstream(dir + "/servers.txt") << "rs,127.0.0.1," << connectServer.Port() << "\n";
        CTestController::Options o;
        o.password = "pw";
        o.sessionId = 41;
        o.checkPrimer = !relayed;  // a relay session carries no primer
        if (controller.Start(o) <= 0)
            return ::testing::AssertionFailure() << "the test controller did not start";
        if (relayed) {
            relay = std::make_unique<TcpRelay>(controller.GetAddress());
            connectServer.findMode = FakeConnectServer::FIND_RELAY;
            connectServer.relayPort = relay->port;
        } else {
            bridge = std::make_unique<UdpBridge>(controller.GetAddress());
            connectServer.findMode = FakeConnectServer::FIND_ACK;
            connectServer.target = LoopbackAddress(bridge->port);
        }
        connectServer.Start();
        server.reset(new CKTServer((dir + "/").c_str()));
        server->SetCredentials(CCredentials("", "pw"));
        server->GetConnection()->SetFlags(CQuixConnection::kFlagSkipProbe);
        if (server->ConnectRemote(CKTString("home"), &listener) != LinkResult::Up)
            return ::testing::AssertionFailure() << "no remote link to the test controller";
        return ::testing::AssertionSuccess();
    }
    void TearDown() override
    {
        AudioSessionTest::TearDown();
        bridge.reset();
        relay.reset();
        connectServer.Stop();
    }
    FakeConnectServer connectServer;
    std::unique_ptr<TcpRelay> relay;
    std::unique_ptr<UdpBridge> bridge;
};

TEST_P(RemotePcmStopTest, ALostLinkEndsTheMessageInHandAtOnce)
{
    const char* name = GetParam() ? "RelayedLinkLost" : "ReliableUdpLinkLost";
    StopDuringPcm(PcmStop{SessionMsg::kPcmBytes, false, kDropped, name});
}

INSTANTIATE_TEST_SUITE_P(Session, RemotePcmStopTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "Relay" : "ReliableUdp");
                         });
