// Replays the inputs the main-window fuzzer once found and its seed corpus, each on a new window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "mainwnd_fuzz.h"

namespace {

namespace fs = std::filesystem;

int Replay(const fs::path& dir)
{
    int n = 0;
    if (!fs::is_directory(dir))
        return n;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().filename().string()[0] == '.')
            continue;
        SCOPED_TRACE(e.path().string());
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FuzzMainWnd(data.data(), data.size());
        ++n;
    }
    return n;
}

}  // namespace

TEST(MainWndFuzzRegression, ReplayFoundInputsAndSeeds)
{
    EXPECT_GT(Replay(fs::path(OVIX_TEST_DATA) / "fuzz" / "mainwnd"), 0);
    if (const char* corpus = std::getenv("OVIX_FUZZ_CORPUS"))
        Replay(corpus);
}
