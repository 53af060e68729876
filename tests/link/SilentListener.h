// A loopback listener whose accept queue is full, so that it drops further connection requests:
// a host that never answers, for tests of connect waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

struct SilentListener {
    int fd = -1;
    sockaddr_in addr{};
    std::vector<int> fillers;  // the connections that fill the queue

    SilentListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 0) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        for (int i = 0; i < 4; ++i) {
            const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers.push_back(f);
        }
        usleep(50000);  // the fillers' handshakes
    }
    ~SilentListener()
    {
        for (int f : fillers)
            close(f);
        close(fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string RtspUrl(const std::string& path) const
    {
        return "rtsp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + path;
    }
};
