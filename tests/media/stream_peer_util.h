// The controller's side of one stream peer on loopback, shared by the stream server's tests and
// bench: a socket and a thread that answers the first HELLO and hands every other datagram on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/Sockets.h"
#include "link/BsdSockAddr.h"
#include "media/MediaDatagrams.h"

namespace streampeer {

class StreamPeer {
public:
    using OnPacket = std::function<void(const uint8_t* data, size_t size)>;

    // Waits waitMs for each datagram, reads at most bufBytes; rcvBuf > 0 sets SO_RCVBUF.
    StreamPeer(OnPacket onPacket, unsigned waitMs, size_t bufBytes, int rcvBuf = 0)
        : m_onPacket(std::move(onPacket)), m_waitMs(waitMs), m_buf(bufBytes)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof m_addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_addr), &len);
        if (rcvBuf > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
        m_thread = std::thread([this] { Run(); });
    }
    ~StreamPeer()
    {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    AddressPair Pair() const
    {
        AddressPair p{};
        SockAddrIPv4ToBsd(m_addr, p.to);
        SockAddrIPv4ToBsd(m_addr, p.final);
        return p;
    }
    // The pair as 32 bytes appended to a message body.
    void PutPair(std::vector<uint8_t>& p) const
    {
        uint8_t bsd[16];
        SockAddrIPv4ToBsd(m_addr, bsd);
        p.insert(p.end(), bsd, bsd + 16);
        p.insert(p.end(), bsd, bsd + 16);
    }
    bool Answered() const { return m_answered.load(); }

private:
    void Run()
    {
        while (!m_stop.load()) {
            if (WaitReadable(m_fd, m_waitMs) != 1)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_fd, m_buf.data(), m_buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            if (IsStreamHello(m_buf.data(), size_t(n))) {
                if (!m_answered.load()) {
                    StreamHelloPacket hello;
                    sendto(m_fd, hello.bytes, sizeof hello.bytes, 0, reinterpret_cast<sockaddr*>(&from), len);
                    m_answered = true;
                }
                continue;
            }
            m_onPacket(m_buf.data(), size_t(n));
        }
    }

    OnPacket m_onPacket;
    unsigned m_waitMs;
    std::vector<uint8_t> m_buf;
    int m_fd = -1;
    sockaddr_in m_addr{};
    std::atomic<bool> m_stop{false}, m_answered{false};
    std::thread m_thread;
};

}  // namespace streampeer
