// Camera streams for the camera benches: test pictures encoded with ffmpeg once per run, cut
// into RTP packets as a camera sends them, and put into interleaved frames of an RTSP
// connection; and the camera surface's property record.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_util.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl_harness.h"
#include "link/KTMSG.h"
#include "media/H264ParameterSets.h"
#include "media/RTSPProfile.h"
#include "media/media_tools.h"
#include "ui/camera_profile_record.h"
#include "ui/SessionMessageIds.h"

namespace camstreams {

constexpr int kFrames = 100;
constexpr size_t kMaxPayload = 1400;

using Bytes = std::vector<uint8_t>;

inline std::string Scratch()
{
    static const std::string dir = MakeBenchScratch("ovix-camera-bench");
    return dir;
}

inline bool Run(const std::string& cmd) { return std::system(("timeout 300 " + cmd + " >/dev/null 2>&1").c_str()) == 0; }

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The streams, made once: 0 1080p25 H.264 (one slice), 1 720p25 Motion-JPEG, 2 720p25 H.264
// in 4 slices per picture; kFrames pictures each.
enum { kH264_1080, kMjpeg720, kH264_720Slices, kStreams };
const char* const kStreamNames[kStreams] = {"1080p H.264", "720p Motion-JPEG", "720p H.264 4 slices"};

inline const std::string& StreamFile(int which)
{
    static std::string paths[kStreams];
    static bool made[kStreams] = {};
    if (!made[which]) {
        made[which] = true;
        const char* name[kStreams] = {"1080p.h264", "720p.mjpeg", "720p-slices.h264"};
        const std::string p = Scratch() + "/" + name[which];
        const std::string src = " -f lavfi -i testsrc2=size=" + std::string(which == kH264_1080 ? "1920x1080" : "1280x720") +
                                ":rate=25 -frames:v " + std::to_string(kFrames);
        const std::string h264 = " -c:v libx264 -preset veryfast -bf 0 -g 50 -pix_fmt yuv420p";
        const std::string args = which == kMjpeg720 ? " -c:v mjpeg -huffman default -pix_fmt yuvj420p -q:v 4 -f mjpeg"
                                 : which == kH264_1080 ? h264 + " -f h264"
                                                       : h264 + " -x264-params slices=4 -f h264";
        if (Run("ffmpeg -nostdin -v error" + src + args + " -y " + p))
            paths[which] = p;
    }
    return paths[which];
}

// An interleaved frame on channel 0.
inline std::string Frame(const Bytes& rtp)
{
    std::string out = "$";
    out += char(0);
    out += char(rtp.size() >> 8);
    out += char(rtp.size() & 0xff);
    out.append(rtp.begin(), rtp.end());
    return out;
}

// One picture's RTP payloads (single NAL unit packets and FU-A); its last packet carries the
// marker bit.
using RtpPicture = std::vector<Bytes>;

inline std::vector<RtpPicture> H264Pictures(const Bytes& s)
{
    std::vector<RtpPicture> out;
    for (const Bytes& au : mediatest::AccessUnitsOf(s)) {
        RtpPicture pic;
        for (Bytes u : mediatest::SplitAnnexB(au)) {
            u.erase(u.begin(), u.begin() + long(StartCodeLength(u.data(), u.size())));
            while (!u.empty() && u.back() == 0)
                u.pop_back();
            if (u.empty() || (u[0] & 0x1f) == 9)
                continue;
            if (u.size() <= kMaxPayload) {
                pic.push_back(u);
                continue;
            }
            for (size_t off = 1; off < u.size(); off += kMaxPayload) {
                const size_t len = std::min(kMaxPayload, u.size() - off);
                Bytes fu = {uint8_t((u[0] & 0xe0) | 28),
                            uint8_t((u[0] & 0x1f) | (off == 1 ? 0x80 : 0) | (off + len >= u.size() ? 0x40 : 0))};
                fu.insert(fu.end(), u.begin() + long(off), u.begin() + long(off + len));
                pic.push_back(fu);
            }
        }
        out.push_back(pic);
    }
    return out;
}

// One RTP packet of a picture's unit: payload type 96, the marker on the picture's last one.
inline Bytes RtpPacket(const Bytes& unit, bool marker, uint16_t seq, uint32_t ts)
{
    Bytes p = {0x80, uint8_t((marker ? 0x80 : 0) | 96), uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24),
               uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 1, 2, 3, 4};
    p.insert(p.end(), unit.begin(), unit.end());
    return p;
}

// A picture as interleaved frames: payload type 96, sequence numbers from seq on (advanced).
inline std::string Interleaved(const RtpPicture& pic, uint16_t& seq, uint32_t ts)
{
    std::string out;
    for (size_t k = 0; k < pic.size(); ++k)
        out += Frame(RtpPacket(pic[k], k + 1 == pic.size(), seq++, ts));
    return out;
}

// The H.264 stream as interleaved frames, one string per picture.
inline std::vector<std::string> InterleavedH264(const Bytes& s)
{
    std::vector<std::string> out;
    uint16_t seq = 1;
    uint32_t ts = 0;
    for (const RtpPicture& pic : H264Pictures(s)) {
        out.push_back(Interleaved(pic, seq, ts));
        ts += 3600;
    }
    return out;
}

// A camera surface's property record for the stream at url, interleaved in the RTSP
// connection.
inline CKTMSG Record(const std::string& url, int codec, int payloadType)
{
    CKTMSG m(0, SessionMsg::kProperties, 256);
    camera_test::AddCameraProfile(m, url, codec, payloadType, kTransportInterleaved);
    m.Rewind();
    return m;
}

inline double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The camera benches' 256 x 144 harness, with the shaders made: once per run.
inline bool HarnessReady()
{
    static bool ok = [] {
        if (!CGLHarness::Get(256, 144))
            return false;
        CreateShaderPrograms();
        return true;
    }();
    return ok;
}

}  // namespace camstreams
