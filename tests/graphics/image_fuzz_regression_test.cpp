#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_fuzz.h"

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
    }
}

struct Decoder {
    const char* name;
    int (*fuzz)(const uint8_t*, size_t);
};

const Decoder kDecoders[] = {{"npf", FuzzNPF}, {"png", FuzzPNG}, {"gif", FuzzGIF}, {"shape", FuzzShape}};

}  // namespace

// Every input a fuzzer found, kept under tests/data/fuzz/<decoder>/, and the seed corpora.
TEST(ImageFuzzRegression, ReplayFoundInputs)
{
    for (const Decoder& d : kDecoders) {
        Replay(fs::path(OVIX_TEST_DATA) / "fuzz" / d.name, d.fuzz);
        if (const char* corpus = std::getenv("OVIX_FUZZ_CORPUS"))
            Replay(fs::path(corpus) / d.name, d.fuzz);
    }
}
