// Costly text and font messages through a whole session: the test controller on loopback sends
// them, the window's own threads apply and draw them on the headless harness. Right behind them
// comes a 20125 naming no surface. Each case gives the time until its 20203 (ack_20125_ms: the
// dispatch got past the messages), until a new rectangle elsewhere, sent once that 20203 came,
// is drawn (marker_drawn_ms, from the first message), and for 20131 until its answer. Run it in
// a network namespace of its own with TMPDIR set to a scratch directory: it listens on loopback
// and writes a 64 MB file into the private directory.
// Before each wrap measured the whole rest of its text twice a line, the wrapped texts were
// drawn after 15.8 s (0.23 s since); before the sums were kept, 1,000 font choices took 11 s
// (48 ms since).
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "costly_messages.h"
#include "live_session.h"

#include "foundation/KTTime.h"
#include "foundation/TempDir.h"
#include "graphics/text/PlatformFontServer.h"

#include <epoxy/gl.h>
#include <fontconfig/fontconfig.h>

#include <atomic>
#include <dirent.h>
#include <sys/stat.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kW = kLiveW, kH = kLiveH;

using Clock = std::chrono::steady_clock;

// A 16 x 16 rectangle at the bottom right, away from the texts: its colour is read back after
// every frame.
const CKTRect kMarker(1000, 550, 16, 16);

struct Session : LiveSession {
    std::atomic<uint32_t> marker{0};
    Session() : LiveSession(LiveHarness(), kW, kH, "ovix-text-bench-XXXXXX") {}
    void OnFrame() override
    {
        uint8_t px[4] = {0, 0, 0, 0};
        glReadPixels(kMarker.x + 8, kH - (kMarker.y + 8), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        marker = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
    }
    // A new rectangle of that colour over the marker, and a redraw of it.
    void SendMarker(int id, uint32_t rgb)
    {
        CKTMSG m(0, 20114, 64);
        m.AddInt32(0);
        AddHeader(m, id, 1, kMarker);
        m.AddColor24(int(rgb));
        m.AddColor24(int(rgb));
        m.AddByte(0);
        Send(m);
        // A new surface alone asks for no frame.
        CKTMSG redraw(0, 20124, 8);
        redraw.AddInt32(id);
        Send(redraw);
    }
};

std::string LongText(size_t n)
{
    const std::string words = "Living room lights seventy percent, scene Evening two; ";
    std::string t;
    while (t.size() < n)
        t.push_back(words[t.size() % words.size()]);
    return t;
}

// count text surfaces (type 6) of the text, in one 20114; style per record.
CKTMSG* Texts(int count, const std::string& text, const CKTRect& r, int wrap, int limit, uint32_t (*style)(int),
              int size = 12)
{
    CKTMSG* m = new CKTMSG(count - 1, 20114, 64);
    for (int i = 0; i < count; ++i) {
        m->AddInt32(0);
        m->AddInt32(2000 + i);
        m->AddUInt32(6u | (255u << 20) | 0x10000000u);
        m->AddRect(r);
        m->AddRect(r);
        m->AddUInt32(style ? style(i) : 0);
        m->AddString(text.c_str());
        m->AddColor24(0xFFFFFF);
        m->AddByte(size);
        m->AddByte(0);
        m->AddByte(uint8_t(wrap));
        m->AddByte(uint8_t(limit));
    }
    return m;
}

// A font file downloaded as the controller sends one: its announcement with a sum it does not
// have, then its bytes in chunks of 60 kB.
std::vector<CKTMSG*> FontDownload(const std::string& path, const char* name)
{
    std::vector<CKTMSG*> out;
    std::vector<uint8_t> data;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        uint8_t block[65536];
        size_t n;
        while ((n = fread(block, 1, sizeof block, f)) > 0)
            data.insert(data.end(), block, block + n);
        fclose(f);
    }
    CKTMSG* choice = new CKTMSG(0, 20156, 64);
    choice->AddInt32(100);
    choice->AddInt32(100);
    choice->AddString("");
    choice->AddInt32(0);
    choice->AddString(name);
    choice->AddUInt32(1);
    out.push_back(choice);
    for (size_t off = 0; off < data.size(); off += 60000) {
        const int n = int(std::min<size_t>(60000, data.size() - off));
        CKTMSG* m = new CKTMSG(3456, 8301, n + 16);
        m->AddInt32(int(data.size()));
        m->AddInt32(n);
        m->AddBytes(data.data() + off, n);
        out.push_back(m);
    }
    return out;
}

// before: sent, and waited for, ahead of what is timed (a font's download: until both 20210).
void Measure(benchmark::State& state, const std::function<std::vector<CKTMSG*>()>& make, int answerId = 0,
             const std::function<std::vector<CKTMSG*>()>& before = nullptr)
{
    if (!LiveHarness())
        return state.SkipWithError(CGLHarness::Error().c_str());
    for (auto _ : state) {
        Session s;
        if (!s.StartOrSkip(state))
            return;
        if (before) {
            const int ready = s.controller.CountReceived(20210);
            for (CKTMSG* m : before()) {
                s.Send(*m);
                delete m;
            }
            if (!s.WaitForMore(20210, ready + 1, 60000)) {
                s.Stop();
                return state.SkipWithError("the font did not arrive");
            }
        }
        s.SendMarker(1998, 0xFF00FF);
        for (int i = 0; i < 10000 && s.marker != 0xFF00FF; ++i)
            SleepMs(1);
        SleepMs(500);
        std::vector<CKTMSG*> msgs = make();
        const int acks = s.controller.CountReceived(20203);
        const int answers = answerId ? s.controller.CountReceived(answerId) : 0;
        const Clock::time_point start = Clock::now();
        for (CKTMSG* m : msgs) {
            s.Send(*m);
            delete m;
        }
        CKTMSG probe(0, 20125, 64);
        probe.AddInt32(999999);
        s.Send(probe);
        if (answerId) {
            s.WaitForMore(answerId, answers, 120000);
            state.counters["answer_ms"] = MsSince(start);
        }
        s.WaitForMore(20203, acks, 120000);
        state.counters["ack_20125_ms"] = MsSince(start);
        // The marker turned green: drawn once the frames before it (the texts') are done.
        s.SendMarker(1999, 0x00FF00);
        while (s.marker != 0x00FF00 && MsSince(start) < 120000)
            SleepMs(1);
        state.counters["marker_drawn_ms"] = MsSince(start);
        state.SetIterationTime(MsSince(start) / 1000.0);
        s.Stop();
    }
}

// 99 texts of 9,999 characters wrapped (mode 1) into up to 255 lines, in one 996 kB message.
void BM_Session99WrappedLongTexts(benchmark::State& state)
{
    Measure(state, [] {
        return std::vector<CKTMSG*>{Texts(99, LongText(9999), CKTRect(0, 0, 100, 3100), 1, 255, nullptr)};
    });
}
BENCHMARK(BM_Session99WrappedLongTexts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// 1,000 font choices (20156) naming a 64 MB file of the private directory, with a sum it does
// not have.
void BM_Session1000FontChoicesOf64MB(benchmark::State& state)
{
    Measure(state, [] {
        std::vector<CKTMSG*> out;
        const std::string path = GetTempDirectoryPath() + "/bench-big.ttf";
        if (FILE* f = fopen(path.c_str(), "wb")) {
            std::vector<uint8_t> block(1 << 20);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = uint8_t(i * 7);
            for (int i = 0; i < 64; ++i)
                fwrite(block.data(), 1, block.size(), f);
            fclose(f);
        }
        for (int i = 0; i < 1000; ++i) {
            CKTMSG* m = new CKTMSG(0, 20156, 64);
            m->AddInt32(100);
            m->AddInt32(100);
            m->AddString("");
            m->AddInt32(0);
            m->AddString("bench-big.ttf");
            m->AddUInt32(12345u);
            out.push_back(m);
        }
        return out;
    });
    remove((GetTempDirectoryPath() + "/bench-big.ttf").c_str());
    remove((GetTempDirectoryPath() + "/bench-big.ttf.part").c_str());
}
BENCHMARK(BM_Session1000FontChoicesOf64MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A width query (20131) as large as a message may be: 22,600 strings of 40 characters at size
// 12, 994 kB.
void BM_Session1MBWidthQuery(benchmark::State& state)
{
    Measure(state, [] {
        const int count = 22600;
        CKTMSG* m = new CKTMSG(0, 20131, 1 << 20);
        m->AddInt32(1);
        m->AddInt32(2);
        m->AddInt32(12);
        m->AddInt32(count);
        for (int i = 0; i < count; ++i)
            m->AddString("Living room lights 70% - scene Evening 2");
        return std::vector<CKTMSG*>{m};
    }, 20131);
}
BENCHMARK(BM_Session1MBWidthQuery)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// With Liberation Sans downloaded, a width query of 99 strings of 9,999 of one character at a
// size (990 kB): "@" at 160 and "W" at 255, past what FreeType's small-bitmap cache holds; and
// of 99 strings of 9,999 characters cycling over 189 Latin-1 glyphs at 255. With DejaVu Sans
// downloaded, 99 strings of 4,999 characters of 3,000 distinct glyphs at 64, 127 and 255.
// Before each advance was kept apart from the bitmaps: 45.6 s, 48.8 s, 18.1 s and 2.7 s,
// 4.2 s, 8.1 s (the real viewer under Xvfb).
std::string FontFile(const char* family)
{
    const std::string f = family[0] == 'D' ? "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
                                           : "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
    return f;
}

CKTMSG* WidthQuery(int size, int count, const std::function<CKTString(int)>& text)
{
    CKTMSG* m = new CKTMSG(0, 20131, 1 << 20);
    m->AddInt32(1);
    m->AddInt32(2);
    m->AddInt32(size);
    m->AddInt32(count);
    for (int i = 0; i < count; ++i)
        m->AddString(text(i));
    return m;
}

void DownloadedFontQuery(benchmark::State& state, int which)
{
    const int size = int(state.range(0));
    const bool dejavu = which == 3;
    Measure(state, [&] {
        if (which == 0 || which == 1)
            return std::vector<CKTMSG*>{WidthQuery(size, 99, [&](int) {
                return CKTString(std::string(9999, which == 0 ? '@' : 'W').c_str());
            })};
        if (which == 2)
            return std::vector<CKTMSG*>{WidthQuery(size, 99, [](int) {
                std::string t;
                for (int i = 0; i < 9999; ++i) {
                    const int k = i % 189;
                    t.push_back(char(k < 94 ? 0x21 + k : 0xA1 + k - 94));
                }
                return CKTString(t.c_str());
            })};
        // The first 3,000 characters DejaVu Sans has from U+0021 on (as fontconfig's charset
        // gives them), each string starting further on.
        static std::vector<wchar_t> chars;
        if (chars.empty()) {
            FcInit();
            FcPattern* p = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(FontFile("DejaVu").c_str()), 0, nullptr, nullptr);
            FcCharSet* set = nullptr;
            if (p && FcPatternGetCharSet(p, FC_CHARSET, 0, &set) == FcResultMatch)
                for (wchar_t c = 0x21; chars.size() < 3000 && c < 0xD800; ++c)
                    if (FcCharSetHasChar(set, FcChar32(c)))
                        chars.push_back(c);
            if (p)
                FcPatternDestroy(p);
        }
        return std::vector<CKTMSG*>{WidthQuery(size, 99, [](int i) {
            std::vector<wchar_t> t(4999 + 1, 0);
            for (int k = 0; k < 4999; ++k)
                t[size_t(k)] = chars.empty() ? L'a' : chars[size_t(k + 37 * i) % chars.size()];
            return CKTString(t.data());
        })};
    }, 20131, [dejavu] {
        return dejavu ? FontDownload(FontFile("DejaVu"), "DejaVuSans.ttf")
                      : FontDownload(FontFile("Liberation"), "LiberationSans-Regular.ttf");
    });
}
void BM_SessionDownloadedFontQueryAt(benchmark::State& state) { DownloadedFontQuery(state, 0); }
BENCHMARK(BM_SessionDownloadedFontQueryAt)->Arg(160)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_SessionDownloadedFontQueryW(benchmark::State& state) { DownloadedFontQuery(state, 1); }
BENCHMARK(BM_SessionDownloadedFontQueryW)->Arg(255)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_SessionDownloadedFontQueryLatin1(benchmark::State& state) { DownloadedFontQuery(state, 2); }
BENCHMARK(BM_SessionDownloadedFontQueryLatin1)->Arg(255)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_SessionDownloadedFontQuery3000Glyphs(benchmark::State& state) { DownloadedFontQuery(state, 3); }
BENCHMARK(BM_SessionDownloadedFontQuery3000Glyphs)->Arg(64)->Arg(127)->Arg(255)->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1);

// With Liberation Sans downloaded, a size group of 32 texts of 9,999 "W" at 255, cut (mode 0)
// into 300 x 400. Before: 14.4 s.
void BM_SessionDownloadedFont32MemberGroupAt255(benchmark::State& state)
{
    Measure(state, [] {
        return std::vector<CKTMSG*>{Texts(32, std::string(9999, 'W'), CKTRect(0, 0, 300, 400), 0, 0, [](int i) {
            return 0x10000u | (i == 0 ? 0x1000000u : 0u) | (i == 31 ? 0x2000000u : 0u);
        }, 255)};
    }, 0, [] { return FontDownload(FontFile("Liberation"), "LiberationSans-Regular.ttf"); });
}
BENCHMARK(BM_SessionDownloadedFont32MemberGroupAt255)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// With the test font whose letters are 8 ems wide downloaded, a text of 10,000 of them at size
// 24 cut into 1000 x 30 (drawn, then its colour changed: changed_drawn_ms from the change).
// Before: 3.6 s and 3.4 s.
void BM_SessionWideGlyphFontText(benchmark::State& state)
{
    if (!LiveHarness())
        return state.SkipWithError(CGLHarness::Error().c_str());
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text.push_back(i % 7 == 6 ? ' ' : char('a' + i % 26));
    for (auto _ : state) {
        Session s;
        if (!s.StartOrSkip(state))
            return;
        const int ready = s.controller.CountReceived(20210);
        for (CKTMSG* m : FontDownload(OVIX_TEST_DATA "/fonts/ft-wide-glyphs.ttf", "ft-wide-glyphs.ttf")) {
            s.Send(*m);
            delete m;
        }
        if (!s.WaitForMore(20210, ready + 1, 60000)) {
            s.Stop();
            return state.SkipWithError("the font did not arrive");
        }
        s.SendMarker(1998, 0xFF00FF);
        for (int i = 0; i < 10000 && s.marker != 0xFF00FF; ++i)
            SleepMs(1);
        SleepMs(500);
        // Drawn: the text, then a marker, whose creation waits for the text's frame.
        Clock::time_point start = Clock::now();
        std::unique_ptr<CKTMSG> texts(Texts(1, text, CKTRect(0, 0, 1000, 30), 0, 0, nullptr, 24));
        s.Send(*texts);
        CKTMSG redraw(0, 20124, 8);
        redraw.AddInt32(2000);
        s.Send(redraw);
        s.SendMarker(1999, 0x00FF00);
        while (s.marker != 0x00FF00 && MsSince(start) < 120000)
            SleepMs(1);
        state.counters["drawn_ms"] = MsSince(start);
        const double drawn = MsSince(start);
        // Its colour changed, then another marker.
        start = Clock::now();
        CKTMSG change(0, 20117, 64);
        change.AddInt32(2000);
        change.AddString(text.c_str());
        change.AddColor24(0x00FFFF);
        change.AddByte(24);
        change.AddByte(0);
        change.AddByte(0);
        change.AddByte(0);
        s.Send(change);
        s.Send(redraw);
        s.SendMarker(1997, 0xFFFFFF);
        while (s.marker != 0xFFFFFF && MsSince(start) < 120000)
            SleepMs(1);
        state.counters["changed_drawn_ms"] = MsSince(start);
        state.SetIterationTime((drawn + MsSince(start)) / 1000.0);
        s.Stop();
    }
}
BENCHMARK(BM_SessionWideGlyphFontText)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A text size group of 32 texts of 9,999 characters: the first clears the group, the last
// resolves it. The texts are cut (mode 0) or wrapped (mode 1) into 300 x 400.
void TextGroup(benchmark::State& state, int wrap)
{
    Measure(state, [wrap] {
        return std::vector<CKTMSG*>{Texts(32, LongText(9999), CKTRect(0, 0, 300, 400), wrap, 0, [](int i) {
            return 0x10000u | (i == 0 ? 0x1000000u : 0u) | (i == 31 ? 0x2000000u : 0u);
        })};
    });
}
void BM_Session32MemberTextGroup(benchmark::State& state) { TextGroup(state, 0); }
BENCHMARK(BM_Session32MemberTextGroup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session32MemberWrappedTextGroup(benchmark::State& state) { TextGroup(state, 1); }
BENCHMARK(BM_Session32MemberWrappedTextGroup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A text entry (20132) whose caption has 9,999 characters, and beside it one of 4: the entry's
// 250 ms slide is waited for before the next message either way.
void EntryCaption(benchmark::State& state, size_t length)
{
    Measure(state, [length] {
        CKTMSG* m = new CKTMSG(0, 20132, 1 << 14);
        m->AddInt32(7);
        m->AddString(LongText(length).c_str());
        m->AddString("");
        for (int v : {5, 6, 7, 8})
            m->AddInt32(v);
        return std::vector<CKTMSG*>{m};
    });
}

void BM_Session9999CharacterEntryCaption(benchmark::State& state) { EntryCaption(state, 9999); }
BENCHMARK(BM_Session9999CharacterEntryCaption)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
void BM_Session4CharacterEntryCaption(benchmark::State& state) { EntryCaption(state, 4); }
BENCHMARK(BM_Session4CharacterEntryCaption)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// 200 fonts of 750 kB downloaded one after the other (20156, then 8301 chunks): what the
// private directory holds of them afterwards (store_MB, store_files).
void BM_Session200DownloadedFonts(benchmark::State& state)
{
    const std::string dir = GetTempDirectoryPath();
    Measure(state, [] {
        std::vector<CKTMSG*> out;
        const int size = 750000, chunk = 375000;
        std::vector<uint8_t> data(size_t(chunk), 0x5A);
        for (int i = 0; i < 200; ++i) {
            CKTMSG* choice = new CKTMSG(0, 20156, 64);
            choice->AddInt32(100);
            choice->AddInt32(100);
            choice->AddString("");
            choice->AddInt32(0);
            choice->AddString(("BenchFont" + std::to_string(i) + ".ttf").c_str());
            choice->AddUInt32(1);
            out.push_back(choice);
            for (int off = 0; off < size; off += chunk) {
                CKTMSG* m = new CKTMSG(3456, 8301, chunk + 16);
                m->AddInt32(size);
                m->AddInt32(chunk);
                m->AddBytes(data.data(), chunk);
                out.push_back(m);
            }
        }
        return out;
    });
    double bytes = 0;
    int files = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("BenchFont", 0) != 0)
                continue;
            struct stat st {};
            if (stat((dir + "/" + name).c_str(), &st) == 0) {
                bytes += double(st.st_size);
                ++files;
            }
            remove((dir + "/" + name).c_str());
        }
        closedir(d);
    }
    state.counters["store_MB"] = bytes / 1e6;
    state.counters["store_files"] = files;
}
BENCHMARK(BM_Session200DownloadedFonts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// One wrap (mode 1) of a 9,999-character text into 255 lines of 100 pixels at size 12 on the
// default font, without a session; Arg 1 puts a line feed every 97 characters.
void BM_PlatformWrap9999Characters(benchmark::State& state)
{
    std::string text = LongText(9999);
    if (state.range(0))
        for (size_t i = 80; i < text.size(); i += 97)
            text[i] = '\n';
    const CKTString t(text.c_str());
    CmacFontServer server;
    for (auto _ : state) {
        int lines = 255;
        benchmark::DoNotOptimize(server.WrapText(t, 12, 100, &lines));
    }
}
BENCHMARK(BM_PlatformWrap9999Characters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
