// Message throughput of the comm server's pump against a plain recv loop over the same
// loopback TCP set-up, and the time of a whole login against the test controller.
#include "TestController.h"
#include "link/link_test_util.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <memory>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Small messages with a 64 KiB one every 16th: about 1.1 MB per round.
std::vector<uint8_t> MakeStream(int sinkId, int* count)
{
    // The caller needs the message count as well as the bytes, since the pump loop ends on
    // deliveries and not on bytes.
    std::vector<uint8_t> out;
    *count = 0;
    for (int i = 0; i < 256; i++) {
        // The test holds for i = 15, 31, ... 255, so 16 messages carry 65536 bytes and 240 carry
        // 48: 1,048,576 + 11,520 = 1,060,096 payload bytes before whatever Build adds.
        size_t n = (i % 16 == 15) ? 65536 : 48;
        std::vector<uint8_t> m = CTestController::Build(sinkId, 20117, std::vector<uint8_t>(n, static_cast<uint8_t>(i)));
        out.insert(out.end(), m.begin(), m.end());
        ++*count;
    }
    return out;
}

struct Loopback {
    int listenFd = -1;
    int port = 0;
    Loopback()
    {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        // Once listen has run, the kernel completes a client's handshake through the backlog, so
        // it does not matter whether the client connects before or after the sender thread reaches
        // accept.
        listen(listenFd, 1);
        // bind was given port 0, so the real port is known only by asking the socket; it comes
        // back in network byte order.
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Loopback() { close(listenFd); }
    int Accept() { return accept(listenFd, nullptr, nullptr); }
};

void SendAll(int fd, const std::vector<uint8_t>& bytes, int rounds)
{
    for (int r = 0; r < rounds; r++) {
        size_t pos = 0;
        while (pos < bytes.size()) {
            // send may take just part of the data, hence pos. MSG_NOSIGNAL turns a write to a
            // closed peer into an error return instead of a SIGPIPE that would end the process.
            ssize_t n = send(fd, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            pos += static_cast<size_t>(n);
        }
    }
}

const int kRounds = 16;

// Sends the stream kRounds times to the first client of the listener, then closes.
std::thread StartSender(Loopback& l, const std::vector<uint8_t>& stream)
{
    // Both captures are references, so the caller must join the thread before the listener or the
    // stream goes out of scope.
    return std::thread([&l, &stream] {
        int fd = l.Accept();
        SendAll(fd, stream, kRounds);
        close(fd);
    });
}

// Counts deliveries and ignores their content. The count is a plain long without a lock, so it
// relies on delivery in the thread that calls Pump and reads it.
class CountingSink : public CSocketSink {
public:
    void OnMessage(const CKTMSG*) override { count++; }
    long count = 0;
};

void BM_PumpThroughput(benchmark::State& state)
{
    ScopedTempDir dir;
    std::unique_ptr<CKTServer> server(new CKTServer(dir.Dir().c_str()));
    CountingSink sink;
    server->AddSink(&sink);
    int count = 0;
    // The messages carry the id of the registered sink; the plain loop passes 1, because nothing
    // there looks at the id.
    std::vector<uint8_t> stream = MakeStream(sink.GetSinkId(), &count);
    for (auto _ : state) {
        Loopback l;
        std::thread sender = StartSender(l, stream);
        server->ConnectLoopback(l.port);
        sink.count = 0;
        // The target is 256 * 16 = 4096 messages. LinkDown also ends the loop, as the missing
        // messages could no longer arrive.
        while (sink.count < static_cast<long>(count) * kRounds && server->Pump(50) != PumpResult::LinkDown) {
        }
        sender.join();
        server->GetConnection()->Close();
        server->Pump(0);
    }
    // Whole wire bytes count here, not just payload, with the same formula as in the plain loop,
    // so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRounds * static_cast<int64_t>(stream.size()));
    server->RemoveSink(&sink);
}
// Real time, because the sender works in another thread and the pump may wait, neither of which
// shows in this thread's CPU time.
BENCHMARK(BM_PumpThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRecvLoop(benchmark::State& state)
{
    int count = 0;
    std::vector<uint8_t> stream = MakeStream(1, &count);
    std::vector<uint8_t> buffer(1000000);
    for (auto _ : state) {
        Loopback l;
        std::thread sender = StartSender(l, stream);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(l.port));
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        size_t total = 0, want = stream.size() * kRounds;
        // No message is parsed here, so the end of the transfer is known from the byte total
        // alone.
        while (total < want) {
            pollfd p{fd, POLLIN, 0};
            // A wait that times out after 50 ms, the value also given to Pump, simply starts
            // again. A closed peer makes the socket readable, and recv then returns 0, which ends
            // the loop.
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            total += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(buffer.data());
        sender.join();
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRounds * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_PlainRecvLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Login(benchmark::State& state)
{
    CTestController controller;
    CTestController::Options o;
    o.password = "benchmark-password";
    controller.Start(o);
    ScopedTempDir dir;
    std::unique_ptr<CKTServer> server(new CKTServer(dir.Dir().c_str()));
    // Must match the controller's password above. Controller and server are set up once, outside
    // the timed loop, and serve all logins.
    server->SetCredentials(CCredentials("", "benchmark-password"));
    for (auto _ : state) {
        if (server->Connect(controller.GetAddress(), nullptr, 1000) != LinkResult::Up) {
            // SkipWithError only marks the run as failed; the break is still needed to leave the
            // loop.
            state.SkipWithError("login failed");
            break;
        }
        // Closing is part of the measured time, and lets the next Connect start from a closed
        // connection.
        server->GetConnection()->Close();
    }
    controller.Stop();
}
BENCHMARK(BM_Login)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
