#include "media/ClientAudioPlayer.h"
#include "media/KTWAV.h"

#include "media/audio_device_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace audiotest;

namespace {

std::vector<uint8_t> SoxWav(const ScratchDir& dir, const std::string& args, const std::string& effect,
                            int rate = 16000)
{
    std::string path = dir.File("clip.wav");
    EXPECT_TRUE(RunTool("sox -n -r " + std::to_string(rate) + " -c 1 " + args + " " + path + " synth 0.05 " + effect));
    return ReadFile(path);
}

// What sox makes of the clip: `sox -D clip.wav <args> out.wav <effect>`, its data chunk.
std::vector<uint8_t> SoxConverted(const ScratchDir& dir, const std::string& args, const std::string& effect)
{
    const std::string out = dir.File("sox-out.wav");
    EXPECT_TRUE(RunTool("sox -D " + dir.File("clip.wav") + " " + args + " " + out + " " + effect));
    const std::vector<uint8_t> wav = ReadFile(out);
    static const char tag[] = "data";
    auto at = std::search(wav.begin(), wav.end(), tag, tag + 4);
    if (wav.end() - at < 8)
        return {};
    return std::vector<uint8_t>(at + 8, wav.end());
}

// Samples of `bytes` bytes (1: unsigned 8-bit, 2: signed 16-bit little-endian).
std::vector<int> Levels(const std::vector<uint8_t>& data, int bytes)
{
    std::vector<int> v;
    for (size_t i = 0; i + size_t(bytes) <= data.size(); i += size_t(bytes))
        v.push_back(bytes == 1 ? data[i] : int(int16_t(data[i] | (data[i + 1] << 8))));
    return v;
}

// The device file against the clip sox made: from the first sample that is not silence, as
// many samples as sox's, each within one level.
void ExpectPlayedAsSox(const std::vector<uint8_t>& device, const std::vector<uint8_t>& sox, int bytes)
{
    const int silence = bytes == 1 ? 0x80 : 0;
    const std::vector<int> want = Levels(sox, bytes), got = Levels(device, bytes);
    ASSERT_FALSE(want.empty());
    ASSERT_GT(std::abs(want[0] - silence), 8) << "the clip starts loud, so its start can be found";
    auto start = std::find_if(got.begin(), got.end(), [&](int v) { return v != silence; });
    ASSERT_GE(got.end() - start, long(want.size()));
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(start[long(i)] - want[i]));
    EXPECT_LE(worst, 1);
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
    clip.SetVolume(200);  // held to the sample's range, never wrapped
    EXPECT_EQ(Samples(clip.Scaled()), (std::vector<int16_t>{-6, 6, 2000, -32768}));
    clip.SetVolume(50);
    EXPECT_EQ(clip.GetVolume(), 50);
    EXPECT_EQ(Samples(clip.Scaled()), (std::vector<int16_t>{-1, 1, 500, -16384}));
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

// Images the scan finds nothing in never play.
TEST_F(ClipTest, ClipsThatNeverPlay)
{
    OVIX_NEED_TOOL("ffmpeg");
    CClientAudioPlayer player(sent.Sender());

    std::string ff = dir.File("ff.wav");
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error -f lavfi -i sine=duration=0.05 -ac 1 -ar 16000 " + ff));
    std::vector<uint8_t> ffImage = ReadFile(ff);
    CKTWAV ffClip(100, ffImage.data(), int(ffImage.size()));
    EXPECT_TRUE(ffClip.IsPending());
    EXPECT_EQ(ffClip.Play(&player), 0);

    CKTWAV empty(100, nullptr, 0);
    EXPECT_EQ(empty.Play(&player), 0);
}

// An 8-bit clip scales around its middle (128): at volumes 50 and 100 the device plays what
// sox's own volume makes of it, to one level (sox rounds, the clip truncates toward zero).
TEST_F(ClipTest, EightBitClipScalesAroundTheMiddle)
{
    OVIX_NEED_TOOL("sox");
    const std::vector<uint8_t> image = SoxWav(dir, "-e unsigned -b 8", "sine 440 0 25");  // starts at its peak
    for (int volume : {50, 100}) {
        SCOPED_TRACE(volume);
        {
            CClientAudioPlayer player(sent.Sender());
            CKTWAV clip(100, image.data(), int(image.size()));
            clip.SetVolume(volume);  // as 20160 does before every play
            ASSERT_EQ(clip.Play(&player), 1);
            ASSERT_TRUE(WaitUntil([&] { return !player.IsOpen(); }));
        }
        ExpectPlayedAsSox(ReadFile(disk.out), SoxConverted(dir, "", "vol " + std::to_string(volume / 100.0)), 1);
    }
}

// A mu-law and an A-law clip made by sox are decoded when they are loaded: the player gets
// 16-bit PCM and the device plays what sox decodes, to one level, also scaled.
TEST_F(ClipTest, G711ClipsPlayAsSoxDecodesThem)
{
    OVIX_NEED_TOOL("sox");
    for (const char* law : {"mu-law", "a-law"}) {
        for (int volume : {100, 50}) {
            SCOPED_TRACE(std::string(law) + " at " + std::to_string(volume));
            const std::vector<uint8_t> image = SoxWav(dir, std::string("-e ") + law, "sine 440 0 25", 8000);
            {
                CClientAudioPlayer player(sent.Sender());
                CKTWAV clip(100, image.data(), int(image.size()));
                ASSERT_FALSE(clip.IsPending());
                EXPECT_EQ(clip.Format().formatTag, AudioFormatRecord::kTagPcm);
                EXPECT_EQ(clip.Format().bitsPerSample, 16);
                EXPECT_EQ(clip.Format().blockAlign, 2);
                EXPECT_EQ(clip.Format().samplesPerSec, 8000u);
                if (volume != 100)
                    clip.SetVolume(volume);
                ASSERT_EQ(clip.Play(&player), 1);
                ASSERT_TRUE(WaitUntil([&] { return !player.IsOpen(); }));
            }
            const std::string effect = volume == 100 ? "" : "vol " + std::to_string(volume / 100.0);
            ExpectPlayedAsSox(ReadFile(disk.out), SoxConverted(dir, "-e signed -b 16", effect), 2);
        }
    }
}
