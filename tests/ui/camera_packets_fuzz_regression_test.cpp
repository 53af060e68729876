// Replays the camera packet fuzzer's seeds (and every cut of them) and the inputs it once found;
// the seeds made from cjpeg and libvpx output must come out as pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera_packets_fuzz.h"
#include "fuzz_replay.h"

namespace {
std::vector<uint8_t> Seed(const char* name)
{
    const char* corpus = std::getenv("OVIX_FUZZ_CORPUS");
    std::ifstream in(std::string(corpus ? corpus : ".") + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(CameraPacketsFuzzRegression, SeedsDecodeAndCutsAreDropped)
{
    // Two frames of each seed; the Motion-JPEG builder hands a frame out when the next begins.
    for (const char* name : {"mjpeg_inband_tables", "mjpeg_standard_q50", "vp8_frames", "vp8_half_turn"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> s = Seed(name);
        ASSERT_FALSE(s.empty());
        EXPECT_GE(CameraPacketPictures(s.data(), s.size()), 1);
    }
    ReplayFuzzInputs(std::filesystem::path(OVIX_TEST_DATA) / "fuzz" / "camera_packets", FuzzCameraPackets);
    if (const char* corpus = std::getenv("OVIX_FUZZ_CORPUS")) {
        EXPECT_GT(ReplayFuzzInputs(corpus, FuzzCameraPackets, true), 0);
    }
}
