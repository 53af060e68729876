// An H.264 source for camera tests without a server: ffmpeg's encoding of flat pictures, cut
// into NAL units, sent as single-NAL RTP packets through whatever path the test gives (a UDP
// socket, a relay, an RTSP connection), over and over at 25 pictures a second.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace camera_feed {

using Bytes = std::vector<uint8_t>;

// NAL units of an Annex B stream (start codes removed), with the index of the picture each
// belongs to.
struct Unit {
    Bytes nal;
    int picture;
};

inline std::vector<Unit> Units(const Bytes& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<Unit> out;
    int picture = -1;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0)
            --end;
        Bytes nal(s.begin() + long(starts[k]), s.begin() + long(end));
        const int type = nal[0] & 0x1f;
        if (type == 9 || (picture < 0 && (type == 7 || type == 8)))
            ++picture;
        if (type == 9)
            continue;
        out.push_back(Unit{nal, std::max(0, picture)});
    }
    return out;
}

// ffmpeg's H.264 of flat pictures (64 x 48 unless size says otherwise) of the given colours, one
// each, the first an IDR and the rest P frames unless keyFrames (ffmpeg's -force_key_frames) says
// otherwise.
inline Bytes Encode(const std::string& path, const std::vector<std::string>& colours, const std::string& keyFrames = "",
                    const std::string& size = "64x48")
{
    std::string inputs, chain;
    for (size_t i = 0; i < colours.size(); ++i) {
        inputs += " -f lavfi -i 'color=c=" + colours[i] + ":s=" + size + ":r=25:d=0.04'";
        chain += "[" + std::to_string(i) + "]";
    }
    const std::string cmd = "timeout 60 ffmpeg -nostdin -loglevel error -y" + inputs + " -filter_complex '" + chain +
                            "concat=n=" + std::to_string(colours.size()) +
                            "' -c:v libx264 -bf 0 -g 100 -x264-params scenecut=0:aud=1 -pix_fmt yuv420p " +
                            (keyFrames.empty() ? "" : "-force_key_frames '" + keyFrames + "' ") + "-f h264 '" +
                            path + "' 2>&1";
    if (system(cmd.c_str()) != 0)
        return Bytes();
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One single-NAL RTP packet, payload type 96.
inline Bytes Rtp(const Bytes& nal, uint16_t seq, uint32_t ts, bool marker)
{
    // Sized once: GCC 12 takes an insert after a 12-byte list for a write past it.
    const uint8_t head[12] = {0x80, uint8_t((marker ? 0x80 : 0) | 96), uint8_t(seq >> 8), uint8_t(seq),
                              uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts),
                              0x12, 0x34, 0x56, 0x78};
    Bytes p(sizeof head + nal.size());
    std::copy(head, head + sizeof head, p.begin());
    std::copy(nal.begin(), nal.end(), p.begin() + sizeof head);
    return p;
}

// Sends the units' pictures one every 40 ms, from the first again after the last, with the
// sequence numbers and timestamps going on; send may fail (the path is down) and the feed
// goes on. Paused, it sends nothing.
class Feeder {
public:
    Feeder(std::vector<Unit> units, std::function<bool(const Bytes&)> send)
        : m_units(std::move(units)), m_send(std::move(send))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~Feeder()
    {
        m_stop = true;
        m_thread.join();
    }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    void Pause(bool paused) { m_paused = paused; }
    int Sent() const { return m_sent.load(); }

private:
    void Run()
    {
        uint16_t seq = 1000;
        uint32_t ts = 0;
        size_t at = 0;
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            if (m_paused || m_units.empty())
                continue;
            const int picture = m_units[at].picture;
            ts += 3600;
            for (; at < m_units.size() && m_units[at].picture == picture; ++at) {
                const bool last = at + 1 == m_units.size() || m_units[at + 1].picture != picture;
                if (m_send(Rtp(m_units[at].nal, seq++, ts, last)))
                    ++m_sent;
            }
            if (at == m_units.size())
                at = 0;
        }
    }

    std::vector<Unit> m_units;
    std::function<bool(const Bytes&)> m_send;
    std::atomic<bool> m_stop{false}, m_paused{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

}  // namespace camera_feed
