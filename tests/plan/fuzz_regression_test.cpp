/*
 * Runs the fuzz entry points over stored files as an ordinary test. Replay reads each file whole
 * and passes its bytes to the given function, whose return value is ignored, so a bad input shows
 * as a crash, a sanitizer report or a check failing inside the target.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "plan_fuzz.h"

namespace {

namespace fs = std::filesystem;

int Replay(const fs::path& dir, int (*fuzz)(const uint8_t*, size_t))
{
    int n = 0;
    // A missing directory counts as 0 inputs: that passes for the found inputs, but fails the
    // corpus check, which needs at least one.
    if (!fs::is_directory(dir))
        return n;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().filename().string()[0] == '.')
            continue;
        SCOPED_TRACE(e.path().string());
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzz(data.data(), data.size());
        ++n;
    }
    return n;
}

}  // namespace

// Every input a fuzzer found (tests/data/fuzz/plan/<target>/) and the seed corpora.
TEST(PlanFuzzRegression, ReplayFoundInputs)
{
    const std::pair<const char*, int (*)(const uint8_t*, size_t)> targets[] = {{"entity", FuzzPlanEntity},
                                                                               {"layout", FuzzPlanLayout}};
    for (auto [name, fuzz] : targets) {
        Replay(fs::path(OVIX_TEST_DATA) / "fuzz" / "plan" / name, fuzz);
        if (const char* corpus = std::getenv("OVIX_FUZZ_CORPUS")) {
            EXPECT_GT(Replay(fs::path(corpus) / name, fuzz), 0) << "the seed corpus of " << name;
        }
    }
}
