/*
 * Compares the markup that the HTML writer functions put into a file, byte for byte, with the
 * expected text. Each check hands a small function to Written, which runs it on an open file,
 * checks its result and reads the file back. The fixture gives each test a directory of its own
 * and removes it afterwards.
 */
#include "link/HtmlWriter.h"

#include "foundation/KTFile.h"
#include "foundation/KTString.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class HtmlWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/htmlwriter-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable copy with a
        // terminating zero.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
        path_ = dir_ + "/page.htm";
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the page has to go first.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // Runs the writer on a fresh file and returns what it wrote.
    std::string Written(const std::function<int(CKTFile&)>& write, int expect = 1)
    {
        {
            // The inner block ends the life of the file object before the page is read back. All
            // calls within a test use the same path, so the expected texts hold only if opening
            // drops what the call before wrote.
            CKTFile file(path_.c_str());
            EXPECT_EQ(file.Open(2), 1);
            EXPECT_EQ(write(file), expect);
        }
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_, path_;
};

TEST_F(HtmlWriterTest, HeadStyleAndTable)
{
    EXPECT_EQ(Written([](CKTFile& f) { return WriteHTMLHead(f); }),
              "<HTML>\r\n<HEAD>\r\n<META NAME=\"GENERATOR\" Content=\"OVIX Zozizir\">\r\n</HEAD>\r\n");
    EXPECT_EQ(Written([](CKTFile& f) {
                  // The chain stops at the first writer that fails and then gives 0, which Written
                  // reports against the expected 1. The wide font name must come out as single
                  // bytes like the others.
                  return WriteStyleOpen(f) &&
                         WriteStyleClass(f, CKTString("hdr"), CKTString(L"Arial"), CKTString("12px"),
                                         CKTString("#FFFFFF"), CKTString("bold")) &&
                         WriteStyleClose(f);
              }),
              "<STYLE>\r\n.hdr {\r\nfont-family : Arial;\r\nfont-size : 12px;\r\ncolor : #FFFFFF;\r\n"
              "font-weight : bold;\r\n}\r\n</STYLE>\r\n");
    EXPECT_EQ(Written([](CKTFile& f) { return WriteTableOpen(f, 640) && WriteTableClose(f); }),
              "<TABLE cellspacing=\"0\" cellpadding=\"0\" border=\"0\" width=\"640\">\r\n</TABLE>\r\n");
}

TEST_F(HtmlWriterTest, CellsAndRows)
{
    CKTString c("c"), t("t");
    // A width of 0 leaves the attribute out but keeps the space before the bracket.
    EXPECT_EQ(Written([&](CKTFile& f) { return WriteCell(f, c, t, 0); }), "<td class=c >t</td>\r\n");
    EXPECT_EQ(Written([&](CKTFile& f) { return WriteCell(f, c, t, 50); }), "<td class=c width = \"50%\">t</td>\r\n");
    EXPECT_EQ(Written([&](CKTFile& f) { return WriteSpanRow(f, c, t, 3); }),
              "<tr>\r\n<td colspan = 3 class=c>t</td>\r\n</tr>\r\n");
    CKTString a("a"), b("b"), d("d"), x("x"), y("y"), z("z"), w("w");
    // The percentage belongs to the first cell here, whereas WriteRow3 gives its two to the second
    // and third cells and leaves the first without one.
    EXPECT_EQ(Written([&](CKTFile& f) { return WriteRow2(f, a, x, b, y, 30); }),
              "<tr>\r\n<td class=a width = \"30%\">x</td>\r\n<td class=b >y</td>\r\n</tr>\r\n");
    EXPECT_EQ(Written([&](CKTFile& f) { return WriteRow3(f, a, x, b, y, d, z, 20, 40); }),
              "<tr>\r\n<td class=a >x</td>\r\n<td class=b width = \"20%\">y</td>\r\n"
              "<td class=d width = \"40%\">z</td>\r\n</tr>\r\n");
    EXPECT_EQ(Written([&](CKTFile& f) { return WriteRow4(f, a, x, b, y, d, z, c, w); }),
              "<tr>\r\n<td class=a >x</td>\r\n<td class=b >y</td>\r\n<td class=d >z</td>\r\n"
              "<td class=c >w</td>\r\n</tr>\r\n");
}

TEST_F(HtmlWriterTest, FontParagraphFlags)
{
    // With both flags set the underline encloses the bold text, so the tags close in reverse
    // order.
    struct Case {
        int underline, bold;
        const char* middle;
    } cases[] = {
        {0, 0, "Hello"},
        {1, 0, "<U>Hello</U>"},
        {0, 1, "<B>Hello</B>"},
        {1, 1, "<U><B>Hello</B></U>"},
    };
    for (const Case& c : cases) {
        std::string out = Written([&](CKTFile& f) {
            return WriteFontParagraph(f, CKTString("Hello"), CKTString("Verdana"), CKTString("2"), CKTString("red"),
                                      c.underline, c.bold);
        });
        EXPECT_EQ(out, std::string("<P><FONT face=\"Verdana\" size=2 color=red>\r\n") + c.middle + "\r\n</FONT></P>\r\n");
    }
    EXPECT_EQ(Written([](CKTFile& f) {
                  return WriteFontParagraph(f, CKTString(""), CKTString("V"), CKTString("2"), CKTString("red"), 0, 0);
              }),
              "<P><FONT face=\"V\" size=2 color=red>\r\n\r\n</FONT></P>\r\n");
}

TEST_F(HtmlWriterTest, WideTextIsWrittenAsBytesAndAClosedFileFails)
{
    // U+00E9 fits into one byte and is written as E9; the euro sign, U+20AC, does not and becomes
    // a question mark.
    EXPECT_EQ(Written([](CKTFile& f) { return WriteHTMLLine(f, CKTString(L"caf\u00e9 \u20ac")); }),
              "caf\xe9 ?\r\n");
    // This object is never opened, so the writers must report 0 even though the path is valid.
    CKTFile closed(path_.c_str());
    EXPECT_EQ(WriteHTMLHead(closed), 0);
    EXPECT_EQ(WriteCell(closed, CKTString("c"), CKTString("t"), 10), 0);
}

} // namespace
