// Stream servers on loopback for tests of media sockets: they answer probe requests with the
// requester's address as they saw it, and the helpers that build their list and addresses.
#pragma once

#include "link/StreamSockets.h"
#include "wait_count.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace fake_stream {

inline int BoundUdp(sockaddr_in* addr)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    if (addr)
        *addr = a;
    return s;
}

inline void ToWire(const sockaddr_in& a, uint8_t out[16])
{
    memset(out, 0, 16);
    out[0] = 16;
    out[1] = 2;
    memcpy(out + 2, &a.sin_port, 2);
    memcpy(out + 4, &a.sin_addr, 4);
}

inline sockaddr_in FromWire(const uint8_t w[16])
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    memcpy(&a.sin_port, w + 2, 2);
    memcpy(&a.sin_addr, w + 4, 4);
    return a;
}

inline AddressRecord Record(const sockaddr_in& a)
{
    AddressRecord r;
    memset(&r, 0, sizeof r);
    ToWire(a, r.addr);
    r.length = 16;
    r.family = 2;
    return r;
}

// A stream server on loopback: answers probe requests with the requester's address as
// it saw it (its port shifted by portShift), or stays silent.
class FakeStreamServer {
public:
    struct Options {
        bool silent = false;
        int portShift = 0;
        bool noiseFirst = false; // a foreign datagram type and a short reply before the answer
    };
    explicit FakeStreamServer(Options o) : o_(o)
    {
        fd_ = BoundUdp(&addr_);
        thread_ = std::thread([this] { Run(); });
    }
    FakeStreamServer() : FakeStreamServer(Options()) {}
    ~FakeStreamServer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    const sockaddr_in& Address() const { return addr_; }
    // Probes read so far; datagrams still queued are not counted yet.
    int Probes() const { return probes_.Get(); }
    // Probes once at least n were read, or at the deadline.
    int WaitProbes(int n, int ms = kCountWaitMs) const { return probes_.WaitAtLeast(n, ms); }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) != 1)
                continue;
            uint8_t buf[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n != 5 || buf[0] != 10)
                continue;
            probes_.Add();
            if (o_.silent)
                continue;
            if (o_.noiseFirst) {
                uint8_t other[21] = {3};
                sendto(fd_, other, sizeof other, 0, reinterpret_cast<sockaddr*>(&from), len);
                uint8_t shortReply[9] = {11, 16, 2};
                sendto(fd_, shortReply, sizeof shortReply, 0, reinterpret_cast<sockaddr*>(&from), len);
            }
            sockaddr_in seen = from;
            seen.sin_port = htons(uint16_t(ntohs(from.sin_port) + o_.portShift));
            uint8_t reply[21] = {11};
            ToWire(seen, reply + 1);
            sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    Options o_;
    int fd_ = -1;
    sockaddr_in addr_{};
    CWaitableCount probes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline std::vector<uint8_t> ListBlock(const std::vector<FakeStreamServer*>& servers, int32_t count, int32_t active)
{
    StreamServerList list;
    memset(&list, 0, sizeof list);
    list.count = count;
    list.active = active;
    for (size_t i = 0; i < servers.size() && i < 16; ++i)
        list.servers[i] = Record(servers[i]->Address());
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&list);
    return std::vector<uint8_t>(p, p + sizeof list);
}

}  // namespace fake_stream
