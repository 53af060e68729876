// Replays the cache directories the resource-cache fuzzer once found and its seeds.
#include <gtest/gtest.h>

#include "fuzz_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(ResourceCacheFuzzRegression, ReplayFoundInputsAndSeeds)
{
    EXPECT_GT(ReplayFuzzInputs(std::filesystem::path(OVIX_TEST_DATA) / "fuzz" / "resource_cache", LLVMFuzzerTestOneInput), 0);
    EXPECT_GT(ReplayFuzzInputs(std::filesystem::path(OVIX_TEST_DATA) / ".." / "ui" / "corpus" / "resource_cache",
                               LLVMFuzzerTestOneInput, true),
              0);
}
