// The controller's side of the remote links for tests, on loopback: a hole-punched link over
// reliable UDP carried on to the test controller over TCP, and a TCP relay session spliced to it.
#pragma once

#include "link/LossyRelay.h"
#include "link/RUDPClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// Blocks until the connection stands or fails; returns -1 on failure, otherwise a descriptor that
// the caller closes.
inline int ConnectTcp(const sockaddr_in& to)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The controller's end of a hole-punched link, carried on to the test controller over TCP.
struct UdpBridge {
    // Must stay declared before sock: members are initialised in this order, and the call that
    // makes sock writes the port here.
    uint16_t port = 0;
    int sock = BindLoopbackUdp(&port);
    sockaddr_in controller;
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit UdpBridge(const sockaddr_in& ctl) : controller(ctl)
    {
        // Started in the constructor's body, when every member that Run uses is already
        // initialised.
        thread = std::thread([this] { Run(); });
    }
    ~UdpBridge()
    {
        stop = true;
        thread.join();
    }
    // Waits first for the viewer's punch, then carries bytes both ways until stop is set, the link
    // goes down or the controller ends its stream.
    void Run()
    {
        sockaddr_in from{};
        while (!stop) {
            pollfd p{sock, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            uint8_t b[64];
            socklen_t fl = sizeof(from);
            // Only a datagram of exactly one byte with value 6 counts as the punch, and it is
            // answered with a 7. Its sender stays in from and becomes the far end of the link
            // below.
            if (recvfrom(sock, b, sizeof(b), 0, reinterpret_cast<sockaddr*>(&from), &fl) == 1 && b[0] == 6) {
                uint8_t ack = 7;
                sendto(sock, &ack, 1, 0, reinterpret_cast<sockaddr*>(&from), fl);
                break;
            }
        }
        if (stop) {
            close(sock);
            return;
        }
        CRUDPClient link(sock, from, 1);
        int tcp = ConnectTcp(controller);
        // 21 is the 17 letters plus two line ends of two bytes each, without the string's closing
        // zero.
        send(tcp, "CONNECTSERVERHOST\r\n\r\n", 21, MSG_NOSIGNAL);
        std::vector<uint8_t> buf(65536);
        while (!stop && link.IsUp()) {
            // The turn waits here, and the TCP side is polled with 0 below, so an idle link does
            // not spin and neither direction blocks the other.
            if (link.WaitReadable(5)) {
                int n = link.Receive(buf.data(), int(buf.size()));
                if (n > 0)
                    send(tcp, buf.data(), size_t(n), MSG_NOSIGNAL);
            }
            pollfd q{tcp, POLLIN, 0};
            if (poll(&q, 1, 0) > 0) {
                ssize_t n = recv(tcp, buf.data(), buf.size(), 0);
                if (n <= 0)
                    break;
                link.SendUDP(buf.data(), int(n), 0);
            }
        }
        close(tcp);
    }
};

// A TCP relay: takes the 4-byte session id, then splices the session to the test controller.
struct TcpRelay {
    // Declared before listener, whose initialiser fills it in.
    uint16_t port = 0;
    int listener = ListenLoopbackTcp(&port);
    sockaddr_in controller;
    std::atomic<bool> stop{false};
    // Empty until the thread has read the viewer's 4 bytes.
    std::vector<uint8_t> sessionId;
    std::thread thread;
    explicit TcpRelay(const sockaddr_in& ctl) : controller(ctl)
    {
        thread = std::thread([this] { Run(); });
    }
    ~TcpRelay()
    {
        stop = true;
        thread.join();
        // Closed after the join, since Run polls and accepts on it.
        close(listener);
    }
    void Run()
    {
        pollfd p{listener, POLLIN, 0};
        // Short waits in a loop let the destructor end the thread when no viewer ever connects.
        while (!stop && poll(&p, 1, 10) <= 0) {
        }
        if (stop)
            return;
        int viewer = accept(listener, nullptr, nullptr);
        uint8_t sid[4];
        // TCP may deliver the id in pieces; MSG_WAITALL joins them, and fewer than 4 bytes means
        // that the viewer left.
        if (recv(viewer, sid, 4, MSG_WAITALL) != 4) {
            close(viewer);
            return;
        }
        sessionId.assign(sid, sid + 4);
        int ctl = ConnectTcp(controller);
        uint8_t buf[8192];
        while (!stop) {
            pollfd q[2] = {{viewer, POLLIN, 0}, {ctl, POLLIN, 0}};
            if (poll(q, 2, 10) <= 0)
                continue;
            bool done = false;
            for (int i = 0; i < 2; ++i) {
                if (!(q[i].revents & (POLLIN | POLLHUP)))
                    continue;
                ssize_t n = recv(q[i].fd, buf, sizeof(buf), 0);
                // Index 1 - i is the opposite end. An end of stream, an error or a short send
                // finishes the session, but the other direction still gets its turn first.
                if (n <= 0 || send(q[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) != n)
                    done = true;
            }
            if (done)
                break;
        }
        close(viewer);
        close(ctl);
    }
};

