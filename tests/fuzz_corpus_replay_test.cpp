// Replays a fuzz target's seeds, each also cut short, and the inputs its fuzzer once found
// through the target's own entry point; built once per target (see ovix_fuzz in Ovix.cmake),
// which names the suite, the seed directory and the folder of found inputs.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(OVIX_FUZZ_SUITE, ReplayFoundInputsAndSeeds)
{
    namespace fs = std::filesystem;
    ReplayFuzzInputs(fs::path(OVIX_TEST_DATA) / "fuzz" / OVIX_FUZZ_FOUND, LLVMFuzzerTestOneInput);
    EXPECT_GT(ReplayFuzzInputs(OVIX_FUZZ_SEEDS, LLVMFuzzerTestOneInput, true), 0);
}
