// The platform font server: the face fontconfig gives for "Arial", measured against
// HarfBuzz's own shaping of that face and the published metrics of Arial.
#include <gtest/gtest.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/gl/GLDIB.h"
#include "graphics/gl_harness.h"
#include "foundation/Debug.h"
#include "graphics/text/PlatformFontServer.h"
#include "text_util.h"

namespace {

// HarfBuzz's width of a line at a font size, in pixels, from its own face of the file.
class HBRef {
public:
    // The font holds a reference on the face and the face one on the blob, so the two local
    // references can be dropped here; hb_font_destroy in the destructor then releases the whole
    // chain.
    HBRef()
    {
        const std::string file = CmacFontServer::GetFontFile();
        hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
        hb_face_t* face = hb_face_create(blob, 0);
        m_font = hb_font_create(face);
        m_upem = hb_face_get_upem(face);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    ~HBRef() { hb_font_destroy(m_font); }
    double Width(int fontSize, const std::string& text)
    {
        // HarfBuzz returns positions in units of this scale, so size times 64 gives 64ths of a
        // pixel: at size 10 the em is 640, and an advance of half an em is 320, or 5.0 pixels.
        hb_font_set_scale(m_font, fontSize * 64, fontSize * 64);
        hb_buffer_t* b = hb_buffer_create();
        hb_buffer_add_utf8(b, text.c_str(), -1, 0, -1);
        // Shaping needs a direction and a script; both are taken from the text itself, so the text
        // should not mix scripts.
        hb_buffer_guess_segment_properties(b);
        hb_shape(m_font, b, nullptr, 0);
        unsigned n = 0;
        // The array belongs to the buffer, so the advances are summed before the buffer is
        // destroyed.
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, &n);
        double w = 0;
        for (unsigned i = 0; i < n; ++i)
            w += pos[i].x_advance / 64.0;
        hb_buffer_destroy(b);
        return w;
    }
    // ascent + descent in pixels
    double Height(int fontSize)
    {
        hb_font_set_scale(m_font, fontSize * 64, fontSize * 64);
        hb_font_extents_t e;
        hb_font_get_h_extents(m_font, &e);
        // The descender is negative below the baseline, so subtracting it adds its depth. With
        // 1854 and -434 of 2048 units, size 10 gives about 11.17 pixels.
        return (e.ascender - e.descender) / 64.0;
    }

private:
    hb_font_t* m_font = nullptr;
    unsigned m_upem = 0;
};

TEST(PlatformServer, ArialResolvesToAMetricCompatibleFamily)
{
    // Holds only where fontconfig maps Arial to an installed Liberation Sans; the numbers in the
    // tests below rest on that face's metrics.
    EXPECT_EQ("Liberation Sans", CmacFontServer::GetFontFamily());
    EXPECT_NE(std::string::npos, CmacFontServer::GetFontFile().find("LiberationSans-Regular"));
    CmacFontServer s;
    EXPECT_EQ(0, s.m_kind);
}

TEST(PlatformServer, CorrectedSizesFollowArialsLineHeight)
{
    // Arial's ascent 1854 and descent 434 of 2048 units: line height (int)(1.1172 s + 1.5).
    struct {
        // Up to 255 the results agree with the largest font size whose line height does not exceed
        // the request: for 24, size 21 gives (int)24.96 = 24 while 22 gives 26. From 256 on, and
        // below zero, it is eight tenths cut toward zero, as 256 to 204 and -5 to -4. Eight times
        // 535822358 is 4286578864, more than 32 signed bits hold.
        int size, corrected;
    } cases[] = {{12, 10}, {24, 21}, {48, 42}, {0, 0}, {300, 240}, {-5, -4}, {256, 204},
                 // Any size the controller sends: eight tenths without overflow, at most 255.
                 {318, 254}, {319, 255}, {535822358, 255}, {INT32_MAX, 255}, {INT32_MIN, -1717986918}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(c.corrected, CmacFontServer::GetCorrectedSize(c.size));
    }
    // 1.1172 * 10 + 1.5 = 12.67 and 1.1172 * 11 + 1.5 = 13.79, both truncated.
    EXPECT_EQ(12, CmacFontServer::GetLineHeight(10));
    EXPECT_EQ(13, CmacFontServer::GetLineHeight(11));
    // Computed once: the first use of a size traces it, later ones are silent, and the
    // sizes outside the table never trace. Standard output, which the user reads, gets nothing.
    const bool trace = TraceEnabled();
    SetTraceEnabled(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The corrected sizes are kept for the whole process, not for one server object, so 37 must
    // stay a size that nothing run earlier has asked for; otherwise the expected line would not
    // appear.
    CmacFontServer::GetCorrectedSize(37);
    CmacFontServer::GetCorrectedSize(37);
    CmacFontServer::GetCorrectedSize(0);
    CmacFontServer::GetCorrectedSize(300);
    // Fetching the captured text also ends the capture, so each stream captured above has to be
    // fetched once.
    EXPECT_EQ("Corrected font size for 37 = 32\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // The switch is global, so the value found at the start is put back for the tests that follow.
    SetTraceEnabled(trace);
}

TEST(PlatformServer, ExtentsAgreeWithHarfBuzzWithinAPixel)
{
    CmacFontServer s;
    HBRef hb;
    const char* texts[] = {"Hello, World!", "AVATAR Wavy Type", "fi fl ffi", "x", "The quick brown fox"};
    for (int size : {11, 16, 24, 48}) {
        // The server takes the requested size and corrects it itself, while HBRef applies no
        // correction and must be given the corrected size.
        const int fs = CmacFontServer::GetCorrectedSize(size);
        for (const char* t : texts) {
            SCOPED_TRACE(std::string(t) + " @" + std::to_string(size));
            const TextExtent e = s.GetTextExtent(size, CKTString(t), 0);
            // The extent is the shaped width plus a tenth of the font size, in whole pixels, plus
            // about 2.5 for padding and rounding. Size 24 is corrected to 21, so 2 + 2.5 = 4.5
            // pixels are added to HarfBuzz's width.
            EXPECT_NEAR(hb.Width(fs, t) + fs / 10 + 2.5, e.width, 1.0);
            EXPECT_NEAR(hb.Height(fs) + fs / 10 + 2.5, e.height, 1.0);
            EXPECT_EQ(e.height / 2, e.anchor);
        }
        // Lines add their heights without the leading; the widest line gives the width.
        const TextExtent two = s.GetTextExtent(size, CKTString("short\na longer line"), 0);
        EXPECT_NEAR(hb.Width(fs, "a longer line") + fs / 10 + 2.5, two.width, 1.0);
        // The tenth of the font size counts for each line but the 2.5 only once. At size 24 that
        // is 2 * (23.46 + 2) + 2.5, or about 53.4 pixels.
        EXPECT_NEAR(2 * (hb.Height(fs) + fs / 10) + 2.5, two.height, 1.0);
    }
    EXPECT_EQ(0, s.GetTextExtent(0, CKTString("abc"), 0).width);
}

TEST(PlatformServer, CharsInWidthBreaksAfterSpacesWhereHarfBuzzSaysTheLineFits)
{
    CmacFontServer s;
    HBRef hb;
    const int size = 20, fs = CmacFontServer::GetCorrectedSize(size);
    const std::string text = "hello world and more words";
    const std::vector<uint32_t> u = U32(text.c_str());
    for (int width : {30, 60, 90, 120, 150, 200}) {
        SCOPED_TRACE(width);
        // The result counts characters, including the spaces after the last word taken. The text
        // is ASCII, so the count also serves as a byte offset into it.
        const int n = s.CharsInWidth(size, u.data(), int(u.size()), width);
        ASSERT_GT(n, 0);
        std::string line = text.substr(0, size_t(n));
        // Trailing spaces may hang past the edge, so they are removed before the line is measured.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        // A line without a space may be one word cut to the width, which does not end in a space;
        // the word-break rules are checked only for several words or for the whole text.
        if (line.find(' ') != std::string::npos || n == int(text.size())) {
            EXPECT_LE(hb.Width(fs, line), width + 1.0);
            if (n < int(text.size())) {
                EXPECT_EQ(' ', text[size_t(n) - 1]);
                // One more word would not have fitted.
                const size_t next = text.find(' ', size_t(n));
                // For n = 6, after "hello ", the next space is at 11 and "hello world" is
                // measured. For the last word find gives npos, and substr then takes the text to
                // its end.
                EXPECT_GT(hb.Width(fs, text.substr(0, next)), width - 1.0);
            }
        }
    }
    // A word longer than the line is cut between characters; a line feed ends the line.
    const std::vector<uint32_t> word = U32("incomprehensibilities");
    const int cut = s.CharsInWidth(size, word.data(), int(word.size()), 40);
    EXPECT_GT(cut, 0);
    EXPECT_LT(cut, int(word.size()));
    EXPECT_LE(hb.Width(fs, std::string("incomprehensibilities").substr(0, size_t(cut))), 41.0);
    // At least one character is taken even when none fits; a wrap that takes its text piece by
    // piece would otherwise make no progress.
    EXPECT_EQ(1, s.CharsInWidth(size, word.data(), int(word.size()), 1));
    const std::vector<uint32_t> lf = U32("ab\ncd");
    // The line feed is counted with the line it ends: "ab" and the feed make 3, though 500 pixels
    // would hold more.
    EXPECT_EQ(3, s.CharsInWidth(size, lf.data(), 5, 500));
}

TEST(PlatformServer, WrapAndTruncate)
{
    CmacFontServer s;
    int lines = 0;
    // The last argument goes in as the line limit, with 0 for none, and comes back as the number
    // of lines made, so it has to be set again before each call.
    CKTString wrapped = s.WrapText(CKTString("one two three four five six"), 20, 70, &lines);
    EXPECT_GT(lines, 2);
    CKTString w(wrapped);
    w.ToNarrow();
    std::string text = w.GetNarrow();
    EXPECT_EQ(size_t(lines - 1), size_t(std::count(text.begin(), text.end(), '\n')));
    EXPECT_EQ(std::string::npos, text.find("\n "));  // leading spaces of a line go
    lines = 2;
    wrapped = s.WrapText(CKTString("one two three four five six"), 20, 70, &lines);
    EXPECT_EQ(2, lines);

    CKTString cut = s.TruncateText(CKTString("A long text that is cut at the end"), 16, 100);
    EXPECT_LE(s.GetTextExtent(16, cut, 0).width, 100);
    CKTString c(cut);
    c.ToNarrow();
    const std::string ct = c.GetNarrow();
    // With fewer than three characters the subtraction below would wrap around and substr would
    // throw, so the test stops here instead.
    ASSERT_GE(ct.size(), 3u);
    EXPECT_EQ("...", ct.substr(ct.size() - 3));
    // Three characters are returned whole even at a width of one pixel.
    CKTString three = s.TruncateText(CKTString("abc"), 16, 1);
    EXPECT_EQ(0, three.Compare("abc"));
}

TEST(PlatformServer, LineFeedsFitWholeAndSurviveWrapping)
{
    CmacFontServer s;
    auto narrow = [](const CKTString& t) {
        CKTString c(t);
        c.ToNarrow();
        return std::string(c.GetNarrow());
    };
    // Its widest line fits: the whole text is taken, so a one-line box keeps both lines.
    const std::vector<uint32_t> two = U32("One\nTwo");
    // Unlike CharsInWidth, which stops after the first line feed, FitCount takes all 3 + 1 + 3
    // characters when the widest line fits.
    EXPECT_EQ(7, s.FitCount(20, two.data(), 7, 400));
    int lines = 1;
    EXPECT_EQ("One\nTwo", narrow(s.WrapText(CKTString("One\nTwo"), 20, 400, &lines)));
    // The count is of pieces made by the wrap: text taken whole is one piece, even with a line
    // feed inside, and so passes a limit of 1.
    EXPECT_EQ(1, lines);
    // Wrapped: each line break of the text stays, once.
    lines = 0;
    const std::string w = narrow(s.WrapText(CKTString("One\nTwo three four five six"), 20, 70, &lines));
    EXPECT_EQ(0u, w.find("One\nTwo")) << w;
    EXPECT_EQ(std::string::npos, w.find("\n\n")) << w;
    EXPECT_GT(lines, 2);
    EXPECT_EQ(size_t(lines - 1), size_t(std::count(w.begin(), w.end(), '\n'))) << w;
}

// The wrap as it was made before: FitCount of the whole rest for every line, which shaped the
// rest twice a line. A wrap must break where this does.
std::vector<uint32_t> WrapByRest(CmacFontServer& s, const std::vector<uint32_t>& text, int size, int width, int* maxLines)
{
    std::vector<uint32_t> rest = text, result;
    int lines = 1;
    bool first = true;
    while (!rest.empty()) {
        // The count is capped at the length of the rest, since it is used as an iterator offset
        // below.
        const int n = std::min(s.FitCount(size, rest.data(), int(rest.size()), width), int(rest.size()));
        if (n <= 0)
            break;
        // A piece that ends in its own line feed has already broken the line; a second feed would
        // put an empty line in the result.
        if (!first && result.back() != 10)
            result.push_back(10);
        first = false;
        result.insert(result.end(), rest.begin(), rest.begin() + n);
        rest.erase(rest.begin(), rest.begin() + n);
        // Checked after the piece is appended, so a limit of 3 keeps three pieces and drops the
        // rest. A limit of 0 or less never stops the loop.
        if (!rest.empty() && *maxLines > 0 && lines + 1 > *maxLines) {
            rest.clear();
            lines = *maxLines;
        } else if (!rest.empty()) {
            // Counted before the leading spaces are removed, so a rest of nothing but spaces still
            // adds a line. WrapText has to report the same number.
            ++lines;
        }
        size_t lead = 0;
        // Only the space character is skipped; tabs, no-break spaces and line feeds stay at the
        // start of the next line.
        while (lead < rest.size() && rest[lead] == ' ')
            ++lead;
        rest.erase(rest.begin(), rest.begin() + long(lead));
    }
    *maxLines = lines;
    return result;
}

// Each code point becomes one wchar_t, which must be 32 bits wide for values such as U+1F600 to
// survive. A zero would end the string early, so the texts must not contain one.
CKTString Wide(const std::vector<uint32_t>& chars)
{
    std::wstring w;
    for (uint32_t c : chars)
        w.push_back(wchar_t(c));
    return CKTString(w.c_str());
}

std::vector<uint32_t> Chars(const std::u32string& t) { return std::vector<uint32_t>(t.begin(), t.end()); }

// Makes failures readable: a line feed shows as a bar and a character from 128 up as its decimal
// number, U+00E9 as <233>. The table's texts contain neither bars nor angle brackets, so equal
// output means equal characters.
std::string Printable(const std::vector<uint32_t>& chars)
{
    std::string out;
    for (uint32_t c : chars)
        out += c == 10 ? std::string("|") : c < 128 ? std::string(1, char(c)) : "<" + std::to_string(c) + ">";
    return out;
}

// Texts whose breaks depend on how HarfBuzz shapes across the cut: kerning and ligatures,
// marks, scripts that change, line feeds and the other line ends, code points HarfBuzz
// replaces, hyphens, long words, runs of spaces.
std::vector<std::vector<uint32_t>> WrapTable()
{
    std::vector<std::vector<uint32_t>> t = {
        Chars(U"one two three four five six"),
        Chars(U"AVAVAV To Ty Yo WAVE LT P. F, AWAY AV\u00c5 VA T\u00f6 Tj"),
        Chars(U"office affluent fjord ffi ffl fi fl waffle ffffffffff fifififi"),
        Chars(U"cafe\u0301 n\u0303o e\u0301e\u0301e\u0301e\u0301 a\u0308\u0304\u0323bc x\u20dd"),
        Chars(U"Latin \u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430 \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac "
              U"\u05e2\u05d1\u05e8\u05d9\u05ea \u0627\u0644\u0639\u0631\u0628\u064a\u0629 \u4e2d\u6587\u5b57 "
              U"\U0001F600\U0001F680 mixed\u0436\u03b1x 123 \u0661\u0662\u0663"),
        Chars(U"123 456 - 789 !!! ... ((())) 1,000,000.00 $5 \u20ac7 #1 @2 %3"),
        Chars(U"One\nTwo three\n\nfour five six seven eight\n"),
        Chars(U"\n\n\nx\n"),
        Chars(U"cr\r\nlf and\rcarriage\u2028separator line\u2028"),
        Chars(U"tab\tseparated\tcolumns\u00a0with\u00a0no\u00a0break\u3000ideographic"),
        Chars(U"well-known long-winded up\u2010to\u2010date ---- -a- b-"),
        Chars(U"incomprehensibilities antidisestablishmentarianism x"),
        Chars(U"   lead  two  spaces   between     many      "),
        Chars(U"       "),
        {0x41, 0xD800, 0x42, 0x20, 0x110000, 0x43, 0x20, 0xDFFF, 0xFFFFFFFFu, 0x44, 0x20, 0x1F, 0x7F, 0x45},
    };
    // Seeded mixes of the same pieces.
    const std::u32string pieces[] = {U"AV", U"To", U"fi", U"ffl", U" ", U" ", U" ", U"-", U"\n", U"e\u0301",
                                     U"\u0436\u0438", U"\u03b1\u03b2", U"\u05e9", U"\u0639\u0631", U"\u4e2d",
                                     U"word", U"Wide", U"12", U"\t", U"\r\n", U"\u2028", U"\u00a0"};
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same texts on
    // every run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (int k = 0; k < 16; ++k) {
        std::u32string text;
        const int n = 20 + k * 8;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The high half of the state picks the piece, because the low bits of such a generator
            // repeat after short periods.
            text += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
        }
        t.push_back(Chars(text));
    }
    return t;
}

TEST(PlatformServer, WrapBreaksWhereMeasuringEachRestBrokeIt)
{
    CmacFontServer s;
    int cases = 0;
    for (const std::vector<uint32_t>& text : WrapTable())
        for (int size : {8, 20, 33, 64})
            for (int width : {1, 6, 25, 41, 70, 113, 260, 1000})
                for (int limit : {0, 1, 3}) {
                    // Both wraps overwrite their limit with the count of lines, so each gets its
                    // own copy.
                    int expectLines = limit, lines = limit;
                    const std::vector<uint32_t> expect = WrapByRest(s, text, size, width, &expectLines);
                    const std::vector<uint32_t> got = TextToChars(s.WrapText(Wide(text), size, width, &lines));
                    ASSERT_EQ(Printable(expect), Printable(got))
                        << "size " << size << " width " << width << " limit " << limit << ": " << Printable(text);
                    ASSERT_EQ(expectLines, lines);
                    ++cases;
                }
    // An empty table would let the loops pass without comparing anything.
    EXPECT_GT(cases, 0);
}

// A long paragraph: its wrap into 255 lines shapes the text about once, where measuring each
// rest shaped it some 250 times over. (The wrap's result is wide text, at most 4,999
// characters.)
TEST(PlatformServer, WrappingALongTextShapesItAboutOnce)
{
    CmacFontServer s;
    const std::string words = "Living room lights seventy percent, scene Evening two; ";
    std::string text;
    while (text.size() < 4500)
        text.push_back(words[text.size() % words.size()]);
    std::string withFeeds = text;
    // One feed in every 41 characters gives lines that end by themselves among those the width
    // breaks.
    for (size_t i = 30; i < withFeeds.size(); i += 41)
        withFeeds[i] = 10;
    for (const std::string* t : {&text, &withFeeds}) {
        int expectLines = 255, lines = 255;
        const std::vector<uint32_t> expect = WrapByRest(s, U32(t->c_str()), 20, 120, &expectLines);
        // Read after the reference wrap, whose own shaping would otherwise be counted. The counter
        // is shared by all servers, so only the difference means anything.
        const uint64_t before = CmacFontServer::GetShapedChars();
        const std::vector<uint32_t> got = TextToChars(s.WrapText(CKTString(t->c_str()), 20, 120, &lines));
        const uint64_t shaped = CmacFontServer::GetShapedChars() - before;
        EXPECT_EQ(Printable(expect), Printable(got));
        EXPECT_EQ(255, lines);
        // The paragraph once; with line feeds, each line once more for the widths after it.
        EXPECT_LE(shaped, 3 * t->size()) << shaped;
    }
}

// Fixture for tests that render into textures. Without a GL context SetUp skips the test, so its
// body never runs and may assume a current context.
class PlatformGLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CGLHarness::Get(64, 64))
            GTEST_SKIP() << CGLHarness::Error();
    }
    static std::vector<uint8_t> Pixels(const CGLDIB* t)
    {
        std::vector<uint8_t> out(size_t(t->GetTextureWidth()) * size_t(t->GetTextureHeight()));
        glBindTexture(GL_TEXTURE_2D, t->GetTexture());
        // Rows are read without padding, which the index y * width + x and the exact size of the
        // vector both rely on; the default alignment of 4 can pad rows.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
    // Scans column by column, so the first hit is the leftmost one in rows y0 up to but not
    // including y1. Alpha of 64 or less counts as the faint edge of a glyph; -1 means no ink.
    static int FirstInkedColumn(const CGLDIB* t, const std::vector<uint8_t>& px, int y0, int y1)
    {
        for (int x = 0; x < t->GetTextureWidth(); ++x)
            for (int y = y0; y < y1; ++y)
                if (px[size_t(y) * size_t(t->GetTextureWidth()) + size_t(x)] > 64)
                    return x;
        return -1;
    }
    CmacFontServer s;
};

TEST_F(PlatformGLTest, TextureIsTheExtentRoundedUpToFours)
{
    TextRenderParams p;
    p.size = 24;
    p.width = 1;  // a three-character text is never cut
    p.height = 24;
    std::unique_ptr<CGLDIB> r(s.RenderText(CKTString("abc"), &p));
    ASSERT_NE(nullptr, r);
    const TextExtent e = s.GetTextExtent(24, CKTString("abc"), 0);
    EXPECT_EQ(e.width, r->GetWidth());
    EXPECT_EQ(e.height, r->GetHeight());
    // Adding 3 and clearing the low two bits rounds up to a multiple of four: 45 becomes 48, and
    // 48 stays.
    EXPECT_EQ((e.width + 3) & ~3, r->GetTextureWidth());
    EXPECT_EQ((e.height + 3) & ~3, r->GetTextureHeight());
    EXPECT_EQ(e.height / 2, r->GetTextAnchor());
    // The scale is the part of the texture the text covers, 45 / 48 = 0.9375 for such a width, so
    // the added columns are not drawn.
    EXPECT_FLOAT_EQ(float(e.width) / float(r->GetTextureWidth()), r->GetUScale());
    const std::vector<uint8_t> px = Pixels(r.get());
    EXPECT_GT(std::count_if(px.begin(), px.end(), [](uint8_t v) { return v > 200; }), 20);
    EXPECT_EQ(nullptr, s.RenderText(CKTString(""), &p));
}

TEST_F(PlatformGLTest, OnlyFlagBitOneCentresTheLines)
{
    TextRenderParams left;
    left.size = 20;
    left.width = 400;
    left.height = 60;
    left.mode = 2;
    TextRenderParams centre = left;
    centre.flags = 2;
    TextRenderParams bit0 = left;
    bit0.flags = 1;
    const CKTString text("i\nwide second line");
    std::unique_ptr<CGLDIB> l(s.RenderText(text, &left));
    std::unique_ptr<CGLDIB> c(s.RenderText(text, &centre));
    std::unique_ptr<CGLDIB> b(s.RenderText(text, &bit0));
    ASSERT_TRUE(l && c && b);
    // Both lines have the same height, so the upper half of the image holds only the "i".
    const int rowsOfFirst = l->GetHeight() / 2;
    const int xl = FirstInkedColumn(l.get(), Pixels(l.get()), 0, rowsOfFirst);
    const int xc = FirstInkedColumn(c.get(), Pixels(c.get()), 0, rowsOfFirst);
    const int xb = FirstInkedColumn(b.get(), Pixels(b.get()), 0, rowsOfFirst);
    EXPECT_LT(xl, 5);
    EXPECT_EQ(xl, xb);
    // The "i" is far narrower than the second line, so centring moves it right by half the
    // difference, well over 20 pixels.
    EXPECT_GT(xc, xl + 20);
}

TEST_F(PlatformGLTest, WrappingWithoutALimitStopsAtTheHeight)
{
    TextRenderParams p;
    p.size = 20;
    p.mode = 1;
    p.maxLines = 0;
    p.width = 60;
    p.height = 60;  // three lines
    std::unique_ptr<CGLDIB> r(s.RenderText(CKTString("one two three four five six seven eight nine"), &p));
    ASSERT_NE(nullptr, r);
    // Height depends on the number of lines and not on their letters, so any three-line text gives
    // the expected value.
    const TextExtent three = s.GetTextExtent(20, CKTString("a\nb\nc"), 0);
    EXPECT_EQ(three.height, r->GetHeight());
}

}  // namespace
