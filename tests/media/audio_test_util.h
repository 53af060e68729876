// Files, reference tools and scratch space for the audio tests.
#pragma once

#include "foundation/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace audiotest {

// A file that cannot be opened yields an empty vector instead of an error, so callers that need
// the content check the size.
inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& path, const void* data, size_t n)
{
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    WriteFile(path, bytes.data(), bytes.size());
}

// Runs a reference tool, bounded in time; true when it succeeded.
inline bool RunTool(const std::string& cmd)
{
    // A tool still running after 120 seconds is ended by timeout, whose non-zero exit status makes
    // the result false like any other failure.
    std::string line = "timeout 120 " + cmd + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

inline bool HaveTool(const char* name)
{
    std::string line = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, ahead
// of the work that needs the tool.
#define OVIX_NEED_TOOL(name)                                 \
    do {                                                     \
        if (!audiotest::HaveTool(name))                      \
            GTEST_SKIP() << name << " is not installed";     \
    } while (0)

// Joins little-endian byte pairs, so 00 80 becomes -32768; the halved count drops an odd last
// byte.
inline std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

// The inverse of Samples, low byte first: -2 becomes FE FF.
inline std::vector<uint8_t> Bytes(const std::vector<int16_t>& s)
{
    std::vector<uint8_t> b(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) {
        b[2 * i] = uint8_t(s[i]);
        b[2 * i + 1] = uint8_t(uint16_t(s[i]) >> 8);
    }
    return b;
}

}  // namespace audiotest
