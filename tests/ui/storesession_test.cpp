// The graphic store, the resource cache and the font download in whole sessions against the
// test controller on loopback.
#include <gtest/gtest.h>

#include <cstring>

#include "TestController.h"
#include "session_display.h"
#include "foundation/Debug.h"
#include "foundation/KTTime.h"
#include "foundation/TempDir.h"
#include "graphics/FontServer.h"
#include "graphics/gl/GLThread.h"
#include "graphics/text/FontSelect.h"
#include "graphics/text_util.h"
#include "link/KTServer.h"
#include "link/QuixConnection.h"
#include "ui/GraphicStore.h"
#include "ui/ResourceManager.h"
#include "ui/store_test_util.h"
#include "ui/ui_test_util.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

UiTime TestClock::now{1000000u, 0};

namespace {

constexpr int kW = 256, kH = 256;

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Payload(const CKTMSG& m)
{
    const uint8_t* p = m.GetPayload();
    return std::vector<uint8_t>(p, p + m.GetLength());
}

bool IsRed(uint32_t px) { return PixR(px) > 250 && PixG(px) < 4; }
bool IsGreen(uint32_t px) { return PixG(px) > 250 && PixR(px) < 4 && PixB(px) < 4; }

// Waits for a condition checked every 10 ms; the bound only guards against a hang.
template <typename F>
bool WaitUntil(F f, int ms = kSessionHangGuardMs)
{
    for (int i = 0; i < ms / 10; ++i) {
        if (f())
            return true;
        SleepMs(10);
    }
    return f();
}

// A PNG of one colour, w x h, as a palette image written row by row (an 8000 x 8000 one takes
// some 70 kB).
std::vector<uint8_t> OneColourPNG(int w, int h, uint32_t rgb)
{
    std::vector<uint8_t> out = {137, 80, 78, 71, 13, 10, 26, 10};
    auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
        const uint32_t n = uint32_t(data.size());
        for (int s : {24, 16, 8, 0})
            out.push_back(uint8_t(n >> s));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uLong crc = crc32(0L, body.data(), uInt(body.size()));
        for (int s : {24, 16, 8, 0})
            out.push_back(uint8_t(crc >> s));
    };
    auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int s : {24, 16, 8, 0})
            v.push_back(uint8_t(x >> s));
    };
    std::vector<uint8_t> ihdr;
    be32(ihdr, uint32_t(w));
    be32(ihdr, uint32_t(h));
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("PLTE", {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)});
    std::vector<uint8_t> idat;
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<uint8_t> row(size_t(w) + 1, 0);  // filter 0, palette index 0
    std::vector<uint8_t> buffer(1 << 16);
    for (int y = 0; y <= h; ++y) {
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = y < h ? uInt(row.size()) : 0;
        const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            idat.insert(idat.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return out;
}

// The process's resident memory, in bytes.
int64_t ResidentBytes()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

class StoreSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A private temporary directory of the test's own: cache files and fonts go there.
        const char* base = getenv("TMPDIR");
        savedTmp = base ? base : "";
        dir = MakeScratchDir("ovix-ui-store-");
        ASSERT_FALSE(dir.empty());
        setenv("TMPDIR", dir.c_str(), 1);
        delete g_pResourceManager;
        g_pResourceManager = nullptr;
        if (!g_pGraphicStore)
            g_pGraphicStore = new CGraphicStore();
        ASSERT_TRUE(ConnectToTestController(controller, server, &listener, dir));
        display.harness = CGLHarness::Get(kW, kH);
        ASSERT_NE(nullptr, display.harness) << CGLHarness::Error();
    }
    void TearDown() override
    {
        StopWindow();
        server.reset();
        controller.Stop();
        delete g_pGraphicStore;
        g_pGraphicStore = nullptr;
        delete g_pResourceManager;
        g_pResourceManager = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (savedTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", savedTmp.c_str(), 1);
    }
    void StartWindow()
    {
        wnd.reset(display.StartWindow(kW, kH));
    }
    void StopWindow()
    {
        if (!wnd)
            return;
        wnd->StopRenderThread();
        wnd->StopCommThread();
        EXPECT_TRUE(display.harness->MakeCurrent());
        wnd.reset();
        SetMainWndShellBridge(MainWndShellBridge());
    }
    void SendToViewer(const CKTMSG& m) { ASSERT_TRUE(controller.SendMessage(m.GetSinkId(), m.GetMsgId(), Payload(m))); }
    // A font announced (20156) with a sum the file does not have, then downloaded in chunks of
    // n bytes of the value n (its byte sum n x (n % 256)), until both 20210 came.
    void DownloadFont(const std::string& name, size_t n)
    {
        MsgBuilder choice(20156);
        choice.I32(60).I32(40).Str("").I32(0).Str(name.c_str()).I32(1);
        const int asked = controller.CountReceived(kFontDownloadRequest);
        SendToViewer(*choice.Get());
        ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(kFontDownloadRequest) > asked; }));
        std::vector<uint8_t> chunk(std::min<size_t>(n, 1 << 19), uint8_t(n));
        for (size_t off = 0; off < n; off += chunk.size()) {
            const size_t k = std::min(chunk.size(), n - off);
            MsgBuilder data(kFontDownloadData, kFontDownloadSink);
            data.I32(int(n)).I32(int(k)).Raw(chunk.data(), int(k));
            SendToViewer(*data.Get());
        }
        fontsReady += 2;
        ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(kFontReady) >= fontsReady; }));
    }
    static bool FontFileExists(const std::string& name)
    {
        CKTString p(KT_NARROW);
        return GetTempFilePath(name.c_str(), &p) && access(p.GetNarrow(), F_OK) == 0;
    }
    int fontsReady = 0;
    // 5500 with tag, until its 5510 comes back: every message sent before it has been handled.
    bool Ping(int tag, int ms = kSessionHangGuardMs)
    {
        MsgBuilder m(5500);
        m.I32(tag);
        SendToViewer(*m.Get());
        return WaitUntil([&] {
            for (const TestCtlMessage& r : controller.Received())
                if (r.msgId == 5510 && r.payload.size() >= 4 && r.payload[0] == uint8_t(tag))
                    return true;
            return false;
        }, ms);
    }
    // 20110 of an NPF image of 8 x 8 pixels of one colour.
    void SendNPFImage(int id, uint32_t colour)
    {
        const std::vector<uint8_t> npf = MakeNPF(8, 8, colour);
        MsgBuilder add(20110);
        add.I32(id).I32(0).I32(10).I32(int(npf.size())).Bytes(npf);
        SendToViewer(*add.Get());
    }
    // n image surfs (type 2) under the window, surf firstSurf + k showing image firstImage + k
    // in rect(k) in both layouts.
    template <typename Rect>
    void SendImageSurfs(int n, int firstSurf, int firstImage, Rect rect)
    {
        auto create = RecordMessage(20114, n);
        for (int k = 0; k < n; ++k) {
            create->AddInt32(0);  // parent
            create->AddInt32(firstSurf + k);
            create->AddUInt32(2u | (255u << 20) | 0x10000000u);
            const CKTRect r = rect(k);
            create->AddRect(r);
            create->AddRect(r);
            create->AddUInt32(0);
            create->AddInt32(firstImage + k);
            create->AddInt32(firstImage + k);
        }
        SendToViewer(*create);
    }
    // The cached ids of the last 20000 the controller received.
    std::vector<std::vector<uint8_t>> SessionStartIds()
    {
        std::vector<std::vector<uint8_t>> ids;
        TestCtlMessage m;
        for (const TestCtlMessage& r : controller.Received())
            if (r.msgId == 20000)
                m = r;
        std::vector<uint8_t> wire = CTestController::Build(m.sinkId, m.msgId, m.payload);
        CKTMSG msg(wire.data(), wire.size());
        for (int i = 0; i < 13; ++i)
            msg.GetInt32();
        msg.GetInt32();
        for (int i = 0; i < 2; ++i) {
            msg.GetInt32();
            CKTString s;
            for (int k = 0; k < 5; ++k)
                msg.ReadString(s);
            for (int k = 0; k < 9; ++k)
                msg.GetInt32();
        }
        int n = msg.GetInt32();
        for (int i = 0; i < n && !msg.HasReadError(); ++i) {
            std::vector<uint8_t> id(16);
            msg.GetBytes(id.data(), 16);
            ids.push_back(id);
        }
        return ids;
    }

    std::string dir, savedTmp;
    std::unique_ptr<CKTServer> server;
    CTestController controller;
    NullListener listener;
    Display display;
    std::unique_ptr<CMainWnd> wnd;
};

TEST_F(StoreSessionTest, ImagesFromTheControllerAreDrawnAndCachedForTheNextSession)
{
    ASSERT_EQ(41, CMainWnd::InitSession(0, kW, kH, kW, kH, 1, 0, 0.0f));
    ASSERT_TRUE(controller.WaitForMessage(20000, kSessionHangGuardMs));
    EXPECT_TRUE(SessionStartIds().empty());
    StartWindow();

    uint8_t rid[16];
    for (int i = 0; i < 16; ++i)
        rid[i] = uint8_t(0x30 + i);
    std::vector<uint8_t> png = ReadAll(std::string(OVIX_TEST_DATA) + "/pngsuite/basn2c08.png");
    MsgBuilder cached(20167);
    cached.I32(21).I32(0).I32(0).Raw(rid, 16).I32(int(png.size())).Bytes(png);
    SendToViewer(*cached.Get());
    std::vector<uint8_t> npf = MakeNPF(8, 8, 0xFF00FF00u);
    MsgBuilder plain(20110);
    plain.I32(22).I32(0).I32(10).I32(int(npf.size())).Bytes(npf);
    SendToViewer(*plain.Get());

    // Two image surfs: the PNG (its top rows are yellow to white) and the green NPF.
    SendImageSurfs(2, 60, 21, [](int k) { return CKTRect(10 + 100 * k, 10, 64, 64); });
    EXPECT_TRUE(display.WaitForPixel(150, 40, [](uint32_t px) { return PixG(px) > 250 && PixR(px) < 4; }));
    EXPECT_TRUE(display.WaitForPixel(12, 12, [](uint32_t px) { return PixR(px) > 250 && PixG(px) > 250; }));

    // The next session lists the cached id.
    StopWindow();
    ASSERT_EQ(41, CMainWnd::InitSession(0, kW, kH, kW, kH, 1, 0, 0.0f));
    ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(20000) >= 2; }));
    std::vector<std::vector<uint8_t>> ids = SessionStartIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], std::vector<uint8_t>(rid, rid + 16));
}

// The session start lists only what the cache holds on disk within its bounds: a cache left
// past them is cut, oldest first, before the list is sent, and a save past them drops the
// oldest, which the next session start no longer names.
TEST_F(StoreSessionTest, SessionStartListsOnlyTheCachedResourcesThatStayOnDisk)
{
    const std::string cache = GetResourceManager()->GetDirectory();
    ASSERT_FALSE(cache.empty());
    const int n = CResourceManager::kMaxStoredResources + 3;
    auto idOf = [](int i) {
        std::vector<uint8_t> id = {uint8_t(i), uint8_t(i >> 8), 0xCA, 0xC4};
        id.resize(16);
        return id;
    };
    auto pathOf = [&](const std::vector<uint8_t>& id) {
        char path[CResourceManager::kPathSize];
        g_pResourceManager->MakePath(id.data(), path);
        return std::string(path);
    };
    for (int i = 0; i < n; ++i) {
        const std::string path = pathOf(idOf(i));
        std::ofstream(path, std::ios::binary).write("\2\0\0\0\1\0\0\0x", 9);
        // File i was saved at second i: 0, 1 and 2 are the oldest.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000 + i, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    }
    ASSERT_EQ(41, CMainWnd::InitSession(0, kW, kH, kW, kH, 1, 0, 0.0f));
    ASSERT_TRUE(controller.WaitForMessage(20000, kSessionHangGuardMs));
    std::vector<std::vector<uint8_t>> ids = SessionStartIds();
    ASSERT_EQ(size_t(CResourceManager::kMaxStoredResources), ids.size());
    for (const std::vector<uint8_t>& id : ids)
        EXPECT_EQ(0, access(pathOf(id).c_str(), F_OK)) << "listed, so on disk";
    EXPECT_EQ(idOf(3), ids.front()) << "oldest first";
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(0, access(pathOf(idOf(i)).c_str(), F_OK)) << i;

    // One more from the controller: the oldest goes, and the next session does not name it.
    StartWindow();
    const std::vector<uint8_t> added = idOf(5000);
    MsgBuilder raw(20186);
    raw.I32(5).I32(0).I32(0).I32(4).Raw(added.data(), 16).I32(0x01020304);
    SendToViewer(*raw.Get());
    ASSERT_TRUE(Ping(1));
    EXPECT_EQ(0, access(pathOf(added).c_str(), F_OK));
    EXPECT_NE(0, access(pathOf(idOf(3)).c_str(), F_OK));
    StopWindow();
    ASSERT_EQ(41, CMainWnd::InitSession(0, kW, kH, kW, kH, 1, 0, 0.0f));
    ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(20000) >= 2; }));
    ids = SessionStartIds();
    ASSERT_EQ(size_t(CResourceManager::kMaxStoredResources), ids.size());
    EXPECT_EQ(idOf(4), ids.front());
    EXPECT_EQ(added, ids.back());
}

TEST_F(StoreSessionTest, DownloadedFontIsAnnouncedAndUsed)
{
    const std::string ttf = FindFontFile("DejaVu Sans");
    ASSERT_FALSE(ttf.empty());
    std::vector<uint8_t> font = ReadAll(ttf);
    uint32_t sum = 0;
    for (uint8_t b : font)
        sum += b;
    StartWindow();
    MsgBuilder choice(20156);
    choice.I32(60).I32(40).Str("").I32(0).Str("Downloaded.ttf").I32(int(sum));
    SendToViewer(*choice.Get());
    ASSERT_TRUE(controller.WaitForMessage(kFontDownloadRequest, kSessionHangGuardMs)) << "the viewer asks for the file";
    const size_t chunk = 60000;
    for (size_t off = 0; off < font.size(); off += chunk) {
        const size_t n = std::min(chunk, font.size() - off);
        MsgBuilder data(kFontDownloadData, kFontDownloadSink);
        data.I32(int(font.size())).I32(int(n)).Raw(font.data() + off, int(n));
        SendToViewer(*data.Get());
    }
    ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(kFontReady) >= 2; }));
    std::vector<int> ready;
    for (const TestCtlMessage& r : controller.Received())
        if (r.msgId == kFontReady && r.payload.size() == 4)
            ready.push_back(int(r.payload[0]));
    EXPECT_EQ(ready, (std::vector<int>{0, 1}));
    CKTString path(KT_NARROW);
    ASSERT_TRUE(GetTempFilePath("Downloaded.ttf", &path));
    EXPECT_EQ(ReadAll(path.GetNarrow()), font);
    {
        CScopedLock hold(wnd->m_drawLock);
        ASSERT_NE(g_pFontServer, nullptr);
        EXPECT_EQ(g_pFontServer->m_kind, 1);
        EXPECT_TRUE(g_pFontServer->IsFont(path.GetNarrow()));
        CKTString w("Wide text");
        EXPECT_GT(g_pFontServer->GetTextExtent(20, w, 1).width, 20);
    }
    // The same announcement again changes nothing and asks for nothing.
    const int requests = controller.CountReceived(kFontDownloadRequest);
    SendToViewer(*choice.Get());
    SleepMs(200);
    EXPECT_EQ(controller.CountReceived(kFontDownloadRequest), requests);
    EXPECT_EQ(controller.CountReceived(kFontReady), 2);
}

// A font choice naming a large file sums it before it takes the draw lock, and once for each
// path, size and modification time: every 20156 summed a 64 MB file again (13 ms each), with
// the render thread waiting.
TEST_F(StoreSessionTest, FontChoiceSumsAFileOnceAndNotUnderTheDrawLock)
{
    CKTString path(KT_NARROW);
    ASSERT_TRUE(GetTempFilePath("Large.ttf", &path));
    auto write = [&](size_t n, uint8_t seed) {
        std::vector<uint8_t> data(n);
        for (size_t i = 0; i < n; ++i)
            data[i] = uint8_t(i * 31 + seed);
        std::ofstream(path.GetNarrow(), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(n));
    };
    const size_t size = 4 << 20;
    write(size, 1);
    StartWindow();
    // The sum in the message is not the file's: each choice asks for the file again.
    MsgBuilder choice(20156);
    choice.I32(60).I32(40).Str("").I32(0).Str("Large.ttf").I32(12345);
    const uint64_t summed = GetSummedFontBytes();
    {
        CScopedLock hold(wnd->m_drawLock);
        SendToViewer(*choice.Get());
        EXPECT_TRUE(WaitUntil([&] { return GetSummedFontBytes() >= summed + size; }))
            << "the file is summed while the draw lock is held elsewhere";
    }
    ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(kFontDownloadRequest) >= 1; }));
    for (int i = 0; i < 3; ++i)
        SendToViewer(*choice.Get());
    ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(kFontDownloadRequest) >= 4; }));
    EXPECT_EQ(summed + size, GetSummedFontBytes()) << "the same file is summed once";
    // Written again in place, of the same size at another time, then of another size at that
    // time: summed again each time.
    const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    write(size, 2);
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.GetNarrow(), later, 0));
    SendToViewer(*choice.Get());
    ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(kFontDownloadRequest) >= 5; }));
    EXPECT_EQ(summed + 2 * size, GetSummedFontBytes());
    write(size / 2, 3);
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.GetNarrow(), later, 0));
    SendToViewer(*choice.Get());
    ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(kFontDownloadRequest) >= 6; }));
    EXPECT_EQ(summed + 2 * size + size / 2, GetSummedFontBytes());
}

// Every download stays in the store until it holds more than kMaxStoredFonts files or
// kMaxFontStoreBytes bytes; then the oldest go, never the font in use (the newest).
TEST_F(StoreSessionTest, FontStoreDropsTheOldestPastItsBounds)
{
    StartWindow();
    auto download = [&](const std::string& name, size_t n) { DownloadFont(name, n); };
    auto exists = FontFileExists;
    // The viewer's own files are not downloaded: the store's list would name the files the
    // store removes, the server list where remote logins go.
    for (const char* list : {"font.store", "font.store.part", "font.config", "servers.txt",
                             "0123456789ABCDEF0123456789ABCDEF.res", "x.RES"}) {
        MsgBuilder choice(20156);
        choice.I32(60).I32(40).Str("").I32(0).Str(list).I32(1);
        SendToViewer(*choice.Get());
    }
    ASSERT_TRUE(Ping(1));
    EXPECT_EQ(0, controller.CountReceived(kFontDownloadRequest));
    std::vector<std::string> names;
    for (int i = 0; i <= kMaxStoredFonts; ++i) {
        names.push_back("Store" + std::to_string(i) + ".ttf");
        download(names.back(), 1000 + size_t(i));
    }
    EXPECT_FALSE(exists(names[0])) << "the oldest went";
    names.erase(names.begin());
    EXPECT_EQ(names, GetFontStore());
    for (const std::string& n : names)
        EXPECT_TRUE(exists(n)) << n;
    // Two fonts that pass the byte bound together: everything older than the newest goes.
    const size_t big = size_t(kMaxFontStoreBytes / 2) + 1000;
    download("Big0.ttf", big);
    EXPECT_TRUE(exists("Big0.ttf"));
    download("Big1.ttf", big);
    EXPECT_EQ(std::vector<std::string>{"Big1.ttf"}, GetFontStore());
    EXPECT_FALSE(exists("Big0.ttf"));
    EXPECT_FALSE(exists(names.back()));
    ASSERT_TRUE(exists("Big1.ttf")) << "the font in use stays";
    CKTString in(KT_NARROW);
    ASSERT_TRUE(GetTempFilePath("Big1.ttf", &in));
    CScopedLock hold(wnd->m_drawLock);
    ASSERT_NE(nullptr, g_pFontServer);
    EXPECT_TRUE(g_pFontServer->IsFont(in.GetNarrow()));
}

// A font chosen (20156 naming a stored file with its sum) becomes the newest of the store:
// "font.config" names it, and the downloads after it remove older ones first.
TEST_F(StoreSessionTest, AChosenFontIsTheNewestOfTheStore)
{
    StartWindow();
    std::vector<std::string> names;
    for (int i = 0; i < kMaxStoredFonts; ++i) {
        names.push_back("Kept" + std::to_string(i) + ".ttf");
        DownloadFont(names.back(), 1000 + size_t(i));
    }
    ASSERT_EQ(names, GetFontStore());
    MsgBuilder choice(20156);
    choice.I32(60).I32(40).Str("").I32(0).Str(names[0].c_str()).I32(1000 * (1000 % 256));
    SendToViewer(*choice.Get());
    ASSERT_TRUE(Ping(1));
    CKTString first(KT_NARROW);
    ASSERT_TRUE(GetTempFilePath(names[0].c_str(), &first));
    {
        CScopedLock hold(wnd->m_drawLock);
        ASSERT_NE(nullptr, g_pFontServer);
        ASSERT_TRUE(g_pFontServer->IsFont(first.GetNarrow())) << "chosen";
    }
    std::vector<std::string> order(names.begin() + 1, names.end());
    order.push_back(names[0]);
    EXPECT_EQ(order, GetFontStore());
    DownloadFont("Later.ttf", 999);
    EXPECT_TRUE(FontFileExists(names[0]));
    EXPECT_FALSE(FontFileExists(names[1])) << "the oldest after the chosen one went";
    // A viewer started now finds the chosen font through "font.config".
    std::unique_ptr<CFontServer> fromConfig(CreateFontServer());
    EXPECT_EQ(1, fromConfig->IsFont(first.GetNarrow()));
}

TEST_F(StoreSessionTest, BrokenFontDownloadKeepsTheFileThere)
{
    CKTString path(KT_NARROW);
    ASSERT_TRUE(GetTempFilePath("Kept.ttf", &path));
    {
        std::ofstream(path.GetNarrow(), std::ios::binary) << "old font";
    }
    StartWindow();
    MsgBuilder choice(20156);
    choice.I32(60).I32(40).Str("").I32(0).Str("Kept.ttf").I32(12345);
    SendToViewer(*choice.Get());
    ASSERT_TRUE(controller.WaitForMessage(kFontDownloadRequest, kSessionHangGuardMs));
    MsgBuilder first(kFontDownloadData, kFontDownloadSink);
    first.I32(100).I32(4).Raw("abcd", 4);
    SendToViewer(*first.Get());
    MsgBuilder lying(kFontDownloadData, kFontDownloadSink);
    lying.I32(100).I32(90).Raw("efgh", 4);  // claims more than it carries
    SendToViewer(*lying.Get());
    const std::string part = std::string(path.GetNarrow()) + ".part";
    EXPECT_TRUE(WaitUntil([&] { return access(part.c_str(), F_OK) != 0; })) << "the partial file is removed";
    std::vector<uint8_t> kept = ReadAll(path.GetNarrow());
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old font");
    EXPECT_EQ(controller.CountReceived(kFontReady), 0);
}

TEST_F(StoreSessionTest, ButtonPressAndReleaseReachTheController)
{
    ASSERT_EQ(41, CMainWnd::InitSession(0, kW, kH, kW, kH, 1, 0, 0.0f));
    ASSERT_TRUE(controller.WaitForMessage(20000, kSessionHangGuardMs));
    StartWindow();
    std::vector<uint8_t> npf = MakeNPF(8, 8, 0xFF00FF00u);
    MsgBuilder image(20110);
    image.I32(23).I32(0).I32(10).I32(int(npf.size())).Bytes(npf);
    SendToViewer(*image.Get());
    // A green button reporting press and release.
    auto create = RecordMessage(20114, 1);
    create->AddInt32(0);
    WriteRecord(*create, Widget(70, 4, CKTRect(20, 20, 60, 40), 0x1800000u, [](CKTMSG& m) {
        for (int i = 0; i < 6; ++i)
            m.AddInt32(i % 3 == 0 ? 23 : 0);
    }));
    SendToViewer(*create);
    ASSERT_TRUE(display.WaitForPixel(50, 40, [](uint32_t px) { return PixG(px) > 250; })) << "the button is drawn";
    // The shell's pointer entries take points from the bottom left.
    wnd->OnMouseDown(50, kH - 40, 0);
    wnd->OnMouseUp(50, kH - 40);
    ASSERT_TRUE(WaitUntil([&] { return controller.CountReceived(20201) >= 2; }));
    std::vector<std::vector<int>> reports;
    for (const TestCtlMessage& r : controller.Received())
        if (r.msgId == 20201 && r.payload.size() == 12) {
            std::vector<int> v(3);
            std::memcpy(v.data(), r.payload.data(), 12);
            reports.push_back(v);
        }
    EXPECT_EQ(reports, (std::vector<std::vector<int>>{{0, 70, 1}, {0, 70, 0}}));
}

TEST_F(StoreSessionTest, StoreMessagesKeepComingWhileFramesFetchFromTheStore)
{
    StartWindow();
    auto addImage = [this](int id, uint32_t colour) { SendNPFImage(id, colour); };
    addImage(40, 0xFF0000FFu);
    SendImageSurfs(1, 80, 40, [](int) { return CKTRect(20, 20, 64, 64); });
    ASSERT_TRUE(display.WaitForPixel(50, 50, IsRed));
    // Each round replaces the surf's image, which has the next frame free the old one and the
    // surf fetch the new one from the store on the render thread, then sends store messages
    // that take no lock of the window's: the communication thread handles them while that
    // frame is drawn, with nothing in between to order the two.
    for (int k = 0; k < 60; ++k) {
        addImage(40, k % 2 ? 0xFF0000FFu : 0xFFFF0000u);
        for (int i = 0; i < 40; ++i)
            SendToViewer(*MsgBuilder(20175).Get());
    }
    // Then a new image in a new surf on top: the store still serves the frames.
    addImage(41, 0xFF00FF00u);
    SendImageSurfs(1, 81, 41, [](int) { return CKTRect(20, 20, 64, 64); });
    EXPECT_TRUE(display.WaitForPixel(50, 50, IsGreen));
    EXPECT_EQ(2, g_pGraphicStore->GetImageCount());
}

TEST_F(StoreSessionTest, ImageReplacedOverAndOverWhileFramesDrawShowsTheLastOne)
{
    // A session, so that the controller keeps the link alive through a long wait.
    ASSERT_EQ(41, CMainWnd::InitSession(0, kW, kH, kW, kH, 1, 0, 0.0f));
    StartWindow();
    // Large enough that decoding a replacement spans the frames the earlier ones asked for:
    // every frame that frees a replaced image makes the surf fetch its id again, and a table
    // without the id at that moment would leave it blank. Red, blue, then green last.
    const std::vector<uint8_t> pngs[3] = {OneColourPNG(1024, 1024, 0x0000FF), OneColourPNG(1024, 1024, 0xFF0000),
                                          OneColourPNG(1024, 1024, 0x00FF00)};
    uint8_t rids[3][16] = {};
    for (int k = 0; k < 3; ++k) {
        rids[k][0] = uint8_t(0x70 + k);
        MsgBuilder cache(20186);
        cache.I32(5).I32(0).I32(0).I32(int(pngs[k].size())).Raw(rids[k], 16).Bytes(pngs[k]);
        SendToViewer(*cache.Get());
    }
    const struct {
        const char* name;
        std::function<void(MsgBuilder&, int)> body;
    } ways[] = {
        {"from the message", [&](MsgBuilder& m, int k) { m.I32(0).I32(int(pngs[k].size())).Bytes(pngs[k]); }},
        {"from the cache", [&](MsgBuilder& m, int k) { m.I32(0).Raw(rids[k], 16); }},
    };
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE(ways[w].name);
        const int id = 40 + w, x = 20 + 100 * w;
        auto replace = [&](int k) {
            MsgBuilder add(w == 0 ? 20110 : 20166);
            add.I32(id).I32(0);
            ways[w].body(add, k);
            SendToViewer(*add.Get());
        };
        replace(0);
        SendImageSurfs(1, 80 + w, id, [x](int) { return CKTRect(x, 20, 64, 64); });
        ASSERT_TRUE(display.WaitForPixel(x + 30, 50, IsRed));
        for (int k = 0; k < 60; ++k)
            replace(k % 2);
        replace(2);
        EXPECT_TRUE(display.WaitForPixel(x + 30, 50, IsGreen)) << std::hex << display.Px(x + 30, 50);
    }
    CScopedLock hold(wnd->m_drawLock);
    EXPECT_EQ(2, g_pGraphicStore->GetImageCount());
}

TEST_F(StoreSessionTest, ImagesRemovedPastAFullGarbageListWaitForTheFrameAndTheirSurfsFetchAgain)
{
    ASSERT_EQ(41, CMainWnd::InitSession(0, kW, kH, kW, kH, 1, 0, 0.0f));
    StartWindow();
    SendNPFImage(40, 0xFF0000FFu);
    SendImageSurfs(1, 80, 40, [](int) { return CKTRect(20, 20, 64, 64); });
    ASSERT_TRUE(display.WaitForPixel(50, 50, IsRed));
    // A window that is not shown draws no frame, so nothing empties the garbage list: the
    // replacements of an image no surf shows fill it, and the shown one's goes past its end.
    display.hold = true;
    const unsigned long assertions = AssertionCount();
    for (int k = 0; k <= CMainWnd::kGarbageMax; ++k)
        SendNPFImage(99, 0xFFFF0000u);
    SendNPFImage(40, 0xFF00FF00u);
    ASSERT_TRUE(Ping(1));
    EXPECT_EQ(1u, AssertionCount() - assertions) << "one image did not fit the list";
    // Shown again; a deletion asks for the frame that frees what was removed.
    display.hold = false;
    MsgBuilder del(20111);
    del.I32(99);
    SendToViewer(*del.Get());
    EXPECT_TRUE(display.WaitForPixel(50, 50, IsGreen)) << std::hex << display.Px(50, 50);
}

}  // namespace

TEST_F(StoreSessionTest, ImagesPastTheBudgetAreRefusedAndAnEndedSessionGivesBackWhatItDiscarded)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a gigabyte of images: the sanitizers' own memory would hide what is given back";
#endif
    StartWindow();
    auto ping = [&](int tag) { return Ping(tag, 60000); };
    ASSERT_TRUE(ping(1));
    const int64_t before = ResidentBytes();
    ASSERT_GT(before, 0);

    // 8000 x 8000 images of 256,000,000 decoded bytes each: four fit the 1 GiB budget.
    const uint32_t colours[5] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFF00, 0x00FFFF};
    for (int k = 0; k < 5; ++k) {
        const std::vector<uint8_t> png = OneColourPNG(8000, 8000, colours[k]);
        MsgBuilder add(20110);
        add.I32(31 + k).I32(0).I32(0).I32(int(png.size())).Bytes(png);
        SendToViewer(*add.Get());
    }
    ASSERT_TRUE(ping(2)) << "the five images were read";
    // Five image surfs in a row, one per image id, on the black window.
    SendImageSurfs(5, 70, 31, [](int k) { return CKTRect(4 + 50 * k, 100, 40, 40); });
    ASSERT_TRUE(ping(3));
    auto near = [](uint32_t px, uint32_t want) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((px >> shift) & 0xff) - int((want >> shift) & 0xff)) > 4)
                return false;
        return true;
    };
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(WaitUntil([&] { return near(display.Px(24 + 50 * k, 120), colours[k]); }, 60000))
            << k << ": " << std::hex << display.Px(24 + 50 * k, 120);
    ASSERT_EQ(g_pGraphicStore->GetImageCount(), 4);
    EXPECT_EQ(g_pGraphicStore->FindImage(35, 0), nullptr) << "the fifth would pass the budget";
    EXPECT_EQ(display.Px(224, 120), 0u) << "nothing drawn for the refused image, in the same frame";

    // Cleared, then the link dropped before any frame: the images wait in the garbage list.
    display.hold = true;
    SendToViewer(*MsgBuilder(20112).Get());
    ASSERT_TRUE(ping(4));
    controller.DropClient();
    ASSERT_TRUE(WaitUntil([&] { return wnd->GetRunFlags() == 0; }));
    // The shell's order: the link's messages have stopped before the surfaces are walked.
    wnd->StopCommThread();
    wnd->OnDisconnect();
    StopWindow();
    const int64_t after = ResidentBytes();
    printf("resident: %lld MB before the images, %lld MB once the session ended\n",
           static_cast<long long>(before >> 20), static_cast<long long>(after >> 20));
    EXPECT_LT(after, before + 50 * 1024 * 1024);
}

namespace {

// A primitive of two w x h shade maps that paint every pixel, and the message that adds it.
std::unique_ptr<MsgBuilder> PrimitiveMessage(int id, int w, int h)
{
    const std::vector<uint8_t> map = MakeNPF(w, h, 0x00000010u);
    const std::vector<uint8_t> block = MakePrimitiveBlock(w, h, map, map);
    std::unique_ptr<MsgBuilder> m(new MsgBuilder(20173));
    m->I32(id).I32(0).I32(10).I32(int(block.size())).Bytes(block);
    m->I16(0).I16(0).U16(0).I32(0).U16(0).U16(0).U16(0).U16(0).U16(0);
    return m;
}

}  // namespace

// The store is the process's and outlives the session: the primitives' maps stay charged to
// its budget after the link is dropped, so that a later session finds the room they take
// until it clears them. Maps of 4096 x 4096 that end at once are refused and hold nothing.
TEST_F(StoreSessionTest, PrimitivesStayChargedAcrossTheSessionsEnd)
{
    const int64_t mapBytes = 512 * 512 * 4;
    g_pGraphicStore->SetByteBudget(5 * mapBytes);
    ASSERT_EQ(41, CMainWnd::InitSession(0, kW, kH, kW, kH, 1, 0, 0.0f));
    StartWindow();
    for (int k = 0; k < 3; ++k)
        SendToViewer(*PrimitiveMessage(0x300 + k, 512, 512)->Get());
    const std::vector<uint8_t> endOnly = {0x00, 0x10, 0x00, 0x10, 1, 0, 0, 0, 0xF0};
    MsgBuilder empty(20173);
    const std::vector<uint8_t> block = MakePrimitiveBlock(64, 64, endOnly, endOnly);
    empty.I32(0x400).I32(0).I32(10).I32(int(block.size())).Bytes(block);
    SendToViewer(*empty.Get());
    ASSERT_TRUE(Ping(1));
    EXPECT_NE(nullptr, g_pGraphicStore->FindPrimitive(0x301));
    EXPECT_EQ(nullptr, g_pGraphicStore->FindPrimitive(0x302)) << "the third would pass the budget";
    EXPECT_EQ(nullptr, g_pGraphicStore->FindPrimitive(0x400));
    EXPECT_EQ(4 * mapBytes, g_pGraphicStore->GetPrimitiveBytes());

    // The link dropped, as the shell ends a session: the primitives and their charge stay.
    controller.DropClient();
    ASSERT_TRUE(WaitUntil([&] { return wnd->GetRunFlags() == 0; }));
    wnd->StopCommThread();
    wnd->OnDisconnect();
    StopWindow();
    EXPECT_EQ(2, g_pGraphicStore->GetPrimitiveCount());
    EXPECT_EQ(4 * mapBytes, g_pGraphicStore->GetPrimitiveBytes());

    // The next session: still no room until it clears them.
    server.reset();
    ASSERT_TRUE(ConnectToTestController(controller, server, &listener, dir));
    ASSERT_EQ(41, CMainWnd::InitSession(0, kW, kH, kW, kH, 1, 0, 0.0f));
    StartWindow();
    SendToViewer(*PrimitiveMessage(0x310, 512, 512)->Get());
    ASSERT_TRUE(Ping(2));
    EXPECT_EQ(nullptr, g_pGraphicStore->FindPrimitive(0x310));
    SendToViewer(*MsgBuilder(20175).Get());
    SendToViewer(*PrimitiveMessage(0x310, 512, 512)->Get());
    ASSERT_TRUE(Ping(3));
    EXPECT_NE(nullptr, g_pGraphicStore->FindPrimitive(0x310));
    EXPECT_EQ(2 * mapBytes, g_pGraphicStore->GetPrimitiveBytes());
}
