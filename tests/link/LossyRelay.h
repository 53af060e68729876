// A loopback UDP relay between two endpoints that drops, duplicates and reorders datagrams
// at set rates with a fixed seed. Endpoint A talks to PortForA(), endpoint B to PortForB().
// With portA 0, endpoint A is whoever sends to PortForA() first.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// The rates are shares of one random draw between 0 and 1, cut into bands in the order drop,
// reorder, duplicate, so their sum should stay at or below 1. With drop 0.1, reorder 0.2 and
// duplicate 0.1 and nothing held, a draw of 0.05 is dropped, 0.25 is held back, 0.35 is sent twice
// and 0.7 is sent once.
struct LossyRelayRates {
    double drop = 0;
    double duplicate = 0;
    double reorder = 0;  // held back and sent after the next datagram of the same direction
};

// Port 0 has two uses: bind takes it as a request for an ephemeral port, and LossyRelay takes it
// as an endpoint A that is not known yet.
inline sockaddr_in LoopbackAddress(uint16_t portHostOrder)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(portHostOrder);
    return a;
}

// A UDP socket bound to 127.0.0.1 on an ephemeral port; -1 on failure.
inline int BindLoopbackUdp(uint16_t* portOut = nullptr)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in a = LoopbackAddress(0);
    socklen_t l = sizeof(a);
    // getsockname must follow bind, because the kernel replaces port 0 with the port it chose.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
        close(s);
        return -1;
    }
    // Asks for 4 MiB, so that a burst waits in the socket instead of being lost by the kernel, a
    // loss that neither the rates nor the counters would show. The kernel may grant less.
    int big = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    if (portOut)
        *portOut = ntohs(a.sin_port);
    return s;
}

// A TCP socket listening on 127.0.0.1 (or ::1 with ipv6) on an ephemeral port; -1 on failure.
inline int ListenLoopbackTcp(uint16_t* portOut, bool ipv6 = false, int backlog = 4)
{
    int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Large enough for either family; l carries the size that belongs to the family in use.
    sockaddr_storage a{};
    socklen_t l;
    if (ipv6) {
        sockaddr_in6& a6 = reinterpret_cast<sockaddr_in6&>(a);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        l = sizeof(a6);
    } else {
        reinterpret_cast<sockaddr_in&>(a) = LoopbackAddress(0);
        l = sizeof(sockaddr_in);
    }
    if (bind(s, reinterpret_cast<sockaddr*>(&a), l) != 0 || listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &l) != 0) {
        close(s);
        return -1;
    }
    if (portOut)
        *portOut = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port : reinterpret_cast<sockaddr_in&>(a).sin_port);
    return s;
}

class LossyRelay {
public:
    // The seed fixes the sequence of draws. Both directions take from that one sequence, so which
    // datagram meets which draw still depends on the order of arrival.
    LossyRelay(uint16_t portA, uint16_t portB, LossyRelayRates rates, uint32_t seed)
        : m_addrA(LoopbackAddress(portA)), m_addrB(LoopbackAddress(portB)), m_rates(rates), m_rng(seed)
    {
        // Both sockets are bound before the thread starts, so Run polls finished descriptors and
        // the ports can be read as soon as the constructor returns.
        m_sockA = BindLoopbackUdp(&m_portForA);
        m_sockB = BindLoopbackUdp(&m_portForB);
        m_thread = std::thread([this] { Run(); });
    }
    ~LossyRelay()
    {
        // The thread is joined before the sockets are closed, so Run never polls a closed
        // descriptor. Its poll of 10 ms bounds the wait for the flag.
        m_stop = true;
        m_thread.join();
        close(m_sockA);
        close(m_sockB);
    }
    uint16_t PortForA() const { return m_portForA; }
    uint16_t PortForB() const { return m_portForB; }
    // Takes effect with the next datagram that Forward handles; one already held back stays held.
    void SetRates(LossyRelayRates r)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_rates = r;
    }
    // Counts sends made by Forward, so a duplicated datagram counts twice and a held one counts
    // once it follows a later one. Those that Run sends in a quiet spell are not added.
    uint64_t Forwarded() const { return m_forwarded.load(); }
    uint64_t Dropped() const { return m_dropped.load(); }

private:
    // The one datagram kept back in a direction; data means something only while valid is true.
    struct Held {
        bool valid = false;
        std::vector<uint8_t> data;
    };

    void Forward(int out, const sockaddr_in& to, const uint8_t* data, int n, Held& held)
    {
        double r;
        LossyRelayRates rates;
        {
            // The rates are copied under the lock, so one datagram is judged by one consistent set
            // even while a test calls SetRates.
            std::lock_guard<std::mutex> g(m_lock);
            rates = m_rates;
            r = std::uniform_real_distribution<double>(0, 1)(m_rng);
        }
        if (r < rates.drop) {
            ++m_dropped;
            return;
        }
        // Moves the draw to the start of the next band, so that it can be compared with the next
        // rate alone.
        r -= rates.drop;
        auto send = [&](const uint8_t* d, size_t len) {
            sendto(out, d, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            ++m_forwarded;
        };
        // One datagram at most is held per direction, since a second would overwrite the first.
        if (r < rates.reorder && !held.valid) {
            held.valid = true;
            held.data.assign(data, data + n);
            return;
        }
        r -= rates.reorder;
        send(data, size_t(n));
        if (r < rates.duplicate)
            send(data, size_t(n));
        // The older datagram leaves after the newer one, which is what makes the pair arrive
        // swapped.
        if (held.valid) {
            send(held.data.data(), held.data.size());
            held.valid = false;
        }
    }

    void Run()
    {
        // A datagram longer than this is cut to 4096 bytes by recvfrom.
        uint8_t buf[4096];
        Held heldToB, heldToA;
        while (!m_stop) {
            pollfd p[2] = {{m_sockA, POLLIN, 0}, {m_sockB, POLLIN, 0}};
            if (poll(p, 2, 10) <= 0) {
                // A held datagram is not kept for ever when traffic stops.
                if (heldToB.valid)
                    sendto(m_sockB, heldToB.data.data(), heldToB.data.size(), 0,
                           reinterpret_cast<const sockaddr*>(&m_addrB), sizeof(m_addrB));
                if (heldToA.valid)
                    sendto(m_sockA, heldToA.data.data(), heldToA.data.size(), 0,
                           reinterpret_cast<const sockaddr*>(&m_addrA), sizeof(m_addrA));
                heldToB.valid = heldToA.valid = false;
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                sockaddr_in from{};
                socklen_t fl = sizeof(from);
                // MSG_DONTWAIT keeps the thread from blocking if the datagram that poll reported
                // is gone by now, which would also hold up the destructor.
                ssize_t n = recvfrom(p[i].fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n < 0)
                    continue;
                if (i == 0 && m_addrA.sin_port == 0)
                    m_addrA = from;
                // Datagrams from a port other than the endpoint's own are ignored, so after the
                // first sender is taken as A, later strangers do not get through.
                if (i == 0 && from.sin_port == m_addrA.sin_port)
                    Forward(m_sockB, m_addrB, buf, int(n), heldToB);
                else if (i == 1 && from.sin_port == m_addrB.sin_port)
                    Forward(m_sockA, m_addrA, buf, int(n), heldToA);
            }
        }
    }

    sockaddr_in m_addrA, m_addrB;
    int m_sockA = -1, m_sockB = -1;
    uint16_t m_portForA = 0, m_portForB = 0;
    LossyRelayRates m_rates;
    std::mt19937 m_rng;
    std::mutex m_lock;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_forwarded{0}, m_dropped{0};
    std::thread m_thread;
};
