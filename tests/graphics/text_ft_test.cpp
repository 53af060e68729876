// The FreeType font server against FreeType's own advances and the real fonts of Debian.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include <ft2build.h>
#include FT_MODULE_H

#include <atomic>
#include <string>

#include "foundation/Budgets.h"
#include "graphics/KTDibDC.h"
#include "graphics/TextFit.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl_harness.h"
#include "graphics/text/FTFontServer.h"
#include "text_util.h"

// The FreeType library of a server, to watch what it runs.
struct FTServerAccess {
    static FT_Library Library(CFT_FontServer& s) { return s.m_library; }
};

namespace {

// What the server asks FreeType for: light hinting for measures, lists and small glyphs, which
// FreeType gives with its autohinter; outlines of large glyphs and those drawn into a bitmap
// unhinted.
const FT_Int32 kServerFlags = FT_LOAD_TARGET_LIGHT;
const FT_Int32 kUnhintedFlags = FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING | FT_LOAD_NO_AUTOHINT;

std::string TestFont(const char* name) { return std::string(OVIX_TEST_DATA) + "/fonts/" + name; }

struct FontCase {
    const char* family;
};

class FTServerTest : public ::testing::TestWithParam<FontCase> {
protected:
    void SetUp() override
    {
        path = FindFontFile(GetParam().family);
        ASSERT_FALSE(path.empty()) << GetParam().family << " is not installed";
        server.SetFont(path.c_str());
        ref.reset(new RefFace(path));
        ASSERT_TRUE(ref->Ok());
    }
    int RefWidth(int size, const std::vector<uint32_t>& text, FT_Int32 flags)
    {
        int sum = 0;
        for (uint32_t c : text) {
            const int a = ref->Advance(size, c, flags);
            if (a > 0)
                sum += a;
        }
        return sum;
    }
    std::string path;
    CFT_FontServer server;
    std::unique_ptr<RefFace> ref;
};

const char kSample[] = "Hello, World! The quick brown fox jumps over 13 lazy dogs.";

TEST_P(FTServerTest, WidthsAreFreeTypesIntegerAdvancesWithoutKerning)
{
    const std::vector<uint32_t> text = U32(kSample);
    for (int size : {8, 12, 17, 24, 48, 100}) {
        SCOPED_TRACE(size);
        const TextExtent e = server.GetCharsExtent(size, text.data(), int(text.size()), 0);
        EXPECT_EQ(RefWidth(size, text, kServerFlags), e.width);
        EXPECT_EQ(size, e.height);
        int lh = 0, ppem = 0;
        ref->Metrics(size, &lh, &ppem);
        EXPECT_EQ((ppem / 2 + size / 2) / 2, e.anchor);
        const CFT_FontServer::SizeMapEntry* map = server.GetSizeMap(size);
        ASSERT_NE(nullptr, map);
        EXPECT_EQ(lh, map->lineHeight);
        EXPECT_EQ(ppem, map->pixelsPerEm);
    }
}

// A server made where freed memory still holds old bytes measures alike, and once its glyphs
// are cached, measuring and counting lines again finds them there: FreeType allocates nothing.
TEST_P(FTServerTest, GlyphCacheStaysWarmOnADirtiedHeap)
{
    const CKTString line("Living room lights 70% - scene Evening 2");
    DirtyHeap();
    CFT_FontServer dirty;
    dirty.SetFont(path.c_str());
    for (int size : {12, 24, 48}) {
        EXPECT_EQ(dirty.GetTextExtent(size, line, 0).width, server.GetTextExtent(size, line, 0).width) << size;
        dirty.GetLineCount(size, 100, 4, line);
    }
    const size_t warm = dirty.GetFreeTypeAllocations();
    for (int i = 0; i < 3; ++i)
        for (int size : {12, 24, 48}) {
            dirty.GetTextExtent(size, line, 0);
            dirty.GetLineCount(size, 100, 4, line);
        }
    EXPECT_EQ(dirty.GetFreeTypeAllocations(), warm);
}

TEST_P(FTServerTest, CharsInWidthStopsBeforeTheCharacterThatReachesTheWidth)
{
    const std::vector<uint32_t> text = U32(kSample);
    const int size = 20;
    std::vector<int> adv;
    for (uint32_t c : text)
        adv.push_back(ref->Advance(size, c, kServerFlags | FT_LOAD_NO_BITMAP));
    const int total = std::accumulate(adv.begin(), adv.end(), 0);
    for (int width : {1, adv[0], adv[0] + 1, 57, 100, 203, total - 1, total, total + 1}) {
        SCOPED_TRACE(width);
        int sum = 0, expected = int(text.size());
        for (size_t i = 0; i < adv.size(); ++i) {
            sum += adv[i];
            if (sum >= width) {
                expected = std::max(int(i) - 1, 0);
                break;
            }
        }
        EXPECT_EQ(expected, server.CharsInWidth(size, text.data(), int(text.size()), width));
    }
    EXPECT_EQ(0, server.CharsInWidth(size, text.data(), 0, 10));
}

TEST_P(FTServerTest, LineCountsBreakAtSpacesAndStopAtTheLimit)
{
    const int size = 16;
    const std::vector<uint32_t> word = U32("word");
    const int w = RefWidth(size, word, kServerFlags | FT_LOAD_NO_BITMAP);
    const int sp = ref->Advance(size, ' ', kServerFlags | FT_LOAD_NO_BITMAP);
    const std::vector<uint32_t> text = U32("word word word word");
    struct {
        int width, maxLines, lines;
    } cases[] = {
        {4 * w + 3 * sp, 5, 1},  // everything fits
        {2 * w + sp, 5, 2},      // two words a line
        {w + sp, 5, 4},          // one word a line, the space hangs
        {w, 3, 3},               // the limit
        {w, 1, 1},               // one line without measuring
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(c.lines, server.GetCharsLineCount(size, c.width, c.maxLines, text.data(), int(text.size())));
    }
    EXPECT_EQ(1, server.GetLineCount(size, 1, 1, CKTString("word word word")));
}

TEST_P(FTServerTest, MissingCharactersFailAndBlanksAreLeftOut)
{
    const std::vector<uint32_t> missing = {'a', 0x10FFFD, 'b'};
    EXPECT_EQ(0, server.GetCharsExtent(16, missing.data(), 3, 0).width);
    TextRenderParams p;
    p.size = 16;
    p.width = 500;
    p.height = 100;
    p.memoryResult = 1;
    EXPECT_EQ(nullptr, server.RenderChars(missing.data(), 3, &p));
    const std::vector<uint32_t> blanks = {'a', 10, 13, ' ', 'b'};
    const std::vector<uint32_t> ab = {'a', 'b'};
    const int withBlanks = server.GetCharsExtent(16, blanks.data(), 5, 0).width;
    EXPECT_GE(withBlanks, server.GetCharsExtent(16, ab.data(), 2, 0).width);
}

TEST_P(FTServerTest, SizesOutsideTheMap)
{
    EXPECT_EQ(server.GetSizeMap(255), server.GetSizeMap(300));
    EXPECT_EQ(nullptr, server.GetSizeMap(0));
    EXPECT_EQ(nullptr, server.GetSizeMap(-4));
    const std::vector<uint32_t> t = U32("abc");
    EXPECT_EQ(0, server.GetCharsExtent(0, t.data(), 3, 0).width);
    EXPECT_EQ(1, server.GetCharsLineCount(-3, 10, 4, t.data(), 3));
    TextRenderParams p;
    p.size = 0;
    p.width = 100;
    EXPECT_EQ(nullptr, server.RenderChars(t.data(), 3, &p));
}

// Renders into memory and returns the result, which the caller deletes.
CGLDIB* RenderMem(CFT_FontServer& s, const char* text, TextRenderParams& p)
{
    p.memoryResult = 1;
    const std::vector<uint32_t> t = U32(text);
    return s.RenderChars(t.data(), int(t.size()), &p);
}

TEST_P(FTServerTest, CuttingWithDots)
{
    const int size = 16;
    const int g = ref->Advance(size, '.', kServerFlags | FT_LOAD_NO_BITMAP);
    const std::vector<uint32_t> text = U32("abcdefghijklmnopqrstuvwxyz");
    const int total = RefWidth(size, text, kServerFlags | FT_LOAD_NO_BITMAP);
    TextRenderParams p;
    p.size = size;
    p.width = total / 2;
    p.height = size;
    std::unique_ptr<CGLDIB> r(RenderMem(server, "abcdefghijklmnopqrstuvwxyz", p));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(total, p.width);  // the request learns the full width
    // The leading glyphs that fit beside three dots.
    int kept = 0, width = 0;
    for (uint32_t c : text) {
        const int a = ref->Advance(size, c, kServerFlags | FT_LOAD_NO_BITMAP);
        if (width + a + 3 * g > total / 2)
            break;
        width += a;
        ++kept;
    }
    EXPECT_EQ(width + 3 * g, r->GetWidth());
    EXPECT_EQ(size, r->GetHeight());
    EXPECT_EQ((r->GetWidth() + 3) & ~3, r->GetTextureWidth());
    EXPECT_EQ(size + 2, r->GetTextureHeight());

    // Narrower than the dots: nothing, and the full width.
    TextRenderParams narrow;
    narrow.size = size;
    narrow.width = 3 * g - 1;
    narrow.height = size;
    EXPECT_EQ(nullptr, RenderMem(server, "abcdefghijklmnopqrstuvwxyz", narrow));
    EXPECT_EQ(total, narrow.width);

    // Wrapping asked for with room for one line only: cut, and the request reads mode 0.
    TextRenderParams one;
    one.size = size;
    one.mode = 1;
    one.maxLines = 4;
    one.width = total / 2;
    one.height = size + size / 2;
    std::unique_ptr<CGLDIB> cut(RenderMem(server, "abcdefghijklmnopqrstuvwxyz", one));
    ASSERT_NE(nullptr, cut);
    EXPECT_EQ(0, one.mode);
    EXPECT_EQ(size, cut->GetHeight());
}

TEST_P(FTServerTest, WrappingIntoLines)
{
    const int size = 20;
    const char* text = "alpha beta alpha beta alpha beta alpha beta alpha beta";
    const int w = RefWidth(size, U32("alpha beta"), kServerFlags | FT_LOAD_NO_BITMAP) + 2;
    struct {
        int maxLines, heightLines, lines;
    } cases[] = {{10, 10, 5}, {3, 10, 3}, {10, 2, 2}, {0, 10, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLines * 100 + c.heightLines);
        TextRenderParams p;
        p.size = size;
        p.mode = 1;
        p.maxLines = c.maxLines;
        p.width = w;
        p.height = c.heightLines * size;
        std::unique_ptr<CGLDIB> r(RenderMem(server, text, p));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.lines * size, r->GetHeight());
        EXPECT_EQ(c.lines * size, p.textHeight);
        EXPECT_LE(r->GetWidth(), w);
        int ppem = server.GetSizeMap(size)->pixelsPerEm;
        EXPECT_EQ((ppem / 2 + (c.lines - 1) * size + c.lines * size / 2) >> 1, r->GetTextAnchor());
    }
}

TEST_P(FTServerTest, CallerBufferIsNeverWrittenPastItsRows)
{
    for (int size : {12, 40, 140}) {
        SCOPED_TRACE(size);
        const int pitch = size * 4, rows = size, guard = 4096;
        std::vector<uint8_t> buf(size_t(pitch) * rows + guard, 0xEE);
        TextRenderParams p;
        p.size = size;
        p.mode = 2;  // one line, not cut: wider than the buffer
        p.width = pitch;
        p.height = rows;
        p.textureWidth = pitch;
        p.buffer = buf.data();
        const std::vector<uint32_t> t = U32("Wide glyphs jg WWWWWWWWWWWWWWWWWWWW");
        EXPECT_EQ(nullptr, server.RenderChars(t.data(), int(t.size()), &p));
        EXPECT_GT(p.width, pitch);
        int inked = 0;
        for (int i = 0; i < pitch * rows; ++i)
            inked += buf[size_t(i)] != 0 && buf[size_t(i)] != 0xEE;
        EXPECT_GT(inked, 0);
        for (int i = pitch * rows; i < int(buf.size()); ++i)
            ASSERT_EQ(0xEE, buf[size_t(i)]) << "byte " << i;
    }
}

TEST_P(FTServerTest, LargeSizesDrawOutlines)
{
    for (int size : {128, 200, 300}) {
        SCOPED_TRACE(size);
        TextRenderParams p;
        p.size = size;
        p.width = 4000;
        p.height = size;
        p.textureWidth = 1024;
        std::vector<uint8_t> buf(size_t(1024) * size_t(std::min(size, 255)));
        p.height = std::min(size, 255);
        p.buffer = buf.data();
        const std::vector<uint32_t> t = U32("Ag");
        server.RenderChars(t.data(), 2, &p);
        EXPECT_GT(std::count_if(buf.begin(), buf.end(), [](uint8_t v) { return v == 255; }), size);
    }
}

TEST_P(FTServerTest, DrawsIntoABitmapInPremultipliedColour)
{
    CKTDibDC dc(200, 40);
    TextRenderParams p;
    p.size = 24;
    p.width = 200;
    p.height = 40;
    p.colour = 0x20c0ff;  // r ff, g c0, b 20
    EXPECT_EQ(1, server.RenderToDC(CKTString("Hg"), &p, 5, 2, &dc));
    int full = 0, partial = 0;
    for (int y = 0; y < dc.GetHeight(); ++y)
        for (int x = 0; x < dc.GetRowPitch(); ++x) {
            const uint32_t px = dc.GetBits()[y * dc.GetRowPitch() + x];
            const uint32_t a = px >> 24;
            if (a == 255) {
                EXPECT_EQ(0xff20c0ffu, px);
                ++full;
            } else if (a > 0) {
                EXPECT_EQ((0xffu * a / 255), px & 0xff);
                EXPECT_EQ((0x20u * a / 255), (px >> 16) & 0xff);
                ++partial;
            }
            if (x < 5 && a)
                ADD_FAILURE() << "ink left of the pen at " << x;
        }
    EXPECT_GT(full, 10);
    EXPECT_GT(partial, 0);
    // A line starting above the bitmap is left out.
    CKTDibDC small(50, 20);
    EXPECT_EQ(1, server.RenderToDC(CKTString("Hg"), &p, 0, -1, &small));
    for (int i = 0; i < small.GetRowPitch() * small.GetHeight(); ++i)
        ASSERT_EQ(0u, small.GetBits()[i]);
}

TEST_P(FTServerTest, ALineTooWideForATextureIsRefused)
{
    TextRenderParams p;
    p.size = 100;
    p.mode = 2;  // one line, not cut
    p.width = 100;
    p.height = 100;
    const std::string wide(400, 'W');
    EXPECT_EQ(nullptr, RenderMem(server, wide.c_str(), p));
    EXPECT_GT(p.width, 8192);  // the full width is still reported
    TextRenderParams o = TextRenderParams();
    o.size = 100;
    o.mode = 2;
    o.width = 100;
    o.height = 100;
    o.outlineWidth = 2;
    o.outlineOpacity = 255;
    const std::vector<uint32_t> t = U32(wide.c_str());
    EXPECT_EQ(nullptr, server.RenderChars(t.data(), int(t.size()), &o));
}

// Draws one line into an 8-bit buffer of pitch columns and rows rows: the rightmost inked
// column (-1 for none) and the width the request learnt.
struct DrawnLine {
    int right = -1, top = -1, width = 0;
};

DrawnLine DrawIntoBuffer(CFT_FontServer& s, int size, const std::vector<uint32_t>& text, int pitch, int rows)
{
    std::vector<uint8_t> buf(size_t(pitch) * size_t(rows), 0);
    TextRenderParams p;
    p.size = size;
    p.mode = 2;  // one line, not cut
    p.width = pitch;
    p.height = rows;
    p.textureWidth = pitch;
    p.buffer = buf.data();
    s.RenderChars(text.data(), int(text.size()), &p);
    DrawnLine d;
    d.width = p.width;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < pitch; ++x)
            if (buf[size_t(y) * size_t(pitch) + size_t(x)] != 0) {
                d.right = std::max(d.right, x);
                if (d.top < 0)
                    d.top = y;
            }
    return d;
}

// Where FreeType puts the last ink of a line: its last glyph's box after the others' advances.
int RefRightInk(RefFace& ref, int size, const std::vector<uint32_t>& text)
{
    int pen = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i)
        pen += ref.Advance(size, text[i], kServerFlags);
    int left = 0, top = 0, width = 0;
    if (!ref.GlyphBox(size, text.back(), kServerFlags, &left, &top, &width))
        return -1;
    return pen + left + width - 1;
}

// FreeType's small-bitmap cache keeps a glyph only within 8-bit fields (a side up to 255
// pixels, an advance up to 127); a larger one is measured by its outline. Every measure and
// the drawing agree with FreeType's own advances up to the largest size.
TEST_P(FTServerTest, LargeSizesMeasureAndDrawFreeTypesAdvances)
{
    for (const char* line : {"WWW MMM", "kerning", kSample}) {
        const std::vector<uint32_t> text = U32(line);
        const int n = int(text.size());
        for (int size : {100, 150, 200, 254, 255}) {
            SCOPED_TRACE(std::string(line) + " at " + std::to_string(size));
            const int expected = RefWidth(size, text, kServerFlags);
            EXPECT_EQ(expected, server.GetCharsExtent(size, text.data(), n, 0).width);
            std::vector<int> prefix;
            server.GetPrefixWidths(size, text.data(), n, 0, &prefix);
            EXPECT_EQ(expected, prefix.back());
            EXPECT_EQ(n, server.CharsInWidth(size, text.data(), n, expected + 1));
            EXPECT_EQ(n - 2, server.CharsInWidth(size, text.data(), n, expected));
            EXPECT_EQ(1, server.GetCharsLineCount(size, expected, 4, text.data(), n));
            EXPECT_EQ(2, server.GetCharsLineCount(size, expected - 1, 4, text.data(), n));
            const DrawnLine d = DrawIntoBuffer(server, size, text, expected + 64, 2 * size);
            EXPECT_EQ(expected, d.width);
            EXPECT_NEAR(RefRightInk(*ref, size, text), d.right, 1);
        }
    }
    // The size fitting finds the largest size FreeType's advances fit, just below the largest.
    const std::vector<uint32_t> text = U32("WWW MMM");
    const int box = RefWidth(254, text, kServerFlags) + 1;
    int fits = 255;
    while (fits > 0 && RefWidth(fits, text, kServerFlags) >= box)
        --fits;
    EXPECT_EQ(fits, FitTextSize(&server, 255, CKTString("WWW MMM"), box));
}

INSTANTIATE_TEST_SUITE_P(DebianFonts, FTServerTest,
                         ::testing::Values(FontCase{"DejaVu Sans"}, FontCase{"Liberation Sans"},
                                           FontCase{"DejaVu Sans Mono"}),
                         [](const ::testing::TestParamInfo<FontCase>& i) {
                             std::string n = i.param.family;
                             n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                             return n;
                         });

// Code points read from either kind of string: 8-bit bytes above 127 stay themselves, wide
// characters keep their full value, and a text beyond the inline store arrives whole.
TEST(TextChars, BothKindsAndLongTextsGiveTheirCodePoints)
{
    std::vector<uint32_t> longText;
    for (int i = 0; i < 300; ++i)
        longText.push_back(uint32_t(0x20 + i % 90));
    std::string longNarrow(longText.begin(), longText.end());
    struct Case {
        CKTString text;
        std::vector<uint32_t> expect;
    } cases[] = {
        {CKTString(""), {}},
        {CKTString("Caf\xE9 \xFF"), {'C', 'a', 'f', 0xE9, ' ', 0xFF}},
        {CKTString(L"\u00E9\u20AC\U0001F600"), {0xE9, 0x20AC, 0x1F600}},
        {CKTString(longNarrow.c_str()), longText},
    };
    for (const Case& c : cases) {
        const CTextChars chars(c.text);
        ASSERT_NE(chars.data(), nullptr);
        EXPECT_EQ(std::vector<uint32_t>(chars.data(), chars.data() + chars.size()), c.expect);
        EXPECT_EQ(TextToChars(c.text), c.expect);
    }
}

TEST(FTServer, WithoutAFontEverythingFailsCleanly)
{
    CFT_FontServer s;
    EXPECT_EQ(1, s.m_kind);
    s.SetFont("/nonexistent/font.ttf");
    const std::vector<uint32_t> t = U32("abc");
    EXPECT_EQ(nullptr, s.GetSizeMap(12));
    EXPECT_EQ(0, s.GetCharsExtent(12, t.data(), 3, 0).width);
    EXPECT_EQ(0, s.CharsInWidth(12, t.data(), 3, 100));
    EXPECT_EQ(1, s.GetCharsLineCount(12, 10, 5, t.data(), 3));
    TextRenderParams p;
    p.size = 12;
    p.width = 100;
    EXPECT_EQ(nullptr, s.RenderChars(t.data(), 3, &p));
    CKTDibDC dc(20, 20);
    EXPECT_EQ(0, s.RenderToDC(CKTString("abc"), &p, 0, 0, &dc));
    EXPECT_EQ(1, s.IsFont("/nonexistent/font.ttf"));
    EXPECT_EQ(0, s.IsFont("/other"));
}

TEST(FTServer, SetFontKeepsAtMost511Characters)
{
    CFT_FontServer s;
    std::string longPath(700, 'x');
    EXPECT_EQ(1, s.SetFont(longPath.c_str()));
    EXPECT_EQ(511u, std::strlen(s.GetFontPath()));
}

// An 8-bit picture of rows of width bytes.
struct Picture {
    int width = 0, rows = 0;
    std::vector<uint8_t> px;
    uint8_t At(int x, int y) const { return px[size_t(y) * size_t(width) + size_t(x)]; }
};

// FreeType's own bitmap of a character as the server draws it at a size (at the size's line
// height, with the flags), cut to its ink: its first column from the pen, and its first row
// counted up from the baseline (the row just above the baseline is 1).
struct RefInk {
    Picture ink;
    int left = 0, top = 0;
};

bool RefGlyphInk(RefFace& ref, int size, uint32_t ch, FT_Int32 flags, RefInk* out)
{
    if (ref.Advance(size, ch, flags) < 0)
        return false;
    const FT_GlyphSlot g = ref.Face()->glyph;
    const FT_Bitmap& b = g->bitmap;
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY)
        return false;
    int x0 = int(b.width), x1 = -1, y0 = int(b.rows), y1 = -1;
    for (int y = 0; y < int(b.rows); ++y)
        for (int x = 0; x < int(b.width); ++x)
            if (b.buffer[y * b.pitch + x]) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return false;
    out->ink.width = x1 - x0 + 1;
    out->ink.rows = y1 - y0 + 1;
    out->ink.px.clear();
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            out->ink.px.push_back(b.buffer[y * b.pitch + x]);
    out->left = g->bitmap_left + x0;
    out->top = g->bitmap_top - y0;
    return true;
}

// The picture holds FreeType's ink and nothing else, at the pen on the baseline (the row just
// below it given), each pixel within the tolerance, cut at most at the picture's top: gives the
// rows cut there. An outline rasterised by spans takes no part in what FreeType's renderer does
// for overlapping contours: it may differ by a few levels.
int CompareInk(const Picture& p, const RefInk& ref, int pen, int baseline, int tolerance)
{
    const int x0 = pen + ref.left, y0 = baseline - ref.top;
    EXPECT_LE(y0 + ref.ink.rows, p.rows) << "rows below the baseline cut";
    EXPECT_LE(x0 + ref.ink.width, p.width);
    int differ = 0, most = 0, inked = 0;
    for (int y = std::max(y0, 0); y < std::min(y0 + ref.ink.rows, p.rows); ++y)
        for (int x = std::max(x0, 0); x < std::min(x0 + ref.ink.width, p.width); ++x) {
            const int d = std::abs(int(p.At(x, y)) - int(ref.ink.At(x - x0, y - y0)));
            differ += d > tolerance;
            most = std::max(most, d);
            inked += p.At(x, y) != 0;
        }
    EXPECT_EQ(0, differ) << "pixels unlike FreeType's, by up to " << most;
    EXPECT_EQ(inked, std::count_if(p.px.begin(), p.px.end(), [](uint8_t v) { return v != 0; }))
        << "ink outside FreeType's";
    return std::max(0, -y0);
}

class FTDescentTest : public ::testing::TestWithParam<FontCase> {};

// A text image is size rows a line, and glyphs are drawn at the line height, which in these
// faces is larger than pixels per em: the tails of g, j, p, q and y are drawn within the image
// at every size, as FreeType draws them, all on one baseline with "H". Small glyphs are FreeType's
// light-hinted bitmaps; large ones and those drawn into a bitmap its unhinted outlines. An "É"
// taller than the room above the baseline stays on it, cut at the top.
TEST_P(FTDescentTest, DescendersAreDrawnWithinTheImageAtEverySize)
{
    const std::string path = FindFontFile(GetParam().family);
    ASSERT_FALSE(path.empty()) << GetParam().family << " is not installed";
    CFT_FontServer s;
    s.SetFont(path.c_str());
    RefFace ref(path);
    ASSERT_TRUE(ref.Ok());
    int cutBefore = 0, topsCut = 0, accentsCut = 0;
    for (int size = 6; size <= 255; ++size) {
        SCOPED_TRACE(size);
        const CFT_FontServer::SizeMapEntry* map = s.GetSizeMap(size);
        ASSERT_NE(nullptr, map);
        const int baseline = map->baseline;
        const uint32_t space = ' ';
        const int pen = s.GetCharsExtent(size, &space, 1, 0).width;
        ASSERT_GT(pen, 0);
        for (uint32_t c : {uint32_t('H'), uint32_t('g'), uint32_t('j'), uint32_t('p'), uint32_t('q'), uint32_t('y'), 0xC9u}) {
            SCOPED_TRACE(c);
            const std::vector<uint32_t> text = {' ', c};
            RefInk hinted, unhinted;
            ASSERT_TRUE(RefGlyphInk(ref, size, c, kServerFlags, &hinted));
            ASSERT_TRUE(RefGlyphInk(ref, size, c, kUnhintedFlags, &unhinted));
            int& cut = c == 0xC9 ? accentsCut : topsCut;
            if (c != 'H' && c != 0xC9) {
                ASSERT_GT(hinted.ink.rows - hinted.top, 0) << "FreeType draws ink below the baseline";
                cutBefore += map->pixelsPerEm + 1 + hinted.ink.rows - hinted.top > size;
            }
            // The image of one line as the caller's buffer holds it: size rows.
            Picture line;
            line.width = pen + size + size / 2;
            line.rows = size;
            line.px.assign(size_t(line.width) * size_t(line.rows), 0);
            TextRenderParams p;
            p.size = size;
            p.mode = 2;
            p.width = line.width;
            p.height = line.rows;
            p.textureWidth = line.width;
            p.buffer = line.px.data();
            s.RenderChars(text.data(), 2, &p);
            {
                SCOPED_TRACE("buffer");
                cut += size < 129 ? CompareInk(line, hinted, pen, baseline, 0)
                                  : CompareInk(line, unhinted, pen, baseline, 24);
            }
            // (The texture is as wide as the advances: the accent's overhang is cut there.)
            if (size <= 127 && c != 0xC9) {
                SCOPED_TRACE("texture");
                TextRenderParams m;
                m.size = size;
                m.width = line.width;
                m.height = size;
                m.memoryResult = 1;
                std::unique_ptr<CGLDIB> r(s.RenderChars(text.data(), 2, &m));
                ASSERT_NE(nullptr, r);
                ASSERT_EQ(size, r->GetHeight());
                const CGLDIBMem* mem = dynamic_cast<const CGLDIBMem*>(r.get());
                ASSERT_NE(nullptr, mem);
                Picture tex;
                tex.width = std::min(line.width, r->GetTextureWidth());
                tex.rows = size;
                const uint8_t* pixels = mem->GetPixels();
                for (int y = 0; y < size; ++y)
                    tex.px.insert(tex.px.end(), pixels + size_t(y) * size_t(r->GetTextureWidth()),
                                  pixels + size_t(y) * size_t(r->GetTextureWidth()) + size_t(tex.width));
                CompareInk(tex, hinted, pen, baseline, 0);
            }
            {
                SCOPED_TRACE("bitmap");
                // Into a bitmap of the text's height, as below a text root.
                CKTDibDC dc(line.width, size);
                TextRenderParams d;
                d.size = size;
                d.mode = 2;
                d.width = line.width;
                d.height = size;
                d.colour = 0xFFFFFF;
                ASSERT_EQ(1, s.RenderCharsToDC(text.data(), 2, &d, 0, 0, &dc));
                Picture alpha;
                alpha.width = line.width;
                alpha.rows = size;
                alpha.px.resize(size_t(line.width) * size_t(size));
                const uint32_t* bits = dc.GetBits();
                const int pitch = dc.GetRowPitch();
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < line.width; ++x)
                        alpha.px[size_t(y) * size_t(line.width) + size_t(x)] = uint8_t(bits[y * pitch + x] >> 24);
                cut += CompareInk(alpha, unhinted, pen, baseline, 24);
            }
        }
    }
    // With the baseline at pixels per em + 1 the image had no room for them.
    EXPECT_GT(cutBefore, 40);
    // Nor does the risen baseline cut the tops: but for the dot of the unhinted "j" of Liberation
    // Mono at size 8 by a row (its 8 rows fill the image, and the face's descent is 3).
    EXPECT_LE(topsCut, 1);
    EXPECT_GT(accentsCut, 0);
}

INSTANTIATE_TEST_SUITE_P(LiberationFonts, FTDescentTest,
                         ::testing::Values(FontCase{"Liberation Sans"}, FontCase{"Liberation Mono"}),
                         [](const ::testing::TestParamInfo<FontCase>& i) {
                             std::string n = i.param.family;
                             n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
                             return n;
                         });

// The letters of the wide font are 8 ems wide: from size 16 on FreeType's small-bitmap cache
// cannot hold them, and loads one again at every lookup. Measured and drawn once at a size, a
// text is measured, laid out and drawn again with FreeType allocating nothing, and its widths
// are FreeType's.
TEST(FTServerFonts, GlyphsTooLargeForTheBitmapCacheAreLoadedOnceASize)
{
    const std::string path = TestFont("ft-wide-glyphs.ttf");
    CFT_FontServer s;
    s.SetFont(path.c_str());
    RefFace ref(path);
    ASSERT_TRUE(ref.Ok());
    std::vector<uint32_t> text;
    for (int i = 0; i < 2000; ++i)
        text.push_back(i % 7 == 6 ? ' ' : uint32_t("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[i % 52]));
    const int n = int(text.size());
    for (int size : {24, 100, 200}) {
        SCOPED_TRACE(size);
        std::map<uint32_t, int> advance;
        int expected = 0;
        for (uint32_t c : text) {
            if (!advance.count(c))
                advance[c] = ref.Advance(size, c, kServerFlags);
            expected += advance[c];
        }
        ASSERT_GT(advance['a'], 127) << "past the small-bitmap cache";
        auto all = [&] {
            EXPECT_EQ(expected, s.GetCharsExtent(size, text.data(), n, 0).width);
            std::vector<int> prefix;
            s.GetPrefixWidths(size, text.data(), n, 0, &prefix);
            EXPECT_EQ(expected, prefix.back());
            EXPECT_EQ(n, s.CharsInWidth(size, text.data(), n, expected + 1));
            EXPECT_GT(s.GetCharsLineCount(size, 20 * size, 10000, text.data(), n), 100);
            // Wrapped into lines of a few letters; the image's side stays within a texture's.
            std::vector<uint8_t> buf(size_t(20 * size) * size_t(8 * size), 0);
            TextRenderParams p;
            p.size = size;
            p.mode = 1;
            p.maxLines = 8;
            p.width = 20 * size;
            p.height = 8 * size;
            p.textureWidth = 20 * size;
            p.buffer = buf.data();
            s.RenderChars(text.data(), n, &p);
            EXPECT_EQ(expected, p.width);
            EXPECT_GT(std::count(buf.begin(), buf.end(), 255), 100);
            if (size <= 127) {
                TextRenderParams m;
                m.size = size;
                m.mode = 1;
                m.maxLines = 8;
                m.width = 20 * size;
                m.height = 8 * size;
                std::unique_ptr<CGLDIB> r(RenderMem(s, "abc def", m));
                EXPECT_NE(nullptr, r);
            }
        };
        all();
        const size_t warm = s.GetFreeTypeAllocations();
        all();
        all();
        EXPECT_EQ(warm, s.GetFreeTypeAllocations());
    }
}

// A measure of many distinct glyphs at a large size needs their advances only: once measured,
// it is measured again with FreeType allocating nothing, although their bitmaps and outlines
// pass what FreeType's caches hold. What the server keeps stays within its bound, whatever
// sizes are measured, and what it forgot is measured again alike.
TEST(FTServerFonts, ManyDistinctGlyphsAreMeasuredFromTheirAdvancesWithinTheBound)
{
    const std::string path = FindFontFile("DejaVu Sans");
    ASSERT_FALSE(path.empty());
    CFT_FontServer s;
    s.SetFont(path.c_str());
    RefFace ref(path);
    ASSERT_TRUE(ref.Ok());
    std::vector<uint32_t> text;
    for (uint32_t c = 0x21; text.size() < 3000 && c < 0x10000; ++c)
        if (FT_Get_Char_Index(ref.Face(), c) != 0)
            text.push_back(c);
    ASSERT_EQ(3000u, text.size());
    const int n = int(text.size());
    for (int size : {64, 127, 255}) {
        SCOPED_TRACE(size);
        int expected = 0;
        for (uint32_t c : text)
            expected += ref.Advance(size, c, kServerFlags);
        EXPECT_EQ(expected, s.GetCharsExtent(size, text.data(), n, 0).width);
        const size_t warm = s.GetFreeTypeAllocations();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(expected, s.GetCharsExtent(size, text.data(), n, 0).width);
        EXPECT_EQ(warm, s.GetFreeTypeAllocations());
    }
    const int64_t bound = budgets::Scaled(budgets::kGlyphAdvanceBytes);
    const std::vector<uint32_t> line = U32(kSample);
    for (int size = 1; size <= 255; ++size) {
        s.GetCharsExtent(size, line.data(), int(line.size()), 0);
        s.CharsInWidth(size, line.data(), int(line.size()), 100);
        EXPECT_LE(s.GetKeptAdvanceBytes(), bound) << size;
    }
    EXPECT_GT(s.GetKeptAdvanceBytes(), bound / 2);
    for (int size : {12, 64, 255}) {
        int expected = 0;
        for (uint32_t c : line)
            expected += ref.Advance(size, c, kServerFlags);
        EXPECT_EQ(expected, s.GetCharsExtent(size, line.data(), int(line.size()), 0).width) << size;
    }
}

// A font whose line is twice its size draws its glyphs at twice the size: from size 64 on its
// "A" advances past what the small-bitmap cache holds, and the text is measured and drawn
// alike on both sides of the outline drawing's size.
TEST(FTServerFonts, ALineOfTwiceTheSizeIsMeasuredAndDrawnAtEverySize)
{
    const std::string path = TestFont("ft-tall-line.ttf");
    CFT_FontServer s;
    s.SetFont(path.c_str());
    RefFace ref(path);
    ASSERT_TRUE(ref.Ok());
    const std::vector<uint32_t> text = U32("AA A");
    for (int size : {12, 63, 64, 96, 100, 110, 127, 128, 129, 200, 255}) {
        SCOPED_TRACE(size);
        int lh = 0, ppem = 0;
        ref.Metrics(size, &lh, &ppem);
        ASSERT_EQ(2 * size, lh);
        int expected = 0;
        for (uint32_t c : text)
            expected += ref.Advance(size, c, kServerFlags);
        EXPECT_EQ(expected, s.GetCharsExtent(size, text.data(), int(text.size()), 0).width);
        const DrawnLine d = DrawIntoBuffer(s, size, text, expected + 64, 2 * lh);
        EXPECT_EQ(expected, d.width);
        EXPECT_NEAR(RefRightInk(ref, size, text), d.right, 1);
    }
}

// Fonts that claim past the bounds in one way each. One whose box request gives an em of four
// times the size on a line of the size itself is sized by its em; glyphs past 8 ems in height
// only, in width only or in advance only are left out, and an ordinary one beside them kept.
TEST(FTServerFonts, EachClaimPastTheBoundsIsBoundedOnItsOwn)
{
    {
        const std::string path = TestFont("ft-em-past-box.ttf");
        CFT_FontServer s;
        s.SetFont(path.c_str());
        RefFace ref(path);
        ASSERT_TRUE(ref.Ok());
        for (int size : {1, 12, 24, 100, 255}) {
            SCOPED_TRACE(size);
            int lh = 0, ppem = 0;
            ref.Metrics(size, &lh, &ppem);
            ASSERT_LE(lh, 2 * size);  // the line alone is within the bound
            ASSERT_GT(ppem, 2 * size);
            const CFT_FontServer::SizeMapEntry* e = s.GetSizeMap(size);
            ASSERT_NE(nullptr, e);
            EXPECT_EQ(size, e->pixelsPerEm);
            EXPECT_GE(e->lineHeight, 1);
            EXPECT_LE(e->lineHeight, 2 * size);
        }
    }
    const std::string path = TestFont("ft-glyph-bounds.ttf");
    CFT_FontServer s;
    s.SetFont(path.c_str());
    RefFace ref(path);
    ASSERT_TRUE(ref.Ok());
    struct {
        uint32_t ch;
        bool kept;
    } cases[] = {{'A', false}, {'B', false}, {'C', false}, {'D', true}};
    for (const auto& c : cases)
        for (int size : {12, 100}) {
            SCOPED_TRACE(std::string(1, char(c.ch)) + " at " + std::to_string(size));
            EXPECT_EQ(c.kept ? ref.Advance(size, c.ch, kServerFlags) : 0, s.GetCharsExtent(size, &c.ch, 1, 0).width);
            const std::vector<uint32_t> text = {'D', ' ', c.ch};
            TextRenderParams p;
            p.size = size;
            p.width = 2000;
            p.height = size;
            p.memoryResult = 1;
            std::unique_ptr<CGLDIB> r(s.RenderChars(text.data(), 3, &p));
            EXPECT_EQ(c.kept, r != nullptr);
        }
}

// Under a text root a text is drawn into the root's bitmap, as tall as the text. A font whose
// box is shorter than its em would have its baseline below that height: it lies on the
// bitmap's last row, and the glyph is drawn whole above it as FreeType draws it.
TEST(FTServerFonts, AFontWithABoxShorterThanItsEmIsDrawnIntoABitmap)
{
    const std::string path = TestFont("ft-short-box.ttf");
    CFT_FontServer s;
    s.SetFont(path.c_str());
    RefFace ref(path);
    ASSERT_TRUE(ref.Ok());
    for (int size : {12, 24, 100}) {
        SCOPED_TRACE(size);
        const CFT_FontServer::SizeMapEntry* e = s.GetSizeMap(size);
        ASSERT_NE(nullptr, e);
        ASSERT_GT(e->pixelsPerEm + 1, size);  // below the text's height
        EXPECT_EQ(size, e->baseline);
        CKTDibDC dc(4 * size, size);
        TextRenderParams p;
        p.size = size;
        p.width = 4 * size;
        p.height = size;
        EXPECT_EQ(1, s.RenderToDC(CKTString("A"), &p, 0, 0, &dc));
        int top = -1, bottom = -1;
        for (int y = 0; y < dc.GetHeight(); ++y)
            for (int x = 0; x < dc.GetRowPitch(); ++x)
                if (dc.GetBits()[y * dc.GetRowPitch() + x] != 0) {
                    bottom = y;
                    if (top < 0)
                        top = y;
                }
        int left = 0, glyphTop = 0, width = 0;
        ASSERT_TRUE(ref.GlyphBox(size, 'A', kUnhintedFlags, &left, &glyphTop, &width));
        EXPECT_EQ(size - glyphTop, top);
        EXPECT_EQ(size - 1, bottom);
    }
}

// A downloaded font is outside input: its hinting program never runs (a crafted one, as this
// font's, holds the thread for seconds a glyph). FreeType's interpreter is replaced by a
// counter on the server's library, and the text goes along every path but the textures.
std::atomic<int> g_interpreterRuns{0};

FT_Error CountInterpreterRun(void*)
{
    ++g_interpreterRuns;
    return 0;
}

void WatchInterpreter(CFT_FontServer& s, const std::string& path)
{
    FT_Set_Debug_Hook(FTServerAccess::Library(s), FT_DEBUG_HOOK_TRUETYPE, CountInterpreterRun);
    s.SetFont(path.c_str());  // the faces are opened after the hook is in place
}

// The long-hinting font under its own name and named "MingLiU", which FreeType counts as
// tricky: a face whose program it runs even for a load without hinting, unless the autohinter
// is refused too.
const char* const kHintingFonts[] = {"ft-long-hinting.ttf", "ft-long-hinting-mingliu.ttf"};

// How often FreeType runs the font's program for one load of "B" at 130 pixels.
int InterpreterRunsOfALoad(const std::string& path, FT_Int32 flags, bool* tricky)
{
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0)
        return -1;
    FT_Set_Debug_Hook(lib, FT_DEBUG_HOOK_TRUETYPE, CountInterpreterRun);
    FT_Face face = nullptr;
    int runs = -1;
    if (FT_New_Face(lib, path.c_str(), 0, &face) == 0) {
        *tricky = FT_IS_TRICKY(face);
        FT_Set_Pixel_Sizes(face, 130, 130);
        g_interpreterRuns = 0;
        if (FT_Load_Char(face, 'B', flags) == 0)
            runs = g_interpreterRuns.load();
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return runs;
}

TEST(FTServerFonts, ADownloadedFontsHintingProgramNeverRuns)
{
    for (const char* font : kHintingFonts) {
        SCOPED_TRACE(font);
        const std::string path = TestFont(font);
        const bool trickyName = std::strstr(font, "mingliu") != nullptr;
        // The font has a program, and FreeType runs it when a glyph is hinted natively; for the
        // tricky one also when the load asks for no hinting.
        bool tricky = false;
        EXPECT_GT(InterpreterRunsOfALoad(path, FT_LOAD_NO_BITMAP, &tricky), 0);
        EXPECT_EQ(trickyName, tricky);
        if (trickyName) {
            EXPECT_GT(InterpreterRunsOfALoad(path, FT_LOAD_NO_HINTING, &tricky), 0);
        }
        g_interpreterRuns = 0;
        CFT_FontServer s;
        WatchInterpreter(s, path);
        const std::vector<uint32_t> text = U32("BCDEFGHIJ A");
        const int n = int(text.size());
        for (int size : {12, 24, 63, 64, 127, 128, 129, 130, 255}) {
            SCOPED_TRACE(size);
            const int width = s.GetCharsExtent(size, text.data(), n, 0).width;
            EXPECT_GT(width, 0);
            s.CharsInWidth(size, text.data(), n, width / 2);
            s.GetCharsLineCount(size, width / 2, 4, text.data(), n);
            std::vector<int> prefix;
            s.GetPrefixWidths(size, text.data(), n, 0, &prefix);
            EXPECT_GT(DrawIntoBuffer(s, size, text, width + 64, 2 * size).right, 0);
            CKTDibDC dc(std::min(width + 16, 4096), 2 * size);
            TextRenderParams p;
            p.size = size;
            p.width = width + 16;
            p.height = 2 * size;
            EXPECT_EQ(1, s.RenderCharsToDC(text.data(), n, &p, 0, 0, &dc));
        }
        EXPECT_EQ(0, g_interpreterRuns.load());
    }
}

// What the tricky face is measured with is what FreeType gives its unhinted loads, rounded to
// the nearest pixel: a space of 0.3 em falls between pixels at most sizes.
TEST(FTServerFonts, AnUnhintedFaceMeasuresFreeTypesRoundedAdvances)
{
    const std::string path = TestFont("ft-long-hinting-mingliu.ttf");
    CFT_FontServer s;
    s.SetFont(path.c_str());
    RefFace ref(path);
    ASSERT_TRUE(ref.Ok());
    const std::vector<uint32_t> text = U32("A A  A");
    int between = 0;
    for (int size = 4; size <= 255; ++size) {
        SCOPED_TRACE(size);
        int expected = 0;
        for (uint32_t c : text) {
            expected += ref.Advance(size, c, FT_LOAD_TARGET_LIGHT | kUnhintedFlags);
            between += c == ' ' && (ref.Face()->glyph->advance.x & 63) != 0;
        }
        EXPECT_EQ(expected, s.GetCharsExtent(size, text.data(), int(text.size()), 0).width);
        const DrawnLine d = DrawIntoBuffer(s, size, text, expected + 64, 2 * size);
        EXPECT_EQ(expected, d.width);
    }
    EXPECT_GT(between, 100);
}

// Reads a texture back as bytes of the given format.
std::vector<uint8_t> TexBytes(GLuint tex, int w, int h, GLenum format, int bpp)
{
    std::vector<uint8_t> out(size_t(w) * h * bpp);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, out.data());
    return out;
}

class FTServerGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = CGLHarness::Get(64, 64);
        if (!gl)
            GTEST_SKIP() << CGLHarness::Error();
        path = FindFontFile("DejaVu Sans");
        ASSERT_FALSE(path.empty());
        server.SetFont(path.c_str());
    }
    CGLHarness* gl = nullptr;
    std::string path;
    CFT_FontServer server;
};

TEST_F(FTServerGLTest, TextureHoldsTheSamePixelsAsMemory)
{
    TextRenderParams p;
    p.size = 22;
    p.width = 300;
    p.height = 22;
    std::unique_ptr<CGLDIB> tex(server.RenderText(CKTString("Texture"), &p));
    ASSERT_NE(nullptr, tex);
    TextRenderParams m = TextRenderParams();
    m.size = 22;
    m.width = 300;
    m.height = 22;
    std::unique_ptr<CGLDIB> mem(RenderMem(server, "Texture", m));
    ASSERT_NE(nullptr, mem);
    ASSERT_EQ(mem->GetTextureWidth(), tex->GetTextureWidth());
    ASSERT_EQ(mem->GetTextureHeight(), tex->GetTextureHeight());
    const std::vector<uint8_t> a =
        TexBytes(tex->GetTexture(), tex->GetTextureWidth(), tex->GetTextureHeight(), GL_ALPHA, 1);
    EXPECT_EQ(0, std::memcmp(a.data(), mem->GetPixels(), a.size()));
    EXPECT_EQ(1, tex->GetFlags() & 1);
}

TEST_F(FTServerGLTest, HandedOverTextureIsReusedOnlyWhenItFitsAndHasTheFormat)
{
    TextRenderParams p;
    p.size = 18;
    p.width = 300;
    p.height = 18;
    std::unique_ptr<CGLDIB> first(server.RenderText(CKTString("A long first text"), &p));
    ASSERT_NE(nullptr, first);
    const GLuint name = first->GetTexture();
    first->SetFlags(first->GetFlags() | GLDIB_NOT_OWNED);
    const int tw = first->GetTextureWidth(), th = first->GetTextureHeight();
    first.reset();

    // Smaller text of the same format: written into the same texture, which keeps its size.
    TextRenderParams q;
    q.size = 18;
    q.width = 300;
    q.height = 18;
    q.texture = int(name);
    q.textureWidth = tw;
    q.textureHeight = th;
    std::unique_ptr<CGLDIB> second(server.RenderText(CKTString("Short"), &q));
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(name, second->GetTexture());
    EXPECT_EQ(tw, second->GetTextureWidth());
    EXPECT_EQ(th, second->GetTextureHeight());

    // The same alpha texture handed to an outlined rendering is not reused for RGBA pixels.
    second->SetFlags(second->GetFlags() | GLDIB_NOT_OWNED);
    second.reset();
    const int pending = CGLDeleteQueue::Instance()->PendingTextures();
    TextRenderParams o;
    o.size = 18;
    o.width = 300;
    o.height = 18;
    o.outlineWidth = 2;
    o.outlineOpacity = 255;
    o.texture = int(name);
    o.textureWidth = 4096;  // the caller's word is not trusted over the texture's own size
    o.textureHeight = 4096;
    std::unique_ptr<CGLDIB> outlined(server.RenderText(CKTString("Short"), &o));
    ASSERT_NE(nullptr, outlined);
    EXPECT_NE(name, outlined->GetTexture());
    EXPECT_EQ(pending + 1, CGLDeleteQueue::Instance()->PendingTextures());
    CGLDeleteQueue::Instance()->FlushDeletes();
}

TEST_F(FTServerGLTest, ADownloadedFontsHintingProgramNeverRunsForTexturesOrOutlines)
{
    for (const char* font : kHintingFonts) {
        SCOPED_TRACE(font);
        CFT_FontServer hinting;
        g_interpreterRuns = 0;
        WatchInterpreter(hinting, TestFont(font));
        for (int size : {12, 63, 64, 130}) {
            for (int outline : {0, 2}) {
                SCOPED_TRACE(size * 10 + outline);
                TextRenderParams p;
                p.size = size;
                p.width = 4000;
                p.height = size;
                p.outlineWidth = outline;
                p.outlineOpacity = outline ? 255 : 0;
                std::unique_ptr<CGLDIB> r(hinting.RenderText(CKTString("BCDEFGHIJ"), &p));
                EXPECT_NE(nullptr, r);
            }
        }
        CGLDeleteQueue::Instance()->FlushDeletes();
        EXPECT_EQ(0, g_interpreterRuns.load());
    }
}

TEST_F(FTServerGLTest, OutlinedTextHasItsBorderAroundTheFill)
{
    TextRenderParams p;
    p.size = 40;
    p.width = 300;
    p.height = 40;
    p.colour = 0x0000ff;          // red text
    p.outlineColour = 0xff0000;   // blue outline
    p.outlineOpacity = 255;
    p.outlineWidth = 3;
    std::unique_ptr<CGLDIB> r(server.RenderText(CKTString("I"), &p));
    ASSERT_NE(nullptr, r);
    const int ts = 3;
    EXPECT_EQ(p.textWidth, r->GetWidth());
    EXPECT_EQ(40 + 2 * ts + 1, r->GetHeight());
    const int w = r->GetTextureWidth(), h = r->GetTextureHeight();
    const std::vector<uint8_t> px = TexBytes(r->GetTexture(), w, h, GL_RGBA, 4);
    int red = 0, blue = 0;
    for (int i = 0; i < w * h; ++i) {
        const uint8_t* q = &px[size_t(i) * 4];
        if (q[3] == 255 && q[0] == 255 && q[2] == 0)
            ++red;
        if (q[3] == 255 && q[2] == 255 && q[0] == 0)
            ++blue;
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(blue, 20);
    // Along the middle row: blue, then red, then blue again.
    const int y = h / 2;
    std::string runs;
    for (int x = 0; x < w; ++x) {
        const uint8_t* q = &px[(size_t(y) * w + x) * 4];
        const char c = q[3] < 255 ? '.' : q[0] == 255 ? 'R' : q[2] == 255 ? 'B' : 'm';
        if (c != 'm' && (runs.empty() || runs.back() != c))
            runs.push_back(c);
    }
    EXPECT_NE(std::string::npos, runs.find("BRB")) << runs;
}

}  // namespace
