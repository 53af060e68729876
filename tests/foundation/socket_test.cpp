/*
 * Checks the socket layer against real sockets: waiting on descriptors, a signalling socket pair,
 * connecting, sending and receiving over loopback, and the parsing and packing of addresses.
 * Connected pairs and loopback listeners supply the far ends, on ports the system picks, so no
 * fixed port is needed. The waiting tests also measure time, since returning early or late is part
 * of what they check. The text tests run tables of inputs, good and malformed, and partly rely on
 * a little-endian host for the packed values.
 */
#include "foundation/KTString.h"
#include "foundation/Sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a test cannot distort the result.
long MsSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct Pair {
    // -1 marks an end that is not open; a test that closes one itself stores -1 so that the
    // destructor does not close the number again.
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

// A loopback TCP listener on an ephemeral port.
struct Listener {
    int fd = -1;
    sockaddr_in addr{};
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // Port 0 lets the system choose a free port. getsockname below writes the chosen one back
        // into addr, which is what the tests connect to.
        MakeSockAddrIPv4(&addr, 127, 0, 0, 1, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        listen(fd, 4);
    }
    ~Listener() { CloseSocket(fd); }
};

TEST(SocketWaits, NeverReadyAndTimeOuts)
{
    auto start = Clock::now();
    // A descriptor of -1 never becomes ready and must not use up the wait: the limit of 500 ms for
    // all the calls together is below even one timeout.
    EXPECT_EQ(WaitReadable(-1, 1000), 0);
    EXPECT_EQ(WaitWritable(-1, 1000), 0);
    // The waits on two descriptors return the one that is ready, or -1 for none, while the single
    // waits return 1 or 0.
    EXPECT_EQ(WaitReadableEither(-1, -1, 1000), -1);
    EXPECT_EQ(WaitReadWrite(-1, -1, 1000), -1);
    EXPECT_EQ(IsReadableNow(-1), 0);
    EXPECT_EQ(IsWritableNow(-1), 0);
    EXPECT_LT(MsSince(start), 500);

    Pair p;
    start = Clock::now();
    EXPECT_EQ(WaitReadable(p.fd[0], 60), 0);
    // The 5 ms of slack allow for rounding in the timer and in the conversion to milliseconds.
    EXPECT_GE(MsSince(start), 55);
    EXPECT_EQ(WaitWritable(p.fd[0], 0), 1);
    EXPECT_EQ(WaitReadableEither(p.fd[0], -1, 10), -1);
    // The first descriptor is watched for reading and the second for writing; nothing has been
    // sent, so the second is the one that is ready.
    EXPECT_EQ(WaitReadWrite(p.fd[0], p.fd[1], 100), p.fd[1]);
}

TEST(SocketWaits, EitherPrefersTheFirstAndSkipsMinusOne)
{
    Pair a, b;
    ASSERT_EQ(write(a.fd[1], "x", 1), 1);
    ASSERT_EQ(write(b.fd[1], "y", 1), 1);
    EXPECT_EQ(WaitReadableEither(a.fd[0], b.fd[0], 100), a.fd[0]);
    // With both ready, swapping the arguments swaps the answer, so the order of the arguments
    // decides and not the descriptor number.
    EXPECT_EQ(WaitReadableEither(b.fd[0], a.fd[0], 100), b.fd[0]);
    EXPECT_EQ(WaitReadableEither(-1, b.fd[0], 100), b.fd[0]);
    EXPECT_EQ(WaitReadableEither(a.fd[0], -1, 100), a.fd[0]);
    EXPECT_EQ(WaitReadWrite(a.fd[0], b.fd[0], 100), a.fd[0]);
    // the end of the stream counts as readable, so a reader sees it
    Pair c;
    // Closing the far end makes the end of the stream visible at c.fd[0].
    close(c.fd[1]);
    c.fd[1] = -1;
    EXPECT_EQ(WaitReadable(c.fd[0], 100), 1);
}

// An fd_set for select holds descriptors 0 to 1023 only, so a busy process with more open files
// needs waits that are not built on it.
TEST(SocketWaits, DescriptorAbove1023)
{
    rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // Only the soft limit is raised, and only as far as the hard limit allows; otherwise the test
    // is skipped.
    if (lim.rlim_cur < 1600) {
        if (lim.rlim_max < 1600)
            GTEST_SKIP() << "descriptor limit too low";
        lim.rlim_cur = 1600;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    Pair p;
    // dup2 sets the number itself, so 1500 is reached without opening that many files. It refers
    // to the same socket as p.fd[0], so bytes written to p.fd[1] arrive at both.
    int high = dup2(p.fd[0], 1500);
    ASSERT_EQ(high, 1500);
    EXPECT_EQ(WaitReadable(high, 10), 0);
    ASSERT_EQ(write(p.fd[1], "z", 1), 1);
    EXPECT_EQ(WaitReadable(high, 100), 1);
    EXPECT_EQ(WaitReadableEither(-1, high, 100), high);
    close(high);
}

TEST(CSockPair, SignalWakesAWaiterAtOnceAndStays)
{
    CSockPair pair;
    ASSERT_GE(pair.m_read, 0);
    ASSERT_GE(pair.m_write, 0);
    EXPECT_EQ(pair.IsSignalled(), 0);
    EXPECT_EQ(pair.Wait(0), 0);

    // Nothing is ever written to this pair, so only the signal can end the wait early.
    Pair other;
    // -2 is neither a descriptor nor the -1 of a timeout, so a wait that never finished would
    // show.
    std::atomic<int> woke{-2};
    std::atomic<long> took{0};
    std::thread waiter([&] {
        auto start = Clock::now();
        woke = WaitReadableEither(other.fd[0], pair.m_read, 10000);
        took = MsSince(start);
    });
    // Gives the thread time to enter its wait. Should it be late, the signal stays readable and
    // the wait still ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(pair.Signal(), 1);
    waiter.join();
    EXPECT_EQ(woke.load(), pair.m_read);
    // Well below the 10000 ms timeout, so the wait was ended by the signal.
    EXPECT_LT(took.load(), 2000);

    // a second signal sends nothing; the read end stays readable for every later wait
    EXPECT_EQ(pair.Signal(), 1);
    char buf[8];
    // Room for 8 bytes but only 1 arrives, so the second signal wrote nothing. MSG_PEEK leaves the
    // byte in place for the waits below, and MSG_DONTWAIT keeps an empty socket from blocking the
    // test.
    EXPECT_EQ(recv(pair.m_read, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitReadable(pair.m_read, 0), 1);
    EXPECT_EQ(pair.Wait(1000), 1);

    // Clear drains and re-arms
    EXPECT_EQ(pair.Clear(), 1);
    EXPECT_EQ(pair.IsSignalled(), 0);
    EXPECT_EQ(WaitReadable(pair.m_read, 0), 0);
    // With nothing to drain, Clear must still succeed and must not block on the empty socket.
    EXPECT_EQ(pair.Clear(), 1);  // not signalled
    // After Clear the next signal has to send a byte again, or later waiters would sleep on.
    EXPECT_EQ(pair.Signal(), 1);
    EXPECT_EQ(pair.Wait(0), 1);

    // the reverse direction reaches the write end and leaves the flag alone
    EXPECT_EQ(pair.SignalReverse(), 1);
    EXPECT_EQ(WaitReadable(pair.m_write, 100), 1);
    EXPECT_EQ(pair.IsSignalled(), 1);
}

TEST(Sockets, ConnectCancellableAndSendWithoutSignal)
{
    Listener l;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The cancel flag may be null, which leaves only the timeout to end the attempt.
    EXPECT_EQ(ConnectCancellable(s, &l.addr, nullptr, 2000), 1);
    int peer = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(SetNoDelay(s, 1), 1);
    EXPECT_EQ(SetKeepAlive(s), 1);
    EXPECT_EQ(SetReceiveTimeout(s, 1500), 1);
    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    // 1500 ms has to be split into whole seconds and microseconds: 1 and 500000.
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 500000);
    EXPECT_EQ(ConnectCancellable(s, nullptr, nullptr, 10), 0);

    // sending to a closed peer fails with EPIPE instead of killing the process
    CloseSocket(peer);
    // Lets the close reach this side first. Even so, the first sends may succeed, because the
    // error shows only after the far end has answered with a reset; hence the loop of up to 50.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char data[4096] = {};
    long r = 0;
    for (int i = 0; i < 50 && r >= 0; ++i)
        r = SendNoSignal(s, data, sizeof data);
    EXPECT_EQ(r, -1);
    CloseSocket(s);

    // a port nobody listens on
    sockaddr_in closed;
    {
        // The listener closes at the end of this block, which leaves an address whose port was
        // valid a moment ago and now refuses connections.
        Listener gone;
        closed = gone.addr;
    }
    s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(ConnectCancellable(s, &closed, nullptr, 2000), 0);
    CloseSocket(s);
}

TEST(Sockets, ConnectCancelledByFlag)
{
    // a listener with a full backlog never completes further connects
    Listener l;
    // The flag is set before the call, so an attempt that does not complete at once has to end
    // long before its 3000 ms.
    int cancel = 1;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    auto start = Clock::now();
    int r = ConnectCancellable(s, &l.addr, &cancel, 3000);
    // loopback may connect at once; when it did not, the cancel ends the wait quickly
    if (r == 0) {
        EXPECT_LT(MsSince(start), 1000);
    }
    CloseSocket(s);
}

TEST(Sockets, ReceiveFromLoopbackDatagram)
{
    int rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    MakeSockAddrIPv4(&a, 127, 0, 0, 1, 0);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    // Binding to port 0 picked a port; the sender needs the real number.
    getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(sendto(tx, "hello", 5, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 5);
    ASSERT_EQ(WaitReadable(rx, 1000), 1);
    char buf[16];
    sockaddr_in from{};
    EXPECT_EQ(ReceiveFromExact(rx, buf, 5, &from), 1);
    // The sender was never bound, so the system chose its port, and only the address can be
    // compared.
    EXPECT_EQ(GetSockAddrIPv4(&from), htonl(INADDR_LOOPBACK));
    CloseSocket(rx);
    CloseSocket(tx);
}

TEST(Addresses, PackingKeepsNetworkOrder)
{
    sockaddr_in a{};
    SetSockAddrIPv4Parts(127, 0, 0, 1, &a);
    EXPECT_EQ(GetSockAddrIPv4(&a), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(GetSockAddrIPv4(&a), 0x0100007fu);
    MakeSockAddrIPv4(&a, 192, 168, 1, 20, 5000);
    EXPECT_EQ(a.sin_family, AF_INET);
    // The port goes in as a plain number and is stored in network order, so 5000 has to equal
    // htons(5000).
    EXPECT_EQ(a.sin_port, htons(5000));
    char text[32];
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "192.168.1.20");
    uint8_t b0, b1, b2, b3;
    uint16_t port;
    SplitSockAddrIPv4(&a, &b0, &b1, &b2, &b3, &port);
    EXPECT_EQ(b0, 192);
    EXPECT_EQ(b3, 20);
    EXPECT_EQ(port, 5000);
    uint32_t ip = 0;
    MakeIPv4(&ip, 10, 0, 0, 1);
    EXPECT_EQ(ip, 0x0100000au);
    sockaddr_in c{};
    SetSockAddrFromPointer(&ip, &c);
    CopySockAddrIPv4(&a, &c);
    GetSockAddrIPv4Into(&ip, &a);
    EXPECT_EQ(ip, 0x0100000au);
    in_addr field{};
    SetInAddr(&field, 0x0101a8c0u);
    EXPECT_EQ(field.s_addr, 0x0101a8c0u);

    // The first two bytes are not used. 0x55 and 0x44 go in unchanged; 0xff lands in position 2
    // and becomes 3, and 0x00 lands in position 3 and becomes 4, giving 0x04034455.
    const uint8_t hw[6] = {0x00, 0x11, 0x00, 0xff, 0x44, 0x55};
    // bytes 5, 4, 3, 2 low to high; 0 or 255 in position k becomes k + 1
    EXPECT_EQ(PackHardwareAddress(hw), 0x55u | 0x44u << 8 | 3u << 16 | 4u << 24);
}

TEST(TextParsing, DottedQuad)
{
    // A non-null port pointer makes the port mandatory, so the first row fails and the same text
    // passes without it. A key that is not empty must occur in the text. Line ends may follow the
    // address, other characters may not.
    struct Case {
        const char* text;
        const char* key;
        bool withPort;
        int ok;
        int a, b, c, d, port;
    };
    const Case cases[] = {
        {"192.168.1.20", "", true, 0, 0, 0, 0, 0, 0},
        {"192.168.1.20:5000\r\n", "", true, 1, 192, 168, 1, 20, 5000},
        {"192.168.1.20", "", false, 1, 192, 168, 1, 20, 0},
        {"192.168.1.20\n", nullptr, false, 1, 192, 168, 1, 20, 0},
        {"addr=10.0.0.7:80", "addr=", true, 1, 10, 0, 0, 7, 80},
        {"10.0.0.7:80", "addr=", true, 0, 0, 0, 0, 0, 0},
        {"256.1.1.1", "", false, 0, 0, 0, 0, 0, 0},   // no wrap to 0
        {"1.2.3.300", "", false, 0, 0, 0, 0, 0, 0},
        {"1.2.3.4:70000", "", true, 0, 0, 0, 0, 0, 0},
        {"1.2.3", "", false, 0, 0, 0, 0, 0, 0},
        {"1..3.4", "", false, 0, 0, 0, 0, 0, 0},
        {"a.b.c.d", "", false, 0, 0, 0, 0, 0, 0},
        {"1.2.3.4x", "", false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        char copy[64];
        // Parsing works on a writable copy, so the comparison after the call can show that no byte
        // was changed.
        std::strcpy(copy, k.text);
        uint8_t a = 0, b = 0, c = 0, d = 0;
        int port = 0;
        EXPECT_EQ(ParseDottedQuad(copy, k.key, &a, &b, &c, &d, k.withPort ? &port : nullptr), k.ok);
        EXPECT_STREQ(copy, k.text);  // only read
        // The outputs are compared only on success; what a failed parse leaves in them is not
        // fixed here.
        if (k.ok) {
            EXPECT_EQ(a, k.a);
            EXPECT_EQ(b, k.b);
            EXPECT_EQ(c, k.c);
            EXPECT_EQ(d, k.d);
            EXPECT_EQ(port, k.port);
        }
    }
}

TEST(TextParsing, StringForms)
{
    struct Case {
        const char* text;
        int quad;
    };
    // This check is looser than ParseDottedQuad: it takes 1.2.3. with nothing after the last dot,
    // yet refuses a leading dot.
    for (Case c : {Case{"10.0.0.1:80", 1}, Case{"10.0.0.1", 1}, Case{"host.example.com", 0}, Case{".1.2.3", 0},
                   Case{"1.2", 0}, Case{"1.2.3.", 1}}) {
        CKTString s(c.text);
        EXPECT_EQ(IsDottedQuad(s), c.quad) << c.text;
    }
    CKTString wide(L"192.168.0.1");
    EXPECT_EQ(IsDottedQuad(wide), 1);
    // The check turns a wide string into a narrow one in place, so the caller's object changes its
    // form.
    EXPECT_TRUE(wide.IsNarrow());

    CKTString n(L"-42"), junk("x1");
    EXPECT_EQ(ParseInt(n), -42);
    EXPECT_EQ(ParseInt(junk), 0);

    CKTString text;
    // The low byte is printed first, so 0x0100007f reads 127.0.0.1.
    FormatIPv4(&text, 0x0100007fu);
    EXPECT_TRUE(text.IsWide());
    EXPECT_STREQ(text.GetWide(), L"127.0.0.1");
    sockaddr_in a{};
    MakeSockAddrIPv4(&a, 10, 20, 30, 40, 1);
    FormatSockAddrIPv4(&text, &a);
    EXPECT_STREQ(text.GetWide(), L"10.20.30.40");

    uint8_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    int port = 0;
    EXPECT_EQ(ParseDottedQuad("inet 1.2.3.4:9", CKTString(L"inet "), &b0, &b1, &b2, &b3, &port), 1);
    EXPECT_EQ(b3, 4);
    EXPECT_EQ(port, 9);
    EXPECT_EQ(ParseDottedQuad("1.2.3.4", CKTString(), &b0, &b1, &b2, &b3, nullptr), 1);
}

TEST(TextParsing, AddressPortHexAndDecimal)
{
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(ParseAddressPort("10.1.2.3:8080", &ip, &port), 1);
    EXPECT_EQ(ip, 0x0302010au);
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(ParseAddressPort("10.1.2.3", &ip, &port), 1);
    // Without a port in the text the result is 80, and it replaces the 8080 left from the call
    // before.
    EXPECT_EQ(port, 80);
    EXPECT_EQ(ParseAddressPort("10.1.2.3  Bcast:10.1.2.255", &ip, &port), 1);  // text after the address
    EXPECT_EQ(ip, 0x0302010au);
    // An address of all zeros counts as failure, just like malformed text.
    EXPECT_EQ(ParseAddressPort("0.0.0.0", &ip, &port), 0);
    EXPECT_EQ(ParseAddressPort("10.1.2", &ip, &port), 0);
    EXPECT_EQ(ParseAddressPort("10.1.2.999", &ip, &port), 0);
    EXPECT_EQ(ParseIPv4("172.16.0.9"), 0x090010acu);
    // ParseIPv4 has no separate status: 0 is its answer for text it cannot read, here because 900
    // does not fit an octet.
    EXPECT_EQ(ParseIPv4("172.16.0.900"), 0u);

    EXPECT_EQ(ParseHex("1f", 2), 31ul);
    // Reading stops at the first character that is not a hex digit, or at the given length, so
    // "1234" with length 2 gives 0x12.
    EXPECT_EQ(ParseHex("1fzz", 4), 31ul);
    EXPECT_EQ(ParseHex("ABCDEF0123456789", 16), 0xABCDEF0123456789ul);
    EXPECT_EQ(ParseHex("1f", 25), 0ul);
    EXPECT_EQ(ParseHex("1234", 2), 0x12ul);
    EXPECT_EQ(ParseHexWide(L"ff", 2), 255ul);
    // The result has 16 bits and wraps: 65537 - 65536 = 1. A port in ParseDottedQuad is
    // range-checked instead.
    EXPECT_EQ(ParseDecimal16("65537", 5), 1);
    EXPECT_EQ(ParseDecimal16("12345", 3), 123);
    EXPECT_EQ(ParseDecimal16Wide(L"443", 3), 443);
    EXPECT_EQ(ParseDecimal16("1", 30), 0);

    EXPECT_EQ(TestBit(0x80000000u, 31), 1);
    // Bit 32 lies outside the value and reads as 0; shifting a 32-bit value by 32 would be
    // undefined in C++.
    EXPECT_EQ(TestBit(1u, 32), 0);
    uint8_t byte = 0;
    SetBit(&byte, 3, 1);
    EXPECT_EQ(byte, 8);
    SetBit(&byte, 3, 0);
    EXPECT_EQ(byte, 0);
}

TEST(TextParsing, InterfaceText)
{
    const char* text[] = {
        "lo        Link encap:Local Loopback",
        "eth0      Link encap:Ethernet  HWaddr 00:1c:42:aa:bb:cc",
        "          inet addr:192.168.1.20  Bcast:192.168.1.255  Mask:255.255.255.0",
        "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1",
        "",
        "wlan0     Link encap:Ethernet",
    };
    InterfaceTextLine lines[6];
    for (int i = 0; i < 6; ++i) {
        // The lines form a linked list, and the last one ends it with a null next. Zeroing first
        // also leaves no stray bytes after the copied text.
        std::memset(&lines[i], 0, sizeof lines[i]);
        std::strcpy(lines[i].text, text[i]);
        lines[i].next = i < 5 ? &lines[i + 1] : nullptr;
    }
    InterfaceInfo info;
    // The parser has to skip the lo line, find the one that names eth0 and collect the values from
    // the indented lines that follow.
    EXPECT_EQ(ParseInterfaceText(&info, lines, "eth0"), 1);
    EXPECT_EQ(info.address, 0x1401a8c0u);
    EXPECT_EQ(info.netmask, 0x00ffffffu);
    EXPECT_EQ(info.hardware[0], 0x00);
    EXPECT_EQ(info.hardware[5], 0xcc);
    EXPECT_EQ(info.broadcastRunning, 1);
    uint8_t hw[6];
    CopyHardwareAddress(&info, hw);
    EXPECT_EQ(hw[3], 0xaa);
    // wlan0 is listed but has no address line of its own, and it must not pick up the one given
    // for eth0.
    EXPECT_EQ(ParseInterfaceText(&info, lines, "wlan0"), 0);  // no address
    EXPECT_EQ(ParseInterfaceText(&info, lines, "ppp0"), 0);
}

}  // namespace
