// A connect server of our own on loopback: answers NAT probes, the server-list download and
// FIND requests the way each test sets it up, and accepts TCP relay sessions.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/LossyRelay.h"
#include "wait_count.h"

// Plays the remote side of the link on loopback sockets. One thread polls a UDP socket, a TCP
// listener and the accepted sessions; each datagram is recorded first, then answered according to
// its first byte. Tests steer the answers through atomics and SetList, and read back what arrived
// through copies taken under m_lock. The constructor gets the sockets and ports, so a test can
// read Port() and fill in target before it calls Start.
struct FakeServerEntry {
    std::string name, host;
    uint16_t port;
    std::string zone = "";
};

class FakeConnectServer {
public:
    enum FindMode { FIND_SILENT, FIND_ACK, FIND_NACK, FIND_RELAY, FIND_DIRECT, FIND_UNKNOWN_TYPES };

    // Settings may change while the server runs; the list is swapped under the lock.
    // What the probe reply reports; the mapped port can be shifted to play a symmetric NAT.
    std::atomic<uint32_t> checksum{0};
    std::atomic<int> mappedPortShift{0};
    std::atomic<bool> answerProbes{true};
    // List download.
    std::atomic<int32_t> reportedCount{-1};  // -1: the list's size
    std::atomic<bool> answerListEntries{true};
    // Must not exceed the 1024-byte reply buffer in Handle. A value below the full layout cuts the
    // entry short, a larger one pads it with zeros.
    std::atomic<size_t> entryReplyLength{0};  // 0: full layout
    // FIND.
    std::atomic<FindMode> findMode{FIND_SILENT};
    std::atomic<FindMode> relayFindMode{FIND_SILENT};  // answer to type 12 (findMode's when SILENT)
    // Not atomic, unlike the settings around it: starting the thread is what makes the write
    // visible to it.
    sockaddr_in target{};                              // FIND ACK / direct address; set before Start
    std::atomic<int32_t> sessionId{0x01020304};
    std::atomic<uint16_t> relayPort{0};  // 0: our own TCP relay listener
    // Send replies from another socket (a stranger) instead.
    std::atomic<bool> replyFromStranger{false};

    void SetList(std::vector<FakeServerEntry> entries)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_list = std::move(entries);
    }

    FakeConnectServer()
    {
        m_udp = BindLoopbackUdp(&m_port);
        m_stranger = BindLoopbackUdp();
        m_tcp = ListenLoopbackTcp(&m_tcpPort);
    }
    ~FakeConnectServer()
    {
        // The thread must have ended before the sockets close, since it polls them and changes
        // m_accepted without a lock.
        Stop();
        close(m_udp);
        close(m_stranger);
        close(m_tcp);
        for (int s : m_accepted)
            close(s);
    }
    void Start()
    {
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        // The joinable test lets a test call Stop itself and the destructor call it again. The
        // thread notices m_stop within about one 10 ms poll timeout.
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
    }
    uint16_t Port() const { return m_port; }
    uint16_t TcpPort() const { return m_tcpPort; }

    // Requests seen, as raw datagrams.
    std::vector<std::vector<uint8_t>> Requests()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_requests;
    }
    // Requests of a type read so far; datagrams still queued are not counted yet.
    int CountType(uint8_t type)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return CountTypeLocked(type);
    }
    // The count of a type once it is at least n, or at the deadline.
    int WaitCountType(uint8_t type, int n, int ms = kCountWaitMs)
    {
        std::unique_lock<std::mutex> g(m_lock);
        // The predicate is tested before the first wait, so requests already recorded return at
        // once. At the deadline the result may be below n.
        m_requestSeen.wait_for(g, std::chrono::milliseconds(ms), [&] { return CountTypeLocked(type) >= n; });
        return CountTypeLocked(type);
    }
    // Bytes received on relay sessions.
    std::vector<uint8_t> RelayBytes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_relayBytes;
    }

private:
    // The caller holds m_lock. WaitCountType's predicate runs with it held, so locking here would
    // deadlock. Empty datagrams are recorded too, hence the check before r[0].
    int CountTypeLocked(uint8_t type) const
    {
        int n = 0;
        for (auto& r : m_requests)
            n += !r.empty() && r[0] == type;
        return n;
    }
    // Least significant byte first whatever the host's order: 0x01020304 is written as 04 03 02
    // 01.
    static void PutLE32(uint8_t* p, int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(uint32_t(v) >> (8 * i));
    }
    // Writes the 16-byte BSD form of an IPv4 socket address: a length byte, a one-byte family,
    // then port and address copied as they are, already in network order. The last 8 bytes stay
    // zero.
    static void PutBsd(uint8_t* p, const sockaddr_in& a)
    {
        memset(p, 0, 16);
        p[0] = 16;
        p[1] = 2;
        memcpy(p + 2, &a.sin_port, 2);
        memcpy(p + 4, &a.sin_addr, 4);
    }
    void Reply(const sockaddr_in& to, const uint8_t* d, size_t n)
    {
        sendto(replyFromStranger ? m_stranger : m_udp, d, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    void AnswerFind(FindMode mode, const sockaddr_in& from)
    {
        uint8_t r[32] = {};
        switch (mode) {
        case FIND_SILENT:
            return;
        case FIND_ACK:
            r[0] = 3;
            PutBsd(r + 1, target);
            Reply(from, r, 17);
            return;
        case FIND_NACK:
            r[0] = 4;
            Reply(from, r, 1);
            return;
        // Seven bytes: type, session id, port, the last two little-endian. Port 8080 (0x1F90) goes
        // out as 90 1F, unlike the network-order port inside PutBsd.
        case FIND_RELAY: {
            r[0] = 13;
            PutLE32(r + 1, sessionId);
            uint16_t port = relayPort ? relayPort.load() : m_tcpPort;
            r[5] = uint8_t(port);
            r[6] = uint8_t(port >> 8);
            Reply(from, r, 7);
            return;
        }
        case FIND_DIRECT:
            r[0] = 14;
            PutBsd(r + 1, target);
            Reply(from, r, 17);
            return;
        case FIND_UNKNOWN_TYPES:
            r[0] = 99;
            Reply(from, r, 5);
            r[0] = 3;  // a FIND ACK too short for its address
            Reply(from, r, 5);
            return;
        }
    }
    void Handle(const uint8_t* d, int n, const sockaddr_in& from)
    {
        {
            // This scope ends before the switch because the list cases take m_lock again and
            // std::mutex is not recursive.
            std::lock_guard<std::mutex> g(m_lock);
            m_requests.emplace_back(d, d + n);
        }
        m_requestSeen.notify_all();
        if (n < 1)
            return;
        uint8_t r[1024] = {};
        switch (d[0]) {
        case 10: {
            if (!answerProbes)
                return;
            r[0] = 11;
            sockaddr_in mapped = from;
            // The shift is applied in host order and wraps at 16 bits: source port 40000 with a
            // shift of 1 is reported as 40001.
            mapped.sin_port = htons(uint16_t(ntohs(from.sin_port) + mappedPortShift));
            PutBsd(r + 1, mapped);
            PutLE32(r + 17, int32_t(checksum.load()));
            Reply(from, r, 21);
            return;
        }
        case 17:
        case 25: {
            if (n < 2)
                return;
            const bool zoned = d[0] == 25;
            r[0] = zoned ? 26 : 18;
            // Held until the reply is sent, because e refers into m_list and SetList may replace
            // the list from the test's thread.
            std::lock_guard<std::mutex> g(m_lock);
            // Index 0 asks for the count, sent in bytes 5 to 8 with bytes 1 to 4 left zero.
            // Entries are numbered from 1, so index 1 reads m_list[0].
            if (d[1] == 0) {
                PutLE32(r + 5, reportedCount >= 0 ? reportedCount.load() : int32_t(m_list.size()));
                Reply(from, r, 9);
                return;
            }
            if (!answerListEntries || d[1] > m_list.size())
                return;
            const FakeServerEntry& e = m_list[d[1] - 1];
            uint8_t* f = r + 1;
            if (zoned) {
                memcpy(f, e.zone.data(), std::min<size_t>(e.zone.size(), 32));
                f += 32;
            }
            // Fields have fixed widths: shorter text is padded by the zeroed buffer, longer text
            // is cut, and text that fills its field has no terminator.
            memcpy(f, e.name.data(), std::min<size_t>(e.name.size(), 64));
            memcpy(f + 64, e.host.data(), std::min<size_t>(e.host.size(), 128));
            f[192] = uint8_t(e.port);
            f[193] = uint8_t(e.port >> 8);
            // The full layout is 1 + 64 + 128 + 2 = 195 bytes, or 227 with the 32-byte zone in
            // front of the name.
            Reply(from, r, entryReplyLength ? entryReplyLength.load() : size_t(f + 194 - r));
            return;
        }
        case 2:
            AnswerFind(findMode, from);
            return;
        case 12:
            // FIND_SILENT here means "use findMode", so type 12 goes unanswered only when both
            // modes are silent.
            AnswerFind(relayFindMode != FIND_SILENT ? relayFindMode : findMode, from);
            return;
        default:
            return;
        }
    }
    void Run()
    {
        uint8_t buf[2048];
        while (!m_stop) {
            // Rebuilt each round: slot 0 is UDP, slot 1 the listener, sessions follow from slot 2.
            std::vector<pollfd> p = {{m_udp, POLLIN, 0}, {m_tcp, POLLIN, 0}};
            for (int s : m_accepted)
                p.push_back({s, POLLIN, 0});
            if (poll(p.data(), p.size(), 10) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t fl = sizeof(from);
                ssize_t n = recvfrom(m_udp, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
                if (n >= 0)
                    Handle(buf, int(n), from);
            }
            if (p[1].revents & POLLIN) {
                int s = accept(m_tcp, nullptr, nullptr);
                // A session accepted now is not in p yet, so its first bytes are read in the next
                // round.
                if (s >= 0)
                    m_accepted.push_back(s);
            }
            for (size_t i = 2; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                ssize_t n = recv(p[i].fd, buf, sizeof(buf), MSG_DONTWAIT);
                if (n > 0) {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_relayBytes.insert(m_relayBytes.end(), buf, buf + n);
                } else if (n == 0) {
                    close(p[i].fd);
                    // Found by descriptor, not by index: earlier erasures in this loop shift
                    // m_accepted while p keeps its order.
                    m_accepted.erase(std::find(m_accepted.begin(), m_accepted.end(), p[i].fd));
                }
            }
        }
    }

    int m_udp = -1, m_stranger = -1, m_tcp = -1;
    uint16_t m_port = 0, m_tcpPort = 0;
    // Touched by the server thread alone while it runs, so m_lock does not cover it; the lock
    // covers m_requests, m_relayBytes and m_list.
    std::vector<int> m_accepted;
    std::mutex m_lock;
    std::vector<std::vector<uint8_t>> m_requests;
    std::condition_variable m_requestSeen;
    std::vector<uint8_t> m_relayBytes;
    std::vector<FakeServerEntry> m_list;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
