// Fixture of the stream server tests: a server with a counting camera control and recorders
// that record nothing, a hand-stepped clock, loopback receivers standing in for the
// controller's side, and builders of the 20300 requests.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "link/KTMSG.h"
#include "media/Encoders.h"
#include "media/MediaDatagrams.h"
#include "media/RTSPServer.h"
#include "media_tools.h"

namespace streamtest {

// Drives a server in-process: requests are built as messages and handed straight to its control
// handler, while media and feedback travel through real UDP sockets on loopback. The camera and
// recorder doubles only count calls, and messages the server sends are cloned into a list the test
// can read. The fixture's clock governs the server's time rules, whereas the receivers' quiet
// periods pass in real time. The clock has to be installed before the server is made, and the
// server has to go before the objects its callbacks use.
inline uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint32_t LE16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
// The shift binds tighter than the OR, so the bytes 78 56 34 12 give 0x12345678.
inline uint32_t LE32(const uint8_t* p) { return LE16(p) | LE16(p + 2) << 16; }

// The packetizer, callable from a test.
class TestEncoder : public CVideoEncoderVPX {
public:
    TestEncoder() : CVideoEncoderVPX(256) {}
    void Packetize(const uint8_t* d, size_t n, int rotation, uint32_t ts) { PacketizeFrame(d, n, rotation, ts); }
};

struct FakeCamera : CStreamCameraControl {
    // lastNumber starts at -1 so that a start of camera 0 differs from no start at all.
    int starts = 0, stops = 0, lastNumber = -1;
    void StartCamera(int n) override
    {
        ++starts;
        lastNumber = n;
    }
    void StopCamera() override { ++stops; }
};

// Kept outside the recorder because the server owns and destroys that object; the counts can still
// be read afterwards.
struct RecorderCounts {
    int made = 0, started = 0, stopped = 0;
    bool refuse = false;  // Start fails: no device at all
};

class FakeRecorder : public CAudioRecorder {
public:
    FakeRecorder(CAudioRecorderServer* s, RecorderCounts& c) : CAudioRecorder(s), m_c(c) { ++m_c.made; }
    int Start() override
    {
        // Counted before the refusal, so a failed start shows up in started too.
        ++m_c.started;
        return m_c.refuse ? 0 : 1;
    }
    int Stop() override
    {
        ++m_c.stopped;
        return 1;
    }

private:
    RecorderCounts& m_c;
};

inline sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A UDP socket on 127.0.0.1 standing in for a receiver on the controller's side.
class Receiver : public mediatest::LoopbackUdpSocket {
public:
    // One socket has one address, so both halves of the pair carry it.
    AddressPair Pair() const
    {
        AddressPair p{};
        SockAddrIPv4ToBsd(Address(), p.to);
        SockAddrIPv4ToBsd(Address(), p.final);
        return p;
    }
    void SendTo(const sockaddr_in& to, const void* data, size_t n)
    {
        sendto(Fd(), data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The peer sets lastSeq against its own counter: with the counter at 100, a lastSeq of 60 is a
    // lag of 40.
    void SendFeedback(const sockaddr_in& to, uint32_t kbps, uint32_t lastSeq, uint32_t loss)
    {
        StreamFeedback f;
        f.kbps = kbps;
        f.lastSequence = lastSeq;
        f.lossPerMille = loss;
        const StreamFeedbackPacket p = BuildStreamFeedback(f);
        // Loopback queues the datagram at the peer before sendto returns.
        SendTo(to, p.bytes, sizeof p.bytes);
    }
    // Every datagram from `from` that arrives within `quietMs` of the previous one.
    std::vector<std::vector<uint8_t>> DrainFrom(const sockaddr_in& from, unsigned quietMs = 200)
    {
        std::vector<std::vector<uint8_t>> out;
        // Larger than any UDP payload over IPv4, so no datagram is cut short.
        uint8_t buf[65536];
        while (WaitReadable(Fd(), quietMs) == 1) {
            sockaddr_in src{};
            socklen_t len = sizeof src;
            const ssize_t n = recvfrom(Fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
            if (n < 0)
                break;
            if (src.sin_port == from.sin_port)
                out.emplace_back(buf, buf + n);
        }
        return out;
    }
    // How many datagrams from anyone are waiting.
    size_t CountAll(unsigned quietMs = 50)
    {
        size_t n = 0;
        uint8_t buf[65536];
        // Counting takes the datagrams off the socket, so a later drain will not see them.
        while (WaitReadable(Fd(), quietMs) == 1 && recv(Fd(), buf, sizeof buf, 0) >= 0)
            ++n;
        return n;
    }
};

class StreamServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCurrentClock(&clock);
        server = std::make_unique<CRTSPServer>(nullptr);
        server->SetCameraControl(&camera);
        server->SetRecorderFactory([this](CAudioRecorderServer* s, CClientAudioPlayer*) {
            return std::unique_ptr<CAudioRecorder>(new FakeRecorder(s, recorders));
        });
        server->SetSendFn([this](CKTMSG& m) {
            std::lock_guard<std::mutex> hold(sentLock);
            // The list owns the clone, and TearDown deletes it; a test may read it but must not
            // free it.
            sent.push_back(m.Clone());
        });
    }
    void TearDown() override
    {
        // Goes first, while the lock, the list and the counters its callbacks reach still exist.
        server.reset();
        for (CKTMSG* m : sent)
            delete m;
        SetCurrentClock(nullptr);
    }

    static void PutPair(CKTMSG& m, const AddressPair& p) { m.AddBytes(&p, sizeof p); }

    // The fields are positional, so their order here must match the order the server reads. Kind 0
    // binds a port, where port 0 lets the system choose one; kind 1 starts a set-up thread.
    // Without a receiver the pair is all zero.
    void AttachVideo(int id, int kind, int fps, uint32_t start = 256, uint32_t minimum = 256, uint32_t maximum = 1024,
                     const Receiver* to = nullptr, int port = 0)
    {
        CKTMSG m(0, 20300, 0);
        m.AddInt32(7);  // camera number
        m.AddInt32(id);
        m.AddInt32(kind);
        m.AddInt32(fps);
        m.AddInt32(port);
        PutPair(m, to ? to->Pair() : AddressPair{});
        m.AddInt32(1);
        m.AddUInt32(start);
        m.AddUInt32(minimum);
        m.AddUInt32(maximum);
        CKTMSGReader r = m.Reader();
        server->OnControlMessage(CRTSPServer::kAttachVideo, r);
    }
    // An audio request has no camera number, frame rate or bit rates.
    void AttachAudio(int id, int kind, const Receiver* to = nullptr, int port = 0)
    {
        CKTMSG m(0, 20300, 0);
        m.AddInt32(id);
        m.AddInt32(kind);
        m.AddInt32(port);
        PutPair(m, to ? to->Pair() : AddressPair{});
        m.AddInt32(0x11);
        CKTMSGReader r = m.Reader();
        server->OnControlMessage(CRTSPServer::kAttachAudio, r);
    }
    // An id that no peer has is useful too: any detach also purges peers that have ended.
    void Detach(bool video, int id)
    {
        CKTMSG m(0, 20300, 0);
        m.AddInt32(id);
        CKTMSGReader r = m.Reader();
        server->OnControlMessage(video ? CRTSPServer::kDetachVideo : CRTSPServer::kDetachAudio, r);
    }
    CRTSPClient* PeerById(int id)
    {
        // Searches video and audio peers alike and returns the first match, so a test needs
        // distinct ids across both. The pointer is good only until a detach purges the peer.
        for (int i = 0; i < server->GetClientCount(0); ++i)
            if (server->GetClient(i) && server->GetClient(i)->GetPeerId() == id)
                return server->GetClient(i);
        return nullptr;
    }
    // Where a peer's datagrams come from, as a receiver on loopback sees them.
    sockaddr_in PeerAddress(int id)
    {
        // Stays zero when the peer is unknown or its socket is closed, which gives port 0. Fetch
        // the address while the peer still runs.
        sockaddr_in a{};
        socklen_t len = sizeof a;
        CRTSPClient* p = PeerById(id);
        if (p)
            getsockname(p->GetSocket(), reinterpret_cast<sockaddr*>(&a), &len);
        return Loopback(ntohs(a.sin_port));
    }
    void SendVideoPacket(size_t payload = 100)
    {
        std::vector<uint8_t> pkt(24 + payload, 0xAB);
        server->SendToVideoClients(pkt.data(), int(pkt.size()), 0, 2);
    }

    CManualClock clock{1000000};
    FakeCamera camera;
    RecorderCounts recorders;
    // The lock and the list below are declared later and so would be destroyed earlier; the
    // explicit reset in TearDown keeps the send callback from outliving them.
    std::unique_ptr<CRTSPServer> server;
    std::mutex sentLock;  // peers report from their set-up threads
    std::vector<CKTMSG*> sent;
};

}  // namespace streamtest
