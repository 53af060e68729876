// The microphone served end to end: sox writes a 440 Hz tone that SDL's disk driver plays
// into the recorder; the stream server sends it as Opus RTP to a receiver on loopback, which
// answers the handshake and keeps the packets; GStreamer (RTP Opus depayloader and decoder)
// decodes them from a file, and the WAV file it writes holds the tone.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "link/KTMSG.h"
#include "media/ClientAudioPlayer.h"
#include "media/MediaDatagrams.h"
#include "media/RTSPServer.h"
#include "media/audio_device_util.h"
#include "media/stream_peer_util.h"

using namespace audiotest;

namespace {

constexpr double kToneHz = 440.0;

// The controller's side: answers the first HELLO and keeps every RTP packet.
class AudioReceiver {
public:
    AddressPair Pair() const { return m_peer.Pair(); }
    std::vector<std::vector<uint8_t>> Packets()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_packets;
    }

private:
    void OnPacket(const uint8_t* d, size_t n)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_packets.emplace_back(d, d + n);
    }

    std::mutex m_lock;
    std::vector<std::vector<uint8_t>> m_packets;
    // Last: its thread stops before the packets go.
    streampeer::StreamPeer m_peer{[this](const uint8_t* d, size_t n) { OnPacket(d, n); }, 20, 8192};
};

struct Wav {
    int rate = 0, channels = 0;
    std::vector<int16_t> samples;
};

Wav ReadWav(const std::vector<uint8_t>& f)
{
    Wav w;
    auto le16 = [&](size_t at) { return int(f[at] | f[at + 1] << 8); };
    auto le32 = [&](size_t at) { return uint32_t(le16(at)) | uint32_t(le16(at + 2)) << 16; };
    for (size_t at = 12; at + 8 <= f.size();) {
        const std::string id(f.begin() + long(at), f.begin() + long(at + 4));
        const size_t size = le32(at + 4);
        if (id == "fmt " && at + 24 <= f.size()) {
            w.channels = le16(at + 10);
            w.rate = int(le32(at + 12));
        } else if (id == "data") {
            const size_t end = std::min(f.size(), at + 8 + size);
            for (size_t i = at + 8; i + 1 < end; i += 2)
                w.samples.push_back(int16_t(le16(i)));
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

// The tone's frequency from the rising zero crossings of the loud part of the first channel.
double Frequency(const Wav& w, int* loud)
{
    std::vector<int16_t> mono;
    for (size_t i = 0; i < w.samples.size(); i += size_t(std::max(1, w.channels)))
        mono.push_back(w.samples[i]);
    size_t first = mono.size(), last = 0;
    for (size_t i = 0; i < mono.size(); ++i)
        if (std::abs(int(mono[i])) > 3000) {
            first = std::min(first, i);
            last = i;
        }
    *loud = first < last ? int(last - first) : 0;
    if (first >= last)
        return 0;
    int crossings = 0;
    size_t firstCross = 0, lastCross = 0;
    for (size_t i = first + 1; i <= last; ++i)
        if (mono[i - 1] < 0 && mono[i] >= 0) {
            if (!crossings)
                firstCross = i;
            lastCross = i;
            ++crossings;
        }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * w.rate / double(lastCross - firstCross);
}

}  // namespace

TEST(StreamServerAudio, MicrophoneToneReachesGStreamerAsOpus)
{
    OVIX_NEED_TOOL("sox");
    OVIX_NEED_TOOL("gst-launch-1.0");
    ScratchDir dir;
    DiskAudio disk(dir, 20);
    ASSERT_TRUE(RunTool("sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw " + disk.in + " synth 3 sine 440 vol 0.5"));

    AudioReceiver receiver;
    {
        CClientAudioPlayer player;
        CRTSPServer server(&player);
        CKTMSG attach(0, 20300, 0);
        for (int v : {5, 0, 0})  // peer id, kind (bound port), port 0
            attach.AddInt32(v);
        const AddressPair pair = receiver.Pair();
        attach.AddBytes(&pair, sizeof pair);
        attach.AddInt32(0);
        CKTMSGReader view = attach.Reader();
        server.OnControlMessage(CRTSPServer::kAttachAudio, view);
        ASSERT_EQ(1, server.GetClientCount(kPeerAudio));
        ASSERT_TRUE(server.HasRecorder());
        // Two seconds of tone, at the recorder's pace.
        ASSERT_TRUE(WaitUntil([&] { return receiver.Packets().size() >= 100; }, 20000));
        server.Shutdown();
    }
    const auto packets = receiver.Packets();
    uint32_t firstTs = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        ASSERT_GT(p.size(), 12u);
        EXPECT_EQ(101, p[1]);
        EXPECT_EQ(uint16_t(i), uint16_t(p[2] << 8 | p[3]));
        const uint32_t ts = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
        if (i == 0)
            firstTs = ts;
        // Wall-clock milliseconds: 20 ms blocks of a 3 s tone span seconds, not 48 kHz ticks.
        EXPECT_LT(ts - firstTs, 60000u);
    }

    // GStreamer decodes the packets from a file (RFC 4571 framing: a 16-bit length before each),
    // so that none can be lost to a pipeline still starting while they arrive.
    std::vector<uint8_t> framed;
    for (const auto& p : packets) {
        framed.push_back(uint8_t(p.size() >> 8));
        framed.push_back(uint8_t(p.size()));
        framed.insert(framed.end(), p.begin(), p.end());
    }
    const std::string rtp = dir.File("mic.rtp"), wav = dir.File("out.wav");
    WriteFile(rtp, framed);
    ASSERT_TRUE(RunTool("gst-launch-1.0 -q filesrc location=" + rtp +
                        " ! 'application/x-rtp-stream,media=audio,encoding-name=OPUS,clock-rate=48000,payload=101'"
                        " ! rtpstreamdepay ! rtpopusdepay ! opusdec ! wavenc ! filesink location=" + wav));
    const Wav w = ReadWav(ReadFile(wav));
    ASSERT_GT(w.rate, 0);
    int loud = 0;
    const double hz = Frequency(w, &loud);
    EXPECT_GT(loud, w.rate);  // more than a second of tone came through
    EXPECT_NEAR(kToneHz, hz, 5.0);
    RecordProperty("hz", std::to_string(hz));
}
