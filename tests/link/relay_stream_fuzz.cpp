// What a relay authentication service sends on a relayed media stream, read both ways the
// viewer reads it: a synchronous read for the first data message (ReadReply) and the stream's
// own thread handing each message to its receiver.
#include "foundation/KTThread.h"
#include "link/KTMSG.h"
#include "link/TURNStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The stream's thread ends by itself at the end of the bytes; one that has not by then is woken.
const unsigned kThreadEndMs = 5000;

class ReadingReceiver : public CTURNStreamReceiver {
public:
    void OnStreamMessage(CKTMSG& msg) override
    {
        msg.GetInt32();
        CKTString s;
        msg.ReadString(s);
    }
};

int Listener(int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

// Connections still waiting to be accepted belong to streams of earlier inputs (one whose thread
// connected after the service stopped waiting for it): each would be taken for the next stream's.
void DropStale(int listener)
{
    pollfd p{listener, POLLIN, 0};
    while (poll(&p, 1, 0) == 1) {
        const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        close(c);
    }
}

// The service's side of one stream: the input's bytes, then the end of its sending. The
// caller closes the connection once the viewer has read it all (a close before that could
// reset it, since the viewer's opening message stays unread here).
int Answer(int listener, const uint8_t* data, size_t size)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0)
        return -1;
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return -1;
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(c, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    shutdown(c, SHUT_WR);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Within one socket buffer, so the service's write ends before the viewer reads.
    if (size > 100000)
        return 0;
    static int port = 0;
    static const int listener = Listener(&port);
    if (listener < 0)
        return 0;
    static const bool once = [] {
        SetRelayAuthHost(("127.0.0.1:" + std::to_string(port)).c_str());
        return true;
    }();
    (void)once;
    const uint8_t id[CTURNStream::kIdSize] = {1, 2, 3};
    int service = -1;
    DropStale(listener);
    {
        CTURNStream stream("fuzz", id, 1);
        if (stream.Connect()) {
            service = Answer(listener, data, size);
            uint8_t buffer[4096];
            stream.ReadReply(buffer, sizeof buffer, 100);
            stream.ReadReply(buffer, sizeof buffer, 100);
        }
    }
    if (service >= 0)
        close(service);
    service = -1;
    DropStale(listener);
    {
        ReadingReceiver receiver;
        CTURNStream stream("fuzz", id, 1);
        stream.Start(&receiver);
        service = Answer(listener, data, size);
        // The stream's destructor does not wait for its thread: the input ends only once the
        // thread has, or what it holds would be left for the leak check.
        if (service < 0 || !CKTThread::WaitUntilNoneRuns(kThreadEndMs))
            stream.Wake();
        CKTThread::WaitUntilNoneRuns(~0u);
    }
    if (service >= 0)
        close(service);
    return 0;
}
