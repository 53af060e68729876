// The relay authentication service on loopback for tests of relayed streams, with the
// message builders they send through it.
#pragma once

#include "link/TURNStream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace fake_relay {

using Bytes = std::vector<uint8_t>;

inline Bytes Message(int msgId, const Bytes& payload, int sinkId = 0)
{
    Bytes m(8 + payload.size());
    uint32_t len = uint32_t(payload.size());
    m[0] = uint8_t(sinkId);
    m[1] = uint8_t(sinkId >> 8);
    m[2] = uint8_t(msgId);
    m[3] = uint8_t(msgId >> 8);
    for (int i = 0; i < 4; ++i)
        m[4 + i] = uint8_t(len >> (8 * i));
    if (!payload.empty())
        memcpy(m.data() + 8, payload.data(), payload.size());
    return m;
}

inline Bytes DataMessage(int32_t count, const std::string& data, int padTo = -1)
{
    // Sized once: GCC 12 misreads an insert after the count as writing past it.
    Bytes p(4 + data.size());
    memcpy(p.data(), &count, 4);
    if (!data.empty())
        memcpy(p.data() + 4, data.data(), data.size());
    if (padTo >= 0)
        p.resize(size_t(padTo), 0);
    return Message(CTURNStream::kDataMsgId, p);
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& b : parts)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

// The relay authentication service on loopback: accepts a viewer, reads its opening message,
// then sends what the test asks for; the next accept takes the viewer's next connection.
class FakeRelay {
public:
    FakeRelay()
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(listen_, 4);
        SetRelayAuthHost(("127.0.0.1:" + std::to_string(port_)).c_str());
    }
    ~FakeRelay()
    {
        if (peer_ >= 0)
            close(peer_);
        close(listen_);
        SetRelayAuthHost("");
    }
    // Accepts the viewer and returns its opening message (80 bytes expected).
    Bytes AcceptOpening(int ms = 3000)
    {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return Bytes();
        const int peer = accept(listen_, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> l(sendLock_);
            if (peer_ >= 0)
                close(peer_);
            peer_ = peer;
        }
        return Read(80, ms);
    }
    // The relay closes the connection.
    void Drop()
    {
        std::lock_guard<std::mutex> l(sendLock_);
        if (peer_ >= 0)
            close(peer_);
        peer_ = -1;
    }
    // A connection waits to be accepted within ms.
    bool Pending(int ms)
    {
        pollfd p{listen_, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    Bytes Read(size_t n, int ms = 2000)
    {
        Bytes out;
        while (out.size() < n) {
            pollfd p{peer_, POLLIN, 0};
            if (poll(&p, 1, ms) != 1)
                break;
            uint8_t buf[4096];
            ssize_t r = recv(peer_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0)
                break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    void Send(const Bytes& b) { ASSERT_TRUE(TrySend(b)); }
    // As Send, for threads that keep sending across drops and accepts: false without a viewer.
    bool TrySend(const Bytes& b)
    {
        std::lock_guard<std::mutex> l(sendLock_);
        return peer_ >= 0 && send(peer_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
    }
    // True when the viewer closed its end within ms.
    bool PeerClosed(int ms)
    {
        pollfd p{peer_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        uint8_t c;
        return recv(peer_, &c, 1, 0) == 0;
    }
    int Port() const { return port_; }
    // Bytes the relay sent that wait unread in the viewer's end of the connection (its receive
    // queue); -1 without a connection.
    long ViewerUnread() const
    {
        std::ifstream f("/proc/net/tcp");
        std::string line;
        std::getline(f, line);
        while (std::getline(f, line)) {
            unsigned remotePort = 0, state = 0;
            unsigned long unread = 0;
            if (sscanf(line.c_str(), " %*d: %*x:%*x %*x:%x %x %*x:%lx", &remotePort, &state, &unread) == 3 &&
                int(remotePort) == port_ && state == 0x01)
                return long(unread);
        }
        return -1;
    }

private:
    int listen_ = -1;
    std::atomic<int> peer_{-1};
    std::mutex sendLock_;  // peer_ changes and sends: a descriptor is never closed under a send
    int port_ = 0;
};

}  // namespace fake_relay
