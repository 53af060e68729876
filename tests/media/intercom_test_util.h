// What the intercom tests share: an output that keeps what it is handed, the start command as
// the controller sends it, an RTP sender of G.711 packets, and tone measures.
#pragma once

#include "link/BsdSockAddr.h"
#include "link/KTMSG.h"
#include "link/MsgReader.h"
#include "media/G711.h"
#include "media/IntercomOutput.h"
#include "media/RTSPAudio.h"
#include "media_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace intercomtest {

// Keeps every block it is handed.
class CaptureOutput : public CIntercomOutput {
public:
    void OpenIntercomAudio(const AudioFormatRecord& f) override
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_open)
            ++m_opens;
        m_open = true;
        m_format = f;
    }
    void OnReceivedAudio(const int16_t* samples, int bytes) override
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_samples.insert(m_samples.end(), samples, samples + bytes / 2);
        m_blocks.push_back(bytes / 2);
        m_cv.notify_all();
    }
    void CloseIntercomAudio() override
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_open)
            ++m_closes;
        m_open = false;
    }
    // Waits (bounded) until at least n samples came.
    bool WaitSamples(size_t n, int ms = 30000)
    {
        std::unique_lock<std::mutex> l(m_lock);
        return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_samples.size() >= n; });
    }
    std::vector<int16_t> Samples()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_samples;
    }
    std::vector<int> Blocks()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_blocks;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_samples.clear();
        m_blocks.clear();
    }
    int Opens()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_opens;
    }
    int Closes()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_closes;
    }
    AudioFormatRecord Format()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_format;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<int16_t> m_samples;
    std::vector<int> m_blocks;
    AudioFormatRecord m_format;
    bool m_open = false;
    int m_opens = 0, m_closes = 0;
};

inline AddressPair LoopbackPair(uint16_t port, uint32_t addressHostOrder = INADDR_LOOPBACK)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(addressHostOrder);
    a.sin_port = htons(port);
    AddressPair p{};
    SockAddrIPv4ToBsd(a, p.to);
    SockAddrIPv4ToBsd(a, p.final);
    return p;
}

inline CKTMSG StartMessage(const IntercomStart& s)
{
    CKTMSG m(0, 20158, 512);
    m.AddInt32(1);
    s.profile.Write(m);
    m.AddInt32(s.context);
    m.AddInt32(s.streamId);
    m.AddInt32(s.localPort);
    m.AddBytes(&s.peerPair, 32);
    m.AddBytes(&s.interfaceAddress, 4);
    m.AddBytes(&s.groupAddress, 4);
    m.AddInt32(s.volume);
    return m;
}

inline void Command(CRTSPAudio& audio, const CKTMSG& m)
{
    CKTMSGReader r = m.Reader();
    audio.OnMessage(&r);
}

inline void StopCommand(CRTSPAudio& audio)
{
    CKTMSG m(0, 20158, 4);
    m.AddInt32(0);
    Command(audio, m);
}

inline void AddressMessage(CRTSPAudio& audio, const AddressPair& pair)
{
    CKTMSG m(0, 20300, 32);
    m.AddBytes(&pair, 32);
    CKTMSGReader r = m.Reader();
    audio.OnStreamAddress(3, &r);
}

inline sockaddr_in LoopbackTo(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A UDP socket bound to a free loopback port. Declared before the RtpSender that uses it, it is
// closed only after the sender's thread ended.
class BoundSocket : public mediatest::LoopbackUdpSocket {
public:
    // The pair naming this socket as the stream's peer.
    AddressPair Pair() const { return LoopbackPair(Port()); }
};

// 160 bytes of mu-law, one period of 1 kHz every 8 bytes (8 kHz); a phase of 0.25 keeps every
// decoded sample off zero, so none reads as the disk driver's silence.
inline std::vector<uint8_t> MuLawTone(double phase = 0, double amplitude = 8000)
{
    std::vector<uint8_t> tone(160);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = MuLawEncodeSample(int16_t(amplitude * std::sin(2 * M_PI * (double(i) + phase) / 8)));
    return tone;
}

// A free UDP port (bound and released at once).
inline uint16_t FreeUdpPort() { return BoundSocket().Port(); }

// Sends RTP packets of `payload` bytes each, cut from `bytes` in a loop, to `to` from the
// socket given, every `periodMs`, until stopped.
class RtpSender {
public:
    RtpSender(int socket, sockaddr_in to, int payloadType, std::vector<uint8_t> bytes, size_t payload = 160,
              int periodMs = 20)
        : m_thread([=] {
              uint16_t seq = 1;
              uint32_t ts = 0;
              size_t at = 0;
              while (!m_stop.load()) {
                  std::vector<uint8_t> p = {0x80, uint8_t(payloadType), uint8_t(seq >> 8), uint8_t(seq),
                                            uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts),
                                            0x11, 0x22, 0x33, 0x44};
                  for (size_t i = 0; i < payload; ++i)
                      p.push_back(bytes[(at + i) % bytes.size()]);
                  at = (at + payload) % bytes.size();
                  sendto(socket, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                  ++m_sent;
                  ++seq;
                  ts += uint32_t(payload);
                  std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
              }
          })
    {
    }
    ~RtpSender()
    {
        m_stop = true;
        m_thread.join();
    }
    int Sent() const { return m_sent.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

// The share of the signal's power in a sine of `hz` (1 for a pure tone), over whole
// periods after `skip` samples.
inline double TonePurity(const std::vector<int16_t>& s, double hz, int rate, size_t skip = 3200)
{
    if (s.size() <= skip + 1)
        return 0;
    const size_t period = size_t(rate / hz);
    const size_t n = (s.size() - skip) / period * period;
    if (n == 0)
        return 0;
    double c = 0, si = 0, power = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = s[skip + i];
        const double w = 2 * M_PI * hz * double(i) / rate;
        c += x * std::cos(w);
        si += x * std::sin(w);
        power += x * x;
    }
    if (power <= 0)
        return 0;
    const double amplitude = 2 * std::sqrt(c * c + si * si) / double(n);
    return amplitude * amplitude / 2 / (power / double(n));
}

// Frequency from the zero crossings after `skip` samples.
inline double ZeroCrossingHz(const std::vector<int16_t>& s, int rate, size_t skip = 3200)
{
    if (s.size() <= skip + 1)
        return 0;
    int crossings = 0;
    for (size_t i = skip + 1; i < s.size(); ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    return crossings / 2.0 / (double(s.size() - skip) / rate);
}

}  // namespace intercomtest
