/*
 * Checks the received-page buffer and the HTTP text helpers against fixed strings. The page tests
 * load text through Fill and then ask the same object for lines, completeness, the parsed body or
 * a redirect target. ParseResponse answers 1 for a complete response, 0 while more is needed and
 * -1 for a malformed one, and rewrites a chunked body in place, so the body is read from the page
 * text behind the header. The text helpers are called directly, without a page.
 */
#include "link/HtmlPage.h"
#include "link/HttpText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A failed ASSERT here only leaves Fill: the failure is recorded, but the calling test goes on.
void Fill(CHTMLPage& page, const std::string& s)
{
    ASSERT_EQ(page.Append(s.data(), int(s.size())), 1);
}

TEST(HtmlPage, GrowsInStepsAndStaysTerminated)
{
    CHTMLPage page;
    EXPECT_EQ(page.GetCapacity(), 128000);
    // 127999 characters and the terminating zero fill the first 128000 bytes exactly; one more
    // character needs 128001, so a second step of 128000 is added.
    std::string block(127999, 'a');
    Fill(page, block);
    EXPECT_EQ(page.GetCapacity(), 128000);
    Fill(page, "b");
    EXPECT_EQ(page.GetCapacity(), 256000);
    EXPECT_EQ(page.GetText()[page.GetLength()], 0);
    EXPECT_EQ(page.Append(nullptr, 3), 0);
    EXPECT_EQ(page.Append("x", -1), 0);
}

TEST(HtmlPage, LinesAndKeys)
{
    CHTMLPage page;
    // CR LF and a bare LF both end a line, and the last line is returned although nothing ends it.
    Fill(page, "HTTP/1.0 200 OK\r\nServer: cam\r\nX-A: 1\nlast");
    int cursor = 0;
    std::string line;
    std::vector<std::string> lines;
    while (page.NextLine(&cursor, line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"HTTP/1.0 200 OK", "Server: cam", "X-A: 1", "last"}));
    ASSERT_EQ(page.FindLine("Server", line), 1);
    EXPECT_EQ(line, "Server: cam");
    // The successful search moves the cursor past the line it found. "Server" stands before that
    // point, so the second search fails although the page contains it.
    cursor = 0;
    ASSERT_EQ(page.FindLine("X-A", line, &cursor), 1);
    EXPECT_EQ(page.FindLine("Server", line, &cursor), 0); // only after the cursor
}

TEST(HtmlPage, CompletenessByPatternOrContentLength)
{
    // The window counts the allowed start positions, going back from the last one where the
    // pattern would still fit. Nine characters after "</html>" need a window of 10, ten characters
    // need 11 and so fail. The 404 page is complete without the pattern, and a body of 4 bytes
    // satisfies a Content-Length of 4 but not of 5.
    struct Case {
        const char* text;
        const char* pattern;
        int window;
        int complete;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n<html></html>", "</html>", 10, 1},
        {"HTTP/1.0 200 OK\r\n\r\n<html></html>xxxxxxxxxx", "</html>", 10, 0},
        {"HTTP/1.0 200 OK\r\n\r\n<html></html>xxxxxxxxx", "</html>", 10, 1},
        {"HTTP/1.0 404 Not Found\r\n", "</html>", 1, 1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcd", "", 0, 1},
        {"HTTP/1.0 200 OK\r\nContent-length: 5\r\n\r\nabcd", "", 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "", 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nab", "", 0, 0},
    };
    for (const Case& c : cases) {
        CHTMLPage page;
        Fill(page, c.text);
        EXPECT_EQ(page.IsCompleteByPattern(c.pattern, c.window), c.complete) << c.text;
    }
    CHTMLPage chunked;
    Fill(chunked, "3\r\nab\n\r\n0\r\n");
    EXPECT_EQ(chunked.IsCompleteChunkEnd(6), 1);
    EXPECT_EQ(chunked.GetBodyLength(), -1);
}

TEST(HtmlPage, ResponseParserWithLengthChunksAnd204)
{
    // Chunk sizes are hexadecimal, and whatever follows a semicolon is ignored: 5 and "6;x=1" give
    // 11 bytes of body. The zero chunk is not the end by itself; the empty line after it, or after
    // the trailer lines, must have arrived. A chunk without its closing CR LF, a size that is no
    // number, and a negative or too large length give -1.
    struct Case {
        const char* text;
        int result;
        const char* body; // after a complete parse
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", 0, nullptr},
        {"HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc", 1, "abc"},
        {"HTTP/1.1 204 No Content\r\n\r\n", 1, ""},
        {"HTTP/1.1 200 OK\r\n\r\nno length", 0, nullptr},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n", 1,
         "hello world"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nTrailer: t\r\n\r\n", 1, "hello"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", 0, nullptr},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", 0, nullptr},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n", -1, nullptr},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", -1, nullptr},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\n", -1, nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", -1, nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n\r\n", -1, nullptr},
    };
    for (const Case& c : cases) {
        CHTMLPage page;
        Fill(page, c.text);
        ASSERT_EQ(page.ParseResponse(), c.result) << c.text;
        if (c.body) {
            EXPECT_EQ(std::string(page.GetText() + page.GetHeaderLength()), c.body) << c.text;
            // The string comparison stops at the first zero byte, so the length check is what
            // shows that no chunk framing is still counted behind the body.
            EXPECT_EQ(page.GetLength(), page.GetHeaderLength() + int(strlen(c.body))) << c.text;
        }
    }
}

TEST(HtmlPage, ChunkedBodyArrivingInPieces)
{
    std::string all = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n";
    CHTMLPage page;
    // One byte at a time puts a cut at every position, also inside a size line or between CR and
    // LF; only the very last byte may complete the response.
    for (size_t i = 0; i < all.size(); ++i) {
        Fill(page, all.substr(i, 1));
        int r = page.ParseResponse();
        ASSERT_EQ(r, i + 1 == all.size() ? 1 : 0) << i;
    }
    EXPECT_STREQ(page.GetText() + page.GetHeaderLength(), "abcdef");
    // A further call must not take the decoded body for chunks again.
    EXPECT_EQ(page.ParseResponse(), 1); // stays complete
}

TEST(HtmlPage, RedirectTarget)
{
    // The port stays part of the host, and a missing path becomes "/". An explicit path of just
    // "/" is not reported as a redirect, nor is a location without a host.
    struct Case {
        const char* text;
        int found;
        const char* host;
        const char* path;
        int https;
    } cases[] = {
        {"HTTP/1.1 301 Moved\r\nLocation: http://cam.test/a/b\r\n\r\n", 1, "cam.test", "/a/b", 0},
        {"HTTP/1.1 307 Temp\r\nLocation: https://cam.test:8443\r\n\r\n", 1, "cam.test:8443", "/", 1},
        {"HTTP/1.1 302 Found\r\nLocation: http://cam.test/\r\n\r\n", 0, "", "", 0},
        {"HTTP/1.1 301 Moved\r\nLocation: /relative\r\n\r\n", 0, "", "", 0},
    };
    for (const Case& c : cases) {
        CHTMLPage page;
        Fill(page, c.text);
        std::string host, path;
        // Neither valid result is -1, so a flag left unset would show.
        int https = -1;
        ASSERT_EQ(page.GetRedirectTarget(host, path, &https), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(https, c.https);
        }
    }
}

TEST(HttpText, FindNearEndWindow)
{
    // "END" starts at 3, the last possible place, so a window of 1 finds it. "abc" starts at 0,
    // three places earlier, and needs a window of 4.
    const char* d = "abcEND";
    EXPECT_EQ(FindNearEnd(d, 6, "END", 3, 1), 3);
    EXPECT_EQ(FindNearEnd(d, 5, "END", 3, 3), -1);
    EXPECT_EQ(FindNearEnd(d, 6, "abc", 3, 3), -1);
    EXPECT_EQ(FindNearEnd(d, 6, "abc", 3, 4), 0);
    EXPECT_EQ(FindNearEnd(d, 2, "abc", 3, 10), -1);
}

TEST(HttpText, SplitURL)
{
    URLParts p;
    ASSERT_EQ(SplitURL("http://cam.test/snap.jpg", p), 1);
    EXPECT_STREQ(p.host, "cam.test");
    EXPECT_STREQ(p.path, "/snap.jpg");
    // p still holds the parts of the URL before, so the empty host shows that a failed split
    // clears them.
    EXPECT_EQ(SplitURL("cam.test", p), 0);
    EXPECT_STREQ(p.host, "");
    // A host of 256 characters and a path of 301, its slash included, are refused rather than cut
    // short.
    std::string longHost = std::string(256, 'h') + "/x";
    EXPECT_EQ(SplitURL(longHost.c_str(), p), 0);
    EXPECT_STREQ(p.path, "");
    std::string longPath = "h/" + std::string(300, 'p');
    EXPECT_EQ(SplitURL(longPath.c_str(), p), 0);
}

TEST(HttpText, Transforms)
{
    // A percent sign passes through unencoded. Only some entities are decoded: "&lt;" and the
    // unfinished "&am" stay as they are.
    EXPECT_EQ(URLEncode("a b!c&d?e%"), "a%20b%21c%26d%3Fe%");
    EXPECT_EQ(DecodeEntities("it&apos;s &amp; &lt; & &am"), "it's & &lt; & &am");
    EXPECT_EQ(StripTags("\t\t <b>Living</b> room\r\n"), "Living room");
    // With true each tag leaves a space: the one in front is trimmed, "</td><td>" gives two and
    // the closing tag one.
    EXPECT_EQ(StripTags("<td>a</td><td>b</td>", true), "a  b ");
    EXPECT_EQ(StripTags("open <tag never closed"), "open ");
    EXPECT_EQ(ReplaceTags("<p>x</p>"), " x ");
    EXPECT_EQ(AttributeValue("<a href=\"/x.cgi\" id=\"7\">", "id"), "7");
    // Only a quoted value is recognised.
    EXPECT_EQ(AttributeValue("<a href=/x>", "href"), "");
    EXPECT_EQ(TextBetween("[a][b]", "[", "]"), "a");
    EXPECT_EQ(TextBetweenLast("[a][b]", "[", "]"), "b");
    EXPECT_EQ(TextBetween("[a", "[", "]"), "");
    EXPECT_EQ(TextAfter("k=v", "="), "v");
    EXPECT_EQ(TextBefore("k=v", "="), "k");
    EXPECT_EQ(TextAfter("kv", "="), "");
    EXPECT_EQ(StripToNumber("temp: -12.5C"), "-12.5C");
    EXPECT_EQ(StripToNumber("none"), "");
}

} // namespace
