// Cutting a text with "..." and finding the size at which it fits, on every font server,
// against the plain search that measures once per character or per size; what a long text
// costs in measurements; and the bounds on what a font and the default font's glyph cache
// may take.
#include <gtest/gtest.h>

#include <stdexcept>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/TextFit.h"
#include "graphics/bitmap_font_util.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl_harness.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/FontSelect.h"
#include "graphics/text/KTFontServer.h"
#include "graphics/text/PlatformFontServer.h"
#include "text_util.h"

namespace {

// The search as it was: from the stored size's index down, the first that is narrower.
int LinearFitSize(CFontServer* s, int size, const CKTString& text, int width)
{
    for (int i = s->SizeToIndex(size); i >= 1; --i) {
        const int at = s->IndexToSize(i);
        if (s->GetTextExtent(at, text, 1).width < width)
            return at;
    }
    return 0;
}

// The cut as it was: one character dropped from the end at a time, measured each time.
int LinearCut(CFontServer* s, int size, const std::vector<uint32_t>& chars, int limit, int from)
{
    int n = from;
    while (n > 0 && s->GetCharsExtent(size, chars.data(), n, 0).width > limit)
        --n;
    return n;
}

std::vector<uint32_t> Chars(const std::wstring& w) { return std::vector<uint32_t>(w.begin(), w.end()); }

CKTString Text(const std::vector<uint32_t>& chars)
{
    std::wstring w(chars.begin(), chars.end());
    return CKTString(w.c_str());
}

const std::wstring kTexts[] = {
    L"abc",
    L"abcd",
    L"Living room",
    L"AVAVAV To Ty WAVE",
    L"Kitchen\nlights 70%",
    L"caf\u00e9 \u20ac 12 - scene Evening 2, the long one",
    L"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiWWWWWWWWWWWWWWWWWWW",
    L"WWWWWWWWWWWWWWWWWWWWWWWWWiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii",
};

std::vector<std::wstring> Texts()
{
    std::vector<std::wstring> out(std::begin(kTexts), std::end(kTexts));
    std::wstring words;
    for (int i = 0; i < 40; ++i)
        words += (i % 3 ? L"door " : L"Hallway ");
    out.push_back(words);
    return out;
}

const int kWidths[] = {-5, 0, 1, 4, 9, 13, 20, 31, 47, 64, 99, 150, 233, 400, 1000, 5000};

// The four servers: the base, the default (platform) one, FreeType over a Debian font, and the
// bitmap one over a set built from that font at three sizes.
struct ServerCase {
    const char* name;
    std::unique_ptr<CFontServer> (*make)();
};

std::unique_ptr<CFontServer> MakeBase() { return std::make_unique<CFontServer>(); }
std::unique_ptr<CFontServer> MakePlatform() { return std::make_unique<CmacFontServer>(); }
std::unique_ptr<CFontServer> MakeFreeType()
{
    auto s = std::make_unique<CFT_FontServer>();
    s->SetFont(FindFontFile("DejaVu Sans").c_str());
    return s;
}
std::unique_ptr<CFontServer> MakeBitmap()
{
    static std::vector<TestFont> fonts;
    if (fonts.empty())
        for (int size : {12, 16, 24})
            fonts.push_back(MakeFont(size, 1));
    auto s = std::make_unique<CKTFontServer>();
    WriteSet(GetBitmapFontPath().GetNarrow(), SetData({&fonts[0], &fonts[1], &fonts[2]}), 3);
    if (s->LoadFonts(0) != 1)
        return nullptr;
    return s;
}

class TextFitServers : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(FindFontFile("DejaVu Sans").empty());
        server = GetParam().make();
        ASSERT_NE(nullptr, server);
        old = g_pFontServer;
        g_pFontServer = server.get();
    }
    void TearDown() override { g_pFontServer = old; }
    ScopedTmpDir tmp;
    std::unique_ptr<CFontServer> server;
    CFontServer* old = nullptr;
};

TEST_P(TextFitServers, FittingSizeIsTheOneThePlainSearchFinds)
{
    int fitted = 0;
    for (const std::wstring& w : Texts()) {
        const CKTString text(w.c_str());
        // Fixed widths, and the text's own widths at sizes where the search turns: exactly at
        // such a width that size no longer fits, one more and it does.
        std::vector<int> widths = {-5, 0, 4, 13, 31, 64, 150, 400, 5000};
        for (int at : {12, 16, 24, 255, 256}) {
            const int own = server->GetTextExtent(at, text, 1).width;
            widths.push_back(own);
            widths.push_back(own + 1);
        }
        for (int size : {8, 12, 24, 255, 256, 300})
            for (int width : widths) {
                SCOPED_TRACE(testing::Message() << "size " << size << " width " << width << " text " << text.GetLength());
                const int want = LinearFitSize(server.get(), size, text, width);
                ASSERT_EQ(want, FitTextSize(server.get(), size, text, width));
                fitted += want > 0 && want < server->IndexToSize(server->SizeToIndex(size));
            }
    }
    // The table reaches sizes below the stored one wherever the server measures at all.
    if (std::string(GetParam().name) != "Base") {
        EXPECT_GT(fitted, 20);
    }
}

TEST_P(TextFitServers, BufferCutIsTheOneThePlainSearchFinds)
{
    int cut = 0;
    for (const std::wstring& w : Texts()) {
        const std::vector<uint32_t> chars = Chars(w);
        const int count = int(chars.size());
        for (int size : {12, 24, 60})
            for (int width : kWidths)
                for (int capacity : {-1, 3, 5, count / 2 + 3, count + 3}) {
                    SCOPED_TRACE(testing::Message() << "size " << size << " width " << width << " capacity "
                                                    << capacity << " text " << count);
                    std::vector<uint32_t> want = chars, got = chars;
                    want.resize(size_t(std::max(count, capacity) + 3), 0);
                    got.resize(want.size(), 0);
                    int wantLength = count;
                    if (count >= 4 && server->GetCharsExtent(size, chars.data(), count, 0).width > width) {
                        const int cap = capacity < 0 ? count : capacity;
                        const uint32_t dots[3] = {'.', '.', '.'};
                        const int limit = width - server->GetCharsExtent(size, dots, 3, 0).width;
                        const int n = LinearCut(server.get(), size, chars, limit, std::min(count, cap - 3));
                        if (n >= 0) {
                            std::fill(want.begin() + n, want.begin() + n + 3, uint32_t('.'));
                            wantLength = n + 3;
                            cut += n > 0 && n < count - 1;
                        }
                    }
                    int gotLength = count;
                    TruncateBufferWithDots(size, got.data(), &gotLength, width, capacity);
                    ASSERT_EQ(wantLength, gotLength);
                    ASSERT_EQ(want, got);
                }
    }
    // The base and the bitmap server measure no characters (all zeros): nothing is cut there.
    const std::string name = GetParam().name;
    if (name == "Platform" || name == "FreeType") {
        EXPECT_GT(cut, 50);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryServer, TextFitServers,
                         ::testing::Values(ServerCase{"Base", MakeBase}, ServerCase{"Platform", MakePlatform},
                                           ServerCase{"FreeType", MakeFreeType}, ServerCase{"Bitmap", MakeBitmap}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextFitSearch, LastThatFitsIsThePlainScanForEveryThresholdAndGuess)
{
    // A gallop and a bisection over at most 41 values.
    constexpr int kMaxCalls = 2 * 7 + 1;
    for (int first : {-3, 0, 1, 7})
        for (int span = 0; span <= 40; ++span) {
            const int last = first + span - 1;
            for (int t = first - 2; t <= last + 2; ++t)
                for (int guess = first - 3; guess <= last + 3; ++guess) {
                    int calls = 0;
                    int got = 0;
                    // A search that does not end fails here at once, not at the binary's time-out.
                    ASSERT_NO_THROW(got = LastThatFits(first, last, guess, [&](int n) {
                        if (++calls > kMaxCalls)
                            throw std::runtime_error("more than " + std::to_string(kMaxCalls) + " measures");
                        EXPECT_TRUE(n >= first && n <= last) << n;
                        return n <= t;
                    })) << first << ".." << last << " threshold " << t << " guess " << guess;
                    int want = first - 1;
                    for (int n = last; n >= first; --n)
                        if (n <= t) {
                            want = n;
                            break;
                        }
                    ASSERT_EQ(want, got) << first << ".." << last << " threshold " << t << " guess " << guess;
                    ASSERT_LE(calls, kMaxCalls);
                }
        }
}

std::string Letters(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += char('a' + i % 26);
    return out;
}

// The platform server as the window has it, counting what it measures.
class CountingPlatform : public CmacFontServer {
public:
    TextExtent GetCharsExtent(int size, const uint32_t* chars, int count, int flags) override
    {
        ++measures;
        return CmacFontServer::GetCharsExtent(size, chars, count, flags);
    }
    TextExtent GetTextExtent(int size, const CKTString& text, int flags) override
    {
        ++texts;
        return CmacFontServer::GetTextExtent(size, text, flags);
    }
    int measures = 0;
    int texts = 0;
};

TEST(TextFitPlatform, CutIsTheOneThePlainSearchFinds)
{
    CmacFontServer s;
    ASSERT_FALSE(CmacFontServer::GetFontFile().empty());
    const uint32_t dots[3] = {'.', '.', '.'};
    for (const std::wstring& w : Texts()) {
        const std::vector<uint32_t> chars = Chars(w);
        const CKTString text(w.c_str());
        for (int size : {10, 12, 24, 60})
            for (int width : kWidths) {
                SCOPED_TRACE(testing::Message() << "size " << size << " width " << width << " text " << chars.size());
                CKTString want = text;
                if (chars.size() >= 4 && s.GetCharsExtent(size, chars.data(), int(chars.size()), 0).width > width) {
                    const int limit = width - s.GetCharsExtent(size, dots, 3, 0).width;
                    std::vector<uint32_t> cut(chars.begin(), chars.begin() + LinearCut(&s, size, chars, limit, int(chars.size())));
                    cut.insert(cut.end(), dots, dots + 3);
                    want = Text(cut);
                }
                ASSERT_EQ(TextToChars(want), TextToChars(s.TruncateText(text, size, width)));
            }
    }
}

TEST(TextFitPlatform, LongTextsCostAFewMeasurementsNotOnePerCharacterOrSize)
{
    ASSERT_NE(nullptr, CGLHarness::Get(64, 64));
    CountingPlatform s;
    CmacFontServer plain;
    // 8-bit, as the controller sends texts this long.
    const CKTString text(Letters(9990).c_str());
    ASSERT_EQ(9990, text.GetLength());
    // Drawn in a narrow rect in mode 0, as a text surface and a marquee draw it.
    for (int width : {40, 3000, 30000}) {
        TextRenderParams p;
        p.size = 14;
        p.width = width;
        p.height = 20;
        p.memoryResult = 1;
        s.measures = 0;
        CGLDIB* d = s.RenderText(text, &p);
        if (d)
            d->Release();
        // The whole text, the dots, then the cut: at most two passes of 14 halvings.
        EXPECT_LE(s.measures, 2 + 2 * 14 + 1) << width;
        EXPECT_GE(s.measures, 3) << width;
    }
    // A text that fits at no size, as every member of a size group that never fits.
    CFontServer* old = g_pFontServer;
    g_pFontServer = &s;
    for (int width : {10, 2000, 70000, 900000}) {
        s.texts = 0;
        EXPECT_EQ(LinearFitSize(&plain, 255, text, width), FitTextSize(&s, 255, text, width)) << width;
        // The stored size, then at most two passes of 8 halvings over the 255 sizes.
        EXPECT_LE(s.texts, 1 + 2 * 8 + 1) << width;
    }
    // A stored size far above 255: the sizes above are a second range of their own.
    const CKTString shorter(Letters(200).c_str());
    for (int width : {10, 2000, 90000}) {
        s.texts = 0;
        EXPECT_EQ(LinearFitSize(&plain, 5000, shorter, width), FitTextSize(&s, 5000, shorter, width)) << width;
        EXPECT_LE(s.texts, 1 + 2 * 13 + 1 + 2 * 8 + 1) << width;
    }
    g_pFontServer = old;
}

TEST(TextFitPlatform, GlyphCacheHoldsAtMostEightMebibytes)
{
    ASSERT_NE(nullptr, CGLHarness::Get(64, 64));
    CmacFontServer s;
    std::wstring all;
    for (wchar_t c = 33; c < 127; ++c)
        all += c;
    for (wchar_t c = 0xc0; c < 0x180; ++c)
        all += c;
    size_t most = 0;
    for (int size : {255, 250, 240, 230, 220, 210, 200}) {
        TextRenderParams p;
        p.size = size;
        p.mode = 1;
        p.width = 4000;
        p.height = 4000;
        p.memoryResult = 1;
        CGLDIB* d = s.RenderText(CKTString(all.c_str()), &p);
        ASSERT_NE(nullptr, d) << size;
        d->Release();
        most = std::max(most, CmacFontServer::GetGlyphCacheBytes());
        EXPECT_LE(CmacFontServer::GetGlyphCacheBytes(), size_t(8) << 20) << size;
    }
    // Filled close to the bound, so that the count is of real bytes.
    EXPECT_GT(most, size_t(6) << 20);
}

// The FreeType server's size map: a sane font maps as FreeType's box request gives it; a font
// whose head box is a small part of its glyphs (kept from the font download fuzzer) is bounded.
TEST(TextFitFreeType, SaneFontsMapAsTheirBoxGivesThem)
{
    for (const char* family : {"DejaVu Sans", "Liberation Sans", "DejaVu Serif", "Liberation Mono"}) {
        const std::string file = FindFontFile(family);
        ASSERT_FALSE(file.empty()) << family;
        CFT_FontServer s;
        s.SetFont(file.c_str());
        FT_Library lib = nullptr;
        FT_Face face = nullptr;
        ASSERT_EQ(0, FT_Init_FreeType(&lib));
        ASSERT_EQ(0, FT_New_Face(lib, file.c_str(), 0, &face));
        for (int size = 1; size <= 300; ++size) {
            FT_Size_RequestRec req = {FT_SIZE_REQUEST_TYPE_BBOX, FT_Long(std::min(size, 255)) * 64,
                                      FT_Long(std::min(size, 255)) * 64, 0, 0};
            const bool ok = FT_Request_Size(face, &req) == 0 && face->size->metrics.height >> 6 >= 1;
            const CFT_FontServer::SizeMapEntry* e = s.GetSizeMap(size);
            ASSERT_EQ(ok, e != nullptr) << family << " " << size;
            if (!ok)
                continue;
            EXPECT_EQ(int(face->size->metrics.height >> 6), e->lineHeight) << family << " " << size;
            EXPECT_EQ(int(face->size->metrics.y_ppem), e->pixelsPerEm) << family << " " << size;
            EXPECT_EQ(-int(face->size->metrics.descender >> 6), e->descent) << family << " " << size;
        }
        // Every glyph of the text tests' characters is kept.
        const std::vector<uint32_t> chars = Chars(L"AVWMQgjy@%&\u00e9\u20ac\u00c5");
        for (uint32_t c : chars)
            EXPECT_GT(s.GetCharsExtent(24, &c, 1, 0).width, 0) << family << " " << c;
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
}

TEST(TextFitFreeType, FontWithATinyBoxIsBoundedAndItsHugeGlyphLeftOut)
{
    const std::string file = std::string(OVIX_TEST_DATA) + "/fonts/font-download-stall.ttf";
    CFT_FontServer s;
    s.SetFont(file.c_str());
    for (int size : {1, 2, 12, 24, 128, 255, 1000}) {
        const CFT_FontServer::SizeMapEntry* e = s.GetSizeMap(size);
        ASSERT_NE(nullptr, e) << size;
        const int most = 2 * std::min(size, 255);
        EXPECT_LE(e->lineHeight, most) << size;
        EXPECT_GE(e->lineHeight, 1) << size;
        EXPECT_LE(e->pixelsPerEm, most) << size;
        EXPECT_LE(std::abs(e->descent), most) << size;
    }
    // Its "A" spans 35 by 28 ems: as if the font had none. Its space it keeps.
    const uint32_t a = 'A', space = ' ';
    EXPECT_EQ(0, s.GetCharsExtent(12, &a, 1, 0).width);
    EXPECT_GT(s.GetCharsExtent(12, &space, 1, 0).width, 0);
    TextRenderParams p;
    p.size = 12;
    p.mode = 1;
    p.maxLines = 2;
    p.width = 40;
    p.height = 24;
    p.memoryResult = 1;
    EXPECT_EQ(nullptr, s.RenderText(CKTString(" A "), &p));
}

}  // namespace
