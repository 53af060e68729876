/*
 * Checks address texts, the choice of a connect server, the probe that classifies the network and
 * the download of a new server list, the last two against fake servers on loopback. PoolFixture
 * writes a list file and loads a CServerPool from it; ProbeFixture adds two fake servers and hands
 * them the pool's checksum, so that a probe finds the list current. A test then bends one thing,
 * such as a mapped port, a checksum or a reply length, and reads the result from the return code,
 * the requests counted by type, the pool and the file.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "link/BsdSockAddr.h"
#include "link/FakeConnectServer.h"
#include "link/QuixConnection.h"
#include "link/ServerPool.h"

namespace {

struct TempDirectory {
    std::string path;
    TempDirectory()
    {
        const char* base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/ovix-natprobe-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        path = mkdtemp(buf.data()) ? buf.data() : "";
    }
    ~TempDirectory()
    {
        std::string cmd = "rm -rf '" + path + "'";
        (void)!system(cmd.c_str());
    }
    std::string File(const char* name) const { return path + "/" + name; }
};

void WriteFile(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the text is on file when the
    // function returns.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Line(const char* name, uint16_t port) { return std::string(name) + ",127.0.0.1," + std::to_string(port) + "\n"; }

struct Listener : CConnectionListener {
    std::vector<std::string> texts;
    void OnStatus(const char* text) override { texts.push_back(text); }
    bool Saw(const std::string& t) const { return std::find(texts.begin(), texts.end(), t) != texts.end(); }
};

// A pool loaded from a file naming the given servers.
struct PoolFixture : ::testing::Test {
    TempDirectory dir;
    std::string path = dir.File("servers.txt");
    std::unique_ptr<CServerPool> pool;
    void Load(const std::string& text)
    {
        WriteFile(path, text);
        pool.reset(new CServerPool(path.c_str(), 0));
        ASSERT_EQ(pool->Load(), 1);
        pool->ComputeChecksum();
    }
};

}  // namespace

TEST(AddressTexts, IPv4AndIPv6)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8500);
    inet_pton(AF_INET, "127.0.0.9", &a.sin_addr);
    EXPECT_STREQ(SockAddrToText(a), "127.0.0.9:8500");
    AddressRecord rec;
    ASSERT_TRUE(SetAddressRecord(rec, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    EXPECT_STREQ(AddressText(rec), "127.0.0.9:8500");
    // The port comes back in network order, not as 8500.
    EXPECT_EQ(AddressRecordPort(rec), htons(8500));

    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_port = htons(1);
    inet_pton(AF_INET6, "2001:db8::a:1", &b.sin6_addr);
    ASSERT_TRUE(SetAddressRecord(rec, reinterpret_cast<sockaddr*>(&b), sizeof(b)));
    // Each group is written with four upper-case digits, and :: is spelled out as zeros.
    EXPECT_STREQ(AddressText2(rec), "2001:0DB8:0000:0000:0000:0000:000A:0001");
    // Two texts of the two buffers stand side by side.
    EXPECT_STREQ(SockAddrToText(a), "127.0.0.9:8500");
    EXPECT_STREQ(AddressText2(rec), "2001:0DB8:0000:0000:0000:0000:000A:0001");
    // A family that is neither IPv4 nor IPv6 yields port 0.
    rec.family = 7;
    EXPECT_EQ(AddressRecordPort(rec), 0);
}

TEST(AddressTexts, PacketTypeNamesAreThirteenCharacters)
{
    const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 128, 129, 130};
    for (int t : types)
        EXPECT_EQ(strlen(PacketTypeName(t)), 13u) << t;
    EXPECT_STREQ(PacketTypeName(129), "TX PACKET+ACK");
    EXPECT_STREQ(PacketTypeName(3), "FIND ACK     ");
    // The fallback is not padded: it has 7 characters, so code that lines up columns cannot rely
    // on 13.
    EXPECT_STREQ(PacketTypeName(22), "Unknown");
    std::string longText(300, 'q');
    EXPECT_EQ(strlen(CopyToTextBuffer(longText.c_str())), 255u);
}

// The index is the sum of the name's bytes, each taken as signed, read as an unsigned 32-bit
// number modulo the server count. For "AB" that is 65 + 66 = 131, and 131 % 3 = 2. With unsigned
// bytes, 200 followed by "A" would give 265 % 3 = 1 instead of 9 % 3 = 0.
TEST_F(PoolFixture, ChooseServerBySignedByteSum)
{
    Load(Line("s0", 1) + Line("s1", 2) + Line("s2", 3));
    struct Case {
        std::string name;
        int index;
    } cases[] = {
        {"AB", 131 % 3},                       // record 2
        {"A", 65 % 3},                         // record 2
        {std::string("\xC8") + "A", (65 - 56) % 3},  // byte 200 counts as -56
        {"\xFF", int(uint32_t(-1) % 3)},       // a negative sum read as unsigned
    };
    for (const Case& c : cases) {
        ServerRecord* r = pool->ChooseServer(c.name.c_str());
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r, pool->GetServer(c.index)) << c.name;
        // ChooseServer has resolved the host already: the record holds a 16-byte IPv4 address of
        // family 2.
        EXPECT_EQ(r->address.length, 16);
        EXPECT_EQ(r->address.family, 2);
    }
    EXPECT_EQ(pool->ChooseServer(nullptr), nullptr);
}

TEST_F(PoolFixture, ResolveFailsWithoutAHostAndNeverLooksUpAnEmptyName)
{
    Load(Line("s0", 1));
    ServerRecord rec{};
    rec.port = 8500;
    EXPECT_EQ(CServerPool::Resolve(rec), 0);
    strcpy(rec.host, "127.0.0.1");
    EXPECT_EQ(CServerPool::Resolve(rec), 1);
    EXPECT_EQ(rec.address.addr[1], 2);
    // The port lies in bytes 2 and 3, high byte first: 8500 is 0x21, 0x34.
    EXPECT_EQ(rec.address.addr[2] << 8 | rec.address.addr[3], 8500);
    // The default record has no host until the deployment sets one.
    CServerPool fresh(nullptr, 0);
    EXPECT_EQ(fresh.GetCount(), 1);
    // If a host is built in, the call is left out, so that the test looks up no outside name.
    if (GetBuiltInServerHost(0)[0] == 0) {
        EXPECT_EQ(fresh.ChooseServer("home"), nullptr);
    }
}

namespace {

struct ProbeFixture : PoolFixture {
    FakeConnectServer a, b;
    // Answers carry the checksum, and equal sums keep the probe from downloading; a test that
    // wants a download changes it afterwards.
    void LoadBoth()
    {
        Load(Line("a", a.Port()) + Line("b", b.Port()));
        a.checksum = pool->GetChecksum();
        b.checksum = pool->GetChecksum();
    }
    void StartBoth()
    {
        a.Start();
        b.Start();
    }
};

}  // namespace

TEST_F(ProbeFixture, SamePortMeansHolePunchingDifferentPortMeansRelay)
{
    LoadBoth();
    b.mappedPortShift = 1;
    StartBoth();
    // With b's reported port shifted by one the two answers differ, which gives 5; equal ports
    // give 4.
    EXPECT_EQ(ProbeNetworkState(0, *pool, nullptr), 5);
    b.mappedPortShift = 0;
    EXPECT_EQ(ProbeNetworkState(7, *pool, nullptr), 4);
    // The probe request carries the product id.
    std::vector<uint8_t> last = a.Requests().back();
    ASSERT_EQ(last.size(), 5u);
    EXPECT_EQ(last[0], 10);
    EXPECT_EQ(last[1], 7);
}

TEST_F(ProbeFixture, FewerThanTwoAnswersFail)
{
    LoadBoth();
    b.answerProbes = false;
    StartBoth();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ProbeNetworkState(0, *pool, nullptr), 6);
    // Five attempts of one second each; the silent server may not have read the last one yet.
    EXPECT_EQ(b.WaitCountType(10, 5), 5);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4500));
    // One server alone can never give two answers.
    Load(Line("a", a.Port()));
    // The shorter list has another checksum, so the server needs the new one, or a download would
    // start.
    a.checksum = pool->GetChecksum();
    EXPECT_EQ(ProbeNetworkState(0, *pool, nullptr), 6);
}

TEST_F(ProbeFixture, RepliesFromAnotherSenderAreIgnored)
{
    LoadBoth();
    a.replyFromStranger = true;
    a.checksum = 12345;  // would start a download if it were believed
    StartBoth();
    uint8_t mapped[16];
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    // Index 0 gets no answer it accepts and returns 2, index 1 is answered and returns 0, and an
    // index past the list returns 1.
    EXPECT_EQ(ProbeServer(0, sock, *pool, 0, mapped, nullptr), 2);
    EXPECT_EQ(ProbeServer(0, sock, *pool, 1, mapped, nullptr), 0);
    EXPECT_EQ(ProbeServer(0, sock, *pool, 2, mapped, nullptr), 1);  // no such server
    close(sock);
    // Request 17 belongs to the list download; a count of zero shows that the stranger's checksum
    // was not acted on.
    EXPECT_EQ(a.CountType(17), 0);
}

TEST_F(ProbeFixture, ForeignChecksumDownloadsTheListAndProbesAgain)
{
    LoadBoth();
    // The new list names the same two servers under other names; learn its checksum first.
    a.SetList({{"alpha", "127.0.0.1", a.Port()}, {"beta", "127.0.0.1", b.Port()}});
    StartBoth();
    // The scratch pool has a file of its own, so the download that learns the new checksum leaves
    // the tested pool and its file alone.
    CServerPool scratch(dir.File("scratch.txt").c_str(), 0);
    sockaddr_in server = LoopbackAddress(a.Port());
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(scratch.Download(sock, reinterpret_cast<sockaddr*>(&server), sizeof(server), 0, nullptr), 1);
    close(sock);
    const uint32_t newSum = scratch.GetChecksum();
    ASSERT_NE(newSum, pool->GetChecksum());
    // Both servers have to announce the new sum, or the answer of the other would call for one
    // more download.
    a.checksum = newSum;
    b.checksum = newSum;

    Listener l;
    EXPECT_EQ(ProbeNetworkState(0, *pool, &l), 4);
    EXPECT_TRUE(l.Saw("Loading Server List"));
    EXPECT_TRUE(l.Saw("Found 2 Servers"));
    EXPECT_TRUE(l.Saw("Found alpha"));
    EXPECT_EQ(pool->GetCount(), 2);
    EXPECT_STREQ(pool->GetServer(1)->name, "beta");
    EXPECT_EQ(pool->GetChecksum(), newSum);
    EXPECT_EQ(ReadFile(path), "alpha,127.0.0.1," + std::to_string(a.Port()) + "\nbeta,127.0.0.1," +
                                  std::to_string(b.Port()) + "\n");
}

TEST_F(ProbeFixture, EndlessForeignChecksumIsBounded)
{
    LoadBoth();
    a.checksum = 0xdeadbeef;
    b.checksum = 0xdeadbeef;  // never matches what the list gives
    a.SetList({{"alpha", "127.0.0.1", a.Port()}, {"beta", "127.0.0.1", b.Port()}});
    b.SetList({{"alpha", "127.0.0.1", a.Port()}, {"beta", "127.0.0.1", b.Port()}});
    StartBoth();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ProbeNetworkState(0, *pool, nullptr), 6);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The cap: at most six probe requests over both servers, however often the list is fetched
    // again.
    EXPECT_LE(a.CountType(10) + b.CountType(10), 6);
}

TEST_F(ProbeFixture, DownloadEdgeCases)
{
    LoadBoth();
    StartBoth();
    sockaddr_in server = LoopbackAddress(a.Port());
    const sockaddr* sa = reinterpret_cast<sockaddr*>(&server);
    int sock = socket(AF_INET, SOCK_DGRAM, 0);

    // Count replies beyond 32, or negative, fetch 32 entries.
    for (int32_t reported : {40, -5}) {
        std::vector<FakeServerEntry> many;
        for (int i = 0; i < 40; ++i)
            many.push_back({"n" + std::to_string(i), "127.0.0.1", uint16_t(1000 + i)});
        a.SetList(many);
        a.reportedCount = reported;
        int before = a.CountType(17);
        EXPECT_EQ(pool->Download(sock, sa, sizeof(server), 0, nullptr), 1) << reported;
        EXPECT_EQ(pool->GetCount(), 32);
        // One count query and 32 entry queries.
        EXPECT_EQ(a.CountType(17) - before, 33);
    }
    a.reportedCount = -1;

    // Names and hosts that would split or add lines of the file are refused; fixed fields
    // that fill their width are terminated.
    a.SetList({{"ok", "127.0.0.1", 1},
               {"evil,name", "127.0.0.1", 2},
               {"evil", "127.0.0.1\n9.9.9.9", 3},
               {"cr\r", "127.0.0.1", 4},
               {std::string(64, 'N'), std::string(128, 'h'), 5}});
    ASSERT_EQ(pool->Download(sock, sa, sizeof(server), 0, nullptr), 1);
    // Only the first and the last entry pass; the comma, the line feed and the carriage return
    // cost the others their place.
    ASSERT_EQ(pool->GetCount(), 2);
    EXPECT_STREQ(pool->GetServer(0)->name, "ok");
    // 64 and 128 characters fill the fields, and the last byte goes to the terminator.
    EXPECT_EQ(strlen(pool->GetServer(1)->name), 63u);
    EXPECT_EQ(strlen(pool->GetServer(1)->host), 127u);
    EXPECT_EQ(pool->GetServer(1)->port, 5);
    std::string file = ReadFile(path);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
    EXPECT_EQ(file.find("9.9.9.9"), std::string::npos);

    // An entry reply shorter than its layout breaks the download off: the default is left.
    const uint32_t sumBefore = pool->GetChecksum();
    a.SetList({{"x", "127.0.0.1", 1}});
    a.entryReplyLength = 100;
    EXPECT_EQ(pool->Download(sock, sa, sizeof(server), 0, nullptr), 0);
    EXPECT_EQ(pool->GetCount(), 1);
    EXPECT_STREQ(pool->GetServer(0)->name, "QuixConnect");
    // A broken download does not recompute the sum, so it is still that of the list before.
    EXPECT_EQ(pool->GetChecksum(), sumBefore);
    a.entryReplyLength = 0;

    // No answer to the count query leaves the pool as it was.
    Load(Line("a", a.Port()) + Line("b", b.Port()));
    // With the server stopped the count query fails, before the old list is given up; a failure
    // among the entries, as above, does lose it.
    a.Stop();
    EXPECT_EQ(pool->Download(sock, sa, sizeof(server), 0, nullptr), 0);
    EXPECT_EQ(pool->GetCount(), 2);
    close(sock);
}

namespace {

// Opens the zoned flag to the tests; it must be set before Download, because it selects the
// request type and the file format.
struct ZonedPool : CServerPool {
    using CServerPool::CServerPool;
    void SetZoned() { m_zoned = 1; }
};

}  // namespace

TEST_F(ProbeFixture, ZonedListDownloadAndChoiceInAZone)
{
    LoadBoth();
    a.SetList({{"e1", "127.0.0.1", 11, "eu"}, {"u1", "127.0.0.1", 21, "us"}, {"e2", "127.0.0.1", 12, "eu"},
               {"bad", "127.0.0.1", 1, "z,z"}});
    StartBoth();
    ZonedPool zoned(path.c_str(), 0);
    zoned.SetZoned();
    sockaddr_in server = LoopbackAddress(a.Port());
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    Listener l;
    ASSERT_EQ(zoned.Download(sock, reinterpret_cast<sockaddr*>(&server), sizeof(server), 0, &l), 1);
    close(sock);
    // One count query and four entry queries: the refused entry with a comma in its zone is
    // fetched as well.
    EXPECT_EQ(a.CountType(25), 5);
    EXPECT_EQ(a.CountType(17), 0);
    ASSERT_EQ(zoned.GetCount(), 3);
    EXPECT_STREQ(zoned.GetServer(1)->zone, "us");
    EXPECT_EQ(zoned.GetServer(2)->port, 12);
    EXPECT_EQ(ReadFile(path), "eu,e1,127.0.0.1,11\nus,u1,127.0.0.1,21\neu,e2,127.0.0.1,12\n");
    // "A" sums to 65: the second of the two "eu" servers; a zone without servers falls back.
    EXPECT_STREQ(zoned.ChooseInZone("A", "eu")->name, "e2");
    EXPECT_STREQ(zoned.ChooseInZone("A", "us")->name, "u1");
    // No server is in "asia", so the index runs over the whole list: 65 % 3 = 2, which is e2.
    EXPECT_STREQ(zoned.ChooseInZone("A", "asia")->name, zoned.ChooseServer("A")->name);
}
