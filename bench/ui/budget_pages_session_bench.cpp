// Pages that would pass the surface budget, each one message to a live session on loopback
// drawn by the window's own render thread, with a 20125 1 s later: 32 texts whose images sit
// just under the 64 MB text image cap (8188 x 8188 pixels at one byte), and 8 MoveForward
// backgrounds with a flat 4096 x 4096 PNG. Counters: the RSS growth once the page is drawn,
// the time from the 20125 until its 20203, and from the page until the first frame drawn after
// it; for the backgrounds, how many draw.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "live_session.h"
#include "foundation/KTString.h"
#include "foundation/KTTime.h"
#include "graphics/FontServer.h"
#include "ui/SessionMessageIds.h"
#include "ui/widgets/SurfLiveBackground.h"
#include "ui/ui_test_util.h"  // tests/ui

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

const int kW = 1024, kH = 576;
// Longer strings of a message read as empty.
constexpr size_t kMaxChars = 9990;
constexpr int kRootId = 10, kFirstText = 100, kTexts = 32, kSize = 150, kSide = 8188;

CGLHarness* Harness()
{
    static CGLHarness* h = CGLHarness::Get(kW, kH);
    return h;
}

using Clock = std::chrono::steady_clock;

struct PageLive : LiveSession {
    std::atomic<int> frames{0};
    std::atomic<bool> pageIn{false};
    std::atomic<int64_t> firstPageFrameNs{0};
    int lastId = 0;  // the page's last surface
    PageLive() : LiveSession(Harness(), kW, kH, "ovix-budget-bench-XXXXXX") {}
    bool pageAtBegin = false;  // render thread
    void OnFrameBegin() override
    {
        if (!pageIn || pageAtBegin)
            return;
        CScopedLock l(*wnd->GetDrawLock());
        pageAtBegin = wnd->FindById(lastId) != nullptr;
    }
    void OnFrame() override
    {
        frames++;
        if (pageAtBegin && !firstPageFrameNs)
            firstPageFrameNs = Clock::now().time_since_epoch().count();
    }
};

std::string Repeat(const std::string& unit, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += unit[size_t(i) % unit.size()];
    return s;
}

// Lines of text as wide and as many as fit kSide x kSide at kSize in the window's font.
std::string FullText()
{
    const std::string unit = "OVIX viewer budget ";
    auto extent = [](const std::string& s) {
        return g_pFontServer->GetTextExtent(kSize, CKTString(s.c_str()), 0);
    };
    int lo = 1, hi = 2000;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (extent(Repeat(unit, mid)).width <= kSide - 4)
            lo = mid;
        else
            hi = mid - 1;
    }
    const std::string line = Repeat(unit, lo);
    std::string text = line;
    for (int lines = 2; lines < 1000; ++lines) {
        const std::string more = text + "\n" + line;
        if (more.size() > kMaxChars || extent(more).height > kSide - 4)
            break;
        text = more;
    }
    return text;
}

// The session with its root rectangle drawn; false (and the state told) without one.
bool StartPage(benchmark::State& state, PageLive& s)
{
    if (!s.StartOrSkip(state))
        return false;
    s.Send(*CreateMessage(0, Rect(kRootId, CKTRect(0, 0, kW, kH), 0x202020)));
    for (int i = 0; i < 500 && s.frames == 0; ++i)
        SleepMs(10);
    return true;
}

// Sends the page, then a 20125 1 s later, and sets the counters.
void MeasurePage(benchmark::State& state, PageLive& s, const CKTMSG& page, int lastId)
{
    auto content = RecordMessage(SessionMsg::kUpdateContent, 1);
    content->AddInt32(kRootId);
    content->AddInt32(0);
    s.lastId = lastId;
    double growth = 0, answer = 0, firstFrame = 0;
    for (auto _ : state) {
        const double rss0 = ResidentMB();
        const int acks = s.controller.CountReceived(SessionMsg::kUpdateAck);
        s.firstPageFrameNs = 0;
        s.pageIn = true;
        const auto t0 = Clock::now();
        s.Send(page);
        SleepMs(1000);
        const auto t1 = Clock::now();
        s.Send(*content);
        if (!s.WaitForMore(SessionMsg::kUpdateAck, acks, 600000)) {
            state.SkipWithError("no 20203");
            break;
        }
        answer = std::chrono::duration<double>(Clock::now() - t1).count();
        for (int i = 0; i < 60000 && !s.firstPageFrameNs; ++i)
            SleepMs(10);
        firstFrame = double(s.firstPageFrameNs - t0.time_since_epoch().count()) / 1e9;
        // That frame drew the page: its textures are made.
        growth = ResidentMB() - rss0;
        state.SetIterationTime(firstFrame);
    }
    state.counters["rss_growth_MB"] = growth;
    state.counters["next_20125_s"] = answer;
    state.counters["next_frame_s"] = firstFrame;
    state.counters["message_kB"] = double(page.GetLength()) / 1000.0;
}

void BM_ThirtyTwoTextsNearTheImageCap(benchmark::State& state)
{
    PageLive s;
    if (!StartPage(state, s))
        return;
    if (!g_pFontServer) {
        s.Stop();
        return state.SkipWithError("no font server");
    }
    const std::string text = FullText();
    auto page = RecordMessage(SessionMsg::kCreateLast, kTexts);
    for (int i = 0; i < kTexts; ++i) {
        page->AddInt32(kRootId);
        WriteRecord(*page, Widget(kFirstText + i, 6, CKTRect(0, 0, kSide, kSide), 0, [&](CKTMSG& m) {
                        m.AddString(text.c_str());
                        m.AddColor24(0xFFFFFF);
                        m.AddByte(kSize);
                        m.AddByte(0);
                        m.AddByte(0);
                        m.AddByte(0);
                    }));
    }
    MeasurePage(state, s, *page, kFirstText + kTexts - 1);
    state.counters["chars_per_text"] = double(text.size());
    s.Stop();
}
BENCHMARK(BM_ThirtyTwoTextsNearTheImageCap)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A flat grey PNG of side x side made by ffmpeg; empty when ffmpeg cannot.
std::vector<uint8_t> FlatPNG(int side)
{
    std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/ovix-budget-png-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        return {};
    const std::string dir = buf.data();
    const std::string out = dir + "/flat.png";
    const std::string cmd = "timeout 60 ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=gray:s=" +
                            std::to_string(side) + "x" + std::to_string(side) +
                            " -frames:v 1 -pix_fmt rgba '" + out + "' 2>&1";
    std::vector<uint8_t> bytes;
    if (system(cmd.c_str()) == 0) {
        FILE* f = fopen(out.c_str(), "rb");
        if (f) {
            uint8_t buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                bytes.insert(bytes.end(), buf, buf + n);
            fclose(f);
        }
    }
    remove(out.c_str());
    rmdir(dir.c_str());
    return bytes;
}

void BM_EightMoveForwardBackgroundsOf4096(benchmark::State& state)
{
    constexpr int kFirst = 200, kBackgrounds = 8;
    const std::vector<uint8_t> png = FlatPNG(4096);
    if (png.empty())
        return state.SkipWithError("no ffmpeg");
    PageLive s;
    if (!StartPage(state, s))
        return;
    auto page = RecordMessage(SessionMsg::kCreateLast, kBackgrounds);
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"Model", "MoveForward"}, {"Origin1", "50,50"}, {"Move1", "1000"}, {"Move2", "1000"}};
    for (int i = 0; i < kBackgrounds; ++i) {
        page->AddInt32(kRootId);
        WriteRecord(*page, Widget(kFirst + i, 49, CKTRect(0, 0, kW, kH), 0, [&](CKTMSG& m) {
                        m.AddInt32(int(pairs.size()));
                        for (const auto& p : pairs) {
                            m.AddString(p.first.c_str());
                            m.AddString(p.second.c_str());
                        }
                        m.AddInt32(int(png.size()));
                        m.AddBytesPadded(png.data(), int(png.size()));
                    }));
    }
    MeasurePage(state, s, *page, kFirst + kBackgrounds - 1);
    {
        CScopedLock l(*s.wnd->GetDrawLock());
        int drawing = 0;
        for (int i = 0; i < kBackgrounds; ++i)
            if (auto* b = dynamic_cast<CSurfLiveBackground*>(s.wnd->FindById(kFirst + i)))
                drawing += b->m_model && b->m_model->ready ? 1 : 0;
        state.counters["drawing"] = drawing;
    }
    s.Stop();
}
BENCHMARK(BM_EightMoveForwardBackgroundsOf4096)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
