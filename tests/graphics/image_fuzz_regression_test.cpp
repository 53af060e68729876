/*
 * Replays stored fuzzer inputs through the entry point of each decoder, where a broken invariant
 * aborts the whole test process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_replay.h"
#include "image_fuzz.h"

namespace {

namespace fs = std::filesystem;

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
        ReplayFuzzInputs(fs::path(OVIX_TEST_DATA) / "fuzz" / d.name, d.fuzz);
        // This corpus is optional: with the variable unset, the inputs under the test data
        // directory are the whole run.
        if (const char* corpus = std::getenv("OVIX_FUZZ_CORPUS"))
            ReplayFuzzInputs(fs::path(corpus) / d.name, d.fuzz);
    }
}
