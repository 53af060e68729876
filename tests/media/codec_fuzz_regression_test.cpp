#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec_fuzz.h"

namespace {

namespace fs = std::filesystem;

void Replay(const fs::path& dir, int (*fuzz)(const uint8_t*, size_t))
{
    if (!fs::is_directory(dir))
        return;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().filename().string()[0] == '.')
            continue;
        SCOPED_TRACE(e.path().string());
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzz(data.data(), data.size());
        // Every prefix of a seed is a truncated input too.
        for (size_t n = 0; n < data.size(); n += 1 + data.size() / 64)
            fuzz(data.data(), n);
    }
}

struct Target {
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

// The seeds, their prefixes, and every input a fuzzer found (tests/data/fuzz/<target>/).
TEST(CodecFuzzRegression, ReplayFoundInputs)
{
    for (const Target& t : kTargets) {
        Replay(fs::path(OVIX_TEST_DATA) / "fuzz" / t.name, t.fuzz);
        if (const char* corpus = std::getenv("OVIX_FUZZ_CORPUS"))
            Replay(fs::path(corpus) / t.name, t.fuzz);
    }
}
