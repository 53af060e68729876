// Reliable UDP through a lossy loopback relay: goodput, time to move 10 MB, and the latency of
// 200-byte messages sent every 20 ms; TCP on loopback for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "link/LossyRelay.h"
#include "link/RUDPClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// Two clients joined through the relay, each sending to the relay's port for its own side. Member
// order matters: the ports are initialised before the sockets, whose initialisers fill them in,
// and the relay needs both ports. Destruction runs in reverse, so the clients go before the relay
// they send through.
struct Link {
    uint16_t portA = 0, portB = 0;
    int sockA = BindLoopbackUdp(&portA);
    int sockB = BindLoopbackUdp(&portB);
    LossyRelay relay;
    std::unique_ptr<CRUDPClient> a, b;
    explicit Link(double loss) : relay(portA, portB, LossyRelayRates{loss, 0, 0}, 42)
    {
        // Loss is off while the clients are created and a's receiver starts, so set-up is not
        // exposed to drops; the last line turns it on for the measurement.
        relay.SetRates({});
        b.reset(new CRUDPClient(sockB, LoopbackAddress(relay.PortForB()), 1));
        a.reset(new CRUDPClient(sockA, LoopbackAddress(relay.PortForA()), 0));
        a->SetParams(kRUDPPunchedParams);
        // Only a gets a receiver started: the benchmarks never call Receive on it, whereas they
        // drain b themselves.
        a->StartReceiver();
        relay.SetRates({loss, 0, 0});
    }
};

// Moves `total` bytes from a to b; seconds taken, or a negative value when the link failed.
double Move(CRUDPClient& from, CRUDPClient& to, size_t total)
{
    std::vector<uint8_t> chunk(16384, 0x42);
    auto t0 = Clock::now();
    // Sending has its own thread so that both directions of the link work at once. A failed send
    // just ends the thread; the loop below notices through IsUp or the time limit.
    std::thread sender([&] {
        for (size_t sent = 0; sent < total;) {
            // The last chunk may be shorter. For 10 MB it is not: 10,485,760 / 16384 is exactly
            // 640 chunks.
            size_t n = std::min(chunk.size(), total - sent);
            if (!from.SendUDP(chunk.data(), int(n), 0))
                return;
            sent += n;
        }
    });
    std::vector<uint8_t> buf(65536);
    size_t got = 0;
    while (got < total && to.IsUp() && Clock::now() - t0 < std::chrono::seconds(600)) {
        // A negative result from Receive is raised to 0 before the cast; as a size_t it would
        // become a huge count and end the loop as if all had arrived.
        if (to.WaitReadable(50))
            got += size_t(std::max(0, to.Receive(buf.data(), int(buf.size()))));
    }
    // Taken before the disconnect and the join, so clean-up does not count.
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // After a short transfer nobody reads any more, so the link is taken down before the join,
    // which would otherwise wait on a sender still pushing data.
    if (got < total)
        from.Disconnect(RUDP_STATE_CLOSED);
    sender.join();
    return got == total ? secs : -1;
}

void BM_RudpMove10MB(benchmark::State& state)
{
    // The argument is a percentage: Arg(5) gives a loss of 0.05.
    const double loss = double(state.range(0)) / 100.0;
    const size_t total = 10u << 20;
    double secs = 0;
    for (auto _ : state) {
        Link link(loss);
        secs = Move(*link.a, *link.b, total);
        // Move returns -1 on failure, which is no usable time, so a failed run is reported as 600
        // s, the limit Move itself applies.
        state.SetIterationTime(secs > 0 ? secs : 600);
        char stats[160];
        link.a->StatsText(stats, sizeof(stats));
        state.SetLabel(stats);
    }
    state.counters["seconds_10MB"] = secs;
    state.counters["goodput_MBps"] = secs > 0 ? double(total) / secs / 1e6 : 0;
}

void BM_RudpLatency200B(benchmark::State& state)
{
    const double loss = double(state.range(0)) / 100.0;
    const int count = 250;  // 5 s of messages
    std::vector<double> lat;
    for (auto _ : state) {
        Link link(loss);
        // Sized in full beforehand, so the sender fills slots without moving the vector while the
        // receiver reads others.
        std::vector<Clock::time_point> sentAt(count);
        std::thread sender([&] {
            uint8_t msg[200] = {};
            auto next = Clock::now();
            for (int i = 0; i < count; ++i) {
                std::this_thread::sleep_until(next);
                // The schedule advances from the start time and not from the end of the last send,
                // so delays do not add up: message 100 is due 2000 ms after the first.
                next += std::chrono::milliseconds(20);
                memcpy(msg, &i, sizeof(i));
                // The slot is filled before the send, because the receiver may look it up as soon
                // as the message arrives. The index in the first bytes of the message leads it
                // there.
                sentAt[size_t(i)] = Clock::now();
                if (!link.a->SendUDP(msg, sizeof(msg), 0))
                    return;
            }
        });
        uint8_t buf[200 * 64];
        size_t have = 0;
        int received = 0;
        auto t0 = Clock::now();
        while (received < count && Clock::now() - t0 < std::chrono::seconds(120)) {
            if (!link.b->WaitReadable(50))
                continue;
            // New data goes behind the unfinished message left from the last round. That is at
            // most 199 bytes, so at least 12,601 of the 12,800 are free.
            int n = link.b->Receive(buf + have, int(sizeof(buf) - have));
            if (n <= 0)
                continue;
            have += size_t(n);
            auto now = Clock::now();
            // Receive need not stop at message boundaries. With 450 bytes held, two messages are
            // taken out and 50 bytes move to the front. All messages of one batch share one
            // arrival time.
            while (have >= 200) {
                int i;
                memcpy(&i, buf, sizeof(i));
                // An index out of range is not looked up, but the message still counts as
                // received, so the loop can end.
                if (i >= 0 && i < count)
                    lat.push_back(std::chrono::duration<double, std::milli>(now - sentAt[size_t(i)]).count());
                memmove(buf, buf + 200, have - 200);
                have -= 200;
                ++received;
            }
        }
        if (received < count)
            link.a->Disconnect(RUDP_STATE_CLOSED);
        sender.join();
    }
    std::sort(lat.begin(), lat.end());
    // Index into the sorted list, cut down to a whole number: with 250 samples the median is
    // element 125 and p99 element 247. The min keeps p = 1 inside the list, and an empty list
    // gives 0.
    auto pct = [&](double p) { return lat.empty() ? 0 : lat[std::min(lat.size() - 1, size_t(p * double(lat.size())))]; };
    state.counters["median_ms"] = pct(0.5);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["messages"] = double(lat.size());
}

void BM_TcpMove10MB(benchmark::State& state)
{
    const size_t total = 10u << 20;
    double secs = 0;
    for (auto _ : state) {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = LoopbackAddress(0);
        socklen_t al = sizeof(a);
        bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(l, 1);
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &al);
        int c = socket(AF_INET, SOCK_STREAM, 0);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        int s = accept(l, nullptr, nullptr);
        // The clock starts once the connection stands, just as Move starts its clock after the
        // Link is built.
        auto t0 = Clock::now();
        std::thread sender([&] {
            std::vector<uint8_t> chunk(16384, 0x42);
            for (size_t sent = 0; sent < total;) {
                ssize_t n = send(c, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += size_t(n);
            }
        });
        std::vector<uint8_t> buf(65536);
        size_t got = 0;
        while (got < total) {
            ssize_t n = recv(s, buf.data(), buf.size(), 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        secs = std::chrono::duration<double>(Clock::now() - t0).count();
        sender.join();
        close(c);
        close(s);
        close(l);
        state.SetIterationTime(secs);
    }
    state.counters["seconds_10MB"] = secs;
    state.counters["goodput_MBps"] = double(total) / secs / 1e6;
}

}  // namespace

// The arguments are loss percentages. Manual time takes the seconds from SetIterationTime, which
// leaves building and tearing down the Link out of the figure.
BENCHMARK(BM_RudpMove10MB)->Arg(0)->Arg(2)->Arg(5)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RudpLatency200B)->Arg(0)->Arg(2)->Arg(5)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpMove10MB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
