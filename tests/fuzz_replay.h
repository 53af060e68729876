// Replays the inputs kept for a fuzz target (seeds, and inputs a fuzzer once found) through its
// entry point in a normal test, so that every build and sanitizer tree runs them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Each regular file of dir (none when dir is missing); with prefixes, also every 64th cut of
// each. Returns the number of files.
inline int ReplayFuzzInputs(const std::filesystem::path& dir, int (*fuzz)(const uint8_t*, size_t),
                            bool prefixes = false)
{
    int n = 0;
    if (!std::filesystem::is_directory(dir))
        return n;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().filename().string()[0] == '.')
            continue;
        SCOPED_TRACE(e.path().string());
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzz(data.data(), data.size());
        if (prefixes)
            for (size_t cut = 0; cut < data.size(); cut += 1 + data.size() / 64)
                fuzz(data.data(), cut);
        ++n;
    }
    return n;
}
