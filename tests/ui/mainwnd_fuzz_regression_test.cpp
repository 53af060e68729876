// Replays the inputs the main-window fuzzer once found and its seed corpus, each on a new window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fuzz_replay.h"
#include "mainwnd_fuzz.h"

TEST(MainWndFuzzRegression, ReplayFoundInputsAndSeeds)
{
    EXPECT_GT(ReplayFuzzInputs(std::filesystem::path(OVIX_TEST_DATA) / "fuzz" / "mainwnd", FuzzMainWnd), 0);
    if (const char* corpus = std::getenv("OVIX_FUZZ_CORPUS"))
        ReplayFuzzInputs(corpus, FuzzMainWnd);
}
