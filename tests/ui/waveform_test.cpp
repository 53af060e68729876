// The waveform surface (type 21) on the headless harness: its points as numbers, the line it
// draws, point-count changes and the hand-over between an audio thread and the render thread;
// and the rectangle surface's live bar while the session's player plays a tone.
#include <gtest/gtest.h>

#include "media/AudioRecorder.h"
#include "media/ClientAudioPlayer.h"
#include "media/RTSPServer.h"
#include "media/audio_device_util.h"
#include "ui/SurfAnimation.h"
#include "ui/SurfRect.h"
#include "ui/camera/SurfAudioFX.h"
#include "ui/fake_surface_host.h"
#include "ui/periphery_test_util.h"

#include <atomic>
#include <cmath>
#include <thread>

UiTime TestClock::now{1000000u, 0};

namespace {

class WaveformTest : public HarnessWindowTest {
protected:
    bool harnessTimer(CSurf* s) { return wnd->GetTimerCount() > 0 && timerOf(s); }
    bool timerOf(CSurf* s)
    {
        CScopedLock lock(wnd->m_timerLock);
        for (SurfTimer* t = wnd->m_timers; t; t = t->next)
            if (t->surf == s && !t->done)
                return true;
        return false;
    }
    // A waveform in red at r with the point count the message asks for.
    CSurfAudioFX* Make(int id, const CKTRect& r, int points = CSurfAudioFX::kDefaultPoints, uint32_t style = 0)
    {
        return Create<CSurfAudioFX>(id, CSurfAudioFX::kType, r, r, style, [points](CKTMSG& m) {
            m.AddColor24(0x0000FF);
            m.AddInt32(0);
            m.AddInt32(8000);
            m.AddInt32(points);
            m.AddInt32(0);
        });
    }
    static std::vector<float> Ys(const CSurfAudioFX* w)
    {
        std::vector<float> y;
        for (size_t i = 1; i < w->Vertices().size(); i += 3)
            y.push_back(w->Vertices()[i]);
        return y;
    }
    // Rows of column x holding the line's red.
    std::vector<int> RedRows(int x)
    {
        std::vector<int> rows;
        for (int y = 0; y < kSide; ++y) {
            const uint32_t p = Px(x, y);
            if ((p & 0xff) > 0x80 && ((p >> 8) & 0xff) < 0x40)
                rows.push_back(y);
        }
        return rows;
    }
};

}  // namespace

// The points as numbers: 200 points take a 320-sample block's last 200 samples, a 50-sample
// block moves the line 50 points left; y = h/2 + (h/2 x s) / 8000 clamped to 0..h; x = i x w / N.
TEST_F(WaveformTest, PointsFollowTheBlocks)
{
    CSurfAudioFX* w = Make(5, CKTRect(0, 0, 200, 100));
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(200, w->Points());
    std::vector<int16_t> block(320);
    for (int i = 0; i < 320; ++i)
        block[size_t(i)] = int16_t(i * 20 - 3200);
    w->OnSamples(block.data(), 320, 16000, 16);
    ASSERT_TRUE(w->Pending());
    std::vector<float> y = Ys(w);
    ASSERT_EQ(200u, y.size());
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(float(50 + 50 * (block[size_t(120 + i)]) / 8000), y[size_t(i)]) << i;
    // A block before that one was drawn is skipped.
    std::vector<int16_t> loud(320, 8000);
    w->OnSamples(loud.data(), 320, 16000, 16);
    EXPECT_EQ(y, Ys(w));
    Frame();
    EXPECT_FALSE(w->Pending());
    std::vector<int16_t> fifty(50, -8000);
    w->OnSamples(fifty.data(), 50, 16000, 16);
    const std::vector<float> shifted = Ys(w);
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(y[size_t(i + 50)], shifted[size_t(i)]) << i;
    for (int i = 150; i < 200; ++i)
        ASSERT_EQ(0.0f, shifted[size_t(i)]) << i;
    Frame();

    struct Row {
        int16_t sample;
        float y;
    } rows[] = {{8000, 100}, {16000, 100}, {-8000, 0}, {0, 50}, {32767, 100}, {-32768, 0}, {4000, 75}, {-159, 50},
                {-160, 49}};
    CSurfAudioFX* four = Make(6, CKTRect(0, 120, 200, 100), 9);
    std::vector<int16_t> samples;
    for (const Row& r : rows)
        samples.push_back(r.sample);
    four->OnSamples(samples.data(), int(samples.size()), 16000, 16);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(rows[i].y, four->Vertices()[i * 3 + 1]) << rows[i].sample;
        EXPECT_EQ(float(int(i) * 200 / 9), four->Vertices()[i * 3]) << i;
        EXPECT_EQ(0.0f, four->Vertices()[i * 3 + 2]);
    }
}

// The property message's point count is held to 2..4096; the next block makes a new array
// (zeroed) and the next frame new buffers of that size.
TEST_F(WaveformTest, PointCountIsClampedAndTakesEffectWithTheNextBlock)
{
    struct Row {
        int asked, used;
    } rows[] = {{0, 2}, {1, 2}, {-7, 2}, {2, 2}, {4096, 4096}, {5000, 4096}, {0x7fffffff, 4096}, {300, 300}};
    int id = 10;
    for (const Row& r : rows) {
        CSurfAudioFX* w = Make(id++, CKTRect(0, 0, 100, 40), r.asked);
        EXPECT_EQ(r.used, w->Points()) << r.asked;
    }
    CSurfAudioFX* w = Make(30, CKTRect(0, 0, 100, 40));
    std::vector<int16_t> block(320, 4000);
    w->OnSamples(block.data(), 320, 16000, 16);
    Frame();
    EXPECT_EQ(200, w->BufferPoints());
    auto change = RecordMessage(20117, 1);
    change->AddColor24(0x0000FF);
    change->AddInt32(0);
    change->AddInt32(8000);
    change->AddInt32(50);
    change->AddInt32(0);
    CKTMSGReader r = change->Reader();
    ASSERT_EQ(1, w->UpdateFromMessage(&r, 0));
    EXPECT_EQ(50, w->Points());
    EXPECT_EQ(200, w->BufferPoints()) << "nothing changes before the next block";
    std::vector<int16_t> ten(10, 8000);
    w->OnSamples(ten.data(), 10, 16000, 16);
    ASSERT_EQ(150u, w->Vertices().size());
    const std::vector<float> y = Ys(w);
    EXPECT_EQ(0.0f, y[0]) << "the new array starts at 0";
    EXPECT_EQ(40.0f, y[49]);
    Frame();
    EXPECT_EQ(50, w->BufferPoints());
}

// What is drawn: nothing before the first block; then the line at the block's level; a later
// block shows one frame later (the upload goes to the buffer the next frame draws).
TEST_F(WaveformTest, DrawsTheLineOfTheLastBlock)
{
    CSurfAudioFX* w = Make(5, CKTRect(20, 40, 200, 100));
    Frame();
    EXPECT_TRUE(RedRows(120).empty());
    std::vector<int16_t> low(320, -4000), high(320, 4000);
    w->OnSamples(low.data(), 320, 16000, 16);
    Frame();
    const std::vector<int> lowRows = RedRows(120);
    ASSERT_FALSE(lowRows.empty());
    EXPECT_LE(lowRows.back() - lowRows.front(), 3) << "a line 2 pixels wide";
    EXPECT_TRUE(RedRows(10).empty()) << "nothing left of the surface";
    w->OnSamples(high.data(), 320, 16000, 16);
    Frame();
    EXPECT_EQ(lowRows, RedRows(120)) << "this frame still draws the last buffer";
    EXPECT_FALSE(w->Pending());
    Frame();
    const std::vector<int> highRows = RedRows(120);
    ASSERT_FALSE(highRows.empty());
    // y 25 and 75 of a 100-high surface at y 40: 50 rows apart around row 90 of the window.
    EXPECT_NEAR(std::abs(highRows.front() - lowRows.front()), 50, 1);
    const double middle = (highRows.front() + lowRows.front() + highRows.back() + lowRows.back()) / 4.0;
    EXPECT_TRUE(std::abs(middle - 90) <= 1.5 || std::abs(middle - (kSide - 90)) <= 1.5) << middle;
}

// An audio thread feeding blocks and changing nothing else, the render thread drawing and the
// point count changing between: every frame draws what its buffers hold.
TEST_F(WaveformTest, AudioAndRenderThreadsShareThePointsSafely)
{
    CSurfAudioFX* w = Make(5, CKTRect(0, 0, 256, 100));
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<int16_t> b(320);
        for (int k = 0; !stop; ++k) {
            for (int i = 0; i < 320; ++i)
                b[size_t(i)] = int16_t(6000 * std::sin(0.05 * (k * 320 + i)));
            w->OnSamples(b.data(), 320, 16000, 16);
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    const int counts[] = {200, 2, 4096, 777, 64};
    for (int round = 0; round < 50; ++round) {
        if (round % 10 == 0) {
            auto m = RecordMessage(20117, 1);
            m->AddColor24(0x0000FF);
            m->AddInt32(0);
            m->AddInt32(0);
            m->AddInt32(counts[round / 10]);
            m->AddInt32(0);
            CKTMSGReader r = m->Reader();
            CScopedLock lock(wnd->m_drawLock);
            w->UpdateFromMessage(&r, 0);
        }
        Frame();
        const int held = w->BufferPoints();
        EXPECT_TRUE(held == 0 || (held >= 2 && held <= 4096)) << held;
    }
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    Frame();
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// 20112 (on the link's thread) has every surface release its GL names while the context
// lives: the waveform's two buffers go to the deletion queue, so five releases, each followed
// by a block and a frame, leave as many live buffers as there were, and the line is drawn.
TEST_F(WaveformTest, ReleaseQueuesItsBuffersForDeletion)
{
    auto liveBuffers = [] {
        int n = 0;
        for (GLuint name = 1; name <= 4096; ++name)
            n += glIsBuffer(name) ? 1 : 0;
        return n;
    };
    CSurfAudioFX* w = Make(5, CKTRect(20, 40, 200, 100));
    std::vector<int16_t> block(320, -4000);
    w->OnSamples(block.data(), 320, 16000, 16);
    Frame();
    const int live = liveBuffers();
    ASSERT_GE(live, 2);
    for (int i = 0; i < 5; ++i) {
        std::thread comm([&] {
            auto clear = RecordMessage(20112, 1);
            wnd->OnMessage(clear.get());
        });
        comm.join();
        w->OnSamples(block.data(), 320, 16000, 16);
        Frame();
        EXPECT_EQ(live, liveBuffers()) << "after release " << i + 1;
    }
    EXPECT_FALSE(RedRows(120).empty());
}

// Style 3 puts the surface in the stream server's record and playback lists; a later style 1
// takes it out of the playback list only; a removed surface is in neither.
TEST_F(WaveformTest, StyleChoosesTheServersLists)
{
    CRTSPServer* server = GetRTSPServer();
    ASSERT_NE(nullptr, server) << "the main window makes one";
    CSurfAudioFX* w = Make(5, CKTRect(0, 0, 100, 100), CSurfAudioFX::kDefaultPoints, 3);
    ASSERT_NE(nullptr, w);
    EXPECT_TRUE(harnessTimer(w));
    std::vector<int16_t> block(320, 4000);
    auto reaches = [&](bool microphone) {
        Frame();
        if (microphone)
            server->OnRecordedAudio(0, block.data(), 640);
        else
            server->OnReceivedAudio(block.data(), 640);
        return w->Pending();
    };
    EXPECT_TRUE(reaches(true));
    EXPECT_TRUE(reaches(false));
    w->SetStyle(1);
    EXPECT_FALSE(reaches(false));
    EXPECT_TRUE(reaches(true));
    w->SetStyle(0);
    EXPECT_FALSE(reaches(true));
    EXPECT_FALSE(harnessTimer(w)) << "no frames asked for without a list";
    w->SetStyle(3);
    auto remove = RecordMessage(20115, 1);
    remove->AddInt32(0);
    remove->AddInt32(5);
    wnd->OnMessage(remove.get());
    Frame();  // the garbage goes
    EXPECT_EQ(nullptr, wnd->FindById(5));
    server->OnRecordedAudio(0, block.data(), 640);
    server->OnReceivedAudio(block.data(), 640);
}

namespace {

// The session's player playing a 1 kHz tone of an amplitude on SDL's disk driver (real time).
class TonePlayer {
public:
    explicit TonePlayer(const std::string& file)
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");
        m_player = std::make_unique<CClientAudioPlayer>([](CKTMSG&) {});
        SetAudioPlayer(m_player.get());
        m_player->Open(AudioFormatRecord::Pcm(1, 16000, 16), 100, 1 << 24, 0, 0);
        m_player->SetEndOfStream(0);
        m_feed = std::thread([this] {
            int16_t b[320];
            for (int k = 0; !m_stop; ++k) {
                for (int i = 0; i < 320; ++i)
                    b[i] = int16_t(m_amplitude.load() * std::sin(2 * M_PI * (k * 320 + i) / 16.0));
                m_player->PlayData(b, sizeof b);
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
        });
    }
    ~TonePlayer()
    {
        m_stop = true;
        m_feed.join();
        SetAudioPlayer(nullptr);
        m_player.reset();
    }
    void SetAmplitude(int a) { m_amplitude = a; }
    int Level()
    {
        int l = 0;
        m_player->GetLevel(&l);
        return l;
    }
    CClientAudioPlayer& Player() { return *m_player; }

private:
    std::unique_ptr<CClientAudioPlayer> m_player;
    std::atomic<int> m_amplitude{30000};
    std::atomic<bool> m_stop{false};
    std::thread m_feed;
};

}  // namespace

// A level meter rises to a higher level in 50 ms and falls in 125 ms; a progress bar moves in
// 50 ms both ways; with the player idle the bar stays where it is.
TEST(LiveBar, FollowsThePlayer)
{
    CFakeSurfaceHost host;
    CSurf* track = host.Adopt(new CSurf(host.Root(), 2, CKTRect(10, 10, 200, 20), CKTRect(10, 10, 200, 20), 0));
    auto* meter = new CSurfRect(track, 3, CKTRect(0, 0, 0, 20), CKTRect(0, 0, 0, 20), 0, 1);
    track->AddChild(meter);
    meter->SetStyle(0x10000);
    EXPECT_TRUE(host.HasTimer(meter));
    meter->OnTimer();
    EXPECT_EQ(nullptr, meter->FindAnimationByKey(6)) << "no player: nothing happens";

    ScratchDir dir;
    TonePlayer tone(dir.File("device.raw"));
    ASSERT_TRUE(audiotest::WaitUntil([&] { return tone.Level() > 50; }, 10000));
    meter->OnTimer();
    auto* rise = dynamic_cast<CSurfAnimationPosition*>(meter->FindAnimationByKey(6));
    ASSERT_NE(nullptr, rise);
    EXPECT_EQ(50u, rise->m_duration);
    EXPECT_GT(rise->m_toRect.dx, 100);
    EXPECT_EQ(20, rise->m_toRect.dy);
    meter->StopAnimations(6, 2);
    meter->SetRect(0, CKTRect(0, 0, 200, 20), 1);

    tone.SetAmplitude(1500);
    ASSERT_TRUE(audiotest::WaitUntil([&] { return tone.Level() < 20 && tone.Level() > 0; }, 10000));
    meter->OnTimer();
    auto* fall = dynamic_cast<CSurfAnimationPosition*>(meter->FindAnimationByKey(6));
    ASSERT_NE(nullptr, fall);
    EXPECT_EQ(125u, fall->m_duration);
    EXPECT_LT(fall->m_toRect.dx, 40);

    auto* progress = new CSurfRect(track, 4, CKTRect(0, 0, 150, 20), CKTRect(0, 0, 150, 20), 0, 1);
    track->AddChild(progress);
    progress->SetStyle(0x20000);
    progress->OnTimer();  // a few percent of 2^24 bytes played: smaller than 150 wide
    auto* back = dynamic_cast<CSurfAnimationPosition*>(progress->FindAnimationByKey(6));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(50u, back->m_duration);
    EXPECT_LT(back->m_toRect.dx, 150);
}

namespace {

class QuietRecorder : public CAudioRecorder {
public:
    using CAudioRecorder::CAudioRecorder;
    int Start() override { return 1; }
};

}  // namespace

// While the stream server records the microphone the meter shows the server's level (peak /
// 327 of the blocks since the last look); no new block reads as 0.
TEST(LiveBar, FollowsTheServersMicrophone)
{
    CFakeSurfaceHost host;
    CSurf* track = host.Adopt(new CSurf(host.Root(), 2, CKTRect(10, 10, 200, 20), CKTRect(10, 10, 200, 20), 0));
    auto* meter = new CSurfRect(track, 3, CKTRect(0, 0, 0, 20), CKTRect(0, 0, 0, 20), 0, 1);
    track->AddChild(meter);
    meter->SetStyle(0x10000);
    CRTSPServer server(nullptr);
    server.SetRecorderFactory(
        [](CAudioRecorderServer* s, CClientAudioPlayer*) { return std::unique_ptr<CAudioRecorder>(new QuietRecorder(s)); });
    CRTSPServer* saved = GetRTSPServer();
    SetRTSPServer(&server);
    std::vector<int16_t> loud(320, 30000);
    server.OnRecordedAudio(0, loud.data(), 640);
    meter->OnTimer();
    EXPECT_EQ(nullptr, meter->FindAnimationByKey(6)) << "no recorder: the microphone is not recorded";
    server.StartService(2, nullptr);
    ASSERT_TRUE(server.HasRecorder());
    server.GetRecordLevel(nullptr);
    server.OnRecordedAudio(0, loud.data(), 640);
    meter->OnTimer();
    auto* rise = dynamic_cast<CSurfAnimationPosition*>(meter->FindAnimationByKey(6));
    ASSERT_NE(nullptr, rise);
    EXPECT_EQ(50u, rise->m_duration);
    const int width = rise->m_toRect.dx;
    EXPECT_EQ(30000 / 327 * 200 / 100, width);
    meter->StopAnimations(6, 2);
    meter->SetRect(0, CKTRect(0, 0, width, 20), 1);
    meter->OnTimer();
    auto* fall = dynamic_cast<CSurfAnimationPosition*>(meter->FindAnimationByKey(6));
    ASSERT_NE(nullptr, fall);
    EXPECT_EQ(125u, fall->m_duration);
    EXPECT_EQ(0, fall->m_toRect.dx);
    SetRTSPServer(saved);
}
