/*
 * Replays stored inputs through the fuzz entry points as an ordinary test, where a broken check
 * aborts the whole test program.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "codec_fuzz.h"
#include "fuzz_replay.h"

namespace {

struct Target {
    // Names the input directory as well as the target in a failure message.
    const char* name;
    int (*fuzz)(const uint8_t*, size_t);
};

const Target kTargets[] = {
    {"rtpjpeg", FuzzRtpJpeg},
    {"jpegdecoders", FuzzJPEGDecoders},
    {"vpxbuffer", FuzzVPXBuffer},
    {"h264depacketizer", FuzzH264Depacketizer},
    {"h264sps", FuzzH264SPS},
};

}  // namespace

// The seeds with every prefix (truncated inputs), and every input a fuzzer found
// (tests/data/fuzz/<target>/).
TEST(CodecFuzzRegression, ReplayFoundInputs)
{
    namespace fs = std::filesystem;
    for (const Target& t : kTargets) {
        ReplayFuzzInputs(fs::path(OVIX_TEST_DATA) / "fuzz" / t.name, t.fuzz);
        if (const char* corpus = std::getenv("OVIX_FUZZ_CORPUS")) {
            // With a corpus set, each target must replay at least one input, so a mistyped path
            // fails instead of passing unnoticed.
            EXPECT_GT(ReplayFuzzInputs(fs::path(corpus) / t.name, t.fuzz, true), 0) << t.name;
        }
    }
}
