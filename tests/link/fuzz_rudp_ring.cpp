// Drives both rings of the reliable-UDP layer with arbitrary frames, reads, acknowledgements
// and clock steps; the rings must stay within their slots and never hand out more bytes than
// they took in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/RUDPClient.h"

namespace {

// Once the input has run out, each read gives 0, so a step cut off in the middle still finishes
// with defined values.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t U8() { return n ? (--n, *p++) : 0; }
    uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
};

// Binding to port 0 lets the kernel choose the port, and getsockname writes it back into self;
// what the rings send to self therefore arrives on this same socket.
struct Sink {
    int sock = -1;
    sockaddr_in self{};
    Sink()
    {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l = sizeof(self);
        bind(sock, reinterpret_cast<sockaddr*>(&self), sizeof(self));
        getsockname(sock, reinterpret_cast<sockaddr*>(&self), &l);
    }
    void Drain()
    {
        uint8_t b[4096];
        while (recv(sock, b, sizeof(b), MSG_DONTWAIT) > 0) {
        }
    }
};

// Hands out consecutive numbers until budget is spent; next carries on from one Write to the
// following one.
struct Acks : RUDPAckSource {
    uint16_t next = 0;
    int budget = 0;
    int PopAck(uint16_t* s) override
    {
        if (budget <= 0)
            return 0;
        --budget;
        *s = next++;
        return 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Sink sink;
    Input in{data, size};
    RUDPParams p;
    p.slotCount = 4 + in.U8() % 32;
    p.payloadSize = 3 + in.U8() % 64;
    // Each high mark lies in 0..slotCount and its low mark strictly below it, or both are 0. With
    // 12 slots, a byte of 25 gives a high mark of 25 % 13 = 12.
    p.unackedHigh = in.U8() % (p.slotCount + 1);
    p.unackedLow = p.unackedHigh ? in.U8() % p.unackedHigh : 0;
    p.usedHigh = in.U8() % (p.slotCount + 1);
    p.usedLow = p.usedHigh ? in.U8() % p.usedHigh : 0;
    CRingBuffer rx(p), tx(p);
    Acks acks;
    uint8_t frame[256], out[512];
    uint64_t storedBytes = 0, readBytes = 0;
    uint32_t now = 1000;
    while (in.n) {
        switch (in.U8() % 6) {
        case 0: {
            uint16_t seq = in.U16();
            // Up to three bytes more than payloadSize, so oversized frames are tried too; the
            // largest, 66 + 3 = 69, still fits frame.
            int len = in.U8() % (p.payloadSize + 4);
            for (int i = 0; i < len; ++i)
                frame[i] = in.U8();
            // Only frames taken as new are counted, so handing out a duplicate's bytes again would
            // break the check below.
            if (rx.Store(seq, frame, len) == CRingBuffer::STORE_NEW)
                storedBytes += uint64_t(len);
            break;
        }
        case 1:
            readBytes += uint64_t(rx.Read(out, 1 + in.U8() % 255));
            break;
        case 2: {
            acks.budget = in.U8() % 3;
            int len = in.U8();
            memset(frame, 0x55, sizeof(frame));
            tx.Write(frame, len, sink.sock, sink.self, &acks, in.U8() & 1, now);
            break;
        }
        case 3: {
            uint16_t seqs[8];
            int count = 1 + in.U8() % 8;
            // An odd byte picks an arbitrary number, an even one a number 1 to 8 before the next
            // to be sent. Adding Modulus first lets that wrap: next 2 and distance 5 give Modulus
            // - 3.
            for (int i = 0; i < count; ++i)
                seqs[i] = in.U8() & 1 ? in.U16() : uint16_t((tx.NextSequence() + tx.Modulus() - 1 - in.U8() % 8) % tx.Modulus());
            tx.ProcessACK(seqs, count, sink.sock, sink.self, now);
            break;
        }
        case 4:
            now += uint32_t(in.U8()) * 40;
            tx.TransmitRetries(sink.sock, sink.self, now);
            break;
        default:
            sink.Drain();
            break;
        }
        // One slot must stay free in each ring; abort turns a broken rule into a crash the fuzzer
        // reports.
        if (rx.Used() > p.slotCount - 1 || tx.Used() > p.slotCount - 1 || readBytes > storedBytes)
            abort();
    }
    sink.Drain();
    return 0;
}
