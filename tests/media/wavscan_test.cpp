/*
 * Runs the WAV scan over images held in memory, some written by sox or ffmpeg and some built byte
 * by byte, and checks the error, the format and the sample range it reports. The samples pointer
 * is compared with an address inside the image, so the image has to stay alive and unresized while
 * a result is in use. Hand-built images place tags and sizes at exact offsets to reach the edges
 * of the scan.
 */
#include "media/WavScan.h"

#include "media/audio_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace audiotest;

namespace {

// Writes the low byte first: 100 becomes 64 00 00 00 in hex. The vector is not grown, so at + 4
// must not exceed its size.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// A canonical 44-byte-header PCM image with `n` sample bytes.
std::vector<uint8_t> Canonical(uint32_t n, uint32_t declared)
{
    std::vector<uint8_t> v(44 + n, 0);
    std::memcpy(&v[0], "RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 44 + n - 8.
    Put32(v, 4, 36 + n);
    std::memcpy(&v[8], "WAVEfmt ", 8);
    Put32(v, 16, 16);
    v[20] = 1;       // PCM
    v[22] = 1;       // mono
    Put32(v, 24, 16000);
    // Bytes per second: 16000 samples of 2 bytes.
    Put32(v, 28, 32000);
    v[32] = 2;
    v[34] = 16;
    std::memcpy(&v[36], "data", 4);
    // Only this field takes the declared size, so it can disagree with the n bytes really present.
    Put32(v, 40, declared);
    for (uint32_t i = 0; i < n; ++i)
        v[44 + i] = uint8_t(i * 7 + 1);
    return v;
}

}  // namespace

TEST(WavScan, SoxImages)
{
    OVIX_NEED_TOOL("sox");
    ScratchDir dir;
    // The start is the sum of what precedes the samples. Plain PCM has 12 + 24 + 8 = 44 bytes.
    // Mu-law has 12, a format chunk of 8 + 18, a fact chunk of 8 + 4 and the data header of 8,
    // which makes 58.
    struct Case {
        const char* args;
        size_t start;
        uint16_t tag, bits;
    } cases[] = {
        {"-e signed -b 16", 44, 1, 16},  // 44-byte header
        {"-e mu-law", 58, 7, 8},         // 18-byte format chunk and a fact chunk
        {"-e unsigned -b 8", 44, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string wav = dir.File("clip.wav");
        ASSERT_TRUE(RunTool("sox -n -r 8000 -c 1 " + std::string(c.args) + " " + wav + " synth 0.1 sine 440"));
        std::vector<uint8_t> image = ReadFile(wav);
        WavScanResult r = ScanWav(image.data(), image.size());
        ASSERT_TRUE(r.Found()) << WavScanErrorText(r.error);
        EXPECT_EQ(r.samples, image.data() + c.start);
        EXPECT_EQ(r.length, image.size() - c.start);
        EXPECT_EQ(r.format.formatTag, c.tag);
        EXPECT_EQ(r.format.channels, 1);
        EXPECT_EQ(r.format.samplesPerSec, 8000u);
        EXPECT_EQ(r.format.bitsPerSample, c.bits);
        // With a 16-byte format chunk the next two bytes already belong to the following tag and
        // must not be taken for an extra size.
        EXPECT_EQ(r.format.extraSize, 0);
    }
}

// ffmpeg writes a LIST chunk before the data: no tag where the scan looks, so no samples.
TEST(WavScan, FfmpegImageWithListChunkHasNoSamples)
{
    OVIX_NEED_TOOL("ffmpeg");
    ScratchDir dir;
    std::string wav = dir.File("clip.wav");
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=0.1 -ac 1 -ar 8000 " + wav));
    std::vector<uint8_t> image = ReadFile(wav);
    ASSERT_GT(image.size(), 100u);
    // Guards the premise: without LIST at byte 36 the expected error would prove nothing.
    ASSERT_EQ(std::memcmp(&image[36], "LIST", 4), 0);
    WavScanResult r = ScanWav(image.data(), image.size());
    EXPECT_EQ(r.error, WavScanError::NoTag);
    EXPECT_EQ(r.samples, nullptr);
}

TEST(WavScan, FactChunkSizeAndStart)
{
    // 14 bytes follow the data header but 10 are declared, so the length must come from the size
    // field. The data tag at 48 is reached by stepping over the fact chunk: 36 + 8 + 4.
    std::vector<uint8_t> v(70, 0);
    std::memcpy(&v[36], "fact", 4);
    Put32(v, 40, 4);
    std::memcpy(&v[48], "data", 4);
    Put32(v, 52, 10);
    WavScanResult r = ScanWav(v.data(), v.size());
    ASSERT_TRUE(r.Found());
    EXPECT_EQ(r.samples, v.data() + 56);
    EXPECT_EQ(r.length, 10u);
}

// Every cut of an image, and sizes beyond it, stay inside the image.
TEST(WavScan, TruncatedImages)
{
    std::vector<uint8_t> full = Canonical(100, 100);
    // The lengths sit on both sides of each limit: 36 bytes before the tag, 40 with the tag, 44
    // with its size, 45 with one sample. A declared size above the 100 bytes present is cut to
    // 100, a smaller one is kept.
    struct Case {
        size_t length;
        uint32_t declared;
        WavScanError error;
        uint32_t samples;
    } cases[] = {
        {0, 100, WavScanError::ShortHeader, 0},   {35, 100, WavScanError::ShortHeader, 0},
        {36, 100, WavScanError::NoTag, 0},        {39, 100, WavScanError::NoTag, 0},
        {40, 100, WavScanError::ShortTag, 0},     {43, 100, WavScanError::ShortTag, 0},
        {44, 100, WavScanError::EmptyData, 0},    {45, 100, WavScanError::None, 1},
        {144, 100, WavScanError::None, 100},      {144, 0xFFFFFFFF, WavScanError::None, 100},
        {144, 0, WavScanError::EmptyData, 0},     {144, 30, WavScanError::None, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, size " << c.declared);
        std::vector<uint8_t> v = full;
        // Patched before the cut, because bytes 40 to 43 no longer exist in the shorter images.
        Put32(v, 40, c.declared);
        v.resize(c.length);
        // A copy of exactly the given length, so the sanitizer sees any read past it.
        std::vector<uint8_t> exact(v.begin(), v.end());
        WavScanResult r = ScanWav(exact.empty() ? nullptr : exact.data(), exact.size());
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.length, c.samples);
        if (c.samples) {
            EXPECT_EQ(r.samples, exact.data() + 44);
        }
    }
}

// The tag may sit anywhere from 36 to 47, and its size field must still fit.
TEST(WavScan, TagPositions)
{
    for (size_t at = 30; at <= 50; ++at) {
        SCOPED_TRACE(at);
        // The image ends right after 4 sample bytes and is zero elsewhere, so this tag is the only
        // one to find. At 47 the samples start at 55.
        std::vector<uint8_t> v(at + 8 + 4, 0);
        std::memcpy(&v[at], "data", 4);
        Put32(v, at + 4, 4);
        WavScanResult r = ScanWav(v.data(), v.size());
        bool inRange = at >= 36 && at <= 47;
        EXPECT_EQ(r.Found(), inRange);
        if (inRange) {
            EXPECT_EQ(r.samples, v.data() + at + 8);
            EXPECT_EQ(r.length, 4u);
        }
    }
}
