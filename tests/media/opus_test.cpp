/*
 * Checks the Opus decoder against the reference command-line tools and against malformed input.
 * The first test synthesises a tone sweep, encodes it with opusenc, and decodes it twice: with
 * opusdec into reference samples, and packet by packet through the decoder under test. A small Ogg
 * reader supplies those packets, and a manual clock moves forward by the duration of each decoded
 * packet. The two outputs are then compared in short windows by correlation and power, not sample
 * by sample.
 */
#include "media/OpusDecoder.h"

#include "foundation/Clock.h"
#include "media/audio_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

using namespace audiotest;

namespace {

// The packets of an Ogg stream, joined across page boundaries by their lacing.
std::vector<std::vector<uint8_t>> OggPackets(const std::vector<uint8_t>& file)
{
    std::vector<std::vector<uint8_t>> packets;
    // Kept outside the page loop, because a packet may begin on one page and end on a later one.
    std::vector<uint8_t> current;
    size_t at = 0;
    while (at + 27 <= file.size() && std::memcmp(&file[at], "OggS", 4) == 0) {
        int segments = file[at + 26];
        size_t data = at + 27 + size_t(segments);
        if (data > file.size())
            break;
        // A lace of 255 means the packet goes on, and a smaller one ends it: 600 bytes are laced
        // 255, 255, 90, and 510 bytes need 255, 255, 0.
        for (int i = 0; i < segments; ++i) {
            int lace = file[at + 27 + size_t(i)];
            if (data + size_t(lace) > file.size())
                return packets;
            current.insert(current.end(), file.begin() + long(data), file.begin() + long(data + size_t(lace)));
            data += size_t(lace);
            if (lace < 255) {
                packets.push_back(current);
                current.clear();
            }
        }
        at = data;
    }
    return packets;
}

double Power(const int16_t* s, size_t n)
{
    double p = 0;
    for (size_t i = 0; i < n; ++i)
        p += double(s[i]) * s[i];
    // An empty range gives 0 instead of dividing by zero.
    return p / double(n ? n : 1);
}

}  // namespace

// Our decoding of an opusenc file's packets, aligned by its pre-skip, is what opusdec gives.
TEST(OpusDecoder, DecodesLikeOpusdec)
{
    OVIX_NEED_TOOL("sox");
    OVIX_NEED_TOOL("opusenc");
    OVIX_NEED_TOOL("opusdec");
    ScratchDir dir;
    ASSERT_TRUE(RunTool("sox -n -r 16000 -c 1 -b 16 " + dir.File("in.wav") + " synth 2.5 sine 300-3000 vol 0.5"));
    ASSERT_TRUE(RunTool("opusenc " + dir.File("in.wav") + " " + dir.File("in.opus")));
    ASSERT_TRUE(RunTool("opusdec --rate 16000 --no-dither " + dir.File("in.opus") + " " + dir.File("ref.wav")));
    ASSERT_TRUE(RunTool("sox " + dir.File("ref.wav") + " -t s16 -L " + dir.File("ref.raw")));
    std::vector<int16_t> ref = Samples(ReadFile(dir.File("ref.raw")));
    ASSERT_GT(ref.size(), 30000u);

    std::vector<std::vector<uint8_t>> packets = OggPackets(ReadFile(dir.File("in.opus")));
    ASSERT_GT(packets.size(), 100u);
    ASSERT_EQ(std::memcmp(packets[0].data(), "OpusHead", 8), 0);
    int preSkip48 = packets[0][10] | (packets[0][11] << 8);

    CManualClock clock;
    SetCurrentClock(&clock);
    std::vector<int16_t> ours;
    {
        COpusDecoder dec;
        ASSERT_TRUE(dec.Valid());
        int16_t out[5760];
        // Packets 0 and 1 are the OpusHead and OpusTags headers; audio starts at 2.
        for (size_t i = 2; i < packets.size(); ++i) {
            int n = dec.Decode(packets[i].data(), int(packets[i].size()), out, 5760);
            ASSERT_GT(n, 0) << "packet " << i;
            ours.insert(ours.end(), out, out + n);
            clock.AdvanceMs(uint32_t(n * 1000 / COpusDecoder::kRate));
        }
        EXPECT_EQ(dec.Reports(), 2);  // 2.5 s of decoding
    }
    SetCurrentClock(nullptr);

    // opusdec may take a path through 48 kHz: the two agree window by window in level and,
    // within a few samples of lag, in shape.
    size_t skip = size_t(preSkip48 / 3);
    ASSERT_GE(ours.size(), skip + ref.size());
    const int16_t* o = ours.data() + skip;
    const size_t window = 320;
    int bad = 0;
    // Starting two windows in keeps a lag of -4 inside the buffer, and the 8 spare samples do so
    // for +4.
    for (size_t w = 2 * window; w + window + 8 <= ref.size(); w += window) {
        double best = -1;
        for (int lag = -4; lag <= 4; ++lag) {
            double xy = 0, xx = 0, yy = 0;
            for (size_t i = w; i < w + window; ++i) {
                double x = o[long(i) + lag], y = ref[i];
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
            // Correlation ignores gain, so the level is checked separately below. The floor of 1.0
            // avoids dividing by zero on silence.
            best = std::max(best, xy / std::sqrt(std::max(xx * yy, 1.0)));
        }
        double level = 10 * std::log10(Power(o + w, window) / std::max(Power(&ref[w], window), 1.0));
        if (best < 0.9 || std::fabs(level) > 1.0) {
            ++bad;
            ADD_FAILURE() << "window at " << w << ": correlation " << best << ", level " << level << " dB";
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST(OpusDecoder, CorruptPacketsAndSmallRoomGiveNothing)
{
    COpusDecoder dec;
    int16_t out[960];
    const uint8_t junk[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(dec.Decode(junk, sizeof junk, out, 960), 0);
    // A valid 20 ms packet (one silent CELT frame, TOC 0xF8) into room for fewer samples.
    const uint8_t silence[] = {0xF8, 0xFF, 0xFE};
    // The packet's 20 ms are 320 samples at 16 kHz: too many for 100, but they fit in 960.
    EXPECT_EQ(dec.Decode(silence, sizeof silence, out, 100), 0);
    EXPECT_EQ(dec.Decode(silence, sizeof silence, out, 960), 320);
    EXPECT_EQ(dec.Decode(nullptr, 3, out, 960), 0);
}
