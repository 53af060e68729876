#include "connect_fuzz.h"
#include "fuzz_items.h"

#include "foundation/KTThread.h"
#include "link/DiscoveryServer.h"
#include "link/QuixConnection.h"
#include "link/STUNQuery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Larger inputs could overflow a socket buffer with their datagrams, and a dropped one makes
// the set-up wait for it.
const size_t kMaxInput = 16384;
const uint8_t kNoOp = 31;

using Datagram = std::vector<uint8_t>;

struct Script {
    std::vector<std::vector<Datagram>> answers;
    size_t next = 0;
    std::vector<uint8_t> discovery, relay;
};

// Never destroyed: the server threads are detached and still serve while the process exits.
std::mutex& g_lock = *new std::mutex;
Script& g_script = *new Script;
// The threads serving the viewer's connections, joined before the input ends: a thread still
// starting holds what it was handed where the leak check does not look.
std::vector<std::thread>& g_serving = *new std::vector<std::thread>;
// Under g_lock: an input runs. A connection accepted between inputs is the last one's, its
// viewer side closed, and gets no thread that nothing would join.
bool g_inputOpen = false;
// A receive thread the link left to end on its own is waited for this long.
const unsigned kThreadEndMs = 5000;

Script Parse(const uint8_t* data, size_t size)
{
    Script s;
    std::vector<Datagram> answer;
    ForEachFuzzItem(data, size, 1 << 30, [&](int kind, const uint8_t* p, size_t len) {
        switch (kind % 4) {
        case 0:
            answer.emplace_back(p, p + len);
            break;
        case 1:
            s.answers.push_back(std::move(answer));
            answer.clear();
            break;
        case 2:
            s.discovery.insert(s.discovery.end(), p, p + len);
            break;
        default:
            s.relay.insert(s.relay.end(), p, p + len);
        }
    });
    if (!answer.empty())
        s.answers.push_back(std::move(answer));
    return s;
}

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int Bound(int type, int port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 16) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A server-list entry names the connect server of the next steps. One naming any address but
// ours would only make the set-up wait out its time-outs there (seconds per server, past the
// fuzzer's limit), so every entry is pointed here; the rest of it stays as scripted.
void PointEntryHere(Datagram& d)
{
    const uint8_t kListReply = 18, kZonedListReply = 26;
    const size_t host = d.empty() ? 0 : d[0] == kListReply ? 1 + 64 : d[0] == kZonedListReply ? 1 + 32 + 64 : 0;
    if (host == 0 || d.size() < host + 128 + 2)
        return;
    std::memset(&d[host], 0, 128);
    std::memcpy(&d[host], "127.0.0.1", 9);
    d[host + 128] = uint8_t(kFuzzConnectServerPort & 0xff);
    d[host + 129] = uint8_t(kFuzzConnectServerPort >> 8);
}

// Every request gets the script's next answer, or NO-OPs once it is used up.
void RunConnectServer(int fd)
{
    uint8_t request[2048];
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        if (recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) < 0) {
            if (errno == EINTR || errno == ECONNREFUSED)
                continue;
            return;
        }
        std::vector<Datagram> answer;
        {
            std::lock_guard<std::mutex> g(g_lock);
            if (g_script.next < g_script.answers.size())
                answer = g_script.answers[g_script.next++];
            // Silence would only make the reader wait out its time-out.
            if (answer.empty())
                answer.assign(64, Datagram{kNoOp});
        }
        for (Datagram& d : answer) {
            PointEntryHere(d);
            sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }
}

// Sends its bytes, ends its side and reads what the viewer sends until the viewer closes, so
// that no reset takes the bytes away before they are read.
void Serve(int c, std::vector<uint8_t> bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(c, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    shutdown(c, SHUT_WR);
    uint8_t sink[4096];
    pollfd p{c, POLLIN, 0};
    while (poll(&p, 1, 2000) > 0 && recv(c, sink, sizeof sink, 0) > 0) {
    }
    close(c);
}

void RunStreamServer(int fd, std::vector<uint8_t> Script::*bytes)
{
    for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_inputOpen) {
            close(c);
            continue;
        }
        g_serving.emplace_back(Serve, c, g_script.*bytes);
    }
}

// Each connection the viewer made ends with the viewer's close (or its 2 s of silence).
void JoinServing()
{
    std::vector<std::thread> serving;
    {
        std::lock_guard<std::mutex> g(g_lock);
        serving.swap(g_serving);
        g_inputOpen = false;
    }
    for (std::thread& t : serving)
        t.join();
}

// What an input leaves running ends before the next input, or the leak check, comes.
void EndInput()
{
    JoinServing();
    if (!CKTThread::WaitUntilNoneRuns(kThreadEndMs))
        fprintf(stderr, "connect fuzz: a link thread still runs after %u ms\n", kThreadEndMs);
}

bool LoopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags = short(r.ifr_flags | IFF_UP);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    close(fd);
    return ok;
}

bool Start()
{
    // The addresses an input names (hole-punch targets, direct and discovery replies) must
    // reach no network: a namespace of our own has only loopback.
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        fprintf(stderr, "connect fuzz: no network namespace of its own: %s\n", strerror(errno));
        return false;
    }
    if (!LoopbackUp()) {
        fprintf(stderr, "connect fuzz: loopback cannot come up: %s\n", strerror(errno));
        return false;
    }
    const int udp = Bound(SOCK_DGRAM, kFuzzConnectServerPort);
    const int relay = Bound(SOCK_STREAM, kFuzzRelayPort);
    const int discovery = Bound(SOCK_STREAM, kFuzzDiscoveryPort);
    if (udp < 0 || relay < 0 || discovery < 0) {
        fprintf(stderr, "connect fuzz: servers cannot bind: %s\n", strerror(errno));
        return false;
    }
    std::thread(RunConnectServer, udp).detach();
    std::thread(RunStreamServer, relay, &Script::relay).detach();
    std::thread(RunStreamServer, discovery, &Script::discovery).detach();
    SetDiscoveryServer("127.0.0.1", kFuzzDiscoveryPort);
    return true;
}

// A fresh server list of two connect servers, both ours: the probe can then find the
// network open (state 4) and the set-up try hole punching first.
std::string WriteServerList()
{
    const char* tmp = getenv("TMPDIR");
    static const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ovix-connect-fuzz-" +
                                    std::to_string(getpid()) + "-servers.txt";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fprintf(f, "fuzz1,127.0.0.1,%d\nfuzz2,127.0.0.1,%d\n", int(kFuzzConnectServerPort),
                int(kFuzzConnectServerPort));
        fclose(f);
    }
    return path;
}

class Listener : public CConnectionListener {
public:
    void OnStatus(const char*) override {}
};

}  // namespace

bool StartConnectFuzzServers()
{
    static const bool started = Start();
    return started;
}

namespace {

// Without its namespace and servers every input would return at once and a run would pass
// having explored nothing: say so and stop instead.
void RequireServers()
{
    if (StartConnectFuzzServers())
        return;
    fprintf(stderr, "connect fuzz: cannot run without a network namespace and its servers\n");
    abort();
}

}  // namespace

void SetConnectFuzzScript(const uint8_t* data, size_t size)
{
    Script s = Parse(data, size);
    std::lock_guard<std::mutex> g(g_lock);
    g_script = std::move(s);
    g_inputOpen = true;
}

int FuzzConnectServer(const uint8_t* data, size_t size)
{
    RequireServers();
    if (size > kMaxInput)
        return 0;
    SetConnectFuzzScript(data, size);
    const std::string list = WriteServerList();
    {
        CQuixConnection link(0, list.c_str());
        Listener listener;
        link.Connect(&listener, "FuzzSystem");
        link.Close();
    }
    EndInput();
    return 0;
}

int FuzzStunReply(const uint8_t* data, size_t size)
{
    RequireServers();
    if (size > kMaxInput)
        return 0;
    SetConnectFuzzScript(data, size);
    const std::string list = WriteServerList();
    // The probe runs first (its answers come from the script too), then both queries.
    {
        CSTUN_Query query(list.c_str(), 0);
        query.Locate("FuzzSystem");
        query.QueryRelay(L"FuzzSystem");
    }
    EndInput();
    return 0;
}
