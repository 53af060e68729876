// A 40-character line measured and rendered at sizes 12, 24 and 48 through each font server,
// beside FreeType's bare loop that loads and renders the same glyphs. Rendering makes a
// texture on the headless software GL context; the bare loop makes none. The FreeType
// server's measure is also timed on a server made over a dirtied heap, and beside bare
// FreeType making the same cache lookups (goal: within 1.2x). Run interleaved:
//   bench_text --benchmark_enable_random_interleaving=true --benchmark_repetitions=10
//              --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_MODULE_H
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/KTFile.h"
#include "foundation/TempDir.h"
#include "graphics/KTDibDC.h"
#include "graphics/TextFit.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl_harness.h"
#include "graphics/text_util.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/FontSelect.h"
#include "graphics/text/KTFontServer.h"
#include "graphics/text/PlatformFontServer.h"
#include "bench_util.h"

namespace {

const char kLine[] = "Living room lights 70% - scene Evening 2";  // 40 characters

std::string FontFile(const char* family)
{
    FcInit();
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult r;
    FcPattern* m = FcFontMatch(nullptr, p, &r);
    FcPatternDestroy(p);
    std::string file;
    FcChar8* f = nullptr;
    if (m && FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch)
        file = reinterpret_cast<char*>(f);
    if (m)
        FcPatternDestroy(m);
    return file;
}

bool GL()
{
    static bool ok = CGLHarness::Get(64, 64) != nullptr;
    return ok;
}

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

// A bitmap font set of 2-bit glyphs rendered from DejaVu Sans at 12, 24 and 48 pixels,
// written as the controller sends it.
bool WriteBitmapSet()
{
    static bool done = false;
    if (done)
        return true;
    FT_Library lib;
    FT_Face face;
    FT_Init_FreeType(&lib);
    if (FT_New_Face(lib, FontFile("DejaVu Sans").c_str(), 0, &face) != 0)
        return false;
    std::vector<uint8_t> data;
    for (int size : {12, 24, 48}) {
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
        const int ascent = int(face->size->metrics.ascender >> 6);
        std::vector<uint32_t> entries(CKTFont::kGlyphs, 0);
        std::vector<std::vector<uint8_t>> cells;
        std::vector<int> widths;
        int bw = 0;
        for (uint32_t c = 32; c < 127; ++c) {
            FT_Load_Char(face, c, FT_LOAD_RENDER);
            const int w = std::max(1, std::min(255, int(face->glyph->advance.x >> 6)));
            std::vector<uint8_t> rows(size_t(size) * size_t((w + 3) / 4), 0);
            const FT_Bitmap& b = face->glyph->bitmap;
            for (unsigned r = 0; r < b.rows; ++r)
                for (unsigned x = 0; x < b.width; ++x) {
                    const int py = ascent - face->glyph->bitmap_top + int(r), px = face->glyph->bitmap_left + int(x);
                    if (py >= 0 && py < size && px >= 0 && px < w)
                        rows[size_t(py) * size_t((w + 3) / 4) + size_t(px / 4)] |=
                            uint8_t((b.buffer[r * unsigned(b.pitch) + x] >> 6) << ((px & 3) * 2));
                }
            entries[c] = uint32_t(w) | uint32_t(bw) << 8;
            bw += (w + 3) / 4;
            cells.push_back(rows);
            widths.push_back(w);
        }
        std::vector<uint8_t> bitmap(size_t(bw) * size_t(size), 0);
        int at = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            const int bpr = (widths[i] + 3) / 4;
            for (int r = 0; r < size; ++r)
                std::memcpy(&bitmap[size_t(r) * size_t(bw) + size_t(at)], &cells[i][size_t(r) * size_t(bpr)], size_t(bpr));
            at += bpr;
        }
        std::vector<uint8_t> rec;
        Put32(rec, uint32_t(size));
        Put32(rec, 0);
        Put32(rec, uint32_t(bw));
        Put32(rec, uint32_t(size));
        for (uint32_t e : entries)
            Put32(rec, e);
        rec.insert(rec.end(), bitmap.begin(), bitmap.end());
        Put32(data, uint32_t(rec.size()));
        data.insert(data.end(), rec.begin(), rec.end());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    uLongf n = compressBound(uLong(data.size()));
    std::vector<uint8_t> packed(n);
    compress2(packed.data(), &n, data.data(), uLong(data.size()), 9);
    CKTString path = GetBitmapFontPath();
    CKTFile file(path);
    if (!file.Open(CKTFile::kWrite))
        return false;
    file.WriteString(CKTString("Arial"));
    file.WriteInt(int32_t(0));
    file.WriteInt(int32_t(0));
    file.WriteInt(int32_t(3));
    file.WriteInt(uint32_t(data.size()));
    file.WriteInt(uint32_t(n));
    file.WriteBytes(packed.data(), int(n));
    done = true;
    return true;
}

CFontServer* Server(int which)
{
    static std::unique_ptr<CFontServer> servers[3];
    if (!servers[which]) {
        if (which == 0) {
            CFT_FontServer* s = new CFT_FontServer();
            s->SetFont(FontFile("DejaVu Sans").c_str());
            servers[0].reset(s);
        } else if (which == 1) {
            servers[1].reset(new CmacFontServer());
        } else {
            WriteBitmapSet();
            CKTFontServer* s = new CKTFontServer();
            s->LoadFonts(0);
            servers[2].reset(s);
        }
    }
    return servers[which].get();
}

const char* kNames[] = {"freetype", "platform", "bitmap"};

CFontServer* DirtyHeapServer()
{
    static std::unique_ptr<CFT_FontServer> server;
    if (!server) {
        const std::string font = FontFile("DejaVu Sans");
        DirtyHeap();
        server.reset(new CFT_FontServer());
        server->SetFont(font.c_str());
    }
    return server.get();
}

void BM_Measure(benchmark::State& state)
{
    CFontServer* s = Server(int(state.range(0)));
    const int size = int(state.range(1));
    const CKTString line(kLine);
    int w = 0;
    for (auto _ : state) {
        w = s->GetTextExtent(size, line, 0).width;
        benchmark::DoNotOptimize(w);
    }
    state.SetLabel(std::string(kNames[state.range(0)]) + " width " + std::to_string(w));
}

void BM_MeasureDirtyHeap(benchmark::State& state)
{
    CFontServer* s = DirtyHeapServer();
    const int size = int(state.range(0));
    const CKTString line(kLine);
    int w = 0;
    for (auto _ : state) {
        w = s->GetTextExtent(size, line, 0).width;
        benchmark::DoNotOptimize(w);
    }
    state.SetLabel("freetype width " + std::to_string(w));
}

FT_Error BareRequestFace(FTC_FaceID, FT_Library library, FT_Pointer data, FT_Face* face)
{
    return FT_New_Face(library, static_cast<const char*>(data), 0, face);
}

// FreeType 2.12's cache manager needs zeroed memory (it leaves its weight uninitialised).
void* BareAlloc(FT_Memory, long size) { return std::calloc(1, size_t(size)); }
void BareFree(FT_Memory, void* block) { std::free(block); }
void* BareRealloc(FT_Memory, long cur, long size, void* block)
{
    void* p = std::realloc(block, size_t(size));
    if (p && size > cur)
        std::memset(static_cast<char*>(p) + cur, 0, size_t(size - cur));
    return p;
}

// The server's measure without the server: the character-map and small-bitmap cache
// lookups it makes, with its image type (the line height of a bounding-box size request).
void BM_BareFreeTypeMeasure(benchmark::State& state)
{
    const std::string font = FontFile("DejaVu Sans");
    const int size = int(state.range(0));
    FT_MemoryRec_ memory{nullptr, BareAlloc, BareFree, BareRealloc};
    FT_Library lib;
    FT_New_Library(&memory, &lib);
    FT_Add_Default_Modules(lib);
    FT_Face face;
    if (FT_New_Face(lib, font.c_str(), 0, &face) != 0) {
        state.SkipWithError("no font");
        return;
    }
    FT_Size_RequestRec req{FT_SIZE_REQUEST_TYPE_BBOX, FT_Long(size) * 64, FT_Long(size) * 64, 0, 0};
    FT_Request_Size(face, &req);
    const FT_UInt lineHeight = FT_UInt(face->size->metrics.height >> 6);
    FT_Done_Face(face);
    FTC_Manager manager;
    FTC_CMapCache cmap;
    FTC_SBitCache sbits;
    FTC_Manager_New(lib, 1, 4, 0x100000, BareRequestFace, const_cast<char*>(font.c_str()), &manager);
    FTC_CMapCache_New(manager, &cmap);
    FTC_SBitCache_New(manager, &sbits);
    const FTC_FaceID id = reinterpret_cast<FTC_FaceID>(1);
    FTC_ImageTypeRec type{id, lineHeight, lineHeight, FT_LOAD_TARGET_LIGHT | FT_LOAD_FORCE_AUTOHINT};
    const CKTString line(kLine);
    int w = 0;
    for (auto _ : state) {
        w = 0;
        for (const char* p = kLine; *p; ++p) {
            const FT_UInt g = FTC_CMapCache_Lookup(cmap, id, -1, FT_UInt32(uint8_t(*p)));
            FTC_SBit sbit = nullptr;
            if (g != 0 && FTC_SBitCache_Lookup(sbits, &type, g, &sbit, nullptr) == 0 && sbit)
                w += sbit->xadvance;
        }
        benchmark::DoNotOptimize(w);
    }
    FTC_Manager_Done(manager);
    FT_Done_Library(lib);
    state.SetLabel("width " + std::to_string(w));
}

void BM_Render(benchmark::State& state)
{
    if (!GL()) {
        state.SkipWithError("no GL");
        return;
    }
    CFontServer* s = Server(int(state.range(0)));
    const int size = int(state.range(1));
    const CKTString line(kLine);
    for (auto _ : state) {
        TextRenderParams p;
        p.size = size;
        p.width = 4000;
        p.height = size * 2;
        CGLDIB* r = s->RenderText(line, &p);
        benchmark::DoNotOptimize(r);
        delete r;
    }
    CGLDeleteQueue::Instance()->FlushDeletes();
    state.SetLabel(kNames[state.range(0)]);
}

void BM_BareFreeType(benchmark::State& state)
{
    FT_Library lib;
    FT_Face face;
    FT_Init_FreeType(&lib);
    if (FT_New_Face(lib, FontFile("DejaVu Sans").c_str(), 0, &face) != 0) {
        state.SkipWithError("no font");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(state.range(0)));
    std::vector<FT_UInt> glyphs;
    for (const char* p = kLine; *p; ++p)
        glyphs.push_back(FT_Get_Char_Index(face, FT_ULong(uint8_t(*p))));
    for (auto _ : state) {
        long pen = 0;
        for (FT_UInt g : glyphs) {
            FT_Load_Glyph(face, g, FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER);
            pen += face->glyph->advance.x;
        }
        benchmark::DoNotOptimize(pen);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int server = 0; server < 3; ++server)
        for (int size : {12, 24, 48})
            b->Args({server, size});
}

// The data directory of this run, so that the bitmap set lands in a private place.
struct TmpDir {
    TmpDir()
    {
        const std::string dir = MakeBenchScratch("ovix-text-bench");
        if (!dir.empty())
            setenv("TMPDIR", dir.c_str(), 1);
    }
} g_tmpDir;

// The worst texts of one message: 9,990 letters cut with "..." into a narrow rect (mode 0, as a
// text surface and a marquee draw them), the fitting size of a 9,999-letter text that fits at
// no size (what each of a size group's 32 members costs twice, once per layout), and a text of
// a downloaded font whose head box is a small part of its glyphs (kept from the font download
// fuzzer; its "A" is now left out, so the text is refused at once). Goal: each well under
// 10 ms; before, 4.5 s, 0.21 s (13.6 s for the group's 64 searches) and seconds per glyph.
std::string Letters(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += char('a' + i % 26);
    return out;
}

void BM_TruncateLongText(benchmark::State& state)
{
    if (!GL()) {
        state.SkipWithError("no GL");
        return;
    }
    CmacFontServer s;
    const CKTString text(Letters(9990).c_str());
    for (auto _ : state) {
        TextRenderParams p;
        p.size = 14;
        p.width = int(state.range(0));
        p.height = 20;
        p.memoryResult = 1;
        if (CGLDIB* d = s.RenderText(text, &p))
            d->Release();
    }
}

void BM_FitSizeOfLongText(benchmark::State& state)
{
    CmacFontServer s;
    const CKTString text(Letters(9999).c_str());
    int size = 0;
    for (auto _ : state) {
        size = FitTextSize(&s, 255, text, 40);
        benchmark::DoNotOptimize(size);
    }
    state.SetLabel("size " + std::to_string(size));
}

void BM_TinyBoxFont(benchmark::State& state)
{
    if (!GL()) {
        state.SkipWithError("no GL");
        return;
    }
    CFT_FontServer s;
    s.SetFont(OVIX_TEST_DATA "/fonts/font-download-stall.ttf");
    const CKTString text("A BAB A BAB A BAB A BAB A BAB A BAB A BAB A BAB A BAB A B");  // 57 characters
    for (auto _ : state) {
        TextRenderParams p;
        p.size = int(state.range(0));
        p.mode = 1;
        p.maxLines = 4;
        p.width = 200;
        p.height = 4 * p.size;
        p.memoryResult = 1;
        if (CGLDIB* d = s.RenderText(text, &p))
            d->Release();
        benchmark::DoNotOptimize(s.GetTextExtent(p.size, text, 1));
    }
}

// A downloaded font whose glyphs carry a long hinting program (tests/data/fonts/ft-long-hinting.ttf:
// each of "B" to "J" 8 copies of a 1,000-point glyph whose program runs about FreeType's million
// instructions): one 9-glyph text drawn at size 130 (0), under a text root at size 12 (1) and
// outlined at size 64 (2), each time on a new server, so that nothing is cached. Goal: well
// under 100 ms; with the font's program run, 23 s, 22 s and 45 s.
void BM_LongHintingFont(benchmark::State& state)
{
    const int path = int(state.range(0));
    if (path == 2 && !GL()) {
        state.SkipWithError("no GL");
        return;
    }
    const CKTString text("BCDEFGHIJ");
    for (auto _ : state) {
        CFT_FontServer s;
        s.SetFont(OVIX_TEST_DATA "/fonts/ft-long-hinting.ttf");
        TextRenderParams p;
        p.size = path == 0 ? 130 : path == 1 ? 12 : 64;
        p.width = 2000;
        p.height = 2 * p.size;
        if (path == 0) {
            std::vector<uint8_t> buffer(size_t(p.width) * size_t(p.height));
            p.textureWidth = p.width;
            p.buffer = buffer.data();
            s.RenderText(text, &p);
        } else if (path == 1) {
            CKTDibDC dc(p.width, p.height);
            s.RenderToDC(text, &p, 0, 0, &dc);
        } else {
            p.outlineWidth = 2;
            p.outlineOpacity = 255;
            delete s.RenderText(text, &p);
            CGLDeleteQueue::Instance()->FlushDeletes();
        }
    }
}

// Long measures through the FreeType server, as a 20131 or a size group makes them: 3,000
// distinct DejaVu Sans glyphs (0), 4,999 "@" of Liberation Sans (1), 4,999 letters of the test
// font whose glyphs are 8 ems wide (2), at the size given (third argument 1: a new server each
// time, which learns every advance; 0: one server, measured before). Counter per_char. Goal:
// well under a microsecond a character measured before, at any size. Before the advances were
// kept apart from the bitmaps, a glyph past the small-bitmap cache (every "@" from 160, every
// letter of the wide font from 16) was loaded and rendered again at each lookup (14-92 us), and
// the 3,000 glyphs thrashed FreeType's 1 MiB.
void BM_MeasureLongText(benchmark::State& state)
{
    const int which = int(state.range(0)), size = int(state.range(1));
    const bool cold = state.range(2) != 0;
    const std::string font = which == 0 ? FontFile("DejaVu Sans")
                             : which == 1 ? FontFile("Liberation Sans")
                                          : std::string(OVIX_TEST_DATA "/fonts/ft-wide-glyphs.ttf");
    std::vector<uint32_t> text;
    if (which == 0) {
        FT_Library lib;
        FT_Face face;
        FT_Init_FreeType(&lib);
        if (FT_New_Face(lib, font.c_str(), 0, &face) == 0) {
            for (uint32_t c = 0x21; text.size() < 3000 && c < 0x10000; ++c)
                if (FT_Get_Char_Index(face, c) != 0)
                    text.push_back(c);
            FT_Done_Face(face);
        }
        FT_Done_FreeType(lib);
    } else {
        for (int i = 0; i < 4999; ++i)
            text.push_back(which == 1 ? '@' : uint32_t('a' + i % 26));
    }
    std::unique_ptr<CFT_FontServer> warm(new CFT_FontServer());
    warm->SetFont(font.c_str());
    int w = warm->GetCharsExtent(size, text.data(), int(text.size()), 0).width;
    for (auto _ : state) {
        if (cold) {
            CFT_FontServer s;
            s.SetFont(font.c_str());
            w = s.GetCharsExtent(size, text.data(), int(text.size()), 0).width;
        } else {
            w = warm->GetCharsExtent(size, text.data(), int(text.size()), 0).width;
        }
        benchmark::DoNotOptimize(w);
    }
    // Seconds a character (shown as 12.3n for 12.3 ns).
    state.counters["per_char"] =
        benchmark::Counter(double(text.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel("width " + std::to_string(w));
}

void LongTexts(benchmark::internal::Benchmark* b)
{
    for (int cold : {0, 1}) {
        for (int size : {64, 127, 255})
            b->Args({0, size, cold});
        b->Args({1, 160, cold});
        b->Args({1, 255, cold});
        b->Args({2, 24, cold});
    }
}

}  // namespace

BENCHMARK(BM_MeasureLongText)->Apply(LongTexts)->Unit(benchmark::kMicrosecond)->Apply(WithWorst);
BENCHMARK(BM_LongHintingFont)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Apply(WithWorst);
BENCHMARK(BM_TruncateLongText)->Arg(40)->Arg(3000)->Unit(benchmark::kMillisecond)->Apply(WithWorst);
BENCHMARK(BM_FitSizeOfLongText)->Unit(benchmark::kMillisecond)->Apply(WithWorst);
BENCHMARK(BM_TinyBoxFont)->Arg(12)->Arg(255)->Unit(benchmark::kMicrosecond)->Apply(WithWorst);
BENCHMARK(BM_Measure)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_MeasureDirtyHeap)->Arg(12)->Arg(24)->Arg(48)->Apply(WithWorst);
BENCHMARK(BM_BareFreeTypeMeasure)->Arg(12)->Arg(24)->Arg(48)->Apply(WithWorst);
BENCHMARK(BM_Render)->Apply(Sizes)->Apply(WithWorst);
BENCHMARK(BM_BareFreeType)->Arg(12)->Arg(24)->Arg(48)->Apply(WithWorst);
