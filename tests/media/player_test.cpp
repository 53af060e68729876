#include "media/ClientAudioPlayer.h"
#include "media/MediaMessageIds.h"

#include "foundation/Clock.h"
#include "foundation/refused_starts.h"
#include "media/audio_device_util.h"
#include "trace_capture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace audiotest;

namespace {

const AudioFormatRecord kMono16 = AudioFormatRecord::Pcm(1, 16000, 16);

std::vector<int> Progress(std::vector<CKTMSG>& msgs, int* total = nullptr)
{
    std::vector<int> played;
    for (auto& m : msgs) {
        if (m.GetMsgId() != MediaMsg::kPlaybackProgress)
            continue;
        m.Rewind();
        int t = m.GetInt32();
        if (total)
            *total = t;
        played.push_back(m.GetInt32());
    }
    return played;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class PlayerTest : public ::testing::Test {
protected:
    ScratchDir dir;
    DiskAudio disk{dir};
    SentMessages sent;
};

}  // namespace

// What is played reaches the device exactly, with one progress message per buffer, and a
// drained output with end of stream set goes away.
TEST_F(PlayerTest, PlaysEveryByteAndReportsEachBuffer)
{
    std::vector<uint8_t> data = Tone(5000);
    {
        CClientAudioPlayer player(sent.Sender());
        ASSERT_EQ(player.Open(kMono16, 100, 5000, 0, 0), 1);
        player.SetEndOfStream(1);
        ASSERT_EQ(player.PlayData(data.data(), int(data.size())), 1);
        EXPECT_TRUE(player.IsPlaying());
        ASSERT_TRUE(WaitUntil([&] { return !player.IsOpen(); }));
        EXPECT_EQ(player.PlayData(data.data(), 10), 0);  // disposed
        EXPECT_FALSE(player.IsBusy());
        int level = -1;
        player.GetLevel(&level);
        EXPECT_EQ(level, 0);
    }
    EXPECT_EQ(Audible(ReadFile(disk.out), 0), data);
    auto msgs = sent.Take();
    int total = 0;
    std::vector<int> played = Progress(msgs, &total);
    EXPECT_EQ(total, 5000);
    EXPECT_EQ(played, (std::vector<int>{640, 1280, 1920, 2560, 3200, 3840, 4480, 5000}));
}

// The system refuses the player's thread: nothing opens (no buffer would come back), and the
// next open makes the thread and plays.
TEST_F(PlayerTest, WithoutItsThreadThePlayerOpensNothingUntilItHasOne)
{
    std::vector<uint8_t> data = Tone(1280);
    {
        std::unique_ptr<CClientAudioPlayer> player;
        {
            RefusedStarts refuse("AudioPlayer");
            player = std::make_unique<CClientAudioPlayer>(sent.Sender());
            EXPECT_EQ(player->Open(kMono16, 100, 1280, 0, 0), 0);
            EXPECT_EQ(player->StartCapture(1, 2, 3, 4, 1), 0);
            EXPECT_EQ(refuse.Refused(), 3);
        }
        ASSERT_EQ(player->Open(kMono16, 100, 1280, 0, 0), 1);
        player->SetEndOfStream(1);
        ASSERT_EQ(player->PlayData(data.data(), int(data.size())), 1);
        ASSERT_TRUE(WaitUntil([&] { return !player->IsOpen(); })) << "the buffers come back";
    }
    EXPECT_EQ(Audible(ReadFile(disk.out), 0), data);
}

TEST_F(PlayerTest, OpenRefusesWhatCannotPlay)
{
    CClientAudioPlayer player(sent.Sender());
    struct Case {
        uint16_t tag, channels;
        uint32_t rate;
        uint16_t bits;
        int ok;
    } cases[] = {
        {1, 1, 16000, 16, 1}, {1, 2, 8000, 8, 1}, {1, 8, 48000, 32, 1}, {3, 1, 16000, 16, 0}, {1, 0, 16000, 16, 0},
        {1, 9, 16000, 16, 0}, {1, 1, 16000, 24, 0}, {1, 1, 16000, 0, 0},  {1, 1, 0, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << "/" << c.channels << "/" << c.rate << "/" << c.bits);
        AudioFormatRecord f = AudioFormatRecord::Pcm(c.channels, int(c.rate), c.bits);
        f.formatTag = c.tag;
        EXPECT_EQ(player.Open(f, 100, 0, 0, 0), c.ok);
        EXPECT_EQ(player.IsOpen(), c.ok == 1);
        player.Close();
    }
}

// 1000 bytes on a fresh output are two buffers (640 and 360) and play at the end of the
// call; without end of stream the output waits through an underrun and plays the next data.
TEST_F(PlayerTest, ShortDataPlaysAtOnceAndSurvivesAnUnderrun)
{
    std::vector<uint8_t> a = Tone(1000, 1), b = Tone(700, 2);
    {
        CClientAudioPlayer player(sent.Sender());
        ASSERT_EQ(player.Open(kMono16, 100, 100000, 0, 0), 1);
        player.SetEndOfStream(0);
        EXPECT_FALSE(player.IsPlaying());
        ASSERT_EQ(player.PlayData(a.data(), 1000), 1);
        EXPECT_TRUE(player.IsPlaying());
        ASSERT_TRUE(sent.WaitFor([](std::vector<CKTMSG>& m) { return Progress(m).size() == 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // dry: silence
        EXPECT_TRUE(player.IsOpen());
        ASSERT_EQ(player.PlayData(b.data(), 700), 1);
        ASSERT_TRUE(sent.WaitFor([](std::vector<CKTMSG>& m) { return Progress(m).size() == 4; }));
        EXPECT_TRUE(player.IsOpen());
        player.Close();
    }
    auto msgs = sent.Take();
    EXPECT_EQ(Progress(msgs), (std::vector<int>{640, 1000, 1640, 1700}));
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(Audible(ReadFile(disk.out), 0), both);
}

// A part that shares the player names the output it opened (the id comes out of Open): playing
// or ending the stream for an older output leaves the newer one alone; for the current id
// they act.
TEST_F(PlayerTest, CallsNamingAnOlderOutputLeaveTheNewerOneAlone)
{
    std::vector<uint8_t> data = Tone(1000);
    {
        CClientAudioPlayer player(sent.Sender());
        uint32_t first = 0, second = 0;
        ASSERT_EQ(player.Open(kMono16, 100, 0, 0, 0, &first), 1);
        EXPECT_EQ(first, player.OutputId());
        ASSERT_EQ(player.Open(kMono16, 100, 0, 0, 0, &second), 1);
        EXPECT_EQ(second, player.OutputId());
        EXPECT_NE(first, second);
        player.SetEndOfStream(1, second);
        player.SetEndOfStream(0, first);
        EXPECT_EQ(player.PlayOutput(first, data.data(), 640), 0);
        EXPECT_EQ(player.PlayOutput(0, data.data(), 640), 0);
        EXPECT_FALSE(player.IsPlaying());
        ASSERT_EQ(player.PlayOutput(second, data.data(), int(data.size())), 1);
        ASSERT_TRUE(WaitUntil([&] { return !player.IsOpen(); })) << "the end of stream was undone";
    }
    EXPECT_EQ(Audible(ReadFile(disk.out), 0), data);
}

// A session that ends: a PlayData waiting for room in the ring is refused the rest at once;
// what it queued plays on, in order.
TEST_F(PlayerTest, EndedWaitsRefuseWhatNoLongerFits)
{
    const std::vector<uint8_t> data = Tone(30 * 32000);  // 30 s, three rings
    {
        CClientAudioPlayer player(sent.Sender());
        ASSERT_EQ(player.Open(kMono16, 100, int(data.size()), 0, 0), 1);
        player.SetEndOfStream(0);
        std::atomic<int> result{-1};
        std::thread play([&] { result = player.PlayData(data.data(), int(data.size())); });
        // Buffers come back: the ring is playing, and the call fills it and waits.
        ASSERT_TRUE(sent.WaitFor([](std::vector<CKTMSG>& m) { return !Progress(m).empty(); }));
        player.EndWaits();
        play.join();
        EXPECT_EQ(result, 0);
        EXPECT_LT(player.GetProgress(), 50) << "it returned only once most of it had played";
        EXPECT_TRUE(player.IsPlaying()) << "what it queued plays on";
        player.Close();
    }
    const std::vector<uint8_t> played = Audible(ReadFile(disk.out), 0);
    ASSERT_FALSE(played.empty());
    ASSERT_LT(played.size(), data.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), data.begin()));
}

// Once the waits are ended (a stop working through its backlog) a sound still plays what fits
// in the ring: a call that fits is taken whole, and one longer than the room left queues what
// fits and is refused only the rest.
TEST_F(PlayerTest, AfterEndedWaitsWhatFitsStillPlays)
{
    const std::vector<uint8_t> fits = Tone(32000), longer = Tone(30 * 32000);  // 1 s, then 30 s
    {
        CClientAudioPlayer player(sent.Sender());
        ASSERT_EQ(player.Open(kMono16, 100, int(fits.size() + longer.size()), 0, 0), 1);
        player.EndWaits();
        EXPECT_EQ(player.PlayData(fits.data(), int(fits.size())), 1);
        EXPECT_EQ(player.PlayData(longer.data(), int(longer.size())), 0);
        player.SetEndOfStream(1);
        ASSERT_TRUE(WaitUntil([&] { return !player.IsOpen(); }));
    }
    const std::vector<uint8_t> played = Audible(ReadFile(disk.out), 0);
    ASSERT_GT(played.size(), fits.size() + size_t(CClientAudioPlayer::kBuffers / 2) * CClientAudioPlayer::kBufferBytes);
    ASSERT_LT(played.size(), fits.size() + longer.size());
    EXPECT_TRUE(std::equal(fits.begin(), fits.end(), played.begin()));
    EXPECT_TRUE(std::equal(played.begin() + std::ptrdiff_t(fits.size()), played.end(), longer.begin()));
}

// The caller's wait check, asked while a PlayData waits for room: asked without the player
// lock (it takes it here, as the window's link check may take the link's), and its false
// refuses the rest of that call alone; what was queued plays on, and later calls play.
TEST_F(PlayerTest, AWaitCheckThatFailsRefusesTheRestOfThatCall)
{
    const std::vector<uint8_t> data = Tone(30 * 32000);  // 30 s, three rings
    {
        CClientAudioPlayer player(sent.Sender());
        std::atomic<bool> keep{true};
        std::atomic<int> asked{0};
        player.SetWaitCheck([&] {
            ++asked;
            return player.IsOpen() && keep.load();
        });
        ASSERT_EQ(player.Open(kMono16, 100, int(data.size()), 0, 0), 1);
        player.SetEndOfStream(0);
        std::atomic<int> result{-1};
        std::thread play([&] { result = player.PlayData(data.data(), int(data.size())); });
        ASSERT_TRUE(sent.WaitFor([](std::vector<CKTMSG>& m) { return !Progress(m).empty(); }));
        ASSERT_TRUE(WaitUntil([&] { return asked.load() > 0; }));
        keep = false;
        play.join();
        EXPECT_EQ(result, 0);
        EXPECT_LT(player.GetProgress(), 50) << "it returned only once most of it had played";
        EXPECT_TRUE(player.IsPlaying()) << "what it queued plays on";
        EXPECT_EQ(player.PlayData(data.data(), 640), 1) << "the next call is not refused";
        player.Close();
    }
    const std::vector<uint8_t> played = Audible(ReadFile(disk.out), 0);
    ASSERT_FALSE(played.empty());
    ASSERT_LT(played.size(), data.size());
}

TEST_F(PlayerTest, ProgressCountsTheOffset)
{
    CClientAudioPlayer player(sent.Sender());
    ASSERT_EQ(player.Open(kMono16, 100, 1000, 100, 0), 1);
    EXPECT_EQ(player.GetProgress(), 10);
    std::vector<uint8_t> data = Tone(400);
    player.SetEndOfStream(0);
    ASSERT_EQ(player.PlayData(data.data(), 400), 1);
    ASSERT_TRUE(sent.WaitFor([](std::vector<CKTMSG>& m) { return !Progress(m).empty(); }));
    EXPECT_EQ(player.GetProgress(), 50);
}

// The level meter follows the last buffer: full-scale square wave 100, silence 0.
TEST_F(PlayerTest, LevelIsTheLastBuffersRms)
{
    CClientAudioPlayer player(sent.Sender());
    ASSERT_EQ(player.Open(kMono16, 100, 100000, 0, 1), 1);
    EXPECT_EQ(player.GetLevelDisplay(), 1);
    player.SetEndOfStream(0);
    std::vector<int16_t> half(320);
    for (size_t i = 0; i < half.size(); ++i)
        half[i] = (i & 1) ? 16384 : -16384;
    std::vector<uint8_t> bytes = Bytes(half);
    ASSERT_EQ(player.PlayData(bytes.data(), int(bytes.size())), 1);
    ASSERT_TRUE(sent.WaitFor([](std::vector<CKTMSG>& m) { return !Progress(m).empty(); }));
    int level = -1;
    player.GetLevel(&level);
    EXPECT_EQ(level, 50);
}

// A device that stops taking buffers makes PlayData give up after a second on the clock,
// not wait for ever.
TEST(PlayerStall, StalledDeviceGivesZeroWithinASecond)
{
    ScratchDir dir;
    DiskAudio disk(dir, 4000);
    SentMessages sent;
    CManualClock clock(5000);
    SetCurrentClock(&clock);
    {
        CClientAudioPlayer player(sent.Sender());
        ASSERT_EQ(player.Open(kMono16, 100, 0, 0, 0), 1);
        std::vector<uint8_t> data = Tone(size_t(CClientAudioPlayer::kBuffers) * 640);
        std::atomic<int> result{-1};
        std::thread t([&] { result = player.PlayData(data.data(), int(data.size())); });
        int steps = 0;
        while (result.load() < 0 && steps < 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            clock.AdvanceMs(50);
            ++steps;
        }
        t.join();
        EXPECT_EQ(result.load(), 0);
        // The wait began once the ring was full; it ended one second on the clock later.
        EXPECT_LE(clock.NowMs() - 5000u, 1000u + 50u * 30u);
    }
    SetCurrentClock(nullptr);
}

// A device that does not open (the disk driver's file cannot be made) is not tried at every
// sound: output and capture opens within the pause fail at once, and the first one after it
// tries again, then plays as ever.
TEST(PlayerDevice, ADeviceThatDoesNotOpenIsTriedAgainAfterAPause)
{
    ScratchDir dir;
    DiskAudio disk(dir);
    setenv("SDL_DISKAUDIOFILE", dir.File("missing/out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", dir.File("missing/in.raw").c_str(), 1);
    SentMessages sent;
    CManualClock clock(5000);
    SetCurrentClock(&clock);
    {
        CClientAudioPlayer player(sent.Sender());
        const uint32_t step = CClientAudioPlayer::kDeviceRetryMs / 8;
        const std::string tries = Traced([&] {
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(player.Open(kMono16, 100, 0, 0, 0), 0) << i;
                EXPECT_EQ(player.StartCapture(1, 9001, 9002, 9003, 5), 0) << i;
                clock.AdvanceMs(i < 7 ? step : step - 1);
            }
        });
        EXPECT_EQ(Count(tries, "output not opened"), 1u) << tries;
        EXPECT_EQ(Count(tries, "capture not opened"), 1u) << tries;
        EXPECT_EQ(sent.Take().size(), 8u) << "a refused capture still ends with its end message";

        setenv("SDL_DISKAUDIOFILE", disk.out.c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", disk.in.c_str(), 1);
        EXPECT_EQ(player.Open(kMono16, 100, 0, 0, 0), 0) << "tried again before the pause ended";
        clock.AdvanceMs(1);
        ASSERT_EQ(player.Open(kMono16, 100, 0, 0, 0), 1);
        player.SetEndOfStream(1);
        const std::vector<uint8_t> data = Tone(1000);
        ASSERT_EQ(player.PlayData(data.data(), int(data.size())), 1);
        ASSERT_TRUE(WaitUntil([&] { return !player.IsOpen(); }));
        EXPECT_EQ(Audible(ReadFile(disk.out), 0), data);
        EXPECT_EQ(player.StartCapture(1, 9001, 9002, 9003, 5), 1);
        player.StopCapture();
        // A device that opened and then fails is tried at once, then waits again.
        setenv("SDL_DISKAUDIOFILE", dir.File("missing/out.raw").c_str(), 1);
        const std::string again = Traced([&] {
            EXPECT_EQ(player.Open(kMono16, 100, 0, 0, 0), 0);
            EXPECT_EQ(player.Open(kMono16, 100, 0, 0, 0), 0);
        });
        EXPECT_EQ(Count(again, "output not opened"), 1u) << again;
    }
    SetCurrentClock(nullptr);
}

// ALSA without a usable device (here a configuration that defines none) writes its error
// lines to the trace, not to standard error.
TEST(PlayerDevice, AlsaErrorsGoToTheTrace)
{
    if (!dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD) && !dlopen("libasound.so.2", RTLD_NOW))
        GTEST_SKIP() << "no ALSA library";
    ScratchDir dir;
    WriteFile(dir.File("asound.conf"), "", 0);
    setenv("ALSA_CONFIG_PATH", dir.File("asound.conf").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    CManualClock clock(5000);
    SetCurrentClock(&clock);
    {
        CClientAudioPlayer player([](CKTMSG&) {});
        const bool was = TraceEnabled();
        SetTraceEnabled(false);
        testing::internal::CaptureStderr();
        EXPECT_EQ(player.Open(kMono16, 100, 0, 0, 0), 0);
        const std::string quiet = testing::internal::GetCapturedStderr();
        SetTraceEnabled(was);
        EXPECT_EQ(quiet, "");
        clock.AdvanceMs(CClientAudioPlayer::kDeviceRetryMs);
        const std::string traced = Traced([&] { EXPECT_EQ(player.Open(kMono16, 100, 0, 0, 0), 0); });
        EXPECT_NE(traced.find("audio: ALSA "), std::string::npos) << traced;
        EXPECT_NE(traced.find("Unknown PCM default"), std::string::npos) << traced;
    }
    SetCurrentClock(nullptr);
    unsetenv("ALSA_CONFIG_PATH");
}
