#include "media/ClientAudioPlayer.h"
#include "media/KTWAV.h"

#include "media/audio_device_util.h"

#include <gtest/gtest.h>

using namespace audiotest;

namespace {

std::vector<uint8_t> SoxWav(const ScratchDir& dir, const std::string& args, const std::string& effect)
{
    std::string path = dir.File("clip.wav");
    EXPECT_TRUE(RunTool("sox -n -r 16000 -c 1 " + args + " " + path + " synth 0.05 " + effect));
    return ReadFile(path);
}

class ClipTest : public ::testing::Test {
protected:
    ScratchDir dir;
    DiskAudio disk{dir};
    SentMessages sent;
};

}  // namespace

// A 16-bit clip plays its samples from offset 44, exactly; once played out the player is free.
TEST_F(ClipTest, CanonicalClipPlaysItsSamples)
{
    OVIX_NEED_TOOL("sox");
    std::vector<uint8_t> image = SoxWav(dir, "-e signed -b 16", "whitenoise");
    std::vector<uint8_t> samples(image.begin() + 44, image.end());
    {
        CClientAudioPlayer player(sent.Sender());
        CKTWAV clip(100, image.data(), int(image.size()));
        ASSERT_FALSE(clip.IsPending());
        EXPECT_EQ(clip.Samples(), samples);
        ASSERT_EQ(clip.Play(&player), 1);
        EXPECT_EQ(clip.Play(&player), 0);  // busy
        ASSERT_TRUE(WaitUntil([&] { return !player.IsOpen(); }));
        // Zero samples of the noise are indistinguishable from silence.
        EXPECT_EQ(AudibleSamples(ReadFile(disk.out)), AudibleSamples(samples));
        EXPECT_EQ(clip.Play(&player), 1);  // free again; each output starts the file anew
        ASSERT_TRUE(WaitUntil([&] { return !player.IsOpen(); }));
    }
    EXPECT_EQ(AudibleSamples(ReadFile(disk.out)), AudibleSamples(samples));
    EXPECT_TRUE(sent.Take().empty());  // clips report no progress
}

TEST_F(ClipTest, VolumeScalesSixteenBitSamples)
{
    std::vector<uint8_t> image(44 + 8, 0);
    std::memcpy(&image[36], "data", 4);
    image[40] = 8;
    image[20] = 1;
    image[22] = 1;
    image[24] = 0x80, image[25] = 0x3E;  // 16000 Hz
    image[34] = 16;
    const int16_t samples[4] = {-3, 3, 1000, -32768};
    std::memcpy(&image[44], samples, 8);
    CKTWAV clip(100, image.data(), int(image.size()));
    EXPECT_FALSE(clip.HasScaled());
    clip.SetVolume(50);
    EXPECT_EQ(clip.GetVolume(), 50);
    EXPECT_EQ(clip.Scaled(), (std::vector<int16_t>{-1, 1, 500, -16384}));
    {
        CClientAudioPlayer player(sent.Sender());
        ASSERT_EQ(clip.Play(&player), 1);
        ASSERT_TRUE(WaitUntil([&] { return !player.IsOpen(); }));
        clip.SetVolume(0);
        EXPECT_EQ(clip.Play(&player), 1);  // plays nothing
        EXPECT_FALSE(player.IsOpen());
    }
    EXPECT_EQ(AudibleSamples(ReadFile(disk.out)), (std::vector<int16_t>{-1, 1, 500, -16384}));
}

// Images the scan finds nothing in never play; a mu-law clip is found but the player
// refuses a format that is not PCM.
TEST_F(ClipTest, ClipsThatNeverPlay)
{
    OVIX_NEED_TOOL("sox");
    OVIX_NEED_TOOL("ffmpeg");
    CClientAudioPlayer player(sent.Sender());

    std::string ff = dir.File("ff.wav");
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error -f lavfi -i sine=duration=0.05 -ac 1 -ar 16000 " + ff));
    std::vector<uint8_t> ffImage = ReadFile(ff);
    CKTWAV ffClip(100, ffImage.data(), int(ffImage.size()));
    EXPECT_TRUE(ffClip.IsPending());
    EXPECT_EQ(ffClip.Play(&player), 0);

    std::vector<uint8_t> mu = SoxWav(dir, "-e mu-law", "sine 440");
    CKTWAV muClip(100, mu.data(), int(mu.size()));
    ASSERT_FALSE(muClip.IsPending());
    EXPECT_EQ(muClip.Format().formatTag, 7);
    EXPECT_EQ(muClip.Samples(), std::vector<uint8_t>(mu.begin() + 58, mu.end()));
    EXPECT_EQ(muClip.Play(&player), 0);
    EXPECT_FALSE(player.IsOpen());

    CKTWAV empty(100, nullptr, 0);
    EXPECT_EQ(empty.Play(&player), 0);
}

// An 8-bit clip at its constructed volume plays its bytes as they are.
TEST_F(ClipTest, EightBitClipPlaysUnscaled)
{
    OVIX_NEED_TOOL("sox");
    std::vector<uint8_t> image = SoxWav(dir, "-e unsigned -b 8", "sine 440");
    {
        CClientAudioPlayer player(sent.Sender());
        CKTWAV clip(100, image.data(), int(image.size()));
        ASSERT_EQ(clip.Play(&player), 1);
        ASSERT_TRUE(WaitUntil([&] { return !player.IsOpen(); }));
    }
    std::vector<uint8_t> samples(image.begin() + 44, image.end());
    EXPECT_EQ(Audible(ReadFile(disk.out), 0x80), Audible(samples, 0x80));
}
