// Helpers of the codec tests: files, the reference tools (ffmpeg, cjpeg, djpeg, vpxdec) run
// with a time bound, and RTP packets that ffmpeg sends to a loopback port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "foundation/scratch_dir.h"

namespace mediatest {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline bool HaveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command bounded to 300 s (the machine may be loaded); true on exit status 0.
inline bool Run(const std::string& cmd)
{
    const std::string bounded = "timeout 300 sh -c '" + cmd + "' >/dev/null 2>&1";
    const int rc = std::system(bounded.c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

#define MEDIA_REQUIRE_TOOL(name)                                   \
    do {                                                           \
        if (!mediatest::HaveTool(name))                            \
            GTEST_SKIP() << name << " is not installed";           \
    } while (0)

// A P6 image with a pattern that exercises every component.
inline Bytes MakePPM(int w, int h)
{
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes out(head.begin(), head.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            out.push_back(uint8_t(x * 255 / (w > 1 ? w - 1 : 1)));
            out.push_back(uint8_t(y * 255 / (h > 1 ? h - 1 : 1)));
            out.push_back(uint8_t(((x / 8 + y / 8) & 1) ? 200 : 40));
        }
    return out;
}

// The pixels of a binary PNM (P5 or P6) file.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    Bytes pixels;
};

inline Pnm ReadPnm(const Bytes& file)
{
    Pnm p;
    size_t pos = 0;
    auto token = [&]() {
        while (pos < file.size() && (isspace(file[pos]) || file[pos] == '#')) {
            if (file[pos] == '#')
                while (pos < file.size() && file[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        std::string t;
        while (pos < file.size() && !isspace(file[pos]))
            t += char(file[pos++]);
        return t;
    };
    const std::string magic = token();
    p.channels = magic == "P6" ? 3 : (magic == "P5" ? 1 : 0);
    p.width = std::atoi(token().c_str());
    p.height = std::atoi(token().c_str());
    token();
    ++pos;
    if (pos <= file.size())
        p.pixels.assign(file.begin() + long(pos), file.end());
    return p;
}

// Binds a loopback UDP port, runs the ffmpeg arguments with "rtp://127.0.0.1:PORT" appended
// (plus urlSuffix), and returns every datagram received until ffmpeg ended.
inline std::vector<Bytes> CaptureFfmpegRtp(const std::string& args, const std::string& urlSuffix = "")
{
    std::vector<Bytes> packets;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return packets;
    int big = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return packets;
    }
    const std::string url = "rtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + urlSuffix;
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread runner([&] {
        ok = Run("ffmpeg -nostdin -hide_banner -loglevel error " + args + " \"" + url + "\"");
        done = true;
    });
    Bytes buf(65536);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const bool finished = done;
        if (poll(&p, 1, 200) > 0) {
            const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n > 0)
                packets.emplace_back(buf.begin(), buf.begin() + n);
            continue;
        }
        if (finished)
            break;
    }
    runner.join();
    close(fd);
    if (!ok)
        packets.clear();
    return packets;
}

}  // namespace mediatest
