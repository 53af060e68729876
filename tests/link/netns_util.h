// Two network namespaces joined by a veth pair (192.0.2.1 and 192.0.2.2), each with a host
// route for 255.255.255.255, so that a broadcast test never reaches a real network.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

inline int RunQuiet(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

class NamespacePair {
public:
    NamespacePair()
    {
        if (geteuid() != 0) {
            why = "needs root to make network namespaces";
            return;
        }
        if (RunQuiet("ip -V") != 0) {
            why = "needs the ip tool";
            return;
        }
        std::string id = std::to_string(getpid());
        a = "ovixA" + id;
        b = "ovixB" + id;
        std::string va = "ova" + id, vb = "ovb" + id;
        ok = RunQuiet("ip netns add " + a) == 0 && RunQuiet("ip netns add " + b) == 0 &&
             RunQuiet("ip link add " + va + " netns " + a + " type veth peer name " + vb + " netns " + b) == 0 &&
             RunQuiet("ip -n " + a + " addr add 192.0.2.1/24 dev " + va) == 0 &&
             RunQuiet("ip -n " + b + " addr add 192.0.2.2/24 dev " + vb) == 0 &&
             RunQuiet("ip -n " + a + " link set " + va + " up") == 0 &&
             RunQuiet("ip -n " + b + " link set " + vb + " up") == 0 &&
             RunQuiet("ip -n " + a + " link set lo up") == 0 && RunQuiet("ip -n " + b + " link set lo up") == 0 &&
             RunQuiet("ip -n " + a + " route add 255.255.255.255/32 dev " + va) == 0 &&
             RunQuiet("ip -n " + b + " route add 255.255.255.255/32 dev " + vb) == 0;
        if (!ok)
            why = "network namespaces are not available here";
    }
    ~NamespacePair()
    {
        if (!a.empty())
            RunQuiet("ip netns del " + a);
        if (!b.empty())
            RunQuiet("ip netns del " + b);
    }
    // Moves the calling thread (and the threads it starts later) into the namespace.
    static bool Enter(const std::string& name)
    {
        int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        return entered;
    }
    std::string a, b, why;
    bool ok = false;
};

// Answers LAN discovery queries on port 444 inside the namespace until `stop`; `ready` is
// set once the port is bound. answer(fd, from, fromLength) sends the replies.
template <typename Answer>
void RunLanResponder(const std::string& ns, std::atomic<bool>& stop, std::atomic<bool>& ready, Answer answer)
{
    if (!NamespacePair::Enter(ns))
        return;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(444);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    ready = true;
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        uint8_t q[64];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        if (recvfrom(fd, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &len) != 8 || q[0] != 1)
            continue;
        answer(fd, from, len);
    }
    close(fd);
}
