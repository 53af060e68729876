// The text atlas drawn on the headless GL harness and read back, and the text-fitting
// helpers on the real font servers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/KTDibDC.h"
#include "graphics/TextFit.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/Shaders.h"
#include "graphics/gl/VBO.h"
#include "graphics/gl_harness.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/PlatformFontServer.h"
#include "graphics/text/TextAtlas.h"
#include "text_util.h"

namespace {

class TextAtlasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gl = CGLHarness::Get(64, 64);
        // The skip also returns from SetUp, so the null gl is not used below and the test body
        // does not run.
        if (!gl)
            GTEST_SKIP() << CGLHarness::Error();
        // The programs sit behind global pointers and outlive a test, so only the first one to get
        // here creates them.
        if (!g_pTextureShader)
            CreateShaderPrograms();
        gl->Clear(0);
        gl->PixelMatrix(mvp);
    }
    static std::unique_ptr<CKTDibDC> Filled(int w, int h, uint32_t pixel)
    {
        std::unique_ptr<CKTDibDC> b(new CKTDibDC(w, h));
        // Fills up to the row pitch, not just the width, so any padding words hold the same pixel.
        for (int y = 0; y < b->GetHeight(); ++y)
            for (int x = 0; x < b->GetRowPitch(); ++x)
                b->GetBits()[y * b->GetRowPitch() + x] = pixel;
        return b;
    }
    CGLHarness* gl = nullptr;
    float mvp[16];
};

TEST_F(TextAtlasTest, NewAtlasIsDirtyAndDrawsNothingWithoutABitmap)
{
    CTextAtlas atlas;
    EXPECT_EQ(CTextAtlas::kDirty, atlas.m_flags & CTextAtlas::kDirty);
    EXPECT_EQ(2, atlas.m_layout);
    atlas.Draw(mvp, 255);
    EXPECT_EQ(nullptr, atlas.m_buffer);
    EXPECT_EQ(0u, gl->Pixel(1, 1));
    // Cleared first so that the flag seen afterwards can only come from Invalidate.
    atlas.m_flags = 0;
    atlas.Invalidate();
    EXPECT_EQ(CTextAtlas::kDirty, atlas.m_flags);
}

TEST_F(TextAtlasTest, DrawsTheBitmapAtItsPlaceAndKeepsTheQuadWhileTheSizeStays)
{
    CTextAtlas atlas;
    atlas.m_x = 10;
    atlas.m_y = 5;
    std::unique_ptr<CKTDibDC> red = Filled(30, 20, 0xff0000ffu);
    atlas.SetBitmap(red.get());
    EXPECT_EQ(30, atlas.m_width);
    EXPECT_EQ(20, atlas.m_height);

    // Alpha 0 builds the quad but draws nothing.
    atlas.Draw(mvp, 0);
    ASSERT_NE(nullptr, atlas.m_buffer);
    EXPECT_EQ(0u, gl->Pixel(20, 15));

    atlas.Draw(mvp, 255);
    EXPECT_EQ(0xff0000ffu, gl->Pixel(20, 15));
    EXPECT_EQ(0xff0000ffu, gl->Pixel(10, 5));
    // The last covered pixel is 10 + 30 - 1 = 39 across and 5 + 20 - 1 = 24 down, so columns 9 and
    // 40 and row 25 must stay empty.
    EXPECT_EQ(0xff0000ffu, gl->Pixel(39, 24));
    EXPECT_EQ(0u, gl->Pixel(9, 15));
    EXPECT_EQ(0u, gl->Pixel(40, 15));
    EXPECT_EQ(0u, gl->Pixel(20, 25));

    // The same size: a new texture, the same quad.
    CVBO* quad = atlas.m_buffer;
    std::unique_ptr<CKTDibDC> green = Filled(30, 20, 0xff00ff00u);
    atlas.SetBitmap(green.get());
    EXPECT_EQ(quad, atlas.m_buffer);
    gl->Clear(0);
    atlas.Draw(mvp, 255);
    EXPECT_EQ(0xff00ff00u, gl->Pixel(20, 15));

    // Another width: the quad goes and the next draw builds one of the new size.
    std::unique_ptr<CKTDibDC> blue = Filled(12, 20, 0xffff0000u);
    // Dropping a quad queues its buffer for deletion instead of deleting it at once. The count is
    // compared with its earlier value because other buffers may already be waiting.
    const int pending = CGLDeleteQueue::Instance()->PendingBuffers();
    atlas.SetBitmap(blue.get());
    EXPECT_EQ(nullptr, atlas.m_buffer);
    EXPECT_EQ(pending + 1, CGLDeleteQueue::Instance()->PendingBuffers());
    gl->Clear(0);
    atlas.Draw(mvp, 255);
    ASSERT_NE(nullptr, atlas.m_buffer);
    EXPECT_EQ(0xffff0000u, gl->Pixel(15, 15));
    // Column 25 was inside the old quad of 30 but lies outside the new one, which ends at column
    // 21.
    EXPECT_EQ(0u, gl->Pixel(25, 15));

    // Half alpha on premultiplied pixels halves every channel.
    gl->Clear(0);
    atlas.Draw(mvp, 128);
    const uint32_t p = gl->Pixel(15, 15);
    // 255 x 128 / 255 is 128 for blue and alpha alike; the tolerance of 2 allows for rounding.
    EXPECT_NEAR(128, PixB(p), 2);
    EXPECT_NEAR(128, PixA(p), 2);
    CGLDeleteQueue::Instance()->FlushDeletes();
}

// The fitting helpers of the device context on the servers that measure characters.
struct FitServer {
    const char* name;
    // A function instead of a server, so that nothing is built while the tests are being
    // registered. The caller owns what it returns.
    CFontServer* (*make)();
};

CFontServer* MakeFT()
{
    CFT_FontServer* s = new CFT_FontServer();
    s->SetFont(FindFontFile("DejaVu Sans").c_str());
    return s;
}
CFontServer* MakePlatform() { return new CmacFontServer(); }

class TextFitOnServers : public ::testing::TestWithParam<FitServer> {
protected:
    void SetUp() override
    {
        server.reset(GetParam().make());
        old = g_pFontServer;
        g_pFontServer = server.get();
    }
    // Runs before the fixture's members are destroyed, so the global never points at a deleted
    // server.
    void TearDown() override { g_pFontServer = old; }
    static std::string Narrow(const CKTString& s)
    {
        // ToNarrow converts the string in place, so it needs a copy of the const argument.
        CKTString c(s);
        c.ToNarrow();
        return c.GetNarrow();
    }
    std::unique_ptr<CFontServer> server;
    CFontServer* old = nullptr;
};

TEST_P(TextFitOnServers, CutTextFitsWithItsDots)
{
    const CKTString text("The quick brown fox jumps over the lazy dog");
    for (int width : {40, 80, 150}) {
        SCOPED_TRACE(width);
        const CKTString cut = TruncateTextWithDots(16, text, width, 0);
        const std::string c = Narrow(cut);
        // Must hold before the next line: with fewer than 3 characters the unsigned subtraction
        // would wrap and substr would throw.
        ASSERT_GE(c.size(), 3u);
        EXPECT_EQ("...", c.substr(c.size() - 3));
        EXPECT_LE(server->GetTextExtent(16, cut, 0).width, width);
        EXPECT_LT(c.size(), 43u);
    }
    EXPECT_EQ(0, TruncateTextWithDots(16, CKTString("short"), 500, 0).Compare("short"));

    std::vector<uint32_t> buf = U32("The quick brown fox jumps over the lazy dog");
    int len = int(buf.size());
    // len is both input and output, as the length used so far and then the length after the cut.
    // The buffer's full size is passed separately.
    TruncateBufferWithDots(16, buf.data(), &len, 90, int(buf.size()));
    EXPECT_LT(len, int(buf.size()));
    EXPECT_LE(server->GetCharsExtent(16, buf.data(), len, 0).width, 90);
    EXPECT_EQ(uint32_t('.'), buf[size_t(len - 1)]);
}

TEST_P(TextFitOnServers, WrappedLinesFitTheWidth)
{
    const CKTString text("one two three four five six seven eight nine ten");
    const int width = 90;
    int lines = 0;
    const std::string wrapped = Narrow(WrapTextLines(16, text, width, 1, &lines));
    EXPECT_GT(lines, 2);
    size_t start = 0;
    int seen = 0;
    std::string joined;
    // Using <= lets an empty line after a final newline count too. The last line sets end to the
    // size, so start moves one past it and the loop stops.
    while (start <= wrapped.size()) {
        size_t end = wrapped.find('\n', start);
        if (end == std::string::npos)
            end = wrapped.size();
        std::string line = wrapped.substr(start, end - start);
        ++seen;
        // Mode 1 breaks after spaces, so a line can end in one that reaches past the width. Only
        // the visible part has to fit.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        EXPECT_LE(server->GetTextExtent(16, CKTString(line.c_str()), 0).width, width) << line;
        joined += (joined.empty() ? "" : " ") + line;
        start = end + 1;
    }
    EXPECT_EQ(lines, seen);
    // Rejoining the lines with single spaces gives back the input only if no word was lost,
    // repeated or split.
    EXPECT_EQ("one two three four five six seven eight nine ten", joined);
    lines = 2;
    // The unlimited run needed more than 2 lines, so a result of 2 shows that the limit was
    // applied.
    WrapTextLines(16, text, width, 1, &lines);
    EXPECT_EQ(2, lines);
}

INSTANTIATE_TEST_SUITE_P(Servers, TextFitOnServers,
                         ::testing::Values(FitServer{"FreeType", MakeFT}, FitServer{"Platform", MakePlatform}),
                         [](const ::testing::TestParamInfo<FitServer>& i) { return std::string(i.param.name); });

}  // namespace
