// The reference tools of the codec tests and benchmarks (ffmpeg, cjpeg, djpeg, vpxdec), run
// with a time bound, files, and RTP packets that ffmpeg sends to a loopback port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

// A UDP socket bound to loopback port `port` (0: any free one); -1 when it cannot be bound.
// Its receive buffer is large, so that a burst is not dropped while the reading thread waits
// for the CPU (beyond the system's limit only as root).
inline int BindLoopbackUdp(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int big = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The address the socket is bound to.
inline sockaddr_in LocalAddress(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return a;
}

inline uint16_t LocalPort(int fd) { return ntohs(LocalAddress(fd).sin_port); }

// A UDP socket bound as BindLoopbackUdp(0) binds it, closed with the object.
class LoopbackUdpSocket {
public:
    LoopbackUdpSocket() : m_fd(BindLoopbackUdp(0)), m_addr(m_fd >= 0 ? LocalAddress(m_fd) : sockaddr_in{}) {}
    ~LoopbackUdpSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
    LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;
    int Fd() const { return m_fd; }
    uint16_t Port() const { return ntohs(m_addr.sin_port); }
    const sockaddr_in& Address() const { return m_addr; }

private:
    int m_fd;
    sockaddr_in m_addr;
};

// Runs the ffmpeg arguments with "rtp://127.0.0.1:PORT" appended (plus urlSuffix) and returns
// every datagram received on PORT until ffmpeg ended. ffmpeg sends its RTCP to the next port:
// that one is bound too, so that no other test's socket receives it.
inline std::vector<Bytes> CaptureFfmpegRtp(const std::string& args, const std::string& urlSuffix = "")
{
    std::vector<Bytes> packets;
    int fd = -1, rtcp = -1;
    for (int p = 30000 + int(getpid() % 1000) * 2; p < 60000 && rtcp < 0; p += 2) {
        if (fd >= 0)
            close(fd);
        fd = BindLoopbackUdp(uint16_t(p));
        rtcp = fd >= 0 ? BindLoopbackUdp(uint16_t(p + 1)) : -1;
    }
    if (rtcp < 0) {
        if (fd >= 0)
            close(fd);
        return packets;
    }
    const std::string url = "rtp://127.0.0.1:" + std::to_string(LocalPort(fd)) + urlSuffix;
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
    close(rtcp);
    if (!ok)
        packets.clear();
    return packets;
}

// NAL units of an Annex B stream, each with its start code.
inline std::vector<Bytes> SplitAnnexB(const Bytes& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.emplace_back(s.begin() + long(starts[k]), s.begin() + long(end));
    }
    return units;
}

// The units of an Annex B stream grouped into access units, each in start-code form: a new
// one begins at an access unit delimiter, parameter set or SEI, or at a slice whose
// first_mb_in_slice is 0 (its first bit set), once the one being gathered holds a slice.
inline std::vector<Bytes> AccessUnitsOf(const Bytes& s)
{
    std::vector<Bytes> out;
    bool haveSlice = false;
    for (const Bytes& u : SplitAnnexB(s)) {
        size_t h = 0;
        while (h < u.size() && u[h] == 0)
            ++h;
        if (h + 1 >= u.size())
            continue;
        const int type = u[h + 1] & 0x1f;
        const bool slice = type == 1 || type == 5;
        const bool opens = (type >= 6 && type <= 9) || (slice && h + 2 < u.size() && (u[h + 2] & 0x80));
        if (out.empty() || (haveSlice && opens)) {
            out.emplace_back();
            haveSlice = false;
        }
        out.back().insert(out.back().end(), u.begin(), u.end());
        haveSlice |= slice;
    }
    return out;
}

// The entropy-coded data of a baseline JPEG: after the SOS header, before EOI.
inline Bytes ScanData(const Bytes& jpeg)
{
    for (size_t i = 2; i + 4 <= jpeg.size();) {
        const size_t len = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xda) {
            size_t end = jpeg.size();
            if (end >= 2 && jpeg[end - 2] == 0xff && jpeg[end - 1] == 0xd9)
                end -= 2;
            return Bytes(jpeg.begin() + long(i + 2 + len), jpeg.begin() + long(end));
        }
        i += 2 + len;
    }
    return {};
}

// RTP packets (payload type 26) carrying scan data as RFC 2435 fragments; types 64 and up carry
// the restart marker header with restartInterval.
inline std::vector<Bytes> Packetize(const Bytes& scan, int type, int q, int w, int h, uint16_t seq, size_t mtu,
                                    int restartInterval = 0)
{
    std::vector<Bytes> out;
    for (size_t off = 0; off < scan.size(); off += mtu) {
        const size_t n = std::min<size_t>(mtu, scan.size() - off);
        Bytes p = {0x80, 26, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 1, 2, 3, 4};
        ++seq;
        const uint8_t main[8] = {0, uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off),
                                 uint8_t(type), uint8_t(q), uint8_t(w / 8), uint8_t(h / 8)};
        p.insert(p.end(), main, main + 8);
        if (type >= 64) {
            const uint8_t restart[4] = {uint8_t(restartInterval >> 8), uint8_t(restartInterval), 0xff, 0xff};
            p.insert(p.end(), restart, restart + 4);
        }
        p.insert(p.end(), scan.begin() + long(off), scan.begin() + long(off + n));
        out.push_back(p);
    }
    return out;
}

}  // namespace mediatest
