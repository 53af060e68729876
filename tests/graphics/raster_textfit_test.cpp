// Text fitting against a fake font server with fixed-width characters.
#include <gtest/gtest.h>

#include <string>

#include "foundation/KTFile.h"
#include "graphics/FontServer.h"
#include "graphics/TextFit.h"

namespace {

// Every character is `advance` pixels wide; CharsInWidth can be told to fit nothing.
class FakeServer : public CFontServer {
public:
    explicit FakeServer(int advance) : m_advance(advance) {}
    TextExtent GetCharsExtent(int size, const uint32_t*, int count, int) override
    {
        TextExtent e;
        e.width = count * m_advance;
        e.height = size;
        return e;
    }
    // Only whole characters count, so 75 pixels at 10 each fit 7, and never more than count. A
    // width of 0 or less fits none.
    int CharsInWidth(int, const uint32_t*, int count, int width) override
    {
        if (fitNothing)
            return 0;
        if (width <= 0)
            return 0;
        return std::min(count, width / m_advance);
    }
    // Makes CharsInWidth answer 0 at any width, so a caller that loops over the text has to move
    // forward by itself.
    bool fitNothing = false;

private:
    int m_advance;
};

class TextFit : public ::testing::Test {
protected:
    // The fitting functions read the global pointer, so it has to be set before each test.
    // TearDown clears it because the server dies with the fixture.
    void SetUp() override { g_pFontServer = &server; }
    void TearDown() override { g_pFontServer = nullptr; }
    // The widths in the tables below rest on this 10: three dots take 30 pixels.
    FakeServer server{10};
};

std::string Narrow(CKTString s)
{
    return s.GetNarrow();
}

TEST_F(TextFit, TruncateWithDots)
{
    struct Case {
        const char* text;
        int width;
        const char* expect;
    } cases[] = {
        {"hello", 50, "hello"},      // fits: unchanged, no dots
        {"hello", 100, "hello"},
        {"hello world", 80, "hello..."},  // 80 - 30 for the dots leaves 5 characters
        {"abcdef", 30, "..."},
        {"", 10, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(TruncateTextWithDots(12, CKTString(c.text), c.width, 0)), c.expect) << c.text;
    // Six characters need 60 pixels. In 50 the dots leave 20, so two characters and three dots
    // remain, 5 in all.
    CKTString wide(L"\u0416\u0416\u0416\u0416\u0416\u0416");
    CKTString cut = TruncateTextWithDots(12, wide, 50, 0);
    EXPECT_EQ(cut.GetLength(), 5);
    EXPECT_EQ(cut.GetWide()[0], L'\u0416');
}

TEST_F(TextFit, TruncateBufferNeverGrowsIt)
{
    struct Case {
        std::u32string text;
        int width;
        std::u32string expect;
    } cases[] = {
        {U"abc", 10, U"abc"},              // shorter than 4: left alone
        {U"abcdefgh", 80, U"abcdefgh"},    // fits
        {U"abcdefgh", 70, U"abcd..."},     // 70 - 30 leaves 4
        {U"abcdefgh", 75, U"abcd..."},
        {U"abcdefghij", 95, U"abcdef..."}, // 95 - 30 leaves 6
    };
    for (const Case& c : cases) {
        std::u32string buf = c.text;
        int len = static_cast<int>(buf.size());
        // len goes in as the number of characters held and comes back as the number kept. buf
        // itself is not resized, so only its first len characters are the result.
        TruncateBufferWithDots(12, reinterpret_cast<uint32_t*>(&buf[0]), &len, c.width);
        EXPECT_LE(len, static_cast<int>(c.text.size()));
        EXPECT_EQ(buf.substr(0, static_cast<size_t>(len)), c.expect);
    }
}

TEST_F(TextFit, WrapIntoLines)
{
    struct Case {
        const char* text;
        int width, mode, maxLines;
        const char* expect;
        int lines;
    } cases[] = {
        {"aaaa bbbb cccc", 40, 0, 0, "aaaa\nbbbb\ncccc", 3},  // continuation spaces dropped
        {"aaaa bbbb cccc", 40, 0, 2, "aaaa\nbbbb", 2},
        {"aa bbb cc", 50, 1, 0, "aa \nbbb \ncc", 3},           // breaks after spaces
        {"abcdefgh", 30, 0, 0, "abc\ndef\ngh", 3},
        {"one\ntwo", 100, 0, 0, "one\ntwo", 2},
        {"short", 100, 0, 0, "short", 1},
    };
    for (const Case& c : cases) {
        // Goes in as the limit on lines, with 0 for no limit, and comes back as the number of
        // lines made. The second case stops at 2 and loses "cccc".
        int lines = c.maxLines;
        EXPECT_EQ(Narrow(WrapTextLines(12, CKTString(c.text), c.width, c.mode, &lines)), c.expect) << c.text;
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST_F(TextFit, WrapTakesOneCharacterWhenNothingFits)
{
    server.fitNothing = true;
    int lines = 0;
    // A line that took no character would leave the text as long as before and the wrapping would
    // not end, so each line takes one.
    CKTString out = WrapTextLines(12, CKTString("abc"), 5, 0, &lines);
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(Narrow(out), "a\nb\nc");
}

TEST(TextFitWithoutServer, TextComesBackUnchanged)
{
    g_pFontServer = nullptr;
    EXPECT_EQ(Narrow(TruncateTextWithDots(12, CKTString("anything"), 1, 0)), "anything");
    int lines = 0;
    EXPECT_EQ(Narrow(WrapTextLines(12, CKTString("a b"), 1, 0, &lines)), "a b");
    EXPECT_EQ(lines, 1);
}

TEST(FontServerBase, DestructorDeletesAnUnfinishedDownload)
{
    // The leak checker of the sanitizer build sees a download file left behind.
    auto* server = new CFontServer();
    CKTString path("unused-download.ttf");
    // The server owns the file from here on. Deleting it in the test as well would free it twice.
    server->m_downloadFile = new CKTFile(path);
    delete server;
}

TEST(FontServerBase, DefaultsOfTheInterface)
{
    CFontServer base;
    EXPECT_EQ(base.SizeToIndex(17), 17);
    EXPECT_EQ(base.IndexToSize(3), 3);
    EXPECT_EQ(base.NearestSize(9), 9);
    EXPECT_EQ(base.GetLineCount(12, 100, 3, CKTString("x")), 1);
    const TextExtent e = base.GetTextExtent(12, CKTString("abc"), 0);
    EXPECT_EQ(e.width, 0);
    EXPECT_EQ(base.RenderText(CKTString("x"), nullptr), nullptr);
    FakeServer fake(7);
    // GetTextExtent is the base's own and reaches the fake's GetCharsExtent with converted
    // characters: two at 7 pixels make 14, where counting UTF-8 bytes would give 42.
    EXPECT_EQ(fake.GetTextExtent(12, CKTString(L"\u20AC\u20AC"), 0).width, 14);  // through UTF-32
}

}  // namespace
