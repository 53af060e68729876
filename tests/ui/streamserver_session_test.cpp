// The desktop camera served to the test controller's receivers: the controller attaches two
// video peers with 20300, each loopback receiver answers the HELLO, keeps the packets and
// rebuilds the VP8 frames from their 24-byte headers into an IVF file; vpxdec decodes it and
// ffmpeg's psnr compares it with the pictures the camera gave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestController.h"
#include "foundation/DirList.h"
#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "media/CameraFrame.h"
#include "media/MediaDatagrams.h"
#include "media/RTSPServer.h"
#include "media/stream_peer_util.h"
#include "session_display.h"
#include "ui/SessionMessageIds.h"

namespace {

// Feeds known pictures into the desktop's stream server and measures what two receivers get back
// after encoding, packetizing and decoding. Each receiver collects datagrams on its own thread,
// and the test reads them as copies taken under a lock. Grey pictures come first, until both peers
// are receiving, then thirty test pictures at a steady pace, and the packets are examined once the
// counts have stopped growing. The rebuilt stream is decoded by an external tool, the grey part is
// cut off, and the rest is compared with the source picture by picture.
constexpr int kW = 352, kH = 288;
constexpr int kFrames = 30;
constexpr double kPsnrFloorDb = 30.0;

using Bytes = std::vector<uint8_t>;

// Reads n bytes, at most 4, with the lowest first. It starts at the last byte and shifts, so 34 12
// in hex gives 0x1234.
uint32_t LE(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

bool RunTool(const std::string& cmd, std::string* out = nullptr)
{
    // The error output is merged into the normal one because ffmpeg writes its psnr report there.
    // A tool that hangs is ended after 300 seconds and then counts as failed through its exit
    // status.
    FILE* f = popen(("timeout 300 " + cmd + " 2>&1").c_str(), "r");
    if (!f)
        return false;
    char buf[4096];
    std::string text;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    const int rc = pclose(f);
    if (out)
        *out = text;
    return rc == 0;
}

// The command builtin belongs to the shell and is no program that timeout could start, hence the
// inner sh -c.
bool HaveTool(const char* name) { return RunTool(std::string("sh -c 'command -v ") + name + "'"); }

Bytes ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const Bytes& b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A receiver on the controller's side: answers the first HELLO, keeps every other datagram.
class VideoReceiver {
public:
    void PutPair(std::vector<uint8_t>& p) const { m_peer.PutPair(p); }
    bool Answered() const { return m_peer.Answered(); }
    // Returns a copy, so the caller can walk through it while further packets arrive.
    std::vector<Bytes> Packets()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_packets;
    }
    // Frames complete so far (last fragment seen).
    int Frames()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        int n = 0;
        for (const Bytes& p : m_packets)
            n += (LE(&p[20], 4) & 1) ? 1 : 0;
        return n;
    }

private:
    // Called from the peer's thread. The bytes are copied since the pointer is only lent for the
    // call.
    void OnPacket(const uint8_t* d, size_t n)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_packets.emplace_back(d, d + n);
    }

    std::mutex m_lock;
    std::vector<Bytes> m_packets;
    // Last: its thread stops before the packets go.
    streampeer::StreamPeer m_peer{[this](const uint8_t* d, size_t n) { OnPacket(d, n); }, 20, 65536, 4 << 20};
};

void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// What one receiver's packets amount to. The flag intact turns false at the first header, length
// or offset that does not fit and never becomes true again.
struct RebuiltStream {
    Bytes ivf;
    int frames = 0;
    std::vector<uint32_t> timestamps;  // one per frame
    std::vector<uint16_t> sequences;
    bool intact = true;
};

// Frames from their fragments (frame number, length, offset, last flag), in arrival order.
RebuiltStream Rebuild(const std::vector<Bytes>& packets)
{
    RebuiltStream s;
    // The 32-byte IVF header: signature, version 0, header length 32, codec, width and height,
    // with the low byte first. 352 is 0x160 and so becomes 60 01 in hex.
    s.ivf = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0', uint8_t(kW), uint8_t(kW >> 8), uint8_t(kH),
             uint8_t(kH >> 8)};
    // A time base of 1000 to 1 makes the timestamps milliseconds. The frame count that follows is
    // left at 0.
    Put32(s.ivf, 1000);
    Put32(s.ivf, 1);
    Put32(s.ivf, 0);
    Put32(s.ivf, 0);
    Bytes frame;
    // No 16-bit frame number equals -1, so the first packet always opens a new frame.
    int number = -1;
    for (const Bytes& p : packets) {
        if (p.size() < 24 || p[0] != 0x80 || p[1] != 110 || LE(&p[8], 4) != 0x0000FFFFu) {
            s.intact = false;
            continue;
        }
        // The first 12 bytes follow the RTP layout with the high byte first, while the fields from
        // byte 12 on have the low byte first. That is why the sequence and the timestamp are put
        // together by hand and the others go through LE.
        s.sequences.push_back(uint16_t(p[2] << 8 | p[3]));
        const int fn = int(LE(&p[12], 2));
        const uint32_t len = LE(&p[14], 2), offset = LE(&p[16], 4), flags = LE(&p[20], 4);
        if (len + 24 != p.size())
            s.intact = false;
        // A new number drops whatever was gathered of an unfinished frame, so that its bytes
        // cannot run into the next one.
        if (fn != number) {
            frame.clear();
            number = fn;
        }
        // The offset has to equal the bytes gathered so far: after fragments of 1,000 and 1,000
        // the next must say 2,000. A lost, repeated or swapped fragment shows up here.
        if (offset != frame.size())
            s.intact = false;
        frame.insert(frame.end(), p.begin() + 24, p.end());
        if (flags & 1) {
            const uint32_t ts = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
            // An IVF frame header is the size and a 64-bit timestamp, written here as the low half
            // and a zero high half.
            Put32(s.ivf, uint32_t(frame.size()));
            Put32(s.ivf, ts);
            Put32(s.ivf, 0);
            s.ivf.insert(s.ivf.end(), frame.begin(), frame.end());
            s.timestamps.push_back(ts);
            ++s.frames;
            frame.clear();
        }
    }
    return s;
}

// A camera record over one NV12 picture.
CameraFrame Record(const Bytes& nv12)
{
    CameraFrame f;
    f.width = kW;
    f.height = kH;
    f.planeCount = 2;
    // The planes point into the caller's picture, which has to stay alive and unchanged while the
    // record is in use.
    f.planes[0] = nv12.data();
    f.planes[1] = nv12.data() + kW * kH;
    f.bytesPerRow[0] = kW;
    f.bytesPerRow[1] = kW;
    f.planeHeights[0] = kH;
    f.planeHeights[1] = kH / 2;
    return f;
}

class StreamServerSession : public ControllerSessionTest {
protected:
    void SetUp() override
    {
        ControllerSessionTest::SetUp();
        // A failed ASSERT in the base SetUp leaves just that function, so without this check the
        // connection would be tried on a broken fixture.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Connect());
        ASSERT_TRUE(StartSession(256, 256));
        wnd.reset(display.StartWindow(256, 256));
    }
    void AttachVideo(int peerId, const VideoReceiver& r)
    {
        std::vector<uint8_t> p;
        for (int v : {0, 4, 0, peerId, 0, 0, 0})  // surface 0, attach video, camera, id, kind, rate 0, port 0
            CTestController::PutInt32(p, v);
        r.PutPair(p);
        for (int v : {1, 512, 256, 2048})
            CTestController::PutInt32(p, v);
        ASSERT_TRUE(controller.SendMessage(0, SessionMsg::kStream, p));
    }
};

}  // namespace

TEST_F(StreamServerSession, TwoPeersGetTheCameraAsVp8)
{
    if (!HaveTool("ffmpeg") || !HaveTool("vpxdec"))
        GTEST_SKIP() << "ffmpeg or vpxdec is not installed";
    const std::string src = dir + "/src.nv12";
    ASSERT_TRUE(RunTool("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=352x288:rate=30 -frames:v " +
                    std::to_string(kFrames) + " -pix_fmt nv12 -f rawvideo " + src));
    const Bytes all = ReadAll(src);
    const size_t size = size_t(kW) * kH * 3 / 2;
    ASSERT_EQ(size * kFrames, all.size());
    std::vector<Bytes> pictures;
    for (int i = 0; i < kFrames; ++i)
        pictures.emplace_back(all.begin() + long(size * i), all.begin() + long(size * (i + 1)));

    VideoReceiver a, b;
    AttachVideo(21, a);
    AttachVideo(22, b);
    // The attach messages are handled asynchronously, and pictures sent before both peers exist
    // would not reach them.
    ASSERT_TRUE(WaitUntil([&] { return wnd->GetStreamServer()->GetClientCount(kPeerVideo) == 2; }));

    // Grey pictures until both receivers have answered and hold a frame: the stream's key
    // frame is among them, so the pictures after them decode on their own.
    Bytes grey(size, 128);
    const CameraFrame warm = Record(grey);
    ASSERT_TRUE(WaitUntil([&] {
        DeliverCameraFrame(warm);
        return a.Answered() && b.Answered() && a.Frames() > 0 && b.Frames() > 0;
    }));
    // A lower bound only: more grey frames may still be on their way, which is why the checks
    // below use "at least".
    const int warmSeen = std::min(a.Frames(), b.Frames());

    const auto started = std::chrono::steady_clock::now();
    for (const Bytes& pic : pictures) {
        const CameraFrame f = Record(pic);
        EXPECT_TRUE(DeliverCameraFrame(f));
        // Paces the pictures, which the lower bound on the timestamps relies on later.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto spanMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(WaitUntil([&] { return a.Frames() >= warmSeen + kFrames && b.Frames() >= warmSeen + kFrames; }));
    // Settled: both receivers hold every frame sent.
    int last = -1;
    // Settled means that two polls in a row see the same count and that both receivers agree.
    // Starting from -1 forces at least two polls.
    ASSERT_TRUE(WaitUntil([&] {
        const int now = a.Frames();
        const bool settled = now == last && now == b.Frames();
        last = now;
        return settled;
    }));

    Bytes srcAll;
    for (const Bytes& p : pictures)
        srcAll.insert(srcAll.end(), p.begin(), p.end());
    WriteAll(dir + "/src-all.nv12", srcAll);
    int index = 0;
    for (VideoReceiver* r : {&a, &b}) {
        SCOPED_TRACE(index);
        const RebuiltStream s = Rebuild(r->Packets());
        EXPECT_TRUE(s.intact);
        // Each peer numbers its packets itself, from 0, without gaps.
        for (size_t i = 0; i < s.sequences.size(); ++i)
            ASSERT_EQ(uint16_t(i), s.sequences[i]);
        // The grey pictures first, then one frame per picture.
        const int warmFrames = s.frames - kFrames;
        ASSERT_GE(warmFrames, 1);
        ASSERT_GE(warmFrames, warmSeen);
        // Milliseconds since the encoder was set up: the pictures came at least 20 ms apart.
        const uint32_t first = s.timestamps[size_t(warmFrames)], last = s.timestamps.back();
        for (size_t i = 1; i < s.timestamps.size(); ++i)
            EXPECT_LE(s.timestamps[i - 1], s.timestamps[i]);
        // Thirty pictures have 29 gaps of at least 20 ms. Counting 19 for each leaves room for
        // rounding to milliseconds, which gives 551.
        EXPECT_GE(last - first, uint32_t(19 * (kFrames - 1)));
        EXPECT_LE(int64_t(last - first), spanMs + 2);

        const std::string ivf = dir + "/peer" + std::to_string(index) + ".ivf";
        const std::string yuv = dir + "/peer" + std::to_string(index) + ".yuv";
        WriteAll(ivf, s.ivf);
        ASSERT_TRUE(RunTool("vpxdec --i420 -o " + yuv + " " + ivf));
        Bytes decoded = ReadAll(yuv);
        // I420 takes as many bytes for a picture as NV12, so the length shows that every frame was
        // decoded: 3 grey and 30 test pictures would make 33 x 152,064 bytes.
        ASSERT_EQ(size * size_t(warmFrames + kFrames), decoded.size());
        // Removes the grey pictures, so that frame i of the decoded file stands against picture i
        // of the source.
        decoded.erase(decoded.begin(), decoded.begin() + long(size * size_t(warmFrames)));
        WriteAll(yuv, decoded);
        std::string report;
        ASSERT_TRUE(RunTool("ffmpeg -nostdin -f rawvideo -pix_fmt yuv420p -s 352x288 -i " + yuv +
                            " -f rawvideo -pix_fmt nv12 -s 352x288 -i " + dir + "/src-all.nv12" +
                            " -lavfi psnr -f null -",
                        &report));
        const size_t at = report.find("average:");
        ASSERT_NE(std::string::npos, at) << report;
        // Skips the 8 characters of "average:" and reads the number that follows.
        const double psnr = std::atof(report.c_str() + at + 8);
        EXPECT_GT(psnr, kPsnrFloorDb) << report.substr(at, 40);
        RecordProperty("psnr" + std::to_string(index), std::to_string(psnr));
        ++index;
    }

    // The session's end deletes the peers.
    ASSERT_TRUE(controller.SendMessage(0, SessionMsg::kSessionEnd, {}));
    EXPECT_TRUE(WaitUntil([&] { return wnd->GetStreamServer()->GetClientCount(0) == 0; }));
}
