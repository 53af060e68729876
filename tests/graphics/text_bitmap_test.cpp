// The bitmap font server with font sets built here from real FreeType glyph renderings, in
// both glyph encodings, and with damaged sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TempDir.h"
#include "graphics/bitmap_font_util.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl_harness.h"
#include "graphics/text/FontSelect.h"
#include "graphics/text/KTFontServer.h"
#include "text_util.h"

namespace {

// Measures and draws text with a server loaded from a freshly written set, and compares the result
// with pixels pasted together from the same glyph levels the set was made of. SetUp makes the
// fonts, writes the file and loads it, so fonts[i] is what the server should use at index i. Width
// gives the expected extents, Expect the expected image, and Pixels reads the drawn texture back
// for the comparison. Tests that draw first need a GL context from CGLHarness and are skipped
// without one. The BitmapFontSet tests do without the fixture: they load sets with single fields
// altered, a missing set, and a small stored one.
class BitmapFontTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use
        // fonts[0] to fonts[2] and the server without checking them again.
        ASSERT_FALSE(FindFontFile("DejaVu Sans").empty());
        for (int s : {12, 16, 24})
            fonts.push_back(MakeFont(s, GetParam()));
        CKTString dir;
        ASSERT_EQ(1, GetTempDirectory(&dir));
        path = GetBitmapFontPath().GetNarrow();
        // The sizes go in ascending order, 12, 16, 24, which the index expectations 0, 1, 2 in the
        // size test count on.
        WriteSet(path, SetData({&fonts[0], &fonts[1], &fonts[2]}), 3);
        ASSERT_EQ(1, server.LoadFonts(0));
    }
    // Expected pixels of a line drawn at (x, y) of a pitch-wide buffer.
    void Expect(const TestFont& f, const char* text, int x, int y, std::vector<uint8_t>& img, int pitch)
    {
        // Copies glyph levels row by row, each glyph starting where the last one's width ended.
        // Pixels are overwritten, not blended, and there is no bounds check, so img must hold the
        // whole line. Line breaks are not handled: callers make one call per line with its own y.
        for (const char* p = text; *p; ++p) {
            // The cast keeps a char above 127 from becoming a huge key where char is signed.
            const uint32_t c = uint8_t(*p);
            const int w = f.widths.at(c);
            for (int r = 0; r < f.size; ++r)
                for (int k = 0; k < w; ++k)
                    img[size_t(y + r) * size_t(pitch) + size_t(x + k)] = f.levels.at(c)[size_t(r) * size_t(w) + size_t(k)];
            x += w;
        }
    }
    int Width(const TestFont& f, const char* text)
    {
        int w = 0;
        for (const char* p = text; *p; ++p)
            w += f.widths.at(uint8_t(*p));
        return w;
    }
    static std::vector<uint8_t> Pixels(const CGLDIB* t)
    {
        // One byte per texel with no padding between rows, so the result compares directly with an
        // image indexed by the texture width.
        std::vector<uint8_t> out(size_t(t->GetTextureWidth()) * size_t(t->GetTextureHeight()));
        glBindTexture(GL_TEXTURE_2D, t->GetTexture());
        // With the default pack alignment of 4, GL would pad the rows of any width that is not a
        // multiple of 4 and write past the end of out.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
    // Declared first, so it is constructed before the other members and destroyed after them, the
    // server included.
    ScopedTmpDir tmp;
    std::vector<TestFont> fonts;
    std::string path;
    CKTFontServer server;
};

TEST_P(BitmapFontTest, SizesPickTheFontAtOrBelowTheRequest)
{
    // A request between two sizes takes the lower one: 15 gives 12, 20 gives 16. Below the
    // smallest there is nothing lower, so 10 gives 12; above the largest, 30 stays at 24.
    struct {
        int size, nearest, index;
    } cases[] = {{10, 12, 0}, {12, 12, 0}, {15, 12, 0}, {20, 16, 1}, {24, 24, 2}, {30, 24, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(c.nearest, server.NearestSize(c.size));
        EXPECT_EQ(c.index, server.SizeToIndex(c.size));
    }
    EXPECT_EQ(16, server.IndexToSize(1));
    // An index outside 0 to 2 yields size 0.
    EXPECT_EQ(0, server.IndexToSize(3));
    EXPECT_EQ(0, server.IndexToSize(-1));
    // Measuring raises the size to 11 first: size 5 measures with the 12-pixel font.
    const TextExtent e = server.GetTextExtent(5, CKTString("Hello"), 0);
    EXPECT_EQ(Width(fonts[0], "Hello"), e.width);
    EXPECT_EQ(12, e.height);
    // The anchor is half the line height, here 12 / 2.
    EXPECT_EQ(6, e.anchor);
    // With no fonts loaded, lookups and measurements give 0.
    CKTFontServer empty;
    EXPECT_EQ(0, empty.NearestSize(12));
    EXPECT_EQ(0, empty.GetTextExtent(12, CKTString("x"), 0).width);
}

TEST_P(BitmapFontTest, CarriageReturnAndLineFeedAreOneBreak)
{
    for (const char* t : {"ab\r\ncd", "ab\ncd", "ab\rcd"}) {
        SCOPED_TRACE(t);
        // Two lines of 16. Taking \r and \n as separate breaks would give 48 for the first text.
        EXPECT_EQ(2 * 16, server.GetTextExtent(16, CKTString(t), 0).height);
    }
    // A caret's places follow the lines as drawn below: after a break the pen starts at 0 again.
    const int a = Width(fonts[1], "a"), ab = Width(fonts[1], "ab"), c = Width(fonts[1], "c"),
              cd = Width(fonts[1], "cd");
    // There is one entry more than there are characters: entry i is the pen position before
    // character i, and the last is the end of the text. In "ab\r\ncd" both break characters leave
    // the pen at 0, hence the two zeros in a row.
    struct {
        const char* text;
        std::vector<int> prefixes;
    } lines[] = {
        {"ab\r\ncd", {0, a, ab, 0, 0, c, cd}}, {"ab\ncd", {0, a, ab, 0, c, cd}}, {"ab\rcd", {0, a, ab, 0, c, cd}}};
    for (const auto& l : lines) {
        SCOPED_TRACE(l.text);
        const std::vector<uint32_t> chars(l.text, l.text + std::strlen(l.text));
        std::vector<int> prefixes;
        server.GetPrefixWidths(16, chars.data(), int(chars.size()), 1, &prefixes);
        EXPECT_EQ(l.prefixes, prefixes);
    }
    // Checked only here, so the measurements above still run where no GL context can be had.
    if (!CGLHarness::Get(64, 64))
        GTEST_SKIP() << CGLHarness::Error();
    TextRenderParams p;
    p.size = 16;
    p.width = 500;
    p.height = 100;
    p.flags = 1;  // left-aligned
    std::unique_ptr<CGLDIB> r(server.RenderText(CKTString("ab\r\ncd"), &p));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(32, r->GetHeight());
    // The texture has one row more than the text's 32. The expected image includes that row as
    // zeros, so stray pixels there fail the comparison.
    EXPECT_EQ(33, r->GetTextureHeight());
    const int pitch = r->GetTextureWidth();
    std::vector<uint8_t> want(size_t(pitch) * 33, 0);
    Expect(fonts[1], "ab", 0, 0, want, pitch);
    Expect(fonts[1], "cd", 0, 16, want, pitch);
    EXPECT_EQ(want, Pixels(r.get()));
}

TEST_P(BitmapFontTest, RenderedGlyphsAreTheDecodedCoverage)
{
    if (!CGLHarness::Get(64, 64))
        GTEST_SKIP() << CGLHarness::Error();
    TextRenderParams p;
    p.size = 24;
    p.width = 1000;
    p.height = 24;
    std::unique_ptr<CGLDIB> r(server.RenderText(CKTString("Quartz, jig!"), &p));
    ASSERT_NE(nullptr, r);
    const int w = Width(fonts[2], "Quartz, jig!");
    EXPECT_EQ(w, r->GetWidth());
    EXPECT_EQ(24, r->GetHeight());
    // The texture is two columns wider than the text, rounded up to a multiple of 4: a width of
    // 101 gives 103, then 104.
    EXPECT_EQ(((w + 2) + 3) & ~3, r->GetTextureWidth());
    EXPECT_EQ(12, r->GetTextAnchor());
    std::vector<uint8_t> want(size_t(r->GetTextureWidth()) * 25, 0);
    Expect(fonts[2], "Quartz, jig!", 0, 0, want, r->GetTextureWidth());
    EXPECT_EQ(want, Pixels(r.get()));
}

TEST_P(BitmapFontTest, LinesAreCentredUnlessFlagBitZero)
{
    if (!CGLHarness::Get(64, 64))
        GTEST_SKIP() << CGLHarness::Error();
    for (int flags : {0, 1}) {
        SCOPED_TRACE(flags);
        TextRenderParams p;
        p.size = 12;
        p.width = 1000;
        p.height = 100;
        p.flags = flags;
        std::unique_ptr<CGLDIB> r(server.RenderText(CKTString("i\nWWWW"), &p));
        ASSERT_NE(nullptr, r);
        const int pitch = r->GetTextureWidth();
        std::vector<uint8_t> want(size_t(pitch) * size_t(r->GetTextureHeight()), 0);
        // Centring is on the texture width, and each half is rounded down by itself. With a pitch
        // of 40 and a line of 5 the start is 20 - 2 = 18, where (40 - 5) / 2 would give 17.
        const int x0 = flags ? 0 : pitch / 2 - Width(fonts[0], "i") / 2;
        const int x1 = flags ? 0 : pitch / 2 - Width(fonts[0], "WWWW") / 2;
        Expect(fonts[0], "i", x0, 0, want, pitch);
        Expect(fonts[0], "WWWW", x1, 12, want, pitch);
        EXPECT_EQ(want, Pixels(r.get()));
    }
    // One line is drawn at the left whatever the flags.
    TextRenderParams p;
    p.size = 12;
    p.width = 1000;
    p.height = 12;
    std::unique_ptr<CGLDIB> one(server.RenderText(CKTString("WWWW"), &p));
    std::vector<uint8_t> want(size_t(one->GetTextureWidth()) * 13, 0);
    Expect(fonts[0], "WWWW", 0, 0, want, one->GetTextureWidth());
    EXPECT_EQ(want, Pixels(one.get()));
}

TEST_P(BitmapFontTest, WrappingAndCutting)
{
    if (!CGLHarness::Get(64, 64))
        GTEST_SKIP() << CGLHarness::Error();
    // The break is looked for before the character that overflows, so the line's space fits.
    const int limit = Width(fonts[1], "alpha beta ") + 1;
    // The text is four times "alpha beta", and one pair fills a line. Mode 1 therefore needs four
    // lines unless maxLines stops it sooner, while mode 0 stays on one line, still within the
    // limit.
    struct {
        int mode, maxLines, lines;
    } cases[] = {{1, 10, 4}, {1, 2, 2}, {0, 10, 1}, {1, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode * 100 + c.maxLines);
        TextRenderParams p;
        p.size = 16;
        p.mode = c.mode;
        p.maxLines = c.maxLines;
        p.width = limit;
        // Room for twelve lines of 16, so that maxLines and not the height decides the count.
        p.height = 200;
        std::unique_ptr<CGLDIB> r(server.RenderText(CKTString("alpha beta alpha beta alpha beta alpha beta"), &p));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.lines * 16, r->GetHeight());
        EXPECT_LE(r->GetWidth(), limit);
    }
    // A glyph wider than the request still gets a line of its own, and the wrap ends.
    TextRenderParams p;
    p.size = 16;
    p.mode = 1;
    // Six glyphs on lines of their own would take six lines; maxLines ends the wrap at three.
    p.maxLines = 3;
    p.width = 2;
    p.height = 200;
    std::unique_ptr<CGLDIB> r(server.RenderText(CKTString("WWWWWW"), &p));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(3 * 16, r->GetHeight());
}

INSTANTIATE_TEST_SUITE_P(Encodings, BitmapFontTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 1 ? "RunLength" : "TwoBit"; });

// Damaged sets: refused or loaded without reading outside the data.
TEST(BitmapFontSet, DamagedSetsAreRefusedOrKeptInsideTheirBytes)
{
    ScopedTmpDir tmp;
    CKTString dir;
    ASSERT_EQ(1, GetTempDirectory(&dir));
    ASSERT_FALSE(FindFontFile("DejaVu Sans").empty());
    TestFont twoBit = MakeFont(12, 0);
    TestFont runs = MakeFont(12, 1);
    const std::string path = std::string(dir.GetNarrow()) + "/set.font";

    // Overwrites four bytes at offset at, lowest byte first, in a copy of the record. The length
    // stays as it was, so only that one field is wrong.
    auto recordWith = [](const TestFont& f, size_t at, uint32_t v) {
        std::vector<uint8_t> r = f.record;
        for (int i = 0; i < 4; ++i)
            r[at + size_t(i)] = uint8_t(v >> (8 * i));
        return r;
    };
    // The length in front is passed separately from the record so that a case can announce more
    // bytes than follow.
    auto withLength = [](const std::vector<uint8_t>& record, uint32_t length) {
        std::vector<uint8_t> d;
        Put32(d, length);
        d.insert(d.end(), record.begin(), record.end());
        return d;
    };
    // The glyph table starts after 16 bytes and has 4 bytes per character, which puts the entry of
    // 'A' (65) at 276.
    const size_t entryA = 16 + 4 * 'A';
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        SetHeader header;
        int loads;
        int fonts;
    };
    SetHeader tooBig;
    tooBig.compressed = 20000001;
    SetHeader hugeOut;
    hugeOut.uncompressed = 40000001;
    SetHeader claimsMore;
    // The true size is the record plus its 4-byte length; the header promises 100000 bytes beyond
    // that.
    claimsMore.uncompressed = int64_t(twoBit.record.size()) + 4 + 100000;
    SetHeader truncated;
    truncated.truncateCompressed = 20;
    SetHeader moreFonts;
    moreFonts.count = 5;
    SetHeader negativeCount;
    negativeCount.count = -3;
    std::vector<uint8_t> good = withLength(twoBit.record, uint32_t(twoBit.record.size()));
    // The last two columns are the expected results of LoadFontFile and GetFontCount. In the glyph
    // cases the shift binds before the or, so the entry becomes 0xffffffc8: low byte 200, upper 24
    // bits all set. Such a set still loads, and the bad entry matters only when 'A' is drawn
    // below.
    std::vector<Case> cases = {
        {"compressed size above the limit", good, tooBig, 0, 0},
        {"uncompressed size above the limit", good, hugeOut, 0, 0},
        {"fewer bytes inflated than announced", good, claimsMore, 1, 1},
        {"compressed data cut short", good, truncated, 0, 0},
        {"count beyond the records", good, moreFonts, 1, 1},
        {"negative count", good, negativeCount, 0, 0},
        {"record longer than the data", withLength(twoBit.record, uint32_t(twoBit.record.size()) + 9), {}, 0, 0},
        {"record shorter than its glyph table", withLength(std::vector<uint8_t>(twoBit.record.begin(), twoBit.record.begin() + 1000), 1000), {}, 0, 0},
        {"bitmap larger than the record", withLength(recordWith(twoBit, 8, 0x7fffffff), uint32_t(twoBit.record.size())), {}, 0, 0},
        {"size zero", withLength(recordWith(twoBit, 0, 0), uint32_t(twoBit.record.size())), {}, 0, 0},
        {"2-bit glyph beyond the data", withLength(recordWith(twoBit, entryA, 200 | 0xffffffu << 8), uint32_t(twoBit.record.size())), {}, 1, 1},
        {"run-length glyph beyond the data", withLength(recordWith(runs, entryA, 200 | 0xffffffu << 8), uint32_t(runs.record.size())), {}, 1, 1},
        {"garbage instead of zlib", {}, {}, 0, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty data marks the case whose file is written byte by byte instead of through
        // WriteSet.
        if (c.data.empty()) {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            // The literal is split before "Arial" because a hex escape takes every hex digit that
            // follows: \x00A would be the single byte 0x0A. The length comes from sizeof, less the
            // terminator, since the embedded zeros would stop strlen.
            const char junk[] = "\x05\x00\x00\x00" "Arial\0\0\0" "\1\0\0\0\2\0\0\0\1\0\0\0\x10\0\0\0\x08\0\0\0garbage!";
            out.write(junk, sizeof junk - 1);
        } else {
            WriteSet(path, c.data, 1, c.header);
        }
        // A new server per case, so that the font count cannot come from an earlier one.
        CKTFontServer s;
        EXPECT_EQ(c.loads, s.LoadFontFile(path.c_str(), 0));
        EXPECT_EQ(c.fonts, s.GetFontCount());
        // Sets that loaded are also drawn, with 'A' among the characters so that the altered
        // entries are decoded. Only the existence of a result is checked, not its pixels.
        if (s.GetFontCount() && CGLHarness::Get(64, 64)) {
            TextRenderParams p;
            p.size = 12;
            p.width = 2000;
            p.height = 12;
            std::unique_ptr<CGLDIB> r(s.RenderText(CKTString("AAAA BBB"), &p));
            EXPECT_NE(nullptr, r);
        }
    }
    CKTFontServer none;
    EXPECT_EQ(0, none.LoadFontFile((std::string(dir.GetNarrow()) + "/missing").c_str(), 0));
}

TEST(BitmapFontSet, ServerFallsBackWhenTheSetCannotBeLoaded)
{
    ScopedTmpDir tmp;
    std::unique_ptr<CFontServer> s(CreateBitmapFontServer());  // no set in the directory
    // The cast also gives null for a null pointer, so the next check is needed to show that a
    // server of another type was made.
    EXPECT_EQ(nullptr, dynamic_cast<CKTFontServer*>(s.get()));
    EXPECT_NE(nullptr, s.get());
}

}  // namespace

namespace {

TEST(BitmapFontSet, FuzzSeedLoadsBothFonts)
{
    // Beside the test data, not from __FILE__: the compiler cache may make that relative.
    const std::string here = std::string(OVIX_TEST_DATA) + "/../graphics";
    CKTFontServer s;
    ASSERT_EQ(1, s.LoadFontFile((here + "/corpus/fontset/two_fonts.bin").c_str(), 0));
    EXPECT_EQ(2, s.GetFontCount());
    CKTFont* run = s.FindFont(2);
    ASSERT_NE(nullptr, run);
    // Rows are 4 bytes apart and the glyph is 2 wide, so its second row starts at px[4].
    uint8_t px[4 * 2] = {};
    const uint32_t a = 'A';
    // In both run bytes the high nibble 1 stands for two pixels and the low nibble is their level;
    // level 8 comes out as 255.
    run->DrawString(&a, 1, px, 4, 2, 0, 0);
    // Runs 0x18 and 0x10: two pixels of level 8, then two of level 0; the rest is unused.
    EXPECT_EQ(255, px[0]);
    EXPECT_EQ(255, px[1]);
    EXPECT_EQ(0, px[4]);
    EXPECT_EQ(0, px[5]);
    CKTFont* bits = s.FindFont(3);
    ASSERT_NE(nullptr, bits);
    uint8_t q[4 * 3] = {};
    const uint32_t b = 'B';
    // Each byte holds one row of three 2-bit levels, with two bits left over: 0x0c is 00 00 11 00,
    // so only the middle pixel is set. Level 3 is drawn as 255, and the fourth byte of each row
    // stays 0.
    bits->DrawString(&b, 1, q, 4, 3, 0, 0);
    // 0x3f: levels 3,3,3; 0x0c: 0,3,0; 0x33: 3,0,3.
    const uint8_t want[12] = {255, 255, 255, 0, 0, 255, 0, 0, 255, 0, 255, 0};
    EXPECT_EQ(0, std::memcmp(want, q, 12));
}

}  // namespace
