// Font selection from "font.config" and the font download through the controller link,
// against the test controller over loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TestController.h"
#include "foundation/KTFile.h"
#include "foundation/KTTime.h"
#include "foundation/TempDir.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/FontSelect.h"
#include "graphics/text/KTFontServer.h"
#include "graphics/text/PlatformFontServer.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "text_util.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// "font.config" written as the viewer's files are: int32 mode, then a string record.
void WriteConfigRaw(const std::string& dir, int mode, const char* name)
{
    CKTFile f((dir + "/font.config").c_str());
    ASSERT_EQ(1, f.Open(CKTFile::kWrite));
    f.WriteInt(int32_t(mode));
    f.WriteString(CKTString(name));
}

class FontSelectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, GetTempDirectory(&dirText));
        dir = dirText.GetNarrow();
        ttf = FindFontFile("DejaVu Sans");
        ASSERT_FALSE(ttf.empty());
    }
    ScopedTmpDir tmp;
    CKTString dirText;
    std::string dir, ttf;
};

TEST_F(FontSelectTest, ConfigChoosesTheServer)
{
    WriteAll(dir + "/empty.ttf", {});
    WriteAll(dir + "/real.ttf", ReadAll(ttf));
    WriteAll(tmp.Path() + "/outside.ttf", ReadAll(ttf));
    struct {
        const char* name;
        int mode;
        const char* font;
        bool freeType;
    } cases[] = {
        {"no config", -1, nullptr, false},
        {"mode 1, real font", 1, "real.ttf", true},
        {"mode 1, empty file", 1, "empty.ttf", false},
        {"mode 1, missing file", 1, "missing.ttf", false},
        {"mode 0, real font", 0, "real.ttf", false},
        {"mode 1, name climbing out", 1, "../outside.ttf", false},
        {"mode 1, name with a path", 1, "/etc/passwd", false},
        {"mode 1, dot-dot", 1, "..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((dir + "/font.config").c_str());
        if (c.mode >= 0)
            WriteConfigRaw(dir, c.mode, c.font);
        std::unique_ptr<CFontServer> s(CreateFontServer());
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.freeType ? 1 : 0, s->m_kind);
        if (c.freeType) {
            EXPECT_EQ(1, s->IsFont((dir + "/" + c.font).c_str()));
            EXPECT_GT(s->GetTextExtent(16, CKTString("Measured"), 0).width, 0);
        } else {
            EXPECT_NE(nullptr, dynamic_cast<CmacFontServer*>(s.get()));
        }
    }
}

TEST_F(FontSelectTest, WriteFontConfigRecordsModeAndName)
{
    ASSERT_EQ(1, WriteFontConfig(0, ""));
    std::vector<uint8_t> bytes = ReadAll(dir + "/font.config");
    EXPECT_EQ(std::vector<uint8_t>(8, 0), bytes);  // mode 0 and an empty string record
    ASSERT_EQ(1, WriteFontConfig(1, "Font A.ttf"));
    CKTFile f((dir + "/font.config").c_str());
    ASSERT_EQ(1, f.Open(CKTFile::kRead));
    int32_t mode = 0;
    CKTString name;
    ASSERT_EQ(1, f.ReadInt(&mode));
    ASSERT_EQ(1, f.ReadString(&name));
    EXPECT_EQ(1, mode);
    EXPECT_EQ(0, name.Compare("Font A.ttf"));
    EXPECT_EQ(0, WriteFontConfig(1, "../escape.ttf"));
    EXPECT_EQ(0, WriteFontConfig(1, "sub/dir.ttf"));
}

TEST_F(FontSelectTest, AnnouncementsChooseTheServerAndRecordIt)
{
    const std::vector<uint8_t> font = ReadAll(ttf);
    WriteAll(dir + "/here.ttf", font);
    const uint32_t sum = SumFileBytes("here.ttf");
    ASSERT_NE(0u, sum);
    int rerender = -1;

    // The file is here with that sum: a FreeType server on it, recorded in the config.
    CFontServer* s = OnFontAnnouncement(new CmacFontServer(), "here.ttf", sum, &rerender);
    EXPECT_EQ(1, s->m_kind);
    EXPECT_EQ(1, s->IsFont((dir + "/here.ttf").c_str()));
    EXPECT_EQ(1, rerender);
    std::unique_ptr<CFontServer> fromConfig(CreateFontServer());
    EXPECT_EQ(1, fromConfig->IsFont((dir + "/here.ttf").c_str()));

    // The same announcement again keeps the server.
    CFontServer* same = OnFontAnnouncement(s, "here.ttf", sum, &rerender);
    EXPECT_EQ(s, same);
    EXPECT_EQ(0, rerender);

    // A sum of 0 goes back to the platform font even from a FreeType server.
    s = OnFontAnnouncement(same, "here.ttf", 0, &rerender);
    EXPECT_NE(nullptr, dynamic_cast<CmacFontServer*>(s));
    EXPECT_EQ(1, rerender);
    EXPECT_EQ(std::vector<uint8_t>(8, 0), ReadAll(dir + "/font.config"));

    // A name that climbs out keeps the current server and starts nothing.
    CFontServer* kept = OnFontAnnouncement(s, "../here.ttf", 1234, &rerender);
    EXPECT_EQ(s, kept);
    EXPECT_EQ(nullptr, kept->m_downloadFile);
    delete kept;
}

TEST_F(FontSelectTest, SumFileBytesWrapsAndRefusesOtherNames)
{
    std::vector<uint8_t> bytes(20000, 0xff);
    bytes[0] = 1;
    WriteAll(dir + "/sum.bin", bytes);
    EXPECT_EQ(uint32_t(19999u * 255u + 1u), SumFileBytes("sum.bin"));
    EXPECT_EQ(0u, SumFileBytes("missing.bin"));
    WriteAll(tmp.Path() + "/outer.bin", bytes);
    EXPECT_EQ(0u, SumFileBytes("../outer.bin"));
    EXPECT_EQ(0u, SumFileBytes(nullptr));
    EXPECT_EQ(dir + "/RODIVEVIVU.FONT", std::string(GetBitmapFontPath().GetNarrow()));
}

// The sums of the last 8 files summed are kept, by device, inode, size and modification time to
// the nanosecond; past 8 the one used longest ago goes. GetSummedFontBytes tells what was read.
TEST_F(FontSelectTest, SumsAreKeptForTheEightFilesUsedLast)
{
    auto write = [&](const std::string& name, uint8_t value, long nsec) {
        WriteAll(dir + "/" + name, std::vector<uint8_t>(1000, value));
        const struct timespec at[2] = {{0, UTIME_OMIT}, {1700000000, nsec}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, (dir + "/" + name).c_str(), at, 0));
    };
    // Summed reading nothing, or reading the file, and giving its sum.
    auto kept = [&](const std::string& name, uint8_t value) {
        const uint64_t before = GetSummedFontBytes();
        EXPECT_EQ(1000u * value, SumFileBytes(name.c_str())) << name;
        return GetSummedFontBytes() == before;
    };
    for (int i = 0; i < 9; ++i)
        write("f" + std::to_string(i) + ".ttf", uint8_t(i + 1), 100);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(kept("f" + std::to_string(i) + ".ttf", uint8_t(i + 1)));
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(kept("f" + std::to_string(i) + ".ttf", uint8_t(i + 1))) << i;
    // f0 was used last of all but f7 (the last pass went in order): a ninth file pushes out f1.
    EXPECT_TRUE(kept("f0.ttf", 1));
    EXPECT_FALSE(kept("f8.ttf", 9));
    EXPECT_TRUE(kept("f0.ttf", 1));
    EXPECT_FALSE(kept("f1.ttf", 2));
    // Written again in place, of the same size, within the same second.
    write("f0.ttf", 42, 200);
    EXPECT_FALSE(kept("f0.ttf", 42));
    EXPECT_TRUE(kept("f0.ttf", 42));
    // Another file of the same size and time put in its place.
    write("other.ttf", 43, 200);
    ASSERT_EQ(0, rename((dir + "/other.ttf").c_str(), (dir + "/f0.ttf").c_str()));
    EXPECT_FALSE(kept("f0.ttf", 43));
}

// The store keeps the newest fonts within its count and byte bounds: a font past the byte bound
// removes as few of the oldest as bring the store within it, and a font downloaded again is
// the newest. (The files are sparse: only their sizes count.)
TEST_F(FontSelectTest, TheStoreRemovesTheFewestOldestAndKeepsTheNewestLast)
{
    auto make = [&](const std::string& name, int64_t bytes) {
        WriteAll(dir + "/" + name, {});
        ASSERT_EQ(0, truncate((dir + "/" + name).c_str(), off_t(bytes)));
    };
    auto exists = [&](const std::string& name) { return access((dir + "/" + name).c_str(), F_OK) == 0; };
    const int64_t third = kMaxFontStoreBytes / 3 - 1024;
    for (const char* n : {"a.ttf", "b.ttf", "c.ttf"}) {
        make(n, third);
        EXPECT_EQ(0, AddToFontStore(n));
    }
    // Downloaded again: the newest.
    EXPECT_EQ(0, AddToFontStore("a.ttf"));
    EXPECT_EQ((std::vector<std::string>{"b.ttf", "c.ttf", "a.ttf"}), GetFontStore());
    // Just past the byte bound: the oldest alone goes.
    make("d.ttf", 8 * 1024);
    EXPECT_EQ(1, AddToFontStore("d.ttf"));
    EXPECT_EQ((std::vector<std::string>{"c.ttf", "a.ttf", "d.ttf"}), GetFontStore());
    EXPECT_FALSE(exists("b.ttf"));
    EXPECT_TRUE(exists("c.ttf") && exists("a.ttf") && exists("d.ttf"));
    // The count bound: the oldest go, the one added again stays.
    std::vector<std::string> names = {"c.ttf", "a.ttf", "d.ttf"};
    for (int i = 0; int(names.size()) < kMaxStoredFonts; ++i) {
        names.push_back("n" + std::to_string(i) + ".ttf");
        make(names.back(), 100);
        EXPECT_EQ(0, AddToFontStore(names.back().c_str()));
    }
    EXPECT_EQ(0, AddToFontStore("c.ttf"));
    make("last.ttf", 100);
    EXPECT_EQ(1, AddToFontStore("last.ttf"));
    EXPECT_TRUE(exists("c.ttf"));
    EXPECT_FALSE(exists("a.ttf"));
    const std::vector<std::string> store = GetFontStore();
    ASSERT_EQ(size_t(kMaxStoredFonts), store.size());
    EXPECT_EQ("c.ttf", store[store.size() - 2]);
    EXPECT_EQ("last.ttf", store.back());
    // The viewer's own files never enter it, chosen or not.
    ASSERT_EQ(1, WriteFontConfig(0, ""));
    EXPECT_EQ(0, AddToFontStore("font.config"));
    EXPECT_EQ(store, GetFontStore());
    EXPECT_TRUE(exists("font.config"));
}

TEST_F(FontSelectTest, DownloadNeedsAPlainNameAndALink)
{
    CmacFontServer s;
    EXPECT_EQ(0, s.RequestFontDownload("../escape.ttf"));
    EXPECT_EQ(nullptr, s.m_downloadFile);
    EXPECT_EQ(0, s.RequestFontDownload("a/b.ttf"));
    // A plain name but no comm server: nothing runs.
    ASSERT_EQ(nullptr, GetKTServer());
    EXPECT_EQ(0, s.RequestFontDownload("font.ttf"));
    EXPECT_EQ(nullptr, s.m_downloadFile);
    CKTMSG data(kFontDownloadSink, kFontDownloadData, 0);
    data.AddInt32(4);
    data.AddInt32(4);
    data.AddInt32(0);
    CKTMSG wrapped(data.GetRawBuffer(), size_t(data.GetRawSize()));
    EXPECT_EQ(0, s.OnFontData(&wrapped));  // no download running
}

// Hands every font data message to the server under test, as the main window does.
class FontDataSink : public CSocketSink {
public:
    explicit FontDataSink(CFontServer** server) : CSocketSink(kFontDownloadSink), m_server(server) {}
    void OnMessage(const CKTMSG* msg) override
    {
        ++messages;
        if (*m_server && (*m_server)->OnFontData(msg) == 1)
            ++completed;
    }
    int messages = 0;
    int completed = 0;

private:
    CFontServer** m_server;
};

class FontDownloadTest : public FontSelectTest {
protected:
    void SetUp() override
    {
        FontSelectTest::SetUp();
        comm.reset(new CKTServer((dir + "/").c_str()));
        comm->SetClientIdentity(CKTString("UUID"), CKTString(L"Machine"), CKTString("UUID2"), CKTString("1.0"));
        CTestController::Options o;
        o.password = "pw";
        ASSERT_GE(controller.Start(o), 0);
        comm->SetCredentials(CCredentials("", "pw"));
        ASSERT_EQ(LinkResult::Up, comm->Connect(controller.GetAddress(), nullptr, 3000));
        server = new CmacFontServer();
        sink.reset(new FontDataSink(&server));
        comm->AddSink(sink.get());
    }
    void TearDown() override
    {
        if (comm && sink)
            comm->RemoveSink(sink.get());
        delete server;
        comm.reset();
        controller.Stop();
    }
    // Pumps the link until the sink has seen the messages or the time is up.
    void PumpUntil(int messages, int timeoutMs)
    {
        const uint32_t start = GetMonotonicMs();
        while (sink->messages < messages && GetMonotonicMs() - start < uint32_t(timeoutMs))
            comm->Pump(20);
    }
    static std::vector<uint8_t> Chunk(int32_t total, const std::vector<uint8_t>& bytes, size_t from, size_t len,
                                      int32_t claimed = -1)
    {
        std::vector<uint8_t> p;
        CTestController::PutInt32(p, total);
        CTestController::PutInt32(p, claimed >= 0 ? claimed : int32_t(len));
        p.insert(p.end(), bytes.begin() + long(from), bytes.begin() + long(from + len));
        return p;
    }

    std::unique_ptr<CKTServer> comm;
    CTestController controller;
    CFontServer* server = nullptr;
    std::unique_ptr<FontDataSink> sink;
};

TEST_F(FontDownloadTest, ThreeChunksOfARealFontArriveByteEqualAndTheNewServerMeasures)
{
    const std::vector<uint8_t> font = ReadAll(ttf);
    ASSERT_GT(font.size(), 3000u);
    ASSERT_EQ(1, server->RequestFontDownload("Downloaded Font.ttf"));
    ASSERT_TRUE(controller.WaitForMessage(kFontDownloadRequest, 3000));
    bool seen = false;
    for (const TestCtlMessage& m : controller.Received()) {
        if (m.msgId != kFontDownloadRequest)
            continue;
        seen = true;
        EXPECT_EQ(kFontDownloadSink, m.sinkId);
        std::vector<uint8_t> want;
        CTestController::PutString(want, "Downloaded Font.ttf");
        EXPECT_EQ(want, m.payload);
    }
    EXPECT_TRUE(seen);

    const int32_t total = int32_t(font.size());
    const size_t a = font.size() / 3, b = font.size() / 3 * 2;
    ASSERT_TRUE(controller.SendMessage(kFontDownloadSink, kFontDownloadData, Chunk(total, font, 0, a)));
    ASSERT_TRUE(controller.SendMessage(kFontDownloadSink, kFontDownloadData, Chunk(total, font, a, b - a)));
    PumpUntil(2, 3000);
    EXPECT_EQ(2, sink->messages);
    EXPECT_EQ(0, sink->completed);
    EXPECT_EQ(int(b), server->m_received);
    ASSERT_TRUE(controller.SendMessage(kFontDownloadSink, kFontDownloadData, Chunk(total, font, b, font.size() - b)));
    PumpUntil(3, 3000);
    EXPECT_EQ(1, sink->completed);
    EXPECT_EQ(nullptr, server->m_downloadFile);
    EXPECT_EQ(dir + "/Downloaded Font.ttf", std::string(CKTString(server->GetDownloadPath()).GetNarrow()));
    EXPECT_EQ(font, ReadAll(dir + "/Downloaded Font.ttf"));

    // A fourth message for the same sink finds no download and is ignored.
    ASSERT_TRUE(controller.SendMessage(kFontDownloadSink, kFontDownloadData, Chunk(total, font, 0, 100)));
    PumpUntil(4, 3000);
    EXPECT_EQ(1, sink->completed);
    EXPECT_EQ(font, ReadAll(dir + "/Downloaded Font.ttf"));

    server = ReplaceWithDownloadedFont(server);
    ASSERT_NE(nullptr, server);
    EXPECT_EQ(1, server->m_kind);
    EXPECT_EQ(1, server->IsFont((dir + "/Downloaded Font.ttf").c_str()));
    const TextExtent e = server->GetTextExtent(20, CKTString("Measured with the new font"), 0);
    EXPECT_GT(e.width, 100);
    EXPECT_EQ(20, e.height);
}

TEST_F(FontDownloadTest, AnnouncedFontThatIsNotHereIsRequested)
{
    WriteAll(dir + "/stale.ttf", {1, 2, 3});
    int rerender = -1;
    CFontServer* s = OnFontAnnouncement(server, "stale.ttf", 999, &rerender);
    EXPECT_EQ(server, s);
    EXPECT_EQ(0, rerender);
    EXPECT_NE(nullptr, server->m_downloadFile);
    ASSERT_TRUE(controller.WaitForMessage(kFontDownloadRequest, 3000));
    EXPECT_EQ(1, controller.CountReceived(kFontDownloadRequest));
}

TEST_F(FontDownloadTest, ChunksThatDoNotFitTheirMessageOrTheTotalEndTheDownload)
{
    const std::vector<uint8_t> font = ReadAll(ttf);
    struct {
        const char* name;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"length beyond the message", Chunk(1000, font, 0, 100, 5000)},
        {"chunk beyond the total", Chunk(50, font, 0, 100)},
        {"negative total", Chunk(-1, font, 0, 10)},
        {"header cut short", std::vector<uint8_t>{1, 0, 0}},
    };
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(1, server->RequestFontDownload("bad.ttf"));
        ASSERT_NE(nullptr, server->m_downloadFile);
        ASSERT_TRUE(controller.SendMessage(kFontDownloadSink, kFontDownloadData, c.payload));
        PumpUntil(++sent, 3000);
        EXPECT_EQ(0, sink->completed);
        EXPECT_EQ(nullptr, server->m_downloadFile);
    }
    // A new request after a failed one starts from zero.
    ASSERT_EQ(1, server->RequestFontDownload("bad.ttf"));
    EXPECT_EQ(0, server->m_received);
    ASSERT_TRUE(controller.SendMessage(kFontDownloadSink, kFontDownloadData, Chunk(10, font, 0, 10)));
    PumpUntil(++sent, 3000);
    EXPECT_EQ(1, sink->completed);
    EXPECT_EQ(std::vector<uint8_t>(font.begin(), font.begin() + 10), ReadAll(dir + "/bad.ttf"));
}

}  // namespace
