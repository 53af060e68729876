#include "media/AudioRecorder.h"
#include "media/ClientAudioPlayer.h"

#include "foundation/refused_starts.h"
#include "media/audio_device_util.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace audiotest;

namespace {

// A stream server as the recorder sees it: a far end counting up from 1, and the recorded
// blocks kept.
class FakeServer : public CAudioRecorderServer {
public:
    void OnRecordedAudio(int voiceCode, const int16_t* samples, int bytes) override
    {
        std::lock_guard<std::mutex> l(lock);
        codes.push_back(voiceCode);
        sizes.push_back(bytes);
        recorded.insert(recorded.end(), samples, samples + bytes / 2);
    }
    void PullFarEnd(int16_t* out, int samples) override
    {
        std::lock_guard<std::mutex> l(lock);
        for (int i = 0; i < samples; ++i)
            out[i] = int16_t(next++ % 30000 + 1);
        pulled += samples;
    }
    size_t Recorded()
    {
        std::lock_guard<std::mutex> l(lock);
        return recorded.size();
    }
    std::mutex lock;
    std::vector<int> codes, sizes;
    std::vector<int16_t> recorded;
    int next = 0;
    int pulled = 0;
};

}  // namespace

// The playback device plays exactly the far end the recorder pulled, one 320-sample frame
// per microphone frame, and the server gets 640-byte blocks.
TEST(Recorder, PlaysTheFarEndAndRecordsFrames)
{
    for (int rate : {16000, 48000}) {
        SCOPED_TRACE(rate);
        ScratchDir dir;
        DiskAudio disk(dir, 5);
        std::vector<int16_t> mic(16000, 1000);
        WriteFile(disk.in, Bytes(mic));
        FakeServer server;
        {
            CClientAudioPlayer player;
            CAudioRecorderMAC rec(&server, &player, rate);
            ASSERT_EQ(rec.Start(), 1);
            EXPECT_FALSE(rec.UsesPlayerCapture());
            EXPECT_EQ(rec.DeviceRate(), rate);
            ASSERT_TRUE(WaitUntil([&] { return server.Recorded() >= 8000; }));
            EXPECT_EQ(rec.Stop(), 1);
        }
        std::lock_guard<std::mutex> l(server.lock);
        for (int s : server.sizes)
            EXPECT_EQ(s, 640);
        for (int c : server.codes)
            EXPECT_EQ(c, 0);
        EXPECT_EQ(server.pulled, int(server.recorded.size()));
        std::vector<int16_t> played = AudibleSamples(ReadFile(disk.out));
        if (rate == 16000) {
            ASSERT_GT(played.size(), 4000u);
            ASSERT_LE(played.size(), size_t(server.pulled));
            for (size_t i = 0; i < played.size(); ++i)
                ASSERT_EQ(played[i], int16_t(i % 30000 + 1)) << i;
        } else {
            // Resampled to the device: three times as many samples, the same ramp.
            ASSERT_GT(played.size(), 12000u);
            EXPECT_NEAR(played[3000 * 3], 3000, 40);
        }
    }
}

// The system refuses the recorder's thread: the start fails with the devices closed again,
// and the next start records.
TEST(Recorder, ARefusedThreadFailsTheStartAndTheNextOneRecords)
{
    ScratchDir dir;
    DiskAudio disk(dir, 5);
    WriteFile(disk.in, Bytes(std::vector<int16_t>(16000, 1000)));
    FakeServer server;
    CClientAudioPlayer player;
    CAudioRecorderMAC rec(&server, &player);
    {
        RefusedStarts refuse("AudioRecorder");
        EXPECT_EQ(rec.Start(), 0);
        EXPECT_EQ(refuse.Refused(), 1);
        EXPECT_FALSE(rec.Records());
        EXPECT_FALSE(rec.PlaysFarEnd());
    }
    ASSERT_EQ(rec.Start(), 1);
    EXPECT_TRUE(WaitUntil([&] { return server.Recorded() >= 8000; }));
    EXPECT_EQ(rec.Stop(), 1);
}

// Without a capture device (no input file) the recorder still starts: its playback device
// plays exactly the far end, in order, and nothing is recorded or captured through the player.
TEST(Recorder, PlaysTheFarEndWithoutAMicrophone)
{
    ScratchDir dir;
    DiskAudio disk(dir, 5);
    setenv("SDL_DISKAUDIOFILEIN", dir.File("missing.raw").c_str(), 1);
    FakeServer server;
    {
        CClientAudioPlayer player;
        CAudioRecorderMAC rec(&server, &player);
        ASSERT_EQ(rec.Start(), 1);
        EXPECT_FALSE(rec.Records());
        EXPECT_FALSE(rec.UsesPlayerCapture());
        EXPECT_TRUE(rec.PlaysFarEnd());
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> l(server.lock);
            return server.pulled >= 8000;
        }));
        EXPECT_EQ(rec.Stop(), 1);
        EXPECT_FALSE(rec.PlaysFarEnd());
    }
    std::lock_guard<std::mutex> l(server.lock);
    EXPECT_TRUE(server.recorded.empty());
    const std::vector<int16_t> played = AudibleSamples(ReadFile(disk.out));
    ASSERT_GT(played.size(), 4000u);
    ASSERT_LE(played.size(), size_t(server.pulled));
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], int16_t(i % 30000 + 1)) << i;
}

// Without a playback device the recorder records through the player's 16 kHz capture.
TEST(Recorder, FallsBackToThePlayersCapture)
{
    ScratchDir dir;
    DiskAudio disk(dir, 5);
    setenv("SDL_DISKAUDIOFILE", dir.File("missing/out.raw").c_str(), 1);
    std::vector<int16_t> mic(4000);
    for (size_t i = 0; i < mic.size(); ++i)
        mic[i] = int16_t(i + 1);
    WriteFile(disk.in, Bytes(mic));
    FakeServer server;
    CClientAudioPlayer player;
    CAudioRecorderMAC rec(&server, &player);
    ASSERT_EQ(rec.Start(), 1);
    EXPECT_TRUE(rec.UsesPlayerCapture());
    ASSERT_TRUE(WaitUntil([&] { return server.Recorded() >= mic.size(); }));
    rec.Stop();
    EXPECT_FALSE(player.IsCapturing());
    std::lock_guard<std::mutex> l(server.lock);
    EXPECT_TRUE(std::equal(mic.begin(), mic.end(), server.recorded.begin()));
    EXPECT_EQ(server.pulled, 0);
}
